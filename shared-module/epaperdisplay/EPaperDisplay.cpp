/*
 * Drives e-paper panels, which take image data first and show it only after a separate update that
 * can last seconds. A refresh passes through start_update, then write_plane for each area due (a
 * second time if there is a colour RAM command), then finish_update, which sends the refresh
 * sequence and returns without waiting. From then on `refreshing` stays set until end_update,
 * reached from the background function or the next refresh, finds the panel done by its busy line
 * or by elapsed time. Command sequences are byte strings, checked and copied at construction, and
 * decode_entry alone splits them into entries.
 */
#include "shared-module/epaperdisplay/EPaperDisplay.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

// One entry of a command sequence, decoded.
struct sequence_entry_t {
    uint8_t command;
    uint16_t n_params;
    // Points into the sequence itself, so it is valid only while that sequence is kept.
    const uint8_t *params;
    uint16_t delay_ms;  // 0 without the delay flag
    // Both the validator and the sender step by this, so they agree on where the next entry
    // begins.
    size_t size;        // bytes of the whole entry
};

// False when the entry at `seq` (with `left` bytes remaining) is incomplete.
bool decode_entry(const uint8_t *seq, size_t left, bool two_byte_length, sequence_entry_t *e) {
    size_t header = two_byte_length ? 3 : 2;
    if (left < header) {
        return false;
    }
    // The top bit of the second byte flags a delay byte after the parameters. With one-byte
    // lengths, 01 82 05 06 FF is command 01 with parameters 05 06 and a delay, five bytes in all.
    bool has_delay = (seq[1] & 0x80) != 0;
    e->command = seq[0];
    e->n_params = two_byte_length ? seq[2] : (uint16_t)(seq[1] & 0x7F);
    e->params = seq + header;
    e->size = header + e->n_params + (has_delay ? 1 : 0);
    // This check must come before the delay byte is read below, because that byte is the last of
    // the entry and may lie past the end of the sequence.
    if (e->size > left) {
        return false;
    }
    e->delay_ms = 0;
    if (has_delay) {
        e->delay_ms = e->params[e->n_params];
        // A delay byte counts milliseconds up to 254; 255 is a special value for half a second.
        if (e->delay_ms == 255) {
            e->delay_ms = 500;
        }
    }
    return true;
}

// Compares the line with the configured level, so panels that signal busy high or low both work.
// Call it only after has_busy_pin, as `busy` is not a constructed pin otherwise.
bool busy_now(epaperdisplay_epaperdisplay_obj_t *self) {
    return common_hal_digitalio_digitalinout_get_value(&self->busy) == self->busy_state;
}

// The type field of the embedded pin object doubles as the flag: the constructor sets it to
// NoneType first and to the pin type only once the pin is claimed.
bool has_busy_pin(const epaperdisplay_epaperdisplay_obj_t *self) {
    return self->busy.base.type == &digitalio_digitalinout_type;
}

// Returns at once without a busy line, which leaves the delays inside the sequences as the only
// pacing. After an interrupt the panel may still be busy on return.
void wait_for_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!has_busy_pin(self)) {
        return;
    }
    // The delay runs the background callbacks, so USB and the console keep
    // going through the seconds an update takes.
    while (busy_now(self) && !vr_hal_is_interrupted()) {
        vr_hal_delay_ms(1);
    }
}

// False when a keyboard interrupt cut the sequence short.
bool send_command_sequence(epaperdisplay_epaperdisplay_obj_t *self, bool should_wait_for_busy, const uint8_t *seq,
                           size_t len) {
    // Counts bytes, not entries; an empty sequence sends nothing and gives true.
    size_t i = 0;
    while (i < len) {
        sequence_entry_t e;
        if (!decode_entry(seq + i, len - i, self->two_byte_sequence_length, &e)) {
            // Construction checked every sequence; this cannot be reached with
            // a stored one, but a partial entry must never be sent.
            return true;
        }
        // Waits as long as something else holds the bus. Running the callbacks here lets
        // background work go on meanwhile, and an interrupt is the way out.
        while (!displayio_display_bus_begin_transaction(&self->bus)) {
            background_callback_run_all();
            if (vr_hal_is_interrupted()) {
                return false;
            }
        }
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, self->chip_select, &e.command, 1);
        self->bus.send(self->bus.bus, DISPLAY_DATA, self->chip_select, e.params, e.n_params);
        displayio_display_bus_end_transaction(&self->bus);
        // The delay comes after the transaction has ended, so the bus is not held while the panel
        // works.
        if (e.delay_ms > 0) {
            vr_hal_delay_ms(e.delay_ms);
        }
        if (should_wait_for_busy) {
            wait_for_busy(self);
        }
        if (vr_hal_is_interrupted()) {
            return false;
        }
        i += e.size;
    }
    return true;
}

