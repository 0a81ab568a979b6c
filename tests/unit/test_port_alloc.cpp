// The port allocator: the region allocator itself, and the port's use of it
// with the RTOS heap as fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "board_fixture.h"
#include "rtos/zephyr_shim.h"
#include "supervisor/port.h"
#include "supervisor/region_alloc.h"

namespace {

// Checks the allocator through its public calls, with region_alloc_check judging the block
// structure between steps. The fixture gives each RegionAlloc test a fresh region over its own 64
// KiB buffer, so those tests share no blocks. The PortHeap tests run on the board's one region and
// the RTOS heap behind it, so they give back what they take and compare the largest free size
// before and after.
struct RegionAlloc : ::testing::Test {
    alignas(16) uint8_t mem[64 * 1024];
    region_alloc_t ra;
    // A fatal failure here keeps the test body from running on a region that was never set up.
    void SetUp() override { ASSERT_TRUE(region_alloc_init(&ra, mem, sizeof(mem))); }
    // The assertion returns from this helper only, so the calling test goes on after a failure.
    void expect_sound() {
        region_alloc_stats_t st;
        ASSERT_TRUE(region_alloc_check(&ra, &st));
    }
    // Uses EXPECT because ASSERT returns without a value, which a function returning size_t cannot
    // do.
    size_t free_total() {
        region_alloc_stats_t st;
        EXPECT_TRUE(region_alloc_check(&ra, &st));
        return st.total_free;
    }
};

TEST_F(RegionAlloc, TooSmallRegionsAreRefused) {
    region_alloc_t r;
    for (size_t n : {0, 1, 16, 63}) {
        EXPECT_FALSE(region_alloc_init(&r, mem, n)) << n;
    }
    // An unaligned start is rounded up; payloads stay aligned.
    ASSERT_TRUE(region_alloc_init(&r, mem + 3, 1000));
    void *p = region_alloc_malloc(&r, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % REGION_ALLOC_ALIGN, 0u);
}

TEST_F(RegionAlloc, FreeingCoalescesBackToOneBlock) {
    // Taken before any allocation, as the size each round must get back to.
    size_t all = region_alloc_largest_free(&ra);
    // Free in several orders: each must leave one block of the whole region.
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
    for (const auto &order : orders) {
        void *p[4];
        for (int i = 0; i < 4; ++i) {
            // Sizes 100, 137, 174 and 211 are not multiples of 16, so rounding is exercised too.
            p[i] = region_alloc_malloc(&ra, 100 + 37 * i);
            ASSERT_NE(p[i], nullptr);
            memset(p[i], 0xA5, 100 + 37 * i);
        }
        expect_sound();
        for (int i : order) {
            region_alloc_free(&ra, p[i]);
            expect_sound();
        }
        region_alloc_stats_t st;
        ASSERT_TRUE(region_alloc_check(&ra, &st));
        // One free block of the original size shows that each merge also recovered the space of
        // the block's bookkeeping.
        EXPECT_EQ(st.free_blocks, 1u);
        EXPECT_EQ(st.used_blocks, 0u);
        EXPECT_EQ(region_alloc_largest_free(&ra), all);
    }
}

TEST_F(RegionAlloc, ExhaustionAndLargestFreeAreExact) {
    EXPECT_EQ(region_alloc_malloc(&ra, sizeof(mem)), nullptr);
    // Near SIZE_MAX, adding a header or rounding up could wrap to a tiny size: SIZE_MAX - 8 plus
    // 16 is 7. Such requests must fail rather than return a short block.
    EXPECT_EQ(region_alloc_malloc(&ra, SIZE_MAX), nullptr);
    EXPECT_EQ(region_alloc_malloc(&ra, SIZE_MAX - 8), nullptr);
    size_t largest = region_alloc_largest_free(&ra);
    // The reported figure is usable payload: exactly that much succeeds, and one byte more does
    // not.
    EXPECT_EQ(region_alloc_malloc(&ra, largest + 1), nullptr);
    void *all = region_alloc_malloc(&ra, largest);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(region_alloc_largest_free(&ra), 0u);
    EXPECT_EQ(region_alloc_malloc(&ra, 1), nullptr);
    region_alloc_free(&ra, all);
    // Fill with small blocks until it fails; then every block is still usable.
    std::vector<void *> blocks;
    while (void *p = region_alloc_malloc(&ra, 48)) {
        // Each block is filled with its index modulo 256, so block 256 holds 0 again. The later
        // check reads byte 47, the last one requested, which an overlapping upper neighbour would
        // have changed.
        memset(p, (int)blocks.size(), 48);
        blocks.push_back(p);
    }
    EXPECT_GT(blocks.size(), 500u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(static_cast<uint8_t *>(blocks[i])[47], (uint8_t)i);
    }
    // Freeing every other block fragments the region: the largest free block
    // is then one hole, not the sum.
    for (size_t i = 0; i < blocks.size(); i += 2) {
        region_alloc_free(&ra, blocks[i]);
    }
    EXPECT_LT(region_alloc_largest_free(&ra), 128u);
    // With over 500 blocks, at least 251 are now free, more than 12,000 bytes in total, yet no
    // single hole holds 1000.
    EXPECT_EQ(region_alloc_malloc(&ra, 1000), nullptr);
    for (size_t i = 1; i < blocks.size(); i += 2) {
        region_alloc_free(&ra, blocks[i]);
    }
    EXPECT_EQ(region_alloc_largest_free(&ra), largest);
}

TEST_F(RegionAlloc, ReallocKeepsContentsAndGrowsInPlaceWhenItCan) {
    uint8_t *a = static_cast<uint8_t *>(region_alloc_realloc(&ra, nullptr, 64));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 64; ++i) {
        a[i] = (uint8_t)i;
    }
    // Nothing above it: growth stays in place.
    uint8_t *b = static_cast<uint8_t *>(region_alloc_realloc(&ra, a, 1000));
    EXPECT_EQ(b, a);
    // Shrink in place, then pin a neighbour so the next growth must move.
    b = static_cast<uint8_t *>(region_alloc_realloc(&ra, b, 64));
    EXPECT_EQ(b, a);
    void *pin = region_alloc_malloc(&ra, 16);
    ASSERT_NE(pin, nullptr);
    uint8_t *c = static_cast<uint8_t *>(region_alloc_realloc(&ra, b, 4000));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    // Only the first 64 bytes have a known value, since the bytes gained by growing were never
    // written.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(c[i], (uint8_t)i);
    }
    expect_sound();
    // A failed realloc leaves the block as it was.
    EXPECT_EQ(region_alloc_realloc(&ra, c, sizeof(mem)), nullptr);
    // The old contents and size must both survive, so the failed call neither freed nor shrank the
    // block.
    EXPECT_EQ(c[63], 63);
    EXPECT_GE(region_alloc_usable_size(&ra, c), 4000u);
    region_alloc_free(&ra, c);
    region_alloc_free(&ra, pin);
    expect_sound();
}

