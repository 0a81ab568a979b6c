// OnDiskGif: an animated GIF decoded frame by frame into a bitmap, through the
// decoder kit of gif_kit.h.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/gifio/gif_kit.h"

struct gifio_ondiskgif_t {
    vr_obj_base_t base;
    gif_kit_t gif;  // the decoder's state (its buffers live outside the heap)
    vr_obj_t file;
    displayio_bitmap_t *bitmap;    // null once deinitialised
    displayio_palette_t *palette;  // null without use_palette
    int32_t duration;
    int32_t frame_count;
    int32_t min_delay;
    int32_t max_delay;
    int32_t file_size;
    int32_t position;  // the file position the read callback last left
    bool read_failed;  // a read error the kit saw as end of input
};

extern const vr_obj_type_t gifio_ondiskgif_type;

// `self` must be allocated with a finaliser (it releases the kit's state).
void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, vr_obj_t file, bool use_palette);
// The frame's delay in milliseconds.
int32_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self);
void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self);
bool common_hal_gifio_ondiskgif_deinited(gifio_ondiskgif_t *self);
// Releases the kit's state only (the finaliser's part of deinit).
void common_hal_gifio_ondiskgif_release(gifio_ondiskgif_t *self);
