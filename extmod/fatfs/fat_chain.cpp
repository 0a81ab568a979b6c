// The sector window, FAT entries and cluster chains, and the boot record:
// the layer's lowest level. Written from the FAT file system specification
// (BPB layout, cluster-count based type choice, FAT12/16/32 entry encodings).
#include "extmod/fatfs/fat_internal.h"

#include <cstring>

namespace fat_detail {

uint32_t now(fat_fs_t *fs) {
    return fs->ops->get_fattime != nullptr ? fs->ops->get_fattime(fs->drv) : FAT_DEFAULT_TIME;
}

// Asks the medium for its status bits. A medium without an ioctl, or one whose status call fails,
// counts as writable here; a write it then rejects with RES_WRPRT still surfaces from sync_window
// as FR_WRITE_PROTECTED.
bool write_protected(fat_fs_t *fs) {
    uint8_t st = 0;
    if (fs->ops->ioctl != nullptr && fs->ops->ioctl(fs->drv, FAT_CTRL_STATUS, &st) == RES_OK) {
        return (st & FAT_STA_PROTECT) != 0;
    }
    return false;
}

// ---- the window ----

fat_result_t sync_window(fat_fs_t *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    fat_dresult_t r = fs->ops->write(fs->drv, fs->win, fs->winsect, 1);
    if (r != RES_OK) {
        return r == RES_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
    }
    fs->wflag = 0;
    // A sector of the first FAT is mirrored into the other copies.
    if (fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize) {
        // Copy n lies n * fsize sectors further on: with fatbase 1, fsize 9 and two FATs, a change
        // in sector 3 also goes to sector 12. get_fat reads the first copy only.
        for (uint32_t n = 1; n < fs->n_fats; n++) {
            if (fs->ops->write(fs->drv, fs->win, fs->winsect + n * fs->fsize, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    return FR_OK;
}

// Makes sect the sector held in the window. A dirty window is flushed first because the read
// overwrites it, so data pointers into win taken earlier show another sector's bytes afterwards.
fat_result_t move_window(fat_fs_t *fs, uint32_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    fat_result_t res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fs->ops->read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // A failed read may have overwritten part of the buffer, so its old sector number must go
        // too; otherwise a later call would take the remains for valid data.
        fs->winsect = NO_SECT;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Take the window over for a sector whose old content does not matter.
fat_result_t claim_window(fat_fs_t *fs, uint32_t sect) {
    fat_result_t res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // Nothing is read, so win still holds the previous sector's bytes. The caller must fill all
    // ssize bytes and set wflag, as zero_cluster does.
    fs->winsect = sect;
    return FR_OK;
}

// ---- FAT entries ----

bool valid_cluster(const fat_fs_t *fs, uint32_t c) { return c >= 2 && c < fs->n_fatent; }

// Needs c >= 2, because the data area starts with cluster 2. With database 33 and csize 4, cluster
// 5 starts at sector 33 + 3 * 4 = 45.
uint32_t clust2sect(const fat_fs_t *fs, uint32_t c) { return fs->database + (c - 2) * fs->csize; }

// Raw entry value of a valid cluster number; false on a read error.
bool get_fat(fat_fs_t *fs, uint32_t c, uint32_t *val) {
    uint32_t ss = fs->ssize;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // Two 12-bit entries share three bytes, so entry c starts at byte c * 1.5. Cluster 3
            // starts at byte 4 and uses the upper 12 bits of bytes 4 and 5; cluster 2 uses the
            // lower 12 bits of bytes 3 and 4.
            uint32_t bc = c + c / 2;
            if (move_window(fs, fs->fatbase + bc / ss) != FR_OK) {
                return false;
            }
            uint32_t lo = fs->win[bc % ss];
            bc++;
            // The second byte can lie in the next sector: with 512-byte sectors, cluster 341
            // occupies bytes 511 and 512. That is why lo was saved before the window moves.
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
            if (move_window(fs, fs->fatbase + c * 4 / ss) != FR_OK) {
                return false;
            }
            *val = ld32(fs->win + c * 4 % ss) & 0x0FFFFFFF;
            return true;
    }
}

uint32_t eoc_value(const fat_fs_t *fs) {
    return fs->fs_type == FS_FAT12 ? 0xFFF : fs->fs_type == FS_FAT16 ? 0xFFFF : 0x0FFFFFFF;
}

// End marks form a range, not one value: put_fat callers here write the top one from eoc_value,
// but a chain made elsewhere may end in another, such as 0xFF8 on FAT12.
bool is_eoc(const fat_fs_t *fs, uint32_t v) {
    return fs->fs_type == FS_FAT12 ? v >= 0xFF8 : fs->fs_type == FS_FAT16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
}

// Changes the entry in the window only; the medium sees it when the window is next flushed. The
// range check keeps a bad cluster number from altering entries 0 and 1 or bytes past the table.
fat_result_t put_fat(fat_fs_t *fs, uint32_t c, uint32_t val) {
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
            // The byte shared with the neighbouring entry keeps that neighbour's nibble. Storing
            // 0xABC for cluster 3 puts 0xC into the high half of byte 4 and 0xAB into byte 5; for
            // cluster 2 it puts 0xBC into byte 3 and 0xA into the low half of byte 4.
            uint8_t *p = fs->win + bc % ss;
            *p = (c & 1) ? (uint8_t)((*p & 0x0F) | ((val << 4) & 0xF0)) : (uint8_t)val;
            // Must be set before the second move_window, which would otherwise drop the first half
            // when the entry crosses a sector border.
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
            // The top four bits of a FAT32 entry are reserved and not part of the cluster number,
            // so the old ones are kept.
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

// An unknown free count stays unknown, since adjusting 0xFFFFFFFF would turn it into a plausible
// but wrong number.
void note_free_change(fat_fs_t *fs, int delta) {
    if (fs->free_clst != 0xFFFFFFFF) {
        fs->free_clst = (uint32_t)((int64_t)fs->free_clst + delta);
    }
    fs->fsi_flag = 1;
}

// Free the chain starting at c (walk bounded by the number of clusters).
fat_result_t remove_chain(fat_fs_t *fs, uint32_t c) {
    uint32_t guard = fs->n_fatent;
    while (c != 0) {
        if (!valid_cluster(fs, c) || guard-- == 0) {
            return FR_INT_ERR;
        }
        uint32_t v;
        // The link must be read before put_fat clears the entry, as it is the only way to the rest
        // of the chain.
        if (!get_fat(fs, c, &v)) {
            return FR_DISK_ERR;
        }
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
    // The loop steps before it tests, so start itself is looked at last: each cluster is tried
    // once before the volume is declared full. Without a hint, start is the last cluster and the
    // search wraps to 2 at once.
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
            fs->free_clst = 0;
            return FR_DENIED;  // full
        }
    }
    // The new cluster gets its end mark before prev points to it. If the two entries lie in
    // different sectors, an interruption between the writes leaves a lost cluster, not a chain
    // running into a free entry.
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
    // Each claim_window flushed the sector before it; the last one is still only in the window and
    // is written here.
    return sync_window(fs);
}

// ---- boot record ----

bool pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Check a FAT boot sector at fs->win and fill in the geometry.
fat_result_t parse_bpb(fat_fs_t *fs, uint32_t base, uint32_t dev_sectors) {
    const uint8_t *b = fs->win;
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
    // Sectors before the data area, in 64 bits so that huge corrupted fields cannot wrap round the
    // checks. With 1 reserved sector, two FATs of 9 and 224 root entries of 32 bytes in 512-byte
    // sectors, this is 1 + 18 + 14 = 33.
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
    // The cluster count alone decides the type. A volume of 2880 sectors with 33 system sectors
    // and csize 1 has 2847 clusters, hence FAT12.
    uint8_t type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
    if (nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    // Bytes the table needs for n_fatent entries, rounded up for FAT12: 2847 clusters take (2849 *
    // 3 + 1) / 2 = 4274 bytes, which 9 sectors of 512 cover. This check keeps get_fat and put_fat
    // inside the FAT for every valid cluster.
    uint64_t need = type == FS_FAT12 ? ((uint64_t)(nclst + 2) * 3 + 1) / 2
                    : type == FS_FAT16 ? (uint64_t)(nclst + 2) * 2
                                       : (uint64_t)(nclst + 2) * 4;
    if ((uint64_t)fsz * ss < need) {
        return FR_NO_FILESYSTEM;
    }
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
        // Relies on n_fatent having been set above.
        if (!valid_cluster(fs, fs->dirbase)) {
            return FR_NO_FILESYSTEM;
        }
        uint32_t fsi = ld16(b + 48);
        // An information sector outside the reserved area is ignored rather than refused; fsi_sect
        // then stays 0.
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
    // Drops the window without flushing it, and clears winsect so that move_window really reads
    // even if the number matches. Pending data is lost, so call it only when none matters.
    fs->wflag = 0;
    fs->winsect = NO_SECT;
    return move_window(fs, sect);
}

}  // namespace fat_detail
