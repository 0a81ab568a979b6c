// Mount table, path lookup, absolute paths, open() and the import query.
#include "extmod/vfs.h"

#include <cstring>

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/reader.h"
#include "py/stream.h"

// Finds which mounted filesystem holds a path and passes the operation to it. open() and the
// import query both make the name absolute, look up the mount, and hand the rest of the path to
// the mount's object, by a method call or through its protocol record. The mount list, current
// mount and current directory string are shared interpreter state; the list is searched from the
// head, so the newest record wins. The byte reader at the end sits on top of open(), refilling a
// small buffer from the stream and giving out one byte per call.
void vr_vfs_raise_errno(int err, const char *path) {
    if (path != nullptr) {
        vr_raise_OSError_errno_str(err, vr_obj_new_str(path, strlen(path)));
    }
    vr_raise_OSError(err);
}

// For VR_VFS_ROOT and VR_VFS_NONE *path_out stays unset, so test the result before using it. A
// relative path goes whole to the current mount when there is one; otherwise it is matched against
// the table as if it started at the root.
vr_vfs_mount_t *vr_vfs_lookup_path(const char *path, const char **path_out) {
    const char *whole = path;
    if (*path == '/') {
        path++;
    } else if (VR_STATE_VM(vfs_cur) != VR_OBJ_NULL) {
        *path_out = path;
        return (vr_vfs_mount_t *)VR_OBJ_TO_PTR(VR_STATE_VM(vfs_cur));
    }
    // Just "/", or "" with no current mount, is the virtual root, whether or not something is
    // mounted there.
    if (*path == '\0') {
        return VR_VFS_ROOT;
    }
    // A root mount accepts any path that gets this far, so records behind it in the list are not
    // reached.
    for (vr_vfs_mount_t *m = VR_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) {
            *path_out = whole;  // the root mount: the path with its slash (if it had one)
            return m;
        }
        // Compares without the leading slash. For mount "/sd" (len 3) n is 2: "/sd/a.txt" matches
        // and leaves "/a.txt", while "/sdcard" has 'c' at path[2] and moves on to the next record.
        size_t n = m->len - 1;
        if (strncmp(path, m->str + 1, n) == 0) {
            if (path[n] == '/') {
                *path_out = path + n;
                return m;
            }
            // The mount point itself: the rest is a literal "/", not a pointer into path.
            if (path[n] == '\0') {
                *path_out = "/";
                return m;
            }
        }
    }
    return VR_VFS_NONE;
}

// Joins the path to the current directory, then rewrites the result in place if it holds a ".."
// component.
const char *common_hal_os_path_abspath(const char *path) {
    const char *base;
    if (*path == '/') {
        base = "";  // the path brings its own leading separator
    } else {
        // vr_vfs_reset_for_run leaves this null; the first relative path afterwards creates "/"
        // and stores it for later calls.
        if (VR_STATE_VM(vfs_cur_path) == nullptr) {
            char *root = (char *)m_malloc(2);
            root[0] = '/';
            root[1] = '\0';
            VR_STATE_VM(vfs_cur_path) = root;
        }
        base = VR_STATE_VM(vfs_cur_path);
    }
    size_t bl = strlen(base), pl = strlen(path);
    // "/" plus "lib" needs no separator, "/sd" plus "lib" does; without the test the first would
    // become "//lib".
    bool sep = bl > 0 && base[bl - 1] != '/';
    char *out = (char *)m_malloc(bl + sep + pl + 1);
    memcpy(out, base, bl);
    if (sep) {
        out[bl] = '/';
    }
    memcpy(out + bl + sep, path, pl + 1);
    // Only a ".." component makes normalising necessary.
    bool dotdot = false;
    // The character after "/.." must end the component, so names such as "..." or "..data" do not
    // count.
    for (const char *p = out; (p = strstr(p, "/..")) != nullptr; p += 3) {
        if (p[3] == '/' || p[3] == '\0') {
            dotdot = true;
            break;
        }
    }
    if (!dotdot) {
        return out;
    }
    // Writing into the buffer being read works because o cannot overtake p: each name kept takes
    // one slash, and at least one was read before it. "/a/b/../c" grows to "/a/b" (o = 4), ".."
    // cuts it to "/a" (o = 2), and c makes "/a/c".
    size_t o = 0;  // write position; out[0] is '/'
    const char *p = out;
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
        if (n == 2 && st[0] == '.' && st[1] == '.') {
            // Removes the last component written. At the root o is already 0, so "/.." stays at
            // "/".
            while (o > 0 && out[o - 1] != '/') {
                o--;
            }
            if (o > 0) {
                o--;  // drop the separator too
            }
            continue;
        }
        out[o++] = '/';
        // Source and target can overlap when the shift is shorter than the name, hence memmove.
        memmove(out + o, st, n);
        o += n;
    }
    // An empty result becomes "/", and a trailing slash is carried over: "/a/b/../" gives "/a/".
    if (o == 0 || p[-1] == '/') {
        out[o++] = '/';
    }
    out[o] = '\0';
    return out;
}

