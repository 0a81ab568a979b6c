// Seeded damage to a FAT volume, the fuzz target's cases replayed in every
// build: patches concentrated on the boot sector, the FATs and the
// directories, then spread over the whole image.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/fat_harness.h"

namespace {

struct region_t {
    const char *name;
    uint32_t start, len;  // byte range the patches hit
    int patches;
};

class FatDamage : public ::testing::TestWithParam<region_t> {};

TEST_P(FatDamage, MountWalkAndWriteEndCleanly) {
    const region_t &r = GetParam();
    std::mt19937 rng(12345u + r.start);
    for (int round = 0; round < 2000; round++) {
        std::vector<uint8_t> in;
        int n = 1 + (int)(rng() % (unsigned)r.patches);
        for (int i = 0; i < n; i++) {
            uint32_t ofs = r.start + rng() % r.len;
            in.push_back((uint8_t)ofs);
            in.push_back((uint8_t)(ofs >> 8));
            uint32_t kind = rng() % 4;
            in.push_back(kind == 0 ? 0 : kind == 1 ? 0xFF : (uint8_t)rng());
        }
        fat_fuzz::run_one(in.data(), in.size());
    }
}

// The volume: boot sector 0, FATs from 512, root directory after them, data
// (directories and files) from a few sectors later.
INSTANTIATE_TEST_SUITE_P(Regions, FatDamage,
                         ::testing::Values(region_t{"boot", 0, 64, 3}, region_t{"fats", 512, 1024, 8},
                                           region_t{"directories", 1536, 20000, 12},
                                           region_t{"anywhere", 0, fat_fuzz::SECTORS * 512, 30}),
                         [](const ::testing::TestParamInfo<region_t> &i) { return std::string(i.param.name); });

}  // namespace
