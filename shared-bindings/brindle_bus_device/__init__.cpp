// The brindle_bus_device package: I2CDevice and SPIDevice, also reachable as
// brindle_bus_device.i2c_device.I2CDevice and .spi_device.SPIDevice.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/brindle_bus_device/bus_device.h"

namespace {

// ---- I2CDevice ----

vr_obj_t i2cdevice_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // The position of each entry fixes its index in a: a[0] is the bus, a[1] the address, a[2] the
    // probe flag. Without VR_ARG_KW_ONLY, probe may also be given as a third positional argument.
    static const vr_arg_t allowed[] = {
        {VR_QSTR_i2c, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_device_address, VR_ARG_REQUIRED | VR_ARG_INT, {}},
        {VR_QSTR_probe, VR_ARG_BOOL, {.u_bool = true}},
    };
    vr_arg_val_t a[3];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, a);
    // The range check must come before the cast to uint8_t below. Without it 0x150 would be cut to
    // 0x50 and the object would talk to another device.
    vr_int_t addr = vr_arg_validate_int_range(a[1].u_int, 0, 0x7F, VR_QSTR_device_address);
    auto *self = vr_obj_malloc(brindle_bus_device_i2cdevice_obj_t, type);
    common_hal_brindle_bus_device_i2cdevice_construct(self, a[0].u_obj, (uint8_t)addr);
    // The probe works on the finished object, so it has to follow construct. With probe=False the
    // constructor returns without asking whether a device answers at the address.
    if (a[2].u_bool) {
        common_hal_brindle_bus_device_i2cdevice_probe_for_device(self);
    }
    return VR_OBJ_FROM_PTR(self);
}

// Takes the bus lock and hands back the device itself, so "with device as d" binds d to the same
// object. The transfer methods below take no lock of their own and rely on this one.
vr_obj_t i2cdevice_enter(vr_obj_t self) {
    common_hal_brindle_bus_device_i2cdevice_lock(VR_OBJ_CAST(brindle_bus_device_i2cdevice_obj_t, self));
    return self;
}
VR_DEFINE_CONST_FUN_OBJ_1(i2cdevice_enter_obj, i2cdevice_enter);

// The fixed count of four is self plus the exception type, value and traceback. The last three are
// ignored, and returning None lets an exception raised inside the with block travel on after the
// unlock.
vr_obj_t i2cdevice_exit(size_t n, const vr_obj_t *args) {
    (void)n;
    common_hal_brindle_bus_device_i2cdevice_unlock(VR_OBJ_CAST(brindle_bus_device_i2cdevice_obj_t, args[0]));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2cdevice_exit_obj, 4, 4, i2cdevice_exit);

// Marks an end argument the caller left out. Ordinary negative ends such as -1 count back from the
// end of the buffer, so the marker has to lie far outside any useful index.
constexpr vr_int_t NOT_GIVEN = -0x40000000;

// bus.<method>(address, buffers..., start=, end=...) with only the given ends.
vr_obj_t forward(brindle_bus_device_i2cdevice_obj_t *self, qstr method, size_t n_bufs, const vr_obj_t *bufs,
                 const qstr *kw_names, const vr_arg_val_t *kw_vals, size_t n_kwv) {
    // Room for the largest call: method and self, then the address with two buffers, then four
    // name and value pairs. That makes 2 + 3 + 8 = 13 slots, which write_then_readinto fills
    // exactly when both ends are given. Another buffer or keyword needs a larger array.
    vr_obj_t dest[2 + 3 + 2 * 4];
    // Fills dest[0] and dest[1] with the method and its self, which is why k starts at 2. The
    // lookup goes by name, so the bus may be any object that has the method.
    vr_load_method(self->i2c, method, dest);
    size_t k = 2;
    dest[k++] = VR_OBJ_NEW_SMALL_INT(self->device_address);
    for (size_t i = 0; i < n_bufs; ++i) {
        dest[k++] = bufs[i];
    }
    size_t n_kw = 0;
    // Keyword pairs must follow all the positional values. Start values default to 0 and are
    // therefore passed on, while a missing end is dropped so that the bus applies its own default.
    // For readinto(buf), only start=0 is sent and n_kw is 1; with end=4 added, it is 2.
    for (size_t i = 0; i < n_kwv; ++i) {
        if (kw_vals[i].u_int == NOT_GIVEN) {
            continue;
        }
        dest[k++] = VR_OBJ_NEW_QSTR(kw_names[i]);
        dest[k++] = vr_obj_new_int(kw_vals[i].u_int);
        ++n_kw;
    }
    // The positional count covers the address and the buffers but not self, and n_kw counts pairs,
    // not slots. Whatever the bus method returns or raises goes straight to the caller.
    return vr_call_method_n_kw(1 + n_bufs, n_kw, dest);
}

