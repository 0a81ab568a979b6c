// A pin driven as a digital input or output through the RTOS GPIO driver.
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"

// Zero is the first value in each of these enums, so a zero-filled object reads as a low push-pull
// input without pull, and its null pin marks it as deinitialised.
enum digitalio_direction_t : uint8_t { DIRECTION_INPUT = 0, DIRECTION_OUTPUT = 1 };
enum digitalio_drive_mode_t : uint8_t { DRIVE_MODE_PUSH_PULL = 0, DRIVE_MODE_OPEN_DRAIN = 1 };
enum digitalio_pull_t : uint8_t { PULL_NONE = 0, PULL_UP = 1, PULL_DOWN = 2 };
// The code says which kind of failure happened. For DIGITALINOUT_RTOS_ERROR the detail stays in
// the object, so read last_error before a later failing call replaces it.
enum digitalinout_result_t : uint8_t {
    DIGITALINOUT_OK = 0,
    DIGITALINOUT_PIN_BUSY = 1,
    DIGITALINOUT_INVALID_PULL = 2,
    // An RTOS GPIO call failed; the error number is in the object's last_error.
    DIGITALINOUT_RTOS_ERROR = 3,
};

struct digitalio_digitalinout_obj_t {
    vr_obj_base_t base;
    // Borrowed, not owned: it refers to a constant record such as an entry of mcu_pins, so there
    // is nothing to free.
    const mcu_pin_obj_t *pin;  // null after deinit
    digitalio_direction_t direction;
    bool value;
    digitalio_drive_mode_t drive_mode;
    digitalio_pull_t pull;
    int last_error;  // negative RTOS error of the last failed GPIO call
};

extern const vr_obj_type_t digitalio_digitalinout_type;

// A dropped result draws a compiler warning, because a busy pin or a failed GPIO call is reported
// through the return value.
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                                const mcu_pin_obj_t *pin);
// Returns nothing, so a caller cannot learn from the call itself that a GPIO step failed.
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(
    digitalio_digitalinout_obj_t *self, digitalio_pull_t pull);
// Level and drive mode come with the switch, so both are known before the line starts to drive.
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(
    digitalio_digitalinout_obj_t *self, bool value, digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self,
                                                                                bool value);
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(
    digitalio_digitalinout_obj_t *self, digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                               digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);
