// The aesio module: AES(key, mode=MODE_ECB, IV=None, counter=None, segment_size=8).
#include "shared-module/aesio/aes.h"

#include <cstring>

#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Gives Python code an AES object whose methods check their arguments and then hand raw bytes to
// the common_hal functions, which do the cipher work. The constructor and rekey share one check of
// key and IV, and the constructor and the mode setter share one check of the mode. Both crypt
// methods run through a single function that takes the direction as a flag. The object carries the
// state between calls: its mode is read on each crypt call to choose the length rule.
aesio_aes_obj_t *get_aes(vr_obj_t self_in) { return VR_OBJ_CAST(aesio_aes_obj_t, self_in); }

// Compares at full integer width and narrows only afterwards. Casting first would let AES_MODE_CBC
// + 256 pass as CBC.
uint8_t validate_mode(vr_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        vr_raise_NotImplementedError_varg(VR_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return (uint8_t)mode;
}

// Checks the key and IV and only then rekeys, so a refused call changes nothing.
void rekey_checked(aesio_aes_obj_t *self, vr_obj_t key_in, vr_obj_t iv_in) {
    vr_buffer_info_t key;
    vr_get_buffer_raise(key_in, &key, VR_BUFFER_READ);
    // These are the AES-128, AES-192 and AES-256 key lengths; a 20-byte key raises here, before
    // the object is touched.
    if (key.len != 16 && key.len != 24 && key.len != 32) {
        vr_raise_ValueError(VR_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    // Stays null when the caller gave no IV, which is how the rekey call is told that there is
    // none.
    const uint8_t *iv = nullptr;
    if (iv_in != vr_const_none && iv_in != VR_OBJ_NULL) {
        // An IV that is not a buffer must not silently mean a zero IV.
        vr_buffer_info_t ivb;
        vr_get_buffer_raise(iv_in, &ivb, VR_BUFFER_READ);
        // The length must be exactly one AES block, so an empty buffer is refused and does not
        // count as a missing IV.
        vr_arg_validate_length(ivb.len, 16, VR_QSTR_IV);
        iv = (const uint8_t *)ivb.buf;
    }
    common_hal_aesio_aes_rekey(self, (const uint8_t *)key.buf, key.len, iv);
}

vr_obj_t aes_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_key, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_mode, VR_ARG_INT, {.u_int = AES_MODE_ECB}},
        {VR_QSTR_IV, VR_ARG_OBJ, {.u_obj = vr_const_none}},
        {VR_QSTR_counter, VR_ARG_OBJ, {.u_obj = vr_const_none}},
        {VR_QSTR_segment_size, VR_ARG_INT, {.u_int = 8}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The mode is checked before anything is allocated. The key and IV are checked later, so a bad
    // key raises while the new object is still unreachable for the caller.
    uint8_t mode = validate_mode(vals[ARG_mode].u_int);
    aesio_aes_obj_t *self = vr_obj_malloc(aesio_aes_obj_t, type);
    // The object has only just been allocated, so both contexts are put into a known state before
    // rekey_checked passes self on.
    memset(&self->enc, 0, sizeof(self->enc));
    memset(&self->dec, 0, sizeof(self->dec));
    rekey_checked(self, vals[ARG_key].u_obj, vals[ARG_IV].u_obj);
    common_hal_aesio_aes_set_mode(self, mode);
    self->counter = vals[ARG_counter].u_obj;
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t aes_rekey(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    enum { ARG_key, ARG_IV };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_key, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_IV, VR_ARG_OBJ, {.u_obj = vr_const_none}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    // args[0] is the AES object, so parsing starts one element later. The minimum of 1 argument in
    // the registration below keeps n_args - 1 from wrapping around.
    vr_arg_parse_all(n_args - 1, args + 1, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    rekey_checked(get_aes(args[0]), vals[ARG_key].u_obj, vals[ARG_IV].u_obj);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(aes_rekey_obj, 1, aes_rekey);

// src is copied into dest, which is then transformed in place.
vr_obj_t aes_crypt_into(vr_obj_t self_in, vr_obj_t src_in, vr_obj_t dest_in, bool encrypt) {
    aesio_aes_obj_t *self = get_aes(self_in);
    vr_buffer_info_t src;
    vr_buffer_info_t dest;
    vr_get_buffer_raise(src_in, &src, VR_BUFFER_READ);
    vr_get_buffer_raise(dest_in, &dest, VR_BUFFER_WRITE);
    // All length checks come before the copy, so a refused call leaves dest as it was.
    if (src.len != dest.len) {
        vr_raise_ValueError(VR_ERROR_TEXT("Source and dest must be the same length"));
    }
    if (self->mode == AES_MODE_ECB && src.len != 16) {
        vr_raise_ValueError(VR_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    // A length of 0 passes here, while ECB above accepts 16 and nothing else. For CBC, 32 bytes
    // pass and 24 do not. CTR has no length rule in this function.
    if (self->mode == AES_MODE_CBC && src.len % 16 != 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    // memmove and not memcpy, because src and dest may be the same buffer or overlapping views of
    // one buffer.
    memmove(dest.buf, src.buf, src.len);
    if (encrypt) {
        common_hal_aesio_aes_encrypt(self, (uint8_t *)dest.buf, dest.len);
    } else {
        common_hal_aesio_aes_decrypt(self, (uint8_t *)dest.buf, dest.len);
    }
    return vr_const_none;
}
vr_obj_t aes_encrypt_into(vr_obj_t self, vr_obj_t src, vr_obj_t dest) { return aes_crypt_into(self, src, dest, true); }
vr_obj_t aes_decrypt_into(vr_obj_t self, vr_obj_t src, vr_obj_t dest) { return aes_crypt_into(self, src, dest, false); }
VR_DEFINE_CONST_FUN_OBJ_3(aes_encrypt_into_obj, aes_encrypt_into);
VR_DEFINE_CONST_FUN_OBJ_3(aes_decrypt_into_obj, aes_decrypt_into);

vr_obj_t aes_get_mode(vr_obj_t self_in) { return VR_OBJ_NEW_SMALL_INT(get_aes(self_in)->mode); }
VR_DEFINE_CONST_FUN_OBJ_1(aes_get_mode_obj, aes_get_mode);
vr_obj_t aes_set_mode(vr_obj_t self_in, vr_obj_t mode) {
    // Runs the same mode check as the constructor, so an unsupported value raises before the
    // object changes.
    common_hal_aesio_aes_set_mode(get_aes(self_in), validate_mode(vr_obj_get_int(mode)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(aes_set_mode_obj, aes_set_mode);
// The three entries are getter, setter and deleter; the last is None, so mode can be read and
// assigned but not deleted.
const vr_obj_property_t aes_mode_obj = {
    {&vr_type_property}, {VR_ROM_PTR(&aes_get_mode_obj), VR_ROM_PTR(&aes_set_mode_obj), VR_ROM_NONE}};

const vr_rom_map_elem_t aes_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_encrypt_into), VR_ROM_PTR(&aes_encrypt_into_obj)},
    {VR_ROM_QSTR(VR_QSTR_decrypt_into), VR_ROM_PTR(&aes_decrypt_into_obj)},
    {VR_ROM_QSTR(VR_QSTR_rekey), VR_ROM_PTR(&aes_rekey_obj)},
    {VR_ROM_QSTR(VR_QSTR_mode), VR_ROM_PTR(&aes_mode_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(aesio_aes_locals_dict, aes_locals_table);

// The properties flag is needed because the locals table holds mode as a property object;
// attribute access must run its getter and setter.
VR_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, VR_QSTR_AES, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, aes_make_new, locals_dict, &aesio_aes_locals_dict);

namespace {

// Must list the same sizes that rekey_checked accepts, so change both together.
const vr_rom_obj_tuple_t<3> aesio_key_size_obj = {
    {&vr_type_tuple}, 3, {VR_ROM_INT(16), VR_ROM_INT(24), VR_ROM_INT(32)}};

const vr_rom_map_elem_t aesio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_aesio)},
    {VR_ROM_QSTR(VR_QSTR_AES), VR_ROM_PTR(&aesio_aes_type)},
    {VR_ROM_QSTR(VR_QSTR_MODE_ECB), VR_ROM_INT(AES_MODE_ECB)},
    {VR_ROM_QSTR(VR_QSTR_MODE_CBC), VR_ROM_INT(AES_MODE_CBC)},
    {VR_ROM_QSTR(VR_QSTR_MODE_CTR), VR_ROM_INT(AES_MODE_CTR)},
    {VR_ROM_QSTR(VR_QSTR_block_size), VR_ROM_INT(16)},
    {VR_ROM_QSTR(VR_QSTR_key_size), VR_ROM_PTR(&aesio_key_size_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(aesio_globals, aesio_globals_table);

const vr_obj_module_t vr_module_aesio = {{&vr_type_module}, (vr_obj_dict_t *)&aesio_globals};
