/*
 * Draws a grid of tiles cut from one bitmap into a display buffer and works out which display
 * areas need redrawing. Changes are noted in moved, full_change and partial_change;
 * displayio_tilegrid_get_refresh_areas turns these into a list of areas,
 * displayio_tilegrid_fill_area paints an area, and displayio_tilegrid_finish_refresh clears the
 * flags and records where the grid now stands. The calls need that order, since dirty_area goes
 * from grid to display coordinates on the way. Layers are painted front to back, and a shared mask
 * marks the pixels already taken.
 */
#include "shared-module/displayio/TileGrid.h"

#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

namespace {

// Cells take two bytes from 256 tiles up and one byte below. The constructor sizes the storage by
// the same test, so tiles_in_bitmap must not change afterwards.
bool wide_tiles(const displayio_tilegrid_t *self) { return self->tiles_in_bitmap >= 256; }

// In a small grid the bytes of the tiles field itself hold the indices, so its address is returned
// and its value must not be used as a pointer. Null comes back only for a grid that is not inline
// and has no block.
uint8_t *tile_storage(displayio_tilegrid_t *self) {
    return self->inline_tiles ? (uint8_t *)&self->tiles : self->tiles;
}

// A grid without a transform of its own is placed with null_transform, so callers need no null
// test.
const displayio_buffer_transform_t *transform_of(const displayio_tilegrid_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

// The display span of content coordinates start .. start + length along one
// transform axis, smaller coordinate first.
void span(uint16_t origin, int8_t d, int16_t start, uint16_t length, int16_t *lo, int16_t *hi) {
    // With origin 100, d -2, start 5 and length 10 the ends are 90 and 70, so lo is 70 and hi is
    // 90. A mirrored axis is why the ends must be sorted.
    int16_t a = (int16_t)(origin + start * d);
    int16_t b = (int16_t)(origin + (start + length) * d);
    *lo = a < b ? a : b;
    *hi = a < b ? b : a;
}

// Recomputes the two current_area edges that follow from self->x. The grid's own transpose decides
// which pixel size runs along its x axis; the transform's transpose decides whether that axis
// lands on display x or y. The other two edges belong to update_current_y, so a new transform or
// transpose needs both calls.
void update_current_x(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    uint16_t w = self->transpose_xy ? self->pixel_height : self->pixel_width;
    if (t->transpose_xy) {
        span(t->y, t->dy, self->x, w, &self->current_area.y1, &self->current_area.y2);
    } else {
        span(t->x, t->dx, self->x, w, &self->current_area.x1, &self->current_area.x2);
    }
}

// Counterpart of update_current_x: under a transposed transform the grid's y position moves it
// along display x.
void update_current_y(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    uint16_t h = self->transpose_xy ? self->pixel_width : self->pixel_height;
    if (t->transpose_xy) {
        span(t->x, t->dx, self->y, h, &self->current_area.x1, &self->current_area.x2);
    } else {
        span(t->y, t->dy, self->y, h, &self->current_area.y1, &self->current_area.y2);
    }
}

// Pixel of the source bitmap; only bitmaps yield values.
uint32_t source_pixel(vr_obj_t bitmap, int16_t x, int16_t y) {
    if (vr_obj_is_type(bitmap, &displayio_bitmap_type)) {
        return common_hal_displayio_bitmap_get_pixel(VR_OBJ_CAST(displayio_bitmap_t, bitmap), x, y);
    }
    if (vr_obj_is_type(bitmap, &displayio_ondiskbitmap_type)) {
        return common_hal_displayio_ondiskbitmap_get_pixel(VR_OBJ_CAST(displayio_ondiskbitmap_t, bitmap), x, y);
    }
    // Value 0 is still passed to the shader, so it may come out as a visible colour.
    return 0;
}

// offset counts pixels, not bytes, from the first pixel of area. Depths below 8 are merged with
// OR, so the buffer must start zeroed and a pixel may be written only once, which the callers'
// mask ensures.
void store_pixel(const _displayio_colorspace_t *cs, const displayio_area_t *area, uint32_t *buffer, int32_t offset,
                 uint32_t pixel) {
    switch (cs->depth) {
        case 16:
            ((uint16_t *)buffer)[offset] = (uint16_t)pixel;
            return;
        case 32:
            buffer[offset] = pixel;
            return;
        case 24: {
            // Three bytes per pixel, lowest byte first: offset 5 starts at byte 15.
            uint8_t *p = (uint8_t *)buffer + (size_t)offset * 3;
            p[0] = (uint8_t)pixel;
            p[1] = (uint8_t)(pixel >> 8);
            p[2] = (uint8_t)(pixel >> 16);
            return;
        }
        case 8:
            ((uint8_t *)buffer)[offset] = (uint8_t)pixel;
            return;
        default:
            break;
    }
    // Depth 0 would divide by zero below, and a depth such as 12 has no packing here, so nothing
    // is written.
    if (cs->depth == 0 || cs->depth > 8) {
        return;
    }
    uint32_t per_byte = 8u / cs->depth;
    uint32_t n = (uint32_t)offset;
    if (!cs->pixels_in_byte_share_row) {
        // Pixels of one byte are vertical neighbours: renumber column-major
        // within each band of per_byte rows.
        uint32_t w = displayio_area_width(area);
        uint32_t row = n / w, col = n % w;
        // At depth 1 with w 128, offset 1157 is row 9, column 5. It becomes (1 * 128 + 5) * 8 + 1
        // = 1065, which is bit 1 of byte 133.
        n = ((row / per_byte) * w + col) * per_byte + row % per_byte;
    }
    uint32_t shift = (n % per_byte) * cs->depth;
    if (cs->reverse_pixels_in_byte) {
        // Counts places from the other end of the byte: at depth 2 the first pixel moves from
        // shift 0 to shift 6.
        shift = (per_byte - 1) * cs->depth - shift;
    }
    ((uint8_t *)buffer)[n / per_byte] |= (uint8_t)((pixel & ((1u << cs->depth) - 1u)) << shift);
}

// The shader's answer for one source value, remembered for the rest of a
// fill: without dithering it depends on the value alone, so a band asks the
// palette once per value (for the first 16, else once per run of equal
// values) instead of once per pixel, and a converter once per run of equal
// values (its own one-entry cache then ends as it would have).
struct shade_cache_t {
    // One of palette and converter must be set: shade tests palette and otherwise uses converter
    // without a null check.
    displayio_palette_t *palette;
    displayio_colorconverter_t *converter;
    const _displayio_colorspace_t *colorspace;
    // last_value and last mean nothing until have_last is true; a fill starts with both unset.
    uint32_t last_value;
    displayio_output_pixel_t last;
    bool have_last;
    // The first palette entries (small palettes whole). Kept small: a refresh
    // runs on whatever stack the interrupted program left.
    uint16_t known;   // bit v: pixel[v] holds entry v
    uint16_t opaque;  // bit v: entry v is opaque
    // Starts uninitialised, so an entry may be read only when its bit in known is set.
    uint32_t pixel[16];
};

// Tries the 16-entry table, then the last answer, and only then asks the shader. The shader reads
// input->pixel, so that must equal value.
displayio_output_pixel_t shade(shade_cache_t *c, uint32_t value, const displayio_input_pixel_t *input) {
    // A hit leaves last_value and last alone; they still belong together, so the next test stays
    // right.
    if (c->palette != nullptr && value < 16 && (c->known >> value) & 1) {
        return {c->pixel[value], ((c->opaque >> value) & 1) != 0};
    }
    if (c->have_last && value == c->last_value) {
        return c->last;
    }
    // opaque starts true because a palette lookup that hits its own cache does not write it.
    displayio_output_pixel_t out = {0, true};
    if (c->palette != nullptr) {
        displayio_palette_get_color(c->palette, c->colorspace, input, &out);
        if (value < 16) {
            c->known = (uint16_t)(c->known | 1u << value);
            // The bit is still 0 when a value is first seen, so OR is enough: an opaque entry 3
            // sets bit 3, a transparent one leaves it clear.
            c->opaque = (uint16_t)(c->opaque | (out.opaque ? 1u : 0u) << value);
            c->pixel[value] = out.pixel;
        }
    } else {
        displayio_colorconverter_convert(c->converter, c->colorspace, input, &out);
    }
    c->last_value = value;
    c->last = out;
    c->have_last = true;
    return out;
}

// One source value of a bitmap row (the caller has checked x).
inline uint32_t row_value(const uint32_t *row, uint32_t x, uint8_t bpv, uint8_t x_shift, uint32_t x_mask,
                          uint32_t bitmask) {
    if (bpv < 8) {
        uint8_t byte = ((const uint8_t *)row)[x >> x_shift];
        // The leftmost pixel sits in the highest bits. With bpv 2, x_shift 2 and x_mask 3, x 5
        // reads byte 1 and shifts it by (3 - 1) * 2 = 4.
        return (byte >> ((x_mask - (x & x_mask)) * bpv)) & bitmask;
    }
    if (bpv == 8) {
        return ((const uint8_t *)row)[x];
    }
    if (bpv == 16) {
        return ((const uint16_t *)row)[x];
    }
    return row[x];
}

// The per-pixel walk of displayio_tilegrid_fill_area for the usual case: a
// Bitmap seen through a Palette or ColorConverter that does not dither. Along
// a row the tile and the bitmap row are looked up once per tile, the source
// value once per source pixel (not once per scaled display pixel) and the
// colour once per value; pixels land exactly where the general walk puts them.
// Offsets are never negative: they are kept unsigned so that the mask word
// and bit come from shifts (a backward stride wraps and still adds up).
bool fill_plain(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace, const displayio_area_t *area,
                uint32_t *mask, uint32_t *buffer, shade_cache_t *cache, int32_t start, int32_t x_stride,
                int32_t y_stride, int32_t x_shift, int32_t y_shift, int32_t start_x, int32_t end_x, int32_t start_y,
                int32_t end_y, uint32_t scale, bool full_coverage) {
    // The caller has checked that this is a Bitmap with its data in place and that tile and grid
    // sizes are not zero; the sizes are divisors below.
    const displayio_bitmap_t *bitmap = VR_OBJ_CAST(displayio_bitmap_t, self->bitmap);
    const uint8_t *tiles = self->inline_tiles ? (const uint8_t *)&self->tiles : self->tiles;
    const bool wide = self->tiles_in_bitmap >= 256;
    const uint32_t tw = self->tile_width, th = self->tile_height, bwt = self->bitmap_width_in_tiles;
    const uint8_t bpv = bitmap->bits_per_value, bx_shift = bitmap->x_shift;
    const uint32_t bx_mask = (uint32_t)bitmap->x_mask, bitmask = bitmap->bitmask;
    const bool depth16 = colorspace->depth == 16;
    // As unsigned, a stride of -1 is 0xFFFFFFFF, and adding it to offset 10 wraps to 9.
    const uint32_t step = (uint32_t)x_stride;
    displayio_input_pixel_t input = {0, 0, 0, 0, 0, 0};
    for (int32_t y = start_y; y < end_y; ++y) {
        const int32_t row_start = start + (y - start_y + y_shift) * y_stride;
        const uint32_t local_y = (uint16_t)(y / (int32_t)scale);
        // top_left scrolls the grid with wrap-around: with 4 rows and top_left_y 3, visible row 1
        // shows stored row 0.
        const uint32_t y_tile_index = (local_y / th + self->top_left_y) % self->height_in_tiles;
        const uint32_t in_y = local_y % th;
        const uint8_t *tile_row = tiles + (wide ? 2 : 1) * y_tile_index * self->width_in_tiles;
        int32_t x = start_x;
        uint32_t offset = (uint32_t)(row_start + x_shift * x_stride);
        uint32_t local_x = (uint16_t)(x / (int32_t)scale);
        // Display pixels of the first source pixel that lie before start_x. With scale 3 and
        // start_x 7, local_x is 2 and sub is 1, so the first run has only 2 pixels.
        uint32_t sub = (uint32_t)x % scale;
        uint32_t col = local_x / tw;
        uint32_t in_x = local_x % tw;
        while (x < end_x) {
            const uint32_t x_tile_index = (col + self->top_left_x) % self->width_in_tiles;
            const uint16_t tile = wide ? ((const uint16_t *)tile_row)[x_tile_index] : tile_row[x_tile_index];
            const uint16_t tile_x0 = (uint16_t)((tile % bwt) * tw);
            // As the general walk casts them: a tile beyond the bitmap reads 0.
            const int16_t tile_y = (int16_t)(uint16_t)((tile / bwt) * th + in_y);
            const bool row_inside = tile_y >= 0 && tile_y < bitmap->height;
            // A null row stands for a tile row outside the bitmap, and both loops below then use
            // value 0 without touching the data.
            const uint32_t *row = row_inside ? bitmap->data + (size_t)tile_y * bitmap->stride : nullptr;
            // Whether every column of this tile lies inside the bitmap.
            const bool columns_inside = row != nullptr && (uint32_t)tile_x0 + tw <= bitmap->width;
            input.tile = tile;
            input.tile_y = (uint16_t)tile_y;
            uint32_t last_value = 0;
            displayio_output_pixel_t out = {0, false};
            // This answer lasts for one tile only; the shade cache carries answers across tiles
            // and rows.
            bool have = false;
            if (scale == 1) {
                // One display pixel per source pixel: a pixel a higher layer
                // drew is skipped before its value is read.
                for (; in_x < tw && x < end_x; ++in_x, ++x, offset += step) {
                    // One mask bit per buffer pixel: offset 37 is bit 5 of word 1.
                    const uint32_t bit = 1u << (offset % 32);
                    uint32_t *word = &mask[offset / 32];
                    if (*word & bit) {
                        continue;
                    }
                    const int16_t tile_x = (int16_t)(uint16_t)(tile_x0 + in_x);
                    uint32_t value = 0;
                    if (columns_inside || (row != nullptr && tile_x >= 0 && tile_x < bitmap->width)) {
                        value = row_value(row, (uint32_t)tile_x, bpv, bx_shift, bx_mask, bitmask);
                    }
                    if (!have || value != last_value) {
                        input.pixel = value;
                        input.tile_x = (uint16_t)tile_x;
                        input.x = (uint16_t)x;
                        input.y = (uint16_t)y;
                        out = shade(cache, value, &input);
                        last_value = value;
                        have = true;
                    }
                    // The mask bit stays clear so that a lower layer can still draw here, and the
                    // caller learns that area is not fully painted.
                    if (!out.opaque) {
                        full_coverage = false;
                        continue;
                    }
                    *word |= bit;
                    if (depth16) {
                        ((uint16_t *)buffer)[offset] = (uint16_t)out.pixel;
                    } else {
                        store_pixel(colorspace, area, buffer, (int32_t)offset, out.pixel);
                    }
                }
            }
            // At scale 1 the loop above has already used up the tile or the row, so this one does
            // nothing. At larger scales each round takes one source pixel and the run of display
            // pixels it covers.
            for (; in_x < tw && x < end_x; ++in_x) {
                const int16_t tile_x = (int16_t)(uint16_t)(tile_x0 + in_x);
                uint32_t value = 0;
                if (columns_inside || (row != nullptr && tile_x >= 0 && tile_x < bitmap->width)) {
                    value = row_value(row, (uint32_t)tile_x, bpv, bx_shift, bx_mask, bitmask);
                }
                if (!have || value != last_value) {
                    input.pixel = value;
                    input.tile_x = (uint16_t)tile_x;
                    input.x = (uint16_t)x;
                    input.y = (uint16_t)y;
                    out = shade(cache, value, &input);
                    last_value = value;
                    have = true;
                }
                uint32_t reps = scale - sub;
                // Cuts the run at the edge of the overlap: with scale 3 and 2 pixels left, reps is
                // 2.
                if ((int32_t)reps > end_x - x) {
                    reps = (uint32_t)(end_x - x);
                }
                // x is moved past the run here, so the code below must advance offset by the whole
                // run, counting skipped pixels too.
                x += (int32_t)reps;
                sub = 0;
                // A forward run of opaque 16-bit pixels within one mask word
                // that no higher layer touched: all of it at once.
                if (step == 1 && depth16 && out.opaque && offset % 32 + reps <= 32) {
                    // The 64-bit 1 lets reps reach 32, where a 32-bit shift would be undefined.
                    // Offset 4 with 3 reps gives 0x70.
                    const uint32_t bits = (uint32_t)(((1ull << reps) - 1) << (offset % 32));
                    uint32_t *word = &mask[offset / 32];
                    if ((*word & bits) == 0) {
                        *word |= bits;
                        uint16_t *p = (uint16_t *)buffer + offset;
                        for (uint32_t i = 0; i < reps; ++i) {
                            p[i] = (uint16_t)out.pixel;
                        }
                        offset += reps;
                        continue;
                    }
                }
                for (; reps > 0; --reps, offset += step) {
                    const uint32_t bit = 1u << (offset % 32);
                    uint32_t *word = &mask[offset / 32];
                    // Tested before opacity, so a pixel owned by a higher layer does not count
                    // against full_coverage even where this grid is transparent.
                    if (*word & bit) {
                        continue;
                    }
                    if (!out.opaque) {
                        full_coverage = false;
                        continue;
                    }
                    *word |= bit;
                    if (depth16) {
                        ((uint16_t *)buffer)[offset] = (uint16_t)out.pixel;
                    } else {
                        store_pixel(colorspace, area, buffer, (int32_t)offset, out.pixel);
                    }
                }
            }
            // Only the first tile of a row can start part way in.
            in_x = 0;
            ++col;
        }
    }
    return full_coverage;
}

}  // namespace

// Builds the tile storage first, then the state, then current_area. update_current_x and
// update_current_y read the position, pixel sizes, transform and transpose flag, so these must be
// set before they run.
void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, vr_obj_t bitmap, uint16_t bitmap_width_in_tiles,
                                             uint16_t bitmap_height_in_tiles, vr_obj_t pixel_shader, uint16_t width,
                                             uint16_t height, uint16_t tile_width, uint16_t tile_height, uint16_t x,
                                             uint16_t y, uint16_t default_tile) {
    uint32_t total = (uint32_t)width * height;
    self->bitmap_width_in_tiles = bitmap_width_in_tiles;
    self->tiles_in_bitmap = (uint16_t)(bitmap_width_in_tiles * bitmap_height_in_tiles);
    self->tiles = nullptr;
    self->inline_tiles = false;
    bool wide = self->tiles_in_bitmap >= 256;
    // Either limit is four bytes: two wide indices or four narrow ones. A 2 by 2 grid is inline
    // with narrow indices, but with wide ones it needs 8 bytes and gets a block.
    size_t inline_cells = wide ? 2 : 4;
    if (total <= inline_cells) {
        self->inline_tiles = true;
    } else {
        // Tile indices hold no pointers: the block is not scanned.
        size_t bytes = total * (wide ? 2 : 1);
        self->tiles = (uint8_t *)m_malloc_helper(bytes, M_MALLOC_RAISE_ERROR);
    }
    // Must follow the choice above, since it reads inline_tiles and tiles.
    uint8_t *tiles = tile_storage(self);
    for (uint32_t i = 0; i < total; ++i) {
        if (wide) {
            ((uint16_t *)tiles)[i] = default_tile;
        } else {
            tiles[i] = (uint8_t)default_tile;
        }
    }
    self->bitmap = bitmap;
    self->pixel_shader = pixel_shader;
    self->x = (int16_t)x;
    self->y = (int16_t)y;
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->tile_width = tile_width;
    self->tile_height = tile_height;
    self->pixel_width = (uint16_t)(width * tile_width);
    self->pixel_height = (uint16_t)(height * tile_height);
    self->top_left_x = 0;
    self->top_left_y = 0;
    self->absolute_transform = nullptr;
    self->dirty_area = {0, 0, 0, 0, nullptr};
    // An empty previous_area means that the grid is not on the panel yet, which makes the first
    // refresh cover the whole of current_area.
    self->previous_area = {-1, -1, -1, -1, nullptr};
    self->current_area = {0, 0, 0, 0, nullptr};
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    self->in_group = false;
    self->flip_x = false;
    self->flip_y = false;
    self->transpose_xy = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->rendered_hidden = false;
    update_current_x(self);
    update_current_y(self);
    // The mapper is handed the grid itself, so this waits until all fields are filled.
    if (vr_obj_is_type(pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_bind(
            VR_OBJ_CAST(tilepalettemapper_tilepalettemapper_t, pixel_shader), VR_OBJ_FROM_PTR(self));
    }
}

bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self) { return self->hidden; }

