// Block layer of the internal drive. NOR flash can only clear bits and is
// erased a page (4096 bytes) at a time, so writes into a page that holds data
// are collected in a RAM copy of that page and written back in one erase. A
// block whose flash copy is still erased is written straight through. Without
// RAM for the cache, a reserved scratch page at the end of the area holds
// the page being assembled.
#include "supervisor/flash.h"

#include <cstring>

#include "rtos/zephyr_shim.h"
#include "supervisor/port.h"

namespace {

// Flags for one block of the current page. LOADED: its valid copy is in the RAM cache or the
// scratch page. DIRTY: it was written since the last flush. ERASED: the cached copy holds nothing
// but the erase value.
constexpr uint8_t ROW_LOADED = 0x01;
constexpr uint8_t ROW_DIRTY = 0x02;
constexpr uint8_t ROW_ERASED = 0x04;

// Null means there is no drive. The block and flush functions test it before taking the mutex,
// which is initialised only in supervisor_flash_init().
const flash_area *filesystem_area;
bool initialised;
uint8_t _erase_value = 0xFF;
uint32_t _page_size;
uint32_t _blocks_per_page;
uint32_t _page_mask;
uint32_t _scratch_page_address;
// Start of the page being collected, or -1 for none; 64 bits wide so that every 32-bit address
// stays distinct from -1.
int64_t _current_page_address = -1;
uint8_t *_row_flags;
// One buffer per block of the current page. A null table while a page is current means that the
// scratch page holds the data.
uint8_t **flash_cache_table;
k_mutex _mutex;
uint32_t erase_count;
void (*dirty_hook)(void);

// Holds the mutex for a scope, so each early return releases it too.
struct lock_t {
    lock_t() { k_mutex_lock(&_mutex, K_FOREVER); }
    ~lock_t() { k_mutex_unlock(&_mutex); }
};

bool flash_read_at(uint32_t addr, void *buf, size_t len) {
    int r = flash_area_read(filesystem_area, (off_t)addr, buf, len);
    if (r != 0) {
        printk("flash read failed: %d\n", r);
        printk("  address %x length %d\n", (unsigned)addr, (int)len);
        return false;
    }
    return true;
}

bool flash_write_at(uint32_t addr, const void *buf) {
    int r = flash_area_write(filesystem_area, (off_t)addr, buf, FLASH_BLOCK_SIZE);
    if (r != 0) {
        printk("flash write failed: %d\n", r);
        printk("  address %x length %d\n", (unsigned)addr, (int)FLASH_BLOCK_SIZE);
        return false;
    }
    return true;
}

bool flash_erase_page(uint32_t addr) {
    // Counts attempts, so a failed erase is included.
    erase_count++;
    int r = flash_area_erase(filesystem_area, (off_t)addr, _page_size);
    if (r != 0) {
        printk("Erase of %d failed: %d\n", (int)addr, r);
        return false;
    }
    return true;
}

bool is_erased(const uint8_t *buf) {
    for (uint32_t i = 0; i < FLASH_BLOCK_SIZE; i++) {
        if (buf[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

void free_cache(void) {
    if (flash_cache_table != nullptr) {
        // Also called on a partly filled table, whose remaining entries are still null from the
        // memset.
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            port_free(flash_cache_table[i]);
        }
        port_free(flash_cache_table);
        flash_cache_table = nullptr;
    }
}

// Write the current page back (under the mutex). False when the page could
// not be written; its data then stays where it is (RAM or scratch page).
bool flush_keep_cache(bool keep_cache) {
    if (_current_page_address < 0) {
        return true;
    }
    uint32_t page = (uint32_t)_current_page_address;
    if (flash_cache_table != nullptr) {
        bool dirty = false;
        // A page with no dirty block needs no erase and no write.
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            dirty = dirty || (_row_flags[i] & ROW_DIRTY);
        }
        if (dirty) {
            // The erase wipes the whole page, so blocks not yet in RAM have to be read before it.
            for (uint32_t i = 0; i < _blocks_per_page; i++) {
                if (!(_row_flags[i] & ROW_LOADED)) {
                    if (!flash_read_at(page + i * FLASH_BLOCK_SIZE, flash_cache_table[i], FLASH_BLOCK_SIZE)) {
                        return false;  // flash and cache untouched
                    }
                    _row_flags[i] |= ROW_LOADED | (is_erased(flash_cache_table[i]) ? ROW_ERASED : 0);
                }
            }
            if (!flash_erase_page(page)) {
                return false;
            }
            bool ok = true;
            for (uint32_t i = 0; i < _blocks_per_page; i++) {
                // After the erase such a block already has its final content, so programming it is
                // skipped.
                if ((_row_flags[i] & ROW_ERASED) && !(_row_flags[i] & ROW_DIRTY)) {
                    continue;
                }
                // The write stands before ok in the expression, so the remaining blocks are still
                // attempted after one has failed.
                ok = flash_write_at(page + i * FLASH_BLOCK_SIZE, flash_cache_table[i]) && ok;
                _row_flags[i] &= (uint8_t)~ROW_ERASED;
            }
            if (!ok) {
                // The dirty flags stay set, so the next flush erases and writes the page again,
                // with every block already in RAM.
                return false;  // the cache keeps the data
            }
            for (uint32_t i = 0; i < _blocks_per_page; i++) {
                // The blocks remain LOADED and go on serving reads from RAM.
                _row_flags[i] &= (uint8_t)~ROW_DIRTY;
            }
        }
        if (!keep_cache) {
            free_cache();
            _current_page_address = -1;
            memset(_row_flags, 0, _blocks_per_page);
        }
        return true;
    }
    // Scratch page: complete it with the page's unchanged blocks, then copy
    // it over the page.
    uint8_t buf[FLASH_BLOCK_SIZE];
    bool copied = true;
    for (uint32_t i = 0; i < _blocks_per_page && copied; i++) {
        // Dirty blocks were put in the scratch page when they were written; only the others are
        // copied from flash.
        if (!(_row_flags[i] & ROW_DIRTY)) {
            copied = flash_read_at(page + i * FLASH_BLOCK_SIZE, buf, FLASH_BLOCK_SIZE) &&
                     flash_write_at(_scratch_page_address + i * FLASH_BLOCK_SIZE, buf);
        }
        _row_flags[i] |= ROW_LOADED;
    }
    if (!copied) {
        return false;
    }
    // Erased only now that the scratch page holds a complete copy.
    if (!flash_erase_page(page)) {
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!flash_read_at(_scratch_page_address + i * FLASH_BLOCK_SIZE, buf, FLASH_BLOCK_SIZE) ||
            !flash_write_at(page + i * FLASH_BLOCK_SIZE, buf)) {
            return false;
        }
    }
    // Cleared only after the whole copy succeeded; until then reads of this page come from the
    // scratch page. keep_cache makes no difference in this mode.
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
    return true;
}

}  // namespace

void supervisor_flash_set_dirty_hook(void (*hook)(void)) { dirty_hook = hook; }

void supervisor_flash_init(void) {
    if (initialised) {
        return;
    }
    // Set before anything can fail, so a failed start is not retried by later calls and the drive
    // stays absent.
    initialised = true;
    k_mutex_init(&_mutex);
    int r = flash_area_open(FIXED_PARTITION_ID(kestrel_partition), &filesystem_area);
    if (r != 0) {
        printk("Unable to open KESTREL flash area: %d\n", r);
        filesystem_area = nullptr;
        return;
    }
    if (filesystem_area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    _erase_value = flash_area_erased_val(filesystem_area);
    flash_pages_info info;
    // Used when the page query fails.
    _page_size = 4096;
    if (flash_get_page_info_by_offs(flash_area_get_device(filesystem_area), filesystem_area->fa_off, &info) == 0) {
        _page_size = (uint32_t)info.size;
    }
    // Guarantees at least one block per page.
    if (_page_size < FLASH_BLOCK_SIZE) {
        _page_size = FLASH_BLOCK_SIZE;
    }
    printk("  erase page size %d\n", (int)_page_size);
    _blocks_per_page = _page_size / FLASH_BLOCK_SIZE;
    printk("  blocks per page %d\n", (int)_blocks_per_page);
    // Valid for a page size that is a power of two: 4096 gives 0xFFFFF000, which strips the offset
    // within the page.
    _page_mask = ~(_page_size - 1);
    // Allocated here rather than with the cache, because the scratch-page mode needs the flags as
    // well.
    _row_flags = (uint8_t *)port_malloc(_blocks_per_page, false);
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", (int)_blocks_per_page);
        filesystem_area = nullptr;
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    // Start of the last page of the area. For 0x100000 bytes, 4096-byte pages and 512-byte blocks
    // it is 0xFF000, which leaves 2040 usable blocks.
    _scratch_page_address = ((uint32_t)filesystem_area->fa_size - FLASH_BLOCK_SIZE) & _page_mask;
    _current_page_address = -1;
}

// Drops cached data without writing it back, then lets supervisor_flash_init() run afresh.
void supervisor_flash_reset_for_test(void) {
    if (initialised && filesystem_area != nullptr) {
        free_cache();
        port_free(_row_flags);
        _row_flags = nullptr;
        flash_area_close(filesystem_area);
    }
    filesystem_area = nullptr;
    initialised = false;
    _current_page_address = -1;
    erase_count = 0;
}

uint32_t supervisor_flash_erase_count(void) { return erase_count; }

uint32_t supervisor_flash_get_block_size(void) { return FLASH_BLOCK_SIZE; }

uint32_t supervisor_flash_get_block_count(void) {
    // The scratch page begins right after the last usable block, so its address doubles as the
    // capacity.
    return filesystem_area == nullptr ? 0 : _scratch_page_address / FLASH_BLOCK_SIZE;
}

// Returns 0 on success and 1 on failure; blocks copied before the failing one are already in dest.
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    // Held for the whole transfer, so the current page cannot change between blocks.
    lock_t lock;
    uint32_t n_blocks = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < num_blocks; i++, block++, dest += FLASH_BLOCK_SIZE) {
        // A block at or beyond N belongs to the scratch page: not readable.
        if (block >= n_blocks) {
            printk("error reading block %04d\n", (int)block);
            return 1;
        }
        uint32_t addr = block * FLASH_BLOCK_SIZE;
        uint32_t page = addr & _page_mask;
        uint32_t idx = (addr - page) / FLASH_BLOCK_SIZE;
        bool ok;
        // A loaded block may be newer than flash, so it must come from the cache or scratch page.
        // Other blocks, even in the current page, are still valid in flash.
        if ((int64_t)page == _current_page_address && (_row_flags[idx] & ROW_LOADED)) {
            if (flash_cache_table != nullptr) {
                memcpy(dest, flash_cache_table[idx], FLASH_BLOCK_SIZE);
                ok = true;
            } else {
                ok = flash_read_at(_scratch_page_address + idx * FLASH_BLOCK_SIZE, dest, FLASH_BLOCK_SIZE);
            }
        } else {
            ok = flash_read_at(addr, dest, FLASH_BLOCK_SIZE);
        }
        if (!ok) {
            printk("error reading block %04d\n", (int)block);
            return 1;
        }
    }
    return 0;
}

