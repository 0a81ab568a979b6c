// The pixel pipeline below the refresh engine: colour arithmetic, bitmap
// storage layout and dirty tracking, area arithmetic, palette and converter
// caches, and tile grids filling a band buffer. Expected values are worked out
// here from the formats' definitions, not from the code under test.
#include <gtest/gtest.h>

#include <vector>

#include "display_session.h"
#include "py/objlist.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

namespace {

// Builds a 16-bit colour record with the two bytes of each pixel exchanged, so red 0xF800 comes
// out as 0x00F8. The empty braces zero the other fields first, leaving greyscale and the special
// ink modes off.
_displayio_colorspace_t rgb565_swapped() {
    _displayio_colorspace_t cs = {};
    cs.depth = 16;
    cs.reverse_bytes_in_word = true;
    return cs;
}

// Pins the five basic formulas on the primaries, their mixes, one grey and one uneven colour. Hue
// runs round a circle of 240 steps with red at 0, green at 80 and blue at 160, and a grey, having
// no chroma, is expected to give hue 0.
TEST(DisplayColor, FormulasOnReferenceColours) {
    struct row {
        uint32_t rgb;
        uint16_t rgb565;
        uint8_t rgb332, luma, chroma, hue;
    };
    // Luma is (19r + 182g + 54b) / 255, and the weights sum to 255 so white reaches exactly 255.
    // For 0x123456 that is (342 + 9464 + 4644) / 255 = 56. Chroma is the largest channel less the
    // smallest, 0x56 - 0x12 = 0x44. Blue is the largest channel, so hue is 160 + (18 - 52) * 40 /
    // 68 = 140.
    const row rows[] = {
        {0xFF0000, 0xF800, 0xE0, 19, 255, 0},   {0x00FF00, 0x07E0, 0x1C, 182, 255, 80},
        {0x0000FF, 0x001F, 0x03, 54, 255, 160}, {0xFFFFFF, 0xFFFF, 0xFF, 255, 0, 0},
        {0xFFFF00, 0xFFE0, 0xFC, 201, 255, 40}, {0x00FFFF, 0x07FF, 0x1F, 236, 255, 120},
        {0xFF00FF, 0xF81F, 0xE3, 73, 255, 200}, {0x808080, 0x8410, 0x92, 128, 0, 0},
        {0x123456, 0x11AA, 0x05, 56, 0x44, 140},
    };
    for (const row &r : rows) {
        EXPECT_EQ(displayio_colorconverter_compute_rgb565(r.rgb), r.rgb565) << std::hex << r.rgb;
        EXPECT_EQ(displayio_colorconverter_compute_rgb332(r.rgb), r.rgb332) << std::hex << r.rgb;
        EXPECT_EQ(displayio_colorconverter_compute_luma(r.rgb), r.luma) << std::hex << r.rgb;
        EXPECT_EQ(displayio_colorconverter_compute_chroma(r.rgb), r.chroma) << std::hex << r.rgb;
        EXPECT_EQ(displayio_colorconverter_compute_hue(r.rgb), r.hue) << std::hex << r.rgb;
    }
    // Hue just below red wraps to the top of the circle: (0 - 1) * 40 / 255 = 0
    // truncated, and a blue-leaning red gives a negative raw hue.
    EXPECT_EQ(displayio_colorconverter_compute_hue(0xFF0080), 240 - (0x80 * 40 / 255));
}

// Checks how packed input pixels widen to 24 bits. The 565 forms only shift, so full white becomes
// 0xF8FCF8, while the 555 forms repeat their top bits and reach 0xFF.
TEST(DisplayColor, InputColourspacesToRgb888) {
    struct row {
        displayio_colorspace_t cs;
        uint32_t in, out;
    };
    // Swapped forms exchange the bytes before the fields are split: 0x1F00 becomes 0x001F, whose
    // low field is red in BGR order. L8 uses the low byte alone, so the 0x1A in 0x1A7F must
    // vanish.
    const row rows[] = {
        {DISPLAYIO_COLORSPACE_RGB888, 0x123456, 0x123456},
        {DISPLAYIO_COLORSPACE_RGB565, 0xF800, 0xF80000},
        {DISPLAYIO_COLORSPACE_RGB565, 0xFFFF, 0xF8FCF8},
        {DISPLAYIO_COLORSPACE_RGB555, 0x7FFF, 0xFFFFFF},
        {DISPLAYIO_COLORSPACE_RGB555, 0x4210, 0x848484},  // 16 -> 0x84 with the top bits repeated
        {DISPLAYIO_COLORSPACE_RGB565_SWAPPED, 0x00F8, 0xF80000},
        {DISPLAYIO_COLORSPACE_RGB555_SWAPPED, 0x007C, 0xFF0000},
        {DISPLAYIO_COLORSPACE_BGR565, 0xF800, 0x0000F8},
        {DISPLAYIO_COLORSPACE_BGR555, 0x001F, 0xFF0000},
        {DISPLAYIO_COLORSPACE_BGR565_SWAPPED, 0x1F00, 0xF80000},
        {DISPLAYIO_COLORSPACE_BGR555_SWAPPED, 0x007C, 0x0000FF},
        {DISPLAYIO_COLORSPACE_L8, 0x1A7F, 0x7F7F7F},
    };
    for (const row &r : rows) {
        EXPECT_EQ(displayio_colorconverter_convert_pixel(r.cs, r.in), r.out) << int(r.cs) << " " << std::hex << r.in;
    }
}

// Runs one RGB888 input through the full conversion for each output format, with dithering off.
// The flags in the record pick the formula, and the depth alone is not enough: depth 4 appears as
// plain colour, six-colour, seven-colour and greyscale.
TEST(DisplayColor, OutputFormats) {
    struct row {
        uint8_t depth;
        bool grayscale, sixcolor, sevencolor, swapped;
        uint32_t in;
        bool opaque;
        uint32_t out;
    };
    // The colour row of depth 4 puts one bit per channel in bits 3, 2 and 1, so 0xFF80FF, with all
    // three top bits set, gives 8 + 4 + 2 = 0x0E. The greyscale rows shift luma down: 0x80 >> 4 =
    // 8, and 0x40 >> 7 = 0.
    const row rows[] = {
        {16, false, false, false, false, 0x123456, true, 0x11AA},
        {16, false, false, false, true, 0x123456, true, 0xAA11},
        {8, false, false, false, false, 0xFF0000, true, 0xE0},
        {4, false, false, false, false, 0xFF80FF, true, 0x0E},  // r, g, b top bits; bit 0 clear
        {4, false, true, false, false, 0xFF0000, true, 3},      // six-colour red
        {4, false, true, false, false, 0x00FF00, true, 6},
        {4, false, false, true, false, 0xFFFF00, true, 5},      // seven-colour yellow
        {4, false, false, true, false, 0xFFFFFF, true, 1},      // low chroma: white
        {24, false, false, false, false, 0x123456, true, 0x123456},
        {1, true, false, false, false, 0xFFFFFF, true, 1},
        {1, true, false, false, false, 0x404040, true, 0},
        {4, true, false, false, false, 0x808080, true, 8},
        {8, true, false, false, false, 0x00FF00, true, 182},
        {2, false, false, false, false, 0xFFFFFF, false, 0},  // a colour depth no formula serves
    };
    for (const row &r : rows) {
        _displayio_colorspace_t cs = {};
        cs.depth = r.depth;
        cs.grayscale = r.grayscale;
        // This is the right shift that leaves the top bits of an 8-bit luma: 4 for depth 4, 7 for
        // depth 1. Depths of 8 and more need no shift, and 8 - depth would go negative for 16 and
        // 24.
        cs.grayscale_bit = (uint8_t)(r.depth >= 8 ? 0 : 8 - r.depth);
        cs.sixcolor = r.sixcolor;
        cs.sevencolor = r.sevencolor;
        cs.reverse_bytes_in_word = r.swapped;
        displayio_input_pixel_t in = {r.in, 0, 0, 0, 0, 0};
        // Opaque starts true, so the row without a formula passes only if the conversion itself
        // clears the flag.
        displayio_output_pixel_t out = {0, true};
        displayio_convert_color(&cs, false, &in, &out);
        EXPECT_EQ(out.opaque, r.opaque) << int(r.depth) << " " << std::hex << r.in;
        // The pixel value means nothing once the output is not opaque, so it is compared for
        // opaque rows only.
        if (r.opaque) {
            EXPECT_EQ(out.pixel, r.out) << int(r.depth) << " " << std::hex << r.in;
        }
    }
}

// Covers displays that pick an ink by hue. With three colours the same record is used for two
// one-bit planes, and the greyscale flag says which plane is being made; with four colours a
// single two-bit value names the ink.
TEST(DisplayColor, EpaperInkRules) {
    _displayio_colorspace_t cs = {};
    cs.depth = 1;
    cs.tricolor = true;
    cs.tricolor_hue = 0;  // red ink
    struct row {
        bool grayscale;
        uint32_t in, out;
    };
    const row tri[] = {
        {true, 0xFFFFFF, 1},   // black plane: white stays white
        {true, 0xFF0000, 0},   // the accent is not black-plane ink
        {false, 0xFF0000, 1},  // accent plane: red is ink
        {false, 0x00FF00, 0},  // far hue: not accent
        {false, 0xF8F0F0, 0},  // chroma 8: too grey for accent
    };
    // Only the greyscale flag changes between rows, so red 0xFF0000 is converted once for each
    // plane and must give 0 on the first and 1 on the second.
    for (const row &r : tri) {
        cs.grayscale = r.grayscale;
        displayio_input_pixel_t in = {r.in, 0, 0, 0, 0, 0};
        displayio_output_pixel_t out = {0, true};
        displayio_convert_color(&cs, false, &in, &out);
        EXPECT_EQ(out.pixel, r.out) << r.grayscale << " " << std::hex << r.in;
    }
    _displayio_colorspace_t four = {};
    four.depth = 2;
    four.fourcolor = true;
    four.tricolor_hue = 0;
    four.fourcolor_hue = 40;
    // Red and yellow have hues 0 and 40, the two accent hues set above, and give codes 2 and 3.
    // The other inputs fall back to luma: white is 255 >> 6 = 3, then >> 1 = 1, and black stays 0.
    const uint32_t inputs[] = {0x000000, 0xFFFFFF, 0xFF0000, 0xFFFF00, 0x0000FF};
    const uint32_t expect[] = {0, 1, 2, 3, 0};  // blue: luma 54 >> 6 = 0, >> 1 = 0
    for (size_t i = 0; i < 5; ++i) {
        displayio_input_pixel_t in = {inputs[i], 0, 0, 0, 0, 0};
        displayio_output_pixel_t out = {0, true};
        displayio_convert_color(&four, false, &in, &out);
        EXPECT_EQ(out.pixel, expect[i]) << std::hex << inputs[i];
    }
}

// The noise is a pure function of the source position; recomputed here in
// double precision where float rounding cannot matter for the integer result.
TEST(DisplayColor, DitherNoiseAndItsUse) {
    // The inputs include zero, the largest 32-bit value and 65535 * 7 + 3, the number that column
    // 3 of row 7 turns into.
    for (uint32_t n : {0u, 1u, 12345u, 0xFFFFFFFFu, 65535u * 7 + 3}) {
        uint32_t k = n ^ (n >> 13);
        // The products are meant to wrap modulo 2^32, which unsigned arithmetic guarantees; a
        // signed or wider type would change the result. The mask keeps 31 bits, so m stays below
        // 2147483648.
        uint32_t m = (k * (k * k * 60493u + 19990303u) + 1376312589u) & 0x7FFFFFFFu;
        // Scales the 31-bit value to a fraction and then to a byte. For n = 0, m is 1376312589,
        // the fraction is about 0.6409, and times 255 it truncates to 163.
        uint32_t expect = (uint32_t)((float)m * (1.0f / 2147483648.0f) * 255.0f);
        EXPECT_EQ(displayio_colorconverter_dither_noise_1(n), expect) << n;
        EXPECT_LE(displayio_colorconverter_dither_noise_1(n), 254u);
    }
    // Two coordinates fold into one number with a row step of 0xFFFF, not 0x10000: column 3 of row
    // 2 is 3 + 131070 = 131073.
    EXPECT_EQ(displayio_colorconverter_dither_noise_2(3, 2), displayio_colorconverter_dither_noise_1(3 + 2 * 0xFFFF));
    // RGB565 dithering adds at most the bits the format drops; saturated
    // channels stay saturated.
    _displayio_colorspace_t cs = {};
    cs.depth = 16;
    for (uint16_t x = 0; x < 40; ++x) {
        // The noise position comes from the last two fields, x and 7. The third field is 0 here,
        // so using it as the row would sample different noise from the expected value.
        displayio_input_pixel_t in = {0x10FF20, x, 0, 0, x, 7};
        displayio_output_pixel_t out = {0, true};
        displayio_convert_color(&cs, true, &in, &out);
        // Red and blue drop three bits in RGB565, hence the mask of 7. Blue samples 33 rows
        // further down so that the two channels do not share their noise.
        uint32_t nr = displayio_colorconverter_dither_noise_2(x, 7) & 7;
        uint32_t nb = displayio_colorconverter_dither_noise_2(x, 7 + 33) & 7;
        // Green is already 0xFF and must clamp to 0x3F rather than overflow into the red field.
        // Red 0x10 and blue 0x20 are multiples of 8, so adding 0 to 7 never carries into the kept
        // bits and the result is 0x17E4 for each x.
        uint32_t expect = (((0x10 + nr) >> 3) << 11) | (0x3F << 5) | ((0x20 + nb) >> 3);
        EXPECT_EQ(out.pixel, expect) << x;
    }
}

// Fixes the memory layout that other code may read directly through the data pointer: rows start
// on 32-bit words, pixels under a byte wide fill from the high end, and 16-bit pixels are native
// integers.
TEST(DisplayBitmap, GeometryAndPackedLayout) {
    board_run([] {
        display_session s;
        struct shape {
            uint32_t w, h, bits, stride;
        };
        // Stride counts 32-bit words, the row's bits rounded up: 33 pixels of 1 bit need 2 words,
        // 9 pixels of 4 bits make 36 bits and also need 2, while 5 of them make 20 bits and fit in
        // 1.
        for (const shape &sh : {shape{3, 2, 1, 1}, shape{33, 1, 1, 2}, shape{5, 3, 4, 1}, shape{9, 2, 4, 2},
                                shape{5, 1, 8, 2}, shape{3, 1, 16, 2}, shape{2, 2, 32, 2}, shape{0, 0, 1, 0}}) {
            displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
            common_hal_displayio_bitmap_construct(b, sh.w, sh.h, sh.bits);
            EXPECT_EQ(b->stride, sh.stride) << sh.w << "x" << sh.h << "@" << sh.bits;
            // A zero-sized bitmap is a valid empty bitmap, not a deinitialised one.
            EXPECT_FALSE(common_hal_displayio_bitmap_deinited(b));
        }
        // 1 bit: the leftmost pixel of a byte is its most significant bit.
        displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        // Sixteen 1-bit pixels leave half of the row's word as padding, so a layout that packed
        // rows tightly would put row 1 at byte 2 instead of byte 4.
        common_hal_displayio_bitmap_construct(b, 16, 2, 1);
        common_hal_displayio_bitmap_set_pixel(b, 0, 0, 1);
        common_hal_displayio_bitmap_set_pixel(b, 7, 0, 1);
        common_hal_displayio_bitmap_set_pixel(b, 8, 0, 1);
        common_hal_displayio_bitmap_set_pixel(b, 9, 1, 1);
        const uint8_t *bytes = (const uint8_t *)b->data;
        // Pixels 0 and 7 are the two ends of the first byte, 0x80 + 0x01 = 0x81.
        EXPECT_EQ(bytes[0], 0x81);
        EXPECT_EQ(bytes[1], 0x80);
        EXPECT_EQ(bytes[4], 0x00);  // row 1 starts a word later
        // Pixel 9 of row 1 is pixel 1 of that row's second byte: byte 4 + 1, mask 0x80 >> 1 =
        // 0x40.
        EXPECT_EQ(bytes[5], 0x40);
        // 4 bits: two per byte, high nibble first; writes mask to the depth.
        displayio_bitmap_t *q = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(q, 4, 1, 4);
        displayio_bitmap_write_pixel(q, 0, 0, 0xA);
        displayio_bitmap_write_pixel(q, 1, 0, 0x1B);  // only the low 4 bits count
        displayio_bitmap_write_pixel(q, 9, 0, 0xF);   // outside: ignored
        // 0x1B is cut to 0xB before it is merged, otherwise its extra bit would spill into the
        // neighbour's nibble; 0xA and 0xB side by side give 0xAB.
        EXPECT_EQ(((const uint8_t *)q->data)[0], 0xAB);
        EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(q, 1, 0), 0xBu);
        // A read outside the bitmap returns 0 and raises nothing, so callers cannot tell it from a
        // stored 0.
        EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(q, -1, 0), 0u);
        // 16 bits: native uint16 elements.
        displayio_bitmap_t *w = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(w, 3, 1, 16);
        common_hal_displayio_bitmap_set_pixel(w, 1, 0, 0xBEEF);
        // Reading the store as uint16_t keeps the check independent of the machine's byte order.
        EXPECT_EQ(((const uint16_t *)w->data)[1], 0xBEEF);
    });
}

