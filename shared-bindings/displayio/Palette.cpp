// displayio.Palette(color_count, *, dither=False).
#include "shared-module/displayio/Palette.h"

#include "py/objarray.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

displayio_palette_t *get_palette(vr_obj_t self_in) { return VR_OBJ_CAST(displayio_palette_t, self_in); }

vr_obj_t palette_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    enum { ARG_color_count, ARG_dither };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_color_count, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_dither, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_int_t count = vr_arg_validate_int_range(vals[ARG_color_count].u_int, 1, 32767, VR_QSTR_color_count);
    displayio_palette_t *self = vr_obj_malloc(displayio_palette_t, type);
    common_hal_displayio_palette_construct(self, (uint16_t)count, vals[ARG_dither].u_bool);
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t palette_unary_op(unsigned op, vr_obj_t self_in) {
    displayio_palette_t *self = get_palette(self_in);
    switch (op) {
        case VR_UNARY_OP_BOOL: return vr_const_true;
        case VR_UNARY_OP_LEN: return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_palette_get_len(self));
        default: return VR_OBJ_NULL;
    }
}

// A colour: an integer 0..0xFFFFFF, 3 or 4 bytes, or a tuple/list of them.
uint32_t color_from_obj(vr_obj_t value) {
    if (vr_obj_is_type(value, &vr_type_tuple) || vr_obj_is_type(value, &vr_type_list)) {
        value = vr_call_function_1(VR_OBJ_FROM_PTR(&vr_type_bytes), value);
    }
    vr_buffer_info_t info;
    // Text is not a colour, even though its bytes could be read as one.
    if (!vr_obj_is_str(value) && vr_get_buffer(value, &info, VR_BUFFER_READ)) {
        if (info.typecode != 'B' && info.typecode != 'b' && info.typecode != VR_ARRAY_TYPECODE_BYTEARRAY) {
            vr_raise_ValueError(VR_ERROR_TEXT("color buffer must be a bytearray or array of type 'b' or 'B'"));
        }
        if (info.len != 3 && info.len != 4) {
            vr_raise_ValueError(VR_ERROR_TEXT("color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)"));
        }
        const uint8_t *b = (const uint8_t *)info.buf;
        return ((uint32_t)b[0] << 16) | ((uint32_t)b[1] << 8) | b[2];
    }
    vr_int_t c;
    if (vr_obj_get_int_maybe(value, &c)) {
        if (c < 0 || c > 0xFFFFFF) {
            vr_raise_TypeError(VR_ERROR_TEXT("color must be between 0x000000 and 0xffffff"));
        }
        return (uint32_t)c;
    }
    vr_raise_TypeError(VR_ERROR_TEXT("color buffer must be a buffer or int"));
}

vr_obj_t palette_subscr(vr_obj_t self_in, vr_obj_t index_in, vr_obj_t value) {
    displayio_palette_t *self = get_palette(self_in);
    if (value == VR_OBJ_NULL || vr_obj_is_type(index_in, &vr_type_slice)) {
        return VR_OBJ_NULL;  // the generic "does not support" error
    }
    size_t index = vr_get_index(self->base.type, self->color_count, index_in, false);
    if (value == VR_OBJ_SENTINEL) {
        return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_palette_get_color(self, (uint32_t)index));
    }
    common_hal_displayio_palette_set_color(self, (uint32_t)index, color_from_obj(value));
    return vr_const_none;
}

uint32_t validate_palette_index(displayio_palette_t *self, vr_obj_t index_in) {
    vr_int_t i = vr_arg_validate_type_int(index_in, VR_QSTR_palette_index);
    return (uint32_t)vr_arg_validate_int_range(i, 0, (vr_int_t)self->color_count - 1, VR_QSTR_palette_index);
}

vr_obj_t palette_make_transparent(vr_obj_t self_in, vr_obj_t index_in) {
    displayio_palette_t *self = get_palette(self_in);
    common_hal_displayio_palette_make_transparent(self, validate_palette_index(self, index_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(palette_make_transparent_obj, palette_make_transparent);

vr_obj_t palette_make_opaque(vr_obj_t self_in, vr_obj_t index_in) {
    displayio_palette_t *self = get_palette(self_in);
    common_hal_displayio_palette_make_opaque(self, validate_palette_index(self, index_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(palette_make_opaque_obj, palette_make_opaque);

vr_obj_t palette_is_transparent(vr_obj_t self_in, vr_obj_t index_in) {
    displayio_palette_t *self = get_palette(self_in);
    return VR_OBJ_NEW_BOOL(common_hal_displayio_palette_is_transparent(self, validate_palette_index(self, index_in)));
}
VR_DEFINE_CONST_FUN_OBJ_2(palette_is_transparent_obj, palette_is_transparent);

vr_obj_t palette_get_dither(vr_obj_t self_in) {
    return VR_OBJ_NEW_BOOL(common_hal_displayio_palette_get_dither(get_palette(self_in)));
}
VR_DEFINE_CONST_FUN_OBJ_1(palette_get_dither_obj, palette_get_dither);
vr_obj_t palette_set_dither(vr_obj_t self_in, vr_obj_t dither) {
    common_hal_displayio_palette_set_dither(get_palette(self_in), vr_obj_is_true(dither));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(palette_set_dither_obj, palette_set_dither);
VR_DEFINE_CONST_PROPERTY_GETSET(palette_dither_obj, &palette_get_dither_obj, &palette_set_dither_obj);

const vr_rom_map_elem_t palette_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_dither), VR_ROM_PTR(&palette_dither_obj)},
    {VR_ROM_QSTR(VR_QSTR_make_transparent), VR_ROM_PTR(&palette_make_transparent_obj)},
    {VR_ROM_QSTR(VR_QSTR_make_opaque), VR_ROM_PTR(&palette_make_opaque_obj)},
    {VR_ROM_QSTR(VR_QSTR_is_transparent), VR_ROM_PTR(&palette_is_transparent_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(displayio_palette_locals_dict, palette_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(displayio_palette_type, VR_QSTR_Palette,
    VR_TYPE_FLAG_HAS_PROPERTIES | VR_TYPE_FLAG_ITER_IS_GETITER,
    make_new, palette_make_new, unary_op, palette_unary_op, subscr, palette_subscr,
    iter, vr_obj_generic_subscript_getiter, locals_dict, &displayio_palette_locals_dict);
