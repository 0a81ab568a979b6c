// The wrapper around an RTOS serial device, shared by busio.UART (the board
// UART) and usb_cdc.Serial: a receive interrupt fills a queue of one-byte
// messages; reads take from it with a time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "rtos/zephyr_drivers.h"

struct zephyr_serial_obj_t {
    vr_obj_base_t base;
    const device *serial_dev;
    k_msgq msgq;
    // In RTOS ticks of 100 us; K_TICKS_FOREVER waits without limit.
    k_timeout_t timeout;
    k_timeout_t write_timeout;
    bool rx_paused;  // the queue overflowed; bytes are dropped until one is read
};
typedef zephyr_serial_obj_t busio_uart_obj_t;

extern const vr_obj_type_t busio_uart_type;

// receiver_buffer holds receiver_buffer_size one-byte messages and must live
// as long as the object.
void zephyr_serial_construct(zephyr_serial_obj_t *self, const device *dev, uint32_t receiver_buffer_size,
                             uint8_t *receiver_buffer);
bool zephyr_serial_deinited(zephyr_serial_obj_t *self);
void zephyr_serial_deinit(zephyr_serial_obj_t *self);
// Up to len bytes, each waited for at most the time-out; stops at the first
// time-out.
size_t zephyr_serial_read(zephyr_serial_obj_t *self, uint8_t *data, size_t len, int *errcode);
size_t zephyr_serial_write(zephyr_serial_obj_t *self, const uint8_t *data, size_t len, int *errcode);
uint32_t zephyr_serial_rx_characters_available(zephyr_serial_obj_t *self);
void zephyr_serial_clear_rx_buffer(zephyr_serial_obj_t *self);
// Seconds; a negative value (None) waits without limit.
float zephyr_serial_get_timeout(zephyr_serial_obj_t *self);
void zephyr_serial_set_timeout(zephyr_serial_obj_t *self, float seconds);
float zephyr_serial_get_write_timeout(zephyr_serial_obj_t *self);
void zephyr_serial_set_write_timeout(zephyr_serial_obj_t *self, float seconds);
// Ticks for a time-out in seconds: ceil(seconds * 10^6 / 100).
k_timeout_t zephyr_serial_ticks_from_seconds(float seconds);
