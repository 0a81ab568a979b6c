/*
 * Turns Python values into checked native ones for the display bindings, and raises the matching
 * Python exception when a value is refused. Each function works only on its arguments and keeps no
 * state between calls, so a binding may call them in whatever order it needs. Refused values raise
 * instead of returning, so callers have no error result to test.
 */
#include "shared-bindings/displayio/display_common.h"

#include "py/runtime.h"

namespace {

vr_obj_t display_show(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    (void)args;
    vr_raise_AttributeError(VR_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}

}  // namespace

// Accepting one or two arguments lets both show() and show(group) reach the explanatory error
// instead of an argument count error.
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(displayio_display_show_obj, 1, 2, display_show);

int displayio_display_validate_rotation(vr_int_t rotation) {
    if (rotation % 90 != 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    // C++ remainders keep the sign, hence the second step: -90 gives -90, then 270; 450 gives 90.
    return (int)(((rotation % 360) + 360) % 360);
}

vr_obj_t displayio_display_get_root_group(const displayio_display_core_t *core) {
    displayio_group_t *g = core->current_group;
    return g == nullptr ? vr_const_none : VR_OBJ_FROM_PTR(g);
}

displayio_group_t *displayio_display_validate_root_group(vr_obj_t group) {
    if (group == vr_const_none) {
        return nullptr;
    }
    // The result is null when no native Group lies behind the object; None was handled above, so
    // null here means a wrong type.
    displayio_group_t *g = displayio_group_native(group);
    if (g == nullptr) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %q"), VR_QSTR_root_group,
                                VR_QSTR_Group, VR_QSTR_None, (qstr)vr_obj_get_type(group)->name);
    }
    return g;
}

void displayio_display_raise_group_used() { vr_raise_ValueError(VR_ERROR_TEXT("Group already used")); }

displayio_refresh_args_t displayio_display_parse_refresh_args(size_t n_args, const vr_obj_t *pos_args,
                                                              vr_map_t *kw_args) {
    enum { ARG_self, ARG_target_frames_per_second, ARG_minimum_frames_per_second };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_self, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_target_frames_per_second, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
        {VR_QSTR_minimum_frames_per_second, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Both bounds start as "no bound" and are replaced only by values given.
    displayio_refresh_args_t out = {vals[ARG_self].u_obj, 0xFFFFFFFF, 0xFFFFFFFF};
    if (vals[ARG_target_frames_per_second].u_obj != vr_const_none) {
        vr_int_t fps = vr_arg_validate_int_range(vr_obj_get_int(vals[ARG_target_frames_per_second].u_obj), 1, 1000,
                                                 VR_QSTR_target_frames_per_second);
        // Integer division rounds down: 60 gives 16 ms. The limit of 1000 keeps the result at 1 or
        // more.
        out.target_ms = (uint32_t)(1000 / fps);
    }
    // Zero and negative values leave the frame time unbounded, and the test also prevents a
    // division by zero.
    if (vals[ARG_minimum_frames_per_second].u_int > 0) {
        out.max_ms = (uint32_t)(1000 / vr_arg_validate_int_max(vals[ARG_minimum_frames_per_second].u_int, 1000,
                                                               VR_QSTR_minimum_frames_per_second));
    }
    return out;
}

void displayio_display_check_brightness(bool adjustable) {
    if (!adjustable) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("Brightness not adjustable"));
    }
}
