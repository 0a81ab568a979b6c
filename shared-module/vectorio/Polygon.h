// A filled polygon (non-zero winding rule) over a closed outline of points
// relative to the shape's origin.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_polygon_t {
    vr_obj_base_t base;
    int16_t *points_list;  // x, y pairs; raw block the collector does not scan
    uint16_t len;          // int16 values held: two per point
    uint16_t color_index;
    vectorio_event_t on_dirty;
    vr_obj_t draw_protocol_instance;
};

extern const vr_obj_type_t vectorio_polygon_type;

// The most points one polygon holds (two int16 values each in a uint16 count).
constexpr size_t VECTORIO_POLYGON_MAX_POINTS = 32767;

// points_list: a list of (x, y) tuples, checked before anything changes.
void common_hal_vectorio_polygon_construct(vectorio_polygon_t *self, vr_obj_t points_list, uint16_t color_index);
void common_hal_vectorio_polygon_set_on_dirty(vectorio_polygon_t *self, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_polygon_get_pixel(vr_obj_t self, int32_t x, int32_t y);
size_t vectorio_polygon_row_spans(vr_obj_t self, int32_t y, int32_t *spans, size_t max_spans, uint32_t *value);
void common_hal_vectorio_polygon_get_area(vr_obj_t self, displayio_area_t *out_area);
// A new list of (x, y) tuples.
vr_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self);
// Raises on a malformed list; the old points stay until all new ones passed.
void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, vr_obj_t points_list);
uint16_t common_hal_vectorio_polygon_get_color_index(vectorio_polygon_t *self);
void common_hal_vectorio_polygon_set_color_index(vectorio_polygon_t *self, uint16_t color_index);
vr_obj_t vectorio_polygon_get_draw_protocol(vr_obj_t self);
