// The host-directory filesystem of `kestrel run`: a directory of the host
// mounted at "/", with the same methods as a VfsFat volume. Every name is
// resolved inside that directory and can never leave it (no "..", symbolic
// links are followed only when they stay inside). Only in host builds.
#if defined(__unix__)

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include "extmod/vfs.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Serves a host directory to the interpreter as a filesystem object. A path argument goes through
// host_path, which joins it to root and cwd, resolves it with realpath and checks the result
// against root; the methods then make the matching POSIX call on that host path and turn a failure
// into a board error number. Methods called from scripts get there through resolve, which raises,
// while the import check calls host_path directly and answers "does not exist". Open files and
// directory listings are separate heap objects that own a host handle until they are closed or
// finalised. vr_vfs_host_mount_root must fill in root and cwd before any of this is used.
struct host_vfs_t {
    vr_obj_base_t base;
    char root[PATH_MAX];  // real path, no trailing slash ("" for "/")
    // Kept with a leading and a trailing slash, such as "/" or "/lib/". host_path appends it
    // directly to root, and hvfs_getcwd drops the last character, so code that sets it must keep
    // that form.
    char cwd[PATH_MAX];   // current directory inside the mount
};

// An open file, in text or binary mode. A negative fd means closed, and every operation that needs
// the descriptor tests for that first.
struct host_file_t {
    vr_obj_base_t base;
    int fd;
};

// errno of the board for a host errno (the numbers below 35 agree).
int board_errno(int e) {
    // Tested before the range check, because ENOTEMPTY is above 34 on Linux and would otherwise
    // come out as VR_EIO.
    if (e == ENOTEMPTY) {
        return VR_EACCES;  // as a FAT volume reports a non-empty directory
    }
    // Numbers from 1 to 34 pass unchanged, so ENOENT (2) stays 2. Zero, negative and larger
    // values, such as ELOOP (40 on Linux), become VR_EIO.
    return e > 0 && e < 35 ? e : VR_EIO;
}

// Reads errno itself, so it must be called straight after the failing host call, before anything
// else can overwrite errno.
[[noreturn]] void raise_host(const char *path) { vr_vfs_raise_errno(board_errno(errno), path); }

// Expects a path already resolved by realpath, since it compares text only. The character after
// the prefix matters: with root "/srv/a", "/srv/a" and "/srv/a/x" match, but "/srv/ab" has 'b' at
// that position and is refused.
bool inside(const host_vfs_t *fs, const char *real) {
    size_t n = strlen(fs->root);
    return strncmp(real, fs->root, n) == 0 && (real[n] == '\0' || real[n] == '/');
}

// The host path of a mount path. must_exist: the whole path resolves inside
// the root; otherwise its parent does (for names about to be created).
bool host_path(const host_vfs_t *fs, const char *path, char out[PATH_MAX], bool must_exist) {
    // Built in two stages: first a cleaned textual path in joined, starting with root, then
    // realpath on it. The bounds checks keep len below PATH_MAX, which leaves room for the
    // terminator.
    char joined[PATH_MAX];
    size_t len = strlen(fs->root);
    memcpy(joined, fs->root, len);
    const char *p = path;
    if (*p != '/') {
        // Relative to the mount's own current directory.
        size_t cl = strlen(fs->cwd);
        if (len + cl >= PATH_MAX) {
            return false;
        }
        memcpy(joined + len, fs->cwd, cl);
        len += cl;
    }
    // Takes one component per round, dropping repeated slashes and "." parts. With root "/srv/a",
    // cwd "/lib/" and path "x//./y", joined grows from "/srv/a/lib/" to "/srv/a/lib/x" and then
    // "/srv/a/lib/x/y".
    while (*p != '\0') {
        while (*p == '/') {
            p++;
        }
        const char *st = p;
        while (*p != '\0' && *p != '/') {
            p++;
        }
        size_t n = (size_t)(p - st);
        if (n == 0 || (n == 1 && st[0] == '.')) {
            continue;
        }
        // ".." is refused wherever it appears, even in "a/..", which would end up back inside. A
        // component that would not fit fails the same way.
        if ((n == 2 && st[0] == '.' && st[1] == '.') || len + 1 + n >= PATH_MAX) {
            return false;
        }
        // The current directory ends in a slash, so it is removed before the separator is added;
        // otherwise the first relative component would follow a double slash.
        if (len > 0 && joined[len - 1] == '/') {
            len--;
        }
        joined[len++] = '/';
        memcpy(joined + len, st, n);
        len += n;
    }
    if (len == 0) {
        joined[len++] = '/';
    }
    joined[len] = '\0';
    // realpath follows symbolic links, so the check applies to the place the name really leads to.
    // A path that exists but resolves outside fails here and does not go on to the new-name
    // branch.
    if (realpath(joined, out) != nullptr) {
        return inside(fs, out);
    }
    if (must_exist) {
        return false;
    }
    // A new name: its directory must be inside, the name itself is kept.
    char *slash = strrchr(joined, '/');
    if (slash == nullptr || slash[1] == '\0') {
        return false;
    }
    // Only the last component may be missing. For "a/b/c" with no "b", resolving the parent fails,
    // so missing intermediate directories are reported and not created.
    char parent[PATH_MAX];
    size_t pl = (size_t)(slash - joined);
    memcpy(parent, joined, pl);
    parent[pl] = '\0';
    // The name sits directly under the host's "/", so cutting at the slash left nothing and the
    // parent has to be put back.
    if (pl == 0) {
        strcpy(parent, "/");
    }
    char real_parent[PATH_MAX];
    if (realpath(parent, real_parent) == nullptr || !inside(fs, real_parent)) {
        return false;
    }
    // Resolving links can make the parent longer than the text it came from, so the length is
    // checked again before the unbounded strcpy and strcat.
    if (strlen(real_parent) + strlen(slash) >= PATH_MAX) {
        return false;
    }
    // slash still points at "/name" in joined and brings its own separator. A parent of "/" is
    // therefore dropped, giving "/name" and not "//name".
    strcpy(out, strcmp(real_parent, "/") == 0 ? "" : real_parent);
    strcat(out, slash);
    return true;
}

