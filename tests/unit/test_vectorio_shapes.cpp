// Vector shapes: the pixel tests of each shape (against descriptions of the
// covered pixels written independently of the winding and diamond rules), the
// refresh rectangles a change reports, and whole scenes of shapes mixed with
// tile grids rendered through the band loop onto the simulated TFT, compared
// pixel by pixel in every rotation, including what a move sends.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "display_session.h"
#include "py/objlist.h"
#include "shared-bindings/vectorio/VectorShape.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/display_core.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"
#include "sim/panels/panels.h"

namespace {

// ---- building shapes through their Python constructors ----

struct kw {
    qstr name;
    vr_obj_t value;
};

// Calls the type as Python would, with no positional arguments and n / 2 keyword pairs laid out as
// name, value, name, value. Two keywords fill four slots and pass 2. The array has room for eight
// keywords, so a call with more needs a larger one. An argument the constructor refuses raises out
// of this function, which InvalidArgumentsRaise relies on.
vr_obj_t construct(const vr_obj_type_t *type, std::initializer_list<kw> kws) {
    vr_obj_t args[16];
    size_t n = 0;
    for (const kw &k : kws) {
        args[n++] = VR_OBJ_NEW_QSTR(k.name);
        args[n++] = k.value;
    }
    return vr_call_function_n_kw(VR_OBJ_FROM_PTR(type), 0, n / 2, args);
}

vr_obj_t num(vr_int_t v) { return VR_OBJ_NEW_SMALL_INT(v); }

// Builds the outline as a Python list of (x, y) tuples. The outer container has to be a list,
// since the polygon constructor refuses a tuple with a TypeError. Coordinates are passed on
// unchecked, so tests can also hand in outlines that are out of range.
vr_obj_t points(std::initializer_list<std::pair<int, int>> pts) {
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    for (const auto &p : pts) {
        vr_obj_t xy[2] = {num(p.first), num(p.second)};
        vr_obj_list_append(list, vr_obj_new_tuple(2, xy));
    }
    return list;
}

// A circle, rectangle or polygon object is not itself the thing that holds position, hidden state
// and current area. The draw protocol lookup fills in that drawable, which the contains, set_x,
// set_location and set_hidden calls below work on. A shape without the protocol fails the
// expectation here.
vectorio_vector_shape_t *drawable_of(vr_obj_t shape) {
    vr_obj_t d = VR_OBJ_NULL;
    EXPECT_NE(vectorio_draw_protocol_of(shape, &d), nullptr);
    return VR_OBJ_CAST(vectorio_vector_shape_t, d);
}

// The palette gets exactly as many entries as colours are given, in the same order, so an entry's
// place in the braces is its colour index. Any bit set in the top byte selects transparency, and
// the low 24 bits are then not stored.
displayio_palette_t *new_palette(std::initializer_list<uint32_t> colors) {
    displayio_palette_t *p = vr_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(p, (uint16_t)colors.size(), false);
    uint32_t i = 0;
    for (uint32_t c : colors) {
        // 0xFF000000 marks a transparent entry.
        if (c & 0xFF000000) {
            // No colour is set on this path, so a transparent entry keeps whatever colour the
            // construction gave it.
            common_hal_displayio_palette_make_transparent(p, i);
        } else {
            common_hal_displayio_palette_set_color(p, i, c);
        }
        ++i;
    }
    return p;
}

// The group starts with its own empty member list. Position and scale are fixed here, and members
// are added afterwards with append.
displayio_group_t *new_group(uint32_t scale, int16_t x, int16_t y) {
    displayio_group_t *g = vr_obj_malloc(displayio_group_t, &displayio_group_type);
    displayio_group_construct(g, VR_OBJ_CAST(vr_obj_list_t, vr_obj_new_list(0, nullptr)), scale, x, y);
    return g;
}

// Inserting at the current length puts the layer last, which is on top of the layers added before
// it. The expected pictures below list their layers in that same order.
void append(displayio_group_t *g, vr_obj_t layer) {
    common_hal_displayio_group_insert(g, common_hal_displayio_group_get_len(g), layer);
}

// The covered pixels of a shape in a window, by its hit test (the neutral
// transform: shape coordinates plus its position).
std::set<std::pair<int, int>> covered(vr_obj_t shape, int x0, int y0, int x1, int y1) {
    // Both ends of the window are included, so -4 to 4 asks about 9 x 9 pixels. Callers pick a
    // window wider than the shape, because a stray pixel outside the shape can be noticed only if
    // it is asked about.
    std::set<std::pair<int, int>> out;
    vectorio_vector_shape_t *d = drawable_of(shape);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (common_hal_vectorio_vector_shape_contains(d, (int16_t)x, (int16_t)y)) {
                out.insert({x, y});
            }
        }
    }
    return out;
}

// The counterpart of covered for the expected side: it walks the same inclusive window but asks a
// plain predicate instead of the library. Two calls with equal windows give sets that can be
// compared directly.
std::set<std::pair<int, int>> where(int x0, int y0, int x1, int y1, const std::function<bool(int, int)> &in) {
    std::set<std::pair<int, int>> out;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (in(x, y)) {
                out.insert({x, y});
            }
        }
    }
    return out;
}

