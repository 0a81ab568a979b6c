// The refresh engine end to end: scenes are rendered through the band loop
// onto the simulated panels (a MIPI-DCS TFT and a page-addressed OLED), whose
// framebuffers are compared pixel by pixel with pictures computed here from
// the scene's definition. Also checks the 512-byte band bound, that a refresh
// does not allocate, and the command streams the window setting produces.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <functional>
#include <vector>

#include "display_session.h"
#include "py/objlist.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/display_core.h"
#include "sim/panels/panels.h"

namespace {

// ---- a bus that hands the bytes straight to a panel model ----

struct wire {
    // At most one panel pointer is set in each test here, and the panel belongs to the test. With
    // both left null the bytes are only counted and recorded, which is enough for the
    // command-stream and band-size tests.
    sim_tft_panel *tft = nullptr;
    sim_oled_panel *oled = nullptr;
    // Longest single data-phase send, in bytes. The tests hold it to 512, so it covers window
    // arguments as well as pixels.
    size_t largest_data = 0;
    size_t data_sends = 0;
    size_t pixel_bytes = 0;
    size_t pixel_sends = 0;
    uint8_t last_command = 0;
    std::vector<uint8_t> commands;  // every command-phase byte, in order
    // Makes wire_free() and wire_begin() both answer false, which is how a test simulates a bus in
    // use by someone else.
    bool busy = false;
};
// The bus callbacks ignore the object they are passed, so their state lives in this one global. A
// test using the bus assigns a fresh wire() first; that also clears the panel pointer, which then
// has to be set again.
wire the_wire;

bool wire_reset(vr_obj_t) { return false; }
bool wire_free(vr_obj_t) { return !the_wire.busy; }
bool wire_begin(vr_obj_t) { return !the_wire.busy; }
void wire_end(vr_obj_t) {}
void wire_collect(vr_obj_t) {}
// Counts the bytes first and forwards them to the attached panel afterwards. A command send must
// carry at least one byte, because its last byte is kept as last_command.
void wire_send(vr_obj_t, display_byte_type_t type, display_chip_select_behavior_t, const uint8_t *data, uint32_t len) {
    if (type == DISPLAY_DATA) {
        the_wire.largest_data = std::max(the_wire.largest_data, (size_t)len);
        ++the_wire.data_sends;
        // Pixels follow the memory-write command (or, on the OLED, are all
        // the data there is).
        if (the_wire.last_command == 0x2C || the_wire.oled != nullptr) {
            ++the_wire.pixel_sends;
            the_wire.pixel_bytes += len;
        }
    } else {
        the_wire.commands.insert(the_wire.commands.end(), data, data + len);
        // Only the last byte matters for telling pixels from window arguments: data sent after
        // 0x2A or 0x2B is a coordinate and stays out of pixel_bytes, while data after 0x2C is
        // counted.
        the_wire.last_command = data[len - 1];
    }
    // This panel model takes one byte at a time, with the command or data phase chosen by the
    // method called, so a send of any length is simply unrolled.
    if (the_wire.tft != nullptr) {
        for (uint32_t i = 0; i < len; ++i) {
            if (type == DISPLAY_COMMAND) {
                the_wire.tft->command(data[i]);
            } else {
                the_wire.tft->data(data[i]);
            }
        }
    }
    if (the_wire.oled != nullptr) {
        // The I2C framing: data behind one 0x40 control byte, commands each
        // behind their own 0x80.
        std::vector<uint8_t> t;
        // Each send becomes one complete transfer with its own control bytes. Commands 0x21, 0x00
        // arrive as 0x80 0x21 0x80 0x00, while three data bytes arrive as four with a single 0x40
        // in front.
        if (type == DISPLAY_DATA) {
            t.push_back(0x40);
            t.insert(t.end(), data, data + len);
        } else {
            for (uint32_t i = 0; i < len; ++i) {
                t.push_back(0x80);
                t.push_back(data[i]);
            }
        }
        the_wire.oled->transfer(t.data(), t.size());
    }
}
// The initializer is positional: send comes fourth, ahead of end and collect, which is not the
// order in which the functions are defined above.
const displayio_display_bus_ops_t wire_ops = {wire_reset, wire_free, wire_begin, wire_send, wire_end, wire_collect};

// ---- an independent picture of a scene ----

struct layer {
    // Coordinates are absolute user pixels, so offsets and scales of enclosing groups must already
    // be worked in. grid_of() ignores these three fields and takes the grid's position separately.
    int x, y, scale;           // user position of the content origin and its scale
    int w, h;                  // bitmap size
    // Gives the palette index at a bitmap position, before any flip or transpose. Both picture()
    // and grid_of() call it, so the expected image and the real bitmap come from one definition.
    // The result must be a valid index into colors.
    std::function<uint32_t(int, int)> value;
    bool flip_x = false, flip_y = false, transpose = false;
    std::vector<uint32_t> colors;  // palette; 0xFF000000 marks transparent
};

// Colour a user pixel shows, top layer first; black where no layer draws.
uint32_t picture(const std::vector<layer> &layers, int ux, int uy) {
    // Walks from the last layer to the first, since later layers lie on top. Testing i before
    // decrementing it lets the unsigned index reach 0 without wrapping.
    for (size_t i = layers.size(); i-- > 0;) {
        const layer &l = layers[i];
        // Must come before the division below. Integer division rounds toward zero, so with scale
        // 3 a pixel one step left of the layer would give -1 / 3 = 0 and wrongly count as column
        // 0.
        if (ux < l.x || uy < l.y) {
            continue;
        }
        int cx = (ux - l.x) / l.scale, cy = (uy - l.y) / l.scale;
        // Transposing swaps the visible extent: a 6 x 3 bitmap at scale 3 covers 9 x 18 user
        // pixels instead of 18 x 9.
        int cw = l.transpose ? l.h : l.w, ch = l.transpose ? l.w : l.h;
        if (cx >= cw || cy >= ch) {
            continue;
        }
        // The swap is undone before the flips, so flips act on the bitmap's own axes. For a
        // transposed 6 x 3 layer with flip_x, the top left user pixel gives bx = 0, by = 0 and
        // then bx = 5.
        int bx = l.transpose ? cy : cx, by = l.transpose ? cx : cy;
        if (l.flip_x) {
            bx = l.w - 1 - bx;
        }
        if (l.flip_y) {
            by = l.h - 1 - by;
        }
        uint32_t c = l.colors[l.value(bx, by)];
        // A transparent colour moves on to the next layer down. If every layer is transparent or
        // misses the pixel, the loop runs out and the result is black.
        if (c & 0xFF000000) {
            continue;
        }
        return c;
    }
    return 0;
}

// What a TFT stores for an RGB888 colour sent as RGB565: each field widened
// back with its top bits repeated.
uint32_t through_rgb565(uint32_t c) {
    // Takes the top 5, 6 and 5 bits of the channels. For 0x808080 the fields are 16, 32 and 16,
    // which widen to 0x84, 0x82 and 0x84, so the panel is expected to hold 0x848284. Black and
    // full white come back unchanged.
    uint32_t r = (c >> 19) & 0x1F, g = (c >> 10) & 0x3F, b = (c >> 3) & 0x1F;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// The panel pixel a user pixel lands on, for a panel of pw x ph: rotations
// turn the picture clockwise.
void to_panel(int rotation, int pw, int ph, int ux, int uy, int *px, int *py) {
    // pw and ph are the panel's own dimensions, not the rotated user ones. On a 320 x 240 panel at
    // 90 degrees the user area is 240 x 320: user (0, 0) lands on panel (319, 0) and user (239,
    // 319) on (0, 239).
    switch (rotation) {
        case 90: *px = pw - 1 - uy; *py = ux; break;
        case 180: *px = pw - 1 - ux; *py = ph - 1 - uy; break;
        case 270: *px = uy; *py = ph - 1 - ux; break;
        default: *px = ux; *py = uy; break;
    }
}

// Creates an empty group. The offset x, y is in the parent's pixels and is not multiplied by the
// group's own scale; only the positions of its children are.
displayio_group_t *new_group(uint32_t scale, int16_t x, int16_t y) {
    displayio_group_t *g = vr_obj_malloc(displayio_group_t, &displayio_group_type);
    displayio_group_construct(g, VR_OBJ_CAST(vr_obj_list_t, vr_obj_new_list(0, nullptr)), scale, x, y);
    return g;
}

// Builds the bitmap, palette and single-tile grid that correspond to a layer. Position comes from
// gx and gy in the parent group's units. The two output pointers may be null when the caller won't
// change the bitmap or palette later.
displayio_tilegrid_t *grid_of(const layer &l, int16_t gx, int16_t gy, displayio_bitmap_t **bitmap_out,
                              displayio_palette_t **palette_out) {
    displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    // Four bits per pixel, so a layer's value function may return indices from 0 to 15 only.
    common_hal_displayio_bitmap_construct(b, (uint32_t)l.w, (uint32_t)l.h, 4);
    for (int y = 0; y < l.h; ++y) {
        for (int x = 0; x < l.w; ++x) {
            displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, l.value(x, y));
        }
    }
    displayio_palette_t *p = vr_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(p, (uint16_t)l.colors.size(), false);
    for (size_t i = 0; i < l.colors.size(); ++i) {
        // The marker is a convention of this test, not a colour, so it becomes a transparency call
        // on that index and is never passed to set_color.
        if (l.colors[i] & 0xFF000000) {
            common_hal_displayio_palette_make_transparent(p, (uint32_t)i);
        } else {
            common_hal_displayio_palette_set_color(p, (uint32_t)i, l.colors[i]);
        }
    }
    displayio_tilegrid_t *g = vr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    common_hal_displayio_tilegrid_construct(g, VR_OBJ_FROM_PTR(b), 1, 1, VR_OBJ_FROM_PTR(p), 1, 1, (uint16_t)l.w,
                                            (uint16_t)l.h, (uint16_t)gx, (uint16_t)gy, 0);
    common_hal_displayio_tilegrid_set_flip_x(g, l.flip_x);
    common_hal_displayio_tilegrid_set_flip_y(g, l.flip_y);
    common_hal_displayio_tilegrid_set_transpose_xy(g, l.transpose);
    if (bitmap_out) {
        *bitmap_out = b;
    }
    if (palette_out) {
        *palette_out = p;
    }
    return g;
}

// Brings the panel out of reset and sleep, selects 16 bits per pixel (0x55), leaves the memory
// access order at its default and turns the display on. The order byte stays 0 for every rotation,
// so the rotation has to come from the rendering.
void tft_init(sim_tft_panel *panel) {
    panel->command(0x01);
    panel->command(0x11);
    panel->command(0x3A);
    panel->data(0x55);
    panel->command(0x36);
    panel->data(0x00);
    panel->command(0x29);
}

struct tft_case {
    int pw, ph, rotation;
};

TEST(DisplayRefresh, ScenesOnTheTftInEveryRotation) {
    board_run([] {
        for (const tft_case &tc : {tft_case{240, 240, 0}, tft_case{240, 240, 90}, tft_case{320, 240, 180},
                                   tft_case{320, 240, 270}, tft_case{320, 240, 90}}) {
            display_session s;
            sim_tft_panel panel((unsigned)tc.pw, (unsigned)tc.ph, -1, -1);
            tft_init(&panel);
            the_wire = wire();
            the_wire.tft = &panel;
            bool transposed = tc.rotation == 90 || tc.rotation == 270;
            // The core is built with the size as the user sees it, while the panel keeps its
            // physical size. A 320 x 240 panel at 90 or 270 degrees therefore gets a 240 x 320
            // core.
            uint16_t uw = (uint16_t)(transposed ? tc.ph : tc.pw), uh = (uint16_t)(transposed ? tc.pw : tc.ph);
            displayio_display_core_t core;
            displayio_display_core_construct(&core, uw, uh, (uint16_t)tc.rotation, 16, false, true, 1, false, true);
            displayio_display_bus_t bus;
            displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, 256, 256, 0, 0, 0x2A, 0x2B,
                                            DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, false, false, false, false);
            // Scene: a striped background, a nested group with scale 3 holding a
            // flipped and a transposed grid, and a top grid with a transparent
            // index showing the layers below.
            std::vector<layer> model;
            layer bg{0, 0, 1, 60, 40, [](int x, int y) { return (uint32_t)((x / 6 + y / 10) % 3); }, false, false, false, {}};
            bg.colors = {0x102030, 0xF0E0D0, 0x00FF00};
            // The origin is the inner group's offset plus three times the grid's position: 30 + 15
            // = 45 and 50 + 6 = 56. These numbers must stay in step with new_group(3, 30, 50) and
            // the grid position 5, 2 below.
            layer flipped{30 + 3 * 5, 50 + 3 * 2, 3, 7, 5, [](int x, int y) { return (uint32_t)((x + 2 * y) % 4); }, false, false, false, {}};
            flipped.flip_x = true;
            flipped.flip_y = true;
            flipped.colors = {0xFF0000, 0x0000FF, 0xFFFF00, 0x00FFFF};
            layer transposed_l{30 + 3 * 20, 50 + 3 * 1, 3, 6, 3, [](int x, int y) { return (uint32_t)(x > y ? 1 : 2); }, false, false, false, {}};
            transposed_l.transpose = true;
            transposed_l.flip_x = true;
            transposed_l.colors = {0, 0xFF00FF, 0x808080};
            layer top{100, 5, 1, 30, 30, [](int x, int y) { return (uint32_t)(((x / 5) + (y / 5)) % 2); }, false, false, false, {}};
            top.colors = {0xFF000000, 0xFFFFFF};
            // The order here is the drawing order, bottom first, and must match the order in which
            // the grids are inserted into the groups below.
            model = {bg, flipped, transposed_l, top};

            displayio_group_t *root = new_group(1, 0, 0);
            displayio_group_t *inner = new_group(3, 30, 50);
            common_hal_displayio_group_insert(root, 0, VR_OBJ_FROM_PTR(grid_of(bg, 0, 0, nullptr, nullptr)));
            common_hal_displayio_group_insert(inner, 0, VR_OBJ_FROM_PTR(grid_of(flipped, 5, 2, nullptr, nullptr)));
            common_hal_displayio_group_insert(inner, 1, VR_OBJ_FROM_PTR(grid_of(transposed_l, 20, 1, nullptr, nullptr)));
            common_hal_displayio_group_insert(root, 1, VR_OBJ_FROM_PTR(inner));
            common_hal_displayio_group_insert(root, 2, VR_OBJ_FROM_PTR(grid_of(top, 100, 5, nullptr, nullptr)));
            ASSERT_TRUE(displayio_display_core_set_root_group(&core, root));

            gc_info_t before, after;
            // The two readings enclose only the refresh. All groups, grids, bitmaps and palettes
            // are allocated before the first one, so any difference comes from rendering or
            // sending.
            gc_info(&before);
            ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
            gc_info(&after);
            EXPECT_EQ(before.used, after.used) << "a refresh must not allocate";
            EXPECT_LE(the_wire.largest_data, 512u);
            // The first refresh after setting a root group covers the whole panel, including areas
            // no grid touches: 240 x 240 x 2 = 115200 bytes, or 153600 for 320 x 240.
            EXPECT_EQ(the_wire.pixel_bytes, (size_t)tc.pw * tc.ph * 2);
            // The message after << is evaluated only when the check fails, so front() is never
            // called on an empty log.
            EXPECT_TRUE(panel.log().empty()) << panel.log().front();

            int mismatches = 0;
            // Both loop conditions test the count, so the entire scan ends after five differences
            // instead of reporting tens of thousands of pixels.
            for (int uy = 0; uy < uh && mismatches < 5; ++uy) {
                for (int ux = 0; ux < uw && mismatches < 5; ++ux) {
                    int px, py;
                    to_panel(tc.rotation, tc.pw, tc.ph, ux, uy, &px, &py);
                    uint32_t expect = through_rgb565(picture(model, ux, uy));
                    uint32_t got = panel.pixel((unsigned)px, (unsigned)py);
                    if (got != expect) {
                        ADD_FAILURE() << "rotation " << tc.rotation << " panel " << tc.pw << "x" << tc.ph << " user ("
                                      << ux << "," << uy << ") expected " << std::hex << expect << " got " << got;
                        ++mismatches;
                    }
                }
            }
            // Detaches the scene while the core, a local variable of this loop body, still exists.
            displayio_display_core_set_root_group(&core, nullptr);
        }
    });
}

