// fontio.Glyph: a named tuple (bitmap, tile_index, width, height, dx, dy,
// shift_x, shift_y) describing where a glyph sits in its font's bitmap and how
// far it moves the pen.
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/fontio/BuiltinFont.h"

namespace {

// Defines the Glyph type that Python programs see, together with a C++ function that makes one
// from plain integers. Both constructors gather eight values in an array and pass it to one
// helper, which makes an ordinary tuple and then changes its type. Attribute reads and printing
// find the values again through the name table. What ties this together is the order: entry i of
// the names, of the argument table and of the item array must mean the same field, so they have to
// be changed together.
constexpr size_t GLYPH_FIELDS = 8;

const qstr glyph_fields[GLYPH_FIELDS] = {
    VR_QSTR_bitmap, VR_QSTR_tile_index, VR_QSTR_width, VR_QSTR_height,
    VR_QSTR_dx, VR_QSTR_dy, VR_QSTR_shift_x, VR_QSTR_shift_y,
};

// The memory layout stays that of a tuple and just the type pointer changes, which is why the
// tuple handlers in the type definition below can work on a Glyph.
vr_obj_t glyph_from_items(const vr_obj_t *items) {
    vr_obj_tuple_t *t = VR_OBJ_CAST(vr_obj_tuple_t, vr_obj_new_tuple(GLYPH_FIELDS, items));
    t->base.type = &fontio_glyph_type;
    return VR_OBJ_FROM_PTR(t);
}

vr_obj_t glyph_make_new(const vr_obj_type_t *, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_tile_index, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_width, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_height, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_dx, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_dy, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_shift_x, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_shift_y, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    };
    vr_arg_val_t vals[GLYPH_FIELDS];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, GLYPH_FIELDS, allowed_args, vals);
    vr_obj_t items[GLYPH_FIELDS];
    for (size_t i = 0; i < GLYPH_FIELDS; ++i) {
        items[i] = vals[i].u_obj;
    }
    return glyph_from_items(items);
}

void glyph_print(const vr_print_t *print, vr_obj_t self_in, unsigned) {
    vr_print_str(print, "Glyph");
    vr_obj_attrtuple_print_helper(print, glyph_fields, VR_OBJ_CAST(vr_obj_tuple_t, self_in));
}

// The index of the matching name is the index of the item: shift_x stands at index 6, so items[6]
// is returned.
void glyph_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;  // the fields are read-only
    }
    for (size_t i = 0; i < GLYPH_FIELDS; ++i) {
        if (glyph_fields[i] == attr) {
            dest[0] = VR_OBJ_CAST(vr_obj_tuple_t, self_in)->items[i];
            return;
        }
    }
    dest[1] = VR_OBJ_SENTINEL;  // the tuple methods
}

}  // namespace

// The flag lets equality look at objects of another type, such as a plain tuple, instead of ruling
// them out by type.
VR_DEFINE_CONST_OBJ_TYPE(fontio_glyph_type, VR_QSTR_Glyph, VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, glyph_make_new, print, glyph_print, unary_op, vr_obj_tuple_unary_op,
    binary_op, vr_obj_tuple_binary_op, attr, glyph_attr, subscr, vr_obj_tuple_subscr,
    iter, vr_obj_tuple_getiter, parent, &vr_type_tuple, locals_dict, &vr_obj_tuple_locals_dict);

vr_obj_t fontio_glyph_new(vr_obj_t bitmap, vr_int_t tile_index, vr_int_t width, vr_int_t height, vr_int_t dx,
                          vr_int_t dy, vr_int_t shift_x, vr_int_t shift_y) {
    vr_obj_t items[GLYPH_FIELDS] = {
        bitmap, vr_obj_new_int(tile_index), vr_obj_new_int(width), vr_obj_new_int(height),
        vr_obj_new_int(dx), vr_obj_new_int(dy), vr_obj_new_int(shift_x), vr_obj_new_int(shift_y),
    };
    return glyph_from_items(items);
}
