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
// For the receiver only, while the board's queue is full: takes up to cap
// bytes typed since (without waiting), so the interrupt character behind them
// can still be seen. Stops before the quit key, which then closes the console
// once the receiver returns.
size_t sim_console_read_ahead(uint8_t *buf, size_t cap);
// True once a read-ahead met the quit key: the receiver drops what it holds.
bool sim_console_quit_pending(void);
void sim_console_write(const uint8_t *data, size_t len);
// Closes the console from another part of the simulator (its window was
// closed): whoever waits for the close is released.
void sim_console_request_close(void);
// Blocks until the console closes.
void sim_console_wait_closed(void);
bool sim_console_closed(void);
// Puts the terminal back as it was (idempotent; safe before exit or exec).
void sim_console_restore(void);

// The board's second serial channel ("Kestrel Data") on a pseudo-terminal of
// its own (--data pty): created at start-up with its name printed on stderr
// ("kestrel: data on NAME"), kept across reboots of the board like the
// console's. Without it, what the board sends there is dropped and nothing
// arrives.
bool sim_data_open(char *err, size_t err_len);
// Called on the data channel's reader thread for each chunk received.
void sim_data_set_receiver(sim_console_receiver_t rx);
void sim_data_write(const uint8_t *data, size_t len);
