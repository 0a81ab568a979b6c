// The collected heap: areas of 16-byte blocks described by a two-bit allocation
// table, a finaliser bitmap and a scan bitmap; first-fit allocation, mark and
// sweep collection with a fixed mark stack, and growth by further areas taken
// from the port allocator.
#include "py/gc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "py/vrprint.h"
#include "py/vrstate.h"

#if __has_include("supervisor/shared/safe_mode.h")
#include "supervisor/shared/safe_mode.h"
#define GC_HAVE_SAFE_MODE (1)
#else
#define GC_HAVE_SAFE_MODE (0)
#endif

// The port's allocator for memory outside the Python heap (heap growth).
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);

namespace {

typedef vr_state_mem_area_t area_t;

// Allocation-table entries.
enum : unsigned { AT_FREE = 0, AT_HEAD = 1, AT_TAIL = 2, AT_MARK = 3 };
// A table byte whose four blocks are all tails.
constexpr uint8_t ALL_TAILS = 0xAA;

// Bit 0 of gc_lock_depth: a collection is running. Explicit locks count in
// steps of 2 above it.
constexpr uint16_t GC_COLLECT_FLAG = 1;
constexpr uint16_t GC_LOCK_STEP = 2;

// One table byte describes 4 blocks: 8 bits of allocation table, 4 bits each
// of finaliser and scan table and 64 bytes of pool.
constexpr size_t BLOCKS_PER_ATB = 4;
constexpr size_t BITS_PER_ATB_BYTE = 8 + 4 + 4 + BLOCKS_PER_ATB * VR_BYTES_PER_BLOCK * 8;

inline unsigned atb_get(const area_t *a, size_t b) {
    return (a->gc_alloc_table_start[b / BLOCKS_PER_ATB] >> (2 * (b % BLOCKS_PER_ATB))) & 3u;
}
inline void atb_set(area_t *a, size_t b, unsigned v) {
    uint8_t *p = &a->gc_alloc_table_start[b / BLOCKS_PER_ATB];
    unsigned sh = 2 * (b % BLOCKS_PER_ATB);
    *p = (uint8_t)((*p & ~(3u << sh)) | (v << sh));
}
inline bool bit_get(const uint8_t *t, size_t b) { return (t[b / 8] >> (b % 8)) & 1u; }
inline void bit_set(uint8_t *t, size_t b) { t[b / 8] |= (uint8_t)(1u << (b % 8)); }
inline void bit_clear(uint8_t *t, size_t b) { t[b / 8] &= (uint8_t)~(1u << (b % 8)); }

inline size_t area_blocks(const area_t *a) { return a->gc_alloc_table_byte_len * BLOCKS_PER_ATB; }
inline uint8_t *block_ptr(const area_t *a, size_t b) { return a->gc_pool_start + b * VR_BYTES_PER_BLOCK; }
inline size_t block_of(const area_t *a, uintptr_t p) {
    return (p - (uintptr_t)a->gc_pool_start) / VR_BYTES_PER_BLOCK;
}

inline area_t *first_area() { return &VR_STATE_MEM(area); }
inline bool heap_exists() { return VR_STATE_MEM(area).gc_pool_start != nullptr; }

// The lowest pool start and highest pool end over all areas: most words a
// scan meets (text, numbers, pointers off the heap) fall outside and are
// rejected without walking the area list. Only a cache, rebuilt whenever an
// area is added or removed.
uintptr_t pools_lo;
uintptr_t pools_hi;
// The area of the last pointer area_of found: a scan meets runs of pointers
// into the same area, and a grown heap has several. Reset with the bounds.
vr_state_mem_area_t *last_hit_area;

void update_pool_bounds() {
    last_hit_area = nullptr;
    pools_lo = UINTPTR_MAX;
    pools_hi = 0;
    if (VR_STATE_MEM(area).gc_pool_start == nullptr) {
        return;
    }
    for (const area_t *a = &VR_STATE_MEM(area); a != nullptr; a = a->next) {
        if ((uintptr_t)a->gc_pool_start < pools_lo) {
            pools_lo = (uintptr_t)a->gc_pool_start;
        }
        if ((uintptr_t)a->gc_pool_end > pools_hi) {
            pools_hi = (uintptr_t)a->gc_pool_end;
        }
    }
}

// The area whose pool holds address p, or null.
[[gnu::always_inline]] inline area_t *area_of(uintptr_t p) {
    if (p < pools_lo || p >= pools_hi || !heap_exists()) {
        return nullptr;
    }
    area_t *hit = last_hit_area;
    if (hit != nullptr && p >= (uintptr_t)hit->gc_pool_start && p < (uintptr_t)hit->gc_pool_end) {
        return hit;
    }
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        if (p >= (uintptr_t)a->gc_pool_start && p < (uintptr_t)a->gc_pool_end) {
            last_hit_area = a;
            return a;
        }
    }
    return nullptr;
}

// Internal faults: the heap's own bookkeeping is wrong, or correct code would
// never pass this pointer. Continuing would corrupt memory.
[[noreturn]] void gc_fault(const char *what) {
    fprintf(stderr, "gc: %s\n", what);
    abort();
}

// Size classes of the multi-block search hints.
constexpr size_t gc_run_hint_sizes[] = {2, 4, 8, 16, 8 * BLOCKS_PER_ATB + 1};
constexpr size_t N_RUN_HINTS = VR_ARRAY_SIZE(gc_run_hint_sizes);
static_assert(N_RUN_HINTS == VR_ARRAY_SIZE(vr_state_mem_area_t{}.gc_last_free_run_atb_index));

