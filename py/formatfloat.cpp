// Float formatting for repr, str, % and format().
//
// A stored float keeps 30 significant bits, so decimal digits beyond what is
// needed to read the value back are binary noise. The formatter therefore
// looks for the shortest digit string (at least six digits, or fewer when the
// format asks for fewer) that reads back as the same stored float, and prints
// any further requested digits as zeros: 0.1 prints as 0.1, and with ten
// decimals as 0.1000000000. The digit arithmetic is done in double precision,
// where every float is exact and ten-digit products round correctly.
#include <cmath>

#include "py/formatfloat.h"
#include "py/obj.h"

namespace {

constexpr int MAX_DIGITS = 9;       // enough to single out any float
constexpr int REPR_PREC = 99;       // the shortest round-trip form
constexpr int REPR_EXP_SWITCH = 16; // repr uses the exponent form from 1e16

double pow10_d(int n) {
    static const double table[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (n >= 0 && n <= 22) {
        return table[n];
    }
    if (n < 0 && n >= -22) {
        return 1.0 / table[-n];
    }
    return std::pow(10.0, n);
}

// v * 10^p with as few roundings as the range allows.
double scale10(double v, int p) {
    if (p >= -22 && p <= 22) {
        return p >= 0 ? v * pow10_d(p) : v / pow10_d(-p);
    }
    if (p > 0) {
        return (v * 1e22) * pow10_d(p - 22);
    }
    return (v / 1e22) / pow10_d(-p - 22);
}

// The stored word decides equality: two floats that box to the same word are
// the same value for the user.
bool same_stored(float a, float b) {
    return vr_obj_new_float(a) == vr_obj_new_float(b);
}

// Round half to even of a non-negative double.
uint64_t round_even(double s) {
    double fl = std::floor(s);
    double frac = s - fl;
    uint64_t m = (uint64_t)fl;
    if (frac > 0.5 || (frac == 0.5 && (m & 1))) {
        ++m;
    }
    return m;
}

uint64_t pow10_u(int n) {
    uint64_t r = 1;
    while (n-- > 0) {
        r *= 10;
    }
    return r;
}

// The value of mantissa m (n digits) with the first digit at decimal position e.
float decimal_value(uint64_t m, int n, int e) {
    return (float)scale10((double)m, e - n + 1);
}

struct digits_t {
    uint64_t m;  // n significant digits (m < 10^n), or 0 for zero
    int n;
    int e;       // decimal exponent of the first digit
};

// Best n-digit mantissa for v (> 0) whose first digit is at position e:
// correctly rounded, or a neighbour when only that one reads back as v.
// Sets *exact when the result reads back as v.
digits_t round_digits(float v, int n, int e, bool *exact) {
    double s = scale10((double)v, n - 1 - e);
    uint64_t m = round_even(s);
    digits_t d = {m, n, e};
    if (m >= pow10_u(n)) {
        d.m = m / 10;
        d.e = e + 1;
    }
    if (same_stored(decimal_value(d.m, d.n, d.e), v)) {
        *exact = true;
        return d;
    }
    // Try the neighbour on the side of v.
    digits_t alt = d;
    if (decimal_value(d.m, d.n, d.e) < v) {
        alt.m = d.m + 1;
        if (alt.m >= pow10_u(n)) {
            alt.m /= 10;
            alt.e += 1;
        }
    } else if (d.m > pow10_u(n - 1)) {
        alt.m = d.m - 1;
    }
    if (alt.m != d.m && same_stored(decimal_value(alt.m, alt.n, alt.e), v)) {
        *exact = true;
        return alt;
    }
    *exact = false;
    return d;
}

int decimal_exponent(double v) {
    int e = (int)std::floor(std::log10(v));
    // log10 may be off by one near powers of ten.
    while (e > -60 && pow10_d(e) > v) {
        --e;
    }
    while (e < 60 && pow10_d(e + 1) <= v) {
        ++e;
    }
    return e;
}

// Bounded writer: never writes past the end, always leaves room for the NUL.
struct out_t {
    char *buf;
    size_t size;  // including the NUL
    size_t len;
    void put(char c) {
        if (len + 1 < size) {
            buf[len++] = c;
        }
    }
    void put_n(char c, size_t n) {
        while (n-- > 0) {
            put(c);
        }
    }
};

// Digit k (0 = first) of the mantissa, zeros past the computed digits.
char digit_at(const digits_t &d, int k) {
    if (k < 0 || k >= d.n || d.m == 0) {
        return '0';
    }
    uint64_t v = d.m;
    for (int i = d.n - 1; i > k; --i) {
        v /= 10;
    }
    return (char)('0' + v % 10);
}

// Number of significant digits actually present once trailing zeros go.
int trimmed_len(const digits_t &d) {
    if (d.m == 0) {
        return 1;
    }
    uint64_t v = d.m;
    int n = d.n;
    while (n > 1 && v % 10 == 0) {
        v /= 10;
        --n;
    }
    return n;
}

void put_exponent(out_t &o, int e, bool upper) {
    o.put(upper ? 'E' : 'e');
    o.put(e < 0 ? '-' : '+');
    unsigned ue = (unsigned)(e < 0 ? -e : e);
    char tmp[4];
    int k = 0;
    do {
        tmp[k++] = (char)('0' + ue % 10);
        ue /= 10;
    } while (ue);
    if (k < 2) {
        tmp[k++] = '0';
    }
    while (k > 0) {
        o.put(tmp[--k]);
    }
}

// Exponent form: one digit, then decimals digits after the point.
void put_e_form(out_t &o, const digits_t &d, int decimals, bool upper) {
    o.put(digit_at(d, 0));
    if (decimals > 0) {
        o.put('.');
        for (int k = 1; k <= decimals; ++k) {
            o.put(digit_at(d, k));
        }
    }
    put_exponent(o, d.m == 0 ? 0 : d.e, upper);
}

// Fixed form with the given number of decimals.
void put_f_form(out_t &o, const digits_t &d, int decimals) {
    int e = d.m == 0 ? 0 : d.e;
    if (e < 0) {
        o.put('0');
    } else {
        for (int q = e; q >= 0; --q) {
            o.put(digit_at(d, e - q));
        }
    }
    if (decimals > 0) {
        o.put('.');
        for (int q = -1; q >= -decimals; --q) {
            o.put(e < 0 && q > e ? '0' : digit_at(d, e - q));
        }
    }
}

// Digits of v (> 0) for a request of `want` significant digits: the shortest
// count from min(want, 6) up to min(want, 9) that reads back as v.
digits_t find_digits(float v, int want, int e, bool shortest = false) {
    if (want < 1) {
        want = 1;
    }
    int limit = want < MAX_DIGITS ? want : MAX_DIGITS;
    int n = want < 6 ? want : 6;
    if (shortest && v < 1.17549435e-38f) {
        // Subnormals carry fewer than six digits of precision, so six rounded
        // digits need not be the shortest text: start from one.
        n = 1;
    }
    bool exact = false;
    digits_t d = round_digits(v, n, e, &exact);
    while (!exact && n < limit) {
        ++n;
        d = round_digits(v, n, e, &exact);
    }
    return d;
}

}  // namespace

int vr_format_float(vr_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    out_t o = {buf, buf_size, 0};
    if (buf_size == 0) {
        return 0;
    }
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char lfmt = (char)(upper ? fmt + ('a' - 'A') : fmt);
    if (lfmt != 'e' && lfmt != 'f' && lfmt != 'g') {
        lfmt = 'g';
    }
    if (std::isnan(f)) {
        if (sign) {
            o.put(sign);
        }
        o.put(upper ? 'N' : 'n');
        o.put(upper ? 'A' : 'a');
        o.put(upper ? 'N' : 'n');
        buf[o.len] = '\0';
        return (int)o.len;
    }
    if (std::signbit(f)) {
        o.put('-');
        f = -f;
    } else if (sign) {
        o.put(sign);
    }
    if (std::isinf(f)) {
        o.put(upper ? 'I' : 'i');
        o.put(upper ? 'N' : 'n');
        o.put(upper ? 'F' : 'f');
        buf[o.len] = '\0';
        return (int)o.len;
    }
    bool repr = prec == REPR_PREC && lfmt == 'g';
    if (prec < 0) {
        prec = 6;
    }
    // Room left after the sign; every length check below uses it so that a
    // large precision can never run past the buffer.
    int room = (int)(buf_size - 1 - o.len);
    int e = f == 0.0f ? 0 : decimal_exponent((double)f);

    if (lfmt == 'f') {
        int int_digits = e >= 0 ? e + 2 : 1;  // one spare for a rounding carry
        if (int_digits + 1 + prec > room) {
            // Too wide for the buffer: the exponent form says the same in less.
            lfmt = 'g';
            prec = room - 8 > 1 ? (room - 8 < MAX_DIGITS ? room - 8 : MAX_DIGITS) : 1;
        } else {
            digits_t d = {0, 1, 0};
            if (f != 0.0f) {
                int want = e + 1 + prec;
                if (want >= 1) {
                    d = find_digits(f, want, e);
                } else {
                    // Below half a unit of the last decimal place rounds to zero.
                    double s = scale10((double)f, prec);
                    if (round_even(s) >= 1) {
                        d = {1, 1, -prec};
                    }
                }
            }
            put_f_form(o, d, prec);
            buf[o.len] = '\0';
            return (int)o.len;
        }
    }
    if (lfmt == 'e') {
        if (prec + 8 > room) {
            prec = room - 8 > 0 ? room - 8 : 0;
        }
        digits_t d = {0, 1, 0};
        if (f != 0.0f) {
            d = find_digits(f, prec + 1, e);
        }
        put_e_form(o, d, prec, upper);
        buf[o.len] = '\0';
        return (int)o.len;
    }

    // 'g': significant digits, exponent form for very small or large values,
    // trailing zeros removed.
    int p = repr ? MAX_DIGITS : (prec == 0 ? 1 : prec);
    digits_t d = {0, 1, 0};
    if (f != 0.0f) {
        d = find_digits(f, p, e, repr);
    }
    int ed = d.m == 0 ? 0 : d.e;
    int switch_at = repr ? REPR_EXP_SWITCH : p;
    int sig = trimmed_len(d);
    if (ed < -4 || ed >= switch_at) {
        int decimals = sig - 1;
        if (decimals + 8 > room) {
            decimals = room - 8 > 0 ? room - 8 : 0;
        }
        put_e_form(o, d, decimals, upper);
    } else {
        int decimals = sig - 1 - ed;
        if (decimals < 0) {
            decimals = 0;
        }
        int width = (ed >= 0 ? ed + 1 : 1) + 1 + decimals;
        if (width > room) {
            decimals = room - (ed >= 0 ? ed + 2 : 2);
            if (decimals < 0) {
                decimals = 0;
            }
        }
        put_f_form(o, d, decimals);
    }
    buf[o.len] = '\0';
    return (int)o.len;
}

// num * 10^dec_exp. Computed in double, where num and every power of two are
// exact, so the result is rounded once to single precision; out-of-range
// results become infinity or zero (with num's sign) rather than wrapping.
vr_float_t vr_decimal_exp(vr_float_t num, int dec_exp) {
    if (num == 0.0f || dec_exp == 0 || !std::isfinite(num)) {
        return num;
    }
    if (dec_exp > 400) {
        return std::copysign(INFINITY, num);
    }
    if (dec_exp < -400) {
        return std::copysign(0.0f, num);
    }
    return (vr_float_t)scale10((double)num, dec_exp);
}

vr_float_t vr_decimal_exp_u32(uint32_t num, int dec_exp) {
    if (num == 0) {
        return 0.0f;
    }
    if (dec_exp > 400) {
        return INFINITY;
    }
    if (dec_exp < -400) {
        return 0.0f;
    }
    return (vr_float_t)scale10((double)num, dec_exp);
}
