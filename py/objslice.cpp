// The slice type, binding slices to lengths, and the sequence helpers shared by
// list, tuple, str, bytes and the typed arrays.
#include "py/obj.h"
#include "py/runtime.h"
#include "py/objint.h"

// ---- slice objects ----

static void slice_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    vr_obj_slice_t *o = VR_OBJ_CAST(vr_obj_slice_t, o_in);
    vr_print_str(print, "slice(");
    vr_obj_print_helper(print, o->start, PRINT_REPR);
    vr_print_str(print, ", ");
    vr_obj_print_helper(print, o->stop, PRINT_REPR);
    vr_print_str(print, ", ");
    vr_obj_print_helper(print, o->step, PRINT_REPR);
    vr_print_str(print, ")");
}

static vr_obj_t slice_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // vr_obj_new_slice takes no type argument, so a request for another type is refused rather
    // than answered with a plain slice.
    if (type != &vr_type_slice) {
        vr_raise_obj(vr_obj_new_exception(&vr_type_NotImplementedError));
    }
    vr_arg_check_num(n_args, n_kw, 1, 3, false);
    // A single argument is the stop, not the start: slice(5) has None for both start and step.
    if (n_args == 1) {
        return vr_obj_new_slice(vr_const_none, args[0], vr_const_none);
    }
    return vr_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : vr_const_none);
}

static vr_obj_t slice_unary_op(unsigned op, vr_obj_t self_in) {
    (void)self_in;
    // Hashing is refused with a specific message; other unary operations return null as unhandled.
    if (op == VR_UNARY_OP_HASH) {
        vr_raise_TypeError(VR_ERROR_TEXT("unhashable type: 'slice'"));
    }
    return VR_OBJ_NULL;
}

static vr_obj_t slice_indices(vr_obj_t self_in, vr_obj_t length_obj) {
    vr_int_t length = vr_obj_get_int(length_obj);
    if (length < 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("length should not be negative"));
    }
    vr_bound_slice_t bound;
    // The result is clamped but keeps an exclusive stop: for length 5, slice(None, None, -1) gives
    // (4, -1, -1).
    vr_obj_slice_indices(self_in, length, &bound);
    vr_obj_t items[3] = {
        vr_obj_new_int(bound.start), vr_obj_new_int(bound.stop), vr_obj_new_int(bound.step),
    };
    return vr_obj_new_tuple(3, items);
}
static VR_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    // A value already in dest marks a store or delete rather than a load. Returning without
    // touching dest leaves that request unfulfilled.
    if (dest[0] != VR_OBJ_NULL) {
        return;  // read-only
    }
    vr_obj_slice_t *self = VR_OBJ_CAST(vr_obj_slice_t, self_in);
    if (attr == VR_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == VR_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == VR_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == VR_QSTR_indices) {
        dest[0] = VR_OBJ_FROM_PTR(&slice_indices_obj);
        // Filling the second entry pairs the function with this slice, making it a bound method.
        dest[1] = self_in;
    }
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_slice, VR_QSTR_slice, VR_TYPE_FLAG_NONE,
    make_new, slice_make_new,
    print, slice_print,
    unary_op, slice_unary_op,
    attr, slice_attr);

