// The I2C, SPI and UART drivers of the simulated board. Transfers are carried
// out byte by byte against the parts attached through rtos/hw_host.h.
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "rtos/host.h"
#include "rtos/hw_host.h"

namespace {

// ---- I2C ----

struct i2c_bus {
    std::mutex lock;
    std::map<uint16_t, rtos_i2c_target *> targets;
};
i2c_bus i2c_buses[2];
device_state i2c_state[2] = {{true, 0}, {true, 0}};

i2c_bus *i2c_of(const device *dev) {
    if (dev == &z_device_i2c0) {
        return &i2c_buses[0];
    }
    if (dev == &z_device_i2c1) {
        return &i2c_buses[1];
    }
    return nullptr;
}

// ---- SPI ----

struct spi_bus {
    std::mutex lock;
    std::vector<rtos_spi_target *> targets;
    std::vector<bool> selected;
    const spi_config *last_config = nullptr;
    uint32_t switches = 0;
};
spi_bus spi0;
device_state spi_state = {true, 0};
// GPIO lines that changed since the last SPI transfer (set from any thread,
// without the bus lock: a part may drive a line from inside a transfer).
std::atomic<uint32_t> spi_lines_changed{0};

// ---- UART ----

struct uart_port {
    std::mutex lock;
    std::deque<uint8_t> rx;
    uart_irq_callback_user_data_t cb = nullptr;
    void *user_data = nullptr;
    bool rx_irq = false;
};
uart_port uart0;
device_state uart_state = {true, 0};
std::atomic<rtos_uart_tx_sink_t> uart_sink{nullptr};
// The RP2350's UART FIFO is 32 bytes deep; the simulator is kinder, but a
// reader that never drains still cannot make the process grow without bound.
constexpr size_t UART_FIFO_LIMIT = 4096;

}  // namespace

const device z_device_i2c0 = {I2C0_NAME, nullptr, &i2c_buses[0], &i2c_state[0]};
const device z_device_i2c1 = {I2C1_NAME, nullptr, &i2c_buses[1], &i2c_state[1]};
const device z_device_spi0 = {SPI0_NAME, nullptr, &spi0, &spi_state};
const device z_device_uart0 = {UART0_NAME, nullptr, &uart0, &uart_state};

namespace {
struct registrar {
    registrar() {
        rtos_host_register_device(&z_device_i2c0);
        rtos_host_register_device(&z_device_i2c1);
        rtos_host_register_device(&z_device_spi0);
        rtos_host_register_device(&z_device_uart0);
    }
} registered;
}  // namespace

// ---- I2C ----

bool rtos_i2c_attach(unsigned bus, uint16_t addr, rtos_i2c_target *target) {
    if (bus > 1 || addr > 0x7F || !target) {
        return false;
    }
    std::lock_guard<std::mutex> lk(i2c_buses[bus].lock);
    return i2c_buses[bus].targets.emplace(addr, target).second;
}

int i2c_transfer(const device *dev, i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    i2c_bus *bus = i2c_of(dev);
    if (!bus) {
        return -ZEPHYR_ENODEV;
    }
    if (addr > 0x7F || (num_msgs > 0 && !msgs)) {
        return -ZEPHYR_EINVAL;
    }
    std::lock_guard<std::mutex> lk(bus->lock);
    auto it = bus->targets.find(addr);
    rtos_i2c_target *t = it == bus->targets.end() ? nullptr : it->second;
    int result = 0;
    bool started = false;
    for (uint8_t m = 0; m < num_msgs && result == 0; ++m) {
        i2c_msg &msg = msgs[m];
        bool read = (msg.flags & I2C_MSG_READ) != 0;
        // Every message after a direction change or with RESTART begins with a
        // (repeated) start and the address byte.
        if (!started || (msg.flags & I2C_MSG_RESTART) || read != ((msgs[m - 1].flags & I2C_MSG_READ) != 0)) {
            if (!t || !t->start(read)) {
                result = -ZEPHYR_EIO;
                break;
            }
            if (t->busy()) {
                result = -ZEPHYR_EBUSY;
                break;
            }
            started = true;
        }
        for (uint32_t i = 0; i < msg.len; ++i) {
            if (read) {
                msg.buf[i] = t->read();
            } else if (!t->write(msg.buf[i])) {
                result = -ZEPHYR_EIO;
                break;
            }
        }
        if (msg.flags & I2C_MSG_STOP) {
            t->stop();
            started = false;
        }
    }
    if (started && t) {
        t->stop();
    }
    return result;
}

