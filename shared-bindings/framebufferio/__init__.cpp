// The framebufferio module: FramebufferDisplay(framebuffer, *, rotation=0,
// auto_refresh=True).
#include "shared-module/framebufferio/FramebufferDisplay.h"

#include <cstring>

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/display_common.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/__init__.h"

namespace {

// Presents a framebuffer object as a display with a root group, rotation, brightness and refresh.
// The constructor checks its arguments, takes a display slot and builds the display in it, giving
// the slot back if that raises. Afterwards the methods and properties turn the Python object back
// into that struct through one helper, then read its fields or call the display code shared with
// other modules. Filling a row is different: it drives the group renderer itself and leaves the
// pixels in the caller's buffer.
framebufferio_framebufferdisplay_obj_t *get_display(vr_obj_t o) {
    return VR_OBJ_CAST(framebufferio_framebufferdisplay_obj_t, o);
}

vr_obj_t fbdisplay_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    enum { ARG_framebuffer, ARG_rotation, ARG_auto_refresh };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_framebuffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_rotation, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_auto_refresh, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = true}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_t framebuffer = vals[ARG_framebuffer].u_obj;
    (void)framebufferio_get_protocol(framebuffer);
    // The protocol lookup above drops its result, so it matters just as a test of the object. Like
    // this rotation check it comes before the slot is taken, so an error here leaves no slot to
    // give back.
    int rotation = displayio_display_validate_rotation(vals[ARG_rotation].u_int);
    primary_display_t *slot = allocate_display_or_raise();
    framebufferio_framebufferdisplay_obj_t *self = &slot->framebuffer_display;
    nlr_buf_t nlr;
    // The first pass gets 0 from nlr_push; a raise during construction returns here with another
    // value and continues in the else branch.
    if (nlr_push(&nlr) == 0) {
        common_hal_framebufferio_framebufferdisplay_construct(self, framebuffer, (uint16_t)rotation,
                                                              vals[ARG_auto_refresh].u_bool);
        nlr_pop();
    } else {
        // The framebuffer stays the caller's: only the tick is given back.
        common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, false);
        // Auto refresh has to be off before this, or refreshes could go on for a display whose
        // slot is already free for another.
        displayio_free_display_slot(slot);
        // Raises the caught exception again once the cleanup is done.
        nlr_jump(nlr.ret_val);
    }
    self->base.type = &framebufferio_framebufferdisplay_type;
    primary_display_number = 0;
    return VR_OBJ_FROM_PTR(self);
}

// The parser also delivers the display itself, in a.self, next to the two time limits in
// milliseconds. The boolean result of the refresh is handed to the program unchanged.
vr_obj_t fbdisplay_refresh(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    displayio_refresh_args_t a = displayio_display_parse_refresh_args(n_args, pos_args, kw_args);
    return VR_OBJ_NEW_BOOL(common_hal_framebufferio_framebufferdisplay_refresh(get_display(a.self), a.target_ms, a.max_ms));
}
VR_DEFINE_CONST_FUN_OBJ_KW(fbdisplay_refresh_obj, 1, fbdisplay_refresh);

