// The SPI mode of the SD protocol: initialisation (CMD0, CMD8, ACMD41, CMD58,
// CMD9, CMD16), single and multiple block reads and writes.
#include "shared-module/sdcardio/SDCard.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "rtos/zephyr_shim.h"
#include "supervisor/port.h"

namespace {

constexpr int CMD_TIMEOUT_MS = 500;
constexpr int READY_TIMEOUT_MS = 300;
constexpr int INIT_TIMEOUT_MS = 500;
constexpr int LOCK_TIMEOUT_MS = 250;
// 0xFE precedes each data block the card sends; 0xFC precedes each block written under CMD25, and
// 0xFD ends that run.
constexpr uint8_t TOKEN_DATA = 0xFE;
constexpr uint8_t TOKEN_CMD25 = 0xFC;
constexpr uint8_t TOKEN_STOP_TRAN = 0xFD;
constexpr int ETIMEDOUT_ = 116;
constexpr int EIO_ = 5;

// Milliseconds since boot in 64 bits, so a deadline computed as now plus a time-out does not wrap.
int64_t now_ms() { return k_uptime_get(); }

// What the card must see while it answers: all ones on MOSI. A constant block
// serves every read, so card access never allocates (a persistent mount runs
// without a Python heap).
constexpr size_t ONES_LEN = 512;
// The constexpr constructor fills the array at compile time, so no start-up code has to run before
// the first transfer.
struct ones_t {
    uint8_t b[ONES_LEN];
    constexpr ones_t() : b() {
        for (auto &x : b) {
            x = 0xFF;
        }
    }
};
constexpr ones_t ones;

// Reads by full-duplex transfer in chunks of at most 512 bytes, the size of the ones block. On
// failure the buffer may be partly filled.
bool read_bytes(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t len) {
    while (len > 0) {
        size_t n = len < ONES_LEN ? len : ONES_LEN;
        if (!common_hal_busio_spi_transfer(self->bus, ones.b, buf, n)) {
            return false;
        }
        buf += n;
        len -= n;
    }
    return true;
}

// Opens every card access: on true the bus is locked and configured and the card selected, and the
// caller must end with extraclock_and_unlock_bus. On false nothing is held, so the caller just
// returns. A deinitialised card fails here through its null bus.
bool lock_and_configure_bus(sdcardio_sdcard_obj_t *self) {
    if (!self->bus) {
        return false;
    }
    int64_t end = now_ms() + LOCK_TIMEOUT_MS;
    while (!common_hal_busio_spi_try_lock(self->bus)) {
        if (now_ms() >= end) {
            return false;
        }
        k_yield();
    }
    // Without a usable Python heap only a persistently mounted card may go on. The lock was
    // already taken, so it has to be given back first.
    if (!gc_alloc_possible() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    common_hal_busio_spi_configure(self->bus, (uint32_t)self->baudrate, 0, 0, 8);
    (void)common_hal_digitalio_digitalinout_set_value(&self->cs, false);
    return true;
}

// Closes what lock_and_configure_bus opened. The extra byte is clocked after deselecting because a
// card releases MISO only on further clocks, and another device on the bus may need that line.
void extraclock_and_unlock_bus(sdcardio_sdcard_obj_t *self) {
    (void)common_hal_digitalio_digitalinout_set_value(&self->cs, true);
    (void)common_hal_busio_spi_write(self->bus, ones.b, 1);
    common_hal_busio_spi_unlock(self->bus);
}

void clock_card(sdcardio_sdcard_obj_t *self, int bytes) {
    (void)common_hal_digitalio_digitalinout_set_value(&self->cs, true);
    (void)common_hal_busio_spi_write(self->bus, ones.b, (size_t)bytes);
}

// A failed transfer counts as a byte that matches nothing, so waits end by
// their time-out and never act on stale data.
int read_byte(sdcardio_sdcard_obj_t *self) {
    uint8_t b = 0xFF;
    if (!read_bytes(self, &b, 1)) {
        return -1;
    }
    return b;
}

// Polls until a byte satisfies (byte & mask) == value, or fails to when not_match is set, and
// returns that byte, or -1 on time-out. With mask 0x80 and value 0x00, idle 0xFF bytes are skipped
// and a status of 0x01 is returned. At least one byte is read, however short the time-out.
int wait_for_masked_response(sdcardio_sdcard_obj_t *self, uint8_t mask, uint8_t value, bool not_match,
                             int timeout_ms) {
    int64_t end = now_ms() + timeout_ms;
    do {
        int b = read_byte(self);
        if (b >= 0) {
            bool match = ((uint8_t)b & mask) == value;
            if (match != not_match) {
                return b;
            }
        }
    } while (now_ms() < end);
    return -1;
}

bool wait_for_ready(sdcardio_sdcard_obj_t *self, int timeout_ms = READY_TIMEOUT_MS) {
    return wait_for_masked_response(self, 0xFF, 0xFF, false, timeout_ms) >= 0;
}

int exit_cmd25(sdcardio_sdcard_obj_t *self) {
    // Cleared before the transfer, so a failed stop is not repeated by the next command.
    self->in_cmd25 = false;
    uint8_t stop[2] = {TOKEN_STOP_TRAN, 0xFF};
    if (!common_hal_busio_spi_write(self->bus, stop, 2)) {
        return -EIO_;
    }
    // The card holds MISO low while it finishes programming.
    if (wait_for_masked_response(self, 0xFF, 0x00, false, CMD_TIMEOUT_MS) < 0) {
        return -EIO_;
    }
    return 0;
}

// CRC with polynomial x^7 + x^3 + 1, most significant bit first. For CMD0 with argument 0 (bytes
// 40 00 00 00 00) it gives 0x4A, which cmd shifts and ends with a 1 bit to send 0x95.
uint8_t crc7(const uint8_t *data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t d = data[i];
        for (int b = 0; b < 8; ++b) {
            crc <<= 1;
            if ((d ^ crc) & 0x80) {
                crc ^= 0x09;
            }
            d <<= 1;
        }
    }
    return crc & 0x7F;
}

// Sends one command and returns its R1 status (0 to 127) or a negative errno. A positive status is
// not treated as an error here, so callers must compare it themselves. Response bytes are read
// only when response_buf is given; with data_block they follow a start token and are trailed by a
// checksum.
int cmd(sdcardio_sdcard_obj_t *self, int cmd, uint32_t arg, uint8_t *response_buf, size_t response_len,
        bool data_block, bool wait = true) {
    // An open multiple block write has to be stopped first, since the card would otherwise take
    // the command bytes as part of the write stream.
    if (self->in_cmd25) {
        int r = exit_cmd25(self);
        if (r < 0) {
            return r;
        }
    }
    uint8_t frame[6] = {(uint8_t)(0x40 | cmd), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16), (uint8_t)(arg >> 8),
                        (uint8_t)arg, 0};
    // The card checks this checksum on CMD0, sent before it has entered SPI mode, and on CMD8, so
    // a constant would not do.
    frame[5] = (uint8_t)(crc7(frame, 5) << 1 | 1);
    if (wait && !wait_for_ready(self)) {
        return -ETIMEDOUT_;
    }
    if (!common_hal_busio_spi_write(self->bus, frame, sizeof(frame))) {
        return -EIO_;
    }
    // R1 is the first byte with its top bit clear; the card sends 0xFF until it has an answer.
    int r1 = wait_for_masked_response(self, 0x80, 0x00, false, CMD_TIMEOUT_MS);
    if (r1 < 0) {
        return -EIO_;
    }
    if (!response_buf) {
        return r1;
    }
    if (data_block && wait_for_masked_response(self, 0xFF, TOKEN_DATA, false, CMD_TIMEOUT_MS) < 0) {
        return -EIO_;
    }
    if (!read_bytes(self, response_buf, response_len)) {
        return -EIO_;
    }
    if (data_block) {
        // The two checksum bytes are read and dropped; left unread, they would be taken for the
        // start of the next answer.
        uint8_t crc[2];
        if (!read_bytes(self, crc, 2)) {
            return -EIO_;
        }
    }
    return r1;
}

