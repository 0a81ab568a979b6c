// The int type. Values in the small-integer range live in the word; others are
// vr_obj_int_t objects over an mpz. Small operands meeting a big one are
// widened into two-digit stack temporaries, never onto the heap, and every
// result that fits is returned as a small integer.
#include <cmath>

#include "py/gc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/vrprint.h"

namespace {

// Largest power computed: 8 Mbit is more than the board's whole memory.
constexpr uint64_t MAX_POW_BITS = 8u * 1024 * 1024;

// sys.maxsize of the 32-bit board: 2^31 - 1.
const mpz_dig_t maxsize_dig[2] = {0xFFFF, 0x7FFF};

// The mpz of any int word; small ints are widened into the caller's storage.
const mpz_t *int_mpz(vr_obj_t o, mpz_t *tmp, mpz_dig_t *tmp_dig) {
    if (VR_OBJ_IS_SMALL_INT(o)) {
        mpz_init_fixed_from_int(tmp, tmp_dig, MPZ_NUM_DIG_FOR_INT, VR_OBJ_SMALL_INT_VALUE(o));
        return tmp;
    }
    return &VR_OBJ_CAST(vr_obj_int_t, o)->mpz;
}

// Bytes of a block-rounded allocation.
constexpr size_t round_block(size_t n) { return (n + VR_BYTES_PER_BLOCK - 1) & ~(size_t)(VR_BYTES_PER_BLOCK - 1); }

// A big int with room for at least n_dig digits, which live in the record's
// own block, right after it: one allocation per result instead of two. As
// nothing in the block points to another block (the digit pointer points into
// the block itself), the collector does not scan it; the digits are fixed, as
// an int never changes once made.
vr_obj_int_t *int_new_inline(size_t n_dig) {
    if (n_dig < MPZ_NUM_DIG_FOR_INT) {
        n_dig = MPZ_NUM_DIG_FOR_INT;
    }
    if (n_dig >= (1u << 30)) {
        m_malloc_fail(SIZE_MAX);
    }
    // The digits of the last block's slack come free.
    size_t bytes = round_block(sizeof(vr_obj_int_t) + n_dig * sizeof(mpz_dig_t));
    vr_obj_int_t *o = (vr_obj_int_t *)m_malloc_without_collect(bytes);
    o->base.type = &vr_type_int;
    o->mpz.neg = 0;
    o->mpz.fixed_dig = 1;
    o->mpz.alloc = (uint32_t)((bytes - sizeof(vr_obj_int_t)) / sizeof(mpz_dig_t));
    o->mpz.len = 0;
    o->mpz.dig = (mpz_dig_t *)(o + 1);
    return o;
}

// The int of value z: a small int when it fits, else a new object holding
// a copy of exactly its digits.
vr_obj_t int_from_mpz(const mpz_t *z) {
    vr_int_t v;
    if (mpz_as_int_checked(z, &v) && VR_SMALL_INT_FITS(v)) {
        return VR_OBJ_NEW_SMALL_INT(v);
    }
    vr_obj_int_t *o = int_new_inline(z->len);
    o->mpz.neg = z->neg;
    o->mpz.len = z->len;
    memcpy(o->mpz.dig, z->dig, z->len * sizeof(mpz_dig_t));
    return VR_OBJ_FROM_PTR(o);
}

// A result computed in an object of int_new_inline: a small int when it
// fits (the object, held by nobody else, is freed at once), else the object,
// cut down to its digits when a block or more of its room went unused.
vr_obj_t int_finish_inline(vr_obj_int_t *o) {
    vr_int_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && VR_SMALL_INT_FITS(v)) {
        m_free(o);
        return VR_OBJ_NEW_SMALL_INT(v);
    }
    size_t spare = (o->mpz.alloc - o->mpz.len) * sizeof(mpz_dig_t);
    if (spare >= VR_BYTES_PER_BLOCK) {
        size_t keep = o->mpz.len < MPZ_NUM_DIG_FOR_INT ? MPZ_NUM_DIG_FOR_INT : o->mpz.len;
        size_t bytes = round_block(sizeof(vr_obj_int_t) + keep * sizeof(mpz_dig_t));
        if (m_realloc_maybe(o, bytes, false) == o) {
            o->mpz.alloc = (uint32_t)((bytes - sizeof(vr_obj_int_t)) / sizeof(mpz_dig_t));
        }
    }
    return VR_OBJ_FROM_PTR(o);
}

// Digits a result may have before it is worked out in a heap object rather
// than on the stack (where a result that fits a small int costs nothing).
constexpr size_t STACK_RESULT_DIG = 8;

// An int computed by compute(dest) into a destination of `room` digits (at
// least what the operation can need): a stack temporary for small results,
// else the result object itself.
template <typename F>
vr_obj_t int_compute(size_t room, F compute) {
    if (room <= STACK_RESULT_DIG) {
        mpz_dig_t dig[STACK_RESULT_DIG];
        mpz_t z;
        mpz_init_fixed_from_int(&z, dig, STACK_RESULT_DIG, 0);
        compute(&z);
        return int_from_mpz(&z);
    }
    vr_obj_int_t *o = int_new_inline(room);
    compute(&o->mpz);
    return int_finish_inline(o);
}

