/*
 * Runs a display panel on a bus, from its start-up commands to the redraws that follow.
 * Construction plays the init sequence, then sets brightness, rotation and terminal, and turns on
 * automatic refresh last if asked. Pictures reach the panel through one refresh routine, called by
 * the background hook when auto_refresh is set and by explicit refresh calls, which may be paced.
 * The core holds size, rotation and root group, while the bus struct carries the transactions.
 * Reset hands the display back with automatic refresh on; release turns it off and gives up the
 * backlight.
 */
#include "shared-module/busdisplay/BusDisplay.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

void run_background(void) { background_callback_run_all(); }

// Shared by manual and background refreshes. The callback lets background work run during the
// transfer; reset bypasses this helper because it must not run any.
void refresh_now(busdisplay_busdisplay_obj_t *self) {
    displayio_display_refresh_bus_panel(&self->core, &self->bus, self->write_ram_command, run_background);
}

}  // namespace

// An entry is a command byte, a length byte, the parameters and an optional delay byte. The length
// byte's low 7 bits count parameters and its top bit announces the delay: a length byte of 0x82
// means two parameters plus a delay, five bytes in all. An empty sequence passes. The sending loop
// in construct has no bounds checks and relies on this one.
void busdisplay_validate_init_sequence(const uint8_t *seq, size_t len) {
    size_t i = 0;
    while (i < len) {
        if (len - i < 2) {
            vr_raise_ValueError(VR_ERROR_TEXT("init_sequence entry truncated"));
        }
        size_t n = seq[i + 1] & 0x7F;
        size_t entry = 2 + n + ((seq[i + 1] & 0x80) ? 1 : 0);
        // Compared with the bytes left rather than by adding to i, so the test cannot overflow; i
        // stays at or below len.
        if (entry > len - i) {
            vr_raise_ValueError(VR_ERROR_TEXT("init_sequence entry truncated"));
        }
        i += entry;
    }
}

