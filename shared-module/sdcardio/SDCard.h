// An SD or SDHC card on an SPI bus, as a block device of 512-byte blocks.
// storage.VfsFat calls the C functions below directly for objects of
// sdcardio_SDCard_type.
#pragma once

#include <cstdint>

#include "common-hal/busio/SPI.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct sdcardio_sdcard_obj_t {
    vr_obj_base_t base;
    busio_spi_obj_t *bus;  // null after deinit
    digitalio_digitalinout_obj_t cs;
    int cdv;  // 512: byte-addressed card; 1: block-addressed (high capacity)
    int baudrate;
    uint32_t sectors;
    uint32_t next_block;
    bool in_cmd25;
    bool persistent_mount;
};

extern const vr_obj_type_t sdcardio_SDCard_type;

// Initialises the card; raises OSError naming the failure.
void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus,
                                          const mcu_pin_obj_t *cs, int baudrate);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// 0 or a negative errno (-116 time-out, -5 I/O error).
[[nodiscard]] int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);
[[nodiscard]] int sdcardio_sdcard_readblocks(vr_obj_t self, uint8_t *buf, uint32_t start_block, uint32_t nblocks);
[[nodiscard]] int sdcardio_sdcard_writeblocks(vr_obj_t self, uint8_t *buf, uint32_t start_block, uint32_t nblocks);
// Blocks of 512 bytes from a CSD register (structure 0 or 1; 0 otherwise).
uint32_t sdcardio_csd_sectors(const uint8_t csd[16]);
// op 2 (deinit) and 3 (sync): sync, true on success; 4: sectors; 5: 512;
// anything else false.
bool sdcardio_sdcard_ioctl(vr_obj_t self, size_t op, size_t arg, vr_int_t *out_value);