TEST_F(RegionAlloc, BadFreesAreRefusedWithoutDamage) {
    void *a = region_alloc_malloc(&ra, 100);
    void *b = region_alloc_malloc(&ra, 100);
    // The counter is global and outlives the fixture, so only its increase is compared.
    size_t before = region_alloc_bad_free_count;
    size_t free_before = free_total();
    int outside;
    // In order: a stack address, an aligned address inside a live block, a misaligned one, the
    // region's first byte, and an address 16 bytes below its end.
    void *bad[] = {&outside, static_cast<uint8_t *>(a) + 16, static_cast<uint8_t *>(a) + 1, mem, mem + sizeof(mem) - 16};
    for (void *p : bad) {
        region_alloc_free(&ra, p);
        EXPECT_EQ(region_alloc_realloc(&ra, p, 10), nullptr);
    }
    // Ten calls were refused but the count rises by five: a refused free is counted, a refused
    // realloc is not.
    EXPECT_EQ(region_alloc_bad_free_count, before + VR_ARRAY_SIZE(bad));
    EXPECT_EQ(free_total(), free_before);
    region_alloc_free(&ra, a);
    region_alloc_free(&ra, a);  // double free
    EXPECT_EQ(region_alloc_bad_free_count, before + VR_ARRAY_SIZE(bad) + 1);
    region_alloc_free(&ra, b);
    region_alloc_free(&ra, nullptr);
    expect_sound();
}

