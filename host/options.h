// The command line of the kestrel executable.
#pragma once

#include <cstddef>

struct host_options_t {
    const char *flash_path;  // the flash-chip file
    const char *log_path;    // null: the log goes to stderr
    size_t ram_size;
    bool console_pty;        // console on a pseudo-terminal instead of stdio
    bool help;
    bool version;
    // The command and its arguments (cmd_argv[0] is the command name); none
    // boots the board.
    int cmd_argc;
    char **cmd_argv;
};

// --until-done: the board ends after boot.py and one run of the main file,
// with the run's result as the exit status.
extern bool host_until_done;

// --wiring FILE: parts attached to the simulated board; --control SOCKET: the
// control socket that drives them (null when not given).
extern const char *host_wiring_path;
extern const char *host_control_path;
// --usb-disk SOCKET: where the board's USB disk is served over NBD (null:
// the flash file's name followed by ".nbd").
extern const char *host_usb_disk_path;

// --display-png FILE: a PNG of each simulated panel after every completed
// refresh (null: none).
extern const char *host_display_png_path;

// --window: the panels live in a desktop window (SDL2).
extern bool host_window;
// --data pty: the "Kestrel Data" CDC channel, when boot.py enables it, on a
// pseudo-terminal of its own (its name is printed like the console's).
extern bool host_data_pty;

constexpr const char *HOST_DEFAULT_FLASH_FILE = "kestrel-flash.bin";

// Parses argv. Returns false with a one-line reason in err on a bad option.
// Allocates nothing, so it can run before the board's memory is mapped.
bool host_parse_options(int argc, char **argv, host_options_t *opts, char *err, size_t err_len);
void host_print_help(const char *prog);
