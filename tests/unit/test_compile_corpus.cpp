// Replays the seed corpora of the compiler and parser fuzz targets through
// parse + compile + disassembly in all three input kinds: every input compiles
// to decodable bytecode or raises an accepted exception.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "fuzz/compile_harness.h"

namespace {

std::vector<std::string> corpus_files(const char *name) {
    std::string here = __FILE__;  // .../tests/unit/test_compile_corpus.cpp
    std::string dir = here.substr(0, here.rfind("/tests/unit/")) + "/fuzz/corpus/" + name;
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') {
                files.push_back(dir + "/" + e->d_name);
            }
        }
        closedir(d);
    }
    return files;
}

void replay(const char *name) {
    std::vector<std::string> files = corpus_files(name);
    ASSERT_FALSE(files.empty()) << name;
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string data = ss.str();
        for (vr_parse_input_kind_t kind : {VR_PARSE_FILE_INPUT, VR_PARSE_SINGLE_INPUT, VR_PARSE_EVAL_INPUT}) {
            bool ok = false;
            board_run([&] {
                // Skip the fuzzer's kind byte; a small heap reaches the
                // out-of-memory paths, a large one the full compilation.
                const uint8_t *p = (const uint8_t *)data.data() + (data.empty() ? 0 : 1);
                size_t n = data.empty() ? 0 : data.size() - 1;
                ok = compile_fuzz_one(p, n, kind, 12 * 1024) && compile_fuzz_one(p, n, kind, 256 * 1024);
            });
            EXPECT_TRUE(ok) << f << " kind " << kind;
        }
    }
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
