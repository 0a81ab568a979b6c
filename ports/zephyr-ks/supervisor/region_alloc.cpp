// First-fit allocator with boundary tags; see region_alloc.h.
#include "supervisor/region_alloc.h"

#include <cstring>

namespace {

constexpr size_t USED = 1;
constexpr size_t SIZE_MASK = ~(REGION_ALLOC_ALIGN - 1);
// A free block must hold its header and the two free-list links.
constexpr size_t MIN_BLOCK = 32;

}  // namespace

// Header of every block. prev_size lets a freed block find its lower neighbour
// without a footer; it is 0 for the first block.
struct region_alloc_block_t {
    size_t prev_size;
    size_t size_flags;  // total bytes including the header, plus USED
    // Present only while the block is free:
    region_alloc_block_t *next_free;
    region_alloc_block_t *prev_free;
};
static_assert(2 * sizeof(size_t) <= REGION_ALLOC_OVERHEAD, "the tags must fit the header");
static_assert(sizeof(region_alloc_block_t) <= 32, "a free block's links must fit the smallest block");

size_t region_alloc_bad_free_count;

namespace {

// The tags take 8 bytes on the board and 16 here; the header is padded to the
// alignment either way, and a free block's links sit where its payload would.
constexpr size_t HDR = REGION_ALLOC_OVERHEAD;

size_t blk_size(const region_alloc_block_t *b) { return b->size_flags & SIZE_MASK; }
bool blk_used(const region_alloc_block_t *b) { return b->size_flags & USED; }
region_alloc_block_t *blk_at(uint8_t *p) { return reinterpret_cast<region_alloc_block_t *>(p); }
region_alloc_block_t *blk_next(region_alloc_block_t *b) { return blk_at(reinterpret_cast<uint8_t *>(b) + blk_size(b)); }
void *payload(region_alloc_block_t *b) { return reinterpret_cast<uint8_t *>(b) + HDR; }
region_alloc_block_t *from_payload(const void *p) {
    return blk_at(const_cast<uint8_t *>(static_cast<const uint8_t *>(p)) - HDR);
}

void list_push(region_alloc_t *ra, region_alloc_block_t *b) {
    b->prev_free = nullptr;
    b->next_free = ra->free_list;
    if (ra->free_list) {
        ra->free_list->prev_free = b;
    }
    ra->free_list = b;
}

void list_remove(region_alloc_t *ra, region_alloc_block_t *b) {
    if (b->prev_free) {
        b->prev_free->next_free = b->next_free;
    } else {
        ra->free_list = b->next_free;
    }
    if (b->next_free) {
        b->next_free->prev_free = b->prev_free;
    }
}

// Total block size for a request, or 0 when the request cannot be met by any
// region (so huge sizes never wrap around).
size_t need_for(size_t size) {
    if (size > SIZE_MAX / 2) {
        return 0;
    }
    size_t n = (size + HDR + REGION_ALLOC_ALIGN - 1) & SIZE_MASK;
    return n < MIN_BLOCK ? MIN_BLOCK : n;
}

// Cuts b (used, `need` bytes wanted) and frees the tail when it is big enough
// to be a block of its own.
void split(region_alloc_t *ra, region_alloc_block_t *b, size_t need) {
    size_t have = blk_size(b);
    if (have - need < MIN_BLOCK) {
        return;
    }
    region_alloc_block_t *rest = blk_at(reinterpret_cast<uint8_t *>(b) + need);
    rest->prev_size = need;
    rest->size_flags = have - need;
    b->size_flags = need | USED;
    region_alloc_block_t *after = blk_next(rest);
    after->prev_size = blk_size(rest);
    // The tail may border a free block (when shrinking in place).
    if (!blk_used(after)) {
        list_remove(ra, after);
        rest->size_flags += blk_size(after);
        blk_next(rest)->prev_size = blk_size(rest);
    }
    list_push(ra, rest);
}

// True when p is the payload of a live block: walking the region is the only
// check that cannot be fooled by a stray pointer that happens to look like a
// header.
bool is_live_block(const region_alloc_t *ra, const void *p) {
    const uint8_t *q = static_cast<const uint8_t *>(p);
    if (q < ra->start + HDR || q >= ra->end || ((uintptr_t)q & (REGION_ALLOC_ALIGN - 1))) {
        return false;
    }
    for (uint8_t *a = ra->start; a < ra->end;) {
        region_alloc_block_t *b = blk_at(a);
        if (a + HDR == q) {
            return blk_used(b);
        }
        if (a + HDR > q) {
            return false;
        }
        a += blk_size(b);
    }
    return false;
}

}  // namespace

