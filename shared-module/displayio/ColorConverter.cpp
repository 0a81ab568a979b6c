/*
 * Turns a pixel value in one of several input formats into the bits a display takes. A conversion
 * checks the raw value against the transparent colour, then against a one-entry cache, and only
 * then expands it to RGB888, adds optional noise and reduces it to the target colourspace. The
 * reduction tests 16-bit depth first, then the accent-colour modes, then grayscale, and last the
 * plain colour depths. Luma, chroma and hue are computed in integers and drive the choice of
 * palette entries. Dithered results bypass the cache, because the noise depends on the pixel's
 * position.
 */
#include "shared-module/displayio/ColorConverter.h"

#include <cstring>

#include "py/runtime.h"

namespace {

// The cast to uint8_t drops the higher channels, so bits above 23 have no effect on the helpers
// built on these three.
constexpr uint8_t red_of(uint32_t c) { return (uint8_t)(c >> 16); }
constexpr uint8_t green_of(uint32_t c) { return (uint8_t)(c >> 8); }
constexpr uint8_t blue_of(uint32_t c) { return (uint8_t)c; }

// Exchanges the two bytes of a 16-bit value, 0x1234 to 0x3412, and discards anything above them.
constexpr uint32_t swap_low_bytes(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

// A 5-bit field widened to 8 bits with its top bits repeated in the low ones,
// so that full scale stays full scale.
constexpr uint32_t widen5(uint32_t f) { return (f << 3) | (f >> 2); }

// The pixel's hue is near `hue` on the 240-step circle, counting the wrap.
bool hue_near(uint8_t hue, uint8_t pixel_hue) {
    // Signed, since the difference runs both ways. Hues 2 and 235 differ by -233, yet are only 7
    // steps apart across the wrap, which the outer two tests catch.
    int16_t d = (int16_t)((int16_t)hue - (int16_t)pixel_hue);
    return (d >= -10 && d <= 10) || d < -219 || d > 219;
}

}  // namespace

uint16_t displayio_colorconverter_compute_rgb565(uint32_t c) {
    // Keeps the top 5, 6 and 5 bits: 0xFF8000 gives 31 << 11 | 32 << 5 = 0xFC00.
    return (uint16_t)(((red_of(c) >> 3) << 11) | ((green_of(c) >> 2) << 5) | (blue_of(c) >> 3));
}

uint8_t displayio_colorconverter_compute_rgb332(uint32_t c) {
    // Keeps the top 3, 3 and 2 bits: 0xFF8000 gives 0xE0 | 0x10 = 0xF0.
    return (uint8_t)(((red_of(c) >> 5) << 5) | ((green_of(c) >> 5) << 2) | (blue_of(c) >> 6));
}

uint8_t displayio_colorconverter_compute_rgbd(uint32_t c) {
    // One bit per channel, set from 128 up, in bits 3, 2 and 1. Bit 0 stays 0, so 0xFF8000 gives
    // 12.
    return (uint8_t)(((red_of(c) >> 7) << 3) | ((green_of(c) >> 7) << 2) | ((blue_of(c) >> 7) << 1));
}

uint8_t displayio_colorconverter_compute_luma(uint32_t c) {
    // The weights add up to 255, so white yields exactly 255 and the result fits a byte. Pure
    // green gives 182.
    return (uint8_t)((red_of(c) * 19u + green_of(c) * 182u + blue_of(c) * 54u) / 255u);
}

uint8_t displayio_colorconverter_compute_chroma(uint32_t c) {
    uint8_t r = red_of(c), g = green_of(c), b = blue_of(c);
    uint8_t hi = r > g ? r : g;
    hi = hi > b ? hi : b;
    uint8_t lo = r < g ? r : g;
    lo = lo < b ? lo : b;
    return (uint8_t)(hi - lo);
}

// Places the colour on a 240-step circle: red is 0, green 80 and blue 160. The largest channel
// selects the sector, and the difference of the other two, scaled by 40 / chroma, moves up to 40
// steps either way.
uint8_t displayio_colorconverter_compute_hue(uint32_t c) {
    int32_t r = red_of(c), g = green_of(c), b = blue_of(c);
    int32_t hi = r > g ? r : g;
    hi = hi > b ? hi : b;
    int32_t chroma = displayio_colorconverter_compute_chroma(c);
    // Grays have no hue. Returning 0 avoids the division by zero, but red is 0 too, so callers
    // must check chroma to tell them apart.
    if (chroma == 0) {
        return 0;
    }
    int32_t h;
    if (hi == r) {
        h = ((g - b) * 40 / chroma) % 240;
    } else if (hi == g) {
        h = ((b - r) + 2 * chroma) * 40 / chroma;
    } else {
        h = ((r - g) + 4 * chroma) * 40 / chroma;
    }
    // Only the red sector can go negative: magenta gives -255 * 40 / 255 = -40, which wraps to
    // 200.
    if (h < 0) {
        h += 240;
    }
    return (uint8_t)h;
}

uint8_t displayio_colorconverter_compute_sixcolor(uint32_t c) {
    // Weakly coloured pixels would have an unstable hue, so they become 0 or 1 by luma, split at
    // 128.
    if (displayio_colorconverter_compute_chroma(c) < 64) {
        return displayio_colorconverter_compute_luma(c) >> 7;
    }
    uint8_t h = displayio_colorconverter_compute_hue(c);
    // Upper bounds of hue bands, tested in rising order. Yellow at 40 returns 2, green at 80
    // returns 6 and blue at 160 returns 5; hues above 211 wrap round to the same entry as red.
    if (h <= 9) {
        return 3;
    }
    if (h <= 62) {
        return 2;
    }
    if (h <= 126) {
        return 6;
    }
    if (h <= 211) {
        return 5;
    }
    return 3;
}

uint8_t displayio_colorconverter_compute_sevencolor(uint32_t c) {
    // Same gray rule as the six-entry version, but the codes differ, so the two tables are not
    // interchangeable.
    if (displayio_colorconverter_compute_chroma(c) < 64) {
        return displayio_colorconverter_compute_luma(c) >> 7;
    }
    uint8_t h = displayio_colorconverter_compute_hue(c);
    if (h <= 9) {
        return 4;
    }
    // The extra band: 0xFF8000 has hue 128 * 40 / 255 = 20 and lands here, while yellow at 40
    // falls to the next one.
    if (h <= 30) {
        return 6;
    }
    if (h <= 62) {
        return 5;
    }
    if (h <= 126) {
        return 2;
    }
    if (h <= 211) {
        return 3;
    }
    return 4;
}

void displayio_colorconverter_compute_tricolor(const _displayio_colorspace_t *cs, uint8_t pixel_hue,
                                               uint8_t pixel_chroma, uint32_t *color) {
    // Low chroma is excluded first, since a gray's hue of 0 would otherwise match an accent near
    // red.
    bool accent = pixel_chroma > 16 && hue_near(cs->tricolor_hue, pixel_hue);
    if (!accent) {
        // With grayscale set, the incoming gray level is kept except under the accent, where it
        // becomes 0. With it clear, the result is a mask: 1 for accent pixels and 0 elsewhere.
        if (!cs->grayscale) {
            *color = 0;
        }
        return;
    }
    *color = cs->grayscale ? 0 : 1;
}

void displayio_colorconverter_compute_fourcolor(const _displayio_colorspace_t *cs, uint8_t pixel_hue,
                                                uint8_t pixel_chroma, uint32_t *color) {
    *color >>= 1;
    // The shift above leaves a 2-bit gray level as 0 or 1, so 2 and 3 are free for the accents. If
    // both hues are near, the second test wins.
    if (pixel_chroma <= 16) {
        return;
    }
    if (hue_near(cs->tricolor_hue, pixel_hue)) {
        *color = 2;
    }
    if (hue_near(cs->fourcolor_hue, pixel_hue)) {
        *color = 3;
    }
}

uint32_t displayio_colorconverter_dither_noise_1(uint32_t n) {
    n ^= n >> 13;
    // Unsigned arithmetic wraps by definition, which this hash relies on. The mask keeps 31 bits,
    // and the next line scales them to 0..255.
    uint32_t m = (n * (n * n * 60493u + 19990303u) + 1376312589u) & 0x7FFFFFFFu;
    return (uint32_t)((float)m * (1.0f / 2147483648.0f) * 255.0f);
}

uint32_t displayio_colorconverter_dither_noise_2(uint32_t x, uint32_t y) {
    return displayio_colorconverter_dither_noise_1(x + y * 0xFFFFu);
}

uint32_t displayio_colorconverter_convert_pixel(displayio_colorspace_t colorspace, uint32_t pixel) {
    // The swapped formats differ only in byte order, so undoing that first lets each share the
    // decoding of its unswapped twin.
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED:
            pixel = swap_low_bytes(pixel);
            break;
        default:
            break;
    }
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED: {
            uint32_t r = (pixel >> 11) & 0x1F, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
            // Each field moves to the top of its byte with zeros below: red 31 becomes 0xF8.
            // Packing to RGB565 drops those low bits again, so the round trip is exact.
            return (r << 19) | (g << 10) | (b << 3);
        }
        case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED: {
            uint32_t b = (pixel >> 11) & 0x1F, g = (pixel >> 5) & 0x3F, r = pixel & 0x1F;
            return (r << 19) | (g << 10) | (b << 3);
        }
        case DISPLAYIO_COLORSPACE_RGB555:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED: {
            uint32_t r = (pixel >> 10) & 0x1F, g = (pixel >> 5) & 0x1F, b = pixel & 0x1F;
            return (widen5(r) << 16) | (widen5(g) << 8) | widen5(b);
        }
        case DISPLAYIO_COLORSPACE_BGR555:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED: {
            uint32_t b = (pixel >> 10) & 0x1F, g = (pixel >> 5) & 0x1F, r = pixel & 0x1F;
            return (widen5(r) << 16) | (widen5(g) << 8) | widen5(b);
        }
        case DISPLAYIO_COLORSPACE_L8: {
            uint32_t l = pixel & 0xFF;
            return (l << 16) | (l << 8) | l;
        }
        case DISPLAYIO_COLORSPACE_RGB888:
        default:
            return pixel;
    }
}

