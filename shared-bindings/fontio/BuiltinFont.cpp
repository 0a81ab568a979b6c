// fontio.BuiltinFont: fonts built into the firmware (terminalio.FONT); not
// constructible from Python.
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/fontio/BuiltinFont.h"

namespace {

// Keeps the pointer const, since the methods here only read the font.
const fontio_builtinfont_t *font_of(vr_obj_t self) { return VR_OBJ_CAST(const fontio_builtinfont_t, self); }

vr_obj_t builtinfont_get_bitmap(vr_obj_t self) { return common_hal_fontio_builtinfont_get_bitmap(font_of(self)); }
VR_DEFINE_CONST_FUN_OBJ_1(builtinfont_get_bitmap_obj, builtinfont_get_bitmap);
VR_DEFINE_CONST_PROPERTY_GETTER(builtinfont_bitmap_obj, &builtinfont_get_bitmap_obj);

vr_obj_t builtinfont_get_bounding_box(vr_obj_t self) {
    return common_hal_fontio_builtinfont_get_bounding_box(font_of(self));
}
VR_DEFINE_CONST_FUN_OBJ_1(builtinfont_get_bounding_box_obj, builtinfont_get_bounding_box);

// A value of the wrong type raises TypeError, while an integer outside the Unicode range gives
// None, so text code can look up a code point without catching an exception for it.
vr_obj_t builtinfont_get_glyph(vr_obj_t self, vr_obj_t codepoint) {
    if (!vr_obj_is_int(codepoint)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %q"), VR_QSTR_codepoint, VR_QSTR_int,
                                (qstr)vr_obj_get_type(codepoint)->name);
    }
    vr_int_t cp = vr_obj_get_int(codepoint);
    // Has to come before the cast: -1 would otherwise turn into 4294967295. The upper limit is the
    // last Unicode code point.
    if (cp < 0 || cp > 0x10FFFF) {
        return vr_const_none;
    }
    return common_hal_fontio_builtinfont_get_glyph(font_of(self), (uint32_t)cp);
}
VR_DEFINE_CONST_FUN_OBJ_2(builtinfont_get_glyph_obj, builtinfont_get_glyph);

const vr_rom_map_elem_t builtinfont_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_bitmap), VR_ROM_PTR(&builtinfont_bitmap_obj)},
    {VR_ROM_QSTR(VR_QSTR_get_bounding_box), VR_ROM_PTR(&builtinfont_get_bounding_box_obj)},
    {VR_ROM_QSTR(VR_QSTR_get_glyph), VR_ROM_PTR(&builtinfont_get_glyph_obj)},
};
VR_DEFINE_CONST_DICT(builtinfont_locals_dict, builtinfont_locals_table);

}  // namespace

// No make_new entry is given, and that is what keeps Python code from creating instances. The
// properties flag is needed for bitmap, which is a property and not a method.
VR_DEFINE_CONST_OBJ_TYPE(fontio_builtinfont_type, VR_QSTR_BuiltinFont, VR_TYPE_FLAG_HAS_PROPERTIES,
    locals_dict, &builtinfont_locals_dict);
