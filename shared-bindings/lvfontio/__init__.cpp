// The lvfontio module: fonts read from LVGL binary font files.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/lvfontio/OnDiskFont.h"

namespace {

const vr_rom_map_elem_t lvfontio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_lvfontio)},
    {VR_ROM_QSTR(VR_QSTR_OnDiskFont), VR_ROM_PTR(&lvfontio_ondiskfont_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(lvfontio_globals, lvfontio_globals_table);

const vr_obj_module_t vr_module_lvfontio = {{&vr_type_module}, (vr_obj_dict_t *)&lvfontio_globals};
