// The board side of the simulated board's console: the firmware's board_io.h
// over the terminal (sim/console.h).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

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

// The terminal stands for the USB host: it sends only what the console's
// queue has room for and holds the rest, as a CDC endpoint NAKs until the
// device reads. The interrupt character is never held back behind a full
// queue: the device acts on it at once and discards what it had queued.
void deliver(const uint8_t *data, size_t len) {
    board_console_rx_t rx = console_rx.load();
    if (!rx) {
        return;
    }
    while (len > 0) {
        const int ichar = vr_interrupt_char;
        const void *hit = ichar >= 0 ? memchr(data, ichar, len) : nullptr;
        size_t room = serial_rx_room();
        if (room == 0) {
            if (hit) {
                size_t skip = (size_t)((const uint8_t *)hit - data);
                data += skip;
                len -= skip;
                rx(data, 1);
                ++data;
                --len;
                continue;
            }
            usleep(1000);
            continue;
        }
        size_t n = len < room ? len : room;
        rx(data, n);
        data += n;
        len -= n;
    }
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
