// Coverage feedback for libFuzzer from a GCC build. GCC instruments the code
// under test with -fsanitize-coverage=trace-pc (a call at every basic block)
// and trace-cmp (comparison hooks, which libFuzzer implements itself); this
// file turns the block calls into libFuzzer's extra counters, a byte per
// hashed program counter in the section libFuzzer scans.
#include <cstddef>
#include <cstdint>

namespace {
constexpr size_t NUM_COUNTERS = 1 << 16;
}

__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t kestrel_fuzz_counters[NUM_COUNTERS];

extern "C" void __sanitizer_cov_trace_pc(void) {
    uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    uint8_t *c = &kestrel_fuzz_counters[(pc ^ (pc >> 15)) & (NUM_COUNTERS - 1)];
    // Saturate rather than wrap, so a hot block never looks unvisited.
    if (*c != 0xff) {
        *c += 1;
    }
}

// GCC also reports floating-point comparisons, which libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
