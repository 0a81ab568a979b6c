// The math module: every function works in single precision, the precision of
// the interpreter's floats, through the C library's float functions.
#include <cfloat>
#include <cmath>

#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Each function converts its arguments to float, calls a C float function or works on the bits,
// and wraps the result as an object. Functions without special cases are made by two templates
// from small wrappers, while those that need a domain test, an int result or a tuple are written
// out. Only sqrt and log raise the domain error defined here. The function objects and the globals
// table at the end publish them under their Python names.
[[noreturn]] void math_error() { vr_raise_ValueError(VR_ERROR_TEXT("math domain error")); }

inline vr_float_t arg_float(vr_obj_t x) { return (vr_float_t)vr_obj_get_float(x); }
inline vr_obj_t new_float(float f) { return vr_obj_new_float(f); }

// One-argument and two-argument functions that need no domain test.
template <float (*F)(float)>
vr_obj_t math_fun_1(vr_obj_t x) {
    return new_float(F(arg_float(x)));
}
// The arguments keep their order, so atan2(y, x) reaches atan2f with y first.
template <float (*F)(float, float)>
vr_obj_t math_fun_2(vr_obj_t x, vr_obj_t y) {
    return new_float(F(arg_float(x), arg_float(y)));
}

// These wrappers give each C function one plain float signature, so that it can serve as a
// template argument without overloads or library macros getting in the way.
float f_exp(float x) { return expf(x); }
float f_cos(float x) { return cosf(x); }
float f_sin(float x) { return sinf(x); }
float f_tan(float x) { return tanf(x); }
float f_acos(float x) { return acosf(x); }
float f_asin(float x) { return asinf(x); }
float f_atan(float x) { return atanf(x); }
float f_pow(float x, float y) { return powf(x, y); }
float f_atan2(float y, float x) { return atan2f(y, x); }
// The result takes the sign of x, as in C: fmod(-7, 3) gives -1, whereas Python's % operator gives
// 2.
float f_fmod(float x, float y) { return fmodf(x, y); }
// The factor is pi / 180, so 180 degrees gives about 3.14159.
float f_radians(float x) { return x * 0.017453292f; }
// The factor is 180 / pi, so 3.14159 radians gives about 180 degrees.
float f_degrees(float x) { return x * 57.295776f; }

// Sign handling on the bits, so that -0.0 and NaNs keep or take signs exactly.
float f_fabs(float x) { return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, x) & 0x7FFFFFFFu); }
float f_copysign(float x, float y) {
    uint32_t bx = __builtin_bit_cast(uint32_t, x) & 0x7FFFFFFFu;
    uint32_t by = __builtin_bit_cast(uint32_t, y) & 0x80000000u;
    return __builtin_bit_cast(float, bx | by);
}

// The test is false for NaN and for -0.0, so both go on to sqrtf, which returns them unchanged.
vr_obj_t math_sqrt(vr_obj_t x_in) {
    float x = arg_float(x_in);
    if (x < 0.0f) {
        math_error();
    }
    return new_float(sqrtf(x));
}

// Gives the natural logarithm, or with a second argument the logarithm to that base by dividing
// two natural ones: log(8, 2) is about 2.0794 / 0.6931 = 3. Zero is rejected along with negative
// numbers. A NaN passes the tests and comes out as NaN.
vr_obj_t math_log(size_t n_args, const vr_obj_t *args) {
    float x = arg_float(args[0]);
    if (x <= 0.0f) {
        math_error();
    }
    float l = logf(x);
    if (n_args == 2) {
        float base = arg_float(args[1]);
        // Base 1 is excluded because its logarithm is 0 and would be the divisor below.
        if (base <= 0.0f || base == 1.0f) {
            math_error();
        }
        l /= logf(base);
    }
    return new_float(l);
}

