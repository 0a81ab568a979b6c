// terminalio.Terminal: a text terminal drawn into tile grids. Each cell is one
// tile whose index selects a glyph of the font bitmap. The scroll area is a
// ring of rows (the grid's top_left_y names the storage row shown at the top),
// so scrolling moves the ring instead of tiles; an optional one-line status bar
// takes the text of the ESC ] 0 ; ... ESC \ title sequence.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/TileGrid.h"

struct terminalio_terminal_obj_t {
    vr_obj_base_t base;
    vr_obj_t font;  // a BuiltinFont or an OnDiskFont
    uint16_t cursor_x;
    uint16_t cursor_y;  // a storage row of the scroll area, not a screen row
    displayio_tilegrid_t *scroll_area;  // null while stopped
    displayio_tilegrid_t *status_bar;   // may be null
    uint16_t status_x;
    uint16_t status_y;
    uint16_t first_row;
    uint16_t vt_scroll_top;
    uint16_t vt_scroll_end;
    uint16_t osc_command;
    bool in_osc_command;
};

extern const vr_obj_type_t terminalio_terminal_type;

// Cursors at (0, 0), both grids filled with spaces, and the scroll area's
// top-left row 1 so that storage row 0 is the bottom screen row.
void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              vr_obj_t font, displayio_tilegrid_t *status_bar);
// Returns len: every byte is consumed (and nothing drawn without a scroll area).
size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_terminalio_terminal_ready_to_tx(const terminalio_terminal_obj_t *self);
uint16_t common_hal_terminalio_terminal_get_cursor_x(const terminalio_terminal_obj_t *self);
uint16_t common_hal_terminalio_terminal_get_cursor_y(const terminalio_terminal_obj_t *self);
void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self);
