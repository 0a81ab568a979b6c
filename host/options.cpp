// Command-line parsing, by hand: a handful of options before an optional command.
#include "host/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/memory_map.h"

namespace {

// BYTES: decimal or 0x hex, optionally with a K or M suffix (binary units).
bool parse_size(const char *s, size_t *out) {
    // A leading minus is refused here because strtoull would accept it and wrap the value round to
    // a huge unsigned one.
    if (!s || !*s || *s == '-') {
        return false;
    }
    // strtoull reports overflow through errno and leaves it alone on success, so a stale error
    // must be cleared first.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, 0);
    if (errno || end == s) {
        return false;
    }
    unsigned long long mul = 1;
    if (*end == 'k' || *end == 'K') {
        mul = 1024;
        ++end;
    } else if (*end == 'm' || *end == 'M') {
        mul = 1024 * 1024;
        ++end;
    }
    // Text left after the suffix fails, as the B in 1MB does. Dividing SIZE_MAX by the multiplier
    // tests for overflow before the product is formed, so the multiplication below cannot wrap.
    if (*end || v > (unsigned long long)SIZE_MAX / mul) {
        return false;
    }
    *out = (size_t)(v * mul);
    return true;
}

// "--name=value" or "--name value".
bool take_value(int argc, char **argv, int *i, const char *name, const char **value) {
    // With the value in a separate argument, i moves on to it, so the caller's loop steps past it
    // next. False means the argument is some other option, and leaves i and value untouched.
    const char *a = argv[*i];
    size_t n = strlen(name);
    if (strncmp(a, name, n) != 0) {
        return false;
    }
    // For --ram=1M, n is 5 and a[5] is the equals sign, so the value starts at index 6.
    if (a[n] == '=') {
        *value = a + n + 1;
        return true;
    }
    if (a[n] != '\0') {
        return false;
    }
    *value = (*i + 1 < argc) ? argv[++*i] : nullptr;
    // Still true when the value is missing: value is then null, and the caller can say what the
    // option needs instead of calling it unknown.
    return true;
}

// main compares the same names to pick a handler; a name added only here would pass parsing and
// then boot the board.
const char *const commands[] = {"run", "drive"};

}  // namespace

// These start out false or null, meaning not given. host_parse_options sets them but, unlike the
// fields of its result, does not reset them when called again.
bool host_until_done;
const char *host_wiring_path;
const char *host_display_png_path;
const char *host_control_path;
const char *host_usb_disk_path;
bool host_window;
bool host_data_pty;

