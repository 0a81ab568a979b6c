// The RTOS kernel of the Cortex-M33 board: one thread (the interpreter's), and
// interrupts (the 1 ms SysTick, the UART) that hand work to it. With a single
// thread, waiting is sleeping until an interrupt and checking again; every
// object that an interrupt changes is read and written with interrupts masked.
#include <cstring>

#include "rtos-m33/an505.h"
#include "rtos-m33/board.h"
#include "rtos/zephyr_shim.h"

using namespace an505;

extern "C" uint8_t __stack_bottom[], __stack_top[];

namespace {

volatile uint64_t ms_count;      // SysTick periods since boot
constexpr uint32_t TICK_RELOAD = CPU_CLOCK_HZ / 1000 - 1;
constexpr uint64_t TICKS_PER_MS = CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000;

k_thread main_thread;
k_timer *active_timers;

// PRIMASK masks everything; the waits use it so that the check of a condition
// and the sleep that follows cannot miss the interrupt that changes it.
inline uint32_t primask_save() {
    uint32_t pm;
    __asm__ volatile("mrs %0, primask\n cpsid i" : "=r"(pm)::"memory");
    return pm;
}
inline void primask_restore(uint32_t pm) { __asm__ volatile("msr primask, %0" ::"r"(pm) : "memory"); }

// Sleeps until `done` holds (checked with interrupts masked) or the deadline
// passes. Returns whether `done` held.
template <typename F>
bool wait_until(uint64_t deadline, F done) {
    uint32_t pm = primask_save();
    for (;;) {
        if (done()) {
            primask_restore(pm);
            return true;
        }
        if ((uint64_t)k_uptime_ticks() >= deadline) {
            primask_restore(pm);
            return false;
        }
        m33_wait_for_interrupt();
    }
}

uint64_t deadline_for(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        return UINT64_MAX;
    }
    return (uint64_t)k_uptime_ticks() + (uint64_t)timeout.ticks;
}

void timer_unlink(k_timer *t) {
    for (k_timer **p = &active_timers; *p; p = &(*p)->next_active) {
        if (*p == t) {
            *p = t->next_active;
            break;
        }
    }
    t->next_active = nullptr;
    t->active = false;
}

}  // namespace

// ---- time ----

void m33_clock_init(void) {
    main_thread.stack_info.start = (uintptr_t)__stack_bottom;
    main_thread.stack_info.size = (size_t)(__stack_top - __stack_bottom);
    main_thread.stack_info.delta = 0;
    reg(SYST_RVR) = TICK_RELOAD;
    reg(SYST_CVR) = 0;
    reg(SCB_SHPR3) = (reg(SCB_SHPR3) & 0x00FFFFFFu) | ((uint32_t)IRQ_PRIO_TICK << 24);
    // Processor clock, interrupt on wrap, enabled.
    reg(SYST_CSR) = 0x7;
}

extern "C" void SysTick_Handler(void) {
    uint64_t now = ms_count + 1;
    ms_count = now;
    m33_timers_run(now * TICKS_PER_MS);
    m33_uart_service();
}

int64_t k_uptime_ticks(void) {
    uint64_t ms;
    uint32_t cvr;
    bool wrapped;
    uint32_t pm = primask_save();
    ms = ms_count;
    cvr = reg(SYST_CVR);
    // A wrap whose interrupt is still pending (interrupts are masked here, or
    // the caller masked them) has not been counted yet.
    wrapped = (reg(SCB_ICSR) & ICSR_PENDSTSET) != 0 && cvr > TICK_RELOAD / 2;
    primask_restore(pm);
    if (wrapped) {
        ++ms;
    }
    uint32_t sub = (uint32_t)((uint64_t)(TICK_RELOAD - cvr) * TICKS_PER_MS / (TICK_RELOAD + 1));
    return (int64_t)(ms * TICKS_PER_MS + sub);
}

int64_t k_uptime_get(void) { return k_uptime_ticks() / (int64_t)TICKS_PER_MS; }

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) { return {deadline_for(timeout)}; }

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == UINT64_MAX) {
        return K_FOREVER;
    }
    uint64_t now = (uint64_t)k_uptime_ticks();
    return {timepoint.tick > now ? (k_ticks_t)(timepoint.tick - now) : 0};
}

int32_t k_sleep(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        for (;;) {
            uint32_t pm = primask_save();
            m33_wait_for_interrupt();
            primask_restore(pm);
        }
    }
    wait_until(deadline_for(timeout), [] { return false; });
    return 0;
}

int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms)); }

void k_busy_wait(uint32_t usec) {
    uint64_t end = (uint64_t)k_uptime_ticks() + ((uint64_t)usec * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999999) / 1000000;
    while ((uint64_t)k_uptime_ticks() < end) {
    }
}

