// The row runs that vector shapes are filled from must be exactly the pixels
// their pixel tests accept, row by row, for circles, rectangles and polygons
// up to the ends of the coordinate range (where products of coordinates need
// 64 bits), and a row with more runs or crossings than are gathered at once
// must say so instead of answering short.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "display_session.h"
#include "py/objlist.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"

namespace {

vr_obj_t num(vr_int_t v) { return VR_OBJ_NEW_SMALL_INT(v); }

vr_obj_t palette() {
    displayio_palette_t *p = vr_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(p, 2, false);
    return VR_OBJ_FROM_PTR(p);
}

// The arguments stay on the C stack, where the collector sees them.
vr_obj_t make(const vr_obj_type_t *type, std::initializer_list<std::pair<qstr, vr_obj_t>> kws) {
    vr_obj_t args[8];
    size_t n = 0;
    for (const auto &k : kws) {
        args[n++] = VR_OBJ_NEW_QSTR(k.first);
        args[n++] = k.second;
    }
    return vr_call_function_n_kw(VR_OBJ_FROM_PTR(type), 0, n / 2, args);
}

vr_obj_t polygon(const std::vector<std::pair<int, int>> &pts) {
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    for (const auto &p : pts) {
        vr_obj_t xy[2] = {num(p.first), num(p.second)};
        vr_obj_list_append(list, vr_obj_new_tuple(2, xy));
    }
    return make(&vectorio_polygon_type, {{VR_QSTR_pixel_shader, palette()}, {VR_QSTR_points, list}});
}

using row_spans_fn = size_t (*)(vr_obj_t, int32_t, int32_t *, size_t, uint32_t *);
using get_pixel_fn = uint32_t (*)(vr_obj_t, int32_t, int32_t);

// Row y of the shape by runs against the pixel test over [x_lo, x_hi].
// Returns false when the runs were refused (too many for `max_runs`).
bool check_row(vr_obj_t shape, row_spans_fn spans, get_pixel_fn test, int32_t y, int32_t x_lo, int32_t x_hi,
               size_t max_runs = 16) {
    std::vector<int32_t> runs(2 * max_runs + 2, INT32_MIN);
    uint32_t value = 0;
    size_t n = spans(shape, y, runs.data(), max_runs, &value);
    if (n == VECTORIO_SPANS_TOO_MANY) {
        return false;
    }
    EXPECT_LE(n, max_runs);
    EXPECT_EQ(runs[2 * max_runs], INT32_MIN) << "wrote past the runs";
    for (size_t i = 0; i < n; ++i) {
        EXPECT_LT(runs[2 * i], runs[2 * i + 1]) << "empty run, row " << y;
        if (i > 0) {
            EXPECT_LT(runs[2 * i - 1], runs[2 * i]) << "runs not apart, row " << y;
        }
    }
    size_t k = 0;
    for (int64_t x = x_lo; x <= x_hi; ++x) {
        while (k < n && runs[2 * k + 1] <= x) {
            ++k;
        }
        bool in_run = k < n && runs[2 * k] <= x;
        uint32_t expect = test(shape, (int32_t)x, y);
        EXPECT_EQ(in_run, expect != 0) << "row " << y << " x " << x;
        if (in_run) {
            EXPECT_EQ(value, expect);
        }
        if (in_run != (expect != 0)) {
            return true;  // one report per row is enough
        }
    }
    return true;
}

TEST(VectorioRuns, CirclesAndRectanglesByRowAreTheirPixelTests) {
    board_run([] {
        display_session s;
        for (int r : {1, 2, 3, 7, 30, 181, 32767}) {
            vr_obj_t c = make(&vectorio_circle_type,
                              {{VR_QSTR_pixel_shader, palette()}, {VR_QSTR_radius, num(r)}, {VR_QSTR_color_index, num(4)}});
            std::vector<int32_t> rows = {-r - 2, -r - 1, -r, -r + 1, -1, 0, 1, r / 2, r - 1, r, r + 1, INT32_MIN / 2};
            for (int32_t y : rows) {
                // The whole row for small circles, its two edges for the largest.
                if (r <= 181) {
                    check_row(c, vectorio_circle_row_spans, common_hal_vectorio_circle_get_pixel, y, -r - 3, r + 3);
                } else {
                    uint32_t v;
                    int32_t run[2];
                    size_t n = vectorio_circle_row_spans(c, y, run, 1, &v);
                    if (n == 1) {
                        for (int32_t e : {run[0], run[1]}) {
                            check_row(c, vectorio_circle_row_spans, common_hal_vectorio_circle_get_pixel, y, e - 3,
                                      e + 3);
                        }
                    } else {
                        EXPECT_EQ(common_hal_vectorio_circle_get_pixel(c, 0, y), 0u);
                    }
                }
            }
        }
        vr_obj_t rect = make(&vectorio_rectangle_type, {{VR_QSTR_pixel_shader, palette()},
                                                        {VR_QSTR_width, num(23)},
                                                        {VR_QSTR_height, num(5)}});
        for (int32_t y = -2; y < 8; ++y) {
            check_row(rect, vectorio_rectangle_row_spans, common_hal_vectorio_rectangle_get_pixel, y, -3, 27);
        }
    });
}

TEST(VectorioRuns, PolygonsByRowAreTheWindingRule) {
    board_run([] {
        display_session s;
        std::mt19937 rng(7);
        // Random outlines, crossing themselves, small and at the ends of the
        // coordinate range.
        for (int trial = 0; trial < 120; ++trial) {
            int spread = trial < 80 ? 30 : 32767;
            std::uniform_int_distribution<int> coord(-spread, trial < 80 ? spread : 32767);
            std::uniform_int_distribution<int> count(3, 9);
            std::vector<std::pair<int, int>> pts;
            for (int i = count(rng); i > 0; --i) {
                pts.push_back({coord(rng), coord(rng)});
            }
            if (trial % 5 == 0) {
                pts.push_back(pts.back());  // a repeated point: an empty edge
            }
            vr_obj_t p = polygon(pts);
            int lo_y = INT32_MAX, hi_y = INT32_MIN, lo_x = INT32_MAX, hi_x = INT32_MIN;
            for (auto &q : pts) {
                lo_y = std::min(lo_y, q.second), hi_y = std::max(hi_y, q.second);
                lo_x = std::min(lo_x, q.first), hi_x = std::max(hi_x, q.first);
            }
            std::vector<int32_t> rows;
            if (spread == 30) {
                for (int y = lo_y - 1; y <= hi_y + 1; ++y) {
                    rows.push_back(y);
                }
            } else {
                std::uniform_int_distribution<int> row(lo_y, hi_y);
                for (int i = 0; i < 4; ++i) {
                    rows.push_back(row(rng));
                }
                for (auto &q : pts) {
                    rows.push_back(q.second);
                }
            }
            for (int32_t y : rows) {
                if (spread == 30) {
                    EXPECT_TRUE(check_row(p, vectorio_polygon_row_spans, common_hal_vectorio_polygon_get_pixel, y,
                                          lo_x - 2, hi_x + 2));
                } else {
                    // Far coordinates: every pixel where the winding may change
                    // (the runs' ends) and a sample between them.
                    int32_t runs[32];
                    uint32_t v;
                    size_t n = vectorio_polygon_row_spans(p, y, runs, 16, &v);
                    ASSERT_NE(n, VECTORIO_SPANS_TOO_MANY);
                    for (size_t i = 0; i < 2 * n; ++i) {
                        check_row(p, vectorio_polygon_row_spans, common_hal_vectorio_polygon_get_pixel, y,
                                  runs[i] - 2, runs[i] + 2);
                    }
                    std::uniform_int_distribution<int> col(lo_x, hi_x);
                    for (int i = 0; i < 64; ++i) {
                        int32_t x = col(rng);
                        check_row(p, vectorio_polygon_row_spans, common_hal_vectorio_polygon_get_pixel, y, x, x);
                    }
                }
            }
        }
        // A comb of 12 teeth: 12 runs on the rows through the teeth, refused
        // when only 8 fit and exact when 12 do.
        std::vector<std::pair<int, int>> comb = {{-30, 10}};
        for (int i = 0; i < 12; ++i) {
            comb.push_back({-30 + 3 * i, -10});
            comb.push_back({-29 + 3 * i, -10});
            comb.push_back({-28 + 3 * i, 10});
        }
        comb.push_back({6, 10});
        vr_obj_t c = polygon(comb);
        EXPECT_FALSE(check_row(c, vectorio_polygon_row_spans, common_hal_vectorio_polygon_get_pixel, 0, -32, 32, 8));
        EXPECT_TRUE(check_row(c, vectorio_polygon_row_spans, common_hal_vectorio_polygon_get_pixel, 0, -32, 32, 12));
        // 40 teeth crossing each row twice: more crossings than are kept.
        std::vector<std::pair<int, int>> zig;
        for (int i = 0; i < 40; ++i) {
            zig.push_back({-30 + i * 3 / 2, -12});
            zig.push_back({-30 + i * 3 / 2, 12});
        }
        zig.push_back({32, 12});
        zig.push_back({32, -14});
        zig.push_back({-31, -14});
        vr_obj_t z = polygon(zig);
        EXPECT_FALSE(check_row(z, vectorio_polygon_row_spans, common_hal_vectorio_polygon_get_pixel, 0, -32, 33, 40));
        // Rows without crossings.
        EXPECT_TRUE(check_row(z, vectorio_polygon_row_spans, common_hal_vectorio_polygon_get_pixel, 13, -32, 33));
        EXPECT_TRUE(check_row(z, vectorio_polygon_row_spans, common_hal_vectorio_polygon_get_pixel, -15, -32, 33));
    });
}

}  // namespace
