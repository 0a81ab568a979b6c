/*
 * Runs I2C transfers on an RTOS device and guards the bus with a lock that callers take and give
 * back themselves. The transfer functions do not check that lock; holding it is the caller's part.
 * Each transfer builds its messages on the stack, passes them to i2c_transfer and folds the result
 * into a small positive errno.
 */
#include "common-hal/busio/I2C.h"

namespace {

// Turns the driver's negative code into the positive errno that callers expect. The three "not
// supported" codes become one, busy stays busy, and whatever else is not 0 ends up as EIO.
uint8_t status_of(int r) {
    if (r == 0) {
        return 0;
    }
    if (r == -ZEPHYR_ENOTSUP || r == -ZEPHYR_ENOSYS || r == -ZEPHYR_EOPNOTSUPP) {
        return ZEPHYR_EOPNOTSUPP;
    }
    if (r == -ZEPHYR_EBUSY) {
        return ZEPHYR_EBUSY;
    }
    return ZEPHYR_EIO;
}

}  // namespace

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const device *dev) {
    self->base.type = &busio_i2c_type;
    self->i2c_device = dev;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

// True only before construction, since deinit keeps the pointer.
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) { return self->i2c_device == nullptr; }

// The board's buses are fixed devices; there is nothing to release.
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) { (void)self; }

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    if (self->has_lock) {
        // The mutex is recursive for its owner; a second try_lock must fail
        // as on any bus lock.
        return false;
    }
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) { return self->has_lock; }

// The flag is cleared while the mutex is still held. The other way round, a thread that took the
// lock in between could have its own flag wiped. Without the lock this does nothing.
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    if (self->has_lock) {
        self->has_lock = false;
        (void)k_mutex_unlock(&self->mutex);
    }
}

void common_hal_busio_i2c_reset_lock(busio_i2c_obj_t *self) {
    // The mutex counts nested locks, so it is released until the count is 0. A failing unlock, as
    // when another thread is the owner, ends the loop instead of spinning.
    while (self->mutex.lock_count > 0 && k_mutex_unlock(&self->mutex) == 0) {
    }
    self->has_lock = false;
}

// Addresses the device with a write of no bytes and takes success as an answer; dummy only
// supplies a valid pointer.
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr) {
    uint8_t dummy = 0;
    i2c_msg msg = {&dummy, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(self->i2c_device, &msg, 1, addr) == 0;
}

uint8_t common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len) {
    i2c_msg msg = {(uint8_t *)data, (uint32_t)len, I2C_MSG_WRITE | I2C_MSG_STOP};
    return status_of(i2c_transfer(self->i2c_device, &msg, 1, addr));
}

uint8_t common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len) {
    // An empty read succeeds without touching the bus, whereas an empty write is still sent.
    if (len == 0) {
        return 0;
    }
    i2c_msg msg = {data, (uint32_t)len, I2C_MSG_READ | I2C_MSG_STOP};
    return status_of(i2c_transfer(self->i2c_device, &msg, 1, addr));
}

uint8_t common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
                                        uint8_t *in_data, size_t in_len) {
    // The first message carries no stop, and the second opens with a repeated start, so the bus is
    // not given up between sending, say, a register number and reading its contents.
    i2c_msg msgs[2] = {
        {out_data, (uint32_t)out_len, I2C_MSG_WRITE},
        {in_data, (uint32_t)in_len, I2C_MSG_READ | I2C_MSG_STOP | I2C_MSG_RESTART},
    };
    return status_of(i2c_transfer(self->i2c_device, msgs, 2, addr));
}
