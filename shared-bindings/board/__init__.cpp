// The board module object over the board's table.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

const vr_obj_module_t vr_module_board = {{&vr_type_module}, (vr_obj_dict_t *)&board_module_globals};
