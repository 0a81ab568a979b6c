// Terminal console: raw mode, a reader thread, and a self-pipe for signals.
#include "sim/console.h"

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "rtos/host.h"

namespace {

constexpr const char *PTY_ENV = "KESTREL_CONSOLE_PTY";

std::atomic<sim_console_receiver_t> receiver{nullptr};
int in_fd = STDIN_FILENO;
int out_fd = STDOUT_FILENO;
int pty_master = -1;
int pty_slave = -1;  // held open so the master never sees a hang-up
termios saved_termios;
bool termios_saved;
int signal_pipe[2] = {-1, -1};
std::mutex closed_lock;
std::condition_variable &closed_cv = *new std::condition_variable;  // outlives waiting threads
bool closed;

void on_signal(int) {
    char c = 1;
    ssize_t r = write(signal_pipe[1], &c, 1);
    (void)r;
}

void mark_closed() {
    std::lock_guard<std::mutex> lk(closed_lock);
    closed = true;
    closed_cv.notify_all();
}

std::atomic<bool> quit_read_ahead{false};  // the quit key came through a read-ahead

void reader() {
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
    uint8_t buf[256];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents) {
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(in_fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // The terminal went away (end of input, a closed pty): the
                // board keeps running, as a board does when its cable is
                // unplugged; only a signal or the quit key ends it now.
                fds[0].fd = -1;
                continue;
            }
            const uint8_t *q = static_cast<const uint8_t *>(memchr(buf, SIM_CONSOLE_QUIT_CHAR, (size_t)n));
            size_t len = q ? (size_t)(q - buf) : (size_t)n;
            sim_console_receiver_t rx = receiver.load();
            // The receiver enters interrupt context itself, per chunk: it may
            // wait for room, and must not hold the interrupt mask meanwhile
            // (the firmware drains the queue inside a critical section).
            if (rx && len) {
                rx(buf, len);
            }
            if (q || quit_read_ahead.exchange(false)) {
                break;
            }
        }
    }
    mark_closed();
}

}  // namespace

bool sim_console_quit_pending(void) { return quit_read_ahead.load(); }

size_t sim_console_read_ahead(uint8_t *buf, size_t cap) {
    if (quit_read_ahead.load() || cap == 0) {
        return 0;
    }
    pollfd pfd = {in_fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) {
        return 0;  // nothing typed; an end of input is the reader's to see
    }
    ssize_t n = read(in_fd, buf, cap);
    if (n <= 0) {
        return 0;
    }
    const void *q = memchr(buf, SIM_CONSOLE_QUIT_CHAR, (size_t)n);
    if (q != nullptr) {
        quit_read_ahead.store(true);
        return (size_t)(static_cast<const uint8_t *>(q) - buf);
    }
    return (size_t)n;
}

namespace {

// A pseudo-terminal handed over by the program image before a restart, or a
// new one.
bool open_pty(char *err, size_t err_len) {
    bool adopted = false;
    if (const char *env = getenv(PTY_ENV)) {
        int m = -1, sl = -1;
        if (sscanf(env, "%d,%d", &m, &sl) == 2 && fcntl(m, F_GETFD) >= 0 && fcntl(sl, F_GETFD) >= 0) {
            pty_master = m;
            pty_slave = sl;
            adopted = true;
        }
        unsetenv(PTY_ENV);
    }
    if (pty_master < 0) {
        pty_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (pty_master < 0 || grantpt(pty_master) != 0 || unlockpt(pty_master) != 0) {
            snprintf(err, err_len, "cannot create a pseudo-terminal: %s", strerror(errno));
            return false;
        }
        const char *name = ptsname(pty_master);
        pty_slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
        if (pty_slave < 0) {
            snprintf(err, err_len, "cannot open the pseudo-terminal: %s", strerror(errno));
            return false;
        }
        termios raw;
        if (tcgetattr(pty_slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(pty_slave, TCSANOW, &raw);
        }
    }
    // Output with nobody reading is dropped, as a USB serial port with no host
    // program attached drops it.
    fcntl(pty_master, F_SETFL, fcntl(pty_master, F_GETFL) | O_NONBLOCK);
    if (!adopted) {
        const char *name = ptsname(pty_master);
        fprintf(stderr, "kestrel: console on %s\n", name ? name : "?");
    }
    in_fd = out_fd = pty_master;
    return true;
}

}  // namespace

bool sim_console_open(sim_console_mode_t mode, char *err, size_t err_len) {
    if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
        snprintf(err, err_len, "cannot create the console's signal pipe: %s", strerror(errno));
        return false;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (mode == SIM_CONSOLE_PTY) {
        if (!open_pty(err, err_len)) {
            return false;
        }
    } else if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
        termios raw = saved_termios;
        cfmakeraw(&raw);
        // Keep output post-processing so that the log's "\n" stays readable.
        raw.c_oflag |= OPOST | ONLCR;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        termios_saved = true;
    }
    std::thread(reader).detach();
    return true;
}

