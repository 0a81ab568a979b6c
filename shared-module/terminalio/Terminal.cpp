#include "shared-module/terminalio/Terminal.h"

#include "py/runtime.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/lvfontio/OnDiskFont.h"

namespace {

constexpr uint32_t ESC = 0x1B;
constexpr uint32_t SPACE = ' ';
constexpr uint32_t BAD_CODE_POINT = 0xFFFFFFFF;  // no font has a glyph for it

lvfontio_ondiskfont_t *disk_font(const terminalio_terminal_obj_t *self) {
    if (vr_obj_is_type(self->font, &lvfontio_ondiskfont_type)) {
        return VR_OBJ_CAST(lvfontio_ondiskfont_t, self->font);
    }
    return nullptr;
}

// The tile of a code point's glyph, or -1; *full tells a double-width glyph
// (which also uses tile + 1). An on-disk font counts the use.
int32_t glyph_tile(terminalio_terminal_obj_t *self, uint32_t cp, bool *full) {
    *full = false;
    if (lvfontio_ondiskfont_t *f = disk_font(self)) {
        return common_hal_lvfontio_ondiskfont_cache_glyph(f, cp, full);
    }
    if (vr_obj_is_type(self->font, &fontio_builtinfont_type)) {
        uint8_t index = fontio_builtinfont_get_glyph_index(VR_OBJ_CAST(const fontio_builtinfont_t, self->font), cp);
        return index == FONTIO_NO_GLYPH ? -1 : index;
    }
    return -1;
}

void unuse_tile(terminalio_terminal_obj_t *self, uint32_t tile) {
    if (lvfontio_ondiskfont_t *f = disk_font(self)) {
        common_hal_lvfontio_ondiskfont_release_glyph(f, tile);
    }
}

void release_cell(terminalio_terminal_obj_t *self, displayio_tilegrid_t *grid, uint16_t x, uint16_t y) {
    unuse_tile(self, common_hal_displayio_tilegrid_get_tile(grid, x, y));
}

void advance(const displayio_tilegrid_t *grid, uint16_t *x, uint16_t *y) {
    if (++*x >= grid->width_in_tiles) {
        *x = 0;
        if (++*y >= grid->height_in_tiles) {
            *y = 0;
        }
    }
}

// Stores a tile in the cell at the cursor (releasing what it showed when asked)
// and moves the cursor on. A tile the grid's bitmap does not have (a grid cut
// from a smaller bitmap than the font's) is not stored, and its use is undone.
void store(terminalio_terminal_obj_t *self, displayio_tilegrid_t *grid, uint16_t *x, uint16_t *y, uint32_t tile,
           bool release) {
    if (tile >= grid->tiles_in_bitmap) {
        unuse_tile(self, tile);
    } else {
        if (release) {
            release_cell(self, grid, *x, *y);
        }
        common_hal_displayio_tilegrid_set_tile(grid, *x, *y, (uint16_t)tile);
    }
    advance(grid, x, y);
}

// Places a character at a cursor of one of the grids. Without a glyph nothing
// happens (the cell keeps its glyph and the cursor stays) and false is returned.
bool place(terminalio_terminal_obj_t *self, displayio_tilegrid_t *grid, uint16_t *x, uint16_t *y, uint32_t cp,
           bool release) {
    if (grid->width_in_tiles == 0 || grid->height_in_tiles == 0) {
        return false;
    }
    bool full;
    int32_t tile = glyph_tile(self, cp, &full);
    if (tile < 0) {
        return false;
    }
    if (full && *x + 1 >= grid->width_in_tiles) {
        // A double-width glyph does not fit in the last column: pad it with a
        // space and start the glyph on the next line.
        bool space_full;
        int32_t space = glyph_tile(self, SPACE, &space_full);
        if (space >= 0) {
            store(self, grid, x, y, (uint32_t)space, release);
            if (space_full) {
                unuse_tile(self, (uint32_t)space + 1);
            }
        } else {
            advance(grid, x, y);
        }
        if (grid->width_in_tiles < 2) {
            unuse_tile(self, (uint32_t)tile);
            unuse_tile(self, (uint32_t)tile + 1);
            return true;
        }
    }
    store(self, grid, x, y, (uint32_t)tile, release);
    if (full) {
        store(self, grid, x, y, (uint32_t)tile + 1, release);
    }
    return true;
}

// Every cell of the grid once, from (0, 0).
void fill_with_spaces(terminalio_terminal_obj_t *self, displayio_tilegrid_t *grid, bool release) {
    for (uint16_t y = 0; y < grid->height_in_tiles; ++y) {
        for (uint16_t x = 0; x < grid->width_in_tiles; ++x) {
            uint16_t cx = x, cy = y;
            if (!place(self, grid, &cx, &cy, SPACE, release) && !release) {
                // A font without a space leaves the cell as it was; count what
                // it shows, as every later placement releases it.
                if (lvfontio_ondiskfont_t *f = disk_font(self)) {
                    lvfontio_ondiskfont_retain_glyph(f, common_hal_displayio_tilegrid_get_tile(grid, x, y));
                }
            }
        }
    }
}

void clear_row(terminalio_terminal_obj_t *self, uint16_t row, uint16_t from_x) {
    displayio_tilegrid_t *grid = self->scroll_area;
    for (uint16_t x = from_x; x < grid->width_in_tiles; ++x) {
        uint16_t cx = x, cy = row;
        place(self, grid, &cx, &cy, SPACE, true);
    }
}

// One UTF-8 code point from data[*i..len); malformed or cut-off sequences give
// BAD_CODE_POINT for their first byte.
uint32_t next_code_point(const uint8_t *data, size_t len, size_t *i) {
    uint8_t b = data[(*i)++];
    if (b < 0x80) {
        return b;
    }
    size_t n;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 2;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 3;
        cp = b & 0x07;
    } else {
        return BAD_CODE_POINT;
    }
    if (len - *i < n) {
        return BAD_CODE_POINT;
    }
    for (size_t k = 0; k < n; ++k) {
        uint8_t c = data[*i + k];
        if ((c & 0xC0) != 0x80) {
            return BAD_CODE_POINT;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    *i += n;
    return cp;
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads decimal digits from data[*j] while *j <= last (and inside the data).
uint16_t read_number(const uint8_t *data, size_t len, size_t *j, size_t last) {
    uint16_t v = 0;
    while (*j < len && *j <= last && is_digit(data[*j])) {
        v = (uint16_t)(v * 10 + (data[*j] - '0'));
        ++*j;
    }
    return v;
}

// An escape sequence whose ESC was just read; p is the position after it.
// Returns the position to go on from (p when nothing beyond the ESC is taken);
// *moved is set when the cursor was put somewhere by the sequence itself.
size_t escape(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len, size_t p, bool *moved) {
    *moved = false;
    if (p >= len) {
        return p;
    }
    uint8_t kind = data[p];
    if (kind != '[' && kind != ']') {
        return p;
    }
    // Up to five digits at p + 1 .. p + 5, then the final character.
    size_t j = p + 1;
    uint16_t a = read_number(data, len, &j, p + 5);
    if (j >= len || j > p + 5) {
        return p;  // no final character within reach
    }
    uint8_t f = data[j];
    if (kind == ']') {
        if (f != ';') {
            return p;
        }
        self->in_osc_command = true;
        self->osc_command = a;
        return j + 1;
    }
    uint16_t b = 0;
    if (f == ';') {
        ++j;
        b = read_number(data, len, &j, p + 11);
        if (j < len && j <= p + 11 && data[j] == ';') {
            ++j;
            (void)read_number(data, len, &j, p + 11);
        }
        if (j > p + 11 || j >= len) {
            return j < len ? j : len;  // too long (or cut off): consumed and ignored
        }
        f = data[j];
    }
    if (f == '?') {
        return p;
    }
    displayio_tilegrid_t *grid = self->scroll_area;
    uint16_t w = grid->width_in_tiles, h = grid->height_in_tiles;
    switch (f) {
        case 'D':
            self->cursor_x = a > self->cursor_x ? 0 : (uint16_t)(self->cursor_x - a);
            break;
        case 'H': {
            uint16_t row = a == 0 ? 1 : a, col = b == 0 ? 1 : b;
            if (row > h) {
                row = h;
            }
            if (col > w) {
                col = w;
            }
            self->cursor_y = (uint16_t)((row - 1 + grid->top_left_y) % h);
            self->cursor_x = (uint16_t)(col - 1);
            *moved = true;
            break;
        }
        case 'J':
            if (a == 2) {
                common_hal_displayio_tilegrid_set_top_left(grid, 0, 0);
                fill_with_spaces(self, grid, true);
                self->cursor_x = 0;
                self->cursor_y = 0;
                *moved = true;
            }
            break;
        case 'K':
            clear_row(self, self->cursor_y, self->cursor_x);
            break;
        default:
            break;
    }
    return j + 1;
}

}  // namespace

void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              vr_obj_t font, displayio_tilegrid_t *status_bar) {
    self->font = font;
    self->cursor_x = 0;
    self->cursor_y = 0;
    self->scroll_area = scroll_area;
    self->status_bar = status_bar;
    self->status_x = 0;
    self->status_y = 0;
    self->first_row = 0;
    self->vt_scroll_top = 0;
    self->vt_scroll_end = scroll_area->height_in_tiles == 0 ? 0 : (uint16_t)(scroll_area->height_in_tiles - 1);
    self->osc_command = 0;
    self->in_osc_command = false;
    fill_with_spaces(self, scroll_area, false);
    if (status_bar != nullptr) {
        fill_with_spaces(self, status_bar, false);
    }
    common_hal_displayio_tilegrid_set_top_left(scroll_area, 0, 1);
}

void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self) {
    if (self->status_bar != nullptr) {
        fill_with_spaces(self, self->status_bar, true);
    }
}

