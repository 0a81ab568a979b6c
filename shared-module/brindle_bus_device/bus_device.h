// I2CDevice and SPIDevice: a device on a shared bus, with locking and the
// device's settings applied around each use. The bus is any object with the
// busio methods, called through Python.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct brindle_bus_device_i2cdevice_obj_t {
    vr_obj_base_t base;
    vr_obj_t i2c;
    uint8_t device_address;
};

struct brindle_bus_device_spidevice_obj_t {
    vr_obj_base_t base;
    vr_obj_t spi;
    vr_obj_t chip_select;  // a DigitalInOut, or None
    uint32_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    uint8_t cs_active_value;
    uint8_t extra_clocks;
};

extern const vr_obj_type_t brindle_bus_device_i2cdevice_type;
extern const vr_obj_type_t brindle_bus_device_spidevice_type;

void common_hal_brindle_bus_device_i2cdevice_construct(brindle_bus_device_i2cdevice_obj_t *self, vr_obj_t i2c,
                                                       uint8_t device_address);
// Locks the bus, probes the address, unlocks; ValueError naming the address
// when nothing answers.
void common_hal_brindle_bus_device_i2cdevice_probe_for_device(brindle_bus_device_i2cdevice_obj_t *self);
void common_hal_brindle_bus_device_i2cdevice_lock(brindle_bus_device_i2cdevice_obj_t *self);
void common_hal_brindle_bus_device_i2cdevice_unlock(brindle_bus_device_i2cdevice_obj_t *self);

void common_hal_brindle_bus_device_spidevice_construct(brindle_bus_device_spidevice_obj_t *self, vr_obj_t spi,
                                                       vr_obj_t cs, bool cs_active_value, uint32_t baudrate,
                                                       uint8_t polarity, uint8_t phase, uint8_t extra_clocks);
vr_obj_t common_hal_brindle_bus_device_spidevice_enter(brindle_bus_device_spidevice_obj_t *self);
void common_hal_brindle_bus_device_spidevice_exit(brindle_bus_device_spidevice_obj_t *self);
