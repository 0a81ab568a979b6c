// Simulated display panels: they decode exactly the bytes the firmware sends
// into a framebuffer, as the controllers would, so a wrong window, byte order
// or rotation shows in the picture. Malformed streams are logged, never fatal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtos/hw_host.h"

// What every panel offers the host: its picture and a refresh counter.
class sim_panel {
public:
    virtual ~sim_panel() = default;
    virtual unsigned width() const = 0;
    virtual unsigned height() const = 0;
    // RGB888, row by row; a panel that is off shows black.
    virtual std::vector<uint8_t> snapshot() const = 0;
    const std::vector<std::string> &log() const { return log_; }
    const std::string &name() const { return name_; }
    void set_name(const std::string &name) { name_ = name; }

protected:
    void complain(const std::string &what);

private:
    std::vector<std::string> log_;
    std::string name_;
};

// A MIPI-DCS style TFT controller (16-bit RGB565 or 18-bit RGB666 pixels) on
// SPI, with the data/command line read from a GPIO at every byte (dc_line -1:
// the caller passes the phase through command()/data()).
class sim_tft_panel : public sim_panel, public rtos_spi_target {
public:
    sim_tft_panel(unsigned width, unsigned height, int cs_line, int dc_line);
    unsigned width() const override { return width_; }
    unsigned height() const override { return height_; }
    std::vector<uint8_t> snapshot() const override;
    uint8_t exchange(uint8_t mosi) override;
    void deselect() override;
    // The two phases of the stream, for drivers without a D/C line.
    void command(uint8_t byte);
    void data(uint8_t byte);
    bool sleeping() const { return sleeping_; }
    bool display_on() const { return on_; }
    uint8_t madctl() const { return madctl_; }
    // Pixel as stored (RGB888 widened from the panel format).
    uint32_t pixel(unsigned x, unsigned y) const { return fb_[(size_t)y * width_ + x]; }

private:
    void end_command();
    void store_pixel(uint32_t rgb);
    unsigned width_, height_;
    int dc_line_;
    std::vector<uint32_t> fb_;
    uint8_t cmd_ = 0;
    bool in_command_ = false;
    std::vector<uint8_t> params_;
    bool sleeping_ = true;
    bool on_ = false;
    bool inverted_ = false;
    uint8_t madctl_ = 0;
    uint8_t colmod_ = 0x66;
    uint16_t xs_ = 0, xe_ = 0, ys_ = 0, ye_ = 0;
    uint16_t cx_ = 0, cy_ = 0;
    bool writing_ = false;
    uint8_t pix_[3] = {0, 0, 0};
    unsigned pix_n_ = 0;
};

// An SSD1306-style monochrome OLED (128x64 or 128x32) on I2C with page,
// horizontal and vertical addressing; one bit per pixel, lsb at the top.
class sim_oled_panel : public sim_panel, public rtos_i2c_target {
public:
    sim_oled_panel(unsigned width, unsigned height);
    unsigned width() const override { return width_; }
    unsigned height() const override { return height_; }
    std::vector<uint8_t> snapshot() const override;
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override { return 0; }
    void stop() override;
    bool display_on() const { return on_; }
    bool lit(unsigned x, unsigned y) const { return (gddram_[(y / 8) * width_ + x] >> (y % 8)) & 1; }
    // One transfer as the firmware sends it (control bytes included).
    void transfer(const uint8_t *bytes, size_t len);

private:
    void command_byte(uint8_t byte);
    void data_byte(uint8_t byte);
    unsigned width_, height_;
    std::vector<uint8_t> gddram_;
    enum { CONTROL, COMMAND_ONE, DATA_ONE, COMMAND_STREAM, DATA_STREAM } phase_ = CONTROL;
    std::vector<uint8_t> cmd_;
    size_t cmd_len_ = 0;
    bool on_ = false;
    bool inverse_ = false;
    uint8_t mode_ = 2;  // page addressing after reset
    unsigned col_ = 0, page_ = 0;
    unsigned col_start_ = 0, col_end_ = 127, page_start_ = 0, page_end_ = 7;
};

// Every panel the wiring file attached, for --display-png and the control socket.
std::vector<sim_panel *> &sim_panels(void);
// Writes one PNG per panel: `path` itself for the first, path with "-1", "-2"
// ... before the extension for the others. False with a reason on failure.
bool sim_panels_write_png(const std::string &path, std::string *why);

// A panel named in the wiring file, for example
//   - {type: display, model: tft240x240, cs: GP17, dc: GP16}
//   - {type: display, model: oled128x64, bus: I2C0, address: 0x3C}
// Models: tft240x240, tft320x240, oled128x64, oled128x32. cs/dc are GPIO lines
// (-1: none); bus and address apply to the OLEDs. False with a reason when
// the model is unknown or the bus place is taken.
bool sim_panel_attach(const std::string &model, int cs_line, int dc_line, unsigned i2c_bus, uint16_t address,
                      std::string *why);

// E-paper and memory LCDs (sim/panels/epaper.*, sharp.*), for example
//   - {type: display, model: epd128x296, cs: GP17, dc: GP20, busy: GP21, refresh_ms: 50}
//   - {type: display, model: sharp144x168, cs: GP22}
// Models: epd128x296, epd200x200, epd122x250 (SSD16xx e-paper; busy -1: no
// BUSY output), sharp144x168, sharp400x240 (monochrome memory LCDs),
// jdi176x176 (4-bit colour memory LCD). The memory LCDs' chip select is
// active high.
bool sim_slow_panel_model(const std::string &model);
bool sim_slow_panel_attach(const std::string &model, int cs_line, int dc_line, int busy_line, unsigned refresh_ms,
                           std::string *why);
