// The port allocator: the RAM above the firmware's static data, with the RTOS
// heap as fallback.
#include "supervisor/port.h"

#include <cstring>

#include "rtos/zephyr_shim.h"
#include "supervisor/region_alloc.h"

port_ram_bounds_t ram_bounds;

namespace {

region_alloc_t heap;
region_alloc_t *pools;       // the pool, for walking (null without one)
size_t valid_pool_count;
uint8_t *zephyr_malloc_bottom;
uint8_t *zephyr_malloc_top;

bool in_region(const void *ptr) { return valid_pool_count > 0 && region_alloc_contains(pools, ptr); }

}  // namespace

void port_heap_init(void) {
    if (valid_pool_count > 0) {
        // The region is already the pool; adding it again would hand out the
        // same memory twice.
        return;
    }
    ram_bounds.start = z_linker_static_ram_end();
    ram_bounds.end = z_linker_ram_end();
    size_t size = ram_bounds.start && ram_bounds.end > ram_bounds.start ? (size_t)(ram_bounds.end - ram_bounds.start) : 0;

    // Where the RTOS heap lies: allocate and free a probe.
    void *probe = k_malloc(32);
    k_free(probe);

    if (size < 1024) {
        printk("Skipping region because the linker filled it up.\n");
        return;
    }
    uint8_t *p = static_cast<uint8_t *>(probe);
    if (p && p >= ram_bounds.start && p < ram_bounds.end) {
        zephyr_malloc_bottom = ram_bounds.start;
        zephyr_malloc_top = ram_bounds.end;
        printk("Skipping region because Zephyr malloc is within bounds\n");
        return;
    }
    printk("Init heap at %p - %p with size %d\n", (void *)ram_bounds.start, (void *)ram_bounds.end, (int)size);
    if (!region_alloc_init(&heap, ram_bounds.start, size)) {
        return;
    }
    pools = &heap;
    ++valid_pool_count;
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (valid_pool_count > 0) {
        void *p = region_alloc_malloc(pools, size);
        if (p) {
            return p;
        }
    }
    return k_malloc(size);
}

void port_free(void *ptr) {
    if (!ptr) {
        return;
    }
    if (in_region(ptr)) {
        region_alloc_free(pools, ptr);
    } else {
        k_free(ptr);
    }
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (!ptr) {
        return port_malloc(size, dma_capable);
    }
    if (in_region(ptr)) {
        return region_alloc_realloc(pools, ptr, size);
    }
    return k_realloc(ptr, size);
}

size_t port_heap_get_largest_free_size(void) {
    if (valid_pool_count == 0) {
        return 0x10000;
    }
    return region_alloc_largest_free(pools);
}
