// displayio.Group(*, scale=1, x=0, y=0): subclassable.
#include "shared-module/displayio/Group.h"

#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

displayio_group_t *native_group(vr_obj_t self_in) {
    displayio_group_t *self = displayio_group_native(self_in);
    if (self == nullptr) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_Group);
    }
    return self;
}

vr_obj_t group_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    enum { ARG_scale, ARG_x, ARG_y };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_scale, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 1}},
        {VR_QSTR_x, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_int_t scale = vr_arg_validate_int_range(vals[ARG_scale].u_int, 1, 32767, VR_QSTR_scale);
    vr_int_t x = vr_arg_validate_int_range(vals[ARG_x].u_int, -32768, 32767, VR_QSTR_x);
    vr_int_t y = vr_arg_validate_int_range(vals[ARG_y].u_int, -32768, 32767, VR_QSTR_y);
    vr_obj_t members = vr_obj_new_list(0, nullptr);
    displayio_group_t *self = vr_obj_malloc(displayio_group_t, type);
    displayio_group_construct(self, VR_OBJ_CAST(vr_obj_list_t, members), (uint32_t)scale, (int16_t)x, (int16_t)y);
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t group_get_hidden(vr_obj_t self) { return VR_OBJ_NEW_BOOL(common_hal_displayio_group_get_hidden(native_group(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(group_get_hidden_obj, group_get_hidden);
vr_obj_t group_set_hidden(vr_obj_t self, vr_obj_t v) {
    common_hal_displayio_group_set_hidden(native_group(self), vr_obj_is_true(v));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(group_set_hidden_obj, group_set_hidden);
VR_DEFINE_CONST_PROPERTY_GETSET(group_hidden_obj, &group_get_hidden_obj, &group_set_hidden_obj);

vr_obj_t group_get_scale(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_scale(native_group(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(group_get_scale_obj, group_get_scale);
vr_obj_t group_set_scale(vr_obj_t self, vr_obj_t v) {
    displayio_group_t *g = native_group(self);
    vr_int_t scale = vr_arg_validate_int_range(vr_obj_get_int(v), 1, 32767, VR_QSTR_scale);
    common_hal_displayio_group_set_scale(g, (uint32_t)scale);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(group_set_scale_obj, group_set_scale);
VR_DEFINE_CONST_PROPERTY_GETSET(group_scale_obj, &group_get_scale_obj, &group_set_scale_obj);

vr_obj_t group_get_x(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_x(native_group(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(group_get_x_obj, group_get_x);
vr_obj_t group_set_x(vr_obj_t self, vr_obj_t v) {
    displayio_group_t *g = native_group(self);
    common_hal_displayio_group_set_x(g, (int16_t)vr_arg_validate_int_range(vr_obj_get_int(v), -32768, 32767, VR_QSTR_x));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(group_set_x_obj, group_set_x);
VR_DEFINE_CONST_PROPERTY_GETSET(group_x_obj, &group_get_x_obj, &group_set_x_obj);

vr_obj_t group_get_y(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_y(native_group(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(group_get_y_obj, group_get_y);
vr_obj_t group_set_y(vr_obj_t self, vr_obj_t v) {
    displayio_group_t *g = native_group(self);
    common_hal_displayio_group_set_y(g, (int16_t)vr_arg_validate_int_range(vr_obj_get_int(v), -32768, 32767, VR_QSTR_y));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(group_set_y_obj, group_set_y);
VR_DEFINE_CONST_PROPERTY_GETSET(group_y_obj, &group_get_y_obj, &group_set_y_obj);

size_t member_index(displayio_group_t *g, vr_obj_t index) {
    return vr_get_index(g->base.type, common_hal_displayio_group_get_len(g), index, false);
}

vr_obj_t group_append(vr_obj_t self, vr_obj_t layer) {
    displayio_group_t *g = native_group(self);
    common_hal_displayio_group_insert(g, common_hal_displayio_group_get_len(g), layer);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(group_append_obj, group_append);

vr_obj_t group_insert(vr_obj_t self, vr_obj_t index_in, vr_obj_t layer) {
    displayio_group_t *g = native_group(self);
    size_t len = common_hal_displayio_group_get_len(g);
    size_t index = len;
    if (!(vr_obj_is_int(index_in) && vr_obj_get_int(index_in) == (vr_int_t)len)) {
        index = member_index(g, index_in);
    }
    common_hal_displayio_group_insert(g, index, layer);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(group_insert_obj, group_insert);

vr_obj_t group_index(vr_obj_t self, vr_obj_t layer) {
    vr_int_t i = common_hal_displayio_group_index(native_group(self), layer);
    if (i < 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("object not in sequence"));
    }
    return VR_OBJ_NEW_SMALL_INT(i);
}
VR_DEFINE_CONST_FUN_OBJ_2(group_index_obj, group_index);

vr_obj_t group_pop(size_t n_args, const vr_obj_t *args) {
    displayio_group_t *g = native_group(args[0]);
    size_t index = member_index(g, n_args > 1 ? args[1] : VR_OBJ_NEW_SMALL_INT(-1));
    return common_hal_displayio_group_pop(g, index);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(group_pop_obj, 1, 2, group_pop);

vr_obj_t group_remove(vr_obj_t self, vr_obj_t layer) {
    displayio_group_t *g = native_group(self);
    vr_obj_t index = group_index(self, layer);
    common_hal_displayio_group_pop(g, (size_t)VR_OBJ_SMALL_INT_VALUE(index));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(group_remove_obj, group_remove);

vr_obj_t group_sort(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    displayio_group_t *g = native_group(pos_args[0]);
    vr_obj_t args[1] = {VR_OBJ_FROM_PTR(g->members)};
    (void)n_args;
    return vr_obj_list_sort(1, args, kw_args);
}
VR_DEFINE_CONST_FUN_OBJ_KW(group_sort_obj, 1, group_sort);

vr_obj_t group_unary_op(unsigned op, vr_obj_t self_in) {
    displayio_group_t *g = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(g);
    switch (op) {
        case VR_UNARY_OP_BOOL: return VR_OBJ_NEW_BOOL(len != 0);
        case VR_UNARY_OP_LEN: return VR_OBJ_NEW_SMALL_INT((vr_int_t)len);
        default: return VR_OBJ_NULL;
    }
}

vr_obj_t group_subscr(vr_obj_t self_in, vr_obj_t index_in, vr_obj_t value) {
    displayio_group_t *g = native_group(self_in);
    if (vr_obj_is_type(index_in, &vr_type_slice)) {
        vr_raise_NotImplementedError(VR_ERROR_TEXT("Slices not supported"));
    }
    size_t index = member_index(g, index_in);
    if (value == VR_OBJ_SENTINEL) {
        return common_hal_displayio_group_get(g, index);
    }
    if (value == VR_OBJ_NULL) {
        common_hal_displayio_group_pop(g, index);
    } else {
        common_hal_displayio_group_set(g, index, value);
    }
    return vr_const_none;
}

const vr_rom_map_elem_t group_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_hidden), VR_ROM_PTR(&group_hidden_obj)},
    {VR_ROM_QSTR(VR_QSTR_scale), VR_ROM_PTR(&group_scale_obj)},
    {VR_ROM_QSTR(VR_QSTR_x), VR_ROM_PTR(&group_x_obj)},
    {VR_ROM_QSTR(VR_QSTR_y), VR_ROM_PTR(&group_y_obj)},
    {VR_ROM_QSTR(VR_QSTR_append), VR_ROM_PTR(&group_append_obj)},
    {VR_ROM_QSTR(VR_QSTR_insert), VR_ROM_PTR(&group_insert_obj)},
    {VR_ROM_QSTR(VR_QSTR_index), VR_ROM_PTR(&group_index_obj)},
    {VR_ROM_QSTR(VR_QSTR_pop), VR_ROM_PTR(&group_pop_obj)},
    {VR_ROM_QSTR(VR_QSTR_remove), VR_ROM_PTR(&group_remove_obj)},
    {VR_ROM_QSTR(VR_QSTR_sort), VR_ROM_PTR(&group_sort_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(displayio_group_locals_dict, group_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(displayio_group_type, VR_QSTR_Group, VR_TYPE_FLAG_HAS_PROPERTIES | VR_TYPE_FLAG_ITER_IS_GETITER,
    make_new, group_make_new, unary_op, group_unary_op, subscr, group_subscr,
    iter, vr_obj_generic_subscript_getiter, locals_dict, &displayio_group_locals_dict);
