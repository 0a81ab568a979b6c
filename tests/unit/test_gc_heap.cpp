// The collected heap: block layout, marking from roots, the mark-stack overflow
// path, growth by added areas, reallocation and locking.
#include <gtest/gtest.h>

#include "objmodel_heap.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"

namespace {

bool is_live(const void *p) { return gc_nbytes(p) != 0; }

TEST(GcHeap, AreaLayoutAndBlockSizes) {
    board_run([] {
        constexpr size_t size = 8192;
        heap_session s(size);
        // 528 bits of area per allocation-table byte (8 + 4 + 4 + 64 * 8).
        size_t atb = ((size - 1) * 8) / 528;
        vr_state_mem_area_t *a = &VR_STATE_MEM(area);
        EXPECT_EQ(a->gc_alloc_table_byte_len, atb);
        EXPECT_EQ((size_t)(a->gc_pool_end - a->gc_pool_start), 64 * atb);
        EXPECT_EQ((uintptr_t)a->gc_pool_start % 16, 0u);
        EXPECT_GE(a->gc_pool_start, a->gc_collect_table_start + (4 * atb + 7) / 8);
        EXPECT_LE(a->gc_pool_end, s.heap + size);

        struct {
            size_t request, blocks;
        } cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {100, 7}};
        for (auto c : cases) {
            uint8_t *p = (uint8_t *)gc_alloc(c.request, 0);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(gc_nbytes(p), c.blocks * VR_BYTES_PER_BLOCK) << c.request;
            EXPECT_TRUE(gc_ptr_on_heap(p));
            // Scribble, free, and ask again: blocks always come back zeroed.
            memset(p, 0xA5, c.request);
            gc_free(p);
            uint8_t *q = (uint8_t *)gc_alloc(c.request, 0);
            ASSERT_EQ(q, p) << "first fit reuses the lowest free run";
            for (size_t i = 0; i < c.blocks * VR_BYTES_PER_BLOCK; ++i) {
                ASSERT_EQ(q[i], 0) << c.request << " byte " << i;
            }
            gc_free(q);
        }
        EXPECT_EQ(gc_alloc(0, 0), nullptr);
        EXPECT_EQ(gc_nbytes(nullptr), 0u);
        gc_check_heap();
    });
}

TEST(GcHeap, OnlyStartPointersRetain) {
    board_run([] {
        heap_session s(8192);
        uint8_t *kept = (uint8_t *)gc_alloc(32, 0);
        uint8_t *interior = (uint8_t *)gc_alloc(32, 0);
        uint8_t *tail = (uint8_t *)gc_alloc(32, 0);
        uint8_t *unref = (uint8_t *)gc_alloc(32, 0);
        test_roots[0] = kept;
        test_roots[1] = interior + 4;   // inside the head block
        test_roots[2] = tail + 16;      // the tail block's address
        collect_roots();
        EXPECT_TRUE(is_live(kept));
        EXPECT_FALSE(is_live(interior));
        EXPECT_FALSE(is_live(tail));
        EXPECT_FALSE(is_live(unref));
        gc_check_heap();
    });
}

TEST(GcHeap, ScanBitDecidesWhetherContentsAreFollowed) {
    board_run([] {
        heap_session s(8192);
        void **scanned = (void **)gc_alloc(16, 0);
        void **raw = (void **)gc_alloc(16, GC_ALLOC_FLAG_NO_SCAN);
        void *child_of_scanned = gc_alloc(16, 0);
        void *child_of_raw = gc_alloc(16, 0);
        scanned[0] = child_of_scanned;
        raw[0] = child_of_raw;
        test_roots[0] = scanned;
        test_roots[1] = raw;
        collect_roots();
        EXPECT_TRUE(is_live(child_of_scanned));
        EXPECT_FALSE(is_live(child_of_raw)) << "raw data must not retain what it happens to point at";
        // Object words (32 bits) in a scanned block retain as well as pointers.
        uint32_t *words = (uint32_t *)gc_alloc(16, 0);
        void *by_word = gc_alloc(16, 0);
        words[3] = VR_OBJ_FROM_PTR(by_word);
        test_roots[2] = words;
        collect_roots();
        EXPECT_TRUE(is_live(by_word));
    });
}

