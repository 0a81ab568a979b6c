// The vireo module (interpreter specifics) and __future__ (accepted, empty).
#include "py/objmodule.h"

// const(x) marks a constant for the compiler; at run time it is the identity.
static vr_obj_t vireo_const(vr_obj_t x) {
    return x;
}
static VR_DEFINE_CONST_FUN_OBJ_1(vireo_const_obj, vireo_const);

static const vr_rom_map_elem_t vireo_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_vireo)},
    {VR_ROM_QSTR(VR_QSTR_const), VR_ROM_PTR(&vireo_const_obj)},
};
VR_DEFINE_CONST_DICT(vireo_globals, vireo_globals_table);

const vr_obj_module_t vr_module_vireo = {{&vr_type_module}, (vr_obj_dict_t *)&vireo_globals};

static const vr_rom_map_elem_t future_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR___future__)},
};
VR_DEFINE_CONST_DICT(future_globals, future_globals_table);

const vr_obj_module_t vr_module___future__ = {{&vr_type_module}, (vr_obj_dict_t *)&future_globals};
