// Console output helpers of the REPL and the standard streams.
#pragma once

#include <cstddef>

void vr_hal_stdout_tx_str(const char *text);
// Every "\n" not preceded by "\r" within the write gets one inserted.
void vr_hal_stdout_tx_strn_cooked(const char *text, size_t len);
// n <= 4: that many backspaces; else ESC [ n D.
void vr_hal_move_cursor_back(unsigned n);
void vr_hal_erase_line_from_cursor(unsigned n_chars);
