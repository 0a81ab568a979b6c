// The terminalio module: the text terminal and the built-in font.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/terminalio/Terminal.h"

namespace {

// FONT is an instance rather than a class, so programs use it directly and share the one object.
const vr_rom_map_elem_t terminalio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_terminalio)},
    {VR_ROM_QSTR(VR_QSTR_Terminal), VR_ROM_PTR(&terminalio_terminal_type)},
    {VR_ROM_QSTR(VR_QSTR_FONT), VR_ROM_PTR(&builtin_font_6x12)},
};

}  // namespace

VR_DEFINE_CONST_DICT(terminalio_globals, terminalio_globals_table);

// The cast drops const to fit the field's type; the dictionary itself stays constant.
const vr_obj_module_t vr_module_terminalio = {{&vr_type_module}, (vr_obj_dict_t *)&terminalio_globals};
