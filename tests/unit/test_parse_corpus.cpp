// Replays the seed corpus of the lexer+parser fuzz target in all three input
// kinds: every input parses or raises a SyntaxError-family exception.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "fuzz/parse_harness.h"

namespace {

std::string corpus_dir() {
    std::string here = __FILE__;  // .../tests/unit/test_parse_corpus.cpp
    return here.substr(0, here.rfind("/tests/unit/")) + "/fuzz/corpus/parse";
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    std::string dir = corpus_dir();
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

TEST(ParseCorpus, EveryInputParsesOrRaisesSyntaxError) {
    std::vector<std::string> files = corpus_files();
    ASSERT_FALSE(files.empty()) << corpus_dir();
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string data = ss.str();
        for (vr_parse_input_kind_t kind : {VR_PARSE_FILE_INPUT, VR_PARSE_SINGLE_INPUT, VR_PARSE_EVAL_INPUT}) {
            bool ok = false;
            board_run([&] {
                // Skip the fuzzer's kind byte; small and large heaps reach
                // different chunk and stack growth paths.
                const uint8_t *p = (const uint8_t *)data.data() + (data.empty() ? 0 : 1);
                size_t n = data.empty() ? 0 : data.size() - 1;
                ok = parse_fuzz_one(p, n, kind, 16 * 1024) && parse_fuzz_one(p, n, kind, 256 * 1024);
            });
            EXPECT_TRUE(ok) << f << " kind " << kind;
        }
    }
}

}  // namespace
