/*
 * Stores pixels in rows of 32-bit words and keeps one rectangle around what has changed since the
 * last refresh. Setting a pixel or filling widens that rectangle first and then writes the data. A
 * refresh links the rectangle into a list of areas and afterwards shrinks it to zero width.
 * Read-only bitmaps refuse writes and add nothing to that list. Pixel access indexes the storage
 * directly, so it is valid only until deinitialisation clears the pointer.
 */
#include "shared-module/displayio/Bitmap.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"

void displayio_raise_read_only(void) { vr_raise_RuntimeError(VR_ERROR_TEXT("Read-only")); }

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value) {
    common_hal_displayio_bitmap_construct_from_buffer(self, width, height, bits_per_value, nullptr, false);
}

void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only) {
    uint8_t x_shift;
    // For depths below 8, x >> x_shift is the byte that holds pixel x. A bad depth raises here,
    // before anything in self has been written.
    switch (bits_per_value) {
        case 1: x_shift = 3; break;
        case 2: x_shift = 2; break;
        case 4: x_shift = 1; break;
        case 8:
        case 16:
        case 32: x_shift = 0; break;
        default:
            vr_raise_NotImplementedError(VR_ERROR_TEXT("Invalid bits per value"));
    }
    // Rounds each row up to whole words: 33 one-bit pixels need (33 + 31) / 32 = 2.
    uint32_t stride = (width * bits_per_value + 31) / 32;
    if (data == nullptr) {
        // A zero-sized bitmap still gets one word, so that it is a valid empty
        // bitmap rather than one that looks deinitialised. Pixels hold no
        // pointers: the block is not scanned.
        size_t words = (size_t)stride * height;
        size_t bytes = (words == 0 ? 1 : words) * sizeof(uint32_t);
        data = (uint32_t *)m_malloc_helper(bytes, M_MALLOC_RAISE_ERROR);
        // The flags ask for an error on failure but not for zeroed memory, so the pixels are
        // cleared here.
        memset(data, 0, bytes);
        self->data_alloc = true;
    } else {
        self->data_alloc = false;
    }
    self->width = (uint16_t)width;
    self->height = (uint16_t)height;
    self->data = data;
    self->stride = (uint16_t)stride;
    self->bits_per_value = (uint8_t)bits_per_value;
    self->x_shift = x_shift;
    self->x_mask = ((size_t)1 << x_shift) - 1;
    self->bitmask = (uint16_t)((1ull << bits_per_value) - 1);
    self->read_only = read_only;
    // All of the bitmap starts dirty, so the first refresh of a writable one covers every pixel.
    self->dirty_area = {0, 0, (int16_t)width, (int16_t)height, nullptr};
}

uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self) { return self->width; }
uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self) { return self->height; }
uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self) { return self->bits_per_value; }

uint32_t common_hal_displayio_bitmap_get_pixel(displayio_bitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return 0;
    }
    uint32_t *row = self->data + (size_t)y * self->stride;
    uint8_t bpv = self->bits_per_value;
    if (bpv < 8) {
        uint8_t byte = ((uint8_t *)row)[x >> self->x_shift];
        // Pixels count down from the top bits. At 2 bits, x = 5 is in byte 1 and 5 & 3 = 1, so the
        // shift is (3 - 1) * 2 = 4.
        unsigned shift = ((self->x_mask - ((size_t)x & self->x_mask)) * bpv);
        return (byte >> shift) & self->bitmask;
    }
    if (bpv == 8) {
        return ((uint8_t *)row)[x];
    }
    if (bpv == 16) {
        return ((uint16_t *)row)[x];
    }
    return row[x];
}

// Leaves the dirty rectangle alone, so a direct caller has to mark the area itself or the change
// is not refreshed. Coordinates outside the bitmap are ignored, but a read-only bitmap raises even
// for those.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    if (self->read_only) {
        displayio_raise_read_only();
    }
    if (x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return;
    }
    uint32_t *row = self->data + (size_t)y * self->stride;
    uint8_t bpv = self->bits_per_value;
    if (bpv < 8) {
        uint8_t *byte = &((uint8_t *)row)[x >> self->x_shift];
        unsigned shift = ((self->x_mask - ((size_t)x & self->x_mask)) * bpv);
        // Replaces this pixel's bits and keeps its neighbours. At 4 bits, x = 2 gives shift 4 and
        // mask 0xF0, so pixel 3 in the low half survives.
        uint8_t mask = (uint8_t)(self->bitmask << shift);
        *byte = (uint8_t)((*byte & ~mask) | (((value & self->bitmask) << shift) & mask));
    } else if (bpv == 8) {
        ((uint8_t *)row)[x] = (uint8_t)value;
    } else if (bpv == 16) {
        ((uint16_t *)row)[x] = (uint16_t)value;
    } else {
        row[x] = value;
    }
}