// Hiding raises no change flag, because displayio_tilegrid_get_refresh_areas tests hidden by
// itself and returns the old place. Showing needs a full redraw.
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden) {
    self->hidden = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

// Kept apart from hidden, so showing the parent again does not reveal a grid that was hidden on
// its own.
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden) {
    self->hidden_by_parent = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x) {
    if (self->x == x) {
        return;
    }
    self->moved = true;
    self->x = x;
    // Without a transform current_area stays as it was; displayio_tilegrid_update_transform
    // recomputes it when one arrives.
    if (self->absolute_transform != nullptr) {
        update_current_x(self);
    }
}

void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    self->moved = true;
    self->y = y;
    if (self->absolute_transform != nullptr) {
        update_current_y(self);
    }
}

// A flip leaves the covered display area unchanged, so a full redraw is enough and moved is not
// needed.
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x) {
    if (self->flip_x != flip_x) {
        self->flip_x = flip_x;
        self->full_change = true;
    }
}

void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y) {
    if (self->flip_y != flip_y) {
        self->flip_y = flip_y;
        self->full_change = true;
    }
}

void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy) {
    if (self->transpose_xy == transpose_xy) {
        return;
    }
    self->transpose_xy = transpose_xy;
    // A square grid covers the same area after the swap, so a redraw is enough. Otherwise width
    // and height trade places, and moved makes the refresh include the old area as well as the new
    // one.
    if (self->pixel_width == self->pixel_height) {
        self->full_change = true;
        return;
    }
    update_current_x(self);
    update_current_y(self);
    self->moved = true;
}

