// Interned strings: a chain of pools, two built into the firmware and the rest
// added on the heap while a program runs.
#include "py/qstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/vrstate.h"

// A read-only pool has the layout of qstr_pool_t with a fixed-size string array.
template <size_t N>
struct qstr_rom_pool_t {
    const qstr_pool_t *prev;
    uint32_t total_prev_len : 31;
    uint32_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[N];
};

// Entry count given to the first heap pool's predecessor: heap pools double it.
constexpr size_t QSTR_ROM_POOL_ALLOC = 10;
// Smallest chunk of string bytes; chunks grow in place while they can.
constexpr size_t QSTR_CHUNK_MIN = 128;

namespace {

#define QDEF0(id, hash, len, str) hash,
#define QDEF1(id, hash, len, str)
const qstr_hash_t static_hashes[] = {
#include "genhdr/qstrdefs.generated.h"
};
#undef QDEF0
#undef QDEF1

#define QDEF0(id, hash, len, str) len,
#define QDEF1(id, hash, len, str)
constexpr qstr_len_t static_lengths[] = {
#include "genhdr/qstrdefs.generated.h"
};
#undef QDEF0
#undef QDEF1

#define QDEF0(id, hash, len, str)
#define QDEF1(id, hash, len, str) hash,
const qstr_hash_t main_hashes[] = {
#include "genhdr/qstrdefs.generated.h"
};
#undef QDEF0
#undef QDEF1

constexpr size_t n_static = VR_ARRAY_SIZE(static_hashes);
constexpr size_t n_main = VR_ARRAY_SIZE(main_hashes);
static_assert(n_static == VR_QSTRnumber_of_static);
static_assert(n_static + n_main == VR_QSTRnumber_of);

// The static pool is searched linearly: its order is fixed by position (compiled
// module files refer to these ids), not by bytes.
const qstr_rom_pool_t<n_static> static_pool = {
    nullptr, 0, 0, QSTR_ROM_POOL_ALLOC, n_static, static_hashes, static_lengths,
    {
#define QDEF0(id, hash, len, str) str,
#define QDEF1(id, hash, len, str)
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
    },
};

#define QDEF0(id, hash, len, str) str,
#define QDEF1(id, hash, len, str)
constexpr const char *static_strs[] = {
#include "genhdr/qstrdefs.generated.h"
};
#undef QDEF0
#undef QDEF1

#define QDEF0(id, hash, len, str)
#define QDEF1(id, hash, len, str) str,
constexpr const char *main_strs[] = {
#include "genhdr/qstrdefs.generated.h"
};
#undef QDEF0
#undef QDEF1

#define QDEF0(id, hash, len, str)
#define QDEF1(id, hash, len, str) len,
constexpr qstr_len_t main_lengths_c[] = {
#include "genhdr/qstrdefs.generated.h"
};
#undef QDEF0
#undef QDEF1

// The hash before it is cut to a byte: its upper bits pick a slot of the
// built-in index below, its low byte is the stored hash.
constexpr uint32_t hash_word(const char *s, size_t len) {
    uint32_t h = 5381;
    size_t i = 0;
    // Four bytes per step: the same sequence of operations with less loop
    // overhead (every new str is hashed).
    for (; i + 4 <= len; i += 4) {
        h = (h * 33) ^ (unsigned char)s[i];
        h = (h * 33) ^ (unsigned char)s[i + 1];
        h = (h * 33) ^ (unsigned char)s[i + 2];
        h = (h * 33) ^ (unsigned char)s[i + 3];
    }
    for (; i < len; ++i) {
        h = (h * 33) ^ (unsigned char)s[i];
    }
    return h;
}

constexpr qstr_hash_t hash_byte(uint32_t h) {
    h &= 0xFF;
    // 0 is reserved: a str object's hash field uses it for "not computed yet".
    return h == 0 ? 1 : (qstr_hash_t)h;
}

// Every new str is checked against the interned strings (so that equal texts
// give the identical interned word), which made bisecting the built-in pools
// (some 10 string comparisons per pool) the main cost of building strings.
// An open-addressed table of the built-in ids, worked out by the compiler,
// answers in one or two probes; the pools themselves are unchanged.
constexpr size_t ROM_INDEX_BITS = 11;
constexpr size_t ROM_INDEX_SIZE = size_t(1) << ROM_INDEX_BITS;
static_assert(VR_QSTRnumber_of * 3 / 2 < ROM_INDEX_SIZE, "the built-in index must stay sparse");
static_assert(VR_QSTRnumber_of <= 0xFFFF, "built-in ids are stored in 16 bits");

constexpr size_t rom_slot(uint32_t h) { return (uint32_t)(h * 2654435769u) >> (32 - ROM_INDEX_BITS); }

constexpr const char *rom_str(size_t id) { return id < n_static ? static_strs[id] : main_strs[id - n_static]; }
constexpr size_t rom_len(size_t id) { return id < n_static ? static_lengths[id] : main_lengths_c[id - n_static]; }

constexpr bool same_bytes(const char *a, const char *b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

struct rom_index_t {
    uint16_t ids[ROM_INDEX_SIZE];  // 0: empty slot
    bool duplicate;                // a text interned twice would make ids ambiguous
};

constexpr rom_index_t make_rom_index() {
    rom_index_t ix{};
    // Ids 0 and 1 are both ""; the empty string is answered before any lookup.
    for (size_t id = 2; id < VR_QSTRnumber_of; ++id) {
        const char *s = rom_str(id);
        size_t len = rom_len(id);
        size_t slot = rom_slot(hash_word(s, len));
        while (ix.ids[slot] != 0) {
            size_t other = ix.ids[slot];
            if (rom_len(other) == len && same_bytes(rom_str(other), s, len)) {
                ix.duplicate = true;
            }
            slot = (slot + 1) & (ROM_INDEX_SIZE - 1);
        }
        ix.ids[slot] = (uint16_t)id;
    }
    return ix;
}

constexpr rom_index_t rom_index = make_rom_index();
static_assert(!rom_index.duplicate, "every built-in text is interned once");

const qstr_rom_pool_t<n_main> main_pool = {
    reinterpret_cast<const qstr_pool_t *>(&static_pool), (uint32_t)n_static, 1, QSTR_ROM_POOL_ALLOC, n_main,
    main_hashes, main_lengths_c,
    {
#define QDEF0(id, hash, len, str)
#define QDEF1(id, hash, len, str) str,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
    },
};

static_assert(offsetof(qstr_rom_pool_t<1>, qstrs) == offsetof(qstr_pool_t, qstrs));
static_assert(offsetof(qstr_rom_pool_t<1>, hashes) == offsetof(qstr_pool_t, hashes));

const qstr_pool_t *rom_main_pool() { return reinterpret_cast<const qstr_pool_t *>(&main_pool); }

// The pool holding id q, and q's index in it.
// Before the first qstr_init (host tools, early start-up) only the built-in
// pools exist.
const qstr_pool_t *newest_pool() {
    const qstr_pool_t *pool = VR_STATE_VM(last_pool);
    return pool != nullptr ? pool : rom_main_pool();
}

const qstr_pool_t *find_pool(qstr q, size_t *index) {
    // Built-in ids never move: no walk over the run-time pools for them.
    if (q < n_static) {
        *index = q;
        return reinterpret_cast<const qstr_pool_t *>(&static_pool);
    }
    if (q < VR_QSTRnumber_of) {
        *index = q - n_static;
        return rom_main_pool();
    }
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (q >= pool->total_prev_len) {
            assert(q < pool->total_prev_len + pool->len);
            *index = q - pool->total_prev_len;
            return pool;
        }
    }
    assert(!"qstr id out of range");
    *index = 0;
    return nullptr;
}

bool entry_matches(const qstr_pool_t *pool, size_t i, qstr_hash_t h, const char *str, size_t len) {
    return pool->hashes[i] == h && pool->lengths[i] == len && memcmp(pool->qstrs[i], str, len) == 0;
}

// Index of str in a run-time pool, or -1. The hash bytes are compared a word
// at a time: a word without a byte equal to h rules out that many entries.
ptrdiff_t find_in_heap_pool(const qstr_pool_t *pool, qstr_hash_t h, const char *str, size_t len) {
    using word_t = uintptr_t;
    constexpr word_t ones = ~word_t(0) / 0xFF;
    constexpr word_t highs = ones << 7;
    const word_t pattern = ones * h;
    const qstr_hash_t *hashes = pool->hashes;
    size_t n = pool->len;
    size_t i = 0;
    for (; i + sizeof(word_t) <= n; i += sizeof(word_t)) {
        word_t w;
        memcpy(&w, hashes + i, sizeof(w));
        w ^= pattern;
        // Non-zero when some byte of w is zero (may also flag bytes above a
        // zero one, which the exact test below rejects).
        if (((w - ones) & ~w & highs) != 0) {
            for (size_t j = i; j < i + sizeof(word_t); ++j) {
                if (entry_matches(pool, j, h, str, len)) {
                    return (ptrdiff_t)j;
                }
            }
        }
    }
    for (; i < n; ++i) {
        if (entry_matches(pool, i, h, str, len)) {
            return (ptrdiff_t)i;
        }
    }
    return -1;
}

qstr find_rom(uint32_t h32, const char *str, size_t len) {
    for (size_t slot = rom_slot(h32);; slot = (slot + 1) & (ROM_INDEX_SIZE - 1)) {
        qstr id = rom_index.ids[slot];
        if (id == 0) {
            return VR_QSTRnull;
        }
        const qstr_pool_t *pool;
        size_t i;
        if (id < n_static) {
            pool = reinterpret_cast<const qstr_pool_t *>(&static_pool);
            i = id;
        } else {
            pool = rom_main_pool();
            i = id - n_static;
        }
        if (pool->lengths[i] == len && memcmp(pool->qstrs[i], str, len) == 0) {
            return id;
        }
    }
}

// Which run-time strings may exist, by bits of their full hash: most new str
// objects are not interned, and this answers "not in any run-time pool"
// without a scan. It describes the chain ending at `pool`; when the chain is
// found to be another (a state set up afresh), it is rebuilt from the pools.
constexpr size_t HEAP_FILTER_BITS = 10;
struct heap_filter_t {
    const qstr_pool_t *pool;
    uint32_t bits[(size_t(1) << HEAP_FILTER_BITS) / 32];
};
heap_filter_t heap_filter;

constexpr size_t heap_filter_bit(uint32_t h32) { return (uint32_t)(h32 * 0x9E3779B1u) >> (32 - HEAP_FILTER_BITS); }

void heap_filter_add(uint32_t h32) {
    size_t b = heap_filter_bit(h32);
    heap_filter.bits[b / 32] |= uint32_t(1) << (b % 32);
}

bool heap_filter_may_hold(uint32_t h32) {
    size_t b = heap_filter_bit(h32);
    return (heap_filter.bits[b / 32] >> (b % 32)) & 1;
}

void heap_filter_rebuild(const qstr_pool_t *newest) {
    memset(heap_filter.bits, 0, sizeof(heap_filter.bits));
    for (const qstr_pool_t *pool = newest; pool != rom_main_pool(); pool = pool->prev) {
        for (size_t i = 0; i < pool->len; ++i) {
            heap_filter_add(hash_word(pool->qstrs[i], pool->lengths[i]));
        }
    }
    heap_filter.pool = newest;
}

}  // namespace

