// Kernel timers: one host thread plays the timer interrupt and runs each expiry
// function in interrupt context.
#include <thread>

#include "rtos/host.h"
#include "rtos/kernel_internal.h"

using namespace rtos_internal;

namespace {

k_timer *active_list;          // running timers (guarded by kernel_lock)
k_timer *in_callback;          // the timer whose expiry function runs now
bool callback_cancelled;       // in_callback was stopped before its function ran
std::thread::id timer_thread_id;
bool timer_thread_started;

void list_remove(k_timer *t) {
    for (k_timer **p = &active_list; *p; p = &(*p)->next_active) {
        if (*p == t) {
            *p = t->next_active;
            t->next_active = nullptr;
            return;
        }
    }
}

[[noreturn]] void timer_thread_main() {
    std::unique_lock<std::mutex> lk(kernel_lock);
    for (;;) {
        uint64_t now = (uint64_t)k_uptime_ticks();
        // The most overdue timer first, so a busy short-period timer cannot
        // starve the others.
        k_timer *due = nullptr;
        uint64_t earliest = UINT64_MAX;
        for (k_timer *t = active_list; t; t = t->next_active) {
            if (t->next_expiry < earliest) {
                earliest = t->next_expiry;
                due = t;
            }
        }
        if (!due || earliest > now) {
            wait_until_tick(lk, earliest);
            continue;
        }
        ++due->status;
        if (due->period > 0) {
            due->next_expiry += (uint64_t)due->period;
            // After a stall of the host, skip the missed periods rather than
            // firing a burst.
            if (due->next_expiry <= now) {
                due->next_expiry = now + (uint64_t)due->period;
            }
        } else {
            due->active = false;
            list_remove(due);
        }
        in_callback = due;
        callback_cancelled = false;
        lk.unlock();
        {
            // Taking the interrupt mask waits out a critical section of the
            // main thread, which may stop this very timer meanwhile.
            rtos_isr_scope isr;
            lk.lock();
            k_timer_expiry_t fn = callback_cancelled ? nullptr : due->expiry_fn;
            lk.unlock();
            if (fn) {
                fn(due);
            }
        }
        lk.lock();
        in_callback = nullptr;
        kernel_changed.notify_all();
    }
}

// Waits until t's expiry function is not running, unless the caller is that
// expiry function itself.
void wait_callback_done(std::unique_lock<std::mutex> &lk, k_timer *t) {
    if (std::this_thread::get_id() == timer_thread_id || in_callback != t) {
        return;
    }
    // A caller that masks interrupts holds the expiry function off; cancel it
    // instead of waiting for it (which would never end).
    if (irq_held_by_me()) {
        callback_cancelled = true;
        return;
    }
    while (in_callback == t) {
        kernel_changed.wait(lk);
    }
}

}  // namespace

void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    std::unique_lock<std::mutex> lk(kernel_lock);
    // The record may hold anything before its first init; only its address is
    // trusted here (re-initialising a running timer takes it off the list).
    list_remove(timer);
    *timer = k_timer{};
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
}

void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    std::unique_lock<std::mutex> lk(kernel_lock);
    if (!timer_thread_started) {
        timer_thread_started = true;
        std::thread th(timer_thread_main);
        timer_thread_id = th.get_id();
        th.detach();
    }
    if (timer->active) {
        list_remove(timer);
    }
    if (duration.ticks == K_TICKS_FOREVER) {
        timer->active = false;
        return;
    }
    timer->period = period.ticks == K_TICKS_FOREVER ? 0 : period.ticks;
    timer->next_expiry = deadline_for(duration);
    timer->status = 0;
    timer->active = true;
    timer->next_active = active_list;
    active_list = timer;
    kernel_changed.notify_all();
}

void k_timer_stop(k_timer *timer) {
    std::unique_lock<std::mutex> lk(kernel_lock);
    bool was_active = timer->active;
    if (was_active) {
        list_remove(timer);
        timer->active = false;
    }
    wait_callback_done(lk, timer);
    k_timer_stop_t stop = timer->stop_fn;
    lk.unlock();
    if (was_active && stop) {
        stop(timer);
    }
}

uint32_t k_timer_status_get(k_timer *timer) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    uint32_t s = timer->status;
    timer->status = 0;
    return s;
}

void rtos_host_stop_all_timers(void) {
    std::unique_lock<std::mutex> lk(kernel_lock);
    while (active_list) {
        k_timer *t = active_list;
        active_list = t->next_active;
        t->next_active = nullptr;
        t->active = false;
    }
    if (in_callback && irq_held_by_me()) {
        callback_cancelled = true;
    } else if (std::this_thread::get_id() != timer_thread_id) {
        while (in_callback) {
            kernel_changed.wait(lk);
        }
    }
}
