/*
 * Answers three questions about a filled rectangle at the shape's origin: which pixels it covers,
 * which run it fills on a row, and which box bounds it. The pixel and row tests share one answer
 * code, 0 for outside and the colour index plus one for inside, so they have to change together.
 * Each setter stores its value first and fires on_dirty afterwards, because a VectorShape's
 * handler measures the shape at once.
 */
#include "shared-module/vectorio/Rectangle.h"

#include "py/runtime.h"

namespace {

vectorio_rectangle_t *as_rectangle(vr_obj_t self) { return VR_OBJ_CAST(vectorio_rectangle_t, self); }

void changed(vectorio_rectangle_t *self) { vectorio_event_fire(&self->on_dirty); }

// Widening to 32 bits before negating lets -32768 become 32768, which still fits uint16.
uint16_t magnitude(int16_t v) { return (uint16_t)(v < 0 ? -(int32_t)v : v); }

// Box ends are int16: the widest rectangles end at the top of that range.
int16_t box_end(uint16_t size) { return (int16_t)(size > INT16_MAX ? INT16_MAX : size); }

}  // namespace

void common_hal_vectorio_rectangle_construct(vectorio_rectangle_t *self, uint16_t width, uint16_t height,
                                             uint16_t color_index) {
    self->width = width;
    self->height = height;
    self->color_index = color_index;
    self->on_dirty = {VR_OBJ_NULL, nullptr};
    self->draw_protocol_instance = VR_OBJ_NULL;
}

void common_hal_vectorio_rectangle_set_on_dirty(vectorio_rectangle_t *self, vectorio_event_t on_dirty) {
    vectorio_event_set_once(&self->on_dirty, on_dirty);
}

uint32_t common_hal_vectorio_rectangle_get_pixel(vr_obj_t self_in, int32_t x, int32_t y) {
    vectorio_rectangle_t *self = as_rectangle(self_in);
    // The far edges are exclusive: width 10 covers x 0 to 9, and a zero width or height covers
    // nothing.
    if (x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return 0;
    }
    return (uint32_t)self->color_index + 1;
}

size_t vectorio_rectangle_row_spans(vr_obj_t self_in, int32_t y, int32_t *spans, size_t max_spans,
                                    uint32_t *value) {
    vectorio_rectangle_t *self = as_rectangle(self_in);
    *value = (uint32_t)self->color_index + 1;
    // A zero width yields no run at all rather than an empty run from 0 to 0.
    if (y < 0 || y >= self->height || self->width == 0) {
        return 0;
    }
    if (max_spans == 0) {
        return VECTORIO_SPANS_TOO_MANY;
    }
    spans[0] = 0;
    spans[1] = self->width;
    return 1;
}

void common_hal_vectorio_rectangle_get_area(vr_obj_t self_in, displayio_area_t *out_area) {
    vectorio_rectangle_t *self = as_rectangle(self_in);
    out_area->x1 = 0;
    out_area->y1 = 0;
    out_area->x2 = box_end(self->width);
    out_area->y2 = box_end(self->height);
}

uint16_t common_hal_vectorio_rectangle_get_width(vectorio_rectangle_t *self) { return self->width; }

void common_hal_vectorio_rectangle_set_width(vectorio_rectangle_t *self, int16_t width) {
    // -5 and 5 both store 5, and the event fires even when the size stays the same.
    self->width = magnitude(width);
    changed(self);
}

uint16_t common_hal_vectorio_rectangle_get_height(vectorio_rectangle_t *self) { return self->height; }

void common_hal_vectorio_rectangle_set_height(vectorio_rectangle_t *self, int16_t height) {
    self->height = magnitude(height);
    changed(self);
}

uint16_t common_hal_vectorio_rectangle_get_color_index(vectorio_rectangle_t *self) { return self->color_index; }

void common_hal_vectorio_rectangle_set_color_index(vectorio_rectangle_t *self, uint16_t color_index) {
    self->color_index = color_index;
    changed(self);
}

vr_obj_t vectorio_rectangle_get_draw_protocol(vr_obj_t self) { return as_rectangle(self)->draw_protocol_instance; }
