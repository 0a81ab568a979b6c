// The console's line editor: cursor keys, Home/End, delete, history, Ctrl-L,
// automatic indentation and tab completion over a growable byte string.
#pragma once

#include "py/misc.h"

constexpr int READLINE_HIST_SIZE = 8;

enum : int {
    CHAR_CTRL_A = 1,
    CHAR_CTRL_B = 2,
    CHAR_CTRL_C = 3,
    CHAR_CTRL_D = 4,
    CHAR_CTRL_E = 5,
};

// Clears the history (start of every interpreter run).
void readline_init0(void);
// Edits line (keeping what it holds before the edit) after writing prompt.
// Returns 0 on Enter, the control code 1-5 typed on an empty edit, or 3 for
// Ctrl-C.
int readline(vstr_t *line, const char *prompt);
void readline_push_history(const char *line);

// The editor one byte at a time: -1 while more input is needed.
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);
// The history entry n (0 = newest), or null.
const char *readline_history(int n);
