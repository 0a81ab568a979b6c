/*
 * Keeps an ordered tree of layers and turns it into pixels for a display refresh. A change to the
 * position or scale updates the group's absolute transform, which is then pushed down to its
 * members; hidden state travels down the same way. Each walk over the members tries a layer as a
 * tile grid, then as a group, then as a vectorio drawable, and recurses into groups. During a
 * refresh the dirty areas are gathered first, then areas are filled from the top layer down, and
 * finishing the refresh clears the record of removed layers. That record lets the place of a
 * removed layer be repainted after the layer has left the list.
 */
#include "shared-module/displayio/Group.h"

#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/vectorio/__init__.h"

namespace {

// The native `type` part of a layer. Every refresh band asks this of every
// member, so the usual answers (the exact type, or a built-in type that is
// not it) are given here without the subclass search.
vr_obj_t native_layer(vr_obj_t o, const vr_obj_type_t *type) {
    // Small integers and other non-pointer values have no type field to read, so they must be
    // turned away before the dereference below.
    if (!VR_OBJ_IS_OBJ(o) || o == VR_OBJ_NULL) {
        return VR_OBJ_NULL;
    }
    const vr_obj_type_t *t = ((const vr_obj_base_t *)VR_OBJ_TO_PTR(o))->type;
    if (t == type) {
        return o;
    }
    if (!(t->flags & VR_TYPE_FLAG_INSTANCE_TYPE)) {
        return VR_OBJ_NULL;
    }
    // What remains is an instance of a class defined at run time, which may wrap a native object
    // of the wanted type somewhere among its bases.
    return vr_containers_native_base(o, type);
}

displayio_tilegrid_t *as_tilegrid(vr_obj_t o) {
    vr_obj_t native = native_layer(o, &displayio_tilegrid_type);
    return native == VR_OBJ_NULL ? nullptr : VR_OBJ_CAST(displayio_tilegrid_t, native);
}

// Guards the public setters and the membership changes. The calls that come down from a parent,
// displayio_group_update_transform and displayio_group_set_hidden_by_parent, do not go through it,
// so a read-only group still follows its parent.
void check_writable(displayio_group_t *self) {
    if (self->readonly) {
        displayio_raise_read_only();
    }
}

// Scale accumulated through the parent transform: the 8-bit fields must hold it.
void check_scale_fits(const displayio_buffer_transform_t *parent, uint32_t scale) {
    uint32_t parent_scale = parent != nullptr ? parent->scale : 1;
    // The range test on scale comes before the product, so a huge scale cannot wrap around 32 bits
    // and appear to fit.
    if (scale == 0 || scale > DISPLAYIO_MAX_SCALE || scale * parent_scale > DISPLAYIO_MAX_SCALE) {
        vr_raise_ValueError(VR_ERROR_TEXT("scale too large for the display transform"));
    }
}

// Members follow even while the group is detached: their accumulated scales
// then start from this group's own, which is what the scale checks rely on.
void update_members(displayio_group_t *self) {
    for (size_t i = 0; i < self->members->len; ++i) {
        vr_obj_t layer = self->members->items[i];
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            displayio_tilegrid_update_transform(grid, &self->absolute_transform);
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            displayio_group_update_transform(group, &self->absolute_transform);
        } else if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
            draw->draw_protocol_impl->draw_update_transform(d, &self->absolute_transform);
        }
    }
}

// Callers invoke this only when the effective state of the group flips, that is, when the other of
// its two hidden flags is clear. Nested groups apply the same test, so the walk stops at a
// subgroup that is hidden in its own right.
void propagate_hidden(displayio_group_t *self, bool hidden) {
    for (size_t i = 0; i < self->members->len; ++i) {
        vr_obj_t layer = self->members->items[i];
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            displayio_tilegrid_set_hidden_by_parent(grid, hidden);
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            displayio_group_set_hidden_by_parent(group, hidden);
        } else if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
            // Drawables check only their own hidden flag; the group's fill
            // skips them, and this repaints their area.
            draw->draw_protocol_impl->draw_set_dirty(d);
        }
    }
}