host_vfs_t *fs_of(vr_obj_t o) { return (host_vfs_t *)VR_OBJ_TO_PTR(o); }

// Raises on failure, so callers can use out without a check. Each refusal, whether a missing file,
// a ".." or a target outside the root, is reported as the same VR_ENOENT with the path the script
// passed.
void resolve(vr_obj_t self_in, vr_obj_t path_in, char out[PATH_MAX], bool must_exist) {
    const char *path = vr_obj_str_get_str(path_in);
    if (!host_path(fs_of(self_in), path, out, must_exist)) {
        vr_vfs_raise_errno(VR_ENOENT, path);
    }
}

// ---- files ----

extern const vr_obj_type_t host_fileio_type;
extern const vr_obj_type_t host_textio_type;

void hfile_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_printf(print, "<io.%q %p>", (qstr)vr_obj_get_type(self_in)->name, VR_OBJ_TO_PTR(self_in));
}

// Makes a single read call, so the result may be shorter than size; 0 means end of file. Errors go
// through errcode and VR_STREAM_ERROR, not through an exception.
vr_uint_t hfile_read(vr_obj_t self_in, void *buf, vr_uint_t size, int *errcode) {
    host_file_t *f = (host_file_t *)VR_OBJ_TO_PTR(self_in);
    if (f->fd < 0) {
        *errcode = VR_EBADF;
        return VR_STREAM_ERROR;
    }
    ssize_t n = read(f->fd, buf, size);
    if (n < 0) {
        *errcode = board_errno(errno);
        return VR_STREAM_ERROR;
    }
    return (vr_uint_t)n;
}

vr_uint_t hfile_write(vr_obj_t self_in, const void *buf, vr_uint_t size, int *errcode) {
    host_file_t *f = (host_file_t *)VR_OBJ_TO_PTR(self_in);
    if (f->fd < 0) {
        *errcode = VR_EBADF;
        return VR_STREAM_ERROR;
    }
    // May write fewer bytes than asked; the count goes back to the caller, and nothing is retried
    // here.
    ssize_t n = write(f->fd, buf, size);
    if (n < 0) {
        *errcode = board_errno(errno);
        return VR_STREAM_ERROR;
    }
    return (vr_uint_t)n;
}

