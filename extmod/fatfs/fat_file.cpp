// Files: open (with create and truncate), read, write, seek, truncate, sync.
#include "extmod/fatfs/fat_internal.h"

#include <cstring>

using namespace fat_detail;

// ---- files ----

fat_result_t fat_open(fat_fs_t *fs, fat_file_t *fp, const char *path, uint8_t mode) {
    // Cleared first, so an open that fails leaves a handle that the other calls refuse with
    // FR_INVALID_OBJECT. fs is set further down, once the entry has passed its checks.
    fp->fs = nullptr;
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_APPEND;
    // Creating and truncating both change the medium, so these modes are refused on a protected
    // volume even without FA_WRITE.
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
        // dir_find leaves dir past the match because dir_read steps on before it returns. Seeking
        // back to sfn_dptr recovers the sector and offset of the short entry, which fat_sync needs
        // later to rewrite it.
        if ((res = dir_seek(&dir, ent.sfn_dptr)) != FR_OK) {
            return res;
        }
        dir_sect = dir.sect;
        dir_ofs = (uint16_t)(dir.dptr % fs->ssize);
    } else if (res == FR_NO_FILE && (mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS))) {
        uint8_t body[32] = {};
        uint32_t t = now(fs);
        body[11] = AM_ARC;
        // now() packs the time in the low half and the date in the high half. Offsets 14 and 16
        // take the creation time and date, 18 the access date, 22 and 24 the write time and date.
        // Cluster and size stay 0, so a new file owns no clusters until the first write.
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
        // The entry is copied out of the window so that both branches go on with the same ent.sfn.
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
    // Rejects an entry with a size but no chain, or one that is too large for the volume. The sum
    // is done in 64 bits, so a size near 4 GiB cannot wrap. With 4096-byte clusters a size of 4097
    // gives (4097 + 4095) / 4096 = 2 clusters. Cluster numbers start at 2, hence n_fatent - 2.
    if ((fp->sclust == 0 && fp->obj_size != 0) ||
        (fp->obj_size + csz - 1) / csz > fs->n_fatent - 2) {
        return FR_INT_ERR;
    }
    fp->fs = fs;
    fp->flag = mode & (FA_READ | FA_WRITE);
    fp->err = 0;
    fp->fptr = 0;
    // 0xFFFFFFFF means that no cluster is cached yet; seek_cluster then starts from sclust.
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
        // The entry stops naming the chain before remove_chain frees it. The pointer e is only
        // good while the window stays on dir_sect, so all edits through it come before that call.
        set_entry_cluster(fs, e, 0);
        st32(e + 28, 0);
        e[11] |= AM_ARC;
        uint32_t t = now(fs);
        st16(e + 22, (uint16_t)t);
        st16(e + 24, (uint16_t)(t >> 16));
        fs->wflag = 1;
        fp->sclust = 0;
        fp->obj_size = 0;
        if (cl != 0 && (res = remove_chain(fs, cl)) != FR_OK) {
            fp->fs = nullptr;
            return res;
        }
    }
    // Compared with the whole mask, since FA_OPEN_APPEND may share bits with another mode. The
    // position is set once, here; a later fat_lseek can move it away from the end.
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) {
        fp->fptr = fp->obj_size;
    }
    return FR_OK;
}

namespace {

// Make fp->clust the cluster holding byte offset ofs (< allocated length),
// allocating when writing past the chain's end.
fat_result_t seek_cluster(fat_file_t *fp, uint32_t ofs, bool grow) {
    // The FAT links run forward only, so clust and clust_idx remember the last cluster reached. An
    // offset at or after it continues from there, and an earlier one restarts at sclust. With
    // 4096-byte clusters, offset 10000 is index 2, two links from the start.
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
        fp->sclust = c;
        // The first cluster number is stored in the directory entry, so the entry has to be
        // rewritten by fat_sync.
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
        // clust and clust_idx move together, after the link is known. When the volume fills up
        // halfway, they still describe the last cluster reached and a later call can go on from
        // it.
        fp->clust = next;
        fp->clust_idx++;
    }
    return FR_OK;
}

}  // namespace

