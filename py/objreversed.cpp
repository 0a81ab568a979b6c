// reversed(seq).
#include "py/runtime.h"

// Steps backwards through a sequence by index: construction records the length, and each step
// lowers the index and subscripts the sequence, so items are fetched on demand rather than copied.
struct vr_obj_reversed_t {
    vr_obj_base_t base;
    vr_obj_t seq;
    vr_uint_t cur_index;  // one past the next item to yield
};

static vr_obj_t reversed_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 1, 1, false);
    // A sequence with its own __reversed__ decides itself.
    vr_obj_t dest[2];
    vr_load_method_maybe(args[0], VR_QSTR___reversed__, dest);
    if (dest[0] != VR_OBJ_NULL) {
        return vr_call_method_n_kw(0, 0, dest);
    }
    vr_obj_reversed_t *o = vr_obj_malloc(vr_obj_reversed_t, type);
    o->seq = args[0];
    // The length is read once, here, so items appended later are not visited.
    o->cur_index = (vr_uint_t)vr_obj_get_int(vr_obj_len(args[0]));
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t reversed_iternext(vr_obj_t self_in) {
    vr_obj_reversed_t *self = VR_OBJ_CAST(vr_obj_reversed_t, self_in);
    if (self->cur_index == 0) {
        return VR_OBJ_STOP_ITERATION;
    }
    // Lowering comes before the fetch: for length 3 the indices are 2, 1, 0, then the zero test
    // stops.
    self->cur_index -= 1;
    return vr_obj_subscr(self->seq, vr_obj_new_int_from_uint(self->cur_index), VR_OBJ_SENTINEL);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_reversed, VR_QSTR_reversed, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, reversed_make_new,
    iter, reversed_iternext);
