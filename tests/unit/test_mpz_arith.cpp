// Multiple-precision arithmetic checked against 128-bit host integers, with
// random operands of up to 120 bits (several 16-bit digits, so carries,
// borrows and the long-division correction steps are all exercised).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "objmodel_heap.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// The reference type. Operands are sized so that host results fit its 127 value bits: 60-bit
// factors give products of at most 120 bits, and a 60-bit value shifted left by at most 65 stays
// within 125. Widening the operands or shifts below would overflow the reference itself.
typedef __int128 i128;
typedef unsigned __int128 u128;

// Loads a magnitude and then the sign, since mpz_set_from_bytes is given plain unsigned bytes.
// Negation happens in the unsigned type because the most negative i128, which the infinity check
// below passes in, has no positive counterpart. The length test keeps zero, which has no digits,
// from carrying a sign.
void set_i128(mpz_t *z, i128 v) {
    bool neg = v < 0;
    u128 mag = neg ? (u128)0 - (u128)v : (u128)v;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = (uint8_t)(mag >> (8 * i));
    }
    mpz_set_from_bytes(z, false, 16, bytes);
    z->neg = neg && z->len != 0;
}

// Rebuilds the value from its 16-bit digits, most significant first: digits {5, 1} give (1 << 16)
// | 5 = 65541. Digits beyond 128 bits would be shifted out unnoticed, so longer numbers have to be
// compared through get_digits.
i128 get_i128(const mpz_t *z) {
    u128 mag = 0;
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << 16) | z->dig[i];
    }
    return z->neg ? -(i128)mag : (i128)mag;
}

// Decimal text for failure messages, as streams have no operator for 128-bit integers. Digits come
// out lowest first and are inserted at the front.
std::string i128_str(i128 v) {
    if (v == 0) {
        return "0";
    }
    bool neg = v < 0;
    u128 m = neg ? (u128)0 - (u128)v : (u128)v;
    std::string s;
    while (m) {
        s.insert(s.begin(), (char)('0' + (int)(m % 10)));
        m /= 10;
    }
    return neg ? "-" + s : s;
}

