// libFuzzer target: any byte sequence must lex and then parse or raise a
// SyntaxError-family exception (or MemoryError), never crash, hang or grow
// without bound. The first byte picks the input kind (file, REPL, eval).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/parse_harness.h"
#include "host/main_thread.h"
#include "host/memory_map.h"

namespace {

bool board_ready = false;

void board_init() {
    char err[256];
    if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) {
        std::fprintf(stderr, "parse fuzz: %s\n", err);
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
    if (size == 0) {
        return 0;
    }
    vr_parse_input_kind_t kinds[] = {VR_PARSE_FILE_INPUT, VR_PARSE_SINGLE_INPUT, VR_PARSE_EVAL_INPUT};
    vr_parse_input_kind_t kind = kinds[data[0] % 3];
    bool ok = true;
    host_run_main_thread_fn([&]() -> int {
        ok = parse_fuzz_one(data + 1, size - 1, kind, 64 * 1024);
        return 0;
    });
    if (!ok) {
        std::fprintf(stderr, "parse fuzz: unexpected exception type\n");
        std::abort();
    }
    return 0;
}
