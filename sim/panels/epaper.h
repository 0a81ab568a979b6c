// A simulated SSD16xx-style e-paper controller (SSD1680/SSD1681 family) on
// SPI with a data/command line and a BUSY output. It keeps a black/white RAM
// (0x24) and a red RAM (0x26) with the controller's window and address
// counters, and shows them only when the host activates an update (0x20);
// BUSY then stays high for the update time, and commands sent while busy are
// ignored and logged, as the real controller does not hear them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/panels/panels.h"

class sim_epaper_panel : public sim_panel, public rtos_spi_target {
public:
    // busy_line -1: no BUSY output. refresh_ms: how long an update keeps BUSY
    // high.
    sim_epaper_panel(unsigned width, unsigned height, int cs_line, int dc_line, int busy_line, unsigned refresh_ms);
    ~sim_epaper_panel() override;
    unsigned width() const override { return width_; }
    unsigned height() const override { return height_; }
    std::vector<uint8_t> snapshot() const override;
    uint8_t exchange(uint8_t mosi) override;
    void deselect() override;
    // The two phases of the stream, for tests that feed the controller directly.
    void command(uint8_t byte);
    void data(uint8_t byte);

    // What the glass shows: 0 white, 1 black, 2 red.
    int shown(unsigned x, unsigned y) const;
    bool busy() const;
    bool deep_sleep() const;
    unsigned updates() const;

private:
    enum class state { idle, ram_bw, ram_red, params };
    void finish_params();
    void store(uint8_t byte);
    void advance();
    void start_busy(unsigned ms);
    void busy_worker();
    bool busy_locked() const { return std::chrono::steady_clock::now() < busy_until_; }

    unsigned width_, height_;
    unsigned ram_cols_;  // bytes per RAM row
    int dc_line_;
    int busy_line_;
    unsigned refresh_ms_;
    std::vector<uint8_t> bw_, red_;   // RAM as the host writes it
    std::vector<uint8_t> glass_;      // the image on the panel (0/1/2 per pixel)
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::thread worker_;
    bool stop_ = false;
    std::chrono::steady_clock::time_point busy_until_{};
    unsigned updates_ = 0;

    state state_ = state::idle;
    uint8_t cmd_ = 0;
    std::vector<uint8_t> params_;
    bool ignoring_ = false;  // the current command arrived while busy or asleep
    bool sleeping_ = false;
    uint8_t entry_mode_ = 0x03;
    uint8_t update_control1_[2] = {0, 0};
    uint8_t update_control2_ = 0xFF;
    unsigned x_start_ = 0, x_end_ = 0, y_start_ = 0, y_end_ = 0;
    unsigned x_ = 0, y_ = 0;
    bool overflow_reported_ = false;
};