void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, vr_obj_t pixel_shader) {
    if (vr_obj_is_type(pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_bind(
            VR_OBJ_CAST(tilepalettemapper_tilepalettemapper_t, pixel_shader), VR_OBJ_FROM_PTR(self));
    }
    self->pixel_shader = pixel_shader;
    self->full_change = true;
}

// The tile counts from construction stay in force, so the new bitmap is cut up like the first and
// the stored indices keep their byte width.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, vr_obj_t bitmap) {
    self->bitmap = bitmap;
    self->full_change = true;
}

// x and y name a stored cell, whatever top_left is, and must lie inside the grid as they are not
// checked here.
uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    uint8_t *tiles = tile_storage(self);
    if (tiles == nullptr) {
        return 0;
    }
    uint32_t i = (uint32_t)y * self->width_in_tiles + x;
    return wide_tiles(self) ? ((uint16_t *)tiles)[i] : tiles[i];
}

void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile) {
    // With 10 tiles, 9 is the highest index accepted. Raising does not return, so a refused index
    // is neither stored nor marked dirty.
    if (tile >= self->tiles_in_bitmap) {
        vr_raise_ValueError(VR_ERROR_TEXT("Tile index out of bounds"));
    }
    uint8_t *tiles = tile_storage(self);
    if (tiles == nullptr) {
        return;
    }
    uint32_t i = (uint32_t)y * self->width_in_tiles + x;
    if (wide_tiles(self)) {
        ((uint16_t *)tiles)[i] = tile;
    } else {
        tiles[i] = (uint8_t)tile;
    }
    displayio_tilegrid_mark_tile_dirty(self, x, y);
}

