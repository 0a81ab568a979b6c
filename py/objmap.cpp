// map(function, iterable, ...).
#include "py/runtime.h"

// Makes a lazy iterator: each step takes one item from every source iterator and returns fun
// called on them. The sources are turned into iterators once, at construction, and then live in
// the object's trailing array.
struct vr_obj_map_t {
    vr_obj_base_t base;
    size_t n_iters;
    vr_obj_t fun;
    vr_obj_t iters[];
};

static vr_obj_t map_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 2, VR_OBJ_FUN_ARGS_MAX, false);
    vr_obj_map_t *o = vr_obj_malloc_var(vr_obj_map_t, iters, vr_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = vr_getiter(args[i + 1], nullptr);
    }
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t map_iternext(vr_obj_t self_in) {
    vr_obj_map_t *self = VR_OBJ_CAST(vr_obj_map_t, self_in);
    // A fresh argument array per step: the callee may keep it (as *args).
    vr_obj_t *nextses = m_new(vr_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        vr_obj_t next = vr_iternext(self->iters[i]);
        // The first exhausted source ends the map. With sources of 3 and 2 items, the third step
        // takes the first source's last item and drops it without calling fun.
        if (next == VR_OBJ_STOP_ITERATION) {
            m_del(vr_obj_t, nextses, self->n_iters);
            return VR_OBJ_STOP_ITERATION;
        }
        nextses[i] = next;
    }
    return vr_call_function_n_kw(self->fun, self->n_iters, 0, nextses);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_map, VR_QSTR_map, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, map_make_new,
    iter, map_iternext);