void common_hal_busdisplay_busdisplay_construct(busdisplay_busdisplay_obj_t *self, vr_obj_t bus,
                                                const displayio_display_bus_ops_t *ops,
                                                const busdisplay_config_t *c, const uint8_t *init_sequence,
                                                size_t init_sequence_len, vr_obj_t backlight_inout, float brightness) {
    // Checked before anything is sent, so a bad sequence sends nothing.
    busdisplay_validate_init_sequence(init_sequence, init_sequence_len);
    // Must be false before set_auto_refresh runs at the end, which compares against it to decide
    // whether to enable the tick.
    self->auto_refresh = false;
    displayio_display_core_construct(&self->core, c->width, c->height, 0, c->color_depth, c->grayscale,
                                     c->pixels_in_byte_share_row, c->bytes_per_cell, c->reverse_pixels_in_byte,
                                     c->reverse_bytes_in_word);
    uint16_t ram = c->single_byte_bounds ? 255 : 256;
    displayio_display_bus_construct(&self->bus, bus, ops, ram, ram, c->colstart, c->rowstart, c->set_column_command,
                                    c->set_row_command, DISPLAY_NO_COMMAND, DISPLAY_NO_COMMAND, c->data_as_commands,
                                    false, c->SH1107_addressing && c->color_depth == 1, false);
    self->write_ram_command = c->write_ram_command;
    self->brightness_command = c->brightness_command;
    // Zero selects 60, which also keeps the next line from dividing by zero. The division drops
    // the fraction, so 60 frames per second gives 16 ms.
    self->native_frames_per_second = c->native_frames_per_second == 0 ? 60 : c->native_frames_per_second;
    self->native_ms_per_frame = (uint16_t)(1000 / self->native_frames_per_second);
    self->first_manual_refresh = !c->auto_refresh;
    self->backlight_on_high = c->backlight_on_high;
    self->backlight_inout = backlight_inout;
    self->last_refresh_call = 0;
    // Negative marks that no brightness has been applied; it stays if the first attempt fails.
    self->current_brightness = -1.0f;

    for (size_t i = 0; i < init_sequence_len;) {
        uint8_t cmd = init_sequence[i];
        uint8_t n = init_sequence[i + 1] & 0x7F;
        bool delay = (init_sequence[i + 1] & 0x80) != 0;
        const uint8_t *params = init_sequence + i + 2;
        // The transaction cannot start while the bus is in use, so background work runs between
        // attempts, and an interrupt ends the wait with an exception.
        while (!displayio_display_bus_begin_transaction(&self->bus)) {
            background_callback_run_all();
            if (vr_hal_is_interrupted()) {
                vr_raise_RuntimeError_varg(VR_ERROR_TEXT("%q init interrupted"), VR_QSTR_display);
            }
        }
        if (c->data_as_commands) {
            // Command and parameters go out as one command transfer here. n is at most 127, so at
            // most 128 bytes are filled.
            uint8_t full[129];
            full[0] = cmd;
            for (uint8_t k = 0; k < n; ++k) {
                full[1 + k] = params[k];
            }
            self->bus.send(bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, full, (uint32_t)n + 1);
        } else {
            self->bus.send(bus, DISPLAY_COMMAND, n > 0 ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED, &cmd, 1);
            if (n > 0) {
                self->bus.send(bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, params, n);
            }
        }
        displayio_display_bus_end_transaction(&self->bus);
        // Entries without a delay byte still wait 10 ms. A delay byte counts milliseconds, except
        // that 255 means 500: 120 waits 120 ms, 0 adds no wait. The wait comes after the
        // transaction has ended, so the bus is not held during it.
        uint16_t ms = 10;
        if (delay) {
            ms = params[n];
            if (ms == 255) {
                ms = 500;
            }
        }
        vr_hal_delay_ms(ms);
        i += 2 + n + (delay ? 1 : 0);
    }
    if (backlight_inout != vr_const_none) {
        (void)common_hal_digitalio_digitalinout_switch_to_output(
            VR_OBJ_CAST(digitalio_digitalinout_obj_t, backlight_inout), false, DRIVE_MODE_PUSH_PULL);
        displayio_keep_output(backlight_inout);
    }
    // Needs the backlight pin already switched to output, or the brightness command stored, and
    // the bus set up.
    common_hal_busdisplay_busdisplay_set_brightness(self, brightness);
    // Applied before the terminal starts because it may swap width and height, which determine the
    // terminal's layout.
    common_hal_busdisplay_busdisplay_set_rotation(self, c->rotation);
    displayio_terminal_start(self->core.width, self->core.height);
    displayio_show_terminal(&self->core);
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, c->auto_refresh);
}

void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation) {
    // Read before the core takes the new rotation. Width and height swap only between upright and
    // sideways: 160x128 at 0 becomes 128x160 at 90, and going on to 270 leaves it alone.
    bool was_transposed = self->core.rotation == 90 || self->core.rotation == 270;
    bool transposed = rotation % 360 == 90 || rotation % 360 == 270;
    if (was_transposed != transposed) {
        uint16_t w = self->core.width;
        self->core.width = self->core.height;
        self->core.height = w;
    }
    displayio_display_core_set_rotation(&self->core, rotation);
    // A constructed display in the slot (not one being built) carries the
    // supervisor's terminal, which is laid out for the user's size.
    if (self->base.type == &busdisplay_busdisplay_type && was_transposed != transposed) {
        displayio_terminal_stop();
        displayio_terminal_start(self->core.width, self->core.height);
    }
}

bool common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self, displayio_group_t *group) {
    return displayio_display_core_set_root_group(&self->core, group);
}

bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self) { return self->auto_refresh; }

void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh) {
    // Set on every call, even without a change: with automatic refresh off, the next manual
    // refresh skips the frame pacing.
    self->first_manual_refresh = !auto_refresh;
    // The tick is touched only on a real change, so enable and disable calls stay paired however
    // often the same value is set.
    if (auto_refresh != self->auto_refresh) {
        if (auto_refresh) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
    }
    self->auto_refresh = auto_refresh;
}

