// Internal interfaces of the Cortex-M33 board's RTOS layer (not for the firmware,
// which sees only rtos/zephyr_shim.h and its board I/O header).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- time ----
// Starts SysTick at 1 ms; every later RTOS time derives from its count.
void m33_clock_init(void);
// Runs the due RTOS timers (from the tick interrupt).
void m33_timers_run(uint64_t now_ticks);

// ---- console (UART0) ----
void m33_uart_init(void);
void m33_uart_write(const uint8_t *data, size_t len);
// Moves received bytes to the console while it has room (interrupt context,
// also polled by the tick: a byte the queue had no room for waits in the UART).
void m33_uart_service(void);

// ---- flash chip, retained memory and identity ----
// A cold start (the machine's memory reads as zeros) erases the chip and the
// retained bytes; a reset keeps both, as the board's flash and scratch
// registers survive one.
void m33_flash_init(void);

// ---- waiting ----
// Sleeps until an interrupt has run. Called with interrupts masked by
// PRIMASK (so that a wake-up between the caller's check and the sleep is not
// lost); returns with them masked again.
void m33_wait_for_interrupt(void);

// ---- start-up checks ----
// Whether a non-local return restores s16-s31 (logs the first one lost).
bool m33_nlr_check(void);

// ---- semihosting: the emulator's verdict and its log ----
[[noreturn]] void m33_semihost_exit(int status);
void m33_semihost_write(const char *text, size_t len);
// The command line the emulator was given (-append), or "" without one.
const char *m33_semihost_cmdline(void);