// A chain longer than the mark stack, and one block with more children than
// the stack holds (whose children have children of their own): the overflow
// rescan must reach every one of them.
TEST(GcHeap, DeepAndWideStructuresSurviveMarkStackOverflow) {
    board_run([] {
        heap_session s(64 * 1024);
        constexpr size_t chain_len = 300;
        void **head = nullptr;
        void **nodes[chain_len];
        for (size_t i = 0; i < chain_len; ++i) {
            void **n = (void **)gc_alloc(16, 0);
            ASSERT_NE(n, nullptr);
            n[0] = head;
            head = n;
            nodes[i] = n;
        }
        constexpr size_t width = 200;
        void **wide = (void **)gc_alloc(width * sizeof(void *), 0);
        void **grandchildren[width];
        for (size_t i = 0; i < width; ++i) {
            void **child = (void **)gc_alloc(16, 0);
            grandchildren[i] = (void **)gc_alloc(16, 0);
            child[0] = grandchildren[i];
            wide[i] = child;
        }
        void *garbage = gc_alloc(48, 0);
        test_roots[0] = head;
        test_roots[1] = wide;
        collect_roots();
        for (size_t i = 0; i < chain_len; ++i) {
            ASSERT_TRUE(is_live(nodes[i])) << "chain node " << i;
        }
        for (size_t i = 0; i < width; ++i) {
            ASSERT_TRUE(is_live(wide[i])) << "child " << i;
            ASSERT_TRUE(is_live(grandchildren[i])) << "grandchild " << i;
        }
        EXPECT_FALSE(is_live(garbage));
        // Dropping the roots frees everything.
        test_roots[0] = test_roots[1] = nullptr;
        collect_roots();
        EXPECT_FALSE(is_live(nodes[0]));
        EXPECT_FALSE(is_live(grandchildren[width - 1]));
        gc_info_t info;
        gc_info(&info);
        EXPECT_EQ(info.used, 0u);
        gc_check_heap();
    });
}

TEST(GcHeap, FullCollectionFindsRootsOnTheStackAndInTheState) {
    board_run([] {
        heap_session s(8192);
        void *volatile on_stack = gc_alloc(64, 0);
        vr_obj_dict_t *volatile in_state = (vr_obj_dict_t *)gc_alloc(32, 0);
        VR_STATE_THREAD(dict_globals) = in_state;
        uint32_t *frame = (uint32_t *)vr_pystack_alloc(16);
        void *on_pystack = gc_alloc(16, 0);
        frame[1] = VR_OBJ_FROM_PTR(on_pystack);
        gc_collect();
        EXPECT_TRUE(is_live(on_stack));
        EXPECT_TRUE(is_live(in_state));
        EXPECT_TRUE(is_live(on_pystack));
        // Freed frames of the Python stack are not roots.
        vr_pystack_free(frame);
        VR_STATE_THREAD(dict_globals) = nullptr;
        gc_collect_start();
        gc_collect_end();
        EXPECT_FALSE(is_live(on_pystack));
        EXPECT_FALSE(is_live(in_state));
    });
}

// Stale stack words: a finished deep call (the compiler, say) leaves a block's
// address in stack memory below the caller; a frame created there later holds
// it in a slot it never writes, and the full collection's stack scan takes it
// for a root. Scrubbing the stack in between drops such words.
constexpr size_t STALE_WORDS = 128;
constexpr uintptr_t HIDE = 0x5A5A5A5Au;

