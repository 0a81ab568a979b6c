// Booting the simulated board: the default action of the kestrel executable.
#pragma once

#include "host/options.h"

// Brings the platform up (log, flash chip, console, reboot handling) and runs
// the firmware on the main thread until the console closes. argv is the
// process's own, kept for restarting the board on sys_reboot. Returns the exit
// status; errors before the board starts print one line.
int host_board_main(const host_options_t *opts, int argc, char **argv);