// Opens an update: claims the core, resets the panel if the bus can, waits the start-up time and
// sends the start sequence. The bus is tested first so that a busy bus does not leave the core
// marked as refreshing. True does not mean the start sequence was sent in full: an interrupt may
// have cut it, and the caller has to test for that.
bool start_update(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!displayio_display_bus_is_free(&self->bus) || !displayio_display_core_start_refresh(&self->core)) {
        return false;
    }
    if (self->bus.bus_reset != nullptr) {
        (void)self->bus.bus_reset(self->bus.bus);
    }
    if (self->start_up_time_ms > 0) {
        vr_hal_delay_ms(self->start_up_time_ms);
    }
    (void)send_command_sequence(self, true, self->start_sequence, self->start_sequence_len);
    return true;
}

// Sends the refresh sequence without waiting for the busy line, so the caller gets control back
// while the panel is still changing its picture.
void finish_update(epaperdisplay_epaperdisplay_obj_t *self) {
    (void)send_command_sequence(self, false, self->refresh_sequence, self->refresh_sequence_len);
    // One tick request per running update (a panel without a busy line may
    // be refreshed again before the last update's time is up).
    if (!self->refreshing) {
        supervisor_enable_tick();
    }
    self->refreshing = true;
    displayio_display_core_finish_refresh(&self->core);
    if (displayio_refresh_finished_hook != nullptr) {
        displayio_refresh_finished_hook();
    }
}

// The update is over: back to idle and the panel's power-down sequence.
void end_update(epaperdisplay_epaperdisplay_obj_t *self) {
    // Gives back the one tick request made in finish_update; the two must stay paired.
    supervisor_disable_tick();
    // Cleared before the stop sequence goes out, because sending can run background callbacks, and
    // a nested call to the background function must not end the same update twice.
    self->refreshing = false;
    (void)send_command_sequence(self, false, self->stop_sequence, self->stop_sequence_len);
    if (displayio_refresh_finished_hook != nullptr) {
        displayio_refresh_finished_hook();
    }
}

// Needs an open transaction; the callers begin and end it around each call or group of calls.
void send_data(epaperdisplay_epaperdisplay_obj_t *self, const uint8_t *data, uint32_t len) {
    self->bus.send(self->bus.bus, DISPLAY_DATA, self->chip_select, data, len);
}

// Multi-colour panels start from a clean frame: every pixel white (index 7).
void clear_acep(epaperdisplay_epaperdisplay_obj_t *self) {
    // Uses a complete update of its own, so the panel goes through start, data and refresh twice
    // for one scene.
    if (!start_update(self)) {
        return;
    }
    if (displayio_display_bus_begin_transaction(&self->bus)) {
        uint8_t cmd = (uint8_t)self->write_black_ram_command;
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, self->chip_select, &cmd, 1);
        displayio_display_bus_end_transaction(&self->bus);
        uint8_t row[64];
        // At four bits per pixel a byte holds two pixels, so 0x77 is index 7 twice.
        memset(row, 0x77, sizeof row);
        // Two pixels per byte: a row of 600 pixels is 300 bytes, sent as four chunks of 64 and one
        // of 44.
        uint32_t row_bytes = self->core.width / 2u;
        for (uint32_t y = 0; y < self->core.height; ++y) {
            if (!displayio_display_bus_begin_transaction(&self->bus)) {
                break;
            }
            for (uint32_t sent = 0; sent < row_bytes; sent += sizeof row) {
                uint32_t n = row_bytes - sent < sizeof row ? row_bytes - sent : (uint32_t)sizeof row;
                send_data(self, row, n);
            }
            displayio_display_bus_end_transaction(&self->bus);
        }
    }
    finish_update(self);
    // The real picture may only follow when this update is over. The background call is what
    // clears `refreshing`, so the loop would not end without it, save by an interrupt.
    while (self->refreshing && !vr_hal_is_interrupted()) {
        vr_hal_delay_ms(1);
        epaperdisplay_epaperdisplay_background(self);
    }
}

