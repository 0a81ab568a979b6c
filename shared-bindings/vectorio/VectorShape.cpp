// The properties and the hit test every vectorio shape shares. They are
// reached on the shape object and act on its drawable.
#include "shared-bindings/vectorio/VectorShape.h"

#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

// Creates the drawable behind a vector shape and implements the properties and hit test that the
// shapes have in common. Each accessor receives the shape object, finds its drawable through the
// draw protocol, validates any new value and only then calls the shape module. The validators are
// shared with the shape constructors, so a value is held to the same rules at creation and on
// assignment. The int32 position is narrowed to int16 here without a check, so callers must have
// range-checked it first.
vr_obj_t vectorio_vector_shape_make_new(vectorio_ishape_t ishape, vr_obj_t pixel_shader, int32_t x, int32_t y) {
    vectorio_vector_shape_t *self = vr_obj_malloc(vectorio_vector_shape_t, &vectorio_vector_shape_type);
    common_hal_vectorio_vector_shape_construct(self, ishape, pixel_shader, (int16_t)x, (int16_t)y);
    return VR_OBJ_FROM_PTR(self);
}

// Hands the argument back on success, so a call can be nested directly in the setter that stores
// the shader.
vr_obj_t vectorio_validate_pixel_shader(vr_obj_t pixel_shader) {
    if (!vr_obj_is_type(pixel_shader, &displayio_palette_type) &&
        !vr_obj_is_type(pixel_shader, &displayio_colorconverter_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %s"), VR_QSTR_pixel_shader,
                                VR_QSTR_Palette, VR_QSTR_ColorConverter, vr_obj_get_type_str(pixel_shader));
    }
    return pixel_shader;
}

// The type check comes first, so a non-integer is reported as such before the range is looked at.
// With both passed the cast loses nothing: -32768 is accepted and -32769 raises.
int16_t vectorio_validate_coordinate(vr_obj_t value, qstr name) {
    return (int16_t)vr_arg_validate_int_range(vr_arg_validate_type_int(value, name), -32768, 32767, name);
}

vr_obj_t vectorio_native_shape(vr_obj_t self, const vr_obj_type_t *type) {
    vr_obj_t native = vr_containers_native_base(self, type);
    // Raising here means callers may cast and use the result without a null check of their own.
    if (native == VR_OBJ_NULL) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), (qstr)type->name);
    }
    return native;
}