// A fill must repeat the value across whole words at each depth and mark the entire bitmap dirty.
// The loop compares the padding at the end of a row too, since that is part of the stride.
TEST(DisplayBitmap, FillEveryDepth) {
    board_run([] {
        display_session s;
        struct row {
            uint32_t bits, value, word;
        };
        // The word is the value repeated at its own width: binary 10 sixteen times makes
        // 0xAAAAAAAA, and 0x1234 twice makes 0x12341234.
        for (const row &r : {row{1, 1, 0xFFFFFFFF}, row{2, 2, 0xAAAAAAAA}, row{4, 0x5, 0x55555555},
                             row{8, 0x7E, 0x7E7E7E7E}, row{16, 0x1234, 0x12341234},
                             row{32, 0x89ABCDEF, 0x89ABCDEF}}) {  // all 32 bits, not the 16-bit mask
            displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
            common_hal_displayio_bitmap_construct(b, 7, 3, r.bits);
            // A new bitmap is already wholly dirty, so that state is cleared first; otherwise the
            // dirty checks below would pass even if the fill marked nothing.
            displayio_bitmap_finish_refresh(b);
            common_hal_displayio_bitmap_fill(b, r.value);
            for (size_t i = 0; i < (size_t)b->stride * b->height; ++i) {
                ASSERT_EQ(b->data[i], r.word) << r.bits;
            }
            EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(b, 6, 2), r.value) << r.bits;
            EXPECT_EQ(b->dirty_area.x2, 7);
            EXPECT_EQ(b->dirty_area.y2, 3);
        }
    });
}