// Renders one pass of an area band by band. False when the bus was taken
// away, which abandons the rest of the area.
bool write_plane(epaperdisplay_epaperdisplay_obj_t *self, const displayio_area_t *clipped, bool color_pass) {
    _displayio_colorspace_t *cs = &self->core.colorspace;
    uint32_t depth = cs->depth;
    uint32_t pixels_per_word = 32 / depth;
    uint32_t pixels_per_buffer = DISPLAYIO_BUFFER_WORDS * pixels_per_word;
    // Pixels per byte: 8 at depth 1, 2 at depth 4.
    uint32_t cell = 8 / depth;
    uint32_t width = displayio_area_width(clipped);
    uint32_t height = displayio_area_height(clipped);
    uint32_t rows = height;
    uint32_t cols = width;
    if (width * height > pixels_per_buffer) {
        // As many whole rows as fit. At depth 1 the buffer holds 4096 pixels, so a 200 by 200 area
        // goes in bands of 20 rows, 4000 pixels or 500 bytes each.
        rows = pixels_per_buffer / width;
        if (rows == 0) {
            // Wider than the buffer: each row goes in chunks from left to
            // right, which keeps the controller's address order.
            rows = 1;
            // A multiple of the pixels per byte, so a chunk ends on a byte boundary. At depth 4
            // the buffer holds 1024 pixels, and a row of 1200 goes as 1024 and then 176.
            cols = pixels_per_buffer - pixels_per_buffer % cell;
        }
    }
    // Set again for the colour pass, since each plane is written from the start of the area.
    if (self->bus.row_command != DISPLAY_NO_COMMAND) {
        displayio_display_bus_set_region_to_update(&self->bus, &self->core, clipped);
    }
    if (!displayio_display_bus_begin_transaction(&self->bus)) {
        return false;
    }
    // The command goes out once per plane; the bands that follow are plain data continuing from
    // it.
    uint8_t cmd = (uint8_t)(color_pass ? self->write_color_ram_command : self->write_black_ram_command);
    self->bus.send(self->bus.bus, DISPLAY_COMMAND, self->chip_select, &cmd, 1);
    displayio_display_bus_end_transaction(&self->bus);

    uint32_t buffer[DISPLAYIO_BUFFER_WORDS];
    uint32_t mask[DISPLAYIO_BUFFER_WORDS * 32 / 32 + 1];
    for (uint32_t y = 0; y < height; y += rows) {
        for (uint32_t x = 0; x < width; x += cols) {
            // The far edges are exclusive, and the last band or chunk is cut to what remains: with
            // 200 rows in steps of 32, the seventh band has 8.
            displayio_area_t band = {(int16_t)(clipped->x1 + x), (int16_t)(clipped->y1 + y),
                                     (int16_t)(clipped->x1 + x + (width - x < cols ? width - x : cols)),
                                     (int16_t)(clipped->y1 + y + (height - y < rows ? height - y : rows)), nullptr};
            // Both arrays are reused, so a band must not inherit covered pixels or image bits from
            // the one before.
            memset(mask, 0, sizeof mask);
            memset(buffer, 0, sizeof buffer);
            // The colour pass below changes these shared colorspace fields, so they are put back
            // for every band.
            if (!self->acep) {
                cs->grayscale_bit = 7;
                cs->grayscale = true;
            }
            if (!color_pass) {
                displayio_display_core_fill_area(&self->core, &band, mask, buffer);
            } else if (self->grayscale) {
                // The second bit of a four-level grey image.
                cs->grayscale_bit = 6;
                displayio_display_core_fill_area(&self->core, &band, mask, buffer);
            } else if (cs->tricolor) {
                // The accent plane: accent pixels 1, everything else 0.
                cs->grayscale = false;
                displayio_display_core_fill_area(&self->core, &band, mask, buffer);
            } else if (cs->sixcolor || cs->sevencolor) {
                displayio_display_core_fill_area(&self->core, &band, mask, buffer);
            }
            uint32_t bytes = displayio_area_size(&band) / cell;
            // Works on whole words, so up to three bytes past the data may be flipped too; they
            // are not sent.
            if (color_pass ? self->color_bits_inverted : self->black_bits_inverted) {
                for (uint32_t k = 0; k < (bytes + 3) / 4; ++k) {
                    buffer[k] = ~buffer[k];
                }
            }
            // One transaction per band frees the bus for the callbacks below. If one of them keeps
            // it, the area is given up here.
            if (!displayio_display_bus_begin_transaction(&self->bus)) {
                return false;
            }
            send_data(self, (const uint8_t *)buffer, bytes);
            displayio_display_bus_end_transaction(&self->bus);
            background_callback_run_all();
        }
    }
    return true;
}