size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len) {
    displayio_tilegrid_t *grid = self->scroll_area;
    if (grid == nullptr || grid->width_in_tiles == 0 || grid->height_in_tiles == 0) {
        return len;
    }
    uint16_t w = grid->width_in_tiles, h = grid->height_in_tiles;
    uint16_t start_y = self->cursor_y;
    size_t i = 0;
    while (i < len) {
        uint32_t c = next_code_point(data, len, &i);
        if (self->in_osc_command) {
            if (c == ESC && i < len && data[i] == '\\') {
                self->in_osc_command = false;
                self->status_x = 0;
                self->status_y = 0;
                ++i;
            } else if (self->osc_command == 0 && self->status_bar != nullptr &&
                       self->status_y < self->status_bar->height_in_tiles) {
                if (self->status_x == 0 && self->status_y == 0) {
                    fill_with_spaces(self, self->status_bar, true);
                }
                place(self, self->status_bar, &self->status_x, &self->status_y, c, true);
            }
            continue;
        }
        bool moved = false;
        switch (c) {
            case 8:
                if (self->cursor_x > 0) {
                    --self->cursor_x;
                }
                break;
            case 9:
                for (int k = 0; k < 4; ++k) {
                    place(self, grid, &self->cursor_x, &self->cursor_y, SPACE, true);
                }
                break;
            case 10:
                ++self->cursor_y;
                break;
            case 13:
                self->cursor_x = 0;
                break;
            case ESC:
                i = escape(self, data, len, i, &moved);
                break;
            default:
                if (c >= 32) {
                    place(self, grid, &self->cursor_x, &self->cursor_y, c, true);
                }
                break;
        }
        if (self->cursor_x >= w) {
            ++self->cursor_y;
            self->cursor_x = (uint16_t)(self->cursor_x % w);
        }
        if (self->cursor_y >= h) {
            self->cursor_y = (uint16_t)(self->cursor_y % h);
        }
        if (moved) {
            // A cursor move or a cleared screen is not a new line: no scroll.
            start_y = self->cursor_y;
            continue;
        }
        if (self->cursor_y != start_y) {
            uint16_t above = (uint16_t)((self->cursor_y + h - 1) % h);
            uint16_t last = (uint16_t)((self->vt_scroll_end + grid->top_left_y) % h);
            if (above == last) {
                if (self->vt_scroll_top == 0 && self->vt_scroll_end == h - 1) {
                    common_hal_displayio_tilegrid_set_top_left(grid, 0, (uint16_t)((self->cursor_y + 1) % h));
                }
                clear_row(self, self->cursor_y, 0);
                self->cursor_x = 0;
            }
            start_y = self->cursor_y;
        }
    }
    return len;
}

bool common_hal_terminalio_terminal_ready_to_tx(const terminalio_terminal_obj_t *self) {
    return self->scroll_area != nullptr;
}

uint16_t common_hal_terminalio_terminal_get_cursor_x(const terminalio_terminal_obj_t *self) { return self->cursor_x; }
uint16_t common_hal_terminalio_terminal_get_cursor_y(const terminalio_terminal_obj_t *self) { return self->cursor_y; }
