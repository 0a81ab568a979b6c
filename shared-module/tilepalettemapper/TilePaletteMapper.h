// TilePaletteMapper: remaps source values per tile-grid cell before a Palette
// or ColorConverter colours them.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

struct tilepalettemapper_tilepalettemapper_t {
    vr_obj_base_t base;
    vr_obj_t pixel_shader;
    vr_obj_t tilegrid;  // None until bound
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t input_color_count;
    bool needs_refresh;
    // width * height mappings of input_color_count entries, one block (not
    // scanned) laid out cell after cell.
    uint32_t *tile_mappings;
};

extern const vr_obj_type_t tilepalettemapper_tilepalettemapper_type;

void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              vr_obj_t pixel_shader, uint16_t input_color_count);
// RuntimeError when already bound to a grid.
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self, vr_obj_t tilegrid);
// The mapping of one cell (input_color_count entries), or null before binding.
uint32_t *tilepalettemapper_tilepalettemapper_mapping(tilepalettemapper_tilepalettemapper_t *self, uint16_t x,
                                                      uint16_t y);
// Stores the leading `n` entries of a cell and marks it dirty in the grid.
void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                uint16_t x, uint16_t y, size_t n,
                                                                const uint32_t *values);
void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input,
                                                   displayio_output_pixel_t *output, uint16_t x_tile_index,
                                                   uint16_t y_tile_index);
void tilepalettemapper_tilepalettemapper_finish_refresh(tilepalettemapper_tilepalettemapper_t *self);