// Finds where a stored cell currently shows and adds its pixels to dirty_area, in grid coordinates
// before flips, transform and scale.
void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    int32_t c = ((int32_t)x - self->top_left_x) % self->width_in_tiles;
    // The remainder keeps the sign of the left side. With 10 columns, top_left_x 3 and x 1, -2 %
    // 10 is -2 and becomes column 8, where drawing reads (8 + 3) % 10 = 1 again.
    if (c < 0) {
        c += self->width_in_tiles;
    }
    int32_t r = ((int32_t)y - self->top_left_y) % self->height_in_tiles;
    if (r < 0) {
        r += self->height_in_tiles;
    }
    displayio_area_t cell = {(int16_t)(c * self->tile_width), (int16_t)(r * self->tile_height),
                             (int16_t)((c + 1) * self->tile_width), (int16_t)((r + 1) * self->tile_height), nullptr};
    if (self->partial_change) {
        displayio_area_union(&self->dirty_area, &cell, &self->dirty_area);
    } else {
        // With no partial change pending, dirty_area may hold an earlier refresh's display
        // coordinates, so it is replaced and not joined.
        displayio_area_copy(&cell, &self->dirty_area);
    }
    self->partial_change = true;
}

// Stored cells stay put; only the cell shown at each position shifts, which is why the whole grid
// must be redrawn.
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    self->top_left_x = x;
    self->top_left_y = y;
    self->full_change = true;
}

