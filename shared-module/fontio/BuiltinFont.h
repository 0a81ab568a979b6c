// fontio.BuiltinFont: a fixed-cell font whose glyphs sit side by side in one
// read-only bitmap, and the fontio.Glyph record that describes one glyph.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

struct fontio_builtinfont_t {
    vr_obj_base_t base;
    const displayio_bitmap_t *bitmap;
    uint8_t width;
    uint8_t height;
    const uint8_t *unicode_characters;  // UTF-8 text of the glyphs after the ASCII ones
    uint16_t unicode_characters_len;
};

extern const vr_obj_type_t fontio_builtinfont_type;
extern const vr_obj_type_t fontio_glyph_type;

// The firmware's 6 x 12 terminal font (terminalio.FONT).
extern const fontio_builtinfont_t builtin_font_6x12;

// No glyph for the code point.
constexpr uint8_t FONTIO_NO_GLYPH = 255;

// Tile index of the code point's glyph in the font bitmap, or FONTIO_NO_GLYPH.
uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, uint32_t codepoint);
vr_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self);
vr_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self);
// A Glyph, or None when the font has none for the code point.
vr_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, uint32_t codepoint);

// Glyph(bitmap, tile_index, width, height, dx, dy, shift_x, shift_y).
vr_obj_t fontio_glyph_new(vr_obj_t bitmap, vr_int_t tile_index, vr_int_t width, vr_int_t height, vr_int_t dx,
                          vr_int_t dy, vr_int_t shift_x, vr_int_t shift_y);
