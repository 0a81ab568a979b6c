// The hash-map engines under dicts, namespaces and sets: open addressing with
// linear probing and tombstones, or an insertion-ordered array.
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Capacities of hashed tables; beyond the last, tables grow by half plus one.
const uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919, 1223,
    1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(VR_ARRAY_SIZE(hash_allocation_sizes) == 34);

// Ordered maps grow by this many elements.
constexpr size_t ORDERED_MAP_GROW = 4;

// Interned strings carry their hash and small integers hash to their value;
// only other keys need the runtime (which may raise TypeError for an
// unhashable key, before any slot is touched).
inline uint32_t key_hash(vr_obj_t key) {
    if (VR_OBJ_IS_QSTR(key)) {
        return qstr_hash(VR_OBJ_QSTR_VALUE(key));
    }
    if (VR_OBJ_IS_SMALL_INT(key)) {
        return (uint32_t)VR_OBJ_SMALL_INT_VALUE(key);
    }
    if (vr_obj_is_type(key, &vr_type_str)) {
        return (uint32_t)vr_obj_str_get_hash(key);
    }
    return (uint32_t)VR_OBJ_SMALL_INT_VALUE(vr_unary_op(VR_UNARY_OP_HASH, key));
}

// The hash of an interned string, or of a str object whose hash is known.
inline bool known_str_hash(vr_obj_t k, size_t *h) {
    if (VR_OBJ_IS_QSTR(k)) {
        *h = qstr_hash(VR_OBJ_QSTR_VALUE(k));
        return true;
    }
    if (vr_obj_is_type(k, &vr_type_str)) {
        *h = ((const vr_obj_str_t *)VR_OBJ_TO_PTR(k))->hash;
        return *h != 0;
    }
    return false;
}

// Distinct words that are both interned strings or small integers (or one of
// each) can never be equal; everything else asks the types.
inline bool keys_equal(vr_obj_t a, vr_obj_t b) {
    if (a == b) {
        return true;
    }
    if ((VR_OBJ_IS_QSTR(a) || VR_OBJ_IS_SMALL_INT(a)) && (VR_OBJ_IS_QSTR(b) || VR_OBJ_IS_SMALL_INT(b))) {
        return false;
    }
    // Probes pass many string keys of other hashes: reject those here
    // instead of going through the generic equality for each one.
    size_t ha, hb;
    if (known_str_hash(a, &ha) && known_str_hash(b, &hb) && ha != hb) {
        return false;
    }
    return vr_obj_equal(a, b);
}

// What a probe knows about the key it looks for, worked out once so that
// each slot it passes costs a few word tests. Only the generic case can run
// a user __eq__ (which may change the table under the probe).
enum class probe_kind : uint8_t { words, str, small_int, other };

struct probe_key {
    vr_obj_t index;
    probe_kind kind;
    uint32_t hash;  // of a str or interned index
};

inline probe_key classify(vr_obj_t index, uint32_t hash, bool words_only) {
    if (words_only) {
        return {index, probe_kind::words, hash};
    }
    if (VR_OBJ_IS_QSTR(index) || vr_obj_is_type(index, &vr_type_str)) {
        return {index, probe_kind::str, hash};
    }
    if (VR_OBJ_IS_SMALL_INT(index)) {
        return {index, probe_kind::small_int, hash};
    }
    return {index, probe_kind::other, hash};
}

enum class quick : uint8_t { differ, equal, ask };

// Two plain strings of the same hash: compare the bytes, no user code.
[[gnu::noinline]] bool str_bytes_equal(vr_obj_t a, vr_obj_t b) {
    size_t la, lb;
    const byte *da = vr_obj_str_data_len(a, &la);
    const byte *db = vr_obj_str_data_len(b, &lb);
    return la == lb && memcmp(da, db, la) == 0;
}

// Whether the slot key k (never null or deleted, never the index word itself)
// equals the probe's key, as far as that can be told without running any
// user code; this is the test every slot a probe passes costs.
template <probe_kind K>
[[gnu::always_inline]] inline quick quick_compare(vr_obj_t k, const probe_key &p) {
    switch (K) {
        case probe_kind::str:
            if (VR_OBJ_IS_OBJ(k)) {
                const vr_obj_str_t *o = (const vr_obj_str_t *)VR_OBJ_TO_PTR(k);
                if (o->base.type != &vr_type_str) {
                    return quick::ask;
                }
                if (o->hash != 0 && o->hash != p.hash) {
                    return quick::differ;
                }
                return str_bytes_equal(k, p.index) ? quick::equal : quick::differ;
            }
            if (VR_OBJ_IS_QSTR(k)) {
                if (VR_OBJ_IS_QSTR(p.index) || qstr_hash(VR_OBJ_QSTR_VALUE(k)) != p.hash) {
                    return quick::differ;
                }
                return str_bytes_equal(k, p.index) ? quick::equal : quick::differ;
            }
            // Small integers, floats and immediates never equal a string.
            return quick::differ;
        case probe_kind::small_int:
            // Distinct small integers differ, and no string equals a number;
            // True, False, floats and big integers ask the types.
            if (VR_OBJ_IS_SMALL_INT(k) || VR_OBJ_IS_QSTR(k)) {
                return quick::differ;
            }
            if (VR_OBJ_IS_OBJ(k) && ((const vr_obj_base_t *)VR_OBJ_TO_PTR(k))->type == &vr_type_str) {
                return quick::differ;
            }
            return quick::ask;
        case probe_kind::words:
            // Interned keys compared as words: distinct words differ.
            return quick::differ;
        case probe_kind::other:
            break;
    }
    return quick::ask;
}

