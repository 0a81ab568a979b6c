// The chip's pins: one constant record per GPIO line, and the pin-state hooks
// every hardware module uses to claim and release pins.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "rtos/zephyr_drivers.h"

struct mcu_pin_obj_t {
    vr_obj_base_t base;
    const device *port;  // the RTOS GPIO device
    uint8_t number;      // line on that device
};

extern const vr_obj_type_t mcu_pin_type;

constexpr unsigned MCU_PIN_COUNT = 30;
// P_00 .. P_29.
extern const mcu_pin_obj_t mcu_pins[MCU_PIN_COUNT];

// Pin use is tracked: a pin is claimed by the object that uses it and freed by
// its deinit or by the reset after each interpreter run.
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void claim_pin(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
// Kept through reset_all_pins (the status LED, display control lines that
// outlive a run).
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
// Called by the run loop after every interpreter run: every pin not marked
// never-reset is freed and returned to a disconnected input.
void reset_all_pins(void);
