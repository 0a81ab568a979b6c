// Numbers from text: integer and float literals of the lexer, and the int,
// float and complex constructors. Bad text raises ValueError, or SyntaxError
// located at the lexer's line for source literals.
#include <cmath>

#include "py/parsenum.h"
#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/lexer.h"

namespace {

[[noreturn]] void raise_exc(vr_obj_t exc, vr_lexer_t *lex) {
    if (lex != nullptr && vr_obj_get_type(exc) == &vr_type_ValueError) {
        // A literal in source: report it as a syntax error at the token's line.
        // (Only a freshly made ValueError is changed, never the preallocated
        // exception used when memory runs out.)
        vr_obj_exception_t *e = VR_OBJ_CAST(vr_obj_exception_t, exc);
        e->base.type = &vr_type_SyntaxError;
        vr_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, VR_QSTRnull);
    }
    nlr_jump(VR_OBJ_TO_PTR(exc));
}

inline bool is_ws(char c) {
    return unichar_isspace((unsigned char)c);
}

int digit_value(char c) {
    unsigned u = (unsigned char)c;
    if (u >= '0' && u <= '9') {
        return (int)(u - '0');
    }
    u |= 0x20;
    if (u >= 'a' && u <= 'z') {
        return (int)(u - 'a' + 10);
    }
    return 99;
}