void qstr_init(void) {
    heap_filter.pool = rom_main_pool();
    memset(heap_filter.bits, 0, sizeof(heap_filter.bits));
    VR_STATE_VM(last_pool) = rom_main_pool();
    VR_STATE_VM(qstr_last_chunk) = nullptr;
    VR_STATE_VM(qstr_last_alloc) = 0;
    VR_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset(void) { qstr_init(); }

qstr_hash_t qstr_compute_hash(const unsigned char *data, size_t len) {
    return hash_byte(hash_word((const char *)data, len));
}

qstr qstr_find_strn_hash(const char *str, size_t str_len, qstr_hash_t *hash) {
    if (str_len > 255) {
        // Longer than any interned string; the caller leaves its hash for later.
        *hash = 0;
        return VR_QSTRnull;
    }
    uint32_t h32 = hash_word(str, str_len);
    qstr_hash_t h = hash_byte(h32);
    *hash = h;
    if (str_len == 0) {
        return VR_QSTR_;
    }
    // Every string is in at most one pool, so the order of the search does not
    // change the answer: run-time pools (newest first), then the built-in ones.
    const qstr_pool_t *rom = rom_main_pool();
    const qstr_pool_t *newest = newest_pool();
    if (newest != rom) {
        if (heap_filter.pool != newest) {
            heap_filter_rebuild(newest);
        }
        if (heap_filter_may_hold(h32)) {
            for (const qstr_pool_t *pool = newest; pool != rom; pool = pool->prev) {
                ptrdiff_t i = find_in_heap_pool(pool, h, str, str_len);
                if (i >= 0) {
                    return pool->total_prev_len + (qstr)i;
                }
            }
        }
    }
    return find_rom(h32, str, str_len);
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    qstr_hash_t h;
    return qstr_find_strn_hash(str, str_len, &h);
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, strlen(str)); }

