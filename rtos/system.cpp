// Diagnostics, reboot, random numbers, the device table and errno translation.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "rtos/host.h"

namespace {

// Guarded by log_lock. While it is null, vprintk writes to stderr, so messages logged before a
// stream is set still appear.
FILE *log_stream;
std::mutex log_lock;
rtos_reboot_handler_t reboot_handler;

std::mutex devices_lock;
// The table is a function-local static, built on first call, so a registration made from another
// file's static initialiser still finds a constructed vector. Callers hold devices_lock while they
// use the reference.
std::vector<const device *> &devices() {
    static std::vector<const device *> table;
    return table;
}

}  // namespace

// ---- log ----

void rtos_host_set_log(FILE *f) {
    std::lock_guard<std::mutex> lk(log_lock);
    log_stream = f;
}

void vprintk(const char *fmt, va_list ap) {
    // Held through both the print and the flush, so messages from different threads do not
    // interleave and the stream cannot be swapped halfway through one.
    std::lock_guard<std::mutex> lk(log_lock);
    FILE *f = log_stream ? log_stream : stderr;
    vfprintf(f, fmt, ap);
    fflush(f);
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}

// ---- reboot ----

void rtos_host_set_reboot_handler(rtos_reboot_handler_t handler) { reboot_handler = handler; }

void sys_reboot(int type) {
    (void)type;
    printk("sys_reboot\n");
    // The handler may leave by not returning; if it does return, control falls through to the
    // process exit below.
    if (reboot_handler) {
        reboot_handler();
    }
    // No board to restart (a test, or a handler that came back): end the process.
    std::fflush(nullptr);
    // _Exit skips static destructors and atexit handlers, so threads still running never see
    // destroyed objects. It need not flush stdio either, hence the explicit fflush before it.
    std::_Exit(0);
}

// ---- random ----

int sys_csrand_get(void *dst, size_t len) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (len > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop advances p and shrinks len
        // until nothing is left. A zero len returns 0 without a call.
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            // Interrupted before any byte arrived: p and len are unchanged, so the same request is
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            return -rtos_errno_from_host(errno);
        }
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

// ---- retained memory ----

namespace {
std::mutex retained_lock;
uint8_t retained[RETAINED_MEM_SIZE];
device_state retained_state = {true, 0};
// The api and data pointers stay null because the retained_mem functions recognise this record by
// its address and work on the array directly.
const device retained_dev = {RETAINED_MEM_DEVICE_NAME, nullptr, nullptr, &retained_state};
}  // namespace

ssize_t retained_mem_size(const device *dev) {
    return dev == &retained_dev ? (ssize_t)RETAINED_MEM_SIZE : -ZEPHYR_ENODEV;
}

int retained_mem_read(const device *dev, off_t offset, uint8_t *buffer, size_t size) {
    if (dev != &retained_dev) {
        return -ZEPHYR_ENODEV;
    }
    // The order matters: the sign test makes the cast valid, and the offset test keeps the
    // subtraction from wrapping. With 16 bytes, offset 12 takes size 4 but not 5, and offset 16
    // takes only size 0.
    if (offset < 0 || (size_t)offset > RETAINED_MEM_SIZE || size > RETAINED_MEM_SIZE - (size_t)offset) {
        return -ZEPHYR_EINVAL;
    }
    std::lock_guard<std::mutex> lk(retained_lock);
    memcpy(buffer, retained + offset, size);
    return 0;
}

int retained_mem_write(const device *dev, off_t offset, const uint8_t *buffer, size_t size) {
    if (dev != &retained_dev) {
        return -ZEPHYR_ENODEV;
    }
    // Checked before anything is copied, so a rejected write leaves the retained bytes untouched.
    if (offset < 0 || (size_t)offset > RETAINED_MEM_SIZE || size > RETAINED_MEM_SIZE - (size_t)offset) {
        return -ZEPHYR_EINVAL;
    }
    std::lock_guard<std::mutex> lk(retained_lock);
    memcpy(retained + offset, buffer, size);
    return 0;
}

