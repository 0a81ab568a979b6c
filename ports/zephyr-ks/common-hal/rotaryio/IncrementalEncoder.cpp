/*
 * Turns level changes on two GPIO lines into a signed position count. Construction configures both
 * lines, registers edge() for each and enables the interrupts last. From then on edge() samples
 * both levels and hands them to rotaryio_incrementalencoder_update(), which moves sub_count and,
 * once that reaches the divisor, position. The table of live encoders lets rotaryio_reset_all()
 * shut down those still running.
 */
#include "common-hal/rotaryio/IncrementalEncoder.h"

#include <cstddef>

namespace {

// Change of sub_count for (old state << 2 | new state); 0 for no move or an
// impossible double step.
constexpr int8_t transitions[16] = {0, -1, 1, 0, 1, 0, 0, -1, -1, 0, 0, 1, 0, 1, -1, 0};

constexpr size_t MAX_ENCODERS = 8;
// Holds fully constructed encoders; a null entry is a free slot.
rotaryio_incrementalencoder_obj_t *live[MAX_ENCODERS];

void edge(const device *port, gpio_callback *cb, gpio_port_pins_t pins) {
    (void)pins;
    // The cast works because cb is the first member of the record, so both have the same address.
    rotaryio_incrementalencoder_obj_t *self = ((rotaryio_encoder_callback_t *)cb)->encoder;
    if (!self->pin_a) {
        return;
    }
    // Both lines are read whichever one changed, since a transition is judged from the pair.
    int a = gpio_pin_get_raw(port, self->pin_a->number);
    int b = gpio_pin_get_raw(port, self->pin_b->number);
    // A failed read drops the edge and leaves state and count as they were.
    if (a < 0 || b < 0) {
        return;
    }
    rotaryio_incrementalencoder_update(self, (uint8_t)((a > 0) << 1 | (b > 0)));
}

void forget(rotaryio_incrementalencoder_obj_t *self) {
    for (auto &e : live) {
        if (e == self) {
            e = nullptr;
        }
    }
}

}  // namespace

void rotaryio_incrementalencoder_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    uint8_t old = self->state & 3;
    self->state = new_state & 3;
    // From state 0 through 2, 3, 1 and back to 0 the table gives +1 four times, one position at
    // divisor 4. A bounce 0, 2, 0 gives +1 then -1 and cancels out.
    int sub = self->sub_count + transitions[(old << 2) | (new_state & 3)];
    int div = self->divisor;
    if (sub >= div) {
        self->position = self->position + 1;
        sub = 0;
    } else if (sub <= -div) {
        self->position = self->position - 1;
        sub = 0;
    }
    self->sub_count = (int8_t)sub;
}

int common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                     const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    // Emptied first, so after an early error return the object reads as deinitialised and deinit
    // does nothing.
    self->pin_a = nullptr;
    self->pin_b = nullptr;
    self->divisor = 4;
    self->sub_count = 0;
    self->position = 0;
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        return -ZEPHYR_ENODEV;
    }
    // A slot is found before the lines are touched, so a full table fails without changing them.
    size_t slot = MAX_ENCODERS;
    for (size_t i = 0; i < MAX_ENCODERS; ++i) {
        if (!live[i]) {
            slot = i;
            break;
        }
    }
    if (slot == MAX_ENCODERS) {
        return -ZEPHYR_ENOMEM;
    }
    int r = gpio_pin_configure(pin_a->port, pin_a->number, GPIO_INPUT | GPIO_PULL_UP);
    if (r == 0) {
        r = gpio_pin_configure(pin_b->port, pin_b->number, GPIO_INPUT | GPIO_PULL_UP);
    }
    if (r < 0) {
        return r;
    }
    // Starting from the real levels keeps the first edge from being compared with an assumed
    // state.
    int a = gpio_pin_get_raw(pin_a->port, pin_a->number);
    int b = gpio_pin_get_raw(pin_b->port, pin_b->number);
    self->state = (uint8_t)((a > 0) << 1 | (b > 0));
    // The pins are set before the callbacks can run.
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    self->callback_a.encoder = self;
    self->callback_b.encoder = self;
    gpio_init_callback(&self->callback_a.cb, edge, 1u << pin_a->number);
    gpio_init_callback(&self->callback_b.cb, edge, 1u << pin_b->number);
    r = gpio_add_callback(pin_a->port, &self->callback_a.cb);
    if (r == 0) {
        r = gpio_add_callback(pin_b->port, &self->callback_b.cb);
    }
    if (r == 0) {
        // Interrupts come on after both callbacks are registered; an error in the chain skips the
        // steps after it.
        r = gpio_pin_interrupt_configure(pin_a->port, pin_a->number, GPIO_INT_EDGE_BOTH);
    }
    if (r == 0) {
        r = gpio_pin_interrupt_configure(pin_b->port, pin_b->number, GPIO_INT_EDGE_BOTH);
    }
    if (r < 0) {
        // Works on a half-finished set-up because pin_a and pin_b are already stored.
        common_hal_rotaryio_incrementalencoder_deinit(self);
        return r;
    }
    live[slot] = self;
    claim_pin(pin_a);
    claim_pin(pin_b);
    return 0;
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (!self->pin_a) {
        return;
    }
    (void)gpio_pin_interrupt_configure(self->pin_a->port, self->pin_a->number, GPIO_INT_DISABLE);
    (void)gpio_pin_interrupt_configure(self->pin_b->port, self->pin_b->number, GPIO_INT_DISABLE);
    (void)gpio_remove_callback(self->pin_a->port, &self->callback_a.cb);
    (void)gpio_remove_callback(self->pin_b->port, &self->callback_b.cb);
    // The pointers are copied because the fields must be null before the lines are released, yet
    // reset_pin() still needs them.
    const mcu_pin_obj_t *a = self->pin_a;
    const mcu_pin_obj_t *b = self->pin_b;
    self->pin_a = nullptr;
    self->pin_b = nullptr;
    forget(self);
    reset_pin(a);
    reset_pin(b);
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

int32_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

// Leaves sub_count alone, so a partly turned step carries over to the new position.
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, int32_t position) {
    self->position = position;
}

int8_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

// Takes effect at the next transition; the sub-steps counted so far are kept.
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, int8_t divisor) {
    self->divisor = divisor;
}

void rotaryio_reset_all(void) {
    for (auto &e : live) {
        if (e) {
            // Deinit blanks this entry through forget(), and the array itself stays in place, so
            // the loop can go on.
            common_hal_rotaryio_incrementalencoder_deinit(e);
        }
    }
}
