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
// Sets the entries of blocks [b, e) to v (AT_FREE or AT_TAIL): whole table
// bytes in the middle at once.
inline void atb_fill(area_t *a, size_t b, size_t e, unsigned v) {
    for (; b < e && b % BLOCKS_PER_ATB != 0; ++b) {
        atb_set(a, b, v);
    }
    size_t whole_end = e / BLOCKS_PER_ATB;
    if (b / BLOCKS_PER_ATB < whole_end) {
        memset(a->gc_alloc_table_start + b / BLOCKS_PER_ATB, v == AT_TAIL ? ALL_TAILS : 0, whole_end - b / BLOCKS_PER_ATB);
        b = whole_end * BLOCKS_PER_ATB;
    }
    for (; b < e; ++b) {
        atb_set(a, b, v);
    }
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
// (pools_hi - pools_lo) / 16, 0 while no heap exists; and the area itself
// while the heap has only one.
uintptr_t pools_span_blocks;
vr_state_mem_area_t *single_area;
// The area of the last pointer area_of found: a scan meets runs of pointers
// into the same area, and a grown heap has several. Reset with the bounds.
vr_state_mem_area_t *last_hit_area;

void update_pool_bounds() {
    last_hit_area = nullptr;
    pools_lo = UINTPTR_MAX;
    pools_hi = 0;
    pools_span_blocks = 0;
    single_area = nullptr;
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
    pools_span_blocks = (pools_hi - pools_lo) / VR_BYTES_PER_BLOCK;
    if (VR_STATE_MEM(area).next == nullptr) {
        single_area = &VR_STATE_MEM(area);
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

// Given one bit per free block (bit 2j for block j of a 32-block stretch),
// the bits of the blocks where a run of k (1 to 32) free blocks starts that
// lies inside the stretch: runs of a and of b, the second starting a blocks
// on, make a run of a + b, so k is built from its binary digits.
inline uint64_t free_runs(uint64_t free_mask, size_t k) {
    uint64_t runs = 0x5555555555555555ull;
    size_t have = 0;          // length of the runs in `runs`
    uint64_t pow = free_mask; // runs of pow_len
    size_t pow_len = 1;
    for (;;) {
        if (k & 1) {
            runs &= pow >> (2 * have);
            have += pow_len;
        }
        k >>= 1;
        if (k == 0) {
            return runs;
        }
        pow &= pow >> (2 * pow_len);
        pow_len *= 2;
    }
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
            // Four or more blocks: a run continuing from before this stretch
            // (ending at its first used block) comes first, then runs that
            // lie inside it (none for more than 32 blocks), then one that
            // starts at its free end and continues into the next stretch.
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
            if (n <= 8 * BLOCKS_PER_ATB) {
                uint64_t min_runs = 0;
                if (pair == len) {
                    min_runs = free_runs(free_mask, min_run);
                    if (min_runs != 0) {
                        pair = i + (size_t)__builtin_ctzll(min_runs) / 8;
                    }
                }
                uint64_t fit = n == min_run && min_runs != 0 ? min_runs : free_runs(free_mask, n);
                if (fit != 0) {
                    *first_run = pair;
                    return i * BLOCKS_PER_ATB + (size_t)__builtin_ctzll(fit) / 2;
                }
            }
            run = trail;
            i += 8;
            continue;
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

// Marking. A word is a candidate only if it is a 16-aligned address inside
// the pools' span: with d = word - pools_lo rotated right by four bits (the
// alignment bits land on top), one unsigned comparison with the span's block
// count tests both, and for a heap of one area the result is the block index.
inline uintptr_t span_block(uintptr_t word, uintptr_t lo) {
    uintptr_t d = word - lo;
    return (d >> 4) | (d << (sizeof(uintptr_t) * 8 - 4));
}

inline uintptr_t min4(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    uintptr_t ab = a < b ? a : b;
    uintptr_t cd = c < d ? c : d;
    return ab < cd ? ab : cd;
}

// What a marking loop keeps in registers: the scan bounds, and for a heap of
// one area its table (the common case: no area record to look up per hit).
struct mark_ctx_t {
    uintptr_t lo;
    uintptr_t span;
    area_t *single;
};

inline mark_ctx_t mark_ctx() { return mark_ctx_t{pools_lo, pools_span_blocks, single_area}; }

// Whether any of four 32-bit words is a candidate. The pools lie below 4 GB
// (every address a word can hold does), so the test works in 32-bit lanes:
// a word below lo wraps to at least 2^32 - lo, which is past the span. Where
// the target has 128-bit vectors the four are tested at once.
#if defined(__SSE2__) || defined(__ARM_NEON)
typedef uint32_t u32x4_t __attribute__((vector_size(16)));
typedef uint32_t u32x4_unaligned_t __attribute__((vector_size(16), aligned(4), may_alias));
[[gnu::always_inline]] inline bool any_candidate4(const uint32_t *w, const mark_ctx_t &c) {
    u32x4_t v = *(const u32x4_unaligned_t *)w;
    v -= (uint32_t)c.lo;
    v = (v >> 4) | (v << 28);
    u32x4_t hit = (u32x4_t)(v < (uint32_t)c.span);
    return (hit[0] | hit[1] | hit[2] | hit[3]) != 0;
}
#else
[[gnu::always_inline]] inline bool any_candidate4(const uint32_t *w, const mark_ctx_t &c) {
    return min4(span_block(w[0], c.lo), span_block(w[1], c.lo), span_block(w[2], c.lo), span_block(w[3], c.lo)) <
        c.span;
}
#endif

// A block found by the marker; area null: none. A value rather than out
// parameters: the root scans do not run under the address sanitizer, and a
// local whose address is taken would get scope poisoning there that nothing
// clears when the scan returns, which a later frame at that depth trips over.
struct marked_t {
    area_t *area;
    size_t block;
};

// Marks the block of candidate rel (span_block result below span) if it is an
// unmarked head.
template <bool SINGLE>
[[gnu::always_inline]] inline marked_t mark_block(const mark_ctx_t &c, uintptr_t rel) {
    area_t *a;
    size_t b;
    if constexpr (SINGLE) {
        a = c.single;
        b = rel;
    } else {
        uintptr_t p = c.lo + rel * VR_BYTES_PER_BLOCK;
        a = area_of(p);
        if (a == nullptr) {
            return marked_t{nullptr, 0};  // between two areas
        }
        b = block_of(a, p);
    }
    uint8_t *t = &a->gc_alloc_table_start[b / BLOCKS_PER_ATB];
    unsigned sh = 2 * (b % BLOCKS_PER_ATB);
    unsigned v = *t;
    if (((v >> sh) & 3u) != AT_HEAD) {
        return marked_t{nullptr, 0};
    }
    *t = (uint8_t)(v | (AT_TAIL << sh));  // head -> marked head
    return marked_t{a, b};
}

inline bool scanned(const area_t *a, size_t b) { return bit_get(a->gc_collect_table_start, b); }

// Head plus tails of the allocation starting at block. The tails in the head's
// own table byte are counted with one test, then whole table bytes of four
// tails, then those at the start of the byte that ends the run. The table
// length is a multiple of four blocks, so every byte looked at is whole.
inline size_t block_run_length(const area_t *area, size_t block) {
    const size_t limit = area_blocks(area);
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t b = block + 1;
    if (b % BLOCKS_PER_ATB != 0) {
        // Entries after the head in its byte; a tail becomes 0 in x.
        unsigned sh = 2 * (unsigned)(b % BLOCKS_PER_ATB);
        unsigned x = ((unsigned)atb[b / BLOCKS_PER_ATB] ^ ALL_TAILS) >> sh;
        if (x != 0) {
            return 1 + (size_t)__builtin_ctz(x) / 2;
        }
        b += BLOCKS_PER_ATB - b % BLOCKS_PER_ATB;
    }
    while (b < limit && atb[b / BLOCKS_PER_ATB] == ALL_TAILS) {
        b += BLOCKS_PER_ATB;
    }
    if (b < limit) {
        unsigned x = (unsigned)atb[b / BLOCKS_PER_ATB] ^ ALL_TAILS;
        b += (size_t)__builtin_ctz(x) / 2;
    }
    return b - block;
}

template <bool SINGLE, typename F>
[[gnu::always_inline]] inline void mark_candidate(const mark_ctx_t &c, uintptr_t rel, F on_child) {
    if (rel < c.span) {
        marked_t m = mark_block<SINGLE>(c, rel);
        if (m.area != nullptr && scanned(m.area, m.block)) {
            on_child(m.area, m.block);
        }
    }
}

// Marks the candidates among the words of one allocation; on_child(area,
// block) gets each newly marked child whose contents are scanned. A block is
// four words, and most words are no candidates (small ints, interned strings,
// pointers off the heap), so a block's four are tested with one branch.
template <bool SINGLE, typename F>
[[gnu::always_inline]] inline void scan_block(const mark_ctx_t &c, area_t *area, size_t block, F &&on_child) {
    size_t n = block_run_length(area, block);
    // Blocks hold both 32-bit object words and (on the host) 8-byte pointers
    // below 4 GB, whose low half is the address: scanning 32-bit words finds
    // both.
    const uint32_t *w = (const uint32_t *)block_ptr(area, block);
    const uint32_t *end = w + n * (VR_BYTES_PER_BLOCK / sizeof(uint32_t));
    for (; w < end; w += 4) {
        if (VR_LIKELY(!any_candidate4(w, c))) {
            continue;
        }
        mark_candidate<SINGLE>(c, span_block(w[0], c.lo), on_child);
        mark_candidate<SINGLE>(c, span_block(w[1], c.lo), on_child);
        mark_candidate<SINGLE>(c, span_block(w[2], c.lo), on_child);
        mark_candidate<SINGLE>(c, span_block(w[3], c.lo), on_child);
    }
}

// The lowest and highest address of a block whose children a full mark stack
// left unvisited: the overflow rescan looks at marked blocks in that range only.
uintptr_t overflow_lo = UINTPTR_MAX;
uintptr_t overflow_hi;

inline void note_overflow(area_t *a, size_t b) {
    uintptr_t p = (uintptr_t)block_ptr(a, b);
    VR_STATE_MEM(gc_stack_overflow) = 1;
    if (p < overflow_lo) {
        overflow_lo = p;
    }
    if (p > overflow_hi) {
        overflow_hi = p;
    }
}

// Depth-first over the 64-entry mark stack from a marked head. A child whose
// contents are not scanned has nothing to visit and is only marked, so it
// never takes a stack entry. A child met while the stack is full is scanned
// on the spot, one level deep (the wide case: a list of many strings, whose
// own children are raw bytes); only its scanned children are then left
// marked with their children unvisited, for the rescan in gc_collect_end.
template <bool SINGLE>
void mark_subtree_in(const mark_ctx_t c, area_t *area, size_t block) {
    size_t *block_stack = VR_STATE_MEM(gc_block_stack);
    area_t **area_stack = VR_STATE_MEM(gc_area_stack);
    size_t sp = 0;
    for (;;) {
        scan_block<SINGLE>(c, area, block, [&](area_t *ca, size_t cb) __attribute__((always_inline)) {
            if (VR_LIKELY(sp < VR_GC_STACK_SIZE)) {
                block_stack[sp] = cb;
                area_stack[sp] = ca;
                ++sp;
            } else {
                scan_block<SINGLE>(c, ca, cb, [](area_t *ga, size_t gb) { note_overflow(ga, gb); });
            }
        });
        if (sp == 0) {
            return;
        }
        --sp;
        block = block_stack[sp];
        area = area_stack[sp];
    }
}

// Visits the children of a marked head.
void mark_subtree(area_t *area, size_t block) {
    if (!scanned(area, block)) {
        return;
    }
    mark_ctx_t c = mark_ctx();
    if (c.single != nullptr) {
        mark_subtree_in<true>(c, area, block);
    } else {
        mark_subtree_in<false>(c, area, block);
    }
}

// Roots: every word that is the start of an unmarked head marks it and what
// it reaches. Stack frames are read whole, redzones included.
template <bool SINGLE, typename W>
[[gnu::no_sanitize_address]] void mark_roots_in(const mark_ctx_t c, const W *words, size_t n) {
    auto visit = [&](area_t *a, size_t b) __attribute__((always_inline)) { mark_subtree_in<SINGLE>(c, a, b); };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uintptr_t r0, r1, r2, r3;
        if constexpr (sizeof(W) == sizeof(uint32_t)) {
            if (VR_LIKELY(!any_candidate4((const uint32_t *)&words[i], c))) {
                continue;
            }
        }
        r0 = span_block((uintptr_t)words[i], c.lo);
        r1 = span_block((uintptr_t)words[i + 1], c.lo);
        r2 = span_block((uintptr_t)words[i + 2], c.lo);
        r3 = span_block((uintptr_t)words[i + 3], c.lo);
        if constexpr (sizeof(W) != sizeof(uint32_t)) {
            if (VR_LIKELY(min4(r0, r1, r2, r3) >= c.span)) {
                continue;
            }
        }
        mark_candidate<SINGLE>(c, r0, visit);
        mark_candidate<SINGLE>(c, r1, visit);
        mark_candidate<SINGLE>(c, r2, visit);
        mark_candidate<SINGLE>(c, r3, visit);
    }
    for (; i < n; ++i) {
        mark_candidate<SINGLE>(c, span_block((uintptr_t)words[i], c.lo), visit);
    }
}

template <typename W>
[[gnu::no_sanitize_address]] void mark_roots(const W *words, size_t n) {
    mark_ctx_t c = mark_ctx();
    if (c.single != nullptr) {
        mark_roots_in<true>(c, words, n);
    } else {
        mark_roots_in<false>(c, words, n);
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
    // A run of class k containing first_freed starts at or after block
    // first_freed - (size - 1); its hint can move only if it lies beyond that
    // block's table byte. The largest such class decides, so look from the top.
    size_t longest = 0;
    for (size_t k = N_RUN_HINTS; k-- > 0;) {
        size_t h = a->gc_last_free_run_atb_index[k];
        if (h != 0 && first_freed + 1 < h * BLOCKS_PER_ATB + gc_run_hint_sizes[k]) {
            longest = gc_run_hint_sizes[k];
            break;
        }
    }
    if (longest == 0) {
        return;
    }
    // The free blocks before and after, as far as `longest` reaches; a table
    // byte of four free blocks is one step when all four are within reach.
    size_t nb = area_blocks(a);
    const uint8_t *t = a->gc_alloc_table_start;
    size_t lo = first_freed;
    while (lo > 0 && first_freed - lo < longest) {
        if (lo % BLOCKS_PER_ATB == 0 && first_freed - lo + BLOCKS_PER_ATB <= longest && t[lo / BLOCKS_PER_ATB - 1] == 0) {
            lo -= BLOCKS_PER_ATB;
        } else if (atb_get(a, lo - 1) == AT_FREE) {
            --lo;
        } else {
            break;
        }
    }
    size_t hi = first_freed;
    while (hi < nb && hi - lo < longest) {
        if (hi % BLOCKS_PER_ATB == 0 && hi + BLOCKS_PER_ATB - lo <= longest && t[hi / BLOCKS_PER_ATB] == 0) {
            hi += BLOCKS_PER_ATB;
        } else if (atb_get(a, hi) == AT_FREE) {
            ++hi;
        } else {
            break;
        }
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
// mark stack: each pass re-traverses the marked heads in the range noted by
// the overflows since the previous pass (found 32 per table word), until a
// pass overflows no more.
void drain_mark_overflow() {
    constexpr uint64_t L = 0x5555555555555555ull;
    while (VR_STATE_MEM(gc_stack_overflow)) {
        VR_STATE_MEM(gc_stack_overflow) = 0;
        uintptr_t lo = overflow_lo;
        uintptr_t hi = overflow_hi;
        overflow_lo = UINTPTR_MAX;
        overflow_hi = 0;
        for (area_t *a = first_area(); a != nullptr; a = a->next) {
            if (hi < (uintptr_t)a->gc_pool_start || lo >= (uintptr_t)a->gc_pool_end) {
                continue;
            }
            size_t b_lo = lo <= (uintptr_t)a->gc_pool_start ? 0 : block_of(a, lo);
            size_t b_hi = block_of(a, hi < (uintptr_t)a->gc_pool_end ? hi : (uintptr_t)a->gc_pool_end - 1);
            const uint8_t *atb = a->gc_alloc_table_start;
            // Whole table words from the one holding b_lo; the table length
            // is a multiple of 8 bytes only sometimes, so the last few bytes
            // are read one at a time.
            size_t len = a->gc_alloc_table_byte_len;
            for (size_t i = (b_lo / 32) * 8; i < len && i * BLOCKS_PER_ATB <= b_hi;) {
                uint64_t w;
                size_t bytes = len - i >= 8 ? 8 : len - i;
                w = 0;
                memcpy(&w, atb + i, bytes);
                uint64_t marks = w & (w >> 1) & L;
                while (marks != 0) {
                    size_t b = i * BLOCKS_PER_ATB + (size_t)__builtin_ctzll(marks) / 2;
                    marks &= marks - 1;
                    if (b >= b_lo && b <= b_hi) {
                        mark_subtree(a, b);
                    }
                }
                i += bytes;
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
        // Few objects have finalisers: skip 64 blocks per clear word of the
        // bitmap, eight per clear byte.
        const uint8_t *fin = a->gc_finaliser_table_start;
        for (size_t b = 0; b < end; ++b) {
            if (b % 64 == 0 && b + 64 <= nb) {
                uint64_t w;
                memcpy(&w, fin + b / 8, sizeof(w));
                if (w == 0) {
                    b += 63;
                    continue;
                }
            }
            if (b % 8 == 0 && fin[b / 8] == 0) {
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

// The sweep of eight table bytes (32 blocks) in word arithmetic, one bit
// per block at bit 2j: an unmarked head is freed, and so is every tail that
// follows a freed head (or, from bit 0 on, the object the previous word was
// freeing); the killed set spreads over runs of tails in five doubling steps.
struct sweep_word_t {
    uint64_t out;          // the new table word
    uint64_t kept;         // bit 2j: block j stays in use
    uint32_t freed_heads;  // bit j: block j was a head now freed
    bool has_mark;         // a marked head was kept
    bool freeing_out;      // the next word continues a freed object
};

inline sweep_word_t sweep_word(uint64_t w, bool freeing_in) {
    constexpr uint64_t L = 0x5555555555555555ull;
    uint64_t lo = w & L;
    uint64_t hi = (w >> 1) & L;
    uint64_t head = lo & ~hi;
    uint64_t mark = lo & hi;
    uint64_t tail = hi & ~lo;
    uint64_t killed = head | (freeing_in ? (tail & 1u) : 0u);
    uint64_t pass = tail;
    for (unsigned s = 2; s < 64; s *= 2) {
        killed |= (killed << s) & pass;
        pass &= pass << s;
    }
    sweep_word_t sw;
    // Killed entries become free, marked heads plain heads.
    sw.out = w & ~(killed | (killed << 1)) & ~(mark << 1);
    sw.kept = mark | (tail & ~killed);
    // The even bits of `head` packed into one bit per block.
    uint64_t x = head;
    x = (x | (x >> 1)) & 0x3333333333333333ull;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
    sw.freed_heads = (uint32_t)x;
    sw.has_mark = mark != 0;
    sw.freeing_out = ((killed >> 62) & 1u) != 0;
    return sw;
}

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
        // Every block after `last` is free, so whole table bytes up to the
        // one holding it are swept: first eight at a time, then one by one.
        const size_t n_bytes = last / BLOCKS_PER_ATB + 1 < nb / BLOCKS_PER_ATB ? last / BLOCKS_PER_ATB + 1 : nb / BLOCKS_PER_ATB;
        const size_t n_words = n_bytes / 8;
        for (size_t wi = 0; wi < n_words; ++wi) {
            uint64_t w;
            memcpy(&w, atb + 8 * wi, sizeof(w));
            if (w == 0) {
                freeing = false;
                continue;
            }
            sweep_word_t sw = sweep_word(w, freeing);
            memcpy(atb + 8 * wi, &sw.out, sizeof(sw.out));
            if (sw.freed_heads != 0) {
                // 32 blocks: four bytes of each bitmap.
                uint32_t bits;
                memcpy(&bits, a->gc_finaliser_table_start + 4 * wi, sizeof(bits));
                bits &= ~sw.freed_heads;
                memcpy(a->gc_finaliser_table_start + 4 * wi, &bits, sizeof(bits));
                memcpy(&bits, a->gc_collect_table_start + 4 * wi, sizeof(bits));
                bits &= ~sw.freed_heads;
                memcpy(a->gc_collect_table_start + 4 * wi, &bits, sizeof(bits));
            }
            if (sw.kept != 0) {
                highest_kept = 32 * wi + (size_t)(63 - __builtin_clzll(sw.kept)) / 2;
            }
            kept_any |= sw.has_mark;
            freeing = sw.freeing_out;
        }
        // The bytes of the finaliser and scan tables hold two table bytes'
        // worth of bits.
        for (size_t i = 8 * n_words; i < n_bytes; ++i) {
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
    overflow_lo = UINTPTR_MAX;
    overflow_hi = 0;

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

void gc_collect_root(void **ptrs, size_t len) { mark_roots((const uintptr_t *)ptrs, len); }

// Conservative scans read stack frames and records word by word, including
// bytes the sanitizer considers out of bounds (redzones between locals).
[[gnu::no_sanitize_address]] void gc_collect_root_words(const uint32_t *words, size_t n) { mark_roots(words, n); }

void gc_collect_ptr(void *ptr) {
    uintptr_t p = (uintptr_t)ptr;
    mark_roots(&p, 1);
}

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

namespace {

// The common end of every allocation: blocks start..start+n_blocks-1 are
// already in the table; bound the sweep, zero the memory, set the flag bits.
[[gnu::always_inline]] inline void *finish_alloc(area_t *a, size_t start, size_t n_blocks, unsigned alloc_flags) {
    size_t e = start + n_blocks - 1;
    if (e > a->gc_last_used_block) {
        a->gc_last_used_block = e;
    }
    uint8_t *p = block_ptr(a, start);
    memset(p, 0, n_blocks * VR_BYTES_PER_BLOCK);
    // A free block's finaliser bit is always clear (gc_free and the sweep
    // clear it); its scan bit may be left from an earlier object.
    uint8_t mask = (uint8_t)(1u << (start % 8));
    if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        a->gc_finaliser_table_start[start / 8] |= mask;
    }
    if (alloc_flags & GC_ALLOC_FLAG_NO_SCAN) {
        a->gc_collect_table_start[start / 8] &= (uint8_t)~mask;
    } else {
        a->gc_collect_table_start[start / 8] |= mask;
    }
    return p;
}

[[gnu::noinline]] void *gc_alloc_slow(size_t n_bytes, unsigned alloc_flags);

// Requests up to this many blocks try the window search in gc_alloc first.
constexpr size_t FAST_MAX_BLOCKS = 4;
static_assert(gc_run_hint_sizes[0] == 2 && gc_run_hint_sizes[1] == 4 && gc_run_hint_sizes[2] > FAST_MAX_BLOCKS);

// Most requests are objects of one to four blocks. Their first fit is found
// with mask tests on windows of eight table bytes (32 blocks) from the search
// hint on, each window starting seven bytes after the last: a run of at most
// four blocks spans at most two table bytes, so every run lies wholly inside
// some window, and the lowest run of the first window that has one is the
// first fit. The hints move as the general search would move them.

// The window at table byte pos: fills the fit (if any) into the table and
// gives its first block, or SIZE_MAX. f2 gets the window's pairs.
template <size_t N>
[[gnu::always_inline]] inline size_t take_in_window(area_t *a, size_t pos, uint64_t *f2_out) {
    uint8_t *atb = a->gc_alloc_table_start + pos;
    uint64_t w;
    memcpy(&w, atb, sizeof(w));
    // One bit per block (at bit 2j), set where a run of k free blocks starts.
    uint64_t f1 = ~(w | (w >> 1)) & 0x5555555555555555ull;
    uint64_t f2 = f1 & (f1 >> 2);
    uint64_t fit = N == 1 ? f1 : N == 2 ? f2 : N == 3 ? f2 & (f1 >> 4) : f2 & (f2 >> 4);
    *f2_out = f2;
    if (fit == 0) {
        return SIZE_MAX;
    }
    unsigned sh = (unsigned)__builtin_ctzll(fit);
    // Head, then tails (entry 2) for the other blocks.
    constexpr uint64_t run_bits = N == 1 ? 0x01 : N == 2 ? 0x09 : N == 3 ? 0x29 : 0xA9;
    w |= run_bits << sh;
    memcpy(atb, &w, sizeof(w));
    return pos * BLOCKS_PER_ATB + sh / 2;
}

constexpr size_t small_hint_class(size_t n) { return n < gc_run_hint_sizes[1] ? 0 : 1; }

// Sets the hint after taking blocks b.. at window pos; first_pair: where the
// first pair seen starts (for three blocks, whose class counts pairs).
template <size_t N>
[[gnu::always_inline]] inline void small_hint_after(area_t *a, size_t b, size_t first_pair) {
    if (N == 1) {
        a->gc_last_free_atb_index = (b + 1) / BLOCKS_PER_ATB;
    } else {
        // The first run of the class's least size (2 for 2 and 3 blocks, 4
        // for 4) starts at or before b.
        a->gc_last_free_run_atb_index[small_hint_class(N)] = N == 3 ? first_pair : b / BLOCKS_PER_ATB;
    }
}

// No fit from the hints to the end of the area: the hints say so.
template <size_t N>
[[gnu::noinline]] void small_not_found(area_t *a, size_t first_pair) {
    if (N == 1) {
        // No single block is free here: later searches skip this area.
        a->gc_last_free_atb_index = a->gc_alloc_table_byte_len;
        set_run_hints(a, a->gc_alloc_table_byte_len);
    } else {
        a->gc_last_free_run_atb_index[small_hint_class(N)] = first_pair;
    }
}

// The windows after the first, to the end of the area. Null: no fit from
// the hints on, which the hints then say.
template <size_t N>
[[gnu::noinline]] void *alloc_small_scan(area_t *a, size_t pos, size_t first_pair, unsigned alloc_flags) {
    const size_t len = a->gc_alloc_table_byte_len;
    for (;;) {
        pos += 7;
        bool last = pos + 8 >= len;
        if (last) {
            // The final window ends at the table's end; starting it before
            // the hint finds nothing new there (no fit lies before the hints).
            pos = len - 8;
        }
        uint64_t f2;
        size_t b = take_in_window<N>(a, pos, &f2);
        if (N == 3 && first_pair == len && f2 != 0) {
            first_pair = pos + (size_t)__builtin_ctzll(f2) / 8;
        }
        if (b != SIZE_MAX) {
            small_hint_after<N>(a, b, first_pair);
            return finish_alloc(a, b, N, alloc_flags);
        }
        if (last) {
            small_not_found<N>(a, first_pair);
            return nullptr;
        }
    }
}

// Where the search of an area starts: the larger of its hints for the size,
// and no later than the last window; SIZE_MAX when the area holds no window
// (*undecided: too small for one) or the hints are at its end.
template <size_t N>
[[gnu::always_inline]] inline size_t small_from(const area_t *a, bool *undecided) {
    const size_t len = a->gc_alloc_table_byte_len;
    size_t from = a->gc_last_free_atb_index;
    if (N > 1 && a->gc_last_free_run_atb_index[small_hint_class(N)] > from) {
        from = a->gc_last_free_run_atb_index[small_hint_class(N)];
    }
    if (VR_UNLIKELY(from + 8 > len)) {
        if (len < 8) {
            *undecided = true;
            return SIZE_MAX;
        }
        if (from >= len) {
            return SIZE_MAX;
        }
        // Starting the last window before the hint finds nothing new there
        // (no fit lies before the hints).
        from = len - 8;
    }
    return from;
}

// The rest of the search of area a after its first window (at `from`, or
// none: SIZE_MAX) had no fit, then the later areas, as the general search
// goes; a single block found in a later area moves the search's start area.
// Small areas (no window) and no fit anywhere: the general search.
template <size_t N>
[[gnu::noinline]] void *alloc_small_miss(area_t *a, size_t from, size_t first_pair, unsigned alloc_flags) {
    bool undecided = false;
    for (;;) {
        if (from == SIZE_MAX) {
            if (a->gc_alloc_table_byte_len < 8) {
                undecided = true;
            }
        } else if (from + 8 >= a->gc_alloc_table_byte_len) {
            small_not_found<N>(a, first_pair);
        } else {
            void *p = alloc_small_scan<N>(a, from, first_pair, alloc_flags);
            if (p != nullptr) {
                if (N == 1) {
                    VR_STATE_MEM(gc_last_free_area) = a;
                }
                return p;
            }
        }
        a = a->next;
        if (a == nullptr || undecided) {
            return gc_alloc_slow(N * VR_BYTES_PER_BLOCK, alloc_flags);
        }
        from = small_from<N>(a, &undecided);
        first_pair = a->gc_alloc_table_byte_len;
        if (from != SIZE_MAX) {
            uint64_t f2;
            size_t b = take_in_window<N>(a, from, &f2);
            if (N == 3 && f2 != 0) {
                first_pair = from + (size_t)__builtin_ctzll(f2) / 8;
            }
            if (b != SIZE_MAX) {
                small_hint_after<N>(a, b, first_pair);
                if (N == 1) {
                    VR_STATE_MEM(gc_last_free_area) = a;
                }
                return finish_alloc(a, b, N, alloc_flags);
            }
        }
    }
}

// The first window of the search's start area, inline; the rest out of line.
template <size_t N>
[[gnu::always_inline]] inline void *alloc_small(area_t *a, unsigned alloc_flags) {
    static_assert(N >= 1 && N <= FAST_MAX_BLOCKS);
    bool undecided = false;
    size_t from = small_from<N>(a, &undecided);
    if (VR_UNLIKELY(from == SIZE_MAX)) {
        return alloc_small_miss<N>(a, from, 0, alloc_flags);
    }
    uint64_t f2;
    size_t b = take_in_window<N>(a, from, &f2);
    size_t first_pair = N == 3 && f2 != 0 ? from + (size_t)__builtin_ctzll(f2) / 8 : a->gc_alloc_table_byte_len;
    if (VR_UNLIKELY(b == SIZE_MAX)) {
        return alloc_small_miss<N>(a, from, first_pair, alloc_flags);
    }
    small_hint_after<N>(a, b, first_pair);
    return finish_alloc(a, b, N, alloc_flags);
}

}  // namespace

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
#if !VIREO_GC_STRESS
    area_t *a = VR_STATE_MEM(gc_last_free_area);
    if (VR_LIKELY(n_bytes - 1 < FAST_MAX_BLOCKS * VR_BYTES_PER_BLOCK) && VR_LIKELY(a != nullptr) &&
        VR_LIKELY((gc_fail_countdown | VR_STATE_THREAD(gc_lock_depth)) == 0)) {
        switch ((n_bytes - 1) / VR_BYTES_PER_BLOCK) {
            case 0:
                return alloc_small<1>(a, alloc_flags);
            case 1:
                return alloc_small<2>(a, alloc_flags);
            case 2:
                return alloc_small<3>(a, alloc_flags);
            default:
                return alloc_small<4>(a, alloc_flags);
        }
    }
#endif
    return gc_alloc_slow(n_bytes, alloc_flags);
}

namespace {

void *gc_alloc_slow(size_t n_bytes, unsigned alloc_flags) {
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
            atb_set(a, start, AT_HEAD);
            atb_fill(a, start + 1, e + 1, AT_TAIL);
            return finish_alloc(a, start, n_blocks, alloc_flags);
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

}  // namespace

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
    atb_fill(a, b, b + block_run_length(a, b), AT_FREE);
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
    return block_run_length(a, b) * VR_BYTES_PER_BLOCK;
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
    size_t n_blocks = block_run_length(a, b);
    size_t n_free = 0;
    while (n_blocks + n_free < new_blocks && b + n_blocks + n_free < nb &&
           atb_get(a, b + n_blocks + n_free) == AT_FREE) {
        ++n_free;
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        atb_fill(a, b + new_blocks, b + n_blocks, AT_FREE);
        gc_free_blocks_hint(a, b + new_blocks);
        return ptr;
    }
    if (n_blocks + n_free >= new_blocks) {
        atb_fill(a, b + n_blocks, b + new_blocks, AT_TAIL);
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
