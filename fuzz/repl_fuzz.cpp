// libFuzzer target: console byte streams into the friendly REPL with its line
// editor, paste mode, the raw REPL and raw-paste. Whatever the bytes, every
// mode must end (the console reads Ctrl-D past the input) without a crash or
// a sanitizer report; the code typed runs under the harness's time budget.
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
        std::fprintf(stderr, "repl fuzz: %s\n", err);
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
        repl_fuzz_one(data, size);
        return 0;
    });
    return 0;
}