[[noreturn]] void raise_word_overflow() {
    vr_raise_msg(&vr_type_OverflowError, VR_ERROR_TEXT("overflow converting long int to machine word"));
}

}  // namespace

const vr_obj_int_t vr_sys_maxsize_obj = {{&vr_type_int}, {0, 1, 2, 2, (mpz_dig_t *)maxsize_dig}};

bool vr_small_int_mul_overflow(vr_int_t x, vr_int_t y) {
    long long p = (long long)x * y;
    return !VR_SMALL_INT_FITS(p);
}

vr_obj_int_t *vr_obj_int_new_mpz(void) {
    vr_obj_int_t *o = vr_obj_malloc(vr_obj_int_t, &vr_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// ---- construction ----

vr_obj_t vr_obj_new_int(vr_int_t value) {
    if (VR_SMALL_INT_FITS(value)) {
        return VR_OBJ_NEW_SMALL_INT(value);
    }
    return vr_obj_new_int_from_ll(value);
}

vr_obj_t vr_obj_new_int_from_uint(vr_uint_t value) {
    if (value <= (vr_uint_t)VR_SMALL_INT_MAX) {
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)value);
    }
    return vr_obj_new_int_from_ull(value);
}

// Digits of a 64-bit magnitude.
constexpr size_t LL_DIG = (sizeof(long long) * 8 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;

// A big int of the given sign and 64-bit magnitude (beyond a small int),
// in an object of exactly its digits.
static vr_obj_t int_new_from_u64(bool neg, uint64_t mag) {
    size_t n = (64 - (size_t)__builtin_clzll(mag) + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    // Always the same size (record and four digits), so the allocation
    // needs none of the general sizing.
    constexpr size_t bytes = round_block(sizeof(vr_obj_int_t) + LL_DIG * sizeof(mpz_dig_t));
    vr_obj_int_t *o = (vr_obj_int_t *)m_malloc_without_collect(bytes);
    o->base.type = &vr_type_int;
    o->mpz.fixed_dig = 1;
    o->mpz.alloc = (uint32_t)((bytes - sizeof(vr_obj_int_t)) / sizeof(mpz_dig_t));
    o->mpz.dig = (mpz_dig_t *)(o + 1);
    // All four digits are stored (those above n are zero), without a loop.
    static_assert(LL_DIG == 4);
    o->mpz.dig[0] = (mpz_dig_t)mag;
    o->mpz.dig[1] = (mpz_dig_t)(mag >> MPZ_DIG_SIZE);
    o->mpz.dig[2] = (mpz_dig_t)(mag >> (2 * MPZ_DIG_SIZE));
    o->mpz.dig[3] = (mpz_dig_t)(mag >> (3 * MPZ_DIG_SIZE));
    o->mpz.len = (uint32_t)n;
    o->mpz.neg = neg;
    return VR_OBJ_FROM_PTR(o);
}

vr_obj_t vr_obj_new_int_from_ll(long long val) {
    if (VR_SMALL_INT_FITS(val)) {
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)val);
    }
    return int_new_from_u64(val < 0, val < 0 ? 0ull - (unsigned long long)val : (unsigned long long)val);
}

vr_obj_t vr_obj_new_int_from_ull(unsigned long long val) {
    if (val <= (unsigned long long)VR_SMALL_INT_MAX) {
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)val);
    }
    return int_new_from_u64(false, val);
}

vr_obj_t vr_obj_new_int_from_float(vr_float_t val) {
    if (std::isnan(val)) {
        vr_raise_ValueError(VR_ERROR_TEXT("cannot convert float NaN to integer"));
    }
    if (std::isinf(val)) {
        vr_raise_msg(&vr_type_OverflowError, VR_ERROR_TEXT("cannot convert float infinity to integer"));
    }
    if (std::fabs(val) < (vr_float_t)(1 << 29)) {
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)val);
    }
    // A finite float is below 2^128: nine digits, plus the shift's spare one.
    mpz_dig_t dig[10];
    mpz_t z;
    mpz_init_fixed_from_int(&z, dig, VR_ARRAY_SIZE(dig), 0);
    mpz_set_from_float(&z, val);
    return int_from_mpz(&z);
}

vr_obj_t vr_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    const char *s = *str;
    size_t n = 0;
    vr_obj_t r = int_compute(mpz_str_dig_bound(len, base),
        [&](mpz_t *d) { n = mpz_set_from_str(d, s, len, neg, base); });
    *str += n;
    return r;
}

