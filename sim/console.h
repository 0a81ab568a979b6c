// The board's console on the host side: the terminal the simulator runs in.
// Bytes typed are handed to a receiver (the USB serial port of the board, once
// it exists); bytes the board sends are written out. Ctrl-] (never delivered
// to the board) or SIGINT/SIGTERM close the console. The end of input does not:
// the terminal went away, and the board keeps running.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t SIM_CONSOLE_QUIT_CHAR = 0x1D;  // Ctrl-]

enum sim_console_mode_t { SIM_CONSOLE_STDIO, SIM_CONSOLE_PTY };

// STDIO: the console is stdin/stdout; a terminal there goes into raw mode.
// PTY: the console is a new pseudo-terminal whose name is printed on stderr,
// for a terminal program (tio, picocom, screen); it stays the same across
// reboots of the board, and output is dropped while nobody reads it.
// Starts the reader thread.
bool sim_console_open(sim_console_mode_t mode, char *err, size_t err_len);
// Environment that carries an open pseudo-terminal across a restart of the
// program image (set before exec; sim_console_open adopts it).
void sim_console_export_for_restart(void);
// Called on the reader thread, as an interrupt would be, for each chunk typed.
typedef void (*sim_console_receiver_t)(const uint8_t *data, size_t len);
void sim_console_set_receiver(sim_console_receiver_t rx);
void sim_console_write(const uint8_t *data, size_t len);
// Blocks until the console closes.
void sim_console_wait_closed(void);
bool sim_console_closed(void);
// Puts the terminal back as it was (idempotent; safe before exit or exec).
void sim_console_restore(void);