// Each expected set comes from a formula or a short list in the test, not from the library's own
// rules, so an error in those rules cannot hide in both sides. The order is circles, a rectangle,
// small polygons over whole windows, then single points of outlines chosen for a special case.
TEST(VectorioShapes, CirclesRectanglesAndPolygonsCoverTheirPixels) {
    board_run([] {
        display_session s;
        vr_obj_t pal = VR_OBJ_FROM_PTR(new_palette({0, 0xFFFFFF}));
        using pts = std::set<std::pair<int, int>>;
        // Radius 1: the centre and its four neighbours; radius 2 adds the
        // diagonal neighbours and the tips, never (2, 1).
        vr_obj_t c1 = construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_radius, num(1)}});
        EXPECT_EQ(covered(c1, -4, -4, 4, 4), (pts{{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}));
        vr_obj_t c2 = construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_radius, num(2)}});
        pts c2_pixels = covered(c2, -4, -4, 4, 4);
        // Thirteen is 5 pixels on the middle row, 3 on each of the rows at distance 1, where the
        // square root of 4 - 1 rounds down to 1, and 1 on each of the two rows at distance 2.
        EXPECT_EQ(c2_pixels.size(), 13u);
        EXPECT_TRUE(c2_pixels.count({1, 1}) && c2_pixels.count({-1, -1}) && c2_pixels.count({2, 0}) &&
                    c2_pixels.count({0, -2}));
        // For (2, 1) the squares add up to 5, more than 4, and the plain distances add up to 3,
        // more than 2, so it lies outside both the circle and the diamond. The other two points
        // are its mirror images.
        EXPECT_FALSE(c2_pixels.count({2, 1}) || c2_pixels.count({-2, -1}) || c2_pixels.count({1, 2}));
        // Larger circles, row by row: each row spans the wider of the circle's
        // chord (by a square root) and the diamond's.
        for (int r : {3, 5, 9, 17}) {
            vr_obj_t c = construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_radius, num(r)},
                                                          {VR_QSTR_x, num(40)}, {VR_QSTR_y, num(-7)}});
            pts expect = where(40 - r - 2, -7 - r - 2, 40 + r + 2, -7 + r + 2, [r](int x, int y) {
                // Distances are taken from the centre (40, -7), hence the plus for y. A negative y
                // position also checks that the shape's offset is applied with its sign.
                int dy = std::abs(y + 7), dx = std::abs(x - 40);
                // Rows beyond the radius must leave here, because the root below would otherwise
                // be taken of a negative number.
                if (dy > r) {
                    return false;
                }
                // The small addend keeps a root that should be whole from being rounded down to
                // the number below. For radius 5 and dy 3 the root of 16 gives a chord of 4 while
                // the diamond reaches 2, so the row spans dx up to 4.
                int chord = (int)std::floor(std::sqrt((double)(r * r - dy * dy)) + 1e-9);
                return dx <= std::max(chord, r - dy);
            });
            EXPECT_EQ(covered(c, 40 - r - 2, -7 - r - 2, 40 + r + 2, -7 + r + 2), expect) << "radius " << r;
        }
        // A 3 x 2 rectangle at (10, 20) covers x 10..12 and y 20..21.
        vr_obj_t rect = construct(&vectorio_rectangle_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_width, num(3)},
                                                            {VR_QSTR_height, num(2)}, {VR_QSTR_x, num(10)},
                                                            {VR_QSTR_y, num(20)}});
        EXPECT_EQ(covered(rect, 5, 15, 20, 25), where(5, 15, 20, 25, [](int x, int y) {
                      return x >= 10 && x <= 12 && y >= 20 && y <= 21;
                  }));

        // Polygons: the top and left edges are inside, the bottom and right
        // edges outside, whatever the direction of the outline.
        struct poly_case {
            const char *what;
            // The outline is already a Python list, and the predicate beside it answers in the
            // same coordinates, since these polygons are built without a position.
            vr_obj_t pts;
            std::function<bool(int, int)> in;
        };
        const poly_case cases[] = {
            {"triangle", points({{0, 0}, {10, 0}, {0, 10}}),
             [](int x, int y) { return x >= 0 && y >= 0 && x + y < 10; }},
            {"triangle, reversed", points({{0, 0}, {0, 10}, {10, 0}}),
             [](int x, int y) { return x >= 0 && y >= 0 && x + y < 10; }},
            {"concave L", points({{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}}),
             [](int x, int y) { return x >= 0 && y >= 0 && ((x < 6 && y < 2) || (x < 2 && y < 6)); }},
            {"concave notch", points({{0, 0}, {8, 0}, {8, 8}, {4, 3}, {0, 8}}),
             [](int x, int y) {
                 // Below the notch's tip the two slanted edges bound it.
                 if (x < 0 || x >= 8 || y < 0 || y >= 8) {
                     return false;
                 }
                 if (y < 3) {
                     return true;
                 }
                 // Left edge of the notch from (4, 3) down to (0, 8): points
                 // strictly left of it; right edge from (8, 8) up to (4, 3).
                 bool left_part = 5 * x < 4 * (8 - y);       // x < 4 - 4(y - 3)/5
                 // This edge bounds its part from the left, so a pixel exactly on it counts as
                 // inside, while the comparison above is strict because that edge bounds its part
                 // from the right.
                 bool right_part = 5 * (x - 4) >= 4 * (y - 3);  // x >= 4 + 4(y - 3)/5
                 return left_part || right_part;
             }},
            {"collinear", points({{0, 0}, {5, 0}, {10, 0}}), [](int, int) { return false; }},
        };
        for (const poly_case &pc : cases) {
            vr_obj_t p = construct(&vectorio_polygon_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_points, pc.pts}});
            // The window runs three pixels past the largest outline, which ends at 10, on both
            // sides. The collinear case therefore expects an empty set over the full window.
            EXPECT_EQ(covered(p, -3, -3, 13, 13), where(-3, -3, 13, 13, pc.in)) << pc.what;
        }
        vr_obj_t tri = construct(&vectorio_polygon_type, {{VR_QSTR_pixel_shader, pal},
                                                         {VR_QSTR_points, points({{0, 0}, {10, 0}, {0, 10}})}});
        vectorio_vector_shape_t *t = drawable_of(tri);
        EXPECT_TRUE(common_hal_vectorio_vector_shape_contains(t, 1, 1));
        EXPECT_FALSE(common_hal_vectorio_vector_shape_contains(t, 9, 9));
        EXPECT_FALSE(common_hal_vectorio_vector_shape_contains(t, 5, 5));  // on the hypotenuse
        EXPECT_TRUE(common_hal_vectorio_vector_shape_contains(t, 4, 5));
        // A pentagram drawn in one stroke winds twice round its centre: the
        // non-zero rule fills it (even-odd would leave a hole).
        vr_obj_t star = construct(&vectorio_polygon_type,
                                  {{VR_QSTR_pixel_shader, pal},
                                   {VR_QSTR_points, points({{0, -20}, {12, 16}, {-19, -6}, {19, -6}, {-12, 16}})}});
        vectorio_vector_shape_t *st = drawable_of(star);
        // These points lie in the middle pentagon, which both passes of the outline enclose.
        // Testing several around the centre shows that the whole pentagon is filled and not just
        // its central pixel.
        for (auto p : {std::pair<int, int>{0, 0}, {3, 2}, {-3, 2}, {0, -4}, {0, 4}}) {
            EXPECT_TRUE(common_hal_vectorio_vector_shape_contains(st, (int16_t)p.first, (int16_t)p.second))
                << p.first << "," << p.second;
        }
        EXPECT_TRUE(common_hal_vectorio_vector_shape_contains(st, 0, -15));   // a tip
        EXPECT_FALSE(common_hal_vectorio_vector_shape_contains(st, 15, 10));  // between two tips
        // An outline spanning the whole int16 range: its edge products leave
        // 32 bits, and the far corners still answer correctly.
        vr_obj_t huge = construct(&vectorio_polygon_type,
                                  {{VR_QSTR_pixel_shader, pal},
                                   {VR_QSTR_points, points({{-32768, -32768}, {32767, -32768}, {-32768, 32767}})}});
        // The legs are 65535 long, so a product of two such differences is about 4.29 thousand
        // million, beyond what a signed 32-bit number holds.
        vectorio_vector_shape_t *h = drawable_of(huge);
        // The hypotenuse is x + y = -1, itself outside.
        EXPECT_TRUE(common_hal_vectorio_vector_shape_contains(h, -32000, 31000));
        // This pixel and the next stand on either side of the decision: coordinates summing to -2
        // are inside, and those summing to -1 are on the slanted edge, which is outside. A product
        // that lost its upper bits could flip either answer.
        EXPECT_TRUE(common_hal_vectorio_vector_shape_contains(h, 0, -2));
        EXPECT_FALSE(common_hal_vectorio_vector_shape_contains(h, 0, -1));
        EXPECT_FALSE(common_hal_vectorio_vector_shape_contains(h, -31000, 32000));
        EXPECT_FALSE(common_hal_vectorio_vector_shape_contains(h, 30000, 30000));
    });
}

