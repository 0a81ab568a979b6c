// Replays the seed corpus of the lexer+parser fuzz target in all three input
// kinds: every input parses or raises a SyntaxError-family exception.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "corpus_replay.h"
#include "fuzz/parse_harness.h"

namespace {

TEST(ParseCorpus, EveryInputParsesOrRaisesSyntaxError) {
    corpus_replay_parse_kinds("parse", [](const uint8_t *p, size_t n, vr_parse_input_kind_t kind) {
        // Small and large heaps reach different chunk and stack growth paths.
        return parse_fuzz_one(p, n, kind, 16 * 1024) && parse_fuzz_one(p, n, kind, 256 * 1024);
    });
}

}  // namespace
