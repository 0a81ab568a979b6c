// BusDisplay: a panel with its own frame memory, initialised from a byte-coded
// command sequence and refreshed band by band over a FourWire or I2CDisplayBus.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// State of one display: the core shared with displayio, the bus, and the panel's command codes and
// timing. base comes first, so a pointer to this record also serves as a pointer to its object
// header.
struct busdisplay_busdisplay_obj_t {
    vr_obj_base_t base;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    vr_obj_t backlight_inout;  // None or a DigitalInOut outside the heap
    uint64_t last_refresh_call;
    float current_brightness;
    // Wider than the one-byte write_ram_command, so it can hold a value such as 0x100 that matches
    // no command byte.
    uint16_t brightness_command;
    uint16_t native_frames_per_second;
    // Whole milliseconds, so some rates are only approximated: 60 frames per second would need
    // 16.67.
    uint16_t native_ms_per_frame;
    uint8_t write_ram_command;
    bool auto_refresh;
    bool first_manual_refresh;
    bool backlight_on_high;
};

extern const vr_obj_type_t busdisplay_busdisplay_type;

// Plain settings for the constructor. No member has a default, so a record declared without an
// initialiser holds indeterminate values, and a positional initialiser must follow this exact
// order.
struct busdisplay_config_t {
    uint16_t width, height;
    int16_t colstart, rowstart;
    uint16_t rotation, color_depth;
    bool grayscale, pixels_in_byte_share_row;
    uint8_t bytes_per_cell;
    bool reverse_pixels_in_byte, reverse_bytes_in_word;
    uint16_t set_column_command, set_row_command;
    uint8_t write_ram_command;
    uint16_t brightness_command;
    bool single_byte_bounds, data_as_commands, auto_refresh;
    uint16_t native_frames_per_second;
    bool backlight_on_high, SH1107_addressing;
};

// Checks the initialisation sequence: every entry complete (ValueError otherwise).
void busdisplay_validate_init_sequence(const uint8_t *seq, size_t len);
// The sequence carries an explicit length, so a zero byte in it is data and not an end mark.
void common_hal_busdisplay_busdisplay_construct(busdisplay_busdisplay_obj_t *self, vr_obj_t bus,
                                                const displayio_display_bus_ops_t *ops,
                                                const busdisplay_config_t *config, const uint8_t *init_sequence,
                                                size_t init_sequence_len, vr_obj_t backlight_inout, float brightness);
// Both limits are times and not rates, so a larger number means slower: 50 ms per frame is 20
// frames per second.
bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                              uint32_t maximum_ms_per_real_frame);
bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self);
void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh);
float common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self);
// False when the brightness cannot be applied.
bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, float brightness);
void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation);
bool common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self, displayio_group_t *group);
void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self);
void release_busdisplay(busdisplay_busdisplay_obj_t *self);
void busdisplay_busdisplay_reset(busdisplay_busdisplay_obj_t *self);
void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self);
