// Asynchronous requests (keyboard interrupt, reload) and the background-work
// hook, both let in at the interpreter's check points.
//
// The pending-exception slot is the one word other threads and interrupt
// handlers write. It is read without a lock at the check points and consumed
// with an atomic exchange, so a request arriving at the same moment is neither
// lost nor raised twice.
#include "py/objexcept.h"
#include "py/runtime.h"

// Wakes the main thread from an idle wait (the port); absent in unit tests.
[[gnu::weak]] void port_wake_main_task(void);
// The supervisor's queue of background work, when it is linked in.
[[gnu::weak]] void background_callback_run_all(void);

static vr_background_runner_t background_runner;

// Set at start-up: the first check point calls the runner, whose first run
// registers what it needs (the queue's collector roots).
uint32_t vr_background_pending = 1;

void vr_set_background_callback_runner(vr_background_runner_t runner) {
    background_runner = runner;
    // The next check point calls the new runner. The supervisor's queue
    // clears the word once it finds nothing queued; a runner that does not
    // (a test harness's) is then called at every check point, as before.
    vr_background_request();
}

void vr_run_background_callbacks(void) {
    vr_background_runner_t r = background_runner;
    if (r != nullptr) {
        r();
    } else if (background_callback_run_all != nullptr) {
        background_callback_run_all();
    }
}

void vr_sched_keyboard_interrupt(void) {
    // The shared instance starts afresh: no frames and no links left over
    // from an earlier interrupt.
    vr_obj_exception_t *kbd = &VR_STATE_VM(vr_kbd_exception);
    kbd->traceback = const_cast<vr_obj_traceback_t *>(&vr_const_empty_traceback_obj);
    kbd->context = VR_OBJ_NULL;
    kbd->cause = VR_OBJ_NULL;
    kbd->suppress_context = false;
    __atomic_store_n(&VR_STATE_VM(vr_pending_exception), VR_OBJ_FROM_PTR(kbd), __ATOMIC_SEQ_CST);
    if (port_wake_main_task != nullptr) {
        port_wake_main_task();
    }
}

bool vr_hal_is_interrupted(void) {
    return __atomic_load_n(&VR_STATE_VM(vr_pending_exception), __ATOMIC_RELAXED) != VR_OBJ_NULL;
}

void vr_handle_pending_internal(vr_handle_pending_behaviour_t behaviour) {
    if (behaviour == VR_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    if (__atomic_load_n(&VR_STATE_VM(vr_pending_exception), __ATOMIC_RELAXED) == VR_OBJ_NULL) {
        return;
    }
    vr_obj_t exc = __atomic_exchange_n(&VR_STATE_VM(vr_pending_exception), VR_OBJ_NULL, __ATOMIC_SEQ_CST);
    if (exc != VR_OBJ_NULL && behaviour == VR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_jump(VR_OBJ_TO_PTR(exc));
    }
}

void vr_handle_pending(bool raise_exc) {
    vr_run_background_callbacks();
    vr_handle_pending_internal(raise_exc ? VR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : VR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}
