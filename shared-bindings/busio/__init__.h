// busio: I2C, SPI and UART, and the buffer-bounds rule every bus method uses.
#pragma once

#include "common-hal/busio/I2C.h"
#include "common-hal/busio/SPI.h"
#include "common-hal/busio/UART.h"

// start/end count elements of the buffer (negative from the end, end clipped to
// the length); the results are byte offset and byte length.
void busio_buffer_bounds(const vr_buffer_info_t *bi, vr_int_t start, vr_int_t end, size_t *offset, size_t *len);
