// Group: an ordered list of layers (tile grids and groups, last drawn on top)
// with a position, an integer scale and a hidden flag.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_group_t {
    vr_obj_base_t base;
    vr_obj_list_t *members;
    displayio_buffer_transform_t absolute_transform;
    displayio_area_t dirty_area;  // union of removed layers' last areas
    int16_t x;
    int16_t y;
    uint16_t scale;
    bool item_removed : 1;
    bool in_group : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool readonly : 1;
};

extern const vr_obj_type_t displayio_group_type;

// The largest accumulated scale the 8-bit transform fields can hold.
constexpr uint32_t DISPLAYIO_MAX_SCALE = 127;

void displayio_group_construct(displayio_group_t *self, vr_obj_list_t *members, uint32_t scale, int16_t x, int16_t y);
bool common_hal_displayio_group_get_hidden(displayio_group_t *self);
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden);
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden);
uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self);
// ValueError when the accumulated scale would not fit the transform.
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale);
int16_t common_hal_displayio_group_get_x(displayio_group_t *self);
void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x);
int16_t common_hal_displayio_group_get_y(displayio_group_t *self);
void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y);
// Layer membership; every check comes before any state change.
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, vr_obj_t layer);
vr_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index);
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, vr_obj_t layer);
size_t common_hal_displayio_group_get_len(displayio_group_t *self);
vr_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index);
// Index of the layer, or -1.
vr_int_t common_hal_displayio_group_index(displayio_group_t *self, vr_obj_t layer);

bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail);
void displayio_group_finish_refresh(displayio_group_t *self);
void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent_transform);
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *area);
// The product of the scales from this group down its deepest branch; a
// display refuses a root group whose product exceeds DISPLAYIO_MAX_SCALE.
uint32_t displayio_group_accumulated_scale(displayio_group_t *self);
// The native group behind a Group or subclass instance, or null.
displayio_group_t *displayio_group_native(vr_obj_t obj);