// C++ division truncates toward zero while Python's rounds down, so an inexact quotient of
// operands with different signs is one too high: -7 / 2 gives -3 here and is lowered to -4. b must
// not be zero.
i128 floor_div(i128 a, i128 b) {
    i128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// The companion of floor_div: a nonzero remainder takes the divisor's sign, so -7 mod 2 goes from
// -1 to 1 and 7 mod -2 from 1 to -1. This keeps a == b * floor_div(a, b) + floor_mod(a, b).
i128 floor_mod(i128 a, i128 b) {
    i128 r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

// A random value of up to `bits` bits, either sign, biased toward edge digits.
i128 rnd(std::mt19937_64 &g, int bits) {
    // The width is drawn first, from 1 to bits, so short operands turn up as often as long ones.
    // Plain masked draws would nearly all be close to full length.
    int n = (int)(g() % (uint64_t)bits) + 1;
    u128 m = ((u128)g() << 64) | g();
    // A shift by the full 128 bits would be undefined, hence the guard.
    if (n < 128) {
        m &= (((u128)1) << n) - 1;
    }
    // Filling the low digit can widen a narrow draw to 16 bits, so the stated limit holds for
    // widths of 16 and up. Clearing it turns draws of 16 bits or fewer into zero, which is how
    // zero operands arise.
    switch (g() % 8) {
        case 0: m |= 0xFFFF; break;                 // all-ones low digit
        case 1: m &= ~(u128)0xFFFF; break;           // zero low digit
        default: break;
    }
    i128 v = (i128)m;
    return (g() & 1) ? -v : v;
}

// Numbers reused from one iteration to the next, so results are written over digits left by
// earlier ones of other lengths and signs. A result that failed to reset its length or sign would
// show up as a mismatch.
struct mpz_fixture {
    mpz_t a, b, r, q;
    mpz_fixture() {
        mpz_init_zero(&a);
        mpz_init_zero(&b);
        mpz_init_zero(&r);
        mpz_init_zero(&q);
    }
};

}  // namespace

TEST(Mpz, RandomArithmeticAgainstWideIntegers) {
    // The ASSERT macros leave the enclosing function with a plain return, so they end this lambda,
    // which has to return void.
    board_run([] {
        heap_session s(256 * 1024);
        std::mt19937_64 g(12345);
        mpz_fixture f;
        for (int iter = 0; iter < 3000; ++iter) {
            i128 x = rnd(g, 60);
            i128 y = rnd(g, 60);
            set_i128(&f.a, x);
            set_i128(&f.b, y);
            // Checks the two conversion helpers against each other first, so that a later mismatch
            // points at the arithmetic. The operands then stay loaded through the checks up to the
            // division, which also shows that the operations leave their inputs unchanged.
            ASSERT_EQ(get_i128(&f.a), x);
            mpz_add_inpl(&f.r, &f.a, &f.b);
            ASSERT_EQ(get_i128(&f.r), x + y) << i128_str(x) << " + " << i128_str(y);
            mpz_sub_inpl(&f.r, &f.a, &f.b);
            ASSERT_EQ(get_i128(&f.r), x - y) << i128_str(x) << " - " << i128_str(y);
            mpz_mul_inpl(&f.r, &f.a, &f.b);
            ASSERT_EQ(get_i128(&f.r), x * y) << i128_str(x) << " * " << i128_str(y);
            // The result is compared with exactly -1, 0 or 1, so a comparison returning some other
            // negative or positive number would fail.
            ASSERT_EQ(mpz_cmp(&f.a, &f.b), x < y ? -1 : x > y ? 1 : 0);
            // The number is stored as sign and magnitude, but bitwise operators must act as if on
            // endless two's complement, as the host does: -6 & 3 is 2, not the 2 & 3 of the bare
            // magnitudes' low bits by chance but from ...11010 & 00011.
            mpz_and_inpl(&f.r, &f.a, &f.b);
            ASSERT_EQ(get_i128(&f.r), x & y) << i128_str(x) << " & " << i128_str(y);
            mpz_or_inpl(&f.r, &f.a, &f.b);
            ASSERT_EQ(get_i128(&f.r), x | y) << i128_str(x) << " | " << i128_str(y);
            mpz_xor_inpl(&f.r, &f.a, &f.b);
            ASSERT_EQ(get_i128(&f.r), x ^ y) << i128_str(x) << " ^ " << i128_str(y);
            mpz_not_inpl(&f.r, &f.a);
            ASSERT_EQ(get_i128(&f.r), ~x);
            // Zero divisors do occur in the random stream and have no quotient to compare.
            if (y != 0) {
                // Dividends up to 120 bits against divisors of any size.
                i128 big = rnd(g, 120);
                set_i128(&f.a, big);
                mpz_divmod_inpl(&f.q, &f.r, &f.a, &f.b);
                ASSERT_EQ(get_i128(&f.q), floor_div(big, y)) << i128_str(big) << " // " << i128_str(y);
                ASSERT_EQ(get_i128(&f.r), floor_mod(big, y)) << i128_str(big) << " % " << i128_str(y);
            }
            // Counts from 0 to 65 cover no shift, whole-digit shifts such as 16 and 64, and right
            // shifts past the end of x, which must leave 0 or -1.
            unsigned sh = (unsigned)(g() % 66);
            // The division above may have replaced a with the long dividend, so x is loaded again.
            set_i128(&f.a, x);
            mpz_shl_inpl(&f.r, &f.a, sh);
            // The reference multiplies by a power of two because left-shifting a negative host
            // integer was undefined before C++20.
            ASSERT_EQ(get_i128(&f.r), x * ((i128)1 << sh)) << i128_str(x) << " << " << sh;
            mpz_shr_inpl(&f.r, &f.a, sh);
            ASSERT_EQ(get_i128(&f.r), x >> sh) << i128_str(x) << " >> " << sh;  // floor, like Python
        }
    });
}

// The destination is also one or both operands here, so an operation that stored result digits
// before it had finished reading its inputs would give a wrong value.
TEST(Mpz, InPlaceAliasing) {
    board_run([] {
        heap_session s(64 * 1024);
        mpz_fixture f;
        i128 x = (i128)0x123456789ABCDEFLL;
        set_i128(&f.a, x);
        mpz_mul_inpl(&f.a, &f.a, &f.a);
        EXPECT_EQ(get_i128(&f.a), x * x);
        set_i128(&f.a, -x);
        mpz_add_inpl(&f.a, &f.a, &f.a);
        EXPECT_EQ(get_i128(&f.a), -2 * x);
        set_i128(&f.a, -x);
        mpz_shl_inpl(&f.a, &f.a, 37);
        EXPECT_EQ(get_i128(&f.a), -x * ((i128)1 << 37));
        mpz_shr_inpl(&f.a, &f.a, 50);
        // The shifts together divide -x by 2^13. The low 13 bits of x are not zero, so rounding
        // down lands one further from zero than dropping bits from the magnitude would.
        EXPECT_EQ(get_i128(&f.a), (-x * ((i128)1 << 37)) >> 50);
        set_i128(&f.a, x);
        set_i128(&f.b, -7);
        // Here the destination is the second operand, and the signs differ.
        mpz_xor_inpl(&f.b, &f.a, &f.b);
        EXPECT_EQ(get_i128(&f.b), x ^ -7);
    });
}

TEST(Mpz, TextInEveryBase) {
    board_run([] {
        heap_session s(64 * 1024);
        mpz_fixture f;
        char buf[200];
        struct {
            const char *text;
            unsigned base;
            const char *canonical;  // as printed back in that base
        } cases[] = {
            {"0", 10, "0"},
            {"123456789012345678901234567890", 10, "123456789012345678901234567890"},
            {"ffffffffffffffffffff", 16, "ffffffffffffffffffff"},
            {"FFFF0000FFFF", 16, "ffff0000ffff"},
            {"1010101010101010101010101010101010101", 2, "1010101010101010101010101010101010101"},
            {"777777777777777777777", 8, "777777777777777777777"},
            {"zzzzzzzzzzzz", 36, nullptr},
            {"12x34", 10, "12"},  // stops at the first non-digit
        };
        for (auto &c : cases) {
            // Returns how many characters were consumed. The flag before the base makes the value
            // negative, as the "1234567" case below shows.
            size_t used = mpz_set_from_str(&f.a, c.text, strlen(c.text), false, c.base);
            // A null canonical text marks a row where only the consumed length is checked, with no
            // printing back.
            if (c.canonical == nullptr) {
                EXPECT_EQ(used, strlen(c.text));
                continue;
            }
            if (c.base <= 32) {
                mpz_as_str_inpl(&f.a, c.base, nullptr, 'a', 0, buf);
                EXPECT_STREQ(buf, c.canonical) << c.text;
            }
        }
        mpz_set_from_str(&f.a, "1234567", 7, true, 10);
        // The separator goes between groups of three digits in base 10, and of four in base 16 as
        // in the next case. The letter argument selects the case of digits above 9 but leaves the
        // prefix alone.
        mpz_as_str_inpl(&f.a, 10, nullptr, 'a', ',', buf);
        EXPECT_STREQ(buf, "-1,234,567");
        mpz_set_from_str(&f.a, "deadbeef", 8, false, 16);
        mpz_as_str_inpl(&f.a, 16, "0x", 'A', '_', buf);
        EXPECT_STREQ(buf, "0xDEAD_BEEF");
        mpz_set_from_int(&f.a, 0);
        // Zero has no stored digits, yet one "0" must still follow the prefix.
        mpz_as_str_inpl(&f.a, 16, "0x", 'a', 0, buf);
        EXPECT_STREQ(buf, "0x0");
    });
}

TEST(Mpz, WordConversionsAndBytes) {
    board_run([] {
        heap_session s(64 * 1024);
        mpz_fixture f;
        vr_int_t v;
        // Exactly the magnitudes up to 2^31 - 1 convert to a machine word.
        set_i128(&f.a, 0x7FFFFFFF);
        EXPECT_TRUE(mpz_as_int_checked(&f.a, &v));
        EXPECT_EQ(v, 0x7FFFFFFF);
        set_i128(&f.a, -0x7FFFFFFF);
        EXPECT_TRUE(mpz_as_int_checked(&f.a, &v));
        EXPECT_EQ(v, -0x7FFFFFFF);
        set_i128(&f.a, 0x80000000LL);
        EXPECT_FALSE(mpz_as_int_checked(&f.a, &v));
        // The hash keeps the low word, negated for negative numbers.
        set_i128(&f.a, ((i128)1 << 70) + 5);
        // 2^70 lies wholly above the low word, so only the 5 is left.
        EXPECT_EQ(mpz_hash(&f.a), 5);
        set_i128(&f.a, -(((i128)1 << 70) + 5));
        EXPECT_EQ(mpz_hash(&f.a), -5);

        uint8_t out[4];
        set_i128(&f.a, -1);
        // The third argument asks for a signed encoding: -1 fills both bytes with sign bits. The
        // function reports false when the value does not fit, so one byte takes 255 unsigned but
        // not signed, and -128 but not -129.
        EXPECT_TRUE(mpz_as_bytes(&f.a, true, true, 2, out));
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_EQ(out[1], 0xFF);
        set_i128(&f.a, 255);
        EXPECT_TRUE(mpz_as_bytes(&f.a, false, false, 1, out));
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_FALSE(mpz_as_bytes(&f.a, false, true, 1, out));  // sign bit would be set
        set_i128(&f.a, 256);
        EXPECT_FALSE(mpz_as_bytes(&f.a, true, false, 1, out));
        set_i128(&f.a, -128);
        EXPECT_TRUE(mpz_as_bytes(&f.a, true, true, 1, out));
        EXPECT_EQ(out[0], 0x80);
        set_i128(&f.a, -129);
        EXPECT_FALSE(mpz_as_bytes(&f.a, true, true, 1, out));
        // The same bytes are read in both orders: true takes the first byte as the most
        // significant, false as the least. The odd count leaves the top 16-bit digit half filled.
        const uint8_t be[] = {0x01, 0x02, 0x03, 0x04, 0x05};
        mpz_set_from_bytes(&f.a, true, 5, be);
        EXPECT_EQ(get_i128(&f.a), (i128)0x0102030405LL);
        mpz_set_from_bytes(&f.a, false, 5, be);
        EXPECT_EQ(get_i128(&f.a), (i128)0x0504030201LL);
    });
}

TEST(Mpz, FloatConversionsRoundCorrectly) {
    board_run([] {
        heap_session s(64 * 1024);
        mpz_fixture f;
        struct {
            i128 value;
            float expect;
        } cases[] = {
            {0, 0.0f},
            {16777217, 16777216.0f},  // tie: rounds to even (down)
            {16777219, 16777220.0f},  // tie: rounds to even (up)
            {((i128)1 << 40) + 1, 1099511627776.0f},
            // 2^64 + 2^40 is a tie between 2^64 and 2^64 + 2^41: even wins.
            {(((i128)1 << 24) + 1) << 40, 18446744073709551616.0f},
            {-(i128)123456789, -123456792.0f},
        };
        // Floats are compared exactly, because a result one step off is precisely the error looked
        // for. In the last row neighbouring floats are 8 apart, and 123456789 is nearer to
        // 123456792 than to 123456784.
        for (auto &c : cases) {
            set_i128(&f.a, c.value);
            EXPECT_EQ(mpz_as_float(&f.a), c.expect) << i128_str(c.value);
        }
        // Just above the tie rounds up.
        set_i128(&f.a, ((((i128)1 << 24) + 1) << 40) + 1);
        // The extra 1 sits 40 bits below the halfway bit, so the conversion has to take account of
        // the lowest digits too, not just the leading ones, to break the tie upward.
        EXPECT_EQ(mpz_as_float(&f.a), std::nextafter(18446744073709551616.0f, INFINITY));
        // This value is exact in single precision but above 2^31 - 1, so it does not fit a signed
        // machine word.
        mpz_set_from_float(&f.a, 2.5e9f);
        EXPECT_EQ(get_i128(&f.a), (i128)2500000000LL);
        mpz_set_from_float(&f.a, -1e20f);
        // The float nearest to 1e20 is this integer. It is written as a long double because it is
        // too large for a 64-bit integer literal.
        EXPECT_EQ(get_i128(&f.a), -(i128)100000002004087734272.0L);
        // Fractions are cut toward zero, not rounded to nearest.
        mpz_set_from_float(&f.a, 0.75f);
        EXPECT_EQ(get_i128(&f.a), 0);
        // Beyond single precision's range the value is infinite.
        set_i128(&f.a, (i128)1 << 127);
        // As an i128 the value just loaded is -2^127. Squaring gives 2^254, well past the float
        // limit just under 2^128.
        mpz_mul_inpl(&f.a, &f.a, &f.a);
        EXPECT_TRUE(std::isinf(mpz_as_float(&f.a)));
    });
}

namespace {

// Naive references on plain digit vectors (least significant first).
typedef std::vector<uint16_t> digits_t;

// Drops leading zero digits so that equal numbers have equal vectors and zero is the empty one.
// The comparisons with get_digits depend on both sides having this form.
digits_t trimmed(digits_t d) {
    while (!d.empty() && d.back() == 0) {
        d.pop_back();
    }
    return d;
}

digits_t ref_mul(const digits_t &a, const digits_t &b) {
    digits_t r(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint32_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            // The sum cannot overflow: 65535 * 65535 + 65535 + 65535 is exactly 2^32 - 1. The cast
            // matters, since two 16-bit factors would otherwise be multiplied as signed int.
            uint32_t t = (uint32_t)a[i] * b[j] + r[i + j] + carry;
            r[i + j] = (uint16_t)t;
            carry = t >> 16;
        }
        // Earlier rows have not reached r[i + b.size()], so it is still zero and takes the carry
        // whole. The index therefore stays inside r.
        for (size_t k = i + b.size(); carry; ++k) {
            uint32_t t = r[k] + carry;
            r[k] = (uint16_t)t;
            carry = t >> 16;
        }
    }
    return trimmed(r);
}

// Quotient digits and remainder of a / d, one digit at a time.
digits_t ref_div1(const digits_t &a, uint32_t d, uint32_t *rem) {
    // Long division from the top digit. The remainder stays below d, so each quotient digit fits
    // 16 bits, provided d itself is at most 16 bits. For 65536 / 10, digits {0, 1}: the top step
    // gives 0 remainder 1, the next 65536 / 10 = 6553 remainder 6.
    digits_t q(a.size(), 0);
    uint32_t r = 0;
    for (size_t i = a.size(); i-- > 0;) {
        uint32_t n = (r << 16) | a[i];
        q[i] = (uint16_t)(n / d);
        r = n % d;
    }
    *rem = r;
    return trimmed(q);
}

// a + b, and a - b for a >= b, digit by digit.
digits_t ref_add(const digits_t &a, const digits_t &b) {
    digits_t r;
    uint32_t carry = 0;
    // A carry left after the last digits adds one more: {0xFFFF} + {1} gives {0, 1}.
    for (size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
        uint32_t t = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        r.push_back((uint16_t)t);
        carry = t >> 16;
    }
    return trimmed(r);
}
digits_t ref_sub(const digits_t &a, const digits_t &b) {
    digits_t r;
    int32_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The borrow is 0 or -1 and is added. For {0, 1} - {1} the first step gives -1, stored as
        // 0xFFFF, and the second 1 - 0 - 1 = 0, which is trimmed away. A borrow out of the top is
        // dropped, so the larger operand must come first.
        int32_t t = (int32_t)a[i] - (i < b.size() ? b[i] : 0) + borrow;
        r.push_back((uint16_t)t);
        borrow = t < 0 ? -1 : 0;
    }
    return trimmed(r);
}

