// Replays the loader fuzz target's seed corpus: each seed is a real compiled
// file that loads in full, and each seed cut short or with a byte damaged goes
// through the fuzz harness cleanly (ValueError or MemoryError, or code that
// decodes), on a small heap and on a roomy one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "corpus_replay.h"
#include "fuzz/vry_harness.h"

namespace {

// True when the seed itself loads (not just "fails cleanly").
bool loads(const std::string &data) {
    bool ok = false;
    board_run([&] {
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
        VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
        uint8_t *heap = (uint8_t *)port_malloc(256 * 1024, false);
        gc_init(heap, heap + 256 * 1024);
        qstr_init();
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            vr_module_context_t *ctx = m_new_obj(vr_module_context_t);
            memset(ctx, 0, sizeof(*ctx));
            vr_compiled_module_t cm = {ctx, nullptr};
            vr_raw_code_load_mem((const byte *)data.data(), data.size(), &cm);
            ok = vry_fuzz_walk(cm.rc);
            nlr_pop();
        }
        gc_deinit();
        port_free(heap);
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    });
    return ok;
}

TEST(VryCorpus, SeedsLoadAndDamagedSeedsFailCleanly) {
    std::vector<corpus_seed_t> seeds = corpus_seeds("vry");
    ASSERT_FALSE(seeds.empty());
    for (const corpus_seed_t &s : seeds) {
        const std::string &f = s.path;
        const std::string &data = s.data;
        EXPECT_TRUE(loads(data)) << f;
        for (size_t i = 0; i < data.size(); ++i) {
            std::string cut = data.substr(0, i);
            std::string flipped = data;
            flipped[i] = (char)(flipped[i] ^ 0x55);
            bool ok = false;
            board_run([&] {
                ok = vry_fuzz_one((const uint8_t *)cut.data(), cut.size(), 16 * 1024)
                    && vry_fuzz_one((const uint8_t *)flipped.data(), flipped.size(), 16 * 1024)
                    && vry_fuzz_one((const uint8_t *)flipped.data(), flipped.size(), 256 * 1024);
            });
            EXPECT_TRUE(ok) << f << " at byte " << i;
        }
    }
}

}  // namespace
