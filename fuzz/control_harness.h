// Shared by the control-socket fuzz target and the unit test that replays
// its corpus: command lines run against a board wired with a button, a
// switch, an encoder and UART0 on the control socket, as the socket runs
// them. Every reply must be one line starting "ok" or "error".
//
// Commands that wait up to a minute (wait, uart-wait), write files
// (snapshot) or reboot (reset) are skipped: their timing and effects are
// not the parser's.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "sim/hw.h"

inline void control_fuzz_wire_board() {
    static bool wired = false;
    if (wired) {
        return;
    }
    wired = true;
    char path[] = "/tmp/kestrel-control-fuzz-XXXXXX";
    int fd = mkstemp(path);
    static const char wiring[] =
        "parts:\n"
        "  - {type: button, pin: GP2, name: a}\n"
        "  - {type: button, pin: GP3, active: high}\n"
        "  - {type: switch, pin: GP4, level: 1, name: sw}\n"
        "  - {type: encoder, pin_a: GP6, pin_b: GP7, name: knob}\n"
        "  - {type: uart_control}\n";
    char err[256];
    bool ok = fd >= 0 && write(fd, wiring, sizeof(wiring) - 1) == (ssize_t)(sizeof(wiring) - 1);
    if (fd >= 0) {
        close(fd);
    }
    ok = ok && sim_wiring_load(path, err, sizeof(err));
    unlink(path);
    if (!ok) {
        std::fprintf(stderr, "control fuzz: cannot wire the board: %s\n", err);
        std::abort();
    }
}

inline bool control_fuzz_skipped(const std::string &line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    return cmd == "wait" || cmd == "uart-wait" || cmd == "snapshot" || cmd == "reset";
}

// Splits data into lines as the socket does and runs each; false on a reply
// that is not one "ok"/"error" line.
inline bool control_fuzz_one(const uint8_t *data, size_t size) {
    control_fuzz_wire_board();
    std::string buf((const char *)data, size);
    size_t start = 0;
    while (start < buf.size()) {
        size_t nl = buf.find('\n', start);
        std::string line = buf.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? buf.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || control_fuzz_skipped(line)) {
            continue;
        }
        std::string reply = sim_control_run_line(line);
        bool framed = (reply.rfind("ok", 0) == 0 || reply.rfind("error", 0) == 0) &&
                      reply.find('\n') == std::string::npos;
        if (!framed) {
            std::fprintf(stderr, "control fuzz: reply to '%s' is '%s'\n", line.c_str(), reply.c_str());
            return false;
        }
    }
    return true;
}
