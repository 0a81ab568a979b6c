// The sharpdisplay module: SharpMemoryFramebuffer(spi_bus, chip_select, width,
// height, baudrate=2000000, jdi_display=False), a framebuffer for
// FramebufferDisplay that lives in the display-bus slot.
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "supervisor/port.h"

namespace {

// Exposes a memory display to Python as a framebuffer object and to the display code as a table of
// framebuffer functions. The object is not allocated on the heap: it lives inside a display-bus
// slot, which the constructor takes and gives back if construction fails. Both the Python buffer
// access and the protocol functions end in the same common_hal calls. Several of them first
// compare base.type with the framebuffer type, which is how they tell a live framebuffer from a
// slot that no longer holds one.
sharpdisplay_framebuffer_obj_t *get_fb(vr_obj_t o) { return VR_OBJ_CAST(sharpdisplay_framebuffer_obj_t, o); }

vr_obj_t sharp_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    // These indexes must stay in the same order as allowed_args, since the parsed values are read
    // back by position.
    enum { ARG_spi_bus, ARG_chip_select, ARG_width, ARG_height, ARG_baudrate, ARG_jdi_display };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_spi_bus, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_chip_select, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_width, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_height, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_baudrate, VR_ARG_INT, {.u_int = 2000000}},
        {VR_QSTR_jdi_display, VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The checks down to the baudrate all come before the slot is taken, so an exception from any
    // of them needs no cleanup.
    const mcu_pin_obj_t *cs = validate_obj_is_free_pin(vals[ARG_chip_select].u_obj, VR_QSTR_chip_select);
    vr_obj_t spi = vr_arg_validate_type(vals[ARG_spi_bus].u_obj, &busio_spi_type, VR_QSTR_spi_bus);
    // Row addresses are one byte: the panels have at most 255 rows.
    int width = (int)vr_arg_validate_int_range(vals[ARG_width].u_int, 1, 1024, VR_QSTR_width);
    int height = (int)vr_arg_validate_int_range(vals[ARG_height].u_int, 1, 255, VR_QSTR_height);
    vr_int_t baudrate = vr_arg_validate_int_min(vals[ARG_baudrate].u_int, 1, VR_QSTR_baudrate);

    // From here on a failure must give the slot back, hence the nlr_push below. When no slot can
    // be had, this call raises and nothing has been claimed yet.
    primary_display_bus_t *slot = allocate_display_bus_or_raise();
    sharpdisplay_framebuffer_obj_t *self = &slot->sharpdisplay;
    // Exceptions here are nlr jumps, not C++ ones, so cleanup belongs in the else branch and
    // cannot be left to destructors or a catch block.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_sharpdisplay_framebuffer_construct(self, VR_OBJ_CAST(busio_spi_obj_t, spi), cs, (uint32_t)baudrate,
                                                      width, height, vals[ARG_jdi_display].u_bool);
        // Needed on the success path only: it removes this handler before the function goes on. A
        // jump into the else branch has already removed it.
        nlr_pop();
    } else {
        // Only the chip-select line can have been taken (the frame memory is
        // the last step).
        if (self->chip_select.pin != nullptr) {
            // A non-null pin means that construct got as far as claiming the line. Without this
            // the pin would stay in use and a second attempt would fail the free-pin check.
            common_hal_digitalio_digitalinout_deinit(&self->chip_select);
            common_hal_reset_pin(cs);
        }
        displayio_free_bus_slot(slot);
        // Passes the original exception on to the caller once the slot is free, so Python sees the
        // real cause.
        nlr_jump(nlr.ret_val);
    }
    // The type checks in this module compare against this pointer, so the object counts as a live
    // framebuffer once it is set.
    self->base.type = &sharpdisplay_framebuffer_type;
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t sharp_deinit(vr_obj_t self) {
    common_hal_sharpdisplay_framebuffer_deinit(get_fb(self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(sharp_deinit_obj, sharp_deinit);

int sharp_get_buffer(vr_obj_t self_in, vr_buffer_info_t *bufinfo, unsigned flags) {
    sharpdisplay_framebuffer_obj_t *self = get_fb(self_in);
    // The frame memory is also the command stream: a program writing the
    // mode or address bytes would send garbage to the panel.
    if ((flags & VR_BUFFER_WRITE) != 0 || self->base.type != &sharpdisplay_framebuffer_type) {
        // Non-zero refuses the request, so asking for a writable view raises in the caller. A
        // framebuffer whose type has changed is refused the same way.
        return 1;
    }
    common_hal_sharpdisplay_framebuffer_get_bufinfo(self, bufinfo);
    return 0;
}

// ---- the framebuffer protocol ----

void fb_get_bufinfo(vr_obj_t fb, vr_buffer_info_t *bufinfo) {
    sharpdisplay_framebuffer_obj_t *self = get_fb(fb);
    // The display code can ask at a time when the slot holds no live framebuffer; it then gets a
    // null pointer with length 0, not stale memory.
    if (self->base.type != &sharpdisplay_framebuffer_type) {
        bufinfo->buf = nullptr;
        bufinfo->len = 0;
        return;
    }
    common_hal_sharpdisplay_framebuffer_get_bufinfo(self, bufinfo);
}
void fb_swapbuffers(vr_obj_t fb, uint8_t *dirty_row_bitmask) {
    // Without a live framebuffer the refresh is dropped silently, as this function has no way to
    // report an error.
    if (get_fb(fb)->base.type == &sharpdisplay_framebuffer_type) {
        sharpdisplay_framebuffer_swapbuffers(get_fb(fb), dirty_row_bitmask);
    }
}
void fb_deinit(vr_obj_t fb) { common_hal_sharpdisplay_framebuffer_deinit(get_fb(fb)); }
int fb_width(vr_obj_t fb) { return get_fb(fb)->width; }
int fb_height(vr_obj_t fb) { return get_fb(fb)->height; }
// Bits per pixel: a JDI panel packs two pixels into a byte, the other kind eight.
int fb_depth(vr_obj_t fb) { return get_fb(fb)->jdi_display ? 4 : 1; }
// The one-bit panels count as grayscale; the four-bit ones carry colour.
bool fb_grayscale(vr_obj_t fb) { return !get_fb(fb)->jdi_display; }
// Pixels start two bytes into the buffer, after the mode and address bytes, so the drawing code
// never overwrites them.
int fb_first_pixel_offset(vr_obj_t) { return 2; }
// Asked of the shared module, because a row may take more bytes than its pixels need and width
// times depth alone would not give the distance between rows.
int fb_row_stride(vr_obj_t fb) { return common_hal_sharpdisplay_framebuffer_get_row_stride(get_fb(fb)); }
bool fb_true(vr_obj_t) { return true; }

// Filled by position, so the entries must keep the order of the fields in framebuffer_p_t. A null
// entry marks a function that this framebuffer does not supply.
const framebuffer_p_t sharp_framebuffer_proto = {
    VR_QSTR_protocol_framebuffer,
    fb_get_bufinfo,
    fb_swapbuffers,
    fb_deinit,
    fb_width,
    fb_height,
    nullptr,  // bytes per cell: the default
    fb_depth,
    fb_first_pixel_offset,
    fb_grayscale,
    nullptr,  // frame rate: the default
    fb_true,  // pixels share a row
    fb_true,  // first pixel in the most significant bits
    nullptr,
    fb_row_stride,
    nullptr,
    nullptr,
};

const vr_rom_map_elem_t sharp_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&sharp_deinit_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(sharp_locals_dict, sharp_locals_table);
// Links the type to its three ways in: the constructor, the read-only buffer access and the
// protocol table through which the display code reaches the framebuffer.
VR_DEFINE_CONST_OBJ_TYPE(sharpdisplay_framebuffer_type, VR_QSTR_SharpMemoryFramebuffer, VR_TYPE_FLAG_NONE, make_new,
    sharp_make_new, buffer, sharp_get_buffer, protocol, &sharp_framebuffer_proto, locals_dict, &sharp_locals_dict);

namespace {
const vr_rom_map_elem_t sharpdisplay_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_sharpdisplay)},
    {VR_ROM_QSTR(VR_QSTR_SharpMemoryFramebuffer), VR_ROM_PTR(&sharpdisplay_framebuffer_type)},
};
}  // namespace

VR_DEFINE_CONST_DICT(sharpdisplay_globals, sharpdisplay_globals_table);
const vr_obj_module_t vr_module_sharpdisplay = {{&vr_type_module}, (vr_obj_dict_t *)&sharpdisplay_globals};
