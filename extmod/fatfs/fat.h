// Our FAT12/16/32 volume layer with long file names (VFAT).
//
// Plain C-style records, no allocation: every state record is owned by the
// caller (the VfsFat object, a file object, a directory iterator). The layer
// reaches the medium only through the fat_disk_ops_t table, one sector-sized
// window per volume caches metadata and file data alike. Every on-disk value
// is checked before use: a corrupted volume yields an error result, never an
// out-of-range access or an endless walk.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest sector size handled (the window is this big).
constexpr uint32_t FAT_MAX_SS = 4096;
constexpr uint32_t FAT_MIN_SS = 512;
// Longest name in UTF-16 units and its UTF-8 buffer.
constexpr size_t FAT_LFN_MAX = 255;
constexpr size_t FAT_NAME_BUF = FAT_LFN_MAX * 3 + 1;
// Longest current-directory path kept per volume.
constexpr size_t FAT_CWD_MAX = 96;

enum fat_result_t : int {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
};

// Results of the medium's functions.
enum fat_dresult_t : int { RES_OK = 0, RES_ERROR, RES_WRPRT, RES_NOTRDY, RES_PARERR };

// Media control codes.
enum : uint8_t {
    FAT_CTRL_SYNC = 0,
    FAT_GET_SECTOR_COUNT = 1,  // out: uint32_t
    FAT_GET_SECTOR_SIZE = 2,   // out: uint16_t
    FAT_GET_BLOCK_SIZE = 3,    // out: uint32_t
    FAT_CTRL_TRIM = 4,
    FAT_CTRL_INIT = 5,         // out: uint8_t status
    FAT_CTRL_STATUS = 6,       // out: uint8_t status
};
// Status bits.
constexpr uint8_t FAT_STA_NOINIT = 0x01;
constexpr uint8_t FAT_STA_PROTECT = 0x04;

struct fat_disk_ops_t {
    fat_dresult_t (*read)(void *drv, uint8_t *buf, uint32_t sector, uint32_t count);
    fat_dresult_t (*write)(void *drv, const uint8_t *buf, uint32_t sector, uint32_t count);
    fat_dresult_t (*ioctl)(void *drv, uint8_t cmd, void *buf);
    // Packed FAT date (high 16 bits) and time; null gives a fixed stamp.
    uint32_t (*get_fattime)(void *drv);
    // Volume serial number for a new format; null gives a fixed number.
    uint32_t (*make_volid)(void *drv);
};

// Attribute bits of a directory entry.
constexpr uint8_t AM_RDO = 0x01;
constexpr uint8_t AM_HID = 0x02;
constexpr uint8_t AM_SYS = 0x04;
constexpr uint8_t AM_VOL = 0x08;
constexpr uint8_t AM_DIR = 0x10;
constexpr uint8_t AM_ARC = 0x20;

enum : uint8_t { FS_NONE = 0, FS_FAT12 = 1, FS_FAT16 = 2, FS_FAT32 = 3 };

struct fat_fs_t {
    const fat_disk_ops_t *ops;
    void *drv;           // handed back to every medium call
    uint8_t part;        // partition number: 0 = whole medium or first partition
    uint8_t fs_type;     // FS_NONE while not mounted
    uint8_t n_fats;
    uint8_t wflag;       // the window holds unwritten data
    uint8_t fsi_flag;    // FAT32 information sector needs writing
    uint16_t ssize;      // bytes per sector
    uint16_t csize;      // sectors per cluster
    uint16_t n_rootdir;  // root entries (FAT12/16)
    uint32_t n_fatent;   // clusters + 2
    uint32_t fsize;      // sectors per FAT
    uint32_t volbase;    // first sector of the volume
    uint32_t fatbase;    // first FAT sector
    uint32_t dirbase;    // root: first sector (FAT12/16) or cluster (FAT32)
    uint32_t database;   // first sector of cluster 2
    uint32_t volsize;    // sectors of the volume
    uint32_t free_clst;  // free clusters, 0xFFFFFFFF when not known
    uint32_t last_clst;  // last allocated cluster (search hint)
    uint32_t fsi_sect;   // FAT32 information sector, 0 if none
    uint32_t winsect;    // sector in win, 0xFFFFFFFF for none
    uint32_t cdir;       // current directory cluster (0 = root)
    char cwd[FAT_CWD_MAX + 1];
    alignas(4) uint8_t win[FAT_MAX_SS];
};

// Open modes.
constexpr uint8_t FA_READ = 0x01;
constexpr uint8_t FA_WRITE = 0x02;
constexpr uint8_t FA_OPEN_EXISTING = 0x00;
constexpr uint8_t FA_CREATE_NEW = 0x04;
constexpr uint8_t FA_CREATE_ALWAYS = 0x08;
constexpr uint8_t FA_OPEN_ALWAYS = 0x10;
constexpr uint8_t FA_OPEN_APPEND = 0x30;