// Upper edges are excluded: at x 10, 4 tiles of 8 pixels cover 10 to 41.
bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, int32_t x, int32_t y) {
    return x >= self->x && x < self->x + (int32_t)self->width_in_tiles * self->tile_width && y >= self->y &&
           y < self->y + (int32_t)self->height_in_tiles * self->tile_height;
}

// Keeps the pointer, not a copy, so the transform must outlive its use here, and a change to its
// values needs another call to bring current_area up to date. Null detaches the grid and leaves
// current_area alone.
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform) {
    self->in_group = transform != nullptr;
    self->absolute_transform = transform;
    if (transform != nullptr) {
        self->moved = true;
        update_current_x(self);
        update_current_y(self);
    }
}

// Paints the part of the grid that lies in area; buffer and mask are both laid out over area. A
// true result means that each pixel of area is taken, by this grid or a higher layer. Flips and
// transposes are folded into a start offset and two strides, so the loops can walk the grid's
// content forwards in all cases.
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    uint8_t *tiles = tile_storage(self);
    if (tiles == nullptr || self->hidden || self->hidden_by_parent || self->width_in_tiles == 0 ||
        self->height_in_tiles == 0 || self->tile_width == 0 || self->tile_height == 0) {
        return false;
    }
    // A bitmap deinitialised while shown has no pixels left: the grid draws
    // nothing, as a grid without tile storage does.
    if (vr_obj_is_type(self->bitmap, &displayio_bitmap_type) &&
        common_hal_displayio_bitmap_deinited(VR_OBJ_CAST(displayio_bitmap_t, self->bitmap))) {
        return false;
    }
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t x_stride = 1;
    int32_t y_stride = displayio_area_width(area);
    bool flip_x = self->flip_x, flip_y = self->flip_y;
    // Two transposes cancel out, as two mirrorings do in reverse_x and reverse_y. If one remains,
    // the grid's flips trade axes.
    bool transpose = self->transpose_xy != t->transpose_xy;
    if (transpose) {
        bool f = flip_x;
        flip_x = flip_y;
        flip_y = f;
    }
    bool reverse_x = (t->dx < 0) != flip_x;
    bool reverse_y = (t->dy < 0) != flip_y;
    int32_t start = 0;
    if (reverse_x) {
        start = displayio_area_width(area) - 1;
        x_stride = -1;
    }
    if (reverse_y) {
        // For an area 4 wide and 3 high with both axes reversed, start is 3 + 2 * 4 = 11, the last
        // pixel, and the strides are -1 and -4.
        start += (displayio_area_height(area) - 1) * y_stride;
        y_stride = -y_stride;
    }
    // A grid that covers only part of area can never give full coverage; the loops can clear this
    // flag but not set it.
    bool full_coverage = displayio_area_equal(area, &overlap);
    displayio_area_t transformed;
    displayio_area_transform_within(reverse_x, reverse_y, transpose, &overlap, &self->current_area, &transformed);
    // From here on coordinates count from the grid's corner, with the end excluded and still in
    // display pixels before division by scale.
    int16_t start_x = (int16_t)(transformed.x1 - self->current_area.x1);
    int16_t end_x = (int16_t)(transformed.x2 - self->current_area.x1);
    int16_t start_y = (int16_t)(transformed.y1 - self->current_area.y1);
    int16_t end_y = (int16_t)(transformed.y2 - self->current_area.y1);
    // The gap is measured from the edge where the walk starts: for an area from 0 to 100 and an
    // overlap from 20 to 70 it is 20 forwards and 30 reversed.
    int32_t x_shift = reverse_x ? area->x2 - overlap.x2 : overlap.x1 - area->x1;
    int32_t y_shift = reverse_y ? area->y2 - overlap.y2 : overlap.y1 - area->y1;
    // A step along the content's x now moves between buffer rows, so strides and shifts must be
    // swapped together.
    if (transpose) {
        int32_t s = x_stride;
        x_stride = y_stride;
        y_stride = s;
        s = x_shift;
        x_shift = y_shift;
        y_shift = s;
    }
    // The loops divide by scale, so 0 counts as 1.
    uint8_t scale = t->scale == 0 ? 1 : t->scale;
    if (vr_obj_is_type(self->bitmap, &displayio_bitmap_type)) {
        shade_cache_t cache;
        cache.palette = nullptr;
        cache.converter = nullptr;
        if (vr_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
            cache.palette = VR_OBJ_CAST(displayio_palette_t, self->pixel_shader);
            // Dithered colours vary with position, so one answer per value would be wrong. Such
            // shaders are left to the general walk below.
            if (cache.palette->dither) {
                cache.palette = nullptr;
            }
        } else if (vr_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
            cache.converter = VR_OBJ_CAST(displayio_colorconverter_t, self->pixel_shader);
            if (cache.converter->dither) {
                cache.converter = nullptr;
            }
        }
        if (cache.palette != nullptr || cache.converter != nullptr) {
            cache.colorspace = colorspace;
            // Clearing have_last and known is enough to start afresh, since they guard the fields
            // left unset.
            cache.have_last = false;
            cache.known = 0;
            cache.opaque = 0;
            return fill_plain(self, colorspace, area, mask, buffer, &cache, start, x_stride, y_stride, x_shift,
                              y_shift, start_x, end_x, start_y, end_y, scale, full_coverage);
        }
    }
    bool wide = wide_tiles(self);
    bool is_palette = vr_obj_is_type(self->pixel_shader, &displayio_palette_type);
    bool is_converter = vr_obj_is_type(self->pixel_shader, &displayio_colorconverter_type);
    bool is_mapper = vr_obj_is_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type);
    displayio_input_pixel_t input;
    displayio_output_pixel_t output;
    // Serves the cases fill_plain does not take, such as on-disk bitmaps, mappers and dithering
    // shaders, with a full lookup for each unmasked pixel.
    for (int32_t y = start_y; y < end_y; ++y) {
        int32_t row_start = start + (y - start_y + y_shift) * y_stride;
        uint16_t local_y = (uint16_t)(y / scale);
        for (int32_t x = start_x; x < end_x; ++x) {
            int32_t offset = row_start + (x - start_x + x_shift) * x_stride;
            if (mask[offset / 32] & (1u << (offset % 32))) {
                continue;
            }
            uint16_t local_x = (uint16_t)(x / scale);
            uint16_t x_tile_index = (uint16_t)((local_x / self->tile_width + self->top_left_x) % self->width_in_tiles);
            uint16_t y_tile_index =
                (uint16_t)((local_y / self->tile_height + self->top_left_y) % self->height_in_tiles);
            uint32_t cell = (uint32_t)y_tile_index * self->width_in_tiles + x_tile_index;
            uint16_t tile = wide ? ((uint16_t *)tiles)[cell] : tiles[cell];
            input.tile = tile;
            // Tile 7 in a bitmap 4 tiles wide is column 3, row 1; with 8 by 8 tiles its source
            // pixels start at x 24, y 8.
            input.tile_x = (uint16_t)((tile % self->bitmap_width_in_tiles) * self->tile_width + local_x % self->tile_width);
            input.tile_y = (uint16_t)((tile / self->bitmap_width_in_tiles) * self->tile_height + local_y % self->tile_height);
            input.pixel = source_pixel(self->bitmap, (int16_t)input.tile_x, (int16_t)input.tile_y);
            input.x = (uint16_t)x;
            input.y = (uint16_t)y;
            output.pixel = 0;
            // Preset for each pixel, since a shader may leave opaque unwritten and the previous
            // pixel's false would carry over.
            output.opaque = true;
            if (is_mapper) {
                // The mapper also gets the cell position, as the tile index alone cannot tell
                // apart two cells that show the same tile.
                tilepalettemapper_tilepalettemapper_get_color(
                    VR_OBJ_CAST(tilepalettemapper_tilepalettemapper_t, self->pixel_shader), colorspace, &input, &output,
                    x_tile_index, y_tile_index);
            } else if (is_palette) {
                displayio_palette_get_color(VR_OBJ_CAST(displayio_palette_t, self->pixel_shader), colorspace, &input,
                                            &output);
            } else if (is_converter) {
                displayio_colorconverter_convert(VR_OBJ_CAST(displayio_colorconverter_t, self->pixel_shader),
                                                 colorspace, &input, &output);
            } else {
                // With any other shader the source value itself is stored as the display's pixel.
                output.pixel = input.pixel;
            }
            if (!output.opaque) {
                full_coverage = false;
                continue;
            }
            mask[offset / 32] |= 1u << (offset % 32);
            store_pixel(colorspace, area, buffer, offset, output.pixel);
        }
    }
    return full_coverage;
}

