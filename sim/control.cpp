// The control socket: a line-based interface for scripts and CI.
//
// One command per line, one reply line per command ("ok ...", or "error ...").
//   ping                      -> ok pong
//   set PIN 0|1|release       drive an input line as a part would
//   press NAME / release NAME a button or switch from the wiring file (or its pin)
//   get PIN                   -> ok LEVEL
//   history PIN               -> ok T:LEVEL ... (microseconds since boot)
//   clear PIN                 forget the history of a line
//   wait PIN COUNT            -> ok once the history holds COUNT changes
//   led                       -> ok LEVEL of the status LED (GP25)
//   turn [NAME] STEPS         turn an encoder by STEPS detents (negative: back)
//   step [NAME] N             move an encoder by N single transitions
//   uart-send HEX             bytes arriving on UART0's RX line
//   uart-read [MAX]           -> ok HEX of bytes the board sent since the last read
//   uart-wait COUNT           -> ok once COUNT sent bytes are waiting
//   snapshot PANEL FILE       write a PNG of a panel (index or name) as of its
//                             last completed refresh
//   reset                     reboot the board
//   fault flash-write|flash-erase|flash-read [N]
//                             the N-th next such flash operation fails (EIO);
//                             N = 0 disarms -> ok FAILURES_SO_FAR
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "rtos/flash_fault.h"
#include "rtos/host.h"
#include "rtos/hw_host.h"
#include "sim/hw.h"
#include "sim/window.h"

