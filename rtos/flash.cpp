// The flash chip as a file, with NOR semantics, and the board's flash map.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rtos/flash_fault.h"
#include "rtos/host.h"

namespace {
// Backs a simulated NOR flash chip with a regular file mapped into memory. Opening the file maps
// it, marks the device ready, derives the device identifier from the file and arms any faults
// named in the environment. Reads, writes and erases then check the device, the range and the
// injected faults, in that order, before they touch the mapping. chip_lock covers those three
// operations, the fault counters and the unmapping, so a close cannot pull the memory away from an
// operation in progress.
device_state flash_state;
}  // namespace

const device rtos_flash_device = {RTOS_FLASH_DEVICE_NAME, nullptr, nullptr, &flash_state};

namespace {

uint8_t *chip;          // the file, mapped shared so writes reach it
std::mutex chip_lock;   // the flash controller does one operation at a time

const device &flash_dev = rtos_flash_device;
const flash_parameters flash_params = {1, 0xFF};

void set_device_id_source(const char *path);

bool range_ok(off_t offset, size_t len, size_t limit) {
    // Subtracts instead of adding offset and len, so a huge len cannot wrap round and pass. With a
    // limit of 0x1000 and an offset of 0xFF0, a len of 0x10 passes and 0x11 fails; a len of 0
    // passes even at the limit itself.
    return offset >= 0 && (size_t)offset <= limit && len <= limit - (size_t)offset;
}

// Per kind: operations left until the armed failure (0 = none armed), and
// failures injected. Guarded by chip_lock.
uint32_t fault_countdown[3];
uint32_t fault_injected[3];

// Under chip_lock: true when this operation is the one to fail.
bool fault_now(rtos_flash_fault_kind_t kind) {
    uint32_t &left = fault_countdown[kind];
    // Armed with 3, the counter goes to 2 and 1 while two operations succeed, then reaches 0 and
    // fails the third. It stays at 0 afterwards, which means disarmed, so one arming gives one
    // failure.
    if (left == 0 || --left != 0) {
        return false;
    }
    fault_injected[kind]++;
    return true;
}

}  // namespace

void rtos_flash_fault_arm(rtos_flash_fault_kind_t kind, uint32_t n) {
    std::lock_guard<std::mutex> lk(chip_lock);
    // Replaces a countdown still running; the count of injected failures is left alone.
    fault_countdown[kind] = n;
}

uint32_t rtos_flash_fault_count(rtos_flash_fault_kind_t kind) {
    std::lock_guard<std::mutex> lk(chip_lock);
    return fault_injected[kind];
}

bool rtos_flash_fault_parse(const char *spec) {
    uint32_t n[3] = {};
    // Kinds missing from the text keep the countdown they already have, so an explicit 0 must be
    // told apart from no entry.
    bool given[3] = {};
    const char *p = spec;
    while (*p != '\0') {
        // The order must match rtos_flash_fault_kind_t, because the index found here is cast to
        // that type below.
        static const char *const names[] = {"write:", "erase:", "read:"};
        int kind = -1;
        for (int k = 0; k < 3; ++k) {
            if (strncmp(p, names[k], strlen(names[k])) == 0) {
                kind = k;
                p += strlen(names[k]);
                break;
            }
        }
        char *end;
        unsigned long v = kind < 0 ? 0 : strtoul(p, &end, 10);
        // The test on kind comes first because end is set only when strtoul ran. "write:3,read:1"
        // gives n[0] = 3 and n[2] = 1; "write:" has no digits and is refused. If a kind is
        // repeated, the last number counts.
        if (kind < 0 || end == p || v > UINT32_MAX || (*end != ',' && *end != '\0')) {
            return false;
        }
        n[kind] = (uint32_t)v;
        given[kind] = true;
        p = *end == ',' ? end + 1 : end;
    }
    // Arming waits until the whole text has parsed, so an error near the end leaves the earlier
    // entries without effect.
    for (int k = 0; k < 3; ++k) {
        if (given[k]) {
            rtos_flash_fault_arm((rtos_flash_fault_kind_t)k, n[k]);
        }
    }
    return true;
}

