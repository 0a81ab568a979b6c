// Replays the seed corpora of the compiler and parser fuzz targets through
// parse + compile + disassembly in all three input kinds: every input compiles
// to decodable bytecode or raises an accepted exception.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "corpus_replay.h"
#include "fuzz/compile_harness.h"

namespace {

void replay(const char *name) {
    corpus_replay_parse_kinds(name, [](const uint8_t *p, size_t n, vr_parse_input_kind_t kind) {
        // A small heap reaches the out-of-memory paths, a large one the full
        // compilation.
        return compile_fuzz_one(p, n, kind, 12 * 1024) && compile_fuzz_one(p, n, kind, 256 * 1024);
    });
}

// The harness tells the compiler's internal faults apart from the errors that
// bad source may legitimately raise.
TEST(CompileCorpus, HarnessRejectsInternalFaults) {
    board_run([] {
        uint8_t *heap = (uint8_t *)port_malloc(32 * 1024, false);
        uint8_t *pystack = (uint8_t *)port_malloc(2048, false);
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
        VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
        gc_init(heap, heap + 32 * 1024);
        vr_pystack_init(pystack, pystack + 2048);
        qstr_init();
        EXPECT_TRUE(compile_fuzz_exception_allowed(
            vr_obj_new_exception_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("maximum recursion depth exceeded"))));
        EXPECT_TRUE(compile_fuzz_exception_allowed(vr_obj_new_exception(&vr_type_SyntaxError)));
        EXPECT_FALSE(compile_fuzz_exception_allowed(
            vr_obj_new_exception_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("internal compiler error: negative stack"))));
        EXPECT_FALSE(compile_fuzz_exception_allowed(vr_obj_new_exception(&vr_type_TypeError)));
        gc_deinit();
        port_free(heap);
        port_free(pystack);
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    });
}

TEST(CompileCorpus, CompilerSeeds) { replay("compile"); }
TEST(CompileCorpus, ParserSeeds) { replay("parse"); }

}  // namespace
