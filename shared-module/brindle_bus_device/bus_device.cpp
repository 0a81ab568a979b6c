/*
 * Lets several devices share one I2C or SPI bus by taking the bus's lock before use and giving it
 * back afterwards. Calls to the bus go through Python method lookup. For SPI, enter locks,
 * configures and then selects the chip, and exit undoes this in reverse order, so the two must be
 * paired. For I2C, lock and unlock are separate calls, and the probe uses both around a single bus
 * call.
 */
#include "shared-module/brindle_bus_device/bus_device.h"

#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

namespace {

// vr_load_method fills two slots with what the call needs, so a call without arguments needs no
// more; callers with arguments append them from dest[2].
vr_obj_t call0(vr_obj_t obj, qstr name) {
    vr_obj_t dest[2];
    vr_load_method(obj, name, dest);
    return vr_call_method_n_kw(0, 0, dest);
}

bool try_lock(vr_obj_t bus) { return vr_obj_is_true(call0(bus, VR_QSTR_try_lock)); }

// Takes the pin level, not "selected or not": callers have already applied the device's polarity.
// A device without a chip select passes None and nothing happens.
void set_cs(vr_obj_t cs, bool value) {
    if (cs == vr_const_none) {
        return;
    }
    vr_store_attr(cs, VR_QSTR_value, VR_OBJ_NEW_BOOL(value));
}

}  // namespace

void common_hal_brindle_bus_device_i2cdevice_construct(brindle_bus_device_i2cdevice_obj_t *self, vr_obj_t i2c,
                                                       uint8_t device_address) {
    self->i2c = i2c;
    self->device_address = device_address;
}

void common_hal_brindle_bus_device_i2cdevice_lock(brindle_bus_device_i2cdevice_obj_t *self) {
    while (!try_lock(self->i2c)) {
        // Someone else holds the bus: let background work run (it may be
        // what releases it), and give up when the user interrupts.
        if (vr_hal_is_interrupted()) {
            return;
        }
        vr_run_background_callbacks();
    }
}

void common_hal_brindle_bus_device_i2cdevice_unlock(brindle_bus_device_i2cdevice_obj_t *self) {
    call0(self->i2c, VR_QSTR_unlock);
}

void common_hal_brindle_bus_device_i2cdevice_probe_for_device(brindle_bus_device_i2cdevice_obj_t *self) {
    common_hal_brindle_bus_device_i2cdevice_lock(self);
    vr_obj_t dest[3];
    vr_load_method(self->i2c, VR_QSTR_probe, dest);
    dest[2] = VR_OBJ_NEW_SMALL_INT(self->device_address);
    // The bus is released before an error leaves, so the caller may retry.
    nlr_buf_t nlr;
    vr_obj_t found = vr_const_false;
    // nlr_push returns 0 on the first pass and non-zero when an exception jumps back here. The
    // normal path must pop the handler before leaving the block.
    if (nlr_push(&nlr) == 0) {
        found = vr_call_method_n_kw(1, 0, dest);
        nlr_pop();
    } else {
        common_hal_brindle_bus_device_i2cdevice_unlock(self);
        nlr_jump(nlr.ret_val);
    }
    common_hal_brindle_bus_device_i2cdevice_unlock(self);
    // Tested after the unlock, so this ValueError also leaves the bus free. Address 60 is reported
    // as 0x3c.
    if (!vr_obj_is_true(found)) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("No I2C device at address: 0x%x"), self->device_address);
    }
}

// Nothing is sent here; the settings reach the bus at each enter, so devices with different speeds
// or modes can share it.
void common_hal_brindle_bus_device_spidevice_construct(brindle_bus_device_spidevice_obj_t *self, vr_obj_t spi,
                                                       vr_obj_t cs, bool cs_active_value, uint32_t baudrate,
                                                       uint8_t polarity, uint8_t phase, uint8_t extra_clocks) {
    self->spi = spi;
    self->chip_select = cs;
    self->cs_active_value = cs_active_value;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
}

vr_obj_t common_hal_brindle_bus_device_spidevice_enter(brindle_bus_device_spidevice_obj_t *self) {
    while (!try_lock(self->spi)) {
        vr_handle_pending(true);
        vr_run_background_callbacks();
    }
    // Two slots for the method, then four keyword name and value pairs.
    vr_obj_t dest[2 + 8];
    vr_load_method(self->spi, VR_QSTR_configure, dest);
    dest[2] = VR_OBJ_NEW_QSTR(VR_QSTR_baudrate);
    dest[3] = vr_obj_new_int_from_uint(self->baudrate);
    dest[4] = VR_OBJ_NEW_QSTR(VR_QSTR_polarity);
    dest[5] = VR_OBJ_NEW_SMALL_INT(self->polarity);
    dest[6] = VR_OBJ_NEW_QSTR(VR_QSTR_phase);
    dest[7] = VR_OBJ_NEW_SMALL_INT(self->phase);
    dest[8] = VR_OBJ_NEW_QSTR(VR_QSTR_bits);
    dest[9] = VR_OBJ_NEW_SMALL_INT(8);
    vr_call_method_n_kw(0, 4, dest);
    // Selected after configure, so the clock settings do not change while the device is listening.
    set_cs(self->chip_select, self->cs_active_value);
    return self->spi;
}

void common_hal_brindle_bus_device_spidevice_exit(brindle_bus_device_spidevice_obj_t *self) {
    set_cs(self->chip_select, !self->cs_active_value);
    if (self->extra_clocks > 0) {
        uint8_t ff = 0xFF;
        vr_obj_t buf = vr_obj_new_bytes(&ff, 1);
        // Rounds clocks up to whole bytes: 1 to 8 give one byte, 9 gives two, 255 gives 32. They
        // go out after deselection.
        unsigned n = (self->extra_clocks + 7u) / 8u;
        for (unsigned i = 0; i < n; ++i) {
            vr_obj_t dest[3];
            vr_load_method(self->spi, VR_QSTR_write, dest);
            dest[2] = buf;
            vr_call_method_n_kw(1, 0, dest);
        }
    }
    // Unlocked last, so no other user of the lock can come between deselection and the extra
    // clocks.
    call0(self->spi, VR_QSTR_unlock);
}
