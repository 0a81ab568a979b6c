// GifWriter: records frames into an uncompressed GIF. Every frame is staged in
// one buffer so that it costs one write to the stream; pixels become 7-bit
// codes, which with a clear code every 126 pixels keeps every LZW code 8 bits
// wide without any compression.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

struct gifio_gifwriter_t {
    vr_obj_base_t base;
    vr_obj_t file;  // null once deinitialised
    const vr_stream_p_t *file_proto;
    displayio_colorspace_t colorspace;
    int width;
    int height;
    int error;  // the first stream error, 0 if none
    uint8_t *data;
    size_t cur;
    size_t size;
    bool own_file;
    bool byteswap;
    bool dither;
};

extern const vr_obj_type_t gifio_gifwriter_type;

// TypeError for a colour space other than the 16-bit RGB/BGR forms and L8.
void common_hal_gifio_gifwriter_construct(gifio_gifwriter_t *self, vr_obj_t file, int width, int height,
                                          displayio_colorspace_t colorspace, bool loop, bool dither, bool own_file);
// `delay_cs` in hundredths of a second.
void common_hal_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const vr_buffer_info_t *buf, size_t row_bytes,
                                          uint16_t delay_cs);
void common_hal_gifio_gifwriter_deinit(gifio_gifwriter_t *self);
bool common_hal_gifio_gifwriter_deinited(gifio_gifwriter_t *self);