// Turns a block number into the address the card expects: block 8 becomes 4096 with cdv 512 and
// stays 8 with cdv 1.
int block_cmd(sdcardio_sdcard_obj_t *self, int c, uint32_t block, uint8_t *buf, size_t len, bool data, bool wait = true) {
    return cmd(self, c, block * (uint32_t)self->cdv, buf, len, data, wait);
}

// A compressed message for each initialisation failure.
[[noreturn]] void init_failed(sdcardio_sdcard_obj_t *self, vr_rom_error_text_t msg) {
    // Must be called with the bus locked. The bus is released before the pointer is cleared, and
    // the null pointer then marks the object as deinitialised.
    extraclock_and_unlock_bus(self);
    self->bus = nullptr;
    common_hal_digitalio_digitalinout_deinit(&self->cs);
    vr_raise_OSError_msg(msg);
}

void init_card_v1(sdcardio_sdcard_obj_t *self) {
    int64_t end = now_ms() + INIT_TIMEOUT_MS;
    while (now_ms() < end) {
        // ACMD41 is an application command: CMD55 must come first.
        (void)cmd(self, 55, 0, nullptr, 0, false);
        // Status 0 means the card has left the idle state; until then it answers 1. cdv keeps its
        // 512, as these cards are byte-addressed.
        if (cmd(self, 41, 0, nullptr, 0, false) == 0) {
            return;
        }
    }
    init_failed(self, VR_ERROR_TEXT("timeout waiting for v1 card"));
}

