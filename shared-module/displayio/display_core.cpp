/*
 * Runs a display's refresh from the scene's changed areas to bytes on the bus. The core record
 * holds the pixel format, the rotation and the root group; the bus record holds the transport
 * functions and the controller's addressing scheme. A refresh claims the core, collects the areas,
 * clips them to whole bytes, and cuts them into bands that fit a small stack buffer. Each band is
 * filled by the group tree, addressed with window commands and sent in its own transaction.
 * Finishing clears the change state and releases the core, so each successful start needs a
 * finish.
 */
#include "shared-module/displayio/display_core.h"

#include <cstring>

#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word) {
    memset(&self->colorspace, 0, sizeof(self->colorspace));
    self->colorspace.depth = (uint8_t)color_depth;
    self->colorspace.grayscale = grayscale;
    // A 4-bit display shifts the 8-bit luma right by 4, a 1-bit display by 7; from 8 bits up
    // nothing is shifted.
    self->colorspace.grayscale_bit = (uint8_t)(color_depth >= 8 ? 0 : 8 - color_depth);
    self->colorspace.pixels_in_byte_share_row = pixels_in_byte_share_row;
    // Zero would make the cell size zero, and the clipping and window code divide by it.
    self->colorspace.bytes_per_cell = bytes_per_cell == 0 ? 1 : bytes_per_cell;
    self->colorspace.reverse_pixels_in_byte = reverse_pixels_in_byte;
    self->colorspace.reverse_bytes_in_word = reverse_bytes_in_word;
    self->colorspace.dither = false;
    self->current_group = nullptr;
    self->last_refresh = 0;
    self->full_refresh = false;
    self->refresh_in_progress = false;
    self->width = width;
    self->height = height;
    // Has to come last: it reads width, height and current_group, and it also sets full_refresh,
    // so the first refresh draws the whole panel.
    displayio_display_core_set_rotation(self, rotation);
}

void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation) {
    rotation %= 360;
    // The remainder keeps the sign of its operand, so -90 stays -90 above and becomes 270 here.
    if (rotation < 0) {
        rotation += 360;
    }
    self->rotation = (uint16_t)rotation;
    self->transform = null_transform;
    bool transposed = false;
    switch (rotation) {
        case 0: break;
        case 180:
            self->transform.mirror_x = true;
            self->transform.mirror_y = true;
            break;
        case 270:
            self->transform.transpose_xy = true;
            self->transform.mirror_y = true;
            transposed = true;
            break;
        // Takes 90 degrees, and also any angle that isn't a multiple of 90.
        default:
            self->transform.transpose_xy = true;
            self->transform.mirror_x = true;
            transposed = true;
            break;
    }
    // width and height keep the unrotated size; only area follows the rotation. A 320 x 240 panel
    // at 90 degrees gets an area of 240 x 320.
    self->area = {0, 0, (int16_t)(transposed ? self->height : self->width),
                  (int16_t)(transposed ? self->width : self->height), nullptr};
    // A mirrored axis starts at its far edge and walks backwards, hence the origin at the
    // exclusive end and a step of -1.
    if (self->transform.mirror_x) {
        self->transform.x = (uint16_t)self->area.x2;
        self->transform.dx = -1;
    }
    if (self->transform.mirror_y) {
        self->transform.y = (uint16_t)self->area.y2;
        self->transform.dy = -1;
    }
    self->transform.width = (uint16_t)self->area.x2;
    self->transform.height = (uint16_t)self->area.y2;
    // A group that is already attached was laid out for the old rotation and needs the new
    // transform.
    if (self->current_group != nullptr) {
        displayio_group_update_transform(self->current_group, &self->transform);
    }
    self->full_refresh = true;
}

// Both refusals come before any change, so on false the old root is still attached and shown.
// Setting the current root again succeeds without asking for a redraw. A null root detaches the
// scene.
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group) {
    if (root_group == self->current_group) {
        return true;
    }
    if (root_group != nullptr && root_group->in_group) {
        return false;
    }
    // The display transform has scale 1: the root's own scales must fit.
    if (root_group != nullptr && displayio_group_accumulated_scale(root_group) > DISPLAYIO_MAX_SCALE) {
        return false;
    }
    if (self->current_group != nullptr) {
        // The outgoing root loses its transform and its in_group mark, which lets it be placed in
        // another group or on a display again.
        displayio_group_update_transform(self->current_group, nullptr);
        self->current_group->in_group = false;
    }
    if (root_group != nullptr) {
        displayio_group_update_transform(root_group, &self->transform);
        root_group->in_group = true;
    }
    self->current_group = root_group;
    self->full_refresh = true;
    return true;
}

