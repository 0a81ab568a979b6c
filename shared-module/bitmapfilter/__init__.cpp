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

namespace {

// Convolution one weight and channel at a time; any kernel.
void morph_general(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const int32_t *weights, int n, float mul,
                   float add, bool threshold, int32_t offset, bool invert) {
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

// The three channels of a pixel side by side in one 64-bit word, 21 bits
// apart. A weighted sum of such words is the word of the three weighted sums
// as long as each sum (plus a bias that lifts the negative weights' part to
// zero or more) stays below 2**21; the sums wrap modulo 2**64 on the way, but
// the total is exact. One multiply-add then serves all three channels.
constexpr unsigned LANE = 21;
constexpr uint64_t LANE_MASK = (1u << LANE) - 1;

constexpr uint64_t lanes_of(uint16_t p) {
    return (uint64_t)r5(p) | (uint64_t)g6(p) << LANE | (uint64_t)b5(p) << (2 * LANE);
}

// The weighted lane sum of the window at column x (in padded coordinates,
// the window's left edge). N > 0 fixes the kernel size at compile time, so the
// usual 3 x 3 and 5 x 5 kernels run unrolled; N = 0 takes it from n.
template <int N>
uint64_t window_sum(uint64_t acc, const uint64_t *const *win, int x, const int32_t *weights, int n = N) {
    const int size = N > 0 ? N : n;
#pragma GCC unroll 8
    for (int j = 0; j < size; ++j) {
        const uint64_t *row = win[j] + x;
#pragma GCC unroll 8
        for (int i = 0; i < size; ++i) {
            acc += (uint64_t)(int64_t)weights[j * size + i] * row[i];
        }
    }
    return acc;
}

// Window rows in lanes, kept for a lane convolution; above this the general
// walk serves (it needs no memory beyond the scratch rows).
constexpr size_t LANE_ROWS_MAX_BYTES = 32768;

// Convolution through lane words: every source row of the window is widened
// once into lanes, with its edge pixels repeated k times on either side, so
// that each window is plain indexing. Returns false (nothing touched) when
// the kernel is too heavy for the lanes or the rows cannot be had.
bool morph_lanes(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const int32_t *weights, int n, float mul,
                 float add, bool threshold, int32_t offset, bool invert) {
    const int w = bitmap->width, h = bitmap->height, k = n / 2;
    int64_t heaviest = 0, negative = 0;
    for (int i = 0; i < n * n; ++i) {
        int64_t wt = weights[i];
        heaviest += wt < 0 ? -wt : wt;
        negative += wt < 0 ? -wt : 0;
    }
    if (w == 0 || h == 0 || n > 64 || heaviest * 63 > (int64_t)LANE_MASK) {
        return false;
    }
    const size_t ring = (size_t)n, padded = (size_t)w + 2 * (size_t)k;
    const size_t bytes = ring * padded * sizeof(uint64_t);
    if (bytes > LANE_ROWS_MAX_BYTES) {
        return false;
    }
    const size_t row_words = (size_t)(w + 1) / 2;
    uint16_t *scratch = scratch_rows((size_t)k + 1, (size_t)w);
    uint64_t *rows = (uint64_t *)port_malloc(bytes, false);
    if (rows == nullptr) {
        return false;
    }
    auto load = [&](int y) {
        uint64_t *dst = rows + (size_t)(y % n) * padded;
        const uint16_t *src = row_of(bitmap, y);
        for (int x = 0; x < w; ++x) {
            dst[k + x] = lanes_of(swap16(src[x]));
        }
        for (int i = 0; i < k; ++i) {
            dst[i] = dst[k];
            dst[k + w + i] = dst[k + w - 1];
        }
    };
    // Each window needs rows y - k .. y + k clamped into the bitmap, at most n
    // distinct ones: row r lives in slot r mod n.
    for (int y = 0; y < k + 1 && y < h; ++y) {
        load(y);
    }
    const uint64_t bias = (uint64_t)(negative * 63);
    const uint64_t start = bias | bias << LANE | bias << (2 * LANE);
    const int64_t M = fixed(mul * 65536.0f), A = fixed(add * 4128768.0f);
    const uint64_t *win[64];
    for (int y = 0; y < h; ++y) {
        if (y > 0 && y + k < h) {
            load(y + k);
        }
        for (int j = 0; j < n; ++j) {
            win[j] = rows + (size_t)(clamp64(y - k + j, 0, h - 1) % n) * padded;
        }
        uint16_t *out = scratch + (size_t)(y % (k + 1)) * row_words * 2;
        const uint16_t *src_row = row_of(bitmap, y);
        for (int x = 0; x < w; ++x) {
            const uint16_t here = swap16(src_row[x]);
            if (masked(mask, x, y)) {
                out[x] = swap16(here);
                continue;
            }
            const uint64_t acc = n == 3   ? window_sum<3>(start, win, x, weights)
                                 : n == 5 ? window_sum<5>(start, win, x, weights)
                                          : window_sum<0>(start, win, x, weights, n);
            const int64_t ra = (int64_t)(acc & LANE_MASK) - (int64_t)bias;
            const int64_t ga = (int64_t)((acc >> LANE) & LANE_MASK) - (int64_t)bias;
            const int64_t ba = (int64_t)(acc >> (2 * LANE)) - (int64_t)bias;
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
        // Row y - k is no longer read by any window still to come (its lanes
        // were taken before it changes).
        if (y >= k) {
            memcpy(row_of(bitmap, y - k), scratch + (size_t)((y - k) % (k + 1)) * row_words * 2,
                   (size_t)w * sizeof(uint16_t));
        }
    }
    for (int y = h - k > 0 ? h - k : 0; y < h; ++y) {
        memcpy(row_of(bitmap, y), scratch + (size_t)(y % (k + 1)) * row_words * 2, (size_t)w * sizeof(uint16_t));
    }
    port_free(rows);
    return true;
}

}  // namespace

void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, displayio_bitmap_t *mask, const int32_t *weights,
                                      int n, float mul, float add, bool threshold, int32_t offset, bool invert) {
    begin_filter(bitmap);
    if (!morph_lanes(bitmap, mask, weights, n, mul, add, threshold, offset, invert)) {
        morph_general(bitmap, mask, weights, n, mul, add, threshold, offset, invert);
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
    // Red and blue go through the table widened to 6 bits (low bit repeated)
    // and come back narrowed: one 32 x 32 table each way serves both. A table
    // given as bytes may hold values above 63: each channel keeps to its bits.
    uint8_t narrow[32 * 32];
    for (int a = 0; a < 32; ++a) {
        for (int b = 0; b < 32; ++b) {
            narrow[a * 32 + b] = (uint8_t)((table[((a << 1) | (a & 1)) * 64 + ((b << 1) | (b & 1))] >> 1) & 0x1F);
        }
    }
    for (int y = 0; y < dest->height; ++y) {
        // dest may be a source: each pixel depends only on its own position.
        const uint16_t *r1 = row_of(src1, y);
        const uint16_t *r2 = row_of(src2, y);
        uint16_t *out = row_of(dest, y);
        for (int x = 0; x < dest->width; ++x) {
            uint16_t a = swap16(r1[x]);
            if (masked(mask, x, y)) {
                out[x] = swap16(a);
                continue;
            }
            uint16_t b = swap16(r2[x]);
            int32_t r = narrow[r5(a) * 32 + r5(b)];
            int32_t g = table[g6(a) * 64 + g6(b)] & 0x3F;
            int32_t bl = narrow[b5(a) * 32 + b5(b)];
            out[x] = swap16(pack565(r, g, bl));
        }
    }
}
