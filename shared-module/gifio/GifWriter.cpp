/*
 * Turns 16-bit or 8-bit grey pixels into an animated GIF on a stream. Construction writes the
 * header and a 128-entry colour table, each added frame maps its pixels to indices into that
 * table, and deinit writes the trailer. All output passes through put into one staging buffer,
 * which flush empties to the stream. Stream errors are only recorded on the way and raised at the
 * end of each public call. Frames can be added only between construct and deinit, since deinit
 * drops the file and the buffer.
 */
#include "py/vrconfig.h"

#if VIREO_MODULE_GIFIO

#include "shared-module/gifio/GifWriter.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Room for everything of a frame besides its image data (control extension,
// descriptor, code size, end code, terminator and the trailer), so that a
// whole frame goes out in one write.
constexpr size_t FRAME_OVERHEAD = 32;

// A stream may accept fewer bytes than offered, so the loop resumes after the part already taken.
// A write of zero bytes counts as VR_EIO, since retrying it could loop forever. The first error is
// kept, and cur returns to 0 even on failure so that put has room again and terminates.
void flush(gifio_gifwriter_t *self) {
    size_t done = 0;
    while (done < self->cur) {
        int err = 0;
        vr_uint_t n = self->file_proto->write(self->file, self->data + done, self->cur - done, &err);
        if (n == VR_STREAM_ERROR || n == 0) {
            if (self->error == 0) {
                self->error = n == 0 ? VR_EIO : err;
            }
            break;
        }
        done += n;
    }
    self->cur = 0;
}

// The error is not cleared here, so once a write has failed each later add_frame raises it again.
void raise_if_error(gifio_gifwriter_t *self) {
    if (self->error != 0) {
        vr_raise_OSError(self->error);
    }
}

// Never overruns the staging buffer: a full buffer is written out first.
void put(gifio_gifwriter_t *self, const uint8_t *bytes, size_t n) {
    while (n > 0) {
        if (self->cur == self->size) {
            flush(self);
        }
        size_t room = self->size - self->cur;
        size_t k = n < room ? n : room;
        memcpy(self->data + self->cur, bytes, k);
        self->cur += k;
        bytes += k;
        n -= k;
    }
}

void put_byte(gifio_gifwriter_t *self, uint8_t b) { put(self, &b, 1); }

void put_le16(gifio_gifwriter_t *self, uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    put(self, b, 2);
}

// Ordered-dither thresholds. Red and blue keep 2 bits, a step of 64, so theirs run from 0 to 63;
// green keeps 3 bits, a step of 32, so its own stop at 31.
const uint8_t rb_bayer[16] = {0, 33, 8, 42, 50, 16, 58, 25, 12, 46, 4, 37, 63, 29, 54, 21};
const uint8_t g_bayer[16] = {0, 16, 4, 20, 24, 8, 28, 12, 6, 22, 2, 18, 31, 14, 26, 10};

int clamp0(int v) { return v < 0 ? 0 : v; }

}  // namespace

void common_hal_gifio_gifwriter_construct(gifio_gifwriter_t *self, vr_obj_t file, int width, int height,
                                          displayio_colorspace_t colorspace, bool loop, bool dither, bool own_file) {
    self->file = file;
    self->file_proto = vr_get_stream(file);
    self->own_file = own_file;
    self->width = width;
    self->height = height;
    self->dither = dither;
    self->error = 0;
    self->cur = 0;
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_L8:
            self->byteswap = false;
            break;
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
            self->byteswap = true;
            break;
        default:
            vr_raise_TypeError(VR_ERROR_TEXT("unsupported colorspace for GifWriter"));
    }
    self->colorspace = colorspace;
    uint64_t pixels = (uint64_t)width * (uint64_t)height;
    // Each run of up to 126 pixels takes 128 bytes: a length byte, a clear code and the pixels. A
    // 160 x 120 frame has 19200 pixels, so 153 runs and 19584 + 36 = 19620 bytes. The 64-bit
    // arithmetic keeps large dimensions from wrapping before the limit check.
    uint64_t size = (pixels + 125) / 126 * 128 + 4 + FRAME_OVERHEAD;
    if (size > (uint64_t)(SIZE_MAX / 2)) {
        m_malloc_fail(SIZE_MAX / 2);
    }
    self->size = (size_t)size;
    self->data = (uint8_t *)m_malloc_without_collect(self->size);

    static const uint8_t signature[] = {'G', 'I', 'F', '8', '9', 'a'};
    put(self, signature, sizeof(signature));
    put_le16(self, (uint16_t)width);
    put_le16(self, (uint16_t)height);
    // Global table of 128 colours, 8 bits of colour resolution; background 0, aspect 0.
    static const uint8_t screen[] = {0xF6, 0x00, 0x00};
    put(self, screen, sizeof(screen));
    // For BGR the table entries are swapped instead of the pixels, so add_frame packs the bits the
    // same way for both orders.
    bool bgr = colorspace == DISPLAYIO_COLORSPACE_BGR565 || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    for (int i = 0; i < 128; i++) {
        uint8_t rgb[3];
        if (colorspace == DISPLAYIO_COLORSPACE_L8) {
            uint8_t v = (uint8_t)((255 * i + 63.5) / 127);
            rgb[0] = rgb[1] = rgb[2] = v;
        } else {
            int hi = (i >> 5) & 3, mid = (i >> 2) & 7, lo = i & 3;
            // Adding half the divisor makes the truncating cast round to the nearest level.
            uint8_t hv = (uint8_t)((255 * hi + 1.5) / 3);
            uint8_t mv = (uint8_t)((255 * mid + 3.5) / 7);
            uint8_t lv = (uint8_t)((255 * lo + 1.5) / 3);
            rgb[0] = bgr ? lv : hv;
            rgb[1] = mv;
            rgb[2] = bgr ? hv : lv;
        }
        put(self, rgb, 3);
    }
    if (loop) {
        static const uint8_t netscape[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                           0x03, 0x01, 0x00, 0x00, 0x00};
        put(self, netscape, sizeof(netscape));
    }
    flush(self);
    raise_if_error(self);
}