vr_obj_t vr_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    if (len <= 2) {
        // Up to 16 bits fit a small int directly.
        vr_int_t v = 0;
        for (size_t i = 0; i < len; ++i) {
            v = (v << 8) | (big_endian ? buf[i] : buf[len - 1 - i]);
        }
        return VR_OBJ_NEW_SMALL_INT(v);
    }
    return int_compute((len + 1) / 2, [&](mpz_t *d) { mpz_set_from_bytes(d, big_endian, len, buf); });
}

// ---- queries ----

vr_int_t vr_obj_int_get_checked(vr_const_obj_t self_in) {
    if (VR_OBJ_IS_SMALL_INT(self_in)) {
        return VR_OBJ_SMALL_INT_VALUE(self_in);
    }
    vr_int_t v;
    if (!mpz_as_int_checked(&VR_OBJ_CAST(vr_obj_int_t, self_in)->mpz, &v)) {
        raise_word_overflow();
    }
    return v;
}

vr_uint_t vr_obj_int_get_uint_checked(vr_const_obj_t self_in) {
    if (VR_OBJ_IS_SMALL_INT(self_in)) {
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(self_in);
        if (v < 0) {
            raise_word_overflow();
        }
        return (vr_uint_t)v;
    }
    vr_uint_t v;
    if (!mpz_as_uint_checked(&VR_OBJ_CAST(vr_obj_int_t, self_in)->mpz, &v)) {
        raise_word_overflow();
    }
    return v;
}

