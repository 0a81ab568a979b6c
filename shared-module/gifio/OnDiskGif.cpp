/*
 * Plays an animated GIF from a stream into a bitmap, one frame per call. Construction measures the
 * file, opens the decoder kit with three callbacks and allocates the bitmap, plus a palette when
 * asked. After that the kit drives the work: it pulls bytes through the read and seek callbacks
 * and pushes decoded lines to the draw callback, and each callback finds the object through the
 * user pointer. Stream errors are kept in a flag on the object, which is tested after the open,
 * info and frame calls and before their result codes are looked at.
 */
#include "py/vrconfig.h"

#if VIREO_MODULE_GIFIO

#include "shared-module/gifio/OnDiskGif.h"

#include "extmod/vfs.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/displayio/OnDiskBitmap.h"

namespace {

// The kit reads through here. Every remaining byte is delivered, the last one
// of the file included; a read error is remembered and shows as the end of
// the input, then raised once the kit call has returned.
int32_t gif_read(void *user, uint8_t *buf, int32_t len) {
    gifio_ondiskgif_t *self = (gifio_ondiskgif_t *)user;
    // The request is cut to what the file still holds: with a size of 1000 and a position of 990,
    // a request for 255 bytes becomes 10.
    int32_t remaining = self->file_size - self->position;
    if (len > remaining) {
        len = remaining;
    }
    if (len <= 0) {
        return 0;
    }
    const vr_stream_p_t *proto = vr_get_stream(self->file);
    int32_t done = 0;
    // A stream may deliver less than asked, so reading goes on until the request is filled, the
    // stream ends or an error comes.
    while (done < len) {
        int err = 0;
        vr_uint_t n = proto->read(self->file, buf + done, (vr_uint_t)(len - done), &err);
        if (n == VR_STREAM_ERROR) {
            self->read_failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        done += (int32_t)n;
    }
    // Bytes delivered before an error still count, so the position keeps in step with the stream.
    self->position += done;
    return done;
}

int32_t gif_seek(void *user, int32_t position) {
    gifio_ondiskgif_t *self = (gifio_ondiskgif_t *)user;
    const vr_stream_p_t *proto = vr_get_stream(self->file);
    int err = 0;
    vr_stream_seek_t seek = {position, 0};
    if (proto->ioctl(self->file, VR_STREAM_SEEK, (uintptr_t)&seek, &err) == VR_STREAM_ERROR) {
        self->read_failed = true;
        return -1;
    }
    self->position = (int32_t)seek.offset;
    return self->position;
}

void gif_draw(gif_draw_t *d) {
    gifio_ondiskgif_t *self = (gifio_ondiskgif_t *)d->pUser;
    displayio_bitmap_t *bitmap = self->bitmap;
    // The colours are the frame's: set once, at its first line (every frame,
    // interlaced or not, delivers its row 0 first), even when no line of it
    // lands inside the bitmap.
    if (self->palette != nullptr && d->y == 0) {
        // Each of the 256 entries is made opaque before the transparent one is marked; otherwise
        // the transparent index of an earlier frame would stay transparent.
        for (uint32_t i = 0; i < 256; i++) {
            const uint8_t *c = d->pPalette24 + i * 3;
            common_hal_displayio_palette_set_color(self->palette, i, ((uint32_t)c[0] << 16) | ((uint32_t)c[1] << 8) | c[2]);
            common_hal_displayio_palette_make_opaque(self->palette, i);
        }
        if (d->ucHasTransparency) {
            common_hal_displayio_palette_make_transparent(self->palette, d->ucTransparent);
        }
    }
    int y = d->iY + d->y;
    if (y < 0 || y >= bitmap->height || d->iX >= bitmap->width || d->iX < 0) {
        return;
    }
    int width = d->iWidth;
    // A frame may reach past the canvas, so the line is clipped on the right: at iX 90 in a bitmap
    // 100 wide, a line of 20 pixels draws 10.
    if (width > bitmap->width - d->iX) {
        width = bitmap->width - d->iX;
    }
    uint32_t *row = bitmap->data + (size_t)y * bitmap->stride;
    if (self->palette != nullptr) {
        uint8_t *dst = (uint8_t *)row + d->iX;
        for (int x = 0; x < width; x++) {
            // The transparent index is stored like the others; here the palette entry carries the
            // transparency.
            dst[x] = d->pPixels[x];
        }
        return;
    }
    uint16_t *dst = (uint16_t *)row + d->iX;
    for (int x = 0; x < width; x++) {
        uint8_t index = d->pPixels[x];
        // Skipping the pixel lets what earlier frames drew there show through.
        if (d->ucHasTransparency && index == d->ucTransparent) {
            continue;
        }
        dst[x] = d->pPalette[index];
    }
}

void raise_if_read_failed(gifio_ondiskgif_t *self) {
    if (self->read_failed) {
        // Cleared before raising, so that one error is not reported again by the next call.
        self->read_failed = false;
        vr_raise_OSError(VR_EIO);
    }
}

}  // namespace

void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, vr_obj_t file, bool use_palette) {
    self->file = file;
    int32_t size = displayio_image_file_size(file);
    // A negative size is a negated error number.
    if (size < 0) {
        vr_raise_OSError(-size);
    }
    self->file_size = size;
    self->position = 0;
    gif_kit_begin(&self->gif, use_palette ? GIF_PALETTE_RGB888 : GIF_PALETTE_RGB565_BE);
    int rc = gif_kit_open(&self->gif, size, self, gif_read, gif_seek, gif_draw);
    // This must come before the test of rc: the kit sees a failed read as the end of the input,
    // and the error would otherwise be reported as an invalid file.
    raise_if_read_failed(self);
    if (rc == GIF_TOO_WIDE) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be <= %d"), VR_QSTR_width, GIF_MAX_WIDTH);
    } else if (rc == GIF_ERROR_MEMORY) {
        vr_raise_MemoryError();
    } else if (rc != GIF_SUCCESS) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_file);
    }
    // Bitmaps and dirty areas are limited to 15-bit coordinates.
    if (self->gif.canvas_height > 32767) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be <= %d"), VR_QSTR_height, 32767);
    }
    displayio_bitmap_t *bitmap = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(bitmap, (uint32_t)self->gif.canvas_width, (uint32_t)self->gif.canvas_height,
                                          use_palette ? 8 : 16);
    if (use_palette) {
        displayio_palette_t *palette = vr_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(palette, 256, false);
        self->palette = palette;
    }
    self->bitmap = bitmap;
    gif_info_t info;
    rc = gif_kit_get_info(&self->gif, &info);
    raise_if_read_failed(self);
    if (rc != GIF_SUCCESS) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_file);
    }
    self->duration = info.iDuration;
    self->frame_count = info.iFrameCount;
    self->min_delay = info.iMinDelay;
    self->max_delay = info.iMaxDelay;
}

