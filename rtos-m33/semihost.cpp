// Arm semihosting (the emulator runs with -semihosting): the run's verdict as
// the emulator's exit status, the RTOS log, and the command line.
#include <cstring>

#include "rtos-m33/board.h"

namespace {

constexpr uint32_t SYS_WRITE0 = 0x04;
constexpr uint32_t SYS_GET_CMDLINE = 0x15;
constexpr uint32_t SYS_EXIT = 0x18;
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_Stopped_ApplicationExit = 0x20026;

uint32_t semihost_call(uint32_t op, const void *arg) {
    register uint32_t r0 __asm__("r0") = op;
    register const void *r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

char cmdline[256];
bool cmdline_read;

}  // namespace

void m33_semihost_exit(int status) {
    // SYS_EXIT_EXTENDED carries the status; plain SYS_EXIT (older hosts) only
    // tells success from failure.
    const uint32_t block[2] = {ADP_Stopped_ApplicationExit, (uint32_t)status};
    semihost_call(SYS_EXIT_EXTENDED, block);
    semihost_call(SYS_EXIT, (const void *)(uintptr_t)(status == 0 ? ADP_Stopped_ApplicationExit : 0x20024));
    for (;;) {
        __asm__ volatile("wfi");
    }
}

void m33_semihost_write(const char *text, size_t len) {
    // SYS_WRITE0 takes a terminated string: send the text in pieces.
    char piece[81];
    while (len > 0) {
        size_t n = len < sizeof(piece) - 1 ? len : sizeof(piece) - 1;
        memcpy(piece, text, n);
        piece[n] = 0;
        semihost_call(SYS_WRITE0, piece);
        text += n;
        len -= n;
    }
}

const char *m33_semihost_cmdline(void) {
    if (!cmdline_read) {
        cmdline_read = true;
        uint32_t block[2] = {(uint32_t)(uintptr_t)cmdline, sizeof(cmdline) - 1};
        if (semihost_call(SYS_GET_CMDLINE, block) != 0) {
            cmdline[0] = 0;
        }
        cmdline[sizeof(cmdline) - 1] = 0;
    }
    return cmdline;
}
