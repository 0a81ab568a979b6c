// The Python stack: a bump allocator for call frames, freed last-in-first-out.
#include "py/pystack.h"

#include "py/runtime.h"

// One cursor moves between two fixed bounds, up on allocation and back on free; the header's
// inline versions move the same cursor, so this must run before either.
void vr_pystack_init(void *start, void *end) {
    VR_STATE_THREAD(pystack_start) = (uint8_t *)start;
    VR_STATE_THREAD(pystack_end) = (uint8_t *)end;
    VR_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void *vr_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = VR_STATE_THREAD(pystack_cur);
    size_t room = (size_t)(VR_STATE_THREAD(pystack_end) - cur);
    // Tested before rounding, because a size near SIZE_MAX would wrap to 0 there and pass the
    // second test.
    if (n_bytes > room) {
        vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("pystack exhausted"));
    }
    size_t n = (n_bytes + VR_PYSTACK_ALIGN - 1) & ~(VR_PYSTACK_ALIGN - 1);
    // Rounding can overshoot: 13 bytes become 16, too many when 14 remain.
    if (n > room) {
        vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("pystack exhausted"));
    }
    VR_STATE_THREAD(pystack_cur) = cur + n;
    return cur;
}

// Also releases every block allocated after ptr.
void vr_pystack_free(void *ptr) {
    assert((uint8_t *)ptr >= VR_STATE_THREAD(pystack_start) && (uint8_t *)ptr <= VR_STATE_THREAD(pystack_cur));
    VR_STATE_THREAD(pystack_cur) = (uint8_t *)ptr;
}

// Counts padding: a single 13-byte block gives 16.
size_t vr_pystack_usage(void) { return (size_t)(VR_STATE_THREAD(pystack_cur) - VR_STATE_THREAD(pystack_start)); }
size_t vr_pystack_limit(void) { return (size_t)(VR_STATE_THREAD(pystack_end) - VR_STATE_THREAD(pystack_start)); }
