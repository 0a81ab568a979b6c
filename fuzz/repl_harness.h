// Shared by the console and run fuzz targets and the unit test that replays
// their corpora: one interpreter run over a small heap that takes console
// bytes into the REPLs, or runs one piece of source, with a time budget.
//
// The console is the process's fallback console (board_console_fallback_read
// and _write): the fuzz targets override both, the replay test points stdin
// and stdout at files. Past the input the console reads Ctrl-C, Ctrl-D for
// ever, which ends every mode of the REPL.
//
// The budget: a watchdog thread raises KeyboardInterrupt every 50 ms the
// input runs, as Ctrl-C on the console does, so `while 1: pass` ends. Code
// that catches everything (`while 1: try: ... except: pass`) would still
// spin, so past the hard budget the next VM check point (the background-work
// hook) or a board reset abandons the run: it jumps straight to the
// harness's handler, past every handler of the program, and the heap is
// thrown away with the run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/vrstate.h"
#include "rtos/host.h"
#include "py/repl.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/pyexec_repl.h"

// Where the console reads from: prefix, then the input, then Ctrl-D.
struct repl_fuzz_input_t {
    const uint8_t *prefix;
    size_t prefix_len;
    const uint8_t *data;
    size_t size;
    size_t pos;
};
inline repl_fuzz_input_t repl_fuzz_console_input;

inline int repl_fuzz_read_byte() {
    repl_fuzz_input_t &in = repl_fuzz_console_input;
    size_t i = in.pos;
    if (i < in.prefix_len) {
        ++in.pos;
        return in.prefix[i];
    }
    i -= in.prefix_len;
    if (i < in.size) {
        ++in.pos;
        return in.data[i];
    }
    // Ctrl-C then Ctrl-D: one abandons a half-typed line (where Ctrl-D is
    // ignored) or running code, the other then leaves the mode.
    return (in.pos++ - in.prefix_len - in.size) % 2 == 0 ? 3 : 4;
}

// ---- time budget ----

inline std::atomic<bool> repl_fuzz_hard_stop{false};
inline nlr_buf_t *repl_fuzz_outer = nullptr;
inline int repl_fuzz_sentinel;  // the value the abandoning jump carries

[[noreturn]] inline void repl_fuzz_abandon() {
    repl_fuzz_hard_stop.store(false);
    // Every handler between here and the harness is skipped, as a reset
    // would skip them.
    VR_STATE_THREAD(nlr_top) = repl_fuzz_outer;
    nlr_jump(&repl_fuzz_sentinel);
}

inline void repl_fuzz_background() {
    if (repl_fuzz_hard_stop.load(std::memory_order_relaxed) && repl_fuzz_outer != nullptr) {
        repl_fuzz_abandon();
    }
}

// microcontroller.reset() and the like come here instead of ending the
// process.
inline void repl_fuzz_reboot() {
    if (repl_fuzz_outer != nullptr) {
        repl_fuzz_abandon();
    }
}

class repl_fuzz_watchdog_t {
public:
    explicit repl_fuzz_watchdog_t(std::chrono::milliseconds hard) : thread_([this, hard] { run(hard); }) {}
    ~repl_fuzz_watchdog_t() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        repl_fuzz_hard_stop.store(false);
    }
    repl_fuzz_watchdog_t(const repl_fuzz_watchdog_t &) = delete;
    repl_fuzz_watchdog_t &operator=(const repl_fuzz_watchdog_t &) = delete;

private:
    void run(std::chrono::milliseconds hard) {
        auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
            if (std::chrono::steady_clock::now() - start >= hard) {
                repl_fuzz_hard_stop.store(true);
            }
            vr_sched_keyboard_interrupt();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// ---- the runs ----

constexpr size_t REPL_FUZZ_HEAP = 16 * 1024;
constexpr auto REPL_FUZZ_HARD_BUDGET = std::chrono::milliseconds(1000);

// Runs body on a fresh interpreter of REPL_FUZZ_HEAP bytes with the watchdog
// armed. Must run on the interpreter's main thread (C-level code there
// follows the no-destructors rule for nlr: body runs inside nlr_push).
// Returns false when the run was abandoned (the budget, a reset).
template <typename F>
inline bool repl_fuzz_session(F &&body) {
    if (!pyexec_vr_start(2048, REPL_FUZZ_HEAP)) {
        return true;
    }
    readline_init0();
    vr_hal_set_interrupt_char(-1);
    vr_set_background_callback_runner(repl_fuzz_background);
    rtos_host_set_reboot_handler(repl_fuzz_reboot);
    bool finished = false;
    {
        repl_fuzz_watchdog_t watchdog(REPL_FUZZ_HARD_BUDGET);
        nlr_buf_t outer;
        if (nlr_push(&outer) == 0) {
            repl_fuzz_outer = &outer;
            body();
            nlr_pop();
            finished = true;
        }
        // An abandoned run or an exception nothing caught: either way the
        // run is over.
        repl_fuzz_outer = nullptr;
    }
    rtos_host_set_reboot_handler(nullptr);
    vr_set_background_callback_runner(nullptr);
    vr_hal_set_interrupt_char(-1);
    vr_repl_set_readline(nullptr);
    VR_STATE_THREAD(gc_lock_depth) = 0;
    pyexec_vr_cleanup();
    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    return finished;
}

// Console bytes into the REPL. The first byte picks the start: the friendly
// REPL, the raw REPL, raw-paste (the raw REPL after its opening) or paste
// mode (the friendly REPL after Ctrl-E). The REPLs switch between
// themselves as the board's run loop does until one leaves.
// Points the console at the input; returns the start picked.
inline uint8_t repl_fuzz_prepare(const uint8_t *data, size_t size) {
    static const uint8_t raw_paste_open[] = {0x05, 'A', 0x01};
    static const uint8_t paste_open[] = {0x05};
    uint8_t start = size > 0 ? data[0] % 4 : 0;
    repl_fuzz_input_t &in = repl_fuzz_console_input;
    in = {nullptr, 0, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0, 0};
    if (start == 2) {
        in.prefix = raw_paste_open;
        in.prefix_len = sizeof(raw_paste_open);
    } else if (start == 3) {
        in.prefix = paste_open;
        in.prefix_len = sizeof(paste_open);
    }
    return start;
}

inline bool repl_fuzz_one(const uint8_t *data, size_t size) {
    uint8_t start = repl_fuzz_prepare(data, size);
    return repl_fuzz_session([&] {
        pyexec_mode_kind = (start == 1 || start == 2) ? PYEXEC_MODE_RAW_REPL : PYEXEC_MODE_FRIENDLY_REPL;
        // Each switch of mode reads at least one byte of the input, so the
        // loop ends once the Ctrl-D flood begins; the bound is a backstop.
        for (int i = 0; i < 100000; ++i) {
            int code = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
            if (code != 0) {
                break;
            }
        }
    });
}

// Python source compiled and run as a file; the console reads only the
// Ctrl-C, Ctrl-D tail.
inline bool run_fuzz_one(const uint8_t *data, size_t size) {
    repl_fuzz_console_input = {nullptr, 0, nullptr, 0, 0};
    return repl_fuzz_session([&] {
        vstr_t src;
        vstr_init(&src, size + 1);
        vstr_add_strn(&src, (const char *)data, size);
        parse_compile_execute(&src, VR_PARSE_FILE_INPUT, PCE_SOURCE_BUFFER, nullptr);
    });
}
