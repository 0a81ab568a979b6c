// os over the virtual filesystem: every path is made absolute, looked up in
// the mount table and handed to the filesystem object that holds it.
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "rtos/zephyr_shim.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

#ifndef KESTREL_RELEASE
// Used when the build does not define a release; it feeds both the release and version fields of
// uname.
#define KESTREL_RELEASE "0.1.0"
#endif

namespace {

vr_obj_t new_str(const char *s) { return vr_obj_new_str(s, strlen(s)); }

// Directory lookup: trailing slashes of the remainder go (one character stays).
vr_vfs_mount_t *lookup_dir_path(const char *path, vr_obj_t *rest_out) {
    const char *rest;
    vr_vfs_mount_t *m = vr_vfs_lookup_path(path, &rest);
    if (m != VR_VFS_NONE && m != VR_VFS_ROOT) {
        // For a remainder of "/lib//" n drops from 6 to 4, leaving "/lib". The n > 1 limit keeps a
        // bare "/" from becoming empty. rest_out is written for a real mount and otherwise keeps
        // the caller's value, so callers must handle VR_VFS_ROOT before using it.
        size_t n = strlen(rest);
        while (n > 1 && rest[n - 1] == '/') {
            n--;
        }
        *rest_out = vr_obj_new_str(rest, n);
        vr_vfs_keep_path(path);
    }
    return m;
}

// Like lookup_dir_path but without the trimming, so a trailing slash reaches the filesystem object
// as given.
vr_vfs_mount_t *lookup_path(const char *path, vr_obj_t *rest_out) {
    const char *rest;
    vr_vfs_mount_t *m = vr_vfs_lookup_path(path, &rest);
    if (m != VR_VFS_NONE && m != VR_VFS_ROOT) {
        *rest_out = new_str(rest);
        vr_vfs_keep_path(path);
    }
    return m;
}

// Finds the mount whose path is one character long, which is "/", or returns null when nothing is
// mounted there.
vr_vfs_mount_t *root_mount(void) {
    vr_vfs_mount_t *root = nullptr;
    for (vr_vfs_mount_t *m = VR_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;  // the newest root mount shadows older ones
        }
    }
    return root;
}

vr_obj_t call1(vr_vfs_mount_t *m, qstr meth, vr_obj_t a) { return vr_vfs_proxy_call(m, meth, 1, &a); }

}  // namespace

vr_obj_t common_hal_os_uname(void) {
    // The names pair with the items below by position, so both arrays must keep the same order.
    static const qstr fields[5] = {VR_QSTR_sysname, VR_QSTR_nodename, VR_QSTR_release, VR_QSTR_version,
                                   VR_QSTR_machine};
    vr_obj_t items[5] = {
        new_str("rp2350a"),
        new_str("rp2350a"),
        new_str(KESTREL_RELEASE),
        new_str(KESTREL_RELEASE " on " __DATE__),
        new_str("Raspberry Pi Pico 2 with rp2350a"),
    };
    return vr_obj_new_attrtuple(fields, 5, items);
}

// Asks the volume to change directory and then records the new place in the VM state. When the
// lookup gives VR_VFS_ROOT, the volume mounted at "/" is asked if there is one; with none, only
// the state changes.
void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    vr_obj_t rest = VR_OBJ_NULL;
    vr_vfs_mount_t *m = lookup_dir_path(abs, &rest);
    if (m == VR_VFS_NONE) {
        vr_raise_OSError(VR_ENODEV);
    }
    vr_vfs_mount_t *target = m;
    if (m == VR_VFS_ROOT) {
        target = root_mount();
        rest = new_str("/");
    }
    if (target != nullptr) {
        // A failing chdir leaves the current directory as it was: the volume
        // is asked first.
        vr_vfs_proxy_call(target, VR_QSTR_chdir, 1, &rest);
    }
    // The pointer is stored, not a copy, so the text behind abs has to live on as the current
    // path.
    VR_STATE_VM(vfs_cur_path) = (char *)abs;
    // Null stands for the root, even when a volume mounted at "/" was asked above.
    VR_STATE_VM(vfs_cur) = m == VR_VFS_ROOT ? VR_OBJ_NULL : VR_OBJ_FROM_PTR(m);
}

