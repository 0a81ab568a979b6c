// Cells: the boxes that hold variables shared between a function and the
// functions nested in it.
#include "py/objfun.h"

#include "py/runtime.h"

// Cells are never seen by programs except through introspection; they support
// no operations.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_cell, VR_QSTR_cell, VR_TYPE_FLAG_NONE);

vr_obj_t vr_obj_new_cell(vr_obj_t obj) {
    vr_obj_cell_t *o = vr_obj_malloc(vr_obj_cell_t, &vr_type_cell);
    o->obj = obj;
    return VR_OBJ_FROM_PTR(o);
}
