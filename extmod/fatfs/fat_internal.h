// Internals shared by the files of the FAT layer (not part of its API).
#pragma once

#include "extmod/fatfs/fat.h"

namespace fat_detail {

constexpr uint32_t NO_SECT = 0xFFFFFFFF;
constexpr uint32_t DIR_MAX_BYTES = 65536 * 32;  // a directory holds at most 65536 entries
constexpr uint8_t DDEM = 0xE5;                   // deleted entry marker
constexpr uint8_t NS_LOSS_BODY = 0x08;           // short name case flags
constexpr uint8_t NS_LOSS_EXT = 0x10;
constexpr uint8_t FA_DIRTY = 0x80;               // file: entry needs updating
constexpr uint8_t AM_LFN = 0x0F;
constexpr uint8_t AM_MASK = 0x3F;

inline uint16_t ld16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t ld32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void st16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void st32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Positions of the 13 name characters in a long-name entry.
constexpr uint8_t LFN_OFS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// A decoded directory entry.
struct entry_t {
    uint8_t sfn[32];           // the short entry as on disk
    uint16_t lfn[FAT_LFN_MAX + 1];
    uint32_t lfn_len;          // 0 when the entry has no (valid) long name
    uint32_t sfn_dptr;
    uint32_t lfn_dptr;         // first entry of the name (== sfn_dptr without one)
};

// A path component as UTF-16 (trailing dots and spaces removed, as the
// long-name rules require).
struct name_t {
    uint16_t u[FAT_LFN_MAX + 1];
    uint32_t len;
};

// Sector window (one per volume) and the medium.
uint32_t now(fat_fs_t *fs);
bool write_protected(fat_fs_t *fs);
fat_result_t sync_window(fat_fs_t *fs);
fat_result_t move_window(fat_fs_t *fs, uint32_t sect);
fat_result_t claim_window(fat_fs_t *fs, uint32_t sect);

// FAT entries and cluster chains; every cluster number is range-checked and
// every walk is bounded by the number of clusters.
bool valid_cluster(const fat_fs_t *fs, uint32_t c);
uint32_t clust2sect(const fat_fs_t *fs, uint32_t c);
bool get_fat(fat_fs_t *fs, uint32_t c, uint32_t *val);
uint32_t eoc_value(const fat_fs_t *fs);
bool is_eoc(const fat_fs_t *fs, uint32_t v);
fat_result_t put_fat(fat_fs_t *fs, uint32_t c, uint32_t val);
fat_result_t next_cluster(fat_fs_t *fs, uint32_t c, uint32_t *next);
void note_free_change(fat_fs_t *fs, int delta);
fat_result_t remove_chain(fat_fs_t *fs, uint32_t c);
fat_result_t create_chain(fat_fs_t *fs, uint32_t prev, uint32_t *out);
fat_result_t zero_cluster(fat_fs_t *fs, uint32_t c);

// Boot record.
bool pow2(uint32_t v);
fat_result_t parse_bpb(fat_fs_t *fs, uint32_t base, uint32_t dev_sectors);
fat_result_t read_sector0(fat_fs_t *fs, uint32_t sect);

// Directories: positions, entries, long names, paths.
uint32_t root_cluster(const fat_fs_t *fs);
fat_result_t dir_seek(fat_dir_t *dp, uint32_t ofs);
fat_result_t dir_init(fat_fs_t *fs, fat_dir_t *dp, uint32_t sclust);
fat_result_t dir_next(fat_dir_t *dp, bool stretch);
uint8_t *dir_entry(fat_dir_t *dp);
uint32_t entry_cluster(const fat_fs_t *fs, const uint8_t *e);
void set_entry_cluster(const fat_fs_t *fs, uint8_t *e, uint32_t c);
uint8_t sfn_sum(const uint8_t *sfn);
fat_result_t dir_read(fat_dir_t *dp, entry_t *ent, bool want_label = false);
fat_result_t parse_component(const char **pp, name_t *nm);
bool is_dot_name(const name_t *nm);
fat_result_t dir_find(fat_dir_t *dp, const name_t *nm, entry_t *ent);
fat_result_t follow_path(fat_fs_t *fs, const char *path, fat_dir_t *dp, name_t *last, entry_t *ent);
fat_result_t find_path(fat_fs_t *fs, const char *path, fat_dir_t *dp, entry_t *ent, bool *is_root);
fat_result_t dir_cluster_of(fat_fs_t *fs, const entry_t *ent, uint32_t *out);
bool sfn_char_ok(uint16_t c);
fat_result_t dir_alloc(fat_dir_t *dp, uint32_t n);
fat_result_t dir_register(fat_dir_t *dp, const name_t *nm, const uint8_t *body, uint32_t *dir_sect,
                          uint16_t *dir_ofs);
fat_result_t dir_remove(fat_dir_t *dp, const entry_t *ent);
void entry_to_info(const entry_t *ent, fat_info_t *fno);
fat_result_t check_mounted(fat_fs_t *fs);
fat_result_t check_writable(fat_fs_t *fs);

}  // namespace fat_detail
