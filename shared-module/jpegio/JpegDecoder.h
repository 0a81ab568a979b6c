// JpegDecoder: decodes a JPEG image from a file, a binary stream or a buffer
// into a displayio.Bitmap, through the decoder kit of jpeg_kit.h.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/jpegio/jpeg_kit.h"

constexpr size_t JPEGIO_WORKSPACE_SIZE = 3500;

struct jpegio_jpegdecoder_obj_t {
    vr_obj_base_t base;
    jpeg_kit_t decoder;
    uint8_t workspace[JPEGIO_WORKSPACE_SIZE];  // the kit's working memory
    vr_obj_t data_obj;  // the current source; None when there is none
    vr_buffer_info_t bufinfo;  // the source buffer (a buffer source)
    size_t buf_pos;
    bool stream_source;
    displayio_bitmap_t *dest;
    uint16_t x;
    uint16_t y;
    struct {
        uint16_t x1, y1, x2, y2;
    } lim;
    uint32_t skip_source_index;
    uint32_t skip_dest_index;
    bool skip_source_index_none;
    bool skip_dest_index_none;
    bool stopped;  // the output callback ended decoding below the crop rectangle
    uint8_t scale;
    vr_obj_t pending_exception;  // raised inside a kit callback; raised again after the kit returns
};

extern const vr_obj_type_t jpegio_jpegdecoder_type;

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_obj_t *self);
// `source` is a path already opened, a binary stream (stream true) or a buffer.
// Returns the image size; RuntimeError from the decoder's result, OSError from the stream.
void common_hal_jpegio_jpegdecoder_open(jpegio_jpegdecoder_obj_t *self, vr_obj_t source, bool stream,
                                        uint16_t *width, uint16_t *height);
// Fields dest, x, y, lim, skip_*, scale set by the caller.
void common_hal_jpegio_jpegdecoder_decode(jpegio_jpegdecoder_obj_t *self);
bool common_hal_jpegio_jpegdecoder_has_source(jpegio_jpegdecoder_obj_t *self);
// Drops the source and the kit's state (the finaliser's work too).
void common_hal_jpegio_jpegdecoder_close(jpegio_jpegdecoder_obj_t *self);