// ---- refresh rectangles ----

std::vector<displayio_area_t> areas_of(displayio_group_t *g) {
    std::vector<displayio_area_t> out;
    // The null tail makes the returned list hold this group's areas alone. Nodes are copied by
    // value, so the result can be compared without following the links again; the next pointer
    // inside a copy is not used.
    for (displayio_area_t *a = displayio_group_get_refresh_areas(g, nullptr); a != nullptr; a = a->next) {
        out.push_back(*a);
    }
    return out;
}

::testing::AssertionResult areas_are(const std::vector<displayio_area_t> &got,
                                     std::initializer_list<std::initializer_list<int>> expect) {
    // The nested initializer lists cannot be indexed, so they are copied into vectors first. Each
    // expected rectangle must have four numbers, in the order x1, y1, x2, y2, with the second
    // corner just outside the area.
    std::vector<std::vector<int>> e;
    for (auto r : expect) {
        e.emplace_back(r);
    }
    bool same = got.size() == e.size();
    // The size comparison comes first and the loop stops as soon as same is false, so e is not
    // indexed when the two lists differ in length. Order counts: the same rectangles listed
    // differently do not match.
    for (size_t i = 0; same && i < got.size(); ++i) {
        same = got[i].x1 == e[i][0] && got[i].y1 == e[i][1] && got[i].x2 == e[i][2] && got[i].y2 == e[i][3];
    }
    if (same) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    // The failure text lists what was reported; gtest prints the expected braces itself from the
    // assertion's source text.
    r << "got";
    for (const displayio_area_t &a : got) {
        r << " (" << a.x1 << "," << a.y1 << "," << a.x2 << "," << a.y2 << ")";
    }
    return r;
}

// One shape goes through a chain of changes, and each step starts from the state the last one
// left. Calling displayio_group_finish_refresh between steps stands in for a completed refresh and
// clears what was reported, so leaving one out would let an older change leak into the next
// expectation.
TEST(VectorioShapes, ChangesReportOldAndNewRectangles) {
    board_run([] {
        display_session s;
        displayio_palette_t *pal = new_palette({0x123456, 0xFFFFFF});
        displayio_group_t *g = new_group(1, 0, 0);
        vr_obj_t rect = construct(&vectorio_rectangle_type, {{VR_QSTR_pixel_shader, VR_OBJ_FROM_PTR(pal)},
                                                            {VR_QSTR_width, num(10)}, {VR_QSTR_height, num(10)}});
        vectorio_vector_shape_t *d = drawable_of(rect);
        append(g, rect);
        EXPECT_TRUE(areas_are(areas_of(g), {{0, 0, 10, 10}}));
        displayio_group_finish_refresh(g);
        EXPECT_TRUE(areas_are(areas_of(g), {}));
        // One pixel to the right: one merged rectangle.
        common_hal_vectorio_vector_shape_set_x(d, 1);
        // The old box covers x 0 to 10 and the new one 1 to 11, so their union, 0 to 11, adds just
        // one column to either. Reporting them apart would send the nine shared columns twice.
        EXPECT_TRUE(areas_are(areas_of(g), {{0, 0, 11, 10}}));
        displayio_group_finish_refresh(g);
        // Far away: two rectangles, the vacated one first.
        common_hal_vectorio_vector_shape_set_location(d, 100, 40);
        // The vacated rectangle starts at x 1, the position from the last step, not at the
        // original 0. The boxes are far apart, and merging them would repaint the large area in
        // between.
        EXPECT_TRUE(areas_are(areas_of(g), {{1, 0, 11, 10}, {100, 40, 110, 50}}));
        displayio_group_finish_refresh(g);
        EXPECT_TRUE(areas_are(areas_of(g), {}));
        // Setting the same position changes nothing; a size change repaints
        // the union of the old and new boxes.
        common_hal_vectorio_vector_shape_set_location(d, 100, 40);
        EXPECT_TRUE(areas_are(areas_of(g), {}));
        // A negative width is stored as its absolute value. The shape shrinks from 10 to 4 columns
        // at an unchanged corner, so the union of both boxes is simply the old one, and the six
        // columns given up are repainted too.
        common_hal_vectorio_rectangle_set_width(VR_OBJ_CAST(vectorio_rectangle_t, rect), -4);
        EXPECT_EQ(common_hal_vectorio_rectangle_get_width(VR_OBJ_CAST(vectorio_rectangle_t, rect)), 4);
        EXPECT_TRUE(areas_are(areas_of(g), {{100, 40, 110, 50}}));
        displayio_group_finish_refresh(g);
        // Hiding repaints the shape's area once.
        common_hal_vectorio_vector_shape_set_hidden(d, true);
        // The box is now 4 wide, which shows that the last finish took over the new size and
        // dropped the old extent.
        EXPECT_TRUE(areas_are(areas_of(g), {{100, 40, 104, 50}}));
        displayio_group_finish_refresh(g);
        EXPECT_TRUE(areas_are(areas_of(g), {}));
        // Showing the shape again is itself a change, so it is finished at once to leave nothing
        // pending before the palette step.
        common_hal_vectorio_vector_shape_set_hidden(d, false);
        displayio_group_finish_refresh(g);
        // A palette change repaints the shape, and only until the refresh
        // that drew it (no tile grid shares this palette to clear it).
        common_hal_displayio_palette_set_color(pal, 0, 0x00FF00);
        EXPECT_TRUE(areas_are(areas_of(g), {{100, 40, 104, 50}}));
        displayio_group_finish_refresh(g);
        // Finishing the group also clears the mark on the palette. If it stayed set, the shape
        // would be repainted on each later refresh.
        EXPECT_FALSE(displayio_palette_needs_refresh(pal));
        EXPECT_TRUE(areas_are(areas_of(g), {}));
        // A group being hidden repaints its shapes.
        common_hal_displayio_group_set_hidden(g, true);
        EXPECT_TRUE(areas_are(areas_of(g), {{100, 40, 104, 50}}));
        displayio_group_finish_refresh(g);
        // The group is shown again and finished before the pop, so the area reported next can come
        // only from the removal.
        common_hal_displayio_group_set_hidden(g, false);
        displayio_group_finish_refresh(g);
        // Removing the shape leaves its last area to the group.
        common_hal_displayio_group_pop(g, 0);
        // The shape is no longer a member and cannot report for itself, so the group has to
        // remember the area that must be repainted.
        EXPECT_TRUE(areas_are(areas_of(g), {{100, 40, 104, 50}}));
        displayio_group_finish_refresh(g);
        EXPECT_TRUE(areas_are(areas_of(g), {}));
        // In a group with scale 2 the position is scaled, the size is not.
        displayio_group_t *scaled = new_group(2, 0, 0);
        // The location is set while the shape belongs to no group, and appending then works out
        // its area: the corner is 2 * 5 = 10 and 2 * 3 = 6, while the size stays 4 x 10 and gives
        // the far corner (14, 16).
        common_hal_vectorio_vector_shape_set_location(d, 5, 3);
        append(scaled, rect);
        EXPECT_TRUE(areas_are({d->current_area}, {{10, 6, 14, 16}}));
    });
}

