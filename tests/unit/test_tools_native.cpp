// The bitmap tools and filters below their bindings: what the Python tests
// cannot reach (an interrupted flood fill, coordinates beyond the interpreter's
// small integers, wide rows, read-only bitmaps). Expected pixels are worked out
// here from the shapes' definitions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "display_session.h"
#include "shared-module/bitmapfilter/__init__.h"
#include "shared-module/bitmaptools/__init__.h"
#include "shared-module/displayio/Bitmap.h"

namespace {

displayio_bitmap_t *new_bitmap(int w, int h, int bits) {
    displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(b, (uint32_t)w, (uint32_t)h, (uint32_t)bits);
    displayio_bitmap_finish_refresh(b);
    return b;
}

int count_value(displayio_bitmap_t *b, uint32_t v) {
    int n = 0;
    for (int y = 0; y < b->height; ++y) {
        for (int x = 0; x < b->width; ++x) {
            n += common_hal_displayio_bitmap_get_pixel(b, (int16_t)x, (int16_t)y) == v;
        }
    }
    return n;
}

TEST(ToolsFill, SerpentineCorridorFillsEveryOpenPixel) {
    display_session s;
    // Walls on every odd row, open at alternating ends: one corridor of about
    // 128 x 128 / 2 pixels whose fill would be thousands of frames deep if it
    // recursed per pixel.
    const int n = 256;
    displayio_bitmap_t *b = new_bitmap(n, n, 2);
    for (int y = 1; y < n; y += 2) {
        for (int x = 0; x < n; ++x) {
            bool gap = ((y / 2) % 2 == 0) ? x == n - 1 : x == 0;
            if (!gap) {
                displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, 1);
            }
        }
    }
    int walls = count_value(b, 1);
    common_hal_bitmaptools_boundary_fill(b, 0, 0, 2, BITMAPTOOLS_BOUNDARY_SEED);
    EXPECT_EQ(count_value(b, 1), walls);
    EXPECT_EQ(count_value(b, 0), 0);
    EXPECT_EQ(count_value(b, 2), n * n - walls);
    EXPECT_EQ(b->dirty_area.x1, 0);
    EXPECT_EQ(b->dirty_area.y1, 0);
    EXPECT_EQ(b->dirty_area.x2, n);
    EXPECT_EQ(b->dirty_area.y2, n);
}

TEST(ToolsFill, InterruptStopsAtOnceAndMarksNothing) {
    display_session s;
    displayio_bitmap_t *b = new_bitmap(40, 30, 2);
    vr_sched_keyboard_interrupt();
    common_hal_bitmaptools_boundary_fill(b, 5, 5, 1, BITMAPTOOLS_BOUNDARY_SEED);
    // The first run (the seed's row) is filled before the poll notices.
    int filled = count_value(b, 1);
    EXPECT_GT(filled, 0);
    EXPECT_LE(filled, 40);
    EXPECT_TRUE(displayio_area_empty(&b->dirty_area));
    VR_STATE_VM(vr_pending_exception) = VR_OBJ_NULL;
}

TEST(ToolsLine, ExtremeEndpointsPlotOnlyTheInsidePart) {
    display_session s;
    struct line {
        int32_t x1, y1, x2, y2;
        int expected;  // pixels set in a 20 x 10 bitmap
    };
    const line lines[] = {
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 10},  // the main diagonal
        {INT32_MAX, 4, INT32_MIN, 4, 20},                  // a whole row
        {7, INT32_MIN, 7, INT32_MAX, 10},                  // a whole column
        {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 0},   // x + y = -1: misses
        {INT32_MIN, 0, INT32_MIN + 5, 9, 0},               // far to the left
        {-1, -1, -1, -1, 0},
    };
    for (const line &l : lines) {
        displayio_bitmap_t *b = new_bitmap(20, 10, 1);
        common_hal_bitmaptools_draw_line(b, l.x1, l.y1, l.x2, l.y2, 1);
        EXPECT_EQ(count_value(b, 1), l.expected) << l.x1 << " " << l.y1 << " " << l.x2 << " " << l.y2;
    }
    displayio_bitmap_t *b = new_bitmap(20, 10, 1);
    common_hal_bitmaptools_draw_line(b, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, (int16_t)i, (int16_t)i), 1u);
    }
}

