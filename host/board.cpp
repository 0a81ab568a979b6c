// The simulated board's life cycle.
//
// A reboot of the board restarts the whole program image (execv of ourselves)
// so that RAM and every static variable start from scratch as after a real
// reset. What a reset keeps survives the exec: the flash chip is a file, the
// console is the inherited terminal, and retained memory travels in the
// environment.
#include "host/board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "host/main_thread.h"
#include "host/options.h"
#include "host/memory_map.h"
#include "rtos/host.h"
#include "sim/console.h"
#include "sim/nbd.h"

namespace {

constexpr const char *RETAINED_ENV = "KESTREL_RETAINED";
constexpr const char *REBOOTED_ENV = "KESTREL_REBOOTED";

char **saved_argv;
FILE *log_file;
std::once_flag finish_once;

void shutdown_platform() {
    rtos_host_stop_all_timers();
    sim_console_restore();
    rtos_host_flash_close();
    if (log_file) {
        fflush(log_file);
    }
    fflush(stdout);
}

[[noreturn]] void board_finish(int status) {
    std::call_once(finish_once, [] { shutdown_platform(); });
    _exit(status);
}

void restart_board() {
    uint8_t retained[RETAINED_MEM_SIZE];
    rtos_host_retained_get(retained);
    char hex[RETAINED_MEM_SIZE * 2 + 1];
    for (size_t i = 0; i < RETAINED_MEM_SIZE; ++i) {
        snprintf(hex + 2 * i, 3, "%02x", retained[i]);
    }
    setenv(RETAINED_ENV, hex, 1);
    setenv(REBOOTED_ENV, "1", 1);
    sim_console_export_for_restart();
    shutdown_platform();
    execv("/proc/self/exe", saved_argv);
    fprintf(stderr, "kestrel: cannot restart the board: %s\n", strerror(errno));
    _exit(1);
}

void adopt_retained() {
    const char *hex = getenv(RETAINED_ENV);
    if (!hex || strlen(hex) != RETAINED_MEM_SIZE * 2) {
        return;
    }
    uint8_t retained[RETAINED_MEM_SIZE];
    for (size_t i = 0; i < RETAINED_MEM_SIZE; ++i) {
        unsigned v = 0;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1) {
            return;
        }
        retained[i] = (uint8_t)v;
    }
    rtos_host_retained_set(retained);
}

int firmware_thread(void *) {
#if defined(KESTREL_HAVE_APP_MAIN) && KESTREL_HAVE_APP_MAIN
    return app_main();
#else
    // No firmware application in this build: the platform idles until the
    // console closes.
    printk("kestrel: no firmware application built; idling (Ctrl-] quits)\n");
    sim_console_wait_closed();
    return 0;
#endif
}

}  // namespace

int host_board_main(const host_options_t *o, int argc, char **argv) {
    (void)argc;
    saved_argv = argv;
    bool rebooted = getenv(REBOOTED_ENV) != nullptr;
    unsetenv(REBOOTED_ENV);
    if (o->log_path) {
        log_file = fopen(o->log_path, rebooted ? "a" : "w");
        if (!log_file) {
            fprintf(stderr, "kestrel: cannot open log file %s: %s\n", o->log_path, strerror(errno));
            return 1;
        }
        rtos_host_set_log(log_file);
    }
    char err[512];
    if (!rtos_host_flash_open(o->flash_path, err, sizeof(err))) {
        fprintf(stderr, "kestrel: %s\n", err);
        return 1;
    }
    // The board's USB mass-storage disk, for any NBD client on this machine.
    {
        std::string sock = host_usb_disk_path != nullptr ? host_usb_disk_path : std::string(o->flash_path) + ".nbd";
        if (!nbd_server_start(sock.c_str(), "KESTREL", err, sizeof(err))) {
            fprintf(stderr, "kestrel: %s\n", err);
            return 1;
        }
    }
    adopt_retained();
    unsetenv(RETAINED_ENV);
    rtos_host_set_reboot_handler(restart_board);
    if (!sim_console_open(o->console_pty ? SIM_CONSOLE_PTY : SIM_CONSOLE_STDIO, err, sizeof(err))) {
        fprintf(stderr, "kestrel: %s\n", err);
        return 1;
    }
    if (host_data_pty && !sim_data_open(err, sizeof(err))) {
        fprintf(stderr, "kestrel: %s\n", err);
        return 1;
    }
    std::thread([] { board_finish(host_run_main_thread(firmware_thread, nullptr)); }).detach();
    sim_console_wait_closed();
    board_finish(0);
}
