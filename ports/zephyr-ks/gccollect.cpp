// A full collection on this port: every root the interpreter has, in one place.
#include <csetjmp>
#include <cstring>
#if defined(KESTREL_SANITIZE) && __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif

#include "py/gc.h"
#include "py/vrstate.h"
#include "supervisor/port.h"

namespace {

// The callee-saved registers may hold the only reference to an object that a
// caller keeps in a register; store them on the stack so the stack scan sees
// them. Caller-saved registers are already spilled by the calls that led here.
#if defined(__x86_64__)
constexpr size_t N_REGS = 6;
[[gnu::noinline]] void capture_regs(uintptr_t *regs) {
    __asm__ volatile(
        "movq %%rbx, 0(%0)\n"
        "movq %%rbp, 8(%0)\n"
        "movq %%r12, 16(%0)\n"
        "movq %%r13, 24(%0)\n"
        "movq %%r14, 32(%0)\n"
        "movq %%r15, 40(%0)\n"
        :
        : "r"(regs)
        : "memory");
}
#elif defined(__thumb__) || defined(__arm__)
// r4..r11, r12 and the stack pointer: ten words; with a floating-point unit
// also s16..s31, where the compiler may park an integer (a pointer) it has no
// core register for.
#if defined(__ARM_FP)
constexpr size_t N_REGS = 26;
#else
constexpr size_t N_REGS = 10;
#endif
[[gnu::noinline]] void capture_regs(uintptr_t *regs) {
    __asm__ volatile(
        "str r4, [%0, #0]\n"
        "str r5, [%0, #4]\n"
        "str r6, [%0, #8]\n"
        "str r7, [%0, #12]\n"
        "str r8, [%0, #16]\n"
        "str r9, [%0, #20]\n"
        "str r10, [%0, #24]\n"
        "str r11, [%0, #28]\n"
        "str r12, [%0, #32]\n"
        "str sp, [%0, #36]\n"
#if defined(__ARM_FP)
        "add r12, %0, #40\n"
        "vstmia r12, {s16-s31}\n"
#endif
        :
        : "r"(regs)
        : "r12", "memory");
}
#else
// Other hosts (aarch64 and the rest): setjmp stores the callee-saved registers
// into the buffer, which lies on this frame.
constexpr size_t N_REGS = (sizeof(jmp_buf) + sizeof(uintptr_t) - 1) / sizeof(uintptr_t);
[[gnu::noinline]] void capture_regs(uintptr_t *regs) {
    jmp_buf buf;
    setjmp(buf);
    memcpy(regs, &buf, sizeof(buf));
}
#endif

#if defined(KESTREL_SANITIZE) && __has_include(<sanitizer/asan_interface.h>)
// Under the address sanitizer a frame is mostly redzones between its locals,
// which the program never writes: they keep whatever an earlier, deeper call
// left there, and scanned as roots those stale words would keep garbage (a
// large list, a whole added heap area) alive that the board's build frees.
// Words the sanitizer marks unaddressable (redzones, locals out of scope)
// hold no live value, so only the addressable stretches are roots.
void collect_stack_words(const uint32_t *from, const uint32_t *to) {
    const uint32_t *run = from;
    for (const uint32_t *w = from; w < to; ++w) {
        if (__asan_region_is_poisoned(const_cast<uint32_t *>(w), sizeof(*w)) != nullptr) {
            if (w > run) {
                gc_collect_root_words(run, (size_t)(w - run));
            }
            run = w + 1;
        }
    }
    if (to > run) {
        gc_collect_root_words(run, (size_t)(to - run));
    }
}
#else
void collect_stack_words(const uint32_t *from, const uint32_t *to) {
    gc_collect_root_words(from, (size_t)(to - from));
}
#endif

}  // namespace

// The register array is the lowest address scanned: everything from it up to
// the recorded top of the interpreter thread's stack is a root, scanned as
// 32-bit words (a host pointer below 4 GB is a word equal to its address).
[[gnu::noinline]] void gc_helper_collect_regs_and_stack(void) {
    uintptr_t regs[N_REGS];
    capture_regs(regs);
    char *top = VR_STATE_THREAD(stack_top);
    if (top == nullptr || (char *)regs >= top) {
        // The top was never recorded; the registers alone are still roots.
        gc_collect_root_words((const uint32_t *)regs, N_REGS * sizeof(uintptr_t) / sizeof(uint32_t));
        return;
    }
    collect_stack_words((const uint32_t *)regs, (const uint32_t *)regs + (size_t)(top - (char *)regs) / sizeof(uint32_t));
}

void gc_collect(void) {
    // A finaliser (which runs inside a collection) or code holding the heap
    // lock may ask for a collection; there is nothing it could free then.
    if (gc_is_locked()) {
        return;
    }
    // The state span and the Python stack.
    gc_collect_start();
    // Registers and the interpreter thread's C stack.
    gc_helper_collect_regs_and_stack();
    // Mounted filesystems stay alive even when no Python name refers to them.
    gc_collect_ptr(VR_STATE_VM(vfs_mount_table));
    // Port roots (none on this board), then the subsystems that keep heap
    // objects outside the heap: background callbacks' data and the display
    // stack report themselves through their registered hooks.
    port_gc_collect();
    gc_collect_root_hooks();
    gc_collect_end();
}
