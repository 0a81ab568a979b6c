// range and its iterator. The bounds are machine integers; lengths, items and
// iteration steps are computed in 64 bits so that ranges near the ends of the
// word range neither wrap nor loop forever.
#include "py/objrange.h"

#include "py/objint.h"
#include "py/runtime.h"

// Implements range objects and their iterator from three machine integers, with no stored items.
// range_len supplies the item count on which truth, length, equality, indexing and slicing rest,
// while membership is worked out from the bounds directly. The iterator copies the bounds into the
// caller's buffer and so does not refer back to the range. A zero step must not get in, because
// range_len and range_contains divide by it; range_make_new rejects one.
static_assert(sizeof(vr_obj_range_it_t) <= sizeof(vr_obj_iter_buf_t));

static vr_obj_t range_it_iternext(vr_obj_t o_in) {
    vr_obj_range_it_t *o = VR_OBJ_CAST(vr_obj_range_it_t, o_in);
    // The sign of step decides which side of stop still counts as inside; stop itself is not
    // produced.
    if ((o->step > 0 && o->cur < o->stop) || (o->step < 0 && o->cur > o->stop)) {
        vr_obj_t o_out = vr_obj_new_int(o->cur);
        // With cur 2147483646 and step 5 the sum is 2147483651, more than 32 bits hold. cur then
        // becomes stop and the next call ends the iteration.
        int64_t next = (int64_t)o->cur + o->step;
        // A step past the end of the word range is past stop as well.
        o->cur = next > INT32_MAX || next < INT32_MIN ? o->stop : (vr_int_t)next;
        return o_out;
    }
    return VR_OBJ_STOP_ITERATION;
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_range_it, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, range_it_iternext);

static int64_t range_len(const vr_obj_range_t *self) {
    int64_t start = self->start, stop = self->stop, step = self->step;
    int64_t len;
    if (step > 0) {
        // Adding step - 1 rounds the division up. range(0, 10, 3) gives (10 + 2) / 3 = 4 items: 0,
        // 3, 6, 9.
        len = (stop - start + step - 1) / step;
    } else if (step == -1) {
        len = start - stop;
    } else {
        // The same rounding for a negative step: range(10, 0, -3) gives (-10 - 2) / -3 = 4 items:
        // 10, 7, 4, 1.
        len = (stop - start + step + 1) / step;
    }
    // Bounds that run against the step give a negative count, as range(5, 0) gives -5; such a
    // range is empty.
    return len < 0 ? 0 : len;
}

static vr_int_t to_machine_int(int64_t v) {
    if (v > INT32_MAX || v < INT32_MIN) {
        vr_raise_OverflowError_varg(VR_ERROR_TEXT("range out of bounds"));
    }
    return (vr_int_t)v;
}

static vr_obj_t range_new(vr_int_t start, vr_int_t stop, vr_int_t step) {
    vr_obj_range_t *o = vr_obj_malloc(vr_obj_range_t, &vr_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return VR_OBJ_FROM_PTR(o);
}

static void range_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_obj_range_t *self = VR_OBJ_CAST(vr_obj_range_t, self_in);
    vr_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    // The start is printed even when it was left out, but a step of 1 is not: range(5) prints as
    // range(0, 5).
    if (self->step == 1) {
        vr_print_str(print, ")");
    } else {
        vr_printf(print, ", %d)", (int)self->step);
    }
}

static vr_obj_t range_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    vr_arg_check_num(n_args, n_kw, 1, 3, false);
    vr_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = vr_obj_get_int(args[0]);
    } else {
        start = vr_obj_get_int(args[0]);
        stop = vr_obj_get_int(args[1]);
        if (n_args == 3) {
            step = vr_obj_get_int(args[2]);
            if (step == 0) {
                vr_raise_ValueError(VR_ERROR_TEXT("zero step in range"));
            }
        }
    }
    return range_new(start, stop, step);
}

static vr_obj_t range_unary_op(unsigned op, vr_obj_t self_in) {
    vr_obj_range_t *self = VR_OBJ_CAST(vr_obj_range_t, self_in);
    int64_t len = range_len(self);
    switch (op) {
        // Truth needs no limit check, so it also works for a range too long for len() to report.
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(len > 0);
        case VR_UNARY_OP_LEN:
            if (len > VR_SMALL_INT_MAX) {
                vr_raise_OverflowError_varg(VR_ERROR_TEXT("range too long"));
            }
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)len);
        default:
            return VR_OBJ_NULL;
    }
}