vr_obj_t i2cdevice_readinto(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = NOT_GIVEN}},
    };
    vr_arg_val_t a[3];
    // pos[0] is the device, so parsing begins one further on with one argument fewer. The same
    // shift appears in each keyword method here.
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 3, allowed, a);
    static const qstr names[] = {VR_QSTR_start, VR_QSTR_end};
    // a + 1 skips the buffer, so that names[0] lines up with start and names[1] with end. Changing
    // the order of the allowed table without changing names would send values under the wrong
    // keyword.
    return forward(VR_OBJ_CAST(brindle_bus_device_i2cdevice_obj_t, pos[0]), VR_QSTR_readfrom_into, 1, &a[0].u_obj,
                   names, a + 1, 2);
}
VR_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_readinto_obj, 1, i2cdevice_readinto);

vr_obj_t i2cdevice_write(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = NOT_GIVEN}},
    };
    vr_arg_val_t a[3];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 3, allowed, a);
    static const qstr names[] = {VR_QSTR_start, VR_QSTR_end};
    // Differs from readinto only in the bus method it names. Slicing and buffer checks are left to
    // that method.
    return forward(VR_OBJ_CAST(brindle_bus_device_i2cdevice_obj_t, pos[0]), VR_QSTR_writeto, 1, &a[0].u_obj, names,
                   a + 1, 2);
}
VR_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_obj, 1, i2cdevice_write);

vr_obj_t i2cdevice_write_then_readinto(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_out_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_in_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_out_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_out_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = NOT_GIVEN}},
        {VR_QSTR_in_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_in_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = NOT_GIVEN}},
    };
    vr_arg_val_t a[6];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 6, allowed, a);
    // forward expects the buffers side by side as plain objects, but in a each one sits in its own
    // argument slot. The single-buffer methods can pass the address of a[0].u_obj directly; two
    // buffers need this copy.
    vr_obj_t bufs[2] = {a[0].u_obj, a[1].u_obj};
    // Must keep the order of the allowed entries from index 2 onwards, because forward pairs
    // names[i] with a[2 + i].
    static const qstr names[] = {VR_QSTR_out_start, VR_QSTR_out_end, VR_QSTR_in_start, VR_QSTR_in_end};
    return forward(VR_OBJ_CAST(brindle_bus_device_i2cdevice_obj_t, pos[0]), VR_QSTR_writeto_then_readfrom, 2, bufs,
                   names, a + 2, 4);
}
VR_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_then_readinto_obj, 1, i2cdevice_write_then_readinto);

const vr_rom_map_elem_t i2cdevice_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&i2cdevice_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&i2cdevice_exit_obj)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&i2cdevice_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&i2cdevice_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_write_then_readinto), VR_ROM_PTR(&i2cdevice_write_then_readinto_obj)},
};
VR_DEFINE_CONST_DICT(i2cdevice_locals, i2cdevice_locals_table);

// ---- SPIDevice ----

vr_obj_t spidevice_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // Only the bus and chip_select may be positional; the rest must be named. chip_select defaults
    // to None, which means that no select line is driven by the constructor.
    static const vr_arg_t allowed[] = {
        {VR_QSTR_spi, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_chip_select, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_cs_active_value, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_baudrate, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 100000}},
        {VR_QSTR_polarity, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_phase, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_extra_clocks, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
    };
    vr_arg_val_t a[7];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, 7, allowed, a);
    // Each number is checked before the object is allocated and before it is narrowed in the
    // construct call. An extra_clocks of 256 raises here instead of wrapping to 0.
    vr_int_t baud = vr_arg_validate_int_min(a[3].u_int, 1, VR_QSTR_baudrate);
    vr_int_t pol = vr_arg_validate_int_range(a[4].u_int, 0, 1, VR_QSTR_polarity);
    vr_int_t pha = vr_arg_validate_int_range(a[5].u_int, 0, 1, VR_QSTR_phase);
    vr_int_t extra = vr_arg_validate_int_range(a[6].u_int, 0, 255, VR_QSTR_extra_clocks);
    auto *self = vr_obj_malloc(brindle_bus_device_spidevice_obj_t, type);
    common_hal_brindle_bus_device_spidevice_construct(self, a[0].u_obj, a[1].u_obj, a[2].u_bool, (uint32_t)baud,
                                                      (uint8_t)pol, (uint8_t)pha, (uint8_t)extra);
    if (a[1].u_obj != vr_const_none) {
        // Chip select idles inactive from the start.
        vr_obj_t dest[4];
        // The pin is reached through its switch_to_output method, so any object with that method
        // will do. If the call raises, the constructor raises too and no device is returned.
        vr_load_method(a[1].u_obj, VR_QSTR_switch_to_output, dest);
        dest[2] = VR_OBJ_NEW_QSTR(VR_QSTR_value);
        // The idle level is the opposite of the active one. With the default cs_active_value=False
        // the line is driven high; with True it is driven low.
        dest[3] = VR_OBJ_NEW_BOOL(!a[2].u_bool);
        vr_call_method_n_kw(0, 1, dest);
    }
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t spidevice_enter(vr_obj_t self) {
    // Returns what the enter call gives back instead of self, so the name after "as" is bound to
    // that result. This differs from I2CDevice, which returns itself.
    return common_hal_brindle_bus_device_spidevice_enter(VR_OBJ_CAST(brindle_bus_device_spidevice_obj_t, self));
}
VR_DEFINE_CONST_FUN_OBJ_1(spidevice_enter_obj, spidevice_enter);

