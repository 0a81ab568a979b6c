// The array module: the typed array type.
#include "py/objmodule.h"

// Builds the array module as a constant table whose one entry besides its name is the array type
// object.
static const vr_rom_map_elem_t array_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_array)},
    {VR_ROM_QSTR(VR_QSTR_array), VR_ROM_PTR(&vr_type_array)},
};
VR_DEFINE_CONST_DICT(array_globals, array_globals_table);

const vr_obj_module_t vr_module_array = {{&vr_type_module}, (vr_obj_dict_t *)&array_globals};
