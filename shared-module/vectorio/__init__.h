// The draw protocol through which a Group holds layers that are neither groups
// nor tile grids (the vector shapes), and the change event a shape raises.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

// A callback with its receiver: a shape tells its drawable that it changed.
struct vectorio_event_t {
    vr_obj_t obj;
    void (*event)(vr_obj_t obj);
};

// The runs of one shape-local row that a shape covers, for filling a row at a
// time instead of testing every pixel: up to `max_spans` half-open ranges
// [spans[2i], spans[2i + 1]) in increasing x, exactly the x at which the
// shape's pixel test answers non-zero, and that answer in *value. Returns the
// number of ranges, or VECTORIO_SPANS_TOO_MANY when they do not fit (the
// caller then tests that row pixel by pixel).
typedef size_t (*vectorio_row_spans_t)(vr_obj_t shape, int32_t y, int32_t *spans, size_t max_spans,
                                       uint32_t *value);
constexpr size_t VECTORIO_SPANS_TOO_MANY = (size_t)-1;

// Calls the event when one is set (a shape has none until its drawable exists).
void vectorio_event_fire(const vectorio_event_t *event);
// A shape feeds one drawable: a second one is a TypeError.
void vectorio_event_set_once(vectorio_event_t *slot, vectorio_event_t event);

// The operations a group calls on a drawable member, in refresh order. `self`
// is the native drawable that draw_get_protocol_self returned.
struct vectorio_draw_protocol_impl_t {
    // Same buffer, mask and return contract as displayio_tilegrid_fill_area.
    bool (*draw_fill_area)(vr_obj_t self, const _displayio_colorspace_t *colorspace, const displayio_area_t *area,
                           uint32_t *mask, uint32_t *buffer);
    // The area the drawable needs redrawn when it leaves its group.
    bool (*draw_get_dirty_area)(vr_obj_t self, displayio_area_t *area);
    // Null detaches.
    void (*draw_update_transform)(vr_obj_t self, const displayio_buffer_transform_t *transform);
    void (*draw_finish_refresh)(vr_obj_t self);
    displayio_area_t *(*draw_get_refresh_areas)(vr_obj_t self, displayio_area_t *tail);
    void (*draw_set_dirty)(vr_obj_t self);
    // Returns the previous membership.
    bool (*draw_set_in_group)(vr_obj_t self, bool in_group);
};

// Found through the type's protocol slot; starts with its qstr like every
// protocol record.
struct vectorio_draw_protocol_t {
    uint16_t name;  // VR_QSTR_protocol_draw
    vr_obj_t (*draw_get_protocol_self)(vr_obj_t obj);
    const vectorio_draw_protocol_impl_t *draw_protocol_impl;
};

// The draw protocol of a layer (or of the native base of a user subclass
// instance), with the drawable to pass to it; null when the layer has none.
const vectorio_draw_protocol_t *vectorio_draw_protocol_of(vr_obj_t layer, vr_obj_t *drawable);
