// A general-purpose allocator over one contiguous region: first fit over an
// explicit free list, boundary tags so that freeing coalesces with both
// neighbours at once. It manages the port allocator's RAM and the RTOS heap
// arena. Not locked: each instance has one owner (or a lock around it).
//
// Every block's payload is 16-byte aligned. Headers live in the region itself,
// so the bookkeeping needs no memory from anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

struct region_alloc_block_t;

struct region_alloc_t {
    uint8_t *start;  // first block header (aligned)
    uint8_t *end;    // the end sentinel's header
    region_alloc_block_t *free_list;
};

constexpr size_t REGION_ALLOC_ALIGN = 16;
// Bytes of bookkeeping before each payload.
constexpr size_t REGION_ALLOC_OVERHEAD = 16;
// Smallest region init accepts.
constexpr size_t REGION_ALLOC_MIN_REGION = 64;

// Takes [base, base + size) as the region. False when it is too small.
[[nodiscard]] bool region_alloc_init(region_alloc_t *ra, void *base, size_t size);
[[nodiscard]] void *region_alloc_malloc(region_alloc_t *ra, size_t size);
// Null ptr is ignored; so is a pointer that is not a live block of this region
// (reported through region_alloc_bad_free_count).
void region_alloc_free(region_alloc_t *ra, void *ptr);
// Null on failure with the old block untouched; realloc of null is malloc.
[[nodiscard]] void *region_alloc_realloc(region_alloc_t *ra, void *ptr, size_t size);
bool region_alloc_contains(const region_alloc_t *ra, const void *ptr);
// The largest size a malloc can be served now.
size_t region_alloc_largest_free(const region_alloc_t *ra);
// Payload bytes of a live block (at least what was asked for).
size_t region_alloc_usable_size(const region_alloc_t *ra, const void *ptr);

struct region_alloc_stats_t {
    size_t total_free;
    size_t largest_free;
    size_t free_blocks;
    size_t used_blocks;
};
// Walks every block and checks the tags; false when the region is corrupt.
bool region_alloc_check(const region_alloc_t *ra, region_alloc_stats_t *stats);
// Frees rejected because the pointer was not a live block (double or stray frees).
extern size_t region_alloc_bad_free_count;
