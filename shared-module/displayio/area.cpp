/*
 * Does the rectangle arithmetic that clipping, dirty tracking and rotation are built on.
 * Rectangles are half-open, so a width is simply x2 - x1 and neighbours share an edge value
 * without overlapping. Functions that write a result set the four coordinates only and leave the
 * next link alone, so an area can be recomputed while it sits in a refresh list.
 */
#include "shared-module/displayio/area.h"

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst) {
    dst->x1 = src->x1;
    dst->y1 = src->y1;
    dst->x2 = src->x2;
    dst->y2 = src->y2;
}

void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy) {
    area->x1 = (int16_t)(area->x1 + dx);
    area->x2 = (int16_t)(area->x2 + dx);
    area->y1 = (int16_t)(area->y1 + dy);
    area->y2 = (int16_t)(area->y2 + dy);
}

// Swaps reversed edges so that x1 <= x2 and y1 <= y2, which the other functions take for granted.
void displayio_area_canon(displayio_area_t *area) {
    if (area->x1 > area->x2) {
        int16_t t = area->x1;
        area->x1 = area->x2;
        area->x2 = t;
    }
    if (area->y1 > area->y2) {
        int16_t t = area->y1;
        area->y1 = area->y2;
        area->y2 = t;
    }
}

// Tests for equal edges only, so a reversed rectangle counts as non-empty until
// displayio_area_canon has put it in order.
bool displayio_area_empty(const displayio_area_t *area) { return area->x1 == area->x2 || area->y1 == area->y2; }

// Gives the bounding box, which may cover pixels in neither input. An empty input is ignored
// rather than stretching the box towards its position.
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u) {
    if (displayio_area_empty(a)) {
        displayio_area_copy(b, u);
        return;
    }
    if (displayio_area_empty(b)) {
        displayio_area_copy(a, u);
        return;
    }
    // Computed into locals first: u may be a or b.
    int16_t x1 = a->x1 < b->x1 ? a->x1 : b->x1;
    int16_t y1 = a->y1 < b->y1 ? a->y1 : b->y1;
    int16_t x2 = a->x2 > b->x2 ? a->x2 : b->x2;
    int16_t y2 = a->y2 > b->y2 ? a->y2 : b->y2;
    u->x1 = x1;
    u->y1 = y1;
    u->x2 = x2;
    u->y2 = y2;
}

bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *overlap) {
    int16_t x1 = a->x1 > b->x1 ? a->x1 : b->x1;
    int16_t x2 = a->x2 < b->x2 ? a->x2 : b->x2;
    if (x1 >= x2) {
        return false;
    }
    int16_t y1 = a->y1 > b->y1 ? a->y1 : b->y1;
    int16_t y2 = a->y2 < b->y2 ? a->y2 : b->y2;
    if (y1 >= y2) {
        return false;
    }
    overlap->x1 = x1;
    overlap->x2 = x2;
    overlap->y1 = y1;
    overlap->y2 = y2;
    return true;
}

uint16_t displayio_area_width(const displayio_area_t *area) { return (uint16_t)(area->x2 - area->x1); }
uint16_t displayio_area_height(const displayio_area_t *area) { return (uint16_t)(area->y2 - area->y1); }
uint32_t displayio_area_size(const displayio_area_t *area) {
    // Widened before multiplying, because the product outgrows 16 bits: 320 x 240 is 76800.
    return (uint32_t)displayio_area_width(area) * displayio_area_height(area);
}

bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b) {
    return a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2;
}

// Mirrors part inside whole, then swaps the axes. With whole at 0..100, mirroring 10..30 gives
// 70..90. The transposition swaps offsets from whole's corner, so the result stays anchored there.
// The output may be part itself, but not whole, which is still read while writing.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy, const displayio_area_t *part,
                                     const displayio_area_t *whole, displayio_area_t *transformed) {
    int16_t x1 = part->x1, x2 = part->x2, y1 = part->y1, y2 = part->y2;
    if (mirror_x) {
        x1 = (int16_t)(whole->x1 + whole->x2 - part->x2);
        x2 = (int16_t)(whole->x1 + whole->x2 - part->x1);
    }
    if (mirror_y) {
        y1 = (int16_t)(whole->y1 + whole->y2 - part->y2);
        y2 = (int16_t)(whole->y1 + whole->y2 - part->y1);
    }
    if (transpose_xy) {
        transformed->y1 = (int16_t)(x1 - whole->x1 + whole->y1);
        transformed->y2 = (int16_t)(x2 - whole->x1 + whole->y1);
        transformed->x1 = (int16_t)(y1 - whole->y1 + whole->x1);
        transformed->x2 = (int16_t)(y2 - whole->y1 + whole->x1);
    } else {
        transformed->x1 = x1;
        transformed->x2 = x2;
        transformed->y1 = y1;
        transformed->y2 = y2;
    }
}

// The identity placement: origin 0, one step right and down per pixel, scale 1. Width and height
// are 0 and are filled in by whoever copies it, as displayio_display_core_set_rotation does.
const displayio_buffer_transform_t null_transform = {0, 0, 1, 1, 1, 0, 0, false, false, false};
