// The drawable behind every vector shape: it places a shape in its parent's
// coordinates, turns screen pixels into shape pixels, colours them through a
// pixel shader and tracks which screen rectangles a change leaves to redraw.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"
#include "shared-module/vectorio/__init__.h"

// The shape behind a drawable. get_area gives the shape-local bounding box
// (exclusive ends); get_pixel answers colour index + 1 inside, 0 outside.
// Shape coordinates are 32-bit: a far position times the group scale leaves
// the int16 range.
struct vectorio_ishape_t {
    vr_obj_t shape;
    void (*get_area)(vr_obj_t shape, displayio_area_t *area);
    uint32_t (*get_pixel)(vr_obj_t shape, int32_t x, int32_t y);
};

struct vectorio_vector_shape_t {
    vr_obj_base_t base;
    vectorio_ishape_t ishape;
    // Runs of a shape row for the shapes of this module (null: pixel tests).
    vectorio_row_spans_t row_spans;
    vr_obj_t pixel_shader;  // Palette or ColorConverter; null passes indices through
    int16_t x;
    int16_t y;
    const displayio_buffer_transform_t *absolute_transform;
    displayio_area_t ephemeral_dirty_area;  // left behind by a move, still to repaint
    displayio_area_t current_area;          // covered now, in display coordinates
    bool current_area_dirty;
    bool hidden;
    bool in_group;
};

extern const vr_obj_type_t vectorio_vector_shape_type;
extern const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl;

void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, vectorio_ishape_t ishape,
                                                vr_obj_t pixel_shader, int16_t x, int16_t y);
// Whether the shape covers display point (x, y) (the neutral transform when
// it is in no group).
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, int16_t x, int16_t y);
int16_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, int16_t x);
int16_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, int16_t y);
// Moves only along the axes whose value differs.
void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, int16_t x, int16_t y);
bool common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden);
vr_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, vr_obj_t pixel_shader);
// Recomputes the screen area; a changed area leaves the old one to repaint.
void common_hal_vectorio_vector_shape_set_dirty(vr_obj_t self);
// The event shapes raise on every property change.
vectorio_event_t vectorio_vector_shape_dirty_event(vectorio_vector_shape_t *self);

// The draw protocol operations (also reachable through the impl record).
bool vectorio_vector_shape_fill_area(vr_obj_t self, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
bool vectorio_vector_shape_get_dirty_area(vr_obj_t self, displayio_area_t *area);
void vectorio_vector_shape_update_transform(vr_obj_t self, const displayio_buffer_transform_t *transform);
void vectorio_vector_shape_finish_refresh(vr_obj_t self);
displayio_area_t *vectorio_vector_shape_get_refresh_areas(vr_obj_t self, displayio_area_t *tail);
bool vectorio_vector_shape_set_in_group(vr_obj_t self, bool in_group);
