#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/port.h"

namespace {

// Monochrome panels take the row address least significant bit first.
uint8_t reverse_bits(uint8_t b) {
    b = (uint8_t)(((b & 0xF0) >> 4) | ((b & 0x0F) << 4));
    b = (uint8_t)(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
    b = (uint8_t)(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
    return b;
}

size_t frame_bytes(const sharpdisplay_framebuffer_obj_t *self) {
    return (size_t)common_hal_sharpdisplay_framebuffer_get_row_stride(self) * self->height + 2;
}

size_t bitmask_bytes(const sharpdisplay_framebuffer_obj_t *self) { return ((size_t)self->height + 7) / 8; }

}  // namespace

int common_hal_sharpdisplay_framebuffer_get_bytes_per_line(const sharpdisplay_framebuffer_obj_t *self) {
    return self->jdi_display ? (self->width + 1) / 2 : (self->width + 7) / 8;
}

int common_hal_sharpdisplay_framebuffer_get_row_stride(const sharpdisplay_framebuffer_obj_t *self) {
    return common_hal_sharpdisplay_framebuffer_get_bytes_per_line(self) + 2;
}

void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, vr_buffer_info_t *bufinfo) {
    if (self->bufinfo.buf == nullptr) {
        size_t len = frame_bytes(self);
        // The dirty rows held back by a busy bus live right behind the frame.
        uint8_t *mem = (uint8_t *)port_malloc(len + bitmask_bytes(self), true);
        if (mem == nullptr) {
            vr_raise_msg(&vr_type_MemoryError, VR_ERROR_TEXT("no memory for the display's frame"));
        }
        memset(mem, 0, len + bitmask_bytes(self));
        mem[0] = self->jdi_display ? SHARP_MODE_COLOR : SHARP_MODE_MONO;
        int stride = common_hal_sharpdisplay_framebuffer_get_row_stride(self);
        for (int r = 0; r < self->height; ++r) {
            uint8_t address = (uint8_t)(r + 1);
            mem[1 + (size_t)r * stride] = self->jdi_display ? address : reverse_bits(address);
        }
        self->bufinfo.buf = mem;
        self->bufinfo.len = len;
        self->bufinfo.typecode = 0;
        self->pending_rows = mem + len;
        self->full_refresh = true;
    }
    if (bufinfo != nullptr) {
        *bufinfo = self->bufinfo;
    }
}

void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, uint32_t baudrate, int width,
                                                   int height, bool jdi_display) {
    digitalinout_result_t r = common_hal_digitalio_digitalinout_construct(&self->chip_select, chip_select);
    if (r != DIGITALINOUT_OK) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_chip_select);
    }
    self->chip_select.base.type = &digitalio_digitalinout_type;
    // Sharp's chip select is active high: low is the idle level.
    (void)common_hal_digitalio_digitalinout_switch_to_output(&self->chip_select, false, DRIVE_MODE_PUSH_PULL);
    common_hal_never_reset_pin(chip_select);
    self->bus = spi;
    self->width = (uint16_t)width;
    self->height = (uint16_t)height;
    self->baudrate = baudrate;
    self->jdi_display = jdi_display;
    common_hal_sharpdisplay_framebuffer_get_bufinfo(self, nullptr);
}

void sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self, const uint8_t *dirty_row_bitmask) {
    if (self->bufinfo.buf == nullptr || self->bus == nullptr) {
        return;
    }
    size_t mask_len = bitmask_bytes(self);
    if (dirty_row_bitmask != nullptr) {
        for (size_t i = 0; i < mask_len; ++i) {
            self->pending_rows[i] |= dirty_row_bitmask[i];
        }
    }
    if (!common_hal_busio_spi_try_lock(self->bus)) {
        // Someone else holds the bus: the rows wait for the next transfer.
        return;
    }
    (void)common_hal_busio_spi_configure(self->bus, self->baudrate, 0, 0, 8);
    (void)common_hal_digitalio_digitalinout_set_value(&self->chip_select, true);
    uint8_t *mem = (uint8_t *)self->bufinfo.buf;
    // The panel needs its common electrode polarity flipped regularly (no DC
    // across the liquid crystal); every transfer flips it.
    mem[0] ^= SHARP_BIT_VCOM;
    bool ok = common_hal_busio_spi_write(self->bus, mem, 1);
    size_t stride = (size_t)common_hal_sharpdisplay_framebuffer_get_row_stride(self);
    for (size_t row = 0; row < self->height && ok; ++row) {
        if (self->full_refresh || (self->pending_rows[row / 8] & (1u << (row % 8))) != 0) {
            ok = common_hal_busio_spi_write(self->bus, mem + 1 + row * stride, stride);
        }
    }
    static const uint8_t trailer[2] = {0, 0};
    if (ok) {
        ok = common_hal_busio_spi_write(self->bus, trailer, self->jdi_display ? 2 : 1);
    }
    (void)common_hal_digitalio_digitalinout_set_value(&self->chip_select, false);
    common_hal_busio_spi_unlock(self->bus);
    if (ok) {
        memset(self->pending_rows, 0, mask_len);
        self->full_refresh = false;
    } else {
        // A transfer cut short (keyboard interrupt): the panel may hold a
        // torn frame, so the next one rewrites every row.
        self->full_refresh = true;
    }
}

void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self) {
    if (self->base.type != &sharpdisplay_framebuffer_type) {
        return;
    }
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    if (self->chip_select.pin != nullptr) {
        const mcu_pin_obj_t *pin = self->chip_select.pin;
        common_hal_digitalio_digitalinout_deinit(&self->chip_select);
        common_hal_reset_pin(pin);
    }
    if (self->bufinfo.buf != nullptr) {
        port_free(self->bufinfo.buf);
    }
    memset(self, 0, sizeof(*self));
    // A null type word would crash the program's next use of the object; the
    // None type frees the bus slot just the same and makes later uses raise.
    self->base.type = &vr_type_NoneType;
}

void common_hal_sharpdisplay_framebuffer_reset(sharpdisplay_framebuffer_obj_t *self) {
    if (self->bus != nullptr && self->bus != &self->inline_bus && gc_ptr_on_heap(self->bus)) {
        // The program's heap is about to go: the SPI record moves into the
        // framebuffer and the heap copy is left deinitialised.
        memcpy(&self->inline_bus, self->bus, sizeof(self->inline_bus));
        self->bus->spi_device = nullptr;
        self->bus = &self->inline_bus;
        common_hal_busio_spi_reset_lock(self->bus);
    }
}

void common_hal_sharpdisplay_framebuffer_collect_ptrs(sharpdisplay_framebuffer_obj_t *self) {
    if (self->bus != nullptr && gc_ptr_on_heap(self->bus)) {
        gc_collect_ptr(self->bus);
    }
}
