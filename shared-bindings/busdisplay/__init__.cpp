// The busdisplay module: BusDisplay(display_bus, init_sequence, *, width, height, ...).
#include "shared-module/busdisplay/BusDisplay.h"

#include <cmath>

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/displayio/display_common.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/__init__.h"

namespace {

busdisplay_busdisplay_obj_t *get_display(vr_obj_t o) { return VR_OBJ_CAST(busdisplay_busdisplay_obj_t, o); }

// Works in three stages: parse and check the arguments, fill a config struct, then claim a display
// slot and build the display in it. Checks that may raise are placed ahead of the claim where
// possible, so a bad argument leaves no slot to give back.
vr_obj_t busdisplay_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    // Indexes into vals. The order must match allowed_args entry for entry; a new argument has to
    // be inserted at the same place in both, or later options read each other's values.
    enum { ARG_display_bus, ARG_init_sequence, ARG_width, ARG_height, ARG_colstart, ARG_rowstart, ARG_rotation,
           ARG_color_depth, ARG_grayscale, ARG_pixels_in_byte_share_row, ARG_bytes_per_cell, ARG_reverse_pixels_in_byte,
           ARG_reverse_bytes_in_word, ARG_set_column_command, ARG_set_row_command, ARG_write_ram_command,
           ARG_backlight_pin, ARG_brightness_command, ARG_brightness, ARG_single_byte_bounds, ARG_data_as_commands,
           ARG_auto_refresh, ARG_native_frames_per_second, ARG_backlight_on_high, ARG_SH1107_addressing,
           ARG_backlight_pwm_frequency };
    // The two positional arguments come first and the rest are keyword only. An omitted brightness
    // is VR_OBJ_NULL, not None, so the code below can tell "not given" from a value the caller
    // passed. The command defaults are plain numbers and pass through the same range checks as
    // values from the caller.
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_display_bus, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_init_sequence, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_width, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_height, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_colstart, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_rowstart, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_rotation, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_color_depth, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 16}},
        {VR_QSTR_grayscale, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_pixels_in_byte_share_row, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = true}},
        {VR_QSTR_bytes_per_cell, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 1}},
        {VR_QSTR_reverse_pixels_in_byte, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_reverse_bytes_in_word, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = true}},
        {VR_QSTR_set_column_command, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0x2A}},
        {VR_QSTR_set_row_command, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0x2B}},
        {VR_QSTR_write_ram_command, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0x2C}},
        {VR_QSTR_backlight_pin, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
        {VR_QSTR_brightness_command, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {VR_QSTR_brightness, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_single_byte_bounds, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_data_as_commands, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_auto_refresh, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = true}},
        {VR_QSTR_native_frames_per_second, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 60}},
        {VR_QSTR_backlight_on_high, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = true}},
        {VR_QSTR_SH1107_addressing, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_backlight_pwm_frequency, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 50000}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_t bus = vals[ARG_display_bus].u_obj;
    const displayio_display_bus_ops_t *ops;
    // The bus type selects the table of bus operations that the display will use. A further bus
    // type needs its own table and a branch here. The raise in the last branch does not return, so
    // ops is set on each path that goes on.
    if (vr_obj_is_type(bus, &fourwire_fourwire_type)) {
        ops = &fourwire_bus_ops;
    } else if (vr_obj_is_type(bus, &i2cdisplaybus_i2cdisplaybus_type)) {
        ops = &i2cdisplaybus_bus_ops;
    } else {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_display_bus);
    }
    vr_buffer_info_t init;
    // init borrows the memory of the caller's object and copies nothing. The pointer is used again
    // in the construct call, and args keeps the object reachable until then.
    vr_get_buffer_raise(vals[ARG_init_sequence].u_obj, &init, VR_BUFFER_READ);
    // The sequence is checked as a whole before any slot is claimed or command sent, so a
    // malformed one is reported while there is nothing to undo.
    busdisplay_validate_init_sequence((const uint8_t *)init.buf, init.len);
    int rotation = displayio_display_validate_rotation(vals[ARG_rotation].u_int);
    vr_int_t depth = vals[ARG_color_depth].u_int;
    // These are the accepted bits per pixel. Checking the wide integer first also matters for the
    // cast to uint16_t further down: 65552 would otherwise be cut to 16 and look valid.
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_color_depth);
    }
    // This addressing mode is accepted only with one bit per pixel, so the message names both
    // arguments. Since color_depth defaults to 16, a caller who turns the mode on must also pass
    // color_depth=1.
    if (vals[ARG_SH1107_addressing].u_bool && depth != 1) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q and %q"), VR_QSTR_SH1107_addressing, VR_QSTR_color_depth);
    }
    // An omitted brightness means full, 1.0. Anything given has to be a number from 0 to 1, and
    // passing None is not treated as omitted.
    float brightness = vals[ARG_brightness].u_obj == VR_OBJ_NULL
                           ? 1.0f
                           : (float)vr_arg_validate_obj_float_range(vals[ARG_brightness].u_obj, 0, 1, VR_QSTR_brightness);
    // Zeroing the whole struct gives a field that is not assigned below a known value of 0 or
    // false.
    busdisplay_config_t c = {};
    // The limit of 32767 keeps both sizes within a signed 16-bit value even though the fields are
    // unsigned. A width of 40000 would fit uint16_t but is refused, and so is 0.
    c.width = (uint16_t)vr_arg_validate_int_range(vals[ARG_width].u_int, 1, 32767, VR_QSTR_width);
    c.height = (uint16_t)vr_arg_validate_int_range(vals[ARG_height].u_int, 1, 32767, VR_QSTR_height);
    // The offsets may be negative, so the whole int16_t range is allowed here, unlike for the
    // sizes.
    c.colstart = (int16_t)vr_arg_validate_int_range(vals[ARG_colstart].u_int, -32768, 32767, VR_QSTR_colstart);
    c.rowstart = (int16_t)vr_arg_validate_int_range(vals[ARG_rowstart].u_int, -32768, 32767, VR_QSTR_rowstart);
    c.rotation = (uint16_t)rotation;
    c.color_depth = (uint16_t)depth;
    c.grayscale = vals[ARG_grayscale].u_bool;
    c.pixels_in_byte_share_row = vals[ARG_pixels_in_byte_share_row].u_bool;
    // At least one byte per cell is required; 0 raises, and 255 is the most the uint8_t field can
    // hold.
    c.bytes_per_cell = (uint8_t)vr_arg_validate_int_range(vals[ARG_bytes_per_cell].u_int, 1, 255, VR_QSTR_bytes_per_cell);
    c.reverse_pixels_in_byte = vals[ARG_reverse_pixels_in_byte].u_bool;
    c.reverse_bytes_in_word = vals[ARG_reverse_bytes_in_word].u_bool;
    // Command numbers are single bytes, so anything above 255 is refused although the field is 16
    // bits wide.
    c.set_column_command = (uint16_t)vr_arg_validate_int_range(vals[ARG_set_column_command].u_int, 0, 255, VR_QSTR_set_column_command);
    c.set_row_command = (uint16_t)vr_arg_validate_int_range(vals[ARG_set_row_command].u_int, 0, 255, VR_QSTR_set_row_command);
    c.write_ram_command = (uint8_t)vr_arg_validate_int_range(vals[ARG_write_ram_command].u_int, 0, 255, VR_QSTR_write_ram_command);
    // The range goes one step beyond a byte because the default DISPLAY_NO_COMMAND passes through
    // this check as well. The field is uint16_t for the same reason: in a uint8_t, 256 would wrap
    // to 0 and look like a real command.
    c.brightness_command = (uint16_t)vr_arg_validate_int_range(vals[ARG_brightness_command].u_int, 0, 256, VR_QSTR_brightness_command);
    c.single_byte_bounds = vals[ARG_single_byte_bounds].u_bool;
    c.data_as_commands = vals[ARG_data_as_commands].u_bool;
    c.auto_refresh = vals[ARG_auto_refresh].u_bool;
    // Zero frames per second is refused, so code that uses the field can count on a value from 1
    // to 1000.
    c.native_frames_per_second =
        (uint16_t)vr_arg_validate_int_range(vals[ARG_native_frames_per_second].u_int, 1, 1000, VR_QSTR_native_frames_per_second);
    c.backlight_on_high = vals[ARG_backlight_on_high].u_bool;
    c.SH1107_addressing = vals[ARG_SH1107_addressing].u_bool;

    // From here on a slot is held, so a failure has to give it back. This call itself raises when
    // no slot can be had, and then there is nothing to release.
    primary_display_t *slot = allocate_display_or_raise();
    busdisplay_busdisplay_obj_t *self = &slot->busdisplay;
    // Set before the protected block because the failure path hands self to release_busdisplay. If
    // claiming the backlight pin raises, the cleanup finds None here and not something left in the
    // slot by an earlier display.
    self->backlight_inout = vr_const_none;
    nlr_buf_t nlr;
    // nlr_push returns 0 the first time and control enters the block. An exception raised inside
    // comes back to this point with a nonzero result and takes the else branch, with the exception
    // in nlr.ret_val.
    if (nlr_push(&nlr) == 0) {
        bool owns;
        vr_obj_t backlight =
            digitalinout_protocol_from_pin(vals[ARG_backlight_pin].u_obj, VR_QSTR_backlight_pin, true, true, &owns);
        // Stored before construct runs, so that if construct raises, the cleanup can reach the
        // backlight pin through self.
        self->backlight_inout = backlight;
        common_hal_busdisplay_busdisplay_construct(self, bus, ops, &c, (const uint8_t *)init.buf, init.len, backlight,
                                                   brightness);
        // The handler must be removed on the normal path before the function returns, because nlr
        // lives on this stack frame and a later exception would jump into it.
        nlr_pop();
    } else {
        // The order matters: first release what the display holds while self is still valid, then
        // free the slot that contains it, and last pass the exception on. nlr_jump does not
        // return, so the lines after the block run only on success.
        release_busdisplay(self);
        displayio_free_display_slot(slot);
        nlr_jump(nlr.ret_val);
    }
    // The type is written once construct has succeeded. The type argument is ignored, so the
    // object is marked as a plain BusDisplay.
    self->base.type = &busdisplay_busdisplay_type;
    primary_display_number = 0;
    return VR_OBJ_FROM_PTR(self);
}

