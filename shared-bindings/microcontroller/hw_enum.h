// Enumerations of the hardware modules (digitalio.Direction,
// microcontroller.ResetReason, ...): constant members that print as
// module.Type.NAME and carry a number for the C side.
#pragma once

#include "py/obj.h"

struct hw_enum_value_t {
    vr_obj_base_t base;  // the enumeration's type
    uint16_t module;     // qstr of the module, for printing
    uint16_t name;       // qstr of the member
    int32_t value;
};

void hw_enum_print(const vr_print_t *print, vr_obj_t self_in, vr_print_kind_t kind);
// The member of `type` with this number, or None.
vr_obj_t hw_enum_find(const vr_obj_type_t *type, int32_t value);
// The number of a member of `type`; TypeError naming arg_name otherwise.
int32_t hw_enum_value(vr_obj_t obj, const vr_obj_type_t *type, qstr arg_name);

#define HW_ENUM_VALUE(c_name, type, module, name, value) \
    const hw_enum_value_t c_name = {{&type}, VR_QSTR_##module, VR_QSTR_##name, value}

#define HW_ENUM_TYPE(c_name, type_qstr, locals) \
    VR_DEFINE_CONST_OBJ_TYPE(c_name, type_qstr, VR_TYPE_FLAG_NONE, print, hw_enum_print, locals_dict, &locals)
