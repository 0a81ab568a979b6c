// An interpreter heap for display tests (bitmaps and groups live on it).
#pragma once

#include <cstring>

#include "board_fixture.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/vrstate.h"

struct display_session {
    uint8_t *heap = nullptr;
    uint8_t *pystack = nullptr;
    display_session() {
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
        VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
        const size_t heap_bytes = 256 * 1024;
        const size_t pystack_bytes = 4096;
        heap = (uint8_t *)port_malloc(heap_bytes, false);
        pystack = (uint8_t *)port_malloc(pystack_bytes, false);
        gc_init(heap, heap + heap_bytes);
        vr_pystack_init(pystack, pystack + pystack_bytes);
        vr_init();
    }
    ~display_session() {
        vr_deinit();
        gc_deinit();
        port_free(heap);
        port_free(pystack);
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    }
};

// The exception type raised by body, or null when it returned normally.
template <typename F>
const vr_obj_type_t *display_raised(F &&body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        nlr_pop();
        return nullptr;
    }
    return vr_obj_get_type(VR_OBJ_FROM_PTR(nlr.ret_val));
}
