// A fresh interpreter heap for object-model tests, on the board's memory.
//
// Tests that reclaim memory collect with explicit roots only (collect_roots),
// so stale words on the C stack cannot keep a block alive by accident; tests of
// the full collection use gc_collect itself.
#pragma once

#include <cstring>

#include "board_fixture.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/qstr.h"
#include "py/vrstate.h"

constexpr size_t TEST_ROOTS = 512;
inline void *test_roots[TEST_ROOTS];

inline void test_roots_collect() { gc_collect_root(test_roots, TEST_ROOTS); }
inline gc_root_hook_t test_roots_hook = {nullptr, test_roots_collect};

// Sets up the interpreter state with a heap of heap_bytes (and a small Python
// stack) from the port allocator; tears it down again at the end of the scope.
struct heap_session {
    uint8_t *heap = nullptr;
    uint8_t *pystack = nullptr;
    explicit heap_session(size_t heap_bytes, size_t pystack_bytes = 1024) {
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
        memset(test_roots, 0, sizeof(test_roots));
        VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
        gc_register_root_hook(&test_roots_hook);
        heap = (uint8_t *)port_malloc(heap_bytes, false);
        pystack = (uint8_t *)port_malloc(pystack_bytes, false);
        gc_init(heap, heap + heap_bytes);
        vr_pystack_init(pystack, pystack + pystack_bytes);
        qstr_init();
    }
    ~heap_session() {
        memset(test_roots, 0, sizeof(test_roots));
        gc_deinit();
        port_free(heap);
        port_free(pystack);
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    }
    heap_session(const heap_session &) = delete;
    heap_session &operator=(const heap_session &) = delete;
};

// A collection whose only roots are test_roots (and the interpreter state).
inline void collect_roots() {
    gc_collect_start();
    gc_collect_root(test_roots, TEST_ROOTS);
    gc_collect_end();
}

inline size_t heap_areas() {
    size_t n = 0;
    for (vr_state_mem_area_t *a = &VR_STATE_MEM(area); a != nullptr; a = a->next) {
        ++n;
    }
    return n;
}

// Runs body under an nlr guard; returns the raised exception object, or
// VR_OBJ_NULL when body returned normally.
template <typename F>
vr_obj_t catch_raise(F &&body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        nlr_pop();
        return VR_OBJ_NULL;
    }
    return VR_OBJ_FROM_PTR(nlr.ret_val);
}
