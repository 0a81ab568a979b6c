// The board side of the simulated board's console: the firmware's board_io.h
// over the terminal (sim/console.h).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "common-hal/microcontroller/Pin.h"
#include "host/options.h"
#include "rtos/host.h"
#include "rtos/zephyr_drivers.h"
#include "sim/console.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/board_io.h"
#include "supervisor/shared/serial.h"

namespace {

std::atomic<board_console_rx_t> console_rx{nullptr};

// The receive interrupt: only the hand-over itself runs masked, never the
// wait for room, which needs the firmware to take its critical section.
void hand_over(board_console_rx_t rx, const uint8_t *data, size_t len) {
    rtos_isr_scope isr;
    rx(data, len);
}

// The terminal stands for the USB host: it sends only what the console's
// queue has room for and holds the rest, as a CDC endpoint NAKs until the
// device reads. The interrupt character is never held back behind a full
// queue: the device acts on it at once and discards what it had queued. It
// may be further on than this chunk (a paste typed while a program runs and
// reads nothing), so a full queue makes the host look ahead in what was
// typed since, up to a bound.
constexpr size_t READ_AHEAD_LIMIT = 64 * 1024;

void deliver(const uint8_t *data, size_t len) {
    board_console_rx_t rx = console_rx.load();
    if (!rx) {
        return;
    }
    std::vector<uint8_t> held(data, data + len);
    size_t pos = 0;
    while (pos < held.size()) {
        const int ichar = vr_interrupt_char;
        size_t room = serial_rx_room();
        if (room == 0) {
            if (sim_console_quit_pending()) {
                return;
            }
            auto hit = ichar >= 0 ? std::find(held.begin() + (long)pos, held.end(), (uint8_t)ichar) : held.end();
            if (hit == held.end() && ichar >= 0 && held.size() - pos < READ_AHEAD_LIMIT) {
                uint8_t more[256];
                size_t n = sim_console_read_ahead(more, sizeof(more));
                if (n > 0) {
                    held.insert(held.end(), more, more + n);
                    continue;
                }
            }
            if (hit != held.end()) {
                pos = (size_t)(hit - held.begin());
                hand_over(rx, &held[pos], 1);
                ++pos;
                continue;
            }
            usleep(1000);
            continue;
        }
        size_t n = std::min(room, held.size() - pos);
        hand_over(rx, &held[pos], n);
        pos += n;
    }
}

}  // namespace

bool board_console_start(board_console_rx_t rx) {
    console_rx.store(rx);
    sim_console_set_receiver(deliver);
    return true;
}

void board_console_write(const uint8_t *data, size_t len) { sim_console_write(data, len); }

namespace {

std::atomic<board_console_rx_t> data_rx{nullptr};

// As for the console: the host holds back what the channel's queue has no
// room for.
void deliver_data(const uint8_t *data, size_t len) {
    board_console_rx_t rx = data_rx.load();
    while (rx && len > 0) {
        size_t room = serial_data_rx_room();
        if (room == 0) {
            usleep(1000);
            continue;
        }
        size_t n = len < room ? len : room;
        hand_over(rx, data, n);
        data += n;
        len -= n;
    }
}

}  // namespace

// The data channel exists on the USB device whether or not a host program
// has it open; with --data pty the simulator's pseudo-terminal is that host.
bool board_data_start(board_console_rx_t rx) {
    data_rx.store(rx);
    sim_data_set_receiver(deliver_data);
    return true;
}

void board_data_write(const uint8_t *data, size_t len) { sim_data_write(data, len); }

int board_console_fallback_read(void) {
    int c = fgetc(stdin);
    return c == EOF ? 4 : c;
}

void board_console_fallback_write(const uint8_t *data, size_t len) { fwrite(data, 1, len, stdout); }

// The status indicator is the board's LED on GP25. It shows while no program
// holds the pin, as on the board, so the control socket's `led` reads it.
void board_status_led(bool on) {
    printk("led: %s\n", on ? "on" : "off");
    const mcu_pin_obj_t *led = &mcu_pins[25];
    if (!common_hal_mcu_pin_is_free(led)) {
        return;
    }
    const gpio_port_pins_t bit = 1u << 25;
    if (gpio_pin_configure(&z_device_gpio0, 25, GPIO_OUTPUT) == 0) {
        (void)(on ? gpio_port_set_bits_raw(&z_device_gpio0, bit) : gpio_port_clear_bits_raw(&z_device_gpio0, bit));
    }
}

bool board_exit_after_main(void) { return host_until_done; }

[[noreturn]] void board_exit(int status) {
    rtos_host_stop_all_timers();
    sim_console_restore();
    rtos_host_flash_close();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}