void init_card_v2(sdcardio_sdcard_obj_t *self) {
    int64_t end = now_ms() + INIT_TIMEOUT_MS;
    uint8_t ocr[4];
    for (;;) {
        k_msleep(50);
        (void)cmd(self, 58, 0, ocr, sizeof(ocr), false);
        (void)cmd(self, 55, 0, nullptr, 0, false);
        // Bit 30 of the argument tells the card that the host supports high capacity; such a card
        // would otherwise never report ready.
        if (cmd(self, 41, 0x40000000, nullptr, 0, false) == 0) {
            break;
        }
        if (now_ms() >= end) {
            init_failed(self, VR_ERROR_TEXT("timeout waiting for v2 card"));
        }
    }
    // Bit 6 of the first OCR byte is the capacity flag, valid only once the card has finished
    // powering up, hence this second read after the loop.
    if (cmd(self, 58, 0, ocr, sizeof(ocr), false) >= 0 && (ocr[0] & 0x40)) {
        self->cdv = 1;
    }
}

}  // namespace

uint32_t sdcardio_csd_sectors(const uint8_t csd[16]) {
    switch (csd[0] >> 6) {
        case 1: {
            // Structure 1 counts capacity in units of 512 KiB, that is 1024 sectors: a C_SIZE of
            // 7579 gives 7580 * 1024 = 7761920 sectors.
            uint32_t c_size = ((uint32_t)(csd[7] & 0x3F) << 16) | ((uint32_t)csd[8] << 8) | csd[9];
            return (c_size + 1) * 1024;
        }
        case 0: {
            // (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN / 512, in 64
            // bits: a 2 GB card with READ_BL_LEN 10 overflows 32 bits before
            // the division.
            uint64_t c_size = ((uint64_t)(csd[6] & 0x3) << 10) | ((uint64_t)csd[7] << 2) | (csd[8] >> 6);
            unsigned c_size_mult = ((csd[9] & 0x3) << 1) | (csd[10] >> 7);
            unsigned read_bl_len = csd[5] & 0xF;
            // For example, C_SIZE 4095, multiplier 7 and block length 9 give 4096 << 18 = 2^30
            // bytes, or 2097152 sectors.
            uint64_t bytes = (c_size + 1) << (c_size_mult + 2 + read_bl_len);
            return (uint32_t)(bytes / 512);
        }
        default:
            return 0;
    }
}

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus,
                                          const mcu_pin_obj_t *cs, int baudrate) {
    // Stays null until the chip select pin is claimed, so an object whose construction raises here
    // counts as deinitialised.
    self->bus = nullptr;
    digitalinout_result_t dr = common_hal_digitalio_digitalinout_construct(&self->cs, cs);
    if (dr != DIGITALINOUT_OK) {
        raise_zephyr_error(self->cs.last_error ? self->cs.last_error : -ZEPHYR_EIO);
    }
    (void)common_hal_digitalio_digitalinout_switch_to_output(&self->cs, true, DRIVE_MODE_PUSH_PULL);
    self->bus = bus;
    self->cdv = 512;
    // Cards must be initialised at 400 kHz or less; the requested rate is stored only at the end.
    self->baudrate = 250000;
    self->sectors = 0;
    self->next_block = 0;
    self->in_cmd25 = false;
    self->persistent_mount = false;
    if (!lock_and_configure_bus(self)) {
        self->bus = nullptr;
        common_hal_digitalio_digitalinout_deinit(&self->cs);
        vr_raise_OSError(ZEPHYR_EAGAIN);
    }
    // 80 clocks with chip select high put the card into SPI mode's native
    // state; then select it for CMD0.
    clock_card(self, 10);
    (void)common_hal_digitalio_digitalinout_set_value(&self->cs, false);

    bool idle = false;
    for (int i = 0; i < 5 && !idle; ++i) {
        // Status 1 means idle. A card may miss the first CMD0, for instance when it was left in
        // the middle of a transfer, so up to five are sent.
        idle = cmd(self, 0, 0, nullptr, 0, false) == 1;
    }
    if (!idle) {
        init_failed(self, VR_ERROR_TEXT("no SD card"));
    }
    uint8_t rb7[4];
    // Only version 2 cards know CMD8. Status 1 is idle alone; 5 is idle plus illegal command,
    // which marks an older card.
    int r = cmd(self, 8, 0x1AA, rb7, sizeof(rb7), false);
    if (r == 1) {
        init_card_v2(self);
    } else if (r == 5) {
        init_card_v1(self);
    } else {
        init_failed(self, VR_ERROR_TEXT("couldn't determine SD card version"));
    }
    uint8_t csd[16];
    if (cmd(self, 9, 0, csd, sizeof(csd), true) != 0) {
        init_failed(self, VR_ERROR_TEXT("no response from SD card"));
    }
    int csd_version = csd[0] >> 6;
    // Refused here because sdcardio_csd_sectors returns 0 for these structures, which would pass
    // for an empty card.
    if (csd_version >= 2) {
        init_failed(self, VR_ERROR_TEXT("SD card CSD format not supported"));
    }
    self->sectors = sdcardio_csd_sectors(csd);
    // Byte-addressed cards can default to another block length, while all transfers here move 512
    // bytes.
    if (cmd(self, 16, 512, nullptr, 0, false) != 0) {
        init_failed(self, VR_ERROR_TEXT("can't set 512 block size"));
    }
    extraclock_and_unlock_bus(self);
    // Takes effect at the next lock_and_configure_bus, which configures the bus anew for each
    // access.
    self->baudrate = baudrate;
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) { return self->bus == nullptr; }

