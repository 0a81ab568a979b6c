// libFuzzer target: Python source compiled and run on a small heap under a
// time budget (a program that outlasts it is abandoned, see
// fuzz/repl_harness.h). Exceptions of any kind are fine; a crash, a hang or a
// sanitizer report is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/repl_harness.h"
#include "host/main_thread.h"
#include "host/memory_map.h"
#include "supervisor/port.h"
#include "supervisor/shared/board_io.h"

// The console of the run: the input, and output nobody reads.
int board_console_fallback_read(void) { return repl_fuzz_read_byte(); }
void board_console_fallback_write(const uint8_t *, size_t) {}

namespace {

bool board_ready = false;

void board_init() {
    char err[256];
    if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) {
        std::fprintf(stderr, "run fuzz: %s\n", err);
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
    host_run_main_thread_fn([&]() -> int {
        run_fuzz_one(data, size);
        return 0;
    });
    return 0;
}
