// Alpha blending of two bitmaps and error-diffusion dithering to one bit.
#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-module/bitmaptools/__init__.h"

// Two whole-bitmap operations share the helpers here. Blending reads both sources at the same
// coordinates, mixes them in 24.8 fixed point and writes straight to the destination. Dithering
// turns source rows into luminance, keeps three of them in a sliding window and spreads each
// pixel's error to its neighbours with the weights of this table. Both begin by marking the
// destination dirty, a step that also rejects a read-only bitmap before memory is taken or a pixel
// is written.
const bitmaptools_dither_algorithm_info_t bitmaptools_dither_algorithms[2] = {
    // Atkinson spreads 1/8 of the error to the next pixel and four more.
    {4, 2, 32, {{2, 0, 32}, {-1, 1, 32}, {0, 1, 32}, {0, 2, 32}}},
    {3, 1, 112, {{-1, 1, 48}, {0, 1, 80}, {1, 1, 16}, {0, 0, 0}}},
};

namespace {

void mark_all_dirty(displayio_bitmap_t *b) {
    if (b->read_only) {
        displayio_raise_read_only();
    }
    displayio_area_t a = {0, 0, (int16_t)b->width, (int16_t)b->height, nullptr};
    displayio_bitmap_set_dirty_area(b, &a);
}

constexpr int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
constexpr uint16_t swap16(uint32_t v) { return (uint16_t)(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }

bool is_swapped(displayio_colorspace_t cs) {
    return cs == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || cs == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
}

// Factors in 24.8 fixed point; clamped first so that absurd factors cannot
// overflow the cast or the products below (which are then done in 64 bits).
int32_t fixed_factor(float f) {
    // The result is at most 4096 * 256 = 2^20, so a factor times an 8-bit value still fits 32
    // bits; a product of two such terms does not.
    constexpr float limit = 4096.0f;
    f = f < -limit ? -limit : f > limit ? limit : f;
    return (int32_t)(f * 256);
}

// Both blend modes on one channel (or one L8 value).
int32_t blend_channel(bitmaptools_blendmode_t mode, int64_t f1, int64_t f2, int64_t b, int32_t c1, int32_t c2) {
    // b is 0 when both factors are 0, but also when both are 2.0 (512 + 512 - 1024); returning
    // here avoids a division by zero.
    if (b == 0) {
        return 0;
    }
    // With both factors 0.5, c1 = 200 and c2 = 100: a = 25600, e = 12800 and b = 192. Normal mode
    // gives (12800 + 12800) / 192 = 133, screen gives (38400 - 5000) / 192 = 173.
    int64_t a = f1 * c1, e = f2 * c2, r;
    if (mode == BITMAPTOOLS_BLENDMODE_SCREEN) {
        r = (e + a - a * e / 65536) / b;
    } else {
        r = (e + (256 - f2) * a / 256) / b;
    }
    return (int32_t)(r < 0 ? 0 : r > 255 ? 255 : r);
}

// A lone 5-6-5 pixel scaled by f/256, each field kept inside its own bits.
uint32_t scale565(uint32_t p, int32_t f) {
    int32_t r = clamp32((int32_t)((p >> 11) & 0x1F) * f / 256, 0, 0x1F);
    int32_t g = clamp32((int32_t)((p >> 5) & 0x3F) * f / 256, 0, 0x3F);
    int32_t b = clamp32((int32_t)(p & 0x1F) * f / 256, 0, 0x1F);
    return (uint32_t)(r << 11 | g << 5 | b);
}

}  // namespace

void common_hal_bitmaptools_alphablend(displayio_bitmap_t *dest, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, displayio_colorspace_t colorspace, float factor1,
                                       float factor2, bitmaptools_blendmode_t blendmode, bitmaptools_skip_t skip1,
                                       bitmaptools_skip_t skip2) {
    mark_all_dirty(dest);
    // A NaN factor counts as 0.
    const int32_t f1 = factor1 == factor1 ? fixed_factor(factor1) : 0;
    const int32_t f2 = factor2 == factor2 ? fixed_factor(factor2) : 0;
    // Joint coverage of the two layers, 1 - (1 - f1)(1 - f2) in 24.8 form: 0.5 and 0.5 give 128 +
    // 128 - 64 = 192, or 0.75. Dividing by it normalises the blend.
    const int64_t b = (int64_t)f1 + f2 - ((int64_t)f1 * f2) / 256;
    const bool l8 = colorspace == DISPLAYIO_COLORSPACE_L8;
    // Red and blue get the same arithmetic, so the BGR layouts need no case of their own; only the
    // byte order matters.
    const bool swap = is_swapped(colorspace);
    for (int y = 0; y < dest->height; ++y) {
        for (int x = 0; x < dest->width; ++x) {
            uint32_t p1 = common_hal_displayio_bitmap_get_pixel(source1, (int16_t)x, (int16_t)y);
            uint32_t p2 = common_hal_displayio_bitmap_get_pixel(source2, (int16_t)x, (int16_t)y);
            // Skip values are compared with the pixel as stored, before the byte swap.
            bool s1 = skip1.active && p1 == skip1.value;
            bool s2 = skip2.active && p2 == skip2.value;
            if (s1 && s2) {
                continue;
            }
            uint32_t out;
            if (l8) {
                // With one source skipped, the other is scaled by its own factor alone and not
                // divided by b: 200 at factor 0.5 becomes 100.
                if (s2) {
                    out = (uint32_t)clamp32(f1 * (int32_t)p1 / 256, 0, 255);
                } else if (s1) {
                    out = (uint32_t)clamp32(f2 * (int32_t)p2 / 256, 0, 255);
                } else {
                    out = (uint32_t)blend_channel(blendmode, f1, f2, b, (int32_t)p1, (int32_t)p2);
                }
            } else {
                if (swap) {
                    p1 = swap16(p1);
                    p2 = swap16(p2);
                }
                if (s2) {
                    out = scale565(p1, f1);
                } else if (s1) {
                    out = scale565(p2, f2);
                } else {
                    // Each field moves to the top of an 8-bit range with zero low bits, so full
                    // red is 248; the packing below drops those bits again.
                    int32_t r1 = (int32_t)((p1 >> 8) & 0xF8), g1 = (int32_t)((p1 >> 3) & 0xFC),
                            b1 = (int32_t)((p1 << 3) & 0xFF);
                    int32_t r2 = (int32_t)((p2 >> 8) & 0xF8), g2 = (int32_t)((p2 >> 3) & 0xFC),
                            b2 = (int32_t)((p2 << 3) & 0xFF);
                    // Clamped per channel so that an over-bright result saturates
                    // instead of spilling into the neighbouring field.
                    uint32_t r = (uint32_t)blend_channel(blendmode, f1, f2, b, r1, r2);
                    uint32_t g = (uint32_t)blend_channel(blendmode, f1, f2, b, g1, g2);
                    uint32_t bl = (uint32_t)blend_channel(blendmode, f1, f2, b, b1, b2);
                    out = ((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | ((bl >> 3) & 0x1F);
                }
                if (swap) {
                    out = swap16(out);
                }
            }
            displayio_bitmap_write_pixel(dest, (int16_t)x, (int16_t)y, out);
        }
    }
}

namespace {

// Luminance of one source row into cells [mx, mx + width) of `cells`; the mx
// cells on each side are cleared.
void load_luminance(displayio_bitmap_t *source, displayio_colorspace_t cs, int y, int16_t *cells, int mx) {
    const int w = source->width;
    memset(cells, 0, sizeof(int16_t) * (size_t)(w + 2 * mx));
    const bool bgr = cs == DISPLAYIO_COLORSPACE_BGR565 || cs == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    const bool swap = is_swapped(cs);
    for (int x = 0; x < w; ++x) {
        uint32_t p = common_hal_displayio_bitmap_get_pixel(source, (int16_t)x, (int16_t)y);
        int32_t lum;
        if (cs == DISPLAYIO_COLORSPACE_L8) {
            lum = (int32_t)(p & 0xFF);
        } else {
            if (swap) {
                p = swap16(p);
            }
            int32_t r = (int32_t)((p >> 8) & 0xF8), g = (int32_t)((p >> 3) & 0xFC), b = (int32_t)((p << 3) & 0xFF);
            if (bgr) {
                int32_t t = r;
                r = b;
                b = t;
            }
            // The weights add up to 261, not 256, which makes up for the empty low bits: white is
            // 248, 252, 248 and yields 65344 >> 8 = 255.
            lum = (154 * g + 78 * r + 29 * b) >> 8;
        }
        cells[mx + x] = (int16_t)lum;
    }
}

}  // namespace

void common_hal_bitmaptools_dither(displayio_bitmap_t *dest, displayio_bitmap_t *source,
                                   displayio_colorspace_t colorspace, bitmaptools_dither_algorithm_t algorithm) {
    mark_all_dirty(dest);
    const bitmaptools_dither_algorithm_info_t *info = &bitmaptools_dither_algorithms[algorithm];
    const int w = source->width, h = source->height, mx = info->mx;
    if (w == 0 || h == 0) {
        return;
    }
    // Three luminance rows and one output row, sized by the width: on the heap,
    // since a wide bitmap would overrun the small C stack.
    const size_t row_cells = (size_t)(w + 2 * mx);
    // The 16-bit cells come first in the shared block so that they stay aligned; the output bytes
    // follow.
    int16_t *cells = (int16_t *)m_malloc_without_collect(3 * row_cells * sizeof(int16_t) + (size_t)w);
    memset(cells, 0, 3 * row_cells * sizeof(int16_t) + (size_t)w);
    int16_t *rows[3] = {cells, cells + row_cells, cells + 2 * row_cells};
    uint8_t *out = (uint8_t *)(cells + 3 * row_cells);
    for (int i = 0; i < 3 && i < h; ++i) {
        load_luminance(source, colorspace, i, rows[i], mx);
    }
    // This is not reset between rows: as the direction turns, the share left by a row's last pixel
    // goes to the pixel directly below it.
    int32_t carried = 0;
    for (int y = 0; y < h; ++y) {
        const bool rtl = (y & 1) != 0;
        for (int n = 0; n < w; ++n) {
            const int x = rtl ? w - 1 - n : n;
            int32_t sum = rows[0][mx + x] + carried;
            bool white = sum > 127;
            out[x] = white;
            // The error is what the output misses: a sum of 200 turns white with q = -55, a sum of
            // 100 stays black with q = 100. Floyd-Steinberg then carries 43 onward and puts 18, 31
            // and 6 into the row below; truncation loses the remaining 2.
            int16_t q = (int16_t)(white ? sum - 255 : sum);
            for (unsigned t = 0; t < info->count; ++t) {
                const bitmaptools_dither_term_t &term = info->terms[t];
                // Right-to-left rows mirror dx. cx can leave the row by up to mx cells; the
                // margins catch that error and it is not read back.
                int cx = rtl ? x - term.dx : x + term.dx;
                int16_t *cell = &rows[term.dy][mx + cx];
                *cell = (int16_t)(*cell + (q * term.weight) / 256);
            }
            carried = (q * info->dl) / 256;
        }
        for (int x = 0; x < w; ++x) {
            uint32_t v = dest->bits_per_value == 1 ? out[x] : (out[x] ? 0xFFFFu : 0u);
            displayio_bitmap_write_pixel(dest, (int16_t)x, (int16_t)y, v);
        }
        // Turning the pointers slides the window down, and the spent buffer takes row y + 3. Near
        // the bottom it is not refilled: its old contents still collect error but never become the
        // current row.
        int16_t *freed = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = freed;
        if (y + 3 < h) {
            load_luminance(source, colorspace, y + 3, rows[2], mx);
        }
    }
    m_free(cells);
}
