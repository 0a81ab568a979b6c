// Formatting and scaling of single-precision floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include "py/vrconfig.h"

// Writes f into buf (buf_size > 18, NUL-terminated, never more than buf_size
// bytes) in form fmt ('e', 'f', 'g' or upper case) with prec digits (< 0: 6;
// 99: the shortest text that reads back as the same float). sign is '+', ' '
// or 0 for non-negative values. Returns the length written.
int vr_format_float(vr_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// num * 10^dec_exp, saturating to infinity or zero instead of wrapping the
// exponent field.
vr_float_t vr_decimal_exp(vr_float_t num, int dec_exp);

// The same for an integer mantissa of up to ten digits (exact in double), so
// that parsing rounds once.
vr_float_t vr_decimal_exp_u32(uint32_t num, int dec_exp);