TEST_F(RegionAlloc, RandomWorkloadAgainstAShadow) {
    std::mt19937 rng(12345);
    struct live_t {
        uint8_t *p;
        size_t n;
        uint8_t fill;
    };
    std::vector<live_t> live;
    for (int step = 0; step < 20000; ++step) {
        unsigned op = rng() % 3;
        if (op == 0 || live.empty()) {
            size_t n = rng() % 2000;
            uint8_t *p = static_cast<uint8_t *>(region_alloc_malloc(&ra, n));
            // Null is accepted as an exhausted region, and the shadow then records nothing.
            if (p) {
                uint8_t fill = (uint8_t)rng();
                memset(p, fill, n);
                live.push_back({p, n, fill});
            }
        } else {
            size_t i = rng() % live.size();
            live_t &l = live[i];
            // The whole block is checked before it is freed or resized, so damage done by an
            // earlier step to this block shows up here.
            for (size_t k = 0; k < l.n; ++k) {
                ASSERT_EQ(l.p[k], l.fill) << "block overwritten at step " << step;
            }
            if (op == 1) {
                region_alloc_free(&ra, l.p);
                live.erase(live.begin() + (long)i);
            } else {
                size_t n = rng() % 3000;
                uint8_t *p = static_cast<uint8_t *>(region_alloc_realloc(&ra, l.p, n));
                // On null the shadow keeps the old pointer and length, so later steps still expect
                // that block intact. This holds for a request of zero bytes too.
                if (p) {
                    // Only the shorter length is preserved: growing 800 to 2500 checks 800 bytes,
                    // then refills all 2500.
                    size_t keep = n < l.n ? n : l.n;
                    for (size_t k = 0; k < keep; ++k) {
                        ASSERT_EQ(p[k], l.fill);
                    }
                    memset(p, l.fill, n);
                    l.p = p;
                    l.n = n;
                }
            }
        }
        if (step % 500 == 0) {
            ASSERT_TRUE(region_alloc_check(&ra, nullptr)) << "step " << step;
        }
    }
    for (live_t &l : live) {
        region_alloc_free(&ra, l.p);
    }
    region_alloc_stats_t st;
    ASSERT_TRUE(region_alloc_check(&ra, &st));
    // With everything freed, any missed merge in the random history would leave more than one free
    // block.
    EXPECT_EQ(st.free_blocks, 1u);
}

// ---- the port allocator over the board's region ----

bool in_rtos_heap(const void *p) {
    uintptr_t lo, hi;
    k_heap_arena_bounds(&lo, &hi);
    // The upper bound is exclusive.
    return (uintptr_t)p >= lo && (uintptr_t)p < hi;
}

TEST(PortHeap, RegionIsTheBoardsAndAddressesAreLow) {
    EXPECT_EQ((size_t)(ram_bounds.end - ram_bounds.start), 479928u);
    EXPECT_LT((uintptr_t)ram_bounds.end, (uintptr_t)1 << 30);
    size_t largest = port_heap_get_largest_free_size();
    // Leaves up to 9,927 bytes for bookkeeping and blocks already in use.
    EXPECT_GT(largest, 470000u);
    EXPECT_LE(largest, 479928u);
    void *p = port_malloc(1000, false);
    ASSERT_NE(p, nullptr);
    EXPECT_GE((uint8_t *)p, ram_bounds.start);
    EXPECT_LT((uint8_t *)p, ram_bounds.end);
    port_free(p);
    port_free(nullptr);
    // A second initialisation must not hand the region out twice.
    port_heap_init();
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

TEST(PortHeap, ExhaustedRegionFallsBackToTheRtosHeap) {
    // Holding the largest block until the end is what forces the requests below into the RTOS
    // heap.
    size_t largest = port_heap_get_largest_free_size();
    void *all = port_malloc(largest, false);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);

    uintptr_t lo, hi;
    k_heap_arena_bounds(&lo, &hi);
    void *probe = k_malloc(1);
    // Released before the assertion, so the probe takes no space from the near-full request later
    // on.
    k_free(probe);
    ASSERT_NE(probe, nullptr);

    void *fb = port_malloc(2000, false);
    ASSERT_NE(fb, nullptr);
    EXPECT_TRUE(in_rtos_heap(fb));
    memset(fb, 1, 2000);
    // Resizing stays with the owner of the block.
    void *fb2 = port_realloc(fb, 4000, false);
    ASSERT_NE(fb2, nullptr);
    EXPECT_TRUE(in_rtos_heap(fb2));
    // Byte 1999 is the last one written before the resize.
    EXPECT_EQ(static_cast<uint8_t *>(fb2)[1999], 1);
    // Freed, the block goes back to the RTOS heap: its space can be had again.
    port_free(fb2);
    // This asks for all but 64 bytes of the arena, which cannot fit while the 4000-byte block is
    // still held.
    void *again = k_malloc(hi - lo - 64);
    EXPECT_NE(again, nullptr) << "the RTOS heap did not get its block back";
    k_free(again);

    // When both are full, null.
    EXPECT_EQ(port_malloc(hi - lo + 1, false), nullptr);
    port_free(all);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

TEST(PortHeap, ReallocOfNullAndFailedReallocKeepTheBlock) {
    uint8_t *p = static_cast<uint8_t *>(port_realloc(nullptr, 100, false));
    ASSERT_NE(p, nullptr);
    memset(p, 7, 100);
    // 100 MiB is far beyond the region's 479,928 bytes, so growing must fail and leave the block
    // readable.
    EXPECT_EQ(port_realloc(p, 100 * 1024 * 1024, false), nullptr);
    EXPECT_EQ(p[99], 7);
    uint8_t *q = static_cast<uint8_t *>(port_realloc(p, 10000, false));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[99], 7);
    port_free(q);
}

}  // namespace
