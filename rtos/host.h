// The host side of the RTOS layer: what the simulator and the command line use
// to bring the platform up, and what host threads use to act as interrupts.
// The firmware never includes this header; it sees only rtos/zephyr_shim.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "rtos/zephyr_shim.h"

// ---- the board's SRAM ----
// Hands the RTOS layer the mapping that stands for the chip's SRAM. The first
// RTOS_STATIC_RAM_SIZE bytes stand for the firmware's static RAM and hold the
// RTOS heap arena; the rest is the port allocator's region.
constexpr size_t RTOS_BOARD_SRAM_SIZE = 0x82000;
constexpr size_t RTOS_PORT_REGION_SIZE = 479928;
constexpr size_t RTOS_STATIC_RAM_SIZE = RTOS_BOARD_SRAM_SIZE - RTOS_PORT_REGION_SIZE;
void rtos_host_set_sram(uint8_t *base, size_t size);
uint8_t *rtos_host_sram_base(void);
size_t rtos_host_sram_size(void);

// ---- the clock ----
// Nanoseconds since the platform came up. Every RTOS time (uptime, time-outs,
// timers) derives from this one function.
uint64_t rtos_host_clock_ns(void);

// ---- threads ----
// Makes the calling host thread the RTOS main thread, with its stack bounds
// (lowest address and size) for the port's stack queries.
void rtos_host_become_main_thread(uintptr_t stack_start, size_t stack_size);
bool rtos_host_is_main_thread(void);

// A host thread that stands for an interrupt handler wraps the handler's work in
// one of these: while it lives, k_is_in_isr() is true on this thread and the
// interrupt mask is held, so the main thread's critical sections exclude it.
class rtos_isr_scope {
public:
    rtos_isr_scope();
    ~rtos_isr_scope();
    rtos_isr_scope(const rtos_isr_scope &) = delete;
    rtos_isr_scope &operator=(const rtos_isr_scope &) = delete;

private:
    bool was_in_isr_;
    unsigned key_;
};

// ---- timers ----
// Stops every timer (a reboot, or the end of a test) and waits for callbacks in
// flight to finish.
void rtos_host_stop_all_timers(void);

// ---- devices ----
// Adds a device to the table device_get_binding searches. The record must live
// as long as the process.
void rtos_host_register_device(const device *dev);

// ---- the flash chip ----
constexpr size_t RTOS_FLASH_SIZE = 4 * 1024 * 1024;
constexpr size_t RTOS_FLASH_PAGE_SIZE = 4096;
constexpr const char *RTOS_FLASH_DEVICE_NAME = "flash-controller@40000000";
// Opens (creating, fully erased, when missing) the file that holds the chip.
// On failure returns false with a one-line reason in `err`.
bool rtos_host_flash_open(const char *path, char *err, size_t err_len);
void rtos_host_flash_close(void);
const device *rtos_host_flash_device(void);

// ---- reboot ----
// What sys_reboot does on this host: the command line installs a handler that
// restarts the simulated board; without one the process exits with status 0.
typedef void (*rtos_reboot_handler_t)(void);
void rtos_host_set_reboot_handler(rtos_reboot_handler_t handler);

// ---- retained memory ----
// Its contents, for carrying them across a restart of the simulated board.
void rtos_host_retained_get(uint8_t out[RETAINED_MEM_SIZE]);
void rtos_host_retained_set(const uint8_t in[RETAINED_MEM_SIZE]);

// ---- log ----
// printk output goes here (stderr until set). The stream stays owned by the caller.
void rtos_host_set_log(FILE *f);

// ---- errno ----
// The board's number for a host errno value (positive in, positive out).
int rtos_errno_from_host(int host_errno);
