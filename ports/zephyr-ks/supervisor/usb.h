// USB device of the board: on this port only the mass-storage disk is set up
// (the host serves it over NBD); the console runs on the simulator's terminal.
#pragma once

// Once at start-up, after the drive is mounted: registers the disk "KESTREL".
void usb_init(void);
// Never connected to a USB host on this board.
bool usb_connected(void);
void usb_disconnect(void);
