// Bound methods: a callable together with the object it was looked up on.
#include "py/objfun.h"

#include "py/gc.h"
#include "py/pystack.h"
#include "py/runtime.h"

vr_obj_t vr_call_method_self_n_kw(vr_obj_t meth, vr_obj_t self, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // self goes first; the shifted array lives on the Python stack, which an
    // exception unwinds together with everything above it.
    size_t n_rest;
    if (__builtin_add_overflow(n_args, 2 * n_kw, &n_rest) || n_rest >= SIZE_MAX / sizeof(vr_obj_t) - 1) {
        vr_raise_MemoryError();
    }
    vr_obj_t *args2 = (vr_obj_t *)vr_pystack_alloc_inline((n_rest + 1) * sizeof(vr_obj_t));
    args2[0] = self;
    if (n_rest <= 4) {
        // A method's few arguments: word by word, cheaper than a library copy.
        for (size_t i = 0; i < 4 && i < n_rest; ++i) {
            args2[1 + i] = args[i];
        }
    } else {
        memcpy(args2 + 1, args, n_rest * sizeof(vr_obj_t));
    }
    vr_obj_t res = vr_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    vr_pystack_free_inline(args2);
    return res;
}

static vr_obj_t bound_meth_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_obj_bound_meth_t *self = VR_OBJ_CAST(vr_obj_bound_meth_t, self_in);
    return vr_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static void bound_meth_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    vr_obj_bound_meth_t *o = VR_OBJ_CAST(vr_obj_bound_meth_t, o_in);
    vr_printf(print, "<bound_method %p ", VR_OBJ_TO_PTR(o_in));
    vr_obj_print_helper(print, o->self, PRINT_REPR);
    vr_print_str(print, ".");
    vr_obj_print_helper(print, o->meth, PRINT_REPR);
    vr_print_str(print, ">");
}

// Equal when both parts are the same objects; the hash mixes the two addresses.
static vr_obj_t bound_meth_unary_op(unsigned op, vr_obj_t self_in) {
    vr_obj_bound_meth_t *self = VR_OBJ_CAST(vr_obj_bound_meth_t, self_in);
    switch (op) {
        case VR_UNARY_OP_HASH:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)((vr_uint_t)(self->self ^ self->meth) >> 1));
        default:
            return VR_OBJ_NULL;
    }
}

static vr_obj_t bound_meth_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    if (!vr_obj_is_type(rhs_in, &vr_type_bound_meth) || op != VR_BINARY_OP_EQUAL) {
        return VR_OBJ_NULL;
    }
    vr_obj_bound_meth_t *lhs = VR_OBJ_CAST(vr_obj_bound_meth_t, lhs_in);
    vr_obj_bound_meth_t *rhs = VR_OBJ_CAST(vr_obj_bound_meth_t, rhs_in);
    return VR_OBJ_NEW_BOOL(lhs->self == rhs->self && lhs->meth == rhs->meth);
}

// Attribute loads are answered by the method itself.
static void bound_meth_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;
    }
    vr_obj_bound_meth_t *o = VR_OBJ_CAST(vr_obj_bound_meth_t, self_in);
    vr_load_method_maybe(o->meth, attr, dest);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_bound_meth, VR_QSTR_bound_method, VR_TYPE_FLAG_NONE,
    print, bound_meth_print, call, bound_meth_call, unary_op, bound_meth_unary_op,
    binary_op, bound_meth_binary_op, attr, bound_meth_attr);

vr_obj_t vr_obj_new_bound_meth(vr_obj_t meth, vr_obj_t self) {
    vr_obj_bound_meth_t *o = vr_obj_malloc(vr_obj_bound_meth_t, &vr_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return VR_OBJ_FROM_PTR(o);
}