TEST(DisplayRefresh, PartialRefreshSendsOnlyTheDirtyWindow) {
    board_run([] {
        display_session s;
        sim_tft_panel panel(240, 240, -1, -1);
        tft_init(&panel);
        the_wire = wire();
        the_wire.tft = &panel;
        displayio_display_core_t core;
        displayio_display_core_construct(&core, 240, 240, 0, 16, false, true, 1, false, true);
        displayio_display_bus_t bus;
        displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, 256, 256, 0, 0, 0x2A, 0x2B,
                                        DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, false, false, false, false);
        std::vector<uint32_t> pixels(40 * 30, 0);
        // The lambda captures pixels by reference, so changing the vector changes the expected
        // picture at once. The real bitmap is a separate copy, so each change below is made twice:
        // in the vector and through set_pixel.
        layer l{20, 10, 2, 40, 30, [&](int x, int y) { return pixels[y * 40 + x]; }, false, false, false, {}};
        l.colors = {0x000080, 0xFFFFFF, 0x00FF00};
        displayio_bitmap_t *bitmap;
        displayio_palette_t *palette;
        displayio_group_t *root = new_group(2, 0, 0);
        // The same image at scale 1, because the group supplies the scale: grid position 10, 5 in
        // a group of scale 2 gives the origin 20, 10 used by the model.
        displayio_tilegrid_t *grid = grid_of({0, 0, 1, 40, 30, l.value, false, false, false, l.colors}, 10, 5,
                                             &bitmap, &palette);
        common_hal_displayio_group_insert(root, 0, VR_OBJ_FROM_PTR(grid));
        ASSERT_TRUE(displayio_display_core_set_root_group(&core, root));
        ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
        // Nothing changed: nothing is sent.
        the_wire = wire();
        // The fresh wire drops the counts of the first full refresh. The panel object is the same
        // one, so its framebuffer still holds that image.
        the_wire.tft = &panel;
        ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
        // Counts all data sends, so not even window coordinates may go out when nothing is dirty.
        EXPECT_EQ(the_wire.data_sends, 0u);
        // One bitmap pixel: a 2 x 2 window at the scaled position.
        pixels[7 * 40 + 3] = 2;
        common_hal_displayio_bitmap_set_pixel(bitmap, 3, 7, 2);
        ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
        EXPECT_EQ(the_wire.pixel_bytes, 8u);  // 2 x 2 pixels of 2 bytes
        const std::vector<uint8_t> window = {0x2A, 0x2B, 0x2C};
        // Coordinates travel in the data phase on this bus, so only the three command bytes show
        // here. The list has been collecting since the idle refresh, so the match also proves that
        // refresh sent no commands.
        EXPECT_EQ(the_wire.commands, window);
        // Checks the full panel and not just the window, which would reveal pixels written in the
        // wrong place. Bitmap pixel (3, 7) should appear at x 26 to 27, y 24 to 25.
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 240; ++x) {
                ASSERT_EQ(panel.pixel((unsigned)x, (unsigned)y), through_rgb565(picture({l}, x, y))) << x << "," << y;
            }
        }
        // Busy bus: nothing happens, the change stays pending for the next try.
        pixels[0] = 1;
        common_hal_displayio_bitmap_set_pixel(bitmap, 0, 0, 1);
        the_wire.busy = true;
        EXPECT_FALSE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
        the_wire.busy = false;
        ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
        // Bitmap pixel (0, 0) covers user pixels 20 to 21 in each of rows 10 and 11, so x = 20
        // must now be white while x = 22 belongs to its neighbour and keeps the old colour.
        EXPECT_EQ(panel.pixel(20, 10), through_rgb565(0xFFFFFF));
        EXPECT_EQ(panel.pixel(22, 10), through_rgb565(0x000080));
        displayio_display_core_set_root_group(&core, nullptr);
    });
}

