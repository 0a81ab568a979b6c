// Multiple-precision integer arithmetic on 16-bit digits.
//
// Magnitudes are digit arrays, least significant first, with no zero top digit;
// the sign is kept apart. The mpn_ helpers work on raw arrays, the mpz_ functions
// manage storage and signs. Results are written only into storage owned by the
// destination, which may alias an operand unless a function says otherwise.
#include <cmath>
#include <climits>

#include "py/mpz.h"
#include "py/misc.h"

// Runs background work during very long multiplications; the supervisor defines
// it (weak so that the arithmetic can also be linked on its own).
[[gnu::weak]] void background_callback_run_all(void);

namespace {

constexpr mpz_dbl_dig_t DIG_BASE = 1u << MPZ_DIG_SIZE;

size_t mpn_trim(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        --len;
    }
    return len;
}

int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Two digits as one 32-bit limb, and back. Sums and products below work on
// limbs: 64-bit carries, and 32 x 32 -> 64-bit multiplies (one instruction on
// 64-bit hosts, UMAAL on the board's core), a quarter of the steps of
// digit-by-digit rows.
inline uint32_t ld2(const mpz_dig_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << MPZ_DIG_SIZE); }
inline void st2(mpz_dig_t *p, uint32_t v) {
    p[0] = (mpz_dig_t)v;
    p[1] = (mpz_dig_t)(v >> MPZ_DIG_SIZE);
}