// The largest class whose size does not exceed n (n >= 2).
inline size_t run_hint_class(size_t n) {
    size_t k = 0;
    while (k + 1 < N_RUN_HINTS && gc_run_hint_sizes[k + 1] <= n) {
        ++k;
    }
    return k;
}

inline void set_run_hints(area_t *a, size_t atb) {
    for (size_t k = 0; k < N_RUN_HINTS; ++k) {
        a->gc_last_free_run_atb_index[k] = atb;
    }
}

void area_setup(area_t *a, void *start_in, void *end_in) {
    uintptr_t start = (uintptr_t)start_in;
    uintptr_t end = (uintptr_t)end_in & ~(uintptr_t)(VR_BYTES_PER_BLOCK - 1);
    if (end <= start + 1) {
        gc_fault("area too small");
    }
    size_t A = ((end - start - 1) * 8) / BITS_PER_ATB_BYTE;
    size_t bitmap_len = (A * BLOCKS_PER_ATB + 7) / 8;
    // With an odd A the two bitmaps each carry half a byte of slack that the
    // size formula does not count; give up one table byte rather than overlap.
    if (A > 0 && start + A + 1 + 2 * bitmap_len > end - A * BLOCKS_PER_ATB * VR_BYTES_PER_BLOCK) {
        A -= 1;
        bitmap_len = (A * BLOCKS_PER_ATB + 7) / 8;
    }
    a->next = nullptr;
    a->gc_alloc_table_start = (uint8_t *)start;
    a->gc_alloc_table_byte_len = A;
    a->gc_finaliser_table_start = (uint8_t *)start + A + 1;
    a->gc_collect_table_start = a->gc_finaliser_table_start + bitmap_len;
    a->gc_pool_end = (uint8_t *)end;
    a->gc_pool_start = (uint8_t *)end - A * BLOCKS_PER_ATB * VR_BYTES_PER_BLOCK;
    assert(a->gc_pool_start >= a->gc_collect_table_start + bitmap_len);
    memset(a->gc_alloc_table_start, 0, A + 1 + 2 * bitmap_len);
    a->gc_last_free_atb_index = 0;
    set_run_hints(a, 0);
    a->gc_last_used_block = 0;
}

