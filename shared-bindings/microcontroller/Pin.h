// microcontroller.Pin and the pin validators every hardware module uses.
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"
#include "py/qstr.h"

// TypeError naming arg_name unless obj is a microcontroller.Pin.
const mcu_pin_obj_t *validate_obj_is_pin(vr_obj_t obj, qstr arg_name);
// As above, and ValueError naming the pin when it is in use.
const mcu_pin_obj_t *validate_obj_is_free_pin(vr_obj_t obj, qstr arg_name);
// None gives null.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(vr_obj_t obj, qstr arg_name);
// ValueError "%q in use" with the pin's name.
[[noreturn]] void raise_ValueError_pin_in_use(const mcu_pin_obj_t *pin);
// The pin's names: the first board name and the microcontroller.pin name.
qstr mcu_pin_board_name(const mcu_pin_obj_t *pin);
qstr mcu_pin_chip_name(const mcu_pin_obj_t *pin);
// ValueError of an object used after deinit().
[[noreturn]] void raise_deinited_error(void);
