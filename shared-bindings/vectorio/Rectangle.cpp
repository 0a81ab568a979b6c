// vectorio.Rectangle(*, pixel_shader, width, height, x=0, y=0, color_index=0).
#include "shared-module/vectorio/Rectangle.h"

#include "py/runtime.h"
#include "shared-bindings/vectorio/VectorShape.h"

namespace {

// Backs the Python Rectangle type by checking constructor arguments and passing property access on
// to the shape module. A new rectangle is built with its size and colour index first, then given a
// drawable that keeps the position and shader and hears of later changes through the dirty event.
// Width, height and color_index act on the native rectangle behind self, whereas the shared
// properties from the locals macro act on the drawable.
vectorio_rectangle_t *rectangle(vr_obj_t self) {
    return VR_OBJ_CAST(vectorio_rectangle_t, vectorio_native_shape(self, &vectorio_rectangle_type));
}

vr_obj_t rectangle_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // These indexes must follow the row order of allowed_args, because parsing fills vals by row.
    // Width and height are both required integers, so swapping them in one list only would raise
    // no error and just transpose the shape.
    enum { ARG_pixel_shader, ARG_width, ARG_height, ARG_x, ARG_y, ARG_color_index };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_pixel_shader, VR_ARG_OBJ | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_width, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_height, VR_ARG_INT | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_int = 0}},
        {VR_QSTR_x, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_y, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_color_index, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // All checks come before the allocation below, so a rejected argument raises with no
    // half-built rectangle left behind.
    vr_obj_t shader = vectorio_validate_pixel_shader(vals[ARG_pixel_shader].u_obj);
    // Sizes beyond int16 would not fit the display rectangles.
    vr_int_t width = vr_arg_validate_int_range(vals[ARG_width].u_int, 1, 32767, VR_QSTR_width);
    // A new rectangle is at least one pixel in each direction: 0 and negative sizes raise, 1 and
    // 32767 pass. That also makes the later cast to uint16_t lossless.
    vr_int_t height = vr_arg_validate_int_range(vals[ARG_height].u_int, 1, 32767, VR_QSTR_height);
    // Unlike the sizes, a position may be negative, which places the shape partly or wholly left
    // of or above the origin. The limits are those of int16, the type the drawable is constructed
    // with.
    vr_int_t x = vr_arg_validate_int_range(vals[ARG_x].u_int, -32768, 32767, VR_QSTR_x);
    vr_int_t y = vr_arg_validate_int_range(vals[ARG_y].u_int, -32768, 32767, VR_QSTR_y);
    vectorio_rectangle_t *self = vr_obj_malloc(vectorio_rectangle_t, type);
    common_hal_vectorio_rectangle_construct(self, (uint16_t)width, (uint16_t)height,
                                            (uint16_t)vals[ARG_color_index].u_int);
    // The template argument is the function that stores the dirty event in the rectangle, so this
    // call needs a constructed shape. It also stores the drawable in draw_protocol_instance and
    // returns the rectangle itself.
    return vectorio_shape_attach_drawable<vectorio_rectangle_t, common_hal_vectorio_rectangle_set_on_dirty>(
        self, common_hal_vectorio_rectangle_get_area, common_hal_vectorio_rectangle_get_pixel, shader, (int32_t)x,
        (int32_t)y);
}

vr_obj_t get_width(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(common_hal_vectorio_rectangle_get_width(rectangle(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(get_width_obj, get_width);
// The change is made on the native rectangle found by rectangle(self), so assigning on a user
// subclass instance reaches the same object that the drawable queries.
vr_obj_t set_width(vr_obj_t self, vr_obj_t value) {
    common_hal_vectorio_rectangle_set_width(rectangle(self), (int16_t)vr_obj_get_int(value));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(set_width_obj, set_width);
VR_DEFINE_CONST_PROPERTY_GETSET(width_obj, &get_width_obj, &set_width_obj);

vr_obj_t get_height(vr_obj_t self) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_vectorio_rectangle_get_height(rectangle(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(get_height_obj, get_height);
vr_obj_t set_height(vr_obj_t self, vr_obj_t value) {
    common_hal_vectorio_rectangle_set_height(rectangle(self), (int16_t)vr_obj_get_int(value));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(set_height_obj, set_height);
VR_DEFINE_CONST_PROPERTY_GETSET(height_obj, &get_height_obj, &set_height_obj);

using color_index = vectorio_color_index_property<vectorio_rectangle_t, &vectorio_rectangle_type,
                                                  common_hal_vectorio_rectangle_get_color_index,
                                                  common_hal_vectorio_rectangle_set_color_index>;
VR_DEFINE_CONST_FUN_OBJ_1(get_color_index_obj, color_index::getter);
VR_DEFINE_CONST_FUN_OBJ_2(set_color_index_obj, color_index::setter);
VR_DEFINE_CONST_PROPERTY_GETSET(color_index_obj, &get_color_index_obj, &set_color_index_obj);

const vr_rom_map_elem_t rectangle_locals_table[] = {
    VECTORIO_VECTOR_SHAPE_LOCALS,
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&height_obj)},
    {VR_ROM_QSTR(VR_QSTR_color_index), VR_ROM_PTR(&color_index_obj)},
};

// Links the type to its drawable: the shared position, visibility and shader properties start from
// the rectangle and look the drawable up by this protocol.
const vectorio_draw_protocol_t rectangle_draw_protocol = {
    VR_QSTR_protocol_draw, vectorio_rectangle_get_draw_protocol, &vectorio_vector_shape_draw_protocol_impl};

}  // namespace

VR_DEFINE_CONST_DICT(vectorio_rectangle_locals_dict, rectangle_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(vectorio_rectangle_type, VR_QSTR_Rectangle, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, rectangle_make_new, protocol, &rectangle_draw_protocol, locals_dict, &vectorio_rectangle_locals_dict);
