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

#define QDEF0(id, hash, len, str)
#define QDEF1(id, hash, len, str) len,
const qstr_len_t main_lengths[] = {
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

// The static pool's ids in byte order, worked out by the compiler, so that a
// lookup is a binary search although the pool itself stays in id order.
#define QDEF0(id, hash, len, str) str,
#define QDEF1(id, hash, len, str)
constexpr const char *static_strs[] = {
#include "genhdr/qstrdefs.generated.h"
};
#undef QDEF0
#undef QDEF1

// Byte order, a shorter string before its extensions (strings may hold NUL).
constexpr int compare_bytes(const char *a, size_t a_len, const char *b, size_t b_len) {
    size_t n = a_len < b_len ? a_len : b_len;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = (unsigned char)a[i];
        unsigned char cb = (unsigned char)b[i];
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a_len < b_len ? -1 : a_len > b_len ? 1 : 0;
}

static_assert(n_static <= 256, "static ids must fit the byte-sized index");

struct static_order_t {
    uint8_t ids[n_static];
};

constexpr static_order_t make_static_order() {
    static_order_t o{};
    for (size_t i = 0; i < n_static; ++i) {
        // Insertion sort: a few tens of thousands of steps, once, at compile time.
        size_t j = i;
        while (j > 0
               && compare_bytes(static_strs[o.ids[j - 1]], static_lengths[o.ids[j - 1]], static_strs[i],
                      static_lengths[i]) > 0) {
            o.ids[j] = o.ids[j - 1];
            --j;
        }
        o.ids[j] = (uint8_t)i;
    }
    return o;
}

constexpr static_order_t static_order = make_static_order();

// Id of the static string equal to str, or VR_QSTRnull. Ids 0 and 1 are both
// ""; callers handle the empty string before.
qstr find_static(const char *str, size_t len) {
    size_t lo = 0;
    size_t hi = n_static;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        size_t id = static_order.ids[mid];
        int c = compare_bytes(static_strs[id], static_lengths[id], str, len);
        if (c == 0) {
            return (qstr)id;
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return VR_QSTRnull;
}

const qstr_rom_pool_t<n_main> main_pool = {
    reinterpret_cast<const qstr_pool_t *>(&static_pool), (uint32_t)n_static, 1, QSTR_ROM_POOL_ALLOC, n_main,
    main_hashes, main_lengths,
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

}  // namespace

void qstr_init(void) {
    VR_STATE_VM(last_pool) = rom_main_pool();
    VR_STATE_VM(qstr_last_chunk) = nullptr;
    VR_STATE_VM(qstr_last_alloc) = 0;
    VR_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset(void) { qstr_init(); }

qstr_hash_t qstr_compute_hash(const unsigned char *data, size_t len) {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; ++i) {
        h = (h * 33) ^ data[i];
    }
    h &= 0xFF;
    // 0 is reserved: a str object's hash field uses it for "not computed yet".
    return h == 0 ? 1 : (qstr_hash_t)h;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return VR_QSTR_;
    }
    if (str_len > 255) {
        return VR_QSTRnull;
    }
    qstr_hash_t h = qstr_compute_hash((const unsigned char *)str, str_len);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        if (pool == reinterpret_cast<const qstr_pool_t *>(&static_pool)) {
            qstr q = find_static(str, str_len);
            if (q != VR_QSTRnull) {
                return q;
            }
            continue;
        }
        size_t lo = 0;
        size_t hi = pool->len - 1;
        if (pool->is_sorted) {
            // Comparing over the query's length only keeps the order of the
            // pool: a string that starts with the query is not below it.
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                if (strncmp(str, pool->qstrs[mid], str_len) > 0) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
        }
        for (size_t i = lo; i <= hi; ++i) {
            if (entry_matches(pool, i, h, str, str_len)) {
                return pool->total_prev_len + i;
            }
        }
    }
    return VR_QSTRnull;
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, strlen(str)); }

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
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
    qstr_hash_t h = qstr_compute_hash((const unsigned char *)text, len);

    qstr_pool_t *pool = const_cast<qstr_pool_t *>(VR_STATE_VM(last_pool));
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
