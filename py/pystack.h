// The Python stack's bump allocation, inline for the call paths that take a
// frame or an argument array for every call. vr_pystack_alloc and
// vr_pystack_free (py/gc.h) are the same operations out of line.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/vrstate.h"

// Frames hold words and pointers; 8-byte granules keep every frame aligned for
// both on the board and on the host.
constexpr size_t VR_PYSTACK_ALIGN = 8;

[[gnu::always_inline]] inline void *vr_pystack_alloc_inline(size_t n_bytes) {
    uint8_t *cur = VR_STATE_THREAD(pystack_cur);
    size_t n = (n_bytes + VR_PYSTACK_ALIGN - 1) & ~(VR_PYSTACK_ALIGN - 1);
    if (n < n_bytes || n > (size_t)(VR_STATE_THREAD(pystack_end) - cur)) {
        return vr_pystack_alloc(n_bytes);  // raises RuntimeError "pystack exhausted"
    }
    VR_STATE_THREAD(pystack_cur) = cur + n;
    return cur;
}

[[gnu::always_inline]] inline void vr_pystack_free_inline(void *ptr) {
    assert((uint8_t *)ptr >= VR_STATE_THREAD(pystack_start) && (uint8_t *)ptr <= VR_STATE_THREAD(pystack_cur));
    VR_STATE_THREAD(pystack_cur) = (uint8_t *)ptr;
}