// Reproduces the dither noise the converter is expected to use. The unsigned products wrap modulo
// 2^32 and the mask keeps 31 bits, so the quotient is below 1 and the result lies between 0 and
// 254. For n = 0 the result is 163.
uint32_t noise(uint32_t n) {
    n ^= n >> 13;
    uint32_t m = (n * (n * n * 60493u + 19990303u) + 1376312589u) & 0x7FFFFFFFu;
    return (uint32_t)((double)m / 2147483648.0 * 255.0);
}

TEST(DisplayRefresh, DitheredColorConverterOnTheTft) {
    board_run([] {
        display_session s;
        sim_tft_panel panel(240, 240, -1, -1);
        tft_init(&panel);
        the_wire = wire();
        the_wire.tft = &panel;
        displayio_display_core_t core;
        displayio_display_core_construct(&core, 240, 240, 0, 16, false, true, 1, false, true);
        displayio_display_bus_t bus;
        displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, 256, 256, 0, 0, 0x2A, 0x2B,
                                        DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, false, false, false, false);
        displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(b, 64, 16, 32);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Red rises by 4 per column up to 252 and green by 16 per row up to 240, with blue
                // constant. A depth of 32 bits lets the bitmap hold the colour itself instead of a
                // palette index.
                displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, (uint32_t)(x * 4) << 16 | (uint32_t)(y * 16) << 8 | 0x43);
            }
        }
        displayio_colorconverter_t *cc = vr_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(cc, true, DISPLAYIO_COLORSPACE_RGB888);
        displayio_tilegrid_t *g = vr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
        common_hal_displayio_tilegrid_construct(g, VR_OBJ_FROM_PTR(b), 1, 1, VR_OBJ_FROM_PTR(cc), 1, 1, 64, 16, 0, 0, 0);
        displayio_group_t *root = new_group(1, 0, 0);
        common_hal_displayio_group_insert(root, 0, VR_OBJ_FROM_PTR(g));
        ASSERT_TRUE(displayio_display_core_set_root_group(&core, root));
        ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                // The masks match the bits RGB565 drops: three for red and blue, two for green.
                // Blue 0x43 is 67, field 8; noise of 5 or more lifts it to 72, field 9. The offset
                // 33 in x for green and in y for blue gives each channel its own noise.
                uint32_t r = x * 4 + (noise(x + y * 0xFFFF) & 7);
                uint32_t gr = y * 16 + (noise(x + 33 + y * 0xFFFF) & 3);
                uint32_t bl = 0x43 + (noise(x + (y + 33) * 0xFFFF) & 7);
                // Needed for the last column: red is 252 there, and adding up to 7 would reach 259
                // and spill out of the channel.
                r = r > 255 ? 255 : r;
                gr = gr > 255 ? 255 : gr;
                bl = bl > 255 ? 255 : bl;
                ASSERT_EQ(panel.pixel(x, y), through_rgb565(r << 16 | gr << 8 | bl)) << x << "," << y;
            }
        }
        displayio_display_core_set_root_group(&core, nullptr);
    });
}

