// Live pictures of the simulated panels: the frames published after every
// completed refresh, a desktop window showing them (--window, SDL2), and the
// single-panel snapshot used by the control socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One panel's picture as of its last completed refresh.
struct sim_frame_t {
    std::string name;
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;  // RGB888, row by row
};

// Starts publishing: after every completed refresh (on the interpreter
// thread, which alone writes the panels) each panel's picture is copied for
// the other threads. Idempotent; chains the refresh hook already installed.
void sim_frames_start(void);
// The published pictures and a counter that grows with every publication.
std::vector<sim_frame_t> sim_frames_get(uint64_t *generation);
// Waits up to timeout_ms for a publication newer than `seen`; false on timeout.
bool sim_frames_wait(uint64_t seen, unsigned timeout_ms);

// Writes a PNG of panel `which` (its index or its name, e.g. "tft240x240#0")
// to path. False with a reason when there is no such panel or the file
// cannot be written. Until the panel's first refresh the picture is taken
// from the panel directly.
bool sim_panel_snapshot(const std::string &which, const std::string &path, std::string *why);

// The integer zoom that makes a panel of w x h pixels comfortable to read:
// the largest factor up to 8 that keeps it within 640 x 480 (at least 1),
// so two panels side by side still fit a laptop's screen: a 128x32 OLED is
// shown 5 times as large, a 240x240 TFT twice.
unsigned sim_window_scale(unsigned w, unsigned h);

// Opens the window on its own thread (--window). False with a one-line
// reason when no display can be opened (no DISPLAY and no usable video
// driver) or the build has no SDL2. Closing the window or typing Ctrl-]
// into it closes the console, which ends the simulator.
bool sim_window_open(char *err, size_t err_len);
// Closes the window (at the end of the simulator); safe when none is open.
void sim_window_close(void);
