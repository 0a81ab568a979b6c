// What the supervisor needs from the board around it beyond the port services
// of supervisor/port.h: the console transport, the status LED and the end of
// a run-once board. On the simulator host/console_port.cpp provides these.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- console transport (USB CDC on the board) ----
typedef void (*board_console_rx_t)(const uint8_t *data, size_t len);
// Starts delivering received bytes to rx (interrupt context). False when the
// board has no console transport (a host command without the board).
bool board_console_start(board_console_rx_t rx);
void board_console_write(const uint8_t *data, size_t len);
// The second CDC channel ("Kestrel Data"), when boot.py enabled it: received
// bytes go to rx (interrupt context); false when the board has none.
bool board_data_start(board_console_rx_t rx);
void board_data_write(const uint8_t *data, size_t len);
// Without a started transport: one byte from the process's input (4 at its end).
int board_console_fallback_read(void);
void board_console_fallback_write(const uint8_t *data, size_t len);
// The status bar text as the terminal title (host: also in the log).
void board_status_led(bool on);
// Whether the firmware ends after the first run of the main file, and ending it.
bool board_exit_after_main(void);
[[noreturn]] void board_exit(int status);