TEST(ToolsCircle, HugeRadiusDrawsNothingAndReturns) {
    display_session s;
    displayio_bitmap_t *b = new_bitmap(20, 10, 1);
    common_hal_bitmaptools_draw_circle(b, 10, 5, INT32_MAX, 1);
    EXPECT_EQ(count_value(b, 1), 0);
    // Dirty area: clipped to the bitmap.
    EXPECT_EQ(b->dirty_area.x1, 0);
    EXPECT_EQ(b->dirty_area.x2, 20);
}

TEST(ToolsDirty, ShapesMarkEveryPixelTheyPlot) {
    display_session s;
    struct shape {
        int kind;  // 0 line, 1 circle, 2 blit of 3 x 2 at (x1, y1)
        int32_t a, b, c, d;
        int16_t x1, y1, x2, y2;  // expected dirty area
    };
    const shape shapes[] = {
        {0, 2, 7, 9, 3, 2, 3, 10, 8},       {0, 9, 3, 2, 7, 2, 3, 10, 8},
        {0, -50, 1, 50, 1, 0, 1, 20, 2},    {1, 5, 5, 2, 0, 3, 3, 8, 8},
        {1, 0, 0, 3, 0, 0, 0, 4, 4},        {1, 20, 10, 0, 0, 0, 0, 0, 0},  // centre on the far corner: nothing
        {2, 18, 9, 0, 0, 18, 9, 20, 10},
    };
    for (const shape &sh : shapes) {
        displayio_bitmap_t *b = new_bitmap(20, 10, 1);
        displayio_bitmap_t *src = new_bitmap(3, 2, 1);
        common_hal_displayio_bitmap_fill(src, 1);
        if (sh.kind == 0) {
            common_hal_bitmaptools_draw_line(b, sh.a, sh.b, sh.c, sh.d, 1);
        } else if (sh.kind == 1) {
            common_hal_bitmaptools_draw_circle(b, sh.a, sh.b, sh.c, 1);
        } else {
            common_hal_bitmaptools_blit(b, src, (int16_t)sh.a, (int16_t)sh.b, 0, 0, 3, 2, {}, {});
        }
        displayio_area_t want = {sh.x1, sh.y1, sh.x2, sh.y2, nullptr};
        if (displayio_area_empty(&want)) {
            EXPECT_TRUE(displayio_area_empty(&b->dirty_area));
        } else {
            EXPECT_TRUE(displayio_area_equal(&b->dirty_area, &want))
                << sh.kind << ": " << b->dirty_area.x1 << "," << b->dirty_area.y1 << " " << b->dirty_area.x2 << ","
                << b->dirty_area.y2;
        }
        // Every plotted pixel lies inside the dirty area.
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 20; ++x) {
                if (common_hal_displayio_bitmap_get_pixel(b, (int16_t)x, (int16_t)y)) {
                    EXPECT_TRUE(x >= b->dirty_area.x1 && x < b->dirty_area.x2 && y >= b->dirty_area.y1 &&
                                y < b->dirty_area.y2)
                        << sh.kind << " pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(ToolsDither, WideRowsUseTheHeapAndPackEveryPixel) {
    display_session s;
    const int w = 3000;
    displayio_bitmap_t *src = new_bitmap(w, 3, 8);
    displayio_bitmap_t *dst = new_bitmap(w, 3, 1);
    common_hal_displayio_bitmap_fill(src, 255);
    common_hal_bitmaptools_dither(dst, src, DISPLAYIO_COLORSPACE_L8, BITMAPTOOLS_DITHER_ATKINSON);
    EXPECT_EQ(count_value(dst, 1), 3 * w);
    // The bitmap's own layout: pixel 0 is the top bit of byte 0.
    EXPECT_EQ(((uint8_t *)dst->data)[0], 0xFF);
    common_hal_displayio_bitmap_fill(src, 0);
    common_hal_bitmaptools_dither(dst, src, DISPLAYIO_COLORSPACE_L8, BITMAPTOOLS_DITHER_FLOYD_STENBERG);
    EXPECT_EQ(count_value(dst, 0), 3 * w);
}

TEST(ToolsReadOnly, EveryWriterRefusesAndLeavesPixelsAlone) {
    display_session s;
    static uint32_t words[4] = {0x01020304, 0, 0, 0};
    displayio_bitmap_t *ro = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct_from_buffer(ro, 2, 2, 16, words, true);
    displayio_bitmap_t *src = new_bitmap(2, 2, 16);
    const int32_t k[1] = {1};
    bitmapfilter_lookup_table_t table = {};
    EXPECT_EQ(display_raised([&] { common_hal_bitmaptools_fill_region(ro, 0, 0, 1, 1, 5); }), &vr_type_RuntimeError);
    EXPECT_EQ(display_raised([&] { common_hal_bitmaptools_draw_line(ro, 0, 0, 1, 1, 5); }), &vr_type_RuntimeError);
    EXPECT_EQ(display_raised([&] { common_hal_bitmaptools_boundary_fill(ro, 0, 0, 5, 0); }), &vr_type_RuntimeError);
    EXPECT_EQ(display_raised([&] { common_hal_bitmaptools_blit(ro, src, 0, 0, 0, 0, 2, 2, {}, {}); }),
              &vr_type_RuntimeError);
    EXPECT_EQ(display_raised([&] { shared_module_bitmapfilter_morph(ro, nullptr, k, 1, 1.0f, 0, false, 0, false); }),
              &vr_type_RuntimeError);
    EXPECT_EQ(display_raised([&] { shared_module_bitmapfilter_lookup(ro, nullptr, &table); }),
              &vr_type_RuntimeError);
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], 0u);
}

