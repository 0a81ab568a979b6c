// Directory operations: listing, stat, unlink, mkdir, rename, chdir, utime.
#include "extmod/fatfs/fat_internal.h"

#include <cstring>

using namespace fat_detail;

// ---- directories ----

fat_result_t fat_opendir(fat_fs_t *fs, fat_dir_t *dp, const char *path) {
    // Marks dp closed first, so after a failed mount check fat_readdir answers FR_INVALID_OBJECT
    // instead of using stale fields.
    dp->fs = nullptr;
    fat_result_t res = check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    entry_t ent;
    bool is_root;
    if ((res = find_path(fs, path, dp, &ent, &is_root)) != FR_OK) {
        return res == FR_NO_FILE ? FR_NO_PATH : res;
    }
    // Cluster 0 stands for the root, which has no entry to take a cluster from.
    uint32_t c = 0;
    if (!is_root) {
        if (!(ent.sfn[11] & AM_DIR)) {
            return FR_NO_PATH;
        }
        if ((res = dir_cluster_of(fs, &ent, &c)) != FR_OK) {
            return res;
        }
    }
    // find_path used dp as its working iterator, so it is set up afresh for the directory found.
    return dir_init(fs, dp, c);
}

fat_result_t fat_readdir(fat_dir_t *dp, fat_info_t *fno) {
    // Cleared up front because an empty name is the end mark: running out of entries returns
    // FR_OK, and only fname tells the caller that nothing was delivered.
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
        // Short names are padded with spaces, so the byte after the dots must be a space for the
        // entry to be "." or "..".
        if (ent.sfn[0] == '.' && (ent.sfn[1] == ' ' || (ent.sfn[1] == '.' && ent.sfn[2] == ' '))) {
            continue;
        }
        entry_to_info(&ent, fno);
        return FR_OK;
    }
}

void fat_closedir(fat_dir_t *dp) { dp->fs = nullptr; }

