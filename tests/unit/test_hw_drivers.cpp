// The simulated board's peripheral drivers and parts, and the pure parts of
// the hardware modules (quadrature decoding, CSD sizes, serial time-outs).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common-hal/busio/UART.h"
#include "common-hal/rotaryio/IncrementalEncoder.h"
#include "rtos/host.h"
#include "rtos/hw_host.h"
#include "shared-module/sdcardio/SDCard.h"
#include "sim/parts/parts.h"

namespace {

// Lines 20..29 are this suite's own; each test uses different ones, since the
// driver's state lives as long as the process.
struct level_case {
    // The label printed with a failed expectation, so a wrong level names the configuration it
    // came from.
    const char *what;
    gpio_flags_t flags;
    int out;    // output register
    int drive;  // the part's drive
    int level;
};

TEST(HwGpio, LevelOfEveryConfiguration) {
    // The rows run one after another on the same line, and each sets the part's drive, the output
    // register and the flags anew, so none depends on what the row before it left. An open-drain
    // output holding 1 does not drive: with nothing pulling it reads 0, and with GPIO_PULL_UP it
    // reads 1.
    const level_case cases[] = {
        {"input, no pull, floating", GPIO_INPUT, 0, RTOS_GPIO_RELEASED, 0},
        {"input, pull-up, floating", GPIO_INPUT | GPIO_PULL_UP, 0, RTOS_GPIO_RELEASED, 1},
        {"input, pull-down, floating", GPIO_INPUT | GPIO_PULL_DOWN, 0, RTOS_GPIO_RELEASED, 0},
        {"input, pull-up, button to ground", GPIO_INPUT | GPIO_PULL_UP, 0, 0, 0},
        {"input, pull-down, driven high", GPIO_INPUT | GPIO_PULL_DOWN, 0, 1, 1},
        {"push-pull high beats a part", GPIO_OUTPUT, 1, 0, 1},
        {"push-pull low beats a part", GPIO_OUTPUT, 0, 1, 0},
        {"open drain low", GPIO_OUTPUT | GPIO_OPEN_DRAIN, 0, 1, 0},
        {"open drain released, part high", GPIO_OUTPUT | GPIO_OPEN_DRAIN, 1, 1, 1},
        {"open drain released, floating", GPIO_OUTPUT | GPIO_OPEN_DRAIN, 1, RTOS_GPIO_RELEASED, 0},
        {"open drain released, pull-up", GPIO_OUTPUT | GPIO_OPEN_DRAIN | GPIO_PULL_UP, 1, RTOS_GPIO_RELEASED, 1},
    };
    const unsigned line = 20;
    for (const auto &c : cases) {
        rtos_gpio_drive(line, c.drive);
        // The output register is written before the line is configured, so an output row starts
        // out with its own value. The flags in the table carry no initial level that would replace
        // it.
        ASSERT_EQ(gpio_pin_set_raw(&z_device_gpio0, line, c.out), 0);
        ASSERT_EQ(gpio_pin_configure(&z_device_gpio0, line, c.flags), 0);
        EXPECT_EQ(gpio_pin_get_raw(&z_device_gpio0, line), c.level) << c.what;
        // The level is read through the driver and again through the host hook, and both views
        // must agree.
        EXPECT_EQ(rtos_gpio_level(line), c.level) << c.what;
    }
    rtos_gpio_drive(line, RTOS_GPIO_RELEASED);
}

TEST(HwGpio, RejectsBadRequests) {
    EXPECT_EQ(gpio_pin_configure(&z_device_gpio0, 30, GPIO_INPUT), -ZEPHYR_EINVAL);
    EXPECT_EQ(gpio_pin_configure(&z_device_gpio0, 21, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -ZEPHYR_ENOTSUP);
    EXPECT_EQ(gpio_pin_configure(&z_device_i2c0, 1, GPIO_INPUT), -ZEPHYR_ENODEV);
    EXPECT_LT(gpio_pin_get_raw(&z_device_gpio0, 40), 0);
    EXPECT_EQ(device_get_binding(GPIO_PORT0_NAME), &z_device_gpio0);
    EXPECT_TRUE(device_is_ready(&z_device_gpio0));
}

// Ties a registered callback to what it has recorded. The callback must stay the first member,
// because on_edge turns the pointer it is given back into the whole record.
struct edge_log {
    gpio_callback cb;
    std::vector<int> levels;
    // Starts true and is only ever ANDed, so a single call outside interrupt context leaves it
    // false. With no calls it would stay true, which is why the test checks levels too.
    bool in_isr = true;
};

void on_edge(const device *port, gpio_callback *cb, gpio_port_pins_t pins) {
    auto *log = reinterpret_cast<edge_log *>(cb);
    // Takes the lowest set bit of the mask. The mask must not be zero, since __builtin_ctz is
    // undefined there; the callback is registered for exactly one line.
    unsigned line = (unsigned)__builtin_ctz(pins);
    // Reading the line inside the handler records the level after the edge: 1 for a rising edge, 0
    // for a falling one.
    log->levels.push_back(gpio_pin_get_raw(port, (gpio_pin_t)line));
    log->in_isr = log->in_isr && k_is_in_isr();
}

TEST(HwGpio, EdgeInterruptsFollowTheirConfiguration) {
    const unsigned line = 22;
    edge_log log;
    gpio_init_callback(&log.cb, on_edge, 1u << line);
    ASSERT_EQ(gpio_pin_configure(&z_device_gpio0, line, GPIO_INPUT | GPIO_PULL_UP), 0);
    ASSERT_EQ(gpio_add_callback(&z_device_gpio0, &log.cb), 0);
    // The callback is already added at this point, so an entry appearing here would mean an edge
    // was reported without an interrupt being configured. The low level also prepares the rising
    // edge that follows.
    rtos_gpio_drive(line, 0);  // no interrupt configured yet
    ASSERT_EQ(gpio_pin_interrupt_configure(&z_device_gpio0, line, GPIO_INT_EDGE_BOTH), 0);
    rtos_gpio_drive(line, RTOS_GPIO_RELEASED);  // rising (pull-up)
    rtos_gpio_drive(line, RTOS_GPIO_RELEASED);  // no change, no edge
    rtos_gpio_drive(line, 0);                   // falling
    ASSERT_EQ(gpio_pin_interrupt_configure(&z_device_gpio0, line, GPIO_INT_DISABLE), 0);
    // This is a real rising edge from 0 to 1. If disabling had no effect it would add a third
    // entry to levels.
    rtos_gpio_drive(line, 1);
    // The log lives on this function's stack, so the callback has to leave the port's list before
    // the test returns. Removing it a second time is reported as an error.
    ASSERT_EQ(gpio_remove_callback(&z_device_gpio0, &log.cb), 0);
    EXPECT_EQ(gpio_remove_callback(&z_device_gpio0, &log.cb), -ZEPHYR_EINVAL);
    EXPECT_EQ(log.levels, (std::vector<int>{1, 0}));
    EXPECT_TRUE(log.in_isr);
    rtos_gpio_drive(line, RTOS_GPIO_RELEASED);
}

// ---- I2C ----

struct i2c_fixture : ::testing::Test {
    // Runs once for all tests of the fixture. The parts are static because the bus goes on using
    // them after this function returns, and their contents carry over from one test to the next,
    // so a new test must not rely on cells that another one writes.
    static void SetUpTestSuite() {
        static sim_eeprom small(256, 8);
        static sim_eeprom big(32768, 64);
        static sim_register_device sensor(std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13}, false);
        static sim_register_device stretcher(std::vector<uint8_t>{}, true);
        ASSERT_TRUE(rtos_i2c_attach(1, 0x50, &small));
        ASSERT_TRUE(rtos_i2c_attach(1, 0x51, &big));
        ASSERT_TRUE(rtos_i2c_attach(1, 0x40, &sensor));
        ASSERT_TRUE(rtos_i2c_attach(1, 0x41, &stretcher));
        ASSERT_FALSE(rtos_i2c_attach(1, 0x50, &small));  // taken
        ASSERT_FALSE(rtos_i2c_attach(1, 0x80, &small));  // not a 7-bit address
    }
    // Sends one message that ends with a stop and returns the transfer's status. Empty data gives
    // a message of length zero, which only addresses the part and so works as a probe.
    int write(uint16_t addr, std::vector<uint8_t> data) {
        i2c_msg m = {data.data(), (uint32_t)data.size(), I2C_MSG_WRITE | I2C_MSG_STOP};
        return i2c_transfer(&z_device_i2c1, &m, 1, addr);
    }
    // Writes the register or memory address, then reads n bytes after a repeated start, with no
    // stop in between. The status goes to r, which must not be null, because the return value
    // carries the data; the buffer starts as n zeros.
    std::vector<uint8_t> write_read(uint16_t addr, std::vector<uint8_t> out, size_t n, int *r) {
        std::vector<uint8_t> in(n);
        i2c_msg m[2] = {{out.data(), (uint32_t)out.size(), I2C_MSG_WRITE},
                        {in.data(), (uint32_t)n, I2C_MSG_READ | I2C_MSG_STOP | I2C_MSG_RESTART}};
        *r = i2c_transfer(&z_device_i2c1, m, 2, addr);
        return in;
    }
};

TEST_F(i2c_fixture, AddressPhaseAndStatus) {
    EXPECT_EQ(write(0x50, {}), 0);  // a probe
    // No part is attached at 0x52, so the address goes unanswered. The part at 0x41 does exist but
    // holds the bus, which gives a different code.
    EXPECT_EQ(write(0x52, {}), -ZEPHYR_EIO);
    EXPECT_EQ(write(0x41, {0}), -ZEPHYR_EBUSY);
    i2c_msg m = {nullptr, 0, I2C_MSG_WRITE};
    EXPECT_EQ(i2c_transfer(&z_device_i2c1, &m, 1, 0x200), -ZEPHYR_EINVAL);
    EXPECT_EQ(i2c_transfer(&z_device_spi0, &m, 1, 0x50), -ZEPHYR_ENODEV);
}

TEST_F(i2c_fixture, EepromWritesWrapInsideTheirPage) {
    int r;
    // The first byte sets the address to 0x0E. 'a' and 'b' fill 0x0E and 0x0F, then the address
    // wraps to the start of the 8-byte page and 'c' and 'd' land in 0x08 and 0x09.
    ASSERT_EQ(write(0x50, {0x0E, 'a', 'b', 'c', 'd'}), 0);  // page 0x08..0x0F
    auto page = write_read(0x50, {0x08}, 8, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(page, (std::vector<uint8_t>{'c', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}));
    // Reads run on across pages and wrap at the end of the chip.
    ASSERT_EQ(write(0x50, {0xFF, 'z'}), 0);
    // The second byte comes from cell 0x00, which must still be erased: no test of this fixture
    // may write there.
    auto tail = write_read(0x50, {0xFF}, 2, &r);
    EXPECT_EQ(tail, (std::vector<uint8_t>{'z', 0xFF}));
}

TEST_F(i2c_fixture, LargeEepromTakesTwoAddressBytes) {
    int r;
    // The address is sent high byte first, so 1, 2 and 3 land in 0x1234 to 0x1236. That is offset
    // 52 to 54 of a 64-byte page, so nothing wraps, and the read from 0x1235 gives 2.
    ASSERT_EQ(write(0x51, {0x12, 0x34, 1, 2, 3}), 0);
    EXPECT_EQ(write_read(0x51, {0x12, 0x34}, 3, &r), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(write_read(0x51, {0x12, 0x35}, 1, &r), (std::vector<uint8_t>{2}));
}

TEST_F(i2c_fixture, RegisterDeviceAutoIncrements) {
    int r;
    // This read has to come before the write below, which changes registers 2 and 3 of the shared
    // part.
    EXPECT_EQ(write_read(0x40, {0x01}, 3, &r), (std::vector<uint8_t>{0x11, 0x12, 0x13}));
    ASSERT_EQ(write(0x40, {0x02, 0xAA, 0xBB}), 0);
    EXPECT_EQ(write_read(0x40, {0x00}, 4, &r), (std::vector<uint8_t>{0x10, 0x11, 0xAA, 0xBB}));
}

// ---- SPI ----

TEST(HwSpi, ChipSelectMustBeDrivenLowByTheChip) {
    static sim_spi_loopback loop(24);
    rtos_spi_attach(&loop);
    spi_config cfg = {1000000, SPI_WORD_SET(8), 0};
    uint8_t out[3] = {1, 2, 3}, in[3] = {};
    spi_buf tb = {out, 3}, rb = {in, 3};
    spi_buf_set tx = {&tb, 1}, rx = {&rb, 1};
    // Floating chip select: the part's pull-up keeps it deselected.
    ASSERT_EQ(gpio_pin_configure(&z_device_gpio0, 24, GPIO_INPUT), 0);
    // A transfer that no part answers still succeeds. Only the data shows it, as the idle level
    // reads back as 0xFF.
    ASSERT_EQ(spi_transceive(&z_device_spi0, &cfg, &tx, &rx), 0);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(gpio_pin_configure(&z_device_gpio0, 24, GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW), 0);
    k_poll_signal sig;
    k_poll_signal_init(&sig);
    ASSERT_EQ(spi_transceive_signal(&z_device_spi0, &cfg, &tx, &rx, &sig), 0);
    // Both start with values a completed transfer would not leave, so the checks below can pass
    // only if the signal was raised with result 0. There is no wait, so the transfer has to be
    // complete when the call returns.
    unsigned signaled = 0;
    int result = -1;
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_TRUE(signaled);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{1, 2, 3}));
    // Without a transmit set the idle level goes out.
    ASSERT_EQ(spi_transceive(&z_device_spi0, &cfg, nullptr, &rx), 0);
    EXPECT_EQ(in[0], 0xFF);
    // A frequency of zero is refused before it can be used as a clock rate.
    spi_config bad = {0, SPI_WORD_SET(8), 0};
    EXPECT_EQ(spi_transceive(&z_device_spi0, &bad, &tx, &rx), -ZEPHYR_EINVAL);
    ASSERT_EQ(gpio_pin_configure(&z_device_gpio0, 24, GPIO_INPUT), 0);
}

// Zephyr's SPI drivers can take an unchanged configuration pointer to mean unchanged settings. New
// settings therefore need a record at another address, while equal settings should keep the old
// one and avoid a needless reconfiguration.
TEST(HwSpi, UnchangedConfigurationKeepsItsRecord) {
    busio_spi_obj_t spi;
    common_hal_busio_spi_construct_from_device(&spi, &z_device_spi0);
    const spi_config *first = common_hal_busio_spi_active_config(&spi);
    // These are the settings the object already has after construction, so the record must not
    // move.
    common_hal_busio_spi_configure(&spi, 100000, 0, 0, 8);
    EXPECT_EQ(common_hal_busio_spi_active_config(&spi), first);
    common_hal_busio_spi_configure(&spi, 2000000, 1, 1, 8);
    const spi_config *second = common_hal_busio_spi_active_config(&spi);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->frequency, 2000000u);
    EXPECT_EQ(second->operation, SPI_WORD_SET(8) | SPI_MODE_CPOL | SPI_MODE_CPHA);
    common_hal_busio_spi_configure(&spi, 2000000, 1, 1, 8);
    EXPECT_EQ(common_hal_busio_spi_active_config(&spi), second);
    EXPECT_TRUE(common_hal_busio_spi_try_lock(&spi));
    // The lock does not nest: a second attempt fails even though the same caller holds it. The
    // reset below releases it without a matching unlock.
    EXPECT_FALSE(common_hal_busio_spi_try_lock(&spi));
    common_hal_busio_spi_reset_lock(&spi);
    EXPECT_FALSE(common_hal_busio_spi_has_lock(&spi));
    EXPECT_TRUE(common_hal_busio_spi_try_lock(&spi));
    common_hal_busio_spi_unlock(&spi);
}

