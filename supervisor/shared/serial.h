// The serial console: output to the USB CDC console (and a display terminal
// when one exists), input from the CDC console's receive queue.
#pragma once

#include <cstddef>
#include <cstdint>

struct vstr_t;

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
// Room left in the console's receive queue: the USB host side sends no more
// than this, as a CDC endpoint NAKs what the device has no buffer for.
uint32_t serial_rx_room(void);
char serial_read(void);  // 0xFF when nothing can be read
void serial_write(const char *text);
void serial_write_substring(const char *text, size_t len);
// Each returns the previous value.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);
// Empties the receive queue.
void serial_reset_input(void);

// While a capture is set, console output is also appended to it, up to the
// boot-output limit and the truncation notice; then the capture ends.
constexpr size_t SERIAL_BOOT_OUTPUT_LIMIT = 512;
void serial_set_boot_capture(vstr_t *capture);
bool serial_boot_capture_active(void);

// The "Kestrel Data" CDC channel (exists when boot.py enabled it): raw bytes,
// read returns -1 when nothing is queued.
bool serial_data_connected(void);
uint32_t serial_data_bytes_available(void);
uint32_t serial_data_rx_room(void);
int serial_data_read(void);
void serial_data_write(const uint8_t *data, size_t len);
void serial_data_reset_input(void);

// Which CDC functions the next USB set-up creates.
extern bool usb_cdc_console_is_enabled;
extern bool usb_cdc_data_is_enabled;
void usb_set_defaults(void);
