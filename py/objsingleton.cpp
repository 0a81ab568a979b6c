// Read-only singletons that are not immediates: Ellipsis and NotImplemented.
#include "py/obj.h"
#include "py/runtime.h"
#include "py/vrprint.h"

namespace {

// Defines two constant objects that share one type and differ in the name they store, which is
// what printing writes out, so one print function serves both.
void singleton_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_printf(print, "%q", VR_OBJ_CAST(vr_obj_singleton_t, self_in)->name);
}

}  // namespace

VR_DEFINE_CONST_OBJ_TYPE(vr_type_singleton, VR_QSTR_singleton, VR_TYPE_FLAG_NONE,
    print, singleton_print);

const vr_obj_singleton_t vr_const_ellipsis_obj = {{&vr_type_singleton}, VR_QSTR_Ellipsis};
const vr_obj_singleton_t vr_const_notimplemented_obj = {{&vr_type_singleton}, VR_QSTR_NotImplemented};
