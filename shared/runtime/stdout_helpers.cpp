/*
 * Builds string output, newline conversion and cursor control on the one length-counted write,
 * vr_hal_stdout_tx_strn(), and keeps no state between calls.
 */
#include "shared/runtime/stdout_helpers.h"

#include <cstdio>
#include <cstring>

#include "py/vrhal.h"
#include "py/vrprint.h"

void vr_hal_stdout_tx_str(const char *text) { vr_hal_stdout_tx_strn(text, strlen(text)); }

void vr_hal_stdout_tx_strn_cooked(const char *text, size_t len) {
    size_t run = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            vr_hal_stdout_tx_strn(text + run, i - run);
            vr_hal_stdout_tx_strn("\r", 1);
            // The next run starts at the newline itself, so "a\nb" goes out as "a", "\r", "\nb".
            run = i;
        }
    }
    vr_hal_stdout_tx_strn(text + run, len - run);
}

void vr_hal_move_cursor_back(unsigned n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        vr_hal_stdout_tx_strn("\b\b\b\b", n);
        return;
    }
    // Large enough for a 32-bit n: ESC, [, ten digits, D and the NUL take 14 bytes.
    char buf[16];
    int len = snprintf(buf, sizeof(buf), "\x1b[%uD", n);
    vr_hal_stdout_tx_strn(buf, (size_t)len);
}

void vr_hal_erase_line_from_cursor(unsigned) { vr_hal_stdout_tx_strn("\x1b[K", 3); }
