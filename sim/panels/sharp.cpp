/*
 * Decodes the SPI byte stream of a memory LCD into a packed framebuffer and counts or logs
 * protocol mistakes. Each byte passed to exchange advances a state machine: a mode byte, then
 * address, pixels and dummy repeated per line, until a zero address ends the frame. Deselect
 * closes the frame and rearms the machine for a new mode byte, while the framebuffer, the counters
 * and the last VCOM polarity carry over. Bus calls and picture reads share this state under lock_;
 * end_frame and pixel_locked expect the caller to hold it.
 */
#include "sim/panels/sharp.h"

#include <cstdio>

namespace {

constexpr uint8_t MODE_UPDATE = 0x80;
constexpr uint8_t MODE_VCOM = 0x40;
constexpr uint8_t MODE_CLEAR = 0x20;
constexpr uint8_t MODE_COLOR4 = 0x10;  // the colour panel's 4-bit update

// Monochrome panels take the gate address least significant bit first.
uint8_t reverse_bits(uint8_t b) {
    // Swaps nibbles, then bit pairs, then neighbouring bits: 0x80 becomes 0x08, 0x02 and finally
    // 0x01, which is gate 1.
    b = (uint8_t)(((b & 0xF0) >> 4) | ((b & 0x0F) << 4));
    b = (uint8_t)(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
    b = (uint8_t)(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
    return b;
}

}  // namespace

// The fill value 0xEE holds two colour pixels of 0xE each: red, green and blue set, lowest bit
// clear.
sim_sharp_panel::sim_sharp_panel(unsigned width, unsigned height, int cs_line, bool color)
    : rtos_spi_target(cs_line), width_(width), height_(height), color_(color) {
    // Memory-in-pixel panels power up with an undefined picture; the model
    // starts white (all bits 1 on the monochrome panel, white on colour).
    mem_.assign((size_t)bytes_per_line() * height, color ? 0xEE : 0xFF);
}

uint8_t sim_sharp_panel::exchange(uint8_t byte) {
    std::lock_guard<std::mutex> lk(lock_);
    char buf[96];
    switch (state_) {
        case state::mode: {
            in_frame_ = true;
            int vcom = (byte & MODE_VCOM) != 0 ? 1 : 0;
            // The common electrode must be driven with alternating polarity,
            // or the liquid crystal takes a DC bias and degrades.
            if (last_vcom_ >= 0 && vcom == last_vcom_) {
                ++vcom_errors_;
                complain("VCOM bit not toggled since the last frame");
            }
            // Stored even after an error, so polarities 0, 0, 1 count one error, not two. The
            // initial -1 exempts the first frame.
            last_vcom_ = vcom;
            // Update is tested before clear, so a mode byte with both bits set expects line data
            // and erases nothing.
            if ((byte & MODE_UPDATE) != 0) {
                bool color_mode = (byte & MODE_COLOR4) != 0;
                if (color_mode != color_) {
                    snprintf(buf, sizeof buf, "mode byte 0x%02X is for a %s panel", byte, color_mode ? "colour" : "monochrome");
                    complain(buf);
                    state_ = state::done;
                    break;
                }
                state_ = state::address;
            } else if ((byte & MODE_CLEAR) != 0) {
                mem_.assign(mem_.size(), color_ ? 0xEE : 0xFF);
                state_ = state::done;
            } else {
                state_ = state::done;  // display mode: VCOM only
            }
            break;
        }
        case state::address: {
            // Gates count from 1, so a zero here can only be the closing dummy. Clear and
            // VCOM-only frames never get here and are not counted in frames_.
            if (byte == 0) {
                ++frames_;
                state_ = state::done;
                break;
            }
            unsigned gate = color_ ? byte : reverse_bits(byte);
            row_valid_ = gate >= 1 && gate <= height_;
            // A bad address still leads to the pixels state: the line's bytes are counted but not
            // stored, which keeps the following trailer and address aligned.
            if (!row_valid_) {
                snprintf(buf, sizeof buf, "line address 0x%02X (gate %u) outside 1..%u", byte, gate, height_);
                complain(buf);
            }
            row_ = gate - 1;
            col_ = 0;
            state_ = state::pixels;
            break;
        }
        case state::pixels:
            if (row_valid_) {
                mem_[(size_t)row_ * bytes_per_line() + col_] = byte;
            }
            if (++col_ == bytes_per_line()) {
                state_ = state::dummy;
            }
            break;
        case state::dummy:
            if (byte != 0) {
                snprintf(buf, sizeof buf, "line trailer 0x%02X is not zero (misaligned stream?)", byte);
                complain(buf);
            }
            // A line counts only once its trailer arrives, although its pixels are already in mem_
            // by then.
            if (row_valid_) {
                ++lines_;
            }
            state_ = state::address;
            break;
        case state::done:
            if (byte != 0) {
                snprintf(buf, sizeof buf, "byte 0x%02X after the end of the frame", byte);
                complain(buf);
            }
            break;
    }
    return 0xFF;
}

void sim_sharp_panel::deselect() {
    std::lock_guard<std::mutex> lk(lock_);
    end_frame();
}

unsigned sim_sharp_panel::frames() const {
    std::lock_guard<std::mutex> lk(lock_);
    return frames_;
}

unsigned sim_sharp_panel::lines_written() const {
    std::lock_guard<std::mutex> lk(lock_);
    return lines_;
}

unsigned sim_sharp_panel::vcom_errors() const {
    std::lock_guard<std::mutex> lk(lock_);
    return vcom_errors_;
}

void sim_sharp_panel::end_frame() {
    // Without in_frame_, a deselect that followed no bytes would be handled like a real frame.
    if (in_frame_) {
        if (state_ == state::pixels || state_ == state::dummy) {
            complain("frame ended inside a line");
        } else if (state_ == state::address) {
            complain("frame ended without the final dummy byte");
        }
    }
    in_frame_ = false;
    state_ = state::mode;
}

unsigned sim_sharp_panel::pixel(unsigned x, unsigned y) const {
    std::lock_guard<std::mutex> lk(lock_);
    return pixel_locked(x, y);
}

unsigned sim_sharp_panel::pixel_locked(unsigned x, unsigned y) const {
    // Leftmost pixels sit in the high bits: mono x = 10 is byte 1 shifted right by 5. Coordinates
    // are not checked, so they must lie inside the panel.
    const uint8_t *row = &mem_[(size_t)y * bytes_per_line()];
    if (color_) {
        return (unsigned)(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
    }
    return (unsigned)(row[x / 8] >> (7 - x % 8)) & 1;
}

std::vector<uint8_t> sim_sharp_panel::snapshot() const {
    std::lock_guard<std::mutex> lk(lock_);
    std::vector<uint8_t> out((size_t)width_ * height_ * 3, 0);
    for (unsigned y = 0; y < height_; ++y) {
        for (unsigned x = 0; x < width_; ++x) {
            // Uses the unlocked helper because pixel() would lock the non-recursive mutex a second
            // time.
            unsigned p = pixel_locked(x, y);
            size_t i = ((size_t)y * width_ + x) * 3;
            if (color_) {
                out[i] = (p & 8) ? 0xFF : 0;
                out[i + 1] = (p & 4) ? 0xFF : 0;
                out[i + 2] = (p & 2) ? 0xFF : 0;
            } else {
                out[i] = out[i + 1] = out[i + 2] = p ? 0xFF : 0;
            }
        }
    }
    return out;
}
