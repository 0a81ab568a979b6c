// Function objects: the built-in function types every module uses, and bytecode
// functions with their call path onto the Python stack.
#include "py/objfun.h"

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/objgenerator.h"
#include "py/pystack.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Built-in functions of fixed arity: no keywords, exactly the arity.

// The exact count without keywords passes at once; anything else gets the
// full check, which raises with the message for the case.
static vr_obj_t fun_builtin_0_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)args;
    if (n_args != 0 || n_kw != 0) {
        vr_arg_check_num_sig(n_args, n_kw, VR_OBJ_FUN_MAKE_SIG(0, 0, false));
    }
    return VR_OBJ_CAST(vr_obj_fun_builtin_fixed_t, self_in)->fun._0();
}

static vr_obj_t fun_builtin_1_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    if (n_args != 1 || n_kw != 0) {
        vr_arg_check_num_sig(n_args, n_kw, VR_OBJ_FUN_MAKE_SIG(1, 1, false));
    }
    return VR_OBJ_CAST(vr_obj_fun_builtin_fixed_t, self_in)->fun._1(args[0]);
}

static vr_obj_t fun_builtin_2_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    if (n_args != 2 || n_kw != 0) {
        vr_arg_check_num_sig(n_args, n_kw, VR_OBJ_FUN_MAKE_SIG(2, 2, false));
    }
    return VR_OBJ_CAST(vr_obj_fun_builtin_fixed_t, self_in)->fun._2(args[0], args[1]);
}

static vr_obj_t fun_builtin_3_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    if (n_args != 3 || n_kw != 0) {
        vr_arg_check_num_sig(n_args, n_kw, VR_OBJ_FUN_MAKE_SIG(3, 3, false));
    }
    return VR_OBJ_CAST(vr_obj_fun_builtin_fixed_t, self_in)->fun._3(args[0], args[1], args[2]);
}

// Variable arity: the signature word gives min, max and whether keywords are
// accepted. Keyword pairs follow the positional arguments in the caller's array
// and have the layout of map elements, so a fixed map is laid over them in place.
static vr_obj_t fun_builtin_var_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    const vr_obj_fun_builtin_var_t *self = VR_OBJ_CAST(vr_obj_fun_builtin_var_t, self_in);
    const uint32_t sig = self->sig;
    // The word holds min << 17 | max << 1 | takes keywords.
    if (n_args < (sig >> 17) || n_args > ((sig >> 1) & 0xFFFF) || (n_kw != 0 && !(sig & 1))) {
        vr_arg_check_num_sig(n_args, n_kw, sig);
    }
    if (sig & 1) {
        vr_map_t kw_args;
        vr_map_init_fixed_table(&kw_args, n_kw, (const vr_rom_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_fun_builtin_0, VR_QSTR_function,
    VR_TYPE_FLAG_BINDS_SELF | VR_TYPE_FLAG_BUILTIN_FUN, call, fun_builtin_0_call);
VR_DEFINE_CONST_OBJ_TYPE(vr_type_fun_builtin_1, VR_QSTR_function,
    VR_TYPE_FLAG_BINDS_SELF | VR_TYPE_FLAG_BUILTIN_FUN, call, fun_builtin_1_call);
VR_DEFINE_CONST_OBJ_TYPE(vr_type_fun_builtin_2, VR_QSTR_function,
    VR_TYPE_FLAG_BINDS_SELF | VR_TYPE_FLAG_BUILTIN_FUN, call, fun_builtin_2_call);
VR_DEFINE_CONST_OBJ_TYPE(vr_type_fun_builtin_3, VR_QSTR_function,
    VR_TYPE_FLAG_BINDS_SELF | VR_TYPE_FLAG_BUILTIN_FUN, call, fun_builtin_3_call);
VR_DEFINE_CONST_OBJ_TYPE(vr_type_fun_builtin_var, VR_QSTR_function,
    VR_TYPE_FLAG_BINDS_SELF | VR_TYPE_FLAG_BUILTIN_FUN, call, fun_builtin_var_call);

// ---------------------------------------------------------------------------
// Bytecode functions.

qstr vr_obj_fun_get_name(vr_const_obj_t fun_in) {
    const vr_obj_fun_bc_t *fun = VR_OBJ_CAST(const vr_obj_fun_bc_t, fun_in);
    vr_bc_prelude_t prelude;
    vr_bc_decode_prelude(fun->bytecode, &prelude);
    return fun->context->constants.qstr_table[prelude.name_idx];
}

size_t vr_obj_fun_bc_n_def_args(const vr_obj_fun_bc_t *fun) {
    vr_bc_signature_t sig;
    vr_bc_decode_signature(fun->bytecode, &sig);
    return sig.n_def_pos_args;
}

qstr vr_obj_callable_get_name(vr_obj_t fun) {
    if (vr_obj_is_type(fun, &vr_type_fun_bc) || vr_obj_is_type(fun, &vr_type_gen_wrap)
        || vr_obj_is_type(fun, &vr_type_coro_wrap)) {
        return vr_obj_fun_get_name(fun);
    }
    if (vr_obj_is_type(fun, &vr_type_closure)) {
        return vr_obj_callable_get_name(VR_OBJ_CAST(vr_obj_closure_t, fun)->fun);
    }
    if (vr_obj_is_type(fun, &vr_type_bound_meth)) {
        return vr_obj_callable_get_name(VR_OBJ_CAST(vr_obj_bound_meth_t, fun)->meth);
    }
    return VR_QSTR_;
}

static void fun_bc_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    vr_printf(print, "<function %q at %p>", vr_obj_fun_get_name(o_in), VR_OBJ_TO_PTR(o_in));
}

// The frame size of a function. The counts must fit the frame's 16-bit
// fields (function data from a compiled file is not trusted), so the size
// computed from them cannot wrap either.
static void frame_counts(const vr_obj_fun_bc_t *fun, size_t *n_state, size_t *n_exc_stack) {
    vr_bc_decode_state_size(fun->bytecode, n_state, n_exc_stack);
    if (*n_state > UINT16_MAX || *n_exc_stack > UINT16_MAX) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("corrupt function data"));
    }
}

