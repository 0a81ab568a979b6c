// The io module: open and the in-memory streams.
#include "py/objmodule.h"
#include "py/stream.h"

// Gathers open and the two in-memory stream types under one importable name; the table only points
// at objects defined elsewhere, so no stream behaviour is decided here.
static const vr_rom_map_elem_t io_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_io)},
    {VR_ROM_QSTR(VR_QSTR_open), VR_ROM_PTR(&vr_vfs_open_obj)},
    {VR_ROM_QSTR(VR_QSTR_StringIO), VR_ROM_PTR(&vr_type_stringio)},
    {VR_ROM_QSTR(VR_QSTR_BytesIO), VR_ROM_PTR(&vr_type_bytesio)},
};
VR_DEFINE_CONST_DICT(io_globals, io_globals_table);

const vr_obj_module_t vr_module_io = {{&vr_type_module}, (vr_obj_dict_t *)&io_globals};
