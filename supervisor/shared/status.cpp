// Status LED and status bar.
#include "supervisor/shared/status.h"

#include "py/vrprint.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/board_io.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/serial.h"

#ifndef KESTREL_VERSION
// Drives an on/off status LED from 24-bit colours and writes a title line to the console and the
// display terminal. A colour reaches the board only when it changes whether the LED is lit. Title
// updates print at once or, while the bar is suspended, mark it dirty and leave the printing to a
// background callback queued on resume. Both halves keep their state in file-level variables.
#define KESTREL_VERSION "0.1.0"
#endif

static uint32_t current_status_color = 0x1000000;  // forces the first colour
static bool status_led_init_in_progress;
static bool status_led_on;
static uint8_t rgb_status_brightness = 255;

void status_led_init(void) {
    if (status_led_init_in_progress) {
        return;
    }
    status_led_init_in_progress = true;
    uint32_t c = current_status_color;
    // Puts back the value no colour can equal, so the call below gets past its equality test. On
    // the first call 0x1000000 & 0xFFFFFF gives 0, which is off.
    current_status_color = 0x1000000;
    new_status_color(c & 0xFFFFFF);
    status_led_init_in_progress = false;
}

// Releasing the pin leaves its level as it is on this port.
void status_led_deinit(void) {}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    current_status_color = rgb;
    bool on = color_brightness(rgb, 255) != 0;
    // Going from 0x003000 to 0x300000 leaves the LED lit, so the board is not called.
    if (on != status_led_on) {
        status_led_on = on;
        board_status_led(on);
    }
}

void set_status_brightness(uint8_t level) { rgb_status_brightness = level; }
uint8_t get_status_brightness(void) { return 255; }
uint8_t get_rgb_status_brightness(void) { return rgb_status_brightness; }

// ---- status bar ----
static bool bar_console = true;
static bool bar_display = true;
static bool bar_updated;
static bool bar_suspended;
static bool bar_forced_dirty;
static background_callback_t status_bar_background_cb;

void supervisor_status_bar_init(void) {
    bar_console = true;
    bar_display = true;
    bar_updated = false;
    bar_suspended = false;
    bar_forced_dirty = false;
}

void supervisor_status_bar_update(void) {
    if (bar_suspended) {
        // The dirty flag outlasts the suspension: resume queues the callback, which then prints.
        supervisor_status_bar_request_update(true);
        return;
    }
    bar_forced_dirty = false;
    bar_updated = true;
    bool disable_console = !(bar_console && serial_connected());
    // The previous disable states are put back after printing, so the routing chosen here covers
    // only the title.
    bool old_console = serial_console_write_disable(disable_console);
    bool old_display = serial_display_write_disable(!bar_display);
    vr_print_str(&vr_plat_print, "\033]0;\xF0\x9F\x90\x8D");
    supervisor_execution_status(&vr_plat_print);
    vr_print_str(&vr_plat_print, " | " KESTREL_VERSION "\033\\");
    serial_console_write_disable(old_console);
    serial_display_write_disable(old_display);
}

static void status_bar_background(void *) {
    if (!bar_suspended && bar_forced_dirty) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_request_update(bool force) {
    if (force) {
        bar_forced_dirty = true;
    }
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_suspend(void) { bar_suspended = true; }

void supervisor_status_bar_resume(void) {
    bar_suspended = false;
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_clear(void) {
    if (!bar_suspended) {
        vr_print_str(&vr_plat_print, "\033]0;\033\\");
    }
}

bool supervisor_status_bar_get_console(void) { return bar_console; }
bool supervisor_status_bar_get_display(void) { return bar_display; }

void supervisor_status_bar_set_console(bool on) {
    if (on == bar_console) {
        return;
    }
    // The old title is cleared before the switch changes, because the update below already prints
    // under the new setting.
    if (bar_updated) {
        supervisor_status_bar_clear();
    }
    bar_console = on;
    supervisor_status_bar_update();
}

void supervisor_status_bar_set_display(bool on) {
    if (on == bar_display) {
        return;
    }
    if (bar_updated) {
        supervisor_terminal_clear_status_bar();
    }
    bar_display = on;
    supervisor_status_bar_update();
}
