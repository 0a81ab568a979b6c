// The parts of the MPS2 AN505 image (Cortex-M33 in the IoT kit subsystem) that
// this board uses, at their secure addresses: the processor boots secure, and
// at reset the memory and peripheral protection controllers leave every block
// secure, so the secure aliases are the ones that answer.
#pragma once

#include <cstdint>

namespace an505 {

// Code memory (the ZBT SSRAM behind the code region) stands for the 4 MiB
// flash chip: the image occupies its first 1.5 MiB, the NVM and drive
// partitions follow as on the board.
constexpr uintptr_t FLASH_CHIP_BASE = 0x10000000;
constexpr uint32_t FLASH_CHIP_SIZE = 4 * 1024 * 1024;
constexpr uint32_t FLASH_PAGE_SIZE = 4096;

constexpr uint32_t CPU_CLOCK_HZ = 20000000;

// CMSDK APB UART0.
constexpr uintptr_t UART0_BASE = 0x50200000;
namespace uart {
constexpr uint32_t DATA = 0x00, STATE = 0x04, CTRL = 0x08, INTSTATUS = 0x0C, BAUDDIV = 0x10;
constexpr uint32_t STATE_TX_FULL = 1u << 0, STATE_RX_FULL = 1u << 1;
constexpr uint32_t STATE_TX_OVERRUN = 1u << 2, STATE_RX_OVERRUN = 1u << 3;
constexpr uint32_t CTRL_TX_EN = 1u << 0, CTRL_RX_EN = 1u << 1, CTRL_RX_INT_EN = 1u << 3;
constexpr uint32_t INT_TX = 1u << 0, INT_RX = 1u << 1, INT_TX_OVERRUN = 1u << 2, INT_RX_OVERRUN = 1u << 3;
}  // namespace uart
// The UARTs' receive, transmit and overrun lines sit on external interrupts
// 32 to 47; UART0's receive line is the first of them.
constexpr unsigned UART_IRQ_FIRST = 32, UART_IRQ_LAST = 47;

// System control space.
constexpr uintptr_t SCS = 0xE000E000;
constexpr uintptr_t SYST_CSR = SCS + 0x010, SYST_RVR = SCS + 0x014, SYST_CVR = SCS + 0x018;
constexpr uintptr_t NVIC_ISER = SCS + 0x100, NVIC_ICPR = SCS + 0x280, NVIC_IPR = SCS + 0x400;
constexpr uintptr_t SCB_ICSR = SCS + 0xD04, SCB_VTOR = SCS + 0xD08, SCB_AIRCR = SCS + 0xD0C;
constexpr uintptr_t SCB_SHPR3 = SCS + 0xD20, SCB_SHCSR = SCS + 0xD24, SCB_CFSR = SCS + 0xD28;
constexpr uintptr_t SCB_HFSR = SCS + 0xD2C, SCB_MMFAR = SCS + 0xD34, SCB_BFAR = SCS + 0xD38;
constexpr uintptr_t SCB_CPACR = SCS + 0xD88;
constexpr uint32_t ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t AIRCR_VECTKEY = 0x05FA0000u, AIRCR_SYSRESETREQ = 1u << 2;

// Interrupt priorities (upper bits significant). Both of the board's
// interrupts sit below the critical section's BASEPRI level 0x10, so the
// section keeps them out, as on the board.
constexpr uint8_t IRQ_PRIO_TICK = 0x40;
constexpr uint8_t IRQ_PRIO_UART = 0x40;
constexpr uint32_t CRITICAL_BASEPRI = 0x10;

inline volatile uint32_t &reg(uintptr_t addr) { return *reinterpret_cast<volatile uint32_t *>(addr); }
inline volatile uint8_t &reg8(uintptr_t addr) { return *reinterpret_cast<volatile uint8_t *>(addr); }

}  // namespace an505