// dest = a + b with alen >= blen; dest has room for alen + 1 digits and may
// alias a or b. Two digits per step while both have them.
size_t mpn_add(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    uint64_t carry = 0;
    size_t i = 0;
    for (; i + 2 <= blen; i += 2) {
        carry += (uint64_t)ld2(a + i) + ld2(b + i);
        st2(dest + i, (uint32_t)carry);
        carry >>= 32;
    }
    for (; i < blen; ++i) {
        carry += (uint64_t)a[i] + b[i];
        dest[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i + 2 <= alen; i += 2) {
        carry += ld2(a + i);
        st2(dest + i, (uint32_t)carry);
        carry >>= 32;
    }
    for (; i < alen; ++i) {
        carry += a[i];
        dest[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry) {
        dest[i++] = (mpz_dig_t)carry;
    }
    return i;
}

// dest = a - b with a >= b; returns the trimmed length. dest may alias a or b.
size_t mpn_sub(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    int64_t borrow = 0;  // 0 or -1 between steps
    size_t i = 0;
    for (; i + 2 <= blen; i += 2) {
        borrow += (int64_t)ld2(a + i) - ld2(b + i);
        st2(dest + i, (uint32_t)borrow);
        borrow >>= 32;  // arithmetic
    }
    for (; i < blen; ++i) {
        borrow += (int64_t)a[i] - b[i];
        dest[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; i + 2 <= alen; i += 2) {
        borrow += ld2(a + i);
        st2(dest + i, (uint32_t)borrow);
        borrow >>= 32;
    }
    for (; i < alen; ++i) {
        borrow += a[i];
        dest[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_trim(dest, alen);
}

// Four digits as one 64-bit limb, and back.
inline uint64_t ld4(const mpz_dig_t *p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
#else
    return (uint64_t)p[0] | ((uint64_t)p[1] << 16) | ((uint64_t)p[2] << 32) | ((uint64_t)p[3] << 48);
#endif
}
inline void st4(mpz_dig_t *p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &v, sizeof(v));
#else
    for (int j = 0; j < 4; ++j) {
        p[j] = (mpz_dig_t)(v >> (16 * j));
    }
#endif
}

// d[0 ..] (+)= a * b, where a has alen digits and b is one limb (two digits,
// or one when it is the top of an odd-length operand). `acc` false writes
// the row instead of adding it (the first row: no zeroing beforehand). Only
// the first `room` digits of d exist; the row's digits beyond them are zero
// (the whole product fits), so they are not stored.
template <bool acc>
inline void mul_row(mpz_dig_t *d, size_t room, const mpz_dig_t *a, size_t alen, uint64_t b) {
    uint64_t carry = 0;
    size_t j = 0;
    for (; j + 2 <= alen; j += 2) {
        // a * b + d + carry <= (2^32-1)^2 + 2 (2^32-1) = 2^64 - 1
        uint64_t t = (uint64_t)ld2(a + j) * b + carry;
        if (acc) {
            t += ld2(d + j);
        }
        st2(d + j, (uint32_t)t);
        carry = t >> 32;
    }
    if (j < alen) {
        // The top digit of an odd-length a: d[j + 1] exists, since a row
        // starts at most blen - 1 digits into a product of alen + blen.
        uint64_t t = (uint64_t)a[j] * b + carry;
        if (acc) {
            t += ld2(d + j);
        }
        st2(d + j, (uint32_t)t);
        carry = t >> 32;
        j += 2;
    }
    if (j < room) {
        d[j] = (mpz_dig_t)carry;
        if (j + 1 < room) {
            d[j + 1] = (mpz_dig_t)(carry >> MPZ_DIG_SIZE);
        }
    }
}

// dest (alen + blen digits, not aliasing a or b) = a * b. Returns the
// trimmed length.
size_t mpn_mul(mpz_dig_t *dest, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    const size_t n = alen + blen;
#if UINTPTR_MAX > 0xFFFFFFFFu
    if (blen == 1) {
        // By one digit (a running product times a small factor): three
        // digits per 64-bit step, (2^48 - 1)(2^16 - 1) + carry < 2^64. Each
        // step loads four digits and drops the top one, so the steps stop
        // while a fourth digit exists; the last few go one at a time.
        const uint64_t m = b[0];
        uint64_t carry = 0;
        size_t j = 0;
        for (; j + 4 <= alen; j += 3) {
            uint64_t t = (ld4(a + j) & 0xFFFFFFFFFFFFull) * m + carry;
            st2(dest + j, (uint32_t)t);
            dest[j + 2] = (mpz_dig_t)(t >> 32);
            carry = t >> 48;
        }
        for (; j < alen; ++j) {
            uint64_t t = (uint64_t)a[j] * m + carry;
            dest[j] = (mpz_dig_t)t;
            carry = t >> MPZ_DIG_SIZE;
        }
        dest[alen] = (mpz_dig_t)carry;
        if (alen > 64 && background_callback_run_all) {
            background_callback_run_all();
        }
        return mpn_trim(dest, n);
    }
#endif
    for (size_t i = 0; i < blen; i += 2) {
        uint64_t bi = i + 1 < blen ? ld2(b + i) : b[i];
        if (i == 0) {
            mul_row<false>(dest, n, a, alen, bi);
        } else {
            mul_row<true>(dest + i, n - i, a, alen, bi);
        }
        // Long products must not starve USB and the other background work.
        if (alen > 64 && background_callback_run_all) {
            background_callback_run_all();
        }
    }
    return mpn_trim(dest, n);
}

#if defined(__SIZEOF_INT128__)
// On hosts with 64 x 64 -> 128-bit multiplies, text conversion divides by the
// largest power of the base below 2^64 (19 decimal digits per sweep), four
// digits (one 64-bit limb) per step, multiplying with a precomputed
// reciprocal instead of dividing (Moller and Granlund, "Improved division by
// invariant integers", 2011, algorithm 4).
typedef unsigned __int128 mpz_u128_t;

// r:u0 / dn for r < dn, dn normalised (top bit set), v its reciprocal;
// returns the quotient word and leaves the remainder in r.
inline uint64_t div_2by1(uint64_t &r, uint64_t u0, uint64_t dn, uint64_t v) {
    mpz_u128_t p = (mpz_u128_t)v * r + ((((mpz_u128_t)(r + 1)) << 64) | u0);
    uint64_t q1 = (uint64_t)(p >> 64);
    uint64_t q0 = (uint64_t)p;
    uint64_t rem = u0 - q1 * dn;
    if (rem > q0) {
        --q1;
        rem += dn;
    }
    if (VR_UNLIKELY(rem >= dn)) {
        ++q1;
        rem -= dn;
    }
    r = rem;
    return q1;
}

// quo = num / d for 1 <= d < 2^64; returns num % d. quo (len digits) may
// alias num: each limb is read before the limb above it is written.
uint64_t mpn_divmod_u64(mpz_dig_t *quo, const mpz_dig_t *num, size_t len, uint64_t d) {
    if (len == 0) {
        return 0;
    }
    // Normalised divisor (top bit set) and its reciprocal
    // v = floor((2^128 - 1) / dn) - 2^64; the numerator is shifted alike.
    unsigned sh = (unsigned)__builtin_clzll(d);
    uint64_t dn = d << sh;
    uint64_t v = (uint64_t)((((mpz_u128_t)~dn) << 64 | ~(uint64_t)0) / dn);
    // The top limb may be partial (1 to 4 digits); all below it are whole.
    size_t k = (len - 1) / 4;
    size_t top_n = len - 4 * k;
    uint64_t cur = 0;
    for (size_t j = top_n; j-- > 0;) {
        cur = (cur << MPZ_DIG_SIZE) | num[4 * k + j];
    }
    uint64_t r = sh ? cur >> (64 - sh) : 0;  // below 2^sh <= dn
    for (;;) {
        uint64_t lower = k ? ld4(num + 4 * (k - 1)) : 0;
        uint64_t u0 = sh ? (cur << sh) | (lower >> (64 - sh)) : cur;
        uint64_t q = div_2by1(r, u0, dn, v);
        if (4 * k + 4 <= len) {
            st4(quo + 4 * k, q);
        } else {
            // The top limb's quotient has no more digits than it has.
            for (size_t j = 0; j < top_n; ++j) {
                quo[4 * k + j] = (mpz_dig_t)(q >> (MPZ_DIG_SIZE * j));
            }
        }
        if (k == 0) {
            break;
        }
        --k;
        cur = lower;
    }
    return r >> sh;
}
#endif

// quo = num / d for a one-digit d > 0; returns the remainder. quo may alias
// num; without with_quo it is not written (a remainder alone is wanted).
template <bool with_quo>
mpz_dbl_dig_t mpn_divmod_1_impl(mpz_dig_t *quo, const mpz_dig_t *num, size_t len, mpz_dbl_dig_t d) {
#if defined(__SIZEOF_INT128__)
    if (d == 1) {
        if (with_quo) {
            memmove(quo, num, len * sizeof(mpz_dig_t));
        }
        return 0;
    }
    // A one-digit divisor needs no normalising: with m = floor((2^64 - 1) / d)
    // + 1 = 2^64 / d + e (0 <= e <= 1), the high word of n * m exceeds n / d by
    // less than n / 2^64, which stays below 1 / d (so the floor is exact) for
    // every step value n < d * 2^(16 k) as long as d^2 * 2^(16 k) <= 2^64: three
    // digits per step for d <= 256 (decimal text, small factors), else two.
    const uint64_t m = UINT64_MAX / d + 1;
    const size_t per = d <= 256 ? 3 : 2;
    uint64_t r = 0;
    size_t i = len;
    while (i % per != 0) {
        --i;
        uint64_t n = (r << MPZ_DIG_SIZE) | num[i];
        uint64_t q = (uint64_t)(((mpz_u128_t)n * m) >> 64);
        r = n - q * d;
        if (with_quo) {
            quo[i] = (mpz_dig_t)q;
        }
    }
    if (per == 3) {
        // The top step composes its three digits; the ones below it load
        // four and drop the top one (a digit already read, inside num).
        bool top = true;
        while (i > 0) {
            i -= 3;
            uint64_t lo = top ? ((uint64_t)num[i + 2] << 32) | ld2(num + i) : ld4(num + i) & 0xFFFFFFFFFFFFull;
            top = false;
            uint64_t n = (r << 48) | lo;
            uint64_t q = (uint64_t)(((mpz_u128_t)n * m) >> 64);
            r = n - q * d;
            if (with_quo) {
                st2(quo + i, (uint32_t)q);
                quo[i + 2] = (mpz_dig_t)(q >> 32);
            }
        }
    } else {
        while (i > 0) {
            i -= 2;
            uint64_t n = (r << 32) | ld2(num + i);
            uint64_t q = (uint64_t)(((mpz_u128_t)n * m) >> 64);
            r = n - q * d;
            if (with_quo) {
                st2(quo + i, (uint32_t)q);
            }
        }
    }
    return (mpz_dbl_dig_t)r;
#else
    // The board's core divides 32 by 32 bits in a few cycles: digit by digit.
    mpz_dbl_dig_t r = 0;
    for (size_t i = len; i-- > 0;) {
        r = (r << MPZ_DIG_SIZE) | num[i];
        if (with_quo) {
            quo[i] = (mpz_dig_t)(r / d);
        }
        r %= d;
    }
    return r;
#endif
}

}  // namespace

// ---- storage ----

static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    if (need <= z->alloc) {
        return;
    }
    // A caller-storage buffer is only ever a source operand or a result known
    // to fit; growing one is a programming error.
    assert(!z->fixed_dig);
    if (need >= (1u << 30)) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t bytes;
    if (vr_mul_overflows(need, sizeof(mpz_dig_t), &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    // Digits hold no pointers: the collector never scans them.
    z->dig = (mpz_dig_t *)(z->dig == nullptr ? m_malloc_without_collect(bytes) : m_realloc(z->dig, bytes));
    z->alloc = (uint32_t)need;
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, vr_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, vr_int_t val) {
    // A word's magnitude is at most two digits, and alloc is at least that.
    vr_uint_t mag = val < 0 ? 0u - (vr_uint_t)val : (vr_uint_t)val;
    z->neg = val < 0;
    z->fixed_dig = 1;
    z->alloc = (uint32_t)alloc;
    z->dig = dig;
    dig[0] = (mpz_dig_t)mag;
    dig[1] = (mpz_dig_t)(mag >> MPZ_DIG_SIZE);
    z->len = mag == 0 ? 0 : (mag >> MPZ_DIG_SIZE) != 0 ? 2 : 1;
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_free(z->dig);
        z->dig = nullptr;
        z->alloc = 0;
    }
}

static mpz_t *mpz_clone(const mpz_t *src, mpz_t *tmp) {
    mpz_init_zero(tmp);
    mpz_set(tmp, src);
    return tmp;
}

// dest = src, moving src's digit buffer into dest when dest owns its
// storage; src is left empty (still valid for mpz_deinit).
static void mpz_take(mpz_t *dest, mpz_t *src) {
    if (dest->fixed_dig || src->fixed_dig || src->dig == nullptr) {
        mpz_set(dest, src);
        return;
    }
    m_free(dest->dig);
    dest->neg = src->neg;
    dest->len = src->len;
    dest->alloc = src->alloc;
    dest->dig = src->dig;
    src->dig = nullptr;
    src->alloc = 0;
    src->len = 0;
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    dest->neg = src->neg;
    dest->len = src->len;
    if (src->len) {
        memmove(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
}

void mpz_set_from_int(mpz_t *z, vr_int_t val) {
    mpz_set_from_ll(z, val, true);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    unsigned long long uval;
    bool neg = is_signed && val < 0;
    uval = neg ? 0ull - (unsigned long long)val : (unsigned long long)val;
    size_t need = uval == 0 ? 0 : (64 - (size_t)__builtin_clzll(uval) + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    mpz_need_dig(z, need);
    z->neg = neg;
    z->len = 0;
    while (uval) {
        z->dig[z->len++] = (mpz_dig_t)uval;
        uval >>= MPZ_DIG_SIZE;
    }
}

void mpz_set_from_float(mpz_t *z, vr_float_t src) {
    z->len = 0;
    z->neg = 0;
    if (!std::isfinite(src)) {
        return;  // callers reject infinities and NaN before getting here
    }
    uint32_t bits;
    memcpy(&bits, &src, sizeof(bits));
    bool neg = bits >> 31;
    int exp = (int)((bits >> 23) & 0xFF);
    uint32_t mant = bits & 0x7FFFFF;
    if (exp == 0) {
        return;  // zero or subnormal: magnitude below 1
    }
    mant |= 0x800000;
    int shift = exp - 127 - 23;  // value = mant * 2^shift
    if (shift < 0) {
        if (-shift >= 24) {
            return;
        }
        mant >>= -shift;
        mpz_set_from_ll(z, mant, false);
    } else {
        mpz_set_from_ll(z, mant, false);
        mpz_shl_inpl(z, z, (size_t)shift);
    }
    z->neg = neg && z->len != 0;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    assert(base >= 2 && base <= 36);
    const char *top = str + len;
    const char *cur = str;
    mpz_need_dig(z, mpz_str_dig_bound(len, base));
    z->len = 0;
    // Digits are gathered into groups whose scale base^k fits 32 bits (nine
    // decimal digits), and each group costs one sweep, two digits per step:
    // z = z * base^k + group.
    bool done = false;
    while (!done && cur < top) {
        uint64_t group = 0;
        uint64_t scale = 1;
        while (cur < top && scale * base <= ((uint64_t)1 << 32)) {
            unsigned c = (unsigned char)*cur;
            unsigned v;
            if (c >= '0' && c <= '9') {
                v = c - '0';
            } else if (c >= 'a' && c <= 'z') {
                v = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'Z') {
                v = c - 'A' + 10;
            } else {
                v = base;
            }
            if (v >= base) {
                done = true;
                break;
            }
            group = group * base + v;
            scale *= base;
            ++cur;
        }
        if (scale == 1) {
            break;
        }
        // (2^32 - 1) scale + carry < 2^64 with scale <= 2^32 and carry < 2^32.
        uint64_t carry = group;
        size_t i = 0;
        for (; i + 2 <= z->len; i += 2) {
            uint64_t t = (uint64_t)ld2(z->dig + i) * scale + carry;
            st2(z->dig + i, (uint32_t)t);
            carry = t >> 32;
        }
        if (i < z->len) {
            uint64_t t = (uint64_t)z->dig[i] * scale + carry;
            z->dig[i] = (mpz_dig_t)t;
            carry = t >> MPZ_DIG_SIZE;
        }
        while (carry) {
            z->dig[z->len++] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
    }
    z->neg = neg && z->len != 0;
    return (size_t)(cur - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    mpz_need_dig(z, (len + 1) / 2);
    z->neg = 0;
    z->len = 0;
    for (size_t i = 0; i < len; i += 2) {
        // Byte k (0 = least significant) of the value.
        auto byte_at = [&](size_t k) -> unsigned {
            return big_endian ? buf[len - 1 - k] : buf[k];
        };
        unsigned d = byte_at(i);
        if (i + 1 < len) {
            d |= byte_at(i + 1) << 8;
        }
        z->dig[z->len++] = (mpz_dig_t)d;
    }
    z->len = mpn_trim(z->dig, z->len);
}

// ---- queries ----

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    bool ln = mpz_is_neg(lhs);
    bool rn = mpz_is_neg(rhs);
    if (ln != rn) {
        return ln ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return ln ? -c : c;
}

vr_int_t mpz_hash(const mpz_t *z) {
    // Folding every digit into the word by 16-bit shifts leaves just the low
    // two digits: only those are read.
    static_assert(sizeof(vr_uint_t) * 8 == 2 * MPZ_DIG_SIZE);
    vr_uint_t val = z->len == 0 ? 0 : z->len == 1 ? z->dig[0] : (vr_uint_t)z->dig[0] | ((vr_uint_t)z->dig[1] << MPZ_DIG_SIZE);
    if (z->neg) {
        val = 0u - val;
    }
    return (vr_int_t)val;
}

bool mpz_as_int_checked(const mpz_t *z, vr_int_t *value) {
    if (z->len > 2) {
        return false;  // the top digit is not zero: at least 2^32
    }
    vr_uint_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        if (val > 0xFFFFu) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    // The magnitude of the most negative word is one more than the largest.
    if (val > (z->neg ? 0x80000000u : 0x7FFFFFFFu)) {
        return false;
    }
    *value = z->neg ? (vr_int_t)(0u - val) : (vr_int_t)val;
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, vr_uint_t *value) {
    if (z->neg && z->len) {
        return false;
    }
    vr_uint_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        if (val > 0xFFFFu) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = val;
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    unsigned long long val = 0;
    for (size_t i = z->len; i-- > 0;) {
        if (val > (ULLONG_MAX >> (MPZ_DIG_SIZE + 1))) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = z->neg ? -(long long)val : (long long)val;
    return true;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    bool neg = mpz_is_neg(z);
    if (neg && !as_signed) {
        memset(buf, 0xFF, len);
        return false;
    }
    uint8_t fill = neg ? 0xFF : 0x00;
    unsigned carry = neg ? 1 : 0;
    size_t nbytes = z->len * 2;
    bool fits = true;
    uint8_t last = 0;
    for (size_t k = 0; k < len || k < nbytes; ++k) {
        unsigned b = 0;
        if (k < nbytes) {
            b = (z->dig[k / 2] >> ((k & 1) * 8)) & 0xFF;
        }
        if (neg) {
            b = (~b & 0xFF) + carry;
            carry = b >> 8;
            b &= 0xFF;
        }
        if (k < len) {
            buf[big_endian ? len - 1 - k : k] = (uint8_t)b;
            last = (uint8_t)b;
        } else if (b != fill) {
            fits = false;
        }
    }
    if (fits && as_signed && len > 0 && ((last >> 7) != (neg ? 1 : 0))) {
        fits = false;
    }
    if (fits && len == 0 && z->len != 0) {
        fits = false;
    }
    return fits;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    unsigned top = z->dig[z->len - 1];
    return (z->len - 1) * MPZ_DIG_SIZE + (32 - (size_t)__builtin_clz(top));
}

// Correctly rounded: the top 40 bits and a sticky bit for the rest go through one
// integer-to-float conversion, then the exponent is applied.
vr_float_t mpz_as_float(const mpz_t *z) {
    size_t bits = mpz_bit_length(z);
    if (bits == 0) {
        return 0.0f;
    }
    if (bits > 129) {
        return z->neg ? -INFINITY : INFINITY;
    }
    uint64_t top = 0;
    size_t shift = bits > 40 ? bits - 40 : 0;
    bool sticky = false;
    for (size_t i = z->len; i-- > 0;) {
        size_t lo = i * MPZ_DIG_SIZE;
        for (int b = MPZ_DIG_SIZE - 1; b >= 0; --b) {
            size_t pos = lo + (size_t)b;
            if (pos >= bits) {
                continue;
            }
            unsigned bit = (z->dig[i] >> b) & 1;
            if (pos >= shift) {
                top |= (uint64_t)bit << (pos - shift);
            } else if (bit) {
                sticky = true;
            }
        }
    }
    int exp = (int)shift;
    if (sticky) {
        // The lowest bit stands for everything below, so ties round correctly.
        top = (top << 1) | 1;
        --exp;
    }
    float f = std::ldexp((float)top, exp);
    return z->neg ? -f : f;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    assert(base >= 2 && base <= 32);
    char *s = str;
    if (z->len == 0) {
        if (prefix) {
            while (*prefix) {
                *s++ = *prefix++;
            }
        }
        *s++ = '0';
        *s = '\0';
        return (size_t)(s - str);
    }
    // Divide a copy of the digits by base repeatedly; digits come out least
    // significant first and the whole text is reversed at the end.
    mpz_dig_t stack_dig[16];
    mpz_dig_t *dig = z->len <= VR_ARRAY_SIZE(stack_dig) ? stack_dig
        : (mpz_dig_t *)m_malloc_without_collect(z->len * sizeof(mpz_dig_t));
    memcpy(dig, z->dig, z->len * sizeof(mpz_dig_t));
    size_t len = z->len;
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    // Each pass divides by the largest power of the base that fits a word
    // (a digit on 32-bit cores), giving that many output digits for one sweep
    // over the number.
#if defined(__SIZEOF_INT128__)
    typedef uint64_t chunk_t;
    const chunk_t chunk_max = UINT64_MAX;
#else
    typedef mpz_dbl_dig_t chunk_t;
    const chunk_t chunk_max = MPZ_DIGIT_MASK;
#endif
    chunk_t chunk = base;
    unsigned chunk_digits = 1;
    while (chunk <= chunk_max / base) {
        chunk *= base;
        ++chunk_digits;
    }
    while (len > 0) {
#if defined(__SIZEOF_INT128__)
        chunk_t rem = mpn_divmod_u64(dig, dig, len, chunk);
#else
        chunk_t rem = mpn_divmod_1_impl<true>(dig, dig, len, chunk);
#endif
        len = mpn_trim(dig, len);
        // The last chunk stops at its top non-zero digit.
        for (unsigned k = 0; k < chunk_digits && (len > 0 || rem > 0); ++k) {
            unsigned d;
            if (base == 10) {
                d = (unsigned)(rem % 10);
                rem /= 10;
            } else {
                d = (unsigned)(rem % base);
                rem /= base;
            }
            if (comma && in_group == group) {
                *s++ = comma;
                in_group = 0;
            }
            *s++ = (char)(d < 10 ? '0' + d : base_char + d - 10);
            ++in_group;
        }
    }
    if (dig != stack_dig) {
        m_free(dig);
    }
    if (prefix) {
        size_t pl = strlen(prefix);
        for (size_t i = pl; i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    for (char *a = str, *b = s - 1; a < b; ++a, --b) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    *s = '\0';
    return (size_t)(s - str);
}

// ---- arithmetic ----

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !z->neg;
}

// ~x == -(x + 1)
void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_dig_t one_dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t one;
    mpz_init_fixed_from_int(&one, one_dig, MPZ_NUM_DIG_FOR_INT, 1);
    mpz_add_inpl(dest, z, &one);
    dest->neg = dest->len != 0 && !dest->neg;
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t dshift = rhs / MPZ_DIG_SIZE;
    unsigned bshift = rhs % MPZ_DIG_SIZE;
    size_t llen = lhs->len;
    bool neg = lhs->neg;
    if (dshift > (SIZE_MAX / 4) || llen + dshift + 1 >= (1u << 30)) {
        m_malloc_fail(SIZE_MAX);
    }
    mpz_need_dig(dest, llen + dshift + 1);
    // Work from the top so that dest may alias lhs.
    mpz_dig_t *d = dest->dig;
    const mpz_dig_t *s = lhs->dig;
    d[llen + dshift] = 0;
    for (size_t i = llen; i-- > 0;) {
        mpz_dbl_dig_t v = (mpz_dbl_dig_t)s[i] << bshift;
        d[i + dshift + 1] |= (mpz_dig_t)(v >> MPZ_DIG_SIZE);
        d[i + dshift] = (mpz_dig_t)v;
    }
    for (size_t i = 0; i < dshift; ++i) {
        d[i] = 0;
    }
    dest->len = mpn_trim(d, llen + dshift + 1);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    size_t dshift = rhs / MPZ_DIG_SIZE;
    unsigned bshift = rhs % MPZ_DIG_SIZE;
    bool neg = mpz_is_neg(lhs);
    if (dshift >= lhs->len) {
        // Everything shifted out: 0, or -1 for a negative number.
        bool was_nonzero = lhs->len != 0;
        mpz_need_dig(dest, 1);
        dest->len = 0;
        dest->neg = 0;
        if (neg && was_nonzero) {
            dest->dig[0] = 1;
            dest->len = 1;
            dest->neg = 1;
        }
        return;
    }
    bool lost = false;
    for (size_t i = 0; i < dshift; ++i) {
        if (lhs->dig[i]) {
            lost = true;
            break;
        }
    }
    if (bshift && (lhs->dig[dshift] & ((1u << bshift) - 1))) {
        lost = true;
    }
    size_t llen = lhs->len;
    size_t nlen = llen - dshift;
    mpz_need_dig(dest, nlen + 1);
    mpz_dig_t *d = dest->dig;
    const mpz_dig_t *s = lhs->dig;
    // Bottom up: reads stay at or ahead of writes, so dest may alias lhs.
    for (size_t i = 0; i < nlen; ++i) {
        mpz_dbl_dig_t v = s[i + dshift];
        if (i + dshift + 1 < llen) {
            v |= (mpz_dbl_dig_t)s[i + dshift + 1] << MPZ_DIG_SIZE;
        }
        d[i] = (mpz_dig_t)(v >> bshift);
    }
    dest->len = mpn_trim(d, nlen);
    dest->neg = neg;
    if (neg && lost) {
        // Round toward minus infinity: the magnitude grows by one.
        size_t i = 0;
        for (; i < dest->len; ++i) {
            if (++d[i] != 0) {
                break;
            }
        }
        if (i == dest->len) {
            d[dest->len++] = 1;
        }
    }
    if (dest->len == 0) {
        dest->neg = 0;
    }
}

static void mpz_add_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool rhs_neg) {
    bool lneg = mpz_is_neg(lhs);
    rhs_neg = rhs->len != 0 && rhs_neg;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        bool tn = lneg;
        lneg = rhs_neg;
        rhs_neg = tn;
    }
    // |lhs| >= |rhs| now.
    size_t llen = lhs->len;
    size_t rlen = rhs->len;
    if (lneg == rhs_neg) {
        mpz_need_dig(dest, llen + 1);
        dest->len = mpn_add(dest->dig, lhs->dig, llen, rhs->dig, rlen);
    } else {
        mpz_need_dig(dest, llen);
        dest->len = mpn_sub(dest->dig, lhs->dig, llen, rhs->dig, rlen);
    }
    dest->neg = lneg && dest->len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, rhs->neg);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, !rhs->neg);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_need_dig(dest, 1);
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    mpz_t ltmp, rtmp;
    mpz_t *lfree = nullptr;
    mpz_t *rfree = nullptr;
    if (lhs == dest) {
        lhs = lfree = mpz_clone(lhs, &ltmp);
        if (rhs == dest) {
            rhs = lhs;
        }
    } else if (rhs == dest) {
        rhs = rfree = mpz_clone(rhs, &rtmp);
    }
    bool neg = lhs->neg != rhs->neg;
    mpz_need_dig(dest, lhs->len + rhs->len);
    // Rows over the shorter operand: fewer rows, longer inner loops.
    if (lhs->len >= rhs->len) {
        dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        dest->len = mpn_mul(dest->dig, rhs->dig, rhs->len, lhs->dig, lhs->len);
    }
    dest->neg = neg && dest->len != 0;
    mpz_deinit(lfree);
    mpz_deinit(rfree);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    assert(!mpz_is_neg(rhs));
    if (lhs->len == 0 && rhs->len != 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // Square-and-multiply over the exponent's bits, low bit first. Each product
    // goes into a spare number whose buffer is then swapped in, so the buffers
    // are reused (grown only while the result grows) instead of cloned.
    mpz_t x, result, spare;
    mpz_init_zero(&x);
    mpz_init_from_int(&result, 1);
    mpz_init_zero(&spare);
    mpz_set(&x, lhs);
    size_t nbits = mpz_bit_length(rhs);
    for (size_t bit = 0; bit < nbits; ++bit) {
        if ((rhs->dig[bit / MPZ_DIG_SIZE] >> (bit % MPZ_DIG_SIZE)) & 1) {
            mpz_mul_inpl(&spare, &result, &x);
            mpz_t t = result;
            result = spare;
            spare = t;
        }
        if (bit + 1 == nbits) {
            break;
        }
        mpz_mul_inpl(&spare, &x, &x);
        mpz_t t = x;
        x = spare;
        spare = t;
    }
    mpz_deinit(&x);
    mpz_deinit(&spare);
    mpz_take(dest, &result);
    mpz_deinit(&result);
}

// Bitwise operations on infinite two's-complement values: each operand's
// digits are converted on the fly (invert and add 1 with a running carry), and
// a negative result is converted back the same way. Reads of digit i happen
// before the write of digit i, so dest may alias either operand.
enum class bitop { AND, OR, XOR };
static void mpz_bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitop op) {
    bool an = mpz_is_neg(lhs);
    bool bn = mpz_is_neg(rhs);
    bool rn = op == bitop::AND ? (an && bn) : op == bitop::OR ? (an || bn) : (an != bn);
    size_t alen = lhs->len;
    size_t blen = rhs->len;
    size_t n = (alen > blen ? alen : blen) + 1;
    const mpz_dig_t *ad = lhs->dig;
    const mpz_dig_t *bd = rhs->dig;
    mpz_t ltmp, rtmp;
    mpz_t *lfree = nullptr;
    mpz_t *rfree = nullptr;
    // Growing dest may move its digits; take copies of aliased operands first.
    if (dest->alloc < n) {
        if (lhs == dest) {
            lfree = mpz_clone(lhs, &ltmp);
            ad = lfree->dig;
        }
        if (rhs == dest) {
            rfree = mpz_clone(rhs, &rtmp);
            bd = rfree->dig;
        }
    }
    mpz_need_dig(dest, n);
    mpz_dig_t *d = dest->dig;
    mpz_dbl_dig_t ac = an, bc = bn, rc = rn;
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t a = i < alen ? ad[i] : 0;
        mpz_dbl_dig_t b = i < blen ? bd[i] : 0;
        if (an) {
            a = (~a & MPZ_DIGIT_MASK) + ac;
            ac = a >> MPZ_DIG_SIZE;
            a &= MPZ_DIGIT_MASK;
        }
        if (bn) {
            b = (~b & MPZ_DIGIT_MASK) + bc;
            bc = b >> MPZ_DIG_SIZE;
            b &= MPZ_DIGIT_MASK;
        }
        mpz_dbl_dig_t r = op == bitop::AND ? (a & b) : op == bitop::OR ? (a | b) : (a ^ b);
        if (rn) {
            r = (~r & MPZ_DIGIT_MASK) + rc;
            rc = r >> MPZ_DIG_SIZE;
            r &= MPZ_DIGIT_MASK;
        }
        d[i] = (mpz_dig_t)r;
    }
    dest->len = mpn_trim(d, n);
    dest->neg = rn && dest->len != 0;
    mpz_deinit(lfree);
    mpz_deinit(rfree);
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitop::AND);
}
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitop::OR);
}
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitop::XOR);
}

