// The hashed map and set engines against a literal model of linear probing
// with tombstones and growth only when full: random runs of lookups, adds and
// removes (often of the key just looked up, and with keys removed behind the
// engine's back the way dict.popitem does) must leave every slot as the model
// does and return the same slot. This pins the table layout (and so iteration
// order) while the engines take shortcuts such as remembering the last probe.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <cstdio>
#include <cstring>

#include "objmodel_heap.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

vr_obj_t I(vr_int_t v) { return VR_OBJ_NEW_SMALL_INT(v); }

uint32_t hash_of(vr_obj_t k) {
    if (VR_OBJ_IS_SMALL_INT(k)) {
        return (uint32_t)VR_OBJ_SMALL_INT_VALUE(k);
    }
    return (uint32_t)vr_obj_str_get_hash(k);
}

// Keys are small ints, interned names or str objects; two strings with the
// same text are the same key whichever words they are.
bool same_key(vr_obj_t a, vr_obj_t b) {
    if (a == b) {
        return true;
    }
    if (VR_OBJ_IS_SMALL_INT(a) || VR_OBJ_IS_SMALL_INT(b)) {
        return false;
    }
    size_t la, lb;
    const byte *da = vr_obj_str_data_len(a, &la);
    const byte *db = vr_obj_str_data_len(b, &lb);
    return la == lb && memcmp(da, db, la) == 0;
}

// Slots of the model: key words only (values follow the keys in the map test).
struct model_table {
    std::vector<vr_obj_t> keys;
    size_t used = 0;

    void rehash() {
        std::vector<vr_obj_t> old = keys;
        keys.assign(get_hash_alloc_greater_or_equal_to(old.size() + 1), VR_OBJ_NULL);
        used = 0;
        for (vr_obj_t k : old) {
            if (k != VR_OBJ_NULL && k != VR_OBJ_SENTINEL) {
                size_t pos = hash_of(k) % keys.size();
                while (keys[pos] != VR_OBJ_NULL) {
                    pos = (pos + 1) % keys.size();
                }
                keys[pos] = k;
                ++used;
            }
        }
    }

    // The slot found, added or removed; -1 when none.
    long lookup(vr_obj_t key, bool add, bool remove) {
        if (keys.empty()) {
            if (!add) {
                return -1;
            }
            rehash();
        }
        for (;;) {
            const size_t alloc = keys.size();
            const size_t start = hash_of(key) % alloc;
            long avail = -1;
            for (size_t i = 0; i < alloc; ++i) {
                size_t pos = (start + i) % alloc;
                vr_obj_t k = keys[pos];
                if (k == VR_OBJ_NULL) {
                    if (!add) {
                        return -1;
                    }
                    if (avail < 0) {
                        avail = (long)pos;
                    }
                    keys[(size_t)avail] = key;
                    ++used;
                    return avail;
                }
                if (k == VR_OBJ_SENTINEL) {
                    if (avail < 0) {
                        avail = (long)pos;
                    }
                    continue;
                }
                if (same_key(k, key)) {
                    if (remove) {
                        --used;
                        keys[pos] = keys[(pos + 1) % alloc] == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
                    }
                    return (long)pos;
                }
            }
            if (!add) {
                return -1;
            }
            if (avail >= 0) {
                keys[(size_t)avail] = key;
                ++used;
                return avail;
            }
            rehash();
        }
    }

    long first_filled() const {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] != VR_OBJ_NULL && keys[i] != VR_OBJ_SENTINEL) {
                return (long)i;
            }
        }
        return -1;
    }
};

// Small ints from a narrow range, so that probes run through clusters, wrap
// and meet tombstones, and (with_names) interned names, so that maps also
// pass through their all-interned state and its shortcuts.
vr_obj_t random_key(std::mt19937 &rng, bool with_names) {
    static const qstr names[] = {VR_QSTR_abs, VR_QSTR_all, VR_QSTR_any, VR_QSTR_append, VR_QSTR_args, VR_QSTR_bool,
        VR_QSTR_bytes, VR_QSTR_chr, VR_QSTR_clear, VR_QSTR_copy, VR_QSTR_count, VR_QSTR_dict};
    if (with_names && rng() % 2 == 0) {
        return VR_OBJ_NEW_QSTR(names[rng() % VR_ARRAY_SIZE(names)]);
    }
    std::uniform_int_distribution<int> d(-12, 40);
    return I(d(rng));
}

