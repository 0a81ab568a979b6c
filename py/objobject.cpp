// object: the root of every class.
#include "py/objtype.h"

#include "py/runtime.h"

// Defines the root type: an object with nothing beyond its header, an __init__ that does nothing,
// and a __new__ that allocates an instance of a user class.
struct vr_obj_object_t {
    vr_obj_base_t base;
};

static vr_obj_t object_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)args;
    vr_arg_check_num(n_args, n_kw, 0, 0, false);
    vr_obj_object_t *o = vr_obj_malloc(vr_obj_object_t, type);
    return VR_OBJ_FROM_PTR(o);
}

static void object_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_printf(print, "<object object at %p>", VR_OBJ_TO_PTR(self_in));
}

static vr_obj_t object___init__(vr_obj_t self) {
    (void)self;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// object.__new__(cls): a plain instance of a user class, without running
// __init__ (that is the caller's business).
static vr_obj_t object___new__(vr_obj_t cls) {
    // The order matters: cls may be viewed as a vr_obj_type_t only once it is known to be a type
    // object. Built-in types are then refused.
    if (!vr_obj_is_type(cls, &vr_type_type) || !vr_obj_is_instance_type(VR_OBJ_CAST(vr_obj_type_t, cls))) {
        vr_raise_TypeError(VR_ERROR_TEXT("arg must be user-type"));
    }
    // Filled in by vr_obj_new_instance, which needs somewhere to put it; the value is not used
    // here.
    const vr_obj_type_t *native_base;
    return VR_OBJ_FROM_PTR(vr_obj_new_instance(VR_OBJ_CAST(vr_obj_type_t, cls), &native_base));
}
static VR_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// The staticmethod wrapper keeps binding from adding an argument, so object.__new__(C) passes C
// alone as cls.
static const vr_obj_static_class_method_t object___new___obj = {{&vr_type_staticmethod}, VR_ROM_PTR(&object___new___fun_obj)};

static const vr_rom_map_elem_t object_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR___init__), VR_ROM_PTR(&object___init___obj)},
    {VR_ROM_QSTR(VR_QSTR___new__), VR_ROM_PTR(&object___new___obj)},
};
static VR_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_object, VR_QSTR_object, VR_TYPE_FLAG_NONE,
    make_new, object_make_new, print, object_print, locals_dict, &object_locals_dict);