// Puts this grid's changed display areas in front of tail and returns the new head, or tail itself
// if nothing changed. The list nodes are fields of the grid, so they hold only until it changes.
// Causes are tested from the strongest down: hidden, moved, whole grid, part of it.
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail) {
    bool first_draw = displayio_area_empty(&self->previous_area);
    if (self->hidden || self->hidden_by_parent) {
        self->rendered_hidden = true;
        // A grid that was on the panel gives back its old place, so that what lies beneath can be
        // drawn there.
        if (!first_draw) {
            self->previous_area.next = tail;
            return &self->previous_area;
        }
        return tail;
    }
    if (self->moved && !first_draw) {
        displayio_area_union(&self->previous_area, &self->current_area, &self->dirty_area);
        // At scale 1, a 10 by 10 grid moved 5 pixels right has a union of 150 pixels, within the
        // limit of 200, and is sent as one area. Moved 50 pixels, the union is 600, so old and new
        // place are listed separately.
        if (displayio_area_size(&self->dirty_area) > 2u * self->pixel_width * self->pixel_height) {
            self->previous_area.next = tail;
            self->current_area.next = &self->previous_area;
            return &self->current_area;
        }
        self->dirty_area.next = tail;
        return &self->dirty_area;
    }
    if (vr_obj_is_type(self->bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_t *bitmap = VR_OBJ_CAST(displayio_bitmap_t, self->bitmap);
        displayio_area_t *refresh = displayio_bitmap_get_refresh_areas(bitmap, tail);
        // Getting tail back means the bitmap has not changed. Its own list is dropped otherwise,
        // because its areas are in source pixels and not in display coordinates.
        if (refresh != tail) {
            if (self->tiles_in_bitmap == 1) {
                if (self->partial_change) {
                    displayio_area_union(&self->dirty_area, &bitmap->dirty_area, &self->dirty_area);
                } else {
                    displayio_area_copy(&bitmap->dirty_area, &self->dirty_area);
                }
                self->partial_change = true;
            } else {
                // With several tiles a changed source pixel may show in many cells or in none, so
                // the whole grid is redrawn.
                self->full_change = true;
            }
        }
    }
    if (vr_obj_is_type(self->pixel_shader, &displayio_palette_type) &&
        displayio_palette_needs_refresh(VR_OBJ_CAST(displayio_palette_t, self->pixel_shader))) {
        self->full_change = true;
    }
    // A palette behind a tile palette mapper colours the whole grid too: a
    // changed entry must redraw it, or the old colour stays on the panel.
    if (vr_obj_is_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        vr_obj_t inner = VR_OBJ_CAST(tilepalettemapper_tilepalettemapper_t, self->pixel_shader)->pixel_shader;
        if (vr_obj_is_type(inner, &displayio_palette_type) &&
            displayio_palette_needs_refresh(VR_OBJ_CAST(displayio_palette_t, inner))) {
            self->full_change = true;
        }
    }
    if (self->full_change || first_draw) {
        self->current_area.next = tail;
        return &self->current_area;
    }
    // Converts dirty_area in place from grid to display coordinates: first the flips, then the
    // swap of axes, then position and scale. At t->x 0, dx 2 and self->x 10, columns 8 to 16
    // become 36 to 52.
    if (self->partial_change) {
        const displayio_buffer_transform_t *t = transform_of(self);
        bool trans = t->transpose_xy != self->transpose_xy;
        int32_t X = t->transpose_xy ? self->y : self->x;
        int32_t Y = t->transpose_xy ? self->x : self->y;
        int32_t x1 = self->dirty_area.x1, x2 = self->dirty_area.x2;
        int32_t y1 = self->dirty_area.y1, y2 = self->dirty_area.y2;
        if (self->flip_x) {
            // Mirroring reverses the order: in a grid 32 wide, 0 to 8 becomes 32 to 24.
            x1 = self->pixel_width - x1;
            x2 = self->pixel_width - x2;
        }
        if (self->flip_y) {
            y1 = self->pixel_height - y1;
            y2 = self->pixel_height - y2;
        }
        displayio_area_t *d = &self->dirty_area;
        d->x1 = (int16_t)(t->x + (X + (trans ? y1 : x1)) * t->dx);
        d->y1 = (int16_t)(t->y + (Y + (trans ? x1 : y1)) * t->dy);
        d->x2 = (int16_t)(t->x + (X + (trans ? y2 : x2)) * t->dx);
        d->y2 = (int16_t)(t->y + (Y + (trans ? x2 : y2)) * t->dy);
        // A flip or a negative dx or dy leaves the corners swapped, so they are put in order
        // before the area is handed out.
        displayio_area_canon(d);
        d->next = tail;
        return d;
    }
    return tail;
}

// Runs after the areas have been drawn. previous_area has to be updated while moved is still set,
// and the shader and bitmap are told last so that they drop their own change marks.
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self) {
    bool first_draw = displayio_area_empty(&self->previous_area);
    if (first_draw) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    } else if (self->hidden || self->hidden_by_parent) {
        // Zero width makes the area empty, which marks the grid as gone from the panel.
        self->previous_area.x2 = self->previous_area.x1;
    } else if (self->moved) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    }
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    if (vr_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh(VR_OBJ_CAST(displayio_palette_t, self->pixel_shader));
    } else if (vr_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_finish_refresh(VR_OBJ_CAST(displayio_colorconverter_t, self->pixel_shader));
    } else if (vr_obj_is_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_finish_refresh(
            VR_OBJ_CAST(tilepalettemapper_tilepalettemapper_t, self->pixel_shader));
    }
    if (vr_obj_is_type(self->bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_finish_refresh(VR_OBJ_CAST(displayio_bitmap_t, self->bitmap));
    }
}

// Returns false and leaves area untouched when the grid has no recorded place on the panel.
bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area) {
    if (displayio_area_empty(&self->previous_area)) {
        return false;
    }
    displayio_area_copy(&self->previous_area, area);
    return true;
}

// Gives code outside this file the same pixel packing; it neither reads nor sets a mask, so the
// caller must see to that.
void displayio_tilegrid_store_pixel(const _displayio_colorspace_t *colorspace, const displayio_area_t *area,
                                    uint32_t *buffer, int32_t offset, uint32_t pixel) {
    store_pixel(colorspace, area, buffer, offset, pixel);
}