TEST(DisplayRefresh, OledPagesOverI2c) {
    board_run([] {
        for (unsigned ph : {64u, 32u}) {
            display_session s;
            sim_oled_panel panel(128, ph);
            // The leading 0x00 marks everything after it as commands, so one transfer carries the
            // whole setup. Only the ph - 1 byte differs between the two panel heights.
            const uint8_t init[] = {0x00, 0xAE, 0x20, 0x00, 0xA8, (uint8_t)(ph - 1), 0x8D, 0x14, 0xAF};
            panel.transfer(init, sizeof init);
            the_wire = wire();
            the_wire.oled = &panel;
            displayio_display_core_t core;
            displayio_display_core_construct(&core, 128, (uint16_t)ph, 0, 1, true, false, 1, false, false);
            displayio_display_bus_t bus;
            // The first flag after the command codes sends the window bounds as commands. That
            // matters for the byte count below, since wire_send() treats all data on the OLED as
            // pixels.
            displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, 255, 255, 0, 0, 0x21, 0x22,
                                            DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, true, false, false, false);
            layer l{3, 5, 2, 40, 12, [](int x, int y) { return (uint32_t)((x * 7 + y * 3) % 5 == 0); }, false, false, false, {}};
            l.colors = {0x000000, 0xFFFFFF};
            displayio_group_t *root = new_group(2, 0, 0);
            common_hal_displayio_group_insert(root, 0, VR_OBJ_FROM_PTR(grid_of({0, 0, 1, 40, 12, l.value, false, false, false, l.colors}, 1, 2, nullptr, nullptr)));
            // The 1-bit layer sits x 3, y 5 below a 2-scaled group: the grid's
            // own 1, 2 scaled (the odd offsets check the byte alignment).
            l.x = 2;
            // The layer now covers rows 4 to 27. It starts and ends in the middle of an 8-row
            // page, so the first and last pages mix its pixels with background in the same bytes.
            l.y = 4;
            ASSERT_TRUE(displayio_display_core_set_root_group(&core, root));
            ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
            EXPECT_LE(the_wire.largest_data, 512u);
            // One bit per pixel gives 1024 bytes for 64 rows and 512 for 32.
            EXPECT_EQ(the_wire.pixel_bytes, 128u * ph / 8);
            EXPECT_TRUE(panel.log().empty()) << panel.log().front();
            for (unsigned y = 0; y < ph; ++y) {
                for (unsigned x = 0; x < 128; ++x) {
                    bool expect = picture({l}, (int)x, (int)y) == 0xFFFFFF;
                    ASSERT_EQ(panel.lit(x, y), expect) << ph << ": " << x << "," << y;
                }
            }
            displayio_display_core_set_root_group(&core, nullptr);
        }
    });
}

