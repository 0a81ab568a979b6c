// FAT12/16/32 volume layer: boot record, FAT chains, directories with long
// names, files. Written from the FAT file system specification (boot sector
// and BPB layout, cluster-count based type choice, FAT entry encodings,
// 32-byte directory entries, long-name entries with checksum).
#include "extmod/fatfs/fat.h"

#include <cstring>

namespace {

// Marks the window as holding no sector. It differs from the sector numbers in use, so the next
// move_window must go to the disk. dir_init also uses it as the starting value of lfn_dptr, and
// dir_read as "no long name seen yet".
constexpr uint32_t NO_SECT = 0xFFFFFFFF;
constexpr uint32_t DIR_MAX_BYTES = 65536 * 32;  // a directory holds at most 65536 entries
constexpr uint8_t DDEM = 0xE5;                   // deleted entry marker
constexpr uint8_t NS_LOSS_BODY = 0x08;           // short name case flags
constexpr uint8_t NS_LOSS_EXT = 0x10;
// Kept in fp->flag beside FA_READ and FA_WRITE. fat_open masks the caller's mode down to those
// two, so this bit can be set by file operations but not by a caller.
constexpr uint8_t FA_DIRTY = 0x80;               // file: entry needs updating
// All four low attribute bits set, the volume label bit among them. dir_read therefore has to test
// for this value before it tests for a label, or long-name pieces would be taken for labels.
constexpr uint8_t AM_LFN = 0x0F;
constexpr uint8_t AM_MASK = 0x3F;

// Disk fields are little-endian and often at odd offsets (the sector size is at byte 11 of the
// boot record). Going byte by byte makes these four helpers independent of host byte order and
// alignment.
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

// Packed timestamp: the low 16 bits are the time of day and the high 16 bits the date. Callers
// split it that way, for example into entry bytes 22 (time) and 24 (date).
uint32_t now(fat_fs_t *fs) {
    return fs->ops->get_fattime != nullptr ? fs->ops->get_fattime(fs->drv) : FAT_DEFAULT_TIME;
}

// A driver without ioctl, or one whose status call fails, counts as writable. A write that the
// driver then refuses is reported by sync_window.
bool write_protected(fat_fs_t *fs) {
    uint8_t st = 0;
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_CTRL_STATUS, &st) == RES_OK) {
        return (st & FAT_STA_PROTECT) != 0;
    }
    return false;
}

// ---- the window ----

