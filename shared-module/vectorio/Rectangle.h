// A filled rectangle whose top-left corner is the shape's origin.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/vectorio/__init__.h"

// The constructor takes sizes up to 65535, while the setters take int16 and store its magnitude,
// at most 32768.
struct vectorio_rectangle_t {
    vr_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t color_index;
    // Empty after construction; fired by the width, height and colour setters.
    vectorio_event_t on_dirty;
    vr_obj_t draw_protocol_instance;
};

extern const vr_obj_type_t vectorio_rectangle_type;

void common_hal_vectorio_rectangle_construct(vectorio_rectangle_t *self, uint16_t width, uint16_t height,
                                             uint16_t color_index);
void common_hal_vectorio_rectangle_set_on_dirty(vectorio_rectangle_t *self, vectorio_event_t on_dirty);
// Returns 0 outside and the colour index plus one inside, so index 0 stays distinct from a miss.
uint32_t common_hal_vectorio_rectangle_get_pixel(vr_obj_t self, int32_t x, int32_t y);
// Writes at most one half-open run in shape coordinates, so spans needs room for two values;
// *value is set even when 0 is returned.
size_t vectorio_rectangle_row_spans(vr_obj_t self, int32_t y, int32_t *spans, size_t max_spans,
                                    uint32_t *value);
void common_hal_vectorio_rectangle_get_area(vr_obj_t self, displayio_area_t *out_area);
uint16_t common_hal_vectorio_rectangle_get_width(vectorio_rectangle_t *self);
void common_hal_vectorio_rectangle_set_width(vectorio_rectangle_t *self, int16_t width);
uint16_t common_hal_vectorio_rectangle_get_height(vectorio_rectangle_t *self);
void common_hal_vectorio_rectangle_set_height(vectorio_rectangle_t *self, int16_t height);
uint16_t common_hal_vectorio_rectangle_get_color_index(vectorio_rectangle_t *self);
void common_hal_vectorio_rectangle_set_color_index(vectorio_rectangle_t *self, uint16_t color_index);
vr_obj_t vectorio_rectangle_get_draw_protocol(vr_obj_t self);
