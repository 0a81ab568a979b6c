// The sdcardio module: SDCard, a block device on an SPI bus.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/sdcardio/SDCard.h"

namespace {

// Gives Python code a block device for an SD card on an SPI bus. The constructor checks its
// arguments, allocates the object and hands it to the common_hal layer. Reads and writes then pass
// through block_buffer, which accepts whole blocks only, and check, which turns negative results
// into OSError. Methods that use the card call live_card first, so they raise once the card is
// deinited; deinit skips that test and doubles as the finaliser.
sdcardio_sdcard_obj_t *live_card(vr_obj_t o) {
    auto *self = VR_OBJ_CAST(sdcardio_sdcard_obj_t, o);
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

vr_obj_t sd_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_spi, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_cs, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_baudrate, VR_ARG_INT, {.u_int = 8000000}},
    };
    vr_arg_val_t a[3];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, a);
    vr_arg_validate_type(a[0].u_obj, &busio_spi_type, VR_QSTR_spi);
    const mcu_pin_obj_t *cs = validate_obj_is_free_pin(a[1].u_obj, VR_QSTR_cs);
    vr_int_t baud = vr_arg_validate_int_min(a[2].u_int, 1, VR_QSTR_baudrate);
    // Allocated after the arguments are checked, so a bad argument leaves no object behind for the
    // finaliser.
    auto *self = vr_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, type);
    // Cleared before construct because the object already has a finaliser: if construct raises,
    // sd_deinit can still run on it and must not meet leftover memory in these fields.
    self->bus = nullptr;
    self->cs.pin = nullptr;
    common_hal_sdcardio_sdcard_construct(self, VR_OBJ_CAST(busio_spi_obj_t, a[0].u_obj), cs, (int)baud);
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t sd_count(vr_obj_t self) { return vr_obj_new_int_from_uint(common_hal_sdcardio_sdcard_get_blockcount(live_card(self))); }
VR_DEFINE_CONST_FUN_OBJ_1(sd_count_obj, sd_count);

vr_obj_t sd_deinit(vr_obj_t self) {
    // No live_card here, so a finaliser that runs after an explicit deinit does not raise the
    // deinited error from this layer.
    common_hal_sdcardio_sdcard_deinit(VR_OBJ_CAST(sdcardio_sdcard_obj_t, self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(sd_deinit_obj, sd_deinit);

// Results below zero are negated errno values: -5 raises OSError(5). Zero and above pass silently.
void check(int r) {
    if (r < 0) {
        vr_raise_OSError(-r);
    }
}

vr_buffer_info_t block_buffer(vr_obj_t buf, unsigned flags) {
    vr_buffer_info_t bi;
    vr_get_buffer_raise(buf, &bi, flags);
    // 1024 bytes pass as two blocks; 1000 leave a remainder of 488 and raise ValueError. Length 0
    // also passes, so callers test for it.
    if (bi.len % 512 != 0) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Buffer length %d must be a multiple of %d"), (int)bi.len, 512);
    }
    return bi;
}

vr_obj_t sd_readblocks(vr_obj_t self, vr_obj_t start, vr_obj_t buf) {
    // Called only for its exception, before the arguments are looked at.
    live_card(self);
    vr_uint_t block = (vr_uint_t)vr_obj_get_int(start);
    vr_buffer_info_t bi = block_buffer(buf, VR_BUFFER_WRITE);
    // An empty buffer is a successful no-op and never reaches the card.
    if (bi.len) {
        check(sdcardio_sdcard_readblocks(self, (uint8_t *)bi.buf, block, (uint32_t)(bi.len / 512)));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(sd_readblocks_obj, sd_readblocks);

vr_obj_t sd_sync(vr_obj_t self) {
    check(common_hal_sdcardio_sdcard_sync(live_card(self)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(sd_sync_obj, sd_sync);

vr_obj_t sd_writeblocks(vr_obj_t self, vr_obj_t start, vr_obj_t buf) {
    live_card(self);
    vr_uint_t block = (vr_uint_t)vr_obj_get_int(start);
    // Writing to the card only reads the buffer, so read-only objects such as bytes are accepted
    // here, unlike in sd_readblocks.
    vr_buffer_info_t bi = block_buffer(buf, VR_BUFFER_READ);
    if (bi.len) {
        check(sdcardio_sdcard_writeblocks(self, (uint8_t *)bi.buf, block, (uint32_t)(bi.len / 512)));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(sd_writeblocks_obj, sd_writeblocks);

// __del__ shares the function object of deinit, which is what the finaliser set up in sd_make_new
// looks up.
const vr_rom_map_elem_t sd_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_count), VR_ROM_PTR(&sd_count_obj)},
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&sd_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&sd_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR_readblocks), VR_ROM_PTR(&sd_readblocks_obj)},
    {VR_ROM_QSTR(VR_QSTR_sync), VR_ROM_PTR(&sd_sync_obj)},
    {VR_ROM_QSTR(VR_QSTR_writeblocks), VR_ROM_PTR(&sd_writeblocks_obj)},
};
VR_DEFINE_CONST_DICT(sd_locals, sd_locals_table);

}  // namespace

VR_DEFINE_CONST_OBJ_TYPE(sdcardio_SDCard_type, VR_QSTR_SDCard, VR_TYPE_FLAG_NONE, make_new, sd_make_new, locals_dict,
                         &sd_locals);

namespace {
const vr_rom_map_elem_t sdcardio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_sdcardio)},
    {VR_ROM_QSTR(VR_QSTR_SDCard), VR_ROM_PTR(&sdcardio_SDCard_type)},
};
}  // namespace
VR_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_globals_table);
const vr_obj_module_t vr_module_sdcardio = {{&vr_type_module}, (vr_obj_dict_t *)&sdcardio_module_globals};
