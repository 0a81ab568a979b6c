// The RTOS peripheral drivers the firmware calls (GPIO, UART, I2C, SPI), under
// their Zephyr names. Every operation returns 0 (or a count) or a negative error
// number from rtos/zephyr_shim.h. On the PC the drivers answer from the board
// simulator's parts (rtos/hw_host.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/zephyr_shim.h"

// ---------------------------------------------------------------------------
// GPIO. The board has one port, "gpio-port@0", with lines 0 to 29.
constexpr const char *GPIO_PORT0_NAME = "gpio-port@0";
constexpr unsigned GPIO_PORT0_LINES = 30;
// The board's device records (what DEVICE_DT_GET yields on the board); they are
// also found by name through device_get_binding.
extern const device z_device_gpio0;
extern const device z_device_i2c0;
extern const device z_device_i2c1;
extern const device z_device_spi0;
extern const device z_device_uart0;

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;

enum : gpio_flags_t {
    GPIO_ACTIVE_LOW = 1u << 0,
    GPIO_SINGLE_ENDED = 1u << 1,
    GPIO_LINE_OPEN_DRAIN = 1u << 2,
    GPIO_OPEN_DRAIN = GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN,  // 0x6
    GPIO_PULL_UP = 1u << 4,
    GPIO_PULL_DOWN = 1u << 5,
    GPIO_INPUT = 1u << 16,
    GPIO_OUTPUT = 1u << 17,
    GPIO_OUTPUT_INIT_LOW = 1u << 18,
    GPIO_OUTPUT_INIT_HIGH = 1u << 19,
    GPIO_DISCONNECTED = 0,
};
// Interrupt configuration.
enum : gpio_flags_t {
    GPIO_INT_DISABLE = 1u << 21,
    GPIO_INT_ENABLE = 1u << 22,
    GPIO_INT_EDGE = 1u << 23,
    GPIO_INT_LOW_0 = 1u << 24,
    GPIO_INT_HIGH_1 = 1u << 25,
    GPIO_INT_EDGE_BOTH = GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0 | GPIO_INT_HIGH_1,
};

// Common part of every GPIO driver's data: the lines configured active-low.
struct gpio_driver_data {
    gpio_port_pins_t invert;
};

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(const device *port, gpio_callback *cb, gpio_port_pins_t pins);
struct gpio_callback {
    gpio_callback *next;  // the driver's list
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};

[[nodiscard]] int gpio_pin_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags);
[[nodiscard]] int gpio_port_get_raw(const device *port, gpio_port_value_t *value);
[[nodiscard]] int gpio_port_set_bits_raw(const device *port, gpio_port_pins_t pins);
[[nodiscard]] int gpio_port_clear_bits_raw(const device *port, gpio_port_pins_t pins);
// Level of one line (raw: no active-low inversion): 0, 1 or a negative error.
[[nodiscard]] int gpio_pin_get_raw(const device *port, gpio_pin_t pin);
[[nodiscard]] int gpio_pin_set_raw(const device *port, gpio_pin_t pin, int value);
[[nodiscard]] int gpio_pin_interrupt_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags);
inline void gpio_init_callback(gpio_callback *cb, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask) {
    cb->next = nullptr;
    cb->handler = handler;
    cb->pin_mask = pin_mask;
}
[[nodiscard]] int gpio_add_callback(const device *port, gpio_callback *cb);
[[nodiscard]] int gpio_remove_callback(const device *port, gpio_callback *cb);

// ---------------------------------------------------------------------------
// I2C. Devices "i2c@40090000" (I2C0) and "i2c@40098000" (I2C1).
constexpr const char *I2C0_NAME = "i2c@40090000";
constexpr const char *I2C1_NAME = "i2c@40098000";

enum : uint8_t {
    I2C_MSG_WRITE = 0,
    I2C_MSG_READ = 1,
    I2C_MSG_STOP = 2,
    I2C_MSG_RESTART = 4,
};
struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};
// -EIO when the address or a data byte is not acknowledged; -EBUSY when the
// target holds the clock low past the bus time-out.
[[nodiscard]] int i2c_transfer(const device *dev, i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);

// ---------------------------------------------------------------------------
// SPI. Device "spi@40080000" (SPI0).
constexpr const char *SPI0_NAME = "spi@40080000";

enum : uint16_t {
    SPI_MODE_CPOL = 1u << 1,
    SPI_MODE_CPHA = 1u << 2,
};
constexpr uint16_t SPI_WORD_SET(unsigned bits) { return (uint16_t)(bits << 5); }
constexpr unsigned SPI_WORD_SIZE_GET(uint16_t op) { return (op >> 5) & 0x3F; }

struct spi_config {
    uint32_t frequency;
    uint16_t operation;
    uint16_t slave;
};
struct spi_buf {
    void *buf;  // null: send zeros / discard
    size_t len;
};
struct spi_buf_set {
    const spi_buf *buffers;
    size_t count;
};
// Starts a transfer; `sig` is raised with the result when it completes (in
// driver context). A null rx set discards what comes in; a null tx set sends
// the line's idle level (0xFF on this board's pulled-up MISO/MOSI).
[[nodiscard]] int spi_transceive_signal(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                                        const spi_buf_set *rx_bufs, k_poll_signal *sig);
[[nodiscard]] int spi_transceive(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                                 const spi_buf_set *rx_bufs);
// How many times the driver switched configuration records (a test hook; the
// driver recognises an unchanged configuration by the record's address).
uint32_t spi_host_config_switches(const device *dev);

// ---------------------------------------------------------------------------
// UART. Device "uart@40034000" (UART0).
constexpr const char *UART0_NAME = "uart@40034000";

typedef void (*uart_irq_callback_user_data_t)(const device *dev, void *user_data);
[[nodiscard]] int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data);
[[nodiscard]] int uart_irq_update(const device *dev);
[[nodiscard]] int uart_irq_is_pending(const device *dev);
[[nodiscard]] int uart_irq_rx_ready(const device *dev);
// Bytes copied (0 when the FIFO is empty).
[[nodiscard]] int uart_fifo_read(const device *dev, uint8_t *rx_data, int size);
void uart_irq_rx_enable(const device *dev);
void uart_irq_rx_disable(const device *dev);
void uart_poll_out(const device *dev, unsigned char out_char);