// ---- scenes on the TFT ----

struct wire {
    // The receiving end of the simulated bus. It points at the rig's panel without owning it, so a
    // rig has to be in place before wire_send runs.
    sim_tft_panel *tft = nullptr;
    // Data bytes carry no hint of their meaning, so the last command decides whether they are
    // window bounds or something to pass on unread.
    uint8_t last_command = 0;
    std::vector<uint8_t> params;
    // Start and end of the current window, both included, as the panel receives them. They are
    // kept until the next window command replaces them, and one direction can change without the
    // other.
    int col[2] = {0, 0}, row[2] = {0, 0};
    std::set<std::pair<int, int>> sent;  // panel pixels inside the windows written
};
// The bus functions are plain functions that ignore the object they are handed, so their state
// lives here. The tft_rig constructor resets it, which means one rig can be in use at a time.
wire the_wire;

// The simulated bus has no lock and no hardware reset: it reports itself free and lets a transfer
// begin whenever asked. The one-bit panel's table reuses these same functions.
bool wire_reset(vr_obj_t) { return false; }
bool wire_free(vr_obj_t) { return true; }
bool wire_begin(vr_obj_t) { return true; }
void wire_end(vr_obj_t) {}
void wire_collect(vr_obj_t) {}
// Every byte goes to the panel simulation and is also decoded here to record which pixels were
// addressed. Those are two separate checks: the panel shows whether the picture is right, and the
// sent set shows whether more was transmitted than needed.
void wire_send(vr_obj_t, display_byte_type_t type, display_chip_select_behavior_t, const uint8_t *data, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        if (type == DISPLAY_COMMAND) {
            the_wire.tft->command(data[i]);
            the_wire.last_command = data[i];
            the_wire.params.clear();
            // The write command marks the whole current window as sent, before any pixel data
            // arrives. A window of columns 50 to 60 and rows 60 to 69 adds 110 pixels. The set
            // keeps one copy of a pixel, so it tells where was written, not how often.
            if (data[i] == 0x2C) {
                for (int y = the_wire.row[0]; y <= the_wire.row[1]; ++y) {
                    for (int x = the_wire.col[0]; x <= the_wire.col[1]; ++x) {
                        the_wire.sent.insert({x, y});
                    }
                }
            }
            continue;
        }
        the_wire.tft->data(data[i]);
        // The window commands carry big-endian 16-bit start and inclusive end.
        if (the_wire.last_command == 0x2A || the_wire.last_command == 0x2B) {
            the_wire.params.push_back(data[i]);
            // The window changes once four bytes have come, so a half-received command leaves the
            // old one in force. Bytes 0x00, 0x32, 0x00, 0x3C give 50 to 60. The byte count starts
            // again at the next command.
            if (the_wire.params.size() == 4) {
                int *w = the_wire.last_command == 0x2A ? the_wire.col : the_wire.row;
                w[0] = the_wire.params[0] << 8 | the_wire.params[1];
                w[1] = the_wire.params[2] << 8 | the_wire.params[3];
            }
        }
    }
}
// The entries are positional and must follow the order of the operations struct: reset, free,
// begin, send, end, collect.
const displayio_display_bus_ops_t wire_ops = {wire_reset, wire_free, wire_begin, wire_send, wire_end, wire_collect};

// Talks to the panel directly and not through wire_send, so nothing here counts as sent. The
// sequence is the same for every rotation, and it is to_panel that accounts for the turned picture
// when pixels are read back.
void tft_init(sim_tft_panel *panel) {
    panel->command(0x01);
    panel->command(0x11);
    panel->command(0x3A);
    panel->data(0x55);
    panel->command(0x36);
    panel->data(0x00);
    panel->command(0x29);
}

