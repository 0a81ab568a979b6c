// The jpegio module: JPEG images decoded into bitmaps.
#include "py/vrconfig.h"

#if VIREO_MODULE_JPEGIO

#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/jpegio/JpegDecoder.h"

namespace {

// Publishes the JpegDecoder type under the module's name through a constant globals table; opening
// and decoding are reached through that type, and the module has no functions of its own.
const vr_rom_map_elem_t jpegio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_jpegio)},
    {VR_ROM_QSTR(VR_QSTR_JpegDecoder), VR_ROM_PTR(&jpegio_jpegdecoder_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(jpegio_globals, jpegio_globals_table);

const vr_obj_module_t vr_module_jpegio = {{&vr_type_module}, (vr_obj_dict_t *)&jpegio_globals};

#endif  // VIREO_MODULE_JPEGIO
