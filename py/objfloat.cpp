// The float type: single precision, boxed in the word with 30 significant bits,
// so float arithmetic never allocates.
#include <cmath>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/formatfloat.h"
#include "py/runtime.h"
#include "py/vrprint.h"

// Provides the arithmetic, comparison, hashing, printing and construction of floats. The binary
// slot unboxes the left operand and calls a shared operator function, which converts the right
// operand, reduces reflected and in-place operators to the plain ones and then computes. A null
// result from it means that the operand or operator is not supported. Floor division and divmod
// share a helper that replaces its two inputs with quotient and remainder. Conversion to int and
// hashing test the range before casting, because an out-of-range cast is undefined in C++.
vr_int_t vr_float_to_int_checked(vr_float_t f) {
    if (std::isnan(f)) {
        vr_raise_ValueError(VR_ERROR_TEXT("cannot convert float NaN to integer"));
    }
    // -2^31 is exact in single precision; 2^31 is the first value too large.
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) {
        vr_raise_msg(&vr_type_OverflowError, VR_ERROR_TEXT("float too big to convert to integer"));
    }
    // The cast drops the fraction, so -2.7 gives -2.
    return (vr_int_t)f;
}

// Integral floats hash like the int of the same value (so 2.0 and 2, or 2.0**40
// and 2**40, find each other in a dict): the low word of the value, negated for
// negative numbers. Other floats use their truncated value; infinities and NaN
// get fixed hashes instead of an undefined conversion.
vr_int_t vr_float_hash(vr_float_t f) {
    if (std::isnan(f)) {
        return 0;
    }
    if (std::isinf(f)) {
        return f > 0 ? 314159 : -314159;
    }
    if (f > -2147483648.0f && f < 2147483648.0f) {
        return (vr_int_t)f;
    }
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    // Removes the bias of 127 and the 23 fraction bits, so the magnitude is mant * 2^exp. Values
    // here are at least 2^31 in size, so exp is 8 or more and the shift is not negative. For 1.5 *
    // 2^32, exp is 9 and mant 0xC00000, which leaves the low word 0x80000000.
    int exp = (int)((bits >> 23) & 0xFF) - 127 - 23;
    uint32_t mant = (bits & 0x7FFFFF) | 0x800000;
    // Shifting a 32-bit word by 32 or more is undefined, and the low word is zero by then anyway.
    vr_uint_t low = exp >= 32 ? 0 : (vr_uint_t)(mant << exp);
    return (vr_int_t)((bits >> 31) ? 0u - low : low);
}

