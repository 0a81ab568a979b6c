// Drawing and image operations on displayio bitmaps. The bindings validate the
// arguments; these functions assume valid, initialised bitmaps, write through
// the bitmap's pixel writer (read-only bitmaps raise RuntimeError) and mark what
// they touch dirty.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/colorspace.h"

enum bitmaptools_blendmode_t : uint8_t {
    BITMAPTOOLS_BLENDMODE_NORMAL = 0,
    BITMAPTOOLS_BLENDMODE_SCREEN = 1,
};

enum bitmaptools_dither_algorithm_t : uint8_t {
    BITMAPTOOLS_DITHER_ATKINSON = 0,
    BITMAPTOOLS_DITHER_FLOYD_STENBERG = 1,
};

// One error-diffusion kernel: dl is the weight (of 256) carried to the next
// pixel of the row, each term spreads weight/256 of the error to (dx, dy).
struct bitmaptools_dither_term_t {
    int8_t dx;
    int8_t dy;
    uint8_t weight;
};
struct bitmaptools_dither_algorithm_info_t {
    uint8_t count;
    uint8_t mx;  // largest horizontal reach: the row margin
    uint8_t dl;
    bitmaptools_dither_term_t terms[4];
};
extern const bitmaptools_dither_algorithm_info_t bitmaptools_dither_algorithms[2];

// A skip flag and value pair for the functions that take optional skips.
struct bitmaptools_skip_t {
    bool active;
    uint32_t value;
};

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *dest, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                        uint32_t value);
void common_hal_bitmaptools_draw_line(displayio_bitmap_t *dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                      uint32_t value);
// Points are given as xs[i], ys[i] read as signed integers of elem_size bytes.
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *dest, const void *xs, const void *ys, size_t elem_size,
                                         size_t n_points, uint32_t value, bool close);
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *dest, int32_t x, int32_t y, int32_t radius,
                                        uint32_t value);
// replaced_color_value BITMAPTOOLS_BOUNDARY_SEED means the seed pixel's colour.
constexpr uint32_t BITMAPTOOLS_BOUNDARY_SEED = 2147483647u;
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *dest, int16_t x, int16_t y, uint32_t fill_color_value,
                                          uint32_t replaced_color_value);
void common_hal_bitmaptools_replace_color(displayio_bitmap_t *dest, uint32_t old_color, uint32_t new_color);
void common_hal_bitmaptools_blit(displayio_bitmap_t *dest, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, bitmaptools_skip_t skip_source,
                                 bitmaptools_skip_t skip_dest);
// data holds at least (x2 - x1) * (y2 - y1) elements of elem_size (1, 2 or 4) bytes.
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *dest, const void *data, size_t elem_size, int16_t x1,
                                      int16_t y1, int16_t x2, int16_t y2, bitmaptools_skip_t skip);
void common_hal_bitmaptools_readinto(displayio_bitmap_t *dest, vr_obj_t file, int bits_per_pixel, int element_size,
                                     bool reverse_pixels_in_element, bool swap_bytes_in_element, bool reverse_rows);
void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *dest, int32_t ox, int32_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int32_t px, int32_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
                                     float angle, float scale, bitmaptools_skip_t skip);
void common_hal_bitmaptools_alphablend(displayio_bitmap_t *dest, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, displayio_colorspace_t colorspace, float factor1,
                                       float factor2, bitmaptools_blendmode_t blendmode, bitmaptools_skip_t skip1,
                                       bitmaptools_skip_t skip2);
void common_hal_bitmaptools_dither(displayio_bitmap_t *dest, displayio_bitmap_t *source,
                                   displayio_colorspace_t colorspace, bitmaptools_dither_algorithm_t algorithm);
