// The displayio module: bitmaps, palettes, colour conversion, groups and tile grids.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"

#include "shared-module/displayio/__init__.h"
#if VIREO_MODULE_TERMINALIO
#include "supervisor/shared/display.h"
#endif

namespace {

// Every display is torn down by the shared call; the wrapper only adapts it to the object calling
// convention, in which a function must hand back an object, so None goes back.
vr_obj_t displayio_release_displays(void) {
    common_hal_displayio_release_displays();
    return vr_const_none;
}
// The globals table needs the address of this function object, not of the C++ function.
VR_DEFINE_CONST_FUN_OBJ_0(displayio_release_displays_obj, displayio_release_displays);

// Each entry pairs an interned name with a constant object defined elsewhere. The terminal entry
// exists only when VIREO_MODULE_TERMINALIO is set, and the same switch guards the include at the
// top, so the two conditions have to change together.
const vr_rom_map_elem_t displayio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_release_displays), VR_ROM_PTR(&displayio_release_displays_obj)},
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_displayio)},
    {VR_ROM_QSTR(VR_QSTR_Bitmap), VR_ROM_PTR(&displayio_bitmap_type)},
    {VR_ROM_QSTR(VR_QSTR_ColorConverter), VR_ROM_PTR(&displayio_colorconverter_type)},
    {VR_ROM_QSTR(VR_QSTR_Colorspace), VR_ROM_PTR(&displayio_colorspace_type)},
    {VR_ROM_QSTR(VR_QSTR_Group), VR_ROM_PTR(&displayio_group_type)},
    {VR_ROM_QSTR(VR_QSTR_OnDiskBitmap), VR_ROM_PTR(&displayio_ondiskbitmap_type)},
    {VR_ROM_QSTR(VR_QSTR_Palette), VR_ROM_PTR(&displayio_palette_type)},
    {VR_ROM_QSTR(VR_QSTR_TileGrid), VR_ROM_PTR(&displayio_tilegrid_type)},
#if VIREO_MODULE_TERMINALIO
    // The supervisor's terminal group (read-only), shown after every program.
    {VR_ROM_QSTR(VR_QSTR_KESTREL_TERMINAL), VR_ROM_PTR(&supervisor_terminal_group)},
#endif
};

}  // namespace

VR_DEFINE_CONST_DICT(displayio_globals, displayio_globals_table);

// The cast drops const only to fit the field's type; the dictionary is constant data and must not
// be written through this pointer.
const vr_obj_module_t vr_module_displayio = {{&vr_type_module}, (vr_obj_dict_t *)&displayio_globals};
