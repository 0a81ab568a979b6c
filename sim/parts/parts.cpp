// The I2C and SPI parts of the simulator.
#include "sim/parts/parts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- 24xx EEPROM ----

sim_eeprom::sim_eeprom(size_t size, size_t page)
    : mem_(size, 0xFF), page_(page ? page : 8), addr_bytes_(size > 2048 ? 2 : 1) {}

sim_eeprom::~sim_eeprom() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// A newly created file has size zero and takes the same path as an existing empty one: it receives
// the current memory image. A file with contents must match the chip size exactly and then
// replaces mem_.
bool sim_eeprom::open(const std::string &path, std::string *err) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        *err = "cannot open EEPROM file " + path + ": " + strerror(errno);
        return false;
    }
    if (st.st_size == 0) {
        if (pwrite(fd_, mem_.data(), mem_.size(), 0) != (ssize_t)mem_.size()) {
            *err = "cannot write EEPROM file " + path + ": " + strerror(errno);
            return false;
        }
    } else if ((size_t)st.st_size != mem_.size() || pread(fd_, mem_.data(), mem_.size(), 0) != (ssize_t)mem_.size()) {
        *err = "EEPROM file " + path + " does not hold " + std::to_string(mem_.size()) + " bytes";
        return false;
    }
    return true;
}

bool sim_eeprom::start(bool read) {
    // Only a write start expects a new address. A read start keeps ptr_, so the host can write an
    // address, restart and read from there.
    if (!read) {
        addr_seen_ = 0;
    }
    return true;
}

bool sim_eeprom::write(uint8_t byte) {
    if (addr_seen_ < addr_bytes_) {
        // Two-byte addresses arrive high byte first: 0x01 then 0x23 gives 0x0123. The modulo keeps
        // ptr_ a valid index for any address sent.
        ptr_ = addr_seen_ == 0 ? byte : (ptr_ << 8 | byte);
        ptr_ %= mem_.size();
        ++addr_seen_;
        // Fixes the page that later data bytes stay in. With 8-byte pages, address 0x0D gives base
        // 8, so the byte after 0x0F lands at 0x08.
        page_base_ = ptr_ - ptr_ % page_;
        return true;
    }
    mem_[ptr_] = byte;
    if (fd_ >= 0) {
        (void)!pwrite(fd_, &byte, 1, (off_t)ptr_);
    }
    // The chip's address counter rolls over inside the page on writes.
    ptr_ = page_base_ + (ptr_ + 1 - page_base_) % page_;
    return true;
}

uint8_t sim_eeprom::read() {
    uint8_t v = mem_[ptr_];
    // Unlike writes, reads run across page borders and wrap only at the end of the memory.
    ptr_ = (ptr_ + 1) % mem_.size();
    return v;
}

void sim_eeprom::stop() { addr_seen_ = addr_bytes_; }

// ---- register-map sensor ----

sim_register_device::sim_register_device(const std::vector<uint8_t> &image, bool stretch) : stretch_(stretch) {
    // An empty vector may hand memcpy a null pointer, hence the check. Registers beyond a short
    // image stay zero, and image bytes past 256 are ignored.
    if (!image.empty()) {
        memcpy(regs_, image.data(), std::min(image.size(), sizeof(regs_)));
    }
}

bool sim_register_device::start(bool read) {
    if (!read) {
        have_ptr_ = false;
    }
    return true;
}

bool sim_register_device::write(uint8_t byte) {
    if (!have_ptr_) {
        ptr_ = byte;
        have_ptr_ = true;
    } else {
        // The 8-bit pointer wraps from 255 to 0 by itself, so the index cannot leave regs_.
        regs_[ptr_++] = byte;
    }
    return true;
}

uint8_t sim_register_device::read() { return regs_[ptr_++]; }

// ---- SD card ----

namespace {

// Computes the SD command checksum, most significant bit first. After each shift, bit 7 holds the
// outgoing CRC bit, which is compared with the next data bit; the final mask drops what remains
// there. The bytes 40 00 00 00 00 give 0x4A, sent as 0x95 with the end bit added.
uint8_t crc7(const uint8_t *d, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = d[i];
        for (int k = 0; k < 8; ++k) {
            crc <<= 1;
            if ((b ^ crc) & 0x80) {
                crc ^= 0x09;
            }
            b <<= 1;
        }
    }
    return crc & 0x7F;
}

constexpr uint8_t R1_IDLE = 0x01, R1_ILLEGAL = 0x04, R1_CRC = 0x08, R1_PARAM = 0x40;

}  // namespace

