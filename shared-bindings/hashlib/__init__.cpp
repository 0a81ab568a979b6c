// The hashlib module: hashlib.new("sha1" | "sha256", data=None).
#include "shared-module/hashlib/Hash.h"

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Scripts pick SHA-1 or SHA-256 by name through new(), which allocates a Hash object, initialises
// it for that algorithm and may feed it a first piece of data. Later update() calls add the bytes
// of a buffer object to the same hash, and digest() hands the result back as bytes. The hashing is
// done by the common_hal functions; the code here checks arguments, converts objects and publishes
// the type and the module through constant tables.
hashlib_hash_obj_t *get_hash(vr_obj_t self_in) { return VR_OBJ_CAST(hashlib_hash_obj_t, self_in); }

vr_obj_t hash_update(vr_obj_t self_in, vr_obj_t data) {
    vr_buffer_info_t info;
    vr_get_buffer_raise(data, &info, VR_BUFFER_READ);
    common_hal_hashlib_hash_update(get_hash(self_in), (const uint8_t *)info.buf, info.len);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(hash_update_obj, hash_update);

vr_obj_t hash_digest(vr_obj_t self_in) {
    hashlib_hash_obj_t *self = get_hash(self_in);
    // Sized for the larger algorithm: SHA-256 gives 32 bytes and SHA-1 gives 20. Only the first n
    // bytes are copied into the result, so a SHA-1 digest leaves out the 12 unused bytes at the
    // end.
    uint8_t out[32];
    size_t n = common_hal_hashlib_hash_get_digest_size(self);
    common_hal_hashlib_hash_digest(self, out, sizeof(out));
    return vr_obj_new_bytes(out, n);
}
VR_DEFINE_CONST_FUN_OBJ_1(hash_digest_obj, hash_digest);

vr_obj_t hash_get_digest_size(vr_obj_t self_in) {
    return VR_OBJ_NEW_SMALL_INT((vr_int_t)common_hal_hashlib_hash_get_digest_size(get_hash(self_in)));
}
VR_DEFINE_CONST_FUN_OBJ_1(hash_get_digest_size_obj, hash_get_digest_size);
// Only the getter slot is filled, which makes digest_size read-only.
const vr_obj_property_t hash_digest_size_obj = {
    {&vr_type_property}, {VR_ROM_PTR(&hash_get_digest_size_obj), VR_ROM_NONE, VR_ROM_NONE}};

const vr_rom_map_elem_t hash_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_digest_size), VR_ROM_PTR(&hash_digest_size_obj)},
    {VR_ROM_QSTR(VR_QSTR_update), VR_ROM_PTR(&hash_update_obj)},
    {VR_ROM_QSTR(VR_QSTR_digest), VR_ROM_PTR(&hash_digest_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hash_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, VR_QSTR_Hash, VR_TYPE_FLAG_HAS_PROPERTIES,
    locals_dict, &hashlib_hash_locals_dict);

namespace {

vr_obj_t hashlib_new(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_name, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_data, VR_ARG_OBJ, {.u_obj = vr_const_none}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);

    hashlib_hash_obj_t *self = vr_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    const char *name = vr_obj_str_get_str(vr_arg_validate_type_string(vals[ARG_name].u_obj, VR_QSTR_name));
    // The match is exact and case-sensitive: "SHA256" or "sha-256" falls through to the
    // ValueError.
    if (strcmp(name, "sha1") == 0) {
        common_hal_hashlib_hash_init(self, HASHLIB_SHA1);
    } else if (strcmp(name, "sha256") == 0) {
        common_hal_hashlib_hash_init(self, HASHLIB_SHA256);
    } else {
        vr_raise_msg_varg(&vr_type_ValueError, VR_ERROR_TEXT("unsupported hash algorithm %s"), name);
    }
    // Initial data takes the same path as update(), so new("sha1", b"ab") equals new("sha1")
    // followed by update(b"ab"), and a non-buffer argument raises in the same place.
    if (vals[ARG_data].u_obj != vr_const_none) {
        hash_update(VR_OBJ_FROM_PTR(self), vals[ARG_data].u_obj);
    }
    return VR_OBJ_FROM_PTR(self);
}
VR_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 0, hashlib_new);

const vr_rom_map_elem_t hashlib_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_hashlib)},
    {VR_ROM_QSTR(VR_QSTR_new), VR_ROM_PTR(&hashlib_new_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(hashlib_globals, hashlib_globals_table);

const vr_obj_module_t vr_module_hashlib = {{&vr_type_module}, (vr_obj_dict_t *)&hashlib_globals};