// Membership of an integer by arithmetic: searching a range of 2**31 items
// item by item would take minutes on the board. Other values (floats equal to
// an item, for one) are left to the generic search.
static vr_obj_t range_contains(const vr_obj_range_t *self, vr_obj_t item) {
    if (!vr_obj_is_int(item)) {
        return VR_OBJ_NULL;
    }
    byte word[4];
    // Only the result matters, as a test of whether a big integer fits four signed bytes; the
    // bytes in word are not used.
    if (!VR_OBJ_IS_SMALL_INT(item) && !vr_obj_int_to_bytes_impl(item, false, true, sizeof(word), word)) {
        return vr_const_false;  // beyond the word range, as no item is
    }
    int64_t start = self->start, step = self->step, x = vr_obj_int_get_checked(item);
    int64_t offset = x - start;
    // start is inside and stop is outside, in either direction. This test has to come before the
    // remainder: for range(10, 0, -3), 13 has offset 3, which -3 divides, yet it is not an item.
    if (step > 0 ? (x < start || x >= (int64_t)self->stop) : (x > start || x <= (int64_t)self->stop)) {
        return vr_const_false;
    }
    // In range(10, 0, -3), 4 has offset -6 and remainder 0, so it is an item; 5 has offset -5 and
    // remainder -2, so it is not. The sign of the remainder does not matter, only whether it is
    // zero.
    return VR_OBJ_NEW_BOOL(offset % step == 0);
}

static vr_obj_t range_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    if (op == VR_BINARY_OP_CONTAINS) {
        return range_contains(VR_OBJ_CAST(vr_obj_range_t, lhs_in), rhs_in);
    }
    if (op != VR_BINARY_OP_EQUAL || !vr_obj_is_type(rhs_in, &vr_type_range)) {
        return VR_OBJ_NULL;
    }
    // Equal as sequences: same length, and the same items.
    vr_obj_range_t *lhs = VR_OBJ_CAST(vr_obj_range_t, lhs_in);
    vr_obj_range_t *rhs = VR_OBJ_CAST(vr_obj_range_t, rhs_in);
    int64_t len = range_len(lhs);
    // Empty ranges are equal whatever their bounds, and with one item only the start counts. stop
    // is not compared: range(0, 3, 2) equals range(0, 4, 2), as both hold 0 and 2.
    return VR_OBJ_NEW_BOOL(len == range_len(rhs)
        && (len == 0 || (lhs->start == rhs->start && (len == 1 || lhs->step == rhs->step))));
}

static vr_obj_t range_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    // VR_OBJ_SENTINEL marks a read; stores and deletes are not supported.
    if (value != VR_OBJ_SENTINEL) {
        return VR_OBJ_NULL;
    }
    vr_obj_range_t *self = VR_OBJ_CAST(vr_obj_range_t, self_in);
    int64_t len = range_len(self);
    if (len > INT32_MAX) {
        vr_raise_OverflowError_varg(VR_ERROR_TEXT("range too long"));
    }
    if (vr_obj_is_type(index, &vr_type_slice)) {
        vr_bound_slice_t slice;
        vr_obj_slice_indices(index, (vr_int_t)len, &slice);
        int64_t start = self->start, step = self->step;
        // Slice positions are mapped onto item values, giving another range. range(10, 20, 2) cut
        // from position 1 to 4 becomes range(12, 18, 2): 12, 14, 16.
        return range_new(to_machine_int(start + step * slice.start), to_machine_int(start + step * slice.stop),
            to_machine_int(step * slice.step));
    }
    size_t i = vr_get_index(self->base.type, (size_t)len, index, false);
    // The product can pass 32 bits even when the item fits. In range(-2147483648, 2147483647, 3)
    // the last index, 1431655764, gives 4294967292, and the item is 2147483644.
    return vr_obj_new_int_from_ll((long long)self->start + (long long)i * self->step);
}

static vr_obj_t range_getiter(vr_obj_t o_in, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_range_t *o = VR_OBJ_CAST(vr_obj_range_t, o_in);
    // The iterator is built in place, which the static_assert on its size permits, so the buffer
    // must outlive the iteration.
    vr_obj_range_it_t *it = (vr_obj_range_it_t *)iter_buf;
    it->base.type = &vr_type_range_it;
    it->cur = o->start;
    it->stop = o->stop;
    it->step = o->step;
    return VR_OBJ_FROM_PTR(it);
}

static void range_attr(vr_obj_t o_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;  // read-only
    }
    vr_obj_range_t *o = VR_OBJ_CAST(vr_obj_range_t, o_in);
    // Another name leaves dest[0] as VR_OBJ_NULL, meaning not found.
    if (attr == VR_QSTR_start) {
        dest[0] = vr_obj_new_int(o->start);
    } else if (attr == VR_QSTR_stop) {
        dest[0] = vr_obj_new_int(o->stop);
    } else if (attr == VR_QSTR_step) {
        dest[0] = vr_obj_new_int(o->step);
    }
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_range, VR_QSTR_range, VR_TYPE_FLAG_NONE,
    make_new, range_make_new,
    print, range_print,
    unary_op, range_unary_op,
    binary_op, range_binary_op,
    subscr, range_subscr,
    iter, range_getiter,
    attr, range_attr);
