// Generator and coroutine instances: resuming the frame they hold, and the
// iteration, send, throw, close and pend_throw protocol on top of that.
#include "py/objgenerator.h"

#include "py/objexcept.h"
#include "py/runtime.h"

// A fault that escapes the frame's own handler (a background callback run as
// the frame returns, say) must not leave the generator marked as running. A
// jump callback puts it right only when such a jump passes, which costs far
// less per resume than a handler of its own.
namespace {
struct gen_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback gets this address
    vr_obj_gen_instance_t *gen;
    vr_obj_dict_t *old_globals;
};
}  // namespace

static void gen_guard_unwind(nlr_jump_callback_node_t *node) {
    gen_guard_t *guard = (gen_guard_t *)node;
    vr_globals_set(guard->old_globals);
    guard->gen->pend_exc = vr_const_none;
    guard->gen->code_state.ip = nullptr;
}

static vr_vm_return_kind_t execute_guarded(vr_obj_gen_instance_t *self, vr_obj_t inject, vr_obj_dict_t *old_globals) {
    gen_guard_t guard;
    guard.gen = self;
    guard.old_globals = old_globals;
    nlr_push_jump_callback(&guard.node, gen_guard_unwind);
    vr_vm_return_kind_t kind = vr_execute_bytecode(&self->code_state, inject);
    nlr_pop_jump_callback(false);
    return kind;
}

vr_vm_return_kind_t vr_obj_gen_resume(vr_obj_t self_in, vr_obj_t send_value, vr_obj_t throw_value, vr_obj_t *ret_val) {
    vr_call_depth_check();
    vr_obj_gen_instance_t *self = VR_OBJ_CAST(vr_obj_gen_instance_t, self_in);
    vr_code_state_t *cs = &self->code_state;
    if (cs->ip == nullptr) {
        // Finished: every further resume ends at once.
        *ret_val = vr_const_none;
        return VR_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == VR_OBJ_NULL) {
        vr_raise_ValueError(VR_ERROR_TEXT("generator already executing"));
    }
    if (send_value == VR_OBJ_NULL) {
        // A throw sends nothing; the yield's slot still gets a value.
        send_value = vr_const_none;
    }
    if (cs->sp == &cs->state[0] - 1) {
        // Not started: there is no yield expression to receive a value.
        if (send_value != vr_const_none) {
            vr_raise_TypeError(VR_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        // The slot the last yield left becomes the value of that yield.
        *cs->sp = send_value;
    }

    vr_obj_t pend_exc = self->pend_exc;
    self->pend_exc = VR_OBJ_NULL;
    vr_obj_t inject = pend_exc != vr_const_none ? pend_exc : throw_value;

    vr_obj_dict_t *old_globals = vr_globals_get();
    cs->old_globals = old_globals;
    vr_globals_set(cs->fun_bc->context->module.globals);

    vr_vm_return_kind_t kind = execute_guarded(self, inject, old_globals);
    vr_globals_set(old_globals);
    self->pend_exc = vr_const_none;

    switch (kind) {
        case VR_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
        case VR_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            // Do not keep the yielded object alive from the frame.
            *cs->sp = vr_const_none;
            break;
        case VR_VM_RETURN_EXCEPTION:
        default:
            cs->ip = nullptr;
            *ret_val = cs->state[0];
            // A StopIteration escaping a generator would read as a normal end
            // to whoever iterates it.
            if (vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(vr_obj_get_type(*ret_val)),
                    VR_OBJ_FROM_PTR(&vr_type_StopIteration))) {
                *ret_val = vr_obj_new_exception_msg(&vr_type_RuntimeError,
                    VR_ERROR_TEXT("generator raised StopIteration"));
            }
            kind = VR_VM_RETURN_EXCEPTION;
            break;
    }
    return kind;
}

// Resume and turn the outcome into a value or a raise. In iteration form a
// normal return ends with the stop-iteration marker (its value kept in
// stop_iteration_arg) instead of raising StopIteration.
static vr_obj_t gen_resume_and_raise(vr_obj_t self_in, vr_obj_t send_value, vr_obj_t throw_value, bool for_iter) {
    vr_obj_t ret;
    switch (vr_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case VR_VM_RETURN_NORMAL:
        default:
            if (for_iter) {
                VR_STATE_VM(stop_iteration_arg) = ret == vr_const_none ? VR_OBJ_NULL : ret;
                return VR_OBJ_STOP_ITERATION;
            }
            if (ret == vr_const_none) {
                vr_raise_obj(vr_obj_new_exception(&vr_type_StopIteration));
            }
            vr_raise_StopIteration(ret);
        case VR_VM_RETURN_YIELD:
            return ret;
        case VR_VM_RETURN_EXCEPTION:
            nlr_jump(VR_OBJ_TO_PTR(ret));
    }
}

static vr_obj_t gen_instance_iternext(vr_obj_t self_in) {
    return gen_resume_and_raise(self_in, vr_const_none, VR_OBJ_NULL, true);
}

static vr_obj_t gen_instance_send(vr_obj_t self_in, vr_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, VR_OBJ_NULL, false);
}
static VR_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(exc) or throw(type, value[, traceback]): the value replaces the first
// argument when it is given and not None.
static vr_obj_t gen_instance_throw(size_t n_args, const vr_obj_t *args) {
    vr_obj_t exc = args[1];
    if (n_args > 2 && args[2] != vr_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], vr_const_none, exc, false);
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static vr_obj_t gen_instance_close(vr_obj_t self_in) {
    vr_obj_t ret;
    vr_obj_t exit_exc = vr_obj_new_exception(&vr_type_GeneratorExit);
    switch (vr_obj_gen_resume(self_in, vr_const_none, exit_exc, &ret)) {
        case VR_VM_RETURN_YIELD:
            vr_raise_RuntimeError(VR_ERROR_TEXT("generator ignored GeneratorExit"));
        case VR_VM_RETURN_EXCEPTION:
            if (vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(vr_obj_get_type(ret)),
                    VR_OBJ_FROM_PTR(&vr_type_GeneratorExit))) {
                return vr_const_none;
            }
            nlr_jump(VR_OBJ_TO_PTR(ret));
        case VR_VM_RETURN_NORMAL:
        default:
            return vr_const_none;
    }
}
static VR_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static vr_obj_t gen_instance_pend_throw(vr_obj_t self_in, vr_obj_t exc_in) {
    vr_obj_gen_instance_t *self = VR_OBJ_CAST(vr_obj_gen_instance_t, self_in);
    if (self->pend_exc == VR_OBJ_NULL) {
        vr_raise_ValueError(VR_ERROR_TEXT("generator already executing"));
    }
    vr_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static VR_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static void gen_instance_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_obj_gen_instance_t *self = VR_OBJ_CAST(vr_obj_gen_instance_t, self_in);
    if (vr_obj_is_type(self_in, &vr_type_coro_instance)) {
        vr_printf(print, "<coroutine object '%q' at %p>",
            vr_obj_fun_get_name(VR_OBJ_FROM_PTR(self->code_state.fun_bc)), VR_OBJ_TO_PTR(self_in));
    } else {
        vr_printf(print, "<generator object '%q' at %p>",
            vr_obj_fun_get_name(VR_OBJ_FROM_PTR(self->code_state.fun_bc)), VR_OBJ_TO_PTR(self_in));
    }
}

