// The struct module: calcsize, pack, pack_into, unpack, unpack_from.
#include "shared-module/struct/__init__.h"

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Converts between Python values and packed bytes by checking arguments here and leaving the
// format handling to the shared module. Each function turns its buffer into a start and an end
// pointer, and the shared code works between the two. The variants with an offset send it through
// buffer_offset first, so the start pointer cannot lie outside the buffer. Formats must be strings
// or they are rejected before use.
vr_obj_t struct_calcsize(vr_obj_t fmt) {
    return vr_obj_new_int_from_uint((vr_uint_t)shared_modules_struct_calcsize(vr_arg_validate_type_string(fmt, VR_QSTR_format)));
}
VR_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

vr_obj_t struct_pack(size_t n_args, const vr_obj_t *args) {
    vr_obj_t fmt = vr_arg_validate_type_string(args[0], VR_QSTR_format);
    size_t size = shared_modules_struct_calcsize(fmt);
    // The result is allocated at its exact final size and filled in place. Writing into a bytes
    // object is acceptable only because no Python code has seen it yet.
    vr_obj_t bytes = vr_obj_new_bytes_of_zeros(size);
    vr_obj_str_t *s = VR_OBJ_CAST(vr_obj_str_t, bytes);
    byte *p = (byte *)s->data;
    // args[0] is the format, so the values to pack start one entry later and number one less.
    shared_modules_struct_pack_into(fmt, p, p + size, n_args - 1, args + 1);
    return bytes;
}
VR_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// A start offset into a buffer of len bytes; negative counts from the end.
size_t buffer_offset(vr_int_t offset, size_t len) {
    // With 10 bytes, -3 becomes 7, while -12 becomes -2 and raises.
    if (offset < 0) {
        offset += (vr_int_t)len;
        if (offset < 0) {
            vr_raise_RuntimeError(VR_ERROR_TEXT("buffer too small"));
        }
    }
    // An offset equal to len is allowed and leaves an empty range: with 10 bytes, 10 passes and 11
    // raises. Whether the format fits is for the shared code, which gets the end pointer.
    if ((size_t)offset > len) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("buffer too small"));
    }
    return (size_t)offset;
}

vr_obj_t struct_pack_into(size_t n_args, const vr_obj_t *args) {
    vr_obj_t fmt = vr_arg_validate_type_string(args[0], VR_QSTR_format);
    vr_buffer_info_t info;
    vr_get_buffer_raise(args[1], &info, VR_BUFFER_WRITE);
    size_t off = buffer_offset(vr_obj_get_int(args[2]), info.len);
    byte *p = (byte *)info.buf;
    // The end pointer is that of the whole buffer, not of the packed size. Three fixed arguments
    // come before the values.
    shared_modules_struct_pack_into(fmt, p + off, p + info.len, n_args - 3, args + 3);
    return vr_const_none;
}
// The minimum of 3 keeps args[2] readable and n_args - 3 from wrapping below zero.
VR_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

vr_obj_t struct_unpack(vr_obj_t fmt, vr_obj_t data) {
    vr_buffer_info_t info;
    vr_get_buffer_raise(data, &info, VR_BUFFER_READ);
    const byte *p = (const byte *)info.buf;
    // The flag is true here and false in unpack_from: Python's unpack wants data of exactly the
    // format's size, while unpack_from accepts extra bytes after it.
    return shared_modules_struct_unpack_from(vr_arg_validate_type_string(fmt, VR_QSTR_format), p, p + info.len, true);
}
VR_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

vr_obj_t struct_unpack_from(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_format, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_offset, VR_ARG_INT, {.u_int = 0}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_t fmt = vr_arg_validate_type_string(vals[ARG_format].u_obj, VR_QSTR_format);
    vr_buffer_info_t info;
    vr_get_buffer_raise(vals[ARG_buffer].u_obj, &info, VR_BUFFER_READ);
    // Defaults to 0, so without an offset the data is read from the start of the buffer.
    size_t off = buffer_offset(vals[ARG_offset].u_int, info.len);
    const byte *p = (const byte *)info.buf;
    return shared_modules_struct_unpack_from(fmt, p + off, p + info.len, false);
}
// The minimum is 0 because format and buffer may come as keywords; the argument parser raises if a
// required one is absent.
VR_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

const vr_rom_map_elem_t struct_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_struct)},
    {VR_ROM_QSTR(VR_QSTR_calcsize), VR_ROM_PTR(&struct_calcsize_obj)},
    {VR_ROM_QSTR(VR_QSTR_pack), VR_ROM_PTR(&struct_pack_obj)},
    {VR_ROM_QSTR(VR_QSTR_pack_into), VR_ROM_PTR(&struct_pack_into_obj)},
    {VR_ROM_QSTR(VR_QSTR_unpack), VR_ROM_PTR(&struct_unpack_obj)},
    {VR_ROM_QSTR(VR_QSTR_unpack_from), VR_ROM_PTR(&struct_unpack_from_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(struct_globals, struct_globals_table);

const vr_obj_module_t vr_module_struct = {{&vr_type_module}, (vr_obj_dict_t *)&struct_globals};
