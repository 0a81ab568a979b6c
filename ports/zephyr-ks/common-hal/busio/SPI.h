// An SPI bus over an RTOS SPI device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "rtos/zephyr_drivers.h"

struct busio_spi_obj_t {
    vr_obj_base_t base;
    const device *spi_device;
    // The driver recognises an unchanged configuration by the record's
    // address, so a change is written to the other record and that one used.
    spi_config config[2];
    uint8_t active_config;
    k_poll_signal signal;
    k_mutex mutex;
    bool has_lock;
};

extern const vr_obj_type_t busio_spi_type;

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const device *dev);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
void common_hal_busio_spi_reset_lock(busio_spi_obj_t *self);
// False when the device reports failure or a keyboard interrupt cut the wait.
[[nodiscard]] bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
[[nodiscard]] bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
[[nodiscard]] bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in,
                                                 size_t len);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
// The configuration record in use (tests: an unchanged configuration keeps it).
const spi_config *common_hal_busio_spi_active_config(busio_spi_obj_t *self);
