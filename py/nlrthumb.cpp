// The register save and restore of the non-local return on Thumb-2 cores
// (Armv8-M mainline, hard-float ABI). nlr.cpp keeps the chain; these two
// routines are its setjmp and longjmp.
//
// What must survive a jump is what the ABI says a callee preserves: r4-r11,
// the stack pointer, the return address, and with a floating-point unit
// s16-s31. The save is naked so that it sees its caller's registers untouched.
#if defined(__arm__)

#include "py/nlr.h"

static_assert(sizeof(nlr_regs_t) == 26 * 4, "r4-r11, sp, lr and s16-s31");

extern "C" [[gnu::naked]] int nlr_thumb_save([[maybe_unused]] nlr_regs_t *regs) {
    __asm__ volatile(
        "stmia r0!, {r4-r11}\n"
        "mov r12, sp\n"  // sp may not appear in a Thumb-2 register list
        "stmia r0!, {r12, lr}\n"
#if defined(__ARM_FP)
        "vstmia r0, {s16-s31}\n"
#endif
        "movs r0, #0\n"
        "bx lr\n");
}

extern "C" [[gnu::naked]] void nlr_thumb_restore([[maybe_unused]] nlr_regs_t *regs, [[maybe_unused]] int val) {
    __asm__ volatile(
        "ldmia r0!, {r4-r11}\n"
        "ldmia r0!, {r12, lr}\n"
        "mov sp, r12\n"
#if defined(__ARM_FP)
        "vldmia r0, {s16-s31}\n"
#endif
        // The save returns a second time with val, never with 0.
        "movs r0, r1\n"
        "it eq\n"
        "moveq r0, #1\n"
        "bx lr\n");
}

#endif