TEST(DisplayRefresh, WindowCommandBytes) {
    // No panel is attached: the region call is made directly and only the recorded command bytes
    // are compared.
    board_run([] {
        display_session s;
        the_wire = wire();
        displayio_display_core_t core;
        displayio_display_core_construct(&core, 320, 240, 0, 16, false, true, 1, false, true);
        struct row {
            uint16_t ram;
            int16_t colstart;
            bool little;
            bool as_commands;
            std::vector<uint8_t> expect;  // command-phase bytes of the column and row windows
        };
        // The area's far edges are exclusive, so 10 x 5 ends at column 9 and row 4. A RAM size of
        // 255 gives one byte per bound and 256 gives two. The column start is added to both column
        // bounds: 300 and 309 are 0x012C and 0x0135, low byte first in the little-endian row. In
        // the last row the bounds go out as data and leave only the commands.
        const row rows[] = {
            {255, 2, false, true, {0x2A, 2, 11, 0x2B, 0, 4}},
            {256, 0, false, true, {0x2A, 0x00, 0x00, 0x00, 0x09, 0x2B, 0x00, 0x00, 0x00, 0x04}},
            {256, 300, true, true, {0x2A, 0x2C, 0x01, 0x35, 0x01, 0x2B, 0x00, 0x00, 0x04, 0x00}},
            {256, 0, false, false, {0x2A, 0x2B}},
        };
        for (const row &r : rows) {
            displayio_display_bus_t bus;
            displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, r.ram, r.ram, r.colstart, 0,
                                            0x2A, 0x2B, DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, r.as_commands, false,
                                            false, r.little);
            // The wire is created once for all rows, so the list must be emptied before each
            // window.
            the_wire.commands.clear();
            displayio_area_t a = {0, 0, 10, 5, nullptr};
            displayio_display_bus_set_region_to_update(&bus, &core, &a);
            EXPECT_EQ(the_wire.commands, r.expect) << r.ram << " " << r.colstart;
        }
        // Page addressing: column nibbles and the page byte.
        displayio_display_core_t mono;
        displayio_display_core_construct(&mono, 64, 128, 0, 1, true, false, 1, false, false);
        displayio_display_bus_t sh;
        displayio_display_bus_construct(&sh, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, 255, 255, 0, 0, 0x21, 0x22,
                                        DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, true, false, true, false);
        the_wire.commands.clear();
        // Column 0x25 is split into 0x10 | 2 and 0x00 | 5, and row 24 is page 24 / 8 = 3, giving
        // 0xB0 | 3. The third flag of the bus selects this form, in which the 0x21 and 0x22 codes
        // are not sent.
        displayio_area_t a = {0x25, 24, 64, 32, nullptr};
        displayio_display_bus_set_region_to_update(&sh, &mono, &a);
        const std::vector<uint8_t> page = {0x12, 0x05, 0xB3};
        EXPECT_EQ(the_wire.commands, page);
    });
}

