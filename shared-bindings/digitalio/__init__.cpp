// The digitalio module: DigitalInOut, Direction, DriveMode and Pull.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "supervisor/port.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

// ---- enumerations ----

HW_ENUM_VALUE(digitalio_direction_input_obj, digitalio_direction_type, digitalio, INPUT, DIRECTION_INPUT);
// The setters and converters below compare enumeration arguments with these static objects by
// address, so each value must exist as exactly one object.
HW_ENUM_VALUE(digitalio_direction_output_obj, digitalio_direction_type, digitalio, OUTPUT, DIRECTION_OUTPUT);
HW_ENUM_VALUE(digitalio_drive_mode_push_pull_obj, digitalio_drive_mode_type, digitalio, PUSH_PULL, DRIVE_MODE_PUSH_PULL);
HW_ENUM_VALUE(digitalio_drive_mode_open_drain_obj, digitalio_drive_mode_type, digitalio, OPEN_DRAIN,
              DRIVE_MODE_OPEN_DRAIN);
// There is no object for PULL_NONE. Python code uses None for it, and pull_of and dio_get_pull
// translate in the two directions.
HW_ENUM_VALUE(digitalio_pull_up_obj, digitalio_pull_type, digitalio, UP, PULL_UP);
HW_ENUM_VALUE(digitalio_pull_down_obj, digitalio_pull_type, digitalio, DOWN, PULL_DOWN);

namespace {

// Class attributes of Direction. The table points at the same objects that dio_set_direction
// compares against, so Direction.INPUT read from Python matches by identity.
const vr_rom_map_elem_t direction_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_INPUT), VR_ROM_PTR(&digitalio_direction_input_obj)},
    {VR_ROM_QSTR(VR_QSTR_OUTPUT), VR_ROM_PTR(&digitalio_direction_output_obj)},
};
VR_DEFINE_CONST_DICT(direction_locals, direction_locals_table);
const vr_rom_map_elem_t drive_mode_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_PUSH_PULL), VR_ROM_PTR(&digitalio_drive_mode_push_pull_obj)},
    {VR_ROM_QSTR(VR_QSTR_OPEN_DRAIN), VR_ROM_PTR(&digitalio_drive_mode_open_drain_obj)},
};
VR_DEFINE_CONST_DICT(drive_mode_locals, drive_mode_locals_table);
const vr_rom_map_elem_t pull_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_UP), VR_ROM_PTR(&digitalio_pull_up_obj)},
    {VR_ROM_QSTR(VR_QSTR_DOWN), VR_ROM_PTR(&digitalio_pull_down_obj)},
};
VR_DEFINE_CONST_DICT(pull_locals, pull_locals_table);

}  // namespace

// The enumeration types come after their dictionaries because they refer to them. The values above
// can name the types earlier only through the extern declarations in the header.
HW_ENUM_TYPE(digitalio_direction_type, VR_QSTR_Direction, direction_locals);
HW_ENUM_TYPE(digitalio_drive_mode_type, VR_QSTR_DriveMode, drive_mode_locals);
HW_ENUM_TYPE(digitalio_pull_type, VR_QSTR_Pull, pull_locals);

// ---- DigitalInOut ----

void digitalinout_check_result(digitalio_digitalinout_obj_t *self, digitalinout_result_t r) {
    // Turns a result code into an exception, and returns normally only for DIGITALINOUT_OK. It
    // reads self->pin and self->last_error, so both must still describe the failed operation when
    // it is called.
    switch (r) {
        case DIGITALINOUT_OK:
            return;
        case DIGITALINOUT_PIN_BUSY:
            raise_ValueError_pin_in_use(self->pin);
        case DIGITALINOUT_INVALID_PULL:
            vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_pull);
        case DIGITALINOUT_RTOS_ERROR:
            // The plain OSError after this call is reached only if raise_zephyr_error returns
            // without raising for the stored code.
            raise_zephyr_error(self->last_error);
            vr_raise_OSError(5);
    }
}

