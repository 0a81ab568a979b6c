// The storage module: mounting volumes and the write rights of the drive.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Lets Python code mount and unmount FAT volumes, look up what is mounted, and choose whether the
// program or the USB host may write to a volume. Paths are made absolute first, so relative names
// follow the current directory. Mounting checks the target, calls the filesystem's own mount
// method, sets the write rights and only then adds the record to the mount table. Remounting
// changes just the rights of a volume already mounted. Erasing is handed to the supervisor, and
// switching the USB drive on or off is refused.
vr_obj_t storage_mount(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const vr_arg_t allowed[] = {
        {VR_QSTR_filesystem, VR_ARG_OBJ | VR_ARG_REQUIRED, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_mount_path, VR_ARG_OBJ | VR_ARG_REQUIRED, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_readonly, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
    };
    vr_arg_val_t a[3];
    vr_arg_parse_all(n_args, pos, kw, 3, allowed, a);
    vr_obj_t fs = a[ARG_filesystem].u_obj;
    // Later code casts this object to fs_user_mount_t, so any other type must be stopped here.
    if (!vr_obj_is_type(fs, &vr_fat_vfs_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q"), VR_QSTR_filesystem, VR_QSTR_VfsFat);
    }
    const char *path = common_hal_os_path_abspath(vr_obj_str_get_str(a[ARG_mount_path].u_obj));
    // Allocated before the filesystem is touched, so running out of memory here leaves both it and
    // the mount table as they were.
    vr_vfs_mount_t *rec = (vr_vfs_mount_t *)m_malloc(sizeof(vr_vfs_mount_t));
    // A mount point other than "/" must be an existing directory.
    if (strcmp(path, "/") != 0) {
        vr_obj_t st = VR_OBJ_NULL;
        nlr_buf_t nlr;
        // The stat raises when the path does not exist. The handler catches that so the caller
        // gets the clearer RuntimeError below.
        if (nlr_push(&nlr) == 0) {
            // Set for the lookups that name no mount (nothing mounted at "/"):
            // the stat below then fails with ENODEV instead of reading garbage.
            const char *rest = "/";
            vr_vfs_mount_t *m = vr_vfs_lookup_path(path, &rest);
            vr_obj_t r = vr_obj_new_str(rest, strlen(rest));
            // The stat goes to the volume that now holds the path, with the path relative to that
            // volume. With only "/" mounted, "/sd" is looked up there.
            st = vr_vfs_proxy_call(m, VR_QSTR_stat, 1, &r);
            nlr_pop();
        } else {
            // Set again so that the test below does not depend on what the local holds after the
            // jump.
            st = VR_OBJ_NULL;
        }
        size_t n = 0;
        vr_obj_t *items = nullptr;
        if (st != VR_OBJ_NULL) {
            vr_obj_tuple_get(st, &n, &items);
        }
        // The first item of a stat tuple is the mode, and 0x4000 is its directory bit. A failed
        // stat leaves n at 0, so items is not read.
        if (n == 0 || !(vr_obj_get_int(items[0]) & 0x4000)) {
            vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("Mount point directory missing"));
        }
    }
    const char *rest;
    vr_vfs_mount_t *existing = vr_vfs_lookup_path(path, &rest);
    // Refuses a path that is already a mount point: with a volume at "/sd", mounting there again
    // leaves rest as "/" and raises EPERM. A volume at "/" has length 1 and does not block the
    // mount.
    if (existing != VR_VFS_NONE && existing != VR_VFS_ROOT && existing->len != 1 && strcmp(rest, "/") == 0) {
        vr_raise_OSError(VR_EPERM);
    }
    vr_obj_t meth[4];
    // Fills the first two entries with the method and its self, so the arguments start at index 2.
    vr_load_method(fs, VR_QSTR_mount, meth);
    meth[2] = a[ARG_readonly].u_bool ? vr_const_true : vr_const_false;
    // The second argument of mount is mkfs; False means the volume is not formatted.
    meth[3] = vr_const_false;
    vr_call_method_n_kw(2, 0, meth);
    fs_user_mount_t *vfs = VR_OBJ_CAST(fs_user_mount_t, fs);
    // Write access goes to one side: read-only for the program means writable by the USB host, and
    // the other way round.
    filesystem_set_writable_by_usb(vfs, a[ARG_readonly].u_bool);
    filesystem_set_concurrent_write_protection(vfs, true);
    // The record keeps the pointer and not a copy, so the string has to live as long as the mount.
    rec->str = path;
    rec->len = strlen(path);
    rec->obj = fs;
    // Last on purpose: the volume becomes reachable by path only after its own mount call has
    // succeeded and its rights are set.
    vr_vfs_mount_record(rec);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 2, storage_mount);

vr_obj_t storage_umount(vr_obj_t mnt) {
    // A string is made absolute first; any other object is passed on unchanged, so a volume can
    // also be named by its filesystem object.
    if (vr_obj_is_str(mnt)) {
        mnt = vr_obj_new_str(common_hal_os_path_abspath(vr_obj_str_get_str(mnt)),
                             strlen(common_hal_os_path_abspath(vr_obj_str_get_str(mnt))));
    }
    vr_vfs_umount(mnt);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

vr_obj_t storage_remount(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable };
    static const vr_arg_t allowed[] = {
        {VR_QSTR_mount_path, VR_ARG_OBJ | VR_ARG_REQUIRED, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_readonly, VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_disable_concurrent_write_protection, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
    };
    vr_arg_val_t a[3];
    vr_arg_parse_all(n_args, pos, kw, 3, allowed, a);
    const char *path = common_hal_os_path_abspath(vr_obj_str_get_str(a[ARG_mount_path].u_obj));
    const char *rest = nullptr;
    fs_user_mount_t *vfs = filesystem_for_path(path, &rest);
    // The path must name the mount point itself. With a volume at "/sd", "/sd" is accepted, but
    // "/sd/logs" leaves "/logs" in rest and raises EINVAL.
    if (vfs == nullptr || (strcmp(path, "/") != 0 && rest != nullptr && strcmp(rest, "/") != 0 && rest[0] != '\0')) {
        vr_raise_OSError(VR_EINVAL);
    }
    filesystem_set_writable_by_usb(vfs, a[ARG_readonly].u_bool);
    // The keyword is phrased as a disable, so the value is inverted: protection is on unless the
    // caller passes True.
    filesystem_set_concurrent_write_protection(vfs, !a[ARG_disable].u_bool);
    blockdev_unlock(vfs);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

vr_obj_t storage_getmount(vr_obj_t path_in) {
    vr_vfs_mount_t *m = vr_vfs_find_mount(common_hal_os_path_abspath(vr_obj_str_get_str(path_in)));
    if (m == nullptr) {
        vr_raise_OSError(VR_EINVAL);
    }
    // Hands back the same object that was given to mount, not a new wrapper.
    return m->obj;
}
VR_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

vr_obj_t storage_erase_filesystem(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_extended, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t a[1];
    vr_arg_parse_all(n_args, pos, kw, 1, allowed, a);
    // Tested before anything is erased, so asking for the extended form raises with the volume
    // intact.
    if (vr_obj_is_true(a[0].u_obj)) {
        vr_raise_NotImplementedError_varg(VR_ERROR_TEXT("%q"), VR_QSTR_extended);
    }
    // The function has no return statement after this call and so relies on it not coming back.
    filesystem_erase_and_reset();
}
VR_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Shared by the enable and disable functions below; both raise RuntimeError whatever state the
// drive is in.
vr_obj_t storage_usb_drive_fixed(void) {
    vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("Cannot change USB drive now"));
}
VR_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_usb_drive_fixed);
VR_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_usb_drive_fixed);

