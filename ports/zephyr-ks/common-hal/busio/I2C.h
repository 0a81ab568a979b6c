// An I2C bus over an RTOS I2C device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "rtos/zephyr_drivers.h"

struct busio_i2c_obj_t {
    vr_obj_base_t base;
    const device *i2c_device;
    k_mutex mutex;
    bool has_lock;
};

extern const vr_obj_type_t busio_i2c_type;

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const device *dev);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);
// Releases a lock left behind by a finished program (run-loop reset).
void common_hal_busio_i2c_reset_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr);
// 0 or a positive errno (EOPNOTSUPP 95, EBUSY 16, EIO 5).
[[nodiscard]] uint8_t common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data,
                                                 size_t len);
[[nodiscard]] uint8_t common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len);
[[nodiscard]] uint8_t common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data,
                                                      size_t out_len, uint8_t *in_data, size_t in_len);
