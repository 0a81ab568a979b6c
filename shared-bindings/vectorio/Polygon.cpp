// vectorio.Polygon(*, pixel_shader, points, x=0, y=0, color_index=0).
#include "shared-module/vectorio/Polygon.h"

#include "py/runtime.h"
#include "shared-bindings/vectorio/VectorShape.h"

namespace {

// Backs the Python Polygon type by turning its calls into calls on the shape module. The
// constructor checks its arguments, builds the native polygon and attaches a drawable, which holds
// the position and shader. The polygon's own properties first resolve self to the native shape, so
// they also work on a user subclass instance. The shared ones, such as x and hidden, come in
// through the locals macro and act on the drawable found by the draw protocol.
vectorio_polygon_t *polygon(vr_obj_t self) {
    return VR_OBJ_CAST(vectorio_polygon_t, vectorio_native_shape(self, &vectorio_polygon_type));
}

vr_obj_t polygon_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // Keep this order equal to the rows of allowed_args: vals is filled by row and read by these
    // indexes, so moving a row alone would hand one argument's value to another.
    enum { ARG_pixel_shader, ARG_points, ARG_x, ARG_y, ARG_color_index };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_pixel_shader, VR_ARG_OBJ | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_points, VR_ARG_OBJ | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_y, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_color_index, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_t shader = vectorio_validate_pixel_shader(vals[ARG_pixel_shader].u_obj);
    // The drawable takes its position as int16, so the range is checked before that narrowing:
    // 32767 passes, while 32768 raises instead of wrapping to -32768.
    vr_int_t x = vr_arg_validate_int_range(vals[ARG_x].u_int, -32768, 32767, VR_QSTR_x);
    vr_int_t y = vr_arg_validate_int_range(vals[ARG_y].u_int, -32768, 32767, VR_QSTR_y);
    vectorio_polygon_t *self = vr_obj_malloc(vectorio_polygon_t, type);
    common_hal_vectorio_polygon_construct(self, vals[ARG_points].u_obj, (uint16_t)vals[ARG_color_index].u_int);
    // Runs last because it hooks the drawable's dirty event into a polygon that must already be
    // constructed. The two callbacks let the drawable ask the polygon for its area and pixels, and
    // the result is the polygon, not the drawable.
    return vectorio_shape_attach_drawable<vectorio_polygon_t, common_hal_vectorio_polygon_set_on_dirty>(
        self, common_hal_vectorio_polygon_get_area, common_hal_vectorio_polygon_get_pixel, shader, (int32_t)x,
        (int32_t)y);
}

vr_obj_t get_points(vr_obj_t self) { return common_hal_vectorio_polygon_get_points(polygon(self)); }
VR_DEFINE_CONST_FUN_OBJ_1(get_points_obj, get_points);
vr_obj_t set_points(vr_obj_t self, vr_obj_t value) {
    common_hal_vectorio_polygon_set_points(polygon(self), value);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(set_points_obj, set_points);
VR_DEFINE_CONST_PROPERTY_GETSET(points_obj, &get_points_obj, &set_points_obj);

using color_index = vectorio_color_index_property<vectorio_polygon_t, &vectorio_polygon_type,
                                                  common_hal_vectorio_polygon_get_color_index,
                                                  common_hal_vectorio_polygon_set_color_index>;
VR_DEFINE_CONST_FUN_OBJ_1(get_color_index_obj, color_index::getter);
VR_DEFINE_CONST_FUN_OBJ_2(set_color_index_obj, color_index::setter);
VR_DEFINE_CONST_PROPERTY_GETSET(color_index_obj, &get_color_index_obj, &set_color_index_obj);

const vr_rom_map_elem_t polygon_locals_table[] = {
    VECTORIO_VECTOR_SHAPE_LOCALS,
    {VR_ROM_QSTR(VR_QSTR_points), VR_ROM_PTR(&points_obj)},
    {VR_ROM_QSTR(VR_QSTR_color_index), VR_ROM_PTR(&color_index_obj)},
};

// Through this entry the shared properties get from a polygon to its drawable.
const vectorio_draw_protocol_t polygon_draw_protocol = {
    VR_QSTR_protocol_draw, vectorio_polygon_get_draw_protocol, &vectorio_vector_shape_draw_protocol_impl};

}  // namespace

VR_DEFINE_CONST_DICT(vectorio_polygon_locals_dict, polygon_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(vectorio_polygon_type, VR_QSTR_Polygon, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, polygon_make_new, protocol, &polygon_draw_protocol, locals_dict, &vectorio_polygon_locals_dict);