// First fit: the first block of the first run of n free blocks that starts at
// or after table byte `from`, or SIZE_MAX. *first_run gets the table byte where
// the first run of at least min_run (2 <= min_run <= n, and min_run > 32 when
// n > 32) free blocks seen starts (the table length when there is none), which
// bounds later searches of that size class. Eight table bytes
// (32 blocks) are tested at a time, so a full stretch of the heap costs one
// load per 32 blocks instead of one test per block.
size_t find_free_run(const area_t *a, size_t from, size_t n, size_t min_run, size_t *first_run) {
    const uint8_t *t = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t run = 0;  // free blocks just before the position being looked at
    size_t pair = len;
    size_t i = from;
    constexpr uint64_t LOW_BITS = 0x5555555555555555ull;
    while (i < len) {
        if ((i & 7) == 0 && i + 8 <= len) {
            uint64_t w;
            memcpy(&w, t + i, sizeof(w));
            // One bit per block, set where both of its table bits are clear.
            uint64_t free_mask = ~(w | (w >> 1)) & LOW_BITS;
            if (free_mask == 0) {
                run = 0;
                i += 8;
                continue;
            }
            if (free_mask == LOW_BITS) {
                size_t run_start = i * BLOCKS_PER_ATB - run;
                if (pair == len && run + 8 * BLOCKS_PER_ATB >= min_run) {
                    pair = run_start / BLOCKS_PER_ATB;
                }
                run += 8 * BLOCKS_PER_ATB;
                if (run >= n) {
                    *first_run = pair;
                    return run_start;
                }
                i += 8;
                continue;
            }
            if (n == 1) {
                return i * BLOCKS_PER_ATB + (size_t)__builtin_ctzll(free_mask) / 2;
            }
            if (n <= 3) {
                // Small objects (two or three blocks) in a fragmented
                // stretch: find pairs and triples of free blocks with masks
                // instead of a test per block. In order: a run continuing
                // from before this stretch, then runs inside it.
                uint64_t used_mask = ~free_mask & LOW_BITS;
                size_t lead = (size_t)__builtin_ctzll(used_mask) / 2;
                if (pair == len && run + lead >= min_run) {
                    pair = (i * BLOCKS_PER_ATB - run) / BLOCKS_PER_ATB;
                }
                if (run + lead >= n) {
                    *first_run = pair;
                    return i * BLOCKS_PER_ATB - run;
                }
                uint64_t two = free_mask & (free_mask >> 2);
                uint64_t three = two & (free_mask >> 4);
                uint64_t min_mask = min_run == 2 ? two : three;
                if (pair == len && min_mask != 0) {
                    pair = (i * BLOCKS_PER_ATB + (size_t)__builtin_ctzll(min_mask) / 2) / BLOCKS_PER_ATB;
                }
                uint64_t fit = n == 2 ? two : three;
                if (fit != 0) {
                    *first_run = pair;
                    return i * BLOCKS_PER_ATB + (size_t)__builtin_ctzll(fit) / 2;
                }
                run = 8 * BLOCKS_PER_ATB - 1 - (size_t)(63 - __builtin_clzll(used_mask)) / 2;
                i += 8;
                continue;
            }
            if (n > 8 * BLOCKS_PER_ATB) {
                // A run this long cannot lie inside a mixed stretch: only the
                // free blocks at its start (ending the current run) and at its
                // end (starting the next one) matter.
                uint64_t used_mask = ~free_mask & LOW_BITS;
                size_t lead = (size_t)__builtin_ctzll(used_mask) / 2;
                size_t trail = 8 * BLOCKS_PER_ATB - 1 - (size_t)(63 - __builtin_clzll(used_mask)) / 2;
                if (pair == len && run + lead >= min_run) {
                    pair = (i * BLOCKS_PER_ATB - run) / BLOCKS_PER_ATB;
                }
                if (run + lead >= n) {
                    *first_run = pair;
                    return i * BLOCKS_PER_ATB - run;
                }
                run = trail;
                i += 8;
                continue;
            }
        }
        unsigned byte_ = t[i];
        if (n <= 3) {
            // The same mask tests on one table byte (the stretch before the
            // next 8-byte boundary, or the table's end).
            unsigned free_bits = ~(byte_ | (byte_ >> 1)) & 0x55u;
            if (n == 1) {
                if (free_bits != 0) {
                    return i * BLOCKS_PER_ATB + (size_t)__builtin_ctz(free_bits) / 2;
                }
                ++i;
                continue;
            }
            unsigned used_bits = ~free_bits & 0x55u;
            size_t lead = used_bits == 0 ? BLOCKS_PER_ATB : (size_t)__builtin_ctz(used_bits) / 2;
            if (pair == len && run + lead >= min_run) {
                pair = (i * BLOCKS_PER_ATB - run) / BLOCKS_PER_ATB;
            }
            if (run + lead >= n) {
                *first_run = pair;
                return i * BLOCKS_PER_ATB - run;
            }
            if (used_bits == 0) {
                run += BLOCKS_PER_ATB;
                ++i;
                continue;
            }
            unsigned two = free_bits & (free_bits >> 2);
            unsigned three = two & (free_bits >> 4);
            unsigned min_bits = min_run == 2 ? two : three;
            if (pair == len && min_bits != 0) {
                pair = i;
            }
            unsigned fit = n == 2 ? two : three;
            if (fit != 0) {
                *first_run = pair;
                return i * BLOCKS_PER_ATB + (size_t)__builtin_ctz(fit) / 2;
            }
            run = BLOCKS_PER_ATB - 1 - (size_t)(31 - __builtin_clz(used_bits)) / 2;
            ++i;
            continue;
        }
        if (n >= BLOCKS_PER_ATB) {
            // min_run >= 4 too, so a run inside one table byte between used
            // blocks is too short to matter: only the free blocks at its two
            // ends do, as for the mixed stretches above.
            unsigned used = ~(~(byte_ | (byte_ >> 1)) & 0x55u) & 0x55u;
            size_t lead = used == 0 ? BLOCKS_PER_ATB : (size_t)__builtin_ctz(used) / 2;
            if (pair == len && run + lead >= min_run) {
                pair = (i * BLOCKS_PER_ATB - run) / BLOCKS_PER_ATB;
            }
            if (run + lead >= n) {
                *first_run = pair;
                return i * BLOCKS_PER_ATB - run;
            }
            if (used == 0) {
                run += BLOCKS_PER_ATB;
            } else {
                run = BLOCKS_PER_ATB - 1 - (size_t)(31 - __builtin_clz(used)) / 2;
            }
            ++i;
            continue;
        }
        for (size_t j = 0; j < BLOCKS_PER_ATB; ++j) {
            if (((byte_ >> (2 * j)) & 3u) != AT_FREE) {
                run = 0;
                continue;
            }
            ++run;
            size_t e = i * BLOCKS_PER_ATB + j;
            if (run == min_run && pair == len) {
                pair = (e + 1 - min_run) / BLOCKS_PER_ATB;
            }
            if (run >= n) {
                *first_run = pair;
                return e + 1 - n;
            }
        }
        ++i;
    }
    *first_run = pair;
    return SIZE_MAX;
}

// Bytes an area needs (record included) to hold n_blocks blocks.
size_t compute_heap_size(size_t n_blocks) {
    n_blocks = (n_blocks + 3) & ~(size_t)3;
    // On the board the record is 36 bytes and the rest of the 68 covers the gap
    // byte, alignment and rounding; the host's record is wider.
    size_t overhead = sizeof(area_t) + 32;
    size_t sz = VR_BYTES_PER_BLOCK * n_blocks + n_blocks / 4 + 2 * ((n_blocks + 7) / 8) + overhead;
    return sz & ~(size_t)(VR_BYTES_PER_BLOCK - 1);
}

// Marks a head block reached from a root or a scanned block. The mark stack
// holds 64 entries; on overflow the block stays marked and its children are
// visited by the rescan in gc_collect_end.
void mark_subtree(area_t *area, size_t block);

inline bool try_mark(uintptr_t p, area_t **out_area, size_t *out_block) {
    if ((p & (VR_BYTES_PER_BLOCK - 1)) != 0) {
        return false;
    }
    area_t *a = area_of(p);
    if (a == nullptr) {
        return false;
    }
    size_t b = block_of(a, p);
    if (atb_get(a, b) != AT_HEAD) {
        return false;
    }
    atb_set(a, b, AT_MARK);
    *out_area = a;
    *out_block = b;
    return true;
}

// Head plus tails of the allocation starting at block; a table byte of four
// tails (a long block's middle) is passed in one step.
inline size_t block_run_length(const area_t *area, size_t block) {
    const size_t limit = area_blocks(area);
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t b = block + 1;
    while (b < limit) {
        if (b % BLOCKS_PER_ATB == 0 && b + BLOCKS_PER_ATB <= limit && atb[b / BLOCKS_PER_ATB] == ALL_TAILS) {
            b += BLOCKS_PER_ATB;
            continue;
        }
        if (atb_get(area, b) != AT_TAIL) {
            break;
        }
        ++b;
    }
    return b - block;
}