const vr_rom_map_elem_t storage_module_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_storage)},
    {VR_ROM_QSTR(VR_QSTR_mount), VR_ROM_PTR(&storage_mount_obj)},
    {VR_ROM_QSTR(VR_QSTR_umount), VR_ROM_PTR(&storage_umount_obj)},
    {VR_ROM_QSTR(VR_QSTR_remount), VR_ROM_PTR(&storage_remount_obj)},
    {VR_ROM_QSTR(VR_QSTR_getmount), VR_ROM_PTR(&storage_getmount_obj)},
    {VR_ROM_QSTR(VR_QSTR_erase_filesystem), VR_ROM_PTR(&storage_erase_filesystem_obj)},
    {VR_ROM_QSTR(VR_QSTR_disable_usb_drive), VR_ROM_PTR(&storage_disable_usb_drive_obj)},
    {VR_ROM_QSTR(VR_QSTR_enable_usb_drive), VR_ROM_PTR(&storage_enable_usb_drive_obj)},
    {VR_ROM_QSTR(VR_QSTR_VfsFat), VR_ROM_PTR(&vr_fat_vfs_type)},
};
VR_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

}  // namespace

const vr_obj_module_t vr_module_storage = {
    {&vr_type_module},
    (vr_obj_dict_t *)&storage_module_globals,
};
