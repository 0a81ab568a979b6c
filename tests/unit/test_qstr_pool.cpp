// Interned strings: the built-in pools, run-time pools and chunks, the hash
// and the length limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objmodel_heap.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

std::string text(qstr q) {
    size_t len;
    const unsigned char *d = qstr_data(q, &len);
    return std::string((const char *)d, len);
}

size_t heap_pools() {
    size_t n_pool, n_qstr, n_bytes, n_total;
    qstr_pool_info(&n_pool, &n_qstr, &n_bytes, &n_total);
    return n_pool;
}

TEST(QstrHash, KnownValues) {
    const struct {
        const char *s;
        qstr_hash_t h;
    } cases[] = {
        {"a", 0xC4},            // (5381 * 33) ^ 97 = 177604
        {"", 5381 & 0xFF},
        {"ab", ((177604u * 33) ^ 98) & 0xFF},
    };
    for (auto c : cases) {
        EXPECT_EQ(qstr_compute_hash((const unsigned char *)c.s, strlen(c.s)), c.h) << c.s;
    }
    // The build computes the built-in hashes with the same function.
    for (qstr q = 1; q < VR_QSTRnumber_of; ++q) {
        size_t len;
        const unsigned char *d = qstr_data(q, &len);
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash(d, len)) << q << " " << text(q);
        ASSERT_NE(qstr_hash(q), 0) << "0 is never a stored hash";
    }
}

TEST(QstrBuiltin, StaticPoolOrderAndLookupOfEveryBuiltin) {
    EXPECT_EQ(VR_QSTRnumber_of_static, 217u);
    EXPECT_EQ(qstr_find_strn("", 0), VR_QSTR_);
    EXPECT_EQ(text(VR_QSTR_), "");
    // Compiled files refer to static ids by position; "vireo" keeps its place
    // between "map" and "next" although that breaks the byte order there.
    EXPECT_EQ(text(VR_QSTR_map), "map");
    EXPECT_EQ(VR_QSTR_vireo, VR_QSTR_map + 1);
    EXPECT_EQ(VR_QSTR_next, VR_QSTR_vireo + 1);
    EXPECT_EQ(text(VR_QSTR___xor__), "__xor__");
    EXPECT_EQ(text(3), "\n");
    EXPECT_EQ(text(VR_QSTR__lt_module_gt_), "<module>");
    // The main pool is sorted by bytes and every entry is found (bisection
    // over the whole pool), as is every static entry (bisection over the
    // compile-time index of the static pool).
    for (qstr q = VR_QSTRnumber_of_static; q + 1 < VR_QSTRnumber_of; ++q) {
        ASSERT_LT(strcmp(qstr_str(q), qstr_str(q + 1)), 0) << text(q) << " / " << text(q + 1);
    }
    for (qstr q = 2; q < VR_QSTRnumber_of; ++q) {
        std::string t = text(q);
        ASSERT_EQ(qstr_find_strn(t.data(), t.size()), q) << t;
    }
    EXPECT_EQ(qstr_find_strn("no such name here", 17), VR_QSTRnull);
    // A prefix of a built-in name is not that name.
    EXPECT_EQ(qstr_find_strn("__ini", 5), VR_QSTRnull);
    // Near misses around static entries: extensions, prefixes, neighbours in
    // byte order, bytes beyond ASCII and an embedded NUL.
    const std::string misses[] = {"__dir__x", "__dir_", "\n\n", "  ", "**", "zip_", "zi", "__xor__ ", "__xoq__",
        std::string("map\0", 4), std::string("m\0ap", 4), "\xff", "\x01", "append_", "vireox", "AssertionErro", "~"};
    for (const std::string &m : misses) {
        EXPECT_EQ(qstr_find_strn(m.data(), m.size()), VR_QSTRnull) << m;
    }
}

TEST(QstrRuntime, InterningPoolsAndIds) {
    board_run([] {
        heap_session s(16 * 1024);
        EXPECT_EQ(qstr_from_strn("", 0), VR_QSTR_);
        EXPECT_EQ(qstr_from_str("__init__"), VR_QSTR___init__);
        EXPECT_EQ(heap_pools(), 0u) << "built-in texts and the empty string allocate nothing";

        qstr ids[41];
        char name[32];
        for (int i = 0; i < 41; ++i) {
            snprintf(name, sizeof(name), "zz_name_%d", i);
            ids[i] = qstr_from_str(name);
            EXPECT_EQ(ids[i], VR_QSTRnumber_of + (qstr)i) << "ids are consecutive across pools";
            // The 21st run-time string opens the second heap pool (20, then 40).
            size_t expect_pools = i < 20 ? 1 : (i < 60 ? 2 : 3);
            EXPECT_EQ(heap_pools(), expect_pools) << i;
        }
        for (int i = 0; i < 41; ++i) {
            snprintf(name, sizeof(name), "zz_name_%d", i);
            EXPECT_EQ(qstr_from_str(name), ids[i]);
            EXPECT_EQ(qstr_find_strn(name, strlen(name)), ids[i]);
            EXPECT_EQ(text(ids[i]), name);
            EXPECT_EQ(qstr_len(ids[i]), strlen(name));
        }
        // Embedded NULs and bytes above 0x7F are ordinary bytes.
        const char odd[] = {'a', 0, (char)0xE9, 'b'};
        qstr q = qstr_from_strn(odd, sizeof(odd));
        EXPECT_EQ(qstr_len(q), 4u);
        EXPECT_EQ(memcmp(qstr_str(q), odd, 4), 0);
        EXPECT_EQ(qstr_find_strn(odd, 3), VR_QSTRnull);
    });
}