// ---- quadrature decoding ----

TEST(HwEncoder, DetentsDivisorsAndBounces) {
    rotaryio_incrementalencoder_obj_t e{};
    // Only one line changes per step, so a full detent makes four counted transitions.
    const uint8_t forwards[4] = {0b01, 0b00, 0b10, 0b11};  // from rest at 11
    struct {
        // The number of transitions that make one position step: one detent gives 1 with divisor
        // 4, 2 with divisor 2 and 4 with divisor 1.
        int divisor;
        int detents;  // positive forwards
        int position;
    } cases[] = {{4, 1, 1}, {4, 3, 3}, {4, -2, -2}, {2, 1, 2}, {1, -1, -4}};
    for (const auto &c : cases) {
        e.state = 0b11;
        e.sub_count = 0;
        e.position = 0;
        e.divisor = (int8_t)c.divisor;
        for (int d = 0; d < (c.detents < 0 ? -c.detents : c.detents); ++d) {
            for (int i = 0; i < 4; ++i) {
                // Backwards, the index runs 2, 1, 0, 3, which gives the states 10, 00, 01, 11: the
                // forward path in reverse, ending at rest again.
                rotaryio_incrementalencoder_update(&e, c.detents > 0 ? forwards[i] : forwards[2 - i + (i == 3 ? 4 : 0)]);
            }
        }
        EXPECT_EQ(e.position, c.position) << "divisor " << c.divisor << " detents " << c.detents;
    }
    // A contact bouncing back and forth nets nothing.
    e.state = 0b11;
    e.sub_count = 0;
    e.position = 0;
    e.divisor = 4;
    for (int i = 0; i < 10; ++i) {
        // Leaving rest counts one way and returning counts the other, so sub_count is back at 0
        // after each pair and never reaches the divisor.
        rotaryio_incrementalencoder_update(&e, 0b01);
        rotaryio_incrementalencoder_update(&e, 0b11);
    }
    EXPECT_EQ(e.position, 0);
    EXPECT_EQ(e.sub_count, 0);
    // A skipped state (both lines at once) is not counted either way.
    rotaryio_incrementalencoder_update(&e, 0b00);
    EXPECT_EQ(e.sub_count, 0);
}