// Scales below the attached parent that the transform would have to hold.
uint32_t deepest_scale(displayio_group_t *self) {
    uint32_t deepest = 1;
    for (size_t i = 0; i < self->members->len; ++i) {
        if (displayio_group_t *group = displayio_group_native(self->members->items[i])) {
            uint32_t s = group->scale * deepest_scale(group);
            deepest = s > deepest ? s : deepest;
        }
    }
    return deepest;
}

// Checks that `layer` may join the group; raises otherwise. No state changes.
void check_attachable(displayio_group_t *self, vr_obj_t layer) {
    if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
        if (grid->in_group) {
            vr_raise_ValueError(VR_ERROR_TEXT("Layer already in a group"));
        }
        return;
    }
    if (displayio_group_t *group = displayio_group_native(layer)) {
        // The second test is needed because a root group has in_group clear, so the flag alone
        // would let a group be added to itself.
        if (group->in_group || group == self) {
            vr_raise_ValueError(VR_ERROR_TEXT("Layer already in a group"));
        }
        uint32_t below = group->scale * deepest_scale(group);
        // The transform of this group already includes its own scale and those above it, so only
        // the new branch has to be multiplied in. With an accumulated scale of 4, a branch of 31
        // gives 124 and is accepted, while a branch of 32 gives 128 and is refused.
        if ((uint32_t)self->absolute_transform.scale * below > DISPLAYIO_MAX_SCALE) {
            vr_raise_ValueError(VR_ERROR_TEXT("scale too large for the display transform"));
        }
        return;
    }
    if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
        // The protocol reports membership only by setting it: put it back.
        bool member = draw->draw_protocol_impl->draw_set_in_group(d, true);
        draw->draw_protocol_impl->draw_set_in_group(d, member);
        if (member) {
            vr_raise_ValueError(VR_ERROR_TEXT("Layer already in a group"));
        }
        return;
    }
    // Reached when none of the three kinds matched. The other walks silently pass over such an
    // object, so this is where it has to be stopped.
    vr_raise_ValueError(VR_ERROR_TEXT("Layer must be a Group or TileGrid subclass"));
}

// Expects check_attachable to have passed, since nothing is verified here. The transform handed
// over is this group's current one, so it must be up to date before the call; for a group, the
// update also sets in_group and carries on down its subtree.
void attach(displayio_group_t *self, vr_obj_t layer) {
    // A new member must start with the effective state, because later changes are sent down only
    // when that state flips.
    bool hidden = self->hidden || self->hidden_by_parent;
    if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
        displayio_tilegrid_update_transform(grid, &self->absolute_transform);
        displayio_tilegrid_set_hidden_by_parent(grid, hidden);
    } else if (displayio_group_t *group = displayio_group_native(layer)) {
        displayio_group_update_transform(group, &self->absolute_transform);
        displayio_group_set_hidden_by_parent(group, hidden);
    } else if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
        draw->draw_protocol_impl->draw_set_in_group(d, true);
        draw->draw_protocol_impl->draw_update_transform(d, &self->absolute_transform);
    }
}

// Leaves the members list alone; the caller removes or replaces the entry. The last area is
// fetched before the transform is reset, so that it describes the layer while it was still
// attached.
void detach(displayio_group_t *self, vr_obj_t layer) {
    displayio_area_t area;
    bool has_area = false;
    if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
        has_area = displayio_tilegrid_get_previous_area(grid, &area);
        displayio_tilegrid_update_transform(grid, nullptr);
        grid->in_group = false;
    } else if (displayio_group_t *group = displayio_group_native(layer)) {
        has_area = displayio_group_get_previous_area(group, &area);
        displayio_group_update_transform(group, nullptr);
        group->in_group = false;
    } else if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
        has_area = draw->draw_protocol_impl->draw_get_dirty_area(d, &area);
        draw->draw_protocol_impl->draw_update_transform(d, nullptr);
        draw->draw_protocol_impl->draw_set_in_group(d, false);
    }
    if (has_area) {
        // Without item_removed, dirty_area holds leftovers from an earlier refresh and must be
        // overwritten. With it, the area of an earlier removal is still waiting to be repainted
        // and has to be merged, not lost.
        if (self->item_removed) {
            displayio_area_union(&self->dirty_area, &area, &self->dirty_area);
        } else {
            displayio_area_copy(&area, &self->dirty_area);
        }
        self->item_removed = true;
    }
}

}  // namespace

