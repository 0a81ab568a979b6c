// The warnings module: warn() and simplefilter().
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/repl.h"

// The filter survives interpreter runs: a filter set by one program stays in
// force until the board restarts, so it lives outside the cleared state.
static uint8_t warnings_action = WARNINGS_DEFAULT;

uint8_t vr_warnings_get_action(void) {
    return warnings_action;
}

// The value is stored unchecked; warnings_warn prints for anything other than the ignore and error
// actions.
void vr_warnings_set_action(uint8_t action) {
    warnings_action = action;
}

// Both arguments are checked before the filter is consulted, so a wrong category or message raises
// TypeError even while warnings are ignored.
static vr_obj_t warnings_warn(size_t n_args, const vr_obj_t *args) {
    vr_obj_t message = args[0];
    vr_obj_t category = n_args > 1 ? args[1] : VR_OBJ_FROM_PTR(&vr_type_Warning);
    // The type test comes first because the subclass test needs a type object; an instance such as
    // a string is rejected here.
    if (!vr_obj_is_type(category, &vr_type_type)
        || !vr_obj_is_subclass_fast(category, VR_OBJ_FROM_PTR(&vr_type_Warning))) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be a subclass of %q"), (qstr)VR_QSTR_category,
            (qstr)VR_QSTR_Warning);
    }
    if (!vr_obj_is_str(message)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q"), (qstr)VR_QSTR_message, (qstr)VR_QSTR_str);
    }
    switch (warnings_action) {
        case WARNINGS_IGNORE:
            return vr_const_none;
        case WARNINGS_ERROR:
            // Calls the category with the message to build the exception, then raises it. Control
            // does not return, so the case needs no break.
            vr_raise_obj(vr_call_function_1(category, message));
        default:
            // With the default category, warn("low") prints "Warning: low".
            vr_printf(&vr_plat_print, "%q: %s\n", (qstr)VR_OBJ_CAST(vr_obj_type_t, category)->name,
                vr_obj_str_get_str(message));
            return vr_const_none;
    }
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(warnings_warn_obj, 1, 2, warnings_warn);

// Strings are compared as interned names. Anything that is not a string becomes the null qstr,
// matches no action and ends in ValueError, leaving the current filter unchanged.
static vr_obj_t warnings_simplefilter(vr_obj_t action_in) {
    qstr action = vr_obj_is_str(action_in) ? vr_obj_str_get_qstr(action_in) : VR_QSTRnull;
    if (action == VR_QSTR_error) {
        warnings_action = WARNINGS_ERROR;
    } else if (action == VR_QSTR_ignore) {
        warnings_action = WARNINGS_IGNORE;
    } else if (action == VR_QSTR_always) {
        warnings_action = WARNINGS_ALWAYS;
    } else {
        vr_raise_obj(vr_obj_new_exception(&vr_type_ValueError));
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const vr_rom_map_elem_t warnings_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_warnings)},
    {VR_ROM_QSTR(VR_QSTR_warn), VR_ROM_PTR(&warnings_warn_obj)},
    {VR_ROM_QSTR(VR_QSTR_simplefilter), VR_ROM_PTR(&warnings_simplefilter_obj)},
};
VR_DEFINE_CONST_DICT(warnings_globals, warnings_globals_table);

const vr_obj_module_t vr_module_warnings = {{&vr_type_module}, (vr_obj_dict_t *)&warnings_globals};