// Copies sector by sector through the volume's window, stopping at the end of the file. A short
// count with FR_OK means the end was reached. An error from the chain or the medium is kept in
// fp->err, and later calls on the handle return it; *done still tells how many bytes arrived
// before it.
fat_result_t fat_read(fat_file_t *fp, void *buf, uint32_t len, uint32_t *done) {
    *done = 0;
    if (fp->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    if (fp->err) {
        return (fat_result_t)fp->err;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    fat_fs_t *fs = fp->fs;
    uint8_t *out = (uint8_t *)buf;
    if (fp->fptr >= fp->obj_size) {
        return FR_OK;
    }
    if (len > fp->obj_size - fp->fptr) {
        len = fp->obj_size - fp->fptr;
    }
    uint32_t csz = (uint32_t)fs->csize * fs->ssize;
    while (len > 0) {
        // Comes before move_window, because following the chain may bring another sector into the
        // single window.
        fat_result_t res = seek_cluster(fp, fp->fptr, false);
        if (res != FR_OK) {
            fp->err = (uint8_t)res;
            return res;
        }
        uint32_t in_clust = fp->fptr % csz;
        // With 512-byte sectors, 8 per cluster, and fptr 1500: the sector is the third of the
        // cluster (1500 / 512 = 2), in_sect is 476, and this pass copies at most 36 bytes. Later
        // passes start on a sector boundary.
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
        fp->fptr += n;
        *done += n;
        len -= n;
    }
    return FR_OK;
}

// Writes into the window one piece at a time and grows the chain as needed. The new size and first
// cluster stay in fp, marked FA_DIRTY, until fat_sync puts them into the directory entry. With len
// 0 the loop does not run, so a gap left by a seek stays unfilled.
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
    if (len > 0xFFFFFFFF - fp->fptr) {
        len = 0xFFFFFFFF - fp->fptr;  // the 4 GiB file size limit
    }
    uint32_t csz = (uint32_t)fs->csize * fs->ssize;
    static const uint8_t zeros[64] = {};
    while (len > 0) {
        // A position beyond the end (after a seek) is filled with zeros first.
        bool gap = fp->fptr < fp->obj_size ? false : fp->fptr > fp->obj_size;
        // In a gap the work happens at the old end of the file, and only obj_size advances. With
        // size 100 and fptr 300, passes of 64, 64, 64 and 8 zero bytes bring the size to 300; then
        // the caller's data follows at 300.
        uint32_t pos = gap ? fp->obj_size : fp->fptr;
        fat_result_t res = seek_cluster(fp, pos, true);
        if (res == FR_DENIED) {
            // *done is then smaller than len, which is the caller's only sign of a full volume.
            // fp->err stays clear, so the handle remains usable.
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
        fp->flag |= FA_DIRTY;
    }
    return FR_OK;
}

// Sets the position only. The cluster is looked up by the next read or write, so a seek does no
// I/O.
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
    fp->fptr = ofs;
    return FR_OK;
}

// Cuts the file at the current position and frees the clusters behind it. A position at or past
// the end changes nothing.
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
    if (fp->fptr >= fp->obj_size) {
        return FR_OK;
    }
    fat_result_t res;
    if (fp->fptr == 0) {
        res = fp->sclust != 0 ? remove_chain(fs, fp->sclust) : FR_OK;
        fp->sclust = 0;
        // The cached cluster belonged to the freed chain, so it must be forgotten.
        fp->clust_idx = 0xFFFFFFFF;
    } else {
        // Looks for the cluster of the last byte kept. With 4096-byte clusters and fptr 4096, byte
        // 4095 is in cluster index 0, so exactly one cluster stays; looking up byte 4096 would go
        // one too far.
        res = seek_cluster(fp, fp->fptr - 1, false);
        uint32_t next = 0;
        if (res == FR_OK) {
            res = next_cluster(fs, fp->clust, &next);
        }
        if (res == FR_OK && next != 0) {
            // The link to the rest is read before it is overwritten, and the kept part is ended
            // before the rest is freed. Otherwise the file's chain would run into free clusters.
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

// Rewrites the directory entry from the state in fp, at the place that fat_open noted, then
// flushes the volume. If the entry's sector cannot be loaded, FA_DIRTY stays set and the call can
// be repeated.
fat_result_t fat_sync(fat_file_t *fp) {
    if (fp->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    if (fp->err) {
        return (fat_result_t)fp->err;
    }
    fat_fs_t *fs = fp->fs;
    if (fp->flag & FA_DIRTY) {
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
        return fat_sync_fs(fs);
    }
    return FR_OK;
}

// The handle is detached even if the sync fails, so the caller has to look at the result to learn
// that the entry was not updated.
fat_result_t fat_close(fat_file_t *fp) {
    fat_result_t res = fat_sync(fp);
    fp->fs = nullptr;
    return res;
}
