// enumerate(iterable, start=0).
#include "py/runtime.h"

// Pairs each item of an iterable with a running integer count. Construction stores the source
// iterator and the starting count; each step then pulls one item, pairs it with the count and
// advances the count.
struct vr_obj_enumerate_t {
    vr_obj_base_t base;
    vr_obj_t iter;
    vr_int_t cur;
};

static vr_obj_t enumerate_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_iterable, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_start, VR_ARG_INT, {.u_int = 0}},
    };
    vr_arg_val_t vals[2];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_enumerate_t *o = vr_obj_malloc(vr_obj_enumerate_t, type);
    o->iter = vr_getiter(vals[0].u_obj, nullptr);
    o->cur = vals[1].u_int;
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t enumerate_iternext(vr_obj_t self_in) {
    vr_obj_enumerate_t *self = VR_OBJ_CAST(vr_obj_enumerate_t, self_in);
    vr_obj_t next = vr_iternext(self->iter);
    if (next == VR_OBJ_STOP_ITERATION) {
        return VR_OBJ_STOP_ITERATION;
    }
    vr_obj_t items[2] = {vr_obj_new_int(self->cur), next};
    // A count equal to INT32_MAX raises instead of being incremented: with start INT32_MAX - 1,
    // one pair is returned and the next item raises. The end of the source is tested earlier, so
    // an exhausted one stops normally.
    if (self->cur == INT32_MAX) {
        vr_raise_OverflowError_varg(VR_ERROR_TEXT("enumerate count overflow"));
    }
    self->cur++;
    return vr_obj_new_tuple(2, items);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_enumerate, VR_QSTR_enumerate, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, enumerate_make_new,
    iter, enumerate_iternext);
