// digitalio: DigitalInOut and its enumerations, and the helper display buses
// use for their control lines.
#pragma once

#include "common-hal/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/hw_enum.h"

extern const vr_obj_type_t digitalio_direction_type;
extern const vr_obj_type_t digitalio_drive_mode_type;
extern const vr_obj_type_t digitalio_pull_type;
extern const hw_enum_value_t digitalio_direction_input_obj, digitalio_direction_output_obj;
extern const hw_enum_value_t digitalio_drive_mode_push_pull_obj, digitalio_drive_mode_open_drain_obj;
extern const hw_enum_value_t digitalio_pull_up_obj, digitalio_pull_down_obj;

// The pin argument of DigitalInOut (argument name `pin`, must be free).
const mcu_pin_obj_t *common_hal_digitalio_validate_pin(vr_obj_t obj);

// A DigitalInOut on a pin for another module's control line. None (with
// allow_none) gives None. With use_port_allocation the object lives outside the
// Python heap and survives interpreter runs. *owns_pin tells whether the
// caller must deinit (and, for port memory, free) the object.
vr_obj_t digitalinout_protocol_from_pin(vr_obj_t pin_or_none, qstr arg_name, bool allow_none,
                                        bool use_port_allocation, bool *owns_pin);

// Raises for a failed port operation (ValueError naming the pin or `pull`,
// OSError for an RTOS error).
void digitalinout_check_result(digitalio_digitalinout_obj_t *self, digitalinout_result_t r);
