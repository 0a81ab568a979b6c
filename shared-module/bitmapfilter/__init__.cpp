// The filters in integer fixed point (16 fractional bits). Pixels are stored
// byte-swapped (RGB565_SWAPPED); every filter swaps on read and on write.
#include "shared-module/bitmapfilter/__init__.h"

#include <cmath>
#include <cstring>

#include "py/runtime.h"
#include "supervisor/port.h"

namespace {

constexpr uint16_t swap16(uint32_t v) { return (uint16_t)(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }
constexpr int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
constexpr int32_t r5(uint16_t p) { return p >> 11; }
constexpr int32_t g6(uint16_t p) { return (p >> 5) & 0x3F; }
constexpr int32_t b5(uint16_t p) { return p & 0x1F; }
constexpr int32_t r8(uint16_t p) { return (r5(p) << 3) | (r5(p) >> 2); }
constexpr int32_t g8(uint16_t p) { return (g6(p) << 2) | (g6(p) >> 4); }
constexpr int32_t b8(uint16_t p) { return (b5(p) << 3) | (b5(p) >> 2); }
constexpr uint16_t pack565(int32_t r, int32_t g, int32_t b) { return (uint16_t)(r << 11 | g << 5 | b); }

uint16_t *row_of(displayio_bitmap_t *b, int y) { return (uint16_t *)(b->data + (size_t)y * b->stride); }
uint16_t get565(displayio_bitmap_t *b, int x, int y) { return swap16(row_of(b, y)[x]); }
void put565(displayio_bitmap_t *b, int x, int y, uint16_t p) { row_of(b, y)[x] = swap16(p); }

bool masked(displayio_bitmap_t *mask, int x, int y) {
    return mask != nullptr && common_hal_displayio_bitmap_get_pixel(mask, (int16_t)x, (int16_t)y) != 0;
}

// Refuses read-only bitmaps before anything changes and marks the whole
// bitmap for the displays.
void begin_filter(displayio_bitmap_t *b) {
    displayio_area_t whole = {0, 0, (int16_t)b->width, (int16_t)b->height, nullptr};
    displayio_bitmap_set_dirty_area(b, &whole);
}

// Rounded (half away from zero) and clamped into 64 bits with room to spare
// for the sums below; the user's numbers may be anything, NaN included (0).
int64_t fixed(float v) {
    if (!(v == v)) {
        return 0;
    }
    constexpr float limit = 1.0e15f;
    v = v < -limit ? -limit : v > limit ? limit : v;
    return (int64_t)roundf(v);
}

// a * b + c saturated to 64 bits: kernels and factors are user-supplied, and
// a saturated sum clamps to the same channel limit as the exact one.
int64_t sat_mul_add(int64_t a, int64_t b, int64_t c) {
    int64_t p, s;
    if (__builtin_mul_overflow(a, b, &p)) {
        return ((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX;
    }
    if (__builtin_add_overflow(p, c, &s)) {
        return p < 0 ? INT64_MIN : INT64_MAX;
    }
    return s;
}

// The convolution's scratch rows live outside the collected heap and are kept
// from call to call, so that filtering a large bitmap repeatedly neither
// copies the image nor churns the heap.
uint32_t *morph_scratch;
size_t morph_scratch_size;

uint16_t *scratch_rows(size_t rows, size_t width) {
    size_t bytes = rows * ((width + 1) / 2) * sizeof(uint32_t);
    if (bytes == 0) {
        if (morph_scratch != nullptr) {
            port_free(morph_scratch);
        }
        morph_scratch = nullptr;
        morph_scratch_size = 0;
        return nullptr;
    }
    if (bytes > morph_scratch_size) {
        uint32_t *p = (uint32_t *)port_realloc(morph_scratch, bytes, false);
        if (p == nullptr) {
            vr_raise_MemoryError();
        }
        morph_scratch = p;
        morph_scratch_size = bytes;
    }
    return (uint16_t *)morph_scratch;
}

}  // namespace

uint8_t bitmapfilter_luma565(uint16_t p) { return (uint8_t)((38 * r8(p) + 75 * g8(p) + 15 * b8(p)) >> 7); }

void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const int32_t *weights,
                                      int n, float mul, float add, bool threshold, int32_t offset, bool invert) {
    begin_filter(bitmap);
    const int w = bitmap->width, h = bitmap->height, k = n / 2;
    const size_t row_words = (size_t)(w + 1) / 2;
    uint16_t *scratch = scratch_rows((size_t)k + 1, (size_t)w);
    if (scratch == nullptr || h == 0) {
        return;
    }
    const int64_t M = fixed(mul * 65536.0f), A = fixed(add * 4128768.0f);
    for (int y = 0; y < h; ++y) {
        uint16_t *out = scratch + (size_t)(y % (k + 1)) * row_words * 2;
        const bool inner_y = y - k >= 0 && y + k < h;
        for (int x = 0; x < w; ++x) {
            const uint16_t here = get565(bitmap, x, y);
            if (masked(mask, x, y)) {
                out[x] = swap16(here);
                continue;
            }
            int64_t ra = 0, ga = 0, ba = 0;
            const int32_t *wp = weights;
            if (inner_y && x - k >= 0 && x + k < w) {
                for (int j = -k; j <= k; ++j) {
                    const uint16_t *row = row_of(bitmap, y + j) + x;
                    for (int i = -k; i <= k; ++i) {
                        uint16_t p = swap16(row[i]);
                        int64_t wt = *wp++;
                        ra += wt * r5(p);
                        ga += wt * g6(p);
                        ba += wt * b5(p);
                    }
                }
            } else {
                // Border pixels read the nearest pixel inside for neighbours beyond the edge.
                for (int j = -k; j <= k; ++j) {
                    int yy = (int)clamp64(y + j, 0, h - 1);
                    for (int i = -k; i <= k; ++i) {
                        int xx = (int)clamp64(x + i, 0, w - 1);
                        uint16_t p = get565(bitmap, xx, yy);
                        int64_t wt = *wp++;
                        ra += wt * r5(p);
                        ga += wt * g6(p);
                        ba += wt * b5(p);
                    }
                }
            }
            int32_t r = (int32_t)clamp64(sat_mul_add(M, ra, A) >> 16, 0, 31);
            int32_t g = (int32_t)clamp64(sat_mul_add(M, ga, sat_mul_add(2, A, 0)) >> 16, 0, 63);
            int32_t b = (int32_t)clamp64(sat_mul_add(M, ba, A) >> 16, 0, 31);
            uint16_t p = pack565(r, g, b);
            if (threshold) {
                bool above = ((int32_t)bitmapfilter_luma565(p) - offset) < (int32_t)bitmapfilter_luma565(here);
                p = above != invert ? 0xFFFF : 0x0000;
            }
            out[x] = swap16(p);
        }
        // Row y - k is no longer read by any window still to come.
        if (y >= k) {
            memcpy(row_of(bitmap, y - k), scratch + (size_t)((y - k) % (k + 1)) * row_words * 2,
                   (size_t)w * sizeof(uint16_t));
        }
    }
    for (int y = h - k > 0 ? h - k : 0; y < h; ++y) {
        memcpy(row_of(bitmap, y), scratch + (size_t)(y % (k + 1)) * row_words * 2, (size_t)w * sizeof(uint16_t));
    }
}

void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                    const bitmapfilter_mix_weights_t *wt) {
    begin_filter(bitmap);
    // Scales that let channels of 5 and 6 bits combine at full scale.
    const int64_t rr = fixed(wt->rr * 65536.0f), rg = fixed(wt->rg * 32768.0f), rb = fixed(wt->rb * 65536.0f),
                  ra = fixed(wt->r_add * 2031585.0f);
    const int64_t gr = fixed(wt->gr * 131072.0f), gg = fixed(wt->gg * 65536.0f), gb = fixed(wt->gb * 131072.0f),
                  ga = fixed(wt->g_add * 4128705.0f);
    const int64_t br = fixed(wt->br * 65536.0f), bg = fixed(wt->bg * 32768.0f), bb = fixed(wt->bb * 65536.0f),
                  ba = fixed(wt->b_add * 2031585.0f);
    for (int y = 0; y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = get565(bitmap, x, y);
            int64_t R = r5(p), G = g6(p), B = b5(p);
            int32_t r = (int32_t)clamp64((rr * R + rg * G + rb * B + ra) >> 16, 0, 31);
            int32_t g = (int32_t)clamp64((gr * R + gg * G + gb * B + ga) >> 16, 0, 63);
            int32_t b = (int32_t)clamp64((br * R + bg * G + bb * B + ba) >> 16, 0, 31);
            put565(bitmap, x, y, pack565(r, g, b));
        }
    }
}

