// The epaperdisplay module: EPaperDisplay(display_bus, start_sequence,
// stop_sequence, *, width, height, ram_width, ram_height, ...).
#include "shared-module/epaperdisplay/EPaperDisplay.h"

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/display_common.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"

namespace {

epaperdisplay_epaperdisplay_obj_t *get_display(vr_obj_t o) { return VR_OBJ_CAST(epaperdisplay_epaperdisplay_obj_t, o); }

// A command value, or 256 for none.
uint16_t command_arg(vr_int_t v, qstr name) { return (uint16_t)vr_arg_validate_int_range(v, 0, 256, name); }

// Takes whatever the runtime can turn into a float and narrows it to single precision; the name is
// used only in the TypeError. The size of the value is not checked here: the constructor passes
// two of its three times on to epaperdisplay_ms16 for that.
float seconds_arg(vr_obj_t v, qstr name) {
    vr_float_t f;
    if (!vr_obj_get_float_maybe(v, &f)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be a number"), name);
    }
    return (float)f;
}

// Works in two phases. First the arguments are parsed, checked and gathered in a plain struct,
// which takes nothing that would need undoing. Then a display slot is taken and the display is
// constructed in it under an exception handler that gives the slot back on failure. A new argument
// check belongs in the first phase, because an exception raised between taking the slot and
// entering the handler would leave the slot occupied.
vr_obj_t epaperdisplay_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    // These values index vals, which is filled in the order of allowed_args, so the two lists must
    // stay in the same order. A name added to one but not the other shifts the arguments after it
    // without a compile error.
    enum { ARG_display_bus, ARG_start_sequence, ARG_stop_sequence, ARG_width, ARG_height, ARG_ram_width,
           ARG_ram_height, ARG_colstart, ARG_rowstart, ARG_rotation, ARG_set_column_window_command,
           ARG_set_row_window_command, ARG_set_current_column_command, ARG_set_current_row_command,
           ARG_write_black_ram_command, ARG_black_bits_inverted, ARG_write_color_ram_command,
           ARG_color_bits_inverted, ARG_highlight_color, ARG_highlight_color2, ARG_refresh_display_command,
           ARG_refresh_time, ARG_busy_pin, ARG_busy_state, ARG_seconds_per_frame, ARG_always_toggle_chip_select,
           ARG_grayscale, ARG_advanced_color_epaper, ARG_spectra6, ARG_two_byte_sequence_length, ARG_start_up_time,
           ARG_address_little_endian };
    // The first three arguments may be positional; the rest are keyword-only. The optional times
    // default to VR_OBJ_NULL, which a Python caller cannot pass, so an omitted time is told apart
    // from a given one and gets its default further down.
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_display_bus, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_start_sequence, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_stop_sequence, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_width, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_height, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_ram_width, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_ram_height, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_colstart, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_rowstart, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_rotation, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_set_column_window_command, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {VR_QSTR_set_row_window_command, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {VR_QSTR_set_current_column_command, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {VR_QSTR_set_current_row_command, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = DISPLAY_NO_COMMAND}},
        {VR_QSTR_write_black_ram_command, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_black_bits_inverted, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_write_color_ram_command, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
        {VR_QSTR_color_bits_inverted, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_highlight_color, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_highlight_color2, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_refresh_display_command, VR_ARG_OBJ | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_refresh_time, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_busy_pin, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
        {VR_QSTR_busy_state, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = true}},
        {VR_QSTR_seconds_per_frame, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_always_toggle_chip_select, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_grayscale, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_advanced_color_epaper, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_spectra6, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_two_byte_sequence_length, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
        {VR_QSTR_start_up_time, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_address_little_endian, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);

    // Value initialisation zeroes the fields, so one that is not assigned below reaches construct
    // as zero or null rather than as garbage.
    epaperdisplay_construct_args_t a = {};
    a.bus = vals[ARG_display_bus].u_obj;
    // The bus object is kept as a generic object together with the table of operations for its
    // type, so the display code need not know which bus it drives. A further bus type needs a
    // branch here with its own table.
    if (vr_obj_is_type(a.bus, &fourwire_fourwire_type)) {
        a.bus_ops = &fourwire_bus_ops;
    } else if (vr_obj_is_type(a.bus, &i2cdisplaybus_i2cdisplaybus_type)) {
        a.bus_ops = &i2cdisplaybus_bus_ops;
    } else {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_display_bus);
    }
    // Has to be set before the sequences are checked, since it decides how the length field of
    // each entry is read.
    a.two_byte_sequence_length = vals[ARG_two_byte_sequence_length].u_bool;
    vr_buffer_info_t start, stop;
    // Both calls raise if the object has no readable buffer, so start and stop are filled in from
    // here on.
    vr_get_buffer_raise(vals[ARG_start_sequence].u_obj, &start, VR_BUFFER_READ);
    vr_get_buffer_raise(vals[ARG_stop_sequence].u_obj, &stop, VR_BUFFER_READ);
    // Checked before the slot is taken, so a malformed sequence leaves no display behind. The name
    // passed along lets the error say which argument was wrong.
    epaperdisplay_validate_sequence((const uint8_t *)start.buf, start.len, a.two_byte_sequence_length,
                                    VR_QSTR_start_sequence);
    epaperdisplay_validate_sequence((const uint8_t *)stop.buf, stop.len, a.two_byte_sequence_length,
                                    VR_QSTR_stop_sequence);
    // These pointers still refer to the caller's buffers; nothing is copied in this function, so
    // the struct is valid only while those objects live.
    a.start_sequence = (const uint8_t *)start.buf;
    a.start_sequence_len = (uint16_t)start.len;
    a.stop_sequence = (const uint8_t *)stop.buf;
    a.stop_sequence_len = (uint16_t)stop.len;

    // An int is the one-entry sequence (command, no parameters, no delay);
    // the display copies it like any other sequence.
    uint8_t one_command[3] = {0, 0, 0};
    // Two forms are accepted: an int for a bare command, or a buffer holding a full sequence. The
    // int test comes first, and an object that is neither ends in the ValueError below.
    vr_obj_t refresh = vals[ARG_refresh_display_command].u_obj;
    vr_buffer_info_t refresh_buf;
    if (vr_obj_is_int(refresh)) {
        // The limit is 255 here, not 256 as in command_arg: the value must fit one byte, and a
        // refresh command cannot be left out.
        one_command[0] = (uint8_t)vr_arg_validate_int_range(vr_obj_get_int(refresh), 0, 255,
                                                            VR_QSTR_refresh_display_command);
        a.refresh_sequence = one_command;
        // The entry is the command byte followed by a zero length of one or two bytes. Command 32
        // becomes 32, 0 with length 2, or 32, 0, 0 with length 3. No validation is needed because
        // the entry is well formed by construction.
        a.refresh_sequence_len = a.two_byte_sequence_length ? 3 : 2;
    } else if (vr_get_buffer(refresh, &refresh_buf, VR_BUFFER_READ)) {
        epaperdisplay_validate_sequence((const uint8_t *)refresh_buf.buf, refresh_buf.len, a.two_byte_sequence_length,
                                        VR_QSTR_refresh_display_command);
        a.refresh_sequence = (const uint8_t *)refresh_buf.buf;
        a.refresh_sequence_len = (uint16_t)refresh_buf.len;
    } else {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_refresh_display_command);
    }

    // Only 0, 90, 180 or 270 can come back, so the narrowing cast loses nothing.
    a.rotation = (uint16_t)displayio_display_validate_rotation(vals[ARG_rotation].u_int);
    // Each range is chosen to fit the field it is stored in, so the check must come before the
    // cast. The visible size starts at 1, which rules out an empty display, and stays within a
    // signed 16-bit value; the RAM size may use the full unsigned range.
    a.width = (uint16_t)vr_arg_validate_int_range(vals[ARG_width].u_int, 1, 32767, VR_QSTR_width);
    a.height = (uint16_t)vr_arg_validate_int_range(vals[ARG_height].u_int, 1, 32767, VR_QSTR_height);
    a.ram_width = (uint16_t)vr_arg_validate_int_range(vals[ARG_ram_width].u_int, 1, 65535, VR_QSTR_ram_width);
    a.ram_height = (uint16_t)vr_arg_validate_int_range(vals[ARG_ram_height].u_int, 1, 65535, VR_QSTR_ram_height);
    // The start offsets may be negative, unlike the sizes.
    a.colstart = (int16_t)vr_arg_validate_int_range(vals[ARG_colstart].u_int, -32768, 32767, VR_QSTR_colstart);
    a.rowstart = (int16_t)vr_arg_validate_int_range(vals[ARG_rowstart].u_int, -32768, 32767, VR_QSTR_rowstart);
    // Omitted commands go through the same check as given ones, so DISPLAY_NO_COMMAND has to lie
    // within the range that command_arg accepts.
    a.set_column_window_command = command_arg(vals[ARG_set_column_window_command].u_int, VR_QSTR_set_column_window_command);
    a.set_row_window_command = command_arg(vals[ARG_set_row_window_command].u_int, VR_QSTR_set_row_window_command);
    a.set_current_column_command = command_arg(vals[ARG_set_current_column_command].u_int, VR_QSTR_set_current_column_command);
    a.set_current_row_command = command_arg(vals[ARG_set_current_row_command].u_int, VR_QSTR_set_current_row_command);
    a.write_black_ram_command = command_arg(vals[ARG_write_black_ram_command].u_int, VR_QSTR_write_black_ram_command);
    a.black_bits_inverted = vals[ARG_black_bits_inverted].u_bool;
    // This argument is parsed as an object because None is its way of saying that there is no
    // colour RAM command. A given value is converted to an int first and then checked like the
    // other commands.
    vr_obj_t color_cmd = vals[ARG_write_color_ram_command].u_obj;
    a.write_color_ram_command = color_cmd == vr_const_none
                                    ? DISPLAY_NO_COMMAND
                                    : command_arg(vr_obj_get_int(color_cmd), VR_QSTR_write_color_ram_command);
    a.color_bits_inverted = vals[ARG_color_bits_inverted].u_bool;
    // Both highlight colours are limited to 24 bits, which is one byte for each of red, green and
    // blue.
    a.highlight_color = (uint32_t)vr_arg_validate_int_range(vals[ARG_highlight_color].u_int, 0, 0xFFFFFF, VR_QSTR_highlight_color);
    a.highlight_color2 = (uint32_t)vr_arg_validate_int_range(vals[ARG_highlight_color2].u_int, 0, 0xFFFFFF, VR_QSTR_highlight_color2);
    // Omitted times become 40 seconds for a refresh, 180 seconds between frames and 0 for
    // start-up. A value that was given goes to seconds_arg whatever its type, so a non-number is
    // refused rather than replaced by the default.
    a.refresh_time = vals[ARG_refresh_time].u_obj == VR_OBJ_NULL ? 40.0f : seconds_arg(vals[ARG_refresh_time].u_obj, VR_QSTR_refresh_time);
    a.seconds_per_frame = vals[ARG_seconds_per_frame].u_obj == VR_OBJ_NULL
                              ? 180.0f
                              : seconds_arg(vals[ARG_seconds_per_frame].u_obj, VR_QSTR_seconds_per_frame);
    a.start_up_time = vals[ARG_start_up_time].u_obj == VR_OBJ_NULL ? 0.0f : seconds_arg(vals[ARG_start_up_time].u_obj, VR_QSTR_start_up_time);
    // Refused here, before the slot is taken, like every other argument.
    (void)epaperdisplay_ms16(a.refresh_time, VR_QSTR_refresh_time);
    (void)epaperdisplay_ms16(a.start_up_time, VR_QSTR_start_up_time);
    // None is allowed, for a panel whose busy line is not connected. A pin already in use is
    // refused here, while there is still nothing to undo.
    a.busy_pin = validate_obj_is_free_pin_or_none(vals[ARG_busy_pin].u_obj, VR_QSTR_busy_pin);
    a.busy_state = vals[ARG_busy_state].u_bool;
    a.always_toggle_chip_select = vals[ARG_always_toggle_chip_select].u_bool;
    a.grayscale = vals[ARG_grayscale].u_bool;
    a.acep = vals[ARG_advanced_color_epaper].u_bool;
    a.spectra6 = vals[ARG_spectra6].u_bool;
    a.address_little_endian = vals[ARG_address_little_endian].u_bool;

    // From here on a failure has to give the slot back. The object lives inside the slot rather
    // than on the garbage-collected heap, which is why the cleanup below is explicit.
    primary_display_t *slot = allocate_display_or_raise();
    epaperdisplay_epaperdisplay_obj_t *self = &slot->epaperdisplay;
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and non-zero when an exception raised inside construct
    // jumps back here.
    if (nlr_push(&nlr) == 0) {
        common_hal_epaperdisplay_epaperdisplay_construct(self, &a);
        // The handler must be removed on the normal path, because it refers to a buffer in this
        // stack frame.
        nlr_pop();
    } else {
        // Runs on an object that construct may have filled only in part, so release_epaperdisplay
        // has to cope with that. It comes before the slot is freed, while the memory still belongs
        // to this display.
        release_epaperdisplay(self);
        displayio_free_display_slot(slot);
        // Raises the same exception again for the Python caller and does not return, so the lines
        // below run only after a successful construct.
        nlr_jump(nlr.ret_val);
    }
    // Set only after construct has returned, so a display whose construction failed is not given
    // its type here.
    self->base.type = &epaperdisplay_epaperdisplay_type;
    primary_display_number = 0;
    return VR_OBJ_FROM_PTR(self);
}

// The native call reports only success or failure, so the reason is worked out afterwards: time
// still left to wait means the call came too early, and no time left means the panel is busy. A
// program can avoid the first error by sleeping for time_to_refresh.
vr_obj_t epaperdisplay_refresh(vr_obj_t self) {
    epaperdisplay_epaperdisplay_obj_t *d = get_display(self);
    if (!common_hal_epaperdisplay_epaperdisplay_refresh(d)) {
        if (common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(d) != 0) {
            vr_raise_RuntimeError(VR_ERROR_TEXT("Refresh too soon"));
        }
        vr_raise_RuntimeError(VR_ERROR_TEXT("Display is busy"));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_refresh_obj, epaperdisplay_refresh);

// Replaces the start sequence and the frame interval of an existing display. Leaving out
// seconds_per_frame passes 180 seconds, the constructor's default, and not the value this display
// was built with, so a caller who wants to keep another interval must give it again.
vr_obj_t epaperdisplay_update_refresh_mode(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_self, ARG_start_sequence, ARG_seconds_per_frame };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_self, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_start_sequence, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_seconds_per_frame, VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_buffer_info_t start;
    vr_get_buffer_raise(vals[ARG_start_sequence].u_obj, &start, VR_BUFFER_READ);
    float spf = vals[ARG_seconds_per_frame].u_obj == VR_OBJ_NULL
                    ? 180.0f
                    : seconds_arg(vals[ARG_seconds_per_frame].u_obj, VR_QSTR_seconds_per_frame);
    common_hal_epaperdisplay_epaperdisplay_update_refresh_mode(get_display(vals[ARG_self].u_obj),
                                                               (const uint8_t *)start.buf, start.len, spf);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(epaperdisplay_update_refresh_mode_obj, 2, epaperdisplay_update_refresh_mode);

vr_obj_t epaperdisplay_get_width(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.width); }
VR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_width_obj, epaperdisplay_get_width);
VR_DEFINE_CONST_PROPERTY_GETTER(epaperdisplay_width_obj, &epaperdisplay_get_width_obj);
vr_obj_t epaperdisplay_get_height(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.height); }
VR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_height_obj, epaperdisplay_get_height);
VR_DEFINE_CONST_PROPERTY_GETTER(epaperdisplay_height_obj, &epaperdisplay_get_height_obj);
// Hands back the stored bus object itself, so Python sees the object that the display uses.
vr_obj_t epaperdisplay_get_bus(vr_obj_t self) { return get_display(self)->bus.bus; }
VR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_bus_obj, epaperdisplay_get_bus);
VR_DEFINE_CONST_PROPERTY_GETTER(epaperdisplay_bus_obj, &epaperdisplay_get_bus_obj);
vr_obj_t epaperdisplay_get_busy(vr_obj_t self) {
    return VR_OBJ_NEW_BOOL(common_hal_epaperdisplay_epaperdisplay_get_busy(get_display(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_busy_obj, epaperdisplay_get_busy);
VR_DEFINE_CONST_PROPERTY_GETTER(epaperdisplay_busy_obj, &epaperdisplay_get_busy_obj);

// Converts milliseconds to seconds. The margin is added only while there is something to wait for:
// 900 ms gives 1.0, but 0 stays exactly 0.0, so a program can test for zero to learn that the wait
// is over.
vr_obj_t epaperdisplay_get_time_to_refresh(vr_obj_t self) {
    uint32_t ms = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(get_display(self));
    // A little margin, so that sleeping this long is always enough.
    return vr_obj_new_float(ms == 0 ? 0.0f : (float)(ms + 100) / 1000.0f);
}
VR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_time_to_refresh_obj, epaperdisplay_get_time_to_refresh);
VR_DEFINE_CONST_PROPERTY_GETTER(epaperdisplay_time_to_refresh_obj, &epaperdisplay_get_time_to_refresh_obj);

vr_obj_t epaperdisplay_get_rotation(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_display(self)->core.rotation); }
VR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_rotation_obj, epaperdisplay_get_rotation);
// Uses the same check as the constructor, so -90 is stored as 270 here too, and an angle that is
// not a multiple of 90 raises before the display is touched.
vr_obj_t epaperdisplay_set_rotation(vr_obj_t self, vr_obj_t v) {
    common_hal_epaperdisplay_epaperdisplay_set_rotation(get_display(self),
                                                        displayio_display_validate_rotation(vr_obj_get_int(v)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_set_rotation_obj, epaperdisplay_set_rotation);
VR_DEFINE_CONST_PROPERTY_GETSET(epaperdisplay_rotation_obj, &epaperdisplay_get_rotation_obj, &epaperdisplay_set_rotation_obj);

vr_obj_t epaperdisplay_get_root_group(vr_obj_t self) {
    return displayio_display_get_root_group(&get_display(self)->core);
}
VR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_get_root_group_obj, epaperdisplay_get_root_group);
// The shared template validates the value, calls this display's own setter and raises ValueError
// if the setter returns false. None arrives at the setter as a null group.
vr_obj_t epaperdisplay_set_root_group(vr_obj_t self, vr_obj_t v) {
    displayio_display_set_root_group(get_display(self), v, common_hal_epaperdisplay_epaperdisplay_set_root_group);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_set_root_group_obj, epaperdisplay_set_root_group);
VR_DEFINE_CONST_PROPERTY_GETSET(epaperdisplay_root_group_obj, &epaperdisplay_get_root_group_obj, &epaperdisplay_set_root_group_obj);

// Methods and properties share this table. Properties with only a getter, such as width and busy,
// cannot be assigned from Python; rotation and root_group have setters as well.
const vr_rom_map_elem_t epaperdisplay_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_refresh), VR_ROM_PTR(&epaperdisplay_refresh_obj)},
    {VR_ROM_QSTR(VR_QSTR_update_refresh_mode), VR_ROM_PTR(&epaperdisplay_update_refresh_mode_obj)},
    {VR_ROM_QSTR(VR_QSTR_show), VR_ROM_PTR(&displayio_display_show_obj)},
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&epaperdisplay_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&epaperdisplay_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_rotation), VR_ROM_PTR(&epaperdisplay_rotation_obj)},
    {VR_ROM_QSTR(VR_QSTR_bus), VR_ROM_PTR(&epaperdisplay_bus_obj)},
    {VR_ROM_QSTR(VR_QSTR_busy), VR_ROM_PTR(&epaperdisplay_busy_obj)},
    {VR_ROM_QSTR(VR_QSTR_time_to_refresh), VR_ROM_PTR(&epaperdisplay_time_to_refresh_obj)},
    {VR_ROM_QSTR(VR_QSTR_root_group), VR_ROM_PTR(&epaperdisplay_root_group_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(epaperdisplay_locals_dict, epaperdisplay_locals_table);
// The properties flag goes with the property objects in the table: it tells the runtime to call
// their getters and setters instead of returning the property objects themselves. The type has
// external linkage, unlike the helpers above, and construction goes through
// epaperdisplay_make_new.
VR_DEFINE_CONST_OBJ_TYPE(epaperdisplay_epaperdisplay_type, VR_QSTR_EPaperDisplay, VR_TYPE_FLAG_HAS_PROPERTIES, make_new,
    epaperdisplay_make_new, locals_dict, &epaperdisplay_locals_dict);

namespace {
const vr_rom_map_elem_t epaperdisplay_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_epaperdisplay)},
    {VR_ROM_QSTR(VR_QSTR_EPaperDisplay), VR_ROM_PTR(&epaperdisplay_epaperdisplay_type)},
};
}  // namespace

VR_DEFINE_CONST_DICT(epaperdisplay_globals, epaperdisplay_globals_table);
const vr_obj_module_t vr_module_epaperdisplay = {{&vr_type_module}, (vr_obj_dict_t *)&epaperdisplay_globals};