// Long division of magnitudes (Knuth's algorithm D). quo gets nlen - dlen + 1
// digits (or is null when only the remainder is wanted), rem gets dlen
// digits; neither may alias the inputs.
static void mpn_divmod(const mpz_dig_t *num, size_t nlen, const mpz_dig_t *den, size_t dlen,
    mpz_dig_t *quo, size_t *qlen, mpz_dig_t *rem, size_t *rlen) {
    if (dlen == 1) {
        mpz_dbl_dig_t r;
        if (quo) {
            r = mpn_divmod_1_impl<true>(quo, num, nlen, den[0]);
            *qlen = mpn_trim(quo, nlen);
        } else {
            r = mpn_divmod_1_impl<false>(nullptr, num, nlen, den[0]);
        }
        rem[0] = (mpz_dig_t)r;
        *rlen = r ? 1 : 0;
        return;
    }
    // Normalise so that the divisor's top digit has its high bit set.
    unsigned s = (unsigned)__builtin_clz((unsigned)den[dlen - 1]) - 16;
    size_t tmp_len = dlen + nlen + 1;
    // Operands of a few words (the usual case) are normalised on the stack.
    mpz_dig_t stack_tmp[48];
    mpz_dig_t *tmp = tmp_len <= VR_ARRAY_SIZE(stack_tmp) ? stack_tmp
        : (mpz_dig_t *)m_malloc_without_collect(tmp_len * sizeof(mpz_dig_t));
    mpz_dig_t *dn = tmp;
    mpz_dig_t *un = tmp + dlen;
    for (size_t i = dlen; i-- > 0;) {
        mpz_dbl_dig_t v = (mpz_dbl_dig_t)den[i] << s;
        if (i > 0) {
            v |= (mpz_dbl_dig_t)den[i - 1] >> (MPZ_DIG_SIZE - s);
        }
        dn[i] = (mpz_dig_t)v;
    }
    un[nlen] = (mpz_dig_t)(s ? ((mpz_dbl_dig_t)num[nlen - 1] >> (MPZ_DIG_SIZE - s)) : 0);
    for (size_t i = nlen; i-- > 0;) {
        mpz_dbl_dig_t v = (mpz_dbl_dig_t)num[i] << s;
        if (i > 0 && s) {
            v |= (mpz_dbl_dig_t)num[i - 1] >> (MPZ_DIG_SIZE - s);
        }
        un[i] = (mpz_dig_t)v;
    }
    for (size_t j = nlen - dlen + 1; j-- > 0;) {
        // Estimate from the top two remainder digits.
        mpz_dbl_dig_t top = ((mpz_dbl_dig_t)un[j + dlen] << MPZ_DIG_SIZE) | un[j + dlen - 1];
        mpz_dbl_dig_t qhat = top / dn[dlen - 1];
        mpz_dbl_dig_t rhat = top % dn[dlen - 1];
        while (qhat >= DIG_BASE ||
            (uint64_t)qhat * dn[dlen - 2] > (((uint64_t)rhat << MPZ_DIG_SIZE) | un[j + dlen - 2])) {
            --qhat;
            rhat += dn[dlen - 1];
            if (rhat >= DIG_BASE) {
                break;
            }
        }
        // Multiply and subtract.
        int64_t borrow = 0;
        for (size_t i = 0; i < dlen; ++i) {
            uint64_t p = (uint64_t)qhat * dn[i];
            int64_t t = (int64_t)un[i + j] - borrow - (int64_t)(p & MPZ_DIGIT_MASK);
            un[i + j] = (mpz_dig_t)t;
            borrow = (int64_t)(p >> MPZ_DIG_SIZE) - (t >> MPZ_DIG_SIZE);
        }
        int64_t t = (int64_t)un[j + dlen] - borrow;
        un[j + dlen] = (mpz_dig_t)t;
        if (t < 0) {
            // Subtracted too much: add the divisor back once.
            --qhat;
            mpz_dbl_dig_t carry = 0;
            for (size_t i = 0; i < dlen; ++i) {
                carry += (mpz_dbl_dig_t)un[i + j] + dn[i];
                un[i + j] = (mpz_dig_t)carry;
                carry >>= MPZ_DIG_SIZE;
            }
            un[j + dlen] = (mpz_dig_t)(un[j + dlen] + carry);
        }
        if (quo) {
            quo[j] = (mpz_dig_t)qhat;
        }
    }
    if (quo) {
        *qlen = mpn_trim(quo, nlen - dlen + 1);
    }
    // Un-normalise the remainder.
    for (size_t i = 0; i < dlen; ++i) {
        mpz_dbl_dig_t v = (mpz_dbl_dig_t)un[i] >> s;
        if (s) {
            v |= ((mpz_dbl_dig_t)un[i + 1] << (MPZ_DIG_SIZE - s)) & MPZ_DIGIT_MASK;
        }
        rem[i] = (mpz_dig_t)v;
    }
    *rlen = mpn_trim(rem, dlen);
    if (tmp != stack_tmp) {
        m_free(tmp);
    }
}