int32_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self) {
    int delay = 0;
    int rc = gif_kit_play_frame(&self->gif, &delay);
    raise_if_read_failed(self);
    if (rc < 0) {
        if (gif_kit_last_error(&self->gif) == GIF_ERROR_MEMORY) {
            vr_raise_MemoryError();
        }
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_file);
    }
    // The whole bitmap is marked, not just the frame's rectangle, because clearing the previous
    // frame may have changed pixels outside it. The casts cannot overflow, as construction limits
    // both sides to 15 bits.
    displayio_area_t whole = {0, 0, (int16_t)self->bitmap->width, (int16_t)self->bitmap->height, nullptr};
    displayio_bitmap_set_dirty_area(self->bitmap, &whole);
    return delay;
}

void common_hal_gifio_ondiskgif_release(gifio_ondiskgif_t *self) { gif_kit_close(&self->gif); }

void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self) {
    // The kit is closed while its state is still reachable; closing again after a release does
    // nothing. Clearing the bitmap pointer below is what marks the object as deinitialised.
    gif_kit_close(&self->gif);
    self->file = VR_OBJ_NULL;
    if (self->bitmap != nullptr) {
        common_hal_displayio_bitmap_deinit(self->bitmap);
    }
    self->bitmap = nullptr;
    self->palette = nullptr;
}

bool common_hal_gifio_ondiskgif_deinited(gifio_ondiskgif_t *self) { return self->bitmap == nullptr; }

#endif  // VIREO_MODULE_GIFIO
