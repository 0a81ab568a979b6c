// The marker's shortcuts (one comparison per word for alignment and range,
// four words per branch, the block index taken straight from the word while
// the heap has one area, unscanned children never pushed), the sweep of 32
// blocks per word and the window search of small allocations must not change
// what survives or where blocks land. A random object graph over a heap that
// grows to several areas is collected again and again, and after each
// collection the live set must be exactly what a model reaches: words equal
// to the start of a live object, read only in scanned objects.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "objmodel_heap.h"
#include "py/gc.h"
#include "py/misc.h"

namespace {

struct obj_rec {
    uint8_t *p;
    size_t n_blocks;
    bool scanned;
};

// Which objects the model reaches from the roots.
std::set<uint8_t *> model_reach(const std::map<uint8_t *, obj_rec> &objs, const std::vector<uint8_t *> &roots) {
    std::set<uint8_t *> seen;
    std::vector<uint8_t *> todo;
    for (uint8_t *r : roots) {
        if (objs.count(r) != 0 && seen.insert(r).second) {
            todo.push_back(r);
        }
    }
    while (!todo.empty()) {
        const obj_rec &o = objs.at(todo.back());
        todo.pop_back();
        if (!o.scanned) {
            continue;
        }
        const uint32_t *w = (const uint32_t *)o.p;
        for (size_t i = 0; i < o.n_blocks * VR_BYTES_PER_BLOCK / 4; ++i) {
            uint8_t *t = (uint8_t *)(uintptr_t)w[i];
            if (objs.count(t) != 0 && seen.insert(t).second) {
                todo.push_back(t);
            }
        }
    }
    return seen;
}

TEST(PerfGcMark, RandomGraphsOverGrowingAreasKeepExactlyTheReachable) {
    board_run([] {
        heap_session s(8192);
        std::mt19937 rng(4242);
        std::map<uint8_t *, obj_rec> objs;
        size_t max_areas = 1;
        for (int round = 0; round < 40; ++round) {
            // Allocate while every object is rooted, so that the collections
            // the stress build runs inside gc_alloc free nothing the model
            // holds; sizes cover the window search (1 to 4 blocks), the general
            // search, and objects longer than a sweep word (32 blocks).
            std::vector<uint8_t *> all;
            for (auto &kv : objs) {
                all.push_back(kv.first);
            }
            while (all.size() < 400) {
                unsigned r = rng() % 100;
                size_t n = r < 60 ? 1 + rng() % 4 : r < 90 ? 5 + rng() % 20 : 30 + rng() % 60;
                bool scanned = rng() % 4 != 0;
                uint8_t *p = (uint8_t *)gc_alloc(n * VR_BYTES_PER_BLOCK, scanned ? 0u : (unsigned)GC_ALLOC_FLAG_NO_SCAN);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(gc_nbytes(p), n * VR_BYTES_PER_BLOCK);
                for (size_t i = 0; i < n * VR_BYTES_PER_BLOCK; ++i) {
                    ASSERT_EQ(p[i], 0) << "allocations come zeroed";
                }
                objs[p] = {p, n, scanned};
                test_roots[all.size()] = p;
                all.push_back(p);
            }
            // Link: 32-bit object words at any word, 8-byte pointers at 8-byte
            // offsets, interior addresses (which retain nothing), small ints
            // and text that only look like numbers.
            for (uint8_t *p : all) {
                obj_rec &o = objs[p];
                uint32_t *w = (uint32_t *)p;
                size_t nw = o.n_blocks * VR_BYTES_PER_BLOCK / 4;
                for (size_t k = 0; k < 3; ++k) {
                    uint8_t *t = all[rng() % all.size()];
                    size_t i = rng() % nw;
                    switch (rng() % 5) {
                        case 0:
                            w[i] = (uint32_t)(uintptr_t)t;
                            break;
                        case 1:
                            if (nw >= 2) {
                                uint8_t *q = t;
                                memcpy(&w[i & ~(size_t)1], &q, sizeof(q));
                            }
                            break;
                        case 2:
                            w[i] = (uint32_t)(uintptr_t)(t + 4 * (1 + rng() % 3));
                            break;
                        case 3:
                            w[i] = (uint32_t)(uintptr_t)(t + VR_BYTES_PER_BLOCK * (1 + rng() % 2));
                            break;
                        default:
                            w[i] = (uint32_t)(rng() | 1u);
                            break;
                    }
                }
            }
            size_t areas = heap_areas();
            if (areas > max_areas) {
                max_areas = areas;
            }
            // A few roots; everything else lives only through the graph.
            memset(test_roots, 0, sizeof(test_roots));
            std::vector<uint8_t *> roots;
            for (int k = 0; k < 6; ++k) {
                roots.push_back(all[rng() % all.size()]);
                test_roots[k] = roots.back();
            }
            std::set<uint8_t *> want = model_reach(objs, roots);
            collect_roots();
            size_t used = 0;
            for (auto it = objs.begin(); it != objs.end();) {
                bool live = want.count(it->first) != 0;
                ASSERT_EQ(gc_nbytes(it->first), live ? it->second.n_blocks * VR_BYTES_PER_BLOCK : 0)
                    << "round " << round << (live ? ": reachable object freed" : ": garbage kept");
                if (live) {
                    used += it->second.n_blocks * VR_BYTES_PER_BLOCK;
                    ++it;
                } else {
                    it = objs.erase(it);
                }
            }
            gc_info_t info;
            gc_info(&info);
            ASSERT_EQ(info.used, used) << "round " << round;
            gc_check_heap();
        }
        EXPECT_GE(max_areas, 2u) << "the heap should have grown";
    });
}

// A block with more scanned children than the mark stack holds, and as many
// raw-data children (strings' bytes); the scanned children have scanned
// children of their own, whose raw children only the overflow rescan can
// reach. All survive.
TEST(PerfGcMark, WideBlocksOfScannedAndRawChildren) {
    board_run([] {
        heap_session s(64 * 1024);
        constexpr size_t width = 300;
        void **wide = (void **)gc_alloc(width * sizeof(void *), 0);
        ASSERT_NE(wide, nullptr);
        std::vector<void *> raw(width), scanned_kids(width), grand(width), great(width);
        for (size_t i = 0; i < width; ++i) {
            if (i % 2 == 0) {
                raw[i] = gc_alloc(24, GC_ALLOC_FLAG_NO_SCAN);
                wide[i] = raw[i];
            } else {
                void **kid = (void **)gc_alloc(16, 0);
                void **g = (void **)gc_alloc(40, 0);
                great[i] = gc_alloc(8, GC_ALLOC_FLAG_NO_SCAN);
                g[3] = great[i];
                grand[i] = g;
                kid[1] = grand[i];
                scanned_kids[i] = kid;
                wide[i] = kid;
            }
        }
        test_roots[0] = wide;
        collect_roots();
        for (size_t i = 0; i < width; ++i) {
            if (i % 2 == 0) {
                ASSERT_EQ(gc_nbytes(raw[i]), 32u) << i;
            } else {
                ASSERT_EQ(gc_nbytes(scanned_kids[i]), 16u) << i;
                ASSERT_EQ(gc_nbytes(grand[i]), 48u) << i;
                ASSERT_EQ(gc_nbytes(great[i]), 16u) << i;
            }
        }
        test_roots[0] = nullptr;
        collect_roots();
        gc_info_t info;
        gc_info(&info);
        EXPECT_EQ(info.used, 0u);
    });
}

}  // namespace