sim_sd_card::~sim_sd_card() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool sim_sd_card::open(const std::string &path, std::string *err) {
    fd_ = ::open(path.c_str(), O_RDWR);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        *err = "cannot open SD card image " + path + ": " + strerror(errno);
        return false;
    }
    blocks_ = (uint64_t)st.st_size / 512;
    // This minimum also keeps the version 2 capacity field, blocks_ / 1024 - 1, from wrapping
    // below zero.
    if (blocks_ < 1024) {
        *err = "SD card image " + path + " is smaller than 512 KiB";
        return false;
    }
    return true;
}

bool sim_sd_card::read_block(uint32_t block, uint8_t *buf) {
    // The cast comes before the multiplication, so the byte offset is not computed in 32 bits,
    // where block 8388608 would already overflow.
    return block < blocks_ && pread(fd_, buf, 512, (off_t)block * 512) == 512;
}

bool sim_sd_card::write_block(uint32_t block, const uint8_t *buf) {
    return block < blocks_ && pwrite(fd_, buf, 512, (off_t)block * 512) == 512;
}

// Drops a partial command and unread reply bytes and ends a multi-block read. idle_ and app_cmd_
// stay, so CMD55 and ACMD41 may be sent in separate selections.
void sim_sd_card::deselect() {
    cmd_len_ = 0;
    out_.clear();
    out_pos_ = 0;
    reading_ = false;
}

// Runs once six command bytes are in and only queues the reply; exchange hands it out on later
// bytes. Clearing the queue first lets a command cut into a block still being sent.
void sim_sd_card::command() {
    out_.clear();
    out_pos_ = 0;
    uint8_t cmd = cmd_[0] & 0x3F;
    uint32_t raw_arg = (uint32_t)cmd_[1] << 24 | (uint32_t)cmd_[2] << 16 | (uint32_t)cmd_[3] << 8 | cmd_[4];
    uint32_t arg = raw_arg;
    // Only these commands carry a block address. On version 1, byte address 1024 becomes block 2;
    // converting every argument would break the echo of CMD8 and the length check of CMD16.
    if (cmd == 17 || cmd == 18 || cmd == 24 || cmd == 25) {
        arg = block_of(raw_arg);
    }
    bool acmd = app_cmd_;
    // Consumed by whichever command follows, so CMD55 affects just that one.
    app_cmd_ = false;
    queue(0xFF);  // one byte of response latency
    // The card checks the CRC only of the commands sent before CRC checking
    // can be turned off.
    if ((cmd == 0 || cmd == 8) && (cmd_[5] >> 1) != crc7(cmd_, 5)) {
        queue(R1_CRC | (idle_ ? R1_IDLE : 0));
        return;
    }
    uint8_t r1 = idle_ ? R1_IDLE : 0;
    if (reading_ && cmd != 12) {
        reading_ = false;
    }
    // The offset separates application commands: 41 right after CMD55 becomes 141, while a bare 41
    // ends up in the default case as illegal.
    switch (acmd ? 100 + cmd : cmd) {
        case 0:
            idle_ = true;
            write_mode_ = W_NONE;
            queue(R1_IDLE);
            break;
        case 8:
            if (version_ == 1) {
                queue(r1 | R1_ILLEGAL);
                break;
            }
            queue(r1);
            // Echoes the voltage nibble and check pattern: argument 0x1AA returns 00 00 01 AA.
            for (uint8_t b : {(uint8_t)0, (uint8_t)0, (uint8_t)((arg >> 8) & 0xF), (uint8_t)(arg & 0xFF)}) {
                queue(b);
            }
            break;
        case 55:
            app_cmd_ = true;
            queue(r1);
            break;
        case 141:
            idle_ = false;
            queue(0);
            break;
        case 58:
            queue(r1);
            // The top OCR byte reads zero until initialisation is done, then 0x80, or 0xC0 when
            // the card uses block addresses.
            for (uint8_t b : {(uint8_t)(idle_ ? 0 : (version_ == 1 ? 0x80 : 0xC0)), (uint8_t)0xFF, (uint8_t)0x80, (uint8_t)0}) {
                queue(b);
            }
            break;
        case 9: {
            queue(r1);
            if (idle_) {
                break;
            }
            uint8_t csd[16] = {0x40, 0x0E, 0x00, 0x32, 0x5B, 0x59, 0x00};
            if (version_ == 1) {
                // READ_BL_LEN 9 and C_SIZE_MULT 7: (C_SIZE + 1) * 512 blocks.
                uint32_t c_size = (uint32_t)std::min<uint64_t>(blocks_ / 512, 4096) - 1;
                csd[0] = 0x00;
                csd[5] = 0x59;
                // The 12-bit size is split over three bytes. An image of 8192 blocks gives c_size
                // 15, stored as 0x80, 0x03 and 0xC0; the cap at 4096 units keeps the value within
                // 12 bits.
                csd[6] = (uint8_t)(0x80 | ((c_size >> 10) & 0x3));
                csd[7] = (uint8_t)(c_size >> 2);
                csd[8] = (uint8_t)((c_size & 0x3) << 6);
                csd[9] = 0x03;
                csd[10] = 0x80;
            } else {
                // Counts units of 1024 blocks less one, so 8192 blocks give 7 and a partial unit
                // is not reported.
                uint32_t c_size = (uint32_t)(blocks_ / 1024 - 1);
                csd[7] = (c_size >> 16) & 0x3F;
                csd[8] = (c_size >> 8) & 0xFF;
                csd[9] = c_size & 0xFF;
                csd[10] = 0x7F;
            }
            csd[11] = 0x80;
            csd[12] = 0x0A;
            csd[13] = 0x40;
            csd[15] = 0x01;
            queue(0xFF);
            queue(0xFE);
            for (uint8_t b : csd) {
                queue(b);
            }
            queue(0);
            queue(0);
            break;
        }
        case 16:
            queue(arg == 512 ? r1 : (uint8_t)(r1 | R1_PARAM));
            break;
        case 17: {
            if (idle_ || arg >= blocks_) {
                queue(r1 | R1_PARAM);
                break;
            }
            uint8_t buf[512];
            if (!read_block(arg, buf)) {
                queue(r1 | R1_PARAM);
                break;
            }
            queue(0);
            queue(0xFF);
            queue(0xFE);
            out_.insert(out_.end(), buf, buf + 512);
            queue(0);
            queue(0);
            break;
        }
        case 18:
            if (idle_ || arg >= blocks_) {
                queue(r1 | R1_PARAM);
                break;
            }
            queue(0);
            // Queues no data here; exchange loads one block each time the queue runs dry, until a
            // command, a deselect or a failed read ends it.
            reading_ = true;
            read_block_ = arg;
            break;
        case 12:
            reading_ = false;
            queue(0xFF);  // stuff byte
            queue(0);
            queue(0);  // busy
            break;
        case 24:
        case 25:
            if (idle_ || arg >= blocks_) {
                queue(r1 | R1_PARAM);
                break;
            }
            queue(0);
            write_mode_ = cmd == 24 ? W_SINGLE : W_MULTI;
            write_block_ = arg;
            break;
        default:
            queue(r1 | R1_ILLEGAL);
            break;
    }
}

