// The simulator's fuzz targets (NBD server, wiring files, control-socket
// lines) replayed in every build: each seed as given and with seeded byte
// mutations, so the regular and sanitizer builds check what the fuzzers
// check.
#include <gtest/gtest.h>

#include <vector>

#include "corpus_replay.h"
#include "fuzz/control_harness.h"
#include "fuzz/nbd_harness.h"
#include "fuzz/wiring_harness.h"

namespace {

// Seeded mutations of each corpus, as the fuzzers start from.
template <typename F>
void replay(const char *name, F &&one) {
    corpus_replay_mutations(name, 2027, 200, one);
}

TEST(FuzzSimReplay, NbdStreams) {
    replay("nbd", [](const std::vector<uint8_t> &in) { return nbd_fuzz_one(in.data(), in.size()); });
}

TEST(FuzzSimReplay, ControlLines) {
    replay("control", [](const std::vector<uint8_t> &in) { return control_fuzz_one(in.data(), in.size()); });
}

TEST(FuzzSimReplay, WiringFiles) {
    replay("wiring", [](const std::vector<uint8_t> &in) { return wiring_fuzz_one(in.data(), in.size()); });
}

}  // namespace
