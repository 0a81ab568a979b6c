// displayio.Bitmap(width, height, value_count).
#include "shared-module/displayio/Bitmap.h"

#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

// Every method except deinit gets its bitmap through here, so using a deinitialised bitmap raises
// before any of its fields are read.
displayio_bitmap_t *get_bitmap(vr_obj_t self_in) {
    displayio_bitmap_t *self = VR_OBJ_CAST(displayio_bitmap_t, self_in);
    if (common_hal_displayio_bitmap_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

vr_obj_t bitmap_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 3, 3, false);
    // Sizes stop at 32767 so that coordinates fit the int16_t used for pixels and areas. Zero is
    // allowed and gives an empty bitmap.
    uint32_t width = (uint32_t)vr_arg_validate_int_range(vr_obj_get_int(args[0]), 0, 32767, VR_QSTR_width);
    uint32_t height = (uint32_t)vr_arg_validate_int_range(vr_obj_get_int(args[1]), 0, 32767, VR_QSTR_height);
    uint32_t value_count =
        (uint32_t)vr_arg_validate_int_range(vr_obj_get_int(args[2]), 1, 65536, VR_QSTR_value_count);
    uint32_t bits = 1;
    // Finds the smallest width that holds value_count - 1, trying 1, 2, 4, 8, then 16 bits. For 17
    // values, 16 >> 4 is still 1, so the result is 8; for 257, 256 >> 8 is 1, so it is 16. The
    // upper limit of 65536 means 16 is always enough.
    while ((value_count - 1) >> bits) {
        bits = bits < 8 ? bits << 1 : bits + 8;
    }
    displayio_bitmap_t *self = vr_obj_malloc(displayio_bitmap_t, type);
    common_hal_displayio_bitmap_construct(self, width, height, bits);
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t bitmap_get_width(vr_obj_t self) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_width(get_bitmap(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(bitmap_get_width_obj, bitmap_get_width);
// Getter only: width, height and bits_per_value are fixed at construction and read-only from
// Python.
VR_DEFINE_CONST_PROPERTY_GETTER(bitmap_width_obj, &bitmap_get_width_obj);

vr_obj_t bitmap_get_height(vr_obj_t self) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_height(get_bitmap(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(bitmap_get_height_obj, bitmap_get_height);
VR_DEFINE_CONST_PROPERTY_GETTER(bitmap_height_obj, &bitmap_get_height_obj);

vr_obj_t bitmap_get_bits_per_value(vr_obj_t self) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_bits_per_value(get_bitmap(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(bitmap_get_bits_per_value_obj, bitmap_get_bits_per_value);
VR_DEFINE_CONST_PROPERTY_GETTER(bitmap_bits_per_value_obj, &bitmap_get_bits_per_value_obj);

// A value for fill or item assignment: 0 .. 2**bits - 1.
uint32_t validate_value(displayio_bitmap_t *self, vr_obj_t value_in) {
    // The limit follows the bit width, not the value_count given at construction: a bitmap made
    // for 3 values has 2 bits and accepts 0 to 3. The shift is done in long long, and at 32 bits
    // the limit is the largest positive 32-bit signed number.
    vr_int_t max = self->bits_per_value >= 32 ? 0x7FFFFFFF : (vr_int_t)((1ll << self->bits_per_value) - 1);
    return (uint32_t)vr_arg_validate_int_range(vr_obj_get_int(value_in), 0, max, VR_QSTR_value);
}

vr_obj_t bitmap_fill(vr_obj_t self_in, vr_obj_t value_in) {
    displayio_bitmap_t *self = get_bitmap(self_in);
    common_hal_displayio_bitmap_fill(self, validate_value(self, value_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(bitmap_fill_obj, bitmap_fill);

// Unlike the DigitalInOut methods, self is parsed as the first entry of the table, so all
// arguments are passed on unshifted.
vr_obj_t bitmap_dirty(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_self, ARG_x1, ARG_y1, ARG_x2, ARG_y2 };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_self, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x1, VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y1, VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_x2, VR_ARG_INT, {.u_int = -1}},
        {VR_QSTR_y2, VR_ARG_INT, {.u_int = -1}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    displayio_bitmap_t *self = get_bitmap(vals[ARG_self].u_obj);
    // -1 stands for the bitmap's edge, so dirty() without arguments covers 0, 0 to width, height.
    // Only -1 has this meaning; other negative numbers are passed on as coordinates.
    vr_int_t x2 = vals[ARG_x2].u_int == -1 ? self->width : vals[ARG_x2].u_int;
    vr_int_t y2 = vals[ARG_y2].u_int == -1 ? self->height : vals[ARG_y2].u_int;
    // Coordinates beyond the 16-bit area fields are clamped before narrowing so
    // that a huge argument cannot wrap around into the bitmap.
    auto clamp16 = [](vr_int_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    // For example, x1 = 70000 becomes 32767, whereas a bare cast to int16_t would give 4464.
    displayio_area_t a = {clamp16(vals[ARG_x1].u_int), clamp16(vals[ARG_y1].u_int), clamp16(x2), clamp16(y2),
                          nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmap_dirty_obj, 1, bitmap_dirty);

// Does not use get_bitmap, so calling deinit again raises no deinited error here.
vr_obj_t bitmap_deinit(vr_obj_t self_in) {
    common_hal_displayio_bitmap_deinit(VR_OBJ_CAST(displayio_bitmap_t, self_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(bitmap_deinit_obj, bitmap_deinit);

// One handler serves three operations, told apart by `value`: VR_OBJ_NULL deletes, VR_OBJ_SENTINEL
// reads, and anything else is the value to store. The index is either an (x, y) pair or a single
// number.
vr_obj_t bitmap_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    displayio_bitmap_t *self = get_bitmap(self_in);
    if (value == VR_OBJ_NULL) {
        vr_raise_AttributeError(VR_ERROR_TEXT("Cannot delete values"));
    }
    if (vr_obj_is_type(index, &vr_type_slice)) {
        vr_raise_NotImplementedError(VR_ERROR_TEXT("Slices not supported"));
    }
    vr_int_t x, y;
    if (vr_obj_is_type(index, &vr_type_tuple) || vr_obj_is_type(index, &vr_type_list)) {
        vr_obj_t *items;
        vr_obj_get_array_fixed_n(index, 2, &items);
        x = vr_obj_get_int(items[0]);
        y = vr_obj_get_int(items[1]);
        // Negative coordinates are rejected, not counted from the end as in Python lists.
        if (x < 0 || x >= self->width) {
            vr_raise_IndexError_varg(VR_ERROR_TEXT("%q must be %d-%d"), VR_QSTR_x, 0, (int)self->width - 1);
        }
        if (y < 0 || y >= self->height) {
            vr_raise_IndexError_varg(VR_ERROR_TEXT("%q must be %d-%d"), VR_QSTR_y, 0, (int)self->height - 1);
        }
    } else {
        vr_int_t i = vr_obj_get_int(index);
        // With the constructor's limits the product is at most 32767 * 32767 = 1073676289, which
        // fits a signed 32-bit integer.
        vr_int_t n = (vr_int_t)self->width * self->height;
        // This also protects the division below: an empty bitmap has n = 0, so every index is
        // rejected before width can be a zero divisor.
        if (i < 0 || i >= n) {
            vr_raise_IndexError_varg(VR_ERROR_TEXT("%q must be %d-%d"), VR_QSTR_index, 0, (int)(n - 1));
        }
        // Pixels are numbered row by row. In a bitmap 10 wide, index 23 is x = 3, y = 2.
        x = i % self->width;
        y = i / self->width;
    }
    if (value == VR_OBJ_SENTINEL) {
        return vr_obj_new_int_from_uint(common_hal_displayio_bitmap_get_pixel(self, (int16_t)x, (int16_t)y));
    }
    // The range checks above guarantee that x and y survive the narrowing to int16_t. The value is
    // validated before the write, so a bad one leaves the pixel unchanged.
    uint32_t v = validate_value(self, value);
    common_hal_displayio_bitmap_set_pixel(self, (int16_t)x, (int16_t)y, v);
    return vr_const_none;
}

// Buffer protocol hook: nonzero reports that no buffer is available for the requested flags, 0
// that bufinfo is filled in.
int bitmap_get_buffer(vr_obj_t self_in, vr_buffer_info_t *bufinfo, unsigned flags) {
    displayio_bitmap_t *self = get_bitmap(self_in);
    if (!common_hal_displayio_bitmap_get_buffer(self, &bufinfo->buf, &bufinfo->len, flags)) {
        return 1;
    }
    // The typecode gives the element size seen by users of the buffer. Pixels of 8 bits or fewer
    // are exposed as bytes, so with 1, 2 or 4 bits an element is not a single pixel.
    bufinfo->typecode = self->bits_per_value == 16 ? 'H' : self->bits_per_value == 32 ? 'I' : 'B';
    return 0;
}

const vr_rom_map_elem_t bitmap_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&bitmap_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&bitmap_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_bits_per_value), VR_ROM_PTR(&bitmap_bits_per_value_obj)},
    {VR_ROM_QSTR(VR_QSTR_fill), VR_ROM_PTR(&bitmap_fill_obj)},
    {VR_ROM_QSTR(VR_QSTR_dirty), VR_ROM_PTR(&bitmap_dirty_obj)},
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&bitmap_deinit_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(displayio_bitmap_locals_dict, bitmap_locals_table);

// Indexing and buffer access are wired up as type slots, which is why they do not appear in the
// locals table.
VR_DEFINE_CONST_OBJ_TYPE(displayio_bitmap_type, VR_QSTR_Bitmap, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, bitmap_make_new, subscr, bitmap_subscr, buffer, bitmap_get_buffer,
    locals_dict, &displayio_bitmap_locals_dict);
