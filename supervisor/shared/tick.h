// Time keeping of the supervisor and the interruptible delay.
#pragma once

#include <cstdint>

void supervisor_tick(void);  // timer context, every 1 ms while enabled
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// Sleeps ms milliseconds running background work, ending early when an
// exception becomes pending (the caller raises it).
void vr_hal_delay_ms(uint64_t ms);