TEST(DisplayRefresh, BandsStayInTheBufferForWidePanels) {
    board_run([] {
        display_session s;
        struct row {
            uint16_t w, h, depth;
            bool share_row;
        };
        // The sizes push on the 512-byte limit from several sides. A row of 1000 pixels at 16 bits
        // is 2000 bytes and one of 600 at 24 bits is 1800, so rows must be split; at 1024 pixels
        // and 1 bit, even a single 8-row page is 1024 bytes.
        for (const row &r : {row{240, 135, 16, true}, row{1000, 4, 16, true}, row{128, 64, 1, false},
                             row{1024, 16, 1, false}, row{600, 3, 24, true}}) {
            the_wire = wire();
            displayio_display_core_t core;
            displayio_display_core_construct(&core, r.w, r.h, 0, r.depth, r.depth < 8, r.share_row, 1, false, true);
            displayio_display_bus_t bus;
            displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, 256, 256, 0, 0, 0x2A, 0x2B,
                                            DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, false, false, false, false);
            // An empty group is enough, because the first refresh still sends every pixel of the
            // area.
            displayio_group_t *root = new_group(1, 0, 0);
            ASSERT_TRUE(displayio_display_core_set_root_group(&core, root));
            ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
            EXPECT_LE(the_wire.largest_data, 512u) << r.w << "x" << r.h;
            // Multiplies before dividing by 8, as a depth of 1 divided first would give 0. The 128
            // x 64 case is 8192 bits, or 1024 bytes.
            size_t total = (size_t)r.w * r.h * r.depth / 8;
            EXPECT_EQ(the_wire.pixel_bytes, total) << r.w << "x" << r.h;
            if (r.w == 240) {
                EXPECT_EQ(the_wire.pixel_sends, 135u);  // one 480-byte row per band
            }
            if (r.w == 128) {
                EXPECT_EQ(the_wire.pixel_sends, 2u);  // two bands of 32 rows
            }
            displayio_display_core_set_root_group(&core, nullptr);
        }
    });
}

