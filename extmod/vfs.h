// The virtual filesystem: one directory tree made of mounted filesystem
// objects (VfsFat volumes, the host directory of `kestrel run`), the current
// directory, path resolution and the built-in open().
#pragma once

#include "py/obj.h"
#include "py/runtime.h"
#include "py/stream.h"

struct vr_vfs_mount_t {
    const char *str;  // absolute mount path, "/" for the root
    size_t len;
    vr_obj_t obj;
    vr_vfs_mount_t *next;
};

// Results of vr_vfs_lookup_path besides a mount record.
inline vr_vfs_mount_t *const VR_VFS_ROOT = nullptr;
inline vr_vfs_mount_t *const VR_VFS_NONE = (vr_vfs_mount_t *)1;

// The mount (or ROOT/NONE) that holds path; *path_out the rest of the path
// inside it. The rest usually points into path: when path is a heap block
// (an absolute path just built), it alone keeps the block alive, so a caller
// that allocates while using the rest calls vr_vfs_keep_path(path) after.
vr_vfs_mount_t *vr_vfs_lookup_path(const char *path, const char **path_out);
// Keeps the heap block of path reachable for the root scan up to this point
// (a pointer into the middle of a block keeps nothing alive).
inline void vr_vfs_keep_path(const char *path) {
    const char *volatile keep = path;
    (void)keep;
}
// Calls method name of the filesystem holding path (ENODEV / EPERM for
// NONE / ROOT).
vr_obj_t vr_vfs_proxy_call(vr_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const vr_obj_t *args);
// A new absolute, normalised path string (heap).
const char *common_hal_os_path_abspath(const char *path);

vr_obj_t vr_vfs_open(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args);
vr_import_stat_t vr_vfs_import_stat(const char *path);
// Unmount by path string (as stored) or by object; EINVAL when not mounted.
void vr_vfs_umount(vr_obj_t mnt_in);
// Insert a record at the head of the mount table.
void vr_vfs_mount_record(vr_vfs_mount_t *rec);
// The mount record whose path is exactly path (absolute), or null.
vr_vfs_mount_t *vr_vfs_find_mount(const char *path);

// Start of an interpreter run: the mount table is cut back to keep (the
// internal drive's static record, or null) and the current directory is "/".
// Records on the old heap must not survive it.
void vr_vfs_reset_for_run(vr_vfs_mount_t *keep);

// Calls fn(mount) for every mount.
void vr_vfs_foreach(void (*fn)(vr_vfs_mount_t *m, void *ctx), void *ctx);

// Protocol record of a filesystem type: lets the VFS ask it directly.
struct vr_vfs_proto_t {
    vr_import_stat_t (*import_stat)(void *self, const char *path);
};

// OSError with an errno and (when not null) the path.
[[noreturn]] void vr_vfs_raise_errno(int err, const char *path);

// Mounts the host directory root at "/" (for `kestrel run`); all paths stay
// inside it.
void vr_vfs_host_mount_root(const char *root);

// Error numbers used by the filesystem layer.
enum : int {
    VR_EPERM = 1,
    VR_ENOENT = 2,
    VR_EIO = 5,
    VR_EBADF = 9,
    VR_ENOMEM = 12,
    VR_EACCES = 13,
    VR_EBUSY = 16,
    VR_EEXIST = 17,
    VR_ENODEV = 19,
    VR_ENOTDIR = 20,
    VR_EISDIR = 21,
    VR_EMFILE = 24,
    VR_ENOSPC = 28,
    VR_EROFS = 30,
    VR_ENOTEMPTY = 39,
};