// ---- threads and interrupt masking ----

k_tid_t k_current_get(void) { return &main_thread; }
void k_thread_priority_set(k_tid_t thread, int prio) {
    if (thread) {
        thread->prio = prio;
    }
}
int k_thread_priority_get(k_tid_t thread) { return thread ? thread->prio : 0; }
void k_yield(void) {}
// The only thread cannot be preempted by another: the lock is a count.
void k_sched_lock(void) { ++main_thread.sched_locked; }
void k_sched_unlock(void) {
    if (main_thread.sched_locked > 0) {
        --main_thread.sched_locked;
    }
}

bool k_is_in_isr(void) {
    uint32_t ipsr;
    __asm__ volatile("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr != 0;
}

// BASEPRI as Zephyr's Arm port uses it: the key is the previous level and
// BASEPRI_MAX only ever raises it, so nested locks keep the outermost key.
unsigned int irq_lock(void) {
    uint32_t key;
    __asm__ volatile("mrs %0, basepri\n msr basepri_max, %1\n isb" : "=&r"(key) : "r"(CRITICAL_BASEPRI) : "memory");
    return key;
}

void irq_unlock(unsigned int key) { __asm__ volatile("msr basepri, %0\n isb" ::"r"(key) : "memory"); }

// ---- timers ----

void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    memset(timer, 0, sizeof(*timer));
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
}

void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    uint32_t pm = primask_save();
    if (timer->active) {
        timer_unlink(timer);
    }
    timer->period = period.ticks == K_TICKS_FOREVER ? 0 : period.ticks;
    timer->next_expiry = (uint64_t)k_uptime_ticks() + (uint64_t)(duration.ticks < 0 ? 0 : duration.ticks);
    timer->status = 0;
    timer->active = true;
    timer->next_active = active_timers;
    active_timers = timer;
    primask_restore(pm);
}

void k_timer_stop(k_timer *timer) {
    uint32_t pm = primask_save();
    bool was_active = timer->active;
    if (was_active) {
        timer_unlink(timer);
    }
    primask_restore(pm);
    if (was_active && timer->stop_fn) {
        timer->stop_fn(timer);
    }
}

uint32_t k_timer_status_get(k_timer *timer) {
    uint32_t pm = primask_save();
    uint32_t s = timer->status;
    timer->status = 0;
    primask_restore(pm);
    return s;
}

void m33_timers_run(uint64_t now) {
    // A callback may start or stop any timer, so the list is searched afresh
    // after each one. Each timer runs at most once per call: a periodic one is
    // rescheduled past now before its callback, a one-shot one is unlinked.
    for (;;) {
        k_timer *t = active_timers;
        while (t && t->next_expiry > now) {
            t = t->next_active;
        }
        if (!t) {
            return;
        }
        if (t->period > 0) {
            // A late tick does not bunch expiries up: the next one is a whole
            // period after this run.
            t->next_expiry += (uint64_t)t->period;
            if (t->next_expiry <= now) {
                t->next_expiry = now + (uint64_t)t->period;
            }
        } else {
            timer_unlink(t);
        }
        ++t->status;
        if (t->expiry_fn) {
            t->expiry_fn(t);
        }
    }
}

// ---- events ----

void k_event_init(k_event *event) { event->events = 0; }

uint32_t k_event_post(k_event *event, uint32_t events) {
    uint32_t pm = primask_save();
    uint32_t prev = event->events;
    event->events = prev | events;
    primask_restore(pm);
    return prev;
}

uint32_t k_event_set(k_event *event, uint32_t events) {
    uint32_t pm = primask_save();
    uint32_t prev = event->events;
    event->events = events;
    primask_restore(pm);
    return prev;
}

uint32_t k_event_clear(k_event *event, uint32_t events) {
    uint32_t pm = primask_save();
    uint32_t prev = event->events;
    event->events = prev & ~events;
    primask_restore(pm);
    return prev;
}

namespace {
uint32_t event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout, bool clear_returned) {
    uint64_t deadline = deadline_for(timeout);
    if (reset) {
        k_event_clear(event, UINT32_MAX);
    }
    uint32_t got = 0;
    wait_until(deadline, [&] {
        got = event->events & events;
        if (got && clear_returned) {
            event->events &= ~got;
        }
        return got != 0;
    });
    return got;
}
}  // namespace

uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, false);
}

uint32_t k_event_wait_safe(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, true);
}

// ---- mutexes: only the one thread takes them, so they only count ----

int k_mutex_init(k_mutex *mutex) {
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout) {
    (void)timeout;
    if (k_is_in_isr()) {
        return -ZEPHYR_EBUSY;  // Zephyr forbids it; never block an interrupt
    }
    mutex->owner = &main_thread;
    ++mutex->lock_count;
    return 0;
}

