// libFuzzer target: wiring-file YAML text into the wiring loader. It must
// attach a valid board or fail with one "FILE:LINE: problem" line; never
// crash, hang or grow without bound.
#include <cstdint>
#include <cstdlib>

#include "fuzz/wiring_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!wiring_fuzz_one(data, size)) {
        std::abort();
    }
    return 0;
}
