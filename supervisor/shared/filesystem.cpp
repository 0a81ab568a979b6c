// Write rights of volumes and the drive's re-creation.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "common-hal/microcontroller/Processor.h"
#include "extmod/vfs.h"
#include "py/runtime.h"
#include "rtos/zephyr_shim.h"
#include "supervisor/flash.h"
#include "supervisor/shared/tick.h"

// Finds the mount that holds the path and returns its FAT volume, or null when there is no such
// mount or it is of another type. The rest of the path is stored even for a mount of another type,
// but left untouched when no mount is found, so check the result before using it.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    const char *rest = "/";
    vr_vfs_mount_t *m = vr_vfs_lookup_path(path, &rest);
    if (m == VR_VFS_NONE) {
        return nullptr;
    }
    if (m == VR_VFS_ROOT) {
        // The lookup answers with the root marker rather than a mount, so the table is searched
        // for the entry whose mount point is one character long, which is "/".
        for (m = VR_STATE_VM(vfs_mount_table); m != nullptr && m->len != 1; m = m->next) {
        }
        if (m == nullptr) {
            return nullptr;
        }
        rest = "/";
    }
    *path_under_mount = rest;
    return vr_obj_is_type(m->obj, &vr_fat_vfs_type) ? VR_OBJ_CAST(fs_user_mount_t, m->obj) : nullptr;
}

namespace {

void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        // The complement is computed as an int, so it is cut back to 16 bits: flag 0x0010 gives
        // the mask 0xFFEF and the other flags stay as they are.
        vfs->blockdev.flags &= (uint16_t)~flag;
    }
}

}  // namespace

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, VR_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool protect) {
    set_flag(vfs, VR_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, protect);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore) {
    set_flag(vfs, VR_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore);
}

bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) { return vr_vfs_fat_writable_by_python(vfs); }

bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs) { return vr_vfs_fat_writable_by_usb(vfs); }

void blockdev_unlock(fs_user_mount_t *vfs) { set_flag(vfs, VR_BLOCKDEV_FLAG_LOCKED, false); }

// ---- the internal drive ----

