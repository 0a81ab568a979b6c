// The map and set engines: capacities, growth, tombstones, the all-qstr fast
// path, ordered maps and fixed tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "objmodel_heap.h"
#include "py/obj.h"
#include "py/runtime.h"

namespace {

// Tests compare looked-up objects with a fresh I(v) or Q(q) through ==, so they rely on equal
// values giving the same object word.
vr_obj_t I(vr_int_t v) { return VR_OBJ_NEW_SMALL_INT(v); }
vr_obj_t Q(qstr q) { return VR_OBJ_NEW_QSTR(q); }

// Requests are rounded up to the next capacity in a list: 11 gives 12, but 13 gives 17. Past the
// last entry, 54907, the result is half as much again and forced odd: 54908 + 27454 = 82362, then
// | 1 makes 82363.
TEST(MapCapacity, TableAndBeyond) {
    const struct {
        size_t x, alloc;
    } cases[] = {
        {0, 0}, {1, 2}, {2, 2}, {3, 4}, {7, 8}, {11, 12}, {13, 17}, {54906, 54907}, {54907, 54907},
        {54908, (54908 + 54908 / 2) | 1}, {60000, 90001},
    };
    for (auto c : cases) {
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(c.x), c.alloc) << c.x;
    }
}

// Each growth moves to the next capacity in the list, and only when an add finds no room: key 3
// meets a full table of 2 and gets 4, key 5 gets 6, key 9 gets 10.
TEST(MapHashed, GrowsThroughTheCapacityListOnlyWhenFull) {
    board_run([] {
        heap_session s(16 * 1024);
        vr_map_t map;
        vr_map_init(&map, 0);
        // A map initialised with 0 owns no table, so a lookup has to answer nullptr without
        // probing a slot.
        EXPECT_EQ(map.alloc, 0u);
        EXPECT_EQ(vr_map_lookup(&map, Q(VR_QSTR_abs), VR_MAP_LOOKUP), nullptr);
        const qstr keys[] = {VR_QSTR_abs, VR_QSTR_all, VR_QSTR_any, VR_QSTR_append, VR_QSTR_args, VR_QSTR_bool,
            VR_QSTR_bytes, VR_QSTR_chr, VR_QSTR_clear};
        // alloc after adding key number 1..9
        const size_t expect_alloc[] = {2, 2, 4, 4, 6, 6, 8, 8, 10};
        for (size_t i = 0; i < VR_ARRAY_SIZE(keys); ++i) {
            vr_map_elem_t *e = vr_map_lookup(&map, Q(keys[i]), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            ASSERT_NE(e, nullptr);
            // The engine fills in only the key. A null value marks the element as new, and the
            // caller must store the value through the returned pointer.
            EXPECT_EQ(e->value, VR_OBJ_NULL);
            e->value = I((vr_int_t)i);
            EXPECT_EQ(map.alloc, expect_alloc[i]) << "after key " << i + 1;
            EXPECT_EQ(map.used, i + 1);
        }
        EXPECT_TRUE(map.all_keys_are_qstrs);
        // Reading all nine back after four regrowths shows that values move together with their
        // keys.
        for (size_t i = 0; i < VR_ARRAY_SIZE(keys); ++i) {
            vr_map_elem_t *e = vr_map_lookup(&map, Q(keys[i]), VR_MAP_LOOKUP);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->value, I((vr_int_t)i));
        }
        // Adding an existing key finds it.
        EXPECT_EQ(vr_map_lookup(&map, Q(VR_QSTR_abs), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value, I(0));
        EXPECT_EQ(map.used, VR_ARRAY_SIZE(keys));
        // Clearing gives up the table as well as the keys, so the test ends without a deinit.
        vr_map_clear(&map);
        EXPECT_EQ(map.alloc, 0u);
        EXPECT_EQ(map.table, nullptr);
    });
}

TEST(MapHashed, NonQstrKeysAndTheAllQstrFlag) {
    board_run([] {
        heap_session s(16 * 1024);
        vr_map_t map;
        vr_map_init(&map, 4);
        vr_map_lookup(&map, Q(VR_QSTR_abs), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(10);
        // No key of another kind can be present while every key is a qstr.
        EXPECT_EQ(vr_map_lookup(&map, I(1), VR_MAP_LOOKUP), nullptr);
        // Removing an absent key of another kind must leave the flag set, because nothing was
        // added.
        EXPECT_EQ(vr_map_lookup(&map, I(1), VR_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
        EXPECT_TRUE(map.all_keys_are_qstrs);
        vr_map_lookup(&map, I(1), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(11);
        // One integer key is enough to drop the flag. From here on a qstr lookup has to work in a
        // table of mixed keys.
        EXPECT_FALSE(map.all_keys_are_qstrs);
        EXPECT_EQ(vr_map_lookup(&map, I(1), VR_MAP_LOOKUP)->value, I(11));
        EXPECT_EQ(vr_map_lookup(&map, Q(VR_QSTR_abs), VR_MAP_LOOKUP)->value, I(10));
        EXPECT_EQ(vr_map_lookup(&map, I(2), VR_MAP_LOOKUP), nullptr);
        // The combined kind is a plain lookup on a map.
        EXPECT_EQ(vr_map_lookup(&map, I(1), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND)->value, I(11));
        EXPECT_EQ(vr_map_lookup(&map, I(3), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), nullptr);
        // Still 2 after the combined kind was used on a present and an absent key, so it neither
        // removed 1 nor added 3.
        EXPECT_EQ(map.used, 2u);
        // A rehash recomputes the flag from the keys it keeps.
        vr_map_elem_t *gone = vr_map_lookup(&map, I(1), VR_MAP_LOOKUP_REMOVE_IF_FOUND);
        ASSERT_NE(gone, nullptr);
        // Read the removed element before the rehash: it points into the table that the rehash
        // replaces.
        EXPECT_EQ(gone->value, I(11));
        vr_map_rehash(&map);
        EXPECT_TRUE(map.all_keys_are_qstrs);
        // An explicit rehash moves to the next capacity, 4 to 6, even though only one live key is
        // left.
        EXPECT_EQ(map.alloc, 6u);
        vr_map_deinit(&map);
    });
}

// Small integers hash to their value, which makes probe sequences easy to
// arrange: in a table of 8, keys 1, 9 and 17 all start at slot 1.
TEST(MapHashed, TombstonesAndTheirReuse) {
    board_run([] {
        heap_session s(16 * 1024);
        vr_map_t map;
        vr_map_init(&map, 8);
        for (vr_int_t k : {1, 9, 17}) {
            vr_map_lookup(&map, I(k), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k * 10);
        }
        // The checks below compare against exact slot addresses, so the layout is pinned first: 1,
        // 9 and 17 all leave remainder 1 modulo 8 and settle in slots 1, 2 and 3.
        ASSERT_EQ(map.table[1].key, I(1));
        ASSERT_EQ(map.table[2].key, I(9));
        ASSERT_EQ(map.table[3].key, I(17));
        // Slot 2 is occupied: the removed key leaves a tombstone, and the value
        // stays readable in the returned element.
        vr_map_elem_t *e = vr_map_lookup(&map, I(1), VR_MAP_LOOKUP_REMOVE_IF_FOUND);
        ASSERT_EQ(e, &map.table[1]);
        EXPECT_EQ(e->key, VR_OBJ_SENTINEL);
        EXPECT_EQ(e->value, I(10));
        EXPECT_EQ(map.used, 2u);
        // The probe for 17 starts on the tombstone in slot 1. Had that slot been made empty, the
        // search would stop there and 17 would be lost.
        EXPECT_EQ(vr_map_lookup(&map, I(17), VR_MAP_LOOKUP)->value, I(170)) << "probes pass tombstones";
        EXPECT_EQ(vr_map_lookup(&map, I(1), VR_MAP_LOOKUP), nullptr);
        // A new key on the same probe takes the first tombstone.
        e = vr_map_lookup(&map, I(25), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        // 25 % 8 is 1, so this key starts at the tombstone and takes that slot rather than the
        // empty slot 4.
        EXPECT_EQ(e, &map.table[1]);
        // The last key of a probe run (next slot empty) becomes empty again.
        e = vr_map_lookup(&map, I(17), VR_MAP_LOOKUP_REMOVE_IF_FOUND);
        // Slot 4 is empty, so no probe run continues past slot 3 and no tombstone is needed there.
        EXPECT_EQ(e, &map.table[3]);
        EXPECT_EQ(e->key, VR_OBJ_NULL);
        // A full table of live keys and tombstones is not rehashed while a
        // tombstone is free.
        vr_map_t full;
        // With two slots, 0 and 1 fill the table and removing 0 leaves a tombstone, since slot 1
        // is occupied. Key 2 reuses slot 0 without growth. Key 3 then finds neither an empty slot
        // nor a tombstone, and the table grows to 4 with keys 1, 2 and 3.
        vr_map_init(&full, 2);
        vr_map_lookup(&full, I(0), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        vr_map_lookup(&full, I(1), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        vr_map_lookup(&full, I(0), VR_MAP_LOOKUP_REMOVE_IF_FOUND);
        ASSERT_EQ(full.table[0].key, VR_OBJ_SENTINEL);
        vr_map_lookup(&full, I(2), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        EXPECT_EQ(full.alloc, 2u);
        EXPECT_EQ(full.table[0].key, I(2));
        vr_map_lookup(&full, I(3), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        EXPECT_EQ(full.alloc, 4u);
        EXPECT_EQ(full.used, 3u);
        vr_map_deinit(&full);
        vr_map_deinit(&map);
    });
}

TEST(MapHashed, ManyKeysSurviveRehashesRemovalsAndCollections) {
    board_run([] {
        heap_session s(64 * 1024);
        vr_map_t *map = vr_map_new(0);
        // The map is registered as a root before the loop, because collect_roots runs while it is
        // being filled, the first time right after key 0.
        test_roots[0] = map;
        constexpr vr_int_t n = 600;
        for (vr_int_t k = 0; k < n; ++k) {
            // Keys run from -1000 to 3193 in steps of 7, so they are distinct and the first 143
            // are negative. The value k identifies which insertion an element came from.
            vr_map_lookup(map, I(k * 7 - 1000), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
            if (k % 100 == 0) {
                collect_roots();
            }
        }
        EXPECT_EQ(map->used, (size_t)n);
        // A capacity taken from the list maps to itself, so this holds only if every growth ended
        // on a list entry.
        EXPECT_EQ(map->alloc, get_hash_alloc_greater_or_equal_to(map->alloc));
        for (vr_int_t k = 0; k < n; k += 2) {
            ASSERT_NE(vr_map_lookup(map, I(k * 7 - 1000), VR_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
        }
        // This collection sees a table from which 300 keys have been removed. The odd-numbered
        // ones must survive it with their values.
        collect_roots();
        for (vr_int_t k = 0; k < n; ++k) {
            vr_map_elem_t *e = vr_map_lookup(map, I(k * 7 - 1000), VR_MAP_LOOKUP);
            if (k % 2 == 0) {
                ASSERT_EQ(e, nullptr) << k;
            } else {
                ASSERT_NE(e, nullptr) << k;
                ASSERT_EQ(e->value, I(k));
            }
        }
        // Counts live slots independently of the engine's own counter. Tombstones and empty slots
        // must not be counted, which leaves 300.
        size_t filled = 0;
        for (size_t i = 0; i < map->alloc; ++i) {
            filled += VR_MAP_SLOT_IS_FILLED(map, i);
        }
        EXPECT_EQ(filled, map->used);
        vr_map_free(map);
    });
}

TEST(MapOrdered, InsertionOrderRemovalAndGrowthByFour) {
    board_run([] {
        heap_session s(16 * 1024);
        vr_map_t map;
        vr_map_init(&map, 0);
        // The flag is set while the map is still empty, so that every key is placed in insertion
        // order from the first add.
        map.is_ordered = 1;
        const qstr keys[] = {VR_QSTR_zip, VR_QSTR_abs, VR_QSTR_map, VR_QSTR_all, VR_QSTR_sum};
        const size_t expect_alloc[] = {4, 4, 4, 4, 8};
        for (size_t i = 0; i < 5; ++i) {
            vr_map_lookup(&map, Q(keys[i]), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I((vr_int_t)i);
            EXPECT_EQ(map.alloc, expect_alloc[i]);
        }
        // Removing index 2 shifts the later keys down one place, so the live keys stay contiguous.
        // The removed element is parked at index 4 with a null key and its value still readable.
        vr_map_elem_t *e = vr_map_lookup(&map, Q(VR_QSTR_map), VR_MAP_LOOKUP_REMOVE_IF_FOUND);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, VR_OBJ_NULL);
        EXPECT_EQ(e->value, I(2));
        EXPECT_EQ(e, &map.table[4]) << "the element just past the new end";
        const qstr left[] = {VR_QSTR_zip, VR_QSTR_abs, VR_QSTR_all, VR_QSTR_sum};
        ASSERT_EQ(map.used, 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(map.table[i].key, Q(left[i])) << i;
        }
        EXPECT_EQ(vr_map_lookup(&map, Q(VR_QSTR_map), VR_MAP_LOOKUP), nullptr);
        vr_map_lookup(&map, I(5), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(5);
        EXPECT_FALSE(map.all_keys_are_qstrs);
        // The new key lands in the slot where the removed element was parked, so a pointer from a
        // removal must be read before the next add.
        EXPECT_EQ(map.table[4].key, I(5));
        vr_map_clear(&map);
        EXPECT_TRUE(map.is_ordered) << "clear keeps the discipline";
        // An empty map has no key of another kind, so clearing sets this flag again although the
        // integer 5 had dropped it.
        EXPECT_TRUE(map.all_keys_are_qstrs);
    });
}

const vr_rom_map_elem_t fixed_table[] = {
    {VR_ROM_QSTR(VR_QSTR_len), VR_ROM_INT(1)},
    {VR_ROM_QSTR(VR_QSTR_abs), VR_ROM_INT(2)},
    {VR_ROM_QSTR(VR_QSTR_zip), VR_ROM_INT(3)},
};
VR_DEFINE_CONST_MAP(fixed_map, fixed_table);

// Runs without board_run or a heap session: looking up in a fixed table and deinitialising its
// wrapper need no heap.
TEST(MapFixed, LookupOnlyNeverAltered) {
    // vr_map_lookup takes a non-const map, hence the cast. The map and its table are const
    // objects, so only the plain lookup kind may be used here.
    vr_map_t *map = const_cast<vr_map_t *>(&fixed_map);
    EXPECT_TRUE(map->is_fixed && map->is_ordered && map->all_keys_are_qstrs);
    EXPECT_EQ(vr_map_lookup(map, Q(VR_QSTR_abs), VR_MAP_LOOKUP)->value, I(2));
    EXPECT_EQ(vr_map_lookup(map, Q(VR_QSTR_zip), VR_MAP_LOOKUP)->value, I(3));
    EXPECT_EQ(vr_map_lookup(map, Q(VR_QSTR_map), VR_MAP_LOOKUP), nullptr);
    EXPECT_EQ(vr_map_lookup(map, I(1), VR_MAP_LOOKUP), nullptr);
    vr_map_t wrapped;
    vr_map_init_fixed_table(&wrapped, VR_ARRAY_SIZE(fixed_table), fixed_table);
    EXPECT_EQ(wrapped.used, 3u);
    EXPECT_EQ(vr_map_lookup(&wrapped, Q(VR_QSTR_len), VR_MAP_LOOKUP)->value, I(1));
    vr_map_deinit(&wrapped);  // frees nothing
    EXPECT_EQ(fixed_table[0].value, I(1));
}

// Set lookups return the stored object itself, or VR_OBJ_NULL when there is none, instead of an
// element pointer. Unlike a map, a set acts on both halves of the combined kind.
TEST(SetEngine, KindsAsTwoBitsRemoveFirstAndClear) {
    board_run([] {
        heap_session s(16 * 1024);
        vr_set_t set;
        vr_set_init(&set, 0);
        EXPECT_EQ(vr_set_lookup(&set, I(5), VR_MAP_LOOKUP), VR_OBJ_NULL);
        EXPECT_EQ(set.alloc, 0u) << "only adding kinds create a table";
        EXPECT_EQ(vr_set_lookup(&set, I(5), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(5));
        EXPECT_EQ(set.alloc, 2u);
        EXPECT_EQ(vr_set_lookup(&set, Q(VR_QSTR_abs), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND), Q(VR_QSTR_abs));
        EXPECT_EQ(vr_set_lookup(&set, I(5), VR_MAP_LOOKUP), I(5));
        // Kind 3 toggles: removes what is there, adds what is not.
        EXPECT_EQ(vr_set_lookup(&set, I(5), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(5));
        EXPECT_EQ(vr_set_lookup(&set, I(5), VR_MAP_LOOKUP), VR_OBJ_NULL);
        EXPECT_EQ(vr_set_lookup(&set, I(6), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(6));
        EXPECT_EQ(vr_set_lookup(&set, I(6), VR_MAP_LOOKUP), I(6));
        EXPECT_EQ(vr_set_lookup(&set, I(7), VR_MAP_LOOKUP_REMOVE_IF_FOUND), VR_OBJ_NULL);
        // Left are the qstr abs and 6, since 5 was toggled out and 7 was never present. The 60
        // keys added next bring the count to 62.
        EXPECT_EQ(set.used, 2u);
        for (vr_int_t k = 100; k < 160; ++k) {
            vr_set_lookup(&set, I(k), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        EXPECT_EQ(set.used, 62u);
        size_t removed = 0;
        // A null result means the set is empty and ends the loop. Exactly 62 rounds show that no
        // member is skipped or returned twice.
        while (vr_set_remove_first(&set) != VR_OBJ_NULL) {
            ++removed;
        }
        EXPECT_EQ(removed, 62u);
        EXPECT_EQ(set.used, 0u);
        vr_set_lookup(&set, I(1), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        vr_set_clear(&set);
        EXPECT_EQ(set.alloc, 0u);
        EXPECT_EQ(set.table, nullptr);
    });
}

// Random adds, removals and lookups on a few dozen colliding keys, checked
// against a reference after every step: exercises tombstones, reuse, growth
// and, for ordered maps, the order of the remaining keys.
TEST(MapModel, RandomOperationsMatchAReference) {
    board_run([] {
        heap_session s(64 * 1024);
        for (bool ordered : {false, true}) {
            // Fixed seeds make each pass repeat the same operations, so a reported step number can
            // be reproduced.
            std::mt19937 rng(ordered ? 7 : 11);
            vr_map_t *map = vr_map_new(0);
            map->is_ordered = ordered;
            test_roots[0] = map;
            std::map<vr_int_t, vr_int_t> ref;
            std::vector<vr_int_t> order;
            vr_set_t *set = m_new_obj(vr_set_t);
            vr_set_init(set, 0);
            test_roots[1] = set;
            for (int step = 0; step < 6000; ++step) {
                // The cast comes before the subtraction because rng() is unsigned: a remainder of
                // 5 must become -25 and not wrap round. Keys span -30 to 30.
                vr_int_t k = (vr_int_t)(rng() % 61) - 30;
                int op = (int)(rng() % 3);
                if (op == 0) {
                    // Adding a key that is present only overwrites its value, and its place in the
                    // order is kept. So order grows only for new keys, and the count is tested
                    // before ref[k] creates the entry.
                    vr_map_lookup(map, I(k), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(step);
                    if (ref.count(k) == 0) {
                        order.push_back(k);
                    }
                    ref[k] = step;
                    vr_set_lookup(set, I(k), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                } else if (op == 1) {
                    vr_map_elem_t *e = vr_map_lookup(map, I(k), VR_MAP_LOOKUP_REMOVE_IF_FOUND);
                    ASSERT_EQ(e != nullptr, ref.count(k) == 1) << "step " << step;
                    if (e != nullptr) {
                        // The value is compared after the removal, through the returned element,
                        // and before the reference entry is erased. No other map operation may
                        // come in between.
                        ASSERT_EQ(e->value, I(ref[k]));
                        ref.erase(k);
                        order.erase(std::find(order.begin(), order.end(), k));
                    }
                    ASSERT_EQ(vr_set_lookup(set, I(k), VR_MAP_LOOKUP_REMOVE_IF_FOUND) != VR_OBJ_NULL, e != nullptr);
                } else {
                    vr_map_elem_t *e = vr_map_lookup(map, I(k), VR_MAP_LOOKUP);
                    ASSERT_EQ(e != nullptr, ref.count(k) == 1) << "step " << step;
                    if (e != nullptr) {
                        ASSERT_EQ(e->value, I(ref[k]));
                    }
                    ASSERT_EQ(vr_set_lookup(set, I(k), VR_MAP_LOOKUP) != VR_OBJ_NULL, e != nullptr);
                }
                // Checked after each operation, so a miscounted tombstone or reuse shows up at the
                // step that caused it.
                ASSERT_EQ(map->used, ref.size());
                ASSERT_EQ(set->used, ref.size());
                if (step % 500 == 0) {
                    collect_roots();
                }
            }
            // The order is compared once, after the last step. The sizes already match, so each
            // index lies within the live keys.
            if (ordered) {
                for (size_t i = 0; i < order.size(); ++i) {
                    ASSERT_EQ(map->table[i].key, I(order[i])) << i;
                }
            }
            vr_map_free(map);
            vr_set_clear(set);
            // The roots are dropped once the map is freed, so that no later collection follows a
            // stale pointer.
            test_roots[0] = test_roots[1] = nullptr;
        }
        // Checks the heap itself after both passes, beyond what the lookups can show.
        gc_check_heap();
    });
}

}  // namespace