// What a TFT stores for an RGB888 colour sent as RGB565.
uint32_t through_rgb565(uint32_t c) {
    // Keeps the top 5, 6 and 5 bits of the channels, then widens each again by repeating its upper
    // bits in the freed low ones, so full intensity stays 0xFF. For example 0x102030 becomes 2, 8
    // and 6, and comes back as 0x102031.
    uint32_t r = (c >> 19) & 0x1F, g = (c >> 10) & 0x3F, b = (c >> 3) & 0x1F;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// The panel pixel a user pixel lands on; rotations turn the picture clockwise.
void to_panel(int rotation, int pw, int ph, int ux, int uy, int *px, int *py) {
    // pw and ph are the panel's own size, whatever the rotation. On a 320 x 240 panel turned by
    // 90, user pixel (0, 0) lands on (319, 0) and the opposite user corner (239, 319) on (0, 239).
    switch (rotation) {
        case 90: *px = pw - 1 - uy; *py = ux; break;
        case 180: *px = pw - 1 - ux; *py = ph - 1 - uy; break;
        case 270: *px = uy; *py = ph - 1 - ux; break;
        default: *px = ux; *py = uy; break;
    }
}

// One layer of the expected picture: the colour it shows at a user pixel, or
// nothing (transparent or outside).
using picture_layer = std::function<bool(int, int, uint32_t *)>;

uint32_t picture(const std::vector<picture_layer> &layers, int x, int y) {
    // Walks from the last layer down and stops at the first that shows something, as the last one
    // is on top. The test before the decrement lets the unsigned index end at 0 without wrapping,
    // and an empty list skips the loop.
    for (size_t i = layers.size(); i-- > 0;) {
        uint32_t c;
        // A layer may write a colour and still answer false, so the colour counts only together
        // with a true answer.
        if (layers[i](x, y, &c)) {
            return c;
        }
    }
    // Where no layer shows, the display is expected to be black, so the refresh has to paint
    // uncovered areas too.
    return 0;
}

// Makes a bitmap from a function of its pixel coordinates and shows it as one tile as large as the
// bitmap. The bitmap has 4 bits per pixel, so values up to 15 fit. The same function can then
// serve as the expected picture, shifted by the grid's position.
displayio_tilegrid_t *grid_of(int w, int h, int x, int y, const std::function<uint32_t(int, int)> &value,
                              displayio_palette_t *pal) {
    displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(b, (uint32_t)w, (uint32_t)h, 4);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            displayio_bitmap_write_pixel(b, (int16_t)i, (int16_t)j, value(i, j));
        }
    }
    displayio_tilegrid_t *g = vr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    common_hal_displayio_tilegrid_construct(g, VR_OBJ_FROM_PTR(b), 1, 1, VR_OBJ_FROM_PTR(pal), 1, 1, (uint16_t)w,
                                            (uint16_t)h, (uint16_t)x, (uint16_t)y, 0);
    return g;
}

// Joins a simulated panel, a display core and a bus into something that can be refreshed and
// compared. The members live inside the rig and the_wire points at its panel, so the rig must
// outlive its refreshes, and the tests detach the root group before it goes away.
struct tft_rig {
    sim_tft_panel panel;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    int pw, ph, rotation, uw, uh;
    tft_rig(int w, int h, int rot) : panel((unsigned)w, (unsigned)h, -1, -1), pw(w), ph(h), rotation(rot) {
        tft_init(&panel);
        // Clearing comes before setting the pointer, because the assignment overwrites the whole
        // struct. It drops the window and the sent pixels of an earlier rig.
        the_wire = wire();
        the_wire.tft = &panel;
        // A quarter turn swaps width and height for the user: a 320 x 240 panel becomes a picture
        // 240 wide and 320 high. The core is built with the user's size, the panel with its own.
        bool transposed = rot == 90 || rot == 270;
        uw = transposed ? h : w;
        uh = transposed ? w : h;
        displayio_display_core_construct(&core, (uint16_t)uw, (uint16_t)uh, (uint16_t)rot, 16, false, true, 1, false,
                                         true);
        // The window commands 0x2A and 0x2B have to match those that wire_send decodes, or the
        // sent set would stay at the default window. The small integer takes the place of a bus
        // object and is ignored by the wire functions.
        displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, 512, 512, 0, 0, 0x2A, 0x2B,
                                        DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, false, false, false, false);
    }
    bool refresh() {
        // Emptied first, so that afterwards the set holds the windows of this one refresh and can
        // be compared exactly.
        the_wire.sent.clear();
        return displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr);
    }
    // Up to five mismatches against the picture, reported.
    int compare(const std::vector<picture_layer> &layers) {
        // Goes through the picture in user coordinates and looks up the panel pixel for each. Both
        // loops stop at the fifth mismatch, so a wholly wrong picture does not flood the log, and
        // a result of 0 means the full picture matched.
        int mismatches = 0;
        for (int uy = 0; uy < uh && mismatches < 5; ++uy) {
            for (int ux = 0; ux < uw && mismatches < 5; ++ux) {
                int px, py;
                to_panel(rotation, pw, ph, ux, uy, &px, &py);
                uint32_t expect = through_rgb565(picture(layers, ux, uy));
                uint32_t got = panel.pixel((unsigned)px, (unsigned)py);
                if (got != expect) {
                    ADD_FAILURE() << "rotation " << rotation << " user (" << ux << "," << uy << ") expected "
                                  << std::hex << expect << " got " << got;
                    ++mismatches;
                }
            }
        }
        return mismatches;
    }
};

