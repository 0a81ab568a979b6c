// Region fill, lines, polygons, circles, flood fill and colour replacement.
// Every shape is clipped to the bitmap before its loop starts, so coordinates
// far outside cost no time.
#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-module/bitmaptools/__init__.h"

namespace {

constexpr int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Marks [x1, x2) x [y1, y2) dirty after clipping it to the bitmap, so that
// coordinates beyond the 16-bit area fields cannot wrap into it.
void mark_dirty(displayio_bitmap_t *b, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    x1 = clamp64(x1, 0, b->width);
    x2 = clamp64(x2, 0, b->width);
    y1 = clamp64(y1, 0, b->height);
    y2 = clamp64(y2, 0, b->height);
    if (x1 >= x2 || y1 >= y2) {
        return;
    }
    displayio_area_t a = {(int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2, nullptr};
    displayio_bitmap_set_dirty_area(b, &a);
}

void require_writable(displayio_bitmap_t *b) {
    if (b->read_only) {
        displayio_raise_read_only();
    }
}

uint32_t *row_of(const displayio_bitmap_t *b, int y) { return b->data + (size_t)y * b->stride; }

// Value x of a bitmap row, x inside the bitmap (as the bitmap's get_pixel).
inline uint32_t read_value(const displayio_bitmap_t *b, const uint32_t *row, int x) {
    const uint8_t bpv = b->bits_per_value;
    if (bpv < 8) {
        uint8_t byte = ((const uint8_t *)row)[x >> b->x_shift];
        return (byte >> ((b->x_mask - ((size_t)x & b->x_mask)) * bpv)) & b->bitmask;
    }
    if (bpv == 8) {
        return ((const uint8_t *)row)[x];
    }
    if (bpv == 16) {
        return ((const uint16_t *)row)[x];
    }
    return row[x];
}

// Writes value x of a row, x inside a bitmap already checked writable: the
// same bits as the bitmap's write_pixel.
inline void write_value(const displayio_bitmap_t *b, uint32_t *row, int x, uint32_t value) {
    const uint8_t bpv = b->bits_per_value;
    if (bpv < 8) {
        uint8_t *byte = &((uint8_t *)row)[x >> b->x_shift];
        unsigned shift = (unsigned)((b->x_mask - ((size_t)x & b->x_mask)) * bpv);
        uint8_t mask = (uint8_t)(b->bitmask << shift);
        *byte = (uint8_t)((*byte & ~mask) | (((value & b->bitmask) << shift) & mask));
    } else if (bpv == 8) {
        ((uint8_t *)row)[x] = (uint8_t)value;
    } else if (bpv == 16) {
        ((uint16_t *)row)[x] = (uint16_t)value;
    } else {
        row[x] = value;
    }
}

// Writes value to pixels x1 .. x2 (inclusive) of row y, all inside a bitmap
// already checked writable.
void write_run(displayio_bitmap_t *b, int y, int x1, int x2, uint32_t value) {
    uint32_t *row = row_of(b, y);
    const uint8_t bpv = b->bits_per_value;
    if (bpv == 8) {
        memset((uint8_t *)row + x1, (uint8_t)value, (size_t)(x2 - x1 + 1));
    } else if (bpv == 16) {
        uint16_t *p = (uint16_t *)row;
        for (int x = x1; x <= x2; ++x) {
            p[x] = (uint16_t)value;
        }
    } else if (bpv == 32) {
        for (int x = x1; x <= x2; ++x) {
            row[x] = value;
        }
    } else {
        for (int x = x1; x <= x2; ++x) {
            write_value(b, row, x, value);
        }
    }
}

// Bresenham along the major axis: after k steps from the start the minor
// coordinate has moved m_k = ceil((k * dy - dx / 2) / dx) times. This closed
// form lets the loop start and stop at the bitmap's edges instead of walking
// in from a far endpoint. All terms stay below 2**64 for 32-bit coordinates.
uint64_t minor_steps(uint64_t k, uint64_t dx, uint64_t dy) {
    uint64_t h = dx / 2;
    return (k * dy + (dx - 1 - h)) / dx;
}

// The first k in [lo, hi] with minor_steps(k) >= target, or hi + 1.
uint64_t first_k_reaching(uint64_t lo, uint64_t hi, uint64_t dx, uint64_t dy, uint64_t target) {
    uint64_t a = lo, b = hi + 1;
    while (a < b) {
        uint64_t mid = a + (b - a) / 2;
        if (minor_steps(mid, dx, dy) >= target) {
            b = mid;
        } else {
            a = mid + 1;
        }
    }
    return a;
}

// Plots the pixels of the line; no dirty marking.
void plot_line(displayio_bitmap_t *b, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t value) {
    const int64_t w = b->width, h = b->height;
    if (w == 0 || h == 0) {
        return;
    }
    if (x1 == x2) {
        if (x1 < 0 || x1 >= w) {
            return;
        }
        int64_t lo = clamp64(y1 < y2 ? y1 : y2, 0, h);
        int64_t hi = clamp64(y1 > y2 ? y1 : y2, -1, h - 1);
        for (int64_t y = lo; y <= hi; ++y) {
            displayio_bitmap_write_pixel(b, (int16_t)x1, (int16_t)y, value);
        }
        return;
    }
    if (y1 == y2) {
        if (y1 < 0 || y1 >= h) {
            return;
        }
        int64_t lo = clamp64(x1 < x2 ? x1 : x2, 0, w);
        int64_t hi = clamp64(x1 > x2 ? x1 : x2, -1, w - 1);
        if (lo <= hi) {
            require_writable(b);
            write_run(b, (int)y1, (int)lo, (int)hi, value);
        }
        return;
    }
    bool steep = (x2 > x1 ? x2 - x1 : x1 - x2) < (y2 > y1 ? y2 - y1 : y1 - y2);
    if (steep) {
        int64_t t = x1; x1 = y1; y1 = t;
        t = x2; x2 = y2; y2 = t;
    }
    if (x1 > x2) {
        int64_t t = x1; x1 = x2; x2 = t;
        t = y1; y1 = y2; y2 = t;
    }
    // In the (possibly exchanged) frame the major axis has extent major_max and
    // the minor axis minor_max.
    const int64_t major_max = steep ? h : w;
    const int64_t minor_max = steep ? w : h;
    const uint64_t dx = (uint64_t)(x2 - x1);
    const uint64_t dy = (uint64_t)(y2 > y1 ? y2 - y1 : y1 - y2);
    const int64_t ystep = y1 < y2 ? 1 : -1;
    // Steps k in [0, dx]; first cut to the major-axis range of the bitmap.
    int64_t klo = clamp64(-x1, 0, (int64_t)dx);
    int64_t khi = clamp64(major_max - 1 - x1, -1, (int64_t)dx);
    if (klo > khi) {
        return;
    }
    // Then to the minor-axis range: the minor coordinate y1 + ystep * m_k is
    // monotonic in k.
    uint64_t need_lo, need_hi;  // allowed range of m_k
    if (ystep > 0) {
        if (y1 > minor_max - 1) {
            return;
        }
        need_lo = y1 < 0 ? (uint64_t)(-y1) : 0;
        need_hi = (uint64_t)(minor_max - 1 - y1);
    } else {
        if (y1 < 0) {
            return;
        }
        need_lo = y1 > minor_max - 1 ? (uint64_t)(y1 - (minor_max - 1)) : 0;
        need_hi = (uint64_t)y1;
    }
    uint64_t ka = first_k_reaching((uint64_t)klo, (uint64_t)khi, dx, dy, need_lo);
    uint64_t kb = first_k_reaching((uint64_t)klo, (uint64_t)khi, dx, dy, need_hi + 1);
    if (ka >= kb) {
        return;
    }
    // Resume the error term exactly where the full walk would have it.
    // It lies in [0, dx); the terms may pass 2**63, so the sum is formed in
    // wrapping unsigned arithmetic.
    uint64_t m = minor_steps(ka, dx, dy);
    int64_t err = (int64_t)(dx / 2 + m * dx - ka * dy);
    int64_t y = y1 + ystep * (int64_t)m;
    // Every step from ka to kb lies inside the bitmap.
    require_writable(b);
    for (uint64_t k = ka; k < kb; ++k) {
        int64_t x = x1 + (int64_t)k;
        if (steep) {
            write_value(b, row_of(b, (int)x), (int)y, value);
        } else {
            write_value(b, row_of(b, (int)y), (int)x, value);
        }
        err -= (int64_t)dy;
        if (err < 0) {
            y += ystep;
            err += (int64_t)dx;
        }
    }
}

int64_t read_signed(const void *data, size_t elem_size, size_t i) {
    switch (elem_size) {
        case 1: return ((const int8_t *)data)[i];
        case 2: {
            int16_t v;
            memcpy(&v, (const byte *)data + 2 * i, 2);
            return v;
        }
        case 4: {
            int32_t v;
            memcpy(&v, (const byte *)data + 4 * i, 4);
            return v;
        }
        default: {
            int64_t v;
            memcpy(&v, (const byte *)data + 8 * i, 8);
            // Wider than any coordinate: keep it far outside, without overflow later.
            return clamp64(v, INT32_MIN, INT32_MAX);
        }
    }
}

}  // namespace

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *dest, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                        uint32_t value) {
    require_writable(dest);
    mark_dirty(dest, x1, y1, x2, y2);
    for (int y = y1; y < y2; ++y) {
        for (int x = x1; x < x2; ++x) {
            displayio_bitmap_write_pixel(dest, (int16_t)x, (int16_t)y, value);
        }
    }
}

