// The board's memory on the host: the SRAM mapping and the interpreter's stack,
// both in low memory so that every address an object word can hold fits 32 bits
// (below 2^30, so addresses also stay small integers).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t HOST_DEFAULT_RAM_SIZE = 0x82000;       // the RP2350's SRAM
constexpr size_t HOST_MAX_RAM_SIZE = 256 * 1024 * 1024;
constexpr uintptr_t HOST_LOW_MEMORY_LIMIT = (uintptr_t)1 << 30;
#if defined(KESTREL_SANITIZE) && KESTREL_SANITIZE
// Sanitizer frames are several times larger.
constexpr size_t HOST_MAIN_STACK_SIZE = 8 * 1024 * 1024;
#else
constexpr size_t HOST_MAIN_STACK_SIZE = 1024 * 1024;
#endif

// Host frames are larger than the board's (64-bit words, the C library's own
// calls on the raise path, sanitizer padding), so the stack reported to the
// firmware ends this far above the real end of the mapping: the depth check's
// margin, sized for the board, then still leaves room for the raise.
constexpr size_t HOST_STACK_HOST_RESERVE = 64 * 1024;

struct host_board_memory_t {
    uint8_t *sram;
    size_t sram_size;
    uint8_t *stack_base;  // the whole stack mapping, as the thread gets it
    size_t stack_base_size;
    uint8_t *stack;       // lowest address reported to the firmware (base + reserve)
    size_t stack_size;
};

// Maps SRAM (at 0x20000000 when free, else another address below 2^30) and the
// main thread's stack, and hands SRAM to the RTOS layer. Call first thing in
// main, before the C heap grows into the low addresses. Calling it again keeps
// the existing mapping when it is at least ram_size bytes. On failure returns
// false with a one-line reason in err.
bool host_map_board_memory(size_t ram_size, char *err, size_t err_len);
// Zeroes SRAM (the board's RAM after a reset).
void host_clear_board_memory(void);
const host_board_memory_t *host_board_memory(void);