// ---- SD card sizes ----

TEST(HwSdCard, CsdSizes) {
    uint8_t v2[16] = {0x40, 0x0E, 0x00, 0x32, 0x5B, 0x59, 0x00, 0x00, 0x3B, 0x37};  // C_SIZE 0x3B37
    // The top two bits of byte 0 are 01, which selects the version 2 layout. There C_SIZE + 1
    // counts units of 512 KiB, or 1024 sectors: 15160 * 1024 = 15523840.
    EXPECT_EQ(sdcardio_csd_sectors(v2), (0x3B37u + 1) * 1024);
    // A 2 GB standard-capacity card: C_SIZE 4095, C_SIZE_MULT 7, READ_BL_LEN 10.
    // Its byte count is 2^31, which a 32-bit product would turn negative or 0.
    uint8_t v1[16] = {0x00, 0x26, 0x00, 0x32, 0x5F, 0x5A, 0x83, 0xFF, 0xC0, 0x03, 0x80};
    // (4095 + 1) * 2^(7 + 2) gives 2097152 blocks of 1024 bytes, which is 4194304 sectors of 512
    // bytes.
    EXPECT_EQ(sdcardio_csd_sectors(v1), 4194304u);
    uint8_t v3[16] = {0xC0};
    // The top bits are 11, a layout the function does not decode, so it reports 0 sectors instead
    // of a made-up size.
    EXPECT_EQ(sdcardio_csd_sectors(v3), 0u);
}

// ---- serial time-outs ----

TEST(HwSerial, TimeoutsInTicks) {
    // One second is 10000 ticks, and parts of a tick round up: 0.00015 s is 1.5 ticks and gives 2,
    // so a short wait never becomes no wait. 0.1f is slightly more than a tenth, yet must give
    // 1000 and not 1001.
    struct {
        float seconds;
        k_ticks_t ticks;
    } cases[] = {{0.0f, 0}, {0.1f, 1000}, {1.0f, 10000}, {0.00001f, 1}, {0.00015f, 2}, {2.5f, 25000}};
    for (const auto &c : cases) {
        EXPECT_EQ(zephyr_serial_ticks_from_seconds(c.seconds).ticks, c.ticks) << c.seconds;
    }
    // A negative time means wait without limit, unlike 0, which means do not wait.
    EXPECT_EQ(zephyr_serial_ticks_from_seconds(-1.0f).ticks, K_TICKS_FOREVER);
}

}  // namespace
