// Exception objects, traceback records and the raise helpers not already
// declared in py/runtime.h.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"

// The traceback every exception starts with: no data, shared, never written.
extern const vr_obj_traceback_t vr_const_empty_traceback_obj;

// Slots shared by every exception class (user subclasses reach them through
// their native sub-object).
void vr_obj_exception_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind);
void vr_obj_exception_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest);

// An exception carrying one argument (any object); never raises.
vr_obj_t vr_obj_new_exception_arg1(const vr_obj_type_t *exc_type, vr_obj_t arg);

[[noreturn]] void vr_raise_OSError_errno_str(int errno_, vr_obj_t str);
[[noreturn]] void vr_raise_TypeError_int_conversion(vr_const_obj_t arg);
[[noreturn]] void vr_raise_ZeroDivisionError(void);

// Refill the preallocated instances at the start of each run (vr_init).
void vr_obj_exception_init_preallocated(void);

// Traceback entries are (file, line, block) word triples; the counters are 16
// bits wide, so at most this many words are ever stored.
constexpr size_t VR_TRACEBACK_MAX_WORDS = 0xFFFF - (0xFFFF % 3);
