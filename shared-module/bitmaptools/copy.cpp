// Block copies (bitmap to bitmap, array to bitmap, stream to bitmap) and
// rotation with scaling.
#include <cmath>
#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/bitmaptools/__init__.h"

namespace {

// Four operations write pixels into a destination bitmap: from another bitmap, from an array, from
// a stream, and from a source that is rotated and scaled. Each checks first that the destination
// is writable, so a read-only bitmap raises before anything changes, then marks the affected
// rectangle dirty and fills it. Pixels go through the bitmap's pixel writer, except where a blit
// can move whole rows of bytes. Array and stream values are cut to the destination's pixel width
// first.
void require_writable(displayio_bitmap_t *b) {
    if (b->read_only) {
        displayio_raise_read_only();
    }
}

// Takes 32-bit corners, the second one exclusive, so that a sum such as x + width is clamped
// before it is narrowed to 16 bits. On a bitmap 100 wide, columns 90 to 110 become 90 to 100; an
// empty result marks nothing.
void mark_dirty(displayio_bitmap_t *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    x1 = clamp(x1, b->width);
    x2 = clamp(x2, b->width);
    y1 = clamp(y1, b->height);
    y2 = clamp(y2, b->height);
    if (x1 >= x2 || y1 >= y2) {
        return;
    }
    displayio_area_t a = {(int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2, nullptr};
    displayio_bitmap_set_dirty_area(b, &a);
}

uint32_t value_mask(const displayio_bitmap_t *b) { return b->bits_per_value >= 32 ? 0xFFFFFFFFu : b->bitmask; }

}  // namespace

void common_hal_bitmaptools_blit(displayio_bitmap_t *dest, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, bitmaptools_skip_t skip_source,
                                 bitmaptools_skip_t skip_dest) {
    require_writable(dest);
    mark_dirty(dest, x, y, x + (x2 - x1), y + (y2 - y1));
    // Only the part that lands inside the destination is visited.
    int32_t w = x2 - x1, h = y2 - y1;
    // Only the right and bottom edges are clipped: x and y are used as given, so the caller must
    // pass them non-negative.
    if (x + w > dest->width) {
        w = dest->width - x;
    }
    if (y + h > dest->height) {
        h = dest->height - y;
    }
    if (w <= 0 || h <= 0) {
        return;
    }
    // Within one bitmap the copy must not read what it has already written:
    // walk away from the direction of the move.
    bool x_backward = x1 < x, y_backward = y1 < y;
    const uint8_t bpv = dest->bits_per_value;
    // Skips need a look at each pixel, and pixels narrower than 8 bits share bytes, so both cases
    // take the slower loop below.
    if (!skip_source.active && !skip_dest.active && source->bits_per_value == bpv && bpv >= 8) {
        // Whole bytes of equal width: each row is one move (which copies an
        // overlapping row as the walk away from the move would).
        const size_t bytes = bpv / 8;
        for (int32_t j = 0; j < h; ++j) {
            int32_t row = y_backward ? h - 1 - j : j;
            // The stride counts elements of data, not bytes, so the row offset is added before the
            // cast and the column offset after it.
            uint8_t *to = (uint8_t *)(dest->data + (size_t)(y + row) * dest->stride) + (size_t)x * bytes;
            const uint8_t *from =
                (const uint8_t *)(source->data + (size_t)(y1 + row) * source->stride) + (size_t)x1 * bytes;
            memmove(to, from, (size_t)w * bytes);
        }
        return;
    }
    // Moving columns 0..3 to 2..5 in one row starts with 3 to 5, then 2 to 4. Going forwards, 0 to
    // 2 would overwrite column 2 before it was read.
    for (int32_t j = 0; j < h; ++j) {
        int32_t row = y_backward ? h - 1 - j : j;
        for (int32_t i = 0; i < w; ++i) {
            int32_t col = x_backward ? w - 1 - i : i;
            int16_t dx = (int16_t)(x + col), dy = (int16_t)(y + row);
            uint32_t v = common_hal_displayio_bitmap_get_pixel(source, (int16_t)(x1 + col), (int16_t)(y1 + row));
            if (skip_source.active && v == skip_source.value) {
                continue;
            }
            // Each destination pixel is visited once, so this tests the value it held before the
            // blit.
            if (skip_dest.active && common_hal_displayio_bitmap_get_pixel(dest, dx, dy) == skip_dest.value) {
                continue;
            }
            displayio_bitmap_write_pixel(dest, dx, dy, v);
        }
    }
}

void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *dest, const void *data, size_t elem_size, int16_t x1,
                                      int16_t y1, int16_t x2, int16_t y2, bitmaptools_skip_t skip) {
    require_writable(dest);
    mark_dirty(dest, x1, y1, x2, y2);
    const uint32_t mask = value_mask(dest);
    const byte *p = (const byte *)data;
    for (int y = y1; y < y2; ++y) {
        for (int x = x1; x < x2; ++x) {
            uint32_t v;
            if (elem_size == 1) {
                v = *p;
            } else if (elem_size == 2) {
                // Copying through memcpy lets the data start at an address that is not aligned for
                // the element type.
                uint16_t h;
                memcpy(&h, p, 2);
                v = h;
            } else {
                memcpy(&v, p, 4);
            }
            // Advances before the skip test, so a skipped element still uses up its place in the
            // array. The skip value is compared with the full element, before masking.
            p += elem_size;
            if (skip.active && v == skip.value) {
                continue;
            }
            displayio_bitmap_write_pixel(dest, (int16_t)x, (int16_t)y, v & mask);
        }
    }
}