// The frame of a call that binds more than a copy does, or of a function
// with a longer signature: decoded in a frame of its own, so that the
// decoded record is not part of the frame that stays live for the whole call
// (where its unused words would be scanned as roots by every collection).
[[gnu::noinline]] static vr_code_state_t *frame_for_call(vr_obj_fun_bc_t *self, vr_code_state_t *code_state,
    size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_bc_signature_t sig;
    const byte *ip = vr_bc_decode_signature(self->bytecode, &sig);
    if (code_state == nullptr) {
        if (sig.n_state > UINT16_MAX || sig.n_exc_stack > UINT16_MAX) {
            // Function data from a compiled file is not trusted: the counts
            // must fit the frame's 16-bit fields.
            vr_raise_RuntimeError(VR_ERROR_TEXT("corrupt function data"));
        }
        code_state = (vr_code_state_t *)vr_pystack_alloc_inline(vr_code_state_size(sig.n_state, sig.n_exc_stack));
        code_state->fun_bc = self;
        code_state->n_state = (uint16_t)sig.n_state;
    }
    // Argument errors raise from here; the frame goes with the jump because
    // the Python stack is unwound to the handler's level.
    vr_setup_code_state_decoded(code_state, sig, ip, n_args, n_kw, args);
    return code_state;
}

