// The int type: small integers in the word, larger ones as mpz objects.
#pragma once

#include "py/obj.h"
#include "py/mpz.h"

struct vr_obj_int_t {
    vr_obj_base_t base;
    mpz_t mpz;
};

extern const vr_obj_int_t vr_sys_maxsize_obj;

// Floor rules on machine integers (Python's signs). denom/divisor non-zero.
constexpr vr_int_t vr_small_int_floor_divide(vr_int_t num, vr_int_t denom) {
    vr_int_t q = num / denom;
    if ((num % denom != 0) && ((num < 0) != (denom < 0))) {
        --q;
    }
    return q;
}
constexpr vr_int_t vr_small_int_modulo(vr_int_t dividend, vr_int_t divisor) {
    vr_int_t r = dividend % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}
static_assert(vr_small_int_floor_divide(-7, 2) == -4 && vr_small_int_modulo(-7, 2) == 1);
static_assert(vr_small_int_floor_divide(7, -2) == -4 && vr_small_int_modulo(7, -2) == -1);
// True when x * y does not fit a small integer.
bool vr_small_int_mul_overflow(vr_int_t x, vr_int_t y);

vr_obj_int_t *vr_obj_int_new_mpz(void);
vr_obj_t vr_obj_new_int_from_float(vr_float_t val);
vr_obj_t vr_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);

// Values of any int (small or big).
vr_int_t vr_obj_int_get_checked(vr_const_obj_t self_in);      // OverflowError beyond a word
vr_uint_t vr_obj_int_get_uint_checked(vr_const_obj_t self_in);
vr_int_t vr_obj_int_get_truncated(vr_const_obj_t self_in);    // low 32 bits
int vr_obj_int_sign(vr_obj_t self_in);
vr_obj_t vr_obj_int_bit_length_impl(vr_obj_t self_in);
// Writes len bytes; returns false when the value does not fit (signed: also
// when the sign bit would not match).
bool vr_obj_int_to_bytes_impl(vr_obj_t self_in, bool big_endian, bool as_signed, size_t len, byte *buf);

// Digits of self in base (2..16) with optional prefix and group separator,
// written into *buf (replaced by a larger heap block when too small; the caller
// frees it if it differs from the one passed). *fmt_size gets the length.
char *vr_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vr_const_obj_t self_in,
    int base, const char *prefix, char base_char, char comma);
size_t vr_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

// Slot handlers of int (also reached with a small-int left operand).
void vr_obj_int_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind);
vr_obj_t vr_obj_int_unary_op(unsigned op, vr_obj_t o_in);
vr_obj_t vr_obj_int_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in);
// The same for two ints (small or big, checked by the caller) and an op that
// is not a reflected form: straight to the arithmetic, without the type
// dispatch (for the interpreter's fast paths once a small-int result
// overflowed or an operand is big). VR_OBJ_NULL for an unsupported op.
vr_obj_t vr_obj_int_binary_op_ints(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in);
// Integer power with an optional modulus (NotImplementedError for now).
vr_obj_t vr_obj_int_pow3(vr_obj_t base, vr_obj_t exponent, vr_obj_t modulus);

// Floats (py/objfloat.cpp).
vr_obj_t vr_obj_float_binary_op(unsigned op, vr_float_t lhs_val, vr_obj_t rhs);
void vr_obj_float_divmod(vr_float_t *x, vr_float_t *y);
// Float to int conversions that never meet undefined behaviour: OverflowError
// for infinities and values beyond the range, ValueError for NaN.
vr_int_t vr_float_to_int_checked(vr_float_t f);
vr_int_t vr_float_hash(vr_float_t f);

// Complex numbers (py/objcomplex.cpp).
struct vr_obj_complex_t {
    vr_obj_base_t base;
    vr_float_t real;
    vr_float_t imag;
};
vr_obj_t vr_obj_new_complex(vr_float_t real, vr_float_t imag);
void vr_obj_complex_get(vr_obj_t self_in, vr_float_t *real, vr_float_t *imag);
vr_obj_t vr_obj_complex_binary_op(unsigned op, vr_float_t lhs_real, vr_float_t lhs_imag, vr_obj_t rhs_in);
