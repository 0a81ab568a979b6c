// The polymorphic iterator types: an iterator whose next step is a function
// stored in the object (list, tuple, set, str and similar iterators, built in
// the caller's iteration buffer), optionally with a finaliser run by __del__.
#include "py/obj.h"
#include "py/runtime.h"

static vr_obj_t polymorph_it_iternext(vr_obj_t self_in) {
    vr_obj_polymorph_iter_t *self = VR_OBJ_CAST(vr_obj_polymorph_iter_t, self_in);
    return self->iternext(self_in);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_polymorph_iter, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, polymorph_it_iternext);

static vr_obj_t polymorph_it_del(vr_obj_t self_in) {
    vr_obj_polymorph_iter_with_finaliser_t *self = VR_OBJ_CAST(vr_obj_polymorph_iter_with_finaliser_t, self_in);
    return self->finaliser(self_in);
}
static VR_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);

static const vr_rom_map_elem_t polymorph_it_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&polymorph_it_del_obj)},
};
VR_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_polymorph_iter_with_finaliser, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, polymorph_it_iternext,
    locals_dict, &polymorph_it_locals_dict);