// Where a division result is worked out: straight in the destination when
// that is not an operand (whose digits are still read) and has the room or
// may grow; otherwise in a temporary, on the stack when small.
static mpz_t *divmod_target(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, size_t need, mpz_t *tmp,
    mpz_dig_t *buf, size_t buf_len) {
    if (dest != nullptr && dest != lhs && dest != rhs && (!dest->fixed_dig || dest->alloc >= need) &&
        (dest->dig == nullptr || (dest->dig != lhs->dig && dest->dig != rhs->dig))) {
        return dest;
    }
    if (need <= buf_len) {
        mpz_init_fixed_from_int(tmp, buf, buf_len, 0);
    } else {
        mpz_init_zero(tmp);
    }
    return tmp;
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    assert(rhs->len != 0);
    bool lneg = mpz_is_neg(lhs);
    bool rneg = mpz_is_neg(rhs);
    bool below = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0;
    // With signs that differ the floor correction may add a quotient digit.
    size_t qneed = below ? MPZ_NUM_DIG_FOR_INT : lhs->len - rhs->len + 1 + (lneg != rneg);
    size_t rneed = rhs->len;
    mpz_t qtmp, rtmp;
    mpz_dig_t qbuf[16], rbuf[16];
    // Without a quotient destination (x % y) the quotient digits are never
    // stored anywhere.
    mpz_t *q = dest_quo ? divmod_target(dest_quo, lhs, rhs, qneed, &qtmp, qbuf, VR_ARRAY_SIZE(qbuf)) : nullptr;
    mpz_t *r = divmod_target(dest_rem, lhs, rhs, rneed, &rtmp, rbuf, VR_ARRAY_SIZE(rbuf));
    if (q) {
        mpz_need_dig(q, qneed);
        q->len = 0;
    }
    mpz_need_dig(r, rneed);
    if (below) {
        // |lhs| < |rhs|: quotient 0, remainder lhs.
        mpz_set(r, lhs);
    } else {
        size_t qlen = 0, rlen;
        mpn_divmod(lhs->dig, lhs->len, rhs->dig, rhs->len, q ? q->dig : nullptr, &qlen, r->dig, &rlen);
        if (q) {
            q->len = (uint32_t)qlen;
        }
        r->len = (uint32_t)rlen;
    }
    r->neg = 0;
    // Truncated division gives the remainder the dividend's sign; floor division
    // moves the quotient down by one and the remainder to the divisor's sign.
    if (lneg != rneg && r->len != 0) {
        if (q) {
            mpz_dig_t one_dig[MPZ_NUM_DIG_FOR_INT];
            mpz_t one;
            mpz_init_fixed_from_int(&one, one_dig, MPZ_NUM_DIG_FOR_INT, 1);
            q->neg = 0;
            mpz_add_inpl(q, q, &one);  // magnitude + 1
        }
        mpz_t rabs;
        rabs.neg = 0;
        rabs.fixed_dig = 1;
        rabs.alloc = rhs->alloc;
        rabs.len = rhs->len;
        rabs.dig = rhs->dig;
        mpz_sub_inpl(r, &rabs, r);  // |rhs| - |r|
    }
    r->neg = rneg && r->len != 0;
    // lhs and rhs are not read any more: a result in a temporary can hand
    // over its digits instead of copying them into a second buffer.
    if (q) {
        q->neg = (lneg != rneg) && q->len != 0;
        if (q != dest_quo) {
            mpz_take(dest_quo, q);
            mpz_deinit(q);
        }
    }
    if (r != dest_rem) {
        if (dest_rem) {
            mpz_take(dest_rem, r);
        }
        mpz_deinit(r);
    }
}