vr_uint_t hfile_ioctl(vr_obj_t self_in, vr_uint_t request, uintptr_t arg, int *errcode) {
    host_file_t *f = (host_file_t *)VR_OBJ_TO_PTR(self_in);
    // Handled before the closed-file check so that closing twice succeeds. Setting fd to -1
    // matters because the finaliser also closes: a stale number could by then belong to another
    // open file.
    if (request == VR_STREAM_CLOSE) {
        if (f->fd >= 0) {
            close(f->fd);
            f->fd = -1;
        }
        return 0;
    }
    if (f->fd < 0) {
        *errcode = VR_EBADF;
        return VR_STREAM_ERROR;
    }
    if (request == VR_STREAM_SEEK) {
        vr_stream_seek_t *s = (vr_stream_seek_t *)arg;
        if (s->whence < 0 || s->whence > 2) {
            *errcode = VR_EINVAL;
            return VR_STREAM_ERROR;
        }
        // The target is worked out as an absolute position first, so that it can be range-checked
        // before the file moves. In a 10-byte file, whence 2 with offset -4 gives 6, while offset
        // -20 gives -10 and is clamped to 0.
        off_t ref = s->whence == 0 ? 0 : lseek(f->fd, 0, s->whence == 1 ? SEEK_CUR : SEEK_END);
        int64_t pos = ref + s->offset;
        if (pos < 0) {
            pos = 0;
        }
        // Positions that do not fit in 32 bits are refused with VR_EINVAL.
        if (pos > 0xFFFFFFFF || lseek(f->fd, (off_t)pos, SEEK_SET) < 0) {
            *errcode = VR_EINVAL;
            return VR_STREAM_ERROR;
        }
        // The new absolute position is handed back through the request structure, replacing the
        // relative offset the caller passed in.
        s->offset = pos;
        return 0;
    }
    // Nothing to do: hfile_write passes data straight to write and keeps no buffer of its own.
    if (request == VR_STREAM_FLUSH) {
        return 0;
    }
    *errcode = VR_EINVAL;
    return VR_STREAM_ERROR;
}

vr_obj_t hfile_enter(vr_obj_t self_in) { return self_in; }
VR_DEFINE_CONST_FUN_OBJ_1(hfile_enter_obj, hfile_enter);

// Shared by both file types. __del__ is the same function as close, so a file the script forgot to
// close gives up its descriptor when it is collected.
const vr_rom_map_elem_t hfile_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_read), VR_ROM_PTR(&vr_stream_read_obj)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&vr_stream_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_readline), VR_ROM_PTR(&vr_stream_unbuffered_readline_obj)},
    {VR_ROM_QSTR(VR_QSTR_readlines), VR_ROM_PTR(&vr_stream_unbuffered_readlines_obj)},
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&vr_stream_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_flush), VR_ROM_PTR(&vr_stream_flush_obj)},
    {VR_ROM_QSTR(VR_QSTR_close), VR_ROM_PTR(&vr_stream_close_obj)},
    {VR_ROM_QSTR(VR_QSTR_seek), VR_ROM_PTR(&vr_stream_seek_obj)},
    {VR_ROM_QSTR(VR_QSTR_tell), VR_ROM_PTR(&vr_stream_tell_obj)},
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&vr_stream_close_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&hfile_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&vr_stream___exit___obj)},
};
VR_DEFINE_CONST_DICT(hfile_locals, hfile_locals_table);

const vr_stream_p_t hfile_bin_p = {0, hfile_read, hfile_write, hfile_ioctl, 0, 0, 0, 0};
// Uses the same functions as the binary table and differs only in the fifth value. No newline or
// encoding conversion happens in the read and write functions here.
const vr_stream_p_t hfile_text_p = {0, hfile_read, hfile_write, hfile_ioctl, 1, 0, 0, 0};

VR_DEFINE_CONST_OBJ_TYPE(host_fileio_type, VR_QSTR_FileIO, VR_TYPE_FLAG_ITER_IS_STREAM,
    print, hfile_print, iter, vr_stream_unbuffered_iter, protocol, &hfile_bin_p, locals_dict, &hfile_locals);
VR_DEFINE_CONST_OBJ_TYPE(host_textio_type, VR_QSTR_TextIOWrapper, VR_TYPE_FLAG_ITER_IS_STREAM,
    print, hfile_print, iter, vr_stream_unbuffered_iter, protocol, &hfile_text_p, locals_dict, &hfile_locals);

// ---- filesystem methods ----

