// Closures: an inner function together with the cells it closes over.
#include "py/objfun.h"

#include "py/runtime.h"

// Small argument lists are assembled on the C stack; larger ones in a heap
// block that is given back right after the call.
constexpr size_t CLOSURE_STACK_ARGS = 5;

// Cells first, then the caller's arguments (which may be an empty null array).
static void closure_fill_args(vr_obj_t *dest, const vr_obj_closure_t *self, size_t n_rest, const vr_obj_t *args) {
    if (self->n_closed != 0) {
        memcpy(dest, self->closed, self->n_closed * sizeof(vr_obj_t));
    }
    if (n_rest != 0) {
        memcpy(dest + self->n_closed, args, n_rest * sizeof(vr_obj_t));
    }
}

static vr_obj_t closure_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_obj_closure_t *self = VR_OBJ_CAST(vr_obj_closure_t, self_in);
    // The cells become the first positional arguments.
    size_t n_total;
    if (__builtin_add_overflow(self->n_closed + n_args, 2 * n_kw, &n_total)) {
        vr_raise_MemoryError();
    }
    if (n_total <= CLOSURE_STACK_ARGS) {
        // Word by word: a library copy costs more than these few words, and
        // the bounds keep the compiler from making the loops library calls.
        vr_obj_t args2[CLOSURE_STACK_ARGS];
        const size_t n_closed = self->n_closed;
        const size_t n_rest = n_args + 2 * n_kw;
        for (size_t i = 0; i < CLOSURE_STACK_ARGS && i < n_closed; ++i) {
            args2[i] = self->closed[i];
        }
        for (size_t i = 0; i < CLOSURE_STACK_ARGS && i < n_rest; ++i) {
            args2[n_closed + i] = args[i];
        }
        return vr_call_function_n_kw(self->fun, n_closed + n_args, n_kw, args2);
    }
    vr_obj_t *args2 = m_new(vr_obj_t, n_total);
    closure_fill_args(args2, self, n_args + 2 * n_kw, args);
    vr_obj_t res = vr_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    m_del(vr_obj_t, args2, n_total);
    return res;
}

static void closure_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    vr_obj_closure_t *o = VR_OBJ_CAST(vr_obj_closure_t, o_in);
    vr_printf(print, "<closure %q at %p>", vr_obj_callable_get_name(o->fun), VR_OBJ_TO_PTR(o_in));
}

// Attribute loads (__name__, __globals__) are answered by the inner function.
static void closure_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;
    }
    vr_obj_closure_t *o = VR_OBJ_CAST(vr_obj_closure_t, self_in);
    vr_load_method_maybe(o->fun, attr, dest);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_closure, VR_QSTR_closure, VR_TYPE_FLAG_BINDS_SELF,
    print, closure_print, call, closure_call, attr, closure_attr);

vr_obj_t vr_obj_new_closure(vr_obj_t fun, size_t n_closed, const vr_obj_t *closed) {
    vr_obj_closure_t *o = vr_obj_malloc_var(vr_obj_closure_t, closed, vr_obj_t, n_closed, &vr_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    if (n_closed != 0) {
        memcpy(o->closed, closed, n_closed * sizeof(vr_obj_t));
    }
    return VR_OBJ_FROM_PTR(o);
}
