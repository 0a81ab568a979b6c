/*
 * Carries display commands and data over a shared SPI bus. A caller gets the bus with
 * begin_transaction, sends any number of blocks, and gives it back with end_transaction; the SPI
 * lock is held and chip select is low in between. If begin_transaction returns false nothing is
 * held, and neither of the other two may follow. Display code reaches these functions through
 * fourwire_bus_ops, while the reset hook lets the bus go on working after the program's heap is
 * gone.
 */
#include "shared-module/fourwire/FourWire.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

fourwire_fourwire_obj_t *as_fourwire(vr_obj_t o) { return VR_OBJ_CAST(fourwire_fourwire_obj_t, o); }

// A line that was not given is None and is skipped here, so callers need no test of their own.
void drive(vr_obj_t line, bool value) {
    if (line != vr_const_none) {
        (void)common_hal_digitalio_digitalinout_set_value(VR_OBJ_CAST(digitalio_digitalinout_obj_t, line), value);
    }
}

void busy_wait_us(uint32_t us) {
    // The pulses are 1 us to a few ms long: the interruptible delay serves,
    // rounded up to whole milliseconds.
    vr_hal_delay_ms(us < 1000 ? 1 : us / 1000);
}

void release_line(vr_obj_t *line, bool owned) {
    if (owned) {
        displayio_release_output(line);
    }
    *line = vr_const_none;
}

}  // namespace

// The entries are matched by position and must stay in the member order of
// displayio_display_bus_ops_t.
const displayio_display_bus_ops_t fourwire_bus_ops = {
    common_hal_fourwire_fourwire_reset,           common_hal_fourwire_fourwire_bus_free,
    common_hal_fourwire_fourwire_begin_transaction, common_hal_fourwire_fourwire_send,
    common_hal_fourwire_fourwire_end_transaction, fourwire_fourwire_collect_ptrs,
};

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, vr_obj_t command,
                                            vr_obj_t chip_select, vr_obj_t reset, uint32_t baudrate, uint8_t polarity,
                                            uint8_t phase) {
    self->bus = spi;
    self->frequency = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->command = command;
    self->chip_select = chip_select;
    self->reset = reset;
    // Each line that was given is marked as owned, so deinit releases exactly those.
    self->own_command = command != vr_const_none;
    self->own_chip_select = chip_select != vr_const_none;
    self->own_reset = reset != vr_const_none;
    // Idle levels: data, deselected, out of reset.
    for (vr_obj_t line : {command, reset, chip_select}) {
        if (line != vr_const_none) {
            (void)common_hal_digitalio_digitalinout_switch_to_output(VR_OBJ_CAST(digitalio_digitalinout_obj_t, line),
                                                                     true, DRIVE_MODE_PUSH_PULL);
            // The bus outlives the program: its lines survive the pin reset.
            displayio_keep_output(line);
        }
    }
    // The pulse comes last because the lines must first be outputs at their idle levels. Without a
    // reset line this does nothing.
    common_hal_fourwire_fourwire_reset(VR_OBJ_FROM_PTR(self));
}

void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self) {
    // An SPI record held inside this object is closed with it; one that lives elsewhere is merely
    // let go. The null bus then makes bus_free and begin_transaction return false.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    self->bus = nullptr;
    release_line(&self->command, self->own_command);
    release_line(&self->chip_select, self->own_chip_select);
    release_line(&self->reset, self->own_reset);
}

bool common_hal_fourwire_fourwire_reset(vr_obj_t self_in) {
    fourwire_fourwire_obj_t *self = as_fourwire(self_in);
    if (self->reset == vr_const_none) {
        return false;
    }
    drive(self->reset, false);
    busy_wait_us(1000);
    drive(self->reset, true);
    busy_wait_us(1000);
    return true;
}

