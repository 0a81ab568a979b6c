/*
 * Drives a display over I2C through the table of bus operations that the display code calls. A
 * transfer takes the I2C lock in begin_transaction, makes one or more sends, and gives the lock
 * back in end_transaction. The object either borrows the caller's I2C bus or, after
 * i2cdisplaybus_i2cdisplaybus_reset has moved a heap bus into it, uses its own inline copy.
 * Whether bus points to inline_bus therefore tells who owns the bus.
 */
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

i2cdisplaybus_i2cdisplaybus_obj_t *as_bus(vr_obj_t o) { return VR_OBJ_CAST(i2cdisplaybus_i2cdisplaybus_obj_t, o); }

}  // namespace

// The entries are matched by position, so their order must follow the fields of
// displayio_display_bus_ops_t.
const displayio_display_bus_ops_t i2cdisplaybus_bus_ops = {
    common_hal_i2cdisplaybus_i2cdisplaybus_reset,           common_hal_i2cdisplaybus_i2cdisplaybus_bus_free,
    common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction, common_hal_i2cdisplaybus_i2cdisplaybus_send,
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction, i2cdisplaybus_i2cdisplaybus_collect_ptrs,
};

void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self, busio_i2c_obj_t *i2c,
                                                      uint16_t device_address, vr_obj_t reset) {
    self->bus = i2c;
    self->address = device_address;
    self->reset = reset;
    if (reset != vr_const_none) {
        (void)common_hal_digitalio_digitalinout_switch_to_output(VR_OBJ_CAST(digitalio_digitalinout_obj_t, reset),
                                                                 true, DRIVE_MODE_PUSH_PULL);
        displayio_keep_output(reset);
        common_hal_i2cdisplaybus_i2cdisplaybus_reset(VR_OBJ_FROM_PTR(self));
    }
    bool found = false;
    // Probing needs the lock. If another user holds it, found stays false and the same error is
    // raised as for a missing device.
    if (common_hal_busio_i2c_try_lock(i2c)) {
        found = common_hal_busio_i2c_probe(i2c, (uint8_t)device_address);
        common_hal_busio_i2c_unlock(i2c);
    }
    if (!found) {
        // The reset output is released before raising, because construction does not complete.
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(self);
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Unable to find I2C Display at %x"), (unsigned)device_address);
    }
}

void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    // Only the inline copy belongs to this object; a borrowed bus is left running for its owner.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_i2c_deinit(self->bus);
    }
    self->bus = nullptr;
    displayio_release_output(&self->reset);
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(vr_obj_t self_in) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = as_bus(self_in);
    if (self->reset == vr_const_none) {
        return false;
    }
    digitalio_digitalinout_obj_t *d = VR_OBJ_CAST(digitalio_digitalinout_obj_t, self->reset);
    (void)common_hal_digitalio_digitalinout_set_value(d, false);
    // The reset line is active low, and this holds it down for a millisecond.
    vr_hal_delay_ms(1);
    (void)common_hal_digitalio_digitalinout_set_value(d, true);
    return true;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(vr_obj_t self_in) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = as_bus(self_in);
    // Taking the lock and giving it straight back is only a test; the bus may be taken again
    // before a transaction begins.
    if (self->bus == nullptr || !common_hal_busio_i2c_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_i2c_unlock(self->bus);
    return true;
}

bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(vr_obj_t self_in) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = as_bus(self_in);
    // On true the lock stays held until end_transaction. On false nothing is held, and
    // end_transaction must not be called.
    return self->bus != nullptr && common_hal_busio_i2c_try_lock(self->bus);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_send(vr_obj_t self_in, display_byte_type_t byte_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length) {
    (void)chip_select;
    i2cdisplaybus_i2cdisplaybus_obj_t *self = as_bus(self_in);
    // One I2C write per send. The frame is built in a bounded local buffer:
    // a band is at most 512 bytes; longer user sends go in several writes.
    uint8_t frame[2 * 64 + 1];
    if (byte_type == DISPLAY_DATA) {
        uint8_t big[513];
        uint32_t done = 0;
        // Each write repeats the control byte: 1000 bytes go out as writes of 513 and 489. As the
        // loop tests last, empty data still sends the control byte alone.
        do {
            uint32_t n = data_length - done > 512 ? 512 : data_length - done;
            big[0] = 0x40;
            memcpy(big + 1, data + done, n);
            (void)common_hal_busio_i2c_write(self->bus, self->address, big, n + 1);
            done += n;
        } while (done < data_length);
        return;
    }
    uint32_t done = 0;
    while (done < data_length) {
        size_t n = 0;
        // Each command byte takes two places, so a write holds at most 64 of them: 100 commands
        // become writes of 128 and 72 bytes. An empty command sends nothing.
        for (; done < data_length && n + 2 <= sizeof frame - 1; ++done) {
            frame[n++] = 0x80;
            frame[n++] = data[done];
        }
        (void)common_hal_busio_i2c_write(self->bus, self->address, frame, n);
    }
}

void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(vr_obj_t self_in) {
    common_hal_busio_i2c_unlock(as_bus(self_in)->bus);
}

void i2cdisplaybus_i2cdisplaybus_reset(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    // A heap bus is copied into this object so that the display can outlive the heap. A bus
    // already inline, or one outside the heap, stays where it is.
    if (self->bus != nullptr && self->bus != &self->inline_bus && gc_ptr_on_heap(self->bus)) {
        memcpy(&self->inline_bus, self->bus, sizeof(self->inline_bus));
        // Cleared only after the copy, so that the old object no longer refers to the device the
        // copy now uses.
        self->bus->i2c_device = nullptr;
        self->bus = &self->inline_bus;
        // The lock state was copied too, and a lock held at that moment would have no one left to
        // release it.
        common_hal_busio_i2c_reset_lock(self->bus);
    }
}

void i2cdisplaybus_i2cdisplaybus_collect_ptrs(vr_obj_t self_in) {
    busio_i2c_obj_t *bus = as_bus(self_in)->bus;
    // Only a bus on the heap needs marking; the inline copy is part of this object.
    if (gc_ptr_on_heap(bus)) {
        gc_collect_ptr(bus);
    }
}