void common_hal_bitmaptools_draw_line(displayio_bitmap_t *dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                      uint32_t value) {
    require_writable(dest);
    mark_dirty(dest, x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, (int64_t)(x1 > x2 ? x1 : x2) + 1,
               (int64_t)(y1 > y2 ? y1 : y2) + 1);
    plot_line(dest, x1, y1, x2, y2, value);
}

void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *dest, const void *xs, const void *ys, size_t elem_size,
                                         size_t n_points, uint32_t value, bool close) {
    require_writable(dest);
    if (n_points == 0) {
        return;
    }
    int64_t minx = INT64_MAX, miny = INT64_MAX, maxx = INT64_MIN, maxy = INT64_MIN;
    for (size_t i = 0; i < n_points; ++i) {
        int64_t x = read_signed(xs, elem_size, i), y = read_signed(ys, elem_size, i);
        minx = x < minx ? x : minx;
        maxx = x > maxx ? x : maxx;
        miny = y < miny ? y : miny;
        maxy = y > maxy ? y : maxy;
    }
    mark_dirty(dest, minx, miny, maxx + 1, maxy + 1);
    for (size_t i = 0; i + 1 < n_points; ++i) {
        plot_line(dest, read_signed(xs, elem_size, i), read_signed(ys, elem_size, i),
                  read_signed(xs, elem_size, i + 1), read_signed(ys, elem_size, i + 1), value);
    }
    if (close) {
        plot_line(dest, read_signed(xs, elem_size, n_points - 1), read_signed(ys, elem_size, n_points - 1),
                  read_signed(xs, elem_size, 0), read_signed(ys, elem_size, 0), value);
    }
}