// The shared parser turns the arguments into a target and a maximum time in milliseconds. The
// caller gets the result of the refresh as a bool, so a refresh that reports false does not raise
// by that alone.
vr_obj_t busdisplay_refresh(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    displayio_refresh_args_t a = displayio_display_parse_refresh_args(n_args, pos_args, kw_args);
    return VR_OBJ_NEW_BOOL(common_hal_busdisplay_busdisplay_refresh(get_display(a.self), a.target_ms, a.max_ms));
}
VR_DEFINE_CONST_FUN_OBJ_KW(busdisplay_refresh_obj, 1, busdisplay_refresh);

vr_obj_t busdisplay_get_auto_refresh(vr_obj_t self) {
    return VR_OBJ_NEW_BOOL(common_hal_busdisplay_busdisplay_get_auto_refresh(get_display(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_auto_refresh_obj, busdisplay_get_auto_refresh);
// Takes any object and uses its truth value, so 1 and a non-empty list both turn automatic refresh
// on.
vr_obj_t busdisplay_set_auto_refresh(vr_obj_t self, vr_obj_t v) {
    common_hal_busdisplay_busdisplay_set_auto_refresh(get_display(self), vr_obj_is_true(v));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_auto_refresh_obj, busdisplay_set_auto_refresh);
VR_DEFINE_CONST_PROPERTY_GETSET(busdisplay_auto_refresh_obj, &busdisplay_get_auto_refresh_obj, &busdisplay_set_auto_refresh_obj);

vr_obj_t busdisplay_get_brightness(vr_obj_t self) {
    return vr_obj_new_float(common_hal_busdisplay_busdisplay_get_brightness(get_display(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_brightness_obj, busdisplay_get_brightness);
// The value is range-checked as in the constructor, so 1.5 raises before the display is touched.
// The outcome of the set call is then handed to the shared check and not dropped, since setting
// the brightness can fail.
vr_obj_t busdisplay_set_brightness(vr_obj_t self, vr_obj_t v) {
    float b = (float)vr_arg_validate_obj_float_range(v, 0, 1, VR_QSTR_brightness);
    displayio_display_check_brightness(common_hal_busdisplay_busdisplay_set_brightness(get_display(self), b));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_brightness_obj, busdisplay_set_brightness);
VR_DEFINE_CONST_PROPERTY_GETSET(busdisplay_brightness_obj, &busdisplay_get_brightness_obj, &busdisplay_set_brightness_obj);

// Width and height are read from the display's core state at each access. Both are getter-only
// properties, so a script cannot assign them.
vr_obj_t busdisplay_get_width(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.width); }
VR_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_width_obj, busdisplay_get_width);
VR_DEFINE_CONST_PROPERTY_GETTER(busdisplay_width_obj, &busdisplay_get_width_obj);
vr_obj_t busdisplay_get_height(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.height); }
VR_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_height_obj, busdisplay_get_height);
VR_DEFINE_CONST_PROPERTY_GETTER(busdisplay_height_obj, &busdisplay_get_height_obj);
// Gives back the bus object itself, so the script can reach the bus that it passed to the
// constructor.
vr_obj_t busdisplay_get_bus(vr_obj_t self) { return get_display(self)->bus.bus; }
VR_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_bus_obj, busdisplay_get_bus);
VR_DEFINE_CONST_PROPERTY_GETTER(busdisplay_bus_obj, &busdisplay_get_bus_obj);

vr_obj_t busdisplay_get_rotation(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.rotation); }
VR_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_rotation_obj, busdisplay_get_rotation);
// Uses the same validation as the constructor. The argument is converted and checked before the
// display call starts, so a bad rotation leaves the current one in place.
vr_obj_t busdisplay_set_rotation(vr_obj_t self, vr_obj_t v) {
    common_hal_busdisplay_busdisplay_set_rotation(get_display(self),
                                                  displayio_display_validate_rotation(vr_obj_get_int(v)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_rotation_obj, busdisplay_set_rotation);
VR_DEFINE_CONST_PROPERTY_GETSET(busdisplay_rotation_obj, &busdisplay_get_rotation_obj, &busdisplay_set_rotation_obj);

vr_obj_t busdisplay_get_root_group(vr_obj_t self) {
    return displayio_display_get_root_group(&get_display(self)->core);
}
VR_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_root_group_obj, busdisplay_get_root_group);
// The shared helper receives this display type's own setter as a function pointer. That lets the
// common handling of the argument live in one place for different kinds of display.
vr_obj_t busdisplay_set_root_group(vr_obj_t self, vr_obj_t v) {
    displayio_display_set_root_group(get_display(self), v, common_hal_busdisplay_busdisplay_set_root_group);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_root_group_obj, busdisplay_set_root_group);
VR_DEFINE_CONST_PROPERTY_GETSET(busdisplay_root_group_obj, &busdisplay_get_root_group_obj, &busdisplay_set_root_group_obj);

// show comes from the shared display code, while the other entries are defined above. A property
// entry points to a property object, and a method entry to a function object.
const vr_rom_map_elem_t busdisplay_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_refresh), VR_ROM_PTR(&busdisplay_refresh_obj)},
    {VR_ROM_QSTR(VR_QSTR_show), VR_ROM_PTR(&displayio_display_show_obj)},
    {VR_ROM_QSTR(VR_QSTR_auto_refresh), VR_ROM_PTR(&busdisplay_auto_refresh_obj)},
    {VR_ROM_QSTR(VR_QSTR_brightness), VR_ROM_PTR(&busdisplay_brightness_obj)},
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&busdisplay_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&busdisplay_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_rotation), VR_ROM_PTR(&busdisplay_rotation_obj)},
    {VR_ROM_QSTR(VR_QSTR_bus), VR_ROM_PTR(&busdisplay_bus_obj)},
    {VR_ROM_QSTR(VR_QSTR_root_group), VR_ROM_PTR(&busdisplay_root_group_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(busdisplay_locals_dict, busdisplay_locals_table);
// The properties flag belongs with the property objects in the locals table. The types in this
// document whose tables hold properties carry it, and those with methods alone do not.
VR_DEFINE_CONST_OBJ_TYPE(busdisplay_busdisplay_type, VR_QSTR_BusDisplay, VR_TYPE_FLAG_HAS_PROPERTIES, make_new,
    busdisplay_make_new, locals_dict, &busdisplay_locals_dict);

namespace {
const vr_rom_map_elem_t busdisplay_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_busdisplay)},
    {VR_ROM_QSTR(VR_QSTR_BusDisplay), VR_ROM_PTR(&busdisplay_busdisplay_type)},
};
}  // namespace

VR_DEFINE_CONST_DICT(busdisplay_globals, busdisplay_globals_table);
// The cast drops const because the module field takes a plain dictionary pointer. The table itself
// is constant, so module globals must not be written through it.
const vr_obj_module_t vr_module_busdisplay = {{&vr_type_module}, (vr_obj_dict_t *)&busdisplay_globals};