// Whether a probe may step over slot key k at once: k is neither empty, nor
// deleted, nor the index word, and quick_compare would call it different.
// Most slots of a long probe are such keys, so this is the whole per-slot
// cost of a probe through a cluster; everything else goes to the full test.
template <probe_kind K>
[[gnu::always_inline]] inline bool slot_passes(vr_obj_t k, const probe_key &p) {
    switch (K) {
        case probe_kind::str:
            if (__builtin_expect(VR_OBJ_IS_OBJ(k) && k > VR_OBJ_SENTINEL, 1)) {
                const vr_obj_str_t *o = (const vr_obj_str_t *)VR_OBJ_TO_PTR(k);
                if (__builtin_expect(o->base.type != &vr_type_str, 0)) {
                    return false;
                }
                // The index word itself has the probe's hash, and a hash
                // not computed yet (0) needs the full test.
                const size_t h = o->hash;
                return h != p.hash && h != 0;
            }
            if (k <= VR_OBJ_SENTINEL) {
                return false;
            }
            if (VR_OBJ_IS_QSTR(k)) {
                // Distinct interned words have distinct texts.
                return VR_OBJ_IS_QSTR(p.index) ? k != p.index : qstr_hash(VR_OBJ_QSTR_VALUE(k)) != p.hash;
            }
            return true;
        case probe_kind::small_int:
            return (VR_OBJ_IS_SMALL_INT(k) && k != p.index) || VR_OBJ_IS_QSTR(k);
        case probe_kind::words:
            return k > VR_OBJ_SENTINEL && k != p.index;
        case probe_kind::other:
            break;
    }
    return false;
}

inline void set_used(vr_map_t *map, size_t n) { map->used = (uint32_t)n; }

// The outcome of the last probe of a hashed table, kept so that the lookup
// which usually follows for the same key word (d.get(k) then d[k] = v,
// "k in s" then s.add(k), d[k] += 1) need not walk the same cluster again;
// with 8-bit string hashes and tables that grow only when full, a cluster can
// be hundreds of slots long. Only probes that ran no user code are kept (str
// and small-int keys meeting only keys of the same kinds), and anything that
// inserts, removes or reallocates forgets it, so the probe it saves would
// reach the same slot with no visible difference. It owns nothing: a hit is
// checked against the live table it is asked about.
struct probe_memo {
    const void *owner;  // the vr_map_t or vr_set_t, null when nothing is kept
    const void *table;
    vr_obj_t key;       // the word looked up
    vr_obj_t slot_key;  // found: the key it matched (an equal str may be another word)
    uint32_t used;
    uint32_t pos;  // found: the key's slot; not found: where an add would put it
    bool found;
};

probe_memo map_memo;
probe_memo set_memo;

inline void forget(probe_memo &m) { m.owner = nullptr; }

inline void remember(probe_memo &m, const void *owner, const void *table, vr_obj_t key, vr_obj_t slot_key,
    size_t used, size_t pos, bool found) {
    m.owner = owner;
    m.table = table;
    m.key = key;
    m.slot_key = slot_key;
    m.used = (uint32_t)used;
    m.pos = (uint32_t)pos;
    m.found = found;
}

inline bool memo_matches(const probe_memo &m, const void *owner, const void *table, vr_obj_t key, size_t used) {
    return m.owner == owner && m.key == key && m.table == table && m.used == used;
}

// Forgets what is kept about a map or set whose table is about to be
// replaced, freed or reused.
inline void forget_owner(probe_memo &m, const void *owner) {
    if (m.owner == owner) {
        m.owner = nullptr;
    }
}

// The string hash of every slot of one large hashed map, a byte per slot in
// static memory beside the table. A str key in a table of a few hundred
// slots or more probes most of the table (8-bit hashes put every start in
// the first 255 slots, and tables grow only when full), and each slot it
// passes costs a load from the key object; with the hashes side by side the
// probe tests 8 or 16 slots per step and visits only slots whose hash matches,
// with no change to the table itself. Byte 0 marks every slot that needs the
// full test (empty, deleted, not a string, hash not computed). The copy is
// made for a table that str lookups keep coming back to, kept in step by
// every insert and removal here, and dropped when anything else touches the
// table (its count of used slots then disagrees).
constexpr size_t SHADOW_MIN_ALLOC = 128;
constexpr size_t SHADOW_MAX_ALLOC = 2048;
constexpr uint32_t SHADOW_AFTER_PROBES = 3;

struct hash_shadow {
    const vr_map_t *owner;  // null when nothing is kept
    const vr_map_elem_t *table;
    uint32_t used;
    const vr_map_t *candidate;  // the table str probes went to last, and how often in a row
    const vr_map_elem_t *candidate_table;
    uint32_t streak;
    uint8_t hashes[SHADOW_MAX_ALLOC];
};

hash_shadow shadow;

inline bool shadow_valid(const vr_map_t *map) {
    return shadow.owner == map && shadow.table == map->table && shadow.used == map->used;
}