void common_hal_bitmaptools_readinto(displayio_bitmap_t *dest, vr_obj_t file, int bits_per_pixel, int element_size,
                                     bool reverse_pixels_in_element, bool swap_bytes_in_element, bool reverse_rows) {
    require_writable(dest);
    const vr_stream_p_t *stream = vr_get_stream_raise(file, VR_STREAM_OP_READ);
    mark_dirty(dest, 0, 0, dest->width, dest->height);
    const size_t bits_per_row = (size_t)bits_per_pixel * dest->width;
    // Rows are padded to whole elements: 10 one-bit pixels with 4-byte elements give (10 + 31) /
    // 32 = 1 element, so 4 bytes are read per row.
    const size_t elems_per_row = (bits_per_row + 8 * (size_t)element_size - 1) / (8 * (size_t)element_size);
    const size_t row_bytes = elems_per_row * (size_t)element_size;
    if (row_bytes == 0 || dest->height == 0) {
        return;
    }
    // One row at a time, on the heap: a wide bitmap's row would not fit the stack.
    byte *row = (byte *)m_malloc_without_collect(row_bytes);
    const uint32_t mask = value_mask(dest);
    for (int y = 0; y < dest->height; ++y) {
        size_t got = 0;
        // A stream may return fewer bytes than asked for, so reading goes on until the row is
        // full.
        while (got < row_bytes) {
            int errcode = 0;
            vr_uint_t n = stream->read(file, row + got, row_bytes - got, &errcode);
            if (n == VR_STREAM_ERROR) {
                m_free(row);
                vr_raise_OSError(errcode);
            }
            // Zero bytes means the stream ended inside the image. The buffer is freed first
            // because the raise does not return; rows already written stay in the bitmap.
            if (n == 0) {
                m_free(row);
                vr_raise_obj(vr_obj_new_exception(&vr_type_EOFError));
            }
            got += n;
        }
        // Must come before unpacking, which indexes the bytes in their final order: a 4-byte
        // element 0 1 2 3 becomes 3 2 1 0.
        if (swap_bytes_in_element && element_size > 1) {
            for (size_t i = 0; i + (size_t)element_size <= row_bytes; i += (size_t)element_size) {
                for (int a = 0, b = element_size - 1; a < b; ++a, --b) {
                    byte t = row[i + a];
                    row[i + a] = row[i + b];
                    row[i + b] = t;
                }
            }
        }
        int dy = reverse_rows ? dest->height - 1 - y : y;
        for (int x = 0; x < dest->width; ++x) {
            uint32_t v;
            switch (bits_per_pixel) {
                case 1: {
                    // Without the flag, pixel 0 sits in the lowest bit; with it, in bit 7. The 2-
                    // and 4-bit cases follow the same rule, and wider pixels ignore the flag.
                    int bit = reverse_pixels_in_element ? 7 - (x & 7) : (x & 7);
                    v = (row[x >> 3] >> bit) & 1;
                    break;
                }
                case 2: {
                    int shift = (reverse_pixels_in_element ? 3 - (x & 3) : (x & 3)) * 2;
                    v = (row[x >> 2] >> shift) & 3;
                    break;
                }
                case 4: {
                    bool high = (x & 1) != reverse_pixels_in_element;
                    v = high ? row[x >> 1] >> 4 : row[x >> 1] & 0xF;
                    break;
                }
                case 8:
                    v = row[x];
                    break;
                case 16:
                    v = (uint32_t)row[2 * x] | (uint32_t)row[2 * x + 1] << 8;
                    break;
                case 24:
                    // Here the first byte is the most significant, unlike the 16- and 32-bit
                    // cases, which take the lowest byte first.
                    v = (uint32_t)row[3 * x] << 16 | (uint32_t)row[3 * x + 1] << 8 | row[3 * x + 2];
                    break;
                default:
                    v = (uint32_t)row[4 * x] | (uint32_t)row[4 * x + 1] << 8 | (uint32_t)row[4 * x + 2] << 16 |
                        (uint32_t)row[4 * x + 3] << 24;
                    break;
            }
            displayio_bitmap_write_pixel(dest, (int16_t)x, (int16_t)dy, v & mask);
        }
    }
    m_free(row);
}