// The flag stops a second refresh from starting inside the first, which could otherwise happen
// through the callback run between bands. On false the caller must not call finish.
bool displayio_display_core_start_refresh(displayio_display_core_t *self) {
    if (self->refresh_in_progress) {
        return false;
    }
    self->refresh_in_progress = true;
    self->last_refresh = supervisor_ticks_ms64();
    return true;
}

void displayio_display_core_finish_refresh(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        displayio_group_finish_refresh(self->current_group);
    }
    self->full_refresh = false;
    self->refresh_in_progress = false;
    // Overwrites the start time, so frame pacing counts from the end of a refresh.
    self->last_refresh = supervisor_ticks_ms64();
}

// Paces refreshes requested by a caller. True means refresh now; false means the caller came too
// late and this frame is skipped.
bool displayio_display_core_wait_for_frame(displayio_display_core_t *self, uint64_t *last_refresh_call,
                                           uint32_t target_ms_per_frame, uint32_t maximum_ms_per_real_frame) {
    // The largest value switches pacing off, and then last_refresh_call is left untouched as well.
    if (target_ms_per_frame == 0xFFFFFFFF) {
        return true;
    }
    uint64_t now = supervisor_ticks_ms64();
    uint64_t since_refresh = now - self->last_refresh;
    if (maximum_ms_per_real_frame != 0xFFFFFFFF && since_refresh > maximum_ms_per_real_frame) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("Below minimum frame rate"));
    }
    uint64_t since_call = now - *last_refresh_call;
    *last_refresh_call = now;
    // With a target of 50 ms, a call 60 ms after the previous one is dropped. The call time is
    // already stored, so a prompt next call is measured from this one.
    if (since_call > target_ms_per_frame) {
        return false;  // behind: this frame is dropped
    }
    // Waits for the next multiple of the frame time since the last refresh: 120 ms after it with a
    // 50 ms target, 20 ms of the current frame are gone and 30 remain.
    uint64_t wait = target_ms_per_frame - (since_refresh % target_ms_per_frame);
    while (supervisor_ticks_ms64() - *last_refresh_call < wait) {
        // Background work continues during the wait. An interrupt ends the wait early, and the
        // result is still true.
        background_callback_run_all();
        if (vr_hal_is_interrupted()) {
            break;
        }
    }
    return true;
}

// Cuts an area to the display and, below 8 bits per pixel, widens it to whole cells, because a
// byte can't be sent in part. Returns false when nothing of it is on the display.
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped) {
    if (!displayio_area_compute_overlap(area, &self->area, clipped)) {
        return false;
    }
    const _displayio_colorspace_t *cs = &self->colorspace;
    if (cs->depth < 8 && cs->depth > 0) {
        // Pixels per cell along the packed axis. At 1 bit and one byte per cell that is 8, so a
        // range of 3..13 becomes 0..16.
        int16_t cell = (int16_t)((8 / cs->depth) * cs->bytes_per_cell);
        int16_t *lo = cs->pixels_in_byte_share_row ? &clipped->x1 : &clipped->y1;
        int16_t *hi = cs->pixels_in_byte_share_row ? &clipped->x2 : &clipped->y2;
        *lo = (int16_t)(*lo - *lo % cell);
        if (*hi % cell != 0) {
            *hi = (int16_t)(*hi + cell - *hi % cell);
        }
    }
    return true;
}

bool displayio_display_core_fill_area(displayio_display_core_t *self, displayio_area_t *area, uint32_t *mask,
                                      uint32_t *buffer) {
    // Without a root the buffer keeps what the caller put there; the refresh loop zeroes it first.
    if (self->current_group == nullptr) {
        return false;
    }
    return displayio_group_fill_area(self->current_group, &self->colorspace, area, mask, buffer);
}

const displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self) {
    // A full refresh replaces the list of changes with the one display area. Its link is cleared
    // so that the list ends there.
    if (self->full_refresh) {
        self->area.next = nullptr;
        return &self->area;
    }
    if (self->current_group == nullptr) {
        return nullptr;
    }
    return displayio_group_get_refresh_areas(self->current_group, nullptr);
}

// ---- the bus record ----