// Drives the panel models directly, without a board or bus, because only their handling of bad
// input is tested.
TEST(DisplayPanels, MalformedStreamsAreLoggedNotFatal) {
    sim_tft_panel tft(240, 240, -1, -1);
    tft.data(0x12);        // data before any command
    tft.command(0xE7);     // unknown command
    tft.command(0x2A);     // window outside the panel
    // Start 0 and end 0x0100 = 256, beyond the last column, 239.
    for (uint8_t b : {0x00, 0x00, 0x01, 0x00}) {
        tft.data(b);
    }
    tft.data(0x55);        // one parameter too many
    tft.command(0x2B);     // cut short
    tft.data(0x00);
    tft.command(0x2C);
    // The 7 surplus bytes are three and a half pixels, so the stream both runs past the window and
    // stops halfway through a pixel.
    for (int i = 0; i < 240 * 240 * 2 + 7; ++i) {  // more pixels than the window: wraps
        tft.data(0xFF);
    }
    // One entry for each of the five protocol errors marked above; the surplus pixels add none.
    EXPECT_EQ(tft.log().size(), 5u);
    sim_oled_panel oled(128, 32);
    const uint8_t bad[] = {0x00, 0x22, 0x00, 0x07, 0x21, 0x00};  // 8 pages on a 4-page panel, then cut short
    oled.transfer(bad, sizeof bad);
    EXPECT_EQ(oled.log().size(), 2u);
    // The data that follows the two errors must still be drawn, which shows that the panel carries
    // on after a bad command.
    const uint8_t data[] = {0x40, 0xFF, 0xFF};
    oled.transfer(data, sizeof data);
    EXPECT_TRUE(oled.lit(0, 0));
}

}  // namespace

