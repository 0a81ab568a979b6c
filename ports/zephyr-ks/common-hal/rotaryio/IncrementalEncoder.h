// A quadrature rotary encoder decoded from edge interrupts on two pins.
#pragma once

#include <cstdint>

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"
#include "rtos/zephyr_drivers.h"

struct rotaryio_incrementalencoder_obj_t;

// The driver's callback record, with the way back to its encoder.
struct rotaryio_encoder_callback_t {
    gpio_callback cb;
    rotaryio_incrementalencoder_obj_t *encoder;
};

struct rotaryio_incrementalencoder_obj_t {
    vr_obj_base_t base;
    const mcu_pin_obj_t *pin_a;  // null after deinit
    const mcu_pin_obj_t *pin_b;
    rotaryio_encoder_callback_t callback_a;
    rotaryio_encoder_callback_t callback_b;
    volatile uint8_t state;      // A << 1 | B
    volatile int8_t sub_count;   // transitions since the last detent (interrupt context)
    int8_t divisor;
    volatile int32_t position;   // interrupt context
};

extern const vr_obj_type_t rotaryio_incrementalencoder_type;

// 0 or a negative RTOS error (the set-up is undone).
[[nodiscard]] int common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                                   const mcu_pin_obj_t *pin_a,
                                                                   const mcu_pin_obj_t *pin_b);
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
int32_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, int32_t position);
int8_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, int8_t divisor);
// The quadrature step: new state from the pins, counting into position.
void rotaryio_incrementalencoder_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);

// Deinitialises every live encoder (their callback records live on the heap,
// which the end of a run discards); called by reset_all_pins().
void rotaryio_reset_all(void);
