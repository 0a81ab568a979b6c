// Shared state of the RTOS layer's own files (not for the firmware or the host).
//
// One kernel lock guards every synchronisation object; any change to one of
// them notifies the one condition variable and waiters re-check their own
// condition. The board has one core and few waiters, so this costs nothing that
// matters and leaves no room for lost wake-ups.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rtos/zephyr_shim.h"

namespace rtos_internal {

// Never destroyed: detached host threads (the timer, the console reader) may
// still wait on them while the process exits.
extern std::mutex &kernel_lock;
extern std::condition_variable &kernel_changed;

// Absolute uptime tick for a relative time-out; UINT64_MAX for K_FOREVER.
uint64_t deadline_for(k_timeout_t timeout);
// Waits for a notification or the deadline (uptime ticks). Returns false once
// the deadline has passed.
bool wait_until_tick(std::unique_lock<std::mutex> &lk, uint64_t deadline);

// True when the calling thread holds the interrupt mask (irq_lock or an
// interrupt context).
bool irq_held_by_me();

}  // namespace rtos_internal