vr_obj_t common_hal_os_getcwd(void) {
    // A null path counts as the root, so the result is a usable directory even when no path has
    // been stored.
    const char *p = VR_STATE_VM(vfs_cur_path);
    return new_str(p == nullptr ? "/" : p);
}

namespace {

// The settings file is read this far, as on the drive.
constexpr vr_uint_t SETTINGS_READ_MAX = 16 * 1024;

// /settings.toml through the mount at "/" (heap text), or null when it cannot
// be read.
char *read_root_settings(size_t *len) {
    nlr_buf_t nlr;
    // An exception raised while opening, allocating, reading or closing lands here and turns into
    // a null result, so getenv falls back to its default instead of raising.
    if (nlr_push(&nlr) != 0) {
        return nullptr;
    }
    vr_map_t no_kw;
    vr_map_init_fixed_table(&no_kw, 0, nullptr);
    vr_obj_t args[2] = {new_str("/settings.toml"), VR_OBJ_NEW_QSTR(VR_QSTR_rb)};
    vr_obj_t f = vr_vfs_open(2, args, &no_kw);
    char *text = (char *)m_malloc(SETTINGS_READ_MAX);
    int err = 0;
    // The text gets no terminating zero, so it must be used together with the length passed back
    // through len.
    vr_uint_t n = vr_stream_rw(f, text, SETTINGS_READ_MAX, &err, VR_STREAM_RW_READ);
    vr_call_function_1(VR_OBJ_FROM_PTR(&vr_stream_close_obj), f);
    nlr_pop();
    // The result is tested after the close above, so a failed read still closes the file.
    if (n == VR_STREAM_ERROR) {
        return nullptr;
    }
    *len = (size_t)n;
    return text;
}

}  // namespace

// A missing settings file, a missing key and other settings errors look the same to the caller:
// default_ is returned. A value that is found comes back as a str.
vr_obj_t common_hal_os_getenv(const char *key, vr_obj_t default_) {
    vstr_t v;
    vstr_init(&v, 64);
    settings_err_t err;
    if (filesystem_kestrel() != nullptr) {
        err = settings_get_raw_vstr(key, &v);
    } else {
        // No internal drive (a `kestrel run` over a host directory): the
        // settings file at the root of the mounted tree stands in for it.
        size_t len = 0;
        char *text = read_root_settings(&len);
        bool quoted;
        err = text == nullptr ? SETTINGS_ERR_OPEN : settings_scan(text, len, key, &v, &quoted);
        m_free(text);
    }
    if (err != SETTINGS_OK) {
        return default_;
    }
    return vr_obj_new_str_from_vstr(&v);
}

// Collects the names from the volume's ilistdir iterator in the order it gives them, unsorted. For
// the root, the names come from the volume mounted at "/" alone, so other mount points are not
// added; with no such volume the list is empty.
vr_obj_t common_hal_os_listdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    vr_obj_t rest = VR_OBJ_NULL;
    vr_vfs_mount_t *m = lookup_dir_path(abs, &rest);
    if (m == VR_VFS_ROOT) {
        m = root_mount();
        rest = new_str("/");
        if (m == nullptr) {
            return vr_obj_new_list(0, nullptr);
        }
    }
    vr_obj_t iter = call1(m, VR_QSTR_ilistdir, rest);
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    vr_obj_t next;
    while ((next = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        size_t n;
        vr_obj_t *items;
        vr_obj_tuple_get(next, &n, &items);
        // The first item of each entry is its name; the rest is dropped.
        vr_obj_list_append(list, items[0]);
        // Runs once per entry so that background work goes on while a long directory is read.
        vr_run_background_callbacks();
    }
    return list;
}

void common_hal_os_mkdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    vr_obj_t rest = VR_OBJ_NULL;
    vr_vfs_mount_t *m = lookup_dir_path(abs, &rest);
    // The root of a mounted volume already exists: with a volume at "/sd", both "/sd" and "/sd/"
    // leave "/" as the remainder. VR_VFS_NONE is ruled out first because rest is still null then.
    if (m == VR_VFS_ROOT || (m != VR_VFS_NONE && strcmp(vr_obj_str_get_str(rest), "/") == 0)) {
        vr_raise_OSError(VR_EEXIST);
    }
    call1(m, VR_QSTR_mkdir, rest);
}

