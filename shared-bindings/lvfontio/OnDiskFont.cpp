// lvfontio.OnDiskFont(file_path, max_glyphs=100): a font file in the LVGL
// binary format on a mounted FAT drive, for terminalio.Terminal.
#include "shared-module/lvfontio/OnDiskFont.h"

#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Scripts open a font file by path and get an object that offers the font's glyph bitmap and its
// bounding box. The constructor checks the path and the glyph limit, then lets the common_hal code
// build the font in a newly allocated object. Both accessors reach the font through one helper
// that rejects an object already deinitialised.
vr_obj_t ondiskfont_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    enum { ARG_file_path, ARG_max_glyphs };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_file_path, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_max_glyphs, VR_ARG_INT, {.u_int = 100}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_t path = vr_arg_validate_type_string(vals[ARG_file_path].u_obj, VR_QSTR_file_path);
    // At least one glyph is required, and the upper limit is the largest uint16_t. Without it the
    // cast below would wrap, turning 65536 into 0.
    vr_int_t max_glyphs = vr_arg_validate_int_range(vals[ARG_max_glyphs].u_int, 1, 65535, VR_QSTR_max_glyphs);
    lvfontio_ondiskfont_t *self = vr_obj_malloc(lvfontio_ondiskfont_t, type);
    common_hal_lvfontio_ondiskfont_construct(self, vr_obj_str_get_str(path), (uint16_t)max_glyphs, true);
    return VR_OBJ_FROM_PTR(self);
}

// Both accessors must go through this helper instead of casting the object themselves; it raises
// ValueError before the state of a released font can be used.
lvfontio_ondiskfont_t *font_of(vr_obj_t self_in) {
    lvfontio_ondiskfont_t *self = VR_OBJ_CAST(lvfontio_ondiskfont_t, self_in);
    if (common_hal_lvfontio_ondiskfont_deinited(self)) {
        vr_raise_ValueError(VR_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return self;
}

vr_obj_t ondiskfont_get_bitmap(vr_obj_t self) { return common_hal_lvfontio_ondiskfont_get_bitmap(font_of(self)); }
VR_DEFINE_CONST_FUN_OBJ_1(ondiskfont_get_bitmap_obj, ondiskfont_get_bitmap);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskfont_bitmap_obj, &ondiskfont_get_bitmap_obj);

// Returns the width and height as a two-item tuple. The call fills w and h, which have no value
// before it.
vr_obj_t ondiskfont_get_bounding_box(vr_obj_t self) {
    uint16_t w, h;
    common_hal_lvfontio_ondiskfont_get_dimensions(font_of(self), &w, &h);
    vr_obj_t items[2] = {VR_OBJ_NEW_SMALL_INT(w), VR_OBJ_NEW_SMALL_INT(h)};
    return vr_obj_new_tuple(2, items);
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskfont_get_bounding_box_obj, ondiskfont_get_bounding_box);

const vr_rom_map_elem_t ondiskfont_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_bitmap), VR_ROM_PTR(&ondiskfont_bitmap_obj)},
    {VR_ROM_QSTR(VR_QSTR_get_bounding_box), VR_ROM_PTR(&ondiskfont_get_bounding_box_obj)},
};
VR_DEFINE_CONST_DICT(ondiskfont_locals_dict, ondiskfont_locals_table);

}  // namespace

// The type flag goes with the bitmap entry in the locals table, which is a property and not a
// plain method.
VR_DEFINE_CONST_OBJ_TYPE(lvfontio_ondiskfont_type, VR_QSTR_OnDiskFont, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, ondiskfont_make_new, locals_dict, &ondiskfont_locals_dict);
