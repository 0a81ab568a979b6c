// The records that carry one pixel through a pixel shader and describe the
// pixel format a display wants.
#pragma once

#include <cstdint>

struct _displayio_colorspace_t {
    uint8_t depth;           // bits per output pixel: 1, 2, 4, 8, 16, 24 or 32
    uint8_t bytes_per_cell;  // bytes forming one addressable cell below 8 bits
    uint8_t tricolor_hue;
    uint8_t fourcolor_hue;
    uint8_t grayscale_bit;   // right shift of the 8-bit luma (8 - depth)
    bool grayscale;
    bool tricolor;
    bool fourcolor;
    bool sixcolor;
    bool sevencolor;
    bool pixels_in_byte_share_row;
    bool reverse_pixels_in_byte;
    bool reverse_bytes_in_word;  // 16-bit pixels go out high byte first
    bool dither;
};

struct displayio_input_pixel_t {
    uint32_t pixel;
    uint16_t x;
    uint16_t y;
    uint16_t tile;
    uint16_t tile_x;  // source coordinates; the dither noise is seeded from them
    uint16_t tile_y;
};

struct displayio_output_pixel_t {
    uint32_t pixel;
    bool opaque;
};

// Input colourspaces of ColorConverter (the values are stable; the Python
// enumeration lists them in a different order).
enum displayio_colorspace_t : uint8_t {
    DISPLAYIO_COLORSPACE_RGB888 = 0,
    DISPLAYIO_COLORSPACE_RGB565 = 1,
    DISPLAYIO_COLORSPACE_RGB555 = 2,
    DISPLAYIO_COLORSPACE_RGB565_SWAPPED = 3,
    DISPLAYIO_COLORSPACE_RGB555_SWAPPED = 4,
    DISPLAYIO_COLORSPACE_BGR565 = 5,
    DISPLAYIO_COLORSPACE_BGR555 = 6,
    DISPLAYIO_COLORSPACE_BGR565_SWAPPED = 7,
    DISPLAYIO_COLORSPACE_BGR555_SWAPPED = 8,
    DISPLAYIO_COLORSPACE_L8 = 9,
};