namespace {

// `self` is a shape or a user subclass instance of one; the protocol lookup
// finds the drawable either way.
vectorio_vector_shape_t *drawable(vr_obj_t self) {
    vr_obj_t shape = VR_OBJ_NULL;
    // Either a missing protocol or a null drawable ends in the TypeError, so the accessors below
    // can dereference the result at once.
    if (vectorio_draw_protocol_of(self, &shape) == nullptr || shape == VR_OBJ_NULL) {
        vr_raise_TypeError(VR_ERROR_TEXT("not a vectorio shape"));
    }
    return VR_OBJ_CAST(vectorio_vector_shape_t, shape);
}

vr_obj_t get_x(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(common_hal_vectorio_vector_shape_get_x(drawable(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(get_x_obj, get_x);
// Both arguments are evaluated before the call, so a bad value leaves x as it was. C++ does not
// fix which of the two runs first, so neither may depend on the other.
vr_obj_t set_x(vr_obj_t self, vr_obj_t value) {
    common_hal_vectorio_vector_shape_set_x(drawable(self), vectorio_validate_coordinate(value, VR_QSTR_x));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(set_x_obj, set_x);

vr_obj_t get_y(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(common_hal_vectorio_vector_shape_get_y(drawable(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(get_y_obj, get_y);
vr_obj_t set_y(vr_obj_t self, vr_obj_t value) {
    common_hal_vectorio_vector_shape_set_y(drawable(self), vectorio_validate_coordinate(value, VR_QSTR_y));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(set_y_obj, set_y);

vr_obj_t get_location(vr_obj_t self) {
    vectorio_vector_shape_t *shape = drawable(self);
    // The tuple is a snapshot: moving the shape later does not alter a location already read.
    vr_obj_t xy[2] = {VR_OBJ_NEW_SMALL_INT(shape->x), VR_OBJ_NEW_SMALL_INT(shape->y)};
    return vr_obj_new_tuple(2, xy);
}
VR_DEFINE_CONST_FUN_OBJ_1(get_location_obj, get_location);
vr_obj_t set_location(vr_obj_t self, vr_obj_t value) {
    vectorio_vector_shape_t *shape = drawable(self);
    if (!vr_obj_is_type(value, &vr_type_tuple) && !vr_obj_is_type(value, &vr_type_list)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %s"), VR_QSTR_location, VR_QSTR_tuple,
                                vr_obj_get_type_str(value));
    }
    size_t n;
    vr_obj_t *items;
    vr_obj_get_array(value, &n, &items);
    // Must precede the indexing below, as a one-element tuple has no items[1] to read.
    vr_arg_validate_length(n, 2, VR_QSTR_location);
    // Both coordinates are validated before either is stored. Assigning (5, 40000) raises on y and
    // leaves the old x in place, where storing one at a time would have moved the shape halfway.
    int16_t x = vectorio_validate_coordinate(items[0], VR_QSTR_x);
    int16_t y = vectorio_validate_coordinate(items[1], VR_QSTR_y);
    common_hal_vectorio_vector_shape_set_location(shape, x, y);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(set_location_obj, set_location);

vr_obj_t get_hidden(vr_obj_t self) {
    return VR_OBJ_NEW_BOOL(common_hal_vectorio_vector_shape_get_hidden(drawable(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(get_hidden_obj, get_hidden);
// Takes an object of whatever type by its truth value, so 1 hides the shape and 0 shows it.
vr_obj_t set_hidden(vr_obj_t self, vr_obj_t value) {
    common_hal_vectorio_vector_shape_set_hidden(drawable(self), vr_obj_is_true(value));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(set_hidden_obj, set_hidden);

vr_obj_t get_pixel_shader(vr_obj_t self) { return common_hal_vectorio_vector_shape_get_pixel_shader(drawable(self)); }
VR_DEFINE_CONST_FUN_OBJ_1(get_pixel_shader_obj, get_pixel_shader);
vr_obj_t set_pixel_shader(vr_obj_t self, vr_obj_t value) {
    vectorio_vector_shape_t *shape = drawable(self);
    common_hal_vectorio_vector_shape_set_pixel_shader(shape, vectorio_validate_pixel_shader(value));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(set_pixel_shader_obj, set_pixel_shader);

// Coordinates outside the int16 range raise instead of giving False, so contains(40000, 0) is an
// error and not a miss.
vr_obj_t contains(vr_obj_t self, vr_obj_t x, vr_obj_t y) {
    vectorio_vector_shape_t *shape = drawable(self);
    int16_t cx = vectorio_validate_coordinate(x, VR_QSTR_x);
    int16_t cy = vectorio_validate_coordinate(y, VR_QSTR_y);
    return VR_OBJ_NEW_BOOL(common_hal_vectorio_vector_shape_contains(shape, cx, cy));
}

}  // namespace

// These objects stay outside the anonymous namespace because the header declares them extern and
// each shape's locals table takes their addresses.
VR_DEFINE_CONST_PROPERTY_GETSET(vectorio_vector_shape_x_obj, &get_x_obj, &set_x_obj);
VR_DEFINE_CONST_PROPERTY_GETSET(vectorio_vector_shape_y_obj, &get_y_obj, &set_y_obj);
VR_DEFINE_CONST_PROPERTY_GETSET(vectorio_vector_shape_location_obj, &get_location_obj, &set_location_obj);
VR_DEFINE_CONST_PROPERTY_GETSET(vectorio_vector_shape_hidden_obj, &get_hidden_obj, &set_hidden_obj);
VR_DEFINE_CONST_PROPERTY_GETSET(vectorio_vector_shape_pixel_shader_obj, &get_pixel_shader_obj, &set_pixel_shader_obj);
VR_DEFINE_CONST_FUN_OBJ_3(vectorio_vector_shape_contains_obj, contains);
