// USB device set-up of the port.
#include "supervisor/usb.h"

#include "rtos/zephyr_shim.h"
#include "supervisor/usb_disk.h"

void usb_init(void) {
    printk("Initializing USB\n");
    if (usb_disk_register() != 0) {
        return;  // logged by the disk layer
    }
    printk("USB initialized\n");
}

bool usb_connected(void) { return false; }

void usb_disconnect(void) {}