vr_int_t vr_obj_int_get_truncated(vr_const_obj_t self_in) {
    if (VR_OBJ_IS_SMALL_INT(self_in)) {
        return VR_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_hash(&VR_OBJ_CAST(vr_obj_int_t, self_in)->mpz);
}

int vr_obj_int_sign(vr_obj_t self_in) {
    if (VR_OBJ_IS_SMALL_INT(self_in)) {
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &VR_OBJ_CAST(vr_obj_int_t, self_in)->mpz;
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

vr_float_t vr_obj_int_as_float_impl(vr_obj_t self_in) {
    if (VR_OBJ_IS_SMALL_INT(self_in)) {
        return (vr_float_t)VR_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_as_float(&VR_OBJ_CAST(vr_obj_int_t, self_in)->mpz);
}

vr_obj_t vr_obj_int_bit_length_impl(vr_obj_t self_in) {
    if (VR_OBJ_IS_SMALL_INT(self_in)) {
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(self_in);
        vr_uint_t mag = v < 0 ? 0u - (vr_uint_t)v : (vr_uint_t)v;
        return VR_OBJ_NEW_SMALL_INT(mag == 0 ? 0 : 32 - __builtin_clz(mag));
    }
    return vr_obj_new_int_from_uint((vr_uint_t)mpz_bit_length(&VR_OBJ_CAST(vr_obj_int_t, self_in)->mpz));
}

bool vr_obj_int_to_bytes_impl(vr_obj_t self_in, bool big_endian, bool as_signed, size_t len, byte *buf) {
    mpz_t tmp;
    mpz_dig_t tmp_dig[MPZ_NUM_DIG_FOR_INT];
    return mpz_as_bytes(int_mpz(self_in, &tmp, tmp_dig), big_endian, as_signed, len, buf);
}

// ---- text ----

size_t vr_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    if (base < 2 || base > 32) {
        return 0;
    }
    size_t bits_per_digit = (size_t)(31 - __builtin_clz((unsigned)base));
    size_t num_digits = num_bits / bits_per_digit + 1;
    size_t num_commas = comma ? num_digits / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 3;  // sign, NUL, rounding
}

char *vr_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vr_const_obj_t self_in,
    int base, const char *prefix, char base_char, char comma) {
    if (VR_OBJ_IS_SMALL_INT(self_in)) {
        // Machine-word fast path: digits right to left into a local buffer.
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(self_in);
        vr_uint_t mag = v < 0 ? 0u - (vr_uint_t)v : (vr_uint_t)v;
        char tmp[80];
        char *p = tmp + sizeof(tmp);
        unsigned group = base == 10 ? 3 : 4;
        unsigned in_group = 0;
        do {
            if (comma && in_group == group) {
                *--p = comma;
                in_group = 0;
            }
            unsigned d = mag % (unsigned)base;
            mag /= (unsigned)base;
            *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
            ++in_group;
        } while (mag != 0);
        size_t plen = prefix ? strlen(prefix) : 0;
        size_t n = (size_t)(tmp + sizeof(tmp) - p);
        size_t needed = n + plen + 2;
        if (needed > *buf_size) {
            *buf = (char *)m_malloc_without_collect(needed);
            *buf_size = needed;
        }
        char *out = *buf;
        if (v < 0) {
            *out++ = '-';
        }
        memcpy(out, prefix ? prefix : "", plen);
        out += plen;
        memcpy(out, p, n);
        out[n] = '\0';
        *fmt_size = (size_t)(out + n - *buf);
        return *buf;
    }
    mpz_t tmp;
    mpz_dig_t tmp_dig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *z = int_mpz(self_in, &tmp, tmp_dig);
    size_t needed = vr_int_format_size(mpz_bit_length(z) > 32 ? mpz_bit_length(z) : 32, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = (char *)m_malloc_without_collect(needed);
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    // z points into the int; the buffer allocation above may have collected.
    vr_obj_keep_alive(self_in);
    return *buf;
}

void vr_obj_int_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    char stack_buf[sizeof(vr_int_t) * 4];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = vr_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', '\0');
    print->print_strn(print->data, str, fmt_size);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// ---- operators ----

static vr_obj_t int_unary_op(unsigned op, vr_obj_t o_in) {
    if (VR_OBJ_IS_SMALL_INT(o_in)) {
        // Small ints are handled by the runtime; a direct call still answers.
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(o_in);
        switch (op) {
            case VR_UNARY_OP_BOOL: return VR_OBJ_NEW_BOOL(v != 0);
            case VR_UNARY_OP_HASH:
            case VR_UNARY_OP_POSITIVE:
            case VR_UNARY_OP_INT_MAYBE: return o_in;
            case VR_UNARY_OP_NEGATIVE: return vr_obj_new_int_from_ll(-(long long)v);
            case VR_UNARY_OP_ABS: return vr_obj_new_int_from_ll(v < 0 ? -(long long)v : v);
            case VR_UNARY_OP_INVERT: return VR_OBJ_NEW_SMALL_INT(~v);
            default: return VR_OBJ_NULL;
        }
    }
    vr_obj_int_t *o = VR_OBJ_CAST(vr_obj_int_t, o_in);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(!mpz_is_zero(&o->mpz));
        case VR_UNARY_OP_HASH:
            return VR_OBJ_NEW_SMALL_INT(mpz_hash(&o->mpz));
        case VR_UNARY_OP_POSITIVE:
        case VR_UNARY_OP_INT_MAYBE:
            return o_in;
        case VR_UNARY_OP_NEGATIVE:
            return int_compute(o->mpz.len, [&](mpz_t *d) { mpz_neg_inpl(d, &o->mpz); });
        case VR_UNARY_OP_INVERT:
            return int_compute(o->mpz.len + 1, [&](mpz_t *d) { mpz_not_inpl(d, &o->mpz); });
        case VR_UNARY_OP_ABS:
            if (!o->mpz.neg) {
                return o_in;
            }
            return int_compute(o->mpz.len, [&](mpz_t *d) { mpz_abs_inpl(d, &o->mpz); });
        default:
            return VR_OBJ_NULL;
    }
}

// a / b as a float. Operands beyond the float range are first scaled down
// together, so that 10**50 / 10**49 is 10.0 rather than inf / inf.
static vr_obj_t int_true_divide(const mpz_t *a, const mpz_t *b) {
    if (mpz_is_zero(b)) {
        vr_raise_ZeroDivisionError();
    }
    size_t abits = mpz_bit_length(a);
    size_t bbits = mpz_bit_length(b);
    size_t top = abits > bbits ? abits : bbits;
    if (top <= 100) {
        return vr_obj_new_float(mpz_as_float(a) / mpz_as_float(b));
    }
    size_t shift = top - 100;
    mpz_t sa, sb;
    mpz_init_zero(&sa);
    mpz_init_zero(&sb);
    mpz_shr_inpl(&sa, a, shift);
    mpz_shr_inpl(&sb, b, shift);
    vr_float_t fa = mpz_as_float(&sa);
    vr_float_t fb = mpz_as_float(&sb);
    mpz_deinit(&sa);
    mpz_deinit(&sb);
    if (fb == 0.0f) {
        // The divisor is tiny next to the dividend.
        vr_float_t r = (vr_float_t)HUGE_VALF;
        return vr_obj_new_float(mpz_is_neg(a) != mpz_is_neg(b) ? -r : r);
    }
    return vr_obj_new_float(fa / fb);
}

// The value of an int word that fits in 48 bits (three digits), so that sums
// and differences of two such cannot overflow 64 bits.
static inline bool int_as_i48(vr_obj_t o, int64_t *v) {
    if (VR_OBJ_IS_SMALL_INT(o)) {
        *v = VR_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    const mpz_t *z = &VR_OBJ_CAST(vr_obj_int_t, o)->mpz;
    if (z->len > 3) {
        return false;
    }
    uint64_t m = 0;
    if (z->alloc >= 3) {
        // Three digits read at once, those beyond len masked off.
        uint64_t all = (uint64_t)z->dig[0] | ((uint64_t)z->dig[1] << MPZ_DIG_SIZE) |
            ((uint64_t)z->dig[2] << (2 * MPZ_DIG_SIZE));
        m = all & ((1ull << (MPZ_DIG_SIZE * z->len)) - 1);
    } else {
        for (size_t i = z->len; i-- > 0;) {
            m = (m << MPZ_DIG_SIZE) | z->dig[i];
        }
    }
    *v = z->neg ? -(int64_t)m : (int64_t)m;
    return true;
}

// op (not in-place, not reflected) on 48-bit operands; false when the result
// needs the general path (a product beyond 64 bits, division by zero, shifts,
// powers, true division). Comparisons give 0 or 1.
static bool int_binary_op_i64(unsigned op, int64_t a, int64_t b, int64_t *r) {
    switch (op) {
        case VR_BINARY_OP_LESS: *r = a < b; return true;
        case VR_BINARY_OP_MORE: *r = a > b; return true;
        case VR_BINARY_OP_EQUAL: *r = a == b; return true;
        case VR_BINARY_OP_LESS_EQUAL: *r = a <= b; return true;
        case VR_BINARY_OP_MORE_EQUAL: *r = a >= b; return true;
        case VR_BINARY_OP_NOT_EQUAL: *r = a != b; return true;
        case VR_BINARY_OP_OR: *r = a | b; return true;
        case VR_BINARY_OP_XOR: *r = a ^ b; return true;
        case VR_BINARY_OP_AND: *r = a & b; return true;
        case VR_BINARY_OP_ADD: *r = a + b; return true;
        case VR_BINARY_OP_SUBTRACT: *r = a - b; return true;
        case VR_BINARY_OP_MULTIPLY: return !__builtin_mul_overflow(a, b, r);
        case VR_BINARY_OP_LSHIFT: {
            // While the shifted value stays below 2^62 in magnitude.
            uint64_t mag = a < 0 ? 0ull - (uint64_t)a : (uint64_t)a;
            if (b < 0 || b > 62 || (mag >> (62 - b)) != 0) {
                return false;  // negative counts raise on the general path
            }
            *r = a * ((int64_t)1 << b);
            return true;
        }
        case VR_BINARY_OP_RSHIFT:
            if (b < 0 || b > 0x7FFFFFFF) {
                return false;  // counts beyond a word raise on the general path
            }
            *r = a >> (b > 63 ? 63 : b);  // arithmetic: rounds toward minus infinity
            return true;
        case VR_BINARY_OP_FLOOR_DIVIDE:
        case VR_BINARY_OP_MODULO: {
            if (b == 0) {
                return false;
            }
            int64_t q = a / b;
            int64_t m = a % b;
            if (m != 0 && ((m < 0) != (b < 0))) {
                --q;
                m += b;
            }
            *r = op == VR_BINARY_OP_FLOOR_DIVIDE ? q : m;
            return true;
        }
        default:
            return false;
    }
}

static vr_obj_t int_binary_op_ints(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in);

static vr_obj_t int_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    if (!vr_obj_is_int(lhs_in)) {
        return VR_OBJ_NULL;
    }
    // Two ints, the usual case, go straight to the arithmetic.
    if (op < VR_BINARY_OP_REVERSE_OR && vr_obj_is_int(rhs_in)) {
        return int_binary_op_ints(op, lhs_in, rhs_in);
    }
    // A reflected operation reaches int only from a type that gave up; with an
    // int on the other side it is the plain operation swapped back.
    if (op >= VR_BINARY_OP_REVERSE_OR && op <= VR_BINARY_OP_REVERSE_POWER) {
        if (vr_obj_is_int(rhs_in) || vr_obj_is_bool(rhs_in)) {
            return vr_obj_int_binary_op(op - (VR_BINARY_OP_REVERSE_OR - VR_BINARY_OP_OR),
                vr_obj_is_bool(rhs_in) ? VR_OBJ_NEW_SMALL_INT(rhs_in == vr_const_true) : rhs_in, lhs_in);
        }
        return VR_OBJ_NULL;
    }
    if (vr_obj_is_bool(rhs_in)) {
        rhs_in = VR_OBJ_NEW_SMALL_INT(rhs_in == vr_const_true);
    }
    if (VR_OBJ_IS_FLOAT(rhs_in)) {
        return vr_obj_float_binary_op(op, vr_obj_int_as_float_impl(lhs_in), rhs_in);
    }
#if VIREO_PY_BUILTINS_COMPLEX
    if (vr_obj_is_type(rhs_in, &vr_type_complex)) {
        return vr_obj_complex_binary_op(op, vr_obj_int_as_float_impl(lhs_in), 0, rhs_in);
    }
#endif
    if (!vr_obj_is_int(rhs_in)) {
        if ((op == VR_BINARY_OP_MULTIPLY || op == VR_BINARY_OP_INPLACE_MULTIPLY) &&
            (vr_obj_is_str_or_bytes(rhs_in) || vr_obj_is_type(rhs_in, &vr_type_tuple) ||
                vr_obj_is_type(rhs_in, &vr_type_list))) {
            // Sequence repetition: the sequence's own operator does it.
            return vr_binary_op(VR_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
        }
        return VR_OBJ_NULL;
    }
    return int_binary_op_ints(op, lhs_in, rhs_in);
}

static vr_obj_t int_binary_op_mpz(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in);

// Both operands ints (small or big). Kept small, so that the machine-word
// cases do not pay for the digit path's frame.
static vr_obj_t int_binary_op_ints(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    if (op >= VR_BINARY_OP_INPLACE_OR && op <= VR_BINARY_OP_INPLACE_POWER) {
        op += VR_BINARY_OP_OR - VR_BINARY_OP_INPLACE_OR;
    }
    {
        // Values just beyond a small int (a square of a loop counter, a sum
        // of such) are worked out in machine arithmetic: no digit buffers,
        // and a result that fits a small int needs no heap at all.
        int64_t a, b, r;
        if (int_as_i48(lhs_in, &a) && int_as_i48(rhs_in, &b)) {
            if (op == VR_BINARY_OP_DIVMOD && b != 0) {
                int64_t q, m;
                int_binary_op_i64(VR_BINARY_OP_FLOOR_DIVIDE, a, b, &q);
                int_binary_op_i64(VR_BINARY_OP_MODULO, a, b, &m);
                vr_obj_t items[2] = {vr_obj_new_int_from_ll(q), vr_obj_new_int_from_ll(m)};
                return vr_obj_new_tuple(2, items);
            }
            if (int_binary_op_i64(op, a, b, &r)) {
                if (op <= VR_BINARY_OP_NOT_EQUAL) {
                    return VR_OBJ_NEW_BOOL(r != 0);
                }
                return vr_obj_new_int_from_ll(r);
            }
        }
    }
    return int_binary_op_mpz(op, lhs_in, rhs_in);
}

// Both operands ints, op a plain (not in-place) operation, on digits.
[[gnu::noinline]] static vr_obj_t int_binary_op_mpz(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    mpz_t ltmp, rtmp;
    mpz_dig_t ldig[MPZ_NUM_DIG_FOR_INT], rdig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *lhs = int_mpz(lhs_in, &ltmp, ldig);
    const mpz_t *rhs = int_mpz(rhs_in, &rtmp, rdig);

    switch (op) {
        case VR_BINARY_OP_LESS: return VR_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) < 0);
        case VR_BINARY_OP_MORE: return VR_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) > 0);
        case VR_BINARY_OP_EQUAL: return VR_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) == 0);
        case VR_BINARY_OP_LESS_EQUAL: return VR_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) <= 0);
        case VR_BINARY_OP_MORE_EQUAL: return VR_OBJ_NEW_BOOL(mpz_cmp(lhs, rhs) >= 0);
        case VR_BINARY_OP_TRUE_DIVIDE: return int_true_divide(lhs, rhs);
        default: break;
    }

    size_t llen = lhs->len;
    size_t rlen = rhs->len;
    size_t wider = llen > rlen ? llen : rlen;
    switch (op) {
        case VR_BINARY_OP_OR:
            return int_compute(wider + 1, [&](mpz_t *d) { mpz_or_inpl(d, lhs, rhs); });
        case VR_BINARY_OP_XOR:
            return int_compute(wider + 1, [&](mpz_t *d) { mpz_xor_inpl(d, lhs, rhs); });
        case VR_BINARY_OP_AND:
            return int_compute(wider + 1, [&](mpz_t *d) { mpz_and_inpl(d, lhs, rhs); });
        case VR_BINARY_OP_ADD:
            return int_compute(wider + 1, [&](mpz_t *d) { mpz_add_inpl(d, lhs, rhs); });
        case VR_BINARY_OP_SUBTRACT:
            return int_compute(wider + 1, [&](mpz_t *d) { mpz_sub_inpl(d, lhs, rhs); });
        case VR_BINARY_OP_MULTIPLY:
            return int_compute(llen + rlen, [&](mpz_t *d) { mpz_mul_inpl(d, lhs, rhs); });
        case VR_BINARY_OP_LSHIFT:
        case VR_BINARY_OP_RSHIFT: {
            vr_int_t count = vr_obj_int_get_checked(rhs_in);
            if (count < 0) {
                vr_raise_ValueError(VR_ERROR_TEXT("negative shift count"));
            }
            size_t dshift = (size_t)count / MPZ_DIG_SIZE;
            if (op == VR_BINARY_OP_LSHIFT) {
                return int_compute(llen == 0 ? 0 : llen + dshift + 1,
                    [&](mpz_t *d) { mpz_shl_inpl(d, lhs, (size_t)count); });
            }
            return int_compute(dshift >= llen ? 1 : llen - dshift + 1,
                [&](mpz_t *d) { mpz_shr_inpl(d, lhs, (size_t)count); });
        }
        case VR_BINARY_OP_FLOOR_DIVIDE:
        case VR_BINARY_OP_MODULO:
        case VR_BINARY_OP_DIVMOD: {
            if (mpz_is_zero(rhs)) {
                vr_raise_ZeroDivisionError();
            }
            // Exactly the quotient's digits, and one more when the signs
            // differ (the floor correction may carry into it).
            size_t qroom = llen >= rlen ? llen - rlen + 1 + (mpz_is_neg(lhs) != mpz_is_neg(rhs)) : 2;
            if (op == VR_BINARY_OP_FLOOR_DIVIDE) {
                return int_compute(qroom, [&](mpz_t *d) { mpz_divmod_inpl(d, nullptr, lhs, rhs); });
            }
            if (op == VR_BINARY_OP_MODULO) {
                return int_compute(rlen, [&](mpz_t *d) { mpz_divmod_inpl(nullptr, d, lhs, rhs); });
            }
            // Both results at once; the remainder (usually small next to the
            // quotient) is finished first, so the quotient's object is the
            // only heap block made for a one-word divisor.
            mpz_dig_t rdig_tmp[STACK_RESULT_DIG];
            mpz_t rem;
            vr_obj_int_t *rem_obj = nullptr;
            if (rlen <= STACK_RESULT_DIG) {
                mpz_init_fixed_from_int(&rem, rdig_tmp, STACK_RESULT_DIG, 0);
            } else {
                rem_obj = int_new_inline(rlen);
            }
            mpz_t *r = rem_obj ? &rem_obj->mpz : &rem;
            vr_obj_t items[2];
            if (qroom <= STACK_RESULT_DIG) {
                mpz_dig_t qdig[STACK_RESULT_DIG];
                mpz_t quo;
                mpz_init_fixed_from_int(&quo, qdig, STACK_RESULT_DIG, 0);
                mpz_divmod_inpl(&quo, r, lhs, rhs);
                items[1] = rem_obj ? int_finish_inline(rem_obj) : int_from_mpz(&rem);
                items[0] = int_from_mpz(&quo);
            } else {
                vr_obj_int_t *quo_obj = int_new_inline(qroom);
                mpz_divmod_inpl(&quo_obj->mpz, r, lhs, rhs);
                items[1] = rem_obj ? int_finish_inline(rem_obj) : int_from_mpz(&rem);
                items[0] = int_finish_inline(quo_obj);
            }
            return vr_obj_new_tuple(2, items);
        }
        case VR_BINARY_OP_POWER: {
            if (mpz_is_neg(rhs)) {
                return vr_obj_float_binary_op(op, mpz_as_float(lhs), vr_obj_new_float(mpz_as_float(rhs)));
            }
            {
                // A result far beyond any heap would take hours of squaring
                // before the allocation failed: refuse it up front.
                vr_uint_t e;
                size_t lbits = mpz_bit_length(lhs);
                if (lbits > 1 && (!mpz_as_uint_checked(rhs, &e) || (uint64_t)(lbits - 1) * e > MAX_POW_BITS)) {
                    vr_raise_MemoryError();
                }
            }
            // The size is known only at the end: computed in heap digits,
            // then copied into an object of exactly its size.
            mpz_t p;
            mpz_init_zero(&p);
            mpz_pow_inpl(&p, lhs, rhs);
            vr_obj_t r = int_from_mpz(&p);
            mpz_deinit(&p);
            return r;
        }
        default:
            return VR_OBJ_NULL;
    }
}

