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
            if (rx && len) {
                rtos_isr_scope isr;
                rx(buf, len);
            }
            if (q) {
                break;
            }
        }
    }
    mark_closed();
}

}  // namespace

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
