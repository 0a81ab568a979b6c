// microcontroller.Pin: printing by board name, and the validators.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

namespace {

// The module's table of pins, in order.
const qstr chip_names[MCU_PIN_COUNT] = {
    VR_QSTR_P_00, VR_QSTR_P_01, VR_QSTR_P_02, VR_QSTR_P_03, VR_QSTR_P_04, VR_QSTR_P_05, VR_QSTR_P_06,
    VR_QSTR_P_07, VR_QSTR_P_08, VR_QSTR_P_09, VR_QSTR_P_10, VR_QSTR_P_11, VR_QSTR_P_12, VR_QSTR_P_13,
    VR_QSTR_P_14, VR_QSTR_P_15, VR_QSTR_P_16, VR_QSTR_P_17, VR_QSTR_P_18, VR_QSTR_P_19, VR_QSTR_P_20,
    VR_QSTR_P_21, VR_QSTR_P_22, VR_QSTR_P_23, VR_QSTR_P_24, VR_QSTR_P_25, VR_QSTR_P_26, VR_QSTR_P_27,
    VR_QSTR_P_28, VR_QSTR_P_29,
};

void pin_print(const vr_print_t *print, vr_obj_t self_in, vr_print_kind_t kind) {
    (void)kind;
    const mcu_pin_obj_t *self = VR_OBJ_CAST(const mcu_pin_obj_t, self_in);
    qstr b = mcu_pin_board_name(self);
    if (b != VR_QSTRnull) {
        vr_printf(print, "%q.%q", VR_QSTR_board, b);
    } else {
        vr_printf(print, "%q.%q.%q", VR_QSTR_microcontroller, VR_QSTR_pin, mcu_pin_chip_name(self));
    }
}

}  // namespace

VR_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, VR_QSTR_Pin, VR_TYPE_FLAG_NONE, print, pin_print);

// The pin number indexes the name table directly, so the table must stay in pin-number order. A
// number past its end gives the null qstr instead of reading outside it.
qstr mcu_pin_chip_name(const mcu_pin_obj_t *pin) { return pin->number < MCU_PIN_COUNT ? chip_names[pin->number] : VR_QSTRnull; }

// Searches the board module's globals for the entry whose value is this very pin object. A pin
// listed under several names gets the first one in table order, and the null qstr tells callers to
// use the chip name.
qstr mcu_pin_board_name(const mcu_pin_obj_t *pin) {
    const vr_map_t *map = &board_module_globals.map;
    for (size_t i = 0; i < map->used; ++i) {
        if (map->table[i].value == VR_OBJ_FROM_PTR(pin)) {
            return VR_OBJ_QSTR_VALUE(map->table[i].key);
        }
    }
    return VR_QSTRnull;
}

// The type check must come before the cast, since the callers read pin fields through the returned
// pointer.
const mcu_pin_obj_t *validate_obj_is_pin(vr_obj_t obj, qstr arg_name) {
    if (!vr_obj_is_type(obj, &mcu_pin_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, VR_QSTR_Pin,
                                (qstr)vr_obj_get_type(obj)->name);
    }
    return VR_OBJ_CAST(const mcu_pin_obj_t, obj);
}

// Names the pin as pin_print does, board name first, but without the module prefix.
void raise_ValueError_pin_in_use(const mcu_pin_obj_t *pin) {
    qstr b = mcu_pin_board_name(pin);
    vr_raise_ValueError_varg(VR_ERROR_TEXT("%q in use"), b != VR_QSTRnull ? b : mcu_pin_chip_name(pin));
}

// The type is checked first, so a wrong object gives TypeError and only a real pin is tested for
// use. The pin is not claimed here.
const mcu_pin_obj_t *validate_obj_is_free_pin(vr_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    if (!common_hal_mcu_pin_is_free(pin)) {
        raise_ValueError_pin_in_use(pin);
    }
    return pin;
}

// A null result means that None was passed, so callers must test for it before using the pin. Any
// other object gets the full check.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(vr_obj_t obj, qstr arg_name) {
    if (obj == vr_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}

void raise_deinited_error(void) {
    vr_raise_ValueError(VR_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}
