#include "sim/panels/epaper.h"

#include <algorithm>
#include <cstdio>

namespace {

// Parameter counts (least, most) of the commands the model knows; least -1:
// not a command of this controller. The RAM writes take any amount of data.
struct param_range {
    int least, most;
};

param_range ssd16xx_params(uint8_t cmd) {
    switch (cmd) {
        case 0x12:  // software reset
        case 0x1B:  // read temperature
        case 0x20:  // master activation
        case 0x28:  // VCOM sense
        case 0x7F:  // NOP
            return {0, 0};
        case 0x03:  // gate driving voltage
        case 0x10:  // deep sleep mode
        case 0x11:  // data entry mode
        case 0x14:  // HV ready detection
        case 0x15:  // VCI detection
        case 0x18:  // temperature sensor selection
        case 0x22:  // display update control 2
        case 0x29:  // VCOM sense duration
        case 0x2C:  // write VCOM register
        case 0x3A:  // dummy line period
        case 0x3B:  // gate line width
        case 0x3C:  // border waveform
        case 0x3F:  // end option
        case 0x46:  // auto write red RAM
        case 0x47:  // auto write black/white RAM
        case 0x4E:  // RAM X address counter
            return {1, 1};
        case 0x0F:  // gate scan start position
        case 0x4F:  // RAM Y address counter
        case 0x44:  // RAM X window (start, end)
            return {2, 2};
        case 0x1A:  // write temperature register
        case 0x21:  // display update control 1
            return {1, 2};
        case 0x01:  // driver output control
        case 0x04:  // source driving voltage
            return {3, 3};
        case 0x0C:  // booster soft start
            return {4, 5};
        case 0x45:  // RAM Y window (start, end; two bytes each)
            return {4, 4};
        case 0x37:  // display option register
            return {10, 10};
        case 0x32:  // waveform table
            return {1, 233};
        case 0x24:  // write black/white RAM
        case 0x26:  // write red RAM
            return {0, 0};
        default:
            return {-1, -1};
    }
}

// How a RAM bit enters an update (display update control 1).
bool ram_option(uint8_t option, bool bit) {
    switch (option & 0x0C) {
        case 0x04: return false;  // bypassed as 0
        case 0x08: return !bit;   // inverted
        default: return bit;
    }
}

}  // namespace

sim_epaper_panel::sim_epaper_panel(unsigned width, unsigned height, int cs_line, int dc_line, int busy_line,
                                   unsigned refresh_ms)
    : rtos_spi_target(cs_line),
      width_(width),
      height_(height),
      ram_cols_((width + 7) / 8),
      dc_line_(dc_line),
      busy_line_(busy_line),
      refresh_ms_(refresh_ms),
      bw_((size_t)ram_cols_ * height, 0xFF),
      red_((size_t)ram_cols_ * height, 0x00),
      glass_((size_t)width * height, 0) {
    x_end_ = ram_cols_ - 1;
    y_end_ = height - 1;
    if (busy_line_ >= 0) {
        rtos_gpio_drive((unsigned)busy_line_, 0);
        worker_ = std::thread([this] { busy_worker(); });
    }
}

