// An interpreter state with its own heap and Python stack for tests that call
// the runtime directly, and a helper that reports which exception a body raised.
#pragma once

#include <pthread.h>

#include <cstring>

#include "board_fixture.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/vrstate.h"

// The top of the stack the collector scans for roots: the interpreter
// thread's when the test runs on it, else the calling thread's own (a test
// body on the test runner's thread keeps its objects in locals there; the
// interpreter thread's top would leave them unscanned, and a collection
// would free them under the test).
inline char *session_stack_top() {
    char here = 0;
    char *top = (char *)port_stack_get_top();
    char *limit = (char *)port_stack_get_limit();
    if (&here >= limit && &here < top) {
        return top;
    }
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return top;
    }
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

struct vm_session {
    uint8_t *heap = nullptr;
    uint8_t *pystack = nullptr;
    explicit vm_session(size_t heap_bytes = 128 * 1024, size_t pystack_bytes = 4096) {
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
        VR_STATE_THREAD(stack_top) = session_stack_top();
        heap = (uint8_t *)port_malloc(heap_bytes, false);
        pystack = (uint8_t *)port_malloc(pystack_bytes, false);
        gc_init(heap, heap + heap_bytes);
        vr_pystack_init(pystack, pystack + pystack_bytes);
        vr_init();
    }
    ~vm_session() {
        vr_deinit();
        gc_deinit();
        port_free(heap);
        port_free(pystack);
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    }
    vm_session(const vm_session &) = delete;
    vm_session &operator=(const vm_session &) = delete;
};

// The exception type raised by body, or null when it returned normally.
template <typename F>
const vr_obj_type_t *raised_type(F &&body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        nlr_pop();
        return nullptr;
    }
    return vr_obj_get_type(VR_OBJ_FROM_PTR(nlr.ret_val));
}
