// SharpMemoryFramebuffer: memory-in-pixel LCDs (1-bit Sharp, 4-bit colour JDI)
// on SPI. The frame memory is laid out as the panel's own line-write stream
// (mode byte, then per row: address, pixels, trailing zero), so a frame is
// sent with no conversion and unchanged rows are skipped.
#pragma once

#include "common-hal/busio/SPI.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct sharpdisplay_framebuffer_obj_t {
    vr_obj_base_t base;
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus;  // the SPI object moved here when its heap goes away
    digitalio_digitalinout_obj_t chip_select;  // active high
    vr_buffer_info_t bufinfo;
    uint16_t width, height;
    uint32_t baudrate;
    bool full_refresh;
    bool jdi_display;
    // Rows a refresh wrote while the bus was held by someone else: they go
    // out with the next transfer instead of being lost.
    uint8_t *pending_rows;
};

extern const vr_obj_type_t sharpdisplay_framebuffer_type;

constexpr uint8_t SHARP_MODE_MONO = 0x80;
constexpr uint8_t SHARP_MODE_COLOR = 0x90;
constexpr uint8_t SHARP_BIT_VCOM = 0x40;

// Bytes of one row's pixels, and of one row in the frame memory (with its
// address byte and trailing zero).
int common_hal_sharpdisplay_framebuffer_get_bytes_per_line(const sharpdisplay_framebuffer_obj_t *self);
int common_hal_sharpdisplay_framebuffer_get_row_stride(const sharpdisplay_framebuffer_obj_t *self);

void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, uint32_t baudrate, int width,
                                                   int height, bool jdi_display);
// Allocates the frame memory on first use (MemoryError when it cannot);
// bufinfo may be null.
void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, vr_buffer_info_t *bufinfo);
void sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self, const uint8_t *dirty_row_bitmask);
void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self);
void common_hal_sharpdisplay_framebuffer_reset(sharpdisplay_framebuffer_obj_t *self);
void common_hal_sharpdisplay_framebuffer_collect_ptrs(sharpdisplay_framebuffer_obj_t *self);