// The operations read the operands' digits through pointers into the int
// objects while they allocate the result. A caller such as sum() may hold an
// operand nowhere else, so its word is kept live until the operation ends.
vr_obj_t vr_obj_int_unary_op(unsigned op, vr_obj_t o_in) {
    vr_obj_t r = int_unary_op(op, o_in);
    vr_obj_keep_alive(o_in);
    return r;
}

vr_obj_t vr_obj_int_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_t r = int_binary_op(op, lhs_in, rhs_in);
    vr_obj_keep_alive(lhs_in);
    vr_obj_keep_alive(rhs_in);
    return r;
}

vr_obj_t vr_obj_int_binary_op_ints(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_t r = int_binary_op_ints(op, lhs_in, rhs_in);
    vr_obj_keep_alive(lhs_in);
    vr_obj_keep_alive(rhs_in);
    return r;
}

vr_obj_t vr_obj_int_pow3(vr_obj_t base, vr_obj_t exponent, vr_obj_t modulus) {
    (void)base;
    (void)exponent;
    (void)modulus;
    vr_raise_NotImplementedError(VR_ERROR_TEXT("3-arg pow() not supported"));
}

// ---- the type ----

static vr_obj_t int_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    vr_obj_t base_obj = VR_OBJ_NULL;
    vr_arg_val_t vals[2] = {};
    if (n_kw != 0) {
        // int(text, base=16)
        static const vr_arg_t allowed[] = {
            {VR_QSTR_x, VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
            {VR_QSTR_base, VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        };
        vr_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed, vals);
        if (vals[0].u_obj == VR_OBJ_NULL) {
            vr_raise_TypeError(VR_ERROR_TEXT("int() missing string argument"));
        }
        args = &vals[0].u_obj;
        base_obj = vals[1].u_obj;
        n_args = base_obj == VR_OBJ_NULL ? 1 : 2;
    } else {
        vr_arg_check_num(n_args, n_kw, 0, 2, false);
        if (n_args == 2) {
            base_obj = args[1];
        }
    }
    if (n_args == 0) {
        return VR_OBJ_NEW_SMALL_INT(0);
    }
    vr_obj_t arg = args[0];
    if (n_args == 1) {
        if (vr_obj_is_int(arg)) {
            return arg;
        }
        if (VR_OBJ_IS_FLOAT(arg)) {
            return vr_obj_new_int_from_float(vr_obj_float_get(arg));
        }
        vr_obj_t r = vr_unary_op(VR_UNARY_OP_INT_MAYBE, arg);
        if (r != VR_OBJ_NULL) {
            return r;
        }
        if (!vr_obj_is_str_or_bytes(arg)) {
            // Float subclasses (and anything else that answers as a float)
            // truncate like floats.
            vr_float_t f;
            if (vr_obj_get_float_maybe(arg, &f)) {
                return vr_obj_new_int_from_float(f);
            }
        }
        vr_buffer_info_t bufinfo;
        if (vr_get_buffer(arg, &bufinfo, VR_BUFFER_READ)) {
            return vr_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
        }
        if (vr_obj_is_str(arg)) {
            GET_STR_DATA_LEN(arg, s, l);
            return vr_parse_num_integer((const char *)s, l, 10, nullptr);
        }
        vr_raise_TypeError_int_conversion(arg);
    }
    // int(text, base): the text must be a str or bytes.
    if (!vr_obj_is_str_or_bytes(arg)) {
        vr_raise_TypeError(VR_ERROR_TEXT("can't convert non-string with explicit base"));
    }
    GET_STR_DATA_LEN(arg, s, l);
    return vr_parse_num_integer((const char *)s, l, vr_obj_get_int(base_obj), nullptr);
}