// Repeated division by the base yields the text from its last digit backwards. Zero is an empty
// vector and needs its "0" supplied.
std::string ref_text(digits_t a, unsigned base) {
    std::string s;
    while (!a.empty()) {
        uint32_t r;
        a = ref_div1(a, base, &r);
        s.insert(s.begin(), (char)(r < 10 ? '0' + r : 'a' + r - 10));
    }
    return s.empty() ? "0" : s;
}

digits_t rnd_digits(std::mt19937_64 &g, size_t n) {
    digits_t d(n);
    for (auto &x : d) {
        switch (g() % 6) {
            case 0: x = 0xFFFF; break;  // long carry chains
            case 1: x = 0; break;
            default: x = (uint16_t)g(); break;
        }
    }
    if (n) {
        // Setting the low bit of the top digit makes it nonzero, so trimming cannot shorten the
        // number and it is never zero.
        d[n - 1] |= 1;  // exactly n digits
    }
    return d;
}

// Each digit goes out low byte first, matching the least-significant-first order that the false
// flag selects.
void set_digits(mpz_t *z, const digits_t &d, bool neg) {
    std::vector<uint8_t> bytes;
    for (uint16_t x : d) {
        bytes.push_back((uint8_t)x);
        bytes.push_back((uint8_t)(x >> 8));
    }
    mpz_set_from_bytes(z, false, bytes.size(), bytes.data());
    z->neg = neg && z->len != 0;
}

