// The os module's Python face: argument conversion, then common_hal_os_*.
#include "shared-bindings/os/__init__.h"

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Shared by every function here that takes a path, and by getenv for its key. It raises before the
// common-hal call is made, so that layer can rely on receiving a C string.
const char *str_arg(vr_obj_t o) {
    if (!vr_obj_is_str(o)) {
        vr_raise_TypeError(VR_ERROR_TEXT("path must be str"));
    }
    return vr_obj_str_get_str(o);
}

vr_obj_t os_uname(void) { return common_hal_os_uname(); }
VR_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

vr_obj_t os_chdir(vr_obj_t path) {
    common_hal_os_chdir(str_arg(path));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

vr_obj_t os_getcwd(void) { return common_hal_os_getcwd(); }
VR_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

// The lookup and the choice of the fallback both happen in the common-hal call; without a second
// argument the fallback is None.
vr_obj_t os_getenv(size_t n_args, const vr_obj_t *args) {
    return common_hal_os_getenv(str_arg(args[0]), n_args > 1 ? args[1] : vr_const_none);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_getenv_obj, 1, 2, os_getenv);

vr_obj_t os_listdir(size_t n_args, const vr_obj_t *args) {
    if (n_args == 0) {
        // With no argument the current directory is listed: getcwd's result is a Python string, so
        // it is unpacked to a C string first.
        return common_hal_os_listdir(vr_obj_str_get_str(common_hal_os_getcwd()));
    }
    return common_hal_os_listdir(str_arg(args[0]));
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

vr_obj_t os_mkdir(vr_obj_t path) {
    common_hal_os_mkdir(str_arg(path));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

vr_obj_t os_remove(vr_obj_t path) {
    common_hal_os_remove(str_arg(path));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

// Both arguments are checked before the rename starts. C++ leaves the order of the two checks
// open, which does not matter as they raise the same error.
vr_obj_t os_rename(vr_obj_t old_path, vr_obj_t new_path) {
    common_hal_os_rename(str_arg(old_path), str_arg(new_path));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

vr_obj_t os_rmdir(vr_obj_t path) {
    common_hal_os_rmdir(str_arg(path));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

vr_obj_t os_stat(vr_obj_t path) { return common_hal_os_stat(str_arg(path)); }
VR_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

vr_obj_t os_statvfs(vr_obj_t path) { return common_hal_os_statvfs(str_arg(path)); }
VR_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

// Only the path is converted; times goes through unexamined, so its form is for the common-hal
// function to check.
vr_obj_t os_utime(vr_obj_t path, vr_obj_t times) {
    common_hal_os_utime(str_arg(path), times);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

vr_obj_t os_sync(void) {
    common_hal_os_sync();
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

vr_obj_t os_urandom(vr_obj_t size_in) {
    vr_int_t size = vr_obj_get_int(size_in);
    // A negative size has to be stopped here: cast to size_t, -1 would ask for an enormous buffer.
    if (size < 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("negative count"));
    }
    vstr_t v;
    // Sets the length at once, not just the capacity, so the random bytes can be written directly
    // into the buffer that then becomes the bytes object. A size of 0 takes the same path.
    vstr_init_len(&v, (size_t)size);
    // False means that the board has no random source, and the script gets NotImplementedError
    // instead of a buffer with undefined contents.
    if (!common_hal_os_urandom((uint8_t *)v.buf, (uint32_t)size)) {
        vr_raise_NotImplementedError(VR_ERROR_TEXT("No hardware random available"));
    }
    return vr_obj_new_bytes_from_vstr(&v);
}
VR_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// remove and unlink share one function object, so a change to os_remove affects both. sep is an
// interned string, not a function, and is read without a call.
const vr_rom_map_elem_t os_module_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_os)},
    {VR_ROM_QSTR(VR_QSTR_uname), VR_ROM_PTR(&os_uname_obj)},
    {VR_ROM_QSTR(VR_QSTR_chdir), VR_ROM_PTR(&os_chdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_getcwd), VR_ROM_PTR(&os_getcwd_obj)},
    {VR_ROM_QSTR(VR_QSTR_getenv), VR_ROM_PTR(&os_getenv_obj)},
    {VR_ROM_QSTR(VR_QSTR_listdir), VR_ROM_PTR(&os_listdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_mkdir), VR_ROM_PTR(&os_mkdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_remove), VR_ROM_PTR(&os_remove_obj)},
    {VR_ROM_QSTR(VR_QSTR_rename), VR_ROM_PTR(&os_rename_obj)},
    {VR_ROM_QSTR(VR_QSTR_rmdir), VR_ROM_PTR(&os_rmdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_stat), VR_ROM_PTR(&os_stat_obj)},
    {VR_ROM_QSTR(VR_QSTR_statvfs), VR_ROM_PTR(&os_statvfs_obj)},
    {VR_ROM_QSTR(VR_QSTR_unlink), VR_ROM_PTR(&os_remove_obj)},
    {VR_ROM_QSTR(VR_QSTR_utime), VR_ROM_PTR(&os_utime_obj)},
    {VR_ROM_QSTR(VR_QSTR_sync), VR_ROM_PTR(&os_sync_obj)},
    {VR_ROM_QSTR(VR_QSTR_urandom), VR_ROM_PTR(&os_urandom_obj)},
    {VR_ROM_QSTR(VR_QSTR_sep), VR_ROM_QSTR(VR_QSTR__slash_)},
};
VR_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

}  // namespace

// Defined outside the unnamed namespace, as the one name of this module that the rest of the
// program needs.
const vr_obj_module_t vr_module_os = {
    {&vr_type_module},
    (vr_obj_dict_t *)&os_module_globals,
};