void rtos_host_retained_get(uint8_t out[RETAINED_MEM_SIZE]) {
    // One lock covers the whole copy, so the snapshot never mixes bytes from before and after a
    // concurrent write.
    std::lock_guard<std::mutex> lk(retained_lock);
    memcpy(out, retained, RETAINED_MEM_SIZE);
}

void rtos_host_retained_set(const uint8_t in[RETAINED_MEM_SIZE]) {
    std::lock_guard<std::mutex> lk(retained_lock);
    memcpy(retained, in, RETAINED_MEM_SIZE);
}

// ---- devices ----

void rtos_host_register_device(const device *dev) {
    std::lock_guard<std::mutex> lk(devices_lock);
    devices().push_back(dev);
}

const device *device_get_binding(const char *name) {
    if (!name) {
        return nullptr;
    }
    // The two built-in names are matched before the table, so a registered device with either name
    // is not reached.
    if (strcmp(name, RTOS_FLASH_DEVICE_NAME) == 0) {
        return rtos_host_flash_device();
    }
    if (strcmp(name, RETAINED_MEM_DEVICE_NAME) == 0) {
        return &retained_dev;
    }
    std::lock_guard<std::mutex> lk(devices_lock);
    // The search runs in registration order, so the first of two devices with equal names wins.
    for (const device *d : devices()) {
        if (strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}

bool device_is_ready(const device *dev) {
    return dev && dev->state && dev->state->initialized && dev->state->init_res == 0;
}

// ---- errno ----

int rtos_errno_from_host(int e) {
    // Matches on the host's symbols, not numbers, and returns a positive board number that callers
    // negate. On Linux, ETIMEDOUT is 110 and comes back as 116.
    switch (e) {
        // The numbers where the host and the board disagree.
        case ENOTSUP: return ZEPHYR_ENOTSUP;  // also EOPNOTSUPP on the host
        case ENOTCONN: return ZEPHYR_ENOTCONN;
        case EISCONN: return ZEPHYR_EISCONN;
        case ENETRESET: return ZEPHYR_ENETRESET;
        case EADDRNOTAVAIL: return ZEPHYR_EADDRNOTAVAIL;
        case EPROTONOSUPPORT: return ZEPHYR_EPROTONOSUPPORT;
        case EMSGSIZE: return ZEPHYR_EMSGSIZE;
        case EDESTADDRREQ: return ZEPHYR_EDESTADDRREQ;
        case EALREADY: return ZEPHYR_EALREADY;
        case EADDRINUSE: return ZEPHYR_EADDRINUSE;
        case ENOSYS: return ZEPHYR_ENOSYS;
        case ETIMEDOUT: return ZEPHYR_ETIMEDOUT;
        case ECONNRESET: return ZEPHYR_ECONNRESET;
        case ECONNREFUSED: return ZEPHYR_ECONNREFUSED;
        case EHOSTUNREACH: return ZEPHYR_EHOSTUNREACH;
        case ENOBUFS: return ZEPHYR_ENOBUFS;
        case ECANCELED: return ZEPHYR_ECANCELED;
        case ENOTEMPTY: return ZEPHYR_ENOTEMPTY;
        case ENAMETOOLONG: return ZEPHYR_ENAMETOOLONG;
        case EDEADLK: return ZEPHYR_EDEADLK;
        case ENOLCK: return ZEPHYR_ENOLCK;
        case ENOMSG: return ZEPHYR_ENOMSG;
        // For example, 11 stays 11, while 0, a negative value or an unlisted number from 35 up
        // becomes ZEPHYR_EIO.
        default:
            // Below 35 both sides use the same numbers.
            return (e > 0 && e < 35) ? e : ZEPHYR_EIO;
    }
}
