// The console on CMSDK APB UART0 (the emulator's serial port 0), and the rest of
// what the supervisor asks of the board around it (supervisor/shared/board_io.h).
//
// The UART holds one received byte. The receive interrupt hands bytes to the
// console's queue only while the queue has room; otherwise the byte stays in
// the UART, which then refuses more, so a fast sender is held back as a USB
// host is by a full CDC endpoint. The tick retries every millisecond.
#include "rtos-m33/an505.h"
#include "rtos-m33/board.h"
#include "rtos/zephyr_shim.h"
#include "supervisor/shared/board_io.h"
#include "supervisor/shared/serial.h"

#include <cstring>

using namespace an505;

namespace {

volatile board_console_rx_t console_rx;

inline volatile uint32_t &uart_reg(uint32_t off) { return reg(UART0_BASE + off); }

}  // namespace

void m33_uart_init(void) {
    // Any divider of at least 16 is a valid baud rate to the emulator.
    uart_reg(uart::BAUDDIV) = CPU_CLOCK_HZ / 115200;
    uart_reg(uart::CTRL) = uart::CTRL_TX_EN | uart::CTRL_RX_EN;
    for (unsigned irq = UART_IRQ_FIRST; irq <= UART_IRQ_LAST; ++irq) {
        reg8(NVIC_IPR + irq) = IRQ_PRIO_UART;
    }
}

void m33_uart_write(const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        while (uart_reg(uart::STATE) & uart::STATE_TX_FULL) {
        }
        uart_reg(uart::DATA) = data[i];
    }
}

void m33_uart_service(void) {
    board_console_rx_t rx = console_rx;
    uart_reg(uart::INTSTATUS) = uart::INT_RX | uart::INT_TX | uart::INT_RX_OVERRUN | uart::INT_TX_OVERRUN;
    if (!rx) {
        return;
    }
    while ((uart_reg(uart::STATE) & uart::STATE_RX_FULL) && serial_rx_room() > 0) {
        uint8_t c = (uint8_t)uart_reg(uart::DATA);
        rx(&c, 1);
    }
}

extern "C" void Uart_Handler(void) { m33_uart_service(); }

// ---- board_io.h ----

bool board_console_start(board_console_rx_t rx) {
    console_rx = rx;
    uart_reg(uart::CTRL) = uart::CTRL_TX_EN | uart::CTRL_RX_EN | uart::CTRL_RX_INT_EN;
    for (unsigned irq = UART_IRQ_FIRST; irq <= UART_IRQ_LAST; ++irq) {
        reg(NVIC_ICPR + 4 * (irq / 32)) = 1u << (irq % 32);
        reg(NVIC_ISER + 4 * (irq / 32)) = 1u << (irq % 32);
    }
    return true;
}

void board_console_write(const uint8_t *data, size_t len) { m33_uart_write(data, len); }

int board_console_fallback_read(void) {
    while (!(uart_reg(uart::STATE) & uart::STATE_RX_FULL)) {
    }
    return (int)(uint8_t)uart_reg(uart::DATA);
}

void board_console_fallback_write(const uint8_t *data, size_t len) { m33_uart_write(data, len); }

// The AN505 has user LEDs in its FPGA registers, but nothing watches them
// under the emulator: the indicator goes to the log as on the simulator.
void board_status_led(bool on) { printk("led: %s\n", on ? "on" : "off"); }

// "until-done" on the emulator's command line (-append) makes a run-once
// board: boot.py and the main file, then the verdict.
bool board_exit_after_main(void) { return strstr(m33_semihost_cmdline(), "until-done") != nullptr; }

void board_exit(int status) { m33_semihost_exit(status); }
