// Character-based indexing, slicing and iteration of str (UTF-8 walked from
// the nearer end, no index table), and byte-based ones of bytes.
#include "py/objstr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Turns character positions of a str into byte pointers by walking its UTF-8 text, and builds
// subscripts, slices and iterators on top. This function finds the place for one index, and
// vr_obj_str_subscr calls it once for a plain index or once for each given slice bound. For types
// other than str, positions are plain byte offsets and items are small integers. The iterators do
// not use the index walk: they keep a byte offset and move it on by one character or one byte per
// step, so a full pass over a str stays linear.
const byte *vr_str_index_to_ptr(const vr_obj_type_t *type, const byte *self_data, size_t self_len,
    vr_obj_t index, bool is_slice) {
    if (type != &vr_type_str) {
        return self_data + vr_get_index(type, self_len, index, is_slice);
    }
    vr_int_t i;
    if (VR_OBJ_IS_SMALL_INT(index)) {
        i = VR_OBJ_SMALL_INT_VALUE(index);
    } else if (!vr_obj_get_int_maybe(index, &i)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("string indices must be integers, not %s"), vr_obj_get_type_str(index));
    }
    const byte *top = self_data + self_len;
    const byte *s;
    if (i < 0) {
        // Walk back over characters from the end.
        s = top;
        // Each round steps back one byte and then over continuation bytes to the start of the
        // character. In "aé" (3 bytes), index -1 goes from offset 3 to 2, a continuation byte, and
        // then to 1, where é starts.
        while (i < 0) {
            if (s <= self_data) {
                // Slice bounds are clamped while plain indexes raise: on "ab", -3 gives the start
                // of the data for a slice and an IndexError otherwise.
                if (is_slice) {
                    return self_data;
                }
                vr_raise_IndexError(VR_ERROR_TEXT("string index out of range"));
            }
            --s;
            while (s > self_data && UTF8_IS_CONT(*s)) {
                --s;
            }
            ++i;
        }
        return s;
    }
    s = self_data;
    while (i > 0) {
        // Stopping at the end keeps a large index from walking past the data; what happens next
        // depends on is_slice.
        if (s >= top) {
            break;
        }
        s = utf8_next_char(s);
        --i;
    }
    // This also rejects index 0 of an empty string, where the start is already the end.
    if (s >= top && !is_slice) {
        vr_raise_IndexError(VR_ERROR_TEXT("string index out of range"));
    }
    // A last character that claims more bytes than remain could carry s beyond top, so the result
    // is capped there.
    return s > top ? top : s;
}

vr_obj_t vr_obj_str_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    if (value != VR_OBJ_SENTINEL) {
        return VR_OBJ_NULL;  // immutable: the generic code names the error
    }
    // An interned string is a word without an object header, so its type is chosen here.
    const vr_obj_type_t *type = VR_OBJ_IS_QSTR(self_in) ? &vr_type_str : vr_obj_get_type(self_in);
    GET_STR_DATA_LEN(self_in, data, len);
    if (vr_obj_is_type(index, &vr_type_slice)) {
        vr_obj_slice_t *slice = VR_OBJ_CAST(vr_obj_slice_t, index);
        if (type == &vr_type_str) {
            // Characters vary in width, so str slices accept only a step of None or 1. Other types
            // can use any step.
            if (slice->step != vr_const_none && !(VR_OBJ_IS_SMALL_INT(slice->step) && VR_OBJ_SMALL_INT_VALUE(slice->step) == 1)) {
                vr_raise_NotImplementedError(VR_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
            }
            const byte *start = data;
            const byte *stop = data + len;
            if (slice->start != vr_const_none) {
                start = vr_str_index_to_ptr(type, data, len, slice->start, true);
            }
            if (slice->stop != vr_const_none) {
                stop = vr_str_index_to_ptr(type, data, len, slice->stop, true);
            }
            // Crossed or equal bounds give the empty string, as in "abc"[2:1]. This must precede
            // the subtraction below, which would otherwise turn negative.
            if (stop <= start) {
                return VR_OBJ_NEW_QSTR(VR_QSTR_);
            }
            // The full range returns the same object, which is sound because str cannot change.
            if (start == data && stop == data + len) {
                return self_in;
            }
            return vr_obj_new_str_of_type(&vr_type_str, start, (size_t)(stop - start));
        }
        vr_bound_slice_t b;
        vr_obj_slice_indices(index, (vr_int_t)len, &b);
        if (b.step == 1) {
            if (b.stop <= b.start) {
                return vr_obj_new_str_of_type(type, nullptr, 0);
            }
            return vr_obj_new_str_of_type(type, data + b.start, (size_t)(b.stop - b.start));
        }
        vstr_t vstr;
        vstr_init(&vstr, 16);
        if (b.step > 0) {
            // With b.step 2, start 0 and stop 5, this picks bytes 0, 2 and 4. A negative step
            // needs the opposite end test, hence the second loop.
            for (vr_int_t i = b.start; i < b.stop; i += b.step) {
                vstr_add_byte(&vstr, data[i]);
            }
        } else {
            for (vr_int_t i = b.start; i > b.stop; i += b.step) {
                vstr_add_byte(&vstr, data[i]);
            }
        }
        return vr_obj_new_str_type_from_vstr(type, &vstr);
    }
    // Indexing bytes gives the byte's number, not a bytes object of length one.
    if (type != &vr_type_str) {
        size_t i = vr_get_index(type, len, index, false);
        return VR_OBJ_NEW_SMALL_INT(data[i]);
    }
    const byte *s = vr_str_index_to_ptr(type, data, len, index, false);
    // One character: interned, so repeated characters never allocate.
    return vr_obj_new_str_via_qstr((const char *)s, (size_t)(utf8_next_char(s) - s));
}