bool region_alloc_init(region_alloc_t *ra, void *base, size_t size) {
    uintptr_t lo = ((uintptr_t)base + REGION_ALLOC_ALIGN - 1) & SIZE_MASK;
    uintptr_t hi = ((uintptr_t)base + size) & SIZE_MASK;
    ra->start = ra->end = nullptr;
    ra->free_list = nullptr;
    if (size < REGION_ALLOC_MIN_REGION || hi < lo + HDR + MIN_BLOCK) {
        return false;
    }
    ra->start = reinterpret_cast<uint8_t *>(lo);
    ra->end = reinterpret_cast<uint8_t *>(hi - HDR);
    region_alloc_block_t *b = blk_at(ra->start);
    b->prev_size = 0;
    b->size_flags = (size_t)(ra->end - ra->start);
    // A used, empty block at the end stops coalescing there.
    region_alloc_block_t *sentinel = blk_at(ra->end);
    sentinel->prev_size = blk_size(b);
    sentinel->size_flags = USED;
    list_push(ra, b);
    return true;
}

void *region_alloc_malloc(region_alloc_t *ra, size_t size) {
    size_t need = need_for(size);
    if (need == 0) {
        return nullptr;
    }
    for (region_alloc_block_t *b = ra->free_list; b; b = b->next_free) {
        if (blk_size(b) >= need) {
            list_remove(ra, b);
            b->size_flags |= USED;
            split(ra, b, need);
            return payload(b);
        }
    }
    return nullptr;
}

void region_alloc_free(region_alloc_t *ra, void *ptr) {
    if (!ptr) {
        return;
    }
    if (!is_live_block(ra, ptr)) {
        ++region_alloc_bad_free_count;
        return;
    }
    region_alloc_block_t *b = from_payload(ptr);
    b->size_flags &= ~USED;
    region_alloc_block_t *next = blk_next(b);
    if (!blk_used(next)) {
        list_remove(ra, next);
        b->size_flags += blk_size(next);
    }
    if (b->prev_size) {
        region_alloc_block_t *prev = blk_at(reinterpret_cast<uint8_t *>(b) - b->prev_size);
        if (!blk_used(prev)) {
            list_remove(ra, prev);
            prev->size_flags += blk_size(b);
            b = prev;
        }
    }
    blk_next(b)->prev_size = blk_size(b);
    list_push(ra, b);
}

void *region_alloc_realloc(region_alloc_t *ra, void *ptr, size_t size) {
    if (!ptr) {
        return region_alloc_malloc(ra, size);
    }
    if (!is_live_block(ra, ptr)) {
        return nullptr;
    }
    size_t need = need_for(size);
    if (need == 0) {
        return nullptr;
    }
    region_alloc_block_t *b = from_payload(ptr);
    size_t have = blk_size(b);
    if (need <= have) {
        split(ra, b, need);
        return ptr;
    }
    // Grow in place into a free upper neighbour when it is large enough.
    region_alloc_block_t *next = blk_next(b);
    if (!blk_used(next) && have + blk_size(next) >= need) {
        list_remove(ra, next);
        b->size_flags += blk_size(next);
        blk_next(b)->prev_size = blk_size(b);
        split(ra, b, need);
        return ptr;
    }
    void *p = region_alloc_malloc(ra, size);
    if (!p) {
        return nullptr;
    }
    memcpy(p, ptr, have - HDR);
    region_alloc_free(ra, ptr);
    return p;
}

bool region_alloc_contains(const region_alloc_t *ra, const void *ptr) {
    const uint8_t *q = static_cast<const uint8_t *>(ptr);
    return ra->start && q >= ra->start && q < ra->end;
}

size_t region_alloc_largest_free(const region_alloc_t *ra) {
    size_t best = 0;
    for (region_alloc_block_t *b = ra->free_list; b; b = b->next_free) {
        if (blk_size(b) > best) {
            best = blk_size(b);
        }
    }
    return best ? best - HDR : 0;
}

size_t region_alloc_usable_size(const region_alloc_t *ra, const void *ptr) {
    if (!ptr || !is_live_block(ra, ptr)) {
        return 0;
    }
    return blk_size(from_payload(ptr)) - HDR;
}

bool region_alloc_check(const region_alloc_t *ra, region_alloc_stats_t *stats) {
    region_alloc_stats_t s = {};
    size_t prev = 0;
    bool prev_free = false;
    for (uint8_t *a = ra->start; a < ra->end;) {
        region_alloc_block_t *b = blk_at(a);
        size_t sz = blk_size(b);
        if (b->prev_size != prev || sz < MIN_BLOCK || sz > (size_t)(ra->end - a)) {
            return false;
        }
        if (blk_used(b)) {
            ++s.used_blocks;
            prev_free = false;
        } else {
            // Two free neighbours mean a missed coalesce.
            if (prev_free) {
                return false;
            }
            prev_free = true;
            ++s.free_blocks;
            s.total_free += sz - HDR;
            if (sz - HDR > s.largest_free) {
                s.largest_free = sz - HDR;
            }
        }
        prev = sz;
        a += sz;
    }
    if (ra->start && blk_at(ra->end)->prev_size != prev) {
        return false;
    }
    size_t listed = 0;
    for (region_alloc_block_t *b = ra->free_list; b; b = b->next_free) {
        if (blk_used(b) || ++listed > s.free_blocks) {
            return false;
        }
    }
    if (listed != s.free_blocks) {
        return false;
    }
    if (stats) {
        *stats = s;
    }
    return true;
}