inline uint8_t shadow_byte(vr_obj_t k) {
    if (VR_OBJ_IS_QSTR(k)) {
        return qstr_hash(VR_OBJ_QSTR_VALUE(k));
    }
    if (VR_OBJ_IS_OBJ(k) && k > VR_OBJ_SENTINEL) {
        const vr_obj_str_t *o = (const vr_obj_str_t *)VR_OBJ_TO_PTR(k);
        if (o->base.type == &vr_type_str && o->hash <= 0xFF) {
            return (uint8_t)o->hash;
        }
    }
    return 0;
}

// After a key was stored in slot (map->used already counts it).
inline void shadow_inserted(const vr_map_t *map, const vr_map_elem_t *slot) {
    if (shadow.owner == map) {
        if (shadow.table == map->table && shadow.used + 1u == (uint32_t)map->used) {
            shadow.hashes[slot - map->table] = shadow_byte(slot->key);
            shadow.used = map->used;
        } else {
            shadow.owner = nullptr;
        }
    }
}

// After slot's key was removed (map->used already discounts it).
inline void shadow_removed(const vr_map_t *map, const vr_map_elem_t *slot) {
    if (shadow.owner == map) {
        if (shadow.table == map->table && shadow.used == (uint32_t)map->used + 1u) {
            shadow.hashes[slot - map->table] = 0;
            shadow.used = map->used;
        } else {
            shadow.owner = nullptr;
        }
    }
}

inline void shadow_forget(const vr_map_t *map) {
    if (shadow.owner == map) {
        shadow.owner = nullptr;
    }
    if (shadow.candidate == map) {
        shadow.candidate = nullptr;
    }
}

// Called before each str probe of a hashed map: whether the probe can use
// the shadow, which is made once the same table has had a few such probes
// in a row (so that lookups alternating between two tables do not rebuild).
bool shadow_ready(const vr_map_t *map, uint32_t hash) {
    if (hash == 0 || hash > 0xFF) {
        return false;
    }
    if (shadow_valid(map)) {
        return true;
    }
    if (shadow.owner == map) {
        // Changed behind the map engine's back (dict.popitem): count the
        // probes again before paying for another copy.
        shadow.owner = nullptr;
        shadow.candidate = nullptr;
    }
    if (map->alloc < SHADOW_MIN_ALLOC || map->alloc > SHADOW_MAX_ALLOC) {
        return false;
    }
    if (shadow.candidate != map || shadow.candidate_table != map->table) {
        shadow.candidate = map;
        shadow.candidate_table = map->table;
        shadow.streak = 1;
        return false;
    }
    if (++shadow.streak < SHADOW_AFTER_PROBES) {
        return false;
    }
    for (size_t i = 0; i < map->alloc; ++i) {
        shadow.hashes[i] = shadow_byte(map->table[i].key);
    }
    shadow.owner = map;
    shadow.table = map->table;
    shadow.used = map->used;
    return true;
}

// The first slot in [pos, limit) whose shadow byte is 0 or the probe's hash.
inline size_t shadow_skip(size_t pos, size_t limit, uint32_t hash) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    const uint64_t pattern = ones * hash;
    const uint8_t *h = shadow.hashes;
#if defined(__SSE2__)
    typedef uint8_t bytes16 __attribute__((vector_size(16)));
    const bytes16 zeros = {};
    const bytes16 wanted = zeros + (uint8_t)hash;
    while (limit - pos >= 16) {
        bytes16 v;
        memcpy(&v, h + pos, sizeof(v));
        const bytes16 stop = (bytes16)((v == zeros) | (v == wanted));
        uint64_t halves[2];
        memcpy(halves, &stop, sizeof(halves));
        if ((halves[0] | halves[1]) != 0) {
            break;
        }
        pos += 16;
    }
#endif
    while (limit - pos >= 8) {
        uint64_t w;
        memcpy(&w, h + pos, sizeof(w));
        const uint64_t x = w ^ pattern;
        // A zero byte in w or in x (exact for "any"; which byte is found
        // below, one at a time).
        if ((((w - ones) & ~w) | ((x - ones) & ~x)) & highs) {
            break;
        }
        pos += 8;
    }
    while (pos != limit && h[pos] != 0 && h[pos] != hash) {
        ++pos;
    }
    return pos;
}

}  // namespace

size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t sz : hash_allocation_sizes) {
        if (sz >= x) {
            return sz;
        }
    }
    return (x + x / 2) | 1;
}