TEST(MapProbeLayout, MapMatchesTheModelSlotForSlot) {
    board_run([] {
        heap_session s(64 * 1024);
        std::mt19937 rng(1234);
        for (int round = 0; round < 40; ++round) {
            vr_map_t map;
            vr_map_init(&map, round % 3 == 0 ? 0 : (size_t)(round % 7) + 1);
            model_table m;
            m.keys.assign(map.alloc, VR_OBJ_NULL);
            vr_obj_t last = I(0);
            for (int step = 0; step < 400; ++step) {
                // Often the key of the previous operation again.
                // Names alone in odd rounds until an int comes in late.
                vr_obj_t key = rng() % 3 == 0 ? last : random_key(rng, true);
                if (round % 2 == 1 && step < 200 && !VR_OBJ_IS_QSTR(key)) {
                    key = VR_OBJ_NEW_QSTR(VR_QSTR_abs);
                }
                last = key;
                unsigned op = rng() % 8;
                long got, want;
                if (op == 7) {
                    // dict.popitem: the first filled slot becomes a tombstone.
                    want = m.first_filled();
                    if (want >= 0) {
                        m.keys[(size_t)want] = VR_OBJ_SENTINEL;
                        --m.used;
                        map.table[want].key = VR_OBJ_SENTINEL;
                        map.table[want].value = VR_OBJ_NULL;
                        map.used--;
                    }
                    continue;
                }
                vr_map_lookup_kind_t kind = op < 3 ? VR_MAP_LOOKUP
                                            : op < 6 ? VR_MAP_LOOKUP_ADD_IF_NOT_FOUND
                                                     : VR_MAP_LOOKUP_REMOVE_IF_FOUND;
                want = m.lookup(key, kind == VR_MAP_LOOKUP_ADD_IF_NOT_FOUND, kind == VR_MAP_LOOKUP_REMOVE_IF_FOUND);
                vr_map_elem_t *e = vr_map_lookup(&map, key, kind);
                got = e == nullptr ? -1 : (long)(e - map.table);
                ASSERT_EQ(got, want) << "round " << round << " step " << step << " op " << op;
                if (e != nullptr && kind == VR_MAP_LOOKUP_ADD_IF_NOT_FOUND && e->value == VR_OBJ_NULL) {
                    e->value = key;
                }
                ASSERT_EQ(map.alloc, m.keys.size());
                ASSERT_EQ(map.used, m.used);
                for (size_t i = 0; i < map.alloc; ++i) {
                    ASSERT_EQ(map.table[i].key, m.keys[i]) << "slot " << i << " round " << round << " step " << step;
                    if (m.keys[i] != VR_OBJ_NULL && m.keys[i] != VR_OBJ_SENTINEL) {
                        ASSERT_EQ(map.table[i].value, m.keys[i]);
                    }
                }
            }
            vr_map_deinit(&map);
        }
    });
}

TEST(MapProbeLayout, SetMatchesTheModelSlotForSlot) {
    board_run([] {
        heap_session s(64 * 1024);
        std::mt19937 rng(99);
        for (int round = 0; round < 40; ++round) {
            vr_set_t set;
            vr_set_init(&set, (size_t)(round % 5));
            model_table m;
            m.keys.assign(set.alloc, VR_OBJ_NULL);
            vr_obj_t last = I(0);
            for (int step = 0; step < 400; ++step) {
                vr_obj_t key = rng() % 3 == 0 ? last : random_key(rng, round % 2 == 1);
                last = key;
                unsigned kind = rng() % 5;
                if (kind == 4) {
                    // set.pop
                    long want = m.first_filled();
                    vr_obj_t got = vr_set_remove_first(&set);
                    if (want < 0) {
                        ASSERT_EQ(got, VR_OBJ_NULL);
                    } else {
                        ASSERT_EQ(got, m.keys[(size_t)want]);
                        --m.used;
                        size_t next = ((size_t)want + 1) % m.keys.size();
                        m.keys[(size_t)want] = m.keys[next] == VR_OBJ_NULL ? VR_OBJ_NULL : VR_OBJ_SENTINEL;
                    }
                    continue;
                }
                const bool add = (kind & 1) != 0;
                const bool remove = (kind & 2) != 0;
                // Kind 3 removes a present key and adds a missing one: the
                // model looks first, then does the one that applies.
                long found = m.lookup(key, false, false);
                long want = found >= 0 ? m.lookup(key, false, remove) : add ? m.lookup(key, true, false) : -1;
                vr_obj_t got = vr_set_lookup(&set, key, (vr_map_lookup_kind_t)kind);
                ASSERT_EQ(got, want >= 0 ? key : VR_OBJ_NULL) << "round " << round << " step " << step;
                ASSERT_EQ(set.alloc, m.keys.size());
                ASSERT_EQ(set.used, m.used);
                for (size_t i = 0; i < set.alloc; ++i) {
                    ASSERT_EQ(set.table[i], m.keys[i]) << "slot " << i << " round " << round << " step " << step;
                }
            }
            vr_set_clear(&set);
        }
    });
}