namespace {

fs_user_mount_t _kestrel_usermount;
vr_vfs_mount_t _kestrel_vfs;
volatile bool filesystem_dirty;
volatile uint32_t filesystem_flush_interval_ms = 1000;
volatile bool filesystem_flush_requested;

// The tick is released only if a write had taken it. flash_write_blocks enables it once per dirty
// period, so a second flush with nothing written in between must not disable it again.
void flash_flush_and_stop_tick(void) {
    supervisor_flash_flush();
    if (filesystem_dirty) {
        supervisor_disable_tick();
    }
    filesystem_dirty = false;
}

bool make_empty_file(fat_fs_t *fs, const char *path, const char *content) {
    fat_file_t f;
    if (fat_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    uint32_t done = 0;
    // Null content means an empty file: the length is 0 and the write is skipped. The file is
    // closed even after a failed or short write, and a failed close counts as failure too.
    size_t len = content != nullptr ? strlen(content) : 0;
    bool ok = len == 0 || (fat_write(&f, content, (uint32_t)len, &done) == FR_OK && done == len);
    return fat_close(&f) == FR_OK && ok;
}

}  // namespace

// Builds a boot record with one partition entry, at offset 446, that starts at block 1 and is n
// blocks long. The length is stored low byte first: n = 2048 (0x800) gives 0x00, 0x08, 0x00, 0x00.
// The buffer must hold 512 bytes.
void filesystem_make_mbr(uint8_t *buf, uint32_t n) {
    memset(buf, 0, 512);
    uint8_t *pe = buf + 446;
    uint8_t chs = n == 0 ? 0 : 0xFF;
    pe[1] = pe[2] = pe[3] = chs;
    pe[4] = 0x06;  // FAT16B
    pe[5] = pe[6] = pe[7] = chs;
    pe[8] = 1;
    pe[12] = (uint8_t)n;
    pe[13] = (uint8_t)(n >> 8);
    pe[14] = (uint8_t)(n >> 16);
    pe[15] = (uint8_t)(n >> 24);
    buf[510] = 0x55;
    buf[511] = 0xAA;
}

int flash_read_blocks(void *self, uint8_t *dest, uint32_t block, uint32_t n) {
    (void)self;
    // Must come before the block 0 case, which would otherwise write 512 bytes into a buffer meant
    // for none.
    if (n == 0) {
        return 0;
    }
    if (block == 0) {
        filesystem_make_mbr(dest, supervisor_flash_get_block_count());
        // Device block 0 is generated and device block b is flash block b - 1. Reading 3 blocks
        // from 0 puts the boot record first and flash blocks 0 and 1 after it.
        if (n > 1 && supervisor_flash_read_blocks(dest + 512, 0, n - 1) != 0) {
            return VR_EIO;
        }
        return 0;
    }
    return supervisor_flash_read_blocks(dest, block - 1, n) == 0 ? 0 : VR_EIO;
}

int flash_write_blocks(void *self, const uint8_t *src, uint32_t block, uint32_t n) {
    (void)self;
    if (block == 0) {
        // The boot record is generated: writing it alone changes nothing.
        return n == 1 ? 0 : VR_EIO;
    }
    // Marked before the write is tried, so that even a failed write leaves a flush due. Only the
    // first write after a flush enables the tick.
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    return supervisor_flash_write_blocks(src, block - 1, n) == 0 ? 0 : VR_EIO;
}

bool flash_ioctl(void *self, uint32_t op, uint32_t arg, uint32_t *out) {
    (void)self;
    (void)arg;
    *out = 0;
    switch (op) {
        case VR_BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case VR_BLOCKDEV_IOCTL_DEINIT:
        case VR_BLOCKDEV_IOCTL_SYNC:
            flash_flush_and_stop_tick();
            return true;
        // One more than the flash holds, for the generated boot record: 2047 flash blocks are
        // reported as 2048.
        case VR_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = supervisor_flash_get_block_count() + 1;
            return true;
        case VR_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = _kestrel_usermount.blockdev.block_size;
            return true;
        default:
            return false;
    }
}

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_kestrel_usermount;
    vfs->base.type = &vr_fat_vfs_type;
    memset(&vfs->blockdev, 0, sizeof vfs->blockdev);
    vfs->blockdev.flags = VR_BLOCKDEV_FLAG_NATIVE | VR_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = supervisor_flash_get_block_size();
    vfs->blockdev.native_read = flash_read_blocks;
    vfs->blockdev.native_write = flash_write_blocks;
    vfs->blockdev.native_ioctl = flash_ioctl;
    memset(&vfs->fatfs, 0, sizeof vfs->fatfs);
    vfs->fatfs.ops = &vr_vfs_fat_disk_ops;
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;
    // Zero length marks the drive as absent. It is set to 1 only at the end, so after any early
    // return filesystem_present is false and filesystem_kestrel gives null.
    _kestrel_vfs.len = 0;
    fat_result_t res = fat_mount(&vfs->fatfs);
    if (res == FR_NO_FILESYSTEM && !create_allowed && !force_create) {
        return false;
    }
    // Any other mount error, such as a failed read, does not lead to formatting unless creation is
    // forced, so existing data is not wiped because of it.
    if (res != FR_OK && res != FR_NO_FILESYSTEM && !force_create) {
        return false;
    }
    if (res != FR_OK || force_create) {
        fat_fs_t *fs = &vfs->fatfs;
        // Mounted again because the earlier mount either failed or describes the volume just
        // replaced.
        if (fat_mkfs(fs, FM_ANY | FM_SFD, 0, 1) != FR_OK || fat_mount(fs) != FR_OK) {
            return false;
        }
        supervisor_flash_flush();
        if (fat_setlabel(fs, "KESTREL") != FR_OK || fat_mkdir(fs, "/.fseventsd") != FR_OK) {
            return false;
        }
        bool ok = make_empty_file(fs, "/.fseventsd/no_log", nullptr) &&
                  make_empty_file(fs, "/.metadata_never_index", nullptr) &&
                  make_empty_file(fs, "/.Trashes", nullptr) && make_empty_file(fs, "/.Trash-1000", nullptr);
        (void)fat_mkdir(fs, "/sd");
        // The result of creating /sd is ignored above, but a missing directory still shows here,
        // since the file cannot then be created.
        ok = ok && make_empty_file(fs, "/sd/placeholder.txt",
                                   "SD cards mounted at /sd will hide this file from Python.\n");
        ok = ok && make_empty_file(fs, "/settings.toml", nullptr) &&
             make_empty_file(fs, "/code.py", "print(\"Hello World!\")\n");
        if (!ok || fat_mkdir(fs, "/lib") != FR_OK) {
            return false;
        }
        // The FAT layer has to hand its buffered sectors to the block device before the flash is
        // flushed, or that flush would miss them.
        if (fat_sync_fs(fs) != FR_OK) {
            return false;
        }
        supervisor_flash_flush();
    }
    _kestrel_vfs.str = "/";
    _kestrel_vfs.len = 1;
    _kestrel_vfs.obj = VR_OBJ_FROM_PTR(vfs);
    // The table is replaced, not extended: after a successful call the internal drive is its only
    // entry.
    _kestrel_vfs.next = nullptr;
    VR_STATE_VM(vfs_mount_table) = &_kestrel_vfs;
    VR_STATE_VM(vfs_cur) = VR_OBJ_FROM_PTR(&_kestrel_vfs);
    return true;
}

bool filesystem_present(void) { return _kestrel_vfs.len != 0; }

fs_user_mount_t *filesystem_kestrel(void) { return filesystem_present() ? &_kestrel_usermount : nullptr; }

// Unlike filesystem_kestrel, this never returns null; with no drive the entry has length 0.
vr_vfs_mount_t *filesystem_kestrel_mount(void) { return &_kestrel_vfs; }

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_kestrel_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool protect) {
    filesystem_set_concurrent_write_protection(&_kestrel_usermount, protect);
}

// Counts down one step per call and only raises a request; filesystem_background does the
// flushing. From 1000, 999 calls bring the count to 1, and the next one raises the request and
// reloads 1000. A count of 0 stops it.
void filesystem_tick(void) {
    uint32_t left = filesystem_flush_interval_ms;
    if (left == 0) {
        return;
    }
    if (left == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = 1000;
    } else {
        filesystem_flush_interval_ms = left - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = 1000;
        flash_flush_and_stop_tick();
        filesystem_flush_requested = false;
    }
}

void filesystem_flush(void) {
    // Restarts the countdown, so the next periodic flush is a full interval away.
    filesystem_flush_interval_ms = 1000;
    flash_flush_and_stop_tick();
    supervisor_flash_release_cache();
}

void filesystem_erase_and_reset(void) {
    // Formatting and the reset are the supervisor's (microcontroller.reset);
    // without a board around it there is nothing to erase.
    if (!filesystem_present()) {
        vr_raise_OSError(VR_ENODEV);
    }
    // USB disconnect would go first; this board's drive cannot be detached.
    k_msleep(1000);
    // Forced creation formats even a volume that mounts correctly.
    filesystem_init(false, true);
    // The fresh volume must not be taken for a crash: the next start is a
    // normal one, and the reset flushes the drive as microcontroller.reset does.
    common_hal_mcu_on_next_reset(RUNMODE_NORMAL);
    common_hal_mcu_reset();
}