vr_obj_t vr_vfs_proxy_call(vr_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const vr_obj_t *args) {
    if (vfs == VR_VFS_NONE) {
        vr_raise_OSError(VR_ENODEV);
    }
    if (vfs == VR_VFS_ROOT) {
        vr_raise_OSError(VR_EPERM);
    }
    // Two slots for the bound method, then room for four arguments.
    vr_obj_t meth[2 + 4];
    vr_load_method(vfs->obj, meth_name, meth);
    for (size_t i = 0; i < n_args && i < 4; i++) {
        meth[2 + i] = args[i];
    }
    return vr_call_method_n_kw(n_args, 0, meth);
}

// An exact match on the stored string, unlike the prefix match of vr_vfs_lookup_path: "/sd/" does
// not find "/sd".
vr_vfs_mount_t *vr_vfs_find_mount(const char *path) {
    size_t n = strlen(path);
    for (vr_vfs_mount_t *m = VR_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == n && strcmp(m->str, path) == 0) {
            return m;
        }
    }
    return nullptr;
}

// Links the caller's record itself, so it must stay valid while mounted. Duplicates are not
// checked; a second record for the same path hides the first until it is unmounted.
void vr_vfs_mount_record(vr_vfs_mount_t *rec) {
    rec->next = VR_STATE_VM(vfs_mount_table);
    VR_STATE_VM(vfs_mount_table) = rec;
}

void vr_vfs_reset_for_run(vr_vfs_mount_t *keep) {
    // The kept record may still point to the next one from the previous run, so its link is cut
    // first.
    if (keep != nullptr) {
        keep->next = nullptr;
    }
    VR_STATE_VM(vfs_mount_table) = keep;
    VR_STATE_VM(vfs_cur) = VR_OBJ_NULL;
    VR_STATE_VM(vfs_cur_path) = nullptr;
}

// The next link is read after fn returns, so fn must leave m readable.
void vr_vfs_foreach(void (*fn)(vr_vfs_mount_t *m, void *ctx), void *ctx) {
    for (vr_vfs_mount_t *m = VR_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        fn(m, ctx);
    }
}

void vr_vfs_umount(vr_obj_t mnt_in) {
    const char *path = vr_obj_is_str(mnt_in) ? vr_obj_str_get_str(mnt_in) : nullptr;
    size_t n = path != nullptr ? strlen(path) : 0;
    // pp points at the link that leads to the record, so removing the head needs no special case.
    for (vr_vfs_mount_t **pp = &VR_STATE_VM(vfs_mount_table); *pp != nullptr; pp = &(*pp)->next) {
        vr_vfs_mount_t *m = *pp;
        if (path != nullptr ? (m->len == n && strcmp(m->str, path) == 0) : m->obj == mnt_in) {
            *pp = m->next;
            // Relative lookups would otherwise keep going to a filesystem that has left the table.
            if (VR_STATE_VM(vfs_cur) == VR_OBJ_FROM_PTR(m)) {
                VR_STATE_VM(vfs_cur) = VR_OBJ_NULL;
            }
            // The record is already unlinked here, so the mount stays removed even if the
            // filesystem's umount raises.
            vr_obj_t meth[2];
            vr_load_method(m->obj, VR_QSTR_umount, meth);
            vr_call_method_n_kw(0, 0, meth);
            return;
        }
    }
    vr_raise_OSError(VR_EINVAL);
}