bool common_hal_fourwire_fourwire_bus_free(vr_obj_t self_in) {
    fourwire_fourwire_obj_t *self = as_fourwire(self_in);
    // Taking the lock is the test, and it is given back at once. A true result holds for that
    // moment only, so begin_transaction can still fail afterwards.
    if (self->bus == nullptr || !common_hal_busio_spi_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_spi_unlock(self->bus);
    return true;
}

bool common_hal_fourwire_fourwire_begin_transaction(vr_obj_t self_in) {
    fourwire_fourwire_obj_t *self = as_fourwire(self_in);
    if (self->bus == nullptr || !common_hal_busio_spi_try_lock(self->bus)) {
        return false;
    }
    // A caller that gets false will not call end_transaction, so the lock must be returned here.
    // Chip select falls after the bus is configured, so the panel does not see the clock settings
    // change while selected.
    if (!common_hal_busio_spi_configure(self->bus, self->frequency, self->polarity, self->phase, 8)) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    drive(self->chip_select, false);
    return true;
}

void common_hal_fourwire_fourwire_send(vr_obj_t self_in, display_byte_type_t byte_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t data_length) {
    fourwire_fourwire_obj_t *self = as_fourwire(self_in);
    if (self->command == vr_const_none) {
        // 9-bit mode: each byte goes out behind its D/C bit, msb first, as
        // one continuous bit stream packed into bytes.
        uint8_t out[64];
        size_t n = 0;
        uint32_t acc = 0;
        unsigned bits = 0;
        for (uint32_t i = 0; i < data_length; ++i) {
            // At most 7 bits are left over from the previous byte, so acc holds 16 bits at most.
            // Data byte 0xA5 gives the nine bits 0x1A5: 0xD2 goes out, and one bit, a 1, waits for
            // the next byte.
            acc = (acc << 9) | ((byte_type == DISPLAY_DATA ? 1u : 0u) << 8) | data[i];
            bits += 9;
            while (bits >= 8) {
                out[n++] = (uint8_t)(acc >> (bits - 8));
                bits -= 8;
                // Flushing as soon as the buffer fills keeps n below 64 after the loop, which
                // leaves room for the last partial byte.
                if (n == sizeof out) {
                    (void)common_hal_busio_spi_write(self->bus, out, n);
                    n = 0;
                }
            }
            acc &= (1u << bits) - 1;
        }
        // The leftover bits move to the top of a final byte with zeros behind them; the single 1
        // from above becomes 0x80.
        if (bits > 0) {
            out[n++] = (uint8_t)(acc << (8 - bits));
        }
        if (n > 0) {
            (void)common_hal_busio_spi_write(self->bus, out, n);
        }
        // The padding is not a whole 9-bit unit. Raising chip select ends it, so the next send
        // starts on a fresh unit.
        if (self->chip_select != vr_const_none) {
            drive(self->chip_select, true);
            drive(self->chip_select, false);
        }
        return;
    }
    drive(self->command, byte_type == DISPLAY_DATA);
    if (chip_select == CHIP_SELECT_TOGGLE_EVERY_BYTE) {
        for (uint32_t i = 0; i < data_length; ++i) {
            (void)common_hal_busio_spi_write(self->bus, &data[i], 1);
            if (self->chip_select != vr_const_none) {
                drive(self->chip_select, true);
                drive(self->chip_select, false);
            }
        }
    } else {
        (void)common_hal_busio_spi_write(self->bus, data, data_length);
    }
}

void common_hal_fourwire_fourwire_end_transaction(vr_obj_t self_in) {
    fourwire_fourwire_obj_t *self = as_fourwire(self_in);
    // Deselect before unlocking, or the next user of the SPI bus could clock its bytes into this
    // panel.
    drive(self->chip_select, true);
    common_hal_busio_spi_unlock(self->bus);
}

void fourwire_fourwire_reset(fourwire_fourwire_obj_t *self) {
    if (self->bus != nullptr && self->bus != &self->inline_bus && gc_ptr_on_heap(self->bus)) {
        // The program's heap is about to go: the SPI record moves into the
        // bus slot and the heap copy is left deinitialised.
        memcpy(&self->inline_bus, self->bus, sizeof(self->inline_bus));
        self->bus->spi_device = nullptr;
        self->bus = &self->inline_bus;
        // The lock state was copied with the record; a lock the program still held would block
        // every later transaction.
        common_hal_busio_spi_reset_lock(self->bus);
    }
}

void fourwire_fourwire_collect_ptrs(vr_obj_t self_in) {
    fourwire_fourwire_obj_t *self = as_fourwire(self_in);
    if (gc_ptr_on_heap(self->bus)) {
        gc_collect_ptr(self->bus);
    }
}