// Follows one bitmap's dirty rectangle from creation through clearing and a run of marks, then
// checks that a read-only bitmap rejects changes and leaves its outside buffer alone.
TEST(DisplayBitmap, DirtyAreaUnionClipAndReadOnly) {
    board_run([] {
        display_session s;
        displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(b, 20, 20, 1);
        // Stands for the rest of a linked list of refresh areas. A source with something to redraw
        // links its own area in front and returns it; one with nothing to report returns this
        // pointer unchanged.
        displayio_area_t tail = {0, 0, 1, 1, nullptr};
        // New bitmaps start wholly dirty.
        EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, &tail), &b->dirty_area);
        EXPECT_EQ(b->dirty_area.next, &tail);
        displayio_bitmap_finish_refresh(b);
        EXPECT_EQ(displayio_bitmap_get_refresh_areas(b, &tail), &tail);
        struct step {
            displayio_area_t mark;
            displayio_area_t expect;
        };
        // The steps accumulate and their order matters, because nothing clears the area in
        // between. In the last one the union with (2, 1, 20, 10) is (-5, -5, 20, 10), which clips
        // to (0, 0, 20, 10); clipping the mark first would leave it empty and change nothing.
        const step steps[] = {
            {{30, 30, 40, 40, nullptr}, {0, 0, 0, 0, nullptr}},   // wholly outside: stays empty
            {{10, 10, 2, 2, nullptr}, {2, 2, 10, 10, nullptr}},   // reversed corners
            {{15, 1, 25, 3, nullptr}, {2, 1, 20, 10, nullptr}},   // union, then clipped
            {{5, 5, 5, 9, nullptr}, {2, 1, 20, 10, nullptr}},     // an empty rectangle adds nothing
            {{-5, -5, 0, 0, nullptr}, {0, 0, 20, 10, nullptr}},   // bounding box first, clipped after
        };
        for (const step &st : steps) {
            displayio_bitmap_set_dirty_area(b, &st.mark);
            // Empty rectangles can have many different corner values, so they are compared by
            // emptiness and not by coordinates.
            if (displayio_area_empty(&st.expect)) {
                EXPECT_TRUE(displayio_area_empty(&b->dirty_area));
            } else {
                EXPECT_TRUE(displayio_area_equal(&b->dirty_area, &st.expect))
                    << b->dirty_area.x1 << "," << b->dirty_area.y1 << "," << b->dirty_area.x2 << ","
                    << b->dirty_area.y2;
            }
        }
        // Four words hold 32 x 4 pixels at 1 bit, one word per row. The bitmap works on this array
        // directly, so the array has to outlive it.
        uint32_t storage[4] = {0xFFFFFFFF, 0, 0, 0};
        displayio_bitmap_t *ro = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        common_hal_displayio_bitmap_construct_from_buffer(ro, 32, 4, 1, storage, true);
        EXPECT_EQ(displayio_bitmap_get_refresh_areas(ro, &tail), &tail);  // read-only never reports
        // Row 0 is all ones, so this pixel reads 1 whatever the bit order.
        EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(ro, 31, 0), 1u);
        EXPECT_EQ(display_raised([&] { common_hal_displayio_bitmap_set_pixel(ro, 0, 0, 0); }), &vr_type_RuntimeError);
        EXPECT_EQ(display_raised([&] { common_hal_displayio_bitmap_fill(ro, 0); }), &vr_type_RuntimeError);
        // The tail serves here as an ordinary 1 x 1 rectangle; the call must fail because of the
        // bitmap, not the area.
        EXPECT_EQ(display_raised([&] { displayio_bitmap_set_dirty_area(ro, &tail); }), &vr_type_RuntimeError);
        EXPECT_EQ(storage[0], 0xFFFFFFFFu);
        // Three bits per pixel is not a supported depth, and the constructor says so by raising
        // instead of rounding up.
        EXPECT_EQ(display_raised([&] {
                      displayio_bitmap_t *bad = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
                      common_hal_displayio_bitmap_construct(bad, 1, 1, 3);
                  }),
                  &vr_type_NotImplementedError);
        // Deinit frees owned storage only.
        common_hal_displayio_bitmap_deinit(ro);
        EXPECT_TRUE(common_hal_displayio_bitmap_deinited(ro));
        EXPECT_EQ(storage[0], 0xFFFFFFFFu);
    });
}

