// property: a getter, setter and deleter run on attribute access.
#include "py/objtype.h"

#include "py/runtime.h"

// property(fget=None, fset=None, fdel=None, doc=None): the first three are
// positional; doc may be given by keyword and is not kept.
static vr_obj_t property_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 0, 4, true);
    for (size_t i = 0; i < n_kw; ++i) {
        vr_obj_t key = args[n_args + 2 * i];
        if (key != VR_OBJ_NEW_QSTR(VR_QSTR_doc)) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("unexpected keyword argument '%q'"), vr_obj_str_get_qstr(key));
        }
    }
    vr_obj_property_t *o = vr_obj_malloc(vr_obj_property_t, type);
    for (size_t i = 0; i < 3; ++i) {
        o->proxy[i] = i < n_args ? args[i] : vr_const_none;
    }
    return VR_OBJ_FROM_PTR(o);
}

// getter/setter/deleter return a copy with one entry replaced, so that the
// decorator forms build the property step by step.
static vr_obj_t property_copy_with(vr_obj_t self_in, size_t index, vr_obj_t fn) {
    vr_obj_property_t *o = vr_obj_malloc(vr_obj_property_t, &vr_type_property);
    memcpy(o->proxy, VR_OBJ_CAST(vr_obj_property_t, self_in)->proxy, sizeof(o->proxy));
    o->proxy[index] = fn;
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t property_getter(vr_obj_t self_in, vr_obj_t getter) {
    return property_copy_with(self_in, 0, getter);
}
static VR_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static vr_obj_t property_setter(vr_obj_t self_in, vr_obj_t setter) {
    return property_copy_with(self_in, 1, setter);
}
static VR_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static vr_obj_t property_deleter(vr_obj_t self_in, vr_obj_t deleter) {
    return property_copy_with(self_in, 2, deleter);
}
static VR_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const vr_rom_map_elem_t property_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_getter), VR_ROM_PTR(&property_getter_obj)},
    {VR_ROM_QSTR(VR_QSTR_setter), VR_ROM_PTR(&property_setter_obj)},
    {VR_ROM_QSTR(VR_QSTR_deleter), VR_ROM_PTR(&property_deleter_obj)},
};
static VR_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_property, VR_QSTR_property, VR_TYPE_FLAG_NONE,
    make_new, property_make_new, locals_dict, &property_locals_dict);

const vr_obj_t *vr_obj_property_get(vr_obj_t self_in) {
    return VR_OBJ_CAST(vr_obj_property_t, self_in)->proxy;
}
