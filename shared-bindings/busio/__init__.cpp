// The busio module: I2C and SPI bound to the board's RTOS devices, and the
// board UART with the methods of a serial stream.
#include "shared-bindings/busio/__init__.h"

#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/microcontroller/Pin.h"

// Turns a Python-style [start:end] slice, counted in elements, into a byte offset and byte length.
// For an array of five 2-byte elements, len is 10 and n is 5; start=1 and end=-1 give end 4 and
// count 3, so the result is offset 2 and length 6. Out-of-range bounds are clamped and do not
// raise.
void busio_buffer_bounds(const vr_buffer_info_t *bi, vr_int_t start, vr_int_t end, size_t *offset, size_t *len) {
    size_t esize = vr_array_typecode_size((unsigned)bi->typecode);
    // A typecode without a size is treated as bytes. This also keeps the division below from
    // dividing by zero.
    if (esize == 0) {
        esize = 1;
    }
    // Whole elements only: a trailing part of an element is left out of the slice.
    vr_int_t n = (vr_int_t)(bi->len / esize);
    // A negative end counts back from the end of the buffer. It may stay negative, as with end=-5
    // and n=3, which gives -2. No clamp is needed, because start is at least 0 later on and the
    // count then becomes 0.
    if (end < 0) {
        end += n;
    } else if (end > n) {
        end = n;
    }
    // Start is adjusted in two steps, first counted back from the end and then clamped at 0. With
    // n=5, -2 becomes 3, while -10 becomes -5 and then 0.
    if (start < 0) {
        start += n;
    }
    if (start < 0) {
        start = 0;
    }
    // Keeps the offset inside the buffer or just at its end, so the pointer made from it stays
    // valid even for an empty slice.
    if (start > n) {
        start = n;
    }
    // An end at or before start gives an empty slice, not a negative length. Since end is at most
    // n, offset and length together cannot reach past the buffer.
    vr_int_t count = end > start ? end - start : 0;
    *offset = (size_t)start * esize;
    *len = (size_t)count * esize;
}

namespace {

// The largest 32-bit signed value stands for "up to the end". busio_buffer_bounds clamps it to the
// element count like any other large end, so the transfer methods need no special case for a
// missing argument.
constexpr vr_int_t END_DEFAULT = 2147483647;

// Every bus object refuses use after deinit(); transfers also need the lock.
template <typename T, bool (*deinited)(T *)>
T *bus_live(vr_obj_t o) {
    // The test function is a template argument, so each bus type gets its own copy of the check
    // with the matching object type, and the methods only have to name the alias.
    T *self = VR_OBJ_CAST(T, o);
    if (deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

template <typename T, bool (*deinited)(T *), bool (*has_lock)(T *)>
T *bus_locked(vr_obj_t o) {
    // The deinit check comes first, so a closed bus reports that it is closed and not that a lock
    // is missing. It also means has_lock is not asked about a closed object.
    T *self = bus_live<T, deinited>(o);
    if (!has_lock(self)) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

// __exit__(exc_type, exc_value, traceback) deinits like deinit().
template <vr_obj_t (*deinit)(vr_obj_t)>
vr_obj_t bus_exit(size_t n, const vr_obj_t *args) {
    (void)n;
    // args[0] is the bus; the exception details are ignored. The None from deinit lets an
    // exception raised inside the with block continue.
    return deinit(args[0]);
}

// A buffer argument cut to its [start:end] element slice, as bytes.
struct bus_slice_t {
    // Points into the caller's own buffer, not at a copy. It is valid only while that object keeps
    // its memory in place, so a slice is used within one call and not stored.
    uint8_t *buf;
    size_t len;
};

// Access says what the transfer will do with the memory: READ for data to send, WRITE for data to
// fill. The pointer is not const in either case, so code handed a READ slice must leave the bytes
// unchanged.
bus_slice_t buffer_slice(vr_obj_t obj, unsigned access, vr_int_t start, vr_int_t end) {
    vr_buffer_info_t bi;
    vr_get_buffer_raise(obj, &bi, access);
    size_t off, len;
    busio_buffer_bounds(&bi, start, end, &off, &len);
    return {(uint8_t *)bi.buf + off, len};
}

// ---- I2C ----

constexpr auto i2c_live = bus_live<busio_i2c_obj_t, common_hal_busio_i2c_deinited>;
// For calls that use the wires. try_lock and unlock go through i2c_live instead, because asking
// for the lock cannot require already having it.
constexpr auto i2c_locked =
    bus_locked<busio_i2c_obj_t, common_hal_busio_i2c_deinited, common_hal_busio_i2c_has_lock>;

// A nonzero status becomes the error number of an OSError; 0 means success and returns quietly.
// The I2C transfers below report failure in this way.
void check_status(uint8_t status) {
    if (status != 0) {
        vr_raise_OSError(status);
    }
}

// Checks its arguments and then raises in each case. Because the pin checks come first, a wrong or
// busy pin gives its own error, and only an otherwise acceptable call gets NotImplementedError.
vr_obj_t i2c_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    static const vr_arg_t allowed[] = {
        {VR_QSTR_scl, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_sda, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_frequency, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 100000}},
        {VR_QSTR_timeout, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 255}},
    };
    vr_arg_val_t a[4];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, a);
    validate_obj_is_free_pin(a[0].u_obj, VR_QSTR_scl);
    validate_obj_is_free_pin(a[1].u_obj, VR_QSTR_sda);
    vr_arg_validate_int_min(a[2].u_int, 1, VR_QSTR_frequency);
    // The board's buses are fixed RTOS devices: use board.I2C() and friends.
    vr_raise_NotImplementedError_varg(VR_ERROR_TEXT("%q"), VR_QSTR_I2C);
}

