// Rectangles of the display stack and their arithmetic. Refresh lists are chained
// through `next` in records owned by the scene elements, so building one never
// allocates.
#pragma once

#include <cstdint>

struct displayio_area_t {
    int16_t x1;
    int16_t y1;
    int16_t x2;  // exclusive
    int16_t y2;  // exclusive
    displayio_area_t *next;
};

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst);
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy);
void displayio_area_canon(displayio_area_t *area);
bool displayio_area_empty(const displayio_area_t *area);
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap);
uint16_t displayio_area_width(const displayio_area_t *area);
uint16_t displayio_area_height(const displayio_area_t *area);
uint32_t displayio_area_size(const displayio_area_t *area);
bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b);
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy, const displayio_area_t *part,
                                     const displayio_area_t *whole, displayio_area_t *transformed);

// Absolute placement of a group's content in display coordinates. dx/dy are
// display pixels per content pixel (sign = direction); the display's rotation
// sets the mirror and transpose flags at the root.
struct displayio_buffer_transform_t {
    uint16_t x;
    uint16_t y;
    int8_t dx;
    int8_t dy;
    uint8_t scale;
    uint16_t width;
    uint16_t height;
    bool mirror_x;
    bool mirror_y;
    bool transpose_xy;
};

extern const displayio_buffer_transform_t null_transform;
