// The 1 ms tick and the delay. Raw ticks are 1/1024 s, sub-ticks 1/32768 s.
#include "supervisor/shared/tick.h"

#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#if VIREO_MODULE_DISPLAYIO
#include "shared-module/displayio/__init__.h"
#endif

static uint32_t tick_enable_count;  // changed only with interrupts disabled
static background_callback_t tick_callback;
static volatile uint64_t last_finished_tick;

static void supervisor_background_tick(void *) {
#if VIREO_MODULE_DISPLAYIO
    // Automatic refresh of the display in the slot, between and after
    // programs as well as while one runs.
    displayio_background();
#endif
    // The drive's delayed flush is done here, outside the tick interrupt.
    filesystem_background();
    last_finished_tick = port_get_raw_ticks(nullptr);
}

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

uint64_t supervisor_ticks_ms64(void) { return port_get_raw_ticks(nullptr) * 1000 / 1024; }

uint32_t supervisor_ticks_ms32(void) { return (uint32_t)supervisor_ticks_ms64(); }

void supervisor_enable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count++ == 0) {
        port_tick_callback = supervisor_tick;
        port_enable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count > 0 && --tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

static uint64_t now_subticks(void) {
    uint8_t sub = 0;
    uint64_t raw = port_get_raw_ticks(&sub);
    return raw * 32 + sub;
}

void vr_hal_delay_ms(uint64_t ms) {
    // 64-bit throughout: a sleep of minutes must not wrap.
    // Rounded up: a delay never ends before the time asked for.
    uint64_t target = now_subticks() + (ms * 32768 + 999) / 1000;
    for (;;) {
        if (vr_hal_is_interrupted()) {
            return;
        }
        background_callback_run_all();
        // The clock is read once per round and compared before subtracting:
        // the background work may carry it past the target, and the unsigned
        // difference would then become a wait of days.
        uint64_t now = now_subticks();
        if (now >= target || vr_hal_is_interrupted()) {
            return;
        }
        uint64_t remaining = (target - now + 31) / 32;
        port_interrupt_after_ticks(remaining > 0xFFFFFFF ? 0xFFFFFFFu : (uint32_t)remaining);
        port_idle_until_interrupt();
    }
}