float common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self) {
    return self->current_brightness;
}

// A backlight pin takes precedence over the brightness command; with neither, the result is false.
// A false result leaves the stored brightness as it was.
bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, float brightness) {
    // The value applied to an active-low backlight is inverted; what reads
    // back is the value the user wrote.
    float applied = self->backlight_on_high ? brightness : 1.0f - brightness;
    bool ok = false;
    if (self->backlight_inout != vr_const_none) {
        // The pin is on or off, with no levels between: on an active-high backlight 1.0 lights it
        // and 0.5 does not.
        ok = common_hal_digitalio_digitalinout_set_value(VR_OBJ_CAST(digitalio_digitalinout_obj_t, self->backlight_inout),
                                                         applied > 0.99f) == DIGITALINOUT_OK;
    } else if (self->brightness_command != DISPLAY_NO_COMMAND) {
        // Tried once, without waiting: a busy bus makes the call return false.
        ok = displayio_display_bus_begin_transaction(&self->bus);
        if (ok) {
            // Scales 0.0 to 1.0 onto 0 to 255, dropping the fraction, so 0.5 gives 127.
            uint8_t level = (uint8_t)(applied * 255);
            uint8_t cmd = (uint8_t)self->brightness_command;
            if (self->bus.data_as_commands) {
                uint8_t both[2] = {cmd, level};
                self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, both, 2);
            } else {
                self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &cmd, 1);
                self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, &level, 1);
            }
            displayio_display_bus_end_transaction(&self->bus);
        }
    }
    if (ok) {
        self->current_brightness = brightness;
    }
    return ok;
}

bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                              uint32_t maximum_ms_per_real_frame) {
    // Pacing applies only to manual refreshes after the first. If the wait reports failure,
    // nothing is sent and the caller gets false.
    if (!self->auto_refresh && !self->first_manual_refresh &&
        !displayio_display_core_wait_for_frame(&self->core, &self->last_refresh_call, target_ms_per_frame,
                                               maximum_ms_per_real_frame)) {
        return false;
    }
    self->first_manual_refresh = false;
    refresh_now(self);
    return true;
}

void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self) {
    // The comparison is strict: at 16 ms per frame, a redraw starts once 17 ms have passed.
    if (self->auto_refresh && supervisor_ticks_ms64() - self->core.last_refresh > self->native_ms_per_frame) {
        refresh_now(self);
    }
}

void release_busdisplay(busdisplay_busdisplay_obj_t *self) {
    // Stopped first, so the background hook no longer redraws and the tick is given back before
    // the group and backlight go.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, false);
    displayio_display_core_set_root_group(&self->core, nullptr);
    displayio_release_output(&self->backlight_inout);
}

void busdisplay_busdisplay_reset(busdisplay_busdisplay_obj_t *self) {
    displayio_group_t *root = self->core.current_group;
    // Applies when the scene lives on the program's heap and there is no terminal to take its
    // place.
    if (root != nullptr && gc_ptr_on_heap(root) && displayio_terminal_group() == nullptr) {
        // The program's groups go with its heap and nothing will replace
        // them: what the program last changed is sent now (without running
        // background work, as the run is being torn down), and no full redraw
        // of the empty scene follows, so the panel keeps its final picture.
        displayio_display_refresh_bus_panel(&self->core, &self->bus, self->write_ram_command, nullptr);
        // Detached after the last send, which still needs the group, and before its heap goes
        // away. The full-redraw flag is cleared after this call so that it ends up false.
        displayio_display_core_set_root_group(&self->core, nullptr);
        self->core.full_refresh = false;
    }
    displayio_reset_root_group(&self->core);
    // Turned on whatever the program had chosen.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, true);
}

// Reports the root group to the collector so that it survives while shown. Groups outside the heap
// are skipped, as the collector does not manage them.
void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self) {
    if (self->core.current_group != nullptr && gc_ptr_on_heap(self->core.current_group)) {
        gc_collect_ptr(self->core.current_group);
    }
}
