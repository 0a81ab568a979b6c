// Disk operations for the USB host (the mass-storage class, or the host's
// NBD server standing in for it). They reach the internal volume through
// the same medium callbacks as the FAT layer, so block 0 is the generated
// boot record. Who may write is decided by the volume's rights flags at each
// request; a write the host may not do is refused, not silently dropped.
#include "supervisor/usb_disk.h"

#include <atomic>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "rtos/disk_access.h"
#include "rtos/zephyr_shim.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"

namespace {

std::atomic<bool> content_write;
std::atomic<bool> locked;
std::atomic<int> last_status{-1};

int disk_init(disk_info *) {
    printk("Initializing disk\n");
    return 0;
}

// Status messages only when the state changes, so a busy host does not
// flood the log.
int report(int status, const char *msg) {
    if (last_status.exchange(status) != status) {
        printk("%s", msg);
    }
    return status;
}

int disk_status(disk_info *) {
    fs_user_mount_t *vfs = filesystem_kestrel();
    if (vfs == nullptr) {
        return report(DISK_STATUS_NOMEDIA, "Status: No media\n");
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        return report(DISK_STATUS_WR_PROTECT, "Status: Read-only\n");
    }
    if (!locked) {
        if (vfs->blockdev.flags & VR_BLOCKDEV_FLAG_LOCKED) {
            return report(DISK_STATUS_WR_PROTECT, "Status: Locked\n");
        }
        vfs->blockdev.flags |= VR_BLOCKDEV_FLAG_LOCKED;
        locked = true;
    }
    return report(DISK_STATUS_OK, "Status: Ready\n");
}

uint32_t sector_count(fs_user_mount_t *vfs) {
    uint32_t n = 0;
    if (vr_vfs_fat_disk_ops.ioctl(vfs, FAT_GET_SECTOR_COUNT, &n) != RES_OK) {
        return 0;
    }
    return n;
}

int disk_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    fs_user_mount_t *vfs = filesystem_kestrel();
    if (vfs == nullptr || (uint64_t)start + count > sector_count(vfs)) {
        return -ZEPHYR_EIO;
    }
    return vr_vfs_fat_disk_ops.read(vfs, buf, start, count) == RES_OK ? 0 : -ZEPHYR_EIO;
}

int disk_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    fs_user_mount_t *vfs = filesystem_kestrel();
    if (vfs == nullptr || (uint64_t)start + count > sector_count(vfs)) {
        return -ZEPHYR_EIO;
    }
    // The host's write right is checked like the range: with Python owning
    // the drive the medium is write-protected for the host.
    if (!filesystem_is_writable_by_usb(vfs)) {
        return -ZEPHYR_EPERM;
    }
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    // The host's blocks go to the device as they are (the right was checked
    // above; the volume's own protection state is Python's).
    int err = vr_vfs_blockdev_write(&vfs->blockdev, start, count, buf);
    if (err != 0) {
        return -ZEPHYR_EIO;
    }
    // Python's one-sector window follows whatever the host wrote over it.
    fat_fs_t *fs = &vfs->fatfs;
    if (fs->winsect != 0) {
        fat_window_update(fs, start, buf, count);
    }
    if (fs->fs_type != FS_NONE && (uint64_t)start + count > fs->fatbase) {
        content_write = true;
    }
    return 0;
}

int disk_ioctl(disk_info *, uint8_t cmd, void *buf) {
    fs_user_mount_t *vfs = filesystem_kestrel();
    if (vfs == nullptr) {
        return -ZEPHYR_EIO;
    }
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT:
            *(uint32_t *)buf = sector_count(vfs);
            return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE:
            *(uint32_t *)buf = 512;
            return 0;
        case DISK_IOCTL_CTRL_SYNC:
            vr_vfs_fat_disk_ops.ioctl(vfs, FAT_CTRL_SYNC, nullptr);
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (content_write.exchange(false)) {
                autoreload_trigger();
            }
            return 0;
        default:
            printk("Unsupported disk ioctl %02x\n", cmd);
            return -ZEPHYR_ENOTSUP;
    }
}

const disk_operations usb_disk_ops = {disk_init, disk_status, disk_read, disk_write, disk_ioctl};
disk_info usb_disk = {nullptr, "KESTREL", &usb_disk_ops};
bool registered;

}  // namespace

int usb_disk_register(void) {
    if (registered) {
        return 0;
    }
    int r = disk_access_register(&usb_disk);
    if (r != 0) {
        printk("Failed to register disk access %d\n", r);
        return r;
    }
    registered = true;
    return 0;
}

bool usb_disk_content_written(void) { return content_write; }

void usb_disk_reset_for_test(void) {
    locked = false;
    content_write = false;
    last_status = -1;
}