// Large tables of string keys (where lookups skip through a copy of the
// slots' hashes), with keys that are other objects of the same text, names,
// deletions, pops behind the engine's back and small ints among the strings.
TEST(MapProbeLayout, StringKeyedMapMatchesTheModelSlotForSlot) {
    board_run([] {
        heap_session s(256 * 1024);
        std::mt19937 rng(7);
        // Two objects per text (so a key is often looked up by another word
        // than the one stored), kept alive through the test roots.
        constexpr size_t N_TEXTS = 200;
        for (size_t i = 0; i < N_TEXTS; ++i) {
            char buf[16];
            int n = snprintf(buf, sizeof(buf), "t%u", (unsigned)(i * 7919 % 1000));
            test_roots[2 * i] = VR_OBJ_TO_PTR(vr_obj_new_str_copy(&vr_type_str, (const byte *)buf, (size_t)n));
            test_roots[2 * i + 1] = VR_OBJ_TO_PTR(vr_obj_new_str_copy(&vr_type_str, (const byte *)buf, (size_t)n));
        }
        auto pick = [&]() -> vr_obj_t {
            unsigned r = rng() % 20;
            if (r == 0) {
                return VR_OBJ_NEW_QSTR(r % 2 ? VR_QSTR_abs : VR_QSTR_append);
            }
            if (r == 1) {
                return I((vr_int_t)(rng() % 300));
            }
            return VR_OBJ_FROM_PTR(test_roots[rng() % (2 * N_TEXTS)]);
        };
        for (int round = 0; round < 6; ++round) {
            vr_map_t map;
            vr_map_init(&map, 0);
            model_table m;
            vr_obj_t last = pick();
            for (int step = 0; step < 3000; ++step) {
                vr_obj_t key = rng() % 3 == 0 ? last : pick();
                last = key;
                // Mostly adds at first, so the table grows past the sizes
                // where the hash copy is used, then a mix.
                unsigned op = rng() % 10;
                if (op == 9) {
                    long want = m.first_filled();
                    if (want >= 0) {
                        m.keys[(size_t)want] = VR_OBJ_SENTINEL;
                        --m.used;
                        map.table[want].key = VR_OBJ_SENTINEL;
                        map.table[want].value = VR_OBJ_NULL;
                        map.used--;
                    }
                    continue;
                }
                vr_map_lookup_kind_t kind = step < 1500 ? (op < 6 ? VR_MAP_LOOKUP_ADD_IF_NOT_FOUND : VR_MAP_LOOKUP)
                                            : op < 4 ? VR_MAP_LOOKUP
                                            : op < 7 ? VR_MAP_LOOKUP_ADD_IF_NOT_FOUND
                                                     : VR_MAP_LOOKUP_REMOVE_IF_FOUND;
                long want = m.lookup(key, kind == VR_MAP_LOOKUP_ADD_IF_NOT_FOUND, kind == VR_MAP_LOOKUP_REMOVE_IF_FOUND);
                vr_map_elem_t *e = vr_map_lookup(&map, key, kind);
                long got = e == nullptr ? -1 : (long)(e - map.table);
                ASSERT_EQ(got, want) << "round " << round << " step " << step << " op " << op;
                ASSERT_EQ(map.alloc, m.keys.size());
                ASSERT_EQ(map.used, m.used);
                for (size_t i = 0; i < map.alloc; ++i) {
                    ASSERT_EQ(map.table[i].key, m.keys[i]) << "slot " << i << " round " << round << " step " << step;
                }
            }
            EXPECT_GE(map.alloc, 128u);
            vr_map_deinit(&map);
        }
    });
}

}  // namespace