// Copies the magnitude alone; callers check the sign separately.
digits_t get_digits(const mpz_t *z) { return digits_t(z->dig, z->dig + z->len); }

}  // namespace

// Operands of many digits, odd and even lengths: products (worked in 32-bit
// limbs), division by one digit (several digits per step through a
// reciprocal) and text in every base (a word-sized chunk per sweep), each
// against a digit-at-a-time reference.
TEST(Mpz, LongOperandsAgainstDigitReferences) {
    board_run([] {
        heap_session s(256 * 1024);
        std::mt19937_64 g(777);
        mpz_fixture f;
        for (size_t la = 1; la <= 19; ++la) {
            for (size_t lb = 1; lb <= 19; ++lb) {
                digits_t a = rnd_digits(g, la), b = rnd_digits(g, lb);
                set_digits(&f.a, a, la % 3 == 0);
                set_digits(&f.b, b, lb % 2 == 0);
                mpz_mul_inpl(&f.r, &f.a, &f.b);
                ASSERT_EQ(get_digits(&f.r), ref_mul(a, b)) << la << " x " << lb;
                // Neither operand can be zero, so the product is negative exactly when the signs
                // differ.
                ASSERT_EQ(f.r.neg, (la % 3 == 0) != (lb % 2 == 0));
                mpz_mul_inpl(&f.r, &f.a, &f.a);
                ASSERT_EQ(get_digits(&f.r), ref_mul(a, a)) << la << " squared";
                // Magnitudes: same signs add, different signs subtract the
                // smaller from the larger.
                set_digits(&f.a, a, false);
                set_digits(&f.b, b, false);
                mpz_add_inpl(&f.r, &f.a, &f.b);
                ASSERT_EQ(get_digits(&f.r), ref_add(a, b)) << la << " + " << lb;
                mpz_sub_inpl(&f.r, &f.a, &f.b);
                // ref_sub needs the larger operand first, so the comparison picks the order. Equal
                // operands count as a_ge and must give a zero without a sign.
                bool a_ge = mpz_cmp(&f.a, &f.b) >= 0;
                ASSERT_EQ(get_digits(&f.r), a_ge ? ref_sub(a, b) : ref_sub(b, a)) << la << " - " << lb;
                ASSERT_EQ(f.r.neg != 0, !a_ge);
                mpz_add_inpl(&f.a, &f.a, &f.a);  // in place
                ASSERT_EQ(get_digits(&f.a), ref_add(a, a));
            }
        }
        // Each divisor fits one 16-bit digit, as ref_div1 requires.
        const uint32_t divisors[] = {1, 2, 3, 7, 10, 100, 255, 256, 257, 1000, 10000, 32768, 65521, 65535};
        // The longest number here has 68 digits, so base 2 needs up to 1088 characters and a
        // terminator.
        char buf[2048];
        for (size_t len = 1; len <= 70; len += (len < 12 ? 1 : 7)) {
            digits_t a = rnd_digits(g, len);
            set_digits(&f.a, a, false);
            for (uint32_t d : divisors) {
                set_i128(&f.b, d);
                mpz_divmod_inpl(&f.q, &f.r, &f.a, &f.b);
                uint32_t rem;
                digits_t q = ref_div1(a, d, &rem);
                ASSERT_EQ(get_digits(&f.q), q) << len << " / " << d;
                // A zero remainder has no digits, so it is compared with an empty vector.
                ASSERT_EQ(get_digits(&f.r), rem ? digits_t{(uint16_t)rem} : digits_t{}) << len << " % " << d;
                // Either result alone, and a negative dividend (floor rules:
                // quotient one further from zero, remainder d - rem).
                mpz_t q2, r2;
                mpz_init_zero(&q2);
                mpz_init_zero(&r2);
                // A null destination means that result is not wanted; the other must come out the
                // same as when both are asked for.
                mpz_divmod_inpl(&q2, nullptr, &f.a, &f.b);
                mpz_divmod_inpl(nullptr, &r2, &f.a, &f.b);
                ASSERT_EQ(mpz_cmp(&q2, &f.q), 0);
                ASSERT_EQ(mpz_cmp(&r2, &f.r), 0);
                f.a.neg = 1;
                mpz_divmod_inpl(nullptr, &r2, &f.a, &f.b);
                ASSERT_EQ(get_digits(&r2), rem ? digits_t{(uint16_t)(d - rem)} : digits_t{}) << "-" << len << " % " << d;
                mpz_divmod_inpl(&q2, nullptr, &f.a, &f.b);
                ASSERT_EQ(get_digits(&q2), rem ? ref_add(q, {1}) : q);
                // The quotient is negative even when the magnitude division gives 0: -7 // 10 is
                // -1 with remainder 3.
                ASSERT_TRUE(q2.neg);
                // The next divisor and the text checks expect the positive number again.
                f.a.neg = 0;
                mpz_deinit(&q2);
                mpz_deinit(&r2);
            }
            for (unsigned base = 2; base <= 32; ++base) {
                mpz_as_str_inpl(&f.a, base, nullptr, 'a', 0, buf);
                std::string text = ref_text(a, base);
                ASSERT_EQ(std::string(buf), text) << len << " digits in base " << base;
                // And back (a word of digits per sweep).
                ASSERT_EQ(mpz_set_from_str(&f.r, text.data(), text.size(), false, base), text.size());
                ASSERT_EQ(get_digits(&f.r), a) << len << " digits from base " << base;
            }
        }
    });
}