void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, float threshold) {
    begin_filter(bitmap);
    const int64_t T = fixed(threshold * 256.0f);
    for (int y = 0; y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = get565(bitmap, x, y);
            int32_t Y = bitmapfilter_luma565(p);
            if (Y <= T) {
                continue;
            }
            int32_t Yp = (int32_t)clamp64(2 * T - Y, 0, 255);
            int32_t R8 = r8(p), G8 = g8(p), B8 = b8(p);
            int32_t U = (int8_t)((-21 * R8 - 43 * G8 + 64 * B8) >> 7);
            int32_t V = (int8_t)((64 * R8 - 54 * G8 - 10 * B8) >> 7);
            int32_t R = (int32_t)clamp64(Yp + ((V * 91881) >> 16), 0, 255);
            int32_t G = (int32_t)clamp64(Yp - ((U * 22554 + V * 46802) >> 16), 0, 255);
            int32_t B = (int32_t)clamp64(Yp + ((U * 116130) >> 16), 0, 255);
            put565(bitmap, x, y, (uint16_t)(((R & 0xF8) << 8) | ((G & 0xFC) << 3) | (B >> 3)));
        }
    }
}

void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table) {
    begin_filter(bitmap);
    for (int y = 0; y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
            if (masked(mask, x, y)) {
                continue;
            }
            uint16_t p = get565(bitmap, x, y);
            // Entries wider than their channel spill into the neighbour's bits.
            uint32_t q = (uint32_t)table->r[r5(p)] << 11 | (uint32_t)table->g[g6(p)] << 5 | table->b[b5(p)];
            put565(bitmap, x, y, (uint16_t)q);
        }
    }
}

