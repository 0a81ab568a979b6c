// range objects and their iterator: the records, for the interpreter's loops
// over a range.
#pragma once

#include "py/obj.h"

struct vr_obj_range_t {
    vr_obj_base_t base;
    vr_int_t start;
    vr_int_t stop;
    vr_int_t step;
};

// The iterator, built in the caller's iteration buffer (or on the heap).
struct vr_obj_range_it_t {
    vr_obj_base_t base;
    vr_int_t cur;
    vr_int_t stop;
    vr_int_t step;
};
extern const vr_obj_type_t vr_type_range_it;
