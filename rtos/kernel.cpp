// Threads, contexts, time and the synchronisation objects of the RTOS layer.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "rtos/host.h"
#include "rtos/kernel_internal.h"

namespace rtos_internal {
// Provides Zephyr's kernel calls on top of ordinary host threads. Events, mutexes, semaphores,
// message queues and poll signals share kernel_lock, and a change that may let a waiter go on
// wakes every sleeper through kernel_changed. Each woken thread checks its own condition again and
// goes back to waiting if it does not hold. Time-outs become absolute tick deadlines at the start
// of a call, so repeated wake-ups do not lengthen them. Interrupt masking is separate, with its
// own mutex and per-thread flags.
std::mutex &kernel_lock = *new std::mutex;
// Both objects are allocated and never freed, so threads still waiting while the process exits do
// not meet a destroyed mutex or condition variable.
std::condition_variable &kernel_changed = *new std::condition_variable;
}  // namespace rtos_internal

using namespace rtos_internal;

namespace {

using host_clock = std::chrono::steady_clock;
const host_clock::time_point boot_time = host_clock::now();

// Integer division: 10000 ticks per second would give 100000 ns. A rate that does not divide a
// billion would be rounded down here.
constexpr uint64_t NS_PER_TICK = 1000000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;

k_thread main_thread_record;
std::atomic<bool> main_thread_set{false};
thread_local k_thread *this_thread = nullptr;
// Gives each host thread other than the main one a record of its own, whose address serves as its
// identity, for example as a mutex owner.
thread_local k_thread other_thread_record;
thread_local bool in_isr = false;
// Tells whether this thread holds irq_mask. A std::mutex must not be locked twice by one thread,
// so nested masking relies on this flag.
thread_local bool irq_masked = false;

// The interrupt mask: held by whichever context has interrupts masked or is
// running as an interrupt.
std::mutex irq_mask;

}  // namespace

// ---- time ----

uint64_t rtos_host_clock_ns(void) {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(host_clock::now() - boot_time).count();
}

int64_t k_uptime_ticks(void) { return (int64_t)(rtos_host_clock_ns() / NS_PER_TICK); }

int64_t k_uptime_get(void) { return (int64_t)(rtos_host_clock_ns() / 1000000); }

uint64_t rtos_internal::deadline_for(k_timeout_t timeout) {
    // UINT64_MAX stands for no deadline, and the functions that take a deadline test for it before
    // doing arithmetic. A negative relative time-out counts as zero.
    if (timeout.ticks == K_TICKS_FOREVER) {
        return UINT64_MAX;
    }
    return (uint64_t)k_uptime_ticks() + (uint64_t)(timeout.ticks < 0 ? 0 : timeout.ticks);
}

// Waits once, releasing the lock meanwhile. True means the deadline has not passed, not that the
// caller's condition holds: the wake-up may be meant for another object or be spurious, so callers
// loop and check again.
bool rtos_internal::wait_until_tick(std::unique_lock<std::mutex> &lk, uint64_t deadline) {
    if (deadline == UINT64_MAX) {
        kernel_changed.wait(lk);
        return true;
    }
    if ((uint64_t)k_uptime_ticks() >= deadline) {
        return false;
    }
    // Turns the tick back into a point on the host clock. With 100000 ns per tick, deadline 50 is
    // 5 ms after boot_time.
    kernel_changed.wait_until(lk, boot_time + std::chrono::nanoseconds(deadline * NS_PER_TICK));
    return (uint64_t)k_uptime_ticks() < deadline;
}

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) { return {deadline_for(timeout)}; }

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == UINT64_MAX) {
        return K_FOREVER;
    }
    uint64_t now = (uint64_t)k_uptime_ticks();
    // A time point already passed gives 0 instead of a negative time-out.
    return {timepoint.tick > now ? (k_ticks_t)(timepoint.tick - now) : 0};
}