namespace {

// Reads a PNG back with libpng: RGB888 rows.

bool read_png(const char *path, unsigned *w, unsigned *h, std::vector<uint8_t> *rgb) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before the first read call.
    // A jump skips destructors, which is why the pixel buffer belongs to the caller and the locals
    // are plain handles, assigned before this point and unchanged since.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    *w = png_get_image_width(png, info);
    *h = png_get_image_height(png, info);
    // Rows are read into exactly 3 bytes per pixel, so a file with an alpha channel or 16-bit
    // samples would overrun the buffer. For such files no row is read.
    bool ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
    rgb->assign((size_t)*w * *h * 3, 0);
    for (unsigned y = 0; ok && y < *h; ++y) {
        png_read_row(png, rgb->data() + (size_t)y * *w * 3, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return ok;
}

TEST(DisplayPanels, PngOfEveryPanelAfterARefresh) {
    board_run([] {
        display_session s;
        sim_tft_panel tft(320, 240, -1, -1);
        tft_init(&tft);
        sim_oled_panel oled(128, 32);
        const uint8_t on[] = {0x00, 0xAF, 0x20, 0x00};
        oled.transfer(on, sizeof on);
        // The list holds plain pointers to panels on this stack, so it is emptied of earlier
        // entries here and cleared again before the panels go away.
        sim_panels().clear();
        sim_panels().push_back(&tft);
        sim_panels().push_back(&oled);
        the_wire = wire();
        // Only the TFT receives the refresh. The OLED is just switched on, so its PNG is checked
        // for size and not for content.
        the_wire.tft = &tft;
        displayio_display_core_t core;
        displayio_display_core_construct(&core, 320, 240, 0, 16, false, true, 1, false, true);
        displayio_display_bus_t bus;
        displayio_display_bus_construct(&bus, VR_OBJ_NEW_SMALL_INT(0), &wire_ops, 256, 256, 0, 0, 0x2A, 0x2B,
                                        DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, false, false, false, false);
        layer l{7, 9, 4, 5, 3, [](int x, int y) { return (uint32_t)((x + y) % 3); }, false, false, false,
                {0xFF0000, 0x00FF00, 0x0000FF}};
        displayio_group_t *root = new_group(4, 7, 9);
        common_hal_displayio_group_insert(
            root, 0, VR_OBJ_FROM_PTR(grid_of({0, 0, 1, 5, 3, l.value, false, false, false, l.colors}, 0, 0, nullptr, nullptr)));
        ASSERT_TRUE(displayio_display_core_set_root_group(&core, root));
        std::string base = ::testing::TempDir() + "display_panels.png";
        std::string why;
        ASSERT_TRUE(displayio_display_refresh_bus_panel(&core, &bus, 0x2C, nullptr));
        ASSERT_TRUE(sim_panels_write_png(base, &why)) << why;
        unsigned w, h;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(read_png(base.c_str(), &w, &h, &rgb));
        ASSERT_EQ(w, 320u);
        ASSERT_EQ(h, 240u);
        for (unsigned y = 0; y < h; ++y) {
            for (unsigned x = 0; x < w; ++x) {
                // The PNG is expected to show what the panel stores, so the colours go through the
                // RGB565 round trip here as well.
                uint32_t c = through_rgb565(picture({l}, (int)x, (int)y));
                const uint8_t *p = &rgb[((size_t)y * w + x) * 3];
                ASSERT_EQ((uint32_t)(p[0] << 16 | p[1] << 8 | p[2]), c) << x << "," << y;
            }
        }
        // The second panel goes beside the first, with its own name.
        std::string second = ::testing::TempDir() + "display_panels-1.png";
        ASSERT_TRUE(read_png(second.c_str(), &w, &h, &rgb));
        EXPECT_EQ(w, 128u);
        EXPECT_EQ(h, 32u);
        sim_panels().clear();
        displayio_display_core_set_root_group(&core, nullptr);
    });
}

}  // namespace
