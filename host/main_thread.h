// Running code on the interpreter's main thread.
#pragma once

// Runs fn(arg) on a thread whose stack is the low mapping of host/memory_map.h,
// registered as the RTOS main thread (so port_stack_get_top/limit describe that
// stack), and returns fn's result. host_map_board_memory must have succeeded.
// Calls do not overlap; a second caller waits for the first to finish.
// Returns -1 (without running fn) when the thread cannot be started.
int host_run_main_thread(int (*fn)(void *), void *arg);

// Runs a callable the same way (for tests and host code with captures).
template <typename F>
int host_run_main_thread_fn(F &&f) {
    return host_run_main_thread([](void *p) -> int { return (*static_cast<F *>(p))(); }, &f);
}
