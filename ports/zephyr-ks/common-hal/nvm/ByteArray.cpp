/*
 * Gives byte-level access to a flash partition that can be erased only in whole pages. Each public
 * call goes through open_area(), which finds the partition and its page size once and keeps both
 * for later calls. Reads go straight to flash, while writes pass through a heap buffer of one
 * page.
 */
#include "common-hal/nvm/ByteArray.h"

#include <algorithm>
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "rtos/zephyr_shim.h"

namespace {

// Null until an open succeeds; page_size has a meaning only once this is set.
const flash_area *area;
size_t page_size;

// Opened on first use and kept: the area never moves.
bool open_area() {
    if (area) {
        return true;
    }
    // Kept local until the page size is known, so a non-null area implies a nonzero page_size, by
    // which the write loop divides.
    const flash_area *fa = nullptr;
    if (flash_area_open(FIXED_PARTITION_ID(nvm_partition), &fa) != 0 || !fa) {
        return false;
    }
    flash_pages_info info;
    if (flash_get_page_info_by_offs(flash_area_get_device(fa), fa->fa_off, &info) != 0 || info.size == 0) {
        // Closed again so that a failed attempt leaves nothing open and the next call can retry.
        flash_area_close(fa);
        return false;
    }
    area = fa;
    page_size = info.size;
    return true;
}

}  // namespace

uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self) {
    (void)self;
    return open_area() ? (uint32_t)area->fa_size : 0;
}

bool common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index, uint32_t len,
                                        uint8_t *values) {
    (void)self;
    // The sum is taken in 64 bits: 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass the check.
    return open_area() && (uint64_t)start_index + len <= area->fa_size &&
           flash_area_read(area, (off_t)start_index, values, len) == 0;
}

bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index, const uint8_t *values,
                                        uint32_t len) {
    (void)self;
    if (!open_area() || (uint64_t)start_index + len > area->fa_size) {
        return false;
    }
    // Flash is erased a page at a time, so every touched page is read,
    // patched, erased and written back whole.
    uint8_t *page = (uint8_t *)m_malloc_maybe(page_size);
    if (!page) {
        return false;
    }
    bool ok = true;
    uint32_t done = 0;
    // With 4096-byte pages, 10 bytes at 4090 take two passes: 6 bytes at offset 4090 of page 0,
    // then 4 at offset 0 of page 4096.
    while (ok && done < len) {
        uint32_t pos = start_index + done;
        uint32_t page_start = pos - pos % (uint32_t)page_size;
        uint32_t in_page = pos - page_start;
        uint32_t n = std::min<uint32_t>(len - done, (uint32_t)page_size - in_page);
        ok = flash_area_read(area, (off_t)page_start, page, page_size) == 0;
        // A page that already holds the bytes is left alone, which saves an erase cycle.
        if (ok && memcmp(page + in_page, values + done, n) != 0) {
            memcpy(page + in_page, values + done, n);
            ok = flash_area_erase(area, (off_t)page_start, page_size) == 0 &&
                 flash_area_write(area, (off_t)page_start, page, page_size) == 0;
        }
        done += n;
    }
    m_free(page);
    return ok;
}
