// The m_ allocation wrappers over the collected heap.
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *p = gc_realloc(ptr, new_num_bytes, true);
    // Null for a zero-byte request is not a failure and is returned; only a nonzero size raises.
    if (p == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return p;
}

// Unlike m_realloc, raises nothing itself on a null result: the caller must check for it.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_malloc_fail(size_t num_bytes) {
    // Tested first, so a locked heap is reported as the cause whatever the size.
    if (gc_is_locked()) {
        vr_raise_msg(&vr_type_MemoryError, VR_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    vr_raise_msg_varg(&vr_type_MemoryError, VR_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
        (unsigned)num_bytes);
}
