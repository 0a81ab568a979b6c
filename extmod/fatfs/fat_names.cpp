// Directory positions and entries, long names (VFAT entries with their
// checksum, UTF-16 names, generated 8.3 names with numeric tails) and path
// lookup.
#include "extmod/fatfs/fat_internal.h"

#include <cstring>

namespace fat_detail {

// ---- directories ----

uint32_t root_cluster(const fat_fs_t *fs) { return fs->fs_type == FS_FAT32 ? fs->dirbase : 0; }

// Position dp at byte offset ofs of its directory.
fat_result_t dir_seek(fat_dir_t *dp, uint32_t ofs) {
    // Sets dptr, clust and sect together. A sclust of 0 stands for the root: on FAT32 that is the
    // chain at dirbase, on FAT12 and FAT16 a fixed run of sectors with no chain.
    fat_fs_t *fs = dp->fs;
    dp->dptr = ofs;
    dp->end = false;
    uint32_t c = dp->sclust;
    if (c == 0 && fs->fs_type == FS_FAT32) {
        c = fs->dirbase;
    }
    if (c == 0) {
        if (ofs >= (uint32_t)fs->n_rootdir * 32) {
            return FR_INT_ERR;
        }
        // clust 0 marks the fixed root area. dir_next tests it to decide between counting sectors
        // and following links.
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / fs->ssize;
        return FR_OK;
    }
    uint32_t csz = (uint32_t)fs->csize * fs->ssize;
    // Follows one link for each whole cluster in ofs. With 4096-byte clusters and 512-byte
    // sectors, offset 5024 takes one link, and the remaining 928 bytes select sector 1 of that
    // cluster.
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
    // With ofs in the first cluster the loop does not run, so the start cluster is checked here
    // before it becomes a sector number.
    if (!valid_cluster(fs, c)) {
        return FR_INT_ERR;
    }
    dp->clust = c;
    dp->sect = clust2sect(fs, c) + ofs % csz / fs->ssize;
    return FR_OK;
}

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
    uint32_t ofs = dp->dptr + 32;
    if (ofs >= DIR_MAX_BYTES) {
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    // Sector and cluster change only on a sector boundary; in between, moving dptr is enough.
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
                // A first byte of 0 ends a directory, so a new cluster has to be all zeros. Old
                // data in it would be read as entries.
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
    // Stored last: when the step fails, dp still stands on the previous entry.
    dp->dptr = ofs;
    return FR_OK;
}

// The pointer is into the window, so move_window(fs, dp->sect) must come first, and the pointer
// goes stale when the window moves.
uint8_t *dir_entry(fat_dir_t *dp) { return dp->fs->win + dp->dptr % dp->fs->ssize; }

// The low half of the cluster is at offset 26. The high half at 20 is used on FAT32 only and
// ignored on the other types.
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

// Rotates the sum right by one bit and adds the next byte, over the 11 name bytes. After 'A'
// (0x41) a space gives 0x80 + 0x20 + 0x20 = 0xC0. Long-name entries carry this value to show which
// short entry they belong to.
uint8_t sfn_sum(const uint8_t *sfn) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) {
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    }
    return sum;
}