void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask,
                                            const uint16_t *table) {
    begin_filter(bitmap);
    for (int y = 0; y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
            if (masked(mask, x, y)) {
                continue;
            }
            put565(bitmap, x, y, table[bitmapfilter_luma565(get565(bitmap, x, y))]);
        }
    }
}

void shared_module_bitmapfilter_blend(displayio_bitmap_t *dest, displayio_bitmap_t *src1, displayio_bitmap_t *src2,
                                      displayio_bitmap_t *mask, const uint8_t *table) {
    begin_filter(dest);
    for (int y = 0; y < dest->height; ++y) {
        for (int x = 0; x < dest->width; ++x) {
            uint16_t a = get565(src1, x, y);
            if (masked(mask, x, y)) {
                put565(dest, x, y, a);
                continue;
            }
            uint16_t b = get565(src2, x, y);
            int32_t ra = (r5(a) << 1) | (r5(a) & 1), rb = (r5(b) << 1) | (r5(b) & 1);
            int32_t ba = (b5(a) << 1) | (b5(a) & 1), bb = (b5(b) << 1) | (b5(b) & 1);
            // A table given as bytes may hold values above 63: keep each
            // channel inside its own bits.
            int32_t r = (table[ra * 64 + rb] >> 1) & 0x1F;
            int32_t g = table[g6(a) * 64 + g6(b)] & 0x3F;
            int32_t bl = (table[ba * 64 + bb] >> 1) & 0x1F;
            put565(dest, x, y, pack565(r, g, bl));
        }
    }
}
