// The seed corpora of the fuzz targets (fuzz/corpus/<name>/), read for the
// unit tests that replay them in every build: each seed with seeded byte
// mutations, or (parser and compiler seeds) in the three parse input kinds.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "py/runtime.h"

struct corpus_seed_t {
    std::string name;  // file name, for failure messages
    std::string path;
    std::string data;
};

inline std::string corpus_dir(const char *corpus) {
    std::string here = __FILE__;  // .../tests/unit/corpus_replay.h
    return here.substr(0, here.rfind("/tests/unit/")) + "/fuzz/corpus/" + corpus;
}

// Every seed file of the corpus (hidden files left out), in directory order;
// none when the directory is missing.
inline std::vector<corpus_seed_t> corpus_seeds(const char *corpus) {
    std::string dir = corpus_dir(corpus);
    std::vector<corpus_seed_t> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::string path = dir + "/" + e->d_name;
        std::ifstream f(path, std::ios::binary);
        std::string data(std::istreambuf_iterator<char>(f), (std::istreambuf_iterator<char>()));
        out.push_back({e->d_name, path, data});
    }
    closedir(d);
    return out;
}

// Each seed of a source corpus in every parse input kind, on the board's main
// thread. The seeds start with the fuzzer's kind byte, which is skipped here:
// one(source, length, kind) tells whether the input went through cleanly.
template <typename F>
void corpus_replay_parse_kinds(const char *corpus, F &&one) {
    std::vector<corpus_seed_t> seeds = corpus_seeds(corpus);
    ASSERT_FALSE(seeds.empty()) << corpus_dir(corpus);
    for (const corpus_seed_t &s : seeds) {
        for (vr_parse_input_kind_t kind : {VR_PARSE_FILE_INPUT, VR_PARSE_SINGLE_INPUT, VR_PARSE_EVAL_INPUT}) {
            bool ok = false;
            board_run([&] {
                const uint8_t *p = (const uint8_t *)s.data.data() + (s.data.empty() ? 0 : 1);
                size_t n = s.data.empty() ? 0 : s.data.size() - 1;
                ok = one(p, n, kind);
            });
            EXPECT_TRUE(ok) << s.path << " kind " << kind;
        }
    }
}

// Each seed of the corpus as it is, then `rounds` variants of it with one to
// four bytes replaced, inserted or cut (a fixed random sequence from `seed`):
// one(bytes) tells whether the input went through cleanly.
template <typename F>
void corpus_replay_mutations(const char *corpus, uint32_t seed, int rounds, F &&one) {
    std::vector<corpus_seed_t> seeds = corpus_seeds(corpus);
    ASSERT_FALSE(seeds.empty()) << "no corpus fuzz/corpus/" << corpus;
    uint32_t s = seed;
    auto rnd = [&s] { return s = s * 1664525u + 1013904223u; };
    for (const corpus_seed_t &file : seeds) {
        const std::vector<uint8_t> in(file.data.begin(), file.data.end());
        EXPECT_TRUE(one(in)) << file.path;
        for (int round = 0; round < rounds; round++) {
            std::vector<uint8_t> m = in;
            int edits = 1 + (int)(rnd() >> 28) % 4;
            for (int i = 0; i < edits && !m.empty(); i++) {
                size_t at = (rnd() >> 8) % m.size();
                switch ((rnd() >> 12) % 3) {
                    case 0: m[at] = (uint8_t)(rnd() >> 16); break;
                    case 1: m.insert(m.begin() + (long)at, (uint8_t)(rnd() >> 16)); break;
                    default: m.resize(at); break;
                }
            }
            ASSERT_TRUE(one(m)) << "mutation " << round << " of " << file.path;
        }
    }
}
