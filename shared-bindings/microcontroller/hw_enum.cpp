/*
 * Gives the hardware enumerations their shared behaviour: printing a member, finding the member
 * for a C number by scanning its type's locals, and turning a type-checked Python object back into
 * its number.
 */
#include "shared-bindings/microcontroller/hw_enum.h"

#include "py/runtime.h"

void hw_enum_print(const vr_print_t *print, vr_obj_t self_in, vr_print_kind_t kind) {
    (void)kind;
    const hw_enum_value_t *self = VR_OBJ_CAST(const hw_enum_value_t, self_in);
    vr_printf(print, "%q.%q.%q", (qstr)self->module, (qstr)self->base.type->name, (qstr)self->name);
}

vr_obj_t hw_enum_find(const vr_obj_type_t *type, int32_t value) {
    const vr_obj_dict_t *locals = (const vr_obj_dict_t *)VR_OBJ_TYPE_GET_SLOT(type, locals_dict);
    for (size_t i = 0; i < locals->map.used; ++i) {
        vr_obj_t v = locals->map.table[i].value;
        // The type test comes before the cast, so locals that are not members are skipped; if two
        // members share a number, the earlier row wins.
        if (vr_obj_is_type(v, type) && VR_OBJ_CAST(const hw_enum_value_t, v)->value == value) {
            return v;
        }
    }
    return vr_const_none;
}

int32_t hw_enum_value(vr_obj_t obj, const vr_obj_type_t *type, qstr arg_name) {
    if (!vr_obj_is_type(obj, type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)vr_obj_get_type(obj)->name);
    }
    return VR_OBJ_CAST(const hw_enum_value_t, obj)->value;
}