// ceil, floor and trunc give ints (OverflowError for infinities, ValueError for NaN).
vr_obj_t math_ceil(vr_obj_t x) { return vr_obj_new_int_from_float(ceilf(arg_float(x))); }
// Rounds towards minus infinity, so -2.5 gives -3.
vr_obj_t math_floor(vr_obj_t x) { return vr_obj_new_int_from_float(floorf(arg_float(x))); }
// Rounds towards zero, so -2.5 gives -2.
vr_obj_t math_trunc(vr_obj_t x) { return vr_obj_new_int_from_float(truncf(arg_float(x))); }

// Splits x into a mantissa and a power of two with x = m * 2^e, where the size of m is at least
// 0.5 and below 1. For 8.0 the result is (0.5, 4); zero gives (0.0, 0).
vr_obj_t math_frexp(vr_obj_t x) {
    int e = 0;
    float m = frexpf(arg_float(x), &e);
    vr_obj_t items[2] = {new_float(m), VR_OBJ_NEW_SMALL_INT(e)};
    return vr_obj_new_tuple(2, items);
}

// The inverse of frexp: ldexp(0.5, 4) gives 8.0. It scales the exponent directly, and a result too
// large for a float becomes infinity without an exception.
vr_obj_t math_ldexp(vr_obj_t x, vr_obj_t e) {
    return new_float(scalbnf(arg_float(x), (int)vr_obj_get_int(e)));
}

// The fractional part comes first in the tuple, and both parts carry the sign of x: -3.25 gives
// (-0.25, -3.0).
vr_obj_t math_modf(vr_obj_t x) {
    float ip = 0.0f;
    float fp = modff(arg_float(x), &ip);
    vr_obj_t items[2] = {new_float(fp), new_float(ip)};
    return vr_obj_new_tuple(2, items);
}

// Classification by magnitude against the largest finite float (NaN compares false).
vr_obj_t math_isfinite(vr_obj_t x) { return VR_OBJ_NEW_BOOL(f_fabs(arg_float(x)) <= FLT_MAX); }
// Taking the magnitude first lets one comparison cover both infinities.
vr_obj_t math_isinf(vr_obj_t x) { return VR_OBJ_NEW_BOOL(f_fabs(arg_float(x)) > FLT_MAX); }
vr_obj_t math_isnan(vr_obj_t x) {
    float f = arg_float(x);
    // NaN is the one float value that differs from itself.
    return VR_OBJ_NEW_BOOL(f != f);
}

VR_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);
VR_DEFINE_CONST_FUN_OBJ_2(math_pow_obj, math_fun_2<f_pow>);
VR_DEFINE_CONST_FUN_OBJ_1(math_exp_obj, math_fun_1<f_exp>);
// The bounds of 1 and 2 matter to math_log, which reads args[0] without checking and args[1] only
// when the count is 2.
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);
VR_DEFINE_CONST_FUN_OBJ_1(math_cos_obj, math_fun_1<f_cos>);
VR_DEFINE_CONST_FUN_OBJ_1(math_sin_obj, math_fun_1<f_sin>);
VR_DEFINE_CONST_FUN_OBJ_1(math_tan_obj, math_fun_1<f_tan>);
VR_DEFINE_CONST_FUN_OBJ_1(math_acos_obj, math_fun_1<f_acos>);
VR_DEFINE_CONST_FUN_OBJ_1(math_asin_obj, math_fun_1<f_asin>);
VR_DEFINE_CONST_FUN_OBJ_1(math_atan_obj, math_fun_1<f_atan>);
VR_DEFINE_CONST_FUN_OBJ_2(math_atan2_obj, math_fun_2<f_atan2>);
VR_DEFINE_CONST_FUN_OBJ_1(math_ceil_obj, math_ceil);
VR_DEFINE_CONST_FUN_OBJ_2(math_copysign_obj, math_fun_2<f_copysign>);
VR_DEFINE_CONST_FUN_OBJ_1(math_fabs_obj, math_fun_1<f_fabs>);
VR_DEFINE_CONST_FUN_OBJ_1(math_floor_obj, math_floor);
VR_DEFINE_CONST_FUN_OBJ_2(math_fmod_obj, math_fun_2<f_fmod>);
VR_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);
VR_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);
VR_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);
VR_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);
VR_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);
VR_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);
VR_DEFINE_CONST_FUN_OBJ_1(math_trunc_obj, math_trunc);
VR_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_fun_1<f_radians>);
VR_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_fun_1<f_degrees>);

