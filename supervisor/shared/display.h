// The supervisor's terminal on the primary display: the read-only group
// displayio.KESTREL_TERMINAL (scroll area, logo, status bar), sized from the
// display and the font, that shows the console output (REPL, tracebacks,
// messages) and the status bar. It lives outside the collected heap, so it
// survives the end of the program that made the display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/displayio/Group.h"

// displayio.KESTREL_TERMINAL: displays show it as their root group after
// construction and after every program.
extern displayio_group_t supervisor_terminal_group;

// Starts the terminal for a display of this size (in the display's current
// rotation); nothing happens when it is running already. A font file on the
// drive ("KESTREL_TERMINAL_FONT" in settings.toml, else
// /fonts/terminal.lvfontbin) is used when it loads, else the built-in font;
// "KESTREL_TERMINAL_SCALE" overrides the scale.
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px);
// Frees the tile storage and the font file; writes are then ignored.
void supervisor_stop_terminal(void);
bool supervisor_terminal_started(void);

// Console output for the display (the serial console's display path).
void supervisor_terminal_write(const uint8_t *data, size_t len);
// Removes the status line from the terminal's status bar.
void supervisor_terminal_clear_status_bar(void);