// Allocates a block and leaves its address all over this frame's stack
// memory; the caller gets it back disguised, so no live slot retains it.
[[gnu::noinline, gnu::no_sanitize_address]] uintptr_t alloc_and_leave_on_stack() {
    void *p = gc_alloc(64, 0);
    uintptr_t words[STALE_WORDS];
    for (size_t i = 0; i < STALE_WORDS; ++i) {
        words[i] = (uintptr_t)p;
    }
    __asm__ volatile("" : : "r"(words) : "memory");
    return (uintptr_t)p ^ HIDE;
}

// The same, a few hundred bytes further down (as deep as the module's
// interpreter loop runs below the code that compiled it): the scrub covers the
// stack below its own frame, not the few words of that frame.
[[gnu::noinline, gnu::no_sanitize_address]] uintptr_t alloc_and_leave_deeper_on_stack() {
    uintptr_t headroom[32];
    uintptr_t hidden = alloc_and_leave_on_stack();
    __asm__ volatile("" : : "r"(headroom), "r"(hidden) : "memory");
    return hidden;
}

// A frame over the same stack memory that never writes its slots, then a full
// collection from inside it.
[[gnu::noinline, gnu::no_sanitize_address]] void collect_under_unwritten_frame() {
    uintptr_t slots[STALE_WORDS];
    __asm__ volatile("" : : "r"(slots) : "memory");
    gc_collect();
}

TEST(GcHeap, ScrubbedStackLeavesNoStaleRoots) {
    board_run([] {
        heap_session s(8192);
        // Without the scrub the stale words keep the block alive. The test's
        // own copy stays disguised until the collection is over.
        volatile uintptr_t kept = alloc_and_leave_deeper_on_stack();
        collect_under_unwritten_frame();
        EXPECT_TRUE(is_live((void *)(kept ^ HIDE)));

        volatile uintptr_t freed = alloc_and_leave_deeper_on_stack();
        gc_scrub_stack();
        collect_under_unwritten_frame();
        EXPECT_FALSE(is_live((void *)(freed ^ HIDE)));
        gc_check_heap();
    });
}

// Fill the first area with rooted blocks: the next allocation collects (which
// frees nothing), then adds one area about as large as the heap. Dropping the
// roots gives the added area back to the port allocator.
TEST(GcHeap, GrowthAddsAnAreaAndCollectionReturnsIt) {
    board_run([] {
        heap_session s(4096);
        gc_info_t before;
        gc_info(&before);
        size_t n = 0;
        while (n < TEST_ROOTS) {
            gc_info_t now;
            gc_info(&now);
            if (now.free == 0) {
                break;
            }
            test_roots[n++] = gc_alloc(16, 0);
        }
        ASSERT_EQ(heap_areas(), 1u);
        void *extra = gc_alloc(16, 0);
        ASSERT_NE(extra, nullptr);
        test_roots[n++] = extra;
        EXPECT_EQ(heap_areas(), 2u);
        gc_info_t grown;
        gc_info(&grown);
        EXPECT_GE(grown.total, 2 * before.total - 64);
        EXPECT_LE(grown.total, 2 * before.total + 64);
        EXPECT_FALSE(VR_STATE_MEM(area).gc_pool_start <= (uint8_t *)extra &&
                     (uint8_t *)extra < VR_STATE_MEM(area).gc_pool_end);

        memset(test_roots, 0, sizeof(test_roots));
        collect_roots();
        EXPECT_EQ(heap_areas(), 1u);
        gc_info_t after;
        gc_info(&after);
        EXPECT_EQ(after.total, before.total);
        EXPECT_EQ(after.used, 0u);
        gc_check_heap();
    });
}