// Rectangles are half open: x1 and y1 are inside, x2 and y2 are not. That is why the size is a
// plain product of differences and why a shared edge has no overlap.
TEST(DisplayArea, ArithmeticAndTransformWithin) {
    displayio_area_t a = {0, 0, 10, 10, nullptr}, b = {5, 5, 20, 8, nullptr}, u, o;
    displayio_area_union(&a, &b, &u);
    // The cast turns the temporary into something whose address can be taken. It lives until the
    // end of the full expression, long enough for the comparison.
    EXPECT_TRUE(displayio_area_equal(&u, &(const displayio_area_t &)displayio_area_t{0, 0, 20, 10, nullptr}));
    ASSERT_TRUE(displayio_area_compute_overlap(&a, &b, &o));
    EXPECT_TRUE(displayio_area_equal(&o, &(const displayio_area_t &)displayio_area_t{5, 5, 10, 8, nullptr}));
    displayio_area_t far = {10, 0, 12, 5, nullptr};
    EXPECT_FALSE(displayio_area_compute_overlap(&a, &far, &o));  // touching edges do not overlap
    displayio_area_t empty = {3, 3, 3, 9, nullptr};
    // An empty operand must be ignored, not merged as a point: a plain bounding box would stretch
    // from (3, 3) instead of giving b back.
    displayio_area_union(&empty, &b, &u);
    EXPECT_TRUE(displayio_area_equal(&u, &b));
    // (20 - 5) * (8 - 5) = 45.
    EXPECT_EQ(displayio_area_size(&b), 45u);
    // Within a 10 x 4 whole at (100, 50): part (102, 51)-(105, 53).
    displayio_area_t whole = {100, 50, 110, 54, nullptr}, part = {102, 51, 105, 53, nullptr}, t;
    struct row {
        bool mx, my, tr;
        displayio_area_t expect;
    };
    // Mirroring in x gives 100 + 110 - 105 = 105 and 100 + 110 - 102 = 108. Transposing swaps the
    // offsets from the corner of the whole, so offsets 2..5 by 1..3 become 1..3 by 2..5. In the
    // last row the mirrors come first: x offsets 5..8 end up as y 55..58.
    const row rows[] = {
        {false, false, false, {102, 51, 105, 53, nullptr}},
        {true, false, false, {105, 51, 108, 53, nullptr}},
        {false, true, false, {102, 51, 105, 53, nullptr}},  // symmetric in y within 50..54
        {false, false, true, {101, 52, 103, 55, nullptr}},
        {true, true, true, {101, 55, 103, 58, nullptr}},
    };
    for (const row &r : rows) {
        displayio_area_transform_within(r.mx, r.my, r.tr, &part, &whole, &t);
        EXPECT_TRUE(displayio_area_equal(&t, &r.expect))
            << r.mx << r.my << r.tr << ": " << t.x1 << "," << t.y1 << "," << t.x2 << "," << t.y2;
    }
}