void displayio_display_bus_construct(displayio_display_bus_t *self, vr_obj_t bus,
                                     const displayio_display_bus_ops_t *ops, uint16_t ram_width, uint16_t ram_height,
                                     int16_t colstart, int16_t rowstart, uint16_t column_command, uint16_t row_command,
                                     uint16_t set_current_column_command, uint16_t set_current_row_command,
                                     bool data_as_commands, bool always_toggle_chip_select, bool SH1107_addressing,
                                     bool address_little_endian) {
    self->bus = bus;
    // Without ops the function pointers keep their old values, and the null checks further down
    // then depend on the record having been zeroed beforehand.
    if (ops != nullptr) {
        self->bus_reset = ops->bus_reset;
        self->bus_free = ops->bus_free;
        self->begin_transaction = ops->begin_transaction;
        self->send = ops->send;
        self->end_transaction = ops->end_transaction;
        self->collect_ptrs = ops->collect_ptrs;
    }
    // Not part of ops: a bus that needs a flush must have it set after this call, or it is lost.
    self->flush = nullptr;
    self->ram_width = ram_width;
    self->ram_height = ram_height;
    self->colstart = colstart;
    self->rowstart = rowstart;
    self->column_command = column_command;
    self->row_command = row_command;
    self->set_current_column_command = set_current_column_command;
    self->set_current_row_command = set_current_row_command;
    self->data_as_commands = data_as_commands;
    self->always_toggle_chip_select = always_toggle_chip_select;
    self->SH1107_addressing = SH1107_addressing;
    self->address_little_endian = address_little_endian;
}

// On false no transaction is open, so the caller must neither send nor end one.
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self) {
    if (self->bus == VR_OBJ_NULL || self->begin_transaction == nullptr) {
        return false;
    }
    return self->begin_transaction(self->bus);
}

void displayio_display_bus_end_transaction(displayio_display_bus_t *self) { self->end_transaction(self->bus); }

// A missing bus counts as free; it is displayio_display_bus_begin_transaction that then turns the
// work away.
bool displayio_display_bus_is_free(displayio_display_bus_t *self) {
    if (self->bus == VR_OBJ_NULL || self->bus_free == nullptr) {
        return true;
    }
    return self->bus_free(self->bus);
}

namespace {

// Parameters of a window command: start and inclusive end, one or two bytes each.
size_t put_window(uint8_t *buf, uint16_t start, uint16_t end_inclusive, uint16_t ram_size, bool little_endian) {
    // The RAM size, not the coordinate, decides the width, so a controller gets the same format
    // each time. An end of 319 in a 320-column RAM goes out as 01 3F, or 3F 01 in little-endian
    // order.
    if (ram_size <= 255) {
        buf[0] = (uint8_t)start;
        buf[1] = (uint8_t)end_inclusive;
        return 2;
    }
    uint8_t hi_s = (uint8_t)(start >> 8), lo_s = (uint8_t)start;
    uint8_t hi_e = (uint8_t)(end_inclusive >> 8), lo_e = (uint8_t)end_inclusive;
    buf[0] = little_endian ? lo_s : hi_s;
    buf[1] = little_endian ? hi_s : lo_s;
    buf[2] = little_endian ? lo_e : hi_e;
    buf[3] = little_endian ? hi_e : lo_e;
    return 4;
}

void send_window(displayio_display_bus_t *self, display_chip_select_behavior_t cs, uint16_t command,
                 uint16_t set_current, const uint8_t *params, size_t n_params) {
    if (!displayio_display_bus_begin_transaction(self)) {
        return;
    }
    // Room for the command byte and the four parameter bytes put_window can produce.
    uint8_t buf[5];
    buf[0] = (uint8_t)command;
    memcpy(buf + 1, params, n_params);
    // Such controllers take parameters as command bytes too, so everything goes in one send.
    if (self->data_as_commands) {
        self->send(self->bus, DISPLAY_COMMAND, cs, buf, (uint32_t)(n_params + 1));
    } else {
        self->send(self->bus, DISPLAY_COMMAND, cs, buf, 1);
        self->send(self->bus, DISPLAY_DATA, cs, buf + 1, (uint32_t)n_params);
    }
    displayio_display_bus_end_transaction(self);
    if (set_current != DISPLAY_NO_COMMAND) {
        if (!displayio_display_bus_begin_transaction(self)) {
            return;
        }
        uint8_t c = (uint8_t)set_current;
        self->send(self->bus, DISPLAY_COMMAND, cs, &c, 1);
        // The first half of the parameters is the start coordinate, which is all this command
        // needs: one byte of two, or two of four.
        self->send(self->bus, DISPLAY_DATA, cs, params, (uint32_t)(n_params / 2));
        displayio_display_bus_end_transaction(self);
    }
}

}  // namespace

