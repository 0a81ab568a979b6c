// The simulator's fuzz targets (NBD server, wiring files, control-socket
// lines) replayed in every build: each seed as given and with seeded byte
// mutations, so the regular and sanitizer builds check what the fuzzers
// check.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/control_harness.h"
#include "fuzz/nbd_harness.h"
#include "fuzz/wiring_harness.h"

namespace {

std::vector<std::vector<uint8_t>> corpus(const char *name) {
    std::string dir = std::string(__FILE__);
    dir = dir.substr(0, dir.rfind("/tests/unit/")) + "/fuzz/corpus/" + name;
    std::vector<std::vector<uint8_t>> out;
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

template <typename F>
void replay(const char *name, F &&one) {
    auto inputs = corpus(name);
    ASSERT_FALSE(inputs.empty()) << "no corpus fuzz/corpus/" << name;
    uint32_t s = 2027;
    auto rnd = [&s] { return s = s * 1664525u + 1013904223u; };
    for (const auto &in : inputs) {
        EXPECT_TRUE(one(in));
        for (int round = 0; round < 200; round++) {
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
            ASSERT_TRUE(one(m)) << "mutation " << round << " of a " << name << " input";
        }
    }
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