TEST(VectorioShapes, ScenesWithTileGridsInEveryRotation) {
    board_run([] {
        // Session, rig and scene are rebuilt for each rotation, so no area counts as already drawn
        // and the refresh must paint the full picture.
        for (int rotation : {0, 90, 180, 270}) {
            display_session s;
            tft_rig rig(320, 240, rotation);
            // Bottom: a striped background grid. Then a circle, a scaled group
            // holding a rectangle and a concave polygon (their positions scaled,
            // their sizes not), a rectangle whose colour is a transparent
            // palette entry, a circle through a colour converter, and on top a
            // checkered grid with a transparent colour over part of the circle.
            displayio_palette_t *bg_pal = new_palette({0x102030, 0xF0E0D0, 0x00FF00});
            // Blocks 6 wide and 10 high cycle through the three palette entries: pixel (13, 25)
            // gives 2 + 2 = 4, and 4 % 3 selects entry 1. The changing colours make a shift of the
            // grid visible.
            auto bg_value = [](int x, int y) { return (uint32_t)((x / 6 + y / 10) % 3); };
            displayio_palette_t *shape_pal = new_palette({0xFF0000, 0x0000FF, 0xFF000000, 0xFFFF00});
            displayio_palette_t *top_pal = new_palette({0xFF000000, 0xFFFFFF});
            auto top_value = [](int x, int y) { return (uint32_t)(((x / 4) + (y / 4)) % 2); };
            displayio_colorconverter_t *cc = vr_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
            // With a converter as shader, the shape's color_index is not a palette position but a
            // colour value in the input format chosen here.
            common_hal_displayio_colorconverter_construct(cc, false, DISPLAYIO_COLORSPACE_RGB565);
            vr_obj_t shader = VR_OBJ_FROM_PTR(shape_pal);

            displayio_group_t *root = new_group(1, 0, 0);
            append(root, VR_OBJ_FROM_PTR(grid_of(120, 90, 0, 0, bg_value, bg_pal)));
            append(root, construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, shader}, {VR_QSTR_radius, num(12)},
                                                          {VR_QSTR_x, num(40)}, {VR_QSTR_y, num(30)},
                                                          {VR_QSTR_color_index, num(1)}}));
            displayio_group_t *inner = new_group(2, 100, 20);
            append(inner, construct(&vectorio_rectangle_type, {{VR_QSTR_pixel_shader, shader}, {VR_QSTR_width, num(15)},
                                                              {VR_QSTR_height, num(10)}, {VR_QSTR_x, num(5)},
                                                              {VR_QSTR_y, num(3)}, {VR_QSTR_color_index, num(3)}}));
            append(inner, construct(&vectorio_polygon_type,
                                    {{VR_QSTR_pixel_shader, shader},
                                     {VR_QSTR_points, points({{0, 0}, {20, 0}, {20, 6}, {6, 6}, {6, 30}, {0, 30}})},
                                     {VR_QSTR_x, num(20)}, {VR_QSTR_y, num(10)}}));
            append(root, VR_OBJ_FROM_PTR(inner));
            append(root, construct(&vectorio_rectangle_type, {{VR_QSTR_pixel_shader, shader}, {VR_QSTR_width, num(30)},
                                                             {VR_QSTR_height, num(30)}, {VR_QSTR_x, num(20)},
                                                             {VR_QSTR_y, num(50)}, {VR_QSTR_color_index, num(2)}}));
            // RGB565 0x07E0 is pure green.
            append(root, construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, VR_OBJ_FROM_PTR(cc)},
                                                          {VR_QSTR_radius, num(6)}, {VR_QSTR_x, num(200)},
                                                          {VR_QSTR_y, num(150)}, {VR_QSTR_color_index, num(0x07E0)}}));
            append(root, VR_OBJ_FROM_PTR(grid_of(16, 16, 44, 24, top_value, top_pal)));
            // The scene is complete before it becomes the root, so the first refresh sees the
            // members in their final places.
            ASSERT_TRUE(displayio_display_core_set_root_group(&rig.core, root));

            // The entries follow the drawing order from bottom to top, which picture depends on.
            // The nested group has no entry of its own: its two shapes stand at its place, with
            // their positions already worked out on the display.
            std::vector<picture_layer> model = {
                [&](int x, int y, uint32_t *c) {
                    if (x >= 120 || y >= 90) {
                        return false;
                    }
                    *c = 0x102030;
                    uint32_t v = bg_value(x, y);
                    *c = v == 0 ? 0x102030 : v == 1 ? 0xF0E0D0 : 0x00FF00;
                    return true;
                },
                [](int x, int y, uint32_t *c) {
                    int dx = std::abs(x - 40), dy = std::abs(y - 30);
                    *c = 0x0000FF;
                    // The row test comes first and ends the expression for far rows, so the root
                    // is not taken of a negative number.
                    return dy <= 12 && dx <= std::max((int)std::floor(std::sqrt(144.0 - dy * dy) + 1e-9), 12 - dy);
                },
                // Group at (100, 20) scale 2: the rectangle's corner at
                // 100 + 2 * 5, 20 + 2 * 3, 15 x 10 pixels.
                [](int x, int y, uint32_t *c) {
                    *c = 0xFFFF00;
                    return x >= 110 && x < 125 && y >= 26 && y < 36;
                },
                // The L-shaped polygon's origin at 100 + 2 * 20, 20 + 2 * 10.
                [](int x, int y, uint32_t *c) {
                    int px = x - 140, py = y - 40;
                    *c = 0xFF0000;
                    return px >= 0 && py >= 0 && ((px < 20 && py < 6) || (px < 6 && py < 30));
                },
                // The transparent rectangle draws nothing.
                [](int, int, uint32_t *) { return false; },
                [](int x, int y, uint32_t *c) {
                    int dx = std::abs(x - 200), dy = std::abs(y - 150);
                    *c = 0x00FF00;
                    return dy <= 6 && dx <= std::max((int)std::floor(std::sqrt(36.0 - dy * dy) + 1e-9), 6 - dy);
                },
                [&](int x, int y, uint32_t *c) {
                    if (x < 44 || y < 24 || x >= 60 || y >= 40 || top_value(x - 44, y - 24) == 0) {
                        return false;
                    }
                    *c = 0xFFFFFF;
                    return true;
                },
            };
            gc_info_t before, after;
            // Memory is measured right around the refresh, after the scene and the expected layers
            // have been built, so a difference can come only from the refresh itself.
            gc_info(&before);
            ASSERT_TRUE(rig.refresh());
            gc_info(&after);
            EXPECT_EQ(before.used, after.used) << "a refresh must not allocate";
            // The panel must have accepted the whole stream without an entry in its log. The text
            // after the assertion is evaluated on failure alone, so front is not called on an
            // empty log.
            EXPECT_TRUE(rig.panel.log().empty()) << rig.panel.log().front();
            EXPECT_EQ(rig.compare(model), 0);
            // The core is part of this iteration's rig, so it lets go of the group before the rig
            // and then the session are destroyed.
            displayio_display_core_set_root_group(&rig.core, nullptr);
        }
    });
}

// The panel pixels of a set of user rectangles (x1, y1, x2, y2), in one rotation.
std::set<std::pair<int, int>> panel_pixels(const tft_rig &rig, std::initializer_list<std::initializer_list<int>> rects) {
    std::set<std::pair<int, int>> out;
    for (auto r : rects) {
        std::vector<int> v(r);
        // The far corner is excluded here, as in refresh areas, whereas the windows on the wire
        // include it. Mapping pixel by pixel makes the two comparable in any rotation without
        // turning the rectangles themselves.
        for (int y = v[1]; y < v[3]; ++y) {
            for (int x = v[0]; x < v[2]; ++x) {
                int px, py;
                to_panel(rig.rotation, rig.pw, rig.ph, x, y, &px, &py);
                out.insert({px, py});
            }
        }
    }
    return out;
}