void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *core,
                                                const displayio_area_t *area) {
    // Moves display coordinates to the place in controller RAM where the visible panel begins.
    uint16_t x1 = (uint16_t)(area->x1 + self->colstart);
    uint16_t x2 = (uint16_t)(area->x2 + self->colstart);
    uint16_t y1 = (uint16_t)(area->y1 + self->rowstart);
    uint16_t y2 = (uint16_t)(area->y2 + self->rowstart);
    const _displayio_colorspace_t *cs = &core->colorspace;
    // The controller addresses packed pixels by cell. Rows 16..24 with 8 rows to a byte become
    // 2..3; the division is exact when the area was aligned by displayio_display_core_clip_area.
    if (cs->depth < 8 && cs->depth > 0) {
        uint16_t cell = (uint16_t)((8 / cs->depth) * cs->bytes_per_cell);
        if (cs->pixels_in_byte_share_row) {
            x1 /= cell;
            x2 /= cell;
        } else {
            y1 /= cell;
            y2 /= cell;
        }
    }
    display_chip_select_behavior_t chip_select =
        (self->always_toggle_chip_select || self->data_as_commands) ? CHIP_SELECT_TOGGLE_EVERY_BYTE
                                                                    : CHIP_SELECT_UNTOUCHED;
    uint8_t params[4];
    size_t n;
    if (self->SH1107_addressing) {
        // Page addressing: the column goes as two nibble commands, the row
        // (already in pages) as one page command.
        if (displayio_display_bus_begin_transaction(self)) {
            // High nibble first, then low: column 0x25 is sent as 0x12 and 0x05.
            uint8_t col[2] = {(uint8_t)(0x10 | ((x1 >> 4) & 0x0F)), (uint8_t)(x1 & 0x0F)};
            self->send(self->bus, DISPLAY_COMMAND, chip_select, col, 2);
            displayio_display_bus_end_transaction(self);
        }
        if (displayio_display_bus_begin_transaction(self)) {
            // y1 was divided into cells above, so rows 24..32 at 8 rows per cell select page 3,
            // sent as 0xB3.
            uint8_t page = (uint8_t)(0xB0 | (y1 & 0x0F));
            self->send(self->bus, DISPLAY_COMMAND, chip_select, &page, 1);
            displayio_display_bus_end_transaction(self);
        }
        // No end coordinate exists in this mode, so a band may cover one page only; the refresh
        // loop keeps to that with its 8-row bands.
        return;
    }
    // Areas have exclusive ends and the controller expects inclusive ones, hence the -1.
    n = put_window(params, x1, (uint16_t)(x2 - 1), self->ram_width, self->address_little_endian);
    send_window(self, chip_select, self->column_command, self->set_current_column_command, params, n);
    n = put_window(params, y1, (uint16_t)(y2 - 1), self->ram_height, self->address_little_endian);
    send_window(self, chip_select, self->row_command, self->set_current_row_command, params, n);
}

// ---- the refresh loop ----

void (*displayio_refresh_finished_hook)(void) = nullptr;

