// An interpreter heap for display tests (bitmaps and groups live on it).
#pragma once

#include <cstring>

#include "vm_session.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/vrstate.h"

struct display_session : vm_session {
    display_session() : vm_session(256 * 1024) {}
};

// The exception type raised by body, or null when it returned normally.
template <typename F>
const vr_obj_type_t *display_raised(F &&body) {
    return raised_type(static_cast<F &&>(body));
}