// Each step changes the shape, updates the expected state, refreshes, and then checks both the
// pixels sent and the whole picture. Exact equality of the sent set catches too large an update as
// well as a missed one.
TEST(VectorioShapes, AMoveSendsOnlyTheOldAndNewAreas) {
    board_run([] {
        for (int rotation : {0, 90}) {
            display_session s;
            tft_rig rig(240, 240, rotation);
            displayio_palette_t *bg_pal = new_palette({0x203040, 0x405060});
            displayio_palette_t *pal = new_palette({0xFF00FF, 0x00FFFF});
            displayio_group_t *root = new_group(1, 0, 0);
            // Neighbouring pixels differ in colour, so a background restored one pixel off would
            // show up in the comparison.
            auto bg_value = [](int x, int y) { return (uint32_t)((x + y) % 2); };
            append(root, VR_OBJ_FROM_PTR(grid_of(240, 240, 0, 0, bg_value, bg_pal)));
            vr_obj_t rect = construct(&vectorio_rectangle_type, {{VR_QSTR_pixel_shader, VR_OBJ_FROM_PTR(pal)},
                                                                {VR_QSTR_width, num(10)}, {VR_QSTR_height, num(10)},
                                                                {VR_QSTR_x, num(50)}, {VR_QSTR_y, num(60)}});
            vectorio_vector_shape_t *d = drawable_of(rect);
            append(root, rect);
            ASSERT_TRUE(displayio_display_core_set_root_group(&rig.core, root));
            ASSERT_TRUE(rig.refresh());
            // The expected layers capture these by reference, so they must be brought up to date
            // after each change and before compare is called.
            int rx = 50, ry = 60;
            bool shown = true;
            std::vector<picture_layer> model = {
                [&](int x, int y, uint32_t *c) {
                    *c = bg_value(x, y) ? 0x405060 : 0x203040;
                    return true;
                },
                [&](int x, int y, uint32_t *c) {
                    *c = 0xFF00FF;
                    return shown && x >= rx && x < rx + 10 && y >= ry && y < ry + 10;
                },
            };
            EXPECT_EQ(rig.compare(model), 0);
            ASSERT_TRUE(rig.refresh());
            EXPECT_TRUE(the_wire.sent.empty()) << "nothing changed, nothing sent";

            common_hal_vectorio_vector_shape_set_x(d, 51);
            rx = 51;
            ASSERT_TRUE(rig.refresh());
            // The merged area is 11 x 10, or 110 pixels: the column left at x 50, the nine columns
            // shared by both positions and the new one at x 60.
            EXPECT_EQ(the_wire.sent, panel_pixels(rig, {{50, 60, 61, 70}})) << rotation;
            EXPECT_EQ(rig.compare(model), 0);

            common_hal_vectorio_vector_shape_set_location(d, 150, 20);
            rx = 150;
            ry = 20;
            ASSERT_TRUE(rig.refresh());
            // Two separate windows of 100 pixels each. One window around both would also contain
            // the untouched background between them and fail the equality.
            EXPECT_EQ(the_wire.sent, panel_pixels(rig, {{51, 60, 61, 70}, {150, 20, 160, 30}})) << rotation;
            EXPECT_EQ(rig.compare(model), 0);

            common_hal_vectorio_vector_shape_set_hidden(d, true);
            shown = false;
            ASSERT_TRUE(rig.refresh());
            EXPECT_EQ(the_wire.sent, panel_pixels(rig, {{150, 20, 160, 30}})) << rotation;
            EXPECT_EQ(rig.compare(model), 0);
            // A hidden shape must not go on reporting its area, so a second refresh without a
            // change sends nothing.
            ASSERT_TRUE(rig.refresh());
            EXPECT_TRUE(the_wire.sent.empty());

            // Back, and taken out of the group: the group repaints the area.
            common_hal_vectorio_vector_shape_set_hidden(d, false);
            shown = true;
            ASSERT_TRUE(rig.refresh());
            EXPECT_EQ(rig.compare(model), 0);
            // Its palette entry made transparent: the background shows through.
            common_hal_displayio_palette_make_transparent(pal, 0);
            shown = false;
            ASSERT_TRUE(rig.refresh());
            EXPECT_EQ(the_wire.sent, panel_pixels(rig, {{150, 20, 160, 30}})) << rotation;
            EXPECT_EQ(rig.compare(model), 0);
            ASSERT_TRUE(rig.refresh());
            EXPECT_TRUE(the_wire.sent.empty());
            // The expected colour is still 0xFF00FF, so making the entry opaque again has to bring
            // back the colour it had before it became transparent.
            common_hal_displayio_palette_make_opaque(pal, 0);
            shown = true;
            ASSERT_TRUE(rig.refresh());
            EXPECT_EQ(rig.compare(model), 0);
            // Index 1 is the rectangle, as the background grid was added first. The background
            // stays in the group and has to fill the vacated area.
            common_hal_displayio_group_pop(root, 1);
            shown = false;
            ASSERT_TRUE(rig.refresh());
            EXPECT_EQ(the_wire.sent, panel_pixels(rig, {{150, 20, 160, 30}})) << rotation;
            EXPECT_EQ(rig.compare(model), 0);
            displayio_display_core_set_root_group(&rig.core, nullptr);
        }
    });
}

// ---- a 1-bit OLED: pixels of a byte are vertical neighbours ----

sim_oled_panel *the_oled = nullptr;

void oled_send(vr_obj_t, display_byte_type_t type, display_chip_select_behavior_t, const uint8_t *data, uint32_t len) {
    // The I2C framing: data behind one 0x40 control byte, commands each
    // behind their own 0x80.
    std::vector<uint8_t> t;
    // The framing depends on the kind: three data bytes become a transfer of 4 bytes, three
    // commands one of 6. The bytes are collected first so that the panel gets the control bytes
    // and their content in one transfer.
    if (type == DISPLAY_DATA) {
        t.push_back(0x40);
        t.insert(t.end(), data, data + len);
    } else {
        for (uint32_t i = 0; i < len; ++i) {
            t.push_back(0x80);
            t.push_back(data[i]);
        }
    }
    the_oled->transfer(t.data(), t.size());
}
const displayio_display_bus_ops_t oled_ops = {wire_reset, wire_free, wire_begin, oled_send, wire_end, wire_collect};

