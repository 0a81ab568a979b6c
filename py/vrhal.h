// Console output used by the interpreter core. The supervisor (on the board) and
// the host commands (on the simulator) provide the definition.
#pragma once

#include <cstddef>

// Writes len bytes to the console. The console applies its own newline
// translation; callers pass plain '\n'.
void vr_hal_stdout_tx_strn(const char *str, size_t len);