bool match_word(const char *s, const char *top, const char *word) {
    size_t n = strlen(word);
    if ((size_t)(top - s) < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if ((s[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

size_t vr_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        if (c == 'x' && (*base == 0 || *base == 16)) {
            *base = 16;
            return 2;
        }
        if (c == 'o' && (*base == 0 || *base == 8)) {
            *base = 8;
            return 2;
        }
        if (c == 'b' && (*base == 0 || *base == 2)) {
            *base = 2;
            return 2;
        }
    }
    if (*base == 0) {
        // A decimal text with a leading zero may only hold zeros ('00' is 0,
        // '012' is an error): base 1 admits just the digit 0.
        *base = (len >= 2 && str[0] == '0') ? 1 : 10;
    }
    return 0;
}

vr_obj_t vr_parse_num_integer(const char *str, size_t len, int base, vr_lexer_t *lex) {
    const char *top = str + len;
    int orig_base = base;
    if (base != 0) {
        vr_arg_validate_int_range(base, 2, 36, VR_QSTR_base);
    }
    while (str < top && is_ws(*str)) {
        ++str;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }
    str += vr_parse_num_base(str, (size_t)(top - str), &base);
    const char *digits_start = str;
    vr_int_t val = 0;
    bool overflow = false;
    size_t n_digits = 0;
    for (; str < top; ++str) {
        if (*str == '_') {
            continue;
        }
        int d = digit_value(*str);
        if (d >= base) {
            break;
        }
        ++n_digits;
        if (!overflow) {
            // Accumulate as a positive value; the small-int range decides.
            int64_t next = (int64_t)val * base + d;
            if (next > VR_SMALL_INT_MAX + 1LL) {
                overflow = true;
            } else {
                val = (vr_int_t)next;
            }
        }
    }
    const char *digits_end = str;
    while (str < top && is_ws(*str)) {
        ++str;
    }
    if (n_digits == 0 || str != top) {
        vr_obj_t exc = vr_obj_new_exception_msg_varg(&vr_type_ValueError,
            VR_ERROR_TEXT("invalid syntax for integer with base %d"), orig_base);
        raise_exc(exc, lex);
    }
    if (!overflow) {
        return vr_obj_new_int_from_ll(neg ? -(long long)val : (long long)val);
    }
    // Too big for a word: parse the digits again as a big integer, without
    // the separators.
    size_t n = (size_t)(digits_end - digits_start);
    char stack_buf[64];
    char *clean = n <= sizeof(stack_buf) ? stack_buf : (char *)m_malloc_without_collect(n);
    size_t k = 0;
    for (const char *p = digits_start; p < digits_end; ++p) {
        if (*p != '_') {
            clean[k++] = *p;
        }
    }
    const char *cp = clean;
    vr_obj_t result = vr_obj_new_int_from_str_len(&cp, k, neg, (unsigned)base);
    if (clean != stack_buf) {
        m_free(clean);
    }
    return result;
}

namespace {

enum parse_status_t { PARSE_OK, PARSE_ERROR };

// Parses one real number (with optional sign) from [*p, top); leaves *p after
// it. Sets *is_imag when a 'j' suffix follows and imaginary numbers are allowed.
parse_status_t parse_real(const char **p, const char *top, bool allow_imag, vr_float_t *out, bool *is_imag) {
    const char *s = *p;
    bool neg = false;
    *is_imag = false;
    if (s < top && (*s == '+' || *s == '-')) {
        neg = *s == '-';
        ++s;
    }
    vr_float_t value;
    if (match_word(s, top, "infinity")) {
        s += 8;
        value = INFINITY;
    } else if (match_word(s, top, "inf")) {
        s += 3;
        value = INFINITY;
    } else if (match_word(s, top, "nan")) {
        s += 3;
        value = NAN;
    } else {
        // Mantissa digits accumulate while they fit; later significant digits
        // only move the decimal exponent. Zeros are held back until a non-zero
        // digit follows so that trailing zeros never overflow the mantissa.
        uint32_t mant = 0;
        int exp10 = 0;
        int held_zeros = 0;
        bool in_frac = false;
        bool any_digit = false;
        for (; s < top; ++s) {
            char c = *s;
            if (c >= '0' && c <= '9') {
                any_digit = true;
                if (in_frac) {
                    --exp10;
                }
                if (c == '0') {
                    ++held_zeros;
                    continue;
                }
                while (held_zeros > 0) {
                    if (mant <= 429496727u) {
                        mant *= 10;
                    } else {
                        ++exp10;
                    }
                    --held_zeros;
                }
                if (mant <= 429496727u) {
                    mant = mant * 10 + (uint32_t)(c - '0');
                } else {
                    ++exp10;
                }
            } else if (c == '_' && any_digit) {
                continue;
            } else if (c == '.' && !in_frac) {
                in_frac = true;
            } else {
                break;
            }
        }
        // Held-back zeros only scale the value.
        exp10 += held_zeros;
        if (!any_digit) {
            // '', '.', 'e5': no digit at all is never a number.
            return PARSE_ERROR;
        }
        if (s < top && (*s == 'e' || *s == 'E')) {
            ++s;
            bool eneg = false;
            if (s < top && (*s == '+' || *s == '-')) {
                eneg = *s == '-';
                ++s;
            }
            if (s >= top || !(*s >= '0' && *s <= '9')) {
                return PARSE_ERROR;
            }
            int e = 0;
            for (; s < top && ((*s >= '0' && *s <= '9') || *s == '_'); ++s) {
                if (*s == '_') {
                    continue;
                }
                if (e <= 107374180) {
                    e = e * 10 + (*s - '0');
                }
            }
            exp10 += eneg ? -e : e;
        }
        value = vr_decimal_exp_u32(mant, exp10);
    }
    if (allow_imag && s < top && (*s == 'j' || *s == 'J')) {
        ++s;
        *is_imag = true;
    }
    *out = neg ? -value : value;
    *p = s;
    return PARSE_OK;
}

}  // namespace

bool vr_parse_float_maybe(const char *str, size_t len, vr_float_t *out) {
    const char *top = str + len;
    while (str < top && is_ws(*str)) {
        ++str;
    }
    bool is_imag;
    if (parse_real(&str, top, false, out, &is_imag) != PARSE_OK) {
        return false;
    }
    while (str < top && is_ws(*str)) {
        ++str;
    }
    return str == top;
}

vr_obj_t vr_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, vr_lexer_t *lex) {
    const char *top = str + len;
    const char *s = str;
    while (s < top && is_ws(*s)) {
        ++s;
    }
    vr_float_t real = 0;
    vr_float_t imag = 0;
    bool is_imag = false;
    bool ok = true;
    if (force_complex) {
        allow_imag = true;
        // complex('(1+2j)'): one pair of parentheses around the number.
        const char *e = top;
        while (e > s && is_ws(e[-1])) {
            --e;
        }
        if (s < e && *s == '(' && e[-1] == ')') {
            ++s;
            top = e - 1;
            while (s < top && is_ws(*s)) {
                ++s;
            }
        }
        // A lone 'j' (with an optional sign) is the imaginary unit.
        const char *t = s;
        bool neg = false;
        if (t < top && (*t == '+' || *t == '-')) {
            neg = *t == '-';
            ++t;
        }
        if (t < top && (*t == 'j' || *t == 'J')) {
            s = t + 1;
            imag = neg ? -1.0f : 1.0f;
            is_imag = true;
        } else {
            vr_float_t v;
            ok = parse_real(&s, top, true, &v, &is_imag) == PARSE_OK;
            if (ok && is_imag) {
                imag = v;
            } else if (ok) {
                real = v;
                // An optional signed imaginary part: '1+2j', '1-j'.
                if (s < top && (*s == '+' || *s == '-')) {
                    const char *u = s + 1;
                    if (u < top && (*u == 'j' || *u == 'J')) {
                        imag = *s == '-' ? -1.0f : 1.0f;
                        s = u + 1;
                        is_imag = true;
                    } else {
                        ok = parse_real(&s, top, true, &v, &is_imag) == PARSE_OK && is_imag;
                        imag = v;
                    }
                }
            }
        }
    } else {
        vr_float_t v;
        ok = parse_real(&s, top, allow_imag, &v, &is_imag) == PARSE_OK;
        if (is_imag) {
            imag = v;
        } else {
            real = v;
        }
    }
    while (ok && s < top && is_ws(*s)) {
        ++s;
    }
    if (!ok || s != top) {
        vr_obj_t exc = vr_obj_new_exception_msg(&vr_type_ValueError, VR_ERROR_TEXT("invalid syntax for number"));
        raise_exc(exc, lex);
    }
#if VIREO_PY_BUILTINS_COMPLEX
    if (force_complex || is_imag) {
        return vr_obj_new_complex(real, imag);
    }
#endif
    return vr_obj_new_float(real);
}
