// Non-local return: the chain of jump buffers that exceptions travel along.
//
// nlr_push is a macro because the register save must happen in the caller's
// frame. Nothing with a destructor may be alive between an nlr_push and the
// jump that returns to it.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;       // the exception object passed to nlr_jump
    jmp_buf regs;        // callee-saved registers, stack pointer and return address
    void *pystack;       // Python-stack pointer at the time of the push
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *ctx);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Links buf in as the innermost handler (records the Python-stack pointer).
void nlr_push_tail(nlr_buf_t *buf);
#define nlr_push(buf) (nlr_push_tail(buf), setjmp((buf)->regs))
void nlr_pop(void);
[[noreturn]] void nlr_jump(void *val);
// Called when a jump finds no handler: resets into safe mode (never returns).
[[noreturn]] void nlr_jump_fail(void *val);
// Set by the supervisor to reset into safe mode (SAFE_MODE_NLR_JUMP_FAIL); it
// must not return. While unset, nlr_jump_fail logs a fatal line and aborts.
extern void (*vr_nlr_jump_fail_hook)(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);

// Helper: run `body` (an expression or block) protected; `on_exc` sees `nlr.ret_val`.
//   nlr_buf_t nlr;
//   if (nlr_push(&nlr) == 0) { ...; nlr_pop(); } else { handle nlr.ret_val; }
