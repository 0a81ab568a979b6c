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

inline void set_used(vr_map_t *map, size_t n) { map->used = (uint32_t)n; }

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
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    vr_map_elem_t *old_table = map->table;
    vr_map_elem_t *new_table = m_new0(vr_map_elem_t, new_alloc);
    // The old table stays reachable through this frame while entries move.
    map->alloc = new_alloc;
    set_used(map, 0);
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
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
        size_t pos = hash % new_alloc;
        while (new_table[pos].key != VR_OBJ_NULL) {
            if (++pos == new_alloc) {
                pos = 0;
            }
        }
        new_table[pos].key = key;
        new_table[pos].value = old_table[i].value;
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
        size_t start = hash % alloc;
        size_t pos = start;
        vr_map_elem_t *avail = nullptr;
        do {
            vr_map_elem_t *slot = &table[pos];
            vr_obj_t k = slot->key;
            if (k == VR_OBJ_NULL) {
                if (lookup_kind != VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                set_used(map, map->used + 1);
                avail->key = index;
                avail->value = VR_OBJ_NULL;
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
                        found = keys_equal(k, index);
                        if (map->table != table || map->alloc != alloc) {
                            *restart = true;
                            return nullptr;
                        }
                    } else {
                        found = q == quick::equal;
                    }
                }
                if (found) {
                    if (lookup_kind == VR_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        set_used(map, map->used - 1);
                        // An empty slot ends every probe that reaches it, so it
                        // may only replace the key if no probe continues past it.
                        size_t next = pos + 1 == alloc ? 0 : pos + 1;
                        slot->key = table[next].key == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
                    }
                    return slot;
                }
            }
            if (++pos == alloc) {
                pos = 0;
            }
        } while (pos != start);

        if (lookup_kind != VR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (avail != nullptr) {
            set_used(map, map->used + 1);
            avail->key = index;
            avail->value = VR_OBJ_NULL;
            if (!VR_OBJ_IS_QSTR(index)) {
                map->all_keys_are_qstrs = 0;
            }
            return avail;
        }
        vr_map_rehash(map);
    }
}

}  // namespace

namespace {
[[gnu::noinline]] vr_map_elem_t *map_lookup_general(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind);
}  // namespace

vr_map_elem_t *vr_map_lookup(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind) {
    // Names in globals, instance and class dictionaries: an interned key
    // looked up in a hashed map of interned keys is a probe by word, which
    // needs none of the general path's set-up.
    if (lookup_kind == VR_MAP_LOOKUP && map->all_keys_are_qstrs && !map->is_ordered && map->alloc != 0 &&
        VR_OBJ_IS_QSTR(index)) {
        const size_t alloc = map->alloc;
        vr_map_elem_t *table = map->table;
        const size_t start = qstr_hash(VR_OBJ_QSTR_VALUE(index)) % alloc;
        size_t pos = start;
        do {
            vr_obj_t k = table[pos].key;
            if (k == index) {
                return &table[pos];
            }
            if (k == VR_OBJ_NULL) {
                return nullptr;
            }
            if (++pos == alloc) {
                pos = 0;
            }
        } while (pos != start);
        return nullptr;
    }
    return map_lookup_general(map, index, lookup_kind);
}

namespace {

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
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(vr_obj_t, n);
}

void vr_set_rehash(vr_set_t *set) {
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
        size_t pos = hash % new_alloc;
        while (new_table[pos] != VR_OBJ_NULL) {
            if (++pos == new_alloc) {
                pos = 0;
            }
        }
        new_table[pos] = item;
        set->used += 1;
    }
    m_del(vr_obj_t, old_table, old_alloc);
}

namespace {

// The probe of a set, one copy per kind of key (as for maps).
template <probe_kind K>
vr_obj_t set_probe(vr_set_t *set, const probe_key &key, bool add, bool remove, bool *restart) {
    const vr_obj_t index = key.index;
    const uint32_t hash = key.hash;
    for (;;) {
        size_t alloc = set->alloc;
        vr_obj_t *table = set->table;
        size_t start = hash % alloc;
        size_t pos = start;
        vr_obj_t *avail = nullptr;
        do {
            vr_obj_t *slot = &table[pos];
            vr_obj_t k = *slot;
            if (k == VR_OBJ_NULL) {
                if (!add) {
                    return VR_OBJ_NULL;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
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
                        set->used -= 1;
                        size_t next = pos + 1 == alloc ? 0 : pos + 1;
                        *slot = table[next] == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
                    }
                    return k;
                }
            }
            if (++pos == alloc) {
                pos = 0;
            }
        } while (pos != start);

        if (!add) {
            return VR_OBJ_NULL;
        }
        if (avail != nullptr) {
            set->used += 1;
            *avail = index;
            return index;
        }
        vr_set_rehash(set);
    }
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
    m_del(vr_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