// Syncs while the bus pointer is still set, to end an open multiple block write. The result is
// dropped, and a second call does nothing.
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (!self->bus) {
        return;
    }
    (void)common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    common_hal_digitalio_digitalinout_deinit(&self->cs);
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) { return self->sectors; }

// Writes leave CMD25 open on the card; this sends the stop token. With no write open it only
// selects and releases the card. A deinitialised card returns -116, like a bus that stays locked.
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!lock_and_configure_bus(self)) {
        return -ETIMEDOUT_;
    }
    int r = 0;
    if (self->in_cmd25) {
        r = exit_cmd25(self);
    }
    extraclock_and_unlock_bus(self);
    return r;
}

// One block uses CMD17, and any other count uses CMD18 ended by CMD12. buf must hold nblocks * 512
// bytes. An open write is stopped inside cmd before the read command goes out.
int sdcardio_sdcard_readblocks(vr_obj_t self_in, uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    auto *self = VR_OBJ_CAST(sdcardio_sdcard_obj_t, self_in);
    if (!lock_and_configure_bus(self)) {
        return -ETIMEDOUT_;
    }
    int r;
    if (nblocks == 1) {
        r = block_cmd(self, 17, start_block, buf, 512, true);
        r = r < 0 ? r : (r == 0 ? 0 : -EIO_);
    } else {
        r = block_cmd(self, 18, start_block, nullptr, 0, false);
        if (r == 0) {
            for (uint32_t i = 0; i < nblocks && r == 0; ++i) {
                // Each block of the stream has its own start token and checksum, so the wait is
                // repeated per block.
                if (wait_for_masked_response(self, 0xFF, TOKEN_DATA, false, CMD_TIMEOUT_MS) < 0) {
                    r = -EIO_;
                    break;
                }
                uint8_t crc[2];
                if (!read_bytes(self, buf + (size_t)i * 512, 512) || !read_bytes(self, crc, 2)) {
                    r = -EIO_;
                }
            }
            // Stop the transmission even after a failure, so the card is
            // ready for the next command.
            int s = cmd(self, 12, 0, nullptr, 0, false, false);
            // The byte taken as status may not be the final one, so reading goes on until a 0 or a
            // byte with its top bit set. The last status before that decides: 0x7F followed by
            // 0x00 counts as success.
            while (s > 0) {
                int b = read_byte(self);
                if (b < 0 || (b & 0x80)) {
                    break;
                }
                s = b;
            }
            if (r == 0 && s != 0) {
                r = s < 0 ? s : -EIO_;
            }
        } else if (r > 0) {
            r = -EIO_;
        }
    }
    extraclock_and_unlock_bus(self);
    return r;
}

