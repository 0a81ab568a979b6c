// The internal drive as the USB host sees it: the mass-storage disk
// "KESTREL", registered with the disk-access layer.
#pragma once

#include <cstdint>

// Register the disk (once the drive is mounted). 0 or a negative error.
int usb_disk_register(void);
// Host writes since the last sync that reached the FAT or data area.
bool usb_disk_content_written(void);
// Test hook: forget the USB side's lock.
void usb_disk_reset_for_test(void);
