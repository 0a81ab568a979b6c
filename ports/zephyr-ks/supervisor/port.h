// Port services: what the supervisor and the interpreter ask of this board.
//
// Everything here is called from the main thread, except the tick callback
// (timer context) and port_wake_main_task (any context).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// ---- start-up ----
// Sets the main thread's priority and prepares the tick timer. Returns the safe
// mode the port asks for (0, SAFE_MODE_NONE, on this board).
uint8_t port_init(void);

// ---- memory outside the Python heap ----
// The region the port allocator manages: from the end of the firmware's static
// RAM to the end of the chip's SRAM.
struct port_ram_bounds_t {
    uint8_t *start;
    uint8_t *end;
};
extern port_ram_bounds_t ram_bounds;
constexpr size_t kestrel_max_ram_size = 0x82000;

// Runs once, early in start-up, before any port_malloc.
void port_heap_init(void);
// Null when neither the region nor the RTOS heap has room. dma_capable is not
// used on this board (all SRAM can be reached by DMA).
[[nodiscard]] void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
// Null on failure, with the old block still valid. Realloc of null is malloc.
[[nodiscard]] void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest request that can succeed now.
size_t port_heap_get_largest_free_size(void);
// Frees an object wherever it lives: None is ignored, an object on the Python
// heap (while one exists) goes back to the collector, anything else to port_free.
void kestrel_free_obj(vr_obj_t obj);

// ---- time ----
// Ticks of 1/1024 s since boot; subticks (may be null) gets the remaining
// 1/32768 s (0 to 31).
uint64_t port_get_raw_ticks(uint8_t *subticks);
// Start or stop the 1 ms tick. Each tick calls port_tick_callback in timer
// context; the supervisor sets it to its supervisor_tick before enabling.
void port_enable_tick(void);
void port_disable_tick(void);
extern void (*port_tick_callback)(void);

// ---- sleeping ----
// Asks for a wake-up `ticks` (1/1024 s) from now. Several requests before a
// sleep keep the earliest.
void port_interrupt_after_ticks(uint32_t ticks);
// Sleeps until port_wake_main_task or the requested time; then forgets the
// request.
void port_idle_until_interrupt(void);
// Ends such a sleep at once (any context).
void port_wake_main_task(void);

// ---- the critical section ----
// Nesting. While held, no other thread runs and interrupts of priority level
// 0x10 and below are masked. Enabling without a matching disable calls
// port_safe_mode_hook(SAFE_MODE_INTERRUPT_ERROR) (5); without a hook it logs a
// fatal line and aborts.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
extern void (*port_safe_mode_hook)(uint8_t reason);
constexpr uint8_t PORT_SAFE_MODE_INTERRUPT_ERROR = 5;

// ---- the main thread's stack ----
// Top is start + size - reserved; limit is the lowest address.
uint32_t *port_stack_get_top(void);
uint32_t *port_stack_get_limit(void);

// ---- reset and what survives it ----
[[noreturn]] void reset_cpu(void);
// A word kept across a reset of the board (lost at power-off).
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t word);
// No boot button is read on this board.
bool port_boot_button_pressed(void);

// ---- RTOS errors ----
// 0 returns; a negative RTOS error prints its name on the RTOS console and
// raises OSError with the positive number.
void raise_zephyr_error(int err);

// ---- hooks this board leaves empty ----
void reset_port(void);
void port_boot_info(void);
void port_background_task(void);
void port_background_tick(void);
void port_start_background_tick(void);
void port_finish_background_tick(void);
void port_gc_collect(void);
void port_serial_early_init(void);