// The three objects are stored unchecked; wrong types and a zero step are reported when the slice
// is applied to a length.
vr_obj_t vr_obj_new_slice(vr_obj_t start, vr_obj_t stop, vr_obj_t step) {
    vr_obj_slice_t *o = vr_obj_malloc(vr_obj_slice_t, &vr_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return VR_OBJ_FROM_PTR(o);
}

// Clamps a bound given as an object (None for the default) in 64-bit arithmetic,
// so that huge indices and lengths near the word limit cannot wrap.
static vr_int_t slice_bound(vr_obj_t o, int64_t dflt, int64_t length, int64_t lo, int64_t hi) {
    int64_t v;
    if (o == vr_const_none) {
        // A default skips the negative adjustment below. With length 5 and step -1, a missing stop
        // stays -1, meaning before the first item, while an explicit -1 becomes 4.
        v = dflt;
    } else {
        vr_int_t i;
        if (VR_OBJ_IS_SMALL_INT(o)) {
            v = VR_OBJ_SMALL_INT_VALUE(o);
        } else if (vr_obj_is_type(o, &vr_type_int)) {
            // A big integer lies beyond either end; only its sign matters.
            v = vr_obj_int_sign(o) < 0 ? INT64_MIN / 4 : INT64_MAX / 4;
        } else if (vr_obj_get_int_maybe(o, &i)) {
            v = i;
        } else {
            vr_raise_TypeError(VR_ERROR_TEXT("slice indices must be integers"));
        }
        if (v < 0) {
            // Counts from the end: -2 with length 5 becomes 3. A value that is still negative is
            // clamped to lo.
            v += length;
        }
    }
    if (v < lo) {
        v = lo;
    } else if (v > hi) {
        v = hi;
    }
    return (vr_int_t)v;
}

void vr_obj_slice_indices(vr_obj_t self_in, vr_int_t length, vr_bound_slice_t *result) {
    vr_obj_slice_t *self = VR_OBJ_CAST(vr_obj_slice_t, self_in);
    vr_int_t step = 1;
    if (self->step != vr_const_none) {
        if (!vr_obj_get_int_maybe(self->step, &step)) {
            vr_raise_TypeError(VR_ERROR_TEXT("slice indices must be integers"));
        }
        if (step == 0) {
            vr_raise_ValueError(VR_ERROR_TEXT("slice step can't be zero"));
        }
    }
    // The direction sets the limits. Forwards, both ends lie in 0 to length; backwards, both lie
    // in -1 to length - 1, since the walk starts on the last item and stops before the first.
    if (step > 0) {
        result->start = slice_bound(self->start, 0, length, 0, length);
        result->stop = slice_bound(self->stop, length, length, 0, length);
    } else {
        result->start = slice_bound(self->start, (int64_t)length - 1, length, -1, (int64_t)length - 1);
        result->stop = slice_bound(self->stop, -1, length, -1, (int64_t)length - 1);
    }
    result->step = step;
}

// ---- sequence helpers ----

size_t vr_seq_multiply_len(size_t item_sz, size_t len) {
    size_t r;
    // The overflow test must come first, because r is meaningful only if the multiplication did
    // not wrap. The limit then holds on all word sizes.
    if (vr_mul_overflows(item_sz, len, &r) || r > (size_t)INT32_MAX) {
        vr_raise_OverflowError_varg(VR_ERROR_TEXT("small int overflow"));
    }
    return r;
}

// dest must have room for item_sz * len * times bytes and must not overlap items, as memcpy
// requires. With times of 0 nothing is written.
void vr_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t stride = item_sz * len;
    byte *d = (byte *)dest;
    for (size_t i = 0; i < times; i++) {
        memcpy(d, items, stride);
        d += stride;
    }
}

bool vr_seq_get_fast_slice_indexes(vr_uint_t len, vr_obj_t slice, vr_bound_slice_t *indexes) {
    vr_obj_slice_indices(slice, (vr_int_t)len, indexes);
    if (indexes->step < 0) {
        // Turn the exclusive lower bound into an inclusive one.
        indexes->stop += 1;
        // Makes an empty backward range recognisable: start 1 and stop 3 become stop 4, then 2, so
        // a loop running while i >= stop ends at once.
        if (indexes->start < indexes->stop) {
            indexes->stop = indexes->start + 1;
        }
    } else if (indexes->stop < indexes->start) {
        // An empty forward range gets equal ends, so stop - start is 0 and not negative.
        indexes->stop = indexes->start;
    }
    // True tells the caller that the range is contiguous and can be handled as one block.
    return indexes->step == 1;
}

// Expects indexes already adjusted by vr_seq_get_fast_slice_indexes; the raw form with an
// exclusive stop would read one item too many when going backwards.
vr_obj_t vr_seq_extract_slice(const vr_obj_t *seq, vr_bound_slice_t *indexes) {
    vr_int_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    if (step < 0) {
        // stop is inclusive here (see vr_seq_get_fast_slice_indexes).
        for (int64_t i = start; i >= stop; i += step) {
            vr_obj_list_append(list, seq[i]);
        }
    } else {
        for (int64_t i = start; i < stop; i += step) {
            vr_obj_list_append(list, seq[i]);
        }
    }
    return list;
}

