#include "supervisor/shared/display.h"

#include "py/vrconfig.h"

#if VIREO_MODULE_TERMINALIO

#include <cstring>

#include "py/gc.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/fontio/builtin_font_6x12.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "shared-module/terminalio/Terminal.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

namespace {

constexpr const char *DEFAULT_FONT_PATH = "/fonts/terminal.lvfontbin";
constexpr size_t FONT_PATH_MAX = 128;
constexpr uint16_t LOGO_SIZE = 12;

// ---- the logo: a 12 x 12 four-bit picture; value 0 is transparent ----
constexpr const char *LOGO_ART[LOGO_SIZE] = {
    "............",
    "....1111....",
    "...111311...",
    "..11153111..",
    "..11111166..",
    ".4411111....",
    "44441111....",
    ".4441111....",
    "..44111.....",
    "...2..2.....",
    "..22.22.....",
    "............",
};

constexpr uint16_t LOGO_STRIDE = (LOGO_SIZE * 4 + 31) / 32;  // words per row

struct logo_pixels_t {
    alignas(4) uint8_t bytes[LOGO_SIZE * LOGO_STRIDE * 4];
};

constexpr logo_pixels_t make_logo(void) {
    logo_pixels_t p{};
    for (uint16_t y = 0; y < LOGO_SIZE; ++y) {
        for (uint16_t x = 0; x < LOGO_SIZE; ++x) {
            uint8_t v = (uint8_t)(LOGO_ART[y][x] == '.' ? 0 : LOGO_ART[y][x] - '0');
            size_t i = (size_t)y * LOGO_STRIDE * 4 + x / 2;
            p.bytes[i] = (uint8_t)(p.bytes[i] | (x % 2 == 0 ? v << 4 : v));
        }
    }
    return p;
}

constexpr logo_pixels_t logo_pixels = make_logo();

const displayio_bitmap_t logo_bitmap = {
    {&displayio_bitmap_type}, LOGO_SIZE, LOGO_SIZE, (uint32_t *)(uintptr_t)logo_pixels.bytes, LOGO_STRIDE, 4, 1, 1,
    {0, 0, 0, 0, nullptr}, 0xF, true, false,
};

_displayio_color_t logo_colors[7] = {
    {0x000000, nullptr, 0, 0, false, true},   // transparent
    {0xC06428, nullptr, 0, 0, false, false},  // rust back
    {0x402010, nullptr, 0, 0, false, false},  // talons
    {0xF0D8A8, nullptr, 0, 0, false, false},  // cheek
    {0x5878A0, nullptr, 0, 0, false, false},  // blue-grey wing
    {0x101010, nullptr, 0, 0, false, false},  // eye
    {0xF0C020, nullptr, 0, 0, false, false},  // beak
};
displayio_palette_t logo_palette = {{&displayio_palette_type}, logo_colors, 7, true, false};

_displayio_color_t text_colors[2] = {
    {0x000000, nullptr, 0, 0, false, false},
    {0xFFFFFF, nullptr, 0, 0, false, false},
};
displayio_palette_t text_palette = {{&displayio_palette_type}, text_colors, 2, true, false};

// A zero-filled record of the given type: a valid, empty object until set up.
template <typename T>
T empty_object(const vr_obj_type_t *type) {
    T o{};
    o.base.type = type;
    return o;
}

displayio_tilegrid_t scroll_area_grid = empty_object<displayio_tilegrid_t>(&displayio_tilegrid_type);
displayio_tilegrid_t logo_grid = empty_object<displayio_tilegrid_t>(&displayio_tilegrid_type);
displayio_tilegrid_t status_bar_grid = empty_object<displayio_tilegrid_t>(&displayio_tilegrid_type);

vr_obj_t group_items[3] = {
    VR_OBJ_FROM_PTR(&scroll_area_grid),
    VR_OBJ_FROM_PTR(&logo_grid),
    VR_OBJ_FROM_PTR(&status_bar_grid),
};
vr_obj_list_t group_members = {{&vr_type_list}, 3, 3, group_items};

lvfontio_ondiskfont_t disk_font = empty_object<lvfontio_ondiskfont_t>(&lvfontio_ondiskfont_type);
terminalio_terminal_obj_t terminal = empty_object<terminalio_terminal_obj_t>(&terminalio_terminal_type);
uint8_t *tile_storage;
bool logo_ready;

// A program may give the terminal's grids a bitmap or a shader from its heap;
// the grids live outside it, so the collector must hear of those objects.
void collect_grid_objects(void) {
    for (displayio_tilegrid_t *grid : {&scroll_area_grid, &logo_grid, &status_bar_grid}) {
        for (vr_obj_t o : {grid->bitmap, grid->pixel_shader}) {
            if (o != VR_OBJ_NULL && VR_OBJ_IS_OBJ(o) && gc_ptr_on_heap(VR_OBJ_TO_PTR(o))) {
                gc_collect_ptr(VR_OBJ_TO_PTR(o));
            }
        }
    }
}

gc_root_hook_t grid_roots = {nullptr, collect_grid_objects};

// The group can be reached from Python before any display starts the
// terminal, so the hook is in place from the start.
struct grid_roots_registrar_t {
    grid_roots_registrar_t() { gc_register_root_hook(&grid_roots); }
} grid_roots_registrar;

void release_disk_font(void) {
    if (!common_hal_lvfontio_ondiskfont_deinited(&disk_font)) {
        common_hal_lvfontio_ondiskfont_deinit(&disk_font);
    }
}

// The font file to try, or false when there is no drive or no such file.
bool font_file(char *path, size_t size) {
    if (!filesystem_present()) {
        return false;
    }
    if (settings_get_str("KESTREL_TERMINAL_FONT", path, size) != SETTINGS_OK || path[0] == '\0' ||
        vr_import_stat(path) != VR_IMPORT_STAT_FILE) {
        strncpy(path, DEFAULT_FONT_PATH, size - 1);
        path[size - 1] = '\0';
    }
    return vr_import_stat(path) == VR_IMPORT_STAT_FILE;
}

// A font is used only from the board's own drive, which outlives the program.
bool load_disk_font(const char *path, uint16_t slots) {
    const char *rest;
    if (filesystem_for_path(path, &rest) != filesystem_kestrel()) {
        return false;
    }
    common_hal_lvfontio_ondiskfont_construct(&disk_font, path, slots, false);
    if (common_hal_lvfontio_ondiskfont_deinited(&disk_font)) {
        return false;
    }
    uint16_t w, h;
    common_hal_lvfontio_ondiskfont_get_dimensions(&disk_font, &w, &h);
    // The cells are one slot wide; a font whose cells are not cannot be tiled.
    if (w == 0 || h == 0 || w != disk_font.half_width_px) {
        release_disk_font();
        return false;
    }
    return true;
}

// A grid over part of the shared tile storage, one glyph per tile.
void setup_grid(displayio_tilegrid_t *grid, const displayio_bitmap_t *bitmap, uint16_t glyph_w, uint16_t glyph_h,
                uint16_t columns, uint16_t rows, int16_t x, int16_t y, uint8_t *tiles) {
    const displayio_buffer_transform_t *transform = grid->absolute_transform;
    uint16_t tiles_in_bitmap = (uint16_t)(bitmap->width / glyph_w);
    // One cell, stored inline: the real storage is put in place below.
    common_hal_displayio_tilegrid_construct(grid, VR_OBJ_FROM_PTR(bitmap), tiles_in_bitmap, 1,
                                            VR_OBJ_FROM_PTR(&text_palette), 1, 1, glyph_w, glyph_h, (uint16_t)x,
                                            (uint16_t)y, 0);
    grid->inline_tiles = false;
    grid->tiles = tiles;
    grid->width_in_tiles = columns;
    grid->height_in_tiles = rows;
    grid->pixel_width = (uint16_t)(columns * glyph_w);
    grid->pixel_height = (uint16_t)(rows * glyph_h);
    grid->full_change = true;
    // Recomputes where the grid is drawn (and keeps it attached if it was).
    displayio_tilegrid_update_transform(grid, transform);
}

void setup_logo(void) {
    const displayio_buffer_transform_t *transform = logo_grid.absolute_transform;
    common_hal_displayio_tilegrid_construct(&logo_grid, VR_OBJ_FROM_PTR(&logo_bitmap), 1, 1,
                                            VR_OBJ_FROM_PTR(&logo_palette), 1, 1, LOGO_SIZE, LOGO_SIZE, 0, 0, 0);
    displayio_tilegrid_update_transform(&logo_grid, transform);
    logo_ready = true;
}

// A program may have given the terminal's grids a bitmap or a shader of its
// own; those live on its heap and go with it, so the grids get theirs back.
void restore_grid(displayio_tilegrid_t *grid, vr_obj_t bitmap, vr_obj_t shader) {
    if (grid->bitmap != bitmap) {
        common_hal_displayio_tilegrid_set_bitmap(grid, bitmap);
    }
    if (grid->pixel_shader != shader) {
        common_hal_displayio_tilegrid_set_pixel_shader(grid, shader);
    }
}

struct layout_t {
    uint32_t scale;
    uint32_t columns;
    uint32_t rows;  // the status bar's row included
    uint32_t cells;
    int32_t W;  // the display's size in scaled pixels
    int32_t H;
    int32_t status_cells;
};

layout_t compute_layout(uint16_t width_px, uint16_t height_px, uint16_t glyph_w, uint16_t glyph_h) {
    layout_t l;
    l.scale = width_px / glyph_w <= 120 ? 1 : 2;
    vr_int_t wanted;
    // Only a usable scale replaces the default: zero or a negative value
    // would divide by zero below, and the group's transform holds up to 127.
    if (settings_get_int("KESTREL_TERMINAL_SCALE", &wanted) == SETTINGS_OK && wanted > 0) {
        l.scale = wanted > (vr_int_t)DISPLAYIO_MAX_SCALE ? DISPLAYIO_MAX_SCALE : (uint32_t)wanted;
    }
    l.W = (int32_t)(width_px / l.scale);
    l.H = (int32_t)(height_px / l.scale);
    l.columns = width_px / (l.scale * glyph_w);
    l.rows = height_px / (l.scale * glyph_h);
    l.columns = l.columns < 1 ? 1 : l.columns;
    l.rows = l.rows < 2 ? 2 : l.rows;
    l.status_cells = (l.W - (LOGO_SIZE + 1)) / (int32_t)glyph_w;
    if (l.status_cells < 0) {
        l.status_cells = 0;
    }
    if ((uint32_t)l.status_cells > l.columns) {
        l.status_cells = (int32_t)l.columns;
    }
    l.cells = l.columns * l.rows;
    return l;
}

void set_group_scale(uint32_t scale) {
    // Read-only to programs, not to its owner.
    supervisor_terminal_group.readonly = false;
    common_hal_displayio_group_set_scale(&supervisor_terminal_group, scale);
    supervisor_terminal_group.readonly = true;
}

}  // namespace