vr_obj_t spidevice_exit(size_t n, const vr_obj_t *args) {
    (void)n;
    common_hal_brindle_bus_device_spidevice_exit(VR_OBJ_CAST(brindle_bus_device_spidevice_obj_t, args[0]));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spidevice_exit_obj, 4, 4, spidevice_exit);

const vr_rom_map_elem_t spidevice_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&spidevice_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&spidevice_exit_obj)},
};
VR_DEFINE_CONST_DICT(spidevice_locals, spidevice_locals_table);

}  // namespace

VR_DEFINE_CONST_OBJ_TYPE(brindle_bus_device_i2cdevice_type, VR_QSTR_I2CDevice, VR_TYPE_FLAG_NONE, make_new,
                         i2cdevice_make_new, locals_dict, &i2cdevice_locals);
VR_DEFINE_CONST_OBJ_TYPE(brindle_bus_device_spidevice_type, VR_QSTR_SPIDevice, VR_TYPE_FLAG_NONE, make_new,
                         spidevice_make_new, locals_dict, &spidevice_locals);

namespace {
// The dotted module name cannot be a C++ identifier, so its interned text is spelled with _dot_ in
// the symbol and declared in qstrdefs_bus_device.h.
const vr_rom_map_elem_t i2c_device_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_brindle_bus_device_dot_i2c_device)},
    {VR_ROM_QSTR(VR_QSTR_I2CDevice), VR_ROM_PTR(&brindle_bus_device_i2cdevice_type)},
};
VR_DEFINE_CONST_DICT(i2c_device_globals, i2c_device_globals_table);
const vr_rom_map_elem_t spi_device_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_brindle_bus_device_dot_spi_device)},
    {VR_ROM_QSTR(VR_QSTR_SPIDevice), VR_ROM_PTR(&brindle_bus_device_spidevice_type)},
};
VR_DEFINE_CONST_DICT(spi_device_globals, spi_device_globals_table);
}  // namespace

// The submodule objects are defined ahead of the package table because that table takes their
// addresses.
const vr_obj_module_t vr_module_brindle_bus_device_i2c_device = {{&vr_type_module},
                                                                 (vr_obj_dict_t *)&i2c_device_globals};
const vr_obj_module_t vr_module_brindle_bus_device_spi_device = {{&vr_type_module},
                                                                 (vr_obj_dict_t *)&spi_device_globals};

namespace {
// The package lists the same type objects as the submodules, so a class imported by either path is
// identical and isinstance checks agree.
const vr_rom_map_elem_t bus_device_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_brindle_bus_device)},
    {VR_ROM_QSTR(VR_QSTR_I2CDevice), VR_ROM_PTR(&brindle_bus_device_i2cdevice_type)},
    {VR_ROM_QSTR(VR_QSTR_SPIDevice), VR_ROM_PTR(&brindle_bus_device_spidevice_type)},
    {VR_ROM_QSTR(VR_QSTR_i2c_device), VR_ROM_PTR(&vr_module_brindle_bus_device_i2c_device)},
    {VR_ROM_QSTR(VR_QSTR_spi_device), VR_ROM_PTR(&vr_module_brindle_bus_device_spi_device)},
};
VR_DEFINE_CONST_DICT(bus_device_globals, bus_device_globals_table);
}  // namespace

const vr_obj_module_t vr_module_brindle_bus_device = {{&vr_type_module}, (vr_obj_dict_t *)&bus_device_globals};