// The display owns the copy until free_sequence. At least one byte is requested, so that a null
// result means failure even for an empty sequence.
uint8_t *copy_sequence(const uint8_t *seq, size_t len) {
    uint8_t *copy = (uint8_t *)port_malloc(len == 0 ? 1 : len, false);
    if (copy == nullptr) {
        vr_raise_msg(&vr_type_MemoryError, VR_ERROR_TEXT("cannot keep the display's command sequences"));
    }
    if (len > 0) {
        memcpy(copy, seq, len);
    }
    return copy;
}

// Takes the address of the field to clear it as well, which makes a second call harmless.
void free_sequence(const uint8_t **seq) {
    if (*seq != nullptr) {
        port_free((void *)*seq);
        *seq = nullptr;
    }
}

}  // namespace

// Walks the sequence with the same decoder the sender uses. The length limit matches the 16-bit
// length fields, and an empty sequence passes. With one-byte lengths, 10 03 AA raises at byte 0,
// because the entry needs five bytes and has three.
void epaperdisplay_validate_sequence(const uint8_t *seq, size_t len, bool two_byte_sequence_length, qstr name) {
    if (len > 0xFFFF) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q too long"), name);
    }
    for (size_t i = 0; i < len;) {
        sequence_entry_t e;
        if (!decode_entry(seq + i, len - i, two_byte_sequence_length, &e)) {
            vr_raise_ValueError_varg(VR_ERROR_TEXT("%q entry at byte %d is truncated"), name, (int)i);
        }
        i += e.size;
    }
}

// Fractions of a millisecond are dropped: 2.5 seconds gives 2500. The upper bound keeps the result
// within 16 bits.
uint16_t epaperdisplay_ms16(float seconds, qstr name) {
    float ms = seconds * 1000.0f;
    // The comparison is written so that a NaN fails it too.
    if (!(ms >= 0.0f && ms < 65536.0f)) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be 0-65.535 seconds"), name);
    }
    return (uint16_t)ms;
}