// Both shaders turn a stored pixel value into an output colour. The palette may reuse an earlier
// conversion, so the test looks up the same entry again and again while changing the colour, the
// record's settings and the transparency.
TEST(DisplayShaders, PaletteAndConverterCaches) {
    board_run([] {
        display_session s;
        displayio_palette_t *p = vr_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(p, 3, false);
        _displayio_colorspace_t cs = rgb565_swapped();
        displayio_input_pixel_t in = {1, 0, 0, 0, 0, 0};
        displayio_output_pixel_t out = {0, true};
        displayio_palette_get_color(p, &cs, &in, &out);
        EXPECT_TRUE(out.opaque);
        EXPECT_EQ(out.pixel, 0u);  // entries start black
        // Entry 1 has just been looked up as black, so a conversion kept from that lookup has to
        // be dropped here or the later read would still give 0.
        common_hal_displayio_palette_set_color(p, 1, 0xFF0000);
        EXPECT_TRUE(displayio_palette_needs_refresh(p));
        displayio_palette_finish_refresh(p);
        common_hal_displayio_palette_set_color(p, 1, 0xFF0000);  // unchanged: no refresh
        EXPECT_FALSE(displayio_palette_needs_refresh(p));
        // The output is reset before each lookup so that neither the pixel nor the opaque flag can
        // be left over from the previous one.
        out = {0, true};
        displayio_palette_get_color(p, &cs, &in, &out);
        EXPECT_EQ(out.pixel, 0x00F8u);  // swapped 0xF800
        // A change of the record's greyscale settings misses the cache.
        cs.grayscale = true;
        // The record keeps its address while its contents change, so comparing addresses alone
        // would not notice that the settings differ.
        cs.depth = 16;
        out = {0, true};
        displayio_palette_get_color(p, &cs, &in, &out);
        EXPECT_EQ(out.pixel, 0x00F8u);  // depth 16 is always RGB565
        _displayio_colorspace_t grey = {};
        grey.depth = 8;
        grey.grayscale = true;
        out = {0, true};
        displayio_palette_get_color(p, &grey, &in, &out);
        EXPECT_EQ(out.pixel, 19u);
        // The red entry has luma 19, and with a shift of 4 it becomes 19 >> 4 = 1. Reusing the
        // 8-bit result would give 19 again.
        grey.grayscale_bit = 4;  // same record, other settings: recomputed
        grey.depth = 4;
        out = {0, true};
        displayio_palette_get_color(p, &grey, &in, &out);
        EXPECT_EQ(out.pixel, 1u);
        // Transparent entries and indices past the end draw nothing.
        common_hal_displayio_palette_make_transparent(p, 1);
        EXPECT_TRUE(displayio_palette_needs_refresh(p));
        // The palette has three entries, so 1 is the transparent one, 3 is the first index past
        // the end and 1000 is far beyond it.
        for (uint32_t idx : {1u, 3u, 1000u}) {
            in.pixel = idx;
            out = {0, true};
            displayio_palette_get_color(p, &cs, &in, &out);
            EXPECT_FALSE(out.opaque) << idx;
        }
        displayio_colorconverter_t *c = vr_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(c, false, DISPLAYIO_COLORSPACE_RGB565);
        // White widens to 0xF8FCF8 and narrows back to 0xFFFF, so the bits lost on the way in do
        // not show in RGB565.
        EXPECT_EQ(common_hal_displayio_colorconverter_convert(c, 0xFFFF), 0xFFFFu);
        common_hal_displayio_colorconverter_make_transparent(c, 0xF800);
        EXPECT_EQ(common_hal_displayio_colorconverter_convert(c, 0xF800), 0u);
        // Only one colour can be transparent at a time. A second request raises until the first is
        // cleared.
        EXPECT_EQ(display_raised([&] { common_hal_displayio_colorconverter_make_transparent(c, 1); }),
                  &vr_type_RuntimeError);
        // The argument is 0, not the colour that was made transparent, yet 0xF800 converts
        // normally afterwards.
        common_hal_displayio_colorconverter_make_opaque(c, 0);
        EXPECT_EQ(common_hal_displayio_colorconverter_convert(c, 0xF800), 0xF800u);
        EXPECT_FALSE(displayio_colorconverter_needs_refresh(c));
    });
}

// A grid drawn into a band buffer the way the refresh engine does it.
struct scene {
    // The three pointers stay visible to the tests so that they can change pixels, colours or grid
    // settings after the scene is built. Copying a scene copies the pointers, not the objects.
    displayio_bitmap_t *bitmap;
    // Entry i starts as the grey with all channels equal to i.
    displayio_palette_t *palette;
    displayio_tilegrid_t *grid;
};

// Builds a grid of gw x gh cells over a bw x bh bitmap cut into tw x th tiles, placed at (x, y).
// The bitmap size should be a multiple of the tile size, as the divisions below drop a partial
// tile.
scene make_scene(uint32_t bw, uint32_t bh, uint16_t tw, uint16_t th, uint16_t gw, uint16_t gh, int16_t x, int16_t y) {
    scene s;
    s.bitmap = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(s.bitmap, bw, bh, 8);
    s.palette = vr_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(s.palette, 256, false);
    // For a grey, luma is i * (19 + 182 + 54) / 255 = i, so at 8-bit greyscale the value stored in
    // the bitmap is also the byte that is drawn. The expected values in the grid tests rest on
    // this.
    for (uint32_t i = 0; i < 256; ++i) {
        common_hal_displayio_palette_set_color(s.palette, i, i * 0x010101);
    }
    s.grid = vr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    // Tile counts come from the bitmap, 300 / 1 = 300 in the widest scene. The final 0 is the tile
    // each cell shows until it is set.
    common_hal_displayio_tilegrid_construct(s.grid, VR_OBJ_FROM_PTR(s.bitmap), (uint16_t)(bw / tw),
                                            (uint16_t)(bh / th), VR_OBJ_FROM_PTR(s.palette), gw, gh, tw, th,
                                            (uint16_t)x, (uint16_t)y, 0);
    return s;
}

// Renders `area` at 8-bit greyscale (pixel = palette index = luma) and returns
// the bytes; 0xEE marks pixels no layer drew.
std::vector<uint8_t> render(displayio_tilegrid_t *grid, displayio_area_t area) {
    _displayio_colorspace_t cs = {};
    cs.depth = 8;
    cs.grayscale = true;
    uint32_t n = displayio_area_size(&area);
    // The buffer is rounded up to whole words, one byte per pixel. The mask has one bit per pixel,
    // and n / 32 + 1 gives at least one word. Both start at zero because a set mask bit means the
    // pixel has been drawn.
    std::vector<uint32_t> buffer((n + 3) / 4, 0), mask(n / 32 + 1, 0);
    // The grid's transform has to be current by now, so tests call the transform update before
    // their first render.
    displayio_tilegrid_fill_area(grid, &cs, &area, mask.data(), buffer.data());
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < n; ++i) {
        bool drawn = (mask[i / 32] >> (i % 32)) & 1;
        // Pixels are packed row after row with no padding. A scene should not draw index 0xEE
        // itself, or a drawn pixel would look like an untouched one.
        out[i] = drawn ? ((const uint8_t *)buffer.data())[i] : 0xEE;
    }
    return out;
}