void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *dest, int32_t ox, int32_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int32_t px, int32_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
                                     float angle, float scale, bitmaptools_skip_t skip) {
    require_writable(dest);
    // A zero or not-a-number scale maps every destination pixel nowhere.
    if (!(scale > 0.0f) || !std::isfinite(scale) || !std::isfinite(angle)) {
        return;
    }
    const float s = sinf(angle), c = cosf(angle);
    // The source rectangle's corners, relative to the pivot, in the destination.
    const float cdx[2] = {(float)(source_clip0_x - px), (float)(source_clip1_x - px)};
    const float cdy[2] = {(float)(source_clip0_y - py), (float)(source_clip1_y - py)};
    float minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    for (float dx : cdx) {
        for (float dy : cdy) {
            // Forward mapping: rotate about the pivot, scale, then move to (ox, oy). It serves
            // only to find the bounding box of the four corners.
            float mx = (float)ox + scale * (c * dx - s * dy);
            float my = (float)oy + scale * (s * dx + c * dy);
            minx = fminf(minx, mx);
            maxx = fmaxf(maxx, mx);
            miny = fminf(miny, my);
            maxy = fmaxf(maxy, my);
        }
    }
    // Clamped before truncation so that huge scales cannot overflow the cast.
    auto trunc_clamp = [](float v, int32_t lo, int32_t hi) {
        return v < (float)lo ? lo : v > (float)hi ? hi : (int32_t)v;
    };
    // The upper ends are inclusive, hence the - 1 in their limits. This also makes a box outside
    // the clip come out empty: with clip 0..100, a box from -50 to -10 gives x0 = 0 and x1 = -1,
    // and one from 120 to 150 gives 100 and 99.
    int32_t x0 = trunc_clamp(minx, dest_clip0_x, dest_clip1_x);
    int32_t x1 = trunc_clamp(maxx, dest_clip0_x - 1, dest_clip1_x - 1);
    int32_t y0 = trunc_clamp(miny, dest_clip0_y, dest_clip1_y);
    int32_t y1 = trunc_clamp(maxy, dest_clip0_y - 1, dest_clip1_y - 1);
    if (x0 > x1 || y0 > y1) {
        return;
    }
    mark_dirty(dest, x0, y0, x1 + 1, y1 + 1);
    const float inv = 1.0f / scale;
    // The inverse mapping as steps in the source per destination pixel, so that no destination
    // pixel in the box is missed when enlarging. At angle 0 and scale 2, dudx is 0.5 and each
    // source column is read for two destination columns.
    const float dudx = c * inv, dvdx = -s * inv, dudy = s * inv, dvdy = c * inv;
    float rowu = (float)px + ((float)(x0 - ox) * dudx + (float)(y0 - oy) * dudy);
    float rowv = (float)py + ((float)(x0 - ox) * dvdx + (float)(y0 - oy) * dvdy);
    const float su0 = source_clip0_x, su1 = source_clip1_x, sv0 = source_clip0_y, sv1 = source_clip1_y;
    for (int32_t y = y0; y <= y1; ++y) {
        float u = rowu, v = rowv;
        for (int32_t x = x0; x <= x1; ++x) {
            // The bounding box also covers points outside the rotated rectangle, and this test
            // drops them. It runs before the casts, so only coordinates within the source clip are
            // truncated to a pixel; there is no interpolation.
            if (u >= su0 && u < su1 && v >= sv0 && v < sv1) {
                uint32_t value = common_hal_displayio_bitmap_get_pixel(source, (int16_t)u, (int16_t)v);
                if (!(skip.active && value == skip.value)) {
                    displayio_bitmap_write_pixel(dest, (int16_t)x, (int16_t)y, value);
                }
            }
            u += dudx;
            v += dvdx;
        }
        rowu += dudy;
        rowv += dvdy;
    }
}
