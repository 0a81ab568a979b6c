// FourWire: a display bus on SPI with data/command, chip-select and reset
// lines, or 9-bit SPI (a D/C bit before every byte) without a D/C line.
#pragma once

#include "common-hal/busio/SPI.h"
#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

struct fourwire_fourwire_obj_t {
    vr_obj_base_t base;
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus;  // the SPI object moved here when its heap goes away
    vr_obj_t command;            // None or a DigitalInOut (outside the heap)
    vr_obj_t chip_select;
    vr_obj_t reset;
    uint32_t frequency;
    uint8_t polarity;
    uint8_t phase;
    bool own_command;
    bool own_chip_select;
    bool own_reset;
};

extern const vr_obj_type_t fourwire_fourwire_type;
extern const displayio_display_bus_ops_t fourwire_bus_ops;

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, vr_obj_t command,
                                            vr_obj_t chip_select, vr_obj_t reset, uint32_t baudrate, uint8_t polarity,
                                            uint8_t phase);
void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self);
bool common_hal_fourwire_fourwire_reset(vr_obj_t self);
bool common_hal_fourwire_fourwire_bus_free(vr_obj_t self);
bool common_hal_fourwire_fourwire_begin_transaction(vr_obj_t self);
void common_hal_fourwire_fourwire_send(vr_obj_t self, display_byte_type_t byte_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t data_length);
void common_hal_fourwire_fourwire_end_transaction(vr_obj_t self);
// After a program: an SPI object on the heap is moved into inline_bus.
void fourwire_fourwire_reset(fourwire_fourwire_obj_t *self);
void fourwire_fourwire_collect_ptrs(vr_obj_t self);