void vr_map_init(vr_map_t *map, size_t n) {
    forget_owner(map_memo, map);
    shadow_forget(map);
    map->table = n == 0 ? nullptr : m_new0(vr_map_elem_t, n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void vr_map_init_fixed_table(vr_map_t *map, size_t n, const vr_rom_map_elem_t *table) {
    map->alloc = n;
    map->used = (uint32_t)n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (vr_map_elem_t *)table;
}

vr_map_t *vr_map_new(size_t n) {
    vr_map_t *map = m_new(vr_map_t, 1);
    vr_map_init(map, n);
    return map;
}

void vr_map_deinit(vr_map_t *map) {
    forget_owner(map_memo, map);
    shadow_forget(map);
    if (!map->is_fixed) {
        m_del(vr_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
    // A later add must not grow (reallocate) the freed table.
    map->table = nullptr;
}

void vr_map_free(vr_map_t *map) {
    vr_map_deinit(map);
    m_del_obj(vr_map_t, map);
}

void vr_map_clear(vr_map_t *map) {
    forget_owner(map_memo, map);
    shadow_forget(map);
    if (!map->is_fixed) {
        m_del(vr_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

void vr_map_rehash(vr_map_t *map) {
    forget_owner(map_memo, map);
    shadow_forget(map);
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    vr_map_elem_t *old_table = map->table;
    vr_map_elem_t *new_table = m_new0(vr_map_elem_t, new_alloc);
    // The old table stays reachable through this frame while entries move.
    map->alloc = new_alloc;
    set_used(map, 0);
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    // Slots only fill while the table is rebuilt, so a run known to be full
    // stays full: [full_lo, full_hi] is the longest such run seen (merged
    // with each long placement that touches it), and a key starting inside
    // it goes straight past it. String keys start in the first 255 slots and build
    // one long run there, which every key would otherwise walk again.
    size_t full_lo = 1, full_hi = 0;  // none yet
    // The keys are distinct, so each goes to the first free slot of its probe
    // without any __eq__ call. A user __hash__ still runs; if it changes this
    // map meanwhile the move cannot go on safely.
    for (size_t i = 0; i < old_alloc; ++i) {
        vr_obj_t key = old_table[i].key;
        if (key == VR_OBJ_NULL || key == VR_OBJ_SENTINEL) {
            continue;
        }
        uint32_t hash = key_hash(key);
        if (map->table != new_table || map->alloc != new_alloc) {
            vr_raise_RuntimeError(VR_ERROR_TEXT("dict changed size during a resize"));
        }
        // The new table has more slots than keys, so the search for an
        // empty slot ends; it runs to the table's end, then from 0.
        const size_t start = hash % new_alloc;
        vr_map_elem_t *slot = &new_table[start];
        vr_map_elem_t *const end = new_table + new_alloc;
        if (start >= full_lo && start <= full_hi) {
            slot = &new_table[full_hi + 1];
        }
        while (slot != end && slot->key != VR_OBJ_NULL) {
            ++slot;
        }
        if (slot == end) {
            slot = new_table;
            while (slot->key != VR_OBJ_NULL) {
                ++slot;
            }
        } else if ((size_t)(slot - new_table) - start >= 8) {
            // Slots start..here are full now (the search passed or took
            // them); only long runs are worth remembering.
            const size_t here = (size_t)(slot - new_table);
            if (full_lo > full_hi || here + 1 < full_lo || start > full_hi + 1) {
                if (full_lo > full_hi || here - start > full_hi - full_lo) {
                    full_lo = start;
                    full_hi = here;
                }
            } else {
                full_lo = start < full_lo ? start : full_lo;
                full_hi = here > full_hi ? here : full_hi;
            }
        }
        slot->key = key;
        slot->value = old_table[i].value;
        set_used(map, map->used + 1);
        if (!VR_OBJ_IS_QSTR(key)) {
            map->all_keys_are_qstrs = 0;
        }
    }
    m_del(vr_map_elem_t, old_table, old_alloc);
}

namespace {

// The probe of a hashed map (steps after the hash is known), one copy per
// kind of key so that the per-slot test has no dispatch. Sets *restart when a
// key's __eq__ moved or resized the table under the probe.
template <probe_kind K>
vr_map_elem_t *map_probe(vr_map_t *map, const probe_key &key, vr_map_lookup_kind_t lookup_kind, bool *restart) {
    const vr_obj_t index = key.index;
    const uint32_t hash = key.hash;
    for (;;) {
        size_t alloc = map->alloc;
        vr_map_elem_t *table = map->table;
        const size_t start = hash % alloc;
        // The probe runs from start to the end of the table, then from 0
        // back to start: one bound test per slot instead of a wrap test and
        // an end test.
        size_t pos = start;
        size_t limit = alloc;
        vr_map_elem_t *avail = nullptr;
        // Whether some key's __eq__ ran: such a probe is not remembered.
        bool asked = K == probe_kind::other;
        bool shadowed = K == probe_kind::str && shadow_ready(map, hash);
        for (;;) {
            if (shadowed) {
                pos = shadow_skip(pos, limit, hash);
            } else {
                while (pos != limit && slot_passes<K>(table[pos].key, key)) {
                    ++pos;
                }
            }
            if (pos == limit) {
                if (limit == start || start == 0) {
                    break;
                }
                pos = 0;
                limit = start;
                continue;
            }
            vr_map_elem_t *slot = &table[pos];
            vr_obj_t k = slot->key;
            if (k == VR_OBJ_NULL) {
                if (avail == nullptr) {
                    avail = slot;
                }
                if (lookup_kind != VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    if (!asked) {
                        remember(map_memo, map, table, index, VR_OBJ_NULL, map->used, (size_t)(avail - table), false);
                    }
                    return nullptr;
                }
                forget(map_memo);
                set_used(map, map->used + 1);
                avail->key = index;
                avail->value = VR_OBJ_NULL;
                shadow_inserted(map, avail);
                if (!VR_OBJ_IS_QSTR(index)) {
                    map->all_keys_are_qstrs = 0;
                }
                return avail;
            }
            if (k == VR_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                bool found = k == index;
                if (!found) {
                    quick q = quick_compare<K>(k, key);
                    if (q == quick::ask) {
                        asked = true;
                        found = keys_equal(k, index);
                        if (map->table != table || map->alloc != alloc) {
                            *restart = true;
                            return nullptr;
                        }
                        shadowed = shadowed && shadow_valid(map);
                    } else {
                        found = q == quick::equal;
                    }
                }
                if (found) {
                    if (lookup_kind == VR_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        forget(map_memo);
                        set_used(map, map->used - 1);
                        // An empty slot ends every probe that reaches it, so it
                        // may only replace the key if no probe continues past it.
                        size_t next = pos + 1 == alloc ? 0 : pos + 1;
                        slot->key = table[next].key == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
                        shadow_removed(map, slot);
                    } else if (!asked) {
                        remember(map_memo, map, table, index, k, map->used, pos, true);
                    }
                    return slot;
                }
            }
            ++pos;
        }

        if (lookup_kind != VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (avail != nullptr) {
            forget(map_memo);
            set_used(map, map->used + 1);
            avail->key = index;
            avail->value = VR_OBJ_NULL;
            shadow_inserted(map, avail);
            if (!VR_OBJ_IS_QSTR(index)) {
                map->all_keys_are_qstrs = 0;
            }
            return avail;
        }
        vr_map_rehash(map);
    }
}

// A lookup that the last probe of this table already answered: the element,
// or null when it is not, or a not-found result (*missing).
vr_map_elem_t *map_recall(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind, bool *missing) {
    const probe_memo &m = map_memo;
    if (!memo_matches(m, map, map->table, index, map->used) || m.pos >= map->alloc) {
        return nullptr;
    }
    vr_map_elem_t *table = map->table;
    vr_map_elem_t *slot = &table[m.pos];
    if (m.found) {
        if (slot->key != m.slot_key) {
            return nullptr;
        }
        if (lookup_kind == VR_MAP_LOOKUP_REMOVE_IF_FOUND) {
            forget(map_memo);
            set_used(map, map->used - 1);
            size_t next = m.pos + 1 == map->alloc ? 0 : m.pos + 1;
            slot->key = table[next].key == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
            shadow_removed(map, slot);
        }
        return slot;
    }
    if (slot->key != VR_OBJ_NULL && slot->key != VR_OBJ_SENTINEL) {
        return nullptr;
    }
    if (lookup_kind != VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        *missing = true;
        return nullptr;
    }
    forget(map_memo);
    set_used(map, map->used + 1);
    slot->key = index;
    slot->value = VR_OBJ_NULL;
    shadow_inserted(map, slot);
    if (!VR_OBJ_IS_QSTR(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

}  // namespace

namespace {
[[gnu::noinline]] vr_map_elem_t *map_lookup_rest(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind);
[[gnu::noinline]] vr_map_elem_t *map_lookup_general(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind);
}  // namespace

// Names in globals, instance and class dictionaries: an interned key looked
// up in a hashed map of interned keys is a probe by word, on a path of its
// own that needs none of the general path's set-up (nor its saved registers).
vr_map_elem_t *vr_map_lookup(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind) {
    if (lookup_kind == VR_MAP_LOOKUP && map->all_keys_are_qstrs && !map->is_ordered && map->alloc != 0 &&
        VR_OBJ_IS_QSTR(index)) {
        vr_map_elem_t *table = map->table;
        const size_t start = qstr_hash(VR_OBJ_QSTR_VALUE(index)) % map->alloc;
        // From start to the end, then from 0 back to start.
        vr_map_elem_t *slot = &table[start];
        vr_map_elem_t *end = table + map->alloc;
        for (int pass = 0; pass < 2; ++pass) {
            for (; slot != end; ++slot) {
                vr_obj_t k = slot->key;
                if (k == index) {
                    return slot;
                }
                if (k == VR_OBJ_NULL) {
                    return nullptr;
                }
            }
            slot = table;
            end = table + start;
        }
        return nullptr;
    }
    return map_lookup_rest(map, index, lookup_kind);
}

namespace {

vr_map_elem_t *map_lookup_rest(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind) {
    // Storing a name (an attribute, a global) in a hashed map of interned
    // keys: a probe by word as well. A full table is left to the general
    // path, which grows it.
    if (lookup_kind == VR_MAP_LOOKUP_ADD_IF_NOT_FOUND && map->all_keys_are_qstrs && !map->is_ordered &&
        !map->is_fixed && VR_OBJ_IS_QSTR(index)) {
        if (map->alloc == 0) {
            // The first attribute of a new instance, the first name of a
            // new namespace.
            vr_map_rehash(map);
        }
        const size_t alloc = map->alloc;
        vr_map_elem_t *table = map->table;
        const size_t start = qstr_hash(VR_OBJ_QSTR_VALUE(index)) % alloc;
        size_t pos = start;
        vr_map_elem_t *avail = nullptr;
        do {
            vr_map_elem_t *slot = &table[pos];
            vr_obj_t k = slot->key;
            if (k == index) {
                return slot;
            }
            if (k == VR_OBJ_NULL) {
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            }
            if (k == VR_OBJ_SENTINEL && avail == nullptr) {
                avail = slot;
            }
            if (++pos == alloc) {
                pos = 0;
            }
        } while (pos != start);
        if (avail != nullptr) {
            forget(map_memo);
            set_used(map, map->used + 1);
            avail->key = index;
            avail->value = VR_OBJ_NULL;
            shadow_inserted(map, avail);
            return avail;
        }
    }
    // Small-int keys in a hashed map that holds other than interned keys
    // (counters, sparse arrays): the hash is the value and the probe needs
    // none of the general path's classification.
    if (VR_OBJ_IS_SMALL_INT(index) && lookup_kind <= VR_MAP_LOOKUP_REMOVE_IF_FOUND && !map->all_keys_are_qstrs &&
        !map->is_ordered && !map->is_fixed && map->alloc != 0) {
        bool missing = false;
        vr_map_elem_t *elem = map_recall(map, index, lookup_kind, &missing);
        if (elem != nullptr || missing) {
            return elem;
        }
        const probe_key key = {index, probe_kind::small_int, (uint32_t)VR_OBJ_SMALL_INT_VALUE(index)};
        bool again = false;
        elem = map_probe<probe_kind::small_int>(map, key, lookup_kind, &again);
        if (!again) {
            return elem;
        }
    }
    return map_lookup_general(map, index, lookup_kind);
}

vr_map_elem_t *map_lookup_general(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind) {
    // A map only adds or removes; the combined kind means plain lookup here.
    if (lookup_kind == VR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND) {
        lookup_kind = VR_MAP_LOOKUP;
    }
    assert(!map->is_fixed || lookup_kind == VR_MAP_LOOKUP);
    if (map->is_fixed && lookup_kind != VR_MAP_LOOKUP) {
        return nullptr;
    }

    bool compare_words_only;
    if (map->all_keys_are_qstrs) {
        if (VR_OBJ_IS_QSTR(index)) {
            compare_words_only = true;
        } else if (vr_obj_is_type(index, &vr_type_str)) {
            // A str object may equal an interned key.
            compare_words_only = false;
        } else if (lookup_kind != VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            // No key of another kind can be present.
            return nullptr;
        } else {
            compare_words_only = true;
        }
    } else {
        compare_words_only = false;
    }

    // A key's __eq__ may change this map; when that moves or resizes the
    // table, the probe state points into the old one and the lookup starts
    // over.
restart:
    if (map->is_ordered && compare_words_only && lookup_kind == VR_MAP_LOOKUP) {
        // The read-only tables of built-in modules and types: a plain scan
        // for the word, four entries per step.
        vr_map_elem_t *elem = map->table;
        vr_map_elem_t *top = elem + map->used;
        for (; top - elem >= 4; elem += 4) {
            if (elem[0].key == index) {
                return &elem[0];
            }
            if (elem[1].key == index) {
                return &elem[1];
            }
            if (elem[2].key == index) {
                return &elem[2];
            }
            if (elem[3].key == index) {
                return &elem[3];
            }
        }
        for (; elem < top; ++elem) {
            if (elem->key == index) {
                return elem;
            }
        }
        return nullptr;
    }
    if (map->is_ordered) {
        vr_map_elem_t *elem = map->table;
        vr_map_elem_t *top = map->table + map->used;
        for (; elem < top; ++elem) {
            bool found = elem->key == index;
            if (!found && !compare_words_only) {
                const vr_map_elem_t *table = map->table;
                size_t used = map->used;
                found = keys_equal(elem->key, index);
                if (map->table != table || map->used != used) {
                    goto restart;
                }
            }
            if (found) {
                if (lookup_kind == VR_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    vr_obj_t value = elem->value;
                    set_used(map, map->used - 1);
                    memmove(elem, elem + 1, (size_t)(top - elem - 1) * sizeof(*elem));
                    // The element just past the new end reports the removed value.
                    elem = &map->table[map->used];
                    elem->key = VR_OBJ_NULL;
                    elem->value = value;
                }
                return elem;
            }
        }
        if (lookup_kind != VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (map->used == map->alloc) {
            size_t new_alloc = map->alloc + ORDERED_MAP_GROW;
            map->table = m_renew(vr_map_elem_t, map->table, map->alloc, new_alloc);
            memset(map->table + map->alloc, 0, ORDERED_MAP_GROW * sizeof(vr_map_elem_t));
            map->alloc = new_alloc;
        }
        elem = &map->table[map->used];
        set_used(map, map->used + 1);
        elem->key = index;
        elem->value = VR_OBJ_NULL;
        if (!VR_OBJ_IS_QSTR(index)) {
            map->all_keys_are_qstrs = 0;
        }
        return elem;
    }

    if (map->alloc == 0) {
        if (lookup_kind != VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        vr_map_rehash(map);
    }

    {
        bool missing = false;
        vr_map_elem_t *elem = map_recall(map, index, lookup_kind, &missing);
        if (elem != nullptr || missing) {
            return elem;
        }
    }
    uint32_t hash = key_hash(index);
    if (map->alloc == 0) {
        // index's __hash__ emptied the map.
        goto restart;
    }
    const probe_key key = classify(index, hash, compare_words_only);
    bool again = false;
    vr_map_elem_t *elem;
    switch (key.kind) {
        case probe_kind::words:
            elem = map_probe<probe_kind::words>(map, key, lookup_kind, &again);
            break;
        case probe_kind::str:
            elem = map_probe<probe_kind::str>(map, key, lookup_kind, &again);
            break;
        case probe_kind::small_int:
            elem = map_probe<probe_kind::small_int>(map, key, lookup_kind, &again);
            break;
        default:
            elem = map_probe<probe_kind::other>(map, key, lookup_kind, &again);
            break;
    }
    if (again) {
        goto restart;
    }
    return elem;
}

}  // namespace

void vr_map_dump(vr_map_t *map) {
    vr_printf(&vr_plat_print, "map %p: used %u alloc %u%s%s%s\n", (void *)map, (unsigned)map->used,
        (unsigned)map->alloc, map->all_keys_are_qstrs ? " qstrs" : "", map->is_fixed ? " fixed" : "",
        map->is_ordered ? " ordered" : "");
    for (size_t i = 0; i < map->alloc; ++i) {
        vr_obj_t k = map->table[i].key;
        if (k == VR_OBJ_NULL) {
            vr_printf(&vr_plat_print, "  [%u] (empty)\n", (unsigned)i);
        } else if (k == VR_OBJ_SENTINEL) {
            vr_printf(&vr_plat_print, "  [%u] (deleted)\n", (unsigned)i);
        } else {
            vr_printf(&vr_plat_print, "  [%u] ", (unsigned)i);
            vr_obj_print_helper(&vr_plat_print, k, PRINT_REPR);
            vr_printf(&vr_plat_print, ": ");
            vr_obj_print_helper(&vr_plat_print, map->table[i].value, PRINT_REPR);
            vr_printf(&vr_plat_print, "\n");
        }
    }
}

// ---- sets ----

void vr_set_init(vr_set_t *set, size_t n) {
    forget_owner(set_memo, set);
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(vr_obj_t, n);
}

void vr_set_rehash(vr_set_t *set) {
    forget_owner(set_memo, set);
    size_t old_alloc = set->alloc;
    vr_obj_t *old_table = set->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    vr_obj_t *new_table = m_new0(vr_obj_t, new_alloc);
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    // As for maps: distinct items, no __eq__; a __hash__ that changes the set
    // stops the move.
    for (size_t i = 0; i < old_alloc; ++i) {
        vr_obj_t item = old_table[i];
        if (item == VR_OBJ_NULL || item == VR_OBJ_SENTINEL) {
            continue;
        }
        uint32_t hash = key_hash(item);
        if (set->table != new_table || set->alloc != new_alloc) {
            vr_raise_RuntimeError(VR_ERROR_TEXT("set changed size during a resize"));
        }
        vr_obj_t *slot = &new_table[hash % new_alloc];
        vr_obj_t *const end = new_table + new_alloc;
        while (slot != end && *slot != VR_OBJ_NULL) {
            ++slot;
        }
        if (slot == end) {
            slot = new_table;
            while (*slot != VR_OBJ_NULL) {
                ++slot;
            }
        }
        *slot = item;
        set->used += 1;
    }
    m_del(vr_obj_t, old_table, old_alloc);
}

namespace {

// Sets of small integers fill their tables to the last slot before they
// grow, so a miss can scan a long run of other small integers; where a word
// pair fits a register, two slots are tested per load. Returns the first slot
// in [pos, limit) that is not a small integer other than index, or a slot
// before it (the caller's scan goes on from there).
inline size_t skip_small_ints(const vr_obj_t *table, size_t pos, size_t limit, vr_obj_t index) {
#if defined(__SSE2__)
    // With 128-bit vector registers: eight slots per step.
    typedef uint32_t words4 __attribute__((vector_size(16)));
    const words4 ones = {1, 1, 1, 1};
    const words4 zeros = {0, 0, 0, 0};
    const words4 wanted = {index, index, index, index};
    while (limit - pos >= 8) {
        words4 a, b;
        memcpy(&a, &table[pos], sizeof(a));
        memcpy(&b, &table[pos + 4], sizeof(b));
        const words4 stop = (words4)(((a & ones) == zeros) | (a == wanted) | ((b & ones) == zeros) | (b == wanted));
        uint64_t halves[2];
        memcpy(halves, &stop, sizeof(halves));
        if ((halves[0] | halves[1]) != 0) {
            break;
        }
        pos += 8;
    }
#endif
    if constexpr (sizeof(uintptr_t) >= 8) {
        constexpr uint64_t low_bits = 0x0000000100000001ull;
        constexpr uint64_t high_bits = 0x8000000080000000ull;
        const uint64_t pair_of_index = (uint64_t)index * low_bits;
        // Four slots per step: all four words small ints, and none equal to
        // index (a word of w ^ index that is zero; a borrow can flag the
        // upper word of a pair too only when the lower one is zero, which
        // stops the scan anyway).
        while (limit - pos >= 4) {
            uint64_t w0, w1;
            memcpy(&w0, &table[pos], sizeof(w0));
            memcpy(&w1, &table[pos + 2], sizeof(w1));
            const uint64_t x0 = w0 ^ pair_of_index;
            const uint64_t x1 = w1 ^ pair_of_index;
            const uint64_t stop = (~(w0 & w1) & low_bits) | ((((x0 - low_bits) & ~x0) | ((x1 - low_bits) & ~x1)) & high_bits);
            if (stop != 0) {
                break;
            }
            pos += 4;
        }
    }
    return pos;
}

// The probe of a set, one copy per kind of key (as for maps).
template <probe_kind K>
vr_obj_t set_probe(vr_set_t *set, const probe_key &key, bool add, bool remove, bool *restart) {
    const vr_obj_t index = key.index;
    const uint32_t hash = key.hash;
    for (;;) {
        size_t alloc = set->alloc;
        vr_obj_t *table = set->table;
        const size_t start = hash % alloc;
        size_t pos = start;
        size_t limit = alloc;
        vr_obj_t *avail = nullptr;
        bool asked = K == probe_kind::other;
        for (;;) {
            if constexpr (K == probe_kind::small_int) {
                pos = skip_small_ints(table, pos, limit, index);
            }
            while (pos != limit && slot_passes<K>(table[pos], key)) {
                ++pos;
            }
            if (pos == limit) {
                if (limit == start || start == 0) {
                    break;
                }
                pos = 0;
                limit = start;
                continue;
            }
            vr_obj_t *slot = &table[pos];
            vr_obj_t k = *slot;
            if (k == VR_OBJ_NULL) {
                if (avail == nullptr) {
                    avail = slot;
                }
                if (!add) {
                    if (!asked) {
                        remember(set_memo, set, table, index, VR_OBJ_NULL, set->used, (size_t)(avail - table), false);
                    }
                    return VR_OBJ_NULL;
                }
                forget(set_memo);
                set->used += 1;
                *avail = index;
                return index;
            }
            if (k == VR_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                bool found = k == index;
                if (!found) {
                    quick q = quick_compare<K>(k, key);
                    if (q == quick::ask) {
                        asked = true;
                        found = keys_equal(k, index);
                        if (set->table != table || set->alloc != alloc) {
                            *restart = true;
                            return VR_OBJ_NULL;
                        }
                    } else {
                        found = q == quick::equal;
                    }
                }
                if (found) {
                    if (remove) {
                        forget(set_memo);
                        set->used -= 1;
                        size_t next = pos + 1 == alloc ? 0 : pos + 1;
                        *slot = table[next] == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
                    } else if (!asked) {
                        remember(set_memo, set, table, index, k, set->used, pos, true);
                    }
                    return k;
                }
            }
            ++pos;
        }

        if (!add) {
            return VR_OBJ_NULL;
        }
        if (avail != nullptr) {
            forget(set_memo);
            set->used += 1;
            *avail = index;
            return index;
        }
        vr_set_rehash(set);
    }
}

// As map_recall, for sets: the found or added item, or null with *answered
// set for a remembered miss.
vr_obj_t set_recall(vr_set_t *set, vr_obj_t index, bool add, bool remove, bool *answered) {
    const probe_memo &m = set_memo;
    if (!memo_matches(m, set, set->table, index, set->used) || m.pos >= set->alloc) {
        return VR_OBJ_NULL;
    }
    vr_obj_t *table = set->table;
    vr_obj_t *slot = &table[m.pos];
    if (m.found) {
        const vr_obj_t k = *slot;
        if (k != m.slot_key) {
            return VR_OBJ_NULL;
        }
        *answered = true;
        if (remove) {
            forget(set_memo);
            set->used -= 1;
            size_t next = m.pos + 1 == set->alloc ? 0 : m.pos + 1;
            *slot = table[next] == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
        }
        return k;
    }
    if (*slot != VR_OBJ_NULL && *slot != VR_OBJ_SENTINEL) {
        return VR_OBJ_NULL;
    }
    *answered = true;
    if (!add) {
        return VR_OBJ_NULL;
    }
    forget(set_memo);
    set->used += 1;
    *slot = index;
    return index;
}

}  // namespace

vr_obj_t vr_set_lookup(vr_set_t *set, vr_obj_t index, vr_map_lookup_kind_t lookup_kind) {
    const bool add = (lookup_kind & VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    const bool remove = (lookup_kind & VR_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    // An item's __hash__ or __eq__ may change this set; when the table moves
    // or resizes the lookup starts over.
restart:
    if (set->alloc == 0) {
        if (!add) {
            return VR_OBJ_NULL;
        }
        vr_set_rehash(set);
    }
    {
        bool answered = false;
        vr_obj_t item = set_recall(set, index, add, remove, &answered);
        if (answered) {
            return item;
        }
    }
    uint32_t hash = key_hash(index);
    if (set->alloc == 0) {
        goto restart;
    }
    const probe_key key = classify(index, hash, false);
    bool again = false;
    vr_obj_t found;
    switch (key.kind) {
        case probe_kind::str:
            found = set_probe<probe_kind::str>(set, key, add, remove, &again);
            break;
        case probe_kind::small_int:
            found = set_probe<probe_kind::small_int>(set, key, add, remove, &again);
            break;
        default:
            found = set_probe<probe_kind::other>(set, key, add, remove, &again);
            break;
    }
    if (again) {
        goto restart;
    }
    return found;
}

vr_obj_t vr_set_remove_first(vr_set_t *set) {
    forget(set_memo);
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        vr_obj_t k = set->table[pos];
        if (k != VR_OBJ_NULL && k != VR_OBJ_SENTINEL) {
            set->used -= 1;
            size_t next = (pos + 1) % set->alloc;
            set->table[pos] = set->table[next] == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
            return k;
        }
    }
    return VR_OBJ_NULL;
}

void vr_set_clear(vr_set_t *set) {
    forget_owner(set_memo, set);
    m_del(vr_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
