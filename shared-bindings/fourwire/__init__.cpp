// The fourwire module: FourWire(spi_bus, *, command=None, chip_select=None,
// reset=None, baudrate=24000000, polarity=0, phase=0).
#include "shared-module/fourwire/FourWire.h"

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Gives Python programs a display bus over SPI that can be reset and sent commands. The
// constructor checks the plain values, takes a slot from a fixed pool, turns the pins into output
// lines and then constructs the bus in place. Those last steps run under an exception guard,
// because a slot outside the heap is not reclaimed by the collector and must be handed back by
// hand. Sending waits for the bus, then puts one command byte and its data into a single
// transaction.
vr_obj_t fourwire_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    // The order has to match the table below, since these names index the parsed values: ARG_reset
    // is 3 and so reads the fourth entry.
    enum { ARG_spi_bus, ARG_command, ARG_chip_select, ARG_reset, ARG_baudrate, ARG_polarity, ARG_phase };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_spi_bus, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_command, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
        {VR_QSTR_chip_select, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
        {VR_QSTR_reset, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
        {VR_QSTR_baudrate, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 24000000}},
        {VR_QSTR_polarity, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_phase, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_t spi = vr_arg_validate_type(vals[ARG_spi_bus].u_obj, &busio_spi_type, VR_QSTR_spi_bus);
    // The range is checked on the full integer before the narrowing cast, as 256 would otherwise
    // turn into 0 and pass. The two bits together select one of the four SPI modes.
    uint8_t polarity = (uint8_t)vr_arg_validate_int_range(vals[ARG_polarity].u_int, 0, 1, VR_QSTR_polarity);
    uint8_t phase = (uint8_t)vr_arg_validate_int_range(vals[ARG_phase].u_int, 0, 1, VR_QSTR_phase);
    // Zero and negative rates stop here; a negative one would become a huge rate in the later cast
    // to uint32_t.
    vr_int_t baudrate = vr_arg_validate_int_min(vals[ARG_baudrate].u_int, 1, VR_QSTR_baudrate);
    // Taken after the checks on the plain values, so that an exception from those does not leave a
    // slot occupied.
    primary_display_bus_t *slot = allocate_display_bus_or_raise();
    fourwire_fourwire_obj_t *self = &slot->fourwire;
    // Set before anything below can raise, because the failure branch compares these fields with
    // None to see how far the work got.
    self->command = self->chip_select = self->reset = vr_const_none;
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass. A raise inside the block comes back here with another
    // value and lands in the else branch, so a successful pass must reach nlr_pop.
    if (nlr_push(&nlr) == 0) {
        bool owns;
        // The lines live outside the heap: the bus outlives the program.
        self->command = digitalinout_protocol_from_pin(vals[ARG_command].u_obj, VR_QSTR_command, true, true, &owns);
        self->chip_select =
            digitalinout_protocol_from_pin(vals[ARG_chip_select].u_obj, VR_QSTR_chip_select, true, true, &owns);
        self->reset = digitalinout_protocol_from_pin(vals[ARG_reset].u_obj, VR_QSTR_reset, true, true, &owns);
        common_hal_fourwire_fourwire_construct(self, VR_OBJ_CAST(busio_spi_obj_t, spi), self->command,
                                               self->chip_select, self->reset, (uint32_t)baudrate, polarity, phase);
        nlr_pop();
    } else {
        self->own_command = self->command != vr_const_none;
        self->own_chip_select = self->chip_select != vr_const_none;
        self->own_reset = self->reset != vr_const_none;
        common_hal_fourwire_fourwire_deinit(self);
        // Freed after deinit, because self lives inside this slot.
        displayio_free_bus_slot(slot);
        // Passes the caught exception on, so the program sees the original error.
        nlr_jump(nlr.ret_val);
    }
    self->base.type = &fourwire_fourwire_type;
    return VR_OBJ_FROM_PTR(self);
}

// A false result from the shared code means there is no reset line to drive, which becomes a
// RuntimeError instead of passing unnoticed.
vr_obj_t fourwire_reset(vr_obj_t self) {
    if (!common_hal_fourwire_fourwire_reset(self)) {
        vr_raise_RuntimeError_varg(VR_ERROR_TEXT("No %q pin"), VR_QSTR_reset);
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(fourwire_reset_obj, fourwire_reset);

vr_obj_t fourwire_send(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_self, ARG_command, ARG_data, ARG_toggle_every_byte };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_self, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_command, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_data, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_toggle_every_byte, VR_ARG_BOOL | VR_ARG_KW_ONLY, {.u_bool = false}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_t self = vals[ARG_self].u_obj;
    // Checked before the cast, as 256 would be cut down to command 0.
    uint8_t command = (uint8_t)vr_arg_validate_int_range(vals[ARG_command].u_int, 0, 255, VR_QSTR_command);
    vr_buffer_info_t info;
    vr_get_buffer_raise(vals[ARG_data].u_obj, &info, VR_BUFFER_READ);
    display_chip_select_behavior_t cs =
        vals[ARG_toggle_every_byte].u_bool ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    // While the bus is taken, background work keeps running so that its holder can get done. An
    // interrupt from the user ends the wait: no transaction has begun at that point, so there is
    // nothing to end and no byte has been sent.
    while (!common_hal_fourwire_fourwire_begin_transaction(self)) {
        background_callback_run_all();
        if (vr_hal_is_interrupted()) {
            return vr_const_none;
        }
    }
    // The command goes out marked as such and the buffer follows as data, both within the same
    // transaction and with the same chip select behaviour.
    common_hal_fourwire_fourwire_send(self, DISPLAY_COMMAND, cs, &command, 1);
    common_hal_fourwire_fourwire_send(self, DISPLAY_DATA, cs, (const uint8_t *)info.buf, (uint32_t)info.len);
    common_hal_fourwire_fourwire_end_transaction(self);
    return vr_const_none;
}
// At least three positional arguments are needed: self, command and data. The toggle goes by
// keyword.
VR_DEFINE_CONST_FUN_OBJ_KW(fourwire_send_obj, 3, fourwire_send);

const vr_rom_map_elem_t fourwire_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_reset), VR_ROM_PTR(&fourwire_reset_obj)},
    {VR_ROM_QSTR(VR_QSTR_send), VR_ROM_PTR(&fourwire_send_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(fourwire_locals_dict, fourwire_locals_table);
VR_DEFINE_CONST_OBJ_TYPE(fourwire_fourwire_type, VR_QSTR_FourWire, VR_TYPE_FLAG_NONE, make_new, fourwire_make_new,
    locals_dict, &fourwire_locals_dict);

namespace {
const vr_rom_map_elem_t fourwire_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_fourwire)},
    {VR_ROM_QSTR(VR_QSTR_FourWire), VR_ROM_PTR(&fourwire_fourwire_type)},
};
}  // namespace

VR_DEFINE_CONST_DICT(fourwire_globals, fourwire_globals_table);
const vr_obj_module_t vr_module_fourwire = {{&vr_type_module}, (vr_obj_dict_t *)&fourwire_globals};
