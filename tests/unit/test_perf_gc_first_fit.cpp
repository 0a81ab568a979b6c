// The heap's search shortcuts (word-wide table scans, per-size-class hints)
// must not change where an allocation lands: every request still gets the
// lowest run of free blocks that fits. A model of the block table replays
// random allocations, frees and shrinking reallocations and predicts each
// address. Live blocks are kept in test_roots, so that the collection that
// the stress build runs before each allocation frees nothing the model holds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "objmodel_heap.h"
#include "py/gc.h"
#include "py/misc.h"

namespace {

struct model {
    std::vector<int> owner;  // per block: -1 free, else the id of its allocation
    explicit model(size_t n) : owner(n, -1) {}
    // Lowest start of n free blocks, or SIZE_MAX.
    size_t first_fit(size_t n) const {
        size_t run = 0;
        for (size_t b = 0; b < owner.size(); ++b) {
            run = owner[b] < 0 ? run + 1 : 0;
            if (run == n) {
                return b + 1 - n;
            }
        }
        return SIZE_MAX;
    }
    void fill(size_t start, size_t n, int id) {
        for (size_t b = start; b < start + n; ++b) {
            owner[b] = id;
        }
    }
};

struct live_block {
    uint8_t *p;
    size_t start, n;
};

size_t block_index(const void *p) {
    return (size_t)((const uint8_t *)p - VR_STATE_MEM(area).gc_pool_start) / VR_BYTES_PER_BLOCK;
}

TEST(PerfGcFirstFit, RandomWorkloadMatchesAFirstFitModel) {
    heap_session s(64 * 1024);
    ASSERT_EQ(VR_STATE_MEM(area).next, nullptr);
    const size_t nblocks = VR_STATE_MEM(area).gc_alloc_table_byte_len * 4;
    model m(nblocks);
    std::vector<live_block> live;
    std::mt19937 rng(12345);
    // Mostly small requests, as objects are, with long runs now and then so
    // that both the per-block and the word-wide paths and every hint class
    // see fragmented tables.
    auto pick_size = [&]() -> size_t {
        unsigned r = rng() % 100;
        if (r < 50) {
            return 1;
        }
        if (r < 80) {
            return 2 + rng() % 3;
        }
        if (r < 95) {
            return 5 + rng() % 30;
        }
        return 33 + rng() % 120;
    };
    int next_id = 0;
    for (int step = 0; step < 20000; ++step) {
        unsigned op = rng() % 10;
        if ((op < 6 || live.empty()) && live.size() < TEST_ROOTS) {
            size_t n = pick_size();
            size_t want = m.first_fit(n);
            if (want == SIZE_MAX) {
                // gc_alloc would collect here; keep the model exact instead.
                continue;
            }
            uint8_t *p = (uint8_t *)gc_alloc(n * VR_BYTES_PER_BLOCK, 0);
            ASSERT_NE(p, nullptr) << "step " << step;
            ASSERT_EQ(block_index(p), want) << "step " << step << " size " << n;
            m.fill(want, n, next_id++);
            test_roots[live.size()] = p;
            live.push_back({p, want, n});
        } else if (op < 9 || live.size() == TEST_ROOTS) {
            size_t i = rng() % live.size();
            gc_free(live[i].p);
            m.fill(live[i].start, live[i].n, -1);
            live[i] = live.back();
            test_roots[i] = live[i].p;
            live.pop_back();
            test_roots[live.size()] = nullptr;
        } else {
            // Shrinking in place frees the tail blocks.
            size_t i = rng() % live.size();
            if (live[i].n < 2) {
                continue;
            }
            size_t keep = 1 + rng() % (live[i].n - 1);
            void *q = gc_realloc(live[i].p, keep * VR_BYTES_PER_BLOCK, false);
            ASSERT_EQ(q, live[i].p);
            m.fill(live[i].start + keep, live[i].n - keep, -1);
            live[i].n = keep;
        }
    }
    gc_check_heap();
}

TEST(PerfGcFirstFit, FreeingNextToAHoleMakesTheLowerRunVisible) {
    heap_session s(16 * 1024);
    // Singles 0..39, then free 10 and 30: single holes only.
    void **b = test_roots;
    for (size_t i = 0; i < 40; ++i) {
        b[i] = gc_alloc(VR_BYTES_PER_BLOCK, 0);
        ASSERT_NE(b[i], nullptr);
    }
    gc_free(b[10]);
    gc_free(b[30]);
    b[10] = b[30] = nullptr;
    // A two-block request passes both holes, and a later one starts past them.
    b[40] = gc_alloc(2 * VR_BYTES_PER_BLOCK, 0);
    EXPECT_EQ(block_index(b[40]), 40u);
    // Freeing 31 joins the hole at 30 into a run of two, which the next
    // two-block request must find although it lies below the last one.
    gc_free(b[31]);
    b[31] = nullptr;
    b[41] = gc_alloc(2 * VR_BYTES_PER_BLOCK, 0);
    EXPECT_EQ(block_index(b[41]), 30u);
    // The single hole at 10 is still the first single block.
    b[42] = gc_alloc(VR_BYTES_PER_BLOCK, 0);
    EXPECT_EQ(block_index(b[42]), 10u);
    gc_check_heap();
}

// Small requests are first looked for at the search hints of the start area
// and then in the later areas in list order; an area too small for the
// word-wide search must still be searched in its turn. Areas: a full one, a
// tiny one (a few table bytes) and an ordinary one; each request of one to
// four blocks lands in the tiny area while it has room, then in the last.
TEST(PerfGcFirstFit, SmallRequestsFollowTheAreasThroughATinyOne) {
    board_run([] {
        heap_session s(4096);
        // No collection at all (the stress build would run one before each
        // allocation and return the added areas while they are still empty).
        VR_STATE_MEM(gc_auto_collect_enabled) = 0;
        size_t n = 0;
        for (;;) {
            gc_info_t now;
            gc_info(&now);
            if (now.free == 0) {
                break;
            }
            ASSERT_LT(n, TEST_ROOTS);
            test_roots[n++] = gc_alloc(VR_BYTES_PER_BLOCK, 0);
        }
        constexpr size_t tiny_bytes = sizeof(vr_state_mem_area_t) + 300;
        uint8_t *tiny = (uint8_t *)port_malloc(tiny_bytes, false);
        uint8_t *big = (uint8_t *)port_malloc(4096, false);
        ASSERT_NE(tiny, nullptr);
        ASSERT_NE(big, nullptr);
        gc_add(tiny, tiny + tiny_bytes);
        gc_add(big, big + 4096);
        const vr_state_mem_area_t *ta = VR_STATE_MEM(area).next;
        ASSERT_LT(ta->gc_alloc_table_byte_len, 8u) << "the middle area must be too small for a word-wide search";
        size_t tiny_free = ta->gc_alloc_table_byte_len * 4;
        auto in = [](const vr_state_mem_area_t *a, const void *p) {
            return a->gc_pool_start <= (const uint8_t *)p && (const uint8_t *)p < a->gc_pool_end;
        };
        size_t sizes[] = {1, 2, 3, 4, 1, 3, 2, 4, 1, 1, 2, 3, 4, 2, 1, 3};
        for (size_t k = 0; k < VR_ARRAY_SIZE(sizes); ++k) {
            size_t blocks = sizes[k];
            void *p = gc_alloc(blocks * VR_BYTES_PER_BLOCK, 0);
            ASSERT_NE(p, nullptr);
            ASSERT_LT(n, TEST_ROOTS);
            test_roots[n++] = p;
            bool fits_tiny = blocks <= tiny_free;
            if (fits_tiny) {
                // Consecutive requests fill the tiny area from its start.
                EXPECT_TRUE(in(ta, p)) << "request " << k;
                tiny_free -= blocks;
            } else {
                EXPECT_TRUE(in(ta->next, p)) << "request " << k;
            }
        }
        gc_check_heap();
    });
}

}  // namespace