// Renders row y of the current group into the caller's bytearray and returns that same object. The
// checks on type, colour depth, row and length come first, so a rejected call leaves the buffer
// untouched. The row is then composed in pieces through a small stack buffer and copied back piece
// by piece.
vr_obj_t fbdisplay_fill_row(vr_obj_t self_in, vr_obj_t y_in, vr_obj_t buffer) {
    framebufferio_framebufferdisplay_obj_t *self = get_display(self_in);
    if (!vr_obj_is_type(buffer, &vr_type_bytearray)) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be a bytearray"), VR_QSTR_buffer);
    }
    // The arithmetic below counts two bytes for each pixel, which holds at this depth alone.
    if (self->core.colorspace.depth != 16) {
        vr_raise_ValueError(VR_ERROR_TEXT("Display must have a 16 bit colorspace."));
    }
    // With a height of 240 the last valid row is 239.
    vr_int_t y = vr_arg_validate_int_range(vr_obj_get_int(y_in), 0, self->core.height - 1, VR_QSTR_y);
    vr_buffer_info_t bi;
    vr_get_buffer_raise(buffer, &bi, VR_BUFFER_WRITE);
    // Pixels come two to a 32-bit word, so an odd width is rounded up to a whole word: 321 pixels
    // need 161 words, that is 644 bytes, although the pixels themselves fill 642.
    size_t needed = ((size_t)self->core.width + 1) / 2 * 4;
    vr_arg_validate_length_min(bi.len, needed, VR_QSTR_buffer);
    // One display row in user coordinates: at most 32767 pixels, rendered in
    // pieces that fit the band buffer, as a refresh would.
    displayio_area_t row = {0, (int16_t)y, (int16_t)self->core.width, (int16_t)(y + 1), nullptr};
    // The mask and the pixel words sit on the stack with a size that does not depend on the
    // display width. That is why a wide row has to be split.
    uint32_t mask[DISPLAYIO_BUFFER_WORDS + 1];
    uint32_t words[DISPLAYIO_BUFFER_WORDS];
    uint8_t *out = (uint8_t *)bi.buf;
    // Two 16-bit pixels fit a word, so a buffer of 128 words, for instance, would give pieces of
    // 256 pixels.
    constexpr int piece_px = (int)DISPLAYIO_BUFFER_WORDS * 2;
    for (int16_t x = 0; x < row.x2; x = (int16_t)(x + piece_px)) {
        // The last piece is cut at the end of the row: with pieces of 256, a row of 600 pixels is
        // done as 256, 256 and 88.
        int16_t x2 = (int16_t)(x + piece_px < row.x2 ? x + piece_px : row.x2);
        displayio_area_t piece = {x, row.y1, x2, row.y2, nullptr};
        size_t bytes = (size_t)(x2 - x) * 2;
        // Loads what the caller's buffer already holds, so pixels the renderer leaves alone come
        // back unchanged. Copying also means the bytearray need not be aligned to words.
        memcpy(words, out + (size_t)x * 2, bytes);
        // Each piece starts with an empty mask, since marks left from the previous one would apply
        // to the wrong pixels.
        for (auto &m : mask) {
            m = 0;
        }
        // Without a group nothing is drawn, and the copy below puts the same bytes back.
        if (self->core.current_group != nullptr) {
            displayio_group_fill_area(self->core.current_group, &self->core.colorspace, &piece, mask, words);
        }
        memcpy(out + (size_t)x * 2, words, bytes);
    }
    return buffer;
}
VR_DEFINE_CONST_FUN_OBJ_3(fbdisplay_fill_row_obj, fbdisplay_fill_row);

vr_obj_t fbdisplay_get_auto_refresh(vr_obj_t self) { return VR_OBJ_NEW_BOOL(get_display(self)->auto_refresh); }
VR_DEFINE_CONST_FUN_OBJ_1(fbdisplay_get_auto_refresh_obj, fbdisplay_get_auto_refresh);
// Accepts any Python value by its truth. It calls the shared function and does not write the field
// the getter reads, because switching also involves the tick that the constructor's failure path
// gives back.
vr_obj_t fbdisplay_set_auto_refresh(vr_obj_t self, vr_obj_t v) {
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(get_display(self), vr_obj_is_true(v));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(fbdisplay_set_auto_refresh_obj, fbdisplay_set_auto_refresh);
VR_DEFINE_CONST_PROPERTY_GETSET(fbdisplay_auto_refresh_obj, &fbdisplay_get_auto_refresh_obj, &fbdisplay_set_auto_refresh_obj);

// The variable has no value of its own at first, so the check on the returned flag must stay ahead
// of its use.
vr_obj_t fbdisplay_get_brightness(vr_obj_t self) {
    float b;
    bool adjustable = common_hal_framebufferio_framebufferdisplay_get_brightness(get_display(self), &b);
    displayio_display_check_brightness(adjustable);
    return vr_obj_new_float(b);
}
VR_DEFINE_CONST_FUN_OBJ_1(fbdisplay_get_brightness_obj, fbdisplay_get_brightness);
// The range of 0 to 1 is checked before the display is touched. Whether brightness can be adjusted
// at all is learnt from the call itself, so that check follows it.
vr_obj_t fbdisplay_set_brightness(vr_obj_t self, vr_obj_t v) {
    float b = (float)vr_arg_validate_obj_float_range(v, 0, 1, VR_QSTR_brightness);
    bool adjustable = common_hal_framebufferio_framebufferdisplay_set_brightness(get_display(self), b);
    displayio_display_check_brightness(adjustable);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(fbdisplay_set_brightness_obj, fbdisplay_set_brightness);
VR_DEFINE_CONST_PROPERTY_GETSET(fbdisplay_brightness_obj, &fbdisplay_get_brightness_obj, &fbdisplay_set_brightness_obj);

vr_obj_t fbdisplay_get_width(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.width); }
VR_DEFINE_CONST_FUN_OBJ_1(fbdisplay_get_width_obj, fbdisplay_get_width);
// There is a getter and no setter, so programs can read the width but not assign it. Height and
// framebuffer are made the same way.
VR_DEFINE_CONST_PROPERTY_GETTER(fbdisplay_width_obj, &fbdisplay_get_width_obj);
vr_obj_t fbdisplay_get_height(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.height); }
VR_DEFINE_CONST_FUN_OBJ_1(fbdisplay_get_height_obj, fbdisplay_get_height);
VR_DEFINE_CONST_PROPERTY_GETTER(fbdisplay_height_obj, &fbdisplay_get_height_obj);
vr_obj_t fbdisplay_get_framebuffer(vr_obj_t self) { return get_display(self)->framebuffer; }
VR_DEFINE_CONST_FUN_OBJ_1(fbdisplay_get_framebuffer_obj, fbdisplay_get_framebuffer);
VR_DEFINE_CONST_PROPERTY_GETTER(fbdisplay_framebuffer_obj, &fbdisplay_get_framebuffer_obj);

