// The board's SRAM as the RTOS layer hands it out, and the RTOS heap arena (the
// C library's malloc arena on the board) inside its static part.
#include <mutex>

#include "rtos/host.h"
#include "supervisor/region_alloc.h"

namespace {

uint8_t *sram_base;
size_t sram_size;

// Inside the static part, clear of its first and last pages (the board keeps
// its own static data there).
constexpr size_t ARENA_OFFSET = 0x1000;
constexpr size_t ARENA_SIZE = 0xB000;
static_assert(ARENA_OFFSET + ARENA_SIZE <= RTOS_STATIC_RAM_SIZE, "the arena lies in static RAM");

region_alloc_t arena;
bool arena_ready;
std::mutex arena_lock;

}  // namespace

void rtos_host_set_sram(uint8_t *base, size_t size) {
    std::lock_guard<std::mutex> lk(arena_lock);
    sram_base = base;
    sram_size = size;
    arena_ready = base && size >= RTOS_BOARD_SRAM_SIZE &&
                  region_alloc_init(&arena, base + ARENA_OFFSET, ARENA_SIZE);
}

uint8_t *rtos_host_sram_base(void) { return sram_base; }
size_t rtos_host_sram_size(void) { return sram_size; }

void *k_malloc(size_t size) {
    std::lock_guard<std::mutex> lk(arena_lock);
    return arena_ready ? region_alloc_malloc(&arena, size) : nullptr;
}

void *k_realloc(void *ptr, size_t size) {
    std::lock_guard<std::mutex> lk(arena_lock);
    return arena_ready ? region_alloc_realloc(&arena, ptr, size) : nullptr;
}

void k_free(void *ptr) {
    std::lock_guard<std::mutex> lk(arena_lock);
    if (arena_ready) {
        region_alloc_free(&arena, ptr);
    }
}

void k_heap_arena_bounds(uintptr_t *start, uintptr_t *end) {
    std::lock_guard<std::mutex> lk(arena_lock);
    *start = arena_ready ? (uintptr_t)(sram_base + ARENA_OFFSET) : 0;
    *end = arena_ready ? (uintptr_t)(sram_base + ARENA_OFFSET + ARENA_SIZE) : 0;
}

uint8_t *z_linker_static_ram_end(void) { return sram_base ? sram_base + RTOS_STATIC_RAM_SIZE : nullptr; }
uint8_t *z_linker_ram_end(void) { return sram_base ? sram_base + sram_size : nullptr; }
