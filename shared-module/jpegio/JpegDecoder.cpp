/*
 * Decodes one JPEG from a buffer or stream into a bitmap, cropped to a rectangle and optionally
 * leaving out one source or destination value. Open reads the headers through the input callback
 * and leaves the kit prepared; decode then runs the whole image through the output callback and
 * drops the source, so each open serves one decode. Both callbacks find the decoder object through
 * the kit's device pointer. An exception raised by a stream read waits in pending_exception until
 * the kit has returned and its state is released.
 */
#include "py/vrconfig.h"

#if VIREO_MODULE_JPEGIO

#include "shared-module/jpegio/JpegDecoder.h"

#include <cstring>

#include "py/nlr.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

jpegio_jpegdecoder_obj_t *owner(jpeg_kit_t *jd) { return (jpegio_jpegdecoder_obj_t *)jd->device; }

// Keeps asking because a stream may return less than requested: 512 bytes can arrive as 200, 200
// and 112. A short total means the stream ended. Errors are raised from here, so callbacks must go
// through stream_read.
size_t stream_read_raising(jpegio_jpegdecoder_obj_t *self, uint8_t *buf, size_t len) {
    const vr_stream_p_t *proto = vr_get_stream(self->data_obj);
    size_t done = 0;
    while (done < len) {
        int err = 0;
        vr_uint_t n = proto->read(self->data_obj, buf + done, len - done, &err);
        if (n == VR_STREAM_ERROR) {
            vr_raise_OSError(err);
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

// One stream read, with any exception kept for after the kit call: nothing
// may unwind through the decoder's frames.
size_t stream_read(jpegio_jpegdecoder_obj_t *self, uint8_t *buf, size_t len) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        size_t done = stream_read_raising(self, buf, len);
        // The handler must be popped before returning, or a later raise would jump into this dead
        // frame.
        nlr_pop();
        return done;
    }
    // The kit sees 0 bytes, which it treats as failed input; bytes read before the exception are
    // not reported.
    self->pending_exception = VR_OBJ_FROM_PTR(nlr.ret_val);
    return 0;
}

size_t input(jpeg_kit_t *jd, uint8_t *buf, size_t len) {
    jpegio_jpegdecoder_obj_t *self = owner(jd);
    // Once a read has raised, the stream is not touched again, so the first exception is the one
    // kept.
    if (self->pending_exception != VR_OBJ_NULL) {
        return 0;
    }
    if (!self->stream_source) {
        // At the end of the buffer n becomes 0, which is the kit's end signal. A skip moves
        // buf_pos without copying.
        size_t remaining = self->bufinfo.len - self->buf_pos;
        size_t n = len < remaining ? len : remaining;
        if (buf != nullptr) {
            memcpy(buf, (const uint8_t *)self->bufinfo.buf + self->buf_pos, n);
        }
        self->buf_pos += n;
        return n;
    }
    if (buf != nullptr) {
        return stream_read(self, buf, len);
    }
    // Skipping reads and discards in chunks of up to 512 bytes.
    uint8_t scratch[512];
    size_t left = len;
    while (left > 0) {
        size_t chunk = left < sizeof(scratch) ? left : sizeof(scratch);
        size_t n = stream_read(self, scratch, chunk);
        // The short count tells the kit that the skip ran past the end. A skip of 1000 bytes reads
        // 512, then 488.
        if (n == 0) {
            return len - left;
        }
        left -= n;
    }
    return len;
}

// Blits the part of one block inside the crop rectangle so that the
// rectangle's corner (x1, y1) lands at (x, y). Blocks come in rows from the
// top: one starting below the rectangle ends the decoding; blocks above or
// beside it are skipped.
bool output(jpeg_kit_t *jd, void *pixels, const jpeg_kit_rect_t *rect) {
    jpegio_jpegdecoder_obj_t *self = owner(jd);
    if (rect->top >= self->lim.y2) {
        self->stopped = true;
        return false;
    }
    int left = rect->left, top = rect->top;
    // Rows are padded to an even pixel count: left 16 and right 20 are 5 pixels, stored with a
    // pitch of 6.
    int pitch = (rect->right - rect->left + 2) / 2 * 2;  // pixels per block row
    int bx1 = left > self->lim.x1 ? left : self->lim.x1;
    // The block's right and bottom are inclusive while x2 and y2 are exclusive, hence the + 1.
    int bx2 = rect->right + 1 < self->lim.x2 ? rect->right + 1 : self->lim.x2;
    int by1 = top > self->lim.y1 ? top : self->lim.y1;
    int by2 = rect->bottom + 1 < self->lim.y2 ? rect->bottom + 1 : self->lim.y2;
    const uint16_t *src = (const uint16_t *)pixels;
    displayio_bitmap_t *dest = self->dest;
    for (int sy = by1; sy < by2; sy++) {
        // With y 3 and y1 10, source row 12 lands on bitmap row 5.
        int dy = self->y + sy - self->lim.y1;
        if (dy >= dest->height) {
            break;
        }
        for (int sx = bx1; sx < bx2; sx++) {
            int dx = self->x + sx - self->lim.x1;
            if (dx >= dest->width) {
                break;
            }
            uint32_t v = src[(sy - top) * pitch + (sx - left)];
            if (!self->skip_source_index_none && v == self->skip_source_index) {
                continue;
            }
            if (!self->skip_dest_index_none &&
                common_hal_displayio_bitmap_get_pixel(dest, (int16_t)dx, (int16_t)dy) == self->skip_dest_index) {
                continue;
            }
            displayio_bitmap_write_pixel(dest, (int16_t)dx, (int16_t)dy, v);
        }
    }
    return true;
}

void drop_source(jpegio_jpegdecoder_obj_t *self) {
    self->data_obj = vr_const_none;
    memset(&self->bufinfo, 0, sizeof(self->bufinfo));
    self->buf_pos = 0;
    self->stream_source = false;
}

void raise_pending(jpegio_jpegdecoder_obj_t *self) {
    vr_obj_t exc = self->pending_exception;
    if (exc != VR_OBJ_NULL) {
        // Cleared before the jump, which does not return, so the exception is raised just once.
        self->pending_exception = VR_OBJ_NULL;
        nlr_jump(VR_OBJ_TO_PTR(exc));
    }
}

[[noreturn]] void raise_result(jpeg_kit_result_t rc) {
    switch (rc) {
        case JDR_INTR: vr_raise_RuntimeError(VR_ERROR_TEXT("Interrupted by output function"));
        case JDR_INP: vr_raise_RuntimeError(VR_ERROR_TEXT("Device error or wrong termination of input stream"));
        case JDR_MEM1: vr_raise_RuntimeError(VR_ERROR_TEXT("Insufficient memory pool for the image"));
        case JDR_MEM2: vr_raise_RuntimeError(VR_ERROR_TEXT("Insufficient stream input buffer"));
        case JDR_PAR: vr_raise_RuntimeError(VR_ERROR_TEXT("Parameter error"));
        case JDR_FMT1: vr_raise_RuntimeError(VR_ERROR_TEXT("Data format error (may be broken data)"));
        case JDR_FMT2: vr_raise_RuntimeError(VR_ERROR_TEXT("Right format but not supported"));
        // JDR_FMT3 arrives here.
        default: vr_raise_RuntimeError(VR_ERROR_TEXT("Not supported JPEG standard"));
    }
}

}  // namespace

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_obj_t *self) {
    // Must be null before the first open, which starts by releasing whatever impl points to.
    self->decoder.impl = nullptr;
    self->pending_exception = VR_OBJ_NULL;
    drop_source(self);
}

