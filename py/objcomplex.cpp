// The complex type: two single-precision floats.
#include <cmath>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/vrprint.h"

#if VIREO_PY_BUILTINS_COMPLEX

// Builds, prints and computes with complex numbers, holding each value as a real and an imaginary
// float. Nothing here changes an object once it is filled in, so arithmetic returns new objects
// and an unchanged value can be shared. Operators on a complex object pass through a thin wrapper
// that unpacks it into two floats; the arithmetic routine behind it takes the left operand in that
// unpacked form and converts the right one itself. An operand or operator it cannot handle comes
// back as VR_OBJ_NULL, while a division by zero raises.
vr_obj_t vr_obj_new_complex(vr_float_t real, vr_float_t imag) {
    vr_obj_complex_t *o = vr_obj_malloc(vr_obj_complex_t, &vr_type_complex);
    o->real = real;
    o->imag = imag;
    return VR_OBJ_FROM_PTR(o);
}

// Casts without converting, so self_in must already be a complex object; vr_obj_get_complex is the
// call used here for arguments of other types.
void vr_obj_complex_get(vr_obj_t self_in, vr_float_t *real, vr_float_t *imag) {
    vr_obj_complex_t *o = VR_OBJ_CAST(vr_obj_complex_t, self_in);
    *real = o->real;
    *imag = o->imag;
}

static void complex_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    vr_obj_complex_t *o = VR_OBJ_CAST(vr_obj_complex_t, o_in);
    // Negative zero compares equal to 0, so the sign bit is tested too; without it a real part of
    // -0.0 would vanish from the output.
    if (o->real == 0 && !std::signbit(o->real)) {
        vr_print_float(print, o->imag, 'g', 0, '\0', 0, 99);
        vr_print_str(print, "j");
    } else {
        vr_print_str(print, "(");
        vr_print_float(print, o->real, 'g', 0, '\0', 0, 99);
        // The forced plus sign doubles as the separator between the parts, as in (1+2j); a
        // negative imaginary part brings its own minus.
        vr_print_float(print, o->imag, 'g', VR_PRINT_PLUS_SIGN, '\0', 0, 99);
        vr_print_str(print, "j)");
    }
}

static vr_obj_t complex_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    vr_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return vr_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        // Text is parsed only in the one-argument form; with two arguments both go straight to the
        // numeric conversion below.
        if (vr_obj_is_str(args[0])) {
            GET_STR_DATA_LEN(args[0], s, l);
            return vr_parse_num_decimal((const char *)s, l, true, true, nullptr);
        }
        // The value is immutable, so the same object can be returned instead of a copy.
        if (vr_obj_is_type(args[0], &vr_type_complex)) {
            return args[0];
        }
        vr_float_t re, im;
        vr_obj_get_complex(args[0], &re, &im);
        return vr_obj_new_complex(re, im);
    }
    // complex(a, b) = a + b * 1j, where either part may itself be complex.
    vr_float_t ar, ai, br, bi;
    vr_obj_get_complex(args[0], &ar, &ai);
    vr_obj_get_complex(args[1], &br, &bi);
    // Since b * 1j is -bi + br*1j, the parts cross over: complex(1+2j, 3+4j) gives 1-4 = -3 and
    // 2+3 = 5, that is -3+5j.
    return vr_obj_new_complex(ar - bi, ai + br);
}

static vr_obj_t complex_unary_op(unsigned op, vr_obj_t o_in) {
    vr_obj_complex_t *o = VR_OBJ_CAST(vr_obj_complex_t, o_in);
    switch (op) {
        case VR_UNARY_OP_BOOL: return VR_OBJ_NEW_BOOL(o->real != 0 || o->imag != 0);
        // The multiplier breaks the symmetry of the xor; with a plain xor, 1+2j and 2+1j would
        // always share a hash.
        case VR_UNARY_OP_HASH:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)((vr_uint_t)vr_float_hash(o->real) ^
                ((vr_uint_t)vr_float_hash(o->imag) * 1000003u)));
        case VR_UNARY_OP_POSITIVE:
        case VR_UNARY_OP_COMPLEX_MAYBE: return o_in;
        case VR_UNARY_OP_NEGATIVE: return vr_obj_new_complex(-o->real, -o->imag);
        case VR_UNARY_OP_ABS: return vr_obj_new_float(std::hypot(o->real, o->imag));
        default: return VR_OBJ_NULL;
    }
}

static vr_obj_t complex_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_complex_t *lhs = VR_OBJ_CAST(vr_obj_complex_t, lhs_in);
    return vr_obj_complex_binary_op(op, lhs->real, lhs->imag, rhs_in);
}