static vr_obj_t fun_bc_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_call_depth_check();
    vr_obj_fun_bc_t *self = VR_OBJ_CAST(vr_obj_fun_bc_t, self_in);

    const byte *bc = self->bytecode;
    const byte z = bc[0];
    vr_code_state_t *code_state;
    if ((z & 0x80) == 0) {
        // A one-byte signature (a small function without scope flags,
        // keyword-only parameters or defaults) gives the frame size directly.
        size_t n_state = ((z >> 3) & 0xF) + 1;
        // The Python-stack allocator raises RuntimeError "pystack exhausted".
        code_state = (vr_code_state_t *)vr_pystack_alloc_inline(vr_code_state_size(n_state, (z >> 2) & 1));
        code_state->fun_bc = self;
        code_state->n_state = (uint16_t)n_state;
        if (n_kw == 0 && n_args == (size_t)(z & 3) && (bc[1] & 0x81) == 0 && n_args <= n_state) {
            // Called with exactly its positional parameters, and one size
            // byte saying there are no cells: binding is copying, the
            // arguments to the top of the frame and the rest unbound.
            code_state->sp = &code_state->state[0] - 1;
            code_state->exc_sp_idx = 0;
            vr_obj_t *slot = &code_state->state[n_state];
            for (size_t i = 0; i < n_args; ++i) {
                *--slot = args[i];
            }
            memset(code_state->state, 0, (size_t)(slot - code_state->state) * sizeof(vr_obj_t));
            code_state->ip = bc + 2 + ((bc[1] >> 1) & 0x3F);
        } else {
            frame_for_call(self, code_state, n_args, n_kw, args);
        }
    } else {
        code_state = frame_for_call(self, nullptr, n_args, n_kw, args);
    }

    vr_obj_dict_t *old_globals = vr_globals_get();
    code_state->old_globals = old_globals;
    vr_globals_set(self->context->module.globals);
    vr_vm_return_kind_t kind = vr_execute_bytecode(code_state, VR_OBJ_NULL);
    vr_globals_set(old_globals);

    vr_obj_t result;
    if (kind == VR_VM_RETURN_NORMAL) {
        result = *code_state->sp;
    } else {
        // An ordinary function never yields, so this is the exception.
        result = code_state->state[0];
    }
    vr_pystack_free_inline(code_state);
    if (kind != VR_VM_RETURN_NORMAL) {
        nlr_jump(VR_OBJ_TO_PTR(result));
    }
    return result;
}

static void fun_bc_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;  // functions take no attribute stores
    }
    vr_obj_fun_bc_t *self = VR_OBJ_CAST(vr_obj_fun_bc_t, self_in);
    if (attr == VR_QSTR___name__) {
        dest[0] = VR_OBJ_NEW_QSTR(vr_obj_fun_get_name(self_in));
    } else if (attr == VR_QSTR___globals__) {
        dest[0] = VR_OBJ_FROM_PTR(self->context->module.globals);
    }
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_fun_bc, VR_QSTR_function, VR_TYPE_FLAG_BINDS_SELF,
    print, fun_bc_print, call, fun_bc_call, attr, fun_bc_attr);

vr_obj_t vr_obj_new_fun_bc(const vr_obj_t *def_args, const byte *code,
    const vr_module_context_t *context, vr_raw_code_t *const *child_table) {
    size_t n_def_args = 0;
    size_t n_extra_args = 0;
    vr_obj_t def_pos = VR_OBJ_NULL, def_kw = VR_OBJ_NULL;
    if (def_args != nullptr) {
        def_pos = def_args[0];
        def_kw = def_args[1];
        // The compiler makes a tuple and a dict (or leaves null); anything
        // else comes from a damaged compiled file and would be read as one.
        if ((def_pos != VR_OBJ_NULL && !vr_obj_is_type(def_pos, &vr_type_tuple))
            || (def_kw != VR_OBJ_NULL && !vr_obj_is_dict_or_ordereddict(def_kw))) {
            vr_raise_RuntimeError(VR_ERROR_TEXT("corrupt function data"));
        }
        if (def_pos != VR_OBJ_NULL) {
            n_def_args = VR_OBJ_CAST(vr_obj_tuple_t, def_pos)->len;
            n_extra_args = n_def_args;
        }
        if (def_kw != VR_OBJ_NULL) {
            n_extra_args += 1;
        }
    }
    // Argument binding reads as many defaults as the prelude declares, and the
    // keyword-default dict when its flag is set: the stored ones must match
    // (function data from a compiled file is not trusted).
    vr_bc_signature_t sig;
    vr_bc_decode_signature(code, &sig);
    if (sig.n_def_pos_args != n_def_args
        || ((sig.scope_flags & VR_SCOPE_FLAG_DEFKWARGS) != 0) != (def_kw != VR_OBJ_NULL)) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("corrupt function data"));
    }
    vr_obj_fun_bc_t *o = vr_obj_malloc_var(vr_obj_fun_bc_t, extra_args, vr_obj_t, n_extra_args, &vr_type_fun_bc);
    o->bytecode = code;
    o->context = context;
    o->child_table = child_table;
    if (def_pos != VR_OBJ_NULL) {
        memcpy(o->extra_args, VR_OBJ_CAST(vr_obj_tuple_t, def_pos)->items, n_def_args * sizeof(vr_obj_t));
    }
    if (def_kw != VR_OBJ_NULL) {
        o->extra_args[n_def_args] = def_kw;
    }
    return VR_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Making functions from raw code (the MAKE_FUNCTION and MAKE_CLOSURE opcodes).

