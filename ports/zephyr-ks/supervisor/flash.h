// The internal drive's block layer: 512-byte blocks over flash area 2 with a
// one-erase-page RAM cache (or, without RAM, a scratch page in flash).
#pragma once

#include <cstdint>

constexpr uint32_t FLASH_BLOCK_SIZE = 512;

void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
// Blocks of the volume's data area (N; the page holding the area's last
// block is the scratch page and not part of it).
uint32_t supervisor_flash_get_block_count(void);
// 0 = success, 1 = error.
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
void supervisor_flash_flush(void);
void port_internal_flash_flush(void);
// Write back and give the RAM cache back to the port allocator.
void supervisor_flash_release_cache(void);

// Called on the first write after a flush (starts the flush countdown).
void supervisor_flash_set_dirty_hook(void (*hook)(void));
// For tests: forget the state so the next init opens the area again.
void supervisor_flash_reset_for_test(void);
// Erase operations done so far (for tests of the cache).
uint32_t supervisor_flash_erase_count(void);
