// I2CDisplayBus: a display bus on I2C; every transfer carries control bytes
// (0x40 before data, 0x80 before each command byte).
#pragma once

#include "common-hal/busio/I2C.h"
#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

struct i2cdisplaybus_i2cdisplaybus_obj_t {
    vr_obj_base_t base;
    busio_i2c_obj_t *bus;
    busio_i2c_obj_t inline_bus;
    vr_obj_t reset;  // None or a DigitalInOut outside the heap
    uint16_t address;
};

extern const vr_obj_type_t i2cdisplaybus_i2cdisplaybus_type;
extern const displayio_display_bus_ops_t i2cdisplaybus_bus_ops;

// ValueError naming the address when no device answers.
void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self, busio_i2c_obj_t *i2c,
                                                      uint16_t device_address, vr_obj_t reset);
void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(vr_obj_t self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(vr_obj_t self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(vr_obj_t self);
void common_hal_i2cdisplaybus_i2cdisplaybus_send(vr_obj_t self, display_byte_type_t byte_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length);
void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(vr_obj_t self);
void i2cdisplaybus_i2cdisplaybus_reset(i2cdisplaybus_i2cdisplaybus_obj_t *self);
void i2cdisplaybus_i2cdisplaybus_collect_ptrs(vr_obj_t self);
