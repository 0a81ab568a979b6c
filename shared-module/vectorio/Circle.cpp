#include "shared-module/vectorio/Circle.h"

#include "py/runtime.h"

namespace {

vectorio_circle_t *as_circle(vr_obj_t self) { return VR_OBJ_CAST(vectorio_circle_t, self); }

void changed(vectorio_circle_t *self) { vectorio_event_fire(&self->on_dirty); }

}  // namespace

void common_hal_vectorio_circle_construct(vectorio_circle_t *self, uint16_t radius, uint16_t color_index) {
    self->radius = radius;
    self->color_index = color_index;
    self->on_dirty = {VR_OBJ_NULL, nullptr};
    self->draw_protocol_instance = VR_OBJ_NULL;
}

void common_hal_vectorio_circle_set_on_dirty(vectorio_circle_t *self, vectorio_event_t on_dirty) {
    vectorio_event_set_once(&self->on_dirty, on_dirty);
}

uint32_t common_hal_vectorio_circle_get_pixel(vr_obj_t self_in, int32_t x, int32_t y) {
    vectorio_circle_t *self = as_circle(self_in);
    int64_t r = self->radius;
    int64_t ax = x < 0 ? -(int64_t)x : x, ay = y < 0 ? -(int64_t)y : y;
    // The diamond test settles most pixels without multiplying; the squares
    // are only formed inside the bounding square.
    bool inside = ax + ay <= r || (ax <= r && ay <= r && ax * ax + ay * ay <= r * r);
    return inside ? (uint32_t)self->color_index + 1 : 0;
}

// For |y| <= r the diamond test adds nothing to x*x + y*y <= r*r (r - |y| never
// exceeds sqrt(r*r - y*y)), so a row is the one run |x| <= isqrt(r*r - y*y).
size_t vectorio_circle_row_spans(vr_obj_t self_in, int32_t y, int32_t *spans, size_t max_spans, uint32_t *value) {
    vectorio_circle_t *self = as_circle(self_in);
    int64_t r = self->radius;
    int64_t ay = y < 0 ? -(int64_t)y : y;
    *value = (uint32_t)self->color_index + 1;
    if (ay > r) {
        return 0;
    }
    if (max_spans == 0) {
        return VECTORIO_SPANS_TOO_MANY;
    }
    // Integer square root, bit by bit (r < 2**16, so n < 2**32): no floating
    // point on the way.
    uint32_t n = (uint32_t)(r * r - ay * ay), h = 0;
    for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
        if (n >= h + bit) {
            n -= h + bit;
            h = (h >> 1) + bit;
        } else {
            h >>= 1;
        }
    }
    spans[0] = -(int32_t)h;
    spans[1] = (int32_t)h + 1;
    return 1;
}

void common_hal_vectorio_circle_get_area(vr_obj_t self_in, displayio_area_t *out_area) {
    int32_t r = as_circle(self_in)->radius;
    // r + 1 can leave int16 for the largest radius: clamp rather than wrap.
    int16_t e = (int16_t)(r + 1 > INT16_MAX ? INT16_MAX : r + 1);
    out_area->x1 = (int16_t)-e;
    out_area->y1 = (int16_t)-e;
    out_area->x2 = e;
    out_area->y2 = e;
}

uint16_t common_hal_vectorio_circle_get_radius(vectorio_circle_t *self) { return self->radius; }

void common_hal_vectorio_circle_set_radius(vectorio_circle_t *self, int16_t radius) {
    self->radius = (uint16_t)(radius < 0 ? -(int32_t)radius : radius);
    changed(self);
}

uint16_t common_hal_vectorio_circle_get_color_index(vectorio_circle_t *self) { return self->color_index; }

void common_hal_vectorio_circle_set_color_index(vectorio_circle_t *self, uint16_t color_index) {
    self->color_index = color_index;
    changed(self);
}

vr_obj_t vectorio_circle_get_draw_protocol(vr_obj_t self) { return as_circle(self)->draw_protocol_instance; }
