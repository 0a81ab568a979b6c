// The RTOS disk-access layer: named disks with init/status/read/write/ioctl,
// as the USB mass-storage class reaches the board's drive.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    DISK_STATUS_OK = 0x00,
    DISK_STATUS_UNINIT = 0x01,
    DISK_STATUS_NOMEDIA = 0x02,
    DISK_STATUS_WR_PROTECT = 0x04,
};

enum : uint8_t {
    DISK_IOCTL_GET_SECTOR_COUNT = 1,
    DISK_IOCTL_GET_SECTOR_SIZE = 2,
    DISK_IOCTL_GET_ERASE_BLOCK_SZ = 4,
    DISK_IOCTL_CTRL_SYNC = 5,
    DISK_IOCTL_CTRL_INIT = 6,
    DISK_IOCTL_CTRL_DEINIT = 7,
};

struct disk_info;
struct disk_operations {
    int (*init)(disk_info *disk);
    int (*status)(disk_info *disk);
    int (*read)(disk_info *disk, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*write)(disk_info *disk, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*ioctl)(disk_info *disk, uint8_t cmd, void *buff);
};

struct disk_info {
    disk_info *next;
    const char *name;
    const disk_operations *ops;
};

// 0, or -EINVAL when the disk is incomplete or its name is taken.
int disk_access_register(disk_info *disk);
int disk_access_unregister(disk_info *disk);
// Results are 0 or negative error numbers; status gives DISK_STATUS_* bits.
int disk_access_init(const char *name);
int disk_access_status(const char *name);
int disk_access_read(const char *name, uint8_t *buf, uint32_t start, uint32_t count);
int disk_access_write(const char *name, const uint8_t *buf, uint32_t start, uint32_t count);
int disk_access_ioctl(const char *name, uint8_t cmd, void *buf);
