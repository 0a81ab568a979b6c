// Board memory for unit tests.
//
// Including this header in a test file maps the board's SRAM and the main
// thread's low stack once per test binary (a GoogleTest global environment) and
// sets up the port allocator over the board's region, as start-up does on the
// board. Tests that keep objects on the C stack or need the stack bounds run
// their body on the interpreter's main thread:
//
//     TEST(Heap, Something) {
//         board_run([] {
//             ... code that allocates interpreter objects ...
//         });
//     }
//
// board_run returns only after the body has finished on that thread; failures
// of gtest assertions inside it are recorded as usual (use EXPECT_*, or
// ASSERT_* in a body that returns void).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/main_thread.h"
#include "host/memory_map.h"
#include "supervisor/port.h"

class BoardEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char err[256];
        if (!host_map_board_memory(HOST_DEFAULT_RAM_SIZE, err, sizeof(err))) {
            std::fprintf(stderr, "board fixture: %s\n", err);
            std::abort();
        }
        port_heap_init();
    }
};

inline ::testing::Environment *const kestrel_board_environment =
    ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

// Runs body() on the interpreter's main thread (low stack, RTOS main thread).
template <typename F>
void board_run(F &&body) {
    int rc = host_run_main_thread_fn([&]() -> int {
        body();
        return 0;
    });
    ASSERT_EQ(rc, 0) << "the main thread did not run";
}
