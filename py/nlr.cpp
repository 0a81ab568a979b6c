// The jump-buffer chain that exceptions travel along.
//
// The register save is setjmp in the caller's frame (the nlr_push macro); this
// file keeps the chain, runs the jump callbacks of the regions a jump leaves,
// and gives the Python stack back to where it stood at the push.
#include "py/nlr.h"

#include <cstdio>
#include <cstdlib>

#include "py/vrstate.h"

void (*vr_nlr_jump_fail_hook)(void *val);

void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = VR_STATE_THREAD(nlr_top);
    buf->ret_val = nullptr;
    buf->pystack = VR_STATE_THREAD(pystack_cur);
    VR_STATE_THREAD(nlr_top) = buf;
}

void nlr_pop(void) {
    nlr_buf_t *top = VR_STATE_THREAD(nlr_top);
    if (top) {
        VR_STATE_THREAD(nlr_top) = top->prev;
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = VR_STATE_THREAD(nlr_top);
    if (!top) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    VR_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(top->pystack);
    VR_STATE_THREAD(nlr_top) = top->prev;
    longjmp(top->regs, 1);
}

void nlr_jump_fail(void *val) {
    if (vr_nlr_jump_fail_hook) {
        vr_nlr_jump_fail_hook(val);
    }
    // No handler and nothing to turn this into safe mode: the state is lost.
    std::fprintf(stderr, "FATAL: uncaught non-local return (value %p)\n", val);
    std::fflush(stderr);
    std::abort();
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = VR_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    VR_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = VR_STATE_THREAD(nlr_jump_callback_top);
    if (!node) {
        return;
    }
    VR_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    // The stack grows down: a node registered inside the region that nlr
    // protects lies below the buffer. Those are the regions the jump leaves.
    for (;;) {
        nlr_jump_callback_node_t *node = VR_STATE_THREAD(nlr_jump_callback_top);
        if (!node || (uintptr_t)node >= (uintptr_t)nlr) {
            break;
        }
        VR_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
}