// The error names the argument `pin` whatever the caller's own parameter is called. Code that
// needs another name calls validate_obj_is_free_pin directly, as digitalinout_protocol_from_pin
// does.
const mcu_pin_obj_t *common_hal_digitalio_validate_pin(vr_obj_t obj) { return validate_obj_is_free_pin(obj, VR_QSTR_pin); }

namespace {

// Gate for every method and property that needs a working pin. It casts self and raises if the
// object was deinitialised, so callers can use the result without a further check.
digitalio_digitalinout_obj_t *live(vr_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = VR_OBJ_CAST(digitalio_digitalinout_obj_t, self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Runs the port constructor and raises on failure. It does not go through
// digitalinout_check_result because that function takes the pin from self, which is cleared here
// before anything is raised.
void construct_or_raise(digitalio_digitalinout_obj_t *self, const mcu_pin_obj_t *pin) {
    digitalinout_result_t r = common_hal_digitalio_digitalinout_construct(self, pin);
    if (r != DIGITALINOUT_OK) {
        // The failed object must not keep a reference to a pin it did not get. The pin-in-use
        // error therefore uses the `pin` parameter.
        self->pin = nullptr;
        // Only an RTOS error has a meaningful last_error. Other construction failures are reported
        // as the pin being in use.
        if (r == DIGITALINOUT_RTOS_ERROR) {
            raise_zephyr_error(self->last_error);
        }
        raise_ValueError_pin_in_use(pin);
    }
}

vr_obj_t dio_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // Exactly one positional argument and no keywords.
    vr_arg_check_num(n_args, n_kw, 1, 1, false);
    // The pin is checked before the object is allocated, so a wrong or busy pin raises without
    // creating a DigitalInOut.
    const mcu_pin_obj_t *pin = common_hal_digitalio_validate_pin(args[0]);
    digitalio_digitalinout_obj_t *self = vr_obj_malloc(digitalio_digitalinout_obj_t, type);
    construct_or_raise(self, pin);
    return VR_OBJ_FROM_PTR(self);
}

// Skips live() on purpose of reuse: a second deinit, or leaving a `with` block after an explicit
// deinit, raises no deinited error here.
vr_obj_t dio_deinit(vr_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(VR_OBJ_CAST(digitalio_digitalinout_obj_t, self_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(dio_deinit_obj, dio_deinit);

// Returns the same object so that `with DigitalInOut(pin) as d` binds it. Entering with a
// deinitialised object raises.
vr_obj_t dio_enter(vr_obj_t self_in) {
    live(self_in);
    return self_in;
}
VR_DEFINE_CONST_FUN_OBJ_1(dio_enter_obj, dio_enter);

// Receives self plus the exception type, value and traceback, hence the fixed count of 4 in the
// definition below. The last three are ignored, and returning None lets an exception from the
// `with` body propagate.
vr_obj_t dio_exit(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    dio_deinit(args[0]);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dio_exit_obj, 4, 4, dio_exit);

// Only the exact OPEN_DRAIN object selects open drain; every other object gives push-pull. Unlike
// pull_of, this conversion never raises.
digitalio_drive_mode_t drive_mode_of(vr_obj_t obj) {
    return obj == VR_OBJ_FROM_PTR(&digitalio_drive_mode_open_drain_obj) ? DRIVE_MODE_OPEN_DRAIN : DRIVE_MODE_PUSH_PULL;
}

// Maps a Python pull argument to the port constant. None is a legal value meaning no pull;
// anything except None, Pull.UP and Pull.DOWN raises a TypeError that names the type it was given.
digitalio_pull_t pull_of(vr_obj_t obj) {
    if (obj == vr_const_none) {
        return PULL_NONE;
    }
    if (obj == VR_OBJ_FROM_PTR(&digitalio_pull_up_obj)) {
        return PULL_UP;
    }
    if (obj == VR_OBJ_FROM_PTR(&digitalio_pull_down_obj)) {
        return PULL_DOWN;
    }
    vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %q"), VR_QSTR_pull, VR_QSTR_Pull,
                            VR_QSTR_None, (qstr)vr_obj_get_type(obj)->name);
}

vr_obj_t dio_switch_to_output(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    // Indexes into the parsed values, so the order must match the entries of `allowed`.
    enum { ARG_value, ARG_drive_mode };
    static const vr_arg_t allowed[] = {
        {VR_QSTR_value, VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_drive_mode, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_PTR(&digitalio_drive_mode_push_pull_obj)}},
    };
    // Checked before the arguments are parsed, so a deinitialised object is reported first even
    // when the arguments are wrong too.
    digitalio_digitalinout_obj_t *self = live(pos[0]);
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed)];
    // self is pos[0] and is not described in `allowed`, so parsing starts one argument later with
    // the count reduced by one.
    vr_arg_parse_all(n_args - 1, pos + 1, kw, VR_ARRAY_SIZE(allowed), allowed, args);
    // The port call is evaluated as an argument, so it has finished, and any last_error is
    // recorded, before the check looks at self. With no arguments the pin becomes a push-pull
    // output with value False.
    digitalinout_check_result(self, common_hal_digitalio_digitalinout_switch_to_output(
                                        self, args[ARG_value].u_bool, drive_mode_of(args[ARG_drive_mode].u_obj)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(dio_switch_to_output_obj, 1, dio_switch_to_output);

// Same scheme as dio_switch_to_output with a single optional argument. Leaving out `pull` gives
// None, which pull_of turns into PULL_NONE.
vr_obj_t dio_switch_to_input(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_pull, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    digitalio_digitalinout_obj_t *self = live(pos[0]);
    vr_arg_val_t args[1];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 1, allowed, args);
    // pull_of runs before the port call, so an invalid pull raises while the pin keeps its
    // previous configuration.
    digitalinout_check_result(self, common_hal_digitalio_digitalinout_switch_to_input(self, pull_of(args[0].u_obj)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(dio_switch_to_input_obj, 1, dio_switch_to_input);

vr_obj_t dio_get_direction(vr_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT
               ? VR_OBJ_FROM_PTR(&digitalio_direction_output_obj)
               : VR_OBJ_FROM_PTR(&digitalio_direction_input_obj);
}
VR_DEFINE_CONST_FUN_OBJ_1(dio_get_direction_obj, dio_get_direction);

// Assigning a direction is a full reconfiguration with default settings, not just a change of
// direction. After switch_to_input(pull=Pull.UP), assigning Direction.INPUT again removes the
// pull. Use the switch methods to choose the settings in the same step.
vr_obj_t dio_set_direction(vr_obj_t self_in, vr_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (value == VR_OBJ_FROM_PTR(&digitalio_direction_input_obj)) {
        digitalinout_check_result(self, common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == VR_OBJ_FROM_PTR(&digitalio_direction_output_obj)) {
        // Assigning OUTPUT starts with value False and push-pull, whatever was set earlier.
        digitalinout_check_result(self, common_hal_digitalio_digitalinout_switch_to_output(self, false,
                                                                                          DRIVE_MODE_PUSH_PULL));
    } else {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_direction);
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(dio_set_direction_obj, dio_set_direction);

// Shared error for properties that make sense in one direction only. needs_output tells which
// direction the caller requires and so picks the message. It never returns, so callers need no
// return after it.
[[noreturn]] void wrong_direction(bool needs_output) {
    vr_raise_msg_varg(&vr_type_AttributeError, needs_output ? VR_ERROR_TEXT("Not an output; switch to output first")
                                                            : VR_ERROR_TEXT("Not an input; switch to input first"));
}

vr_obj_t dio_get_value(vr_obj_t self_in) {
    // Reading has no direction check: the value can be read from inputs and outputs alike. Only
    // assignment requires an output.
    return VR_OBJ_NEW_BOOL(common_hal_digitalio_digitalinout_get_value(live(self_in)));
}
VR_DEFINE_CONST_FUN_OBJ_1(dio_get_value_obj, dio_get_value);

vr_obj_t dio_set_value(vr_obj_t self_in, vr_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) != DIRECTION_OUTPUT) {
        wrong_direction(true);
    }
    // Any Python object is accepted and judged by its truth value, so 1 sets True and 0 or None
    // sets False.
    digitalinout_check_result(self, common_hal_digitalio_digitalinout_set_value(self, vr_obj_is_true(value)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(dio_set_value_obj, dio_set_value);

// Drive mode exists only for outputs, so even reading it on an input raises instead of returning a
// default.
vr_obj_t dio_get_drive_mode(vr_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) != DIRECTION_OUTPUT) {
        wrong_direction(true);
    }
    return common_hal_digitalio_digitalinout_get_drive_mode(self) == DRIVE_MODE_OPEN_DRAIN
               ? VR_OBJ_FROM_PTR(&digitalio_drive_mode_open_drain_obj)
               : VR_OBJ_FROM_PTR(&digitalio_drive_mode_push_pull_obj);
}
VR_DEFINE_CONST_FUN_OBJ_1(dio_get_drive_mode_obj, dio_get_drive_mode);

vr_obj_t dio_set_drive_mode(vr_obj_t self_in, vr_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) != DIRECTION_OUTPUT) {
        wrong_direction(true);
    }
    // Changes the drive mode alone, through its own port call, without the reset that assigning
    // `direction` implies.
    digitalinout_check_result(self, common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_of(value)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(dio_set_drive_mode_obj, dio_set_drive_mode);

// Mirror of the drive mode getter: a pull can be read only while the pin is an input.
vr_obj_t dio_get_pull(vr_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) != DIRECTION_INPUT) {
        wrong_direction(false);
    }
    switch (common_hal_digitalio_digitalinout_get_pull(self)) {
        case PULL_UP:
            return VR_OBJ_FROM_PTR(&digitalio_pull_up_obj);
        case PULL_DOWN:
            return VR_OBJ_FROM_PTR(&digitalio_pull_down_obj);
        // PULL_NONE ends up here and is shown as None, the value pull_of accepts for it, so a pull
        // that was read can be assigned back.
        default:
            return vr_const_none;
    }
}
VR_DEFINE_CONST_FUN_OBJ_1(dio_get_pull_obj, dio_get_pull);

vr_obj_t dio_set_pull(vr_obj_t self_in, vr_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    // The direction is tested before pull_of converts the value, so on an output even an invalid
    // pull gives the direction error.
    if (common_hal_digitalio_digitalinout_get_direction(self) != DIRECTION_INPUT) {
        wrong_direction(false);
    }
    digitalinout_check_result(self, common_hal_digitalio_digitalinout_set_pull(self, pull_of(value)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(dio_set_pull_obj, dio_set_pull);

// The three slots are getter, setter and deleter. None in the last one means the attribute cannot
// be deleted; the same holds for the properties below.
const vr_obj_property_t dio_direction_obj = {{&vr_type_property},
    {VR_ROM_PTR(&dio_get_direction_obj), VR_ROM_PTR(&dio_set_direction_obj), VR_ROM_NONE}};
const vr_obj_property_t dio_value_obj = {{&vr_type_property},
    {VR_ROM_PTR(&dio_get_value_obj), VR_ROM_PTR(&dio_set_value_obj), VR_ROM_NONE}};
const vr_obj_property_t dio_drive_mode_obj = {{&vr_type_property},
    {VR_ROM_PTR(&dio_get_drive_mode_obj), VR_ROM_PTR(&dio_set_drive_mode_obj), VR_ROM_NONE}};
const vr_obj_property_t dio_pull_obj = {{&vr_type_property},
    {VR_ROM_PTR(&dio_get_pull_obj), VR_ROM_PTR(&dio_set_pull_obj), VR_ROM_NONE}};

// Methods and property objects share one lookup table. An accessor becomes reachable from Python
// only through the property that wraps it.
const vr_rom_map_elem_t dio_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&dio_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&dio_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&dio_exit_obj)},
    {VR_ROM_QSTR(VR_QSTR_switch_to_output), VR_ROM_PTR(&dio_switch_to_output_obj)},
    {VR_ROM_QSTR(VR_QSTR_switch_to_input), VR_ROM_PTR(&dio_switch_to_input_obj)},
    {VR_ROM_QSTR(VR_QSTR_direction), VR_ROM_PTR(&dio_direction_obj)},
    {VR_ROM_QSTR(VR_QSTR_value), VR_ROM_PTR(&dio_value_obj)},
    {VR_ROM_QSTR(VR_QSTR_drive_mode), VR_ROM_PTR(&dio_drive_mode_obj)},
    {VR_ROM_QSTR(VR_QSTR_pull), VR_ROM_PTR(&dio_pull_obj)},
};
VR_DEFINE_CONST_DICT(dio_locals, dio_locals_table);

}  // namespace

// VR_TYPE_FLAG_HAS_PROPERTIES must stay set while the locals contain property objects, as
// attribute access relies on it to run their getters and setters.
VR_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, VR_QSTR_DigitalInOut, VR_TYPE_FLAG_HAS_PROPERTIES, make_new,
                         dio_make_new, locals_dict, &dio_locals);

vr_obj_t digitalinout_protocol_from_pin(vr_obj_t pin_or_none, qstr arg_name, bool allow_none,
                                        bool use_port_allocation, bool *owns_pin) {
    *owns_pin = false;
    // Without allow_none, None is not special: it fails the type check below and raises a
    // TypeError. *owns_pin is already false here, so a caller that gets None back has nothing to
    // deinit.
    if (allow_none && pin_or_none == vr_const_none) {
        return vr_const_none;
    }
    // Only a pin object is accepted. The type is tested before availability so that the error can
    // name the caller's argument.
    if (!vr_obj_is_type(pin_or_none, &mcu_pin_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, VR_QSTR_DigitalInOut,
                                (qstr)vr_obj_get_type(pin_or_none)->name);
    }
    // Done before any allocation, so a busy pin leaves nothing to release.
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(pin_or_none, arg_name);
    digitalio_digitalinout_obj_t *dio;
    if (use_port_allocation) {
        // Port memory is outside the garbage collector's care: somebody has to call port_free on
        // it, here on failure and the caller after success.
        dio = (digitalio_digitalinout_obj_t *)port_malloc(sizeof(digitalio_digitalinout_obj_t), false);
        if (!dio) {
            vr_raise_msg_varg(&vr_type_MemoryError, VR_ERROR_TEXT("%q"), arg_name);
        }
        // port_malloc returns raw memory, so the type pointer that makes it a Python object must
        // be set by hand. vr_obj_malloc in the other branch receives the type instead.
        dio->base.type = &digitalio_digitalinout_type;
    } else {
        dio = vr_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    }
    if (common_hal_digitalio_digitalinout_construct(dio, pin) != DIGITALINOUT_OK) {
        // The memory must be released before raising, because the raise does not return and the
        // only pointer would be lost. An object on the Python heap is left to the garbage
        // collector.
        if (use_port_allocation) {
            port_free(dio);
        }
        // Unlike construct_or_raise, every construction failure becomes the same ValueError naming
        // the caller's argument.
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), arg_name);
    }
    *owns_pin = true;
    // Reached only after successful construction, so a true *owns_pin always comes with a
    // configured object.
    return VR_OBJ_FROM_PTR(dio);
}

namespace {

const vr_rom_map_elem_t digitalio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_digitalio)},
    {VR_ROM_QSTR(VR_QSTR_DigitalInOut), VR_ROM_PTR(&digitalio_digitalinout_type)},
    {VR_ROM_QSTR(VR_QSTR_Direction), VR_ROM_PTR(&digitalio_direction_type)},
    {VR_ROM_QSTR(VR_QSTR_DriveMode), VR_ROM_PTR(&digitalio_drive_mode_type)},
    {VR_ROM_QSTR(VR_QSTR_Pull), VR_ROM_PTR(&digitalio_pull_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_globals_table);

// The cast drops const only to fit the module structure's field; the dictionary itself is a
// constant and must not be written to.
const vr_obj_module_t vr_module_digitalio = {{&vr_type_module}, (vr_obj_dict_t *)&digitalio_module_globals};
