// The Sharp memory LCD model of the board simulator.
#pragma once

#include <mutex>

#include "sim/panels/panels.h"

// A simulated Sharp memory LCD (or the 4-bit colour JDI panel) on SPI with an
// active-high chip select. It decodes the line-write stream (mode byte, then
// per line: address, pixels, dummy byte; a final dummy), checks that the VCOM
// bit of the mode byte alternates from frame to frame, and logs malformed
// streams.
class sim_sharp_panel : public sim_panel, public rtos_spi_target {
public:
    sim_sharp_panel(unsigned width, unsigned height, int cs_line, bool color);
    unsigned width() const override { return width_; }
    unsigned height() const override { return height_; }
    std::vector<uint8_t> snapshot() const override;
    uint8_t exchange(uint8_t mosi) override;
    void deselect() override;
    bool cs_active_high() const override { return true; }

    // Pixel as stored: mono 1 white / 0 black; colour the RGB bits (R 8, G 4, B 2).
    unsigned pixel(unsigned x, unsigned y) const;
    unsigned frames() const;
    unsigned lines_written() const;
    unsigned vcom_errors() const;

private:
    enum class state { mode, address, pixels, dummy, done };
    unsigned bytes_per_line() const { return color_ ? (width_ + 1) / 2 : (width_ + 7) / 8; }
    void end_frame();
    unsigned pixel_locked(unsigned x, unsigned y) const;

    unsigned width_, height_;
    bool color_;
    // The bus feeds the model on the interpreter thread; snapshots may be
    // taken on another (the desktop window).
    mutable std::mutex lock_;
    std::vector<uint8_t> mem_;  // bytes_per_line per row
    state state_ = state::mode;
    bool in_frame_ = false;
    int last_vcom_ = -1;
    unsigned row_ = 0;
    bool row_valid_ = false;
    unsigned col_ = 0;
    unsigned frames_ = 0, lines_ = 0, vcom_errors_ = 0;
};
