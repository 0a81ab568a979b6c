// The drive's bring-up and the write rights of a volume (Python versus the
// USB host).
#pragma once

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"

// The VfsFat volume holding path (the root volume for "/"), null when no
// FAT volume covers it; *path_under_mount the rest of the path.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool protect);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore);
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);

// storage.erase_filesystem: format the internal drive again and reset.
[[noreturn]] void filesystem_erase_and_reset(void);

// The internal drive: mount (and, if allowed, create) the flash volume and
// make it the root of the tree. False when it can be neither mounted nor
// created.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present(void);
fs_user_mount_t *filesystem_kestrel(void);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool protect);
// Flush timing: the tick counts down (1 ms), the background task flushes.
void filesystem_flush(void);
void filesystem_tick(void);
void filesystem_background(void);
// The internal volume's record at "/" (static; survives runs).
vr_vfs_mount_t *filesystem_kestrel_mount(void);

// Native block functions of the internal volume: block 0 is a generated
// master boot record, blocks 1.. are the flash blocks.
int flash_read_blocks(void *self, uint8_t *dest, uint32_t block, uint32_t n);
int flash_write_blocks(void *self, const uint8_t *src, uint32_t block, uint32_t n);
bool flash_ioctl(void *self, uint32_t op, uint32_t arg, uint32_t *out);
// The synthetic master boot record for a volume of n blocks.
void filesystem_make_mbr(uint8_t *buf, uint32_t n);
