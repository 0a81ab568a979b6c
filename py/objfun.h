// Callable objects: bytecode functions, closures, cells, bound methods and the
// built-in function types (whose records live in py/obj.h because every module
// defines constant function objects).
#pragma once

#include "py/obj.h"
#include "py/runtime.h"

struct vr_module_context_t;  // py/bc.h
struct vr_raw_code_t;        // py/emitglue.h
struct vr_code_state_t;      // py/bc.h

// A bytecode function. The same record serves the types `function`,
// `generator` (a generator function) and `coroutine` (an async function).
struct vr_obj_fun_bc_t {
    vr_obj_base_t base;
    const vr_module_context_t *context;     // module object and constant tables
    vr_raw_code_t *const *child_table;      // raw codes of nested functions
    const byte *bytecode;                   // prelude, then the instructions
    // The default positional values in order, then, when some keyword-only
    // parameter has a default, the dict of keyword defaults.
    vr_obj_t extra_args[];
};

struct vr_obj_closure_t {
    vr_obj_base_t base;
    vr_obj_t fun;
    size_t n_closed;
    vr_obj_t closed[];  // cell objects, in the order the inner function expects them
};

struct vr_obj_cell_t {
    vr_obj_base_t base;
    vr_obj_t obj;  // VR_OBJ_NULL while unbound
};

struct vr_obj_bound_meth_t {
    vr_obj_base_t base;
    vr_obj_t meth;
    vr_obj_t self;
};

// Generator and coroutine functions (objfun.cpp) and their instances
// (objgenerator.cpp). vr_type_fun_bc and vr_type_gen_wrap are in py/obj.h.
extern const vr_obj_type_t vr_type_coro_wrap;
extern const vr_obj_type_t vr_type_coro_instance;

// def_args is null or points at two words: a tuple of positional defaults (or
// null) and a dict of keyword defaults (or null). The result has type `function`.
vr_obj_t vr_obj_new_fun_bc(const vr_obj_t *def_args, const byte *code,
    const vr_module_context_t *context, vr_raw_code_t *const *child_table);
// The function's name, read from its prelude.
qstr vr_obj_fun_get_name(vr_const_obj_t fun);
// The name of any callable that has one (functions, closures, built-ins give
// their own qstr where known; VR_QSTR_ otherwise), for messages.
qstr vr_obj_callable_get_name(vr_obj_t fun);

// Number of default positional values stored in extra_args (from the prelude).
size_t vr_obj_fun_bc_n_def_args(const vr_obj_fun_bc_t *fun);

vr_obj_t vr_obj_new_closure(vr_obj_t fun, size_t n_closed, const vr_obj_t *closed);

// vr_obj_new_cell and vr_obj_new_bound_meth are declared in py/runtime.h.
inline vr_obj_t vr_obj_cell_get(vr_obj_t self) { return VR_OBJ_CAST(vr_obj_cell_t, self)->obj; }
inline void vr_obj_cell_set(vr_obj_t self, vr_obj_t obj) { VR_OBJ_CAST(vr_obj_cell_t, self)->obj = obj; }

// Binds a call's arguments into a frame whose fun_bc and n_state are set
// (py/bc.cpp): parameters, defaults, keyword-only parameters, *args and
// **kwargs, then the cells; leaves ip at the first instruction. args holds
// n_args positional values then n_kw (name, value) pairs.
void vr_setup_code_state(vr_code_state_t *code_state, size_t n_args, size_t n_kw, const vr_obj_t *args);

// vr_call_method_self_n_kw (py/runtime.h) is defined in py/objboundmeth.cpp.

// The C-stack depth check of every call and generator resume: the measure of
// vr_stack_check (distance from the recorded top to a local of the current
// frame, against the limit), taken in the caller's frame so that the hot
// paths make no call for it.
[[gnu::always_inline]] inline void vr_call_depth_check(void) {
    volatile char here = 0;
    size_t limit = VR_STATE_THREAD(stack_limit);
    char *top = VR_STATE_THREAD(stack_top);
    // A limit of 0 (or no top) means that nobody has described the stack.
    if (limit != 0 && top != nullptr && (size_t)(top - (char *)&here) >= limit) {
        vr_raise_recursion_depth();
    }
}
