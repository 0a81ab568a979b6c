/*
 * Converts single values between objects and packed bytes for a type code and byte order. Reading
 * and writing both go through aligned, which finds the value's place, and then through
 * vr_binary_get_int or vr_binary_set_int, which handle byte order one byte at a time.
 * Floating-point codes pass through the same integer routines as raw bit patterns. Integers are
 * range-checked before they are stored, and half precision is converted by hand on the bits.
 */
#include "shared-module/struct/binary.h"

#include <cfloat>
#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"

namespace {

// Lower-case letters come after 'Z' in ASCII, so 'b' is signed and 'B' is not. The answer has
// meaning for integer codes only.
constexpr bool code_is_signed(char code) { return code > 'Z'; }

bool order_is_big(char order) { return order == VR_BINARY_ORDER_BIG; }

// Rounds v up to a multiple of align: 5 with align 4 gives 8 / 4 * 4 = 8, and 8 stays 8.
size_t align_up(size_t v, size_t align) { return (v + align - 1) / align * align; }

// Takes and returns the position for readers and writers alike, which is why the const is cast
// away at the end. Readers put the result back into a const pointer.
byte *aligned(char order, char code, const byte *base, const byte *p, size_t *psize) {
    size_t align = 1;
    *psize = vr_binary_get_size(order, code, &align);
    if (order == VR_BINARY_ORDER_NATIVE) {
        p = base + align_up((size_t)(p - base), align);
    }
    return (byte *)p;
}

[[noreturn]] void raise_overflow(size_t size) {
    vr_raise_OverflowError_varg(VR_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
}

// The integer codes: stored from a small int or a big int, range-checked.
void set_int(char code, size_t size, bool big, vr_obj_t val, byte *p) {
    bool is_signed = code_is_signed(code);
    if (vr_obj_is_type(val, &vr_type_int)) {
        // A negative value is refused here for unsigned codes, before the conversion is asked to
        // fit it into size bytes.
        if (!is_signed && vr_obj_int_sign(val) < 0) {
            raise_overflow(size);
        }
        if (!vr_obj_int_to_bytes_impl(val, big, is_signed, size, p)) {
            raise_overflow(size);
        }
        return;
    }
    int64_t v = vr_obj_get_int(val);
    // Sizes below 8 are checked against the code's range: one byte allows -128 to 127 signed, or 0
    // to 255 unsigned. Eight bytes must stay out of this branch, as shifting a 64-bit one by 64 is
    // undefined; there only a negative value for an unsigned code can be out of range.
    if (v != 0 && size < 8) {
        unsigned bits = (unsigned)(size * 8);
        if (is_signed ? (v < -((int64_t)1 << (bits - 1)) || v >= ((int64_t)1 << (bits - 1)))
                      : (v < 0 || v >= ((int64_t)1 << bits))) {
            raise_overflow(size);
        }
    } else if (!is_signed && v < 0) {
        raise_overflow(size);
    }
    vr_binary_set_int(size, big, p, (uint64_t)v);
}

}  // namespace

// Beyond the float range the result is an infinity (a plain conversion of such
// a value is undefined behaviour).
float vr_float_from_double(double d) {
    // A NaN fails both comparisons and reaches the plain conversion, which keeps it a NaN.
    if (d > FLT_MAX) {
        return __builtin_inff();
    }
    if (d < -FLT_MAX) {
        return -__builtin_inff();
    }
    return (float)d;
}

size_t vr_binary_get_size(char order, char code, size_t *palign) {
    size_t size = 0;
    // Sizes do not depend on the order, so 'l' is 4 bytes even in native order; only the alignment
    // changes. Callers also rely on the default case to reject unknown codes.
    switch (code) {
        case 'b': case 'B': case 'x': case 's':
            size = 1;
            break;
        case 'h': case 'H': case 'e':
            size = 2;
            break;
        case 'i': case 'I': case 'l': case 'L': case 'f':
            size = 4;
            break;
        case 'q': case 'Q': case 'd':
            size = 8;
            break;
        default:
            vr_raise_ValueError(VR_ERROR_TEXT("bad typecode"));
    }
    *palign = (order == VR_BINARY_ORDER_NATIVE && code != 's' && code != 'x') ? size : 1;
    return size;
}

int64_t vr_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        // Takes the most significant byte first in either order. The little-endian bytes 34 12
        // (hex) are read from index 1 down and give 0x1234.
        v = (v << 8) | src[big_endian ? i : size - 1 - i];
    }
    // Copies the sign bit into the upper bytes: a signed 0xFF becomes -1. Eight-byte values need
    // no extension, and a shift by 64 would be undefined.
    if (is_signed && size < 8 && (v >> (size * 8 - 1)) & 1) {
        v |= ~(uint64_t)0 << (size * 8);
    }
    return (int64_t)v;
}

void vr_binary_set_int(size_t size, bool big_endian, byte *dest, uint64_t value) {
    for (size_t i = 0; i < size; ++i) {
        dest[big_endian ? size - 1 - i : i] = (byte)value;
        value >>= 8;
    }
}

