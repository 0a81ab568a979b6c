// Generator and coroutine instances: a bytecode frame kept in a heap object and
// resumed by next, send, throw and close.
#pragma once

#include "py/obj.h"
#include "py/bc.h"
#include "py/objfun.h"

struct vr_obj_gen_instance_t {
    vr_obj_base_t base;
    // None when idle; VR_OBJ_NULL while running; otherwise an exception
    // scheduled by pend_throw, raised at the next resume.
    vr_obj_t pend_exc;
    // The whole frame, inline; code_state.ip is null once the generator finished.
    vr_code_state_t code_state;
};

// Resume gen: exactly one of send_value and throw_value is meaningful (the other
// VR_OBJ_NULL). *ret_val receives the yielded value, the returned value or the
// exception, according to the result.
vr_vm_return_kind_t vr_obj_gen_resume(vr_obj_t self_in, vr_obj_t send_value, vr_obj_t throw_value, vr_obj_t *ret_val);

inline bool vr_obj_is_generator_instance(vr_obj_t o) {
    return vr_obj_is_type(o, &vr_type_gen_instance) || vr_obj_is_type(o, &vr_type_coro_instance);
}