// The constants e and pi are stored as float objects, rounded to single precision like the results
// of the functions.
const vr_rom_map_elem_t math_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_math)},
    {VR_ROM_QSTR(VR_QSTR_e), vr_obj_new_float(2.7182818f)},
    {VR_ROM_QSTR(VR_QSTR_pi), vr_obj_new_float(3.14159265f)},
    {VR_ROM_QSTR(VR_QSTR_sqrt), VR_ROM_PTR(&math_sqrt_obj)},
    {VR_ROM_QSTR(VR_QSTR_pow), VR_ROM_PTR(&math_pow_obj)},
    {VR_ROM_QSTR(VR_QSTR_exp), VR_ROM_PTR(&math_exp_obj)},
    {VR_ROM_QSTR(VR_QSTR_log), VR_ROM_PTR(&math_log_obj)},
    {VR_ROM_QSTR(VR_QSTR_cos), VR_ROM_PTR(&math_cos_obj)},
    {VR_ROM_QSTR(VR_QSTR_sin), VR_ROM_PTR(&math_sin_obj)},
    {VR_ROM_QSTR(VR_QSTR_tan), VR_ROM_PTR(&math_tan_obj)},
    {VR_ROM_QSTR(VR_QSTR_acos), VR_ROM_PTR(&math_acos_obj)},
    {VR_ROM_QSTR(VR_QSTR_asin), VR_ROM_PTR(&math_asin_obj)},
    {VR_ROM_QSTR(VR_QSTR_atan), VR_ROM_PTR(&math_atan_obj)},
    {VR_ROM_QSTR(VR_QSTR_atan2), VR_ROM_PTR(&math_atan2_obj)},
    {VR_ROM_QSTR(VR_QSTR_ceil), VR_ROM_PTR(&math_ceil_obj)},
    {VR_ROM_QSTR(VR_QSTR_copysign), VR_ROM_PTR(&math_copysign_obj)},
    {VR_ROM_QSTR(VR_QSTR_fabs), VR_ROM_PTR(&math_fabs_obj)},
    {VR_ROM_QSTR(VR_QSTR_floor), VR_ROM_PTR(&math_floor_obj)},
    {VR_ROM_QSTR(VR_QSTR_fmod), VR_ROM_PTR(&math_fmod_obj)},
    {VR_ROM_QSTR(VR_QSTR_frexp), VR_ROM_PTR(&math_frexp_obj)},
    {VR_ROM_QSTR(VR_QSTR_ldexp), VR_ROM_PTR(&math_ldexp_obj)},
    {VR_ROM_QSTR(VR_QSTR_modf), VR_ROM_PTR(&math_modf_obj)},
    {VR_ROM_QSTR(VR_QSTR_isfinite), VR_ROM_PTR(&math_isfinite_obj)},
    {VR_ROM_QSTR(VR_QSTR_isinf), VR_ROM_PTR(&math_isinf_obj)},
    {VR_ROM_QSTR(VR_QSTR_isnan), VR_ROM_PTR(&math_isnan_obj)},
    {VR_ROM_QSTR(VR_QSTR_trunc), VR_ROM_PTR(&math_trunc_obj)},
    {VR_ROM_QSTR(VR_QSTR_radians), VR_ROM_PTR(&math_radians_obj)},
    {VR_ROM_QSTR(VR_QSTR_degrees), VR_ROM_PTR(&math_degrees_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(math_globals, math_globals_table);

const vr_obj_module_t vr_module_math = {{&vr_type_module}, (vr_obj_dict_t *)&math_globals};