int32_t k_sleep(k_timeout_t timeout) {
    // Through the kernel's own wait, so that time has one source.
    uint64_t deadline = deadline_for(timeout);
    std::unique_lock<std::mutex> lk(kernel_lock);
    // Activity on any kernel object wakes this wait early, so it repeats until the deadline; with
    // K_FOREVER it does not return.
    while (wait_until_tick(lk, deadline)) {
    }
    return 0;
}

int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms)); }

// Sleeps instead of spinning, so the processor is free for other threads.
void k_busy_wait(uint32_t usec) { k_sleep(K_USEC(usec)); }

// ---- threads and contexts ----

void rtos_host_become_main_thread(uintptr_t stack_start, size_t stack_size) {
    // Starts from a blank record, so a scheduler lock count left from an earlier run is dropped.
    main_thread_record = k_thread{};
    main_thread_record.stack_info.start = stack_start;
    main_thread_record.stack_info.size = stack_size;
    main_thread_record.prio = 0;
    this_thread = &main_thread_record;
    main_thread_set = true;
}

bool rtos_host_is_main_thread(void) { return this_thread == &main_thread_record && main_thread_set; }

k_tid_t k_current_get(void) {
    // A thread that never became the main thread takes its own record on first use.
    if (!this_thread) {
        this_thread = &other_thread_record;
    }
    return this_thread;
}

void k_thread_priority_set(k_tid_t thread, int prio) {
    if (thread) {
        // Only stored for k_thread_priority_get(); the host scheduler is not told.
        thread->prio = prio;
    }
}

int k_thread_priority_get(k_tid_t thread) { return thread ? thread->prio : 0; }

void k_yield(void) { std::this_thread::yield(); }

// Counts nesting in the calling thread's record; other host threads keep running.
void k_sched_lock(void) { ++k_current_get()->sched_locked; }

void k_sched_unlock(void) {
    k_thread *t = k_current_get();
    // An unlock without a matching lock is reported and leaves the count at zero.
    if (t->sched_locked == 0) {
        printk("FATAL: k_sched_unlock without k_sched_lock\n");
        return;
    }
    --t->sched_locked;
}

bool k_is_in_isr(void) { return in_isr; }

unsigned int irq_lock(void) {
    // A nested call takes nothing and returns 1, while the call that really took the mask returns
    // 0. The key therefore tells irq_unlock() whether this level has to release it.
    if (irq_masked) {
        return 1;
    }
    irq_mask.lock();
    irq_masked = true;
    return 0;
}

void irq_unlock(unsigned int key) {
    // In a nested pair the inner unlock passes 1 and changes nothing; the outer one passes 0 and
    // releases the mask. Keys must go back on the thread that got them.
    if (key == 0 && irq_masked) {
        irq_masked = false;
        irq_mask.unlock();
    }
}

bool rtos_internal::irq_held_by_me() { return irq_masked; }

// Blocks until no other thread has interrupts masked, and only then marks this thread as being in
// an interrupt.
rtos_isr_scope::rtos_isr_scope() : was_in_isr_(in_isr), key_(irq_lock()) { in_isr = true; }

rtos_isr_scope::~rtos_isr_scope() {
    // Puts back the saved value instead of false, so leaving an inner scope does not end the outer
    // one. The flag changes before the mask is released.
    in_isr = was_in_isr_;
    irq_unlock(key_);
}

// ---- events ----

void k_event_init(k_event *event) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    event->events = 0;
}

uint32_t k_event_post(k_event *event, uint32_t events) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    uint32_t prev = event->events;
    // Adds to the bits already set, whereas k_event_set() replaces them all. Both return the bits
    // from before the call.
    event->events |= events;
    kernel_changed.notify_all();
    return prev;
}

uint32_t k_event_set(k_event *event, uint32_t events) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    uint32_t prev = event->events;
    event->events = events;
    kernel_changed.notify_all();
    return prev;
}

uint32_t k_event_clear(k_event *event, uint32_t events) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    uint32_t prev = event->events;
    // Wakes nobody, since waiters look for bits that are set and clearing cannot satisfy them.
    event->events &= ~events;
    return prev;
}