// Keeps CMD25 open between calls, so sequential writes continue without a new command: after
// blocks 10 to 13, a call starting at 14 just sends more data. Any other start block makes cmd
// stop the old run before the new one opens.
int sdcardio_sdcard_writeblocks(vr_obj_t self_in, uint8_t *buf, uint32_t start_block, uint32_t nblocks) {
    auto *self = VR_OBJ_CAST(sdcardio_sdcard_obj_t, self_in);
    if (!lock_and_configure_bus(self)) {
        return -ETIMEDOUT_;
    }
    if (!self->in_cmd25 || start_block != self->next_block) {
        int r = block_cmd(self, 25, start_block, nullptr, 0, false);
        if (r != 0) {
            self->in_cmd25 = false;
            extraclock_and_unlock_bus(self);
            return r < 0 ? r : -EIO_;
        }
        self->in_cmd25 = true;
    }
    for (uint32_t i = 0; i < nblocks; ++i) {
        self->next_block = start_block + i;
        int fail = 0;
        uint8_t token = TOKEN_CMD25;
        uint8_t crc[2] = {0xFF, 0xFF};
        // The card may still be programming the previous block, possibly one from an earlier call,
        // and takes no token until it is done.
        if (!wait_for_ready(self)) {
            fail = -ETIMEDOUT_;
        } else if (!common_hal_busio_spi_write(self->bus, &token, 1) ||
                   !common_hal_busio_spi_write(self->bus, buf + (size_t)i * 512, 512) ||
                   !common_hal_busio_spi_write(self->bus, crc, 2)) {
            fail = -EIO_;
        } else {
            // Data response xxx0sss1: sss = 010 accepted.
            int resp = wait_for_masked_response(self, 0x11, 0x01, false, CMD_TIMEOUT_MS);
            // An answer of 0xE5 passes the mask and gives 0x05, accepted; 0xEB gives 0x0B, a
            // checksum error. Idle 0xFF fails the mask and is skipped.
            if (resp >= 0 && (resp & 0x1F) != 0x05) {
                fail = -EIO_;
            } else if (wait_for_masked_response(self, 0xFF, 0x00, true, CMD_TIMEOUT_MS) < 0) {
                fail = -EIO_;
            }
        }
        if (fail) {
            // Forgets the run, so the next write issues a new CMD25 even if it starts at
            // next_block.
            self->in_cmd25 = false;
            extraclock_and_unlock_bus(self);
            return fail;
        }
    }
    // The first block after the run, which the next call must start at to continue it.
    self->next_block = start_block + nblocks;
    extraclock_and_unlock_bus(self);
    return 0;
}

// Sector count and block size are answered from memory without locking the bus, so they work while
// another device holds it. Sync reports its failure only through the return value, not through
// out_value.
bool sdcardio_sdcard_ioctl(vr_obj_t self_in, size_t op, size_t arg, vr_int_t *out_value) {
    (void)arg;
    auto *self = VR_OBJ_CAST(sdcardio_sdcard_obj_t, self_in);
    switch (op) {
        case 2:
        case 3:
            *out_value = 0;
            return common_hal_sdcardio_sdcard_sync(self) == 0;
        case 4:
            *out_value = (vr_int_t)self->sectors;
            return true;
        case 5:
            *out_value = 512;
            return true;
        default:
            return false;
    }
}