void mark_subtree(area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        if (bit_get(area->gc_collect_table_start, block)) {
            size_t n = block_run_length(area, block);
            // Blocks hold both 32-bit object words and (on the host) 8-byte
            // pointers below 4 GB, whose low half is the address: scanning
            // 32-bit words finds both.
            const uint32_t *w = (const uint32_t *)block_ptr(area, block);
            size_t nw = n * VR_BYTES_PER_BLOCK / sizeof(uint32_t);
            for (size_t i = 0; i < nw; ++i) {
                area_t *ca;
                size_t cb;
                if (try_mark(w[i], &ca, &cb)) {
                    if (sp < VR_GC_STACK_SIZE) {
                        VR_STATE_MEM(gc_block_stack)[sp] = cb;
                        VR_STATE_MEM(gc_area_stack)[sp] = ca;
                        ++sp;
                    } else {
                        VR_STATE_MEM(gc_stack_overflow) = 1;
                    }
                }
            }
        }
        if (sp == 0) {
            return;
        }
        --sp;
        block = VR_STATE_MEM(gc_block_stack)[sp];
        area = VR_STATE_MEM(gc_area_stack)[sp];
    }
}

void mark_word(uintptr_t p) {
    area_t *a;
    size_t b;
    if (try_mark(p, &a, &b)) {
        mark_subtree(a, b);
    }
}

void gc_free_blocks_hint(area_t *a, size_t first_freed) {
    if (a != VR_STATE_MEM(gc_last_free_area)) {
        VR_STATE_MEM(gc_last_free_area) = first_area();
    }
    size_t atb = first_freed / BLOCKS_PER_ATB;
    if (atb < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = atb;
    }
    // The run hints move back only when the freed blocks (already marked
    // free) with their free neighbours form a run of the class: lowering them
    // on every free of a single block among used ones would make the next
    // search of that size rescan the whole fragmented stretch.
    // Right after a collection the hints are all low; look at the
    // neighbours only as far as a class whose hint could still move needs.
    size_t longest = 0;
    for (size_t k = 0; k < N_RUN_HINTS; ++k) {
        size_t back = gc_run_hint_sizes[k] - 1;
        size_t lowest = (first_freed > back ? first_freed - back : 0) / BLOCKS_PER_ATB;
        if (a->gc_last_free_run_atb_index[k] > lowest) {
            longest = gc_run_hint_sizes[k];
        }
    }
    if (longest == 0) {
        return;
    }
    size_t nb = area_blocks(a);
    size_t lo = first_freed;
    while (lo > 0 && first_freed - lo < longest && atb_get(a, lo - 1) == AT_FREE) {
        --lo;
    }
    size_t hi = first_freed;
    while (hi < nb && hi - lo < longest && atb_get(a, hi) == AT_FREE) {
        ++hi;
    }
    for (size_t k = 0; k < N_RUN_HINTS && hi - lo >= gc_run_hint_sizes[k]; ++k) {
        size_t run_atb = lo / BLOCKS_PER_ATB;
        if (run_atb < a->gc_last_free_run_atb_index[k]) {
            a->gc_last_free_run_atb_index[k] = run_atb;
        }
    }
}

// Runs the object's __del__ under a guard of its own, so the caller's loop
// state is not live across the jump.
[[gnu::noinline]] void call_finaliser(vr_obj_t self) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_obj_t dest[2] = {VR_OBJ_NULL, VR_OBJ_NULL};
        vr_load_method_maybe(self, VR_QSTR___del__, dest);
        if (dest[0] != VR_OBJ_NULL) {
            if (dest[1] != VR_OBJ_NULL) {
                vr_call_method_n_kw(0, 0, dest);
            } else {
                vr_call_function_1(dest[0], self);
            }
        }
        nlr_pop();
    } else {
        // A failing finaliser must not stop the sweep.
        vr_obj_print_exception(&vr_plat_print, VR_OBJ_FROM_PTR(nlr.ret_val));
    }
}

// Visits the children of marked blocks whose scan was cut short by a full
// mark stack.
void drain_mark_overflow() {
    while (VR_STATE_MEM(gc_stack_overflow)) {
        VR_STATE_MEM(gc_stack_overflow) = 0;
        for (area_t *a = first_area(); a != nullptr; a = a->next) {
            size_t nb = area_blocks(a);
            for (size_t b = 0; b < nb; ++b) {
                if (atb_get(a, b) == AT_MARK) {
                    mark_subtree(a, b);
                }
            }
        }
    }
}

// A __del__ may store self or anything it reaches (an attribute) somewhere
// live. When keep_finalised is set, each finalised object and everything it
// reaches survive this collection, so such a reference never dangles; with
// its finaliser bit cleared the object is freed by a later collection once
// it is garbage again. Teardown frees everything regardless.
void run_finalisers(bool keep_finalised) {
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        size_t last = a->gc_last_used_block;
        size_t nb = area_blocks(a);
        size_t end = last + 1 < nb ? last + 1 : nb;
        // Few objects have finalisers: skip eight blocks per clear table byte.
        for (size_t b = 0; b < end; ++b) {
            if (b % 8 == 0 && a->gc_finaliser_table_start[b / 8] == 0) {
                b += 7;
                continue;
            }
            if (!bit_get(a->gc_finaliser_table_start, b) || atb_get(a, b) != AT_HEAD) {
                continue;
            }
            vr_obj_base_t *obj = (vr_obj_base_t *)block_ptr(a, b);
            bool called = obj->type != nullptr;
            if (called) {
                call_finaliser(VR_OBJ_FROM_PTR(obj));
            }
            bit_clear(a->gc_finaliser_table_start, b);
            if (called && keep_finalised) {
                atb_set(a, b, AT_MARK);
                mark_subtree(a, b);
            }
        }
    }
    drain_mark_overflow();
}

