// The kestrel executable: the simulated board, and commands for quick runs.
#include <cstdio>
#include <cstring>

#include "host/board.h"
#include "host/commands.h"
#include "host/memory_map.h"
#include "host/options.h"
#include "rtos/host.h"
#include "sim/hw.h"
#include "sim/window.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "0.1.0"
#endif

int main(int argc, char **argv) {
    host_options_t opts;
    char err[512];
    // Parsing allocates nothing, so the board's memory is still mapped before
    // the C heap has had a chance to grow into the low addresses.
    if (!host_parse_options(argc, argv, &opts, err, sizeof(err))) {
        fprintf(stderr, "kestrel: %s\n", err);
        return 2;
    }
    if (!host_map_board_memory(opts.ram_size, err, sizeof(err))) {
        fprintf(stderr, "kestrel: %s\n", err);
        return 1;
    }
    if (opts.help) {
        host_print_help("kestrel");
        return 0;
    }
    if (opts.version) {
        printf("Kestrel %s\n", KESTREL_VERSION);
        return 0;
    }
    // The parts are wired before the board (or a run) starts, so a bad wiring
    // file stops here with one line.
    if (host_wiring_path && !sim_wiring_load(host_wiring_path, err, sizeof(err))) {
        fprintf(stderr, "kestrel: %s\n", err);
        return 1;
    }
    if (host_control_path && !sim_control_open(host_control_path, err, sizeof(err))) {
        fprintf(stderr, "kestrel: %s\n", err);
        return 1;
    }
    if (host_control_path || host_window) {
        sim_frames_start();
    }
    if (host_window && !sim_window_open(err, sizeof(err))) {
        fprintf(stderr, "kestrel: %s\n", err);
        return 2;
    }
    if (opts.cmd_argc > 0) {
        // A command's stderr carries its own errors and tracebacks, so the
        // firmware's log is kept out of it unless --log asks for it.
        const char *log_path = opts.log_path ? opts.log_path : "/dev/null";
        FILE *log = fopen(log_path, "w");
        if (!log) {
            fprintf(stderr, "kestrel: cannot open log file %s\n", log_path);
            return 1;
        }
        rtos_host_set_log(log);
        if (strcmp(opts.cmd_argv[0], "run") == 0) {
            return kestrel_cmd_run(opts.cmd_argc, opts.cmd_argv);
        }
        if (strcmp(opts.cmd_argv[0], "drive") == 0) {
            return kestrel_cmd_drive(opts.cmd_argc, opts.cmd_argv, opts.flash_path);
        }
    }
    return host_board_main(&opts, argc, argv);
}
