/*
 * Turns a code point into a tile number in the font's strip of glyphs and wraps that number with
 * the cell size in a Glyph. ASCII is found by arithmetic; the remaining characters are found by
 * walking the font's own UTF-8 text, where position decides the tile.
 */
#include "shared-module/fontio/BuiltinFont.h"

#include "py/runtime.h"
#include "shared-module/fontio/builtin_font_6x12.h"

// The glyph bitmap reads the firmware's table in place; being read-only it is
// never written, marked dirty or freed.
static const displayio_bitmap_t builtin_font_6x12_bitmap = {
    {&displayio_bitmap_type},
    BUILTIN_FONT_BITMAP_WIDTH,
    BUILTIN_FONT_GLYPH_HEIGHT,
    (uint32_t *)(uintptr_t)builtin_font_6x12_pixels,
    BUILTIN_FONT_BITMAP_STRIDE,
    1,
    3,
    7,
    {0, 0, 0, 0, nullptr},
    1,
    true,
    false,
};

const fontio_builtinfont_t builtin_font_6x12 = {
    {&fontio_builtinfont_type}, &builtin_font_6x12_bitmap, BUILTIN_FONT_GLYPH_WIDTH, BUILTIN_FONT_GLYPH_HEIGHT,
    (const uint8_t *)"", 0,
};

// Decodes one UTF-8 sequence of the font's own text (well formed by
// construction); returns the number of bytes it took.
static size_t decode_utf8(const uint8_t *s, size_t len, uint32_t *cp) {
    uint8_t b = s[0];
    // The lead byte gives the length, and the mask strips its length bits. For C3 A9, n is 2 and
    // the mask 0x1F, so v starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Cutting n to len keeps the reads inside the text and stops the caller's len -= used from
    // wrapping below zero.
    if (n > len) {
        n = len;
    }
    uint32_t v = n == 1 ? b : b & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        v = (v << 6) | (s[i] & 0x3Fu);
    }
    *cp = v;
    return n;
}

uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, uint32_t codepoint) {
    if (codepoint >= 32 && codepoint <= 126) {
        return (uint8_t)(codepoint - 32);
    }
    const uint8_t *s = self->unicode_characters;
    size_t len = self->unicode_characters_len;
    uint32_t n = 0;
    while (len > 0) {
        uint32_t cp;
        size_t used = decode_utf8(s, len, &cp);
        s += used;
        len -= used;
        ++n;
        if (cp == codepoint) {
            // ASCII fills tiles 0 to 94, so the first extra character (n = 1) is tile 95. Indexes
            // from 255 up cannot be told from the marker and count as no glyph.
            uint32_t index = 94 + n;
            return index < FONTIO_NO_GLYPH ? (uint8_t)index : FONTIO_NO_GLYPH;
        }
    }
    return FONTIO_NO_GLYPH;
}

vr_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self) {
    return VR_OBJ_FROM_PTR(self->bitmap);
}

vr_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self) {
    vr_obj_t items[2] = {VR_OBJ_NEW_SMALL_INT(self->width), VR_OBJ_NEW_SMALL_INT(self->height)};
    return vr_obj_new_tuple(2, items);
}

vr_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, uint32_t codepoint) {
    uint8_t index = fontio_builtinfont_get_glyph_index(self, codepoint);
    if (index == FONTIO_NO_GLYPH) {
        return vr_const_none;
    }
    return fontio_glyph_new(VR_OBJ_FROM_PTR(self->bitmap), index, self->width, self->height, 0, 0, self->width, 0);
}
