// The msgpack module: pack(obj, stream, *, default=None),
// unpack(stream, *, ext_hook=None, use_list=True) and ExtType(code, data).
#include "shared-module/msgpack/__init__.h"

#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// ---- ExtType ----

mod_msgpack_extype_obj_t *get_ext(vr_obj_t self_in) { return VR_OBJ_CAST(mod_msgpack_extype_obj_t, self_in); }

// Serves ExtType(code, data) with positional or keyword arguments. The code is range-checked
// before the object is allocated; data may be any object and is not inspected.
vr_obj_t exttype_make_new(const vr_obj_type_t *, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // These indexes must stay in the order of allowed_args, since the parser fills vals by
    // position in that table.
    enum { ARG_code, ARG_data };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_code, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_data, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Checked at full machine-int width, before the cast to int32_t, so a large value cannot be
    // narrowed into the valid range.
    vr_int_t code = vr_arg_validate_int_range(vals[ARG_code].u_int, 0, 127, VR_QSTR_code);
    return mod_msgpack_exttype_new((int32_t)code, vals[ARG_data].u_obj);
}

void exttype_print(const vr_print_t *print, vr_obj_t self_in, unsigned) {
    mod_msgpack_extype_obj_t *self = get_ext(self_in);
    vr_printf(print, "ExtType(code=%d, data=", (int)self->code);
    // Uses the repr form, so a bytes payload shows its quotes, as in ExtType(code=5, data=b'ab').
    vr_obj_print_helper(print, self->data, PRINT_REPR);
    vr_print_str(print, ")");
}

// Only equality is handled. VR_OBJ_NULL tells the runtime that the operator is unsupported, while
// comparing with an object of another type is a valid question whose answer is False.
vr_obj_t exttype_binary_op(unsigned op, vr_obj_t lhs, vr_obj_t rhs) {
    if (op != VR_BINARY_OP_EQUAL) {
        return VR_OBJ_NULL;
    }
    if (!vr_obj_is_type(rhs, &mod_msgpack_exttype_type)) {
        return vr_const_false;
    }
    // The codes are compared first, so the payload comparison, which may run arbitrary object
    // code, happens only when they match.
    return VR_OBJ_NEW_BOOL(get_ext(lhs)->code == get_ext(rhs)->code && vr_obj_equal(get_ext(lhs)->data, get_ext(rhs)->data));
}