uint32_t displayio_group_accumulated_scale(displayio_group_t *self) { return self->scale * deepest_scale(self); }

displayio_group_t *displayio_group_native(vr_obj_t obj) {
    vr_obj_t native = native_layer(obj, &displayio_group_type);
    return native == VR_OBJ_NULL ? nullptr : VR_OBJ_CAST(displayio_group_t, native);
}

// The list is stored without being walked, so entries already in it would not be attached by this
// call. The scale is checked first, because the narrowing casts below rely on it being at most
// 127.
void displayio_group_construct(displayio_group_t *self, vr_obj_list_t *members, uint32_t scale, int16_t x, int16_t y) {
    check_scale_fits(nullptr, scale);
    self->members = members;
    self->x = x;
    self->y = y;
    self->scale = (uint16_t)scale;
    // Detached, the group is its own root: its transform carries its scale.
    self->absolute_transform = null_transform;
    self->absolute_transform.dx = self->absolute_transform.dy = (int8_t)scale;
    self->absolute_transform.scale = (uint8_t)scale;
    self->dirty_area = {0, 0, 0, 0, nullptr};
    self->item_removed = false;
    self->in_group = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->readonly = false;
}

bool common_hal_displayio_group_get_hidden(displayio_group_t *self) { return self->hidden; }

void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden) {
    check_writable(self);
    if (self->hidden == hidden) {
        return;
    }
    self->hidden = hidden;
    // The members are already hidden through the parent, so changing this group's own flag makes
    // no difference to them now. The stored flag takes effect when the parent is shown again.
    if (self->hidden_by_parent) {
        return;
    }
    propagate_hidden(self, hidden);
}

void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden) {
    if (self->hidden_by_parent == hidden) {
        return;
    }
    self->hidden_by_parent = hidden;
    // A group hidden by its own flag keeps its members hidden whatever the parent does, so nothing
    // is passed on.
    if (self->hidden) {
        return;
    }
    propagate_hidden(self, hidden);
}

uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self) { return self->scale; }

void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale) {
    check_writable(self);
    if (self->scale == scale) {
        return;
    }
    // Bounding the new scale first keeps the product below from wrapping around.
    if (scale == 0 || scale > DISPLAYIO_MAX_SCALE) {
        vr_raise_ValueError(VR_ERROR_TEXT("scale too large for the display transform"));
    }
    // Dividing out this group's own scale leaves what the ancestors contribute: an accumulated 6
    // with an own scale of 3 gives 2. For a detached group the two are equal and the result is 1.
    uint32_t parent_scale = self->absolute_transform.scale / self->scale;
    if (parent_scale * scale * deepest_scale(self) > DISPLAYIO_MAX_SCALE) {
        vr_raise_ValueError(VR_ERROR_TEXT("scale too large for the display transform"));
    }
    displayio_buffer_transform_t *t = &self->absolute_transform;
    // Dividing before multiplying is exact, as dx is a multiple of the old scale, and it keeps the
    // sign that encodes mirroring. Going from scale 3 to 5 under a parent scale of 2 turns a dx of
    // -6 into -2 and then -10.
    t->dx = (int8_t)(t->dx / (int)self->scale * (int)scale);
    t->dy = (int8_t)(t->dy / (int)self->scale * (int)scale);
    t->scale = (uint8_t)(t->scale / self->scale * scale);
    self->scale = (uint16_t)scale;
    update_members(self);
}

int16_t common_hal_displayio_group_get_x(displayio_group_t *self) { return self->x; }

