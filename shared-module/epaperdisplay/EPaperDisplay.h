// EPaperDisplay: an electronic-paper panel on a FourWire or I2CDisplayBus. The
// panel is written through one or two whole-frame memory planes (black and
// colour); a refresh sequence then starts the physical update, which a busy
// line or a fixed time says is over. Nothing refreshes on its own.
#pragma once

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

struct epaperdisplay_epaperdisplay_obj_t {
    vr_obj_base_t base;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    digitalio_digitalinout_obj_t busy;  // type None when there is no busy pin
    uint32_t milliseconds_per_frame;
    // Copies in port memory owned by the display: a refresh after the program
    // that built the display has ended must not read the freed heap.
    const uint8_t *start_sequence;
    const uint8_t *stop_sequence;
    const uint8_t *refresh_sequence;
    uint16_t start_sequence_len;
    uint16_t stop_sequence_len;
    uint16_t refresh_sequence_len;
    uint16_t start_up_time_ms;
    uint16_t refresh_time;
    uint16_t write_black_ram_command;
    uint16_t write_color_ram_command;
    bool busy_state;
    bool black_bits_inverted;
    bool color_bits_inverted;
    bool refreshing;
    bool grayscale;
    bool acep;
    bool two_byte_sequence_length;
    display_chip_select_behavior_t chip_select;
};

extern const vr_obj_type_t epaperdisplay_epaperdisplay_type;

struct epaperdisplay_construct_args_t {
    vr_obj_t bus;
    const displayio_display_bus_ops_t *bus_ops;
    const uint8_t *start_sequence;
    uint16_t start_sequence_len;
    float start_up_time;
    const uint8_t *stop_sequence;
    uint16_t stop_sequence_len;
    uint16_t width, height, ram_width, ram_height;
    int16_t colstart, rowstart;
    uint16_t rotation;
    uint16_t set_column_window_command, set_row_window_command;
    uint16_t set_current_column_command, set_current_row_command;
    uint16_t write_black_ram_command;
    bool black_bits_inverted;
    uint16_t write_color_ram_command;
    bool color_bits_inverted;
    uint32_t highlight_color, highlight_color2;
    const uint8_t *refresh_sequence;
    uint16_t refresh_sequence_len;
    float refresh_time;
    const mcu_pin_obj_t *busy_pin;
    bool busy_state;
    float seconds_per_frame;
    bool always_toggle_chip_select, grayscale, acep, spectra6, two_byte_sequence_length, address_little_endian;
};

// Checks that every entry of a command sequence is complete and that the
// sequence fits the display's 16-bit lengths (ValueError naming `name`).
void epaperdisplay_validate_sequence(const uint8_t *seq, size_t len, bool two_byte_sequence_length, qstr name);
// Seconds as whole milliseconds for a 16-bit field (ValueError naming `name`
// when negative or above 65535 ms).
uint16_t epaperdisplay_ms16(float seconds, qstr name);

// The slot record is zero-filled; raises (with nothing left allocated) for a
// bad sequence or time, or when port memory runs out.
void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *args);
// False when the refresh cannot run now (too soon, panel or bus busy).
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self);
uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self);
bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self);
void common_hal_epaperdisplay_epaperdisplay_update_refresh_mode(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const uint8_t *start_sequence, size_t len,
                                                                float seconds_per_frame);
void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation);
bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self,
                                                           displayio_group_t *group);

// Hooks of the display slot (shared-module/displayio/__init__.cpp).
void epaperdisplay_epaperdisplay_background(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_reset(epaperdisplay_epaperdisplay_obj_t *self);
void release_epaperdisplay(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_collect_ptrs(epaperdisplay_epaperdisplay_obj_t *self);
// The supervisor after a program: milliseconds to sleep before calling again,
// 0 when nothing (more) is to be done.
uint32_t maybe_refresh_epaperdisplay(void);
