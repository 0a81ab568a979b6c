// The zlib module: decompress(data, wbits=0) only.
#include "shared-module/zlib/__init__.h"

#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Gives Python zlib.decompress by passing the bytes of a readable buffer object, with wbits or 0
// when omitted, to the shared module and returning its result.
vr_obj_t zlib_decompress(size_t n_args, const vr_obj_t *args) {
    vr_buffer_info_t info;
    vr_get_buffer_raise(args[0], &info, VR_BUFFER_READ);
    vr_int_t wbits = n_args > 1 ? vr_obj_get_int(args[1]) : 0;
    return common_hal_zlib_decompress(info.buf, info.len, wbits);
}
// The bounds of 1 and 2 guarantee args[0] exists, so only args[1] needs testing.
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 2, zlib_decompress);

const vr_rom_map_elem_t zlib_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_zlib)},
    {VR_ROM_QSTR(VR_QSTR_decompress), VR_ROM_PTR(&zlib_decompress_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(zlib_globals, zlib_globals_table);

const vr_obj_module_t vr_module_zlib = {{&vr_type_module}, (vr_obj_dict_t *)&zlib_globals};