namespace {

// Returns as soon as any of the requested bits is set, or 0 if none came in time.
uint32_t event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout, bool clear_returned) {
    uint64_t deadline = deadline_for(timeout);
    std::unique_lock<std::mutex> lk(kernel_lock);
    // Dropped before the first check, so bits posted before this call do not satisfy it. All bits
    // go, not just the requested ones.
    if (reset) {
        event->events = 0;
    }
    for (;;) {
        uint32_t got = event->events & events;
        if (got) {
            if (clear_returned) {
                // Clears only what is returned: with 0b0110 set and 0b0011 requested, the caller
                // gets 0b0010 and 0b0100 stays.
                event->events &= ~got;
            }
            return got;
        }
        if (timeout.ticks == 0 || !wait_until_tick(lk, deadline)) {
            // Bits may have been posted while the timed-out wait was getting the lock back, so
            // they are checked once more before giving up.
            got = event->events & events;
            if (got && clear_returned) {
                event->events &= ~got;
            }
            return got;
        }
    }
}

}  // namespace

uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, false);
}

uint32_t k_event_wait_safe(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    // Taking and clearing happen under one hold of the lock, so two waiters cannot both receive
    // the same posting of a bit.
    return event_wait(event, events, reset, timeout, true);
}

// ---- mutexes ----

int k_mutex_init(k_mutex *mutex) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout) {
    k_tid_t me = k_current_get();
    uint64_t deadline = deadline_for(timeout);
    std::unique_lock<std::mutex> lk(kernel_lock);
    for (;;) {
        // The owner may lock again and must unlock as often. Ownership is the thread record, so it
        // is tied to the host thread.
        if (mutex->lock_count == 0 || mutex->owner == me) {
            mutex->owner = me;
            ++mutex->lock_count;
            return 0;
        }
        if (timeout.ticks == 0) {
            return -ZEPHYR_EBUSY;
        }
        // If the mutex became free just as the time ran out, the loop goes round once more and
        // takes it. EBUSY means the caller did not want to wait, EAGAIN that waiting was in vain.
        if (!wait_until_tick(lk, deadline) && mutex->lock_count != 0) {
            return -ZEPHYR_EAGAIN;
        }
    }
}

int k_mutex_unlock(k_mutex *mutex) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    if (mutex->lock_count == 0) {
        return -ZEPHYR_EINVAL;
    }
    if (mutex->owner != k_current_get()) {
        return -ZEPHYR_EPERM;
    }
    // Only the outermost unlock frees the mutex and wakes waiters. Which of them gets it is left
    // to the host's scheduling.
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        kernel_changed.notify_all();
    }
    return 0;
}

// ---- semaphores ----

int k_sem_init(k_sem *sem, unsigned int initial_count, unsigned int limit) {
    if (limit == 0 || initial_count > limit) {
        return -ZEPHYR_EINVAL;
    }
    std::lock_guard<std::mutex> lk(kernel_lock);
    sem->count = initial_count;
    sem->limit = limit;
    return 0;
}

void k_sem_give(k_sem *sem) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    // A give at the limit is dropped, so with a limit of 1 several gives in a row let one take
    // through.
    if (sem->count < sem->limit) {
        ++sem->count;
    }
    kernel_changed.notify_all();
}

int k_sem_take(k_sem *sem, k_timeout_t timeout) {
    uint64_t deadline = deadline_for(timeout);
    std::unique_lock<std::mutex> lk(kernel_lock);
    for (;;) {
        if (sem->count > 0) {
            --sem->count;
            return 0;
        }
        if (timeout.ticks == 0) {
            return -ZEPHYR_EBUSY;
        }
        // A count that arrived at the last moment is still taken on the next pass, even though the
        // deadline is over.
        if (!wait_until_tick(lk, deadline) && sem->count == 0) {
            return -ZEPHYR_EAGAIN;
        }
    }
}

unsigned int k_sem_count_get(k_sem *sem) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    return sem->count;
}

void k_sem_reset(k_sem *sem) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    // Waiting threads are not woken; they stay until a give or their own time-out.
    sem->count = 0;
}

// ---- message queues ----

