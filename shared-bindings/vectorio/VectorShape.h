// The Python surface shared by every vector shape: the drawable's position,
// visibility and shader, and the hit test. Each shape's locals table lists
// these objects next to its own properties.
#pragma once

#include "py/obj.h"
#include "py/objtype.h"
#include "shared-module/vectorio/VectorShape.h"

// The drawable of a shape is made with it; the shape's changes reach it
// through the shape's on_dirty event.
vr_obj_t vectorio_vector_shape_make_new(vectorio_ishape_t ishape, vr_obj_t pixel_shader, int32_t x, int32_t y);
// TypeError naming pixel_shader unless it is a Palette or ColorConverter.
vr_obj_t vectorio_validate_pixel_shader(vr_obj_t pixel_shader);
// A position checked against the int16 range, the error naming the axis.
int16_t vectorio_validate_coordinate(vr_obj_t value, qstr name);
// Properties reach a user subclass instance itself: its native shape of
// `type`, ValueError "Invalid <type name>" when it has none.
vr_obj_t vectorio_native_shape(vr_obj_t self, const vr_obj_type_t *type);

// The end of every shape's make_new: the shape gets its drawable, and the
// shape's changes reach that drawable. T has a draw_protocol_instance field.
template <typename T, void (*set_on_dirty)(T *, vectorio_event_t)>
vr_obj_t vectorio_shape_attach_drawable(T *self, void (*get_area)(vr_obj_t, displayio_area_t *),
                                        uint32_t (*get_pixel)(vr_obj_t, int32_t, int32_t), vr_obj_t pixel_shader,
                                        int32_t x, int32_t y) {
    vr_obj_t shape = vectorio_vector_shape_make_new({VR_OBJ_FROM_PTR(self), get_area, get_pixel}, pixel_shader, x, y);
    self->draw_protocol_instance = shape;
    set_on_dirty(self, vectorio_vector_shape_dirty_event(VR_OBJ_CAST(vectorio_vector_shape_t, shape)));
    return VR_OBJ_FROM_PTR(self);
}

// The color_index property every shape has, over the shape module's accessors.
template <typename T, const vr_obj_type_t *type, uint16_t (*get)(T *), void (*set)(T *, uint16_t)>
struct vectorio_color_index_property {
    static vr_obj_t getter(vr_obj_t self) {
        return VR_OBJ_NEW_SMALL_INT(get(VR_OBJ_CAST(T, vectorio_native_shape(self, type))));
    }
    static vr_obj_t setter(vr_obj_t self, vr_obj_t value) {
        set(VR_OBJ_CAST(T, vectorio_native_shape(self, type)), (uint16_t)vr_obj_get_int(value));
        return vr_const_none;
    }
};

extern const vr_obj_property_t vectorio_vector_shape_x_obj;
extern const vr_obj_property_t vectorio_vector_shape_y_obj;
extern const vr_obj_property_t vectorio_vector_shape_location_obj;
extern const vr_obj_property_t vectorio_vector_shape_hidden_obj;
extern const vr_obj_property_t vectorio_vector_shape_pixel_shader_obj;
extern const vr_obj_fun_builtin_fixed_t vectorio_vector_shape_contains_obj;

#define VECTORIO_VECTOR_SHAPE_LOCALS                                                               \
    {VR_ROM_QSTR(VR_QSTR_x), VR_ROM_PTR(&vectorio_vector_shape_x_obj)},                            \
    {VR_ROM_QSTR(VR_QSTR_y), VR_ROM_PTR(&vectorio_vector_shape_y_obj)},                            \
    {VR_ROM_QSTR(VR_QSTR_location), VR_ROM_PTR(&vectorio_vector_shape_location_obj)},              \
    {VR_ROM_QSTR(VR_QSTR_hidden), VR_ROM_PTR(&vectorio_vector_shape_hidden_obj)},                  \
    {VR_ROM_QSTR(VR_QSTR_pixel_shader), VR_ROM_PTR(&vectorio_vector_shape_pixel_shader_obj)},      \
    {VR_ROM_QSTR(VR_QSTR_contains), VR_ROM_PTR(&vectorio_vector_shape_contains_obj)}