TEST(GcHeap, TooLargeRequestFailsOrRaisesMemoryError) {
    board_run([] {
        heap_session s(4096);
        size_t huge = port_heap_get_largest_free_size() + 4096;
        EXPECT_EQ(gc_alloc(huge, 0), nullptr);
        EXPECT_EQ(m_malloc_maybe(huge), nullptr);
        EXPECT_EQ(heap_areas(), 1u) << "a failed growth adds nothing";
        vr_obj_t exc = catch_raise([&] { (void)m_malloc(huge); });
        ASSERT_NE(exc, VR_OBJ_NULL);
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_MemoryError));
        // A request of 0 bytes never raises.
        EXPECT_EQ(catch_raise([] { (void)m_malloc(0); }), VR_OBJ_NULL);
        gc_lock();
        exc = catch_raise([] { (void)m_malloc(16); });
        gc_unlock();
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_MemoryError));
    });
}

TEST(GcHeap, AutoCollectOffGrowsInsteadOfCollecting) {
    board_run([] {
        for (bool enabled : {true, false}) {
            heap_session s(4096);
            // Unreferenced blocks until the first area is full (no collection
            // meanwhile, not even in the stress build).
            VR_STATE_MEM(gc_auto_collect_enabled) = 0;
            for (;;) {
                gc_info_t now;
                gc_info(&now);
                if (now.free == 0) {
                    break;
                }
                (void)gc_alloc(16, GC_ALLOC_FLAG_NO_SCAN);
            }
            VR_STATE_MEM(gc_auto_collect_enabled) = enabled;
            ASSERT_NE(gc_alloc(16, 0), nullptr);
            EXPECT_EQ(heap_areas(), enabled ? 1u : 2u) << "enabled=" << enabled;
        }
    });
}

TEST(GcHeap, ReallocInPlaceMoveAndRefuse) {
    board_run([] {
        heap_session s(8192);
        uint8_t *p = (uint8_t *)gc_alloc(64, 0);
        memset(p, 7, 64);
        // Shrink keeps the address and frees the tail.
        EXPECT_EQ(gc_realloc(p, 20, true), p);
        EXPECT_EQ(gc_nbytes(p), 32u);
        uint8_t *after = (uint8_t *)gc_alloc(16, 0);
        EXPECT_EQ(after, p + 32) << "the freed tail is reused";
        gc_free(after);
        // Grow in place over free blocks; the added bytes are zero.
        EXPECT_EQ(gc_realloc(p, 80, false), p);
        EXPECT_EQ(gc_nbytes(p), 80u);
        EXPECT_EQ(p[31], 7);
        EXPECT_EQ(p[32], 0);
        EXPECT_EQ(p[79], 0);
        // Blocked by a neighbour: refused without moving, moved with.
        uint8_t *blocker = (uint8_t *)gc_alloc(16, 0);
        ASSERT_EQ(blocker, p + 80);
        EXPECT_EQ(gc_realloc(p, 96, false), nullptr);
        EXPECT_EQ(gc_nbytes(p), 80u);
        uint8_t *moved = (uint8_t *)gc_realloc(p, 96, true);
        ASSERT_NE(moved, nullptr);
        EXPECT_NE(moved, p);
        EXPECT_EQ(moved[0], 7);
        EXPECT_EQ(moved[31], 7);
        EXPECT_EQ(moved[95], 0);
        EXPECT_FALSE(is_live(p));
        // Same size, null and zero.
        EXPECT_EQ(gc_realloc(moved, 90, false), moved);
        uint8_t *fresh = (uint8_t *)gc_realloc(nullptr, 16, false);
        EXPECT_TRUE(is_live(fresh));
        EXPECT_EQ(gc_realloc(fresh, 0, true), nullptr);
        EXPECT_FALSE(is_live(fresh));
        gc_check_heap();
    });
}