vr_obj_t exttype_get_code(vr_obj_t self_in) { return VR_OBJ_NEW_SMALL_INT(get_ext(self_in)->code); }
VR_DEFINE_CONST_FUN_OBJ_1(exttype_get_code_obj, exttype_get_code);
// Keeps the constructor's 0-127 rule when the attribute is assigned later, but reports a bad value
// as AttributeError. The object is unchanged when it raises.
vr_obj_t exttype_set_code(vr_obj_t self_in, vr_obj_t code_in) {
    vr_int_t code = vr_obj_get_int(code_in);
    if (code < 0 || code > 127) {
        vr_raise_AttributeError(VR_ERROR_TEXT("code outside range 0-127"));
    }
    get_ext(self_in)->code = (int32_t)code;
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(exttype_set_code_obj, exttype_set_code);
// The three slots are getter, setter and deleter; None in the last means the attribute cannot be
// deleted.
const vr_obj_property_t exttype_code_obj = {
    {&vr_type_property}, {VR_ROM_PTR(&exttype_get_code_obj), VR_ROM_PTR(&exttype_set_code_obj), VR_ROM_NONE}};

vr_obj_t exttype_get_data(vr_obj_t self_in) { return get_ext(self_in)->data; }
VR_DEFINE_CONST_FUN_OBJ_1(exttype_get_data_obj, exttype_get_data);
// Accepts any object, as the constructor does.
vr_obj_t exttype_set_data(vr_obj_t self_in, vr_obj_t data) {
    get_ext(self_in)->data = data;
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(exttype_set_data_obj, exttype_set_data);
const vr_obj_property_t exttype_data_obj = {
    {&vr_type_property}, {VR_ROM_PTR(&exttype_get_data_obj), VR_ROM_PTR(&exttype_set_data_obj), VR_ROM_NONE}};

const vr_rom_map_elem_t exttype_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_code), VR_ROM_PTR(&exttype_code_obj)},
    {VR_ROM_QSTR(VR_QSTR_data), VR_ROM_PTR(&exttype_data_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(mod_msgpack_exttype_locals_dict, exttype_locals_table);

// Lives outside the unnamed namespace because code above, and mod_msgpack_exttype_new below, refer
// to it by its shared name.
VR_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, VR_QSTR_ExtType, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, exttype_make_new, print, exttype_print, binary_op, exttype_binary_op,
    locals_dict, &mod_msgpack_exttype_locals_dict);

// Does not check the code: exttype_make_new has validated it by then, and any other caller must
// pass one already in 0-127.
vr_obj_t mod_msgpack_exttype_new(int32_t code, vr_obj_t data) {
    mod_msgpack_extype_obj_t *o = vr_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    o->code = code;
    o->data = data;
    return VR_OBJ_FROM_PTR(o);
}

namespace {

// Handlers: None, or a plain function or bound method (validated before any
// byte is read or written).
vr_obj_t validate_handler(vr_obj_t fn, qstr arg_name) {
    if (fn == vr_const_none) {
        return fn;
    }
    // Compares the name of the type, not its address, so different function types that share the
    // name "function" all pass. A callable whose type has another name, such as a class, is
    // refused with ValueError.
    qstr type_name = (qstr)vr_obj_get_type(fn)->name;
    if (type_name != VR_QSTR_function && type_name != VR_QSTR_bound_method) {
        vr_raise_msg_varg(&vr_type_ValueError, VR_ERROR_TEXT("%q must be a function"), arg_name);
    }
    return fn;
}

vr_obj_t msgpack_pack(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_default };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_obj, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_stream, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_default, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_obj = vr_const_none}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Runs before the pack call, so a bad handler leaves the stream untouched.
    vr_obj_t handler = validate_handler(vals[ARG_default].u_obj, VR_QSTR_default);
    common_hal_msgpack_pack(vals[ARG_obj].u_obj, vals[ARG_stream].u_obj, handler);
    return vr_const_none;
}
// The minimum of 0 positional arguments lets obj and stream be given by keyword; the REQUIRED
// flags in the argument table are what reject a call that omits them.
VR_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 0, msgpack_pack);

// ext_hook and use_list are keyword-only. Left out, they are None and True, so the decoder is
// called with no hook and asked for lists.
vr_obj_t msgpack_unpack(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_stream, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_ext_hook, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_obj = vr_const_none}},
        {VR_QSTR_use_list, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = true}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // None is passed on as it is, so the decoder has to treat it as "no hook".
    vr_obj_t hook = validate_handler(vals[ARG_ext_hook].u_obj, VR_QSTR_ext_hook);
    return common_hal_msgpack_unpack(vals[ARG_stream].u_obj, hook, vals[ARG_use_list].u_bool);
}
VR_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 0, msgpack_unpack);

const vr_rom_map_elem_t msgpack_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_msgpack)},
    {VR_ROM_QSTR(VR_QSTR_ExtType), VR_ROM_PTR(&mod_msgpack_exttype_type)},
    {VR_ROM_QSTR(VR_QSTR_pack), VR_ROM_PTR(&msgpack_pack_obj)},
    {VR_ROM_QSTR(VR_QSTR_unpack), VR_ROM_PTR(&msgpack_unpack_obj)},
};

}  // namespace

// Placed after the unnamed namespace closes, though the table it wraps stays private to the
// module.
VR_DEFINE_CONST_DICT(msgpack_globals, msgpack_globals_table);

const vr_obj_module_t vr_module_msgpack = {{&vr_type_module}, (vr_obj_dict_t *)&msgpack_globals};