// Run-time strings live in heap chunks reached only through the pools, which
// hang off the interpreter state: a collection must keep all of them.
TEST(QstrRuntime, StringsSurviveCollections) {
    board_run([] {
        heap_session s(8 * 1024);
        char name[64];
        qstr first = VR_QSTRnull;
        for (int i = 0; i < 200; ++i) {
            snprintf(name, sizeof(name), "survivor_%03d_with_some_length", i);
            qstr q = qstr_from_str(name);
            if (i == 0) {
                first = q;
            }
            if (i % 16 == 0) {
                collect_roots();
            }
        }
        collect_roots();
        for (int i = 0; i < 200; ++i) {
            snprintf(name, sizeof(name), "survivor_%03d_with_some_length", i);
            ASSERT_EQ(qstr_find_strn(name, strlen(name)), first + (qstr)i) << name;
            ASSERT_STREQ(qstr_str(first + (qstr)i), name);
        }
        gc_check_heap();
    });
}

TEST(QstrRuntime, LengthLimit) {
    board_run([] {
        heap_session s(8 * 1024);
        std::string n255(255, 'x');
        std::string n256(256, 'y');
        qstr q = VR_QSTRnull;
        EXPECT_EQ(catch_raise([&] { q = qstr_from_strn(n255.data(), n255.size()); }), VR_OBJ_NULL);
        EXPECT_EQ(qstr_len(q), 255u);
        gc_info_t before;
        gc_info(&before);
        vr_obj_t exc = catch_raise([&] { (void)qstr_from_strn(n256.data(), n256.size()); });
        ASSERT_NE(exc, VR_OBJ_NULL);
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_RuntimeError));
        EXPECT_EQ(qstr_find_strn(n256.data(), n256.size()), VR_QSTRnull);
        // Nothing is interned (and nothing allocated) for a refused name; the
        // exception object itself may have taken a few blocks.
        EXPECT_EQ(heap_pools(), 1u);
    });
}

TEST(QstrRuntime, OutOfMemoryLeavesTheChainUsable) {
    board_run([] {
        heap_session s(4 * 1024);
        qstr before = qstr_from_str("interned_before");
        // Too long for what is left of the current chunk, and a locked heap
        // refuses both growing it and a new one.
        std::string big(200, 'q');
        gc_lock();
        vr_obj_t exc = catch_raise([&] { (void)qstr_from_strn(big.data(), big.size()); });
        gc_unlock();
        ASSERT_NE(exc, VR_OBJ_NULL);
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_MemoryError));
        EXPECT_EQ(qstr_find_strn(big.data(), big.size()), VR_QSTRnull);
        EXPECT_EQ(qstr_find_strn("interned_before", 15), before);
        EXPECT_STREQ(qstr_str(before), "interned_before");
        EXPECT_EQ(qstr_from_strn(big.data(), big.size()), before + 1);
        EXPECT_EQ(qstr_from_str("after_that"), before + 2);
    });
}

// Lookups of run-time strings go through a filter kept beside the pools. It
// must never hide a string: not across many pools, not when the state's chain
// is replaced behind its back, and not after a fresh state forgot the pools.
TEST(QstrRuntime, LookupAfterChainChanges) {
    board_run([] {
        heap_session s(64 * 1024);
        char name[48];
        std::vector<qstr> ids;
        for (int i = 0; i < 700; ++i) {
            snprintf(name, sizeof(name), "k%d_%x", i, i * 2654435761u);
            ids.push_back(qstr_from_str(name));
        }
        auto all_found = [&] {
            for (int i = 0; i < 700; ++i) {
                snprintf(name, sizeof(name), "k%d_%x", i, i * 2654435761u);
                if (qstr_find_strn(name, strlen(name)) != ids[i]) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(all_found());
        size_t misses = 0;
        for (int i = 0; i < 2000; ++i) {
            snprintf(name, sizeof(name), "absent_%d", i);
            misses += qstr_find_strn(name, strlen(name)) == VR_QSTRnull;
        }
        EXPECT_EQ(misses, 2000u);

        // A state whose chain was swapped out and back (as a host tool that
        // saves and restores the interpreter state would do).
        const qstr_pool_t *chain = VR_STATE_VM(last_pool);
        qstr_reset();
        snprintf(name, sizeof(name), "k%d_%x", 5, 5 * 2654435761u);
        EXPECT_EQ(qstr_find_strn(name, strlen(name)), VR_QSTRnull) << "a reset forgets run-time strings";
        EXPECT_EQ(qstr_find_strn("__init__", 8), VR_QSTR___init__);
        VR_STATE_VM(last_pool) = chain;
        EXPECT_TRUE(all_found());
        // Interning more on the restored chain keeps both old and new visible.
        qstr extra = qstr_from_str("added_after_restore");
        EXPECT_EQ(extra, ids.back() + 1);
        EXPECT_EQ(qstr_find_strn("added_after_restore", 19), extra);
        EXPECT_TRUE(all_found());
    });
}

}  // namespace