displayio_group_t supervisor_terminal_group = {
    .base = {&displayio_group_type},
    .members = &group_members,
    .absolute_transform = {0, 0, 1, 1, 1, 0, 0, false, false, false},
    .dirty_area = {0, 0, 0, 0, nullptr},
    .x = 0,
    .y = 0,
    .scale = 1,
    .item_removed = false,
    .in_group = false,
    .hidden = false,
    .hidden_by_parent = false,
    .readonly = true,
};

bool supervisor_terminal_started(void) { return tile_storage != nullptr; }

void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) {
    if (supervisor_terminal_started()) {
        vr_obj_t font_bitmap = VR_OBJ_FROM_PTR(common_hal_lvfontio_ondiskfont_deinited(&disk_font)
                                                   ? builtin_font_6x12.bitmap
                                                   : disk_font.bitmap);
        restore_grid(&scroll_area_grid, font_bitmap, VR_OBJ_FROM_PTR(&text_palette));
        restore_grid(&status_bar_grid, font_bitmap, VR_OBJ_FROM_PTR(&text_palette));
        restore_grid(&logo_grid, VR_OBJ_FROM_PTR(&logo_bitmap), VR_OBJ_FROM_PTR(&logo_palette));
        return;
    }
    if (!logo_ready) {
        setup_logo();
    }
    uint16_t glyph_w = BUILTIN_FONT_GLYPH_WIDTH, glyph_h = BUILTIN_FONT_GLYPH_HEIGHT;
    char path[FONT_PATH_MAX + 1];
    bool have_file = font_file(path, sizeof(path));
    release_disk_font();
    if (have_file && load_disk_font(path, 1)) {
        common_hal_lvfontio_ondiskfont_get_dimensions(&disk_font, &glyph_w, &glyph_h);
        release_disk_font();
    } else {
        have_file = false;
    }

    layout_t layout = compute_layout(width_px, height_px, glyph_w, glyph_h);
    const displayio_bitmap_t *bitmap = builtin_font_6x12.bitmap;
    vr_obj_t font = VR_OBJ_FROM_PTR(&builtin_font_6x12);
    if (have_file && layout.cells <= 65535 && load_disk_font(path, (uint16_t)layout.cells)) {
        bitmap = disk_font.bitmap;
        font = VR_OBJ_FROM_PTR(&disk_font);
    } else if (have_file) {
        // The file's font could not be had after all: lay out the built-in one.
        glyph_w = BUILTIN_FONT_GLYPH_WIDTH;
        glyph_h = BUILTIN_FONT_GLYPH_HEIGHT;
        layout = compute_layout(width_px, height_px, glyph_w, glyph_h);
    }
    if (layout.cells > 65535) {
        return;
    }
    set_group_scale(layout.scale);
    uint32_t columns = layout.columns, rows = layout.rows, cells = layout.cells;
    int32_t W = layout.W, H = layout.H, status_cells = layout.status_cells;
    // The grids read 16-bit tile indices exactly when the font bitmap holds 256
    // tiles or more; the storage is sized the same way, whatever the number of
    // cells.
    size_t index_bytes = bitmap->width / glyph_w >= 256 ? 2 : 1;
    tile_storage = (uint8_t *)port_malloc(cells * index_bytes, false);
    if (tile_storage == nullptr) {
        release_disk_font();
        return;
    }
    setup_grid(&status_bar_grid, bitmap, glyph_w, glyph_h, (uint16_t)status_cells, 1,
               (int16_t)(W - status_cells * (int32_t)glyph_w), (int16_t)((int32_t)LOGO_SIZE - glyph_h), tile_storage);
    setup_grid(&scroll_area_grid, bitmap, glyph_w, glyph_h, (uint16_t)columns, (uint16_t)(rows - 1),
               (int16_t)(W - (int32_t)(columns * glyph_w)), (int16_t)(H - (int32_t)((rows - 1) * glyph_h)),
               tile_storage + columns * index_bytes);
    common_hal_terminalio_terminal_construct(&terminal, &scroll_area_grid, font, &status_bar_grid);
}

void supervisor_stop_terminal(void) {
    if (!supervisor_terminal_started()) {
        return;
    }
    terminal.scroll_area = nullptr;
    terminal.status_bar = nullptr;
    for (displayio_tilegrid_t *grid : {&scroll_area_grid, &status_bar_grid}) {
        grid->tiles = nullptr;
        grid->inline_tiles = false;
        grid->full_change = true;
    }
    port_free(tile_storage);
    tile_storage = nullptr;
    release_disk_font();
}

void supervisor_terminal_write(const uint8_t *data, size_t len) {
    if (supervisor_terminal_started()) {
        common_hal_terminalio_terminal_write(&terminal, data, len);
    }
}

void supervisor_terminal_clear_status_bar(void) {
    if (supervisor_terminal_started()) {
        terminalio_terminal_clear_status_bar(&terminal);
    }
}

#else

// A build without the display stack: console output has no display to show on.
void supervisor_start_terminal(uint16_t, uint16_t) {}
void supervisor_stop_terminal(void) {}
bool supervisor_terminal_started(void) { return false; }
void supervisor_terminal_write(const uint8_t *, size_t) {}
void supervisor_terminal_clear_status_bar(void) {}

#endif
