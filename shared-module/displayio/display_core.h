// The display core every display embeds (geometry, rotation transform, output
// format, root group, refresh bookkeeping) and the display bus record with the
// window-setting commands for a rectangle.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_display_core_t {
    displayio_group_t *current_group;
    uint64_t last_refresh;
    displayio_buffer_transform_t transform;
    displayio_area_t area;  // the whole panel in panel coordinates
    uint16_t width;         // as the user sees it in the current rotation
    uint16_t height;
    uint16_t rotation;
    _displayio_colorspace_t colorspace;
    bool full_refresh;
    bool refresh_in_progress;
};

enum display_byte_type_t : uint8_t { DISPLAY_COMMAND = 0, DISPLAY_DATA = 1 };
enum display_chip_select_behavior_t : uint8_t { CHIP_SELECT_UNTOUCHED = 0, CHIP_SELECT_TOGGLE_EVERY_BYTE = 1 };

typedef bool (*display_bus_bus_reset)(vr_obj_t bus);
typedef bool (*display_bus_bus_free)(vr_obj_t bus);
typedef bool (*display_bus_begin_transaction)(vr_obj_t bus);
typedef void (*display_bus_send)(vr_obj_t bus, display_byte_type_t byte_type,
                                 display_chip_select_behavior_t chip_select, const uint8_t *data, uint32_t data_length);
typedef void (*display_bus_end_transaction)(vr_obj_t bus);
typedef void (*display_bus_flush)(vr_obj_t bus);
typedef void (*display_bus_collect_ptrs)(vr_obj_t bus);

// The operations a bus object offers a display.
struct displayio_display_bus_ops_t {
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_end_transaction end_transaction;
    display_bus_collect_ptrs collect_ptrs;
};

constexpr uint16_t DISPLAY_NO_COMMAND = 256;

struct displayio_display_bus_t {
    vr_obj_t bus;
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_end_transaction end_transaction;
    display_bus_flush flush;
    display_bus_collect_ptrs collect_ptrs;
    uint16_t ram_width;
    uint16_t ram_height;
    int16_t colstart;
    int16_t rowstart;
    uint16_t column_command;
    uint16_t row_command;
    uint16_t set_current_column_command;
    uint16_t set_current_row_command;
    bool data_as_commands;
    bool always_toggle_chip_select;
    bool SH1107_addressing;
    bool address_little_endian;
};

// The size of the band buffer: every refresh works through it.
constexpr uint32_t DISPLAYIO_BUFFER_WORDS = 128;

void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word);
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation);
// False when the group is already shown or inside another group.
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group);
bool displayio_display_core_start_refresh(displayio_display_core_t *self);
void displayio_display_core_finish_refresh(displayio_display_core_t *self);
// Paces a manual refresh() to target_ms_per_frame (0xFFFFFFFF: no pacing):
// waits for the frame slot, running background work, and gives false when the
// call came too late and the frame is to be dropped. RuntimeError when more
// than maximum_ms_per_real_frame passed since the last real refresh.
bool displayio_display_core_wait_for_frame(displayio_display_core_t *self, uint64_t *last_refresh_call,
                                           uint32_t target_ms_per_frame, uint32_t maximum_ms_per_real_frame);
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped);
bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask,
                                      uint32_t *buffer);
// The areas the next refresh redraws (the whole panel after a root change).
const displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self);

// ops null: the bus fills the operations itself afterwards.
void displayio_display_bus_construct(displayio_display_bus_t *self, vr_obj_t bus,
                                     const displayio_display_bus_ops_t *ops, uint16_t ram_width, uint16_t ram_height,
                                     int16_t colstart, int16_t rowstart, uint16_t column_command, uint16_t row_command,
                                     uint16_t set_current_column_command, uint16_t set_current_row_command,
                                     bool data_as_commands, bool always_toggle_chip_select, bool SH1107_addressing,
                                     bool address_little_endian);
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self);
void displayio_display_bus_end_transaction(displayio_display_bus_t *self);
bool displayio_display_bus_is_free(displayio_display_bus_t *self);
void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *core,
                                                const displayio_area_t *area);

// Called after every refresh that sent something (the simulator writes the
// panel pictures from it); null by default.
extern void (*displayio_refresh_finished_hook)(void);

// The refresh loop of a panel with its own frame memory: each area is clipped,
// cut into bands that fit the 512-byte buffer, rendered and sent. `yield` runs
// between bands (background work); null runs nothing. Returns false when the
// bus was busy or a refresh was already running.
bool displayio_display_refresh_bus_panel(displayio_display_core_t *core, displayio_display_bus_t *bus,
                                         uint8_t write_ram_command, void (*yield)(void));