TEST(VectorioShapes, OnAOneBitPanel) {
    board_run([] {
        display_session s;
        sim_oled_panel panel(128, 64);
        const uint8_t init[] = {0x00, 0xAE, 0x20, 0x00, 0xA8, 63, 0x8D, 0x14, 0xAF};
        panel.transfer(init, sizeof init);
        // Must be set before the refresh, because oled_send uses the pointer unchecked. The setup
        // bytes above go to the panel directly and do not need it.
        the_oled = &panel;
        displayio_display_core_t core;
        displayio_display_core_construct(&core, 128, 64, 0, 1, true, false, 1, false, false);
        displayio_display_bus_t bus;
        displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &oled_ops, 255, 255, 0, 0, 0x21, 0x22,
                                        DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, true, false, false, false);
        vr_obj_t pal = VR_OBJ_FROM_PTR(new_palette({0x000000, 0xFFFFFF}));
        displayio_group_t *root = new_group(1, 0, 0);
        // Odd positions and heights check the packing across byte rows.
        append(root, construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_radius, num(9)},
                                                      {VR_QSTR_x, num(21)}, {VR_QSTR_y, num(13)},
                                                      {VR_QSTR_color_index, num(1)}}));
        // The triangle covers rows 37 to 57, so it begins inside one group of eight rows and ends
        // inside another, and its slanted edge cuts through bytes in between.
        append(root, construct(&vectorio_polygon_type, {{VR_QSTR_pixel_shader, pal},
                                                       {VR_QSTR_points, points({{0, 0}, {30, 0}, {0, 21}})},
                                                       {VR_QSTR_x, num(60)}, {VR_QSTR_y, num(37)},
                                                       {VR_QSTR_color_index, num(1)}}));
        ASSERT_TRUE(displayio_display_core_set_root_group(&core, root));
        ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
        EXPECT_TRUE(panel.log().empty()) << panel.log().front();
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 128; ++x) {
                int dx = std::abs(x - 21), dy = std::abs(y - 13);
                // The circle covers rows 4 to 22 and so takes part in three groups of eight rows,
                // the first and last of them incompletely.
                bool in_circle =
                    dy <= 9 && dx <= std::max((int)std::floor(std::sqrt(81.0 - dy * dy) + 1e-9), 9 - dy);
                // Inside the triangle: strictly left of its hypotenuse from
                // (30, 0) to (0, 21): 21 x + 30 y < 630.
                int px = x - 60, py = y - 37;
                // Multiplied out to stay in whole numbers. At px 10, py 13 gives 600 and is
                // inside, while py 14 gives exactly 630, on the edge, and is outside.
                bool in_triangle = px >= 0 && py >= 0 && 21 * px + 30 * py < 630;
                ASSERT_EQ(panel.lit((unsigned)x, (unsigned)y), in_circle || in_triangle) << x << "," << y;
            }
        }
        displayio_display_core_set_root_group(&core, nullptr);
    });
}

TEST(VectorioShapes, InvalidArgumentsRaise) {
    board_run([] {
        display_session s;
        vr_obj_t pal = VR_OBJ_FROM_PTR(new_palette({0}));
        struct bad {
            const char *what;
            // The construction is wrapped in a function so that it runs inside display_raised,
            // which catches the exception and hands back its type. Building the object in the
            // table itself would raise before anything could catch it.
            std::function<void()> make;
            const vr_obj_type_t *raises;
        };
        const bad cases[] = {
            {"radius 0", [&] { construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_radius, num(0)}}); },
             &vr_type_ValueError},
            {"shader", [&] { construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, num(3)}, {VR_QSTR_radius, num(2)}}); },
             &vr_type_TypeError},
            {"width 0", [&] {
                 construct(&vectorio_rectangle_type,
                           {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_width, num(0)}, {VR_QSTR_height, num(1)}});
             }, &vr_type_ValueError},
            {"x range", [&] {
                 // 40000 is beyond 32767, the largest value of a signed 16-bit coordinate, and
                 // must be refused instead of wrapping to a negative position.
                 construct(&vectorio_rectangle_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_width, num(1)},
                                                      {VR_QSTR_height, num(1)}, {VR_QSTR_x, num(40000)}});
             }, &vr_type_ValueError},
            {"two points", [&] {
                 // Too few points is a TypeError, although a coordinate out of range further down
                 // is a ValueError. Scripts can tell the two apart, so the types are part of what
                 // is checked.
                 construct(&vectorio_polygon_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_points, points({{0, 0}, {1, 1}})}});
             }, &vr_type_TypeError},
            {"points tuple", [&] {
                 vr_obj_t t = vr_obj_new_tuple(0, nullptr);
                 construct(&vectorio_polygon_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_points, t}});
             }, &vr_type_TypeError},
            {"coordinate range", [&] {
                 construct(&vectorio_polygon_type, {{VR_QSTR_pixel_shader, pal},
                                                    {VR_QSTR_points, points({{0, 0}, {1, 40000}, {2, 0}})}});
             }, &vr_type_ValueError},
        };
        for (const bad &b : cases) {
            EXPECT_EQ(display_raised(b.make), b.raises) << b.what;
        }
        // A drawable's change event is set once.
        vr_obj_t c = construct(&vectorio_circle_type, {{VR_QSTR_pixel_shader, pal}, {VR_QSTR_radius, num(2)}});
        // Constructing the circle has already connected its change event, so even handing it the
        // event of its own drawable counts as a second time and is refused.
        EXPECT_EQ(display_raised([&] {
                      common_hal_vectorio_circle_set_on_dirty(VR_OBJ_CAST(vectorio_circle_t, c),
                                                              vectorio_vector_shape_dirty_event(drawable_of(c)));
                  }),
                  &vr_type_TypeError);
        // One group at a time.
        displayio_group_t *a = new_group(1, 0, 0), *b = new_group(1, 0, 0);
        append(a, c);
        EXPECT_EQ(display_raised([&] { append(b, c); }), &vr_type_ValueError);
        // The refused insertion must leave the second group as it was, without a half-added
        // member.
        EXPECT_EQ(common_hal_displayio_group_get_len(b), 0u);
        // Removing the shape from the first group ends the membership, and the same object is then
        // accepted by the second one.
        common_hal_displayio_group_pop(a, 0);
        append(b, c);
        EXPECT_EQ(common_hal_displayio_group_get_len(b), 1u);
    });
}

}  // namespace
