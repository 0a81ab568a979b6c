// OnDiskBitmap: a BMP file shown without loading it; only the header stays in
// memory and every pixel fetch reads the file. Also the file helpers shared by
// the image-file classes (open a path or accept an open binary file).
#pragma once

#include "py/obj.h"
#include "py/stream.h"

struct displayio_ondiskbitmap_t {
    vr_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t data_offset;  // file offset of the first stored row
    uint32_t stride;       // bytes per stored row (16 bits cannot hold 65535 x 32 bpp)
    uint32_t r_bitmask;
    uint32_t g_bitmask;
    uint32_t b_bitmask;
    vr_obj_t file;
    vr_obj_t pixel_shader_base;  // Palette or ColorConverter
    bool bitfield_compressed;
    bool top_down;  // negative height in the header: rows stored first row first
    uint8_t bits_per_pixel;
};

extern const vr_obj_type_t displayio_ondiskbitmap_type;

// `file` is an open binary file (see displayio_image_file_open).
void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, vr_obj_t file);
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y);
uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self);
vr_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self);

// A path string is opened with `mode`; any other object must be an open binary
// file that can read and seek (TypeError naming arg_name otherwise). Returns
// the file object.
vr_obj_t displayio_image_file_open(vr_obj_t file_or_path, qstr mode, qstr arg_name);
// Reads up to len bytes at offset; the count read, or -errno. Never raises.
[[nodiscard]] int32_t displayio_image_file_pread(vr_obj_t file, uint32_t offset, void *buf, uint32_t len);
// Size of the file in bytes (seeks to the end and back to 0); -errno on failure.
[[nodiscard]] int32_t displayio_image_file_size(vr_obj_t file);