void sim_console_set_receiver(sim_console_receiver_t rx) { receiver.store(rx); }

void sim_console_write(const uint8_t *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(out_fd, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        len -= (size_t)n;
    }
}

void sim_console_request_close(void) { mark_closed(); }

void sim_console_wait_closed(void) {
    std::unique_lock<std::mutex> lk(closed_lock);
    closed_cv.wait(lk, [] { return closed; });
}

bool sim_console_closed(void) {
    std::lock_guard<std::mutex> lk(closed_lock);
    return closed;
}

void sim_console_export_for_restart(void) {
    if (pty_master >= 0) {
        char v[32];
        snprintf(v, sizeof(v), "%d,%d", pty_master, pty_slave);
        setenv(PTY_ENV, v, 1);
    }
}

void sim_console_restore(void) {
    if (termios_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    }
}

// ---- the data channel's pseudo-terminal ----

namespace {

constexpr const char *DATA_PTY_ENV = "KESTREL_DATA_PTY";
std::atomic<sim_console_receiver_t> data_receiver{nullptr};
int data_master = -1;
int data_slave = -1;

void data_reader() {
    uint8_t buf[256];
    pollfd fd = {data_master, POLLIN, 0};
    for (;;) {
        if (poll(&fd, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        ssize_t n = read(data_master, buf, sizeof(buf));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            // The slave end is held open here, so this is not a hang-up of a
            // client; a closed client just stops sending. Poll again later.
            usleep(10000);
            continue;
        }
        sim_console_receiver_t rx = data_receiver.load();
        if (rx) {
            rx(buf, (size_t)n);  // enters interrupt context per chunk, as the console's does
        }
    }
}

}  // namespace

bool sim_data_open(char *err, size_t err_len) {
    bool adopted = false;
    if (const char *env = getenv(DATA_PTY_ENV)) {
        int m = -1, sl = -1;
        if (sscanf(env, "%d,%d", &m, &sl) == 2 && fcntl(m, F_GETFD) >= 0 && fcntl(sl, F_GETFD) >= 0) {
            data_master = m;
            data_slave = sl;
            adopted = true;
        }
        unsetenv(DATA_PTY_ENV);
    }
    if (data_master < 0) {
        data_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (data_master < 0 || grantpt(data_master) != 0 || unlockpt(data_master) != 0) {
            snprintf(err, err_len, "cannot create a pseudo-terminal for the data channel: %s", strerror(errno));
            return false;
        }
        const char *name = ptsname(data_master);
        data_slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
        if (data_slave < 0) {
            snprintf(err, err_len, "cannot open the data channel's pseudo-terminal: %s", strerror(errno));
            return false;
        }
        // Binary data: no echo, no line editing, no translation.
        termios raw;
        if (tcgetattr(data_slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(data_slave, TCSANOW, &raw);
        }
    }
    fcntl(data_master, F_SETFL, fcntl(data_master, F_GETFL) | O_NONBLOCK);
    if (!adopted) {
        const char *name = ptsname(data_master);
        fprintf(stderr, "kestrel: data on %s\n", name ? name : "?");
    }
    // Carried across a restart of the program image with the console's.
    char v[32];
    snprintf(v, sizeof(v), "%d,%d", data_master, data_slave);
    setenv(DATA_PTY_ENV, v, 1);
    std::thread(data_reader).detach();
    return true;
}

void sim_data_set_receiver(sim_console_receiver_t rx) { data_receiver.store(rx); }

void sim_data_write(const uint8_t *data, size_t len) {
    if (data_master < 0) {
        return;
    }
    while (len > 0) {
        ssize_t n = write(data_master, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nobody reading and the buffer full: dropped, as on USB
        }
        data += n;
        len -= (size_t)n;
    }
}