// The interpreter's direct entry for two ints answers exactly as the generic
// operator dispatch does, across small, machine-width and long operands.
TEST(Mpz, DirectIntEntryMatchesGenericDispatch) {
    board_run([] {
        heap_session s(256 * 1024);
        vr_obj_t vals[16];
        size_t n = 0;
        for (long long v : {0LL, 7LL, -3LL, (long long)VR_SMALL_INT_MAX, (long long)VR_SMALL_INT_MIN, 1LL << 40,
                 -(1LL << 47) + 5, 1LL << 62}) {
            vals[n++] = vr_obj_new_int_from_ll(v);
        }
        vals[n++] = vr_obj_new_int_from_ull(~0ull);
        // 3^100, and -(7^60) after it, exceed 128 bits, so the generic dispatch serves as the
        // reference instead of host integers.
        vals[n++] = vr_binary_op(VR_BINARY_OP_POWER, VR_OBJ_NEW_SMALL_INT(3), VR_OBJ_NEW_SMALL_INT(100));
        vals[n++] = vr_binary_op(VR_BINARY_OP_SUBTRACT, VR_OBJ_NEW_SMALL_INT(0),
            vr_binary_op(VR_BINARY_OP_POWER, VR_OBJ_NEW_SMALL_INT(7), VR_OBJ_NEW_SMALL_INT(60)));
        // Roots for the collector: the words are the objects' addresses.
        for (size_t k = 0; k < n; ++k) {
            test_roots[k] = (void *)(uintptr_t)vals[k];
        }
        const unsigned ops[] = {VR_BINARY_OP_ADD, VR_BINARY_OP_SUBTRACT, VR_BINARY_OP_MULTIPLY,
            VR_BINARY_OP_FLOOR_DIVIDE, VR_BINARY_OP_MODULO, VR_BINARY_OP_AND, VR_BINARY_OP_OR, VR_BINARY_OP_XOR,
            VR_BINARY_OP_LESS, VR_BINARY_OP_MORE_EQUAL, VR_BINARY_OP_EQUAL, VR_BINARY_OP_INPLACE_MULTIPLY,
            VR_BINARY_OP_INPLACE_SUBTRACT, VR_BINARY_OP_LSHIFT, VR_BINARY_OP_RSHIFT};
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                for (unsigned op : ops) {
                    vr_obj_t a = vals[i], b = vals[j];
                    bool divides = op == VR_BINARY_OP_FLOOR_DIVIDE || op == VR_BINARY_OP_MODULO;
                    if (divides && vr_obj_int_sign(b) == 0) {
                        continue;
                    }
                    if (op == VR_BINARY_OP_LSHIFT || op == VR_BINARY_OP_RSHIFT) {
                        // The original operand could be negative or hundreds of bits long, neither
                        // usable as a count. This gives small counts from 0 to 78 instead.
                        b = VR_OBJ_NEW_SMALL_INT((vr_int_t)(j * 13 % 90));
                    }
                    vr_obj_t generic = vr_binary_op((vr_binary_op_t)op, a, b);
                    // The slot after the operands keeps the generic result reachable while the
                    // direct call may allocate.
                    test_roots[n] = (void *)(uintptr_t)generic;
                    vr_obj_t direct = vr_obj_int_binary_op_ints(op, a, b);
                    ASSERT_TRUE(vr_obj_equal(direct, generic)) << "values " << i << ", " << j << ", op " << op;
                }
            }
        }
    });
}