int k_mutex_unlock(k_mutex *mutex) {
    if (mutex->lock_count == 0) {
        return -ZEPHYR_EINVAL;
    }
    if (mutex->owner != &main_thread) {
        return -ZEPHYR_EPERM;
    }
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
    }
    return 0;
}

// ---- semaphores ----

int k_sem_init(k_sem *sem, unsigned int initial_count, unsigned int limit) {
    if (limit == 0 || initial_count > limit) {
        return -ZEPHYR_EINVAL;
    }
    sem->count = initial_count;
    sem->limit = limit;
    return 0;
}

void k_sem_give(k_sem *sem) {
    uint32_t pm = primask_save();
    if (sem->count < sem->limit) {
        ++sem->count;
    }
    primask_restore(pm);
}

int k_sem_take(k_sem *sem, k_timeout_t timeout) {
    bool ok = wait_until(deadline_for(timeout), [&] {
        if (sem->count > 0) {
            --sem->count;
            return true;
        }
        return false;
    });
    if (ok) {
        return 0;
    }
    return timeout.ticks == 0 ? -ZEPHYR_EBUSY : -ZEPHYR_EAGAIN;
}

unsigned int k_sem_count_get(k_sem *sem) { return sem->count; }

void k_sem_reset(k_sem *sem) {
    uint32_t pm = primask_save();
    sem->count = 0;
    primask_restore(pm);
}

// ---- message queues ----

void k_msgq_init(k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    msgq->buffer_start = buffer;
    msgq->msg_size = msg_size;
    msgq->max_msgs = max_msgs;
    msgq->used_msgs = 0;
    msgq->read_index = 0;
    msgq->write_index = 0;
}

int k_msgq_put(k_msgq *msgq, const void *data, k_timeout_t timeout) {
    bool ok = wait_until(k_is_in_isr() ? 0 : deadline_for(timeout), [&] {
        if (msgq->used_msgs >= msgq->max_msgs) {
            return false;
        }
        memcpy(msgq->buffer_start + (size_t)msgq->write_index * msgq->msg_size, data, msgq->msg_size);
        msgq->write_index = (msgq->write_index + 1) % msgq->max_msgs;
        ++msgq->used_msgs;
        return true;
    });
    if (ok) {
        return 0;
    }
    return timeout.ticks == 0 ? -ZEPHYR_ENOMSG : -ZEPHYR_EAGAIN;
}

int k_msgq_get(k_msgq *msgq, void *data, k_timeout_t timeout) {
    bool ok = wait_until(k_is_in_isr() ? 0 : deadline_for(timeout), [&] {
        if (msgq->used_msgs == 0) {
            return false;
        }
        memcpy(data, msgq->buffer_start + (size_t)msgq->read_index * msgq->msg_size, msgq->msg_size);
        msgq->read_index = (msgq->read_index + 1) % msgq->max_msgs;
        --msgq->used_msgs;
        return true;
    });
    if (ok) {
        return 0;
    }
    return timeout.ticks == 0 ? -ZEPHYR_ENOMSG : -ZEPHYR_EAGAIN;
}

int k_msgq_peek(k_msgq *msgq, void *data) {
    uint32_t pm = primask_save();
    int r = -ZEPHYR_ENOMSG;
    if (msgq->used_msgs > 0) {
        memcpy(data, msgq->buffer_start + (size_t)msgq->read_index * msgq->msg_size, msgq->msg_size);
        r = 0;
    }
    primask_restore(pm);
    return r;
}

void k_msgq_purge(k_msgq *msgq) {
    uint32_t pm = primask_save();
    msgq->used_msgs = 0;
    msgq->read_index = msgq->write_index;
    primask_restore(pm);
}

uint32_t k_msgq_num_used_get(k_msgq *msgq) { return msgq->used_msgs; }
uint32_t k_msgq_num_free_get(k_msgq *msgq) { return msgq->max_msgs - msgq->used_msgs; }

// ---- poll signals ----

void k_poll_signal_init(k_poll_signal *sig) {
    sig->signaled = 0;
    sig->result = 0;
}

void k_poll_signal_reset(k_poll_signal *sig) { sig->signaled = 0; }

void k_poll_signal_check(k_poll_signal *sig, unsigned int *signaled, int *result) {
    uint32_t pm = primask_save();
    *signaled = sig->signaled;
    *result = sig->result;
    primask_restore(pm);
}

int k_poll_signal_raise(k_poll_signal *sig, int result) {
    uint32_t pm = primask_save();
    sig->result = result;
    sig->signaled = 1;
    primask_restore(pm);
    return 0;
}
