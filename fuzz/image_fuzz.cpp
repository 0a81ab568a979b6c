// libFuzzer target: any byte sequence fed to displayio.OnDiskBitmap,
// gifio.OnDiskGif or jpegio.JpegDecoder must give an image or one of the
// exceptions of image_fuzz_exception_allowed, never a crash, hang or unbounded
// memory use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/image_harness.h"
#include "host/main_thread.h"
#include "host/memory_map.h"
#include "supervisor/port.h"

namespace {

bool board_ready = false;

void board_init() {
    char err[256];
    if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) {
        std::fprintf(stderr, "image fuzz: %s\n", err);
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
        ok = image_fuzz_one(data, size, 128 * 1024);
        return 0;
    });
    if (!ok) {
        std::fprintf(stderr, "image fuzz: unexpected exception type\n");
        std::abort();
    }
    return 0;
}