void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x) {
    check_writable(self);
    if (self->x == x) {
        return;
    }
    // Detached groups get their transform computed afresh when attached.
    displayio_buffer_transform_t *t = &self->absolute_transform;
    if (self->in_group && t->transpose_xy) {
        t->y = (uint16_t)(t->y + (t->dy / (int)t->scale) * (x - self->x));
    } else if (self->in_group) {
        t->x = (uint16_t)(t->x + (t->dx / (int)t->scale) * (x - self->x));
    }
    // Stored last, because the shift above is computed from the old position.
    self->x = x;
    update_members(self);
}

int16_t common_hal_displayio_group_get_y(displayio_group_t *self) { return self->y; }

void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y) {
    check_writable(self);
    if (self->y == y) {
        return;
    }
    displayio_buffer_transform_t *t = &self->absolute_transform;
    if (self->in_group && t->transpose_xy) {
        t->x = (uint16_t)(t->x + (t->dx / (int)t->scale) * (y - self->y));
    } else if (self->in_group) {
        t->y = (uint16_t)(t->y + (t->dy / (int)t->scale) * (y - self->y));
    }
    // As with x, the old value is needed until the transform has been adjusted.
    self->y = y;
    update_members(self);
}

void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, vr_obj_t layer) {
    check_writable(self);
    check_attachable(self, layer);
    // The list may grow (and raise MemoryError) before the layer is attached.
    vr_obj_list_insert(VR_OBJ_FROM_PTR(self->members), VR_OBJ_NEW_SMALL_INT((vr_int_t)index), layer);
    attach(self, layer);
}

// The index is used directly on the items, so the caller must pass one that is in range. The layer
// is detached while the list still refers to it, and the entry is removed afterwards.
vr_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index) {
    check_writable(self);
    vr_obj_t layer = self->members->items[index];
    detach(self, layer);
    return vr_obj_list_pop(VR_OBJ_FROM_PTR(self->members), VR_OBJ_NEW_SMALL_INT((vr_int_t)index));
}

void common_hal_displayio_group_set(displayio_group_t *self, size_t index, vr_obj_t layer) {
    check_writable(self);
    vr_obj_t old = self->members->items[index];
    // Replacing a layer with itself has to end here, since check_attachable would otherwise reject
    // it as already being in a group.
    if (old == layer) {
        return;
    }
    check_attachable(self, layer);
    // The checks are complete by now, so neither the old layer nor the list has been touched if
    // the new one is refused.
    attach(self, layer);
    detach(self, old);
    self->members->items[index] = layer;
}

size_t common_hal_displayio_group_get_len(displayio_group_t *self) { return self->members->len; }
vr_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index) { return self->members->items[index]; }

vr_int_t common_hal_displayio_group_index(displayio_group_t *self, vr_obj_t layer) {
    for (size_t i = 0; i < self->members->len; ++i) {
        // Compares object identity with what was inserted, so a subclass instance is found by the
        // instance itself and not by its native part.
        if (self->members->items[i] == layer) {
            return (vr_int_t)i;
        }
    }
    return -1;
}

// Returns true once a layer reports that it covered the area, and the layers below it are then not
// asked. The same mask and buffer go to each layer in turn, which is why the order must be front
// to back.
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    // Testing the group's own flag is enough: a hidden parent returns here before it reaches its
    // subgroups.
    if (self->hidden) {
        return false;
    }
    // The decrement sits in the condition so that the unsigned index stops cleanly at 0 and an
    // empty list is skipped.
    for (size_t i = self->members->len; i-- > 0;) {
        vr_obj_t layer = self->members->items[i];
        bool covered = false;
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            covered = displayio_tilegrid_fill_area(grid, colorspace, area, mask, buffer);
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            covered = displayio_group_fill_area(group, colorspace, area, mask, buffer);
        } else if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
            covered = draw->draw_protocol_impl->draw_fill_area(d, colorspace, area, mask, buffer);
        }
        if (covered) {
            return true;
        }
    }
    return false;
}

