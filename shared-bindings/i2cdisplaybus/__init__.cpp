// The i2cdisplaybus module: I2CDisplayBus(i2c_bus, *, device_address, reset=None).
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Scripts use this type to drive a display over an I2C bus. The constructor does not allocate an
// object of its own: it claims a slot from displayio's display buses and builds the bus object
// inside it, giving the slot back if anything raises. After that, reset() works the optional reset
// pin, and send() wraps one command and its parameters in a begin/end transaction. Both leave the
// bus work to the common_hal functions.
vr_obj_t i2cdisplaybus_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    enum { ARG_i2c_bus, ARG_device_address, ARG_reset };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_i2c_bus, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_device_address, VR_ARG_REQUIRED | VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_reset, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_t i2c = vr_arg_validate_type(vals[ARG_i2c_bus].u_obj, &busio_i2c_type, VR_QSTR_i2c_bus);
    // I2C device addresses here have seven bits, hence the limit of 127, which also makes the
    // later cast to uint16_t lossless.
    vr_int_t address = vr_arg_validate_int_range(vals[ARG_device_address].u_int, 0, 127, VR_QSTR_device_address);
    // The type and range checks above come first, so a wrong bus object or address raises before a
    // slot is taken and nothing needs undoing.
    primary_display_bus_t *slot = allocate_display_bus_or_raise();
    i2cdisplaybus_i2cdisplaybus_obj_t *self = &slot->i2cdisplaybus;
    self->reset = vr_const_none;
    nlr_buf_t nlr;
    // Pin lookup and construction can both raise, and a raise would jump past the code that frees
    // the slot. The handler catches it, frees the slot and then raises the same exception again
    // with nlr_jump. On success nlr_pop must run before leaving this block, or the handler would
    // stay registered after its stack frame is gone.
    if (nlr_push(&nlr) == 0) {
        bool owns;
        self->reset = digitalinout_protocol_from_pin(vals[ARG_reset].u_obj, VR_QSTR_reset, true, true, &owns);
        common_hal_i2cdisplaybus_i2cdisplaybus_construct(self, VR_OBJ_CAST(busio_i2c_obj_t, i2c), (uint16_t)address,
                                                         self->reset);
        nlr_pop();
    } else {
        // The construction released what it had made; the slot goes too.
        displayio_free_bus_slot(slot);
        nlr_jump(nlr.ret_val);
    }
    // The type is set after construction has succeeded, so the failure path never reaches this
    // line.
    self->base.type = &i2cdisplaybus_i2cdisplaybus_type;
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t i2cdisplaybus_reset(vr_obj_t self) {
    if (!common_hal_i2cdisplaybus_i2cdisplaybus_reset(self)) {
        vr_raise_RuntimeError_varg(VR_ERROR_TEXT("No %q pin"), VR_QSTR_reset);
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(i2cdisplaybus_reset_obj, i2cdisplaybus_reset);

vr_obj_t i2cdisplaybus_send(vr_obj_t self, vr_obj_t command_in, vr_obj_t data) {
    uint8_t command = (uint8_t)vr_arg_validate_int_range(vr_obj_get_int(command_in), 0, 255, VR_QSTR_command);
    vr_buffer_info_t info;
    vr_get_buffer_raise(data, &info, VR_BUFFER_READ);
    // The bus may be busy. Background work keeps running while waiting, and a pending interrupt
    // ends the wait: the call then returns None with nothing sent and no transaction to close.
    while (!common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(self)) {
        background_callback_run_all();
        if (vr_hal_is_interrupted()) {
            return vr_const_none;
        }
    }
    // The command byte and its parameters go as one command transfer; long
    // parameter lists are sent in pieces.
    uint8_t buf[65];
    // One command byte plus up to 64 parameter bytes fill the 65-byte buffer. With 100 bytes of
    // data, the first transfer carries 1 + 64 bytes and the second the remaining 36, straight from
    // the caller's buffer. With empty data only the command byte goes out.
    buf[0] = command;
    size_t n = info.len < 64 ? info.len : 64;
    for (size_t i = 0; i < n; ++i) {
        buf[1 + i] = ((const uint8_t *)info.buf)[i];
    }
    common_hal_i2cdisplaybus_i2cdisplaybus_send(self, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, buf, (uint32_t)n + 1);
    if (info.len > n) {
        common_hal_i2cdisplaybus_i2cdisplaybus_send(self, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED,
                                                    (const uint8_t *)info.buf + n, (uint32_t)(info.len - n));
    }
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(self);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(i2cdisplaybus_send_obj, i2cdisplaybus_send);

const vr_rom_map_elem_t i2cdisplaybus_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_reset), VR_ROM_PTR(&i2cdisplaybus_reset_obj)},
    {VR_ROM_QSTR(VR_QSTR_send), VR_ROM_PTR(&i2cdisplaybus_send_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(i2cdisplaybus_locals_dict, i2cdisplaybus_locals_table);
VR_DEFINE_CONST_OBJ_TYPE(i2cdisplaybus_i2cdisplaybus_type, VR_QSTR_I2CDisplayBus, VR_TYPE_FLAG_NONE, make_new,
    i2cdisplaybus_make_new, locals_dict, &i2cdisplaybus_locals_dict);

namespace {
const vr_rom_map_elem_t i2cdisplaybus_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_i2cdisplaybus)},
    {VR_ROM_QSTR(VR_QSTR_I2CDisplayBus), VR_ROM_PTR(&i2cdisplaybus_i2cdisplaybus_type)},
};
}  // namespace

VR_DEFINE_CONST_DICT(i2cdisplaybus_globals, i2cdisplaybus_globals_table);
const vr_obj_module_t vr_module_i2cdisplaybus = {{&vr_type_module}, (vr_obj_dict_t *)&i2cdisplaybus_globals};