// Read the next live entry (not a volume label) at or after dp's position.
// FR_NO_FILE at the end of the directory.
fat_result_t dir_read(fat_dir_t *dp, entry_t *ent, bool want_label) {
    fat_fs_t *fs = dp->fs;
    if (dp->end) {
        return FR_NO_FILE;
    }
    // A long name is stored in pieces ahead of its short entry, last piece first. ord is the piece
    // number expected next, 0 when no name is being collected, and 0x80 when all pieces have been
    // seen. For a 20-character name the first bytes are 0x42 and 0x01, and ord goes 2, 1, 0x80.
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
        if (c == 0) {
            // A first byte of 0 means nothing follows. end is remembered so that further calls do
            // not read on; dir_seek clears it.
            dp->end = true;
            return FR_NO_FILE;
        }
        uint8_t attr = e[11] & AM_MASK;
        if (c == DDEM) {
            // A deleted entry breaks the sequence, so the pieces collected so far are dropped.
            ord = 0;
        } else if (attr == AM_LFN) {
            uint8_t seq = c & 0x3F;
            // Bit 0x40 marks the last piece, which comes first on disk and starts a new name, even
            // if an earlier one was unfinished. Its number fixes how many pieces must follow.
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
                    // 0 ends the name and 0xFFFF pads the rest. Only the 0x40 piece sets the
                    // length: with piece 2 holding 7 characters, it becomes 13 + 7 = 20.
                    if (w == 0 || w == 0xFFFF) {
                        if (base + i > ent->lfn_len && (c & 0x40)) {
                            ent->lfn_len = base + i;
                        }
                        break;
                    }
                    // Piece 20 covers indexes 247 to 259, so this bound is what keeps the store
                    // inside lfn. A name that runs past it is dropped and the file appears under
                    // its short name.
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
            // Volume labels carry the AM_VOL bit. Normal listing passes over them, and want_label
            // turns the choice around.
            if (is_label == want_label) {
                memcpy(ent->sfn, e, 32);
                ent->sfn_dptr = dp->dptr;
                // The long name counts only if it is complete and its checksum fits this short
                // entry. Renaming by software that ignores long names can leave pieces that no
                // longer match. The sum is taken over the raw bytes in e, before the 0x05 marker
                // is translated below.
                bool has_lfn = ord == 0x80 && sfn_sum(e) == sum && ent->lfn_len > 0 && !is_label;
                if (!has_lfn) {
                    ent->lfn_len = 0;
                }
                // dir_remove starts deleting here, so the long-name pieces go together with the
                // short entry.
                ent->lfn_dptr = has_lfn ? lfn_start : dp->dptr;
                if (ent->sfn[0] == 0x05) {
                    ent->sfn[0] = DDEM;  // a name really starting with 0xE5
                }
                // dp steps past the entry before returning, so the next call goes on behind it.
                // Reaching the end here only sets end; the entry just found is still reported.
                res = dir_next(dp, false);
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
    // The lead byte gives the number of continuation bytes and which of its own bits count: 0x3F
    // >> extra is 0x1F, 0x0F or 0x07. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9. *pp moves on
    // malformed input too.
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
        // The terminating 0 is not a continuation byte either, so a sequence cut off by the end of
        // the string stops here without reading beyond it.
        if ((*p & 0xC0) != 0x80) {
            *pp = (const char *)p;
            return 0xFFFFFFFF;
        }
        c = (c << 6) | (*p++ & 0x3F);
    }
    *pp = (const char *)p;
    return c;
}

// Writes 1 to 4 bytes without a terminator and returns how many. U+20AC becomes E2 82 AC.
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


bool lfn_char_ok(uint32_t c) {
    // Control characters, the reserved ASCII set and lone surrogates are refused. strchr is asked
    // only below 0x80, as it would cut a larger value down to a char.
    return c >= 0x20 && (c >= 0x80 || strchr("\"*/:<>?\\|\x7F", (int)c) == nullptr) && !(c >= 0xD800 && c < 0xE000);
}

// Parse the component at *pp (up to '/' or the end) into nm.
fat_result_t parse_component(const char **pp, name_t *nm) {
    // Works on a copy, so a bad character leaves *pp where it was. On success *pp stands at the
    // '/' or the end of the string.
    const char *p = *pp;
    nm->len = 0;
    while (*p != '\0' && *p != '/') {
        uint32_t c = utf8_next(&p);
        if (c == 0xFFFFFFFF || !lfn_char_ok(c)) {
            return FR_INVALID_NAME;
        }
        if (c >= 0x10000) {
            if (nm->len + 2 > FAT_LFN_MAX) {
                return FR_INVALID_NAME;
            }
            // Characters above U+FFFF take two units. U+1F600 leaves 0xF600, which splits into
            // D83D and DE00. Both must fit, hence the + 2 in the length check.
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
    // "." and ".." must survive the trimming of trailing dots. "a. ." becomes "a", while "..." is
    // trimmed to nothing and refused as empty below.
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

// Folds ASCII letters only, so names that differ in the case of an accented letter count as
// different.
uint16_t fold(uint16_t c) { return (c >= 'a' && c <= 'z') ? (uint16_t)(c - 32) : c; }

// The short name as it is shown: "NAME.EXT" with the case flags applied.
uint32_t sfn_display(const uint8_t *e, uint16_t *out) {
    // Writes at most 8 + 1 + 3 = 12 units and no terminator. The case flags affect the display
    // only: "README  TXT" with NS_LOSS_EXT set shows as "README.txt".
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
    // An entry answers to its long name and to its short one, so a generated name such as
    // "LONGNA~1.TXT" finds the file too.
    if (ent->lfn_len > 0 && names_match(ent->lfn, ent->lfn_len, nm->u, nm->len)) {
        return true;
    }
    uint16_t s[13];
    uint32_t n = sfn_display(ent->sfn, s);
    return names_match(s, n, nm->u, nm->len);
}

// Find nm in the directory dp (from its start).
fat_result_t dir_find(fat_dir_t *dp, const name_t *nm, entry_t *ent) {
    // Rewinds first, so the result does not depend on where dp stood. ent is filled by each entry
    // tried, so it only means something after FR_OK, and dp has then moved past the match.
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
    // A relative path starts at the current directory, an absolute one at cluster 0, the root.
    // Every component but the last is looked up and entered.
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
        while (*path == '/') {
            path++;
        }
        // Nothing follows, so last is handed back without being looked up. Whether it has to exist
        // is the caller's decision: fat_open may be about to create it.
        if (*path == '\0') {
            return FR_OK;
        }
        // An intermediate component: it must be a directory.
        if (dp->sclust == 0 && is_dot_name(last)) {
            last->len = 0;
            continue;  // "." and ".." of the root are the root
        }
        res = dir_find(dp, last, ent);
        if (res == FR_NO_FILE) {
            // A missing directory on the way is reported apart from a missing file, which dir_find
            // reports as FR_NO_FILE.
            return FR_NO_PATH;
        }
        if (res != FR_OK) {
            return res;
        }
        if (!(ent->sfn[11] & AM_DIR)) {
            return FR_NO_PATH;
        }
        uint32_t c = entry_cluster(fs, ent->sfn);
        // The FAT32 root has a real cluster number. Turning it into 0 lets the tests for sclust ==
        // 0 recognise the root on each FAT type.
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
    // The root has no entry of its own, so it is reported through is_root and ent is not filled.
    // In another directory an empty last comes from an empty path, and the "." entry of the
    // current directory then stands for it.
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
    uint32_t c = entry_cluster(fs, ent->sfn);
    // root_cluster gives dirbase on FAT32 and 0 otherwise, so the root comes out as 0 on each
    // type. Any other number is range-checked before the caller may use it.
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
    // Space and '.' are refused, as make_sfn treats both separately. Lower-case letters pass,
    // because it converts them to capitals. The test for c < 0x80 comes before strchr, which
    // compares chars.
    return c > 0x20 && c < 0x80 && strchr("\"*+,./:;<=>?[\\]|\x7F", c) == nullptr;
}

// Build the short name for nm. *need_lfn when the name does not fit 8.3 with
// uniform case per part; *ncase the case flags otherwise.
void make_sfn(const name_t *nm, uint8_t *sfn, bool *need_lfn, uint8_t *ncase) {
    // Fills 8 body and 3 extension bytes, padded with spaces. "readme.txt" gives "README  TXT"
    // with both case flags and no long name. "Readme.txt" gives the same bytes but mixes case in
    // the body, so it needs a long name.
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
    // Without a dot, dot stays at the length and everything goes to the body. ".profile" loses its
    // leading dot first and becomes "PROFILE" without an extension.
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
        // Inner dots and spaces are dropped. "archive.tar.gz" yields the body "ARCHIVET", cut to 8
        // characters, and the extension "GZ"; the long name keeps the full text.
        if (c == ' ' || c == '.') {
            *need_lfn = true;
            continue;
        }
        // A character that 8.3 does not allow ends up as '_', and the long name preserves the
        // original.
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
    if (bi == 0) {
        sfn[0] = '_';
        *need_lfn = true;
    }
    // Each case flag covers a whole part, so it can record all capitals or all small letters but
    // not a mixture.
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
    // Shortens the base just enough for the tail: "LONGNAME" with 12 becomes "LONGN~12", and "AB"
    // with 1 becomes "AB~1". Starting from base each time keeps the tails of earlier tries from
    // piling up. The extension is kept.
    char tail[9];
    int tl = 0;
    char digits[8];
    int nd = 0;
    do {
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
    entry_t e;
    entry_t *ent = &e;
    // Reads the whole directory unless it finds a match, and moves dp. The 11 bytes are compared
    // as stored, without the case flags.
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
        // dir_read turned a stored 0x05 into 0xE5. That is undone here because sfn is in the
        // on-disk form.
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
    // The slots must be adjacent, since long-name pieces stand directly before their short entry.
    // For n = 3 with free slots at 64, 128, 160 and 192 and a used one at 96, the run restarts and
    // first is 128.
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
        // Stretching adds a zeroed cluster at the end of the chain, and a run may go on into it. A
        // fixed root area cannot grow and gives FR_DENIED.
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
    // Chooses a free short name, reserves all slots, then writes the long-name pieces and the
    // short entry last. It does not check whether nm itself exists; fat_open calls dir_find for
    // that before coming here.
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
        uint32_t hash = 0;
        for (uint32_t i = 0; i < nm->len; i++) {
            hash = hash * 31 + nm->u[i];
        }
        for (uint32_t k = 1;; k++) {
            if (k > 100) {
                return FR_DENIED;
            }
            // The first four tries are ~1 to ~4. Later ones are spread over 5 to 999994 by a hash
            // of the name, so many similar names do not have to be counted through one by one.
            // Each try scans the directory, and after 100 the search gives up. The multiplication
            // wraps, which is well defined for unsigned values.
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
    // Rounds up to 13 characters per piece: 13 characters take one piece, 14 take two.
    uint32_t n_lfn = need_lfn ? (nm->len + 12) / 13 : 0;
    if ((res = dir_alloc(dp, n_lfn + 1)) != FR_OK) {
        return res;
    }
    // Taken from the final name, tail included, since dir_read checks it against the stored short
    // entry.
    uint8_t sum = sfn_sum(sfn);
    // The highest piece is written first and marked with 0x40, the order dir_read expects. Without
    // a long name n_lfn is 0 and the loop is skipped.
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
            // A name that does not fill its last piece gets one 0 and then 0xFFFF. With 20
            // characters, piece 2 holds 13 to 19, a 0 at 20 and padding from 21 to 25. A name of
            // exactly 13 has no terminator.
            uint16_t w = k < nm->len ? nm->u[k] : k == nm->len ? 0 : 0xFFFF;
            st16(e + LFN_OFS[i], w);
        }
        // Set before moving on, so the window is known to hold changes when another sector is
        // loaded.
        fs->wflag = 1;
        if ((res = dir_next(dp, false)) != FR_OK) {
            // dir_alloc has already reserved the slots, so reaching the end here means the
            // directory does not match what was just read.
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
    }
    if ((res = move_window(fs, dp->sect)) != FR_OK) {
        return res;
    }
    uint8_t *e = dir_entry(dp);
    // The order matters: the body covers all 32 bytes, and the name and case flags then replace
    // bytes 0 to 10 and byte 12 of it.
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
    // Marks each entry from lfn_dptr to sfn_dptr. With 64 and 128 these are 64, 96 and 128;
    // without a long name the two are equal and one entry is marked. Only the first byte changes,
    // and the file's clusters are not freed here.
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
    // Prefers the long name and falls back to the short one with its case flags applied.
    const uint16_t *src = ent->lfn;
    uint32_t n = ent->lfn_len;
    if (n == 0) {
        n = sfn_display(e, s);
        src = s;
    }
    size_t o = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t c = src[i];
        // Joins a surrogate pair into one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600. A surrogate without its partner becomes '?', since it has no valid UTF-8 form.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = '?';
        } else if (c >= 0x80 && src == s) {
            c = '?';  // OEM code page bytes are not decoded
        }
        // A single unit takes up to 3 bytes and a pair takes 4, so fname must have room for 3
        // bytes per unit of the longest name plus the terminator.
        o += utf8_put(fno->fname + o, c);
    }
    fno->fname[o] = '\0';
}

fat_result_t check_mounted(fat_fs_t *fs) { return (fs == nullptr || fs->fs_type == FS_NONE) ? FR_INVALID_OBJECT : FR_OK; }

fat_result_t check_writable(fat_fs_t *fs) {
    // The mount check comes first, so write_protected is not called with a null or unmounted
    // volume.
    fat_result_t res = check_mounted(fs);
    if (res == FR_OK && write_protected(fs)) {
        res = FR_WRITE_PROTECTED;
    }
    return res;
}

}  // namespace fat_detail