// Returns false if the bus is busy or a refresh is already running, with the change state
// untouched. Otherwise it goes through to the finish and returns true, even when there was nothing
// to draw.
bool displayio_display_refresh_bus_panel(displayio_display_core_t *core, displayio_display_bus_t *bus,
                                         uint8_t write_ram_command, void (*yield)(void)) {
    if (!displayio_display_bus_is_free(bus)) {
        return false;  // the next background step retries
    }
    if (!displayio_display_core_start_refresh(core)) {
        return false;
    }
    const displayio_area_t *areas = displayio_display_core_get_refresh_areas(core);
    const _displayio_colorspace_t *cs = &core->colorspace;
    uint32_t depth = cs->depth == 0 ? 16 : cs->depth;
    // Pixels that fit one 32-bit word (24-bit pixels: one, with room to spare).
    uint32_t pixels_per_word = depth >= 32 ? 1 : 32 / depth;
    // The buffer is 128 words, so a band holds 256 pixels at 16 bits and 4096 at 1 bit.
    uint32_t pixels_per_buffer_max = DISPLAYIO_BUFFER_WORDS * pixels_per_word;
    if (depth == 24) {
        // 24-bit pixels are sent as three bytes each, so 170 of them fit, using 510 of the 512
        // bytes.
        pixels_per_buffer_max = DISPLAYIO_BUFFER_WORDS * 4 / 3;
    }
    // Rows that share one byte (vertical packing) or columns (horizontal):
    // a band always holds whole cells.
    uint32_t cell = depth < 8 ? (8 / depth) * (cs->bytes_per_cell == 0 ? 1 : cs->bytes_per_cell) : 1;
    uint32_t buffer[DISPLAYIO_BUFFER_WORDS];
    // Enough for one bit per pixel in the densest case: 4096 pixels take 128 words, and one word
    // is spare.
    uint32_t mask[DISPLAYIO_BUFFER_WORDS * 32 / 32 + 1];
    static_assert(sizeof(buffer) == 512, "the band buffer is 512 bytes");
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        displayio_area_t clipped;
        if (!displayio_display_core_clip_area(core, a, &clipped)) {
            continue;
        }
        uint32_t width = displayio_area_width(&clipped);
        uint32_t height = displayio_area_height(&clipped);
        uint32_t rows, cols;
        if (bus->SH1107_addressing) {
            // One page per band, since the region setup sends a single page number.
            rows = 8;
            cols = width;
        } else if (width * height <= pixels_per_buffer_max) {
            rows = height;
            cols = width;
        } else {
            // As many full rows as fit. At 1 bit with vertical packing and a width of 300, 4096 /
            // 300 gives 13 rows, cut to 8 below so that no byte is split between bands.
            rows = pixels_per_buffer_max / width;
            if (depth < 8 && !cs->pixels_in_byte_share_row) {
                rows -= rows % cell;
            }
            cols = width;
            if (rows == 0) {
                // A panel too wide for even one row (or one byte of rows) in
                // the buffer: the band is narrowed instead of the buffer grown.
                rows = (depth < 8 && !cs->pixels_in_byte_share_row) ? cell : 1;
                // On a panel 320 wide at 16 bits not even one row fits, so each row goes out as
                // bands of 256 and 64 pixels.
                cols = pixels_per_buffer_max / rows;
                if (depth < 8 && cs->pixels_in_byte_share_row) {
                    cols -= cols % cell;
                }
            }
        }
        if (rows * cols > pixels_per_buffer_max) {
            // The SH1107 layout of 8 rows of a very wide panel: narrow it too.
            cols = pixels_per_buffer_max / rows;
        }
        bool abandon = false;
        for (uint32_t y = 0; y < height && !abandon; y += rows) {
            for (uint32_t x = 0; x < width && !abandon; x += cols) {
                // The last band in each direction is shortened to what is left of the area.
                displayio_area_t band = {(int16_t)(clipped.x1 + x), (int16_t)(clipped.y1 + y),
                                         (int16_t)(clipped.x1 + x + (width - x < cols ? width - x : cols)),
                                         (int16_t)(clipped.y1 + y + (height - y < rows ? height - y : rows)), nullptr};
                uint32_t size = displayio_area_size(&band);
                // Below 8 bits the pixel count is divided by the pixels per byte: 4096 pixels at 1
                // bit make 512 bytes.
                uint32_t bytes = depth >= 8 ? size * (depth / 8) : size / (8 / depth);
                // Both are reused for each band. Old mask bits would affect how the next band is
                // filled, and pixels that no layer draws must go out as zero.
                memset(mask, 0, sizeof(mask));
                memset(buffer, 0, sizeof(buffer));
                displayio_display_core_fill_area(core, &band, mask, buffer);
                // Opens and closes its own transactions, so it has to come before the one for the
                // pixel data.
                displayio_display_bus_set_region_to_update(bus, core, &band);
                if (!displayio_display_bus_begin_transaction(bus)) {
                    // Stops the remaining bands of this area. The finish below still runs, so the
                    // core doesn't stay claimed.
                    abandon = true;
                    break;
                }
                if (!bus->data_as_commands) {
                    bus->send(bus->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &write_ram_command, 1);
                }
                bus->send(bus->bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, (const uint8_t *)buffer, bytes);
                displayio_display_bus_end_transaction(bus);
                // Called between transactions, when the bus isn't held by this refresh.
                if (yield != nullptr) {
                    yield();
                }
            }
        }
        if (bus->flush != nullptr) {
            bus->flush(bus->bus);
        }
    }
    bool sent = areas != nullptr;
    displayio_display_core_finish_refresh(core);
    // Runs after the finish, so the core is free again by the time the hook is called, and only if
    // there were areas to refresh.
    if (sent && displayio_refresh_finished_hook != nullptr) {
        displayio_refresh_finished_hook();
    }
    return true;
}