// Only the path and mode are forwarded; buffering and encoding are parsed and then ignored.
vr_obj_t vr_vfs_open(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const vr_arg_t allowed[] = {
        {VR_QSTR_file, VR_ARG_OBJ | VR_ARG_REQUIRED, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_mode, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_QSTR(VR_QSTR_r)}},
        {VR_QSTR_buffering, VR_ARG_INT, {.u_int = -1}},
        {VR_QSTR_encoding, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t vals[4];
    vr_arg_parse_all(n_args, args, kw_args, 4, allowed, vals);
    vr_obj_t file = vals[ARG_file].u_obj;
    if (!vr_obj_is_str(file)) {
        vr_raise_TypeError(VR_ERROR_TEXT("file must be a path string"));
    }
    // One name means one file: a relative name goes through the same
    // absolute-path step and mount lookup as the os functions.
    const char *abs = common_hal_os_path_abspath(vr_obj_str_get_str(file));
    const char *rest;
    vr_vfs_mount_t *m = vr_vfs_lookup_path(abs, &rest);
    // Handled here and not in vr_vfs_proxy_call so that the error carries the caller's own path,
    // and so that opening the root reports EISDIR instead of EPERM.
    if (m == VR_VFS_NONE || m == VR_VFS_ROOT) {
        vr_vfs_raise_errno(m == VR_VFS_NONE ? VR_ENODEV : VR_EISDIR, vr_obj_str_get_str(file));
    }
    vr_obj_t a[2] = {vr_obj_new_str(rest, strlen(rest)), vals[ARG_mode].u_obj};
    vr_vfs_keep_path(abs);
    return vr_vfs_proxy_call(m, VR_QSTR_open, 2, a);
}
VR_DEFINE_CONST_FUN_OBJ_KW(vr_vfs_open_obj, 1, vr_vfs_open);

namespace {

struct stat_ctx_t {
    vr_obj_t fs;
    const char *path;
    vr_obj_t result;
};

vr_obj_t call_stat(vr_obj_t fs, const char *path) {
    vr_obj_t meth[3];
    vr_load_method(fs, VR_QSTR_stat, meth);
    meth[2] = vr_obj_new_str(path, strlen(path));
    return vr_call_method_n_kw(1, 0, meth);
}

}  // namespace

// Asks the filesystem through its protocol record when it has one; otherwise calls its stat method
// and reads the mode from the returned tuple.
vr_import_stat_t vr_vfs_import_stat(const char *path) {
    // The importer's relative names ("" on sys.path) start at the current
    // directory, as open() does.
    path = common_hal_os_path_abspath(path);
    const char *rest;
    vr_vfs_mount_t *m = vr_vfs_lookup_path(path, &rest);
    if (m == VR_VFS_NONE || m == VR_VFS_ROOT) {
        return VR_IMPORT_STAT_NO_EXIST;
    }
    const vr_obj_type_t *t = vr_obj_get_type(m->obj);
    const vr_vfs_proto_t *proto = (const vr_vfs_proto_t *)VR_OBJ_TYPE_GET_SLOT_OR_NULL(t, protocol);
    if (proto != nullptr && proto->import_stat != nullptr) {
        vr_import_stat_t r = proto->import_stat(VR_OBJ_TO_PTR(m->obj), rest);
        vr_vfs_keep_path(path);
        return r;
    }
    nlr_buf_t nlr;
    vr_obj_t st = VR_OBJ_NULL;
    // An exception from stat counts as "does not exist", so the import search can go on. The
    // direct route above has no such guard.
    if (nlr_push(&nlr) == 0) {
        st = call_stat(m->obj, rest);
        vr_vfs_keep_path(path);
        nlr_pop();
    } else {
        return VR_IMPORT_STAT_NO_EXIST;
    }
    vr_obj_t *items;
    size_t len;
    vr_obj_tuple_get(st, &len, &items);
    if (len == 0 || !VR_OBJ_IS_SMALL_INT(items[0])) {
        return VR_IMPORT_STAT_NO_EXIST;
    }
    // Item 0 is the mode: 0x4000 marks a directory, and a plain file's 0x8000 does not contain
    // that bit.
    return (VR_OBJ_SMALL_INT_VALUE(items[0]) & 0x4000) ? VR_IMPORT_STAT_DIR : VR_IMPORT_STAT_FILE;
}

// ---- a byte reader over a file, for the lexer and the importer (kept in this
// file: the importer refers to it only weakly, so it must come with open()) ----

namespace {

constexpr vr_uint_t VR_STREAM_GET_BUFFER_SIZE = 11;
// Used when the stream reports no preferred size.
constexpr size_t DEFAULT_CHUNK = 25;

// One heap block: this header with the chunk buffer directly behind it. Bytes from pos up to len
// are still unread.
struct file_reader_t {
    vr_obj_t file;
    uint16_t len;   // bytes in buf
    uint16_t pos;   // next byte
    uint16_t size;  // chunk size
    bool eof;       // the last read came back short
    uint8_t buf[];
};

// Overwrites the whole buffer, so it may run only when all bytes in it have been consumed.
void fill(file_reader_t *r) {
    int err = 0;
    vr_uint_t n = vr_get_stream(r->file)->read(r->file, r->buf, r->size, &err);
    if (n == VR_STREAM_ERROR) {
        vr_raise_OSError(err);
    }
    r->len = (uint16_t)n;
    r->pos = 0;
    // With 25-byte chunks a 60-byte file reads 25, 25 and 10, and the 10 sets eof. A 50-byte file
    // needs a third read, which returns 0.
    r->eof = n < r->size;
}

uint32_t file_readbyte(void *data) {
    file_reader_t *r = (file_reader_t *)data;
    if (r->pos >= r->len) {
        // Saves another read once a short one has been seen; the bytes of that short chunk were
        // given out first.
        if (r->eof) {
            return VR_READER_EOF;
        }
        fill(r);
        if (r->len == 0) {
            return VR_READER_EOF;
        }
    }
    return r->buf[r->pos++];
}

// Frees the reader state, so data must not be used afterwards. An error from the close is not
// reported.
void file_close(void *data) {
    file_reader_t *r = (file_reader_t *)data;
    int err = 0;
    vr_get_stream(r->file)->ioctl(r->file, VR_STREAM_CLOSE, 0, &err);
    m_free(r);
}

}  // namespace

void vr_reader_new_file(vr_reader_t *reader, qstr filename) {
    vr_obj_t args[2] = {VR_OBJ_NEW_QSTR(filename), VR_OBJ_NEW_QSTR(VR_QSTR_rb)};
    vr_obj_t file = vr_vfs_open(2, args, nullptr);
    const vr_stream_p_t *stream = vr_get_stream(file);
    int err = 0;
    vr_uint_t pref = stream->ioctl(file, VR_STREAM_GET_BUFFER_SIZE, 0, &err);
    // Clamps the preferred size to 9..255, which also fits the 16-bit fields: 4 becomes 9 and 512
    // becomes 255.
    size_t size = pref == VR_STREAM_ERROR || pref == 0 ? DEFAULT_CHUNK : pref < 9 ? 9 : pref > 255 ? 255 : pref;
    file_reader_t *r = (file_reader_t *)m_malloc(sizeof(file_reader_t) + size);
    r->file = file;
    r->size = (uint16_t)size;
    r->len = r->pos = 0;
    r->eof = false;
    // Reads the first chunk now, so a read error is raised before the caller's reader is filled
    // in.
    fill(r);
    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