vr_obj_t hvfs_open(vr_obj_t self_in, vr_obj_t path_in, vr_obj_t mode_in) {
    const char *m = vr_obj_str_get_str(mode_in);
    int flags = 0, n_main = 0, n_plus = 0, n_bt = 0;
    bool rd = false, wr = false;
    const vr_obj_type_t *type = &host_textio_type;
    // Letters may come in any order, so they are counted and judged after the loop. "rb+" gives
    // one main letter, one plus and one type letter; "rw" gives two main letters and is rejected.
    for (; *m != '\0'; m++) {
        switch (*m) {
            case 'r': rd = true; n_main++; break;
            case 'w': wr = true; flags |= O_CREAT | O_TRUNC; n_main++; break;
            case 'x': wr = true; flags |= O_CREAT | O_EXCL; n_main++; break;
            case 'a': wr = true; flags |= O_CREAT | O_APPEND; n_main++; break;
            case '+': rd = wr = true; n_plus++; break;
            case 'b': type = &host_fileio_type; n_bt++; break;
            case 't': type = &host_textio_type; n_bt++; break;
            // Pushes the count far past 1, so letters that follow cannot bring it back to a valid
            // value.
            default: n_main = 99; break;
        }
    }
    if (n_main != 1 || n_plus > 1 || n_bt > 1) {
        vr_arg_error_invalid(VR_QSTR_mode);
    }
    flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    char hp[PATH_MAX];
    // O_CREAT is set only by w, x and a, so those accept a name that does not exist yet. "r" and
    // "r+" need an existing file.
    resolve(self_in, path_in, hp, !(flags & O_CREAT));
    struct stat st;
    // The host lets a directory be opened read-only, so without this test a plain "r" would
    // succeed and the error would only appear on the first read.
    if (stat(hp, &st) == 0 && S_ISDIR(st.st_mode)) {
        vr_vfs_raise_errno(VR_EISDIR, vr_obj_str_get_str(path_in));
    }
    // Allocated before the file is opened: if the allocation raises, no descriptor is left without
    // an owner. If open fails, fd is negative and the finaliser has nothing to close.
    host_file_t *f = vr_obj_malloc_with_finaliser(host_file_t, type);
    f->fd = open(hp, flags | O_CLOEXEC, 0644);
    if (f->fd < 0) {
        raise_host(vr_obj_str_get_str(path_in));
    }
    return VR_OBJ_FROM_PTR(f);
}
VR_DEFINE_CONST_FUN_OBJ_3(hvfs_open_obj, hvfs_open);

// A listing in progress. It takes its type from the shared polymorphic iterator, so the iternext
// and finaliser pointers stored in each object are what tie it to hdir_next and hdir_close. A null
// dir means finished or not yet opened.
struct hdir_iter_t {
    vr_obj_base_t base;
    vr_iternext_fun_t iternext;
    vr_fun_1_t finaliser;
    DIR *dir;
    bool is_str;
    char path[PATH_MAX];
};

// Reached both at the end of a listing and from the finaliser, so it must tolerate a second call;
// clearing dir prevents a double closedir.
vr_obj_t hdir_close(vr_obj_t self_in) {
    hdir_iter_t *it = (hdir_iter_t *)VR_OBJ_TO_PTR(self_in);
    if (it->dir != nullptr) {
        closedir(it->dir);
        it->dir = nullptr;
    }
    return vr_const_none;
}

