// The sweep works on whole allocation-table bytes through a transition
// table. A model of the block table checks after each collection that exactly
// the unreachable allocations became free (heads and tails, whatever their
// alignment to table bytes), that survivors keep their length, and that the
// next allocations land where first fit puts them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "objmodel_heap.h"
#include "py/gc.h"
#include "py/misc.h"

namespace {

size_t block_index(const void *p) {
    return (size_t)((const uint8_t *)p - VR_STATE_MEM(area).gc_pool_start) / VR_BYTES_PER_BLOCK;
}

struct alloc_rec {
    uint8_t *p;
    size_t start, n;
    bool rooted;
};

size_t model_first_fit(const std::vector<int> &owner, size_t n) {
    size_t run = 0;
    for (size_t b = 0; b < owner.size(); ++b) {
        run = owner[b] < 0 ? run + 1 : 0;
        if (run == n) {
            return b + 1 - n;
        }
    }
    return SIZE_MAX;
}

TEST(PerfGcSweep, CollectionFreesExactlyTheUnreachable) {
    heap_session s(32 * 1024);
    const size_t nblocks = VR_STATE_MEM(area).gc_alloc_table_byte_len * 4;
    std::vector<int> owner(nblocks, -1);
    std::vector<alloc_rec> recs;
    std::mt19937 rng(777);
    for (int round = 0; round < 60; ++round) {
        // Fill with objects of 1..9 blocks (raw data: nothing links them),
        // choosing about half of them to stay reachable. Until the collection
        // below every object is rooted, so that the collections the stress
        // build runs inside gc_alloc free nothing the model holds.
        for (int k = 0; k < 150 && recs.size() < TEST_ROOTS; ++k) {
            size_t n = 1 + rng() % 9;
            size_t want = model_first_fit(owner, n);
            if (want == SIZE_MAX) {
                break;
            }
            uint8_t *p = (uint8_t *)gc_alloc(n * VR_BYTES_PER_BLOCK, GC_ALLOC_FLAG_NO_SCAN);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(block_index(p), want) << "round " << round;
            for (size_t b = want; b < want + n; ++b) {
                owner[b] = (int)recs.size();
            }
            test_roots[recs.size()] = p;
            recs.push_back({p, want, n, rng() % 2 == 0});
        }
        // Unroot a few survivors so that old objects die too.
        for (alloc_rec &r : recs) {
            if (r.rooted && rng() % 4 == 0) {
                r.rooted = false;
            }
        }
        size_t slot = 0;
        memset(test_roots, 0, sizeof(test_roots));
        for (const alloc_rec &r : recs) {
            if (r.rooted) {
                test_roots[slot++] = r.p;
            }
        }
        collect_roots();
        std::vector<alloc_rec> kept;
        std::fill(owner.begin(), owner.end(), -1);
        for (const alloc_rec &r : recs) {
            if (!r.rooted) {
                continue;
            }
            ASSERT_EQ(gc_nbytes(r.p), r.n * VR_BYTES_PER_BLOCK) << "round " << round;
            for (size_t b = r.start; b < r.start + r.n; ++b) {
                owner[b] = (int)kept.size();
            }
            kept.push_back(r);
        }
        recs.swap(kept);
        gc_check_heap();
    }
    gc_info_t info;
    gc_info(&info);
    size_t used_blocks = 0;
    for (const alloc_rec &r : recs) {
        used_blocks += r.n;
    }
    EXPECT_EQ(info.used, used_blocks * VR_BYTES_PER_BLOCK);
}

}  // namespace
