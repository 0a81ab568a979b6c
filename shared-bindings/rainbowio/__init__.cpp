// The rainbowio module: colorwheel(pos) for cycling LED colours.
#include "shared-module/rainbowio/__init__.h"

#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// The position is read as a float, so integers and fractions both work. The colour goes straight
// into a small int, so the shared function must return a value that fits one.
vr_obj_t rainbowio_colorwheel(vr_obj_t pos) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_rainbowio_colorwheel(vr_obj_get_float(pos)));
}
VR_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

const vr_rom_map_elem_t rainbowio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_rainbowio)},
    {VR_ROM_QSTR(VR_QSTR_colorwheel), VR_ROM_PTR(&rainbowio_colorwheel_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(rainbowio_globals, rainbowio_globals_table);

const vr_obj_module_t vr_module_rainbowio = {{&vr_type_module}, (vr_obj_dict_t *)&rainbowio_globals};