// "little" or "big"; anything else names the byteorder argument as invalid.
static bool byteorder_is_big(vr_obj_t arg) {
    if (arg == VR_OBJ_NEW_QSTR(VR_QSTR_little)) {
        return false;
    }
    if (arg == VR_OBJ_NEW_QSTR(VR_QSTR_big)) {
        return true;
    }
    if (vr_obj_is_str(arg)) {
        GET_STR_DATA_LEN(arg, s, l);
        if (l == 6 && memcmp(s, "little", 6) == 0) {
            return false;
        }
        if (l == 3 && memcmp(s, "big", 3) == 0) {
            return true;
        }
    }
    vr_arg_error_invalid(VR_QSTR_byteorder);
}

static vr_obj_t int_from_bytes(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_bytes, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_byteorder, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_signed, VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[3];
    vr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, vals);
    bool big = byteorder_is_big(vals[1].u_obj);
    if (vals[2].u_bool) {
        vr_raise_NotImplementedError_varg(VR_ERROR_TEXT("%q=%q not supported"), VR_QSTR_signed, VR_QSTR_True);
    }
    vr_buffer_info_t bufinfo;
    vr_get_buffer_raise(vals[0].u_obj, &bufinfo, VR_BUFFER_READ);
    return vr_obj_int_from_bytes_impl(big, bufinfo.len, (const byte *)bufinfo.buf);
}
static VR_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 3, int_from_bytes);
static const vr_obj_static_class_method_t int_from_bytes_obj = {{&vr_type_classmethod}, VR_ROM_PTR(&int_from_bytes_fun_obj)};

