// The collected heap: 16-byte blocks, first fit, mark and sweep.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t VR_BYTES_PER_BLOCK = 16;

enum : unsigned {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,
    GC_ALLOC_FLAG_NO_SCAN = 2,
};

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

void gc_init(void *start, void *end);
void gc_deinit(void);
void gc_add(void *start, void *end);
void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);
bool gc_alloc_possible(void);
bool gc_ptr_on_heap(const void *ptr);

void gc_collect(void);  // defined by the port: roots, then the generic steps below
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
void gc_sweep_all(void);
// Collects the interpreter thread's registers and C stack (port helper).
void gc_helper_collect_regs_and_stack(void);
// Zeroes GC_SCRUB_STACK_BYTES of the unused C stack just below the caller, so
// frames created there later do not start out holding stale words (pointers
// left by a finished deep phase such as compiling) that the conservative stack
// scan would take for roots. Skipped when the stack has no room for it.
constexpr size_t GC_SCRUB_STACK_BYTES = 2048;
void gc_scrub_stack(void);
// Roots given as 32-bit words: vr_obj_t arrays, and memory holding a mix of
// object words and pointers (a pointer below 4 GB shows up as a word equal to its
// address). gc_collect_root reads `len` whole pointers instead.
void gc_collect_root_words(const uint32_t *words, size_t n_words);

// Subsystems whose objects live outside the heap (background callbacks, the
// display stack, ...) register a hook once; every collection calls it after the
// stack scan, and the hook reports its roots with gc_collect_root/_ptr/_words.
// The node is the caller's static storage; registering twice is harmless.
struct gc_root_hook_t {
    gc_root_hook_t *next;
    void (*collect)(void);
};
void gc_register_root_hook(gc_root_hook_t *hook);
void gc_collect_root_hooks(void);

// Any allocation may collect. Only a word equal to a block's start keeps the
// block alive: across a call that can allocate, hold the object itself (in a
// local, a root or a reachable object), not only an interior pointer such as
// tuple->items, or the block may be freed under you.
[[nodiscard]] void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
// Fault injection for the allocation-failure sweep: while non-zero, each
// allocation counts it down and the one that brings it to zero fails.
extern size_t gc_fail_countdown;
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
[[nodiscard]] void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);

void gc_info(gc_info_t *info);
void gc_dump_info(void);
size_t gc_get_max_new_split(void);

// Heap structure checks (debug builds); a failure is fatal.
void gc_check_heap(void);

// Python stack.
void vr_pystack_init(void *start, void *end);
void *vr_pystack_alloc(size_t n_bytes);
void vr_pystack_free(void *ptr);
size_t vr_pystack_usage(void);
size_t vr_pystack_limit(void);
