// The nvm module and its ByteArray type: len(), truth, items and slices of
// step 1; no deletion.
#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/nvm/ByteArray.h"

namespace {

// The length is fetched for any operator, then used for truth and len(). Other operators return
// VR_OBJ_NULL, which the runtime takes as unsupported.
vr_obj_t nvm_unary_op(unsigned op, vr_obj_t self_in) {
    uint32_t len = common_hal_nvm_bytearray_get_length(VR_OBJ_CAST(const nvm_bytearray_obj_t, self_in));
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(len != 0);
        case VR_UNARY_OP_LEN:
            return vr_obj_new_int_from_uint(len);
        default:
            return VR_OBJ_NULL;
    }
}

[[noreturn]] void flash_failed() { vr_raise_RuntimeError(VR_ERROR_TEXT("Error reading or writing non-volatile memory")); }

// One entry point serves reads, writes and deletion, told apart by value: VR_OBJ_NULL deletes,
// VR_OBJ_SENTINEL reads, and anything else is the object to store.
vr_obj_t nvm_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    const nvm_bytearray_obj_t *self = VR_OBJ_CAST(const nvm_bytearray_obj_t, self_in);
    if (value == VR_OBJ_NULL) {
        return VR_OBJ_NULL;  // deletion is not supported
    }
    uint32_t len = common_hal_nvm_bytearray_get_length(self);
    if (vr_obj_is_type(index, &vr_type_slice)) {
        vr_bound_slice_t s;
        if (!vr_seq_get_fast_slice_indexes(len, index, &s)) {
            vr_raise_NotImplementedError(VR_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // For nvm[10:14], n is 14 - 10 = 4. A stop at or before start gives 0 here, where a plain
        // unsigned subtraction could wrap to a huge length.
        uint32_t n = s.stop > s.start ? (uint32_t)(s.stop - s.start) : 0;
        if (value == VR_OBJ_SENTINEL) {
            vr_obj_t ba = vr_obj_new_bytearray_of_zeros(n);
            vr_buffer_info_t bi;
            vr_get_buffer_raise(ba, &bi, VR_BUFFER_WRITE);
            // An empty slice skips the flash call and returns an empty bytearray.
            if (n && !common_hal_nvm_bytearray_get_bytes(self, (uint32_t)s.start, n, (uint8_t *)bi.buf)) {
                flash_failed();
            }
            return ba;
        }
        // Lists and other iterables are refused: the write below needs one contiguous buffer.
        if (!vr_obj_is_type(value, &vr_type_array) && !vr_obj_is_type(value, &vr_type_bytearray) &&
            !vr_obj_is_type(value, &vr_type_memoryview) && !vr_obj_is_type(value, &vr_type_bytes)) {
            vr_raise_NotImplementedError(VR_ERROR_TEXT("array/bytes required on right side"));
        }
        vr_buffer_info_t src;
        vr_get_buffer_raise(value, &src, VR_BUFFER_READ);
        // Must come with the length test, because src.len counts bytes: two 16-bit items would
        // otherwise fit a 4-byte slice and store their raw memory layout.
        if (vr_array_typecode_size((unsigned)src.typecode) != 1) {
            vr_raise_ValueError(VR_ERROR_TEXT("Array values should be single bytes."));
        }
        // The memory cannot grow or shrink, so a slice assignment has to replace exactly as many
        // bytes as it covers.
        if (src.len != n) {
            vr_raise_ValueError(VR_ERROR_TEXT("Slice and value different lengths."));
        }
        if (n && !common_hal_nvm_bytearray_set_bytes(self, (uint32_t)s.start, (const uint8_t *)src.buf, n)) {
            flash_failed();
        }
        return vr_const_none;
    }
    // Resolves the index against the length before flash is touched, so the single-byte calls
    // below get a position inside the memory.
    size_t i = vr_get_index(&nvm_bytearray_type, len, index, false);
    if (value == VR_OBJ_SENTINEL) {
        uint8_t b;
        if (!common_hal_nvm_bytearray_get_bytes(self, (uint32_t)i, 1, &b)) {
            flash_failed();
        }
        return VR_OBJ_NEW_SMALL_INT(b);
    }
    vr_int_t v = vr_obj_get_int(value);
    // Tested before the cast, which would otherwise store 256 as 0.
    if (v < 0 || v > 255) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be %d-%d"), VR_QSTR_bytes, 0, 255);
    }
    uint8_t b = (uint8_t)v;
    if (!common_hal_nvm_bytearray_set_bytes(self, (uint32_t)i, &b, 1)) {
        flash_failed();
    }
    return vr_const_none;
}

}  // namespace

// Only unary_op and subscr are filled, so there is no constructor here; scripts use the one
// instance defined below.
VR_DEFINE_CONST_OBJ_TYPE(nvm_bytearray_type, VR_QSTR_ByteArray, VR_TYPE_FLAG_NONE, unary_op, nvm_unary_op, subscr,
                         nvm_subscr);

const nvm_bytearray_obj_t common_hal_mcu_nvm_obj = {{&nvm_bytearray_type}};

namespace {
const vr_rom_map_elem_t nvm_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_nvm)},
    {VR_ROM_QSTR(VR_QSTR_ByteArray), VR_ROM_PTR(&nvm_bytearray_type)},
};
}  // namespace
VR_DEFINE_CONST_DICT(nvm_module_globals, nvm_globals_table);
const vr_obj_module_t vr_module_nvm = {{&vr_type_module}, (vr_obj_dict_t *)&nvm_module_globals};