sim_epaper_panel::~sim_epaper_panel() {
    {
        std::lock_guard<std::mutex> lk(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void sim_epaper_panel::busy_worker() {
    std::unique_lock<std::mutex> lk(lock_);
    while (!stop_) {
        if (busy_locked()) {
            wake_.wait_until(lk, busy_until_);
            continue;
        }
        // The BUSY line follows the controller: high until the deadline. It
        // is driven under the lock, so a new update cannot slip in between.
        rtos_gpio_drive((unsigned)busy_line_, 0);
        wake_.wait(lk);
    }
}

void sim_epaper_panel::start_busy(unsigned ms) {
    busy_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (busy_line_ >= 0) {
        rtos_gpio_drive((unsigned)busy_line_, 1);
        wake_.notify_all();
    }
}

uint8_t sim_epaper_panel::exchange(uint8_t mosi) {
    if (dc_line_ >= 0 && rtos_gpio_level((unsigned)dc_line_) == 0) {
        command(mosi);
    } else {
        data(mosi);
    }
    return 0xFF;
}

void sim_epaper_panel::deselect() {
    // The controller allows chip select to rise between the bytes of one
    // command, so a deselection ends nothing.
}

void sim_epaper_panel::finish_params() {
    if (state_ != state::params || ignoring_) {
        return;
    }
    param_range pr = ssd16xx_params(cmd_);
    if ((int)params_.size() < pr.least) {
        char buf[80];
        snprintf(buf, sizeof buf, "command 0x%02X got %zu of %d parameters", cmd_, params_.size(), pr.least);
        complain(buf);
    }
}

void sim_epaper_panel::command(uint8_t byte) {
    std::lock_guard<std::mutex> lk(lock_);
    finish_params();
    cmd_ = byte;
    params_.clear();
    ignoring_ = false;
    overflow_reported_ = false;
    state_ = state::params;
    char buf[96];
    if (busy_locked()) {
        snprintf(buf, sizeof buf, "command 0x%02X while busy ignored", byte);
        complain(buf);
        ignoring_ = true;
        return;
    }
    // The model has no reset line: a software reset stands for the reset
    // pulse that wakes the controller from deep sleep.
    if (sleeping_ && byte != 0x12) {
        snprintf(buf, sizeof buf, "command 0x%02X in deep sleep ignored", byte);
        complain(buf);
        ignoring_ = true;
        return;
    }
    param_range pr = ssd16xx_params(byte);
    if (pr.least < 0) {
        snprintf(buf, sizeof buf, "unknown command 0x%02X ignored", byte);
        complain(buf);
        ignoring_ = true;
        return;
    }
    switch (byte) {
        case 0x12:
            sleeping_ = false;
            entry_mode_ = 0x03;
            update_control1_[0] = update_control1_[1] = 0;
            update_control2_ = 0xFF;
            x_start_ = 0;
            x_end_ = ram_cols_ - 1;
            y_start_ = 0;
            y_end_ = height_ - 1;
            x_ = y_ = 0;
            start_busy(2);
            break;
        case 0x20:
            if ((update_control2_ & 0x04) != 0) {
                for (unsigned y = 0; y < height_; ++y) {
                    for (unsigned x = 0; x < width_; ++x) {
                        size_t i = (size_t)y * ram_cols_ + x / 8;
                        unsigned bit = 7 - x % 8;
                        bool bw = ram_option(update_control1_[0], (bw_[i] >> bit) & 1);
                        bool red = ram_option((uint8_t)(update_control1_[0] >> 4), (red_[i] >> bit) & 1);
                        glass_[(size_t)y * width_ + x] = red ? 2 : bw ? 0 : 1;
                    }
                }
                ++updates_;
            }
            start_busy(refresh_ms_);
            break;
        case 0x24:
            state_ = state::ram_bw;
            break;
        case 0x26:
            state_ = state::ram_red;
            break;
        default:
            break;
    }
}

void sim_epaper_panel::data(uint8_t byte) {
    std::lock_guard<std::mutex> lk(lock_);
    if (ignoring_) {
        return;
    }
    if (state_ == state::idle) {
        complain("data without a command");
        ignoring_ = true;
        return;
    }
    if (state_ == state::ram_bw || state_ == state::ram_red) {
        store(byte);
        return;
    }
    param_range pr = ssd16xx_params(cmd_);
    if ((int)params_.size() >= pr.most) {
        char buf[80];
        snprintf(buf, sizeof buf, "extra parameter 0x%02X for command 0x%02X", byte, cmd_);
        complain(buf);
        ignoring_ = true;
        return;
    }
    params_.push_back(byte);
    const std::vector<uint8_t> &p = params_;
    char buf[96];
    switch (cmd_) {
        case 0x10:
            sleeping_ = (p[0] & 0x03) != 0;
            break;
        case 0x11:
            entry_mode_ = (uint8_t)(p[0] & 0x07);
            break;
        case 0x21:
            update_control1_[p.size() - 1] = p.back();
            break;
        case 0x22:
            update_control2_ = p[0];
            break;
        case 0x44:
            if (p.size() == 2) {
                if (p[0] >= ram_cols_ || p[1] >= ram_cols_) {
                    snprintf(buf, sizeof buf, "X window %u..%u outside 0..%u ignored", p[0], p[1], ram_cols_ - 1);
                    complain(buf);
                } else {
                    x_start_ = p[0];
                    x_end_ = p[1];
                }
            }
            break;
        case 0x45:
            if (p.size() == 4) {
                unsigned s = p[0] | (unsigned)(p[1] & 0x01) << 8, e = p[2] | (unsigned)(p[3] & 0x01) << 8;
                if (s >= height_ || e >= height_) {
                    snprintf(buf, sizeof buf, "Y window %u..%u outside 0..%u ignored", s, e, height_ - 1);
                    complain(buf);
                } else {
                    y_start_ = s;
                    y_end_ = e;
                }
            }
            break;
        case 0x4E:
            x_ = p[0];
            break;
        case 0x4F:
            if (p.size() == 2) {
                y_ = p[0] | (unsigned)(p[1] & 0x01) << 8;
            }
            break;
        default:
            break;
    }
}

void sim_epaper_panel::store(uint8_t byte) {
    if (x_ < ram_cols_ && y_ < height_) {
        (state_ == state::ram_bw ? bw_ : red_)[(size_t)y_ * ram_cols_ + x_] = byte;
    } else if (!overflow_reported_) {
        char buf[80];
        snprintf(buf, sizeof buf, "RAM write at (%u, %u) outside the RAM dropped", x_, y_);
        complain(buf);
        overflow_reported_ = true;
    }
    advance();
}

void sim_epaper_panel::advance() {
    // The address counter walks the window in the data entry mode's order:
    // bit 0 X up, bit 1 Y up, bit 2 Y first.
    unsigned xlo = std::min(x_start_, x_end_), xhi = std::max(x_start_, x_end_);
    unsigned ylo = std::min(y_start_, y_end_), yhi = std::max(y_start_, y_end_);
    bool x_up = (entry_mode_ & 0x01) != 0, y_up = (entry_mode_ & 0x02) != 0, y_first = (entry_mode_ & 0x04) != 0;
    auto step = [](unsigned *v, bool up, unsigned lo, unsigned hi) {
        if (up) {
            if (*v >= hi) {
                *v = lo;
                return true;
            }
            ++*v;
        } else {
            if (*v <= lo) {
                *v = hi;
                return true;
            }
            --*v;
        }
        return false;
    };
    if (y_first) {
        if (step(&y_, y_up, ylo, yhi)) {
            step(&x_, x_up, xlo, xhi);
        }
    } else if (step(&x_, x_up, xlo, xhi)) {
        step(&y_, y_up, ylo, yhi);
    }
}

int sim_epaper_panel::shown(unsigned x, unsigned y) const {
    std::lock_guard<std::mutex> lk(lock_);
    return glass_[(size_t)y * width_ + x];
}

bool sim_epaper_panel::busy() const {
    std::lock_guard<std::mutex> lk(lock_);
    return busy_locked();
}

bool sim_epaper_panel::deep_sleep() const {
    std::lock_guard<std::mutex> lk(lock_);
    return sleeping_;
}

unsigned sim_epaper_panel::updates() const {
    std::lock_guard<std::mutex> lk(lock_);
    return updates_;
}

std::vector<uint8_t> sim_epaper_panel::snapshot() const {
    std::lock_guard<std::mutex> lk(lock_);
    std::vector<uint8_t> out((size_t)width_ * height_ * 3, 0);
    for (size_t i = 0; i < glass_.size(); ++i) {
        uint8_t r = glass_[i] == 1 ? 0 : 0xFF;
        uint8_t gb = glass_[i] == 0 ? 0xFF : 0;
        out[i * 3] = r;
        out[i * 3 + 1] = gb;
        out[i * 3 + 2] = gb;
    }
    return out;
}