void common_hal_jpegio_jpegdecoder_open(jpegio_jpegdecoder_obj_t *self, vr_obj_t source, bool stream,
                                        uint16_t *width, uint16_t *height) {
    common_hal_jpegio_jpegdecoder_close(self);
    self->data_obj = source;
    self->stream_source = stream;
    if (!stream) {
        vr_get_buffer_raise(source, &self->bufinfo, VR_BUFFER_READ);
    }
    self->pending_exception = VR_OBJ_NULL;
    jpeg_kit_result_t rc = jd_prepare(&self->decoder, input, self->workspace, sizeof(self->workspace), self);
    // Raising does not return, so the kit and the source are released first. A pending exception
    // goes before the kit's code, which would merely report failed input.
    if (rc != JDR_OK || self->pending_exception != VR_OBJ_NULL) {
        jd_release(&self->decoder);
        drop_source(self);
        raise_pending(self);
        raise_result(rc);
    }
    *width = self->decoder.width;
    *height = self->decoder.height;
}

bool common_hal_jpegio_jpegdecoder_has_source(jpegio_jpegdecoder_obj_t *self) {
    return self->data_obj != vr_const_none && self->decoder.impl != nullptr;
}

void common_hal_jpegio_jpegdecoder_decode(jpegio_jpegdecoder_obj_t *self) {
    self->stopped = false;
    self->pending_exception = VR_OBJ_NULL;
    jpeg_kit_result_t rc = jd_decomp(&self->decoder, output, self->scale);
    // Part of the image may be drawn even when decoding failed later.
    displayio_area_t area = {(int16_t)self->x, (int16_t)self->y, (int16_t)(self->x + self->lim.x2 - self->lim.x1),
                             (int16_t)(self->y + self->lim.y2 - self->lim.y1), nullptr};
    displayio_bitmap_set_dirty_area(self->dest, &area);
    // Every decode needs a fresh open.
    jd_release(&self->decoder);
    drop_source(self);
    raise_pending(self);
    // Stopping below the crop rectangle is a normal end: the kit reports JDR_INTR, but all wanted
    // rows are drawn.
    if (rc == JDR_INTR && self->stopped) {
        rc = JDR_OK;
    }
    if (rc != JDR_OK) {
        raise_result(rc);
    }
}

void common_hal_jpegio_jpegdecoder_close(jpegio_jpegdecoder_obj_t *self) {
    jd_release(&self->decoder);
    drop_source(self);
}

#endif  // VIREO_MODULE_JPEGIO
