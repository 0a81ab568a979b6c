// Registry of the board's disks, reached by name from the USB stack and the
// host's disk server.
#include "rtos/disk_access.h"

#include <cstring>
#include <mutex>

#include "rtos/zephyr_shim.h"

namespace {

// Keeps a linked list of disks under one mutex and forwards each named call to the matching
// driver's hook. The lock covers only the list and is released before a hook runs, so a slow
// transfer does not block lookups. A disk must therefore stay valid while calls on it may still be
// running.
std::mutex registry_mutex;
disk_info *disks;

disk_info *find(const char *name) {
    std::lock_guard<std::mutex> g(registry_mutex);
    for (disk_info *d = disks; d != nullptr; d = d->next) {
        if (strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}

}  // namespace

int disk_access_register(disk_info *disk) {
    if (disk == nullptr || disk->name == nullptr || disk->ops == nullptr) {
        return -ZEPHYR_EINVAL;
    }
    // find takes registry_mutex itself, so it has to return before the lock below is taken;
    // std::mutex is not recursive.
    if (find(disk->name) != nullptr) {
        return -ZEPHYR_EINVAL;
    }
    std::lock_guard<std::mutex> g(registry_mutex);
    disk->next = disks;
    disks = disk;
    return 0;
}

int disk_access_unregister(disk_info *disk) {
    std::lock_guard<std::mutex> g(registry_mutex);
    // Walks the links rather than the disks, so the head is removed like any other entry.
    for (disk_info **pp = &disks; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == disk) {
            *pp = disk->next;
            return 0;
        }
    }
    return -ZEPHYR_EINVAL;
}

int disk_access_init(const char *name) {
    disk_info *d = find(name);
    return d == nullptr ? -ZEPHYR_EINVAL : d->ops->init != nullptr ? d->ops->init(d) : 0;
}

int disk_access_status(const char *name) {
    disk_info *d = find(name);
    // Status is a set of bits, so an unknown disk or a missing hook reports no media instead of a
    // negative error.
    return d == nullptr || d->ops->status == nullptr ? DISK_STATUS_NOMEDIA : d->ops->status(d);
}

int disk_access_read(const char *name, uint8_t *buf, uint32_t start, uint32_t count) {
    disk_info *d = find(name);
    return d == nullptr || d->ops->read == nullptr ? -ZEPHYR_EINVAL : d->ops->read(d, buf, start, count);
}

int disk_access_write(const char *name, const uint8_t *buf, uint32_t start, uint32_t count) {
    disk_info *d = find(name);
    // The hook is checked before the medium, so a driver that cannot write gives -ZEPHYR_EINVAL
    // even when its status says write-protected.
    if (d == nullptr || d->ops->write == nullptr) {
        return -ZEPHYR_EINVAL;
    }
    // A write-protected medium refuses writes here already.
    if (d->ops->status != nullptr && (d->ops->status(d) & DISK_STATUS_WR_PROTECT)) {
        return -ZEPHYR_EPERM;
    }
    return d->ops->write(d, buf, start, count);
}

int disk_access_ioctl(const char *name, uint8_t cmd, void *buf) {
    disk_info *d = find(name);
    return d == nullptr || d->ops->ioctl == nullptr ? -ZEPHYR_EINVAL : d->ops->ioctl(d, cmd, buf);
}
