// Whole-image filters on 16-bit bitmaps holding byte-swapped RGB565 pixels.
// The bindings validate the arguments (and build the tables from Python
// functions) before any of these touches a pixel. A pixel whose mask value is
// non-zero is left alone; mask may be null.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Bitmap.h"

struct bitmapfilter_lookup_table_t {
    uint8_t r[32];
    uint8_t g[64];
    uint8_t b[32];
};

// The twelve mixing weights: output channel first, input channel second.
struct bitmapfilter_mix_weights_t {
    float rr, rg, rb, r_add;
    float gr, gg, gb, g_add;
    float br, bg, bb, b_add;
};

// weights holds n x n values, n odd, row by row.
void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const int32_t *weights,
                                      int n, float mul, float add, bool threshold, int32_t offset, bool invert);
void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                    const bitmapfilter_mix_weights_t *weights);
void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, float threshold);
void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table);
// table holds 256 RGB565 colours indexed by luma.
void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                            const uint16_t *table);
// table holds 4096 six-bit results, entry i * 64 + j for inputs i (src1), j (src2).
void shared_module_bitmapfilter_blend(displayio_bitmap_t *dest, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
                                      displayio_bitmap_t *mask, const uint8_t *table);

// The luma of a (not swapped) RGB565 pixel, 0..255.
uint8_t bitmapfilter_luma565(uint16_t p);
