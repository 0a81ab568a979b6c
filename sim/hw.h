// The simulated hardware around the board: the wiring file that attaches parts
// to pins and buses, and the control socket that drives and observes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the wiring file and attaches its parts. On failure returns false with
// one line naming the file, the line and the problem.
bool sim_wiring_load(const char *path, char *err, size_t err_len);
// For tests that load several files into one process: forgets the lines,
// buttons, encoders and UART use taken so far. Parts already on a bus or a
// panel stay attached.
void sim_wiring_forget(void);

// Opens the control socket (a Unix socket readable only by its owner) and
// serves it on a thread of its own. false with a reason on failure.
bool sim_control_open(const char *path, char *err, size_t err_len);
// One command line (without its line ending) run as the socket runs it; the
// reply line without its line ending. `reset` only answers here: the socket
// reboots after sending the reply.
std::string sim_control_run_line(const std::string &line);

// ---- what the wiring file attached, for the control socket ----
// Line of a pin name (GP0..GP28, GP26_A0, A0.., LED, P_00..P_29), or -1.
int sim_pin_line(const std::string &name);

struct sim_button_t {
    std::string name;  // as given in the wiring file (or the pin name)
    int line;
    bool active_low;   // pressed pulls the line low
    bool is_switch;
};
struct sim_encoder_t {
    std::string name;
    int line_a, line_b;
    unsigned phase;  // position in the Gray sequence 00 01 11 10
};
std::vector<sim_button_t> &sim_buttons();
std::vector<sim_encoder_t> &sim_encoders();

// A UART peer that the control socket reads: bytes the board sent.
bool sim_uart_to_control();
void sim_uart_capture(uint8_t byte);
std::string sim_uart_take(size_t max);
size_t sim_uart_captured();
