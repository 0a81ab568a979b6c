// libFuzzer target: any byte sequence must parse and compile to bytecode that
// decodes cleanly, or raise a SyntaxError-family exception, RuntimeError (depth
// limit, oversized function) or MemoryError; never crash, hang or grow without
// bound. The first byte picks the input kind (file, REPL, eval).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/compile_harness.h"
#include "host/main_thread.h"
#include "host/memory_map.h"

namespace {

bool board_ready = false;

void board_init() {
    char err[256];
    if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) {
        std::fprintf(stderr, "compile fuzz: %s\n", err);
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
        ok = compile_fuzz_one(data + 1, size - 1, kind, 96 * 1024);
        return 0;
    });
    if (!ok) {
        std::fprintf(stderr, "compile fuzz: unexpected exception type or undecodable bytecode\n");
        std::abort();
    }
    return 0;
}