bool rtos_host_flash_open(const char *path, char *err, size_t err_len) {
    // Flushes and unmaps a chip that is already open, so opening again does not leak the old
    // mapping.
    rtos_host_flash_close();
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        snprintf(err, err_len, "cannot open flash file %s: %s", path, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snprintf(err, err_len, "flash file %s is not a regular file", path);
        close(fd);
        return false;
    }
    // A file just created by open() and an existing empty one are treated alike: both get sized
    // and filled as a new chip.
    bool fresh = st.st_size == 0;
    // A mapping that reaches past the end of a shorter file would raise a bus error on access, so
    // the size must match exactly.
    if (!fresh && (size_t)st.st_size != RTOS_FLASH_SIZE) {
        snprintf(err, err_len, "flash file %s is %lld bytes, expected %zu", path, (long long)st.st_size,
                 RTOS_FLASH_SIZE);
        close(fd);
        return false;
    }
    // ftruncate extends the file with zero bytes, which NOR flash would read as fully programmed;
    // the 0xFF fill after mapping is what makes it erased.
    if (fresh && ftruncate(fd, (off_t)RTOS_FLASH_SIZE) != 0) {
        snprintf(err, err_len, "cannot size flash file %s: %s", path, strerror(errno));
        close(fd);
        return false;
    }
    void *m = mmap(nullptr, RTOS_FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor, so it is closed here for success and failure
    // alike.
    close(fd);
    if (m == MAP_FAILED) {
        snprintf(err, err_len, "cannot map flash file %s: %s", path, strerror(errno));
        return false;
    }
    chip = static_cast<uint8_t *>(m);
    if (fresh) {
        // A new chip comes fully erased.
        memset(chip, 0xFF, RTOS_FLASH_SIZE);
    }
    flash_state.initialized = true;
    flash_state.init_res = 0;
    set_device_id_source(path);
    {
        std::lock_guard<std::mutex> lk(chip_lock);
        // Cleared before the environment variable is read, so faults from an earlier file do not
        // carry over and the new ones are not wiped.
        memset(fault_countdown, 0, sizeof fault_countdown);
        memset(fault_injected, 0, sizeof fault_injected);
    }
    const char *faults = getenv("KESTREL_FLASH_FAULTS");
    if (faults != nullptr && !rtos_flash_fault_parse(faults)) {
        snprintf(err, err_len, "KESTREL_FLASH_FAULTS: expected write:N,erase:N,read:N, got '%s'", faults);
        // The chip is already mapped and marked ready by now, so a bad fault text has to undo the
        // open.
        rtos_host_flash_close();
        return false;
    }
    return true;
}

void rtos_host_flash_close(void) {
    std::lock_guard<std::mutex> lk(chip_lock);
    if (chip) {
        // Writes the changed pages to the file and waits for them before the mapping goes away.
        msync(chip, RTOS_FLASH_SIZE, MS_SYNC);
        munmap(chip, RTOS_FLASH_SIZE);
        // Makes a second close harmless and turns later reads, writes and erases into ENODEV.
        chip = nullptr;
    }
    flash_state.initialized = false;
    flash_state.init_res = -ZEPHYR_ENODEV;
}

const device *rtos_host_flash_device(void) { return &flash_dev; }

int flash_read(const device *dev, off_t offset, void *data, size_t len) {
    std::lock_guard<std::mutex> lk(chip_lock);
    if (dev != &flash_dev || !chip) {
        return -ZEPHYR_ENODEV;
    }
    if (!range_ok(offset, len, RTOS_FLASH_SIZE)) {
        return -ZEPHYR_EINVAL;
    }
    // Checked after the device and the range, so calls refused for bad arguments do not use up the
    // countdown; a valid call with a len of 0 does.
    if (fault_now(RTOS_FLASH_FAULT_READ)) {
        return -ZEPHYR_EIO;
    }
    memcpy(data, chip + offset, len);
    return 0;
}

int flash_write(const device *dev, off_t offset, const void *data, size_t len) {
    std::lock_guard<std::mutex> lk(chip_lock);
    if (dev != &flash_dev || !chip) {
        return -ZEPHYR_ENODEV;
    }
    if (!range_ok(offset, len, RTOS_FLASH_SIZE)) {
        return -ZEPHYR_EINVAL;
    }
    if (fault_now(RTOS_FLASH_FAULT_WRITE)) {
        return -ZEPHYR_EIO;
    }
    // NOR cells can only go from 1 to 0 by programming.
    const uint8_t *src = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < len; ++i) {
        // Writing 0x3C over 0xF0 leaves 0x30. The call still returns 0 when bits could not be
        // raised, so a caller that needs an exact copy must erase first.
        chip[offset + i] &= src[i];
    }
    return 0;
}

