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

// `kestrel drive [--flash FILE] [--usb-disk SOCKET] ls|cat|get|put|rm|mkdir|rmdir PATH...`:
// the board's drive from the host, through the running board's USB disk or,
// with no board running, on the flash file (default_flash unless --flash).
int kestrel_cmd_drive(int argc, char **argv, const char *default_flash);