void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *dirty_area) {
    if (self->read_only) {
        displayio_raise_read_only();
    }
    // A local copy, because the steps below modify it and the caller's area is const. The union is
    // one bounding box: changes in two opposite corners mark the whole bitmap.
    displayio_area_t area = *dirty_area;
    displayio_area_canon(&area);
    displayio_area_union(&area, &self->dirty_area, &area);
    displayio_area_t whole = {0, 0, (int16_t)self->width, (int16_t)self->height, nullptr};
    displayio_area_t clipped;
    // Clipping keeps coordinates outside the bitmap away from the refresh. With no overlap the
    // rectangle becomes empty.
    if (displayio_area_compute_overlap(&whole, &area, &clipped)) {
        displayio_area_copy(&clipped, &self->dirty_area);
    } else {
        self->dirty_area.x1 = self->dirty_area.x2 = 0;
        self->dirty_area.y1 = self->dirty_area.y2 = 0;
    }
}

void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    if (self->read_only) {
        displayio_raise_read_only();
    }
    // x2 and y2 are exclusive: pixel (3, 4) is the area from (3, 4) to (4, 5).
    displayio_area_t a = {x, y, (int16_t)(x + 1), (int16_t)(y + 1), nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
    displayio_bitmap_write_pixel(self, x, y, value);
}

void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value) {
    if (self->read_only) {
        displayio_raise_read_only();
    }
    displayio_area_t whole = {0, 0, (int16_t)self->width, (int16_t)self->height, nullptr};
    displayio_bitmap_set_dirty_area(self, &whole);
    uint32_t word;
    if (self->bits_per_value == 32) {
        // The 16-bit bitmask would drop the top half of a 32-bit value.
        word = value;
    } else {
        uint32_t v = value & self->bitmask;
        word = 0;
        // Repeats the value in each pixel slot of a word: 0x3 at 4 bits becomes 0x33333333. All
        // slots are equal, so byte order does not matter.
        for (unsigned i = 0; i < 32u / self->bits_per_value; ++i) {
            word |= v << (32 - self->bits_per_value * (i + 1));
        }
    }
    // Whole words are written, including the padding after the last pixel of a row.
    size_t words = (size_t)self->stride * self->height;
    for (size_t i = 0; i < words; ++i) {
        self->data[i] = word;
    }
}

void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self) {
    // A read-only bitmap the firmware owns outside the heap (the built-in
    // font in the firmware image, the supervisor's glyph cache) stays usable:
    // its record may be constant and its owner frees the pixels.
    if (self->read_only && !self->data_alloc && !gc_ptr_on_heap(self)) {
        return;
    }
    // Borrowed pixels are left to their owner. A second call finds a null pointer and frees
    // nothing.
    if (self->data_alloc && self->data != nullptr) {
        m_free(self->data);
    }
    self->data = nullptr;
    self->data_alloc = false;
}

bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self) { return self->data == nullptr; }

// The length includes row padding: 33 x 2 one-bit pixels give 2 * 2 * 4 = 16 bytes. Writes through
// the buffer bypass the dirty rectangle, so the writer must mark the area afterwards.
bool common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, void **buf, size_t *len, unsigned flags) {
    if ((flags & VR_BUFFER_WRITE) && self->read_only) {
        return false;
    }
    *buf = self->data;
    *len = (size_t)self->stride * self->height * sizeof(uint32_t);
    return true;
}

displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail) {
    if (self->read_only || displayio_area_empty(&self->dirty_area)) {
        return tail;
    }
    // The bitmap's own rectangle is the list node, so the bitmap must outlive the list and can be
    // in only one list at a time.
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_bitmap_finish_refresh(displayio_bitmap_t *self) {
    // The record of a read-only bitmap may be constant, so it must not be written.
    if (self->read_only) {
        return;
    }
    self->dirty_area.x1 = 0;
    self->dirty_area.x2 = 0;
}