struct fat_file_t {
    fat_fs_t *fs;       // null when closed
    uint8_t flag;       // FA_READ / FA_WRITE plus internal bits
    uint8_t err;        // sticky error of a previous operation
    uint32_t fptr;      // read/write position
    uint32_t obj_size;  // file size
    uint32_t sclust;    // first cluster, 0 for an empty file
    uint32_t clust;     // cluster holding fptr (valid when clust_idx matches)
    uint32_t clust_idx; // index of clust in the chain, 0xFFFFFFFF for none
    uint32_t dir_sect;  // sector of the short entry
    uint16_t dir_ofs;   // byte offset of the short entry in it
};

struct fat_dir_t {
    fat_fs_t *fs;
    uint32_t sclust;    // 0 = root
    uint32_t clust;     // cluster of the current position
    uint32_t sect;      // sector of the current position
    uint32_t dptr;      // byte offset of the current entry in the directory
    uint32_t lfn_dptr;  // offset of the first entry of the name, or 0xFFFFFFFF
    bool end;
};

struct fat_info_t {
    uint32_t fsize;
    uint16_t fdate;
    uint16_t ftime;
    uint8_t fattrib;
    char fname[FAT_NAME_BUF];
};

// Mount the volume of fs->ops/drv/part (fields set by the caller).
[[nodiscard]] fat_result_t fat_mount(fat_fs_t *fs);
void fat_unmount(fat_fs_t *fs);
// Flush the window and the FAT32 information sector, then sync the medium.
[[nodiscard]] fat_result_t fat_sync_fs(fat_fs_t *fs);

[[nodiscard]] fat_result_t fat_open(fat_fs_t *fs, fat_file_t *fp, const char *path, uint8_t mode);
[[nodiscard]] fat_result_t fat_read(fat_file_t *fp, void *buf, uint32_t len, uint32_t *done);
[[nodiscard]] fat_result_t fat_write(fat_file_t *fp, const void *buf, uint32_t len, uint32_t *done);
[[nodiscard]] fat_result_t fat_lseek(fat_file_t *fp, uint32_t ofs);
[[nodiscard]] fat_result_t fat_truncate(fat_file_t *fp);
[[nodiscard]] fat_result_t fat_sync(fat_file_t *fp);
[[nodiscard]] fat_result_t fat_close(fat_file_t *fp);

[[nodiscard]] fat_result_t fat_opendir(fat_fs_t *fs, fat_dir_t *dp, const char *path);
// Next entry ("." and ".." skipped); fno->fname[0] == 0 at the end.
[[nodiscard]] fat_result_t fat_readdir(fat_dir_t *dp, fat_info_t *fno);
void fat_closedir(fat_dir_t *dp);

[[nodiscard]] fat_result_t fat_stat(fat_fs_t *fs, const char *path, fat_info_t *fno);
[[nodiscard]] fat_result_t fat_unlink(fat_fs_t *fs, const char *path);
[[nodiscard]] fat_result_t fat_rename(fat_fs_t *fs, const char *old_path, const char *new_path);
[[nodiscard]] fat_result_t fat_mkdir(fat_fs_t *fs, const char *path);
[[nodiscard]] fat_result_t fat_chdir(fat_fs_t *fs, const char *path);
[[nodiscard]] fat_result_t fat_getcwd(fat_fs_t *fs, char *buf, size_t len);
[[nodiscard]] fat_result_t fat_utime(fat_fs_t *fs, const char *path, uint16_t fdate, uint16_t ftime);
[[nodiscard]] fat_result_t fat_getfree(fat_fs_t *fs, uint32_t *nclst);
// label: up to 11 characters plus NUL; serial may be null.
[[nodiscard]] fat_result_t fat_getlabel(fat_fs_t *fs, char *label, uint32_t *serial);
[[nodiscard]] fat_result_t fat_setlabel(fat_fs_t *fs, const char *label);

// Format flags.
constexpr uint8_t FM_FAT = 0x01;    // FAT12 or FAT16
constexpr uint8_t FM_FAT32 = 0x02;
constexpr uint8_t FM_ANY = 0x07;
constexpr uint8_t FM_SFD = 0x08;    // no partition table (always the case here)
// Format the medium of fs->ops/drv (unmounted); au = cluster size in bytes, 0
// for the default; n_fats 1 or 2.
[[nodiscard]] fat_result_t fat_mkfs(fat_fs_t *fs, uint8_t fmt, uint32_t au, uint8_t n_fats);

// The host wrote sectors [sector, sector + count) behind the layer's back:
// make the window show them (a clean window is refreshed from data, a dirty
// one is left alone: the volume's own pending write wins).
void fat_window_update(fat_fs_t *fs, uint32_t sector, const uint8_t *data, uint32_t count);

// A fixed date/time used when the medium gives none: 2016-09-01 16:43:34.
constexpr uint32_t FAT_DEFAULT_TIME =
    ((uint32_t)(2016 - 1980) << 25) | (9u << 21) | (1u << 16) | (16u << 11) | (43u << 5) | (34u / 2);
