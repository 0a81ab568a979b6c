/*
 * Runs SPI transfers on an RTOS device, with the same kind of lock as the I2C bus. Configure only
 * records the clock and mode; the driver sees them when the next transfer passes it the active
 * record. Write, read and transfer all go through transceive, which starts the transfer and then
 * polls a signal until the driver reports the end. The one signal in the object serves each
 * transfer in turn, so two must not overlap.
 */
#include "common-hal/busio/SPI.h"

#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "supervisor/port.h"

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const device *dev) {
    self->base.type = &busio_spi_type;
    self->spi_device = dev;
    self->config[0] = spi_config{100000, SPI_WORD_SET(8), 0};
    // Both records start out valid and equal; the first change goes to record 1.
    self->config[1] = self->config[0];
    self->active_config = 0;
    k_poll_signal_init(&self->signal);
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) { return self->spi_device == nullptr; }

void common_hal_busio_spi_deinit(busio_spi_obj_t *self) { (void)self; }

// Compares the request with the active record and switches records only on a difference. From the
// initial 100000 Hz, a request for 1000000 Hz fills record 1 and makes it active; the same request
// again changes nothing; a third, different one goes back to record 0.
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    uint16_t op = SPI_WORD_SET(bits);
    if (polarity) {
        op |= SPI_MODE_CPOL;
    }
    if (phase) {
        op |= SPI_MODE_CPHA;
    }
    spi_config &cur = self->config[self->active_config];
    if (cur.frequency != baudrate || cur.operation != op) {
        uint8_t other = self->active_config ^ 1;
        self->config[other] = spi_config{baudrate, op, 0};
        self->active_config = other;
    }
    return true;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    if (self->has_lock) {
        return false;
    }
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) { return self->has_lock; }

// As for I2C, the flag goes down before the mutex is released, so a new owner's flag is not
// overwritten.
void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    if (self->has_lock) {
        self->has_lock = false;
        (void)k_mutex_unlock(&self->mutex);
    }
}

void common_hal_busio_spi_reset_lock(busio_spi_obj_t *self) {
    while (self->mutex.lock_count > 0 && k_mutex_unlock(&self->mutex) == 0) {
    }
    self->has_lock = false;
}

namespace {

// Either out or in may be null for a transfer in one direction; len counts bytes for both. Returns
// true only if the driver finished with result 0 and no interrupt was seen while waiting.
bool transceive(busio_spi_obj_t *self, const uint8_t *out, uint8_t *in, size_t len) {
    if (len == 0) {
        return true;
    }
    spi_buf tx_buf = {(void *)out, len};
    spi_buf rx_buf = {in, len};
    spi_buf_set tx = {&tx_buf, 1};
    spi_buf_set rx = {&rx_buf, 1};
    // A signal still raised from the previous transfer would end the wait below at once, with the
    // old result.
    k_poll_signal_reset(&self->signal);
    int r = spi_transceive_signal(self->spi_device, &self->config[self->active_config], out ? &tx : nullptr,
                                  in ? &rx : nullptr, &self->signal);
    // The transfer did not start, so no signal will come and waiting for one would never end.
    if (r < 0) {
        return false;
    }
    // The buffers belong to the transfer until the driver signals: even a
    // keyboard interrupt waits for that before the call reports failure, so
    // the driver never writes into memory the caller has given up.
    bool interrupted = false;
    for (;;) {
        unsigned signaled = 0;
        int result = 0;
        k_poll_signal_check(&self->signal, &signaled, &result);
        if (signaled) {
            return !interrupted && result == 0;
        }
        // Once set, interrupted stays set, so the call reports failure even if the transfer itself
        // ends well. From then on the loop only yields and runs no more background work.
        if (vr_hal_is_interrupted()) {
            interrupted = true;
            k_yield();
        } else {
            vr_run_background_callbacks();
        }
    }
}

}  // namespace

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    return transceive(self, data, nullptr, len);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (len == 0) {
        return true;
    }
    if (write_value == 0) {
        // No transmit buffer: the driver clocks out its idle level.
        return transceive(self, nullptr, data, len);
    }
    // A transmit buffer of write_value: from the heap when it has room, else
    // from the port's memory, released only after the transfer completed.
    bool on_heap = true;
    // This variant returns null when the heap is full, which leaves room for the fallback. If that
    // fails too, the read returns false before anything is clocked.
    uint8_t *tx = (uint8_t *)m_malloc_maybe(len);
    if (!tx) {
        on_heap = false;
        tx = (uint8_t *)port_malloc(len, true);
        if (!tx) {
            return false;
        }
    }
    memset(tx, write_value, len);
    bool ok = transceive(self, tx, data, len);
    // The buffer has to go back to the allocator it came from, which on_heap remembers.
    if (on_heap) {
        m_free(tx);
    } else {
        port_free(tx);
    }
    return ok;
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len) {
    return transceive(self, data_out, data_in, len);
}

// Gives the rate last requested through configure, not one measured or rounded by the device.
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}

const spi_config *common_hal_busio_spi_active_config(busio_spi_obj_t *self) {
    return &self->config[self->active_config];
}