// The sweep of one allocation-table byte (four blocks) as a table lookup,
// indexed by whether the block before it belongs to an object being freed:
// marked heads become heads again, unmarked heads and their tails become
// free.
struct sweep_step_t {
    uint8_t out;          // the new table byte
    uint8_t freed_heads;  // bit j: block j was a head now freed
    uint8_t kept;         // bit j: block j stays in use
    bool has_mark;        // a marked head was kept
    bool freeing_out;     // the next byte continues a freed object
};

constexpr sweep_step_t sweep_step(bool freeing, unsigned byte) {
    sweep_step_t st{};
    for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
        unsigned e = (byte >> (2 * j)) & 3u;
        unsigned out = e;
        if (e == AT_MARK) {
            out = AT_HEAD;
            freeing = false;
            st.has_mark = true;
            st.kept |= (uint8_t)(1u << j);
        } else if (e == AT_HEAD) {
            out = AT_FREE;
            freeing = true;
            st.freed_heads |= (uint8_t)(1u << j);
        } else if (e == AT_TAIL) {
            if (freeing) {
                out = AT_FREE;
            } else {
                st.kept |= (uint8_t)(1u << j);
            }
        } else {
            freeing = false;
        }
        st.out |= (uint8_t)(out << (2 * j));
    }
    st.freeing_out = freeing;
    return st;
}

struct sweep_table_t {
    sweep_step_t steps[2][256];
    constexpr sweep_table_t() : steps{} {
        for (unsigned f = 0; f < 2; ++f) {
            for (unsigned byte = 0; byte < 256; ++byte) {
                steps[f][byte] = sweep_step(f != 0, byte);
            }
        }
    }
    constexpr const sweep_step_t *operator[](bool f) const { return steps[f ? 1 : 0]; }
};
constexpr sweep_table_t sweep_steps;

void sweep() {
    bool removed_any = false;
    area_t *prev = nullptr;
    area_t *a = first_area();
    while (a != nullptr) {
        area_t *next = a->next;
        size_t last = a->gc_last_used_block;
        size_t nb = area_blocks(a);
        size_t highest_kept = 0;
        bool kept_any = false;
        bool freeing = false;
        uint8_t *atb = a->gc_alloc_table_start;
        size_t b = 0;
        // Whole table bytes through the transition table; the bytes of the
        // finaliser and scan tables hold two table bytes' worth of bits.
        const size_t full = last + 1 < nb ? (last + 1) / BLOCKS_PER_ATB : nb / BLOCKS_PER_ATB;
        for (size_t i = 0; i < full; ++i) {
            uint8_t byte = atb[i];
            if (byte == 0) {
                freeing = false;
                continue;
            }
            const sweep_step_t &st = sweep_steps[freeing][byte];
            atb[i] = st.out;
            if (st.freed_heads != 0) {
                uint8_t clear = (uint8_t)~(st.freed_heads << (4 * (i & 1)));
                a->gc_finaliser_table_start[i / 2] &= clear;
                a->gc_collect_table_start[i / 2] &= clear;
            }
            if (st.kept != 0) {
                highest_kept = i * BLOCKS_PER_ATB + (size_t)(31 - __builtin_clz(st.kept));
            }
            kept_any |= st.has_mark;
            freeing = st.freeing_out;
        }
        b = full * BLOCKS_PER_ATB;
        for (; b <= last && b < nb; ++b) {
            switch (atb_get(a, b)) {
                case AT_MARK:
                    atb_set(a, b, AT_HEAD);
                    freeing = false;
                    kept_any = true;
                    highest_kept = b;
                    break;
                case AT_HEAD:
                    atb_set(a, b, AT_FREE);
                    bit_clear(a->gc_finaliser_table_start, b);
                    bit_clear(a->gc_collect_table_start, b);
                    freeing = true;
                    break;
                case AT_TAIL:
                    if (freeing) {
                        atb_set(a, b, AT_FREE);
                    } else {
                        highest_kept = b;
                    }
                    break;
                default:
                    freeing = false;
                    break;
            }
        }
        a->gc_last_used_block = highest_kept;
        if (!kept_any && a != first_area()) {
            // An added area that holds nothing goes back to the port allocator;
            // its record lives at the start of its own memory.
            prev->next = next;
            port_free(a);
            removed_any = true;
        } else {
            prev = a;
        }
        a = next;
    }
    if (removed_any) {
        update_pool_bounds();
    }
}

}  // namespace

void gc_init(void *start, void *end) {
    area_setup(first_area(), start, end);
    VR_STATE_THREAD(gc_lock_depth) = 0;
    VR_STATE_MEM(gc_stack_overflow) = 0;
    VR_STATE_MEM(gc_last_free_area) = first_area();
    VR_STATE_MEM(gc_auto_collect_enabled) = 1;
    update_pool_bounds();
}

void gc_deinit(void) {
    if (!heap_exists()) {
        return;
    }
    gc_sweep_all();
    memset(first_area(), 0, sizeof(area_t));
    VR_STATE_MEM(gc_last_free_area) = nullptr;
    update_pool_bounds();
}

