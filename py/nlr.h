// Non-local return: the chain of jump buffers that exceptions travel along.
//
// nlr_push is a macro because the register save must happen in the caller's
// frame. Nothing with a destructor may be alive between an nlr_push and the
// jump that returns to it.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#if defined(__arm__)
// Thumb-2 (the Cortex-M33 board): our own register save (py/nlrthumb.cpp),
// since the hard-float ABI's callee-saved s16-s31 must come back too and the
// C library's setjmp leaves them out on this core. Words: r4-r11, sp, lr,
// then s16-s31.
struct nlr_regs_t {
    uint32_t words[26];
};
extern "C" [[gnu::returns_twice]] int nlr_thumb_save(nlr_regs_t *regs);
extern "C" [[noreturn]] void nlr_thumb_restore(nlr_regs_t *regs, int val);
// nlr_jump resumes a push with longjmp(top->regs, 1): on this core that call
// is this overload.
[[noreturn]] inline void longjmp(nlr_regs_t &regs, int val) { nlr_thumb_restore(&regs, val); }
typedef nlr_regs_t nlr_jmp_regs_t;
#elif defined(__x86_64__) && !defined(KESTREL_SANITIZE)
// x86-64 hosts: our own register save as well (py/nlrx64.cpp), a fraction of
// the C library's setjmp, which every call of a bytecode function pays for.
// Sanitizer builds keep setjmp and longjmp, which the sanitizers intercept to
// keep their view of the stack right.
#define NLR_X64_OWN_SAVE (1)
struct nlr_regs_t {
    uint64_t words[8];
};
extern "C" [[gnu::returns_twice]] int nlr_x64_save(nlr_regs_t *regs);
extern "C" [[noreturn]] void nlr_x64_restore(nlr_regs_t *regs, int val);
[[noreturn]] inline void longjmp(nlr_regs_t &regs, int val) { nlr_x64_restore(&regs, val); }
typedef nlr_regs_t nlr_jmp_regs_t;
#else
typedef jmp_buf nlr_jmp_regs_t;
#endif

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;       // the exception object passed to nlr_jump
    nlr_jmp_regs_t regs; // callee-saved registers, stack pointer and return address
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
#if defined(__arm__)
#define nlr_push(buf) (nlr_push_tail(buf), nlr_thumb_save(&(buf)->regs))
#elif NLR_X64_OWN_SAVE
#define nlr_push(buf) (nlr_push_tail(buf), nlr_x64_save(&(buf)->regs))
#else
#define nlr_push(buf) (nlr_push_tail(buf), setjmp((buf)->regs))
#endif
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