void displayio_convert_color(const _displayio_colorspace_t *cs, bool dither, const displayio_input_pixel_t *input,
                             displayio_output_pixel_t *output) {
    uint32_t pixel = input->pixel;
    if (dither) {
        uint32_t r = red_of(pixel), g = green_of(pixel), b = blue_of(pixel);
        // The offsets of 33 give each channel its own noise. It depends only on position, so
        // redrawing a pixel gives the same result.
        uint32_t nr = displayio_colorconverter_dither_noise_2(input->tile_x, input->tile_y);
        uint32_t ng = displayio_colorconverter_dither_noise_2(input->tile_x + 33u, input->tile_y);
        uint32_t nb = displayio_colorconverter_dither_noise_2(input->tile_x, input->tile_y + 33u);
        // The noise spans just the bits that packing to 5-6-5 discards: three, two and three.
        if (cs->depth == 16) {
            r += nr & 7;
            g += ng & 3;
            b += nb & 7;
        } else {
            // 255 >> depth is zero from depth 8 on, so deep formats get no noise.
            uint32_t mask = cs->depth >= 8 ? 0 : (255u >> cs->depth);
            r += nr & mask;
            g += ng & mask;
            b += nb & mask;
        }
        // Clamping stops a sum such as 250 + 7 from carrying into the next channel.
        r = r > 255 ? 255 : r;
        g = g > 255 ? 255 : g;
        b = b > 255 ? 255 : b;
        pixel = (r << 16) | (g << 8) | b;
    }

    if (cs->depth == 16) {
        uint16_t packed = displayio_colorconverter_compute_rgb565(pixel);
        if (cs->reverse_bytes_in_word) {
            packed = (uint16_t)((packed >> 8) | (packed << 8));
        }
        output->pixel = packed;
        output->opaque = true;
        return;
    }
    // Must come before the grayscale test, because the tricolor step reads the grayscale flag
    // itself to choose its output.
    if (cs->tricolor || cs->fourcolor) {
        uint8_t luma = displayio_colorconverter_compute_luma(pixel);
        // Reduces luma to its top depth bits: 200 at depth 2 is 200 >> 6 = 3.
        output->pixel = cs->depth >= 8 ? luma : (uint32_t)(luma >> (8 - cs->depth));
        uint8_t hue = displayio_colorconverter_compute_hue(pixel);
        uint8_t chroma = displayio_colorconverter_compute_chroma(pixel);
        if (cs->tricolor) {
            displayio_colorconverter_compute_tricolor(cs, hue, chroma, &output->pixel);
        } else {
            displayio_colorconverter_compute_fourcolor(cs, hue, chroma, &output->pixel);
        }
        output->opaque = true;
        return;
    }
    if (cs->grayscale) {
        if (cs->depth <= 8) {
            uint8_t luma = displayio_colorconverter_compute_luma(pixel);
            // grayscale_bit is the lowest luma bit kept. Luma 200 with depth 4 and grayscale_bit 4
            // gives 200 >> 4 = 12.
            uint32_t level = cs->grayscale_bit >= 8 ? 0 : (uint32_t)(luma >> cs->grayscale_bit);
            output->pixel = level & ((1u << cs->depth) - 1u);
            output->opaque = true;
        } else if (cs->depth == 24 || cs->depth == 32) {
            output->pixel = pixel;
            output->opaque = true;
        } else {
            output->opaque = false;
        }
        return;
    }
    switch (cs->depth) {
        case 24:
        case 32:
            output->pixel = pixel;
            break;
        case 8:
            output->pixel = displayio_colorconverter_compute_rgb332(pixel);
            break;
        case 4:
            if (cs->sixcolor) {
                output->pixel = displayio_colorconverter_compute_sixcolor(pixel);
            } else if (cs->sevencolor) {
                output->pixel = displayio_colorconverter_compute_sevencolor(pixel);
            } else {
                output->pixel = displayio_colorconverter_compute_rgbd(pixel);
            }
            break;
        default:
            // For a depth with no format the pixel is marked not opaque and its value is left
            // unwritten.
            output->opaque = false;
            return;
    }
    output->opaque = true;
}

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace) {
    self->dither = dither;
    self->input_colorspace = input_colorspace;
    memset(&self->output_colorspace, 0, sizeof(self->output_colorspace));
    self->output_colorspace.depth = 16;
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
    // A null colourspace marks the cache as empty, so the zero pixel below cannot produce a false
    // hit.
    self->cached_colorspace = nullptr;
    self->cached_input_pixel = 0;
    self->cached_output_color = 0;
}