// Follows Python in giving the remainder the sign of the divisor. For -7 and 2, fmod gives -1 and
// the quotient -3; the signs differ, so the results become 1 and -4. The divisor must not be zero,
// which vr_obj_float_binary_op checks beforehand.
void vr_obj_float_divmod(vr_float_t *x, vr_float_t *y) {
    vr_float_t dividend = *x;
    vr_float_t divisor = *y;
    vr_float_t mod = std::fmod(dividend, divisor);
    vr_float_t div = (dividend - mod) / divisor;
    if (mod == 0.0f) {
        mod = std::copysign(0.0f, divisor);
    } else if ((mod < 0) != (divisor < 0)) {
        mod += divisor;
        div -= 1.0f;
    }
    vr_float_t floordiv;
    if (div != 0.0f) {
        // div is within rounding of an integer; snap to it.
        floordiv = std::floor(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    } else {
        // A zero quotient still takes the sign of the true one.
        floordiv = std::copysign(0.0f, dividend / divisor);
    }
    *x = floordiv;
    *y = mod;
}

vr_obj_t vr_obj_float_binary_op(unsigned op, vr_float_t lhs_val, vr_obj_t rhs_in) {
    vr_float_t rhs_val;
    // A float or small int on the right (nearly always) is read straight
    // from its word.
    if (VR_OBJ_IS_FLOAT(rhs_in)) {
        rhs_val = vr_obj_float_get(rhs_in);
    } else if (VR_OBJ_IS_SMALL_INT(rhs_in)) {
        rhs_val = (vr_float_t)VR_OBJ_SMALL_INT_VALUE(rhs_in);
    } else {
#if VIREO_PY_BUILTINS_COMPLEX
        if (vr_obj_is_type(rhs_in, &vr_type_complex)) {
            return vr_obj_complex_binary_op(op, lhs_val, 0, rhs_in);
        }
#endif
        if (!vr_obj_get_float_maybe(rhs_in, &rhs_val)) {
            return VR_OBJ_NULL;
        }
    }
    if (op >= VR_BINARY_OP_REVERSE_OR && op <= VR_BINARY_OP_REVERSE_POWER) {
        // Reflected: the float was the right operand.
        vr_float_t t = lhs_val;
        lhs_val = rhs_val;
        rhs_val = t;
        // Maps the code to its plain operator by a fixed offset, which needs both groups of
        // operators in the same order. For 2 - 0.5 handled here, the swap restores 2 on the left
        // and the result is 1.5.
        op -= VR_BINARY_OP_REVERSE_OR - VR_BINARY_OP_OR;
        // Boxed again because the complex power below takes its right operand from rhs_in.
        rhs_in = vr_obj_new_float(rhs_val);
    }
    if (op >= VR_BINARY_OP_INPLACE_OR && op <= VR_BINARY_OP_INPLACE_POWER) {
        op += VR_BINARY_OP_OR - VR_BINARY_OP_INPLACE_OR;
    }
    switch (op) {
        case VR_BINARY_OP_ADD: return vr_obj_new_float(lhs_val + rhs_val);
        case VR_BINARY_OP_SUBTRACT: return vr_obj_new_float(lhs_val - rhs_val);
        case VR_BINARY_OP_MULTIPLY: return vr_obj_new_float(lhs_val * rhs_val);
        case VR_BINARY_OP_TRUE_DIVIDE:
            if (rhs_val == 0.0f) {
                vr_raise_ZeroDivisionError();
            }
            return vr_obj_new_float(lhs_val / rhs_val);
        case VR_BINARY_OP_FLOOR_DIVIDE:
        case VR_BINARY_OP_MODULO:
        case VR_BINARY_OP_DIVMOD: {
            if (rhs_val == 0.0f) {
                vr_raise_ZeroDivisionError();
            }
            if (op == VR_BINARY_OP_MODULO) {
                // Skips the quotient but must keep the same sign rules as vr_obj_float_divmod, or
                // % and divmod would disagree.
                vr_float_t mod = std::fmod(lhs_val, rhs_val);
                if (mod == 0.0f) {
                    mod = std::copysign(0.0f, rhs_val);
                } else if ((mod < 0) != (rhs_val < 0)) {
                    mod += rhs_val;
                }
                return vr_obj_new_float(mod);
            }
            vr_float_t x = lhs_val;
            vr_float_t y = rhs_val;
            vr_obj_float_divmod(&x, &y);
            if (op == VR_BINARY_OP_FLOOR_DIVIDE) {
                return vr_obj_new_float(x);
            }
            vr_obj_t items[2] = {vr_obj_new_float(x), vr_obj_new_float(y)};
            return vr_obj_new_tuple(2, items);
        }
        case VR_BINARY_OP_POWER:
            // An exponent of minus infinity is let through to std::pow, which returns infinity for
            // it.
            if (lhs_val == 0.0f && rhs_val < 0 && std::isfinite(rhs_val)) {
                vr_raise_ZeroDivisionError();
            }
#if VIREO_PY_BUILTINS_COMPLEX
            if (lhs_val < 0 && rhs_val != std::floor(rhs_val) && std::isfinite(rhs_val)) {
                // A negative base to a fractional power has a complex value.
                return vr_obj_complex_binary_op(VR_BINARY_OP_POWER, lhs_val, 0, rhs_in);
            }
#endif
            return vr_obj_new_float(std::pow(lhs_val, rhs_val));
        case VR_BINARY_OP_LESS: return VR_OBJ_NEW_BOOL(lhs_val < rhs_val);
        case VR_BINARY_OP_MORE: return VR_OBJ_NEW_BOOL(lhs_val > rhs_val);
        case VR_BINARY_OP_EQUAL: return VR_OBJ_NEW_BOOL(lhs_val == rhs_val);
        case VR_BINARY_OP_LESS_EQUAL: return VR_OBJ_NEW_BOOL(lhs_val <= rhs_val);
        case VR_BINARY_OP_MORE_EQUAL: return VR_OBJ_NEW_BOOL(lhs_val >= rhs_val);
        default:
            return VR_OBJ_NULL;
    }
}

static void float_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    // kind is ignored, so str and repr give the same text.
    vr_print_float(print, vr_obj_float_get(o_in), 'g', VR_PRINT_FORCE_POINT, '\0', 0, 99);
}

static vr_obj_t float_unary_op(unsigned op, vr_obj_t o_in) {
    vr_float_t val = vr_obj_float_get(o_in);
    switch (op) {
        // Both zeros are false, and NaN is true because it compares unequal to 0.
        case VR_UNARY_OP_BOOL: return VR_OBJ_NEW_BOOL(val != 0);
        case VR_UNARY_OP_HASH: return VR_OBJ_NEW_SMALL_INT(vr_float_hash(val));
        case VR_UNARY_OP_POSITIVE:
        case VR_UNARY_OP_FLOAT_MAYBE: return o_in;
        case VR_UNARY_OP_NEGATIVE: return vr_obj_new_float(-val);
        case VR_UNARY_OP_ABS: return vr_obj_new_float(std::fabs(val));
        default: return VR_OBJ_NULL;
    }
}

static vr_obj_t float_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    return vr_obj_float_binary_op(op, vr_obj_float_get(lhs_in), rhs_in);
}

// float() gives 0.0, a float comes back unchanged, text is parsed as a decimal number and other
// objects go through the general conversion.
static vr_obj_t float_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    vr_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return vr_obj_new_float(0);
    }
    vr_obj_t arg = args[0];
    if (VR_OBJ_IS_FLOAT(arg)) {
        return arg;
    }
    if (vr_obj_is_str_or_bytes(arg)) {
        GET_STR_DATA_LEN(arg, s, l);
        return vr_parse_num_decimal((const char *)s, l, false, false, nullptr);
    }
    return vr_obj_new_float(vr_obj_get_float(arg));
}

// Equality is flagged as not reflexive because NaN differs even from itself, and as reaching other
// types because 2.0 equals 2.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_float, VR_QSTR_float,
    VR_TYPE_FLAG_EQ_NOT_REFLEXIVE | VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | VR_TYPE_FLAG_PRINTS_JSON,
    make_new, float_make_new,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op);