// The order of the checks matters. Block data comes first because its bytes may look like
// commands; commands come before queued output so that CMD12 can interrupt a read. The byte that
// completes a command or block still gets 0xFF, and its reply starts with the next exchange.
uint8_t sim_sd_card::exchange(uint8_t in) {
    if (in_data_) {
        data_.push_back(in);
        // A block is 512 data bytes plus two CRC bytes; write_block takes the first 512.
        if (data_.size() == 514) {
            in_data_ = false;
            bool ok = write_block(write_block_, data_.data());
            ++write_block_;
            out_.clear();
            out_pos_ = 0;
            // Data response token: 0x05 means accepted, 0x0D a write error. The zeros after it
            // read as busy.
            queue(ok ? 0x05 : 0x0D);
            queue(0);
            queue(0);  // programming
            if (!ok || write_mode_ == W_SINGLE) {
                write_mode_ = W_NONE;
            }
        }
        return 0xFF;
    }
    // A command starts with the top bits 01, so 0xFF filler never begins one. Once started, the
    // next five bytes are taken whatever their value.
    if (cmd_len_ > 0 || (in & 0xC0) == 0x40) {
        cmd_[cmd_len_++] = in;
        if (cmd_len_ == 6) {
            cmd_len_ = 0;
            command();
        }
        return 0xFF;
    }
    // Tokens are recognised only after the queued reply has been read out.
    if (write_mode_ != W_NONE && out_pos_ >= out_.size()) {
        if (in == 0xFE || in == 0xFC) {
            in_data_ = true;
            data_.clear();
            return 0xFF;
        }
        if (in == 0xFD && write_mode_ == W_MULTI) {
            write_mode_ = W_NONE;
            out_.clear();
            out_pos_ = 0;
            queue(0xFF);
            queue(0);
            queue(0);  // busy while the card finishes programming
            return 0xFF;
        }
    }
    if (out_pos_ < out_.size()) {
        return out_[out_pos_++];
    }
    // The exchange that loads a block returns 0xFF itself, which leaves a one-byte gap before the
    // start token.
    if (reading_) {
        out_.clear();
        out_pos_ = 0;
        uint8_t buf[512];
        if (!read_block(read_block_, buf)) {
            reading_ = false;
            queue(0x08);  // data error token: out of range
            return 0xFF;
        }
        ++read_block_;
        queue(0xFE);
        out_.insert(out_.end(), buf, buf + 512);
        queue(0);
        queue(0);
        return 0xFF;
    }
    return 0xFF;
}
