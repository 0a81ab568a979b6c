// filter(function, iterable).
#include "py/runtime.h"

// Yields the items of an iterable that a function accepts, or the true ones if the function is
// None, testing them only as they are asked for.
struct vr_obj_filter_t {
    vr_obj_base_t base;
    vr_obj_t fun;
    vr_obj_t iter;
};

static vr_obj_t filter_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 2, 2, false);
    vr_obj_filter_t *o = vr_obj_malloc(vr_obj_filter_t, type);
    o->fun = args[0];
    o->iter = vr_getiter(args[1], nullptr);
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t filter_iternext(vr_obj_t self_in) {
    vr_obj_filter_t *self = VR_OBJ_CAST(vr_obj_filter_t, self_in);
    vr_obj_t next;
    // Rejected items are consumed here, so one call may advance the source many times:
    // filter(None, [0, 3]) drops 0 and returns 3.
    while ((next = vr_iternext(self->iter)) != VR_OBJ_STOP_ITERATION) {
        vr_obj_t val = self->fun == vr_const_none ? next : vr_call_function_1(self->fun, next);
        if (vr_obj_is_true(val)) {
            return next;
        }
    }
    return VR_OBJ_STOP_ITERATION;
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_filter, VR_QSTR_filter, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, filter_make_new,
    iter, filter_iternext);
