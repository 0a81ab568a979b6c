// libFuzzer target for the compiled-module loader: any byte sequence must load
// into code whose every instruction decodes inside its function, or raise
// ValueError (MemoryError for huge counts); never crash, hang, or read or write
// outside the input and the loader's own blocks. Seeds are real .vry files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/vry_harness.h"
#include "host/main_thread.h"
#include "host/memory_map.h"

namespace {

bool board_ready = false;

void board_init() {
    char err[256];
    if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) {
        std::fprintf(stderr, "vry fuzz: %s\n", err);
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
    host_run_main_thread_fn([&]() -> int {
        ok = vry_fuzz_one(data, size, 96 * 1024);
        return 0;
    });
    if (!ok) {
        std::fprintf(stderr, "vry fuzz: unexpected exception or undecodable code accepted\n");
        std::abort();
    }
    return 0;
}