namespace {

struct event_t {
    uint64_t us;
    int level;
};
std::mutex hist_lock;
std::condition_variable hist_changed;
std::vector<event_t> history[GPIO_PORT0_LINES];
constexpr size_t HISTORY_LIMIT = 10000;
constexpr auto WAIT_LIMIT = std::chrono::seconds(60);
constexpr long MAX_STEPS = 100000;  // of one turn or step command

void observe(unsigned line, int level) {
    std::lock_guard<std::mutex> lk(hist_lock);
    auto &h = history[line];
    if (h.size() >= HISTORY_LIMIT) {
        h.erase(h.begin());
    }
    h.push_back({rtos_host_clock_ns() / 1000, level});
    hist_changed.notify_all();
}

sim_encoder_t *find_encoder(const std::string &name) {
    for (auto &e : sim_encoders()) {
        if (name.empty() || e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// One Gray-code transition forwards (+1) or backwards (-1). Phase 0 is the
// detent, with both contacts open (A=1, B=1).
void encoder_step(sim_encoder_t &e, int dir) {
    static const int a_of[4] = {1, 0, 0, 1};
    static const int b_of[4] = {1, 1, 0, 0};
    e.phase = (e.phase + (dir > 0 ? 1 : 3)) % 4;
    rtos_gpio_drive((unsigned)e.line_a, a_of[e.phase]);
    rtos_gpio_drive((unsigned)e.line_b, b_of[e.phase]);
}

bool parse_long(const std::string &s, long *v) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    *v = strtol(s.c_str(), &end, 0);
    return !errno && !*end;
}

std::string hex(const std::string &s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof(b), "%02x", c);
        out += b;
    }
    return out;
}

// fault KIND [N]: arms a flash fault (rtos/flash_fault.h).
std::string run_fault(const std::string &kind, const std::string &count) {
    static const struct {
        const char *name;
        rtos_flash_fault_kind_t kind;
    } kinds[] = {{"flash-write", RTOS_FLASH_FAULT_WRITE}, {"flash-erase", RTOS_FLASH_FAULT_ERASE},
                 {"flash-read", RTOS_FLASH_FAULT_READ}};
    long n = 1;
    if (!count.empty() && (!parse_long(count, &n) || n < 0 || n > (long)UINT32_MAX)) {
        return "error fault needs a count";
    }
    for (const auto &k : kinds) {
        if (kind == k.name) {
            rtos_flash_fault_arm(k.kind, (uint32_t)n);
            return "ok " + std::to_string(rtos_flash_fault_count(k.kind));
        }
    }
    return "error fault needs flash-write, flash-erase or flash-read";
}

std::string run(const std::string &line) {
    std::istringstream in(line);
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    if (cmd == "ping") {
        return "ok pong";
    }
    if (cmd == "set" || cmd == "get" || cmd == "history" || cmd == "clear" || cmd == "wait") {
        int pin = sim_pin_line(a);
        if (pin < 0) {
            return "error unknown pin '" + a + "'";
        }
        if (cmd == "set") {
            long v;
            if (b == "release") {
                rtos_gpio_drive((unsigned)pin, RTOS_GPIO_RELEASED);
            } else if (parse_long(b, &v) && (v == 0 || v == 1)) {
                rtos_gpio_drive((unsigned)pin, (int)v);
            } else {
                return "error set needs 0, 1 or release";
            }
            return "ok";
        }
        if (cmd == "get") {
            return "ok " + std::to_string(rtos_gpio_level((unsigned)pin));
        }
        std::unique_lock<std::mutex> lk(hist_lock);
        auto &h = history[pin];
        if (cmd == "clear") {
            h.clear();
            return "ok";
        }
        if (cmd == "wait") {
            long n;
            if (!parse_long(b, &n) || n < 0) {
                return "error wait needs a count";
            }
            if (!hist_changed.wait_for(lk, WAIT_LIMIT, [&] { return h.size() >= (size_t)n; })) {
                return "error timeout";
            }
            return "ok";
        }
        std::string out = "ok";
        for (const auto &e : h) {
            out += " " + std::to_string(e.us) + ":" + std::to_string(e.level);
        }
        return out;
    }
    if (cmd == "press" || cmd == "release") {
        for (auto &bt : sim_buttons()) {
            if (bt.name == a || sim_pin_line(a) == bt.line) {
                bool pressed = cmd == "press";
                if (bt.is_switch) {
                    rtos_gpio_drive((unsigned)bt.line, pressed ? 1 : 0);
                } else if (pressed) {
                    rtos_gpio_drive((unsigned)bt.line, bt.active_low ? 0 : 1);
                } else {
                    rtos_gpio_drive((unsigned)bt.line, RTOS_GPIO_RELEASED);
                }
                return "ok";
            }
        }
        return "error no button '" + a + "'";
    }
    if (cmd == "led") {
        return "ok " + std::to_string(rtos_gpio_level(25));
    }
    if (cmd == "turn" || cmd == "step") {
        std::string name = b.empty() ? "" : a;
        std::string count = b.empty() ? a : b;
        long n;
        // Bounded: a count near LONG_MAX would overflow below and keep the
        // control thread turning for ever.
        if (!parse_long(count, &n) || n < -MAX_STEPS || n > MAX_STEPS) {
            return "error " + cmd + " needs a number of steps";
        }
        sim_encoder_t *e = find_encoder(name);
        if (!e) {
            return "error no encoder";
        }
        long transitions = cmd == "turn" ? n * 4 : n;
        for (long i = 0; i < (transitions < 0 ? -transitions : transitions); ++i) {
            encoder_step(*e, transitions < 0 ? -1 : 1);
        }
        return "ok";
    }
    if (cmd == "uart-send") {
        if (a.size() % 2) {
            return "error uart-send needs hex bytes";
        }
        std::string bytes;
        for (size_t i = 0; i < a.size(); i += 2) {
            long v;
            if (!parse_long("0x" + a.substr(i, 2), &v)) {
                return "error uart-send needs hex bytes";
            }
            bytes.push_back((char)v);
        }
        rtos_uart_receive((const uint8_t *)bytes.data(), bytes.size());
        return "ok";
    }
    if (cmd == "uart-read" || cmd == "uart-wait") {
        if (!sim_uart_to_control()) {
            return "error UART0 is not wired to the control socket (uart_control)";
        }
        long n = 65536;
        if (!a.empty() && (!parse_long(a, &n) || n < 0)) {
            return "error " + cmd + " needs a count";
        }
        if (cmd == "uart-wait") {
            auto end = std::chrono::steady_clock::now() + WAIT_LIMIT;
            while (sim_uart_captured() < (size_t)n) {
                if (std::chrono::steady_clock::now() > end) {
                    return "error timeout";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return "ok";
        }
        return "ok " + hex(sim_uart_take((size_t)n));
    }
    if (cmd == "snapshot") {
        // The file name is the rest of the line, so it may contain spaces.
        std::string path;
        std::getline(in >> std::ws, path);
        path = b + (path.empty() ? "" : " " + path);
        if (a.empty() || b.empty()) {
            return "error snapshot needs a panel and a file name";
        }
        std::string why;
        if (!sim_panel_snapshot(a, path, &why)) {
            return "error " + why;
        }
        return "ok";
    }
    if (cmd == "reset") {
        return "ok";  // serve_client reboots once the reply is out
    }
    if (cmd == "fault") {
        return run_fault(a, b);
    }
    return "error unknown command '" + cmd + "'";
}

void serve_client(int fd) {
    std::string buf;
    char chunk[512];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        buf.append(chunk, (size_t)n);
        if (buf.size() > 65536 && buf.find('\n') == std::string::npos) {
            break;  // no line ending in sight: not a client of this protocol
        }
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            std::string reply = run(line) + "\n";
            if (write(fd, reply.data(), reply.size()) < 0) {
                close(fd);
                return;
            }
            if (line == "reset") {
                // The reboot restarts the process image; this connection ends
                // with it and the socket is opened again by the new image.
                close(fd);
                sys_reboot(SYS_REBOOT_COLD);
            }
        }
    }
    close(fd);
}

}  // namespace

std::string sim_control_run_line(const std::string &line) { return run(line); }

bool sim_control_open(const char *path, char *err, size_t err_len) {
    rtos_gpio_set_observer(observe);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) {
        snprintf(err, err_len, "control socket path %s is too long", path);
        return false;
    }
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        snprintf(err, err_len, "cannot create control socket: %s", strerror(errno));
        return false;
    }
    unlink(path);
    // Owner-only from the moment the socket exists.
    mode_t old = umask(077);
    int r = bind(fd, (sockaddr *)&addr, sizeof(addr));
    umask(old);
    if (r != 0 || chmod(path, 0600) != 0 || listen(fd, 4) != 0) {
        snprintf(err, err_len, "cannot open control socket %s: %s", path, strerror(errno));
        close(fd);
        return false;
    }
    std::thread([fd] {
        for (;;) {
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            std::thread(serve_client, c).detach();
        }
    }).detach();
    return true;
}