void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *a) {
    // Everything that can fail is checked before anything is kept or sent.
    epaperdisplay_validate_sequence(a->start_sequence, a->start_sequence_len, a->two_byte_sequence_length,
                                    VR_QSTR_start_sequence);
    epaperdisplay_validate_sequence(a->stop_sequence, a->stop_sequence_len, a->two_byte_sequence_length,
                                    VR_QSTR_stop_sequence);
    epaperdisplay_validate_sequence(a->refresh_sequence, a->refresh_sequence_len, a->two_byte_sequence_length,
                                    VR_QSTR_refresh_display_command);
    uint16_t refresh_ms = epaperdisplay_ms16(a->refresh_time, VR_QSTR_refresh_time);
    uint16_t start_up_ms = epaperdisplay_ms16(a->start_up_time, VR_QSTR_start_up_time);
    float frame_ms = a->seconds_per_frame * 1000.0f;
    // The bound is the largest float below 2 to the 32nd, so the later cast to uint32_t cannot
    // overflow. NaN fails this form of the test.
    if (!(frame_ms >= 0.0f && frame_ms < 4294967040.0f)) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q out of range"), VR_QSTR_seconds_per_frame);
    }
    // Marks the display as having no busy line until the pin is set up further down.
    self->busy.base.type = &vr_type_NoneType;

    bool acep = a->acep || a->spectra6;
    uint16_t depth = acep ? 4 : 1;
    bool highlight = a->highlight_color != 0 || a->highlight_color2 != 0;
    // A highlight colour without a second RAM command has to share a plane with black, which takes
    // two bits per pixel.
    if (highlight && a->write_color_ram_command == DISPLAY_NO_COMMAND) {
        depth = 2;
    }
    // Four-level grey is built from two one-bit planes, so it is turned off for multi-colour
    // panels and for the two-bit single plane.
    self->grayscale = a->grayscale && !acep && !(highlight && a->write_color_ram_command == DISPLAY_NO_COMMAND);
    // The core starts unrotated; the wanted rotation is applied at the end, where width and height
    // are swapped if needed.
    displayio_display_core_construct(&self->core, a->width, a->height, 0, depth, depth == 1, true, 1, true, true);
    _displayio_colorspace_t *cs = &self->core.colorspace;
    // Zero stands for no highlight, so black cannot be chosen as one.
    if (a->highlight_color != 0) {
        cs->tricolor = true;
        cs->tricolor_hue = displayio_colorconverter_compute_hue(a->highlight_color);
    }
    // A second highlight counts only together with the first, and then four-colour mode replaces
    // three-colour mode.
    if (a->highlight_color != 0 && a->highlight_color2 != 0) {
        cs->tricolor = false;
        cs->fourcolor = true;
        cs->fourcolor_hue = displayio_colorconverter_compute_hue(a->highlight_color2);
    }
    cs->sixcolor = a->spectra6;
    cs->sevencolor = a->acep;

    displayio_display_bus_construct(&self->bus, a->bus, a->bus_ops, a->ram_width, a->ram_height, a->colstart,
                                    a->rowstart, a->set_column_window_command, a->set_row_window_command,
                                    a->set_current_column_command, a->set_current_row_command, false,
                                    a->always_toggle_chip_select, false, a->address_little_endian);
    self->write_black_ram_command = a->write_black_ram_command;
    self->black_bits_inverted = a->black_bits_inverted;
    self->write_color_ram_command = a->write_color_ram_command;
    self->color_bits_inverted = a->color_bits_inverted;
    self->refresh_time = refresh_ms;
    self->start_up_time_ms = start_up_ms;
    self->milliseconds_per_frame = (uint32_t)frame_ms;
    self->busy_state = a->busy_state;
    self->refreshing = false;
    self->acep = acep;
    self->two_byte_sequence_length = a->two_byte_sequence_length;
    self->chip_select = a->always_toggle_chip_select ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;

    self->start_sequence = copy_sequence(a->start_sequence, a->start_sequence_len);
    self->start_sequence_len = a->start_sequence_len;
    self->stop_sequence = copy_sequence(a->stop_sequence, a->stop_sequence_len);
    self->stop_sequence_len = a->stop_sequence_len;
    self->refresh_sequence = copy_sequence(a->refresh_sequence, a->refresh_sequence_len);
    self->refresh_sequence_len = a->refresh_sequence_len;

    if (a->busy_pin != nullptr) {
        digitalinout_result_t r = common_hal_digitalio_digitalinout_construct(&self->busy, a->busy_pin);
        if (r == DIGITALINOUT_OK) {
            // From here on has_busy_pin is true.
            self->busy.base.type = &digitalio_digitalinout_type;
            r = common_hal_digitalio_digitalinout_switch_to_input(&self->busy, PULL_NONE);
        }
        if (r != DIGITALINOUT_OK) {
            vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_busy_pin);
        }
        // Keeps the pin claimed across general pin resets; release_epaperdisplay gives it back.
        common_hal_never_reset_pin(a->busy_pin);
    }
    common_hal_epaperdisplay_epaperdisplay_set_rotation(self, a->rotation);
    displayio_terminal_start(self->core.width, self->core.height);
    displayio_show_terminal(&self->core);
    self->core.full_refresh = true;
}