void common_hal_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const vr_buffer_info_t *buf, size_t row_bytes,
                                          uint16_t delay_cs) {
    bool l8 = self->colorspace == DISPLAYIO_COLORSPACE_L8;
    size_t bpp = l8 ? 1 : 2;
    size_t w = (size_t)self->width, h = (size_t)self->height;
    if (row_bytes == 0) {
        row_bytes = w * bpp;
    }
    // The last row need not be padded.
    size_t needed = h == 0 ? 0 : row_bytes * (h - 1) + w * bpp;
    // Checked before anything is staged, so a rejected frame leaves no partial data in the stream.
    if (buf->len < needed) {
        vr_raise_IndexError(VR_ERROR_TEXT("Bitmap buffer too small for the frame"));
    }
    if (delay_cs != 0) {
        static const uint8_t gce[] = {0x21, 0xF9, 0x04, 0x04};
        put(self, gce, sizeof(gce));
        put_le16(self, delay_cs);
        put_byte(self, 0x00);
        put_byte(self, 0x00);
    }
    put_byte(self, 0x2C);
    put_le16(self, 0);
    put_le16(self, 0);
    put_le16(self, (uint16_t)self->width);
    put_le16(self, (uint16_t)self->height);
    put_byte(self, 0x00);
    // A code size of 7 reserves 128 as the clear code and 129 as the end code, and makes codes
    // start 8 bits wide.
    put_byte(self, 7);

    const uint8_t *pixels = (const uint8_t *)buf->buf;
    size_t total = w * h;
    size_t x = 0, y = 0;
    uint8_t block[128];
    size_t run = 0;
    for (size_t i = 0; i < total; i++) {
        if (run == 0) {
            block[1] = 0x80;  // a clear code opens every run
        }
        const uint8_t *p = pixels + y * row_bytes + x * bpp;
        uint8_t code;
        if (l8) {
            code = (uint8_t)(p[0] >> 1);
        } else {
            uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
            if (self->byteswap) {
                v = (uint16_t)((v >> 8) | (v << 8));
            }
            // Subtracting a threshold smaller than one step lowers a channel by at most one level:
            // red 248 stays at level 3 with threshold 0 but falls to 2 with 63 (185). The offsets
            // of 2 give green and blue a different pattern from red.
            if (self->dither) {
                int r8 = clamp0(((v >> 8) & 0xF8) - rb_bayer[4 * (x % 4) + (y % 4)]);
                int g8 = clamp0(((v >> 3) & 0xFC) - g_bayer[4 * (x % 4) + ((y + 2) % 4)]);
                int b8 = clamp0(((v << 3) & 0xFF) - rb_bayer[4 * ((x + 2) % 4) + (y % 4)]);
                code = (uint8_t)(((r8 >> 1) & 0x60) | ((g8 >> 3) & 0x1C) | (b8 >> 6));
            } else {
                // Keeps the top 2, 3 and 2 bits of the three fields. 0xFD20 gives 0x60 | 0x14 | 0
                // = 116, whose table entry in RGB order is 255, 182, 0.
                code = (uint8_t)(((v >> 14) << 5) | ((v >> 6) & 0x1C) | ((v >> 3) & 3));
            }
        }
        block[2 + run] = code;
        run++;
        // After a clear, 126 codes add 125 table entries, 130 to 254, so a decoder never reaches
        // 256 and widens its codes.
        if (run == 126 || i + 1 == total) {
            block[0] = (uint8_t)(run + 1);
            put(self, block, run + 2);
            run = 0;
        }
        if (++x == w) {
            x = 0;
            y++;
        }
    }
    // A one-byte block holding the end code, then the empty block that closes the image data.
    static const uint8_t end[] = {0x01, 0x81, 0x00};
    put(self, end, sizeof(end));
    flush(self);
    raise_if_error(self);
}

void common_hal_gifio_gifwriter_deinit(gifio_gifwriter_t *self) {
    if (self->file == VR_OBJ_NULL) {
        return;
    }
    put_byte(self, 0x3B);
    flush(self);
    int err = 0;
    // The call comes before the test of self->error, so the file is closed or flushed even after
    // an earlier failure, whose code is then kept.
    if (self->file_proto->ioctl != nullptr &&
        self->file_proto->ioctl(self->file, self->own_file ? VR_STREAM_CLOSE : VR_STREAM_FLUSH, 0, &err) ==
            VR_STREAM_ERROR &&
        self->error == 0) {
        self->error = err;
    }
    // Cleared before raising, so a second deinit does nothing even if this one fails.
    self->file = VR_OBJ_NULL;
    self->data = nullptr;
    raise_if_error(self);
}

bool common_hal_gifio_gifwriter_deinited(gifio_gifwriter_t *self) { return self->file == VR_OBJ_NULL; }

#endif  // VIREO_MODULE_GIFIO
