// displayio.ColorConverter(*, input_colorspace=Colorspace.RGB888, dither=False)
// and the Colorspace enumeration.
#include "shared-module/displayio/ColorConverter.h"

#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/hw_enum.h"

// Members in the order the module lists them; the numbers are the converter's.
HW_ENUM_VALUE(displayio_colorspace_RGB888_obj, displayio_colorspace_type, displayio, RGB888, DISPLAYIO_COLORSPACE_RGB888);
HW_ENUM_VALUE(displayio_colorspace_RGB565_obj, displayio_colorspace_type, displayio, RGB565, DISPLAYIO_COLORSPACE_RGB565);
HW_ENUM_VALUE(displayio_colorspace_RGB565_SWAPPED_obj, displayio_colorspace_type, displayio, RGB565_SWAPPED,
              DISPLAYIO_COLORSPACE_RGB565_SWAPPED);
HW_ENUM_VALUE(displayio_colorspace_RGB555_obj, displayio_colorspace_type, displayio, RGB555, DISPLAYIO_COLORSPACE_RGB555);
HW_ENUM_VALUE(displayio_colorspace_RGB555_SWAPPED_obj, displayio_colorspace_type, displayio, RGB555_SWAPPED,
              DISPLAYIO_COLORSPACE_RGB555_SWAPPED);
HW_ENUM_VALUE(displayio_colorspace_BGR565_obj, displayio_colorspace_type, displayio, BGR565, DISPLAYIO_COLORSPACE_BGR565);
HW_ENUM_VALUE(displayio_colorspace_BGR565_SWAPPED_obj, displayio_colorspace_type, displayio, BGR565_SWAPPED,
              DISPLAYIO_COLORSPACE_BGR565_SWAPPED);
HW_ENUM_VALUE(displayio_colorspace_BGR555_obj, displayio_colorspace_type, displayio, BGR555, DISPLAYIO_COLORSPACE_BGR555);
HW_ENUM_VALUE(displayio_colorspace_BGR555_SWAPPED_obj, displayio_colorspace_type, displayio, BGR555_SWAPPED,
              DISPLAYIO_COLORSPACE_BGR555_SWAPPED);
HW_ENUM_VALUE(displayio_colorspace_L8_obj, displayio_colorspace_type, displayio, L8, DISPLAYIO_COLORSPACE_L8);

namespace {

const vr_rom_map_elem_t colorspace_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_RGB888), VR_ROM_PTR(&displayio_colorspace_RGB888_obj)},
    {VR_ROM_QSTR(VR_QSTR_RGB565), VR_ROM_PTR(&displayio_colorspace_RGB565_obj)},
    {VR_ROM_QSTR(VR_QSTR_RGB565_SWAPPED), VR_ROM_PTR(&displayio_colorspace_RGB565_SWAPPED_obj)},
    {VR_ROM_QSTR(VR_QSTR_RGB555), VR_ROM_PTR(&displayio_colorspace_RGB555_obj)},
    {VR_ROM_QSTR(VR_QSTR_RGB555_SWAPPED), VR_ROM_PTR(&displayio_colorspace_RGB555_SWAPPED_obj)},
    {VR_ROM_QSTR(VR_QSTR_BGR565), VR_ROM_PTR(&displayio_colorspace_BGR565_obj)},
    {VR_ROM_QSTR(VR_QSTR_BGR565_SWAPPED), VR_ROM_PTR(&displayio_colorspace_BGR565_SWAPPED_obj)},
    {VR_ROM_QSTR(VR_QSTR_BGR555), VR_ROM_PTR(&displayio_colorspace_BGR555_obj)},
    {VR_ROM_QSTR(VR_QSTR_BGR555_SWAPPED), VR_ROM_PTR(&displayio_colorspace_BGR555_SWAPPED_obj)},
    {VR_ROM_QSTR(VR_QSTR_L8), VR_ROM_PTR(&displayio_colorspace_L8_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(displayio_colorspace_locals_dict, colorspace_locals_table);
HW_ENUM_TYPE(displayio_colorspace_type, VR_QSTR_ColorSpace, displayio_colorspace_locals_dict);

namespace {

displayio_colorconverter_t *get_cc(vr_obj_t self_in) { return VR_OBJ_CAST(displayio_colorconverter_t, self_in); }

vr_obj_t colorconverter_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    enum { ARG_input_colorspace, ARG_dither };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_input_colorspace, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_PTR(&displayio_colorspace_RGB888_obj)}},
        {VR_QSTR_dither, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    int32_t cs = hw_enum_value(vals[ARG_input_colorspace].u_obj, &displayio_colorspace_type, VR_QSTR_input_colorspace);
    displayio_colorconverter_t *self = vr_obj_malloc(displayio_colorconverter_t, type);
    common_hal_displayio_colorconverter_construct(self, vals[ARG_dither].u_bool, (displayio_colorspace_t)cs);
    return VR_OBJ_FROM_PTR(self);
}

uint32_t color_arg(vr_obj_t color) { return (uint32_t)vr_arg_validate_type_int(color, VR_QSTR_color); }

vr_obj_t colorconverter_convert(vr_obj_t self_in, vr_obj_t color) {
    return vr_obj_new_int_from_uint(common_hal_displayio_colorconverter_convert(get_cc(self_in), color_arg(color)));
}
VR_DEFINE_CONST_FUN_OBJ_2(colorconverter_convert_obj, colorconverter_convert);

vr_obj_t colorconverter_make_transparent(vr_obj_t self_in, vr_obj_t color) {
    common_hal_displayio_colorconverter_make_transparent(get_cc(self_in), color_arg(color));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_transparent_obj, colorconverter_make_transparent);

vr_obj_t colorconverter_make_opaque(vr_obj_t self_in, vr_obj_t color) {
    common_hal_displayio_colorconverter_make_opaque(get_cc(self_in), (uint32_t)vr_obj_get_int(color));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_opaque_obj, colorconverter_make_opaque);

vr_obj_t colorconverter_get_dither(vr_obj_t self_in) {
    return VR_OBJ_NEW_BOOL(common_hal_displayio_colorconverter_get_dither(get_cc(self_in)));
}
VR_DEFINE_CONST_FUN_OBJ_1(colorconverter_get_dither_obj, colorconverter_get_dither);
vr_obj_t colorconverter_set_dither(vr_obj_t self_in, vr_obj_t dither) {
    common_hal_displayio_colorconverter_set_dither(get_cc(self_in), vr_obj_is_true(dither));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(colorconverter_set_dither_obj, colorconverter_set_dither);
VR_DEFINE_CONST_PROPERTY_GETSET(colorconverter_dither_obj, &colorconverter_get_dither_obj,
                                &colorconverter_set_dither_obj);

const vr_rom_map_elem_t colorconverter_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_convert), VR_ROM_PTR(&colorconverter_convert_obj)},
    {VR_ROM_QSTR(VR_QSTR_dither), VR_ROM_PTR(&colorconverter_dither_obj)},
    {VR_ROM_QSTR(VR_QSTR_make_transparent), VR_ROM_PTR(&colorconverter_make_transparent_obj)},
    {VR_ROM_QSTR(VR_QSTR_make_opaque), VR_ROM_PTR(&colorconverter_make_opaque_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(displayio_colorconverter_locals_dict, colorconverter_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(displayio_colorconverter_type, VR_QSTR_ColorConverter, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, colorconverter_make_new, locals_dict, &displayio_colorconverter_locals_dict);