void common_hal_os_remove(const char *path) {
    vr_obj_t rest = VR_OBJ_NULL;
    vr_vfs_mount_t *m = lookup_path(common_hal_os_path_abspath(path), &rest);
    call1(m, VR_QSTR_remove, rest);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    // Both names through the same absolute step as every other function, so
    // a relative name means the same file here as in open().
    vr_obj_t rest[2] = {VR_OBJ_NULL, VR_OBJ_NULL};
    vr_vfs_mount_t *m_old = lookup_path(common_hal_os_path_abspath(old_path), &rest[0]);
    vr_vfs_mount_t *m_new = lookup_path(common_hal_os_path_abspath(new_path), &rest[1]);
    // Rename works inside one volume; nothing is copied between mounts, so paths on different
    // mounts raise EPERM.
    if (m_old != m_new) {
        vr_raise_OSError(VR_EPERM);
    }
    vr_vfs_proxy_call(m_old, VR_QSTR_rename, 2, rest);
}

// Goes through lookup_dir_path, so "/lib/" and "/lib" name the same directory.
void common_hal_os_rmdir(const char *path) {
    vr_obj_t rest = VR_OBJ_NULL;
    vr_vfs_mount_t *m = lookup_dir_path(common_hal_os_path_abspath(path), &rest);
    call1(m, VR_QSTR_rmdir, rest);
}

vr_obj_t common_hal_os_stat(const char *path) {
    vr_obj_t rest = VR_OBJ_NULL;
    vr_vfs_mount_t *m = lookup_path(common_hal_os_path_abspath(path), &rest);
    // The root is described without asking a volume: the mode is 0x4000, the directory type in
    // stat, and the other nine items are 0.
    if (m == VR_VFS_ROOT) {
        vr_obj_t t[10];
        t[0] = VR_OBJ_NEW_SMALL_INT(0x4000);
        for (int i = 1; i < 10; i++) {
            t[i] = VR_OBJ_NEW_SMALL_INT(0);
        }
        return vr_obj_new_tuple(10, t);
    }
    return call1(m, VR_QSTR_stat, rest);
}

vr_obj_t common_hal_os_statvfs(const char *path) {
    vr_obj_t rest = VR_OBJ_NULL;
    vr_vfs_mount_t *m = lookup_path(common_hal_os_path_abspath(path), &rest);
    // Unlike stat, the root is passed on to the volume mounted at "/", whose figures are returned.
    // With no such volume the answer is nine zeros and 96 as the longest name.
    if (m == VR_VFS_ROOT) {
        m = root_mount();
        if (m == nullptr) {
            vr_obj_t t[10];
            for (int i = 0; i < 9; i++) {
                t[i] = VR_OBJ_NEW_SMALL_INT(0);
            }
            t[9] = VR_OBJ_NEW_SMALL_INT(96);
            return vr_obj_new_tuple(10, t);
        }
        rest = new_str("/");
    }
    return call1(m, VR_QSTR_statvfs, rest);
}

void common_hal_os_utime(const char *path, vr_obj_t times) {
    // The lookup fills in the first argument; times is passed on unchanged, so its form is for the
    // filesystem object to judge.
    vr_obj_t args[2] = {VR_OBJ_NULL, times};
    vr_vfs_mount_t *m = lookup_path(common_hal_os_path_abspath(path), &args[0]);
    vr_vfs_proxy_call(m, VR_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (vr_vfs_mount_t *m = VR_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // The cast below is valid for FAT volumes alone, so other kinds of mount are skipped. The
        // result of each sync is dropped, so a failure on one volume neither stops the loop nor
        // reaches the caller.
        if (vr_obj_is_type(m->obj, &vr_fat_vfs_type)) {
            fs_user_mount_t *vfs = VR_OBJ_CAST(fs_user_mount_t, m->obj);
            (void)fat_sync_fs(&vfs->fatfs);
        }
    }
}

bool common_hal_os_urandom(uint8_t *buffer, uint32_t length) {
    // The random source returns 0 on success, so false means that buffer must not be used as
    // random data.
    return sys_csrand_get(buffer, length) == 0;
}
