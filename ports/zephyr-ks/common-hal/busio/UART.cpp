/*
 * Wraps an interrupt-driven serial device in a byte queue. The receive interrupt moves characters
 * from the hardware FIFO into the queue, and reads take them out on the calling thread, waiting up
 * to a time-out. Both sides share the queue and the rx_paused flag. Writes bypass the queue and
 * poll each byte out.
 */
#include "common-hal/busio/UART.h"

#include <cmath>

#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"

namespace {

// Receive interrupt: drain the FIFO into the queue.
void serial_callback(const device *dev, void *user_data) {
    zephyr_serial_obj_t *self = (zephyr_serial_obj_t *)user_data;
    if (!uart_irq_update(dev)) {
        return;
    }
    // The FIFO is emptied even while bytes are being dropped. The interrupt character is tested
    // before the pause, so it still gets through when the queue is full; it discards the queued
    // input and is not stored itself.
    while (uart_irq_rx_ready(dev)) {
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        if (vr_interrupt_char >= 0 && (int)c == vr_interrupt_char) {
            k_msgq_purge(&self->msgq);
            vr_sched_keyboard_interrupt();
            continue;
        }
        if (self->rx_paused) {
            continue;
        }
        if (k_msgq_put(&self->msgq, &c, K_NO_WAIT) != 0) {
            self->rx_paused = true;
        }
    }
}

}  // namespace

// Rounds up so that a short wait does not turn into none: 0.00005 s is half a tick and becomes 1
// tick, while 0 stays 0 and makes a read poll just once.
k_timeout_t zephyr_serial_ticks_from_seconds(float seconds) {
    if (seconds < 0) {
        return K_FOREVER;
    }
    // Python floats carry about 7 digits: 0.1 s must give 1000 ticks, not
    // 1001, so the last digit's noise is dropped before rounding up.
    double ticks = std::ceil((double)seconds * 1e6 / 100.0 * (1.0 - 1e-6));
    return K_TICKS((k_ticks_t)ticks);
}

void zephyr_serial_construct(zephyr_serial_obj_t *self, const device *dev, uint32_t receiver_buffer_size,
                             uint8_t *receiver_buffer) {
    self->serial_dev = dev;
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    k_msgq_init(&self->msgq, (char *)receiver_buffer, 1, receiver_buffer_size);
    int r = uart_irq_callback_user_data_set(dev, serial_callback, self);
    if (r < 0) {
        LOG_ERR("Failed to set UART IRQ callback: %d", r);
    }
    // Comes last, because the callback may run as soon as reception is enabled and needs the queue
    // and the flag ready.
    uart_irq_rx_enable(dev);
}

bool zephyr_serial_deinited(zephyr_serial_obj_t *self) { return self->serial_dev == nullptr; }

// Reception stops before the callback is removed, and the pointer is cleared last because both
// calls need it. A second deinit finds null and does nothing.
void zephyr_serial_deinit(zephyr_serial_obj_t *self) {
    if (self->serial_dev) {
        uart_irq_rx_disable(self->serial_dev);
        (void)uart_irq_callback_user_data_set(self->serial_dev, nullptr, nullptr);
        self->serial_dev = nullptr;
    }
}

size_t zephyr_serial_read(zephyr_serial_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    size_t n = 0;
    // Each byte gets a new deadline, so with a 0.1 s time-out, ten bytes arriving slowly can take
    // nearly 1 s in all.
    while (n < len) {
        // Waited for in slices so that a keyboard interrupt ends the wait; the
        // interrupt is then raised at the caller's next check point.
        k_timepoint_t end = sys_timepoint_calc(self->timeout);
        bool got = false;
        while (!got) {
            k_timeout_t left = sys_timepoint_timeout(end);
            // A slice is at most 100 ticks, or 10 ms. A time-out of 0.025 s is 250 ticks and is
            // waited for as about 100, 100 and 50. The forever mark is no tick count, so it is
            // tested separately.
            k_timeout_t slice = (left.ticks == K_TICKS_FOREVER || left.ticks > 100) ? K_TICKS(100) : left;
            got = k_msgq_get(&self->msgq, &data[n], slice) == 0;
            // Tested only after an empty slice, so a byte that did arrive is kept. Bytes read
            // before the break are still counted in the result.
            if (!got && (vr_hal_is_interrupted() || sys_timepoint_expired(end))) {
                break;
            }
        }
        if (!got) {
            break;
        }
        ++n;
        // Taking a byte made room in the queue, so the interrupt may store again.
        self->rx_paused = false;
    }
    return n;
}

size_t zephyr_serial_write(zephyr_serial_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    for (size_t i = 0; i < len; ++i) {
        uart_poll_out(self->serial_dev, data[i]);
    }
    return len;
}

uint32_t zephyr_serial_rx_characters_available(zephyr_serial_obj_t *self) { return k_msgq_num_used_get(&self->msgq); }

// The flag has to be cleared as well: otherwise only a successful read would clear it, and an
// emptied queue has nothing to read.
void zephyr_serial_clear_rx_buffer(zephyr_serial_obj_t *self) {
    k_msgq_purge(&self->msgq);
    self->rx_paused = false;
}

namespace {
// The reverse of the conversion above: 1000 ticks give 0.1 s, and forever gives -1. Because
// setting rounds up, 0.00005 s reads back as 0.0001 s.
float seconds_of(k_timeout_t t) { return t.ticks == K_TICKS_FOREVER ? -1.0f : (float)t.ticks * 100e-6f; }
}  // namespace

float zephyr_serial_get_timeout(zephyr_serial_obj_t *self) { return seconds_of(self->timeout); }

void zephyr_serial_set_timeout(zephyr_serial_obj_t *self, float seconds) {
    self->timeout = zephyr_serial_ticks_from_seconds(seconds);
}

float zephyr_serial_get_write_timeout(zephyr_serial_obj_t *self) { return seconds_of(self->write_timeout); }

void zephyr_serial_set_write_timeout(zephyr_serial_obj_t *self, float seconds) {
    self->write_timeout = zephyr_serial_ticks_from_seconds(seconds);
}
