// ColorConverter and the colour arithmetic every display path shares: input
// colourspace to RGB888, and RGB888 to the display's format with optional
// position-seeded noise dithering.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

// Settings of one converter plus the last undithered result, which spares runs of equal pixels the
// full conversion.
struct displayio_colorconverter_t {
    vr_obj_base_t base;
    bool dither;
    // Cast back to displayio_colorspace_t on use, so the enum's values must fit in a byte.
    uint8_t input_colorspace;
    _displayio_colorspace_t output_colorspace;  // for convert(): RGB565, not swapped
    uint32_t transparent_color;                 // NO_TRANSPARENT_COLOR when none
    // These three fields form one cache entry and are filled together. The pointer is borrowed and
    // serves only as a key.
    const _displayio_colorspace_t *cached_colorspace;
    uint32_t cached_input_pixel;
    uint32_t cached_output_color;
};

// One above 0xFFFFFF, so no 24-bit colour can equal it.
constexpr uint32_t DISPLAYIO_NO_TRANSPARENT_COLOR = 0x1000000;

extern const vr_obj_type_t displayio_colorconverter_type;

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace);
// The Python convert(): through the converter's own RGB565 record.
uint32_t common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self, uint32_t color);
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither);
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self);
// RuntimeError when a transparent colour is already set.
void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color);
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t color);

// Updates the cache in self when dithering is off, so self is not const. For the transparent
// colour it clears output->opaque and leaves output->pixel alone.
void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input, displayio_output_pixel_t *output);
bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self);
void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self);

// The first stage alone: the result is 0xRRGGBB, without dithering or a transparency check.
uint32_t displayio_colorconverter_convert_pixel(displayio_colorspace_t colorspace, uint32_t pixel);
// Expects RGB888 input and keeps no state, so it can be used without a converter object.
void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither,
                             const displayio_input_pixel_t *input, displayio_output_pixel_t *output);

uint16_t displayio_colorconverter_compute_rgb565(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_rgb332(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_rgbd(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_luma(uint32_t color_rgb888);
// Largest minus smallest channel: 0 for any gray, 255 for a pure primary.
uint8_t displayio_colorconverter_compute_chroma(uint32_t color_rgb888);
// Returns 0..239, the scale that tricolor_hue and fourcolor_hue are compared on.
uint8_t displayio_colorconverter_compute_hue(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_sixcolor(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_sevencolor(uint32_t color_rgb888);
// color is read as well as written: on entry it must hold the gray level already reduced to the
// display's depth.
void displayio_colorconverter_compute_tricolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_hue,
                                               uint8_t pixel_chroma, uint32_t *color);
void displayio_colorconverter_compute_fourcolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_hue,
                                                uint8_t pixel_chroma, uint32_t *color);
// Returns 0..255; the caller masks off the bits it needs.
uint32_t displayio_colorconverter_dither_noise_1(uint32_t n);
uint32_t displayio_colorconverter_dither_noise_2(uint32_t x, uint32_t y);
