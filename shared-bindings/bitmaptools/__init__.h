// The bitmaptools module's enumerations, and the bitmap argument checks that
// bitmaptools and bitmapfilter share.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

extern const vr_obj_type_t bitmaptools_blendmode_type;
extern const vr_obj_type_t bitmaptools_dither_algorithm_type;

// A Bitmap argument that is still usable: TypeError naming the argument for
// another type, the deinit error after deinit().
displayio_bitmap_t *bitmaptools_validate_bitmap(vr_obj_t obj, qstr arg_name);
// Pixel operations over several bitmaps need the same size and the same bits
// per value in each: ValueError otherwise.
void bitmaptools_validate_alike(const displayio_bitmap_t *a, const displayio_bitmap_t *b);