// Half precision: round half up on the first dropped bit, as the format's
// writers on this system always have.
uint16_t vr_float_to_half(float f) {
    uint32_t b = __builtin_bit_cast(uint32_t, f);
    uint16_t sign = (uint16_t)((b >> 16) & 0x8000u);
    int e = (int)((b >> 23) & 0xFF);
    uint32_t m = b & 0x7FFFFFu;
    // Keeps the top 10 mantissa bits and adds the first dropped one.
    uint32_t rm = (m >> 13) + ((m >> 12) & 1);  // may carry into bit 10
    if (e == 255) {
        // Keep a NaN a NaN even when its payload sits in the dropped bits.
        uint32_t hm = m == 0 ? 0 : ((m >> 13) | 0x200u);
        return (uint16_t)(sign | 0x7C00u | hm);
    }
    if (e == 0) {
        return sign;  // single-precision subnormals are far below half's range
    }
    // Exponents below 113 are under 2^-14, the smallest normal half. Below 102 the value is under
    // 2^-25, less than half the smallest subnormal, and becomes a signed zero. At 102 the shift is
    // 24, and the rounding bit alone gives 1.
    if (e < 113) {
        if (e < 102) {
            return sign;
        }
        // Subnormal half: the full mantissa with its implicit bit, shifted
        // down, rounded on the last bit shifted out.
        uint32_t full = m | 0x800000u;
        unsigned shift = (unsigned)(126 - e);
        // Rounding up to 0x400 needs no special case, since those bits already encode the smallest
        // normal half.
        uint32_t v = (full >> shift) + ((full >> (shift - 1)) & 1);
        return (uint16_t)(sign | v);
    }
    // Changes the exponent bias from 127 to 15, so 1.0 goes from 127 to 15.
    int he = e - 112;
    // A carry means the mantissa rounded up to the next power of two. 65520 has exponent 30 and
    // mantissa 0x3FF with the next bit set, so it carries to exponent 31 and becomes infinity
    // below.
    if (rm & 0x400u) {
        rm = 0;
        ++he;
    }
    if (he >= 31) {
        return (uint16_t)(sign | 0x7C00u);
    }
    return (uint16_t)(sign | (he << 10) | rm);
}

float vr_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
    uint32_t e = (h >> 10) & 0x1F;
    uint32_t m = h & 0x3FFu;
    uint32_t b;
    if (e == 31) {
        b = sign | 0x7F800000u | (m << 13);
    } else if (e == 0) {
        if (m == 0) {
            b = sign;
        } else {
            // Subnormal half: normalise exactly.
            int shift = 0;
            // Shifts until the leading one reaches the implicit bit's place. For m = 1 that takes
            // 10 shifts, giving exponent 103, which is 2^-24.
            while (!(m & 0x400u)) {
                m <<= 1;
                ++shift;
            }
            b = sign | ((uint32_t)(113 - shift) << 23) | ((m & 0x3FFu) << 13);
        }
    } else {
        b = sign | ((e + 112) << 23) | (m << 13);
    }
    return __builtin_bit_cast(float, b);
}

// The codes 's' and 'x' are not treated specially here and would be read as one-byte integers, so
// the caller has to handle them first.
vr_obj_t vr_binary_get_val(char order, char code, const byte *base, const byte **ptr) {
    size_t size;
    const byte *p = aligned(order, code, base, *ptr, &size);
    *ptr = p + size;
    bool big = order_is_big(order);
    switch (code) {
        case 'f': {
            uint32_t bits = (uint32_t)vr_binary_get_int(4, false, big, p);
            return vr_obj_new_float(__builtin_bit_cast(float, bits));
        }
        case 'd': {
            uint64_t bits = (uint64_t)vr_binary_get_int(8, false, big, p);
            return vr_obj_new_float(vr_float_from_double(__builtin_bit_cast(double, bits)));
        }
        case 'e':
            return vr_obj_new_float(vr_half_to_float((uint16_t)vr_binary_get_int(2, false, big, p)));
        default:
            break;
    }
    bool is_signed = code_is_signed(code);
    int64_t v = vr_binary_get_int(size, is_signed, big, p);
    // An unsigned 8-byte value with its top bit set is negative as int64_t, so it needs the
    // unsigned constructor. Smaller unsigned values fit.
    if (!is_signed && size == 8) {
        return vr_obj_new_int_from_ull((unsigned long long)v);
    }
    return vr_obj_new_int_from_ll(v);
}

void vr_binary_set_val(char order, char code, vr_obj_t val, const byte *base, byte **ptr) {
    size_t size;
    byte *p = aligned(order, code, base, *ptr, &size);
    *ptr = p + size;
    bool big = order_is_big(order);
    switch (code) {
        case 'f':
            vr_binary_set_int(4, big, p, __builtin_bit_cast(uint32_t, (float)vr_obj_get_float(val)));
            return;
        case 'd':
            vr_binary_set_int(8, big, p, __builtin_bit_cast(uint64_t, (double)vr_obj_get_float(val)));
            return;
        case 'e':
            vr_binary_set_int(2, big, p, vr_float_to_half(vr_obj_get_float(val)));
            return;
        default:
            set_int(code, size, big, val, p);
            return;
    }
}
