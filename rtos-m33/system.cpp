// The board's devices and system services: the flash chip and its map (in the
// machine's code memory), retained memory, identity, random numbers, reboot,
// the RTOS log, the C-library heap and the disk-access registry.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "rtos-m33/an505.h"
#include "rtos-m33/board.h"
#include "rtos/disk_access.h"
#include "rtos/zephyr_shim.h"

using namespace an505;

// Backs the RTOS calls with plain memory: flash operations work on the bytes at FLASH_CHIP_BASE,
// retained memory on a struct in RAM. Callers reach both through device objects, which the
// functions recognise by address. m33_flash_init has to run before either is used, since it
// decides whether old contents are kept or reset. Log text and C-library output both end in
// m33_semihost_write. The disk list, random state and heap break are plain globals without locks.
extern "C" uint8_t __static_ram_end[], __ram_end[], __heap_start[], __heap_end[];

namespace {
device_state flash_state = {true, 0};
}  // namespace

const device rtos_flash_device = {"flash-controller@40000000", nullptr, nullptr, &flash_state};

namespace {

// ---- the flash chip ----
uint8_t *const chip = reinterpret_cast<uint8_t *>(FLASH_CHIP_BASE);
const device &flash_dev = rtos_flash_device;
const flash_parameters flash_params = {1, 0xFF};
// The image is the code partition: only the partitions after it may change.
constexpr uint32_t WRITABLE_START = 0x180000;

// Offset is checked first so that the subtraction cannot wrap, and offset + len, which could
// overflow, is never formed. With limit 0x1000 and offset 0xFF0, a len of 0x10 passes and 0x11
// fails. A zero len at offset == limit passes.
bool range_ok(off_t offset, size_t len, size_t limit) {
    return offset >= 0 && (size_t)offset <= limit && len <= limit - (size_t)offset;
}

// ---- what survives a reset: the machine keeps its RAM across one ----
struct retained_t {
    uint32_t magic;
    uint8_t bytes[RETAINED_MEM_SIZE];
};
constexpr uint32_t RETAINED_MAGIC = 0x4B535452;  // "KSTR"
// Kept out of .bss, which Reset_Handler zeroes on each start; there the magic would be lost and
// each reset would look cold.
[[gnu::section(".noinit")]] retained_t retained;
device_state retained_state = {true, 0};
const device retained_dev = {RETAINED_MEM_DEVICE_NAME, nullptr, nullptr, &retained_state};

const device *const devices[] = {&flash_dev, &retained_dev};

// ---- random numbers: xorshift128+ seeded from the clock ----
uint64_t rng_state[2];

// The state must not be all zero, or each result would be zero. From {0, 1} the state becomes {1,
// 1} and the result is 2.
uint64_t rng_next() {
    uint64_t s1 = rng_state[0];
    const uint64_t s0 = rng_state[1];
    rng_state[0] = s0;
    s1 ^= s1 << 23;
    rng_state[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
    return rng_state[1] + s0;
}

disk_info *disks;

}  // namespace

void m33_flash_init(void) {
    // On a warm start the magic is still there, and both the flash contents and the retained bytes
    // are left as they were.
    if (retained.magic != RETAINED_MAGIC) {
        // A cold start: a new chip comes fully erased.
        memset(chip + WRITABLE_START, 0xFF, FLASH_CHIP_SIZE - WRITABLE_START);
        memset(retained.bytes, 0, sizeof(retained.bytes));
        // Set after both fills, so that later resets skip them.
        retained.magic = RETAINED_MAGIC;
    }
}

// ---- devices ----

bool device_is_ready(const device *dev) { return dev && dev->state && dev->state->initialized && !dev->state->init_res; }

const device *device_get_binding(const char *name) {
    for (const device *d : devices) {
        if (strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}

// ---- flash ----

int flash_read(const device *dev, off_t offset, void *data, size_t len) {
    if (dev != &flash_dev || !range_ok(offset, len, FLASH_CHIP_SIZE)) {
        return -ZEPHYR_EINVAL;
    }
    memcpy(data, chip + offset, len);
    return 0;
}

int flash_write(const device *dev, off_t offset, const void *data, size_t len) {
    // Ranges only run upwards, so checking the first byte against WRITABLE_START protects the
    // whole image below it. Reads have no such limit.
    if (dev != &flash_dev || !range_ok(offset, len, FLASH_CHIP_SIZE) || (size_t)offset < WRITABLE_START) {
        return -ZEPHYR_EINVAL;
    }
    // NOR flash: programming only clears bits.
    const uint8_t *src = static_cast<const uint8_t *>(data);
    // A bit that is already 0 stays 0 without an error: writing 0x3C over 0xF0 leaves 0x30.
    // Callers must erase first to get their data back unchanged.
    for (size_t i = 0; i < len; ++i) {
        chip[offset + i] &= src[i];
    }
    return 0;
}

int flash_erase(const device *dev, off_t offset, size_t size) {
    // Offset and size must both be whole pages, because an erase cannot spare part of one. A size
    // of zero passes and changes nothing.
    if (dev != &flash_dev || !range_ok(offset, size, FLASH_CHIP_SIZE) || (size_t)offset < WRITABLE_START ||
        offset % FLASH_PAGE_SIZE != 0 || size % FLASH_PAGE_SIZE != 0) {
        return -ZEPHYR_EINVAL;
    }
    memset(chip + offset, 0xFF, size);
    return 0;
}

const flash_parameters *flash_get_parameters(const device *dev) { return dev == &flash_dev ? &flash_params : nullptr; }

int flash_get_page_info_by_offs(const device *dev, off_t offset, flash_pages_info *info) {
    // Unlike range_ok, this refuses offset == FLASH_CHIP_SIZE, since no page starts there.
    if (dev != &flash_dev || offset < 0 || (size_t)offset >= FLASH_CHIP_SIZE) {
        return -ZEPHYR_EINVAL;
    }
    info->index = (uint32_t)(offset / FLASH_PAGE_SIZE);
    // The division rounded down, so this is the start of the page holding offset: with 4096-byte
    // pages, 0x1234 would give index 1 and start 0x1000.
    info->start_offset = (off_t)info->index * FLASH_PAGE_SIZE;
    info->size = FLASH_PAGE_SIZE;
    return 0;
}

size_t flash_get_page_count(const device *dev) { return dev == &flash_dev ? FLASH_CHIP_SIZE / FLASH_PAGE_SIZE : 0; }

// ---- retained memory ----

ssize_t retained_mem_size(const device *dev) { return dev == &retained_dev ? (ssize_t)RETAINED_MEM_SIZE : -ZEPHYR_EINVAL; }

int retained_mem_read(const device *dev, off_t offset, uint8_t *buffer, size_t size) {
    if (dev != &retained_dev || !range_ok(offset, size, RETAINED_MEM_SIZE)) {
        return -ZEPHYR_EINVAL;
    }
    memcpy(buffer, retained.bytes + offset, size);
    return 0;
}

int retained_mem_write(const device *dev, off_t offset, const uint8_t *buffer, size_t size) {
    // Offsets count from the start of bytes, so a write that passes this check cannot reach the
    // magic.
    if (dev != &retained_dev || !range_ok(offset, size, RETAINED_MEM_SIZE)) {
        return -ZEPHYR_EINVAL;
    }
    memcpy(retained.bytes + offset, buffer, size);
    return 0;
}

// ---- identity and random numbers ----

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    // The emulated board has no serial number: a fixed identifier that names it.
    static const uint8_t id[8] = {'A', 'N', '5', '0', '5', 'M', '3', '3'};
    // A short buffer gets the first bytes of the identifier; no terminator is added, so callers
    // must use the returned count.
    size_t n = length < sizeof(id) ? length : sizeof(id);
    memcpy(buffer, id, n);
    return (ssize_t)n;
}

int sys_csrand_get(void *dst, size_t len) {
    // Not cryptographic: the emulator offers no entropy source. The clock at
    // the first request (which depends on how long the host took to type)
    // seeds a xorshift generator.
    if (rng_state[0] == 0 && rng_state[1] == 0) {
        uint64_t t = (uint64_t)k_uptime_ticks();
        uint32_t cvr = reg(SYST_CVR);
        rng_state[0] = t * 0x9E3779B97F4A7C15ull ^ cvr;
        rng_state[1] = (t << 17) ^ 0xD1B54A32D192ED03ull ^ ((uint64_t)cvr << 32);
        // The generator could never leave an all-zero state, so one bit is forced on.
        if (rng_state[0] == 0 && rng_state[1] == 0) {
            rng_state[1] = 1;
        }
    }
    uint8_t *out = static_cast<uint8_t *>(dst);
    while (len > 0) {
        uint64_t r = rng_next();
        // The last piece may be short: a request for 10 bytes takes 8 from one number and 2 from
        // the next, whose rest is dropped.
        size_t n = len < sizeof(r) ? len : sizeof(r);
        memcpy(out, &r, n);
        out += n;
        len -= n;
    }
    return 0;
}

// ---- reboot ----

void sys_reboot(int type) {
    (void)type;
    // Lets pending memory writes finish, so that retained data is in RAM before the reset.
    __asm__ volatile("dsb" ::: "memory");
    // The processor ignores writes to this register that lack the key. The reset may come a little
    // later, hence the loop below.
    reg(SCB_AIRCR) = AIRCR_VECTKEY | AIRCR_SYSRESETREQ;
    __asm__ volatile("dsb" ::: "memory");
    for (;;) {
        __asm__ volatile("wfi");
    }
}

// ---- the RTOS log: semihosting, never the console ----

void vprintk(const char *fmt, va_list ap) {
    char line[160];
    // vsnprintf returns the length the full text would need, not what it stored, so the count is
    // clipped below: a 200-character message is sent as its first 159. An error or empty text
    // sends nothing.
    int n = vsnprintf(line, sizeof(line), fmt, ap);
    if (n > 0) {
        m33_semihost_write(line, (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1);
    }
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}

// ---- the C-library heap, the port allocator's fallback ----

void *k_malloc(size_t size) { return malloc(size); }
void *k_realloc(void *ptr, size_t size) { return realloc(ptr, size); }
void k_free(void *ptr) { free(ptr); }

// Gives the whole region that _sbrk hands out from, not just the part in use.
void k_heap_arena_bounds(uintptr_t *start, uintptr_t *end) {
    *start = (uintptr_t)__heap_start;
    *end = (uintptr_t)__heap_end;
}

uint8_t *z_linker_static_ram_end(void) { return __static_ram_end; }
uint8_t *z_linker_ram_end(void) { return __ram_end; }

// ---- the C library's system calls ----

extern "C" {

void *_sbrk(ptrdiff_t incr) {
    static uint8_t *brk = __heap_start;
    // Comparing with the room left avoids moving the pointer past the end. With 0x100 bytes left,
    // a request for 0x100 succeeds and the next one for 1 fails with ENOMEM, which malloc turns
    // into a null result. Negative steps are refused, so the break never moves back; zero returns
    // the current break.
    if (incr < 0 || (size_t)incr > (size_t)(__heap_end - brk)) {
        errno = ENOMEM;
        return (void *)-1;
    }
    uint8_t *prev = brk;
    brk += incr;
    return prev;
}

// Only diagnostics reach the C library's streams: they go to the log.
int _write(int fd, const char *buf, int len) {
    (void)fd;
    if (len > 0) {
        m33_semihost_write(buf, (size_t)len);
    }
    // Claims the whole buffer as written, so the library does not retry.
    return len;
}
// Zero reads as end of file.
int _read(int, char *, int) { return 0; }
int _close(int) { return -1; }
int _lseek(int, int, int) { return 0; }
// Together with S_IFCHR in _fstat, this presents each descriptor as a terminal.
int _isatty(int) { return 1; }
int _fstat(int, struct stat *st) {
    st->st_mode = S_IFCHR;
    return 0;
}
int _getpid(void) { return 1; }
int _kill(int, int) {
    errno = EINVAL;
    return -1;
}
[[noreturn]] void _exit(int status) { m33_semihost_exit(status); }

}  // extern "C"

// ---- disk access ----

int disk_access_register(disk_info *disk) {
    if (disk == nullptr || disk->name == nullptr || disk->ops == nullptr) {
        return -ZEPHYR_EINVAL;
    }
    // The pointer is compared as well as the name: linking a disk in twice would make the list
    // loop onto itself.
    for (disk_info *d = disks; d; d = d->next) {
        if (d == disk || strcmp(d->name, disk->name) == 0) {
            return -ZEPHYR_EINVAL;
        }
    }
    // The list runs through the caller's own object, so disk and its name must stay valid until it
    // is unregistered.
    disk->next = disks;
    disks = disk;
    return 0;
}

int disk_access_unregister(disk_info *disk) {
    // p points at the link leading to the current disk, so removing the head needs no special
    // case.
    for (disk_info **p = &disks; *p; p = &(*p)->next) {
        if (*p == disk) {
            *p = disk->next;
            return 0;
        }
    }
    return -ZEPHYR_EINVAL;
}

namespace {
disk_info *find_disk(const char *name) {
    for (disk_info *d = disks; d; d = d->next) {
        if (strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}
}  // namespace

int disk_access_init(const char *name) {
    disk_info *d = find_disk(name);
    // An unknown name is an error, but a driver without an init hook counts as ready. Status
    // likewise defaults to DISK_STATUS_OK.
    return !d ? -ZEPHYR_EINVAL : d->ops->init ? d->ops->init(d) : 0;
}

int disk_access_status(const char *name) {
    disk_info *d = find_disk(name);
    return !d ? -ZEPHYR_EINVAL : d->ops->status ? d->ops->status(d) : DISK_STATUS_OK;
}

int disk_access_read(const char *name, uint8_t *buf, uint32_t start, uint32_t count) {
    disk_info *d = find_disk(name);
    // Here a missing hook is an error, since no data could be delivered. The sector range goes to
    // the driver unchecked.
    return !d || !d->ops->read ? -ZEPHYR_EINVAL : d->ops->read(d, buf, start, count);
}

int disk_access_write(const char *name, const uint8_t *buf, uint32_t start, uint32_t count) {
    disk_info *d = find_disk(name);
    return !d || !d->ops->write ? -ZEPHYR_EINVAL : d->ops->write(d, buf, start, count);
}

int disk_access_ioctl(const char *name, uint8_t cmd, void *buf) {
    disk_info *d = find_disk(name);
    return !d || !d->ops->ioctl ? -ZEPHYR_EINVAL : d->ops->ioctl(d, cmd, buf);
}