// Builds a linked list by putting new areas in front of tail and returns the new head. The group's
// dirty_area is linked in place, not copied, so the group must stay alive and unchanged while the
// list is in use.
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail) {
    if (self->item_removed) {
        self->dirty_area.next = tail;
        tail = &self->dirty_area;
    }
    for (size_t i = self->members->len; i-- > 0;) {
        vr_obj_t layer = self->members->items[i];
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            if (!grid->rendered_hidden) {
                tail = displayio_tilegrid_get_refresh_areas(grid, tail);
            }
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            tail = displayio_group_get_refresh_areas(group, tail);
        } else if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
            tail = draw->draw_protocol_impl->draw_get_refresh_areas(d, tail);
        }
    }
    return tail;
}

// Must run after the gathered areas have been used: once item_removed is clear, the next removal
// overwrites dirty_area.
void displayio_group_finish_refresh(displayio_group_t *self) {
    self->item_removed = false;
    for (size_t i = self->members->len; i-- > 0;) {
        vr_obj_t layer = self->members->items[i];
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            displayio_tilegrid_finish_refresh(grid);
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            displayio_group_finish_refresh(group);
        } else if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
            draw->draw_protocol_impl->draw_finish_refresh(d);
        }
    }
}

void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent) {
    self->in_group = parent != nullptr;
    if (parent != nullptr) {
        displayio_buffer_transform_t *t = &self->absolute_transform;
        // Under a transposed parent, the group's y moves it along the absolute x axis and the
        // other way round. With parent->x = 10, parent->dx = -2 and an own x of 5 and no
        // transposition, the result is 10 - 10 = 0.
        t->x = (uint16_t)(parent->x + (parent->transpose_xy ? self->y : self->x) * parent->dx);
        t->y = (uint16_t)(parent->y + (parent->transpose_xy ? self->x : self->y) * parent->dy);
        // The accumulated scale was limited to 127 when the group was attached or rescaled, so the
        // product fits a signed 8-bit field in either direction.
        t->dx = (int8_t)(parent->dx * (uint8_t)self->scale);
        t->dy = (int8_t)(parent->dy * (uint8_t)self->scale);
        t->scale = (uint8_t)((uint8_t)self->scale * parent->scale);
        t->transpose_xy = parent->transpose_xy;
        t->mirror_x = parent->mirror_x;
        t->mirror_y = parent->mirror_y;
    } else {
        self->absolute_transform = null_transform;
        self->absolute_transform.dx = self->absolute_transform.dy = (int8_t)self->scale;
        self->absolute_transform.scale = (uint8_t)self->scale;
    }
    update_members(self);
}

// Merges the areas its members report, along with that of layers removed since the last refresh.
// The output is written only when the result is true, so a caller must not read it after false, as
// happens for an empty group with no removal pending.
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *area) {
    bool first = true;
    for (size_t i = 0; i < self->members->len; ++i) {
        vr_obj_t layer = self->members->items[i];
        displayio_area_t layer_area;
        bool has = false;
        if (displayio_tilegrid_t *grid = as_tilegrid(layer)) {
            has = displayio_tilegrid_get_previous_area(grid, &layer_area);
        } else if (displayio_group_t *group = displayio_group_native(layer)) {
            has = displayio_group_get_previous_area(group, &layer_area);
        } else if (vr_obj_t d; const vectorio_draw_protocol_t *draw = vectorio_draw_protocol_of(layer, &d)) {
            has = draw->draw_protocol_impl->draw_get_dirty_area(d, &layer_area);
        }
        if (!has) {
            continue;
        }
        if (first) {
            displayio_area_copy(&layer_area, area);
            first = false;
        } else {
            displayio_area_union(area, &layer_area, area);
        }
    }
    if (self->item_removed) {
        if (first) {
            displayio_area_copy(&self->dirty_area, area);
            first = false;
        } else {
            displayio_area_union(area, &self->dirty_area, area);
        }
    }
    return !first;
}