vr_obj_t hdir_next(vr_obj_t self_in) {
    hdir_iter_t *it = (hdir_iter_t *)VR_OBJ_TO_PTR(self_in);
    while (it->dir != nullptr) {
        struct dirent *e = readdir(it->dir);
        if (e == nullptr) {
            // Closes as soon as the entries run out, without waiting for a collection. Later calls
            // find dir null, skip the loop and report the end again.
            hdir_close(self_in);
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        char full[PATH_MAX];
        struct stat st;
        // stat follows links. If it fails, as for a dangling link, or the joined path is too long,
        // the entry is still listed, as a non-directory of size 0.
        bool ok = snprintf(full, sizeof full, "%s/%s", it->path, e->d_name) < (int)sizeof full &&
                  stat(full, &st) == 0;
        size_t n = strlen(e->d_name);
        vr_obj_t t[4] = {
            it->is_str ? vr_obj_new_str(e->d_name, n) : vr_obj_new_bytes((const byte *)e->d_name, n),
            VR_OBJ_NEW_SMALL_INT(ok && S_ISDIR(st.st_mode) ? 0x4000 : 0x8000),
            VR_OBJ_NEW_SMALL_INT(0),
            vr_obj_new_int_from_uint(ok && !S_ISDIR(st.st_mode) ? (vr_uint_t)st.st_size : 0),
        };
        return vr_obj_new_tuple(4, t);
    }
    return VR_OBJ_STOP_ITERATION;
}

vr_obj_t hvfs_ilistdir(size_t n_args, const vr_obj_t *args) {
    vr_obj_t path = n_args > 1 ? args[1] : vr_obj_new_str("", 0);
    bool is_str = true;
    // A bytes argument makes the names come back as bytes. The path itself is converted to a
    // string for the lookup.
    if (n_args > 1 && vr_obj_is_type(args[1], &vr_type_bytes)) {
        size_t len;
        const char *d = vr_obj_str_get_data(args[1], &len);
        path = vr_obj_new_str(d, len);
        is_str = false;
    }
    hdir_iter_t *it = vr_obj_malloc_with_finaliser(hdir_iter_t, &vr_type_polymorph_iter_with_finaliser);
    it->iternext = hdir_next;
    it->finaliser = hdir_close;
    it->is_str = is_str;
    // Must be cleared before resolve, which can raise: the finaliser would then run on this object
    // and must not find an unset pointer.
    it->dir = nullptr;
    resolve(args[0], path, it->path, true);
    it->dir = opendir(it->path);
    if (it->dir == nullptr) {
        raise_host(vr_obj_str_get_str(path));
    }
    return VR_OBJ_FROM_PTR(it);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(hvfs_ilistdir_obj, 1, 2, hvfs_ilistdir);

vr_obj_t hvfs_mkdir(vr_obj_t self_in, vr_obj_t path_in) {
    char hp[PATH_MAX];
    // An existing name resolves as well, and mkdir then fails with EEXIST. The 0755 mode is
    // further reduced by the host process's umask.
    resolve(self_in, path_in, hp, false);
    if (mkdir(hp, 0755) != 0) {
        raise_host(vr_obj_str_get_str(path_in));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(hvfs_mkdir_obj, hvfs_mkdir);

vr_obj_t hvfs_rmdir(vr_obj_t self_in, vr_obj_t path_in) {
    char hp[PATH_MAX];
    resolve(self_in, path_in, hp, true);
    // hp comes out of realpath, so with a root like "/srv/a" the spellings "/" and "/." both
    // compare equal to it.
    if (strcmp(hp, fs_of(self_in)->root) == 0 || hp[0] == '\0') {
        vr_raise_OSError(VR_EACCES);  // never the mount's own directory
    }
    if (rmdir(hp) != 0) {
        raise_host(vr_obj_str_get_str(path_in));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(hvfs_rmdir_obj, hvfs_rmdir);

vr_obj_t hvfs_remove(vr_obj_t self_in, vr_obj_t path_in) {
    char hp[PATH_MAX];
    resolve(self_in, path_in, hp, true);
    struct stat st;
    // Checked first because the host's own error for unlinking a directory varies between systems;
    // this way the script sees VR_EISDIR.
    if (stat(hp, &st) == 0 && S_ISDIR(st.st_mode)) {
        vr_raise_OSError(VR_EISDIR);
    }
    if (unlink(hp) != 0) {
        raise_host(vr_obj_str_get_str(path_in));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(hvfs_remove_obj, hvfs_remove);

vr_obj_t hvfs_rename(vr_obj_t self_in, vr_obj_t old_in, vr_obj_t new_in) {
    char ho[PATH_MAX], hn[PATH_MAX];
    resolve(self_in, old_in, ho, true);
    resolve(self_in, new_in, hn, false);
    struct stat st;
    // The host's rename could replace an empty directory; here an existing directory as the target
    // is refused. An existing plain file is still replaced.
    if (stat(hn, &st) == 0 && S_ISDIR(st.st_mode)) {
        vr_raise_OSError(VR_EISDIR);  // as a FAT volume answers
    }
    if (rename(ho, hn) != 0) {
        raise_host(vr_obj_str_get_str(old_in));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(hvfs_rename_obj, hvfs_rename);

vr_obj_t hvfs_chdir(vr_obj_t self_in, vr_obj_t path_in) {
    host_vfs_t *fs = fs_of(self_in);
    char hp[PATH_MAX];
    resolve(self_in, path_in, hp, true);
    struct stat st;
    if (stat(hp, &st) != 0 || !S_ISDIR(st.st_mode)) {
        vr_vfs_raise_errno(VR_ENOENT, vr_obj_str_get_str(path_in));
    }
    size_t rl = strlen(fs->root);
    // Strips the root to get the path as seen inside the mount. With root "/srv/a", "/srv/a/lib"
    // leaves "/lib" and is stored as "/lib/", while the root itself leaves nothing and is stored
    // as "/".
    const char *inner = hp + rl;
    snprintf(fs->cwd, sizeof fs->cwd, "%s/", inner[0] == '\0' ? "" : inner);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(hvfs_chdir_obj, hvfs_chdir);

vr_obj_t hvfs_getcwd(vr_obj_t self_in) {
    host_vfs_t *fs = fs_of(self_in);
    size_t n = strlen(fs->cwd);
    // Drops the stored trailing slash, so "/lib/" is returned as "/lib", but keeps the single "/"
    // of the top directory.
    return vr_obj_new_str(fs->cwd, n > 1 ? n - 1 : n);
}
VR_DEFINE_CONST_FUN_OBJ_1(hvfs_getcwd_obj, hvfs_getcwd);

vr_obj_t hvfs_stat(vr_obj_t self_in, vr_obj_t path_in) {
    char hp[PATH_MAX];
    resolve(self_in, path_in, hp, true);
    struct stat st;
    if (stat(hp, &st) != 0) {
        raise_host(vr_obj_str_get_str(path_in));
    }
    vr_obj_t t[10];
    // Only the kind is reported, without permission bits; whatever is not a directory counts as a
    // plain file. Entries 1 to 5 are zero, and a directory's size is given as 0.
    t[0] = VR_OBJ_NEW_SMALL_INT(S_ISDIR(st.st_mode) ? 0x4000 : 0x8000);
    for (int i = 1; i < 6; i++) {
        t[i] = VR_OBJ_NEW_SMALL_INT(0);
    }
    t[6] = vr_obj_new_int_from_uint(S_ISDIR(st.st_mode) ? 0 : (vr_uint_t)st.st_size);
    t[7] = vr_obj_new_int_from_uint((vr_uint_t)st.st_atime);
    t[8] = vr_obj_new_int_from_uint((vr_uint_t)st.st_mtime);
    t[9] = vr_obj_new_int_from_uint((vr_uint_t)st.st_ctime);
    return vr_obj_new_tuple(10, t);
}
VR_DEFINE_CONST_FUN_OBJ_2(hvfs_stat_obj, hvfs_stat);

vr_obj_t hvfs_statvfs(vr_obj_t self_in, vr_obj_t path_in) {
    char hp[PATH_MAX];
    resolve(self_in, path_in, hp, true);
    struct statvfs sv;
    if (statvfs(hp, &sv) != 0) {
        raise_host(vr_obj_str_get_str(path_in));
    }
    // The first five values come from the host; the others are constants.
    vr_obj_t t[10] = {
        vr_obj_new_int_from_uint((vr_uint_t)sv.f_bsize), vr_obj_new_int_from_uint((vr_uint_t)sv.f_frsize),
        vr_obj_new_int_from_uint((vr_uint_t)sv.f_blocks), vr_obj_new_int_from_uint((vr_uint_t)sv.f_bfree),
        vr_obj_new_int_from_uint((vr_uint_t)sv.f_bavail), VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(0),
        VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(255),
    };
    return vr_obj_new_tuple(10, t);
}
VR_DEFINE_CONST_FUN_OBJ_2(hvfs_statvfs_obj, hvfs_statvfs);

vr_obj_t hvfs_utime(vr_obj_t self_in, vr_obj_t path_in, vr_obj_t times_in) {
    // The argument checks come before the path lookup, so a malformed times value raises TypeError
    // even when the file does not exist.
    if (!vr_obj_is_type(times_in, &vr_type_tuple)) {
        vr_raise_TypeError(VR_ERROR_TEXT("times must be a tuple"));
    }
    size_t n;
    vr_obj_t *items;
    vr_obj_tuple_get(times_in, &n, &items);
    if (n != 2 || !vr_obj_is_int(items[0]) || !vr_obj_is_int(items[1])) {
        vr_raise_TypeError(VR_ERROR_TEXT("times must be two ints"));
    }
    char hp[PATH_MAX];
    resolve(self_in, path_in, hp, true);
    struct utimbuf ut;
    ut.actime = ut.modtime = (time_t)(vr_uint_t)vr_obj_get_int_truncated(items[0]);
    if (utime(hp, &ut) != 0) {
        raise_host(vr_obj_str_get_str(path_in));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(hvfs_utime_obj, hvfs_utime);

// The arguments have no effect, because vr_vfs_host_mount_root has already set up the whole
// object.
vr_obj_t hvfs_mount(vr_obj_t self_in, vr_obj_t readonly, vr_obj_t mkfs) {
    (void)self_in;
    (void)readonly;
    (void)mkfs;
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(hvfs_mount_obj, hvfs_mount);

// Nothing to release: the object keeps only two path strings, and open files and listings own
// their handles themselves.
vr_obj_t hvfs_umount(vr_obj_t self_in) {
    (void)self_in;
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(hvfs_umount_obj, hvfs_umount);

const vr_rom_map_elem_t hvfs_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_open), VR_ROM_PTR(&hvfs_open_obj)},
    {VR_ROM_QSTR(VR_QSTR_ilistdir), VR_ROM_PTR(&hvfs_ilistdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_mkdir), VR_ROM_PTR(&hvfs_mkdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_rmdir), VR_ROM_PTR(&hvfs_rmdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_chdir), VR_ROM_PTR(&hvfs_chdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_getcwd), VR_ROM_PTR(&hvfs_getcwd_obj)},
    {VR_ROM_QSTR(VR_QSTR_remove), VR_ROM_PTR(&hvfs_remove_obj)},
    {VR_ROM_QSTR(VR_QSTR_rename), VR_ROM_PTR(&hvfs_rename_obj)},
    {VR_ROM_QSTR(VR_QSTR_stat), VR_ROM_PTR(&hvfs_stat_obj)},
    {VR_ROM_QSTR(VR_QSTR_statvfs), VR_ROM_PTR(&hvfs_statvfs_obj)},
    {VR_ROM_QSTR(VR_QSTR_mount), VR_ROM_PTR(&hvfs_mount_obj)},
    {VR_ROM_QSTR(VR_QSTR_umount), VR_ROM_PTR(&hvfs_umount_obj)},
    {VR_ROM_QSTR(VR_QSTR_utime), VR_ROM_PTR(&hvfs_utime_obj)},
};
VR_DEFINE_CONST_DICT(hvfs_locals, hvfs_locals_table);

// Uses host_path and not resolve, because a module search tries names that are often absent and
// needs an answer, not an exception. Sockets, devices and other special files also count as
// absent.
vr_import_stat_t hvfs_import_stat(void *self, const char *path) {
    char hp[PATH_MAX];
    struct stat st;
    if (!host_path((host_vfs_t *)self, path, hp, true) || stat(hp, &st) != 0) {
        return VR_IMPORT_STAT_NO_EXIST;
    }
    return S_ISDIR(st.st_mode) ? VR_IMPORT_STAT_DIR : S_ISREG(st.st_mode) ? VR_IMPORT_STAT_FILE
                                                                            : VR_IMPORT_STAT_NO_EXIST;
}

const vr_vfs_proto_t hvfs_proto = {hvfs_import_stat};

VR_DEFINE_CONST_OBJ_TYPE(host_vfs_type, VR_QSTR_VfsHost, VR_TYPE_FLAG_NONE,
    protocol, &hvfs_proto, locals_dict, &hvfs_locals);

}  // namespace

void vr_vfs_host_mount_root(const char *root) {
    vr_vfs_reset_for_run(nullptr);
    // Two PATH_MAX buffers (8 KB) and no heap pointer: raw data that no
    // collection needs to read.
    host_vfs_t *fs = (host_vfs_t *)m_malloc_without_collect(sizeof(host_vfs_t));
    fs->base.type = &host_vfs_type;
    char real[PATH_MAX];
    // The root is stored resolved because inside compares it with realpath results. If it cannot
    // be resolved, the given text is kept, cut to fit; while that lasts, lookups fail and scripts
    // get VR_ENOENT.
    if (realpath(root, real) == nullptr) {
        strncpy(real, root, sizeof real - 1);
        real[sizeof real - 1] = '\0';
    }
    strcpy(fs->root, strcmp(real, "/") == 0 ? "" : real);
    strcpy(fs->cwd, "/");
    vr_vfs_mount_t *rec = (vr_vfs_mount_t *)m_malloc(sizeof(vr_vfs_mount_t));
    rec->str = "/";
    rec->len = 1;
    rec->obj = VR_OBJ_FROM_PTR(fs);
    vr_vfs_mount_record(rec);
}

#endif  // __unix__