// Works left to right, so a repeated option takes its last value. After a failure, the result and
// the globals keep what was stored before the bad argument.
bool host_parse_options(int argc, char **argv, host_options_t *o, char *err, size_t err_len) {
    *o = host_options_t{HOST_DEFAULT_FLASH_FILE, nullptr, HOST_DEFAULT_RAM_SIZE, false, false, false, 0, nullptr};
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v = nullptr;
        // Only noted here: parsing goes on, so a bad option after --help still ends in an error.
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            o->help = true;
        } else if (strcmp(a, "--version") == 0) {
            o->version = true;
        } else if (strcmp(a, "--until-done") == 0) {
            host_until_done = true;
        } else if (take_value(argc, argv, &i, "--flash", &v)) {
            if (!v || !*v) {
                snprintf(err, err_len, "--flash needs a file name");
                return false;
            }
            // The path points into argv and is not copied, so argv must outlive the options.
            o->flash_path = v;
        } else if (take_value(argc, argv, &i, "--log", &v)) {
            if (!v || !*v) {
                snprintf(err, err_len, "--log needs a file name");
                return false;
            }
            o->log_path = v;
        } else if (take_value(argc, argv, &i, "--console", &v)) {
            if (v && strcmp(v, "pty") == 0) {
                o->console_pty = true;
            } else if (v && strcmp(v, "stdio") == 0) {
                o->console_pty = false;
            } else {
                snprintf(err, err_len, "--console needs stdio or pty");
                return false;
            }
        } else if (strcmp(a, "--window") == 0) {
            host_window = true;
        } else if (take_value(argc, argv, &i, "--data", &v)) {
            if (v && strcmp(v, "pty") == 0) {
                host_data_pty = true;
            } else {
                snprintf(err, err_len, "--data needs pty");
                return false;
            }
        } else if (take_value(argc, argv, &i, "--wiring", &v)) {
            if (!v || !*v) {
                snprintf(err, err_len, "--wiring needs a file name");
                return false;
            }
            host_wiring_path = v;
        } else if (take_value(argc, argv, &i, "--display-png", &v)) {
            if (!v || !*v) {
                snprintf(err, err_len, "--display-png needs a file name");
                return false;
            }
            host_display_png_path = v;
        } else if (take_value(argc, argv, &i, "--usb-disk", &v)) {
            if (v == nullptr || *v == '\0') {
                snprintf(err, err_len, "--usb-disk needs a socket path");
                return false;
            }
            host_usb_disk_path = v;
        } else if (take_value(argc, argv, &i, "--control", &v)) {
            if (!v || !*v) {
                snprintf(err, err_len, "--control needs a socket path");
                return false;
            }
            host_control_path = v;
        } else if (take_value(argc, argv, &i, "--ram", &v)) {
            size_t n = 0;
            if (!parse_size(v, &n)) {
                snprintf(err, err_len, "--ram needs a size in bytes (e.g. 532480, 0x82000 or 1M)");
                return false;
            }
            // For example, --ram 1K parses to 1024 but falls below the 532480-byte minimum.
            // Checking here lets the message quote the text as typed; host_map_board_memory
            // repeats the check for sizes from elsewhere, such as the run command's own --ram.
            if (n < HOST_DEFAULT_RAM_SIZE || n > HOST_MAX_RAM_SIZE) {
                snprintf(err, err_len, "--ram %s is out of range (%zu to %zu bytes)", v, HOST_DEFAULT_RAM_SIZE,
                         HOST_MAX_RAM_SIZE);
                return false;
            }
            o->ram_size = n;
        } else if (a[0] == '-') {
            snprintf(err, err_len, "unknown option %s (try --help)", a);
            return false;
        } else {
            bool known = false;
            for (const char *c : commands) {
                known |= strcmp(a, c) == 0;
            }
            if (!known) {
                snprintf(err, err_len, "unknown command %s (try --help)", a);
                return false;
            }
            // The rest of the line belongs to the command, options included. For "kestrel --ram 1M
            // run a.py x", argc is 6 and i is 3, so cmd_argc is 3 and cmd_argv[0] is "run".
            o->cmd_argc = argc - i;
            o->cmd_argv = argv + i;
            return true;
        }
    }
    // Running out of arguments without a command leaves cmd_argc at 0, on which main boots the
    // board.
    return true;
}

void host_print_help(const char *prog) {
    // The first three placeholders take the program name and the fourth the default flash file, in
    // that order. The RAM sizes are plain text, so they must be edited by hand when the constants
    // in host/memory_map.h change.
    printf("Usage: %s [OPTIONS]            boot the simulated board\n"
           "       %s [OPTIONS] run FILE.py [ARGS...]\n"
           "                                 run one Python file and exit with its status\n"
           "       %s [OPTIONS] drive ls|cat|get|put|rm|mkdir|rmdir PATH...\n"
           "                                 the drive's files, through the running board or the flash file\n"
           "\n"
           "Kestrel: a Python 3 for microcontrollers, here on a simulated Raspberry Pi Pico 2.\n"
           "The board's console is this terminal; press Ctrl-] to leave it.\n"
           "\n"
           "Board options:\n"
           "  --flash FILE   flash-chip file (4 MiB; default %s in the current\n"
           "                 directory; a missing file is created fully erased)\n"
           "  --ram BYTES    board RAM (default 0x82000 = 532480 bytes, at most 256M;\n"
           "                 K and M suffixes allowed)\n"
           "  --log FILE     RTOS log (printk) to FILE instead of stderr\n"
           "  --console pty  console on a new pseudo-terminal (its name is printed) for\n"
           "                 tio, picocom or screen, instead of this terminal (stdio)\n"
           "  --until-done   run boot.py and the main file once, then exit with the\n"
           "                 program's result (0, 1, 130 or the SystemExit code)\n"
           "  --wiring FILE  attach the parts listed in FILE (YAML) to pins and buses\n"
           "  --display-png FILE  a PNG of each display panel after every refresh\n"
           "  --window       show the display panels live in a desktop window (SDL2;\n"
           "                 closing it or Ctrl-] in it quits)\n"
           "  --data pty     the \"Kestrel Data\" serial channel (usb_cdc.data, enabled\n"
           "                 in boot.py) on a new pseudo-terminal, its name printed\n"
           "  --control SOCK line-based control socket (owner-only) to drive the parts\n"
           "  --usb-disk SOCK serve the board's USB drive over NBD on SOCK (owner-only;\n"
           "                 default: the flash file's name with .nbd added)\n"
           "  -h, --help     this help\n"
           "  --version      print the version\n",
           prog, prog, prog, HOST_DEFAULT_FLASH_FILE);
}
