// zip(iterable, ...).
#include "py/runtime.h"
#include "py/objtuple.h"

// Steps several iterators in lockstep, taking one item from each per call and returning them as a
// tuple, until the first of them runs out.
struct vr_obj_zip_t {
    vr_obj_base_t base;
    size_t n_iters;
    vr_obj_t iters[];
};

static vr_obj_t zip_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 0, VR_OBJ_FUN_ARGS_MAX, false);
    vr_obj_zip_t *o = vr_obj_malloc_var(vr_obj_zip_t, iters, vr_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        // No iterator buffer is lent, since these iterators must outlive this call.
        o->iters[i] = vr_getiter(args[i], nullptr);
    }
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t zip_iternext(vr_obj_t self_in) {
    vr_obj_zip_t *self = VR_OBJ_CAST(vr_obj_zip_t, self_in);
    // With no iterators the loop below could never stop, and zip() would yield empty tuples
    // forever.
    if (self->n_iters == 0) {
        return VR_OBJ_STOP_ITERATION;
    }
    vr_obj_tuple_t *tuple = VR_OBJ_CAST(vr_obj_tuple_t, vr_obj_new_tuple(self->n_iters, nullptr));
    for (size_t i = 0; i < self->n_iters; i++) {
        vr_obj_t next = vr_iternext(self->iters[i]);
        if (next == VR_OBJ_STOP_ITERATION) {
            // The part-filled tuple is dropped, and items already taken are lost: zip([1, 2], [3])
            // consumes the 2 before the second list ends.
            vr_obj_tuple_del(VR_OBJ_FROM_PTR(tuple));
            return VR_OBJ_STOP_ITERATION;
        }
        tuple->items[i] = next;
    }
    return VR_OBJ_FROM_PTR(tuple);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_zip, VR_QSTR_zip, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, zip_make_new,
    iter, zip_iternext);
