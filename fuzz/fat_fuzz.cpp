// libFuzzer target: mount and walk patched FAT volumes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fat_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fat_fuzz::run_one(data, size);
    return 0;
}