static vr_obj_t int_to_bytes(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_length, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_byteorder, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_signed, VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[3];
    vr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, vals);
    vr_int_t len = vals[0].u_int;
    if (len < 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("length must be non-negative"));
    }
    bool big = byteorder_is_big(vals[1].u_obj);
    bool as_signed = vals[2].u_bool;
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)len);
    byte *data = (byte *)vstr.buf;
    memset(data, 0, (size_t)len);
    if (!vr_obj_int_to_bytes_impl(pos_args[0], big, as_signed, (size_t)len, data)) {
        vstr_clear(&vstr);
        vr_raise_OverflowError_varg(VR_ERROR_TEXT("int too big to convert to %d bytes"), (int)len);
    }
    return vr_obj_new_bytes_from_vstr(&vstr);
}
static VR_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 2, int_to_bytes);

static vr_obj_t int_bit_length(vr_obj_t self_in) {
    return vr_obj_int_bit_length_impl(self_in);
}
static VR_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

static const vr_rom_map_elem_t int_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_from_bytes), VR_ROM_PTR(&int_from_bytes_obj)},
    {VR_ROM_QSTR(VR_QSTR_to_bytes), VR_ROM_PTR(&int_to_bytes_obj)},
    {VR_ROM_QSTR(VR_QSTR_bit_length), VR_ROM_PTR(&int_bit_length_obj)},
};
static VR_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_int, VR_QSTR_int, VR_TYPE_FLAG_PRINTS_JSON,
    make_new, int_make_new,
    print, vr_obj_int_print,
    unary_op, vr_obj_int_unary_op,
    binary_op, vr_obj_int_binary_op,
    locals_dict, &int_locals_dict);
