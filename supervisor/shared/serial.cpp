// Console output and input.
#include "supervisor/shared/serial.h"

#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "py/vrhal.h"
#include "rtos/zephyr_shim.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/board_io.h"
#include "supervisor/shared/display.h"

bool usb_cdc_console_is_enabled = true;
bool usb_cdc_data_is_enabled = false;

static bool serial_console_write_disabled;
static bool serial_display_write_disabled;
static bool serial_console_early_inited;
static volatile bool console_started;  // the CDC console device exists
static vstr_t *boot_output;

// The CDC console's receive queue.
K_MSGQ_DEFINE(console_rx_queue, 1, 128, 1);

void usb_set_defaults(void) {
    usb_cdc_console_is_enabled = true;
    usb_cdc_data_is_enabled = false;
}

// Interrupt context: the USB (host: terminal reader) thread.
static void console_receive(const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if ((int)data[i] == vr_interrupt_char) {
            k_msgq_purge(&console_rx_queue);
            vr_sched_keyboard_interrupt();
            continue;
        }
        // A full queue drops bytes until the next read.
        (void)k_msgq_put(&console_rx_queue, &data[i], K_NO_WAIT);
    }
    port_wake_main_task();
}

void serial_early_init(void) {
    if (serial_console_early_inited) {
        return;
    }
    serial_console_early_inited = true;
    port_serial_early_init();
}

// ---- the "Kestrel Data" channel: raw bytes both ways, no interrupt
// character, no line-ending translation ----

K_MSGQ_DEFINE(data_rx_queue, 1, 128, 1);
static volatile bool data_started;

// Interrupt context. The host side sends no more than serial_data_rx_room().
static void data_receive(const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        (void)k_msgq_put(&data_rx_queue, &data[i], K_NO_WAIT);
    }
    port_wake_main_task();
}

// Boards without a second channel need not provide one: these defaults
// give none, and a board's own definitions replace them.
__attribute__((weak)) bool board_data_start(board_console_rx_t) { return false; }
__attribute__((weak)) void board_data_write(const uint8_t *, size_t) {}

bool serial_data_connected(void) { return data_started; }
uint32_t serial_data_bytes_available(void) { return data_started ? k_msgq_num_used_get(&data_rx_queue) : 0; }
uint32_t serial_data_rx_room(void) { return k_msgq_num_free_get(&data_rx_queue); }

int serial_data_read(void) {
    uint8_t c;
    if (!data_started || k_msgq_get(&data_rx_queue, &c, K_NO_WAIT) != 0) {
        return -1;
    }
    return c;
}

void serial_data_write(const uint8_t *data, size_t len) {
    if (data_started && len > 0) {
        board_data_write(data, len);
    }
}

void serial_data_reset_input(void) { k_msgq_purge(&data_rx_queue); }

void serial_init(void) {
    if (usb_cdc_console_is_enabled && !console_started) {
        console_started = board_console_start(console_receive);
    }
    // The USB device is set up once: a data channel enabled by boot.py
    // exists from here on.
    if (usb_cdc_data_is_enabled && !data_started) {
        data_started = board_data_start(data_receive);
    }
    usb_cdc_set_channels(console_started, data_started);
}

bool serial_connected(void) { return console_started || supervisor_terminal_started(); }

uint32_t serial_rx_room(void) { return k_msgq_num_free_get(&console_rx_queue); }

uint32_t serial_bytes_available(void) { return console_started ? k_msgq_num_used_get(&console_rx_queue) : 0; }

char serial_read(void) {
    char c;
    if (!console_started || k_msgq_get(&console_rx_queue, &c, K_NO_WAIT) != 0) {
        return (char)0xFF;
    }
    return c;
}

void serial_reset_input(void) { k_msgq_purge(&console_rx_queue); }

bool serial_console_write_disable(bool disabled) {
    bool old = serial_console_write_disabled;
    serial_console_write_disabled = disabled;
    return old;
}

bool serial_display_write_disable(bool disabled) {
    bool old = serial_display_write_disabled;
    serial_display_write_disabled = disabled;
    return old;
}

static void write_run(bool to_console, bool to_display, const char *text, size_t len) {
    if (to_display) {
        supervisor_terminal_write((const uint8_t *)text, len);
    }
    if (to_console) {
        board_console_write((const uint8_t *)text, len);
    }
}

static void write_cooked(const char *text, size_t len, bool to_console, bool to_display) {
    if (len == 0 || (!to_display && !to_console)) {
        return;
    }
    // Terminals want "\r\n": a bare line feed gets its carriage return here,
    // once for all output (prints, tracebacks, messages), also when the two
    // bytes arrive in separate writes.
    static char last_byte;
    size_t run = 0;
    for (size_t i = 0; i < len; ++i) {
        char prev = i == 0 ? last_byte : text[i - 1];
        if (text[i] == '\n' && prev != '\r') {
            write_run(to_console, to_display, text + run, i - run);
            write_run(to_console, to_display, "\r", 1);
            run = i;
        }
    }
    write_run(to_console, to_display, text + run, len - run);
    last_byte = text[len - 1];
}

void serial_write_substring(const char *text, size_t len) {
    // The same bytes go to the display terminal (when one is started) and to
    // the console; before the console exists they go to the display alone.
    write_cooked(text, len, !serial_console_write_disabled && console_started,
                 !serial_display_write_disabled && supervisor_terminal_started());
}

void serial_write(const char *text) { serial_write_substring(text, strlen(text)); }

void serial_set_boot_capture(vstr_t *capture) { boot_output = capture; }
bool serial_boot_capture_active(void) { return boot_output != nullptr; }

static void capture_boot_output(const char *str, size_t len) {
    vr_rom_error_text_t notice = VR_ERROR_TEXT("\n...output truncated. See boot_out.txt on the host.");
    size_t room = SERIAL_BOOT_OUTPUT_LIMIT - decompress_length(notice);
    if (boot_output->len + len <= room) {
        vstr_add_strn(boot_output, str, len);
        return;
    }
    if (boot_output->len < room) {
        vstr_add_strn(boot_output, str, room - boot_output->len);
    }
    char buf[256];
    vstr_add_str(boot_output, decompress(notice, buf));
    vstr_add_byte(boot_output, '\n');
    boot_output = nullptr;
}

void vr_hal_stdout_tx_strn(const char *str, size_t len) {
    if (boot_output != nullptr) {
        capture_boot_output(str, len);
    }
    if (!console_started) {
        // A host command running without the board: the process's output.
        if (!serial_console_early_inited) {
            board_console_fallback_write((const uint8_t *)str, len);
            // A display made by the program shows the output too.
            write_cooked(str, len, false, !serial_display_write_disabled && supervisor_terminal_started());
            return;
        }
        // Start-up before the console exists: the display terminal only.
    }
    serial_write_substring(str, len);
}

int vr_hal_stdin_rx_chr(void) {
    if (!serial_console_early_inited) {
        return board_console_fallback_read();
    }
    for (;;) {
        background_callback_run_all();
        vr_handle_pending(true);
        if (serial_bytes_available() > 0) {
            return (uint8_t)serial_read();
        }
        // Sleep until a byte (or anything else) wakes the main thread; the
        // tick bound keeps the polling of background work going.
        port_interrupt_after_ticks(16);
        port_idle_until_interrupt();
    }
}
