// Volumes: mount, sync, free space, label, format.
#include "extmod/fatfs/fat_internal.h"

#include <cstring>

using namespace fat_detail;

// ---- volume ----

fat_result_t fat_mount(fat_fs_t *fs) {
    // The mount state is dropped before the first check, so a mount that fails early leaves
    // fs_type at FS_NONE and no sector cached in the window.
    fs->fs_type = FS_NONE;
    fs->wflag = 0;
    fs->fsi_flag = 0;
    fs->winsect = NO_SECT;
    if (fs->ops == nullptr) {
        return FR_NOT_READY;
    }
    uint8_t st = 0;
    // A missing or failing ioctl does not stop the mount; only a successful call that reports
    // FAT_STA_NOINIT does.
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
        // ss is set again because the failed call may already have stored something in it.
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
    bool sig = ld16(fs->win + 510) == 0xAA55;
    // Parts 0 and 1 first try sector 0 as a boot record, for media without a partition table.
    // Higher parts skip that: FR_NO_FILESYSTEM is forced so that control goes to the table lookup
    // below.
    res = fs->part <= 1 ? parse_bpb(fs, 0, count) : FR_NO_FILESYSTEM;
    if (res == FR_NO_FILESYSTEM && sig) {
        // A partition table: use the entry asked for (the first by default).
        uint32_t idx = fs->part == 0 ? 0 : (uint32_t)fs->part - 1;
        if (idx < 4) {
            // Entries are 16 bytes each from offset 446, so part 2 gives idx 1 and the entry at
            // 462. Sector 0 must still be in the window here.
            const uint8_t *pe = fs->win + 446 + idx * 16;
            uint32_t lba = ld32(pe + 8);
            // A count of 0 means the driver gave no size, so the start sector can't be checked
            // against the end of the medium.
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
    // 0xFFFFFFFF marks both values as unknown; fat_getfree counts the free clusters when it sees
    // this.
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    // The information sector is optional: if it can't be read or a signature is wrong, the hint
    // stays unknown and the mount still succeeds.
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

// Nothing is written here, so changes still held in the window need a fat_sync_fs call first.
void fat_unmount(fat_fs_t *fs) { fs->fs_type = FS_NONE; }

fat_result_t fat_sync_fs(fat_fs_t *fs) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // The window is flushed first because the information sector is built in that same buffer just
    // below.
    if ((res = sync_window(fs)) != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsi_sect != 0) {
        if ((res = claim_window(fs, fs->fsi_sect)) != FR_OK) {
            return res;
        }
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
        // Cleared only after the sector is written, so a failed write leaves the flag set for the
        // next sync.
        fs->fsi_flag = 0;
    }
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// Keeps the cached sector in step with data for count sectors starting at sector. With the window
// on 102, sector 100 and 512-byte sectors, the copy starts at data + 1024. A window with wflag set
// is left as it is.
void fat_window_update(fat_fs_t *fs, uint32_t sector, const uint8_t *data, uint32_t count) {
    // The NO_SECT and lower-bound tests come first so that the unsigned subtraction can't wrap.
    if (fs->winsect == NO_SECT || fs->winsect < sector || fs->winsect - sector >= count || fs->wflag) {
        return;
    }
    memcpy(fs->win, data + (size_t)(fs->winsect - sector) * fs->ssize, fs->ssize);
}

fat_result_t fat_getfree(fat_fs_t *fs, uint32_t *nclst) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // A count above n_fatent - 2 is impossible, as entries 0 and 1 are not clusters, so it is
    // treated like an unknown one.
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
        // The result is stored only after a complete scan, so a read error keeps a partial count
        // out. Later calls reuse it, and fsi_flag makes the next sync write it to a FAT32
        // information sector.
        fs->free_clst = n;
        fs->fsi_flag = 1;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}

// The label comes from the volume entry in the root directory, not from the boot record's copy.
// The caller's buffer needs 12 bytes: up to 11 characters and the terminator. serial may be null.
fat_result_t fat_getlabel(fat_fs_t *fs, char *label, uint32_t *serial) {
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dir;
    entry_t ent;
    if ((res = dir_init(fs, &dir, 0)) != FR_OK) {
        return res;
    }
    res = dir_read(&dir, &ent, true);
    label[0] = '\0';
    if (res == FR_OK) {
        int n = 11;
        while (n > 0 && ent.sfn[n - 1] == ' ') {
            n--;
        }
        for (int i = 0; i < n; i++) {
            uint8_t c = ent.sfn[i];
            label[i] = (char)(c < 0x20 || c >= 0x80 ? '?' : c);
        }
        // A volume without a label entry is not an error: label stays empty and the serial is
        // still read.
        label[n] = '\0';
    } else if (res != FR_NO_FILE) {
        return res;
    }
    if (serial != nullptr) {
        if ((res = move_window(fs, fs->volbase)) != FR_OK) {
            return res;
        }
        *serial = ld32(fs->win + (fs->fs_type == FS_FAT32 ? 67 : 39));
    }
    return FR_OK;
}

// The name is checked and padded in full before anything on the volume is touched, so
// FR_INVALID_NAME leaves it unchanged. An empty label removes the entry. Both the root directory
// entry and the boot record's copy are updated, then synced.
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
        // Spaces are allowed after the first character and count towards the 11, even trailing
        // ones. The dot has its own test because it is refused whatever sfn_char_ok says.
        if (n >= 11 || !(sfn_char_ok(c) || (c == ' ' && n > 0)) || c == '.') {
            return FR_INVALID_NAME;
        }
        lb[n++] = c;
    }
    // Only the length shrinks, as lb is already padded with spaces; n == 0 then means "no label".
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
        // The directory position is put back on the entry found and its sector loaded, so that the
        // edit lands in the right window.
        if ((res = dir_seek(&dir, ent.sfn_dptr)) != FR_OK || (res = move_window(fs, dir.sect)) != FR_OK) {
            return res;
        }
        uint8_t *e = dir_entry(&dir);
        if (n == 0) {
            e[0] = DDEM;
        } else {
            memcpy(e, lb, 11);
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        // With no entry and an empty label the directory needs no change, but the boot record is
        // still set to "NO NAME".
        if (n != 0) {
            if ((res = dir_alloc(&dir, 1)) != FR_OK || (res = move_window(fs, dir.sect)) != FR_OK) {
                return res;
            }
            uint8_t *e = dir_entry(&dir);
            memset(e, 0, 32);
            memcpy(e, lb, 11);
            e[11] = AM_VOL;
            uint32_t t = now(fs);
            // The low half of the timestamp is the time and the high half the date.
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

// Uses the window as its source of zeros, so its contents are lost. ssize must be set and the
// window marked NO_SECT beforehand, as fat_mkfs does.
fat_dresult_t write_zeros(fat_fs_t *fs, uint32_t sect, uint32_t n) {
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
    // The old mount ends here, even if formatting then fails; fat_mount must be called before the
    // volume is used again.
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
    // Unlike fat_mount, formatting can't go on without a size, since the whole layout is computed
    // from it.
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
        // The range test on part comes first, so pe is not read for a part above 4.
        if (fs->part > 4 || ld16(fs->win + 510) != 0xAA55 || pe[4] == 0) {
            return FR_MKFS_ABORTED;
        }
        base = ld32(pe + 8);
        uint32_t n = ld32(pe + 12);
        // Comparing n with sz - base avoids the overflow that base + n could have.
        if (base == 0 || base >= sz || n > sz - base) {
            return FR_MKFS_ABORTED;
        }
        // From here sz is the partition's length and layout offsets are relative to base, which is
        // added at each write.
        sz = n;
        if (sz < 64) {
            return FR_MKFS_ABORTED;
        }
    }
    if (n_fats < 1 || n_fats > 2) {
        n_fats = 1;
    }
    uint32_t au_sect = au / ss;
    if (au != 0 && (!pow2(au_sect) || au_sect > 128)) {
        return FR_INVALID_PARAMETER;
    }
    bool fat32 = (fmt & FM_FAT32) && !(fmt & FM_FAT);
    if ((fmt & FM_FAT32) && (fmt & FM_FAT) && sz >= 0x800000u / (ss / 512)) {
        fat32 = true;  // 4 GiB and more: FAT32 when allowed
    }
    uint32_t rsv, nroot, fsz = 0, nclst = 0, csize;
    uint8_t type;
    // Tries cluster sizes in sectors, starting from the one asked for or from 1. A continue
    // doubles csize and works the layout out again. For 1,000,000 sectors of 512 bytes, one FAT
    // and no FM_FAT32, 8 still gives too many clusters, while 16 gives 62,482 and so FAT16.
    for (csize = au_sect ? au_sect : 1;; csize *= 2) {
        if (csize > 128) {
            return FR_MKFS_ABORTED;
        }
        if (fat32) {
            if (au_sect == 0 && csize == 1) {
                uint64_t bytes = (uint64_t)sz * ss;
                csize = bytes <= (64ull << 20) ? 1 : bytes <= (128ull << 20) ? 2 : bytes <= (256ull << 20) ? 4
                        : bytes <= (8ull << 30) ? 8 : bytes <= (16ull << 30) ? 16 : 32;
                // The table above counts 512-byte units: 8 units become one 4096-byte sector, and
                // a result of 0 is raised to 1.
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
        // With 2880 sectors of 512 bytes, one FAT and csize 1, a FAT of 1 sector leaves 2846
        // clusters, which need 9 sectors; 9 leave 2838, which again need 9, so it settles. The
        // limit ends the search if it does not.
        for (int i = 0; i < 64; i++) {
            uint32_t avail = sz - rsv - rootsect - n_fats * fsz;
            // Done in signed 64 bits because avail wraps when the system area is larger than the
            // volume.
            if ((int64_t)sz - rsv - rootsect - (int64_t)n_fats * fsz <= 0) {
                return FR_MKFS_ABORTED;
            }
            nclst = avail / csize;
            // Two entries more than the clusters, since numbering starts at 2. An entry takes 4
            // bytes in FAT32, one and a half in FAT12 and 2 in FAT16.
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
            if (nclst < 65525) {
                return FR_MKFS_ABORTED;
            }
            if (nclst > 0x0FFFFFF5) {
                continue;
            }
            type = FS_FAT32;
        } else {
            if (nclst >= 65525) {
                // A cluster size the caller chose is not changed silently; only the automatic
                // choice may grow.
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
    // The FAT32 root directory is an ordinary cluster, number 2, and must start out empty.
    if (type == FS_FAT32) {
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
    // The 16-bit field holds totals below 65536; larger ones go in the 32-bit field and leave this
    // one zero.
    if (sz < 0x10000) {
        st16(b + 19, (uint16_t)sz);
    } else {
        st32(b + 32, sz);
    }
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, base);
    // Offset of the block with drive number, serial and label, which sits further on in FAT32
    // because extra fields come before it. fat_getlabel reads the serial at tail + 3, that is 67
    // or 39.
    uint32_t tail;
    if (type == FS_FAT32) {
        st32(b + 36, fsz);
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
        // The backup boot record goes in sector 6, as stored at offset 50; the information sector
        // is likewise copied to sector 7.
        if (fs->ops->write(fs->drv, b, base + 6, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        memset(b, 0, ss);
        st32(b, 0x41615252);
        st32(b + 484, 0x61417272);
        // One cluster less than the total, because the root directory already occupies cluster 2.
        st32(b + 488, nclst - 1);
        st32(b + 492, 2);
        st16(b + 510, 0xAA55);
        if (fs->ops->write(fs->drv, b, base + 1, 1) != RES_OK || fs->ops->write(fs->drv, b, base + 7, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // First FAT sector of each copy: media byte and end markers.
    memset(b, 0, ss);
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
        // The third entry ends the root directory's one-cluster chain; without it cluster 2 would
        // look free.
        st32(b + 8, 0x0FFFFFFF);
    }
    for (uint32_t i = 0; i < n_fats; i++) {
        if (fs->ops->write(fs->drv, b, base + fatbase + i * fsz, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // The driver may still hold written data, so success is reported only once its sync, where
    // there is an ioctl, has worked.
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}
