// The drive as the supervisor sees it: the KESTREL volume on the internal
// flash. The small files the supervisor handles itself are read and written
// through the FAT layer directly, because settings.toml is read before a
// Python heap exists; the user's programs go through the VFS.
#include "supervisor/shared/drive.h"

#include "supervisor/shared/filesystem.h"
#include "supervisor/usb.h"

bool supervisor_drive_init(bool create_allowed) {
    bool mounted = filesystem_init(create_allowed, false);
    // The host sees the disk even when it holds no volume: it may format it.
    usb_init();
    return mounted;
}

void supervisor_drive_flush(void) { filesystem_flush(); }

long supervisor_drive_read(const char *path, char *buf, size_t max) {
    fs_user_mount_t *vfs = filesystem_kestrel();
    fat_file_t f;
    if (vfs == nullptr || fat_open(&vfs->fatfs, &f, path, FA_READ) != FR_OK) {
        return -1;
    }
    uint32_t done = 0;
    fat_result_t r = fat_read(&f, buf, (uint32_t)max, &done);
    if (fat_close(&f) != FR_OK || r != FR_OK) {
        return -1;
    }
    return (long)done;
}

bool supervisor_drive_write(const char *path, const char *data, size_t len) {
    fs_user_mount_t *vfs = filesystem_kestrel();
    fat_file_t f;
    if (vfs == nullptr || fat_open(&vfs->fatfs, &f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    uint32_t done = 0;
    bool ok = fat_write(&f, data, (uint32_t)len, &done) == FR_OK && done == len;
    return fat_close(&f) == FR_OK && ok;
}