void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation) {
    bool was_transposed = self->core.rotation == 90 || self->core.rotation == 270;
    bool transposed = rotation % 360 == 90 || rotation % 360 == 270;
    // Only a change between upright and sideways swaps the size: 200 by 100 becomes 100 by 200
    // going from 0 to 90, and stays so from 90 to 270.
    if (was_transposed != transposed) {
        uint16_t w = self->core.width;
        self->core.width = self->core.height;
        self->core.height = w;
    }
    displayio_display_core_set_rotation(&self->core, rotation);
    // The terminal is laid out for the user's size.
    if (self->base.type == &epaperdisplay_epaperdisplay_type && was_transposed != transposed) {
        displayio_terminal_stop();
        displayio_terminal_start(self->core.width, self->core.height);
    }
}

bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self,
                                                           displayio_group_t *group) {
    return displayio_display_core_set_root_group(&self->core, group);
}

// Milliseconds until another refresh is allowed, 0 when one is due. With 180000 per frame and
// 60000 elapsed it gives 120000. A last_refresh of 0 counts as never refreshed.
uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    if (self->core.last_refresh == 0) {
        return 0;
    }
    uint64_t elapsed = supervisor_ticks_ms64() - self->core.last_refresh;
    if (elapsed > self->milliseconds_per_frame) {
        return 0;
    }
    return (uint32_t)(self->milliseconds_per_frame - elapsed);
}

// False means not now, try again; true means an update was started or there was nothing to draw.
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    // With a busy line, a finished update is closed here even if the background function has not
    // run since. Without one, a new update may start while `refreshing` is still set, which
    // finish_update allows for.
    if (self->refreshing && has_busy_pin(self)) {
        if (busy_now(self)) {
            return false;
        }
        end_update(self);
    }
    if (self->core.current_group == nullptr) {
        return true;
    }
    if (common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(self) != 0 ||
        !displayio_display_bus_is_free(&self->bus)) {
        return false;
    }
    const displayio_area_t *areas = displayio_display_core_get_refresh_areas(&self->core);
    if (areas == nullptr) {
        return true;
    }
    if (self->bus.row_command == DISPLAY_NO_COMMAND || self->acep) {
        // Without a window command the controller takes whole frames only;
        // a multi-colour panel is cleared first, so all of it is redrawn
        // (and the clearing update finishes the scene's refresh bookkeeping).
        self->core.area.next = nullptr;
        // Its link was just cleared, so the loop below visits this one area only.
        areas = &self->core.area;
    }
    if (self->acep) {
        clear_acep(self);
    }
    // The wait inside clear_acep also ends on an interrupt, so it is tested before a second update
    // begins.
    if (vr_hal_is_interrupted()) {
        return false;
    }
    if (!start_update(self)) {
        return false;
    }
    if (vr_hal_is_interrupted()) {
        // The start sequence was cut short: nothing is written, and the
        // scene stays due for the next refresh.
        self->core.refresh_in_progress = false;
        return false;
    }
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        displayio_area_t clipped;
        if (!displayio_display_core_clip_area(&self->core, a, &clipped)) {
            continue;
        }
        if (!write_plane(self, &clipped, false)) {
            continue;
        }
        // The second plane covers the same clipped area, so both planes stay aligned.
        if (self->write_color_ram_command != DISPLAY_NO_COMMAND) {
            (void)write_plane(self, &clipped, true);
        }
    }
    finish_update(self);
    return true;
}

bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    // Lets a finished update be noticed now instead of at the next background run.
    epaperdisplay_epaperdisplay_background(self);
    return self->refreshing;
}

