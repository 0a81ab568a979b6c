// The JSON, MessagePack and zlib decoders on hostile input: the fuzz corpus
// replayed, and deterministic mutations of it (truncations, flipped and
// inserted bytes), each in a fresh interpreter run. Every input must end in a
// value or an allowed exception, never a crash (run under the sanitizers and
// the collector stress switch too).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "fuzz/data_harness.h"

namespace {

std::vector<std::vector<uint8_t>> load_corpus() {
    std::vector<std::vector<uint8_t>> out;
    std::string here = __FILE__;  // .../tests/unit/test_data_decoders.cpp
    std::string dir = here.substr(0, here.rfind("/tests/unit/")) + "/fuzz/corpus/data";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        FILE *f = std::fopen((dir + "/" + e->d_name).c_str(), "rb");
        if (f == nullptr) {
            continue;
        }
        std::vector<uint8_t> bytes;
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            bytes.push_back((uint8_t)c);
        }
        std::fclose(f);
        out.push_back(bytes);
    }
    closedir(d);
    return out;
}

// A small deterministic generator for the mutations (not the one under test).
struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

bool run_one(const std::vector<uint8_t> &input) {
    bool ok = false;
    board_run([&] { ok = data_fuzz_one(input.data(), input.size(), 64 * 1024); });
    return ok;
}

std::string hex(const std::vector<uint8_t> &v) {
    std::string s;
    char b[3];
    for (uint8_t x : v) {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

}  // namespace

TEST(DataDecoders, CorpusAndMutations) {
    std::vector<std::vector<uint8_t>> corpus = load_corpus();
    ASSERT_GE(corpus.size(), 4u) << "fuzz/corpus/data is missing";
    Lcg rng{12345};
    for (const auto &seed : corpus) {
        EXPECT_TRUE(run_one(seed)) << hex(seed);
        // Every truncation of the seed (its decoder byte kept).
        for (size_t n = 1; n < seed.size(); ++n) {
            std::vector<uint8_t> t(seed.begin(), seed.begin() + n);
            EXPECT_TRUE(run_one(t)) << hex(t);
        }
        for (int k = 0; k < 60; ++k) {
            std::vector<uint8_t> m = seed;
            int edits = 1 + (int)(rng.next() % 4);
            for (int e = 0; e < edits && m.size() > 1; ++e) {
                size_t at = 1 + rng.next() % (m.size() - 1);
                switch (rng.next() % 3) {
                    case 0: m[at] ^= (uint8_t)(1u << (rng.next() % 8)); break;
                    case 1: m[at] = (uint8_t)rng.next(); break;
                    default: m.insert(m.begin() + (long)at, (uint8_t)rng.next()); break;
                }
            }
            EXPECT_TRUE(run_one(m)) << hex(m);
        }
    }
}

// Claimed lengths and counts far beyond the input must fail on the short
// read, not by allocating what the header claims.
TEST(DataDecoders, HostileHeaders) {
    const char *cases[] = {
        "02dbffffffff", "02c6ffffffff00", "02ddffffffff", "02dfffffffff", "02c9ffffffff01",
        "02dc" "ffff" "dc" "ffff" "dc" "ffff", "0291919191919191919191919191919191",
        "00" "5b5b5b5b5b5b5b5b5b5b5b5b", "00" "7b22613a", "00" "22" "5c75", "0322" "789c",
    };
    for (const char *h : cases) {
        std::vector<uint8_t> v;
        for (const char *p = h; p[0] != '\0' && p[1] != '\0'; p += 2) {
            v.push_back((uint8_t)std::stoi(std::string(p, 2), nullptr, 16));
        }
        EXPECT_TRUE(run_one(v)) << h;
    }
}

// Nesting deeper than the C stack allows raises RuntimeError in both decoders
// that recurse (the JSON parser keeps its own stack on the heap and is not
// limited by depth).
TEST(DataDecoders, DepthLimit) {
    std::vector<uint8_t> msgpack_deep(1, 2);
    msgpack_deep.insert(msgpack_deep.end(), 3000, 0x91);
    msgpack_deep.push_back(0xC0);
    std::vector<uint8_t> json_deep(1, 0);
    json_deep.insert(json_deep.end(), 3000, '[');
    json_deep.insert(json_deep.end(), 3000, ']');
    const vr_obj_type_t *raised = nullptr;
    bool ok = false;
    board_run([&] { ok = data_fuzz_one(msgpack_deep.data(), msgpack_deep.size(), 256 * 1024, &raised, 16 * 1024); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(raised, &vr_type_RuntimeError);
    board_run([&] { ok = data_fuzz_one(json_deep.data(), json_deep.size(), 256 * 1024, &raised, 16 * 1024); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(raised, nullptr);
}

// Valid inputs of each decoder decode without an exception (so the mutation
// test above really reaches the decoders).
TEST(DataDecoders, ValidInputsDecode) {
    std::vector<std::vector<uint8_t>> inputs = {
        {0, '[', '1', ',', ' ', '{', '"', 'a', '"', ':', 'n', 'u', 'l', 'l', '}', ']'},
        {1, '"', 'x', '"', ' '},
        {3, 0x10, 0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01},
    };
    for (const auto &in : inputs) {
        const vr_obj_type_t *raised = &vr_type_object;
        bool ok = false;
        board_run([&] { ok = data_fuzz_one(in.data(), in.size(), 64 * 1024, &raised); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(raised, nullptr) << hex(in);
    }
    // msgpack decodes until the end of the stream: EOFError after the values.
    std::vector<uint8_t> mp = {2, 0x92, 0x01, 0xA1, 'x', 0xC0};
    const vr_obj_type_t *raised = nullptr;
    board_run([&] { EXPECT_TRUE(data_fuzz_one(mp.data(), mp.size(), 64 * 1024, &raised)); });
    EXPECT_EQ(raised, &vr_type_EOFError);
}