TEST(ToolsMorph, WindowsReadUnfilteredPixelsAcrossSizes) {
    display_session s;
    // A kernel that picks one neighbour moves the image: every output must
    // come from the unfiltered input even though results go back row by row
    // through the kept scratch rows. Sizes shrink, grow and drop to nothing
    // (which releases the scratch) between calls.
    struct pick {
        int n, i, j, w, h;
    };
    const pick picks[] = {{7, 2, 3, 33, 40}, {3, -1, 1, 5, 3}, {7, -3, -3, 9, 12}, {3, 1, -1, 0, 3},
                          {5, 2, 2, 40, 6}, {1, 0, 0, 4, 4}};
    for (const pick &p : picks) {
        int32_t kernel[49] = {};
        int k = p.n / 2;
        kernel[(p.j + k) * p.n + (p.i + k)] = 1;
        displayio_bitmap_t *b = new_bitmap(p.w, p.h, 16);
        auto value = [](int x, int y) { return (uint32_t)((x * 257 + y * 4099) & 0xFFFF); };
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) {
                displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, value(x, y));
            }
        }
        shared_module_bitmapfilter_morph(b, nullptr, kernel, p.n, 1.0f, 0, false, 0, false);
        int wrong = 0;
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) {
                int sx = x + p.i < 0 ? 0 : x + p.i >= p.w ? p.w - 1 : x + p.i;
                int sy = y + p.j < 0 ? 0 : y + p.j >= p.h ? p.h - 1 : y + p.j;
                wrong += common_hal_displayio_bitmap_get_pixel(b, (int16_t)x, (int16_t)y) != value(sx, sy);
            }
        }
        EXPECT_EQ(wrong, 0) << p.n << " " << p.i << " " << p.j << " " << p.w << "x" << p.h;
    }
}

}  // namespace