bool vr_seq_cmp_bytes(unsigned op, const byte *data1, size_t len1, const byte *data2, size_t len2) {
    if (op == VR_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // Exchanging the operands turns less-than into greater-than, so the code below handles two
    // orderings instead of four.
    if (op == VR_BINARY_OP_LESS || op == VR_BINARY_OP_LESS_EQUAL) {
        const byte *td = data1;
        data1 = data2;
        data2 = td;
        size_t tl = len1;
        len1 = len2;
        len2 = tl;
        op = op == VR_BINARY_OP_LESS ? VR_BINARY_OP_MORE : VR_BINARY_OP_MORE_EQUAL;
    }
    size_t min_len = len1 < len2 ? len1 : len2;
    // memcmp orders bytes as unsigned values. The guard keeps it from being called with pointers
    // that may be null for empty data.
    int res = min_len > 0 ? memcmp(data1, data2, min_len) : 0;
    if (op == VR_BINARY_OP_EQUAL) {
        return res == 0;
    }
    if (res < 0) {
        return false;
    }
    if (res > 0) {
        return true;
    }
    if (len1 != len2) {
        // With an equal common prefix the longer side is greater: "ab" < "abc" is exchanged to
        // "abc" > "ab", and 3 > 2 gives true.
        return len1 > len2;
    }
    return op == VR_BINARY_OP_MORE_EQUAL;
}

bool vr_seq_cmp_objs(unsigned op, const vr_obj_t *items1, size_t len1, const vr_obj_t *items2, size_t len2) {
    if (op == VR_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    if (op == VR_BINARY_OP_LESS || op == VR_BINARY_OP_LESS_EQUAL) {
        const vr_obj_t *ti = items1;
        items1 = items2;
        items2 = ti;
        size_t tl = len1;
        len1 = len2;
        len2 = tl;
        op = op == VR_BINARY_OP_LESS ? VR_BINARY_OP_MORE : VR_BINARY_OP_MORE_EQUAL;
    }
    // Comparing items can come back here for nested sequences, so a deep or self-containing one
    // must be caught before the C stack runs out.
    vr_stack_check();
    size_t min_len = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < min_len; i++) {
        if (!vr_obj_equal(items1[i], items2[i])) {
            if (op == VR_BINARY_OP_EQUAL) {
                return false;
            }
            // The first unequal pair decides the ordering: [1, 9] < [2, 0] becomes [2, 0] > [1,
            // 9], and 2 > 1 gives true without looking at 9 and 0.
            return vr_binary_op((vr_binary_op_t)op, items1[i], items2[i]) == vr_const_true;
        }
    }
    if (len1 != len2) {
        return len1 > len2;
    }
    // Everything matched, which satisfies equality and greater-or-equal but not strict
    // greater-than.
    return op != VR_BINARY_OP_MORE;
}

vr_obj_t vr_seq_index_obj(const vr_obj_t *items, size_t len, size_t n_args, const vr_obj_t *args) {
    const vr_obj_type_t *type = vr_obj_get_type(args[0]);
    vr_obj_t value = args[1];
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = vr_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = vr_get_index(type, len, args[3], true);
        }
    }
    // The stop is exclusive and the result counts from the beginning of items, not from start:
    // searching [7, 1, 7] for 7 from 1 gives 2. An empty range ends in the ValueError.
    for (size_t i = start; i < stop; i++) {
        if (vr_obj_equal(items[i], value)) {
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)i);
        }
    }
    vr_raise_ValueError(VR_ERROR_TEXT("object not in sequence"));
}

vr_obj_t vr_seq_count_obj(const vr_obj_t *items, size_t len, vr_obj_t value) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        // Counts by equality rather than identity, so distinct objects that compare equal are
        // included.
        if (vr_obj_equal(items[i], value)) {
            n++;
        }
    }
    return VR_OBJ_NEW_SMALL_INT((vr_int_t)n);
}
