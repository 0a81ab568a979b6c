/*
 * Gives each cell of a tile grid its own table, which replaces a bitmap's pixel values before a
 * wrapped palette or colour converter turns them into colours. The tables share one array,
 * allocated when the mapper is bound to its grid, since only then is the number of cells known.
 * Setting a mapping edits a cell's table and marks that tile dirty, and drawing looks the pixel up
 * there. Until binding, lookups find no table and pixels go to the shader unchanged.
 */
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"

// The zero sizes and null table mark the unbound state that the mapping lookup tests for.
void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              vr_obj_t pixel_shader, uint16_t input_color_count) {
    self->pixel_shader = pixel_shader;
    self->tilegrid = vr_const_none;
    self->width_in_tiles = 0;
    self->height_in_tiles = 0;
    self->input_color_count = input_color_count;
    self->needs_refresh = false;
    self->tile_mappings = nullptr;
}

void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self, vr_obj_t tilegrid) {
    // The table is sized for one grid, and dirty marks go to that grid, so a second binding is
    // refused before anything changes.
    if (self->tilegrid != vr_const_none) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("TilePaletteMapper may only be bound to a TileGrid once"));
    }
    displayio_tilegrid_t *grid = VR_OBJ_CAST(displayio_tilegrid_t, tilegrid);
    size_t cells = (size_t)grid->width_in_tiles * grid->height_in_tiles;
    size_t entries = cells * self->input_color_count;
    // An empty grid still asks for one entry, so the request is never for zero bytes. The fields
    // are set only after this call, so a failed allocation leaves the mapper unbound.
    uint32_t *maps = (uint32_t *)m_malloc_helper((entries == 0 ? 1 : entries) * sizeof(uint32_t), M_MALLOC_RAISE_ERROR);
    // With a palette each value first maps to itself, so tiles look as they would without a
    // mapper. With another shader each entry starts at 0.
    bool identity = vr_obj_is_type(self->pixel_shader, &displayio_palette_type);
    for (size_t c = 0; c < cells; ++c) {
        for (size_t v = 0; v < self->input_color_count; ++v) {
            maps[c * self->input_color_count + v] = identity ? (uint32_t)v : 0;
        }
    }
    self->tile_mappings = maps;
    self->width_in_tiles = grid->width_in_tiles;
    self->height_in_tiles = grid->height_in_tiles;
    self->tilegrid = tilegrid;
}

// Finds a cell's table, input_color_count entries long, or null when unbound or outside the grid.
// Cells are stored row by row: with 4 tiles across and 3 colours, cell (2, 1) starts at (1 * 4 +
// 2) * 3 = 18. The pointer leads into the shared array, so writes through it change the mapping.
uint32_t *tilepalettemapper_tilepalettemapper_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                      uint16_t y) {
    if (self->tile_mappings == nullptr || x >= self->width_in_tiles || y >= self->height_in_tiles) {
        return nullptr;
    }
    return self->tile_mappings + ((size_t)y * self->width_in_tiles + x) * self->input_color_count;
}

void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                uint16_t x, uint16_t y, size_t n,
                                                                const uint32_t *values) {
    uint32_t *m = tilepalettemapper_tilepalettemapper_mapping(self, x, y);
    // This also covers the unbound case, where tilegrid is still None and must not be cast to a
    // grid below.
    if (m == nullptr) {
        return;
    }
    // Surplus values are ignored, and with fewer than input_color_count the remaining entries keep
    // their old mapping.
    for (size_t i = 0; i < n && i < self->input_color_count; ++i) {
        m[i] = values[i];
    }
    // The bitmap has not changed, so the grid must be told that this tile needs redrawing.
    displayio_tilegrid_mark_tile_dirty(VR_OBJ_CAST(displayio_tilegrid_t, self->tilegrid), x, y);
}

void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input,
                                                   displayio_output_pixel_t *output, uint16_t x_tile_index,
                                                   uint16_t y_tile_index) {
    displayio_input_pixel_t mapped = *input;
    uint32_t *m = tilepalettemapper_tilepalettemapper_mapping(self, x_tile_index, y_tile_index);
    if (m != nullptr) {
        // Values without a mapping would read past the cell's table: they
        // are drawn as transparent.
        if (input->pixel >= self->input_color_count) {
            output->opaque = false;
            return;
        }
        // Only the mapped value is passed on; the remaining fields of the input pixel become zero.
        mapped = {m[input->pixel], 0, 0, 0, 0, 0};
    }
    if (vr_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_get_color(VR_OBJ_CAST(displayio_palette_t, self->pixel_shader), colorspace, &mapped, output);
    } else if (vr_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_convert(VR_OBJ_CAST(displayio_colorconverter_t, self->pixel_shader), colorspace,
                                         &mapped, output);
    }
}

void tilepalettemapper_tilepalettemapper_finish_refresh(tilepalettemapper_tilepalettemapper_t *self) {
    // Only a palette is told that the refresh has ended; for a colour converter nothing is done.
    if (vr_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh(VR_OBJ_CAST(displayio_palette_t, self->pixel_shader));
    }
}
