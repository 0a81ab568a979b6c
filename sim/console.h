// The board's console on the host side: the terminal the simulator runs in.
// Bytes typed are handed to a receiver (the USB serial port of the board, once
// it exists); bytes the board sends are written out. Ctrl-], the end of input
// or SIGINT/SIGTERM close the console.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t SIM_CONSOLE_QUIT_CHAR = 0x1D;  // Ctrl-]

// Puts a terminal on stdin into raw mode and starts the reader thread.
bool sim_console_open(char *err, size_t err_len);
// Called on the reader thread, as an interrupt would be, for each chunk typed.
typedef void (*sim_console_receiver_t)(const uint8_t *data, size_t len);
void sim_console_set_receiver(sim_console_receiver_t rx);
void sim_console_write(const uint8_t *data, size_t len);
// Blocks until the console closes.
void sim_console_wait_closed(void);
bool sim_console_closed(void);
// Puts the terminal back as it was (idempotent; safe before exit or exec).
void sim_console_restore(void);
