// The host side of the peripheral drivers: how the board simulator's parts
// (sim/parts/) sit on the pins and buses. A part never calls the firmware; it
// drives lines and answers bus transfers. Parts are attached before the board
// starts and live as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/zephyr_drivers.h"

// ---- GPIO ----
// What a part does to a line: leaves it alone, or pulls it low or high with
// more strength than the chip's pull resistors (a button to ground, a switch).
constexpr int RTOS_GPIO_RELEASED = -1;
void rtos_gpio_drive(unsigned line, int level);
// The level on the line as a meter would see it: the chip's output when it
// drives one, else a part's drive, else the pull resistor; a floating line
// reads 0.
int rtos_gpio_level(unsigned line);
// True while the chip drives the line (push-pull output, or open drain low).
bool rtos_gpio_chip_drives(unsigned line);
// Called, outside any driver lock and on the thread that caused it, whenever
// the level of a line changes.
typedef void (*rtos_gpio_observer_t)(unsigned line, int level);
void rtos_gpio_set_observer(rtos_gpio_observer_t fn);

// ---- I2C ----
// A target on a bus. start() is the address phase (false: no acknowledge);
// write() returns the acknowledge of a data byte. busy() true stands for a
// target that stretches the clock past the bus time-out.
class rtos_i2c_target {
public:
    virtual ~rtos_i2c_target() = default;
    virtual bool start(bool read) = 0;
    virtual bool write(uint8_t byte) = 0;
    virtual uint8_t read() = 0;
    virtual void stop() {}
    virtual bool busy() { return false; }
};
// bus 0 or 1; false when the address is taken or out of range.
bool rtos_i2c_attach(unsigned bus, uint16_t addr, rtos_i2c_target *target);

// ---- SPI ----
// A target on SPI0, selected while its chip-select line is low (high for a
// target with an active-high select; always, with cs_line -1). exchange()
// gets each byte sent and returns the byte it puts on MISO; deselect() ends a
// selection.
class rtos_spi_target {
public:
    explicit rtos_spi_target(int cs_line) : cs_line_(cs_line) {}
    virtual ~rtos_spi_target() = default;
    virtual uint8_t exchange(uint8_t mosi) = 0;
    virtual void deselect() {}
    // Sharp memory LCDs are selected while their chip select is high.
    virtual bool cs_active_high() const { return false; }
    int cs_line() const { return cs_line_; }

private:
    int cs_line_;
};
void rtos_spi_attach(rtos_spi_target *target);
// The GPIO layer reports every level change here, so a selection that ends
// between two transfers (chip select pulsed with no byte in between) still
// reaches the target as a deselect() before its next byte.
void rtos_spi_line_changed(unsigned line);

// ---- UART ----
// Bytes arriving on UART0's RX line (from a loopback, a pseudo-terminal or the
// control socket); the receive interrupt runs on the calling thread.
void rtos_uart_receive(const uint8_t *data, size_t len);
// Where transmitted bytes go (null: nowhere). Called on the transmitting thread.
typedef void (*rtos_uart_tx_sink_t)(uint8_t byte);
void rtos_uart_set_tx_sink(rtos_uart_tx_sink_t sink);