// Looks the entry up and converts it; fno is filled only on success.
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
    fat_dir_t d;
    fat_result_t res = dir_init(fs, &d, c);
    if (res != FR_OK) {
        return res;
    }
    entry_t ent;
    for (;;) {
        // Stops at the first entry that is not a dot entry, so a full directory is not read to its
        // end. *empty is set only together with FR_OK.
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
    if (is_root || entry_is_dot(&ent)) {
        return FR_INVALID_NAME;
    }
    if (ent.sfn[11] & AM_RDO) {
        return FR_DENIED;
    }
    // Taken before the entry is removed. It is 0 for an empty file, which has no chain to free.
    uint32_t c = entry_cluster(fs, ent.sfn);
    if (ent.sfn[11] & AM_DIR) {
        uint32_t dc;
        if ((res = dir_cluster_of(fs, &ent, &dc)) != FR_OK) {
            return res;
        }
        // Removing the current directory would leave cdir pointing at freed clusters. Its parents
        // need no test of their own: they still contain an entry and fail the emptiness check.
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
    // The entry goes before its clusters. The other order could leave a name that points at
    // clusters already free for reuse; this one risks only lost clusters.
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
    // Yields the parent directory in dir and the final component in last, which need not exist
    // yet.
    if ((res = follow_path(fs, path, &dir, &last, &ent)) != FR_OK) {
        return res;
    }
    if (last.len == 0 || is_dot_name(&last)) {
        return FR_EXIST;
    }
    // Only FR_NO_FILE lets the creation go on; a name already taken by a file or a directory gives
    // FR_EXIST.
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
    // A directory ends at the first entry whose name starts with a zero byte, so old data in the
    // cluster would show up as entries.
    if ((res = zero_cluster(fs, c)) != FR_OK) {
        return res;
    }
    uint32_t t = now(fs);
    // One template serves three entries: ".", ".." and the new name in the parent. Offsets 14 and
    // 16 hold the creation time and date, 18 the access date, 22 and 24 the write time and date.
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
    // Eleven spaces blank the name, then one dot makes ".". The copy at offset 32 inherits that
    // dot, and a second one at byte 33 turns it into "..".
    memset(fs->win, ' ', 11);
    fs->win[0] = '.';
    set_entry_cluster(fs, fs->win, c);
    memcpy(fs->win + 32, fs->win, 32);
    fs->win[33] = '.';
    // The parent's start cluster, which is 0 when the parent is the root.
    set_entry_cluster(fs, fs->win + 32, dir.sclust);
    fs->wflag = 1;
    set_entry_cluster(fs, body, c);
    uint32_t ds;
    uint16_t dofs;
    res = dir_register(&dir, &last, body, &ds, &dofs);
    // Without an entry nothing refers to the new cluster, so it is given back. The result of that
    // is ignored in order to report the original error.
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
    // The root has no entry to move, and the dot entries belong to the directory's own structure.
    if (is_root || entry_is_dot(&oent)) {
        return FR_INVALID_NAME;
    }
    fat_dir_t ndir;
    entry_t nent;
    name_t last;
    // ndir becomes the target's parent and last the new name. The parent must exist; the name
    // itself is looked up next.
    if ((res = follow_path(fs, new_path, &ndir, &last, &nent)) != FR_OK) {
        return res;
    }
    if (last.len == 0 || is_dot_name(&last)) {
        return FR_INVALID_NAME;
    }
    // Finding the new name is an error unless it is the very entry being renamed, recognised by
    // the same directory and the same short entry offset.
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
        // Moving /a to /a/b/c starts with up at the cluster of b; its ".." leads to a, which
        // equals dc, and the move is refused. Otherwise the walk ends when up reaches 0, the root.
        // The guard stops ".." links that form a circle.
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
                // A directory below the root must have a "..", so its absence here means damage,
                // not a missing file.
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
    // The old entry is the template for the new one, so both names refer to the same clusters
    // until dir_remove runs; no file data is copied. ds and dofs are not used here.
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
            // Goes back to the short entry found and loads its sector, so that dir_entry points at
            // the right bytes in the window.
            if ((res = dir_seek(&d, pe.sfn_dptr)) != FR_OK || (res = move_window(fs, d.sect)) != FR_OK) {
                return res;
            }
            set_entry_cluster(fs, dir_entry(&d), ndir.sclust);
            // The change exists only in the window until the fat_sync_fs below writes it.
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
    char tmp[FAT_CWD_MAX * 2 + 2];
    size_t n = 0;
    // An absolute path leaves n at 0, so the first source is empty and base has no influence.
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
                // Cuts back to the last slash and then drops the slash too. At the root o is 0 and
                // ".." changes nothing.
                while (o > 0 && out[o - 1] != '/') {
                    o--;
                }
                if (o > 0) {
                    o--;
                }
                continue;
            }
            // Tested as each component is added, so a path can be refused as too long even if a
            // later ".." would have shortened it.
            if (o + 1 + cl > cap) {
                return false;
            }
            out[o++] = '/';
            memcpy(out + o, st, cl);
            o += cl;
        }
    }
    // Nothing left means the root, the one result that ends in a slash.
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
    // Proves that the path exists and is a directory, and supplies its start cluster in
    // dir.sclust.
    if ((res = fat_opendir(fs, &dir, path)) != FR_OK) {
        return res;
    }
    char np[FAT_CWD_MAX + 1];
    if (!join_path(fs->cwd, path, np, FAT_CWD_MAX)) {
        return FR_INVALID_NAME;
    }
    // cdir and cwd describe the same directory and change together, only after both the lookup and
    // the text succeeded. A failure leaves the old directory in force.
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
    // The NUL needs room too: "/a" takes a len of 3. When it does not fit, buf is left untouched.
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
    // The lookup may have left the iterator or the window elsewhere, so both are put back on the
    // short entry before it is changed.
    if ((res = dir_seek(&dir, ent.sfn_dptr)) != FR_OK || (res = move_window(fs, dir.sect)) != FR_OK) {
        return res;
    }
    uint8_t *e = dir_entry(&dir);
    // Only the write time and date are replaced; creation and access stamps stay. The values are
    // stored as given, without a range check.
    st16(e + 22, ftime);
    st16(e + 24, fdate);
    fs->wflag = 1;
    return fat_sync_fs(fs);
}
