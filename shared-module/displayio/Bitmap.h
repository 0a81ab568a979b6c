// Bitmap: a 2-D array of 1..32-bit values in 32-bit-aligned rows, with the
// dirty rectangle the refresh engine reads. Below 8 bits the leftmost pixel of a
// byte sits in its most significant bits; 8/16/32-bit rows are native arrays.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

struct displayio_bitmap_t {
    vr_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t *data;  // stride * height words; null once deinitialised
    uint16_t stride;  // 32-bit words per row
    uint8_t bits_per_value;
    uint8_t x_shift;  // log2 of pixels per byte below 8 bits
    size_t x_mask;
    displayio_area_t dirty_area;
    uint16_t bitmask;
    bool read_only;
    bool data_alloc;
};

extern const vr_obj_type_t displayio_bitmap_type;

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value);
// `data` null allocates the storage; otherwise the bitmap borrows it.
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only);
uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self);
uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self);
uint32_t common_hal_displayio_bitmap_get_pixel(displayio_bitmap_t *self, int16_t x, int16_t y);
void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value);
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self);
bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self);
// Fills in the buffer protocol record; false (refused) for a write request on a
// read-only bitmap.
bool common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, void **buf, size_t *len, unsigned flags);

void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area);
displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail);
void displayio_bitmap_finish_refresh(displayio_bitmap_t *self);
// The RuntimeError of a write to a read-only bitmap or group.
[[noreturn]] void displayio_raise_read_only(void);
