// The background queue: a doubly linked list guarded by the critical section.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/port.h"

static background_callback_t *callback_head;
static background_callback_t *callback_tail;
static bool in_background_run;

static void collect_roots(void) { background_callback_gc_collect(); }
static gc_root_hook_t root_hook = {nullptr, collect_roots};

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev == nullptr && callback_head != cb) {
        cb->next = nullptr;
        cb->prev = callback_tail;
        if (callback_tail != nullptr) {
            callback_tail->next = cb;
        } else {
            callback_head = cb;
        }
        // A record at the head has no predecessor; mark it queued all the same.
        if (cb->prev == nullptr) {
            cb->prev = cb;
        }
        callback_tail = cb;
    }
    // After the link: a run that clears the word and then finds the queue
    // empty cannot have missed this record.
    vr_background_request();
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

void background_callback_run_all(void) {
    static bool hook_registered;
    if (!hook_registered) {
        hook_registered = true;
        gc_register_root_hook(&root_hook);
    }
    port_background_task();
    // Cleared before the queue is looked at, so that a record queued from now
    // on sets it again and the next check point comes back here.
    __atomic_store_n(&vr_background_pending, 0u, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&callback_head, __ATOMIC_SEQ_CST) == nullptr) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    if (in_background_run) {
        // A nested call (from a callback): the outer run is not finished, and
        // what was queued meanwhile waits for the next check point.
        vr_background_request();
        common_hal_mcu_enable_interrupts();
        return;
    }
    in_background_run = true;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    in_background_run = false;
    if (callback_head != nullptr) {
        vr_background_request();
    }
    common_hal_mcu_enable_interrupts();
}

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            cb->prev = callback_tail != nullptr ? callback_tail : cb;
            if (callback_tail != nullptr) {
                callback_tail->next = cb;
            } else {
                callback_head = cb;
            }
            callback_tail = cb;
        }
        cb = next;
    }
    in_background_run = false;
    if (callback_head != nullptr) {
        vr_background_request();
    }
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
