// The fontio module: the font types shared by the text drawing code.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/fontio/BuiltinFont.h"

namespace {

const vr_rom_map_elem_t fontio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_fontio)},
    {VR_ROM_QSTR(VR_QSTR_BuiltinFont), VR_ROM_PTR(&fontio_builtinfont_type)},
    {VR_ROM_QSTR(VR_QSTR_Glyph), VR_ROM_PTR(&fontio_glyph_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(fontio_globals, fontio_globals_table);

const vr_obj_module_t vr_module_fontio = {{&vr_type_module}, (vr_obj_dict_t *)&fontio_globals};
