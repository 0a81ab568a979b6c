// The register save and restore of the non-local return on x86-64 hosts
// (System V ABI). nlr.cpp keeps the chain; these two routines are its setjmp
// and longjmp, without the C library's signal-mask bookkeeping, pointer
// mangling and unwinding of thread cancellation handlers, none of which a
// jump between interpreter frames needs.
//
// What must survive a jump is what the ABI says a callee preserves: rbx, rbp,
// r12-r15, the stack pointer and the return address. The save is naked so
// that it sees its caller's registers untouched.
#include "py/nlr.h"

#if NLR_X64_OWN_SAVE

static_assert(sizeof(nlr_regs_t) == 8 * 8, "rbx, rbp, r12-r15, rsp and the return address");

extern "C" [[gnu::naked]] int nlr_x64_save([[maybe_unused]] nlr_regs_t *regs) {
    __asm__ volatile(
        "movq %rbx, 0(%rdi)\n"
        "movq %rbp, 8(%rdi)\n"
        "movq %r12, 16(%rdi)\n"
        "movq %r13, 24(%rdi)\n"
        "movq %r14, 32(%rdi)\n"
        "movq %r15, 40(%rdi)\n"
        // The caller's stack pointer once this call has returned, and where
        // it returns to.
        "leaq 8(%rsp), %rax\n"
        "movq %rax, 48(%rdi)\n"
        "movq (%rsp), %rax\n"
        "movq %rax, 56(%rdi)\n"
        "xorl %eax, %eax\n"
        "ret\n");
}

extern "C" [[gnu::naked]] void nlr_x64_restore([[maybe_unused]] nlr_regs_t *regs, [[maybe_unused]] int val) {
    __asm__ volatile(
        "movq 0(%rdi), %rbx\n"
        "movq 8(%rdi), %rbp\n"
        "movq 16(%rdi), %r12\n"
        "movq 24(%rdi), %r13\n"
        "movq 32(%rdi), %r14\n"
        "movq 40(%rdi), %r15\n"
        "movq 48(%rdi), %rsp\n"
        // The save returns a second time with val, never with 0.
        "movl %esi, %eax\n"
        "testl %eax, %eax\n"
        "jnz 1f\n"
        "movl $1, %eax\n"
        "1:\n"
        "jmpq *56(%rdi)\n");
}

#endif
