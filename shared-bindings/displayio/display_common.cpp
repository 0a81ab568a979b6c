#include "shared-bindings/displayio/display_common.h"

#include "py/runtime.h"

namespace {

vr_obj_t display_show(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    (void)args;
    vr_raise_AttributeError(VR_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}

}  // namespace

VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(displayio_display_show_obj, 1, 2, display_show);

int displayio_display_validate_rotation(vr_int_t rotation) {
    if (rotation % 90 != 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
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
    displayio_group_t *g = displayio_group_native(group);
    if (g == nullptr) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %q"), VR_QSTR_root_group,
                                VR_QSTR_Group, VR_QSTR_None, (qstr)vr_obj_get_type(group)->name);
    }
    return g;
}

void displayio_display_raise_group_used() { vr_raise_ValueError(VR_ERROR_TEXT("Group already used")); }

void displayio_display_check_brightness(bool adjustable) {
    if (!adjustable) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("Brightness not adjustable"));
    }
}