// The right operand is converted before the operator is looked at, so an unsuitable operand yields
// VR_OBJ_NULL even for operators that would raise.
vr_obj_t vr_obj_complex_binary_op(unsigned op, vr_float_t lhs_real, vr_float_t lhs_imag, vr_obj_t rhs_in) {
    vr_float_t rhs_real, rhs_imag;
    if (!vr_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return VR_OBJ_NULL;
    }
    // A reflected operator arrives with its operands exchanged: 2 - 1j comes in as left 1j, right
    // 2. Swapping both parts restores the order that subtraction, division and power depend on.
    if (op >= VR_BINARY_OP_REVERSE_OR && op <= VR_BINARY_OP_REVERSE_POWER) {
        vr_float_t t = lhs_real;
        lhs_real = rhs_real;
        rhs_real = t;
        t = lhs_imag;
        lhs_imag = rhs_imag;
        rhs_imag = t;
        op -= VR_BINARY_OP_REVERSE_OR - VR_BINARY_OP_OR;
    }
    // There is no in-place update of a complex value, so += computes like + and hands back a new
    // object.
    if (op >= VR_BINARY_OP_INPLACE_OR && op <= VR_BINARY_OP_INPLACE_POWER) {
        op += VR_BINARY_OP_OR - VR_BINARY_OP_INPLACE_OR;
    }
    switch (op) {
        case VR_BINARY_OP_ADD:
            return vr_obj_new_complex(lhs_real + rhs_real, lhs_imag + rhs_imag);
        case VR_BINARY_OP_SUBTRACT:
            return vr_obj_new_complex(lhs_real - rhs_real, lhs_imag - rhs_imag);
        case VR_BINARY_OP_MULTIPLY:
            return vr_obj_new_complex(lhs_real * rhs_real - lhs_imag * rhs_imag,
                lhs_real * rhs_imag + lhs_imag * rhs_real);
        case VR_BINARY_OP_TRUE_DIVIDE: {
            // A purely real divisor is divided through directly. The general formula would square
            // it, and a tiny single-precision value could underflow to a zero denominator.
            if (rhs_imag == 0) {
                if (rhs_real == 0) {
                    vr_raise_ZeroDivisionError();
                }
                return vr_obj_new_complex(lhs_real / rhs_real, lhs_imag / rhs_real);
            }
            // For a purely imaginary divisor the parts trade places and one changes sign: (1+2j) /
            // 2j is 2/2 = 1 and -1/2, so 1-0.5j.
            if (rhs_real == 0) {
                return vr_obj_new_complex(lhs_imag / rhs_imag, -lhs_real / rhs_imag);
            }
            // Multiply by the conjugate over the squared magnitude.
            vr_float_t d = rhs_real * rhs_real + rhs_imag * rhs_imag;
            // For (1+2j) / (3+4j), d is 25 and the parts are (3+8)/25 = 0.44 and (6-4)/25 = 0.08.
            return vr_obj_new_complex((lhs_real * rhs_real + lhs_imag * rhs_imag) / d,
                (lhs_imag * rhs_real - lhs_real * rhs_imag) / d);
        }
        case VR_BINARY_OP_FLOOR_DIVIDE:
        case VR_BINARY_OP_MODULO:
        case VR_BINARY_OP_DIVMOD:
            vr_raise_TypeError(VR_ERROR_TEXT("can't truncate-divide a complex number"));
        case VR_BINARY_OP_POWER: {
            // Polar form: |z|^w over the angle. 0**0 is 1, 0 to a positive real
            // power is 0, any other power of 0 has no value.
            if (lhs_real == 0 && lhs_imag == 0) {
                if (rhs_imag == 0 && rhs_real == 0) {
                    return vr_obj_new_complex(1, 0);
                }
                if (rhs_imag == 0 && rhs_real > 0) {
                    return vr_obj_new_complex(0, 0);
                }
                vr_raise_ZeroDivisionError();
            }
            // A zero base has been dealt with above, so the logarithm is finite for a finite base.
            // The exponent multiplies ln_r + theta*1j: for 1j ** 2, ln_r is 0 and theta is pi/2,
            // giving x3 = 0 and y3 = pi, hence about -1 with a small rounding error in the
            // imaginary part.
            vr_float_t ln_r = std::log(std::hypot(lhs_real, lhs_imag));
            vr_float_t theta = std::atan2(lhs_imag, lhs_real);
            vr_float_t x3 = rhs_real * ln_r - rhs_imag * theta;
            vr_float_t y3 = rhs_imag * ln_r + rhs_real * theta;
            vr_float_t mag = std::exp(x3);
            return vr_obj_new_complex(mag * std::cos(y3), mag * std::sin(y3));
        }
        case VR_BINARY_OP_EQUAL:
            return VR_OBJ_NEW_BOOL(lhs_real == rhs_real && lhs_imag == rhs_imag);
        default:
            return VR_OBJ_NULL;
    }
}

// Only loads are answered, marked by an empty dest[0]. A name other than real or imag leaves dest
// untouched.
static void complex_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;  // read-only
    }
    vr_obj_complex_t *self = VR_OBJ_CAST(vr_obj_complex_t, self_in);
    if (attr == VR_QSTR_real) {
        dest[0] = vr_obj_new_float(self->real);
    } else if (attr == VR_QSTR_imag) {
        dest[0] = vr_obj_new_float(self->imag);
    }
}

// The equality flags match the operator code: a NaN part makes a value unequal to itself, and the
// right operand may be another numeric type that converts to complex.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_complex, VR_QSTR_complex,
    VR_TYPE_FLAG_EQ_NOT_REFLEXIVE | VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, complex_make_new,
    print, complex_print,
    unary_op, complex_unary_op,
    binary_op, complex_binary_op,
    attr, complex_attr);

#endif
