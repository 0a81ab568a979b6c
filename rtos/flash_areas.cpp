// The board's flash map: its partitions on the flash chip and the
// flash_area calls, bounds-checked against each partition. Every RTOS layer
// (the host's file-backed chip, an emulated board's memory) compiles this and
// provides the chip as rtos_flash_device.
#include "rtos/zephyr_shim.h"

namespace {

const flash_area areas[] = {
    {FIXED_PARTITION_ID_code_partition, 0x0, 0x180000, &rtos_flash_device, "code-partition"},
    {FIXED_PARTITION_ID_nvm_partition, 0x180000, 0x1000, &rtos_flash_device, "nvm"},
    {FIXED_PARTITION_ID_kestrel_partition, 0x181000, 0x27F000, &rtos_flash_device, "kestrel"},
};

bool range_ok(off_t offset, size_t len, size_t limit) {
    return offset >= 0 && (size_t)offset <= limit && len <= limit - (size_t)offset;
}

}  // namespace

int flash_area_open(uint8_t id, const flash_area **fa) {
    for (const flash_area &a : areas) {
        if (a.fa_id == id) {
            *fa = &a;
            return 0;
        }
    }
    *fa = nullptr;
    return -ZEPHYR_ENOENT;
}

void flash_area_close(const flash_area *fa) { (void)fa; }

const device *flash_area_get_device(const flash_area *fa) { return fa ? fa->fa_dev : nullptr; }

int flash_area_read(const flash_area *fa, off_t off, void *dst, size_t len) {
    if (!fa || !range_ok(off, len, fa->fa_size)) {
        return -ZEPHYR_EINVAL;
    }
    return flash_read(fa->fa_dev, fa->fa_off + off, dst, len);
}

int flash_area_write(const flash_area *fa, off_t off, const void *src, size_t len) {
    if (!fa || !range_ok(off, len, fa->fa_size)) {
        return -ZEPHYR_EINVAL;
    }
    return flash_write(fa->fa_dev, fa->fa_off + off, src, len);
}

int flash_area_erase(const flash_area *fa, off_t off, size_t len) {
    if (!fa || !range_ok(off, len, fa->fa_size)) {
        return -ZEPHYR_EINVAL;
    }
    return flash_erase(fa->fa_dev, fa->fa_off + off, len);
}

uint8_t flash_area_erased_val(const flash_area *fa) {
    const flash_parameters *p = flash_get_parameters(fa ? fa->fa_dev : &rtos_flash_device);
    return p ? p->erase_value : 0xFF;
}