// Draws one small picture in seven orientations and compares each pixel, including the border
// around the grid, with a model that works backwards from the display to the bitmap.
TEST(DisplayTileGrid, FlipsTransposeAndWrappedTiles) {
    board_run([] {
        display_session s;
        // A 4x3 bitmap whose value encodes its position: v = 16 * y + x + 1.
        scene sc = make_scene(4, 3, 4, 3, 1, 1, 2, 1);
        // The values run from 1 to 36 without repeats, so a wrong pixel shows which source
        // position it came from. The + 1 keeps 0 free.
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                displayio_bitmap_write_pixel(sc.bitmap, (int16_t)x, (int16_t)y, (uint32_t)(16 * y + x + 1));
            }
        }
        struct row {
            bool fx, fy, tr;
        };
        // One grid is reused for all rows, so each pass sets all three flags and then recomputes
        // the transform before drawing.
        for (const row &r : {row{false, false, false}, row{true, false, false}, row{false, true, false},
                             row{true, true, false}, row{false, false, true}, row{true, false, true},
                             row{false, true, true}}) {
            common_hal_displayio_tilegrid_set_flip_x(sc.grid, r.fx);
            common_hal_displayio_tilegrid_set_flip_y(sc.grid, r.fy);
            common_hal_displayio_tilegrid_set_transpose_xy(sc.grid, r.tr);
            displayio_tilegrid_update_transform(sc.grid, &null_transform);
            displayio_area_t area = {0, 0, 8, 6, nullptr};
            std::vector<uint8_t> got = render(sc.grid, area);
            // Independent model: the grid's content is the bitmap flipped in
            // x and/or y, then transposed, placed at (2, 1).
            for (int dy = 0; dy < 6; ++dy) {
                for (int dx = 0; dx < 8; ++dx) {
                    int lx = dx - 2, ly = dy - 1;
                    // Transposing swaps the visible size, from 4 x 3 to 3 x 4.
                    int cw = r.tr ? 3 : 4, ch = r.tr ? 4 : 3;
                    uint8_t expect = 0xEE;
                    if (lx >= 0 && ly >= 0 && lx < cw && ly < ch) {
                        // The transpose is undone first, then the flips are applied along the
                        // bitmap's own axes. With flip x and transpose, local (1, 0) becomes
                        // bitmap (0, 1), then (3, 1), and holds 16 + 3 + 1 = 20.
                        int bx = r.tr ? ly : lx, by = r.tr ? lx : ly;
                        if (r.fx) {
                            bx = 3 - bx;
                        }
                        if (r.fy) {
                            by = 2 - by;
                        }
                        expect = (uint8_t)(16 * by + bx + 1);
                    }
                    ASSERT_EQ(got[dy * 8 + dx], expect)
                        << "flip " << r.fx << r.fy << " transpose " << r.tr << " at " << dx << "," << dy;
                }
            }
        }
    });
}

// Checks how cells choose tiles: valid indices, a shifted top-left cell with wrapping, the inline
// or separate cell store, and indices too large for a byte.
TEST(DisplayTileGrid, TileIndicesStorageAndTopLeftWrap) {
    board_run([] {
        display_session s;
        // 16x16 bitmap of four 8x8 tiles whose pixels hold the tile number + 1.
        scene sc = make_scene(16, 16, 8, 8, 4, 1, 0, 0);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                displayio_bitmap_write_pixel(sc.bitmap, (int16_t)x, (int16_t)y, (uint32_t)((y / 8) * 2 + x / 8 + 1));
            }
        }
        EXPECT_EQ(sc.grid->tiles_in_bitmap, 4);
        EXPECT_TRUE(sc.grid->inline_tiles);  // four byte-sized cells fit inside the pointer field
        // Cell i shows tile i, so the picture reads 1, 2, 3, 4 from left to right before the
        // shift.
        for (uint16_t i = 0; i < 4; ++i) {
            common_hal_displayio_tilegrid_set_tile(sc.grid, i, 0, i);
        }
        // Tile indices run from 0 to 3, so 4 is the first one refused.
        EXPECT_EQ(display_raised([&] { common_hal_displayio_tilegrid_set_tile(sc.grid, 0, 0, 4); }),
                  &vr_type_ValueError);
        common_hal_displayio_tilegrid_set_top_left(sc.grid, 1, 0);
        displayio_tilegrid_update_transform(sc.grid, &null_transform);
        std::vector<uint8_t> got = render(sc.grid, {0, 0, 32, 1, nullptr});
        // Cell 1 at the left edge, cell 0 at the right edge.
        const uint8_t expect[4] = {2, 3, 4, 1};
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(got[x], expect[x / 8]) << x;
        }
        // Three cells fit in the inline store and five do not, which together with the grid of
        // four puts the limit at four.
        scene small = make_scene(16, 16, 8, 8, 3, 1, 0, 0);
        EXPECT_TRUE(small.grid->inline_tiles);
        scene big = make_scene(16, 16, 8, 8, 5, 1, 0, 0);
        EXPECT_FALSE(big.grid->inline_tiles);
        // 300 tiles: 16-bit indices, tile 299 drawn.
        scene wide = make_scene(300, 2, 1, 2, 2, 1, 0, 0);
        EXPECT_EQ(wide.grid->tiles_in_bitmap, 300);
        displayio_bitmap_write_pixel(wide.bitmap, 299, 0, 77);
        displayio_bitmap_write_pixel(wide.bitmap, 299, 1, 78);
        // 299 does not fit in 8 bits: cut to a byte it would be 43, a tile whose pixels are still
        // 0, so the values 77 and 78 would be missing.
        common_hal_displayio_tilegrid_set_tile(wide.grid, 0, 0, 299);
        displayio_tilegrid_update_transform(wide.grid, &null_transform);
        // The two cells are one pixel wide and two high, so bytes 0 and 2 are the upper and lower
        // pixel of cell 0.
        std::vector<uint8_t> w = render(wide.grid, {0, 0, 2, 2, nullptr});
        EXPECT_EQ(w[0], 77);
        EXPECT_EQ(w[2], 78);
        EXPECT_EQ(w[1], 0);  // cell 1 still shows tile 0 (value 0)
    });
}