void gc_add(void *start, void *end) {
    area_t *a = (area_t *)start;
    area_setup(a, (uint8_t *)start + sizeof(area_t), end);
    area_t *tail = first_area();
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    tail->next = a;
    update_pool_bounds();
}

void gc_lock(void) { VR_STATE_THREAD(gc_lock_depth) += GC_LOCK_STEP; }
void gc_unlock(void) {
    assert(VR_STATE_THREAD(gc_lock_depth) >= GC_LOCK_STEP);
    VR_STATE_THREAD(gc_lock_depth) -= GC_LOCK_STEP;
}
bool gc_is_locked(void) { return VR_STATE_THREAD(gc_lock_depth) != 0; }
bool gc_alloc_possible(void) { return heap_exists(); }
bool gc_ptr_on_heap(const void *ptr) { return area_of((uintptr_t)ptr) != nullptr; }

size_t gc_get_max_new_split(void) { return port_heap_get_largest_free_size(); }

void gc_collect_start(void) {
    if (VR_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) {
        gc_fault("collection started while one runs");
    }
    VR_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    VR_STATE_MEM(gc_stack_overflow) = 0;

    // The interpreter state from thread.dict_locals up to vm.qstr_last_chunk.
    const uint8_t *from = (const uint8_t *)&vr_state_ctx.thread.dict_locals;
    const uint8_t *to = (const uint8_t *)&vr_state_ctx.vm.qstr_last_chunk;
    gc_collect_root_words((const uint32_t *)from, (size_t)(to - from) / sizeof(uint32_t));

    // Frames on the Python stack.
    if (VR_STATE_THREAD(pystack_start) != nullptr) {
        const uint8_t *ps = VR_STATE_THREAD(pystack_start);
        const uint8_t *pc = VR_STATE_THREAD(pystack_cur);
        gc_collect_root_words((const uint32_t *)ps, (size_t)(pc - ps) / sizeof(uint32_t));
    }
}

void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        mark_word((uintptr_t)ptrs[i]);
    }
}

// Conservative scans read stack frames and records word by word, including
// bytes the sanitizer considers out of bounds (redzones between locals).
[[gnu::no_sanitize_address]] void gc_collect_root_words(const uint32_t *words, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        mark_word(words[i]);
    }
}

void gc_collect_ptr(void *ptr) { mark_word((uintptr_t)ptr); }

// Every word between the register array and the stack top is a root, including
// the slots of live frames that their function has not written yet. Those hold
// whatever an earlier, deeper call left there: after compiling, the saved
// registers and spills of the parser and compiler, many of them addresses of
// blocks that are free now and will be reused. A frame created over them (the
// module's interpreter loop lives for the whole run) would keep whatever object
// next takes such a block alive for good, and with it, for a large object, a
// whole added heap area.
//
// Under the address sanitizer the buffer must be an ordinary stack array too
// (no redzones, no fake stack), or it would not cover the real stack.
[[gnu::noinline, gnu::no_sanitize_address]] void gc_scrub_stack(void) {
    size_t limit = VR_STATE_THREAD(stack_limit);
    if (limit != 0 && vr_stack_usage() + 2 * GC_SCRUB_STACK_BYTES >= limit) {
        return;
    }
    // Volatile stores: the compiler must not drop them as dead, nor turn them
    // into a memset call the sanitizer would check against stale poisoning.
    uintptr_t buf[GC_SCRUB_STACK_BYTES / sizeof(uintptr_t)];
    volatile uintptr_t *w = buf;
    for (size_t i = 0; i < VR_ARRAY_SIZE(buf); ++i) {
        w[i] = 0;
    }
}

namespace {

void collect_finish(bool keep_finalised) {
    if (!heap_exists()) {
        // A collection between runs has nothing to sweep, and must not make the
        // missing heap look present to gc_alloc.
        VR_STATE_THREAD(gc_lock_depth) &= (uint16_t)~GC_COLLECT_FLAG;
        return;
    }
    drain_mark_overflow();
    run_finalisers(keep_finalised);
    sweep();
    VR_STATE_MEM(gc_last_free_area) = first_area();
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        a->gc_last_free_atb_index = 0;
        set_run_hints(a, 0);
    }
    VR_STATE_THREAD(gc_lock_depth) &= (uint16_t)~GC_COLLECT_FLAG;
#if VIREO_CHECK_PTRS
    gc_check_heap();
#endif
}

}  // namespace

void gc_collect_end(void) { collect_finish(true); }

// Teardown: nothing is marked, so every object is finalised and freed.
void gc_sweep_all(void) {
    if (!heap_exists()) {
        return;
    }
    if (VR_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) {
        gc_fault("collection started while one runs");
    }
    VR_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    VR_STATE_MEM(gc_stack_overflow) = 0;
    collect_finish(false);
}

