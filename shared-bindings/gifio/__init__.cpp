// The gifio module: GIF files played into bitmaps and recorded from them.
#include "py/vrconfig.h"

#if VIREO_MODULE_GIFIO

#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/gifio/GifWriter.h"
#include "shared-module/gifio/OnDiskGif.h"

namespace {

const vr_rom_map_elem_t gifio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_gifio)},
    {VR_ROM_QSTR(VR_QSTR_GifWriter), VR_ROM_PTR(&gifio_gifwriter_type)},
    {VR_ROM_QSTR(VR_QSTR_OnDiskGif), VR_ROM_PTR(&gifio_ondiskgif_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(gifio_globals, gifio_globals_table);

const vr_obj_module_t vr_module_gifio = {{&vr_type_module}, (vr_obj_dict_t *)&gifio_globals};

#endif  // VIREO_MODULE_GIFIO