void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *dest, int32_t x, int32_t y, int32_t radius,
                                        uint32_t value) {
    require_writable(dest);
    // The rightmost and lowest points are plotted too, so the dirty area
    // reaches one past them.
    mark_dirty(dest, (int64_t)x - radius, (int64_t)y - radius, (int64_t)x + radius + 1, (int64_t)y + radius + 1);
    // The centre lies inside the bitmap (or on its far edge), so a radius well
    // beyond width + height puts every plotted point outside: skip the loop.
    if ((int64_t)radius > (int64_t)dest->width + dest->height + 2) {
        return;
    }
    int64_t r = radius, i = 0, d = 3 - 2 * r;
    while (r >= i) {
        const int64_t pts[8][2] = {{x + i, y + r}, {x - i, y + r}, {x + i, y - r}, {x - i, y - r},
                                   {x + r, y + i}, {x - r, y + i}, {x + r, y - i}, {x - r, y - i}};
        for (const auto &p : pts) {
            if (p[0] >= 0 && p[0] < dest->width && p[1] >= 0 && p[1] < dest->height) {
                displayio_bitmap_write_pixel(dest, (int16_t)p[0], (int16_t)p[1], value);
            }
        }
        if (d > 0) {
            d += 4 * (i - r) + 10;
            r -= 1;
        } else {
            d += 4 * i + 6;
        }
        i += 1;
    }
}

