// Run reasons and reload requests, with the auto-reload that follows the
// host's writes to the drive.
#pragma once

#include <cstdint>

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

constexpr uint32_t AUTORELOAD_DEBOUNCE_MS = 750;

supervisor_run_reason_t get_run_reason(void);
void set_run_reason(supervisor_run_reason_t reason);

// Stops the running program at its next check point (result RELOAD).
void reload_initiate(supervisor_run_reason_t reason);
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
void autoreload_trigger(void);
bool autoreload_ready(void);
bool autoreload_pending(void);
void autoreload_reset(void);
