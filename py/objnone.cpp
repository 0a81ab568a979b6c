// NoneType: the immediate word 0x0E.
#include "py/obj.h"
#include "py/runtime.h"
#include "py/vrprint.h"

namespace {

// Prints the None value, as null when the output kind is JSON and as None otherwise.
void none_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)self_in;
    vr_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

}  // namespace

VR_DEFINE_CONST_OBJ_TYPE(vr_type_NoneType, VR_QSTR_NoneType, VR_TYPE_FLAG_PRINTS_JSON,
    print, none_print);
