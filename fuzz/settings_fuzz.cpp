// libFuzzer target: any settings.toml text must scan to a value that fits its buffer or to
// an error code, never read or write outside the text and the buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/robust_harness.h"
#include "host/main_thread.h"
#include "host/memory_map.h"
#include "supervisor/port.h"

namespace {

bool board_ready = false;

void board_init() {
    char err[256];
    if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) {
        std::fprintf(stderr, "settings fuzz: %s\n", err);
        std::abort();
    }
    port_heap_init();
    board_ready = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!board_ready) {
        board_init();
    }
    bool ok = true;
    ok = settings_fuzz_one(data, size);
    if (!ok) {
        std::fprintf(stderr, "settings fuzz: unexpected result\n");
        std::abort();
    }
    return 0;
}