int flash_erase(const device *dev, off_t offset, size_t size) {
    std::lock_guard<std::mutex> lk(chip_lock);
    if (dev != &flash_dev || !chip) {
        return -ZEPHYR_ENODEV;
    }
    // Both ends must fall on 4096-byte page boundaries; a partial page is refused, not rounded.
    if (!range_ok(offset, size, RTOS_FLASH_SIZE) || offset % RTOS_FLASH_PAGE_SIZE || size % RTOS_FLASH_PAGE_SIZE) {
        return -ZEPHYR_EINVAL;
    }
    if (fault_now(RTOS_FLASH_FAULT_ERASE)) {
        return -ZEPHYR_EIO;
    }
    memset(chip + offset, flash_params.erase_value, size);
    return 0;
}

const flash_parameters *flash_get_parameters(const device *dev) {
    return dev == &flash_dev ? &flash_params : nullptr;
}

int flash_get_page_info_by_offs(const device *dev, off_t offset, flash_pages_info *info) {
    if (dev != &flash_dev) {
        return -ZEPHYR_ENODEV;
    }
    // Unlike range_ok, this refuses an offset equal to the chip size, since no page starts there.
    if (offset < 0 || (size_t)offset >= RTOS_FLASH_SIZE) {
        return -ZEPHYR_EINVAL;
    }
    // Offset 0x1234 lies in page 1, which starts at 0x1000. This is arithmetic on constants, so it
    // works with no flash file open.
    info->index = (uint32_t)((size_t)offset / RTOS_FLASH_PAGE_SIZE);
    info->start_offset = (off_t)(info->index * RTOS_FLASH_PAGE_SIZE);
    info->size = RTOS_FLASH_PAGE_SIZE;
    return 0;
}

size_t flash_get_page_count(const device *dev) {
    return dev == &flash_dev ? RTOS_FLASH_SIZE / RTOS_FLASH_PAGE_SIZE : 0;
}

// The chip's identifier: fixed for one flash file. Derived from the file's
// identity (device and inode), so it survives rewriting the contents and
// differs between two board files.
namespace {

uint8_t device_id[32];
bool device_id_set;

void set_device_id_source(const char *path) {
    struct stat st;
    uint64_t seed = 0x6b65737472656c31ull;  // also the id when the file is unknown
    if (path && stat(path, &st) == 0) {
        seed ^= ((uint64_t)st.st_dev << 32) ^ (uint64_t)st.st_ino;
    }
    // splitmix64 spreads the seed over the 32 bytes.
    for (size_t i = 0; i < sizeof(device_id); i += 8) {
        // The seed moves on for each 8-byte word, so the four words come from different inputs.
        seed += 0x9E3779B97F4A7C15ull;
        uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        memcpy(device_id + i, &z, 8);
    }
    device_id_set = true;
}

}  // namespace

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    // Without an opened flash file the fixed seed is used; opening one later replaces the
    // identifier.
    if (!device_id_set) {
        set_device_id_source(nullptr);
    }
    // A longer buffer gets only the 32 bytes there are, and the return value tells how many were
    // copied.
    size_t n = length < sizeof(device_id) ? length : sizeof(device_id);
    memcpy(buffer, device_id, n);
    return (ssize_t)n;
}