size_t gc_fail_countdown = 0;

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    size_t n_blocks = (n_bytes + VR_BYTES_PER_BLOCK - 1) / VR_BYTES_PER_BLOCK;
    if (n_blocks == 0 || n_bytes > SIZE_MAX - VR_BYTES_PER_BLOCK) {
        return nullptr;
    }
    if (VR_UNLIKELY(gc_fail_countdown != 0) && --gc_fail_countdown == 0) {
        return nullptr;
    }
    if (VR_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (VR_STATE_MEM(gc_last_free_area) == nullptr) {
#if GC_HAVE_SAFE_MODE
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
#else
        gc_fault("allocation while no heap exists");
#endif
    }
    bool collected = !VR_STATE_MEM(gc_auto_collect_enabled);
    bool grown = false;
#if VIREO_GC_STRESS
    if (!collected) {
        gc_collect();
    }
#endif

    for (;;) {
        for (area_t *a = VR_STATE_MEM(gc_last_free_area); a != nullptr; a = a->next) {
            size_t atb_len = a->gc_alloc_table_byte_len;
            size_t from = a->gc_last_free_atb_index;
            size_t hint_class = n_blocks > 1 ? run_hint_class(n_blocks) : 0;
            if (n_blocks > 1 && a->gc_last_free_run_atb_index[hint_class] > from) {
                from = a->gc_last_free_run_atb_index[hint_class];
            }
            size_t first_run = atb_len;
            size_t start = find_free_run(a, from, n_blocks, n_blocks > 1 ? gc_run_hint_sizes[hint_class] : 2,
                &first_run);
            if (n_blocks > 1) {
                a->gc_last_free_run_atb_index[hint_class] = first_run;
            }
            if (start == SIZE_MAX) {
                if (n_blocks == 1) {
                    // No single block is free here: later searches skip this area.
                    a->gc_last_free_atb_index = atb_len;
                    set_run_hints(a, atb_len);
                }
                continue;
            }
            size_t e = start + n_blocks - 1;
            if (n_blocks == 1) {
                VR_STATE_MEM(gc_last_free_area) = a;
                a->gc_last_free_atb_index = (e + 1) / BLOCKS_PER_ATB;
            }
            if (e > a->gc_last_used_block) {
                a->gc_last_used_block = e;
            }
            atb_set(a, start, AT_HEAD);
            for (size_t b = start + 1; b <= e; ++b) {
                atb_set(a, b, AT_TAIL);
            }
            uint8_t *p = block_ptr(a, start);
            memset(p, 0, n_blocks * VR_BYTES_PER_BLOCK);
            if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
                bit_set(a->gc_finaliser_table_start, start);
            }
            if (alloc_flags & GC_ALLOC_FLAG_NO_SCAN) {
                bit_clear(a->gc_collect_table_start, start);
            } else {
                bit_set(a->gc_collect_table_start, start);
            }
            return p;
        }
        if (!collected) {
            gc_collect();
            collected = true;
            continue;
        }
        if (grown) {
            return nullptr;
        }
        size_t needed = compute_heap_size(n_blocks);
        size_t available = gc_get_max_new_split();
        if (needed > available) {
            return nullptr;
        }
        size_t total_blocks = 0;
        for (area_t *a = first_area(); a != nullptr; a = a->next) {
            total_blocks += area_blocks(a);
        }
        size_t size = compute_heap_size(total_blocks);
        if (size < needed) {
            size = needed;
        }
        if (size > available) {
            size = available;
        }
        void *mem = port_malloc(size, false);
        if (mem == nullptr) {
            return nullptr;
        }
        gc_add(mem, (uint8_t *)mem + size);
        grown = true;
        collected = true;
    }
}

void gc_free(void *ptr) {
    if (ptr == nullptr || VR_STATE_THREAD(gc_lock_depth) >= GC_LOCK_STEP) {
        return;
    }
    area_t *a = area_of((uintptr_t)ptr);
    if (a == nullptr || ((uintptr_t)ptr & (VR_BYTES_PER_BLOCK - 1)) != 0) {
        gc_fault("free of a pointer that is not a heap block");
    }
    size_t b = block_of(a, (uintptr_t)ptr);
    unsigned at = atb_get(a, b);
    bool collecting = (VR_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) != 0;
    if (!(at == AT_HEAD || (collecting && at == AT_MARK))) {
        gc_fault("free of a block that is not a head");
    }
    bit_clear(a->gc_finaliser_table_start, b);
    size_t nb = area_blocks(a);
    atb_set(a, b, AT_FREE);
    for (size_t t = b + 1; t < nb && atb_get(a, t) == AT_TAIL; ++t) {
        atb_set(a, t, AT_FREE);
    }
    gc_free_blocks_hint(a, b);
}