// At one bit per pixel with the default record, a byte holds eight pixels one above the other, not
// side by side. Pixel (2, 9) therefore goes to byte (9 / 8) * 16 + 2 = 18, bit 9 % 8 = 1.
TEST(DisplayTileGrid, VerticalBytePackingOfOneBitBands) {
    board_run([] {
        display_session s;
        scene sc = make_scene(16, 16, 16, 16, 1, 1, 0, 0);
        common_hal_displayio_bitmap_fill(sc.bitmap, 0);
        displayio_bitmap_write_pixel(sc.bitmap, 2, 9, 255);
        displayio_tilegrid_update_transform(sc.grid, &null_transform);
        _displayio_colorspace_t cs = {};
        cs.depth = 1;
        cs.grayscale = true;
        // Keeps only the top bit of luma: 255 >> 7 = 1.
        cs.grayscale_bit = 7;
        displayio_area_t area = {0, 0, 16, 16, nullptr};
        // 16 x 16 pixels at one bit take 32 bytes, or 8 words. The mask needs one bit for each of
        // the 256 pixels and has a spare word.
        uint32_t buffer[8] = {}, mask[9] = {};
        // A true result means the whole area is covered. Pixels of value 0 count as well, because
        // black is opaque and only transparent entries leave gaps.
        EXPECT_TRUE(displayio_tilegrid_fill_area(sc.grid, &cs, &area, mask, buffer));
        const uint8_t *bytes = (const uint8_t *)buffer;
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(bytes[i], i == 18 ? 0x02 : 0x00) << i;  // row 9, column 2: bit 1 of byte 18
        }
    });
}

// Walks a grid through successive frames. Each step makes one change, asks for the refresh areas
// and then finishes the refresh, which makes the present position the old one for the next step;
// skipping a finish would mix two changes.
TEST(DisplayTileGrid, RefreshAreaCycle) {
    board_run([] {
        display_session s;
        scene sc = make_scene(10, 10, 10, 10, 1, 1, 0, 0);
        displayio_tilegrid_update_transform(sc.grid, &null_transform);
        displayio_area_t tail = {0, 0, 0, 0, nullptr};
        // First draw: the whole current area.
        displayio_area_t *a = displayio_tilegrid_get_refresh_areas(sc.grid, &tail);
        ASSERT_EQ(a, &sc.grid->current_area);
        EXPECT_EQ(a->next, &tail);
        displayio_tilegrid_finish_refresh(sc.grid);
        EXPECT_EQ(displayio_tilegrid_get_refresh_areas(sc.grid, &tail), &tail);
        // Move by one: one 11 x 10 rectangle.
        common_hal_displayio_tilegrid_set_x(sc.grid, 1);
        // Old 0..10 and new 1..11 overlap almost entirely, so they are joined into 0..11 instead
        // of being redrawn twice.
        a = displayio_tilegrid_get_refresh_areas(sc.grid, &tail);
        EXPECT_EQ(a->x1, 0);
        EXPECT_EQ(a->x2, 11);
        EXPECT_EQ(a->next, &tail);
        displayio_tilegrid_finish_refresh(sc.grid);
        // Move far: the new and the old rectangle, new first.
        common_hal_displayio_tilegrid_set_x(sc.grid, 100);
        a = displayio_tilegrid_get_refresh_areas(sc.grid, &tail);
        EXPECT_EQ(a->x1, 100);
        // Stops here if there is only one rectangle, so that the lines below really look at the
        // grid's second area and not at the tail.
        ASSERT_NE(a->next, &tail);
        EXPECT_EQ(a->next->x1, 1);
        EXPECT_EQ(a->next->next, &tail);
        displayio_tilegrid_finish_refresh(sc.grid);
        // One changed pixel of a single-tile bitmap: just that pixel, moved
        // to display coordinates.
        common_hal_displayio_bitmap_set_pixel(sc.bitmap, 3, 4, 9);
        a = displayio_tilegrid_get_refresh_areas(sc.grid, &tail);
        // The pixel (3, 4) is shifted by the grid's x of 100, giving the half-open rectangle
        // 103..104 by 4..5.
        EXPECT_EQ(a->x1, 103);
        EXPECT_EQ(a->y1, 4);
        EXPECT_EQ(a->x2, 104);
        EXPECT_EQ(a->y2, 5);
        displayio_tilegrid_finish_refresh(sc.grid);
        // A palette change redraws the whole grid.
        common_hal_displayio_palette_set_color(sc.palette, 9, 0x123456);
        EXPECT_EQ(displayio_tilegrid_get_refresh_areas(sc.grid, &tail), &sc.grid->current_area);
        displayio_tilegrid_finish_refresh(sc.grid);
        // Hidden: the old area once, then nothing.
        common_hal_displayio_tilegrid_set_hidden(sc.grid, true);
        // A hidden grid still has to be erased from where it was last drawn, which is why the
        // previous area is reported and not the current one.
        EXPECT_EQ(displayio_tilegrid_get_refresh_areas(sc.grid, &tail), &sc.grid->previous_area);
        displayio_tilegrid_finish_refresh(sc.grid);
        // Set by finishing the refresh, this records that the erasing has been done.
        EXPECT_TRUE(sc.grid->rendered_hidden);
    });
}

