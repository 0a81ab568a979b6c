// bool: the immediate words False (0x1E) and True (0x3E). Arithmetic acts on
// the integers 0 and 1 in their place.
#include "py/obj.h"
#include "py/runtime.h"
#include "py/vrprint.h"

namespace {

inline vr_obj_t as_int(vr_obj_t b) { return VR_OBJ_NEW_SMALL_INT(b == vr_const_true ? 1 : 0); }

void bool_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    bool value = self_in == vr_const_true;
    if (kind == PRINT_JSON) {
        vr_print_str(print, value ? "true" : "false");
    } else {
        vr_print_str(print, value ? "True" : "False");
    }
}

vr_obj_t bool_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    vr_arg_check_num(n_args, n_kw, 0, 1, false);
    return n_args == 0 ? vr_const_false : VR_OBJ_NEW_BOOL(vr_obj_is_true(args[0]));
}

vr_obj_t bool_unary_op(unsigned op, vr_obj_t self_in) {
    // A bool has no length, although the integer it stands for would not
    // have one either: say so before the integer code is asked.
    if (op == VR_UNARY_OP_LEN) {
        return VR_OBJ_NULL;
    }
    return vr_unary_op((vr_unary_op_t)op, as_int(self_in));
}

vr_obj_t bool_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    // The reflected forms arrive with the bool first: `other op bool`.
    if (op >= VR_BINARY_OP_REVERSE_OR && op <= VR_BINARY_OP_REVERSE_POWER) {
        unsigned plain = op - (VR_BINARY_OP_REVERSE_OR - VR_BINARY_OP_OR);
        return vr_binary_op((vr_binary_op_t)plain, rhs_in, as_int(lhs_in));
    }
    return vr_binary_op((vr_binary_op_t)op, as_int(lhs_in), rhs_in);
}

}  // namespace

VR_DEFINE_CONST_OBJ_TYPE(vr_type_bool, VR_QSTR_bool, VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | VR_TYPE_FLAG_PRINTS_JSON,
    make_new, bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op);
