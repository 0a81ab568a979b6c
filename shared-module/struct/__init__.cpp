/*
 * Sizes, packs and unpacks binary data described by a format string. Packing and unpacking walk
 * the format twice: format_size first checks its codes and totals bytes and values, then a second
 * walk moves the data with the area and value count already settled. Both walks use format_next,
 * and their padding must agree, since the second one does no bounds checks of its own. Single
 * values are converted by the vr_binary functions, which also advance the data pointer.
 */
#include "shared-module/struct/__init__.h"

#include <cstring>

#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/struct/binary.h"

namespace {

// A cursor over the format text: p moves towards end, and order stays fixed once format_start has
// set it. The text belongs to the format object and is not copied.
struct format_t {
    const char *p;
    const char *end;
    char order;
};

[[noreturn]] void raise_too_big() { vr_raise_ValueError(VR_ERROR_TEXT("struct format too large")); }

format_t format_start(vr_obj_t fmt_in) {
    size_t len;
    const char *s = vr_obj_str_get_data(fmt_in, &len);
    format_t f = {s, s + len, VR_BINARY_ORDER_NATIVE};
    // Only the first character can set the order. One found later is returned as a type code,
    // which vr_binary_get_size rejects.
    if (f.p < f.end) {
        switch (*f.p) {
            case '<': case '>': case '@': case '=':
                f.order = *f.p++;
                break;
            case '!':
                f.order = VR_BINARY_ORDER_BIG;
                ++f.p;
                break;
            default:
                break;
        }
    }
    return f;
}

// The next item: false at the end of the format. Counts are overflow-checked.
bool format_next(format_t *f, size_t *count, char *code) {
    if (f->p >= f->end) {
        return false;
    }
    size_t n = 1;
    if (*f->p >= '0' && *f->p <= '9') {
        n = 0;
        while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
            size_t d = (size_t)(*f->p++ - '0');
            // The first test keeps n * 10 + d from wrapping where size_t is 32 bits; the second
            // caps the count. For "2147483648", n is 214748364 and d is 8, one above the cap, so
            // it raises.
            if (n > (SIZE_MAX - d) / 10 || n * 10 + d > 0x7FFFFFFF) {
                raise_too_big();
            }
            n = n * 10 + d;
        }
        if (f->p >= f->end) {
            vr_raise_ValueError(VR_ERROR_TEXT("bad typecode"));
        }
    }
    *count = n;
    *code = *f->p++;
    return true;
}

// Needs a <= 0x7FFFFFFF, or the subtraction would wrap. The totals keep to this because they start
// at 0 and grow only through this function.
size_t add_checked(size_t a, size_t b) {
    if (b > 0x7FFFFFFF - a) {
        raise_too_big();
    }
    return a + b;
}

// Total size and number of values of a format.
size_t format_size(vr_obj_t fmt_in, size_t *n_values) {
    format_t f = format_start(fmt_in);
    size_t size = 0;
    size_t values = 0;
    size_t count;
    char code;
    while (format_next(&f, &count, &code)) {
        size_t align = 1;
        size_t item = vr_binary_get_size(f.order, code, &align);
        // For 's' the count is a length, not a repeat: "5s" is five bytes and one value, and "0s"
        // still takes one value.
        if (code == 's') {
            size = add_checked(size, count);
            values = add_checked(values, 1);
            continue;
        }
        // A zero count adds neither bytes nor padding, matching the later walks, whose loops then
        // never reach the aligning call. The code itself has already been checked above.
        if (count == 0) {
            continue;
        }
        // Padding up to the next multiple of align. With size 1 and align 4 it is 3, so "@bi"
        // takes 1 + 3 + 4 = 8 bytes. The outer remainder turns 4 into 0 when size is already
        // aligned.
        size = add_checked(size, (align - size % align) % align);
        if (count > 0x7FFFFFFF / item) {
            raise_too_big();
        }
        // Items of one code keep their alignment after the first.
        size = add_checked(size, item * count);
        if (code != 'x') {
            values = add_checked(values, count);
        }
    }
    *n_values = values;
    return size;
}

}  // namespace

size_t shared_modules_struct_calcsize(vr_obj_t fmt_in) {
    size_t n_values;
    return format_size(fmt_in, &n_values);
}

void shared_modules_struct_pack_into(vr_obj_t fmt_in, byte *p, byte *end_p, size_t n_args, const vr_obj_t *args) {
    size_t n_values;
    size_t size = format_size(fmt_in, &n_values);
    if (size > (size_t)(end_p - p)) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("buffer too small"));
    }
    // Checked before anything is written, so a refused call leaves the buffer alone.
    if (n_args != n_values) {
        vr_raise_msg_varg(&vr_type_ValueError, VR_ERROR_TEXT("%q length must be %d"), VR_QSTR_values, (int)n_values);
    }
    // Alignment is measured from the start of the packed data, not from the memory address, so the
    // offsets match those format_size counted.
    const byte *base = p;
    format_t f = format_start(fmt_in);
    size_t count;
    char code;
    size_t i = 0;
    while (format_next(&f, &count, &code)) {
        if (code == 's') {
            vr_buffer_info_t info;
            vr_get_buffer_raise(args[i++], &info, VR_BUFFER_READ);
            // Longer data is cut to count and shorter data is filled with zeros: three bytes
            // packed as "5s" are followed by two zeros.
            size_t n = info.len < count ? info.len : count;
            memcpy(p, info.buf, n);
            memset(p + n, 0, count - n);
            p += count;
            continue;
        }
        for (size_t k = 0; k < count; ++k) {
            if (code == 'x') {
                *p++ = 0;
            } else {
                vr_binary_set_val(f.order, code, args[i++], base, &p);
            }
        }
    }
}

vr_obj_t shared_modules_struct_unpack_from(vr_obj_t fmt_in, const byte *p, const byte *end_p, bool exact_size) {
    size_t n_values;
    size_t size = format_size(fmt_in, &n_values);
    size_t avail = (size_t)(end_p - p);
    if (exact_size ? avail != size : avail < size) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("buffer size must match format"));
    }
    // format_size counted one slot for each value read below, so i ends at n_values and the tuple
    // is completely filled.
    vr_obj_tuple_t *t = VR_OBJ_CAST(vr_obj_tuple_t, vr_obj_new_tuple(n_values, nullptr));
    const byte *base = p;
    format_t f = format_start(fmt_in);
    size_t count;
    char code;
    size_t i = 0;
    while (format_next(&f, &count, &code)) {
        if (code == 's') {
            // The result has count bytes, including zeros that packing added as filler.
            t->items[i++] = vr_obj_new_bytes(p, count);
            p += count;
            continue;
        }
        for (size_t k = 0; k < count; ++k) {
            if (code == 'x') {
                ++p;
            } else {
                t->items[i++] = vr_binary_get_val(f.order, code, base, &p);
            }
        }
    }
    return VR_OBJ_FROM_PTR(t);
}
