// The image decoders' fuzz corpus, replayed in every build: each seed, every
// truncation of it and a fixed set of damaged copies must give an image or
// one of the allowed exceptions (under the sanitizers: no memory errors).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "board_fixture.h"
#include "corpus_replay.h"
#include "fuzz/image_harness.h"

namespace {

bool replay(const std::string &input, const vr_obj_type_t **raised = nullptr) {
    bool ok = true;
    board_run([&] { ok = image_fuzz_one((const uint8_t *)input.data(), input.size(), 128 * 1024, raised); });
    return ok;
}

TEST(ImagesFuzzReplay, SeedsTruncationsAndDamage) {
    auto all = corpus_seeds("image");
    ASSERT_GE(all.size(), 10u);
    std::mt19937 rng(20261220);
    for (const corpus_seed_t &seed : all) {
        const std::string &name = seed.name, &data = seed.data;
        // The seeds themselves are sound images.
        const vr_obj_type_t *raised = nullptr;
        EXPECT_TRUE(replay(data, &raised)) << name;
        EXPECT_EQ(raised, nullptr) << name << " raised " << (raised ? qstr_str(raised->name) : "");
        // Cut short everywhere near the headers, then at a stride through the rest.
        for (size_t n = 1; n < data.size(); n += (n < 80 ? 1 : data.size() / 40 + 1)) {
            EXPECT_TRUE(replay(data.substr(0, n))) << name << " cut at " << n;
        }
        for (int k = 0; k < 60; k++) {
            std::string bad = data;
            int flips = 1 + (int)(rng() % 4);
            for (int i = 0; i < flips; i++) {
                size_t at = 1 + rng() % (bad.size() - 1);
                static const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80};
                bad[at] = (char)((rng() & 1) ? values[rng() % 4] : (uint8_t)bad[at] ^ (uint8_t)(1u << (rng() % 8)));
            }
            EXPECT_TRUE(replay(bad)) << name << " damage " << k;
        }
    }
}

}  // namespace