fat_result_t sync_window(fat_fs_t *fs) {
    // The window is the single sector buffer shared by FAT entries, directories and file data.
    // wflag means it holds changes not yet on disk, so every path that replaces its content has to
    // come through here first.
    if (!fs->wflag) {
        return FR_OK;
    }
    // A failed write leaves wflag set, so the changed sector stays pending and the next attempt to
    // move the window tries it again.
    fat_dresult_t r = fs->ops->write(fs->drv, fs->win, fs->winsect, 1);
    if (r != RES_OK) {
        return r == RES_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
    }
    fs->wflag = 0;
    // A sector of the first FAT is mirrored into the other copies.
    if (fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize) {
        // The copies lie fsize sectors apart. With fatbase 32, fsize 100 and two FATs, sector 40
        // is written again at 140. get_fat and put_fat address the first copy alone; the others
        // are only written.
        for (uint32_t n = 1; n < fs->n_fats; n++) {
            if (fs->ops->write(fs->drv, fs->win, fs->winsect + n * fs->fsize, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    return FR_OK;
}

fat_result_t move_window(fat_fs_t *fs, uint32_t sect) {
    // A hit costs no I/O and keeps pending changes. Callers rely on this when they ask for the
    // same sector for every directory entry or FAT entry. Any pointer into fs->win is stale after
    // a call that moves the window.
    if (sect == fs->winsect) {
        return FR_OK;
    }
    fat_result_t res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fs->ops->read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // The failed read may have overwritten part of the buffer, so it must no longer pass for
        // the sector it held before.
        fs->winsect = NO_SECT;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Take the window over for a sector whose old content does not matter.
fat_result_t claim_window(fat_fs_t *fs, uint32_t sect) {
    // No read happens, so the buffer still has the bytes of the previous sector. The caller must
    // fill the whole sector and then set wflag itself; until it does, the window claims to hold
    // data it does not have.
    fat_result_t res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    fs->winsect = sect;
    return FR_OK;
}

// ---- FAT entries ----

bool valid_cluster(const fat_fs_t *fs, uint32_t c) { return c >= 2 && c < fs->n_fatent; }

// Cluster 2 is the first one in the data area. With csize 4, cluster 5 starts at database + 12.
// The caller must have checked c, since 0 or 1 would wrap below the data area.
uint32_t clust2sect(const fat_fs_t *fs, uint32_t c) { return fs->database + (c - 2) * fs->csize; }

// Raw entry value of a valid cluster number; false on a read error.
bool get_fat(fat_fs_t *fs, uint32_t c, uint32_t *val) {
    uint32_t ss = fs->ssize;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // FAT12 packs two entries into three bytes, so entry c starts at byte c * 1.5. Cluster
            // 4 uses bytes 6 and 7 and takes the low 12 bits; cluster 5 uses bytes 7 and 8 and
            // takes the high 12 bits.
            uint32_t bc = c + c / 2;
            if (move_window(fs, fs->fatbase + bc / ss) != FR_OK) {
                return false;
            }
            // The first byte is saved before the window may move, because an entry can straddle
            // two sectors. With 512-byte sectors, cluster 341 has its bytes at 511 and 512.
            uint32_t lo = fs->win[bc % ss];
            bc++;
            if (move_window(fs, fs->fatbase + bc / ss) != FR_OK) {
                return false;
            }
            uint32_t w = lo | ((uint32_t)fs->win[bc % ss] << 8);
            *val = (c & 1) ? (w >> 4) : (w & 0xFFF);
            return true;
        }
        case FS_FAT16:
            if (move_window(fs, fs->fatbase + c * 2 / ss) != FR_OK) {
                return false;
            }
            *val = ld16(fs->win + c * 2 % ss);
            return true;
        default:
            // FAT32 entries carry 28 bits of link; the top four bits are reserved and are masked
            // off, so they cannot disturb the comparisons with 0 or the end mark.
            if (move_window(fs, fs->fatbase + c * 4 / ss) != FR_OK) {
                return false;
            }
            *val = ld32(fs->win + c * 4 % ss) & 0x0FFFFFFF;
            return true;
    }
}

// The mark written for the last cluster of a chain. Reading is more tolerant: is_eoc accepts the
// whole range of eight end values that each type allows.
uint32_t eoc_value(const fat_fs_t *fs) {
    return fs->fs_type == FS_FAT12 ? 0xFFF : fs->fs_type == FS_FAT16 ? 0xFFFF : 0x0FFFFFFF;
}

bool is_eoc(const fat_fs_t *fs, uint32_t v) {
    return fs->fs_type == FS_FAT12 ? v >= 0xFF8 : fs->fs_type == FS_FAT16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
}

fat_result_t put_fat(fat_fs_t *fs, uint32_t c, uint32_t val) {
    // Refusing clusters 0 and 1 and numbers past the end keeps a damaged link from overwriting the
    // reserved entries or sectors beyond the FAT.
    if (!valid_cluster(fs, c)) {
        return FR_INT_ERR;
    }
    uint32_t ss = fs->ssize;
    fat_result_t res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            uint32_t bc = c + c / 2;
            if ((res = move_window(fs, fs->fatbase + bc / ss)) != FR_OK) {
                return res;
            }
            // Each neighbour shares one byte with this entry, so half of that byte must survive.
            // Storing 0xABC for an odd cluster puts 0xC in the high half of the first byte and
            // 0xAB in the second; for an even one it puts 0xBC in the first and 0xA in the low
            // half of the second.
            uint8_t *p = fs->win + bc % ss;
            *p = (c & 1) ? (uint8_t)((*p & 0x0F) | ((val << 4) & 0xF0)) : (uint8_t)val;
            // Must be set before the second move_window: if the entry straddles two sectors, that
            // call writes the first half out, and without the flag the change would be lost.
            fs->wflag = 1;
            bc++;
            if ((res = move_window(fs, fs->fatbase + bc / ss)) != FR_OK) {
                return res;
            }
            p = fs->win + bc % ss;
            *p = (c & 1) ? (uint8_t)(val >> 4) : (uint8_t)((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            if ((res = move_window(fs, fs->fatbase + c * 2 / ss)) != FR_OK) {
                return res;
            }
            st16(fs->win + c * 2 % ss, (uint16_t)val);
            fs->wflag = 1;
            return FR_OK;
        default: {
            if ((res = move_window(fs, fs->fatbase + c * 4 / ss)) != FR_OK) {
                return res;
            }
            uint8_t *p = fs->win + c * 4 % ss;
            // The four reserved top bits of the entry on disk are carried over unchanged, as the
            // FAT32 format asks of anyone who modifies an entry.
            st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
            fs->wflag = 1;
            return FR_OK;
        }
    }
}

// The cluster after c: *next = 0 at the end of the chain. A free, reserved,
// bad or out-of-range link is corruption.
fat_result_t next_cluster(fat_fs_t *fs, uint32_t c, uint32_t *next) {
    if (!valid_cluster(fs, c)) {
        return FR_INT_ERR;
    }
    uint32_t v;
    if (!get_fat(fs, c, &v)) {
        return FR_DISK_ERR;
    }
    // The end test must come before the range test, because end marks are themselves out of range
    // and would otherwise be reported as corruption.
    if (is_eoc(fs, v)) {
        *next = 0;
        return FR_OK;
    }
    if (!valid_cluster(fs, v)) {
        return FR_INT_ERR;
    }
    *next = v;
    return FR_OK;
}

void note_free_change(fat_fs_t *fs, int delta) {
    // 0xFFFFFFFF means the free count is unknown. It stays unknown here, since a change cannot be
    // applied to a number nobody has; fat_getfree counts the FAT when it is asked.
    if (fs->free_clst != 0xFFFFFFFF) {
        fs->free_clst = (uint32_t)((int64_t)fs->free_clst + delta);
    }
    // Set even when the count is unknown, because the allocation hint may have moved too.
    // fat_sync_fs rewrites the FAT32 information sector when it sees this.
    fs->fsi_flag = 1;
}

// Free the chain starting at c (walk bounded by the number of clusters).
fat_result_t remove_chain(fat_fs_t *fs, uint32_t c) {
    uint32_t guard = fs->n_fatent;
    while (c != 0) {
        if (!valid_cluster(fs, c) || guard-- == 0) {
            return FR_INT_ERR;
        }
        // The link is read before the entry is cleared, as it is the only record of where the
        // chain goes on.
        uint32_t v;
        if (!get_fat(fs, c, &v)) {
            return FR_DISK_ERR;
        }
        // This also stops on a chain that loops: coming round to a cluster freed earlier in the
        // same walk finds 0 there.
        if (v == 0) {
            return FR_INT_ERR;  // already free: the chain is damaged
        }
        fat_result_t res = put_fat(fs, c, 0);
        if (res != FR_OK) {
            return res;
        }
        note_free_change(fs, 1);
        c = is_eoc(fs, v) ? 0 : v;
        if (c != 0 && !valid_cluster(fs, c)) {
            return FR_INT_ERR;
        }
    }
    return FR_OK;
}

// Allocate a cluster and link it after prev (0: start a new chain).
fat_result_t create_chain(fat_fs_t *fs, uint32_t prev, uint32_t *out) {
    // Search onward from the last allocation (from cluster 2 without a hint).
    uint32_t start = valid_cluster(fs, fs->last_clst) ? fs->last_clst : fs->n_fatent - 1;
    uint32_t c = start;
    for (;;) {
        c++;
        if (c >= fs->n_fatent) {
            c = 2;
        }
        uint32_t v;
        if (!get_fat(fs, c, &v)) {
            return FR_DISK_ERR;
        }
        if (v == 0) {
            break;
        }
        if (c == start) {
            // A full circle found nothing, so the count is now known to be zero whatever it was
            // before. FR_DENIED is returned from here for a full volume, and fat_write depends on
            // that code to tell it from a disk error.
            fs->free_clst = 0;
            return FR_DENIED;  // full
        }
    }
    // The new cluster is marked as an end before prev is linked to it. In the other order prev
    // would for a moment lead to a cluster still marked free.
    fat_result_t res = put_fat(fs, c, eoc_value(fs));
    if (res == FR_OK && prev != 0) {
        res = put_fat(fs, prev, c);
    }
    if (res != FR_OK) {
        return res;
    }
    fs->last_clst = c;
    note_free_change(fs, -1);
    *out = c;
    return FR_OK;
}

// Clears a cluster for directory use, where a zero first byte means "no more entries". Each
// claim_window writes out the sector zeroed before it, and the final sync_window writes the last
// one.
fat_result_t zero_cluster(fat_fs_t *fs, uint32_t c) {
    uint32_t sect = clust2sect(fs, c);
    for (uint32_t i = 0; i < fs->csize; i++) {
        fat_result_t res = claim_window(fs, sect + i);
        if (res != FR_OK) {
            return res;
        }
        memset(fs->win, 0, fs->ssize);
        fs->wflag = 1;
    }
    return sync_window(fs);
}

// ---- directories ----

uint32_t root_cluster(const fat_fs_t *fs) { return fs->fs_type == FS_FAT32 ? fs->dirbase : 0; }

// Position dp at byte offset ofs of its directory.
fat_result_t dir_seek(fat_dir_t *dp, uint32_t ofs) {
    // Walks from the start of the directory each time, as FAT chains link forward only. With csize
    // 4 and 512-byte sectors a cluster is 2048 bytes, so offset 5000 follows two links and lands
    // 904 bytes into the third cluster, in its second sector.
    fat_fs_t *fs = dp->fs;
    dp->dptr = ofs;
    dp->end = false;
    uint32_t c = dp->sclust;
    // Start cluster 0 stands for the root on all types. FAT32 turns it into the real root cluster
    // here, so the rest of the code can compare and store 0 for the root.
    if (c == 0 && fs->fs_type == FS_FAT32) {
        c = fs->dirbase;
    }
    if (c == 0) {
        // The fixed root cannot grow past n_rootdir entries of 32 bytes. After this branch clust
        // == 0 tells dir_next that it walks sectors and not a chain.
        if (ofs >= (uint32_t)fs->n_rootdir * 32) {
            return FR_INT_ERR;
        }
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / fs->ssize;
        return FR_OK;
    }
    uint32_t csz = (uint32_t)fs->csize * fs->ssize;
    for (uint32_t n = ofs / csz; n > 0; n--) {
        uint32_t next;
        fat_result_t res = next_cluster(fs, c, &next);
        if (res != FR_OK) {
            return res;
        }
        if (next == 0) {
            return FR_INT_ERR;
        }
        c = next;
    }
    if (!valid_cluster(fs, c)) {
        return FR_INT_ERR;
    }
    dp->clust = c;
    dp->sect = clust2sect(fs, c) + ofs % csz / fs->ssize;
    return FR_OK;
}

// Binds dp to a directory and positions it on its first entry. sclust 0 is the root; any other
// value has to be a cluster that begins a directory.
fat_result_t dir_init(fat_fs_t *fs, fat_dir_t *dp, uint32_t sclust) {
    dp->fs = fs;
    dp->sclust = sclust;
    dp->lfn_dptr = NO_SECT;
    return dir_seek(dp, 0);
}

// Advance one entry. FR_NO_FILE at the end; with stretch, the directory
// grows by a cleared cluster instead (FR_DENIED when it cannot).
fat_result_t dir_next(fat_dir_t *dp, bool stretch) {
    fat_fs_t *fs = dp->fs;
    // dptr is stored at the very end, so a call that fails or finds no further entry leaves dp on
    // the entry it was at. dir_remove and dir_read depend on dp not having half moved.
    uint32_t ofs = dp->dptr + 32;
    if (ofs >= DIR_MAX_BYTES) {
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    // Sector and cluster change only on a sector boundary. With 512-byte sectors and csize 4,
    // offset 1024 just moves to the next sector, while 2048 is the start of a new cluster and
    // needs the next link.
    if (ofs % fs->ssize == 0) {
        if (dp->clust == 0) {
            if (ofs >= (uint32_t)fs->n_rootdir * 32) {
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            dp->sect++;
        } else if ((ofs / fs->ssize) % fs->csize == 0) {
            uint32_t next;
            fat_result_t res = next_cluster(fs, dp->clust, &next);
            if (res != FR_OK) {
                return res;
            }
            if (next == 0) {
                if (!stretch) {
                    return FR_NO_FILE;
                }
                if ((res = create_chain(fs, dp->clust, &next)) != FR_OK) {
                    return res;
                }
                // The new cluster still has the bytes of whatever used it last, and they would be
                // read as directory entries if it were not cleared.
                if ((res = zero_cluster(fs, next)) != FR_OK) {
                    return res;
                }
            }
            dp->clust = next;
            dp->sect = clust2sect(fs, next);
        } else {
            dp->sect++;
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Points into the shared window, so dp->sect must have been loaded with move_window first. The
// pointer is good until the window moves again.
uint8_t *dir_entry(fat_dir_t *dp) { return dp->fs->win + dp->dptr % dp->fs->ssize; }

// The start cluster is split: low half at byte 26, high half at byte 20. The high half is used on
// FAT32 alone and ignored on the other types, where numbers fit in 16 bits.
uint32_t entry_cluster(const fat_fs_t *fs, const uint8_t *e) {
    uint32_t c = ld16(e + 26);
    if (fs->fs_type == FS_FAT32) {
        c |= (uint32_t)ld16(e + 20) << 16;
    }
    return c;
}

void set_entry_cluster(const fat_fs_t *fs, uint8_t *e, uint32_t c) {
    st16(e + 26, (uint16_t)c);
    st16(e + 20, fs->fs_type == FS_FAT32 ? (uint16_t)(c >> 16) : 0);
}

// Checksum over the 11 raw bytes of the short name: rotate the sum right by one bit, then add the
// next byte. Every long-name piece stores it, which lets dir_read notice pieces whose short entry
// was replaced by software that knows no long names.
uint8_t sfn_sum(const uint8_t *sfn) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) {
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    }
    return sum;
}

// Positions of the 13 name characters in a long-name entry.
constexpr uint8_t LFN_OFS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// A decoded directory entry.
struct entry_t {
    // Byte 0 is already translated by dir_read: 0x05 on disk appears here as 0xE5. Code that
    // compares with raw short names has to convert it back, as sfn_taken does.
    uint8_t sfn[32];           // the short entry as on disk
    uint16_t lfn[FAT_LFN_MAX + 1];
    uint32_t lfn_len;          // 0 when the entry has no (valid) long name
    // Byte offset in the directory, to be given to dir_seek. It is needed because dir_read has
    // already stepped past the entry when it returns.
    uint32_t sfn_dptr;
    uint32_t lfn_dptr;         // first entry of the name (== sfn_dptr without one)
};

// Read the next live entry (not a volume label) at or after dp's position.
// FR_NO_FILE at the end of the directory.
fat_result_t dir_read(fat_dir_t *dp, entry_t *ent, bool want_label = false) {
    fat_fs_t *fs = dp->fs;
    if (dp->end) {
        return FR_NO_FILE;
    }
    // ord is the state of the long name being collected: 0 for none, 1 to 20 for the piece
    // expected next, 0x80 for complete. Pieces are stored last part first, so a name of two pieces
    // arrives as 0x42, 0x01, short entry, and ord runs 2, 1, 0x80.
    uint8_t ord = 0, sum = 0;
    uint32_t lfn_start = NO_SECT;
    ent->lfn_len = 0;
    for (;;) {
        fat_result_t res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        const uint8_t *e = dir_entry(dp);
        uint8_t c = e[0];
        // A zero first byte ends the directory: nothing after it is in use. The end flag makes
        // later calls stop at once instead of reading on.
        if (c == 0) {
            dp->end = true;
            return FR_NO_FILE;
        }
        uint8_t attr = e[11] & AM_MASK;
        // A deleted entry between the pieces and the short entry breaks the sequence, so the
        // collected name is dropped.
        if (c == DDEM) {
            ord = 0;
        } else if (attr == AM_LFN) {
            uint8_t seq = c & 0x3F;
            // Bit 0x40 marks the piece with the end of the name, which comes first on disk. Twenty
            // pieces of 13 characters are the most a long name may use. A new start also discards
            // any unfinished name before it.
            if ((c & 0x40) != 0 && seq >= 1 && seq <= 20) {
                ord = seq;
                sum = e[13];
                lfn_start = dp->dptr;
                ent->lfn_len = 0;
                for (uint32_t i = 0; i <= FAT_LFN_MAX; i++) {
                    ent->lfn[i] = 0;
                }
            } else if (ord == 0 || seq != ord || e[13] != sum) {
                ord = 0;
            }
            if (ord != 0 && seq == ord) {
                uint32_t base = (uint32_t)(seq - 1) * 13;
                bool ok = true;
                for (int i = 0; i < 13; i++) {
                    uint16_t w = ld16(e + LFN_OFS[i]);
                    // Zero ends the name and 0xFFFF pads the rest of the piece. The length is
                    // taken from the 0x40 piece alone: a name of 20 characters has its characters
                    // 13 to 19 there, so lfn_len becomes 20 before the first 13 have been read.
                    if (w == 0 || w == 0xFFFF) {
                        if (base + i > ent->lfn_len && (c & 0x40)) {
                            ent->lfn_len = base + i;
                        }
                        break;
                    }
                    if (base + i >= FAT_LFN_MAX) {
                        ok = false;
                        break;
                    }
                    ent->lfn[base + i] = w;
                    if (c & 0x40) {
                        ent->lfn_len = base + i + 1;
                    }
                }
                ord = ok ? (uint8_t)(ord - 1) : 0;
                // ord counts down to 0; remember that the name is complete.
                if (ok && ord == 0) {
                    ord = 0x80;
                }
            }
        } else {
            bool is_label = (attr & AM_VOL) != 0;
            // Ordinary callers get files and directories; fat_getlabel and fat_setlabel ask for
            // labels instead. Entries of the other kind are skipped and end any long name
            // collected so far.
            if (is_label == want_label) {
                memcpy(ent->sfn, e, 32);
                ent->sfn_dptr = dp->dptr;
                // A long name counts only if all pieces arrived and their checksum fits this short
                // entry. Without that, lfn_dptr equals the short entry's own offset, so dir_remove
                // touches just the one entry.
                bool has_lfn = ord == 0x80 && sfn_sum(e) == sum && ent->lfn_len > 0 && !is_label;
                if (!has_lfn) {
                    ent->lfn_len = 0;
                }
                ent->lfn_dptr = has_lfn ? lfn_start : dp->dptr;
                // On disk 0xE5 as a first byte means deleted, so a name that really begins with it
                // is stored with 0x05 in its place.
                if (ent->sfn[0] == 0x05) {
                    ent->sfn[0] = DDEM;  // a name really starting with 0xE5
                }
                res = dir_next(dp, false);
                // Having no next entry is not an error for the entry just found. It is recorded in
                // end, so that this call succeeds and the following one reports FR_NO_FILE.
                if (res == FR_NO_FILE) {
                    dp->end = true;
                } else if (res != FR_OK) {
                    return res;
                }
                return FR_OK;
            }
            ord = 0;
        }
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) {
            dp->end = true;
            return FR_NO_FILE;
        }
        if (res != FR_OK) {
            return res;
        }
    }
}

// ---- names ----

// Decode one UTF-8 character; 0xFFFFFFFF for a malformed sequence.
uint32_t utf8_next(const char **pp) {
    // The lead byte gives the number of continuation bytes, and its remaining low bits start the
    // value. C3 A9 has one extra byte: 0x03 shifted by six, joined with 0x29, gives 0xE9.
    const uint8_t *p = (const uint8_t *)*pp;
    uint32_t c = *p++;
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
        *pp = (const char *)p;
        return 0xFFFFFFFF;
    }
    if (extra > 0) {
        c &= 0x3F >> extra;
    }
    for (int i = 0; i < extra; i++) {
        // The terminating zero is not a continuation byte either, so a sequence cut short by the
        // end of the string stops here and the reader does not run past it.
        if ((*p & 0xC0) != 0x80) {
            *pp = (const char *)p;
            return 0xFFFFFFFF;
        }
        c = (c << 6) | (*p++ & 0x3F);
    }
    *pp = (const char *)p;
    return c;
}

// Writes one to four bytes without a terminator and returns how many. The caller must have room
// for the longest form.
size_t utf8_put(char *out, uint32_t c) {
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (c >> 18));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

// A path component as UTF-16 (trailing dots and spaces removed, as the
// long-name rules require).
struct name_t {
    // One element more than the longest name, for the zero that parse_component appends.
    uint16_t u[FAT_LFN_MAX + 1];
    uint32_t len;
};

bool lfn_char_ok(uint32_t c) {
    // The lower bound comes first for a reason: strchr also matches the terminating zero of its
    // list, so c == 0 must be ruled out before. Surrogate code points are refused because they
    // have no meaning of their own in UTF-8.
    return c >= 0x20 && (c >= 0x80 || strchr("\"*/:<>?\\|\x7F", (int)c) == nullptr) && !(c >= 0xD800 && c < 0xE000);
}

// Parse the component at *pp (up to '/' or the end) into nm.
fat_result_t parse_component(const char **pp, name_t *nm) {
    const char *p = *pp;
    nm->len = 0;
    while (*p != '\0' && *p != '/') {
        uint32_t c = utf8_next(&p);
        if (c == 0xFFFFFFFF || !lfn_char_ok(c)) {
            return FR_INVALID_NAME;
        }
        // Characters beyond 16 bits become a surrogate pair and take two places of the length
        // limit. U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            if (nm->len + 2 > FAT_LFN_MAX) {
                return FR_INVALID_NAME;
            }
            c -= 0x10000;
            nm->u[nm->len++] = (uint16_t)(0xD800 | (c >> 10));
            nm->u[nm->len++] = (uint16_t)(0xDC00 | (c & 0x3FF));
        } else {
            if (nm->len + 1 > FAT_LFN_MAX) {
                return FR_INVALID_NAME;
            }
            nm->u[nm->len++] = (uint16_t)c;
        }
    }
    *pp = p;
    // "." and ".." must be kept from the trimming below, which would leave nothing of them. A name
    // of three or more dots is not special: it is trimmed to nothing and refused as invalid.
    bool dots = nm->len <= 2;
    for (uint32_t i = 0; i < nm->len; i++) {
        dots = dots && nm->u[i] == '.';
    }
    if (!dots) {
        while (nm->len > 0 && (nm->u[nm->len - 1] == '.' || nm->u[nm->len - 1] == ' ')) {
            nm->len--;
        }
    }
    if (nm->len == 0) {
        return FR_INVALID_NAME;
    }
    nm->u[nm->len] = 0;
    return FR_OK;
}

bool is_dot_name(const name_t *nm) { return nm->u[0] == '.' && (nm->len == 1 || (nm->len == 2 && nm->u[1] == '.')); }

// Folds ASCII letters only. Accented and other letters compare by exact code, so two names that
// differ just in the case of such a letter are different names.
uint16_t fold(uint16_t c) { return (c >= 'a' && c <= 'z') ? (uint16_t)(c - 32) : c; }

// The short name as it is shown: "NAME.EXT" with the case flags applied.
uint32_t sfn_display(const uint8_t *e, uint16_t *out) {
    // out needs room for 12 characters: eight, the dot and three. The case flags in byte 12 turn a
    // whole part to lower case, so "README  TXT" with both flags set shows as "readme.txt". No
    // terminator is written.
    uint32_t n = 0;
    for (int i = 0; i < 8 && e[i] != ' '; i++) {
        uint16_t c = e[i];
        if ((e[12] & NS_LOSS_BODY) && c >= 'A' && c <= 'Z') {
            c += 32;
        }
        out[n++] = c;
    }
    if (e[8] != ' ') {
        out[n++] = '.';
        for (int i = 8; i < 11 && e[i] != ' '; i++) {
            uint16_t c = e[i];
            if ((e[12] & NS_LOSS_EXT) && c >= 'A' && c <= 'Z') {
                c += 32;
            }
            out[n++] = c;
        }
    }
    return n;
}

bool names_match(const uint16_t *a, uint32_t alen, const uint16_t *b, uint32_t blen) {
    if (alen != blen) {
        return false;
    }
    for (uint32_t i = 0; i < alen; i++) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool entry_matches(const entry_t *ent, const name_t *nm) {
    // A file answers to its long name and also to its short one, so a name that collides with
    // either is taken. Both comparisons ignore ASCII case.
    if (ent->lfn_len > 0 && names_match(ent->lfn, ent->lfn_len, nm->u, nm->len)) {
        return true;
    }
    uint16_t s[13];
    uint32_t n = sfn_display(ent->sfn, s);
    return names_match(s, n, nm->u, nm->len);
}

// Find nm in the directory dp (from its start).
fat_result_t dir_find(fat_dir_t *dp, const name_t *nm, entry_t *ent) {
    // Returns with ent filled and dp already past the entry. A caller that wants to change the
    // entry must go back with dir_seek to sfn_dptr or lfn_dptr. FR_NO_FILE means the whole
    // directory was searched.
    fat_result_t res = dir_seek(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        res = dir_read(dp, ent);
        if (res != FR_OK) {
            return res;
        }
        if (entry_matches(ent, nm)) {
            return FR_OK;
        }
    }
}

// Walk path to the directory that holds its last component. On return dp is
// that directory, *last the last component (empty when the path names a
// directory itself, e.g. "/" or "a/").
fat_result_t follow_path(fat_fs_t *fs, const char *path, fat_dir_t *dp, name_t *last, entry_t *ent) {
    // A relative path starts at the current directory's cluster and an absolute one at the root,
    // which is 0 here whatever the FAT type.
    uint32_t cl = fs->cdir;
    if (*path == '/' || *path == '\\') {
        cl = 0;
    }
    while (*path == '/') {
        path++;
    }
    last->len = 0;
    fat_result_t res = dir_init(fs, dp, cl);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        if (*path == '\0') {
            return FR_OK;
        }
        res = parse_component(&path, last);
        if (res != FR_OK) {
            return res;
        }
        // Slashes after a component are skipped before testing for the end, so "a/" yields the
        // same last component as "a". last stays empty for an empty path or one of slashes alone.
        while (*path == '/') {
            path++;
        }
        if (*path == '\0') {
            return FR_OK;
        }
        // An intermediate component: it must be a directory.
        if (dp->sclust == 0 && is_dot_name(last)) {
            last->len = 0;
            continue;  // "." and ".." of the root are the root
        }
        res = dir_find(dp, last, ent);
        // The caller must be able to tell a missing directory on the way from a missing last
        // component, as only the latter can be created.
        if (res == FR_NO_FILE) {
            return FR_NO_PATH;
        }
        if (res != FR_OK) {
            return res;
        }
        if (!(ent->sfn[11] & AM_DIR)) {
            return FR_NO_PATH;
        }
        uint32_t c = entry_cluster(fs, ent->sfn);
        // A link to the root may hold the real FAT32 root cluster. Turning it into 0 lets the
        // tests for sclust == 0 recognise the root however it was reached.
        if (c == root_cluster(fs) && fs->fs_type == FS_FAT32) {
            c = 0;
        }
        if (c != 0 && !valid_cluster(fs, c)) {
            return FR_INT_ERR;
        }
        if ((res = dir_init(fs, dp, c)) != FR_OK) {
            return res;
        }
        last->len = 0;
    }
}

// Look up a whole path. *is_root for the root directory itself (no entry).
fat_result_t find_path(fat_fs_t *fs, const char *path, fat_dir_t *dp, entry_t *ent, bool *is_root) {
    name_t last;
    fat_result_t res = follow_path(fs, path, dp, &last, ent);
    if (res != FR_OK) {
        return res;
    }
    *is_root = false;
    // An empty component means dp itself is meant. For the root there is no entry to return, so
    // ent is not filled with a result and callers must look at is_root first.
    if (last.len == 0 || (dp->sclust == 0 && is_dot_name(&last))) {
        if (dp->sclust == 0) {
            *is_root = true;
            return FR_OK;
        }
        // "a/" or "a/b/.": the directory entry itself is "." inside it.
        last.u[0] = '.';
        last.len = 1;
    }
    return dir_find(dp, &last, ent);
}

// Directory cluster named by an entry ("..": 0 stands for the root).
fat_result_t dir_cluster_of(fat_fs_t *fs, const entry_t *ent, uint32_t *out) {
    // Start cluster 0 in a ".." entry means the parent is the root. On FAT32 the real root cluster
    // is mapped to 0 as well, so callers have one value to compare with.
    uint32_t c = entry_cluster(fs, ent->sfn);
    if (c == root_cluster(fs)) {
        c = 0;
    }
    if (c != 0 && !valid_cluster(fs, c)) {
        return FR_INT_ERR;
    }
    *out = c;
    return FR_OK;
}

bool sfn_char_ok(uint16_t c) {
    // Space is excluded by the lower bound, so callers that accept spaces must test for them
    // separately, as fat_setlabel does. The same bound keeps the list's terminating zero from
    // matching.
    return c > 0x20 && c < 0x80 && strchr("\"*+,./:;<=>?[\\]|\x7F", c) == nullptr;
}

// Build the short name for nm. *need_lfn when the name does not fit 8.3 with
// uniform case per part; *ncase the case flags otherwise.
void make_sfn(const name_t *nm, uint8_t *sfn, bool *need_lfn, uint8_t *ncase) {
    // Spaces in the unused places are part of the format. For example "readme.txt" gives README
    // and TXT with both case flags and no long name, while "Read me.txt" loses its space, mixes
    // case and therefore needs a long name.
    memset(sfn, ' ', 11);
    *need_lfn = false;
    *ncase = 0;
    if (is_dot_name(nm)) {
        sfn[0] = '.';
        if (nm->len == 2) {
            sfn[1] = '.';
        }
        return;
    }
    // Skip leading dots and spaces; the extension follows the last dot.
    uint32_t start = 0;
    while (start < nm->len && (nm->u[start] == '.' || nm->u[start] == ' ')) {
        start++;
    }
    if (start > 0) {
        *need_lfn = true;
    }
    // Only the last dot separates the extension. In "a.b.c" it is at index 3, so the dot at index
    // 1 is dropped, the body becomes AB and the extension C, and a long name keeps the original.
    // Without a dot, the index stays at the length and nothing counts as extension.
    uint32_t dot = nm->len;
    for (uint32_t i = nm->len; i > start; i--) {
        if (nm->u[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    bool lower[2] = {false, false}, upper[2] = {false, false};
    uint32_t bi = 0, ei = 0;
    for (uint32_t i = start; i < nm->len; i++) {
        uint16_t c = nm->u[i];
        bool in_ext = i > dot;
        if (i == dot) {
            continue;
        }
        if (c == ' ' || c == '.') {
            *need_lfn = true;
            continue;
        }
        // Characters that a short name cannot hold become an underscore. The result is just an
        // alias then, so need_lfn makes sure that the real name is stored too.
        if (!sfn_char_ok(c)) {
            *need_lfn = true;
            c = (c >= 0x80) ? '_' : (c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']') ? '_' : c;
            if (!sfn_char_ok(c)) {
                c = '_';
            }
        }
        if (c >= 'a' && c <= 'z') {
            lower[in_ext] = true;
            c = (uint16_t)(c - 32);
        } else if (c >= 'A' && c <= 'Z') {
            upper[in_ext] = true;
        }
        if (in_ext) {
            if (ei < 3) {
                sfn[8 + ei++] = (uint8_t)c;
            } else {
                *need_lfn = true;
            }
        } else {
            if (bi < 8) {
                sfn[bi++] = (uint8_t)c;
            } else {
                *need_lfn = true;
            }
        }
    }
    // A name that leaves no body character still needs a legal short name, so an underscore stands
    // in for it.
    if (bi == 0) {
        sfn[0] = '_';
        *need_lfn = true;
    }
    // There is one case flag for each part, so a part that mixes upper and lower case cannot be
    // shown from the short entry alone.
    if ((lower[0] && upper[0]) || (lower[1] && upper[1])) {
        *need_lfn = true;
    }
    if (!*need_lfn) {
        *ncase = (uint8_t)((lower[0] ? NS_LOSS_BODY : 0) | (lower[1] ? NS_LOSS_EXT : 0));
    }
    if (sfn[0] == DDEM) {
        sfn[0] = 0x05;
    }
}

// Put a numeric tail "~n" into the base of sfn.
void add_tail(uint8_t *sfn, const uint8_t *base, uint32_t n) {
    char tail[9];
    int tl = 0;
    char digits[8];
    int nd = 0;
    do {
        // Digits come out lowest first and are copied in reverse. The body is then cut so that the
        // tail fits in eight places: LONGNAME with 12 becomes LONGN~12, and AB with 1 becomes
        // AB~1. The extension is untouched.
        digits[nd++] = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0 && nd < 7);
    tail[tl++] = '~';
    while (nd > 0) {
        tail[tl++] = digits[--nd];
    }
    int blen = 0;
    while (blen < 8 && base[blen] != ' ') {
        blen++;
    }
    if (blen > 8 - tl) {
        blen = 8 - tl;
    }
    memcpy(sfn, base, 11);
    for (int i = 0; i < tl; i++) {
        sfn[blen + i] = (uint8_t)tail[i];
    }
    for (int i = blen + tl; i < 8; i++) {
        sfn[i] = ' ';
    }
}

// Is the short name taken in the directory?
fat_result_t sfn_taken(fat_dir_t *dp, const uint8_t *sfn, bool *taken) {
    // Compares the 11 stored bytes, so short aliases of long names are seen as well. dp is moved
    // by the search and has to be positioned again before it is used for anything else.
    entry_t e;
    entry_t *ent = &e;
    fat_result_t res = dir_seek(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        res = dir_read(dp, ent);
        if (res == FR_NO_FILE) {
            *taken = false;
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        uint8_t s[11];
        memcpy(s, ent->sfn, 11);
        if (s[0] == DDEM) {
            s[0] = 0x05;
        }
        if (memcmp(s, sfn, 11) == 0) {
            *taken = true;
            return FR_OK;
        }
    }
}

// Find n consecutive free entries, growing the directory as needed; dp ends
// at the first of them.
fat_result_t dir_alloc(fat_dir_t *dp, uint32_t n) {
    fat_result_t res = dir_seek(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    // Deleted entries and the free tail both count. A run may start among deleted entries and go
    // on into the tail or into a newly added cluster, but a live entry in between starts it
    // afresh, since the pieces of one name must be adjacent.
    uint32_t run = 0, first = 0;
    for (;;) {
        if ((res = move_window(dp->fs, dp->sect)) != FR_OK) {
            return res;
        }
        uint8_t c = dir_entry(dp)[0];
        if (c == 0 || c == DDEM) {
            if (run == 0) {
                first = dp->dptr;
            }
            if (++run == n) {
                return dir_seek(dp, first);
            }
        } else {
            run = 0;
        }
        // Stretching lets the loop go on past the last cluster. It ends when the run is long
        // enough, or with FR_DENIED when the volume is full, the fixed root has no more room or
        // the directory has reached its size limit.
        if ((res = dir_next(dp, true)) != FR_OK) {
            return res;
        }
    }
}

// Create the entries of nm in directory dp; sfn_template gives the entry
// body (attributes, cluster, size, times). On return the short entry is in
// the window at (dir_sect, dir_ofs).
fat_result_t dir_register(fat_dir_t *dp, const name_t *nm, const uint8_t *body, uint32_t *dir_sect,
                          uint16_t *dir_ofs) {
    // The caller must already have made sure that nm does not exist here; this code checks the
    // short name only. Body bytes 0 to 10 and 12 are replaced by the name and case flags, so an
    // old entry can be passed as body, as fat_rename does.
    fat_fs_t *fs = dp->fs;
    uint8_t sfn[11], base[11];
    bool need_lfn;
    uint8_t ncase;
    make_sfn(nm, base, &need_lfn, &ncase);
    memcpy(sfn, base, 11);
    fat_result_t res;
    bool taken = false;
    if (!need_lfn) {
        if ((res = sfn_taken(dp, sfn, &taken)) != FR_OK) {
            return res;
        }
        if (taken) {
            need_lfn = true;  // same 8.3 body, different case: keep the case in a long name
            ncase = 0;
        }
    }
    if (need_lfn) {
        // The first four tries use ~1 to ~4; after that the number comes from a hash of the name
        // and lies between 5 and 999994. Many names with the same beginning thus find a free alias
        // without trying every number, each try being a scan of the whole directory.
        uint32_t hash = 0;
        for (uint32_t i = 0; i < nm->len; i++) {
            hash = hash * 31 + nm->u[i];
        }
        for (uint32_t k = 1;; k++) {
            if (k > 100) {
                return FR_DENIED;
            }
            uint32_t n = k <= 4 ? k : 5 + (hash + k * 2654435761u) % 999990;
            add_tail(sfn, base, n);
            if ((res = sfn_taken(dp, sfn, &taken)) != FR_OK) {
                return res;
            }
            if (!taken) {
                break;
            }
        }
    }
    // Thirteen characters fit in a piece, rounded up: 20 characters give 32 / 13 = 2 pieces. One
    // more entry is reserved for the short name.
    uint32_t n_lfn = need_lfn ? (nm->len + 12) / 13 : 0;
    if ((res = dir_alloc(dp, n_lfn + 1)) != FR_OK) {
        return res;
    }
    uint8_t sum = sfn_sum(sfn);
    // The highest piece is written first and carries the 0x40 mark, which is the order dir_read
    // expects. The loop leaves dp on the reserved slot for the short entry.
    for (uint32_t ord = n_lfn; ord >= 1; ord--) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) {
            return res;
        }
        uint8_t *e = dir_entry(dp);
        memset(e, 0, 32);
        e[0] = (uint8_t)(ord | (ord == n_lfn ? 0x40 : 0));
        e[11] = AM_LFN;
        e[13] = sum;
        uint32_t base_i = (ord - 1) * 13;
        for (int i = 0; i < 13; i++) {
            uint32_t k = base_i + i;
            // Past the name comes one zero and then 0xFFFF. A name that fills its last piece
            // exactly, such as one of 13 characters, gets no zero at all.
            uint16_t w = k < nm->len ? nm->u[k] : k == nm->len ? 0 : 0xFFFF;
            st16(e + LFN_OFS[i], w);
        }
        fs->wflag = 1;
        if ((res = dir_next(dp, false)) != FR_OK) {
            // The slots were just reserved by dir_alloc, so reaching the end here means the
            // directory does not agree with itself.
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
    }
    if ((res = move_window(fs, dp->sect)) != FR_OK) {
        return res;
    }
    uint8_t *e = dir_entry(dp);
    memcpy(e, body, 32);
    memcpy(e, sfn, 11);
    e[12] = ncase;
    fs->wflag = 1;
    *dir_sect = dp->sect;
    *dir_ofs = (uint16_t)(dp->dptr % fs->ssize);
    return FR_OK;
}

// Mark the entries of ent (long name and short entry) deleted.
fat_result_t dir_remove(fat_dir_t *dp, const entry_t *ent) {
    // Runs from the first long-name piece to the short entry, both included. Without a long name
    // the two offsets are equal and a single entry is marked. The clusters are not touched;
    // freeing them is up to the caller.
    fat_result_t res = dir_seek(dp, ent->lfn_dptr);
    while (res == FR_OK) {
        if ((res = move_window(dp->fs, dp->sect)) != FR_OK) {
            break;
        }
        dir_entry(dp)[0] = DDEM;
        dp->fs->wflag = 1;
        if (dp->dptr >= ent->sfn_dptr) {
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void entry_to_info(const entry_t *ent, fat_info_t *fno) {
    const uint8_t *e = ent->sfn;
    fno->fattrib = e[11] & AM_MASK;
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(e + 28);
    fno->ftime = ld16(e + 22);
    fno->fdate = ld16(e + 24);
    uint16_t s[13];
    const uint16_t *src = ent->lfn;
    uint32_t n = ent->lfn_len;
    if (n == 0) {
        n = sfn_display(e, s);
        src = s;
    }
    size_t o = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t c = src[i];
        // A proper surrogate pair is joined again: 0xD83D with 0xDE00 gives U+1F600. Half a pair
        // cannot be written as UTF-8 and shows as a question mark.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = '?';
        } else if (c >= 0x80 && src == s) {
            c = '?';  // OEM code page bytes are not decoded
        }
        o += utf8_put(fno->fname + o, c);
    }
    fno->fname[o] = '\0';
}

// fat_mount sets fs_type and fat_unmount clears it, so this one test covers both a volume not yet
// mounted and one already released.
fat_result_t check_mounted(fat_fs_t *fs) { return (fs == nullptr || fs->fs_type == FS_NONE) ? FR_INVALID_OBJECT : FR_OK; }

fat_result_t check_writable(fat_fs_t *fs) {
    fat_result_t res = check_mounted(fs);
    if (res == FR_OK && write_protected(fs)) {
        res = FR_WRITE_PROTECTED;
    }
    return res;
}

// ---- boot record ----

bool pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Check a FAT boot sector at fs->win and fill in the geometry.
fat_result_t parse_bpb(fat_fs_t *fs, uint32_t base, uint32_t dev_sectors) {
    const uint8_t *b = fs->win;
    // A boot record begins with a jump instruction. The test is weak by itself, but together with
    // the field checks below it turns away a partition table or random data.
    if (!(b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8)) {
        return FR_NO_FILESYSTEM;
    }
    uint32_t ss = ld16(b + 11);
    if (ss != fs->ssize) {
        return FR_NO_FILESYSTEM;
    }
    uint32_t csize = b[13];
    uint32_t rsv = ld16(b + 14);
    uint32_t nf = b[16];
    uint32_t nroot = ld16(b + 17);
    uint32_t tot = ld16(b + 19);
    // Small volumes keep the sector total in a 16-bit field, larger ones leave that 0 and use the
    // 32-bit one. The FAT size below works the same way.
    if (tot == 0) {
        tot = ld32(b + 32);
    }
    uint32_t fsz = ld16(b + 22);
    if (fsz == 0) {
        fsz = ld32(b + 36);
    }
    if (!pow2(csize) || csize > 128 || rsv == 0 || nf < 1 || nf > 2 || fsz == 0 || tot == 0 ||
        (nroot * 32) % ss != 0) {
        return FR_NO_FILESYSTEM;
    }
    // Everything before the first data cluster: reserved sectors, FAT copies and the fixed root.
    // It is added up in 64 bits so that absurd field values cannot wrap round and look plausible.
    uint64_t sys = (uint64_t)rsv + (uint64_t)nf * fsz + nroot * 32 / ss;
    if (sys >= tot) {
        return FR_NO_FILESYSTEM;
    }
    if (dev_sectors != 0 && (uint64_t)base + tot > dev_sectors) {
        return FR_NO_FILESYSTEM;  // the volume claims more than the medium has
    }
    uint32_t nclst = (uint32_t)((tot - sys) / csize);
    if (nclst == 0) {
        return FR_NO_FILESYSTEM;
    }
    // The cluster count alone decides the type, not the text in the boot record. fat_mkfs has to
    // respect the same limits, or the volume would be read with the wrong entry size.
    uint8_t type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
    if (nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    uint64_t need = type == FS_FAT12 ? ((uint64_t)(nclst + 2) * 3 + 1) / 2
                    : type == FS_FAT16 ? (uint64_t)(nclst + 2) * 2
                                       : (uint64_t)(nclst + 2) * 4;
    // The FAT must have an entry for every cluster. Otherwise a valid cluster number could have
    // its entry outside the FAT, and put_fat would write into other data.
    if ((uint64_t)fsz * ss < need) {
        return FR_NO_FILESYSTEM;
    }
    // fs_type and n_fatent are set before the FAT32 checks, because valid_cluster below needs
    // n_fatent. A failure after this point leaves fs_type set, and fat_mount resets it.
    fs->fs_type = type;
    fs->csize = (uint16_t)csize;
    fs->n_fats = (uint8_t)nf;
    fs->n_rootdir = (uint16_t)nroot;
    fs->n_fatent = nclst + 2;
    fs->fsize = fsz;
    fs->volbase = base;
    fs->volsize = tot;
    fs->fatbase = base + rsv;
    fs->database = (uint32_t)(base + sys);
    fs->fsi_sect = 0;
    if (type == FS_FAT32) {
        if (nroot != 0 || ld16(b + 42) != 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = ld32(b + 44);
        if (!valid_cluster(fs, fs->dirbase)) {
            return FR_NO_FILESYSTEM;
        }
        uint32_t fsi = ld16(b + 48);
        if (fsi != 0 && fsi < rsv) {
            fs->fsi_sect = base + fsi;
        }
    } else {
        if (nroot == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + nf * fsz;
    }
    return FR_OK;
}

fat_result_t read_sector0(fat_fs_t *fs, uint32_t sect) {
    // Forgets any cached sector without writing it, then reads. Clearing wflag first matters:
    // otherwise move_window would write leftover buffer content to the disk.
    fs->wflag = 0;
    fs->winsect = NO_SECT;
    return move_window(fs, sect);
}

}  // namespace

// ---- volume ----

fat_result_t fat_mount(fat_fs_t *fs) {
    // The volume counts as unmounted until every check has passed. The caller must have set ops,
    // drv and part beforehand.
    fs->fs_type = FS_NONE;
    fs->wflag = 0;
    fs->fsi_flag = 0;
    fs->winsect = NO_SECT;
    if (fs->ops == nullptr) {
        return FR_NOT_READY;
    }
    uint8_t st = 0;
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_CTRL_INIT, &st) == RES_OK &&
        (st & FAT_STA_NOINIT)) {
        return FR_NOT_READY;
    }
    uint16_t ss = 512;
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_GET_SECTOR_SIZE, &ss) == RES_OK) {
        if (!pow2(ss) || ss < FAT_MIN_SS || ss > FAT_MAX_SS) {
            return FR_INVALID_PARAMETER;
        }
    } else {
        ss = 512;
    }
    fs->ssize = ss;
    uint32_t count = 0;
    if (fs->ops->ioctl == nullptr || fs->ops->ioctl(fs->drv, FAT_GET_SECTOR_COUNT, &count) != RES_OK) {
        count = 0;
    }
    fat_result_t res = read_sector0(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    // parse_bpb does not move the window, so sector 0 is still there for the partition table
    // lookup if it turns out not to be a boot record.
    bool sig = ld16(fs->win + 510) == 0xAA55;
    // part 0 means "find it": the whole medium is tried first, then the first partition. Part 1
    // behaves the same, while higher numbers go straight to the partition table.
    res = fs->part <= 1 ? parse_bpb(fs, 0, count) : FR_NO_FILESYSTEM;
    if (res == FR_NO_FILESYSTEM && sig) {
        // A partition table: use the entry asked for (the first by default).
        uint32_t idx = fs->part == 0 ? 0 : (uint32_t)fs->part - 1;
        if (idx < 4) {
            // The table has four entries of 16 bytes from byte 446: the type is at 4, with 0 for
            // unused, and the first sector at 8. Both are read before read_sector0 replaces the
            // window.
            const uint8_t *pe = fs->win + 446 + idx * 16;
            uint32_t lba = ld32(pe + 8);
            if (pe[4] != 0 && lba != 0 && (count == 0 || lba < count)) {
                if ((res = read_sector0(fs, lba)) != FR_OK) {
                    return res;
                }
                res = parse_bpb(fs, lba, count);
            }
        }
    }
    if (res != FR_OK) {
        fs->fs_type = FS_NONE;
        return res;
    }
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    // The information sector is optional. If it cannot be read or its signatures do not match, the
    // mount goes on, and create_chain starts its search at cluster 2.
    if (fs->fsi_sect != 0 && move_window(fs, fs->fsi_sect) == FR_OK && ld32(fs->win) == 0x41615252 &&
        ld32(fs->win + 484) == 0x61417272 && ld16(fs->win + 510) == 0xAA55) {
        // Only the allocation hint is taken: a wrong free count on a damaged
        // volume must not make it look full, so the count is made afresh.
        fs->last_clst = ld32(fs->win + 492);
    }
    fs->cdir = 0;
    fs->cwd[0] = '/';
    fs->cwd[1] = '\0';
    return FR_OK;
}

// Clearing the type is enough for check_mounted to refuse later volume calls. Nothing is written
// here; pending changes reach the disk through fat_sync or fat_sync_fs.
void fat_unmount(fat_fs_t *fs) { fs->fs_type = FS_NONE; }

fat_result_t fat_sync_fs(fat_fs_t *fs) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // Order matters: the window first, then the information sector, which needs the same buffer,
    // and last the driver's own flush so that it covers both writes.
    if ((res = sync_window(fs)) != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsi_sect != 0) {
        if ((res = claim_window(fs, fs->fsi_sect)) != FR_OK) {
            return res;
        }
        // The sector is rebuilt from nothing and not edited, so no read is needed. An unknown free
        // count is stored as 0xFFFFFFFF, which is also the format's value for unknown.
        memset(fs->win, 0, fs->ssize);
        st32(fs->win, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st16(fs->win + 510, 0xAA55);
        fs->wflag = 1;
        if ((res = sync_window(fs)) != FR_OK) {
            return res;
        }
        fs->fsi_flag = 0;
    }
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

void fat_window_update(fat_fs_t *fs, uint32_t sector, const uint8_t *data, uint32_t count) {
    // For a caller that has written sectors directly: data holds count sectors from sector on.
    // With sector 100, count 8 and the window on 103, the fourth block is copied in. A window with
    // pending changes is left as it is. Testing for winsect below sector first keeps the
    // subtraction from wrapping.
    if (fs->winsect == NO_SECT || fs->winsect < sector || fs->winsect - sector >= count || fs->wflag) {
        return;
    }
    memcpy(fs->win, data + (size_t)(fs->winsect - sector) * fs->ssize, fs->ssize);
}

// ---- files ----

fat_result_t fat_open(fat_fs_t *fs, fat_file_t *fp, const char *path, uint8_t mode) {
    // Cleared first and set only once the entry has been checked, so a failed open leaves a handle
    // that the other file calls refuse.
    fp->fs = nullptr;
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_APPEND;
    if ((mode & (FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) && write_protected(fs)) {
        return FR_WRITE_PROTECTED;
    }
    fat_dir_t dir;
    entry_t ent;
    name_t last;
    if ((res = follow_path(fs, path, &dir, &last, &ent)) != FR_OK) {
        return res;
    }
    if (last.len == 0 || is_dot_name(&last)) {
        return FR_NO_FILE;  // a directory, not a file
    }
    res = dir_find(&dir, &last, &ent);
    uint32_t dir_sect;
    uint16_t dir_ofs;
    bool created = false;
    if (res == FR_OK) {
        if (mode & FA_CREATE_NEW) {
            return FR_EXIST;
        }
        if (ent.sfn[11] & AM_DIR) {
            return FR_NO_FILE;
        }
        if ((mode & FA_WRITE) && (ent.sfn[11] & AM_RDO)) {
            return FR_DENIED;
        }
        // dir_find left the position behind the entry. Going back yields the sector and offset
        // that fat_sync later uses to update size, start cluster and times.
        if ((res = dir_seek(&dir, ent.sfn_dptr)) != FR_OK) {
            return res;
        }
        dir_sect = dir.sect;
        dir_ofs = (uint16_t)(dir.dptr % fs->ssize);
    } else if (res == FR_NO_FILE && (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS))) {
        // A new file starts with size 0 and no cluster; the first write allocates one. Bytes 14
        // and 16 take the creation time and date, 18 the access date, 22 and 24 the modification
        // time and date.
        uint8_t body[32] = {};
        uint32_t t = now(fs);
        body[11] = AM_ARC;
        st16(body + 14, (uint16_t)t);
        st16(body + 16, (uint16_t)(t >> 16));
        st16(body + 18, (uint16_t)(t >> 16));
        st16(body + 22, (uint16_t)t);
        st16(body + 24, (uint16_t)(t >> 16));
        if ((res = dir_register(&dir, &last, body, &dir_sect, &dir_ofs)) != FR_OK) {
            return res;
        }
        if ((res = move_window(fs, dir_sect)) != FR_OK) {
            return res;
        }
        memcpy(ent.sfn, fs->win + dir_ofs, 32);
        created = true;
    } else {
        return res;
    }
    fp->sclust = entry_cluster(fs, ent.sfn);
    fp->obj_size = ld32(ent.sfn + 28);
    if (fp->sclust != 0 && !valid_cluster(fs, fp->sclust)) {
        return FR_INT_ERR;
    }
    // A size needing more clusters than the volume has cannot be right.
    uint64_t csz = (uint64_t)fs->csize * fs->ssize;
    // An empty file may lack a cluster, but a size without one is damage. The size is rounded up
    // to clusters: with 2048-byte clusters, 2049 bytes need two. n_fatent - 2 is the number of
    // clusters on the volume.
    if ((fp->sclust == 0 && fp->obj_size != 0) ||
        (fp->obj_size + csz - 1) / csz > fs->n_fatent - 2) {
        return FR_INT_ERR;
    }
    fp->fs = fs;
    fp->flag = mode & (FA_READ | FA_WRITE);
    fp->err = 0;
    fp->fptr = 0;
    // Means that no cluster is cached yet, so fp->clust must not be used until seek_cluster has
    // set it.
    fp->clust_idx = 0xFFFFFFFF;
    fp->dir_sect = dir_sect;
    fp->dir_ofs = dir_ofs;
    if ((mode & FA_CREATE_ALWAYS) && !created) {
        // Truncate: drop the chain, the entry gets size 0 and a new time.
        uint32_t cl = fp->sclust;
        if ((res = move_window(fs, dir_sect)) != FR_OK) {
            fp->fs = nullptr;
            return res;
        }
        uint8_t *e = fs->win + dir_ofs;
        set_entry_cluster(fs, e, 0);
        st32(e + 28, 0);
        e[11] |= AM_ARC;
        uint32_t t = now(fs);
        st16(e + 22, (uint16_t)t);
        st16(e + 24, (uint16_t)(t >> 16));
        // The emptied entry goes to disk before the clusters are freed, because the first FAT
        // access in remove_chain writes the window out. An interruption can then lose clusters,
        // but does not leave an entry pointing at free ones.
        fs->wflag = 1;
        fp->sclust = 0;
        fp->obj_size = 0;
        if (cl != 0 && (res = remove_chain(fs, cl)) != FR_OK) {
            fp->fs = nullptr;
            return res;
        }
    }
    // Compared with the whole constant, so a mode that shares only some of its bits does not start
    // at the end. The position is set once, at open; a later fat_lseek can move it elsewhere.
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) {
        fp->fptr = fp->obj_size;
    }
    return FR_OK;
}

namespace {

// Make fp->clust the cluster holding byte offset ofs (< allocated length),
// allocating when writing past the chain's end.
fat_result_t seek_cluster(fat_file_t *fp, uint32_t ofs, bool grow) {
    // fp->clust and fp->clust_idx cache the last cluster used and its place in the chain, so
    // sequential access follows at most one link per cluster. With 2048-byte clusters, offset
    // 10000 is index 4: from index 3 that is one step, from index 6 the walk restarts at the
    // front.
    fat_fs_t *fs = fp->fs;
    uint32_t csz = (uint32_t)fs->csize * fs->ssize;
    uint32_t idx = ofs / csz;
    fat_result_t res;
    if (fp->sclust == 0) {
        if (!grow) {
            return FR_INT_ERR;
        }
        uint32_t c;
        if ((res = create_chain(fs, 0, &c)) != FR_OK) {
            return res;
        }
        // The first cluster is recorded in the handle only. FA_DIRTY makes fat_sync store it in
        // the directory entry; until then the chain has no owner on disk.
        fp->sclust = c;
        fp->flag |= FA_DIRTY;
        fp->clust = c;
        fp->clust_idx = 0;
    }
    if (fp->clust_idx == 0xFFFFFFFF || fp->clust_idx > idx) {
        fp->clust = fp->sclust;
        fp->clust_idx = 0;
    }
    while (fp->clust_idx < idx) {
        uint32_t next;
        if ((res = next_cluster(fs, fp->clust, &next)) != FR_OK) {
            return res;
        }
        if (next == 0) {
            if (!grow) {
                return FR_INT_ERR;  // chain shorter than the size says
            }
            if ((res = create_chain(fs, fp->clust, &next)) != FR_OK) {
                return res;
            }
        }
        fp->clust = next;
        fp->clust_idx++;
    }
    return FR_OK;
}

}  // namespace

fat_result_t fat_read(fat_file_t *fp, void *buf, uint32_t len, uint32_t *done) {
    *done = 0;
    if (fp->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    // Errors stick to the handle: after a failed access every further read, write, seek or
    // truncate returns the same code, because the cached chain position can no longer be relied
    // on.
    if (fp->err) {
        return (fat_result_t)fp->err;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    fat_fs_t *fs = fp->fs;
    uint8_t *out = (uint8_t *)buf;
    // At or beyond the end is not an error: the call succeeds with *done at 0. This also protects
    // the subtraction below from wrapping.
    if (fp->fptr >= fp->obj_size) {
        return FR_OK;
    }
    if (len > fp->obj_size - fp->fptr) {
        len = fp->obj_size - fp->fptr;
    }
    uint32_t csz = (uint32_t)fs->csize * fs->ssize;
    while (len > 0) {
        // Each pass handles at most the rest of one sector, so the cluster is looked up again each
        // time; within the same cluster that costs nothing. Reading through the window also makes
        // data visible that was written but not yet flushed.
        fat_result_t res = seek_cluster(fp, fp->fptr, false);
        if (res != FR_OK) {
            fp->err = (uint8_t)res;
            return res;
        }
        uint32_t in_clust = fp->fptr % csz;
        uint32_t sect = clust2sect(fs, fp->clust) + in_clust / fs->ssize;
        uint32_t in_sect = fp->fptr % fs->ssize;
        uint32_t n = fs->ssize - in_sect;
        if (n > len) {
            n = len;
        }
        if ((res = move_window(fs, sect)) != FR_OK) {
            fp->err = (uint8_t)res;
            return res;
        }
        memcpy(out, fs->win + in_sect, n);
        out += n;
        // Position and *done advance with each piece, so after an error they tell how much of the
        // buffer is valid.
        fp->fptr += n;
        *done += n;
        len -= n;
    }
    return FR_OK;
}

fat_result_t fat_write(fat_file_t *fp, const void *buf, uint32_t len, uint32_t *done) {
    *done = 0;
    if (fp->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    if (fp->err) {
        return (fat_result_t)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    fat_fs_t *fs = fp->fs;
    if (write_protected(fs)) {
        return FR_WRITE_PROTECTED;
    }
    const uint8_t *in = (const uint8_t *)buf;
    // Sizes are stored in 32 bits. At position 0xFFFFFFF0 just 15 more bytes are accepted; the
    // rest is cut off and shows as a short write in *done.
    if (len > 0xFFFFFFFF - fp->fptr) {
        len = 0xFFFFFFFF - fp->fptr;  // the 4 GiB file size limit
    }
    uint32_t csz = (uint32_t)fs->csize * fs->ssize;
    static const uint8_t zeros[64] = {};
    while (len > 0) {
        // A position beyond the end (after a seek) is filled with zeros first.
        bool gap = fp->fptr < fp->obj_size ? false : fp->fptr > fp->obj_size;
        // While a gap remains, writing happens at the current end of the file and not at fptr.
        // obj_size grows with each piece of zeros until it meets fptr, and then the caller's data
        // follows.
        uint32_t pos = gap ? fp->obj_size : fp->fptr;
        fat_result_t res = seek_cluster(fp, pos, true);
        // Bytes already written still count, and the handle stays usable. The caller must compare
        // *done with the length to notice that the volume is full.
        if (res == FR_DENIED) {
            return FR_OK;  // the volume is full: a short write
        }
        if (res != FR_OK) {
            fp->err = (uint8_t)res;
            return res;
        }
        uint32_t sect = clust2sect(fs, fp->clust) + pos % csz / fs->ssize;
        uint32_t in_sect = pos % fs->ssize;
        uint32_t n = fs->ssize - in_sect;
        const uint8_t *src = in;
        // Zeros come from a 64-byte block, so a gap is filled in pieces of at most 64 bytes that
        // also stop at the sector end and at fptr. None of this is counted in *done.
        if (gap) {
            uint32_t gl = fp->fptr - pos;
            n = n < gl ? n : gl;
            n = n < sizeof(zeros) ? n : (uint32_t)sizeof(zeros);
            src = zeros;
        } else if (n > len) {
            n = len;
        }
        // A sector written whole, or past the end of the file, need not be read first.
        if (in_sect == 0 && (n == fs->ssize || pos >= fp->obj_size)) {
            res = claim_window(fs, sect);
            // A claimed window still has another sector's bytes. If this write does not cover all
            // of it, the rest is cleared so that stray data does not end up behind the end of the
            // file.
            if (res == FR_OK && n != fs->ssize) {
                memset(fs->win, 0, fs->ssize);
            }
        } else {
            res = move_window(fs, sect);
        }
        if (res != FR_OK) {
            fp->err = (uint8_t)res;
            return res;
        }
        memcpy(fs->win + in_sect, src, n);
        fs->wflag = 1;
        if (gap) {
            fp->obj_size += n;
        } else {
            in += n;
            fp->fptr += n;
            *done += n;
            len -= n;
            if (fp->fptr > fp->obj_size) {
                fp->obj_size = fp->fptr;
            }
        }
        // Size and start cluster have changed in the handle only. They reach the directory entry
        // with fat_sync or fat_close.
        fp->flag |= FA_DIRTY;
    }
    return FR_OK;
}

fat_result_t fat_lseek(fat_file_t *fp, uint32_t ofs) {
    if (fp->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    if (fp->err) {
        return (fat_result_t)fp->err;
    }
    // A reader cannot go past the end; a writer may (the gap is filled on write).
    if (ofs > fp->obj_size && !(fp->flag & FA_WRITE)) {
        ofs = fp->obj_size;
    }
    // Only the position changes. The cluster is looked up by the next read or write, so seeking
    // costs no disk access and cannot fail on a damaged chain.
    fp->fptr = ofs;
    return FR_OK;
}

fat_result_t fat_truncate(fat_file_t *fp) {
    if (fp->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    if (fp->err) {
        return (fat_result_t)fp->err;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    fat_fs_t *fs = fp->fs;
    // Cuts the file at the current position. At or beyond the end there is nothing to cut, and the
    // file is not extended either.
    if (fp->fptr >= fp->obj_size) {
        return FR_OK;
    }
    fat_result_t res;
    if (fp->fptr == 0) {
        res = fp->sclust != 0 ? remove_chain(fs, fp->sclust) : FR_OK;
        fp->sclust = 0;
        // The cached cluster has just been freed, so the cache must be dropped, or a later write
        // would go into a cluster that may by then belong to another file.
        fp->clust_idx = 0xFFFFFFFF;
    } else {
        // The cluster of the last byte kept is wanted, hence the minus one. Cutting 2048-byte
        // clusters at position 2048 keeps index 0 alone; looking up 2048 itself would keep one
        // cluster too many.
        res = seek_cluster(fp, fp->fptr - 1, false);
        uint32_t next = 0;
        if (res == FR_OK) {
            res = next_cluster(fs, fp->clust, &next);
        }
        if (res == FR_OK && next != 0) {
            // The kept part is ended before the rest is freed, so the file's chain does not run
            // into clusters that are already marked free.
            res = put_fat(fs, fp->clust, eoc_value(fs));
            if (res == FR_OK) {
                res = remove_chain(fs, next);
            }
        }
    }
    if (res != FR_OK) {
        fp->err = (uint8_t)res;
        return res;
    }
    fp->obj_size = fp->fptr;
    fp->flag |= FA_DIRTY;
    return FR_OK;
}

fat_result_t fat_sync(fat_file_t *fp) {
    if (fp->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    if (fp->err) {
        return (fat_result_t)fp->err;
    }
    fat_fs_t *fs = fp->fs;
    if (fp->flag & FA_DIRTY) {
        // The entry is found by the sector and offset saved at open. Those stay right only as long
        // as the entry is not moved, so a file should not be renamed or deleted while it is open
        // for writing.
        fat_result_t res = move_window(fs, fp->dir_sect);
        if (res != FR_OK) {
            return res;
        }
        uint8_t *e = fs->win + fp->dir_ofs;
        e[11] |= AM_ARC;
        set_entry_cluster(fs, e, fp->sclust);
        st32(e + 28, fp->obj_size);
        uint32_t t = now(fs);
        st16(e + 22, (uint16_t)t);
        st16(e + 24, (uint16_t)(t >> 16));
        st16(e + 18, (uint16_t)(t >> 16));
        fs->wflag = 1;
        fp->flag &= (uint8_t)~FA_DIRTY;
        // Flushes the whole volume, not just this file. A handle without changes skips this and
        // leaves the window as it is.
        return fat_sync_fs(fs);
    }
    return FR_OK;
}

fat_result_t fat_close(fat_file_t *fp) {
    fat_result_t res = fat_sync(fp);
    // The handle is released even when the sync failed, so the result is the last chance to learn
    // that size or data did not reach the disk.
    fp->fs = nullptr;
    return res;
}

// ---- directories ----

fat_result_t fat_opendir(fat_fs_t *fs, fat_dir_t *dp, const char *path) {
    // dp does double duty: find_path uses it to walk to the parent, and dir_init then sets it to
    // the start of the directory that was found.
    dp->fs = nullptr;
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    entry_t ent;
    bool is_root;
    if ((res = find_path(fs, path, dp, &ent, &is_root)) != FR_OK) {
        // For a directory listing a missing last component is a missing path, so callers see one
        // code for both.
        return res == FR_NO_FILE ? FR_NO_PATH : res;
    }
    uint32_t c = 0;
    if (!is_root) {
        if (!(ent.sfn[11] & AM_DIR)) {
            return FR_NO_PATH;
        }
        if ((res = dir_cluster_of(fs, &ent, &c)) != FR_OK) {
            return res;
        }
    }
    return dir_init(fs, dp, c);
}

fat_result_t fat_readdir(fat_dir_t *dp, fat_info_t *fno) {
    // The end of the directory is reported as FR_OK with an empty name, so a caller has to test
    // fname and not just the result.
    fno->fname[0] = '\0';
    if (dp->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    entry_t ent;
    for (;;) {
        fat_result_t res = dir_read(dp, &ent);
        if (res == FR_NO_FILE) {
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        // "." and ".." are matched on the raw short name, padding included, so that other names
        // beginning with a dot are not hidden.
        if (ent.sfn[0] == '.' && (ent.sfn[1] == ' ' || (ent.sfn[1] == '.' && ent.sfn[2] == ' '))) {
            continue;
        }
        entry_to_info(&ent, fno);
        return FR_OK;
    }
}

void fat_closedir(fat_dir_t *dp) { dp->fs = nullptr; }

fat_result_t fat_stat(fat_fs_t *fs, const char *path, fat_info_t *fno) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dir;
    entry_t ent;
    bool is_root;
    if ((res = find_path(fs, path, &dir, &ent, &is_root)) != FR_OK) {
        return res;
    }
    if (is_root) {
        return FR_INVALID_NAME;  // the root has no entry
    }
    entry_to_info(&ent, fno);
    return FR_OK;
}

namespace {

// Is the directory at cluster c empty (only "." and "..")?
fat_result_t dir_empty(fat_fs_t *fs, uint32_t c, bool *empty) {
    // Uses a directory object of its own, so the caller's position is kept; the shared window does
    // move. Volume labels are not counted, as dir_read skips them.
    fat_dir_t d;
    fat_result_t res = dir_init(fs, &d, c);
    if (res != FR_OK) {
        return res;
    }
    entry_t ent;
    for (;;) {
        res = dir_read(&d, &ent);
        if (res == FR_NO_FILE) {
            *empty = true;
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        if (!(ent.sfn[0] == '.' && (ent.sfn[1] == ' ' || (ent.sfn[1] == '.' && ent.sfn[2] == ' ')))) {
            *empty = false;
            return FR_OK;
        }
    }
}

bool entry_is_dot(const entry_t *ent) {
    return ent->sfn[0] == '.' && (ent->sfn[1] == ' ' || (ent->sfn[1] == '.' && ent->sfn[2] == ' '));
}

}  // namespace

fat_result_t fat_unlink(fat_fs_t *fs, const char *path) {
    fat_result_t res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dir;
    entry_t ent;
    bool is_root;
    if ((res = find_path(fs, path, &dir, &ent, &is_root)) != FR_OK) {
        return res;
    }
    // A path that ends in "." or ".." finds the entry inside the directory. Removing that would
    // damage the directory's structure, so it is refused.
    if (is_root || entry_is_dot(&ent)) {
        return FR_INVALID_NAME;
    }
    if (ent.sfn[11] & AM_RDO) {
        return FR_DENIED;
    }
    uint32_t c = entry_cluster(fs, ent.sfn);
    if (ent.sfn[11] & AM_DIR) {
        uint32_t dc;
        if ((res = dir_cluster_of(fs, &ent, &dc)) != FR_OK) {
            return res;
        }
        // Only the current directory itself is guarded. Its parents need no test of their own,
        // since they contain it and so fail the check for being empty.
        if (dc == 0 || dc == fs->cdir) {
            return FR_DENIED;  // the root or the current directory
        }
        bool empty;
        if ((res = dir_empty(fs, dc, &empty)) != FR_OK) {
            return res;
        }
        if (!empty) {
            return FR_DENIED;
        }
    }
    // The name goes before the clusters. If the work is interrupted, some clusters stay allocated
    // without an owner, which is harmless compared with a live entry whose clusters are given to
    // another file.
    if ((res = dir_remove(&dir, &ent)) != FR_OK) {
        return res;
    }
    if (c != 0) {
        if (!valid_cluster(fs, c)) {
            return FR_INT_ERR;
        }
        if ((res = remove_chain(fs, c)) != FR_OK) {
            return res;
        }
    }
    return fat_sync_fs(fs);
}

fat_result_t fat_mkdir(fat_fs_t *fs, const char *path) {
    fat_result_t res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dir;
    entry_t ent;
    name_t last;
    if ((res = follow_path(fs, path, &dir, &last, &ent)) != FR_OK) {
        return res;
    }
    if (last.len == 0 || is_dot_name(&last)) {
        return FR_EXIST;
    }
    res = dir_find(&dir, &last, &ent);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    uint32_t c;
    if ((res = create_chain(fs, 0, &c)) != FR_OK) {
        return res;
    }
    // The new directory is completed before its entry is made in the parent, so the name does not
    // lead to a cluster with old content.
    if ((res = zero_cluster(fs, c)) != FR_OK) {
        return res;
    }
    uint32_t t = now(fs);
    uint8_t body[32] = {};
    body[11] = AM_DIR;
    st16(body + 14, (uint16_t)t);
    st16(body + 16, (uint16_t)(t >> 16));
    st16(body + 18, (uint16_t)(t >> 16));
    st16(body + 22, (uint16_t)t);
    st16(body + 24, (uint16_t)(t >> 16));
    // "." and ".." at the start of the new cluster.
    if ((res = move_window(fs, clust2sect(fs, c))) != FR_OK) {
        return res;
    }
    memcpy(fs->win, body, 32);
    // Replaces the 11 name bytes with spaces and leaves the attribute at byte 11 alone. The
    // finished "." entry is then copied, and one more dot at byte 33 turns the copy into "..".
    memset(fs->win, ' ', 11);
    fs->win[0] = '.';
    set_entry_cluster(fs, fs->win, c);
    memcpy(fs->win + 32, fs->win, 32);
    fs->win[33] = '.';
    // dir.sclust is 0 when the parent is the root, on FAT32 too, which is what the format expects
    // in "..".
    set_entry_cluster(fs, fs->win + 32, dir.sclust);
    fs->wflag = 1;
    set_entry_cluster(fs, body, c);
    uint32_t ds;
    uint16_t dofs;
    res = dir_register(&dir, &last, body, &ds, &dofs);
    if (res != FR_OK) {
        (void)remove_chain(fs, c);
        return res;
    }
    return fat_sync_fs(fs);
}

fat_result_t fat_rename(fat_fs_t *fs, const char *old_path, const char *new_path) {
    fat_result_t res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t odir;
    entry_t oent;
    bool is_root;
    if ((res = find_path(fs, old_path, &odir, &oent, &is_root)) != FR_OK) {
        return res;
    }
    if (is_root || entry_is_dot(&oent)) {
        return FR_INVALID_NAME;
    }
    fat_dir_t ndir;
    entry_t nent;
    name_t last;
    if ((res = follow_path(fs, new_path, &ndir, &last, &nent)) != FR_OK) {
        return res;
    }
    if (last.len == 0 || is_dot_name(&last)) {
        return FR_INVALID_NAME;
    }
    res = dir_find(&ndir, &last, &nent);
    bool self_rename = false;
    if (res == FR_OK) {
        // Renaming a name onto itself (perhaps changing its case) is allowed.
        if (!(ndir.sclust == odir.sclust && nent.sfn_dptr == oent.sfn_dptr)) {
            return FR_EXIST;
        }
        self_rename = true;
    } else if (res != FR_NO_FILE) {
        return res;
    }
    bool is_dir = (oent.sfn[11] & AM_DIR) != 0;
    uint32_t dc = 0;
    if (is_dir) {
        if ((res = dir_cluster_of(fs, &oent, &dc)) != FR_OK) {
            return res;
        }
        // The target directory must not lie inside the one being moved: walk
        // up from it through the ".." entries (bounded by the cluster count).
        uint32_t up = ndir.sclust;
        for (uint32_t guard = 0; up != 0; guard++) {
            if (up == dc || guard > fs->n_fatent) {
                return FR_INVALID_NAME;
            }
            fat_dir_t d;
            name_t dd;
            dd.u[0] = dd.u[1] = '.';
            dd.len = 2;
            entry_t pe;
            if ((res = dir_init(fs, &d, up)) != FR_OK) {
                return res;
            }
            if ((res = dir_find(&d, &dd, &pe)) != FR_OK) {
                return res == FR_NO_FILE ? FR_INT_ERR : res;
            }
            if ((res = dir_cluster_of(fs, &pe, &up)) != FR_OK) {
                return res;
            }
        }
    }
    // New entries first, then the old ones go: an interruption leaves the file
    // under both names rather than under none.
    bool same_dir = ndir.sclust == odir.sclust;
    if (self_rename) {
        // Case change of the same entry: remove, then register again.
        if ((res = dir_remove(&odir, &oent)) != FR_OK) {
            return res;
        }
        uint32_t ds;
        uint16_t dofs;
        if ((res = dir_register(&ndir, &last, oent.sfn, &ds, &dofs)) != FR_OK) {
            return res;
        }
        return fat_sync_fs(fs);
    }
    uint32_t ds;
    uint16_t dofs;
    // The old short entry serves as the body, so attributes, size, start cluster and times carry
    // over. The file's data is not touched.
    if ((res = dir_register(&ndir, &last, oent.sfn, &ds, &dofs)) != FR_OK) {
        return res;
    }
    if ((res = dir_remove(&odir, &oent)) != FR_OK) {
        return res;
    }
    if (is_dir && !same_dir) {
        // Point the moved directory's ".." at its new parent.
        fat_dir_t d;
        if ((res = dir_init(fs, &d, dc)) != FR_OK) {
            return res;
        }
        name_t dd;
        dd.u[0] = dd.u[1] = '.';
        dd.len = 2;
        entry_t pe;
        res = dir_find(&d, &dd, &pe);
        if (res == FR_OK) {
            if ((res = dir_seek(&d, pe.sfn_dptr)) != FR_OK || (res = move_window(fs, d.sect)) != FR_OK) {
                return res;
            }
            // Without this the directory would still lead back to its old parent. A rename within
            // the same directory needs no change, as the parent's cluster is the same.
            set_entry_cluster(fs, dir_entry(&d), ndir.sclust);
            fs->wflag = 1;
        } else if (res != FR_NO_FILE) {
            return res;
        }
    }
    return fat_sync_fs(fs);
}

namespace {

// Normalise path (absolute or relative to base) into out; false if too long.
bool join_path(const char *base, const char *path, char *out, size_t cap) {
    // Room for a stored working directory plus some margin. Only a relative path needs the base;
    // an absolute one leaves the first source empty.
    char tmp[FAT_CWD_MAX * 2 + 2];
    size_t n = 0;
    if (*path != '/') {
        size_t bl = strlen(base);
        if (bl >= sizeof(tmp)) {
            return false;
        }
        memcpy(tmp, base, bl);
        n = bl;
    }
    // Component by component: "." is dropped, ".." removes the previous one.
    size_t o = 0;
    // out must have cap + 1 bytes, as cap does not count the terminator. Base "/a/b" with path
    // "../c" builds "/a/b", goes back to "/a" and ends as "/a/c".
    out[0] = '\0';
    const char *srcs[2] = {tmp, path};
    size_t lens[2] = {n, strlen(path)};
    for (int s = 0; s < 2; s++) {
        const char *p = srcs[s];
        const char *e = p + lens[s];
        while (p < e) {
            while (p < e && *p == '/') {
                p++;
            }
            const char *st = p;
            while (p < e && *p != '/') {
                p++;
            }
            size_t cl = (size_t)(p - st);
            if (cl == 0 || (cl == 1 && st[0] == '.')) {
                continue;
            }
            if (cl == 2 && st[0] == '.' && st[1] == '.') {
                // Cuts back to the last slash and then removes the slash itself. At the root o is
                // already 0, so ".." stays there, in step with follow_path.
                while (o > 0 && out[o - 1] != '/') {
                    o--;
                }
                if (o > 0) {
                    o--;
                }
                continue;
            }
            if (o + 1 + cl > cap) {
                return false;
            }
            out[o++] = '/';
            memcpy(out + o, st, cl);
            o += cl;
        }
    }
    // The root is held as an empty string while joining, because each component brings its own
    // leading slash. It becomes "/" only at the end.
    if (o == 0) {
        out[o++] = '/';
    }
    out[o] = '\0';
    return true;
}

}  // namespace

fat_result_t fat_chdir(fat_fs_t *fs, const char *path) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dir;
    if ((res = fat_opendir(fs, &dir, path)) != FR_OK) {
        return res;
    }
    // The new text is built in a local buffer and both fields are set after everything has
    // succeeded. cdir is what path lookups use and cwd is what fat_getcwd shows, so they must
    // change together.
    char np[FAT_CWD_MAX + 1];
    if (!join_path(fs->cwd, path, np, FAT_CWD_MAX)) {
        return FR_INVALID_NAME;
    }
    fs->cdir = dir.sclust;
    memcpy(fs->cwd, np, strlen(np) + 1);
    return FR_OK;
}

fat_result_t fat_getcwd(fat_fs_t *fs, char *buf, size_t len) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    size_t n = strlen(fs->cwd);
    // The terminator counts too: "/" needs a buffer of two bytes. Nothing is written if the path
    // does not fit.
    if (n + 1 > len) {
        return FR_NOT_ENOUGH_CORE;
    }
    memcpy(buf, fs->cwd, n + 1);
    return FR_OK;
}

fat_result_t fat_utime(fat_fs_t *fs, const char *path, uint16_t fdate, uint16_t ftime) {
    fat_result_t res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dir;
    entry_t ent;
    bool is_root;
    if ((res = find_path(fs, path, &dir, &ent, &is_root)) != FR_OK) {
        return res;
    }
    if (is_root) {
        return FR_INVALID_NAME;
    }
    // find_path left the position behind the entry, and the window may be on another sector, so
    // both are set again before the entry is changed.
    if ((res = dir_seek(&dir, ent.sfn_dptr)) != FR_OK || (res = move_window(fs, dir.sect)) != FR_OK) {
        return res;
    }
    uint8_t *e = dir_entry(&dir);
    st16(e + 22, ftime);
    st16(e + 24, fdate);
    fs->wflag = 1;
    return fat_sync_fs(fs);
}

fat_result_t fat_getfree(fat_fs_t *fs, uint32_t *nclst) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // Counts the FAT once if the number is unknown or larger than the volume, which can take long
    // as every entry is read. After that note_free_change keeps it up to date, and later calls are
    // immediate.
    if (fs->free_clst == 0xFFFFFFFF || fs->free_clst > fs->n_fatent - 2) {
        uint32_t n = 0;
        for (uint32_t c = 2; c < fs->n_fatent; c++) {
            uint32_t v;
            if (!get_fat(fs, c, &v)) {
                return FR_DISK_ERR;
            }
            if (v == 0) {
                n++;
            }
        }
        fs->free_clst = n;
        fs->fsi_flag = 1;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}

fat_result_t fat_getlabel(fat_fs_t *fs, char *label, uint32_t *serial) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dir;
    entry_t ent;
    // The label is an entry in the root directory, marked by its attribute. label must have room
    // for 11 characters and the terminator; it comes back empty when there is no such entry.
    if ((res = dir_init(fs, &dir, 0)) != FR_OK) {
        return res;
    }
    res = dir_read(&dir, &ent, true);
    label[0] = '\0';
    if (res == FR_OK) {
        int n = 11;
        // The label is padded with spaces on disk. They are removed from the end, while spaces
        // inside the label stay.
        while (n > 0 && ent.sfn[n - 1] == ' ') {
            n--;
        }
        for (int i = 0; i < n; i++) {
            uint8_t c = ent.sfn[i];
            label[i] = (char)(c < 0x20 || c >= 0x80 ? '?' : c);
        }
        label[n] = '\0';
    } else if (res != FR_NO_FILE) {
        return res;
    }
    // serial may be null if the caller does not want it. It lies at a different place on FAT32,
    // whose boot record has more fields before it; fat_mkfs writes it at the same offsets, 64 + 3
    // and 36 + 3.
    if (serial != nullptr) {
        if ((res = move_window(fs, fs->volbase)) != FR_OK) {
            return res;
        }
        *serial = ld32(fs->win + (fs->fs_type == FS_FAT32 ? 67 : 39));
    }
    return FR_OK;
}

fat_result_t fat_setlabel(fat_fs_t *fs, const char *label) {
    fat_result_t res = check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    uint8_t lb[11];
    memset(lb, ' ', 11);
    size_t n = 0;
    for (const char *p = label; *p != '\0'; p++) {
        uint8_t c = (uint8_t)*p;
        if (c >= 'a' && c <= 'z') {
            c = (uint8_t)(c - 32);
        }
        // At most 11 characters, none of them forbidden in short names. A space may follow other
        // characters but not come first. "data 1" is stored as "DATA 1" and padded with spaces.
        if (n >= 11 || !(sfn_char_ok(c) || (c == ' ' && n > 0)) || c == '.') {
            return FR_INVALID_NAME;
        }
        lb[n++] = c;
    }
    while (n > 0 && lb[n - 1] == ' ') {
        n--;
    }
    fat_dir_t dir;
    entry_t ent;
    if ((res = dir_init(fs, &dir, 0)) != FR_OK) {
        return res;
    }
    res = dir_read(&dir, &ent, true);
    if (res == FR_OK) {
        if ((res = dir_seek(&dir, ent.sfn_dptr)) != FR_OK || (res = move_window(fs, dir.sect)) != FR_OK) {
            return res;
        }
        uint8_t *e = dir_entry(&dir);
        // An empty label removes the entry. Otherwise only the 11 name bytes change, and attribute
        // and times stay as they were.
        if (n == 0) {
            e[0] = DDEM;
        } else {
            memcpy(e, lb, 11);
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        if (n != 0) {
            if ((res = dir_alloc(&dir, 1)) != FR_OK || (res = move_window(fs, dir.sect)) != FR_OK) {
                return res;
            }
            uint8_t *e = dir_entry(&dir);
            // Clearing the slot first matters, as a reused deleted entry still has its old start
            // cluster and size.
            memset(e, 0, 32);
            memcpy(e, lb, 11);
            e[11] = AM_VOL;
            uint32_t t = now(fs);
            st16(e + 22, (uint16_t)t);
            st16(e + 24, (uint16_t)(t >> 16));
            fs->wflag = 1;
        }
    } else {
        return res;
    }
    // The boot record's copy of the label.
    if ((res = move_window(fs, fs->volbase)) != FR_OK) {
        return res;
    }
    // The format keeps a second copy here, four bytes after the serial number. "NO NAME" is the
    // customary text for a volume without a label.
    uint8_t *bl = fs->win + (fs->fs_type == FS_FAT32 ? 71 : 43);
    if (n == 0) {
        memcpy(bl, "NO NAME    ", 11);
    } else {
        memcpy(bl, lb, 11);
    }
    fs->wflag = 1;
    return fat_sync_fs(fs);
}

// ---- format ----

namespace {

fat_dresult_t write_zeros(fat_fs_t *fs, uint32_t sect, uint32_t n) {
    // Writes past the window logic, straight to the driver, with the buffer as a zero source. That
    // is fine only while nothing is cached in it; fat_mkfs sets winsect to NO_SECT beforehand.
    memset(fs->win, 0, fs->ssize);
    for (uint32_t i = 0; i < n; i++) {
        fat_dresult_t r = fs->ops->write(fs->drv, fs->win, sect + i, 1);
        if (r != RES_OK) {
            return r;
        }
    }
    return RES_OK;
}

}  // namespace

fat_result_t fat_mkfs(fat_fs_t *fs, uint8_t fmt, uint32_t au, uint8_t n_fats) {
    // The volume counts as unmounted from here on, and stays so after success as well. The caller
    // has to call fat_mount to use the new file system.
    fs->fs_type = FS_NONE;
    fs->winsect = NO_SECT;
    fs->wflag = 0;
    if (fs->ops == nullptr) {
        return FR_NOT_READY;
    }
    uint8_t st = 0;
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_CTRL_INIT, &st) == RES_OK &&
        (st & FAT_STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (write_protected(fs)) {
        return FR_WRITE_PROTECTED;
    }
    uint16_t ss = 512;
    if (fs->ops->ioctl == nullptr || fs->ops->ioctl(fs->drv, FAT_GET_SECTOR_SIZE, &ss) != RES_OK) {
        ss = 512;
    }
    if (!pow2(ss) || ss < FAT_MIN_SS || ss > FAT_MAX_SS) {
        return FR_INVALID_PARAMETER;
    }
    uint32_t sz = 0;
    if (fs->ops->ioctl == nullptr || fs->ops->ioctl(fs->drv, FAT_GET_SECTOR_COUNT, &sz) != RES_OK || sz < 64) {
        return FR_MKFS_ABORTED;
    }
    fs->ssize = ss;
    // Formatting partition n of a medium with a partition table (the internal
    // drive's table is generated, so only the partition's blocks are written).
    uint32_t base = 0;
    if (fs->part != 0) {
        if (fs->ops->read(fs->drv, fs->win, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const uint8_t *pe = fs->win + 446 + ((uint32_t)fs->part - 1) * 16;
        if (fs->part > 4 || ld16(fs->win + 510) != 0xAA55 || pe[4] == 0) {
            return FR_MKFS_ABORTED;
        }
        // From here sz is the size of the partition and base its first sector. Sector numbers
        // inside the volume are relative, so every write below must add base.
        base = ld32(pe + 8);
        uint32_t n = ld32(pe + 12);
        if (base == 0 || base >= sz || n > sz - base) {
            return FR_MKFS_ABORTED;
        }
        sz = n;
        if (sz < 64) {
            return FR_MKFS_ABORTED;
        }
    }
    if (n_fats < 1 || n_fats > 2) {
        n_fats = 1;
    }
    // au is in bytes, with 0 for an automatic choice: 4096 on 512-byte sectors gives 8. A size
    // smaller than one sector gives 0 here, which pow2 refuses.
    uint32_t au_sect = au / ss;
    if (au != 0 && (!pow2(au_sect) || au_sect > 128)) {
        return FR_INVALID_PARAMETER;
    }
    bool fat32 = (fmt & FM_FAT32) && !(fmt & FM_FAT);
    // The limit is in sectors: 0x800000 of 512 bytes, or an eighth of that with 4096-byte sectors,
    // both 4 GiB. Only when both formats are allowed does the size decide.
    if ((fmt & FM_FAT32) && (fmt & FM_FAT) && sz >= 0x800000u / (ss / 512)) {
        fat32 = true;  // 4 GiB and more: FAT32 when allowed
    }
    uint32_t rsv, nroot, fsz = 0, nclst = 0, csize;
    uint8_t type;
    // Each round tries one cluster size. A continue doubles it because the volume has too many
    // clusters for the type; the other outcomes end the loop or the call.
    for (csize = au_sect ? au_sect : 1;; csize *= 2) {
        if (csize > 128) {
            return FR_MKFS_ABORTED;
        }
        if (fat32) {
            if (au_sect == 0 && csize == 1) {
                uint64_t bytes = (uint64_t)sz * ss;
                // The table is in units of 512 bytes and is converted to sectors: 1 GiB gives 8,
                // which is 8 sectors of 512 bytes or a single one of 4096. The result is at least
                // 1.
                csize = bytes <= (64ull << 20) ? 1 : bytes <= (128ull << 20) ? 2 : bytes <= (256ull << 20) ? 4
                        : bytes <= (8ull << 30) ? 8 : bytes <= (16ull << 30) ? 16 : 32;
                csize = csize * 512 / ss ? csize * 512 / ss : 1;
            }
            rsv = 32;
            nroot = 0;
        } else {
            rsv = 1;
            nroot = 512;
        }
        uint32_t rootsect = nroot * 32 / ss;
        // Fixed point: the FAT must cover the clusters that remain beside it.
        fsz = 1;
        // A larger FAT leaves fewer clusters, which in turn need less FAT. For 2048 sectors of 512
        // bytes, one FAT and csize 1, fsz 1 leaves 2014 clusters needing 6 sectors, and 6 leaves
        // 2009, which again need 6. The cap ends the loop if two sizes keep alternating.
        for (int i = 0; i < 64; i++) {
            uint32_t avail = sz - rsv - rootsect - n_fats * fsz;
            // avail is unsigned and may have wrapped; this signed test rejects that case before
            // avail is used.
            if ((int64_t)sz - rsv - rootsect - (int64_t)n_fats * fsz <= 0) {
                return FR_MKFS_ABORTED;
            }
            nclst = avail / csize;
            uint64_t bytes = fat32 ? (uint64_t)(nclst + 2) * 4
                             : nclst < 4085 ? ((uint64_t)(nclst + 2) * 3 + 1) / 2
                                            : (uint64_t)(nclst + 2) * 2;
            uint32_t need = (uint32_t)((bytes + ss - 1) / ss);
            if (need == fsz) {
                break;
            }
            fsz = need;
        }
        // Recompute with the final FAT size (it may have shrunk the data area).
        if ((int64_t)sz - rsv - rootsect - (int64_t)n_fats * fsz <= 0) {
            return FR_MKFS_ABORTED;
        }
        nclst = (sz - rsv - rootsect - n_fats * fsz) / csize;
        if (fat32) {
            // parse_bpb goes by the count, so a smaller volume would be mounted as FAT16 whatever
            // the boot record says.
            if (nclst < 65525) {
                return FR_MKFS_ABORTED;
            }
            if (nclst > 0x0FFFFFF5) {
                continue;
            }
            type = FS_FAT32;
        } else {
            // Too many clusters for FAT16. Larger clusters reduce the number, but only if the
            // caller left the size open.
            if (nclst >= 65525) {
                if (au_sect != 0) {
                    return FR_MKFS_ABORTED;
                }
                continue;
            }
            if (nclst < 16) {
                return FR_MKFS_ABORTED;
            }
            type = nclst < 4085 ? FS_FAT12 : FS_FAT16;
            // The FAT must have been sized for the type chosen.
            uint64_t bytes = type == FS_FAT12 ? ((uint64_t)(nclst + 2) * 3 + 1) / 2 : (uint64_t)(nclst + 2) * 2;
            // Near 4085 clusters the loop may have sized the FAT for 12-bit entries while the
            // final count calls for 16. The FAT is then enlarged, and count and type are worked
            // out again from the space that remains.
            if ((uint64_t)fsz * ss < bytes) {
                fsz = (uint32_t)((bytes + ss - 1) / ss);
                nclst = (sz - rsv - nroot * 32 / ss - n_fats * fsz) / csize;
                type = nclst < 4085 ? FS_FAT12 : FS_FAT16;
            }
        }
        break;
    }
    uint32_t rootsect = nroot * 32 / ss;
    uint32_t fatbase = rsv;
    uint32_t database = rsv + n_fats * fsz + rootsect;
    uint32_t volid = fs->ops->make_volid != nullptr ? fs->ops->make_volid(fs->drv) : 0x4B535452;

    // Clear the system area (reserved sectors after the boot record, FATs, root).
    if (write_zeros(fs, base + 1, database - 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (type == FS_FAT32) {
        // The FAT32 root is an ordinary cluster, number 2, right at the start of the data area. It
        // lies outside the range cleared above and needs its own pass.
        if (write_zeros(fs, base + database, csize) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // Boot record.
    uint8_t *b = fs->win;
    memset(b, 0, ss);
    b[0] = 0xEB;
    b[1] = type == FS_FAT32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    memcpy(b + 3, "KESTREL ", 8);
    st16(b + 11, ss);
    b[13] = (uint8_t)csize;
    st16(b + 14, (uint16_t)rsv);
    b[16] = n_fats;
    st16(b + 17, (uint16_t)nroot);
    // The total goes into exactly one of two fields and the other stays 0. parse_bpb reads a 0 in
    // the 16-bit field as "use the 32-bit one".
    if (sz < 0x10000) {
        st16(b + 19, (uint16_t)sz);
    } else {
        st32(b + 32, sz);
    }
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, base);
    // The last block of fields (drive number, signature, serial number, label) has the same layout
    // on all types but begins at 64 on FAT32 and at 36 otherwise.
    uint32_t tail;
    if (type == FS_FAT32) {
        st32(b + 36, fsz);
        // Root directory in cluster 2, information sector at 1, backup boot record at 6. The
        // writes below put the sectors in these places, and all of them lie within the 32 reserved
        // sectors.
        st32(b + 44, 2);
        st16(b + 48, 1);
        st16(b + 50, 6);
        tail = 64;
        memcpy(b + 82, "FAT32   ", 8);
    } else {
        st16(b + 22, (uint16_t)fsz);
        tail = 36;
        memcpy(b + 54, type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
    }
    b[tail] = 0x80;
    b[tail + 2] = 0x29;
    st32(b + tail + 3, volid);
    memcpy(b + tail + 7, "NO NAME    ", 11);
    st16(b + 510, 0xAA55);
    if (fs->ops->write(fs->drv, b, base, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (type == FS_FAT32) {
        if (fs->ops->write(fs->drv, b, base + 6, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        memset(b, 0, ss);
        st32(b, 0x41615252);
        st32(b + 484, 0x61417272);
        // One cluster is already taken by the root directory, so the free count is one less, and
        // cluster 2 is given as the last one allocated. The backup copy goes to sector 7, next to
        // the backup boot record.
        st32(b + 488, nclst - 1);
        st32(b + 492, 2);
        st16(b + 510, 0xAA55);
        if (fs->ops->write(fs->drv, b, base + 1, 1) != RES_OK || fs->ops->write(fs->drv, b, base + 7, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // First FAT sector of each copy: media byte and end markers.
    memset(b, 0, ss);
    // Entries 0 and 1 are reserved: the first repeats the media byte 0xF8 from the boot record,
    // the second is an end mark. On FAT12 the bytes F8 FF FF unpack to 0xFF8 and 0xFFF.
    if (type == FS_FAT12) {
        b[0] = 0xF8;
        b[1] = 0xFF;
        b[2] = 0xFF;
    } else if (type == FS_FAT16) {
        st16(b, 0xFFF8);
        st16(b + 2, 0xFFFF);
    } else {
        st32(b, 0x0FFFFFF8);
        st32(b + 4, 0x0FFFFFFF);
        // Entry 2 is the root directory, a chain of one cluster. Left at 0 it would look free, and
        // create_chain could hand the root out to a file.
        st32(b + 8, 0x0FFFFFFF);
    }
    for (uint32_t i = 0; i < n_fats; i++) {
        if (fs->ops->write(fs->drv, b, base + fatbase + i * fsz, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}