namespace {

// Pending spans of the scanline flood fill: row y, columns [x1, x2] inclusive
// of the row from which they were found; the row to scan is y + dy.
struct fill_span_t {
    int16_t x1;
    int16_t x2;
    int16_t y;
    int16_t dy;
};

struct fill_stack_t {
    fill_span_t *items;
    size_t len;
    size_t cap;
};

void push_span(fill_stack_t *s, int16_t x1, int16_t x2, int16_t y, int16_t dy) {
    if (s->len == s->cap) {
        // Grows on the collected heap (MemoryError when it cannot); each span
        // holds at least one pixel still to fill, so the list is bounded by the
        // bitmap's size.
        size_t ncap = s->cap * 2;
        s->items = (fill_span_t *)m_realloc(s->items, ncap * sizeof(fill_span_t));
        s->cap = ncap;
    }
    s->items[s->len++] = {x1, x2, y, dy};
}

}  // namespace

void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *dest, int16_t x, int16_t y, uint32_t fill_color_value,
                                          uint32_t replaced_color_value) {
    require_writable(dest);
    if (replaced_color_value == BITMAPTOOLS_BOUNDARY_SEED) {
        replaced_color_value = common_hal_displayio_bitmap_get_pixel(dest, x, y);
    }
    if (fill_color_value == replaced_color_value ||
        common_hal_displayio_bitmap_get_pixel(dest, x, y) != replaced_color_value) {
        return;
    }
    const int w = dest->width, h = dest->height;
    int minx = x, maxx = x, miny = y, maxy = y;
    fill_stack_t stack = {(fill_span_t *)m_malloc_without_collect(16 * sizeof(fill_span_t)), 0, 16};
    // Seed the scan of row y itself (from a virtual row above it).
    push_span(&stack, x, x, (int16_t)(y - 1), 1);
    while (stack.len > 0) {
        fill_span_t s = stack.items[--stack.len];
        int row = s.y + s.dy;
        if (row < 0 || row >= h) {
            continue;
        }
        // Every run of fillable pixels of `row` touching [s.x1, s.x2] is filled
        // in full, and the rows on both sides are scheduled for its extent.
        const uint32_t *pixels = row_of(dest, row);
        auto fillable = [&](int px) { return read_value(dest, pixels, px) == replaced_color_value; };
        int cx = s.x1;
        while (cx <= s.x2) {
            if (!fillable(cx)) {
                ++cx;
                continue;
            }
            int left = cx;
            while (left > 0 && fillable(left - 1)) {
                --left;
            }
            int right = cx;
            while (right + 1 < w && fillable(right + 1)) {
                ++right;
            }
            write_run(dest, row, left, right, fill_color_value);
            minx = left < minx ? left : minx;
            maxx = right > maxx ? right : maxx;
            miny = row < miny ? row : miny;
            maxy = row > maxy ? row : maxy;
            push_span(&stack, (int16_t)left, (int16_t)right, (int16_t)row, 1);
            push_span(&stack, (int16_t)left, (int16_t)right, (int16_t)row, -1);
            cx = right + 2;
            // Large fills keep the board responsive; Ctrl-C abandons the fill
            // (its area is then not marked dirty) and is raised by the caller's
            // next check point.
            vr_run_background_callbacks();
            if (vr_hal_is_interrupted()) {
                m_free(stack.items);
                return;
            }
        }
    }
    m_free(stack.items);
    mark_dirty(dest, minx, miny, maxx + 1, maxy + 1);
}

void common_hal_bitmaptools_replace_color(displayio_bitmap_t *dest, uint32_t old_color, uint32_t new_color) {
    require_writable(dest);
    mark_dirty(dest, 0, 0, dest->width, dest->height);
    if (old_color == new_color) {
        return;
    }
    for (int y = 0; y < dest->height; ++y) {
        for (int x = 0; x < dest->width; ++x) {
            if (common_hal_displayio_bitmap_get_pixel(dest, (int16_t)x, (int16_t)y) == old_color) {
                displayio_bitmap_write_pixel(dest, (int16_t)x, (int16_t)y, new_color);
            }
        }
    }
}
