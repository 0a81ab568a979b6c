// Pin records and pin-use tracking for the RP2350's 30 GPIO lines.
#include "common-hal/microcontroller/Pin.h"

#include "common-hal/rotaryio/IncrementalEncoder.h"

namespace {

uint32_t claimed;      // bit per line
uint32_t never_reset;  // bit per line

constexpr uint32_t bit(const mcu_pin_obj_t *pin) { return 1u << pin->number; }

}  // namespace

#define PIN(n) {{&mcu_pin_type}, &z_device_gpio0, n}
const mcu_pin_obj_t mcu_pins[MCU_PIN_COUNT] = {
    PIN(0),  PIN(1),  PIN(2),  PIN(3),  PIN(4),  PIN(5),  PIN(6),  PIN(7),  PIN(8),  PIN(9),
    PIN(10), PIN(11), PIN(12), PIN(13), PIN(14), PIN(15), PIN(16), PIN(17), PIN(18), PIN(19),
    PIN(20), PIN(21), PIN(22), PIN(23), PIN(24), PIN(25), PIN(26), PIN(27), PIN(28), PIN(29),
};
#undef PIN

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) { return !(claimed & bit(pin)); }

void claim_pin(const mcu_pin_obj_t *pin) { claimed |= bit(pin); }

void reset_pin(const mcu_pin_obj_t *pin) {
    if (!pin) {
        return;
    }
    claimed &= ~bit(pin);
    // A released line floats again, as after power-up, so an LED left on by
    // the last program goes dark.
    (void)gpio_pin_interrupt_configure(pin->port, pin->number, GPIO_INT_DISABLE);
    (void)gpio_pin_configure(pin->port, pin->number, GPIO_INPUT);
}

void common_hal_reset_pin(const mcu_pin_obj_t *pin) {
    if (pin) {
        never_reset &= ~bit(pin);
        reset_pin(pin);
    }
}

void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) {
    if (pin) {
        never_reset |= bit(pin);
    }
}

void reset_all_pins(void) {
    // Encoders keep interrupt callbacks in their heap objects: those go first.
    rotaryio_reset_all();
    for (const mcu_pin_obj_t &p : mcu_pins) {
        if (!(never_reset & bit(&p)) && (claimed & bit(&p))) {
            reset_pin(&p);
        }
    }
}
