// The struct-format and settings.toml fuzz targets' seed corpora replayed in
// every build, each file as given and with seeded byte mutations, so the
// regular and sanitizer builds check what the fuzzers check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "corpus_replay.h"
#include "fuzz/robust_harness.h"

namespace {

// Each input, then 300 variants of it with bytes replaced, inserted or cut.
template <typename F>
void replay(const char *name, F &&one) {
    corpus_replay_mutations(name, 2024, 300, one);
}

TEST(RobustFuzzReplay, StructFormats) {
    replay("struct", [](const std::vector<uint8_t> &in) {
        bool ok = false;
        board_run([&] { ok = struct_fuzz_one(in.data(), in.size(), 64 * 1024); });
        return ok;
    });
}

TEST(RobustFuzzReplay, SettingsText) {
    replay("settings", [](const std::vector<uint8_t> &in) { return settings_fuzz_one(in.data(), in.size()); });
}

}  // namespace