vr_obj_t fbdisplay_get_rotation(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.rotation); }
VR_DEFINE_CONST_FUN_OBJ_1(fbdisplay_get_rotation_obj, fbdisplay_get_rotation);
// Uses the same validation as the constructor, so both accept the same rotations, and an invalid
// one raises before the display is changed.
vr_obj_t fbdisplay_set_rotation(vr_obj_t self, vr_obj_t v) {
    common_hal_framebufferio_framebufferdisplay_set_rotation(get_display(self),
                                                             displayio_display_validate_rotation(vr_obj_get_int(v)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(fbdisplay_set_rotation_obj, fbdisplay_set_rotation);
VR_DEFINE_CONST_PROPERTY_GETSET(fbdisplay_rotation_obj, &fbdisplay_get_rotation_obj, &fbdisplay_set_rotation_obj);

vr_obj_t fbdisplay_get_root_group(vr_obj_t self) { return displayio_display_get_root_group(&get_display(self)->core); }
VR_DEFINE_CONST_FUN_OBJ_1(fbdisplay_get_root_group_obj, fbdisplay_get_root_group);
// The shared helper receives the function that installs the group as a callback, so this display
// type supplies its own way of applying the change.
vr_obj_t fbdisplay_set_root_group(vr_obj_t self, vr_obj_t v) {
    displayio_display_set_root_group(&get_display(self)->core, v, displayio_display_core_set_root_group);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(fbdisplay_set_root_group_obj, fbdisplay_set_root_group);
VR_DEFINE_CONST_PROPERTY_GETSET(fbdisplay_root_group_obj, &fbdisplay_get_root_group_obj, &fbdisplay_set_root_group_obj);

// The show entry refers to a function object from the shared display code; the others refer to
// objects defined above.
const vr_rom_map_elem_t fbdisplay_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_refresh), VR_ROM_PTR(&fbdisplay_refresh_obj)},
    {VR_ROM_QSTR(VR_QSTR_fill_row), VR_ROM_PTR(&fbdisplay_fill_row_obj)},
    {VR_ROM_QSTR(VR_QSTR_show), VR_ROM_PTR(&displayio_display_show_obj)},
    {VR_ROM_QSTR(VR_QSTR_auto_refresh), VR_ROM_PTR(&fbdisplay_auto_refresh_obj)},
    {VR_ROM_QSTR(VR_QSTR_brightness), VR_ROM_PTR(&fbdisplay_brightness_obj)},
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&fbdisplay_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&fbdisplay_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_rotation), VR_ROM_PTR(&fbdisplay_rotation_obj)},
    {VR_ROM_QSTR(VR_QSTR_framebuffer), VR_ROM_PTR(&fbdisplay_framebuffer_obj)},
    {VR_ROM_QSTR(VR_QSTR_root_group), VR_ROM_PTR(&fbdisplay_root_group_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(fbdisplay_locals_dict, fbdisplay_locals_table);
// The table holds property objects, and this flag tells the runtime to run their getters and
// setters instead of handing out the objects themselves.
VR_DEFINE_CONST_OBJ_TYPE(framebufferio_framebufferdisplay_type, VR_QSTR_FramebufferDisplay, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, fbdisplay_make_new, locals_dict, &fbdisplay_locals_dict);

namespace {
const vr_rom_map_elem_t framebufferio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_framebufferio)},
    {VR_ROM_QSTR(VR_QSTR_FramebufferDisplay), VR_ROM_PTR(&framebufferio_framebufferdisplay_type)},
};
}  // namespace

VR_DEFINE_CONST_DICT(framebufferio_globals, framebufferio_globals_table);
const vr_obj_module_t vr_module_framebufferio = {{&vr_type_module}, (vr_obj_dict_t *)&framebufferio_globals};