static const vr_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_close), VR_ROM_PTR(&gen_instance_close_obj)},
    {VR_ROM_QSTR(VR_QSTR_send), VR_ROM_PTR(&gen_instance_send_obj)},
    {VR_ROM_QSTR(VR_QSTR_throw), VR_ROM_PTR(&gen_instance_throw_obj)},
    {VR_ROM_QSTR(VR_QSTR_pend_throw), VR_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static VR_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_gen_instance, VR_QSTR_generator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    print, gen_instance_print, iter, gen_instance_iternext, locals_dict, &gen_instance_locals_dict);

// A coroutine is awaited through itself.
static VR_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, vr_identity);
static const vr_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_close), VR_ROM_PTR(&gen_instance_close_obj)},
    {VR_ROM_QSTR(VR_QSTR_send), VR_ROM_PTR(&gen_instance_send_obj)},
    {VR_ROM_QSTR(VR_QSTR_throw), VR_ROM_PTR(&gen_instance_throw_obj)},
    {VR_ROM_QSTR(VR_QSTR_pend_throw), VR_ROM_PTR(&gen_instance_pend_throw_obj)},
    {VR_ROM_QSTR(VR_QSTR___await__), VR_ROM_PTR(&coro_instance_await_obj)},
};
static VR_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_coro_instance, VR_QSTR_coroutine, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    print, gen_instance_print, iter, gen_instance_iternext, locals_dict, &coro_instance_locals_dict);