qstr qstr_from_strn(const char *str, size_t len) {
    qstr_hash_t h;
    qstr q = qstr_find_strn_hash(str, len, &h);
    if (q != VR_QSTRnull) {
        return q;
    }
    if (len > 255) {
        vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("name too long"));
    }

    // Room for the bytes and their NUL in the current chunk.
    size_t n = len + 1;
    uint8_t *chunk = VR_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && VR_STATE_VM(qstr_last_used) + n > VR_STATE_VM(qstr_last_alloc)) {
        size_t grown = VR_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            VR_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Give back the unused tail; the chunk stays alive through the pool
            // entry of its first string.
            (void)m_realloc_maybe(chunk, VR_STATE_VM(qstr_last_used), false);
            chunk = nullptr;
            VR_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t al = n < QSTR_CHUNK_MIN ? QSTR_CHUNK_MIN : n;
        chunk = (uint8_t *)m_malloc_maybe_without_collect(al);
        if (chunk == nullptr) {
            al = n;
            chunk = (uint8_t *)m_malloc_maybe_without_collect(al);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        VR_STATE_VM(qstr_last_chunk) = chunk;
        VR_STATE_VM(qstr_last_alloc) = al;
        VR_STATE_VM(qstr_last_used) = 0;
    }

    // `text` (on this frame) keeps a brand-new chunk alive if the pool
    // allocation below collects before the string reaches a pool.
    char *volatile text = (char *)chunk + VR_STATE_VM(qstr_last_used);
    memcpy(text, str, len);
    text[len] = '\0';
    VR_STATE_VM(qstr_last_used) += n;

    const qstr_pool_t *chain_before = VR_STATE_VM(last_pool);
    qstr_pool_t *pool = const_cast<qstr_pool_t *>(chain_before);
    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
        size_t bytes = sizeof(qstr_pool_t) + new_alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
        qstr_pool_t *np = (qstr_pool_t *)m_malloc_maybe(bytes);
        if (np == nullptr) {
            // The chunk's newest string never reached a pool; a chunk whose
            // first string is not in a pool would be freed by a collection.
            VR_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(bytes);
        }
        np->prev = pool;
        np->total_prev_len = pool->total_prev_len + pool->len;
        np->is_sorted = 0;
        np->alloc = new_alloc;
        np->len = 0;
        np->hashes = (qstr_hash_t *)(np->qstrs + new_alloc);
        np->lengths = (qstr_len_t *)(np->hashes + new_alloc);
        VR_STATE_VM(last_pool) = np;
        pool = np;
    }
    if (heap_filter.pool == chain_before) {
        // The filter described the chain before this string: it stays exact.
        heap_filter_add(hash_word(text, len));
        heap_filter.pool = pool;
    }
    size_t i = pool->len;
    pool->qstrs[i] = text;
    const_cast<qstr_hash_t *>(pool->hashes)[i] = h;
    const_cast<qstr_len_t *>(pool->lengths)[i] = (qstr_len_t)len;
    pool->len = i + 1;
    return pool->total_prev_len + i;
}

qstr_hash_t qstr_hash(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->hashes[i];
}

size_t qstr_len(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->lengths[i];
}

const char *qstr_str(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->qstrs[i];
}

const unsigned char *qstr_data(qstr q, size_t *len) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    *len = pool->lengths[i];
    return (const unsigned char *)pool->qstrs[i];
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = 0;
    *n_qstr = 0;
    *n_str_data_bytes = 0;
    *n_total_bytes = 0;
    const qstr_pool_t *stop = rom_main_pool();
    for (const qstr_pool_t *pool = VR_STATE_VM(last_pool); pool != nullptr && pool != stop; pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; ++i) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += gc_nbytes(pool);
    }
    *n_total_bytes += *n_str_data_bytes;
}
