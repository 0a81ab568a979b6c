// A check at every start that a non-local return brings back the
// floating-point registers the ABI has callees preserve (s16-s31): the
// interpreter keeps C float locals there across calls that may raise, and a
// jump that lost them would corrupt values silently rather than crash.
#include "py/nlr.h"
#include "rtos-m33/board.h"
#include "rtos/zephyr_shim.h"

#if defined(__ARM_FP)
namespace {

#define S16_S31 "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31"

[[gnu::noinline]] void clobber_and_jump(void) {
    static const float zeros[16] = {};
    __asm__ volatile("vldmia %0, {s16-s31}" ::"r"(zeros) : S16_S31, "memory");
    nlr_jump(nullptr);
}

}  // namespace

bool m33_nlr_check(void) {
    float expect[16];
    float got[16];
    for (int i = 0; i < 16; ++i) {
        expect[i] = (float)i + 0.5f;
    }
    __asm__ volatile("vldmia %0, {s16-s31}" ::"r"(expect) : S16_S31, "memory");
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        clobber_and_jump();
        nlr_pop();
        return false;
    }
    __asm__ volatile("vstmia %0, {s16-s31}" ::"r"(got) : "memory");
    for (int i = 0; i < 16; ++i) {
        if (got[i] != expect[i]) {
            printk("FATAL: non-local return lost s%d\n", 16 + i);
            return false;
        }
    }
    return true;
}
#else
bool m33_nlr_check(void) { return true; }
#endif