// ---- iteration ----

namespace {

// Shared by both iterators; only the type set in new_str_iter decides whether a step covers a
// character or a byte.
struct str_it_t {
    vr_obj_base_t base;
    vr_obj_t str;
    vr_obj_t cur;  // byte offset as a plain number
};
// The iterator may be built inside the caller's buffer, so any field added here must still fit.
static_assert(sizeof(str_it_t) <= sizeof(vr_obj_iter_buf_t));

vr_obj_t str_it_iternext(vr_obj_t self_in) {
    str_it_t *self = VR_OBJ_CAST(str_it_t, self_in);
    // Data and length are fetched from the string word at each step, which works for interned
    // strings and objects alike.
    GET_STR_DATA_LEN(self->str, data, len);
    if (self->cur >= len) {
        return VR_OBJ_STOP_ITERATION;
    }
    const byte *s = data + self->cur;
    size_t n = (size_t)(utf8_next_char(s) - s);
    self->cur += (vr_obj_t)n;
    return vr_obj_new_str_via_qstr((const char *)s, n);
}

vr_obj_t bytes_it_iternext(vr_obj_t self_in) {
    str_it_t *self = VR_OBJ_CAST(str_it_t, self_in);
    GET_STR_DATA_LEN(self->str, data, len);
    if (self->cur >= len) {
        return VR_OBJ_STOP_ITERATION;
    }
    return VR_OBJ_NEW_SMALL_INT(data[self->cur++]);
}

}  // namespace

static VR_DEFINE_CONST_OBJ_TYPE(str_iterator_type, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, str_it_iternext);
static VR_DEFINE_CONST_OBJ_TYPE(bytes_iterator_type, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, bytes_it_iternext);

static vr_obj_t new_str_iter(const vr_obj_type_t *type, vr_obj_t str, vr_obj_iter_buf_t *iter_buf) {
    // Uses the caller's buffer when there is one and allocates otherwise. The type is stored below
    // in both cases, since a supplied buffer comes without it.
    str_it_t *o = iter_buf != nullptr ? (str_it_t *)iter_buf : (str_it_t *)vr_obj_malloc_helper(sizeof(str_it_t), type);
    o->base.type = type;
    o->str = str;
    o->cur = 0;
    return VR_OBJ_FROM_PTR(o);
}

vr_obj_t vr_obj_str_getiter(vr_obj_t self_in, vr_obj_iter_buf_t *iter_buf) {
    return new_str_iter(&str_iterator_type, self_in, iter_buf);
}

vr_obj_t vr_obj_bytes_getiter(vr_obj_t self_in, vr_obj_iter_buf_t *iter_buf) {
    return new_str_iter(&bytes_iterator_type, self_in, iter_buf);
}