// Growing in place looks at free blocks only up to the end of the block's own
// area: the allocation table's bytes beyond it are other tables.
TEST(GcHeap, ReallocDoesNotGrowPastTheEndOfItsArea) {
    board_run([] {
        heap_session s(4096);
        vr_state_mem_area_t *a = &VR_STATE_MEM(area);
        size_t blocks = (size_t)(a->gc_pool_end - a->gc_pool_start) / VR_BYTES_PER_BLOCK;
        uint8_t *fill = (uint8_t *)gc_alloc((blocks - 1) * VR_BYTES_PER_BLOCK, 0);
        uint8_t *last = (uint8_t *)gc_alloc(16, 0);
        ASSERT_EQ(fill, a->gc_pool_start);
        ASSERT_EQ(last, a->gc_pool_end - 16);
        EXPECT_EQ(gc_realloc(last, 64, false), nullptr);
        EXPECT_EQ(gc_nbytes(last), 16u);
        gc_check_heap();
    });
}

TEST(GcHeap, LockRefusesAllocationAndFree) {
    board_run([] {
        heap_session s(4096);
        void *p = gc_alloc(16, 0);
        gc_lock();
        EXPECT_TRUE(gc_is_locked());
        EXPECT_EQ(gc_alloc(16, 0), nullptr);
        gc_free(p);
        EXPECT_TRUE(is_live(p)) << "free is ignored while locked";
        EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
        gc_unlock();
        EXPECT_FALSE(gc_is_locked());
        gc_free(p);
        EXPECT_FALSE(is_live(p));
    });
}

TEST(GcHeap, InfoCountsBlocks) {
    board_run([] {
        heap_session s(8192);
        void *two;
        test_roots[0] = gc_alloc(16, 0);
        test_roots[1] = two = gc_alloc(32, 0);
        test_roots[2] = gc_alloc(80, 0);
        gc_info_t info;
        gc_info(&info);
        EXPECT_EQ(info.used, 8u * 16);
        EXPECT_EQ(info.free, info.total - info.used);
        EXPECT_EQ(info.num_1block, 1u);
        EXPECT_EQ(info.num_2block, 1u);
        EXPECT_EQ(info.max_block, 5u);
        EXPECT_EQ(info.max_free, (info.total - info.used) / 16);
        gc_free(two);
        gc_info(&info);
        EXPECT_EQ(info.num_2block, 0u);
    });
}

TEST(GcHeap, DeinitLeavesNoHeap) {
    board_run([] {
        heap_session s(4096);
        EXPECT_TRUE(gc_alloc_possible());
        (void)gc_alloc(16, 0);
        gc_deinit();
        EXPECT_FALSE(gc_alloc_possible());
        EXPECT_FALSE(gc_ptr_on_heap(s.heap + 4000));
        // A collection without a heap leaves it missing.
        gc_collect();
        EXPECT_FALSE(gc_alloc_possible());
        EXPECT_EQ(VR_STATE_MEM(gc_last_free_area), nullptr);
        EXPECT_FALSE(gc_is_locked());
        // The session's own teardown runs gc_deinit again: harmless.
    });
}

TEST(PyStack, BumpAllocationAndExhaustion) {
    board_run([] {
        heap_session s(4096, 256);
        EXPECT_EQ(vr_pystack_limit(), 256u);
        uint8_t *a = (uint8_t *)vr_pystack_alloc(1);
        EXPECT_EQ(vr_pystack_usage(), 8u);
        uint8_t *b = (uint8_t *)vr_pystack_alloc(9);
        EXPECT_EQ(b, a + 8);
        EXPECT_EQ(vr_pystack_usage(), 24u);
        vr_obj_t exc = catch_raise([] { (void)vr_pystack_alloc(1000); });
        ASSERT_NE(exc, VR_OBJ_NULL);
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_RuntimeError));
        EXPECT_EQ(vr_pystack_usage(), 24u) << "a refused frame leaves the top alone";
        // Exactly the remaining room fits.
        uint8_t *rest = (uint8_t *)vr_pystack_alloc(256 - 24);
        EXPECT_EQ(rest, a + 24);
        vr_pystack_free(b);
        EXPECT_EQ(vr_pystack_usage(), 8u);
        vr_pystack_free(a);
        EXPECT_EQ(vr_pystack_usage(), 0u);
    });
}

}  // namespace