// Casts directly and skips i2c_live, so closing an already closed bus does not raise the deinited
// error here. That matters because __exit__ and __del__ use this function too and may run after an
// explicit deinit().
vr_obj_t i2c_deinit(vr_obj_t self) {
    common_hal_busio_i2c_deinit(VR_OBJ_CAST(busio_i2c_obj_t, self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(i2c_deinit_obj, i2c_deinit);

// Shared by the three bus types. It takes no lock, so a with block on a bus still needs try_lock()
// before a transfer, and leaving the block closes the bus instead of unlocking it. The device
// classes use their with block for locking.
vr_obj_t bus_enter(vr_obj_t self) { return self; }
VR_DEFINE_CONST_FUN_OBJ_1(bus_enter_obj, bus_enter);

VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2c_exit_obj, 4, 4, bus_exit<i2c_deinit>);

// The outcome is returned and not raised, so the caller has to look at it. Going on after False
// leads to "Function requires lock" at the next transfer if this bus does not have the lock.
vr_obj_t i2c_try_lock(vr_obj_t self) { return VR_OBJ_NEW_BOOL(common_hal_busio_i2c_try_lock(i2c_live(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(i2c_try_lock_obj, i2c_try_lock);

vr_obj_t i2c_unlock(vr_obj_t self) {
    common_hal_busio_i2c_unlock(i2c_live(self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(i2c_unlock_obj, i2c_unlock);

// Answers with True or False where the transfers would raise OSError. The lock is checked before
// the address, so without a lock even a bad address gives the lock error.
vr_obj_t i2c_probe(vr_obj_t self, vr_obj_t addr) {
    busio_i2c_obj_t *s = i2c_locked(self);
    vr_int_t a = vr_arg_validate_int_range(vr_obj_get_int(addr), 0, 0x7F, VR_QSTR_address);
    return VR_OBJ_NEW_BOOL(common_hal_busio_i2c_probe(s, (uint8_t)a));
}
VR_DEFINE_CONST_FUN_OBJ_2(i2c_probe_obj, i2c_probe);

vr_obj_t i2c_scan(vr_obj_t self) {
    // The lock is checked once for the whole scan, ahead of building the list.
    busio_i2c_obj_t *s = i2c_locked(self);
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    // 0-7 and 120-127 are reserved addresses.
    for (int addr = 0x08; addr <= 0x77; ++addr) {
        // The loop tries 0x08 to 0x77, which is 112 addresses. Those that do not answer are
        // skipped, so a bus without devices gives an empty list and no error.
        if (common_hal_busio_i2c_probe(s, (uint8_t)addr)) {
            vr_obj_list_append(list, VR_OBJ_NEW_SMALL_INT(addr));
        }
    }
    return list;
}
VR_DEFINE_CONST_FUN_OBJ_1(i2c_scan_obj, i2c_scan);

vr_obj_t i2c_writeto(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_address, VR_ARG_REQUIRED | VR_ARG_INT, {}},
        {VR_QSTR_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    // Checked before the arguments are parsed, so a closed or unlocked bus is reported even when
    // the arguments are wrong too. The other transfer methods keep the same order.
    busio_i2c_obj_t *self = i2c_locked(pos[0]);
    vr_arg_val_t a[4];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 4, allowed, a);
    // An empty slice is accepted here and goes on as a write of length 0, whereas the read methods
    // below refuse one.
    bus_slice_t b = buffer_slice(a[1].u_obj, VR_BUFFER_READ, a[2].u_int, a[3].u_int);
    check_status(common_hal_busio_i2c_write(self, (uint16_t)a[0].u_int, b.buf, b.len));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(i2c_writeto_obj, 1, i2c_writeto);

vr_obj_t i2c_readfrom_into(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_address, VR_ARG_REQUIRED | VR_ARG_INT, {}},
        {VR_QSTR_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    busio_i2c_obj_t *self = i2c_locked(pos[0]);
    vr_arg_val_t a[4];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 4, allowed, a);
    // WRITE access makes a read-only object such as bytes raise before the bus is used.
    bus_slice_t b = buffer_slice(a[1].u_obj, VR_BUFFER_WRITE, a[2].u_int, a[3].u_int);
    // The length is tested after slicing, so a large buffer with start=3 and end=3 is refused just
    // like an empty one. The length is in bytes.
    vr_arg_validate_length_min(b.len, 1, VR_QSTR_buffer);
    check_status(common_hal_busio_i2c_read(self, (uint16_t)a[0].u_int, b.buf, b.len));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(i2c_readfrom_into_obj, 1, i2c_readfrom_into);

vr_obj_t i2c_writeto_then_readfrom(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_address, VR_ARG_REQUIRED | VR_ARG_INT, {}},
        {VR_QSTR_out_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_in_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_out_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_out_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = END_DEFAULT}},
        {VR_QSTR_in_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_in_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    busio_i2c_obj_t *self = i2c_locked(pos[0]);
    vr_arg_val_t a[7];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 7, allowed, a);
    // Each buffer has its own pair of bounds: a[3] and a[4] cut the outgoing one, a[5] and a[6]
    // the incoming one. Only the incoming slice must hold at least one byte; the outgoing one may
    // be empty.
    bus_slice_t out = buffer_slice(a[1].u_obj, VR_BUFFER_READ, a[3].u_int, a[4].u_int);
    bus_slice_t in = buffer_slice(a[2].u_obj, VR_BUFFER_WRITE, a[5].u_int, a[6].u_int);
    vr_arg_validate_length_min(in.len, 1, VR_QSTR_in_buffer);
    // Both halves go down in a single call, so there is one status for the pair and an error does
    // not tell which half failed.
    check_status(common_hal_busio_i2c_write_read(self, (uint16_t)a[0].u_int, out.buf, out.len, in.buf, in.len));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(i2c_writeto_then_readfrom_obj, 1, i2c_writeto_then_readfrom);

// __del__ points to the same function as deinit, so a collected bus is closed like one closed by
// hand.
const vr_rom_map_elem_t i2c_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&i2c_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&i2c_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&bus_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&i2c_exit_obj)},
    {VR_ROM_QSTR(VR_QSTR_probe), VR_ROM_PTR(&i2c_probe_obj)},
    {VR_ROM_QSTR(VR_QSTR_scan), VR_ROM_PTR(&i2c_scan_obj)},
    {VR_ROM_QSTR(VR_QSTR_try_lock), VR_ROM_PTR(&i2c_try_lock_obj)},
    {VR_ROM_QSTR(VR_QSTR_unlock), VR_ROM_PTR(&i2c_unlock_obj)},
    {VR_ROM_QSTR(VR_QSTR_readfrom_into), VR_ROM_PTR(&i2c_readfrom_into_obj)},
    {VR_ROM_QSTR(VR_QSTR_writeto), VR_ROM_PTR(&i2c_writeto_obj)},
    {VR_ROM_QSTR(VR_QSTR_writeto_then_readfrom), VR_ROM_PTR(&i2c_writeto_then_readfrom_obj)},
};
VR_DEFINE_CONST_DICT(i2c_locals, i2c_locals_table);

// ---- SPI ----

constexpr auto spi_live = bus_live<busio_spi_obj_t, common_hal_busio_spi_deinited>;
// The SPI counterpart of i2c_locked. Configuring and transferring need the lock, while reading the
// frequency needs only a live bus.
constexpr auto spi_locked =
    bus_locked<busio_spi_obj_t, common_hal_busio_spi_deinited, common_hal_busio_spi_has_lock>;

// The SPI calls report only success or failure, so a failed transfer is raised as one general I/O
// error, while I2C passes on its own status number.
void spi_check(bool ok) {
    if (!ok) {
        vr_raise_OSError(ZEPHYR_EIO);
    }
}

// As with I2C, the arguments are checked and the call then raises. Only the clock is required;
// MOSI and MISO may each be None for a bus that uses one direction.
vr_obj_t spi_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    static const vr_arg_t allowed[] = {
        {VR_QSTR_clock, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_MOSI, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_MISO, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_half_duplex, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t a[4];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, a);
    validate_obj_is_free_pin(a[0].u_obj, VR_QSTR_clock);
    validate_obj_is_free_pin_or_none(a[1].u_obj, VR_QSTR_MOSI);
    validate_obj_is_free_pin_or_none(a[2].u_obj, VR_QSTR_MISO);
    // The board's SPI bus is a fixed RTOS device: use board.SPI().
    vr_raise_NotImplementedError_varg(VR_ERROR_TEXT("%q"), VR_QSTR_SPI);
}

// Leaves out the live check for the same reason as i2c_deinit: explicit calls, __exit__ and
// __del__ can each arrive here, in turn.
vr_obj_t spi_deinit(vr_obj_t self) {
    common_hal_busio_spi_deinit(VR_OBJ_CAST(busio_spi_obj_t, self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(spi_deinit_obj, spi_deinit);

VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spi_exit_obj, 4, 4, bus_exit<spi_deinit>);

// Omitted settings go back to their defaults and do not keep earlier values. After
// configure(polarity=1), a call of configure(baudrate=1000000) sets polarity 0 again, with phase 0
// and 8 bits.
vr_obj_t spi_configure(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_baudrate, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 100000}},
        {VR_QSTR_polarity, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_phase, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_bits, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = spi_locked(pos[0]);
    vr_arg_val_t a[4];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 4, allowed, a);
    vr_int_t baud = vr_arg_validate_int_min(a[0].u_int, 1, VR_QSTR_baudrate);
    vr_int_t pol = vr_arg_validate_int_range(a[1].u_int, 0, 1, VR_QSTR_polarity);
    vr_int_t pha = vr_arg_validate_int_range(a[2].u_int, 0, 1, VR_QSTR_phase);
    // Only 8 and 9 bits per word are accepted. Like the checks above, this comes before the casts,
    // so no setting is applied when one of them is wrong.
    vr_int_t bits = vr_arg_validate_int_range(a[3].u_int, 8, 9, VR_QSTR_bits);
    (void)common_hal_busio_spi_configure(self, (uint32_t)baud, (uint8_t)pol, (uint8_t)pha, (uint8_t)bits);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(spi_configure_obj, 1, spi_configure);

vr_obj_t spi_try_lock(vr_obj_t self) { return VR_OBJ_NEW_BOOL(common_hal_busio_spi_try_lock(spi_live(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(spi_try_lock_obj, spi_try_lock);

vr_obj_t spi_unlock(vr_obj_t self) {
    common_hal_busio_spi_unlock(spi_live(self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(spi_unlock_obj, spi_unlock);

vr_obj_t spi_write(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    busio_spi_obj_t *self = spi_locked(pos[0]);
    vr_arg_val_t a[3];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 3, allowed, a);
    bus_slice_t b = buffer_slice(a[0].u_obj, VR_BUFFER_READ, a[1].u_int, a[2].u_int);
    // Unlike the I2C reads, the SPI transfers set no minimum length here, so an empty slice is
    // passed on with length 0.
    spi_check(common_hal_busio_spi_write(self, b.buf, b.len));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(spi_write_obj, 1, spi_write);

vr_obj_t spi_readinto(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = END_DEFAULT}},
        {VR_QSTR_write_value, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
    };
    busio_spi_obj_t *self = spi_locked(pos[0]);
    vr_arg_val_t a[4];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 4, allowed, a);
    bus_slice_t b = buffer_slice(a[0].u_obj, VR_BUFFER_WRITE, a[1].u_int, a[2].u_int);
    // SPI sends while it receives, so reading needs something to put on the output line. This byte
    // is that filler and must fit in 0 to 255.
    vr_int_t wv = vr_arg_validate_int_range(a[3].u_int, 0, 255, VR_QSTR_write_value);
    spi_check(common_hal_busio_spi_read(self, b.buf, b.len, (uint8_t)wv));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(spi_readinto_obj, 1, spi_readinto);

vr_obj_t spi_write_readinto(size_t n_args, const vr_obj_t *pos, vr_map_t *kw) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_out_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_in_buffer, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_out_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_out_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = END_DEFAULT}},
        {VR_QSTR_in_start, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_in_end, VR_ARG_KW_ONLY | VR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    busio_spi_obj_t *self = spi_locked(pos[0]);
    vr_arg_val_t a[6];
    vr_arg_parse_all(n_args - 1, pos + 1, kw, 6, allowed, a);
    bus_slice_t out = buffer_slice(a[0].u_obj, VR_BUFFER_READ, a[2].u_int, a[3].u_int);
    bus_slice_t in = buffer_slice(a[1].u_obj, VR_BUFFER_WRITE, a[4].u_int, a[5].u_int);
    // A full-duplex transfer moves one byte in for each byte out, and the call below takes a
    // single length for both. The lengths compared are bytes after slicing, so two 2-byte elements
    // match four single bytes. Without this check a shorter incoming slice would be overrun.
    if (out.len != in.len) {
        vr_raise_ValueError(VR_ERROR_TEXT("buffer slices must be of equal length"));
    }
    spi_check(common_hal_busio_spi_transfer(self, out.buf, in.buf, out.len));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(spi_write_readinto_obj, 1, spi_write_readinto);

// Asks only for a live bus, so a script can look at the frequency without holding the lock.
vr_obj_t spi_get_frequency(vr_obj_t self) {
    return vr_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(spi_live(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(spi_get_frequency_obj, spi_get_frequency);
// The three slots are getter, setter and deleter. None in the last two makes the property
// read-only.
const vr_obj_property_t spi_frequency_obj = {{&vr_type_property},
    {VR_ROM_PTR(&spi_get_frequency_obj), VR_ROM_NONE, VR_ROM_NONE}};

const vr_rom_map_elem_t spi_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&spi_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&spi_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&bus_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&spi_exit_obj)},
    {VR_ROM_QSTR(VR_QSTR_configure), VR_ROM_PTR(&spi_configure_obj)},
    {VR_ROM_QSTR(VR_QSTR_try_lock), VR_ROM_PTR(&spi_try_lock_obj)},
    {VR_ROM_QSTR(VR_QSTR_unlock), VR_ROM_PTR(&spi_unlock_obj)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&spi_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&spi_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_write_readinto), VR_ROM_PTR(&spi_write_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_frequency), VR_ROM_PTR(&spi_frequency_obj)},
};
VR_DEFINE_CONST_DICT(spi_locals, spi_locals_table);

// ---- UART ----

constexpr auto uart_live = bus_live<zephyr_serial_obj_t, zephyr_serial_deinited>;

// Raises at once without looking at the arguments, unlike the I2C and SPI constructors. A UART
// object for the board's serial port therefore has to come from elsewhere than this class call.
vr_obj_t uart_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    vr_raise_NotImplementedError_varg(VR_ERROR_TEXT("%q"), VR_QSTR_UART);
}

// The generic stream methods in the UART table, such as read and readinto, arrive here through
// uart_stream_p. The live check is made in this function, so those shared methods refuse a closed
// port as well.
vr_uint_t uart_stream_read(vr_obj_t self, void *buf, vr_uint_t size, int *errcode) {
    return (vr_uint_t)zephyr_serial_read(uart_live(self), (uint8_t *)buf, size, errcode);
}

vr_uint_t uart_stream_write(vr_obj_t self, const void *buf, vr_uint_t size, int *errcode) {
    return (vr_uint_t)zephyr_serial_write(uart_live(self), (const uint8_t *)buf, size, errcode);
}

// Handles poll and flush. In a poll, bit 1 asks about reading and bit 4 about writing, and the
// answer holds only bits that were asked for. With arg 5 and nothing received the result is 4;
// with bytes waiting it is 5.
vr_uint_t uart_stream_ioctl(vr_obj_t self_in, vr_uint_t request, uintptr_t arg, int *errcode) {
    zephyr_serial_obj_t *self = uart_live(self_in);
    if (request == VR_STREAM_POLL) {
        vr_uint_t ret = 0;
        if ((arg & 1) && zephyr_serial_rx_characters_available(self) > 0) {
            ret |= 1;  // readable
        }
        if (arg & 4) {
            ret |= 4;  // always writable
        }
        return ret;
    }
    // Reports success at once without waiting for output, so flush() on this stream does not
    // block.
    if (request == VR_STREAM_FLUSH) {
        return 0;
    }
    *errcode = VR_EINVAL;
    // Any other request is refused. The error code must be set together with this return value,
    // because the stream code reads the reason from it.
    return VR_STREAM_ERROR;
}

// The initialisers go by position, so they must follow the field order of vr_stream_p_t. A
// function moved to another slot would be called for the wrong operation.
const vr_stream_p_t uart_stream_p = {
    0, uart_stream_read, uart_stream_write, uart_stream_ioctl, 0, 0, 1, 0,
};

vr_obj_t uart_deinit(vr_obj_t self) {
    zephyr_serial_deinit(VR_OBJ_CAST(zephyr_serial_obj_t, self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(uart_deinit_obj, uart_deinit);

VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(uart_exit_obj, 4, 4, bus_exit<uart_deinit>);

// Drops received bytes that have not been read yet; in_waiting counts those same bytes.
vr_obj_t uart_reset_input_buffer(vr_obj_t self) {
    zephyr_serial_clear_rx_buffer(uart_live(self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(uart_reset_input_buffer_obj, uart_reset_input_buffer);

vr_obj_t uart_get_in_waiting(vr_obj_t self) {
    return vr_obj_new_int_from_uint(zephyr_serial_rx_characters_available(uart_live(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(uart_get_in_waiting_obj, uart_get_in_waiting);

// Turns a stored timeout into what a script sees: a negative number becomes None. Zero is an
// ordinary value and is returned as 0.0.
vr_obj_t seconds_obj(float s) { return s < 0 ? vr_const_none : vr_obj_new_float(s); }

// The reverse of seconds_obj: None is stored as -1. A negative number from the script raises, so
// it cannot be mistaken for None. Setting None stores -1.0 and reads back as None, while setting
// 0.5 reads back as 0.5.
float seconds_arg(vr_obj_t o, qstr name) {
    if (o == vr_const_none) {
        return -1.0f;
    }
    return vr_arg_validate_obj_float_non_negative(o, 0.0f, name);
}

vr_obj_t uart_get_timeout(vr_obj_t self) { return seconds_obj(zephyr_serial_get_timeout(uart_live(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(uart_get_timeout_obj, uart_get_timeout);
// The port is checked first and the value next, so a bad timeout leaves the old one in force. The
// write timeout follows the same pattern with its own stored value.
vr_obj_t uart_set_timeout(vr_obj_t self, vr_obj_t v) {
    zephyr_serial_set_timeout(uart_live(self), seconds_arg(v, VR_QSTR_timeout));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(uart_set_timeout_obj, uart_set_timeout);

vr_obj_t uart_get_write_timeout(vr_obj_t self) {
    return seconds_obj(zephyr_serial_get_write_timeout(uart_live(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(uart_get_write_timeout_obj, uart_get_write_timeout);
vr_obj_t uart_set_write_timeout(vr_obj_t self, vr_obj_t v) {
    zephyr_serial_set_write_timeout(uart_live(self), seconds_arg(v, VR_QSTR_write_timeout));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(uart_set_write_timeout_obj, uart_set_write_timeout);

// Read-only, like the SPI frequency. The two timeout properties below also have a setter, and none
// of the three can be deleted.
const vr_obj_property_t uart_in_waiting_obj = {{&vr_type_property},
    {VR_ROM_PTR(&uart_get_in_waiting_obj), VR_ROM_NONE, VR_ROM_NONE}};
const vr_obj_property_t uart_timeout_obj = {{&vr_type_property},
    {VR_ROM_PTR(&uart_get_timeout_obj), VR_ROM_PTR(&uart_set_timeout_obj), VR_ROM_NONE}};
const vr_obj_property_t uart_write_timeout_obj = {{&vr_type_property},
    {VR_ROM_PTR(&uart_get_write_timeout_obj), VR_ROM_PTR(&uart_set_write_timeout_obj), VR_ROM_NONE}};

// The reading and writing methods are the shared stream functions, which find this port's own
// functions through the protocol slot of the type. Unlike I2C and SPI there is no __del__ entry,
// so the table does not tie collection of the object to closing the port.
const vr_rom_map_elem_t uart_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&uart_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&bus_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&uart_exit_obj)},
    {VR_ROM_QSTR(VR_QSTR_read), VR_ROM_PTR(&vr_stream_read_obj)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&vr_stream_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_readline), VR_ROM_PTR(&vr_stream_unbuffered_readline_obj)},
    {VR_ROM_QSTR(VR_QSTR_readlines), VR_ROM_PTR(&vr_stream_unbuffered_readlines_obj)},
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&vr_stream_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_flush), VR_ROM_PTR(&vr_stream_flush_obj)},
    {VR_ROM_QSTR(VR_QSTR_reset_input_buffer), VR_ROM_PTR(&uart_reset_input_buffer_obj)},
    {VR_ROM_QSTR(VR_QSTR_in_waiting), VR_ROM_PTR(&uart_in_waiting_obj)},
    {VR_ROM_QSTR(VR_QSTR_timeout), VR_ROM_PTR(&uart_timeout_obj)},
    {VR_ROM_QSTR(VR_QSTR_write_timeout), VR_ROM_PTR(&uart_write_timeout_obj)},
};
VR_DEFINE_CONST_DICT(uart_locals, uart_locals_table);

}  // namespace

// The I2C table holds methods alone, so no properties flag is set. Adding a property there means
// changing the flag here as well.
VR_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, VR_QSTR_I2C, VR_TYPE_FLAG_NONE, make_new, i2c_make_new, locals_dict,
                         &i2c_locals);
VR_DEFINE_CONST_OBJ_TYPE(busio_spi_type, VR_QSTR_SPI, VR_TYPE_FLAG_HAS_PROPERTIES, make_new, spi_make_new,
                         locals_dict, &spi_locals);
// The protocol slot connects the generic stream methods to uart_stream_p; without it they would
// find no read or write function. Iterating over a UART uses the same stream layer through
// vr_stream_unbuffered_iter.
VR_DEFINE_CONST_OBJ_TYPE(busio_uart_type, VR_QSTR_UART, VR_TYPE_FLAG_HAS_PROPERTIES | VR_TYPE_FLAG_ITER_IS_STREAM,
                         make_new, uart_make_new, iter, vr_stream_unbuffered_iter, protocol, &uart_stream_p,
                         locals_dict, &uart_locals);

namespace {
const vr_rom_map_elem_t busio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_busio)},
    {VR_ROM_QSTR(VR_QSTR_I2C), VR_ROM_PTR(&busio_i2c_type)},
    {VR_ROM_QSTR(VR_QSTR_SPI), VR_ROM_PTR(&busio_spi_type)},
    {VR_ROM_QSTR(VR_QSTR_UART), VR_ROM_PTR(&busio_uart_type)},
};
}  // namespace
VR_DEFINE_CONST_DICT(busio_module_globals, busio_globals_table);
const vr_obj_module_t vr_module_busio = {{&vr_type_module}, (vr_obj_dict_t *)&busio_module_globals};
