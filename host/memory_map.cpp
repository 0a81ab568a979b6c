// Low mappings for the board's SRAM and the interpreter's stack.
#include "host/memory_map.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "rtos/host.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

host_board_memory_t mem;

constexpr uintptr_t SRAM_ADDRESS = 0x20000000;
constexpr size_t GUARD = 0x10000;  // unmapped-access guard below the stack

// Maps `size` bytes at `want` exactly, or returns null. Old kernels treat
// MAP_FIXED_NOREPLACE as a hint and may place the mapping elsewhere.
void *map_at(uintptr_t want, size_t size) {
    void *p = mmap(reinterpret_cast<void *>(want), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    // A mapping at another address counts as a failure: it is released so that map_low can try its
    // next candidate without leaking this one.
    if ((uintptr_t)p != want) {
        munmap(p, size);
        return nullptr;
    }
    return p;
}

// The preferred address, then every 16 MiB step below the limit.
void *map_low(uintptr_t preferred, size_t size) {
    if (preferred + size <= HOST_LOW_MEMORY_LIMIT) {
        if (void *p = map_at(preferred, size)) {
            return p;
        }
    }
    constexpr uintptr_t step = 16 * 1024 * 1024;
    // Starting at one step keeps address zero out of the search. For 0x82000 bytes the last
    // candidate is 0x3F000000, since the next, 0x40000000, is the limit itself.
    for (uintptr_t a = step; a + size <= HOST_LOW_MEMORY_LIMIT; a += step) {
        if (a == preferred) {
            continue;
        }
        if (void *p = map_at(a, size)) {
            return p;
        }
    }
    return nullptr;
}

size_t page_round(size_t n) {
    size_t pg = (size_t)sysconf(_SC_PAGESIZE);
    // Rounds up to whole pages: with 4096-byte pages, 0x82001 becomes 0x83000 and 0x82000 stays as
    // it is.
    return (n + pg - 1) / pg * pg;
}

}  // namespace

bool host_map_board_memory(size_t ram_size, char *err, size_t err_len) {
    if (ram_size < HOST_DEFAULT_RAM_SIZE || ram_size > HOST_MAX_RAM_SIZE) {
        snprintf(err, err_len, "RAM size %zu out of range (%zu to %zu bytes)", ram_size, HOST_DEFAULT_RAM_SIZE,
                 HOST_MAX_RAM_SIZE);
        return false;
    }
    if (mem.sram && mem.sram_size >= ram_size) {
        return true;
    }
    if (mem.sram) {
        // Growing drops the old SRAM with its contents, and pointers into it become invalid. The
        // length is rounded exactly as when it was mapped.
        munmap(mem.sram, page_round(mem.sram_size));
        mem.sram = nullptr;
    }
    void *s = map_low(SRAM_ADDRESS, page_round(ram_size));
    if (!s) {
        snprintf(err, err_len, "cannot map %zu bytes of board RAM below 1 GiB", ram_size);
        return false;
    }
    mem.sram = static_cast<uint8_t *>(s);
    mem.sram_size = ram_size;
    if (!mem.stack) {
        // Just above SRAM's usual place when free; the guard stays unmapped.
        size_t total = GUARD + HOST_MAIN_STACK_SIZE;
        // The preferred place is 0x28000000. With 256 MiB of RAM at 0x20000000 that lies inside
        // SRAM, so map_low falls back to its stepwise search.
        void *st = map_low(SRAM_ADDRESS + 0x8000000, total);
        if (!st) {
            snprintf(err, err_len, "cannot map the interpreter stack below 1 GiB");
            return false;
        }
        // An overrun below stack_base then faults instead of silently writing into whatever is
        // mapped underneath.
        mprotect(st, GUARD, PROT_NONE);
        mem.stack_base = static_cast<uint8_t *>(st) + GUARD;
        mem.stack_base_size = HOST_MAIN_STACK_SIZE;
        mem.stack = mem.stack_base + HOST_STACK_HOST_RESERVE;
        mem.stack_size = HOST_MAIN_STACK_SIZE - HOST_STACK_HOST_RESERVE;
    }
    rtos_host_set_sram(mem.sram, mem.sram_size);
    return true;
}

void host_clear_board_memory(void) {
    if (mem.sram) {
        memset(mem.sram, 0, mem.sram_size);
        rtos_host_set_sram(mem.sram, mem.sram_size);
    }
}

// Null until SRAM is mapped, which is how host_run_main_thread knows to refuse.
const host_board_memory_t *host_board_memory(void) { return mem.sram ? &mem : nullptr; }