size_t gc_nbytes(const void *ptr) {
    area_t *a = area_of((uintptr_t)ptr);
    if (a == nullptr || ((uintptr_t)ptr & (VR_BYTES_PER_BLOCK - 1)) != 0) {
        return 0;
    }
    size_t b = block_of(a, (uintptr_t)ptr);
    unsigned at = atb_get(a, b);
    if (at != AT_HEAD && at != AT_MARK) {
        return 0;
    }
    size_t nb = area_blocks(a);
    size_t n = 1;
    while (b + n < nb && atb_get(a, b + n) == AT_TAIL) {
        ++n;
    }
    return n * VR_BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (VR_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    area_t *a = area_of((uintptr_t)ptr);
    if (a == nullptr || ((uintptr_t)ptr & (VR_BYTES_PER_BLOCK - 1)) != 0) {
        gc_fault("realloc of a pointer that is not a heap block");
    }
    size_t b = block_of(a, (uintptr_t)ptr);
    if (atb_get(a, b) != AT_HEAD) {
        gc_fault("realloc of a block that is not a head");
    }
    if (n_bytes > SIZE_MAX - VR_BYTES_PER_BLOCK) {
        return nullptr;
    }
    size_t new_blocks = (n_bytes + VR_BYTES_PER_BLOCK - 1) / VR_BYTES_PER_BLOCK;

    // Count the block's own length, then the free blocks after it, but only
    // within this area: the next area's pool is not contiguous with this one.
    size_t nb = area_blocks(a);
    size_t n_blocks = 1;
    while (b + n_blocks < nb && atb_get(a, b + n_blocks) == AT_TAIL) {
        ++n_blocks;
    }
    size_t n_free = 0;
    while (n_blocks + n_free < new_blocks && b + n_blocks + n_free < nb &&
           atb_get(a, b + n_blocks + n_free) == AT_FREE) {
        ++n_free;
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        for (size_t t = b + new_blocks; t < b + n_blocks; ++t) {
            atb_set(a, t, AT_FREE);
        }
        gc_free_blocks_hint(a, b + new_blocks);
        return ptr;
    }
    if (n_blocks + n_free >= new_blocks) {
        for (size_t t = b + n_blocks; t < b + new_blocks; ++t) {
            assert(atb_get(a, t) == AT_FREE);
            atb_set(a, t, AT_TAIL);
        }
        if (b + new_blocks - 1 > a->gc_last_used_block) {
            a->gc_last_used_block = b + new_blocks - 1;
        }
        memset((uint8_t *)ptr + n_blocks * VR_BYTES_PER_BLOCK, 0, (new_blocks - n_blocks) * VR_BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(a->gc_finaliser_table_start, b)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(a->gc_collect_table_start, b)) {
        flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    // `ptr` stays on this frame, so a collection inside gc_alloc keeps it.
    void *volatile old = ptr;
    void *np = gc_alloc(n_bytes, flags);
    if (np == nullptr) {
        return nullptr;
    }
    memcpy(np, old, n_blocks * VR_BYTES_PER_BLOCK);
    gc_free(old);
    return np;
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    if (!heap_exists()) {
        info->max_new_split = gc_get_max_new_split();
        return;
    }
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        size_t nb = area_blocks(a);
        info->total += (size_t)(a->gc_pool_end - a->gc_pool_start);
        size_t run_free = 0;
        size_t run_alloc = 0;
        auto end_alloc = [&]() {
            if (run_alloc == 1) {
                info->num_1block += 1;
            } else if (run_alloc == 2) {
                info->num_2block += 1;
            }
            if (run_alloc > info->max_block) {
                info->max_block = run_alloc;
            }
            run_alloc = 0;
        };
        for (size_t b = 0; b < nb; ++b) {
            unsigned at = atb_get(a, b);
            if (at == AT_FREE) {
                end_alloc();
                info->free += VR_BYTES_PER_BLOCK;
                if (++run_free > info->max_free) {
                    info->max_free = run_free;
                }
                continue;
            }
            run_free = 0;
            info->used += VR_BYTES_PER_BLOCK;
            if (at == AT_TAIL) {
                run_alloc += 1;
            } else {
                end_alloc();
                run_alloc = 1;
            }
        }
        end_alloc();
    }
    info->max_new_split = gc_get_max_new_split();
}

void gc_dump_info(void) {
    gc_info_t info;
    gc_info(&info);
    vr_printf(&vr_plat_print, "GC: total: %u, used: %u, free: %u, max new split: %u\n", (unsigned)info.total,
        (unsigned)info.used, (unsigned)info.free, (unsigned)info.max_new_split);
    vr_printf(&vr_plat_print, " No. of 1-blocks: %u, 2-blocks: %u, max blk sz: %u, max free sz: %u\n",
        (unsigned)info.num_1block, (unsigned)info.num_2block, (unsigned)info.max_block, (unsigned)info.max_free);
}

void gc_check_heap(void) {
    if (!heap_exists()) {
        return;
    }
    for (area_t *a = first_area(); a != nullptr; a = a->next) {
        if (a->gc_pool_start < a->gc_collect_table_start || a->gc_pool_end < a->gc_pool_start ||
            ((uintptr_t)a->gc_pool_start & (VR_BYTES_PER_BLOCK - 1)) != 0 ||
            (size_t)(a->gc_pool_end - a->gc_pool_start) != area_blocks(a) * VR_BYTES_PER_BLOCK) {
            gc_fault("corrupt area record");
        }
        size_t nb = area_blocks(a);
        bool in_alloc = false;
        bool collecting = (VR_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) != 0;
        for (size_t b = 0; b < nb; ++b) {
            unsigned at = atb_get(a, b);
            if (at == AT_TAIL && !in_alloc) {
                gc_fault("tail block without a head");
            }
            if (at == AT_MARK && !collecting) {
                gc_fault("marked block outside a collection");
            }
            if (at != AT_FREE && b > a->gc_last_used_block) {
                gc_fault("block in use beyond the last used block");
            }
            if (at == AT_FREE && bit_get(a->gc_finaliser_table_start, b)) {
                gc_fault("finaliser bit on a free block");
            }
            if (at == AT_TAIL && bit_get(a->gc_finaliser_table_start, b)) {
                gc_fault("finaliser bit on a tail block");
            }
            in_alloc = at != AT_FREE;
        }
        if (a->gc_last_free_atb_index > a->gc_alloc_table_byte_len) {
            gc_fault("allocation hint beyond the table");
        }
        for (size_t k = 0; k < N_RUN_HINTS; ++k) {
            if (a->gc_last_free_run_atb_index[k] > a->gc_alloc_table_byte_len) {
                gc_fault("allocation hint beyond the table");
            }
        }
    }
}

namespace {
gc_root_hook_t *root_hooks;
}

void gc_register_root_hook(gc_root_hook_t *hook) {
    for (gc_root_hook_t *h = root_hooks; h != nullptr; h = h->next) {
        if (h == hook) {
            return;
        }
    }
    hook->next = root_hooks;
    root_hooks = hook;
}

void gc_collect_root_hooks(void) {
    for (gc_root_hook_t *h = root_hooks; h != nullptr; h = h->next) {
        h->collect();
    }
}