void k_msgq_init(k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    // The queue uses the caller's buffer, which must hold msg_size times max_msgs bytes and
    // outlive the queue's use.
    std::lock_guard<std::mutex> lk(kernel_lock);
    *msgq = k_msgq{buffer, msg_size, max_msgs, 0, 0, 0};
}

int k_msgq_put(k_msgq *msgq, const void *data, k_timeout_t timeout) {
    uint64_t deadline = deadline_for(timeout);
    std::unique_lock<std::mutex> lk(kernel_lock);
    for (;;) {
        if (msgq->used_msgs < msgq->max_msgs) {
            memcpy(msgq->buffer_start + (size_t)msgq->write_index * msgq->msg_size, data, msgq->msg_size);
            // The slots form a ring: with max_msgs of 4, index 3 is followed by 0. used_msgs tells
            // a full ring from an empty one, as the indexes are equal in both cases.
            msgq->write_index = (msgq->write_index + 1) % msgq->max_msgs;
            ++msgq->used_msgs;
            kernel_changed.notify_all();
            return 0;
        }
        if (timeout.ticks == 0) {
            return -ZEPHYR_ENOMSG;
        }
        if (!wait_until_tick(lk, deadline) && msgq->used_msgs >= msgq->max_msgs) {
            return -ZEPHYR_EAGAIN;
        }
    }
}

int k_msgq_get(k_msgq *msgq, void *data, k_timeout_t timeout) {
    uint64_t deadline = deadline_for(timeout);
    std::unique_lock<std::mutex> lk(kernel_lock);
    for (;;) {
        if (msgq->used_msgs > 0) {
            memcpy(data, msgq->buffer_start + (size_t)msgq->read_index * msgq->msg_size, msgq->msg_size);
            msgq->read_index = (msgq->read_index + 1) % msgq->max_msgs;
            --msgq->used_msgs;
            // Wakes senders waiting for the slot just freed. All sleepers share one condition
            // variable, so waking a single one could pick a thread that cannot go on.
            kernel_changed.notify_all();
            return 0;
        }
        if (timeout.ticks == 0) {
            return -ZEPHYR_ENOMSG;
        }
        if (!wait_until_tick(lk, deadline) && msgq->used_msgs == 0) {
            return -ZEPHYR_EAGAIN;
        }
    }
}

int k_msgq_peek(k_msgq *msgq, void *data) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    if (msgq->used_msgs == 0) {
        return -ZEPHYR_ENOMSG;
    }
    // Leaves the read index and the count alone, so the next get returns the same message.
    memcpy(data, msgq->buffer_start + (size_t)msgq->read_index * msgq->msg_size, msgq->msg_size);
    return 0;
}

void k_msgq_purge(k_msgq *msgq) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    msgq->used_msgs = 0;
    // Moves the reader up to the writer, which drops the queued messages without touching the
    // buffer; the wake-up then lets blocked senders use the free slots.
    msgq->read_index = msgq->write_index;
    kernel_changed.notify_all();
}

uint32_t k_msgq_num_used_get(k_msgq *msgq) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    return msgq->used_msgs;
}

uint32_t k_msgq_num_free_get(k_msgq *msgq) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    return msgq->max_msgs - msgq->used_msgs;
}

// ---- poll signals ----

void k_poll_signal_init(k_poll_signal *sig) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    sig->signaled = 0;
    sig->result = 0;
}

void k_poll_signal_reset(k_poll_signal *sig) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    // Leaves the last result in place; only the flag is cleared.
    sig->signaled = 0;
}

void k_poll_signal_check(k_poll_signal *sig, unsigned int *signaled, int *result) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    *signaled = sig->signaled;
    *result = sig->result;
}

int k_poll_signal_raise(k_poll_signal *sig, int result) {
    std::lock_guard<std::mutex> lk(kernel_lock);
    // Result and flag change under one hold of the lock, so k_poll_signal_check() cannot see the
    // flag with an older result. A second raise before a reset overwrites the first result.
    sig->result = result;
    sig->signaled = 1;
    kernel_changed.notify_all();
    return 0;
}
