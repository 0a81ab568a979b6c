// libFuzzer target: control-socket command lines against a simulated board's
// parts. Every line gets one "ok ..." or "error ..." reply line; nothing
// crashes, hangs or grows without bound.
#include <cstdint>
#include <cstdlib>

#include "fuzz/control_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!control_fuzz_one(data, size)) {
        std::abort();
    }
    return 0;
}
