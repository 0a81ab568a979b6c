// The collections module: deque, namedtuple and OrderedDict.
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

// Makes the three container objects reachable from scripts through a constant name table. The
// objects themselves are defined elsewhere, and the module object at the end merely points at the
// dictionary built over this table.
static const vr_rom_map_elem_t collections_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_collections)},
    {VR_ROM_QSTR(VR_QSTR_deque), VR_ROM_PTR(&vr_type_deque)},
    {VR_ROM_QSTR(VR_QSTR_namedtuple), VR_ROM_PTR(&vr_namedtuple_obj)},
    {VR_ROM_QSTR(VR_QSTR_OrderedDict), VR_ROM_PTR(&vr_type_ordereddict)},
};
VR_DEFINE_CONST_DICT(collections_globals, collections_globals_table);

const vr_obj_module_t vr_module_collections = {{&vr_type_module}, (vr_obj_dict_t *)&collections_globals};
