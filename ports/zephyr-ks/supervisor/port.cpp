// Start-up, the 1 ms tick, the raw time base, sleeping, the stack bounds,
// reset and the saved word.
#include "supervisor/port.h"

#include "rtos/zephyr_shim.h"

namespace {

k_timer tick_timer;
// Bit 1 asks the main thread to wake.
k_event main_needed;
constexpr uint32_t MAIN_NEEDED_WAKE = 1u << 1;
constexpr k_timepoint_t NO_TIMEPOINT = {UINT64_MAX};
k_timeout_t next_timeout = K_FOREVER;
k_timepoint_t next_timepoint = NO_TIMEPOINT;

void _tick_function(k_timer *timer) {
    (void)timer;
    void (*fn)(void) = port_tick_callback;
    if (fn) {
        fn();
    }
}

// The stack queries come from the main thread itself (as everything here but
// the tick and the wake does), so the current thread's record is the one.
k_tid_t stack_owner() { return k_current_get(); }

}  // namespace

void (*port_tick_callback)(void);

uint8_t port_init(void) {
    k_thread_priority_set(k_current_get(), 14);
    k_timer_init(&tick_timer, _tick_function, nullptr);
    k_event_init(&main_needed);
    next_timeout = K_FOREVER;
    next_timepoint = NO_TIMEPOINT;
    return 0;
}

// ---- time ----

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    // 32768 Hz counts from the 10 kHz kernel clock.
    uint64_t raw = (uint64_t)k_uptime_ticks() * 32768 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    if (subticks) {
        *subticks = (uint8_t)(raw % 32);
    }
    return raw / 32;
}

void port_enable_tick(void) { k_timer_start(&tick_timer, K_TICKS(10), K_TICKS(10)); }

void port_disable_tick(void) { k_timer_stop(&tick_timer); }

// ---- sleeping ----

void port_interrupt_after_ticks(uint32_t ticks) {
    k_timeout_t timeout = K_TICKS((int64_t)ticks * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1024);
    k_timepoint_t tp = sys_timepoint_calc(timeout);
    if (sys_timepoint_cmp(tp, next_timepoint) < 0) {
        next_timepoint = tp;
        next_timeout = timeout;
    }
}

void port_idle_until_interrupt(void) {
    // Wait for what is left until the time point: time has passed since the
    // request, and a relative time-out taken then would oversleep.
    k_timeout_t timeout = sys_timepoint_timeout(next_timepoint);
    k_event_wait_safe(&main_needed, UINT32_MAX, false, timeout);
    next_timeout = K_FOREVER;
    next_timepoint = NO_TIMEPOINT;
}

void port_wake_main_task(void) { k_event_post(&main_needed, MAIN_NEEDED_WAKE); }

// ---- stack ----

uint32_t *port_stack_get_top(void) {
    const k_thread_stack_info &si = stack_owner()->stack_info;
    return reinterpret_cast<uint32_t *>(si.start + si.size - si.delta);
}

uint32_t *port_stack_get_limit(void) { return reinterpret_cast<uint32_t *>(stack_owner()->stack_info.start); }

// ---- reset ----

void reset_cpu(void) { sys_reboot(SYS_REBOOT_WARM); }

uint32_t port_get_saved_word(void) {
    uint32_t w = 0;
    const device *dev = device_get_binding(RETAINED_MEM_DEVICE_NAME);
    if (!dev || retained_mem_read(dev, 0, reinterpret_cast<uint8_t *>(&w), sizeof(w)) != 0) {
        return 0;
    }
    return w;
}

void port_set_saved_word(uint32_t word) {
    const device *dev = device_get_binding(RETAINED_MEM_DEVICE_NAME);
    if (dev) {
        (void)retained_mem_write(dev, 0, reinterpret_cast<const uint8_t *>(&word), sizeof(word));
    }
}

bool port_boot_button_pressed(void) { return false; }

// ---- hooks this board leaves empty ----

void reset_port(void) {}
void port_boot_info(void) {}
void port_background_task(void) {}
void port_background_tick(void) {}
void port_start_background_tick(void) {}
void port_finish_background_tick(void) {}
void port_gc_collect(void) {}
void port_serial_early_init(void) {}
