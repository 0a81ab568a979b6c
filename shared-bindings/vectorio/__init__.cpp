// The vectorio module: filled circles, rectangles and polygons that live in
// displayio groups next to tile grids.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"

namespace {

const vr_rom_map_elem_t vectorio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_vectorio)},
    {VR_ROM_QSTR(VR_QSTR_Circle), VR_ROM_PTR(&vectorio_circle_type)},
    {VR_ROM_QSTR(VR_QSTR_Polygon), VR_ROM_PTR(&vectorio_polygon_type)},
    {VR_ROM_QSTR(VR_QSTR_Rectangle), VR_ROM_PTR(&vectorio_rectangle_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(vectorio_globals, vectorio_globals_table);

const vr_obj_module_t vr_module_vectorio = {{&vr_type_module}, (vr_obj_dict_t *)&vectorio_globals};