// ---- SPI ----

void rtos_spi_line_changed(unsigned line) {
    if (line < 32) {
        spi_lines_changed.fetch_or(1u << line);
    }
}

void rtos_spi_attach(rtos_spi_target *target) {
    std::lock_guard<std::mutex> lk(spi0.lock);
    spi0.targets.push_back(target);
    spi0.selected.push_back(false);
}

namespace {

// A byte at index i of a buffer set (or `fill` past its end or without one).
uint8_t tx_byte(const spi_buf_set *set, size_t i, uint8_t fill) {
    if (!set) {
        return fill;
    }
    for (size_t b = 0; b < set->count; ++b) {
        const spi_buf &sb = set->buffers[b];
        if (i < sb.len) {
            return sb.buf ? ((const uint8_t *)sb.buf)[i] : 0;
        }
        i -= sb.len;
    }
    return fill;
}

void rx_store(const spi_buf_set *set, size_t i, uint8_t v) {
    if (!set) {
        return;
    }
    for (size_t b = 0; b < set->count; ++b) {
        const spi_buf &sb = set->buffers[b];
        if (i < sb.len) {
            if (sb.buf) {
                ((uint8_t *)sb.buf)[i] = v;
            }
            return;
        }
        i -= sb.len;
    }
}

// Parts carry a pull on chip select towards their idle level: only a line the
// chip drives to the active level selects them.
bool selected(rtos_spi_target *t) {
    if (t->cs_line() < 0) {
        return true;
    }
    unsigned cs = (unsigned)t->cs_line();
    return rtos_gpio_chip_drives(cs) && rtos_gpio_level(cs) == (t->cs_active_high() ? 1 : 0);
}

size_t set_len(const spi_buf_set *set) {
    size_t n = 0;
    for (size_t b = 0; set && b < set->count; ++b) {
        n += set->buffers[b].len;
    }
    return n;
}

}  // namespace

int spi_transceive(const device *dev, const spi_config *config, const spi_buf_set *tx, const spi_buf_set *rx) {
    if (dev != &z_device_spi0) {
        return -ZEPHYR_ENODEV;
    }
    if (!config || SPI_WORD_SIZE_GET(config->operation) < 4 || SPI_WORD_SIZE_GET(config->operation) > 16 ||
        config->frequency == 0) {
        return -ZEPHYR_EINVAL;
    }
    std::lock_guard<std::mutex> lk(spi0.lock);
    if (config != spi0.last_config) {
        spi0.last_config = config;
        ++spi0.switches;
    }
    // A chip select that moved since the last transfer ended that selection,
    // even if it is back at its active level now.
    uint32_t changed = spi_lines_changed.exchange(0);
    for (size_t k = 0; k < spi0.targets.size(); ++k) {
        rtos_spi_target *t = spi0.targets[k];
        if (spi0.selected[k] && t->cs_line() >= 0 && t->cs_line() < 32 && (changed & (1u << t->cs_line())) != 0) {
            t->deselect();
            spi0.selected[k] = false;
        }
    }
    size_t n = std::max(set_len(tx), set_len(rx));
    for (size_t i = 0; i < n; ++i) {
        uint8_t out = tx_byte(tx, i, 0xFF);
        uint8_t in = 0xFF;  // MISO idles high
        for (size_t k = 0; k < spi0.targets.size(); ++k) {
            rtos_spi_target *t = spi0.targets[k];
            bool sel = selected(t);
            if (!sel) {
                if (spi0.selected[k]) {
                    t->deselect();
                }
                spi0.selected[k] = false;
                continue;
            }
            spi0.selected[k] = true;
            in &= t->exchange(out);
        }
        rx_store(rx, i, in);
    }
    // A chip select released since the last byte ends that selection.
    for (size_t k = 0; k < spi0.targets.size(); ++k) {
        rtos_spi_target *t = spi0.targets[k];
        if (spi0.selected[k] && !selected(t)) {
            t->deselect();
            spi0.selected[k] = false;
        }
    }
    return 0;
}