void common_hal_epaperdisplay_epaperdisplay_update_refresh_mode(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const uint8_t *start_sequence, size_t len,
                                                                float seconds_per_frame) {
    epaperdisplay_validate_sequence(start_sequence, len, self->two_byte_sequence_length, VR_QSTR_start_sequence);
    float frame_ms = seconds_per_frame * 1000.0f;
    if (!(frame_ms >= 0.0f && frame_ms < 4294967040.0f)) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q out of range"), VR_QSTR_seconds_per_frame);
    }
    // The copy is made before the old sequence is freed, so a failed allocation leaves the display
    // as it was. The new sequence is used from the next start_update on.
    const uint8_t *copy = copy_sequence(start_sequence, len);
    free_sequence(&self->start_sequence);
    self->start_sequence = copy;
    self->start_sequence_len = (uint16_t)len;
    self->milliseconds_per_frame = (uint32_t)frame_ms;
}

// Meant to be called often: it returns at once when no update runs, and otherwise ends the update
// as soon as the panel is done.
void epaperdisplay_epaperdisplay_background(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!self->refreshing) {
        return;
    }
    bool over;
    if (has_busy_pin(self)) {
        over = !busy_now(self);
    } else {
        // Without a busy line the update counts as over once refresh_time has passed since the
        // core's last_refresh.
        over = supervisor_ticks_ms64() - self->core.last_refresh > self->refresh_time;
    }
    if (over) {
        end_update(self);
    }
}

void epaperdisplay_epaperdisplay_reset(epaperdisplay_epaperdisplay_obj_t *self) {
    // The program's groups go with its heap and the terminal comes back (freed
    // from them if it was in one); the panel keeps its picture until the
    // supervisor or the next program draws the terminal.
    displayio_reset_root_group(&self->core);
    self->core.full_refresh = true;
}

void release_epaperdisplay(epaperdisplay_epaperdisplay_obj_t *self) {
    // A running update is closed first, while the busy pin and the stop sequence it needs still
    // exist.
    if (self->refreshing) {
        wait_for_busy(self);
        supervisor_disable_tick();
        self->refreshing = false;
        (void)send_command_sequence(self, false, self->stop_sequence, self->stop_sequence_len);
    }
    displayio_display_core_set_root_group(&self->core, nullptr);
    if (has_busy_pin(self)) {
        // Read before deinit, so the pin is still known when it is reset.
        const mcu_pin_obj_t *pin = self->busy.pin;
        common_hal_digitalio_digitalinout_deinit(&self->busy);
        common_hal_reset_pin(pin);
        self->busy.base.type = &vr_type_NoneType;
    }
    free_sequence(&self->start_sequence);
    free_sequence(&self->stop_sequence);
    free_sequence(&self->refresh_sequence);
    // Zero lengths go with the null pointers: a later send would find nothing to walk.
    self->start_sequence_len = self->stop_sequence_len = self->refresh_sequence_len = 0;
}

// Reports the shown group and the bus object to the garbage collector, which would otherwise not
// learn of them from this record. Objects outside its heap are skipped.
void epaperdisplay_epaperdisplay_collect_ptrs(epaperdisplay_epaperdisplay_obj_t *self) {
    if (self->core.current_group != nullptr && gc_ptr_on_heap(self->core.current_group)) {
        gc_collect_ptr(self->core.current_group);
    }
    if (self->bus.bus != VR_OBJ_NULL && gc_ptr_on_heap(VR_OBJ_TO_PTR(self->bus.bus))) {
        gc_collect_ptr(VR_OBJ_TO_PTR(self->bus.bus));
    }
}

// Gives the milliseconds after which to call again, or 0 when nothing is waiting. A refused
// refresh gives 1, so it is retried almost at once.
uint32_t maybe_refresh_epaperdisplay(void) {
    if (displays[0].base.type != &epaperdisplay_epaperdisplay_type) {
        return 0;
    }
    epaperdisplay_epaperdisplay_obj_t *self = &displays[0].epaperdisplay;
    // Only the supervisor's own picture (the terminal) is drawn after a
    // program; a program's scene went with its heap.
    if (self->core.current_group == nullptr || self->core.current_group != displayio_terminal_group()) {
        return 0;
    }
    uint32_t wait = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(self);
    if (wait != 0) {
        return wait;
    }
    return common_hal_epaperdisplay_epaperdisplay_refresh(self) ? 0 : 1;
}
