// The board side of the simulated board's console and files: the firmware's
// board_io.h over the terminal (sim/console.h) and the board directory.
//
// The board's files live in the directory the simulator runs in until the
// flash drive is mounted by the filesystem layer; names are resolved inside
// it and can never leave it.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "host/options.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "rtos/host.h"
#include "sim/console.h"
#include "supervisor/shared/board_io.h"

namespace {

std::atomic<board_console_rx_t> console_rx{nullptr};

void deliver(const uint8_t *data, size_t len) {
    board_console_rx_t rx = console_rx.load();
    if (rx) {
        rx(data, len);
    }
}

char root[PATH_MAX];
size_t root_len;

bool board_path(const char *path, char out[PATH_MAX]) {
    if (root_len == 0) {
        if (getcwd(root, sizeof(root)) == nullptr) {
            return false;
        }
        root_len = strlen(root);
        if (root_len == 1) {
            root_len = 0;  // the root directory itself
        }
    }
    size_t len = root_len;
    memcpy(out, root, len);
    const char *p = path;
    while (*p) {
        while (*p == '/') {
            ++p;
        }
        const char *start = p;
        while (*p && *p != '/') {
            ++p;
        }
        size_t n = (size_t)(p - start);
        if (n == 0 || (n == 1 && start[0] == '.')) {
            continue;
        }
        if ((n == 2 && start[0] == '.' && start[1] == '.') || len + 1 + n >= PATH_MAX) {
            return false;
        }
        out[len++] = '/';
        memcpy(out + len, start, n);
        len += n;
    }
    out[len] = '\0';
    return true;
}

vr_import_stat_t files_stat(const char *path) {
    char hp[PATH_MAX];
    struct stat st;
    if (!board_path(path, hp) || stat(hp, &st) != 0) {
        return VR_IMPORT_STAT_NO_EXIST;
    }
    if (S_ISDIR(st.st_mode)) {
        return VR_IMPORT_STAT_DIR;
    }
    return S_ISREG(st.st_mode) ? VR_IMPORT_STAT_FILE : VR_IMPORT_STAT_NO_EXIST;
}

void files_reader(const char *path, vr_reader_t *reader) {
    char hp[PATH_MAX];
    struct stat st;
    if (!board_path(path, hp) || stat(hp, &st) != 0 || !S_ISREG(st.st_mode)) {
        vr_raise_OSError(2);
    }
    FILE *f = fopen(hp, "rb");
    if (f == nullptr) {
        vr_raise_OSError(13);
    }
    size_t len = (size_t)st.st_size;
    byte *buf = (byte *)m_malloc_maybe_without_collect(len == 0 ? 1 : len);
    size_t got = buf == nullptr ? 0 : fread(buf, 1, len, f);
    fclose(f);
    if (buf == nullptr) {
        m_malloc_fail(len);
    }
    if (got != len) {
        m_free(buf);
        vr_raise_OSError(5);
    }
    vr_reader_new_mem(reader, buf, len, len == 0 ? 1 : len);
}

}  // namespace

bool board_console_start(board_console_rx_t rx) {
    console_rx.store(rx);
    sim_console_set_receiver(deliver);
    return true;
}

void board_console_write(const uint8_t *data, size_t len) { sim_console_write(data, len); }

int board_console_fallback_read(void) {
    int c = fgetc(stdin);
    return c == EOF ? 4 : c;
}

void board_console_fallback_write(const uint8_t *data, size_t len) { fwrite(data, 1, len, stdout); }

void board_status_led(bool on) { printk("led: %s\n", on ? "on" : "off"); }

bool board_exit_after_main(void) { return host_until_done; }

[[noreturn]] void board_exit(int status) {
    rtos_host_stop_all_timers();
    sim_console_restore();
    rtos_host_flash_close();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

void board_files_init(void) {
    vr_set_import_stat_hook(files_stat);
    vr_set_import_reader_hook(files_reader);
}

long board_file_read(const char *path, char *buf, size_t max) {
    char hp[PATH_MAX];
    if (!board_path(path, hp)) {
        return -1;
    }
    FILE *f = fopen(hp, "rb");
    if (f == nullptr) {
        return -1;
    }
    size_t n = fread(buf, 1, max, f);
    fclose(f);
    return (long)n;
}

bool board_file_write(const char *path, const char *data, size_t len) {
    char hp[PATH_MAX];
    if (!board_path(path, hp)) {
        return false;
    }
    FILE *f = fopen(hp, "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(data, 1, len, f) == len;
    return fclose(f) == 0 && ok;
}
