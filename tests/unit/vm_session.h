// An interpreter state with its own heap and Python stack for tests that call
// the runtime directly, and a helper that reports which exception a body raised.
#pragma once

#include <cstring>

#include "board_fixture.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/vrstate.h"

struct vm_session {
    uint8_t *heap = nullptr;
    uint8_t *pystack = nullptr;
    explicit vm_session(size_t heap_bytes = 128 * 1024, size_t pystack_bytes = 4096) {
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
        VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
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
