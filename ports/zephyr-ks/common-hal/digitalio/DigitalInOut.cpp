/*
 * Drives one GPIO pin as a digital input or output through the RTOS port driver. The object
 * remembers direction, level, pull and drive mode, and the getters answer from these fields,
 * except that the level of an input is read from the port. Construct must succeed before the other
 * calls, which use the pin without checking it. When the driver refuses, its error code is kept in
 * last_error and the caller gets a general result.
 */
#include "common-hal/digitalio/DigitalInOut.h"

#include "rtos/zephyr_drivers.h"

namespace {

// Keeps the driver's negative code for the caller to look up, as the returned result does not say
// which error it was.
digitalinout_result_t failed(digitalio_digitalinout_obj_t *self, int err) {
    self->last_error = err;
    return DIGITALINOUT_RTOS_ERROR;
}

}  // namespace

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin) {
    self->pin = pin;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    self->direction = DIRECTION_INPUT;
    self->last_error = 0;
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    int r = gpio_pin_configure(pin->port, pin->number, GPIO_INPUT);
    if (r < 0) {
        return failed(self, r);
    }
    // The pin is claimed only once the driver has accepted it, so a failed construct does not
    // leave it marked as in use.
    claim_pin(pin);
    return DIGITALINOUT_OK;
}

// A null pin marks the object as deinited, which makes a second call harmless.
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (!self->pin) {
        return;
    }
    reset_pin(self->pin);
    self->pin = nullptr;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) { return self->pin == nullptr; }

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull) {
    // Set here because set_pull configures the line as an input but leaves the direction field
    // alone.
    self->direction = DIRECTION_INPUT;
    return common_hal_digitalio_digitalinout_set_pull(self, pull);
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    // The level is set before the line starts driving, so switching to an
    // output high never glitches low.
    self->value = value;
    digitalinout_result_t r = common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
    if (r != DIGITALINOUT_OK) {
        return r;
    }
    return common_hal_digitalio_digitalinout_set_value(self, value);
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return self->direction;
}

// The raw port calls ignore the driver's active-low setting, so it is applied here by hand. On a
// normal pin true sets the bit; on an inverted one true clears it and false sets it. For pin 25
// the mask is 1 << 25, so other pins of the port keep their levels.
digitalinout_result_t common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    self->value = value;
    const gpio_driver_data *data = (const gpio_driver_data *)self->pin->port->data;
    bool inverted = data && (data->invert & (1u << self->pin->number));
    gpio_port_pins_t mask = 1u << self->pin->number;
    int r = (value != inverted) ? gpio_port_set_bits_raw(self->pin->port, mask)
                                : gpio_port_clear_bits_raw(self->pin->port, mask);
    if (r < 0) {
        printk("Failed to set value %d\n", r);
        return failed(self, r);
    }
    return DIGITALINOUT_OK;
}

bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    // An output reports the level last requested, not the line itself. An open-drain output set to
    // true thus reads true even while another device holds the line low.
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    gpio_port_value_t v = 0;
    // A failed port read looks the same as a low input; the error is not recorded.
    if (gpio_port_get_raw(self->pin->port, &v) < 0) {
        return false;
    }
    const gpio_driver_data *data = (const gpio_driver_data *)self->pin->port->data;
    if (data) {
        // Undoes the inversion for the whole port at once. If pin 3 is inverted and its line is
        // low, bit 3 goes from 0 to 1 and the result is true.
        v ^= data->invert;
    }
    return (v >> self->pin->number) & 1;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    // Reconfiguring includes an initial level, so changing the drive mode of a running output
    // keeps the level it had.
    gpio_flags_t flags = GPIO_OUTPUT | (self->value ? GPIO_OUTPUT_INIT_HIGH : GPIO_OUTPUT_INIT_LOW);
    if (drive_mode == DRIVE_MODE_OPEN_DRAIN) {
        flags |= GPIO_OPEN_DRAIN;
    }
    int r = gpio_pin_configure(self->pin->port, self->pin->number, flags);
    if (r < 0) {
        printk("Failed to set drive mode %d\n", r);
        return failed(self, r);
    }
    // Stored only after the driver agreed, so the getter keeps reporting the mode that last took
    // effect.
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return self->drive_mode;
}

// With PULL_NONE neither flag is added and the input floats. Whatever code the driver returns, a
// refusal is reported as an invalid pull, and the old pull stays on record.
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull) {
    gpio_flags_t flags = GPIO_INPUT;
    if (pull == PULL_UP) {
        flags |= GPIO_PULL_UP;
    } else if (pull == PULL_DOWN) {
        flags |= GPIO_PULL_DOWN;
    }
    int r = gpio_pin_configure(self->pin->port, self->pin->number, flags);
    if (r < 0) {
        self->last_error = r;
        return DIGITALINOUT_INVALID_PULL;
    }
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) { return self->pull; }
