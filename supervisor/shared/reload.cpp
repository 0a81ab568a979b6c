// Reload requests. Triggers come from the USB thread; the state is a few words.
#include "supervisor/shared/reload.h"

#include "py/runtime.h"
#include "py/vrstate.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// Records why a run starts and whether a host write still waits for its reload. A trigger stamps
// the time and stops the running program once, while later triggers only move the stamp. The main
// loop polls autoreload_ready until the writes have gone quiet, then clears the stamp with
// autoreload_reset.
static volatile supervisor_run_reason_t run_reason = RUN_REASON_STARTUP;
static volatile bool autoreload_enabled;
static volatile uint32_t autoreload_suspended;
static volatile uint32_t last_autoreload_trigger;

supervisor_run_reason_t get_run_reason(void) { return run_reason; }
void set_run_reason(supervisor_run_reason_t reason) { run_reason = reason; }

void reload_initiate(supervisor_run_reason_t reason) {
    run_reason = reason;
    vr_obj_t exc = VR_OBJ_FROM_PTR(&VR_STATE_VM(vr_reload_exception));
    // The reason is stored first, so whoever sees the pending exception finds the matching reason
    // already in place.
    __atomic_store_n(&VR_STATE_VM(vr_pending_exception), exc, __ATOMIC_SEQ_CST);
    port_wake_main_task();
}

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable(void) { autoreload_enabled = false; }
bool autoreload_is_enabled(void) { return autoreload_enabled; }
void autoreload_suspend(uint32_t mask) { autoreload_suspended = autoreload_suspended | mask; }
void autoreload_resume(uint32_t mask) { autoreload_suspended = autoreload_suspended & ~mask; }

void autoreload_trigger(void) {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    uint32_t now = supervisor_ticks_ms32();
    bool was_pending = last_autoreload_trigger != 0;
    // Zero means that no reload is pending, so a tick count of 0 is stored as 1.
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready(void) {
    if (last_autoreload_trigger == 0 || autoreload_suspended != 0) {
        return false;
    }
    // Unsigned subtraction stays right when the counter wraps: stamp 0xFFFFFF00 and now 0x200 give
    // 768, which is past 750.
    return supervisor_ticks_ms32() - last_autoreload_trigger > AUTORELOAD_DEBOUNCE_MS;
}

bool autoreload_pending(void) { return last_autoreload_trigger != 0; }
void autoreload_reset(void) { last_autoreload_trigger = 0; }
