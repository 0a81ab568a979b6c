// The simulator's parts: what the wiring file can attach to the board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtos/hw_host.h"

// A 24xx-style serial EEPROM: one address byte for sizes up to 2 KiB (the
// 24C01..24C16 family), two above; writes wrap inside a page as the chips do.
class sim_eeprom : public rtos_i2c_target {
public:
    sim_eeprom(size_t size, size_t page);
    ~sim_eeprom() override;
    // Keeps the contents in a file (created erased when missing), so they
    // survive a reboot of the board as a real EEPROM's do.
    bool open(const std::string &path, std::string *err);
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

private:
    std::vector<uint8_t> mem_;
    int fd_ = -1;
    size_t page_;
    unsigned addr_bytes_;
    unsigned addr_seen_ = 0;
    size_t ptr_ = 0;
    size_t page_base_ = 0;
};

// A sensor with 256 8-bit registers: the first byte written selects a
// register, further bytes write it and the following ones; reads auto-increment.
// With `stretch` the sensor holds the clock past the bus time-out.
class sim_register_device : public rtos_i2c_target {
public:
    sim_register_device(const std::vector<uint8_t> &image, bool stretch);
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    bool busy() override { return stretch_; }

private:
    uint8_t regs_[256] = {};
    uint8_t ptr_ = 0;
    bool have_ptr_ = false;
    bool stretch_;
};

// MISO follows MOSI.
class sim_spi_loopback : public rtos_spi_target {
public:
    explicit sim_spi_loopback(int cs) : rtos_spi_target(cs) {}
    uint8_t exchange(uint8_t mosi) override { return mosi; }
};

// An SD card in SPI mode backed by an image file: version 2 is a high
// capacity card (block addresses), version 1 a standard capacity card of the
// first protocol version (byte addresses; no CMD8; ACMD41 only after CMD55).
class sim_sd_card : public rtos_spi_target {
public:
    sim_sd_card(int cs, int version) : rtos_spi_target(cs), version_(version) {}
    ~sim_sd_card() override;
    bool open(const std::string &path, std::string *err);
    uint8_t exchange(uint8_t mosi) override;
    void deselect() override;

private:
    void command();
    void queue(uint8_t b) { out_.push_back(b); }
    bool read_block(uint32_t block, uint8_t *buf);
    bool write_block(uint32_t block, const uint8_t *buf);

    uint32_t block_of(uint32_t arg) const { return version_ == 1 ? arg / 512 : arg; }

    int version_;
    int fd_ = -1;
    uint64_t blocks_ = 0;
    bool idle_ = true;
    bool app_cmd_ = false;
    uint8_t cmd_[6] = {};
    unsigned cmd_len_ = 0;
    std::vector<uint8_t> out_;  // bytes queued for MISO
    size_t out_pos_ = 0;
    // Data phase of writes.
    enum { W_NONE, W_SINGLE, W_MULTI } write_mode_ = W_NONE;
    bool in_data_ = false;
    uint32_t write_block_ = 0;
    std::vector<uint8_t> data_;
    // Multi-block reads.
    bool reading_ = false;
    uint32_t read_block_ = 0;
};
