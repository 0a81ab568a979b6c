// Multiple-precision integers: sign and magnitude over 16-bit digits, least
// significant digit first. Used by the int type for values beyond a small int.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vrconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;
constexpr unsigned MPZ_DIG_SIZE = 16;
constexpr mpz_dbl_dig_t MPZ_DIGIT_MASK = 0xFFFF;

// A digit buffer is always at least this many digits when allocated.
constexpr size_t MPZ_NUM_DIG_FOR_INT = (sizeof(vr_int_t) * 8 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;

struct mpz_t {
    uint32_t neg : 1;
    uint32_t fixed_dig : 1;  // dig is caller storage: never reallocated or freed
    uint32_t alloc : 30;
    // Digits in use, never above alloc (a word is plenty, and on 64-bit hosts
    // it keeps the int record at 24 bytes instead of 32).
    uint32_t len;
    mpz_dig_t *dig;
};

// Initialisation. mpz_init_fixed_from_int uses caller storage of at least
// MPZ_NUM_DIG_FOR_INT digits (the stack temporaries of mixed operations).
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, vr_int_t val);
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, vr_int_t val);
void mpz_deinit(mpz_t *z);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, vr_int_t src);
void mpz_set_from_ll(mpz_t *z, long long i, bool is_signed);
void mpz_set_from_float(mpz_t *z, vr_float_t src);
// Parses digits of base (2..36) from str; stops at the first non-digit and
// returns the number of characters used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// Digits that len characters of base (2..36) can need: each character adds
// at most ceil(log2(base)) bits.
constexpr size_t mpz_str_dig_bound(size_t len, unsigned int base) {
    size_t bits = 1;
    while ((1u << bits) < base) {
        ++bits;
    }
    return (len * bits + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE + 1;
}
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
inline bool mpz_is_neg(const mpz_t *z) { return z->len != 0 && z->neg != 0; }
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);

// dest may alias an operand.
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: quotient toward minus infinity, remainder with the divisor's
// sign. The divisor must not be zero (callers check).
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

vr_int_t mpz_hash(const mpz_t *z);  // low word of the value
[[nodiscard]] bool mpz_as_int_checked(const mpz_t *z, vr_int_t *value);
[[nodiscard]] bool mpz_as_uint_checked(const mpz_t *z, vr_uint_t *value);
[[nodiscard]] bool mpz_as_ll_checked(const mpz_t *z, long long *value);
// Writes len bytes of two's complement; returns whether the value fitted.
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
vr_float_t mpz_as_float(const mpz_t *z);
size_t mpz_bit_length(const mpz_t *z);
// Text in base 2..32 into str (large enough: see vr_int_format_size); returns
// the length written, NUL-terminated.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str);