int spi_transceive_signal(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                          const spi_buf_set *rx_bufs, k_poll_signal *sig) {
    int r = spi_transceive(dev, config, tx_bufs, rx_bufs);
    if (r == 0 && sig) {
        // The transfer is done at once here; the board's DMA completes later,
        // which the caller's wait on the signal covers.
        k_poll_signal_raise(sig, 0);
    }
    return r;
}

uint32_t spi_host_config_switches(const device *dev) {
    if (dev != &z_device_spi0) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(spi0.lock);
    return spi0.switches;
}

// ---- UART ----

namespace {

void uart_fire() {
    uart_irq_callback_user_data_t cb;
    void *ud;
    {
        std::lock_guard<std::mutex> lk(uart0.lock);
        if (!uart0.cb || !uart0.rx_irq || uart0.rx.empty()) {
            return;
        }
        cb = uart0.cb;
        ud = uart0.user_data;
    }
    rtos_isr_scope isr;
    cb(&z_device_uart0, ud);
}

}  // namespace

int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    if (dev != &z_device_uart0) {
        return -ZEPHYR_ENOSYS;
    }
    std::lock_guard<std::mutex> lk(uart0.lock);
    uart0.cb = cb;
    uart0.user_data = user_data;
    return 0;
}

int uart_irq_update(const device *dev) { return dev == &z_device_uart0 ? 1 : 0; }

int uart_irq_is_pending(const device *dev) {
    if (dev != &z_device_uart0) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(uart0.lock);
    return uart0.rx_irq && !uart0.rx.empty();
}

int uart_irq_rx_ready(const device *dev) {
    if (dev != &z_device_uart0) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(uart0.lock);
    return !uart0.rx.empty();
}

int uart_fifo_read(const device *dev, uint8_t *rx_data, int size) {
    if (dev != &z_device_uart0) {
        return -ZEPHYR_ENOSYS;
    }
    std::lock_guard<std::mutex> lk(uart0.lock);
    int n = 0;
    while (n < size && !uart0.rx.empty()) {
        rx_data[n++] = uart0.rx.front();
        uart0.rx.pop_front();
    }
    return n;
}

void uart_irq_rx_enable(const device *dev) {
    if (dev != &z_device_uart0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lk(uart0.lock);
        uart0.rx_irq = true;
    }
    uart_fire();
}

void uart_irq_rx_disable(const device *dev) {
    if (dev != &z_device_uart0) {
        return;
    }
    std::lock_guard<std::mutex> lk(uart0.lock);
    uart0.rx_irq = false;
}

void uart_poll_out(const device *dev, unsigned char out_char) {
    if (dev != &z_device_uart0) {
        return;
    }
    rtos_uart_tx_sink_t sink = uart_sink.load();
    if (sink) {
        sink(out_char);
    }
}

void rtos_uart_receive(const uint8_t *data, size_t len) {
    {
        std::lock_guard<std::mutex> lk(uart0.lock);
        for (size_t i = 0; i < len; ++i) {
            if (uart0.rx.size() < UART_FIFO_LIMIT) {
                uart0.rx.push_back(data[i]);
            }
        }
    }
    uart_fire();
}

void rtos_uart_set_tx_sink(rtos_uart_tx_sink_t sink) { uart_sink.store(sink); }
