// A filled circle centred on the shape's origin.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_circle_t {
    vr_obj_base_t base;
    uint16_t radius;
    uint16_t color_index;
    vectorio_event_t on_dirty;
    vr_obj_t draw_protocol_instance;  // the VectorShape drawing it
};

extern const vr_obj_type_t vectorio_circle_type;

void common_hal_vectorio_circle_construct(vectorio_circle_t *self, uint16_t radius, uint16_t color_index);
// TypeError when an event is already set.
void common_hal_vectorio_circle_set_on_dirty(vectorio_circle_t *self, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_circle_get_pixel(vr_obj_t self, int32_t x, int32_t y);
size_t vectorio_circle_row_spans(vr_obj_t self, int32_t y, int32_t *spans, size_t max_spans, uint32_t *value);
void common_hal_vectorio_circle_get_area(vr_obj_t self, displayio_area_t *out_area);
uint16_t common_hal_vectorio_circle_get_radius(vectorio_circle_t *self);
// Stores the absolute value of the 16-bit truncation.
void common_hal_vectorio_circle_set_radius(vectorio_circle_t *self, int16_t radius);
uint16_t common_hal_vectorio_circle_get_color_index(vectorio_circle_t *self);
void common_hal_vectorio_circle_set_color_index(vectorio_circle_t *self, uint16_t color_index);
vr_obj_t vectorio_circle_get_draw_protocol(vr_obj_t self);
