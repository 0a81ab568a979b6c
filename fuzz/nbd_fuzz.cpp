// libFuzzer target: NBD client byte streams (handshake options, READ, WRITE,
// FLUSH, DISC and unknown requests, lying lengths, offsets out of range)
// into the simulator's NBD server. The server must answer or hang up, never
// crash, allocate without bound or touch the disk outside its sectors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/nbd_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!nbd_fuzz_one(data, size)) {
        std::abort();
    }
    return 0;
}