uint32_t common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self, uint32_t color) {
    // The position is all zeros, so even with dithering a given colour converts the same way each
    // time. The transparent colour returns 0, the initial value of out.
    displayio_input_pixel_t in = {color, 0, 0, 0, 0, 0};
    displayio_output_pixel_t out = {0, true};
    displayio_colorconverter_convert(self, &self->output_colorspace, &in, &out);
    return out.pixel;
}

void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither) {
    self->dither = dither;
}
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self) { return self->dither; }

void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color) {
    // Raises even if the same colour is given again; make_opaque has to come first.
    if (self->transparent_color != DISPLAYIO_NO_TRANSPARENT_COLOR) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("Only one color can be transparent at a time"));
    }
    self->transparent_color = color;
}

// The argument is ignored: whichever colour was transparent becomes opaque.
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t color) {
    (void)color;
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
}

void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input, displayio_output_pixel_t *output) {
    uint32_t raw = input->pixel;
    // Compared before the cache, so changing the transparent colour needs no cache reset.
    if (raw == self->transparent_color) {
        output->opaque = false;
        return;
    }
    // The colourspace is compared by address, so a hit is right as long as that record's contents
    // stay unchanged. A hit writes only the pixel and leaves opaque as the caller set it.
    if (!self->dither && self->cached_colorspace == colorspace && self->cached_input_pixel == raw) {
        output->pixel = self->cached_output_color;
        return;
    }
    displayio_input_pixel_t copy = *input;
    copy.pixel = displayio_colorconverter_convert_pixel((displayio_colorspace_t)self->input_colorspace, raw);
    displayio_convert_color(colorspace, self->dither, &copy, output);
    if (!self->dither) {
        self->cached_colorspace = colorspace;
        self->cached_input_pixel = raw;
        self->cached_output_color = output->pixel;
    }
}

// Changing the dither setting or the transparent colour is not tracked, so a converter never asks
// for a refresh by itself.
bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self) {
    (void)self;
    return false;
}
void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self) { (void)self; }
