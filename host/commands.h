// Sub-commands of the kestrel executable.
//
// `kestrel` with no command boots the simulated board; every other command
// is dispatched from host/kestrel_main.cpp to one of these. Each receives the
// arguments after the command name (argv[0] is the command name itself) and
// returns the process exit status.
#pragma once

// `kestrel run FILE.py [ARGS...]`: compile and run one Python file on the
// interpreter's main thread and exit with its status.
int kestrel_cmd_run(int argc, char **argv);