vr_obj_t vr_make_function_from_proto_fun(vr_proto_fun_t proto_fun, const vr_module_context_t *context,
    const vr_obj_t *def_args) {
    const byte *fun_data;
    vr_raw_code_t **children;
    bool is_generator, is_async;
    if (vr_proto_fun_is_raw_code(proto_fun)) {
        const vr_raw_code_t *rc = (const vr_raw_code_t *)proto_fun;
        fun_data = rc->fun_data;
        children = rc->children;
        is_generator = rc->is_generator;
        is_async = rc->is_async;
    } else {
        // Bare function data (a leaf function of a compiled module file): the
        // kind comes from the scope flags in its signature.
        fun_data = (const byte *)proto_fun;
        children = nullptr;
        vr_bc_signature_t sig;
        vr_bc_decode_signature(fun_data, &sig);
        is_generator = (sig.scope_flags & VR_SCOPE_FLAG_GENERATOR) != 0;
        is_async = (sig.scope_flags & VR_SCOPE_FLAG_ASYNC) != 0;
    }
    vr_obj_t fun = vr_obj_new_fun_bc(def_args, fun_data, context, children);
    vr_obj_fun_bc_t *o = VR_OBJ_CAST(vr_obj_fun_bc_t, fun);
    if (is_async) {
        o->base.type = &vr_type_coro_wrap;
    } else if (is_generator) {
        o->base.type = &vr_type_gen_wrap;
    }
    return fun;
}

vr_obj_t vr_make_closure_from_proto_fun(vr_proto_fun_t proto_fun, const vr_module_context_t *context,
    vr_uint_t n_closed_over, const vr_obj_t *args) {
    vr_obj_t ffun;
    if (n_closed_over & VR_CLOSURE_HAS_DEFARGS) {
        // Two default holders precede the cells.
        ffun = vr_make_function_from_proto_fun(proto_fun, context, args);
        args += 2;
    } else {
        ffun = vr_make_function_from_proto_fun(proto_fun, context, nullptr);
    }
    return vr_obj_new_closure(ffun, n_closed_over & 0xFF, args);
}

// ---------------------------------------------------------------------------
// Generator and coroutine functions: calling one binds the arguments into a
// frame held by a new instance; no code runs until the first resume.

static vr_obj_t gen_wrap_call_helper(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args,
    const vr_obj_type_t *instance_type) {
    // Creating the instance is a call too: a recursion that makes generators
    // must stop at the depth limit like one that calls functions.
    vr_call_depth_check();
    vr_obj_fun_bc_t *self = VR_OBJ_CAST(vr_obj_fun_bc_t, self_in);
    size_t n_state, n_exc_stack;
    frame_counts(self, &n_state, &n_exc_stack);

    vr_obj_gen_instance_t *o = (vr_obj_gen_instance_t *)vr_obj_malloc_helper(
        offsetof(vr_obj_gen_instance_t, code_state) + vr_code_state_size(n_state, n_exc_stack), instance_type);
    o->pend_exc = vr_const_none;
    o->code_state.fun_bc = self;
    o->code_state.n_state = (uint16_t)n_state;
    vr_setup_code_state(&o->code_state, n_args, n_kw, args);
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t gen_wrap_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    return gen_wrap_call_helper(self_in, n_args, n_kw, args, &vr_type_gen_instance);
}

static vr_obj_t coro_wrap_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    return gen_wrap_call_helper(self_in, n_args, n_kw, args, &vr_type_coro_instance);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_gen_wrap, VR_QSTR_generator, VR_TYPE_FLAG_BINDS_SELF,
    print, fun_bc_print, call, gen_wrap_call, attr, fun_bc_attr);
VR_DEFINE_CONST_OBJ_TYPE(vr_type_coro_wrap, VR_QSTR_coroutine, VR_TYPE_FLAG_BINDS_SELF,
    print, fun_bc_print, call, coro_wrap_call, attr, fun_bc_attr);