// Returns 0 once each block is in flash, in RAM or in the scratch page; collected data reaches its
// own page at a later flush. Blocks accepted before a failure are not rolled back.
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    lock_t lock;
    uint32_t n_blocks = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < num_blocks; i++, block++, src += FLASH_BLOCK_SIZE) {
        if (block >= n_blocks) {
            printk("error writing block %04d\n", (int)block);
            return 1;
        }
        uint32_t addr = block * FLASH_BLOCK_SIZE;
        uint32_t page = addr & _page_mask;
        uint32_t idx = (addr - page) / FLASH_BLOCK_SIZE;
        // Blocks of the current page skip the direct path and go to the collected copy, which
        // reads and the next flush rely on.
        if ((int64_t)page != _current_page_address) {
            // An erased block outside the cached page takes the data directly.
            uint8_t probe[FLASH_BLOCK_SIZE];
            // Four bytes are checked first, so most blocks in use are rejected without reading
            // them whole.
            if (flash_read_at(addr, probe, 4) && probe[0] == _erase_value && probe[1] == _erase_value &&
                probe[2] == _erase_value && probe[3] == _erase_value &&
                flash_read_at(addr, probe, FLASH_BLOCK_SIZE) && is_erased(probe)) {
                if (!flash_write_at(addr, src)) {
                    printk("error writing block %04d\n", (int)block);
                    return 1;
                }
                continue;
            }
            if (_current_page_address >= 0) {
                // The buffers and flags are about to be reused for another page, so the old page
                // has to be written first.
                if (!flush_keep_cache(true)) {
                    printk("error writing block %04d\n", (int)block);
                    return 1;  // the old page could not be written: keep it
                }
            }
            // Tried again whenever there is no table, so the drive returns to RAM caching once
            // memory is available.
            if (flash_cache_table == nullptr) {
                flash_cache_table = (uint8_t **)port_malloc(_blocks_per_page * sizeof(uint8_t *), false);
                if (flash_cache_table == nullptr) {
                    printk("Unable to allocate ram cache table\n");
                } else {
                    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
                    for (uint32_t j = 0; j < _blocks_per_page; j++) {
                        flash_cache_table[j] = (uint8_t *)port_malloc(FLASH_BLOCK_SIZE, false);
                        if (flash_cache_table[j] == nullptr) {
                            printk("Unable to allocate ram cache pages\n");
                            // One missing buffer gives up the whole table. The loop must end here,
                            // since the table pointer is now null.
                            free_cache();
                            _current_page_address = -1;
                            break;
                        }
                    }
                }
                // The scratch page still holds the last page assembled there, and programming
                // cannot set bits back, so it is erased before reuse.
                if (flash_cache_table == nullptr && !flash_erase_page(_scratch_page_address)) {
                    printk("error writing block %04d\n", (int)block);
                    return 1;
                }
            }
            // Made current only once there is a place for its data; the flags described the
            // previous page and start from zero.
            _current_page_address = page;
            memset(_row_flags, 0, _blocks_per_page);
        }
        // Assigned rather than or-ed, which drops ROW_ERASED; otherwise a reader of the flags
        // could take the new data for an empty block.
        _row_flags[idx] = ROW_LOADED | ROW_DIRTY;
        if (flash_cache_table != nullptr) {
            memcpy(flash_cache_table[idx], src, FLASH_BLOCK_SIZE);
        } else if (!flash_write_at(_scratch_page_address + idx * FLASH_BLOCK_SIZE, src)) {
            printk("error writing block %04d\n", (int)block);
            return 1;
        }
    }
    return 0;
}

// Keeps the RAM buffers for the next write. A failure is not reported, but the page stays current
// and a later flush tries it again.
void port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    lock_t lock;
    (void)flush_keep_cache(true);
}

// Gives the cache memory back after the write. If the write fails, the cache is kept, because it
// holds the data.
void supervisor_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    lock_t lock;
    (void)flush_keep_cache(false);
}

void supervisor_flash_flush(void) { port_internal_flash_flush(); }
