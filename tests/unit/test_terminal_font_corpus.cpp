// The font fuzz target's corpus, replayed in every build: each seed font, cut
// short at many points and damaged at random, is opened with lvfontio and
// drawn through a Terminal; the result is glyphs or ValueError / MemoryError /
// OSError (under the sanitizers: no memory errors).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "board_fixture.h"
#include "corpus_replay.h"
#include "fuzz/font_harness.h"

namespace {

bool replay(const std::string &input, const vr_obj_type_t **raised = nullptr) {
    bool ok = true;
    board_run([&] { ok = font_fuzz::run_one((const uint8_t *)input.data(), input.size(), raised); });
    return ok;
}

TEST(TerminalFontCorpus, SeedsDrawCleanly) {
    auto all = corpus_seeds("font");
    ASSERT_GE(all.size(), 4u);
    for (const corpus_seed_t &seed : all) {
        const std::string &name = seed.name, &data = seed.data;
        const vr_obj_type_t *raised = nullptr;
        EXPECT_TRUE(replay(data, &raised)) << name;
        EXPECT_EQ(raised, nullptr) << name << " raised " << (raised ? qstr_str(raised->name) : "");
    }
}

TEST(TerminalFontCorpus, TruncatedAndDamagedFontsRaiseOnlyValueErrors) {
    std::mt19937 rng(20261220);
    for (const corpus_seed_t &seed : corpus_seeds("font")) {
        const std::string &name = seed.name, &data = seed.data;
        for (size_t n = 1; n < data.size(); n += (n < 64 ? 3 : data.size() / 24 + 1)) {
            EXPECT_TRUE(replay(data.substr(0, n))) << name << " cut at " << n;
        }
        for (int k = 0; k < 40; k++) {
            std::string bad = data;
            int flips = 1 + (int)(rng() % 4);
            for (int i = 0; i < flips; i++) {
                size_t at = 1 + rng() % (bad.size() - 1);
                uint32_t kind = rng() % 3;
                bad[at] = (char)(kind == 0 ? 0xFF : kind == 1 ? 0 : (uint8_t)rng());
            }
            EXPECT_TRUE(replay(bad)) << name << " damage round " << k;
        }
    }
}

}  // namespace
