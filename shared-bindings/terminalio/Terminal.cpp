// terminalio.Terminal(scroll_area, font, *, status_bar=None): a text stream
// drawn into tile grids.
#include "shared-module/terminalio/Terminal.h"

#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/lvfontio/OnDiskFont.h"

namespace {

// Finds the native TileGrid behind obj, so an instance of a Python subclass is accepted too; the
// pointer returned is that native part, not the wrapper. The name serves just for the error text.
displayio_tilegrid_t *grid_arg(vr_obj_t obj, qstr name) {
    vr_obj_t native = vr_containers_native_base(obj, &displayio_tilegrid_type);
    if (native == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %q"), name, VR_QSTR_TileGrid,
                                (qstr)vr_obj_get_type(obj)->name);
    }
    return VR_OBJ_CAST(displayio_tilegrid_t, native);
}

// Checks its arguments before allocating, so a rejected call raises without leaving a half-built
// object behind.
vr_obj_t terminal_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // These indices must follow the order of the rows in allowed_args, because vals is filled in
    // that order.
    enum { ARG_scroll_area, ARG_font, ARG_status_bar };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_scroll_area, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_font, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_status_bar, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    displayio_tilegrid_t *scroll_area = grid_arg(vals[ARG_scroll_area].u_obj, VR_QSTR_scroll_area);
    displayio_tilegrid_t *status_bar = nullptr;
    // None, the default, stays a null pointer, which tells the construct call that there is no
    // status bar.
    if (vals[ARG_status_bar].u_obj != vr_const_none) {
        status_bar = grid_arg(vals[ARG_status_bar].u_obj, VR_QSTR_status_bar);
    }
    vr_obj_t font = vals[ARG_font].u_obj;
    // This matches the exact type, so a Python subclass of a font is refused, unlike a subclass
    // passed for a grid.
    if (!vr_obj_is_type(font, &fontio_builtinfont_type) && !vr_obj_is_type(font, &lvfontio_ondiskfont_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("unsupported %q type"), VR_QSTR_font);
    }
    // The type test must come first: the cast below is valid only for an OnDiskFont.
    if (vr_obj_is_type(font, &lvfontio_ondiskfont_type) &&
        common_hal_lvfontio_ondiskfont_deinited(VR_OBJ_CAST(lvfontio_ondiskfont_t, font))) {
        vr_raise_ValueError(VR_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    // The cast makes the product unsigned 32-bit, so even 65535 x 65535 = 4294836225 fits. A 1 x 1
    // grid is refused, while 2 x 1 passes.
    if ((uint32_t)scroll_area->width_in_tiles * scroll_area->height_in_tiles < 2) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be >= %d"), VR_QSTR_scroll_area_area, 2);
    }
    terminalio_terminal_obj_t *self = vr_obj_malloc(terminalio_terminal_obj_t, type);
    // The object keeps its grids alive through these pointers (it is scanned).
    common_hal_terminalio_terminal_construct(self, scroll_area, font, status_bar);
    return VR_OBJ_FROM_PTR(self);
}

terminalio_terminal_obj_t *terminal_of(vr_obj_t self) { return VR_OBJ_CAST(terminalio_terminal_obj_t, self); }

// The error pointer is unnamed because no error code is set here; the count comes straight from
// the common_hal call.
vr_uint_t terminal_write(vr_obj_t self, const void *buf, vr_uint_t size, int *) {
    return common_hal_terminalio_terminal_write(terminal_of(self), (const uint8_t *)buf, size);
}

// Answers the poll request with the subset of the asked bits that hold now. Other requests fail
// with EINVAL.
vr_uint_t terminal_ioctl(vr_obj_t self, vr_uint_t request, uintptr_t arg, int *errcode) {
    if (request == VR_STREAM_POLL) {
        // Writable (4) while the terminal has a scroll area; never readable.
        uintptr_t ret = 0;
        if ((arg & 4) && common_hal_terminalio_terminal_ready_to_tx(terminal_of(self))) {
            ret |= 4;
        }
        return (vr_uint_t)ret;
    }
    *errcode = VR_EINVAL;
    return VR_STREAM_ERROR;
}

vr_obj_t terminal_get_cursor_x(vr_obj_t self) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_x(terminal_of(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(terminal_get_cursor_x_obj, terminal_get_cursor_x);
// With a getter and no setter, the cursor position can be read but not assigned from Python.
VR_DEFINE_CONST_PROPERTY_GETTER(terminal_cursor_x_obj, &terminal_get_cursor_x_obj);

vr_obj_t terminal_get_cursor_y(vr_obj_t self) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_y(terminal_of(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(terminal_get_cursor_y_obj, terminal_get_cursor_y);
VR_DEFINE_CONST_PROPERTY_GETTER(terminal_cursor_y_obj, &terminal_get_cursor_y_obj);

const vr_rom_map_elem_t terminal_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&vr_stream_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_cursor_x), VR_ROM_PTR(&terminal_cursor_x_obj)},
    {VR_ROM_QSTR(VR_QSTR_cursor_y), VR_ROM_PTR(&terminal_cursor_y_obj)},
};
VR_DEFINE_CONST_DICT(terminal_locals_dict, terminal_locals_table);

// The null slot is the read function, so the stream can only be written. The generic write method
// in the locals table reaches terminal_write through this table.
const vr_stream_p_t terminal_stream_p = {0, nullptr, terminal_write, terminal_ioctl, 0, 0, 0, 0};

}  // namespace

// The flag makes attribute lookup run the cursor getters; without it a program would get the
// property objects themselves.
VR_DEFINE_CONST_OBJ_TYPE(terminalio_terminal_type, VR_QSTR_Terminal, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, terminal_make_new, protocol, &terminal_stream_p, locals_dict, &terminal_locals_dict);