// Builds root > inner > grid and checks three things in turn: which insertions and scales are
// refused, how scale and position add up, and how stacked layers mix. Failed calls must leave the
// groups as they were, since later steps build on them.
TEST(DisplayGroup, MembershipScaleAndLayering) {
    board_run([] {
        display_session s;
        // Each group receives its own empty list for its layers, so no two groups share one.
        auto new_group = [](uint32_t scale, int16_t x, int16_t y) {
            displayio_group_t *g = vr_obj_malloc(displayio_group_t, &displayio_group_type);
            displayio_group_construct(g, VR_OBJ_CAST(vr_obj_list_t, vr_obj_new_list(0, nullptr)), scale, x, y);
            return g;
        };
        displayio_group_t *root = new_group(1, 0, 0);
        displayio_group_t *inner = new_group(2, 4, 0);
        scene sc = make_scene(2, 1, 2, 1, 1, 1, 3, 0);
        displayio_bitmap_write_pixel(sc.bitmap, 0, 0, 10);
        displayio_bitmap_write_pixel(sc.bitmap, 1, 0, 20);
        common_hal_displayio_group_insert(inner, 0, VR_OBJ_FROM_PTR(sc.grid));
        common_hal_displayio_group_insert(root, 0, VR_OBJ_FROM_PTR(inner));
        // The same grid in a second group is refused and changes nothing.
        displayio_group_t *other = new_group(1, 0, 0);
        EXPECT_EQ(display_raised([&] { common_hal_displayio_group_insert(other, 0, VR_OBJ_FROM_PTR(sc.grid)); }),
                  &vr_type_ValueError);
        // The refused grid must not stay in the list, even though the call got as far as raising.
        EXPECT_EQ(common_hal_displayio_group_get_len(other), 0u);
        EXPECT_EQ(display_raised([&] { common_hal_displayio_group_insert(other, 0, VR_OBJ_NEW_SMALL_INT(1)); }),
                  &vr_type_ValueError);
        // Scales the 8-bit transform cannot hold are refused up front.
        EXPECT_EQ(display_raised([&] { new_group(128, 0, 0); }), &vr_type_ValueError);
        displayio_group_t *deep = new_group(100, 0, 0);
        // Brings the transforms below the root up to date. A scale of 100 is fine for a group on
        // its own, but under inner it would become 100 * 2 = 200.
        displayio_group_update_transform(root, &null_transform);
        EXPECT_EQ(display_raised([&] { common_hal_displayio_group_insert(inner, 1, VR_OBJ_FROM_PTR(deep)); }),
                  &vr_type_ValueError);
        // root 64 x inner 2 would be 128.
        EXPECT_EQ(display_raised([&] { common_hal_displayio_group_set_scale(root, 64); }), &vr_type_ValueError);
        EXPECT_EQ(display_raised([&] { common_hal_displayio_group_set_scale(inner, 128); }), &vr_type_ValueError);
        // Both scales keep their old values after the refused calls, which the position checks
        // below depend on.
        EXPECT_EQ(root->scale, 1);
        EXPECT_EQ(inner->scale, 2);
        // Scale 2 group at x=4 with the grid at x=3: left edge at 4 + 6 = 10.
        EXPECT_EQ(sc.grid->current_area.x1, 10);
        // Two pixels at scale 2 are 4 wide, so 10 + 4 = 14, and the single row becomes 2 high.
        EXPECT_EQ(sc.grid->current_area.x2, 14);
        EXPECT_EQ(sc.grid->current_area.y2, 2);
        _displayio_colorspace_t cs = {};
        cs.depth = 8;
        cs.grayscale = true;
        displayio_area_t area = {8, 0, 16, 2, nullptr};
        uint32_t buffer[4] = {}, mask[2] = {};
        displayio_group_fill_area(root, &cs, &area, mask, buffer);
        // The area starts at x = 8, so display column 10 is column 2 here. Each source pixel
        // covers a 2 x 2 block, and both rows are therefore the same.
        const uint8_t expect[16] = {0, 0, 10, 10, 20, 20, 0, 0, 0, 0, 10, 10, 20, 20, 0, 0};
        EXPECT_EQ(memcmp(buffer, expect, 16), 0);
        // A transparent index lets the layer below show; a top layer that
        // covers everything ends the walk with full coverage.
        scene under = make_scene(16, 2, 16, 2, 1, 1, 0, 0);
        common_hal_displayio_bitmap_fill(under.bitmap, 5);
        // Index 0 is the bottom layer, so inserting there puts this grid beneath inner, which
        // moves up to index 1.
        common_hal_displayio_group_insert(root, 0, VR_OBJ_FROM_PTR(under.grid));
        common_hal_displayio_palette_make_transparent(sc.palette, 20);
        // The mask must be cleared along with the buffer: bits left from the first drawing would
        // count those pixels as already drawn and the new bottom layer would not appear there.
        memset(buffer, 0, sizeof buffer);
        memset(mask, 0, sizeof mask);
        EXPECT_TRUE(displayio_group_fill_area(root, &cs, &area, mask, buffer));
        // Value 10 stays on top in columns 2 and 3. Value 20 is now transparent, so columns 4 and
        // 5 show the 5 from below.
        const uint8_t layered[16] = {5, 5, 10, 10, 5, 5, 5, 5, 5, 5, 10, 10, 5, 5, 5, 5};
        EXPECT_EQ(memcmp(buffer, layered, 16), 0);
        // Removing a drawn layer leaves its last area to be redrawn.
        displayio_group_finish_refresh(root);
        // The refresh was finished just before this, so the grid counts as drawn and its rectangle
        // passes to the group's dirty area; the grid itself will no longer be asked for it.
        common_hal_displayio_group_pop(inner, 0);
        EXPECT_TRUE(inner->item_removed);
        EXPECT_EQ(inner->dirty_area.x1, 10);
        EXPECT_FALSE(sc.grid->in_group);
        // The same insertion raised earlier. It is accepted now because removal cleared the grid's
        // membership.
        common_hal_displayio_group_insert(other, 0, VR_OBJ_FROM_PTR(sc.grid));
    });
}

// A mapper sits between bitmap and palette and translates pixel values separately for each grid
// cell. Both cells start on tile 0, so they read the same source pixel and any difference comes
// from the mapping.
TEST(DisplayShaders, TilePaletteMapperPerCell) {
    board_run([] {
        display_session s;
        scene sc = make_scene(2, 1, 1, 1, 2, 1, 0, 0);
        displayio_bitmap_write_pixel(sc.bitmap, 0, 0, 0);
        tilepalettemapper_tilepalettemapper_t *m =
            vr_obj_malloc(tilepalettemapper_tilepalettemapper_t, &tilepalettemapper_tilepalettemapper_type);
        // The 4 is the number of source values each cell's table covers, 0 to 3.
        common_hal_tilepalettemapper_tilepalettemapper_construct(m, VR_OBJ_FROM_PTR(sc.palette), 4);
        common_hal_displayio_tilegrid_set_pixel_shader(sc.grid, VR_OBJ_FROM_PTR(m));
        // The mapper takes its size from the grid when it becomes that grid's shader, so the cell
        // tables can be used only after the call above. Binding it a second time raises.
        EXPECT_EQ(m->width_in_tiles, 2);
        EXPECT_EQ(display_raised([&] { tilepalettemapper_tilepalettemapper_bind(m, VR_OBJ_FROM_PTR(sc.grid)); }),
                  &vr_type_RuntimeError);
        const uint32_t *cell0 = tilepalettemapper_tilepalettemapper_mapping(m, 0, 0);
        EXPECT_EQ(cell0[3], 3u);  // identity for a palette
        uint32_t v = 3;
        // Writes one entry for cell (0, 0), starting at source value 0; the other three keep the
        // identity, and so does cell 1.
        common_hal_tilepalettemapper_tilepalettemapper_set_mapping(m, 0, 0, 1, &v);
        displayio_tilegrid_update_transform(sc.grid, &null_transform);
        std::vector<uint8_t> got = render(sc.grid, {0, 0, 2, 1, nullptr});
        EXPECT_EQ(got[0], 3);  // cell 0 maps value 0 to 3
        EXPECT_EQ(got[1], 0);  // cell 1 still the identity
        // A source value with no mapping is not read past the table.
        displayio_bitmap_write_pixel(sc.bitmap, 1, 0, 200);
        // Cell 1 moves to tile 1, whose only pixel now holds 200. That is beyond the four mapped
        // values, so nothing is drawn and the 0xEE marker remains.
        common_hal_displayio_tilegrid_set_tile(sc.grid, 1, 0, 1);
        got = render(sc.grid, {0, 0, 2, 1, nullptr});
        EXPECT_EQ(got[1], 0xEE);
    });
}

}  // namespace
