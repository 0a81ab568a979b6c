// storage.VfsFat: a FAT volume over a block device, and the block-device
// binding (native C functions or a Python object's methods).
#pragma once

#include "extmod/fatfs/fat.h"
#include "py/obj.h"

// Block device flags.
enum : uint16_t {
    VR_BLOCKDEV_FLAG_NATIVE = 0x01,
    VR_BLOCKDEV_FLAG_FREE_OBJ = 0x02,
    VR_BLOCKDEV_FLAG_HAVE_IOCTL = 0x04,
    VR_BLOCKDEV_FLAG_NO_FILESYSTEM = 0x08,
    VR_BLOCKDEV_FLAG_USB_WRITABLE = 0x10,
    VR_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED = 0x20,
    VR_BLOCKDEV_FLAG_LOCKED = 0x40,
    VR_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION = 0x80,
};

// ioctl operations of a block device.
enum : int {
    VR_BLOCKDEV_IOCTL_INIT = 1,
    VR_BLOCKDEV_IOCTL_DEINIT = 2,
    VR_BLOCKDEV_IOCTL_SYNC = 3,
    VR_BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    VR_BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
};

// Native block functions: 0 = success, else an errno.
typedef int (*vr_blockdev_read_fn_t)(void *dev, uint8_t *dest, uint32_t block, uint32_t n);
typedef int (*vr_blockdev_write_fn_t)(void *dev, const uint8_t *src, uint32_t block, uint32_t n);
// True when the operation is known; *out its result.
typedef bool (*vr_blockdev_ioctl_fn_t)(void *dev, uint32_t op, uint32_t arg, uint32_t *out);

struct vr_vfs_blockdev_t {
    uint16_t flags;
    uint32_t block_size;
    // Python devices: bound methods (method, self) as vr_load_method gives them.
    vr_obj_t readblocks[2];
    vr_obj_t writeblocks[2];  // readblocks[0] == VR_OBJ_NULL: none
    vr_obj_t ioctl[2];        // with HAVE_IOCTL
    vr_obj_t sync[2];         // without it
    vr_obj_t count[2];
    // Native devices.
    void *dev;
    vr_blockdev_read_fn_t native_read;
    vr_blockdev_write_fn_t native_write;
    vr_blockdev_ioctl_fn_t native_ioctl;
};

void vr_vfs_blockdev_init(vr_vfs_blockdev_t *self, vr_obj_t bdev);
// 0 or an errno.
int vr_vfs_blockdev_read(vr_vfs_blockdev_t *self, uint32_t block, uint32_t n, uint8_t *buf);
int vr_vfs_blockdev_write(vr_vfs_blockdev_t *self, uint32_t block, uint32_t n, const uint8_t *buf);
// None, or the operation's integer result.
vr_obj_t vr_vfs_blockdev_ioctl(vr_vfs_blockdev_t *self, uint32_t op, uint32_t arg);

// Files dropped without close() that a volume can hold until its next
// operation closes them (see vr_vfs_fat_drop_file).
constexpr size_t VR_VFS_FAT_DROPPED_MAX = 8;

struct fs_user_mount_t {
    vr_obj_base_t base;
    vr_vfs_blockdev_t blockdev;
    int8_t lock_count;
    fat_fs_t fatfs;
    // An exception a Python block device raised inside a FAT operation. The
    // medium callback keeps it and reports an I/O error, so the layer unwinds
    // the operation (its window marked invalid); the binding raises it again
    // once the operation has returned.
    vr_obj_t device_exc;
    // Written files dropped while the collector ran: a Python block device
    // cannot be called then, so the file's state waits here for the next
    // operation on the volume, which closes it (links its clusters and writes
    // its size), instead of leaking its new clusters.
    uint8_t n_dropped;
    fat_file_t dropped[VR_VFS_FAT_DROPPED_MAX];
};

extern const vr_obj_type_t vr_fat_vfs_type;
extern const vr_obj_type_t vr_type_vfs_fat_fileio;
extern const vr_obj_type_t vr_type_vfs_fat_textio;

// The medium callbacks the FAT layer calls (drv = the fs_user_mount_t).
extern const fat_disk_ops_t vr_vfs_fat_disk_ops;

// errno of a FAT layer result.
int vr_fresult_to_errno(fat_result_t res);
[[noreturn]] void vr_vfs_fat_raise(fat_result_t res);

// Write rights from the flags.
bool vr_vfs_fat_writable_by_python(const fs_user_mount_t *vfs);
bool vr_vfs_fat_writable_by_usb(const fs_user_mount_t *vfs);

// Before a FAT operation of the binding: closes the files dropped while the
// collector ran (a no-op while it still runs).
void vr_vfs_fat_enter(fs_user_mount_t *vfs);
// After one: raises the block device's own exception if it raised one inside
// the operation, else OSError for a failed result.
void vr_vfs_fat_check(fs_user_mount_t *vfs, fat_result_t res);
// Raises the block device's exception of the last operation, if any.
void vr_vfs_fat_raise_device_exc(fs_user_mount_t *vfs);
// Hands a written file dropped while the collector runs to the volume; false
// when it has no room left (the file's new clusters are then lost).
bool vr_vfs_fat_drop_file(fs_user_mount_t *vfs, const fat_file_t *fp);

// open(path, mode) on a volume (the VfsFat method).
vr_obj_t fat_vfs_open(vr_obj_t self_in, vr_obj_t path_in, vr_obj_t mode_in);
// Format the volume's device (the work of VfsFat.mkfs and mount(mkfs=True)).
fat_result_t vr_vfs_fat_format(fs_user_mount_t *vfs);
// Seconds since 1970 of a FAT date and time.
uint32_t vr_vfs_fat_seconds(uint16_t fdate, uint16_t ftime);
