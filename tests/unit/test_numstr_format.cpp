// Float formatting and parsing, integer parsing and the formatted printer.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "objmodel_heap.h"
#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/vrprint.h"

namespace {

// EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
// functions. Matching the returned length against strlen means every use of this helper also
// checks the terminator.
std::string fmt_float(float f, char fmt, int prec, char sign = 0) {
    char buf[64];
    int n = vr_format_float(f, buf, sizeof(buf), fmt, prec, sign);
    EXPECT_EQ((size_t)n, strlen(buf));
    return std::string(buf, (size_t)n);
}

// The word a float is stored as (two low mantissa bits dropped).
vr_obj_t stored(float f) {
    // Comparing two of these words ignores differences that the object form can't hold, which a
    // plain float comparison would report.
    return vr_obj_new_float(f);
}

// Needs a live heap_session, since the vstr grows on that heap. The text is copied out before
// vstr_clear releases the buffer, and its length comes from v.len, so no terminator is needed.
std::string printf_str(const char *fmt, ...) {
    vstr_t v;
    vr_print_t p;
    vstr_init_print(&v, 16, &p);
    va_list ap;
    va_start(ap, fmt);
    vr_vprintf(&p, fmt, ap);
    va_end(ap);
    std::string s(v.buf, v.len);
    vstr_clear(&v);
    return s;
}

// Maps "nothing was raised" to nullptr, so a missing exception shows up as a failed type
// comparison instead of a type lookup on a null object.
const vr_obj_type_t *raised_type(vr_obj_t exc) {
    return exc == VR_OBJ_NULL ? nullptr : vr_obj_get_type(exc);
}

}  // namespace

TEST(FormatFloat, ReprIsShortestRoundTrip) {
    struct {
        float value;
        const char *repr;
    } cases[] = {
        {0.1f, "0.1"}, {1.5f, "1.5"}, {2.0f, "2"}, {100.0f, "100"}, {-0.0f, "-0"}, {0.0f, "0"},
        {1e16f, "1e+16"}, {1e15f, "1000000000000000"}, {1e-5f, "1e-05"}, {0.0001f, "0.0001"}, {123456.0f, "123456"},
        {3.14159265f, "3.141592"}, {1e10f, "10000000000"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
        {NAN, "nan"}, {3.4028235e38f, "3.402823e+38"}, {0.3f, "0.3"}, {2.5e9f, "2500000000"},
    };
    for (auto &c : cases) {
        // Precision 99 with 'g' asks for the shortest text that reads back. The value goes through
        // its stored form first, which is why pi is expected as 3.141592 and the largest float as
        // 3.402823e+38: the dropped bits lower both slightly.
        EXPECT_EQ(fmt_float(vr_obj_float_get(stored(c.value)), 'g', 99), c.repr) << c.repr;
    }
    // Every stored float reads back as itself from at most nine digits.
    std::mt19937 g(7);
    // The fixed seed makes a failure repeat. Random bit patterns, rather than random values, reach
    // subnormals, both signs and the whole exponent range.
    for (int i = 0; i < 20000; ++i) {
        uint32_t bits = g();
        float f;
        memcpy(&f, &bits, 4);
        if (!std::isfinite(f)) {
            continue;
        }
        // Drop the low bits before formatting, so that the text describes a value an object can
        // hold and the round trip can be exact.
        f = vr_obj_float_get(stored(f));
        std::string s = fmt_float(f, 'g', 99);
        float back;
        ASSERT_TRUE(vr_parse_float_maybe(s.data(), s.size(), &back)) << s;
        // Compares stored words, so the parsed float may differ from f only in the bits that
        // storing drops.
        ASSERT_EQ(stored(back), stored(f)) << s << " bits " << std::hex << bits;
        // Significant digits: from the first non-zero digit to the last one.
        std::string mant = s.substr(0, s.find('e'));
        std::string digits;
        for (char ch : mant) {
            if (ch >= '0' && ch <= '9') {
                digits += ch;
            }
        }
        // For "0.00123" digits is "000123", first is 3 and last is 5, giving 3 significant digits.
        // For "100" both are 0, giving 1, so trailing zeros don't count. A zero value has no
        // non-zero digit and counts as 0.
        size_t first = digits.find_first_not_of('0');
        size_t last = digits.find_last_not_of('0');
        size_t sig = first == std::string::npos ? 0 : last - first + 1;
        ASSERT_LE(sig, 9u) << s;
    }
}

TEST(FormatFloat, FixedExponentAndGeneralForms) {
    struct {
        float value;
        char fmt;
        int prec;
        const char *out;
    } cases[] = {
        // Digits beyond the float's precision are zeros, not binary noise.
        {0.1f, 'f', 10, "0.1000000000"},
        {0.1f, 'f', 6, "0.100000"},
        {2.25f, 'f', 1, "2.2"},      // exact tie: half to even
        {0.125f, 'f', 2, "0.12"},
        {0.25f, 'f', 1, "0.2"},
        {2.5f, 'f', 0, "2"},
        {1.5f, 'f', 0, "2"},
        {0.006f, 'f', 2, "0.01"},
        {0.004f, 'f', 2, "0.00"},
        {1e-10f, 'f', 3, "0.000"},
        {-3.14159f, 'f', 3, "-3.142"},
        {99.99f, 'f', 1, "100.0"},   // rounding carries into a new digit
        {12345.678f, 'e', 3, "1.235e+04"},
        {12345.678f, 'E', 2, "1.23E+04"},
        {0.0f, 'e', 2, "0.00e+00"},
        {1e-40f, 'e', 1, "1.0e-40"},
        {1234.5f, 'g', 3, "1.23e+03"},
        {0.00001234f, 'g', 3, "1.23e-05"},
        {0.0001234f, 'g', 3, "0.000123"},
        {100.0f, 'g', 6, "100"},
        {1e6f, 'g', 6, "1e+06"},
        {INFINITY, 'F', 2, "INF"},
        {NAN, 'G', 2, "NAN"},
        {3.0e38f, 'f', 0, "300000000000000000000000000000000000000"},
    };
    // These values are formatted directly, without the stored form. The 'g' rows pin the switch of
    // notation: 1234.5 at precision 3 has exponent 3, which is not below the precision, so it
    // takes the exponent form; 0.0001234 has exponent -4 and stays fixed, while 0.00001234 has -5
    // and does not.
    for (auto &c : cases) {
        EXPECT_EQ(fmt_float(c.value, c.fmt, c.prec), c.out) << c.out;
    }
    EXPECT_EQ(fmt_float(1.5f, 'f', 1, '+'), "+1.5");
    EXPECT_EQ(fmt_float(1.5f, 'f', 1, ' '), " 1.5");
    EXPECT_EQ(fmt_float(-1.5f, 'f', 1, '+'), "-1.5");
}

TEST(FormatFloat, LargePrecisionStaysInsideTheBuffer) {
    // A small buffer with a guard after it: every form must stop in time.
    for (char fmt : {'e', 'f', 'g', 'E'}) {
        // 17 digits fit in every form. At 30, the fixed form needs "+0." plus 30 digits, 33
        // characters, one more than the 32 that fit beside the terminator.
        for (int prec : {17, 30, 500, 100000}) {
            char buf[40];
            memset(buf, 'X', sizeof(buf));
            // Only 33 of the 40 bytes are offered; the last 7 stay 'X' unless the formatter writes
            // too far.
            int n = vr_format_float(1.0f / 3.0f, buf, 33, fmt, prec, '+');
            // The result must be the length actually written, not the length the full text would
            // have had as with snprintf; otherwise buf[n] below would be out of range.
            EXPECT_LT(n, 33);
            EXPECT_EQ(buf[n], '\0');
            for (size_t i = 33; i < sizeof(buf); ++i) {
                EXPECT_EQ(buf[i], 'X') << fmt << prec;
            }
        }
    }
    // Through the print layer the buffer grows instead: all digits appear.
    board_run([] {
        heap_session s(64 * 1024);
        vstr_t v;
        vr_print_t p;
        vstr_init_print(&v, 16, &p);
        vr_print_float(&p, 0.5f, 'f', 0, ' ', 0, 500);
        // "0." and 500 decimals make 502 characters, far beyond the initial 16.
        EXPECT_EQ(v.len, 502u);
        EXPECT_EQ(std::string(v.buf, 3), "0.5");
        vstr_clear(&v);
    });
}

TEST(ParseFloat, TextForms) {
    struct {
        const char *text;
        bool ok;
        float value;
    } cases[] = {
        {"1.5", true, 1.5f}, {"  -2.5e3  ", true, -2500.0f}, {"1_000.5", true, 1000.5f}, {".5", true, 0.5f},
        {"5.", true, 5.0f}, {"1e39", true, INFINITY}, {"1e-46", true, 0.0f}, {"-1e-46", true, -0.0f},
        {"inf", true, INFINITY}, {"-Infinity", true, -INFINITY}, {"0.1", true, 0.1f},
        {"123456789012345678901234567890", true, 1.2345679e29f},
        {"0.000000000000000000000000000000000000000000000000000000000001e60", true, 1.0f},
        {"1e999999999999999", true, INFINITY}, {"1e-999999999999999", true, 0.0f},
        {"", false, 0}, {".", false, 0}, {"e5", false, 0}, {"1e", false, 0}, {"1e+", false, 0},
        {"-", false, 0}, {"1.5x", false, 0}, {"in", false, 0}, {"1..5", false, 0},
    };
    for (auto &c : cases) {
        float v = 12345.0f;
        bool ok = vr_parse_float_maybe(c.text, strlen(c.text), &v);
        EXPECT_EQ(ok, c.ok) << c.text;
        // When parsing is refused, v has no defined meaning here, so it is compared only if
        // success was both expected and reported.
        if (ok && c.ok) {
            EXPECT_EQ(stored(v), stored(c.value)) << c.text << " gave " << v;
            // "-1e-46" must underflow to -0.0f, which an ordinary float comparison can't tell from
            // 0.0f.
            EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
        }
    }
    // NaN is kept out of the table, whose word and sign comparisons would demand one particular
    // bit pattern.
    float v;
    ASSERT_TRUE(vr_parse_float_maybe("nan", 3, &v));
    EXPECT_TRUE(std::isnan(v));
    // Saturation instead of a wrapped exponent field.
    EXPECT_EQ(vr_decimal_exp(3.0f, 100), INFINITY);
    EXPECT_EQ(vr_decimal_exp(-3.0f, 100), -INFINITY);
    // The second argument is a power of ten: 3 with 2 gives 300, and with -100 it falls below the
    // smallest float and becomes zero.
    EXPECT_EQ(vr_decimal_exp(3.0f, -100), 0.0f);
    EXPECT_EQ(vr_decimal_exp(3.0f, 2), 300.0f);
}

TEST(ParseInt, BasesPrefixesAndErrors) {
    board_run([] {
        heap_session s(64 * 1024);
        struct {
            const char *text;
            int base;
            long long value;  // ignored when err is set
            const vr_obj_type_t *err;
        } cases[] = {
            {"0x10", 0, 16, nullptr}, {"0x10", 16, 16, nullptr}, {"0x10", 10, 0, &vr_type_ValueError},
            {"1_000", 10, 1000, nullptr}, {"012", 0, 0, &vr_type_ValueError}, {"00", 0, 0, nullptr},
            {"0", 0, 0, nullptr}, {" -42 ", 10, -42, nullptr}, {"+7", 0, 7, nullptr}, {"0b101", 2, 5, nullptr},
            {"0o17", 0, 15, nullptr}, {"z", 36, 35, nullptr}, {"Z", 36, 35, nullptr},
            {"1073741823", 10, 1073741823, nullptr}, {"1073741824", 10, 1073741824, nullptr},
            {"-1073741824", 10, -1073741824, nullptr}, {"9223372036854775807", 10, 9223372036854775807LL, nullptr},
            {"", 10, 0, &vr_type_ValueError}, {"-", 10, 0, &vr_type_ValueError}, {"0x", 16, 0, &vr_type_ValueError},
            {"12a", 10, 0, &vr_type_ValueError}, {"1 2", 10, 0, &vr_type_ValueError},
            {"1", 37, 0, &vr_type_ValueError}, {"1", 1, 0, &vr_type_ValueError},
        };
        // Base 0 takes the base from the prefix, so "0x10" is 16, yet it refuses "012" while
        // accepting "00". An explicit base accepts only its own prefix: "0x10" works in base 16
        // and fails in base 10.
        for (auto &c : cases) {
            vr_obj_t result = VR_OBJ_NULL;
            // A raise leaves the lambda by a non-local jump, so result keeps its null and must not
            // be examined on the error path.
            vr_obj_t exc = catch_raise([&] { result = vr_parse_num_integer(c.text, strlen(c.text), c.base, nullptr); });
            if (c.err) {
                EXPECT_EQ(raised_type(exc), c.err) << c.text << " base " << c.base;
                continue;
            }
            ASSERT_EQ(exc, VR_OBJ_NULL) << c.text;
            // Small values must come back as small ints.
            EXPECT_EQ(VR_OBJ_IS_SMALL_INT(result), VR_SMALL_INT_FITS(c.value)) << c.text;
            mpz_t tmp;
            mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
            long long got;
            if (VR_OBJ_IS_SMALL_INT(result)) {
                got = VR_OBJ_SMALL_INT_VALUE(result);
            } else {
                (void)tmp;
                (void)dig;
                // Values that aren't small ints are read from the mpz. The check matters because
                // 9223372036854775807 is the last value that fits a long long.
                ASSERT_TRUE(mpz_as_ll_checked(&VR_OBJ_CAST(vr_obj_int_t, result)->mpz, &got));
            }
            EXPECT_EQ(got, c.value) << c.text;
        }
    });
}

TEST(Printf, Directives) {
    board_run([] {
        heap_session s(64 * 1024);
        // The width includes the sign, and zeros go after it: -78 in "%05d" becomes "-0078".
        EXPECT_EQ(printf_str("%d|%5d|%-5d|%05d|%+d|% d", -12, 34, 56, -78, 9, 9), "-12|   34|56   |-0078|+9| 9");
        EXPECT_EQ(printf_str("%u %x %X %08x", 4000000000u, 255, 255, 0xbeef), "4000000000 ff FF 0000beef");
        // 18000000000000000000 is above the signed 64-bit maximum, so it prints correctly only if
        // handled as unsigned.
        EXPECT_EQ(printf_str("%ld %lld %llu", -5L, -9000000000LL, 18000000000000000000ULL),
            "-5 -9000000000 18000000000000000000");
        // The cast gives the variadic call a real char pointer; a null one prints as "(null)".
        EXPECT_EQ(printf_str("[%s] [%.3s] [%6s] [%-6s] [%s]", "abc", "abcdef", "ab", "ab", (const char *)nullptr),
            "[abc] [abc] [    ab] [ab    ] [(null)]");
        EXPECT_EQ(printf_str("%c%c %b %b %%", 'o', 'k', 1, 0), "ok true false %");
        EXPECT_EQ(printf_str("%q/%.2q", VR_QSTR_append, VR_QSTR_append), "append/ap");
        EXPECT_EQ(printf_str("<%S>", VR_ERROR_TEXT("compressed text")), "<compressed text>");
        EXPECT_EQ(printf_str("%.*s", 2, "xyz"), "xy");
        EXPECT_EQ(printf_str("%p", (void *)0x1234), "0x1234");
        EXPECT_EQ(printf_str("%f %.2e %g", 1.5, 12345.0, 0.5), "1.500000 1.23e+04 0.5");
        // A lone percent sign at the end of the format prints nothing and must not make the
        // printer read past the terminator.
        EXPECT_EQ(printf_str("tail%"), "tail");
    });
}

TEST(Printf, IntegerObjectsAndPadding) {
    board_run([] {
        heap_session s(64 * 1024);
        vstr_t v;
        vr_print_t p;
        vstr_init_print(&v, 16, &p);
        // Returns what was printed since the last call and resets the length, so one vstr serves
        // all the checks. Each print must be followed by out(), or its text would run into the
        // next result.
        auto out = [&]() {
            std::string r(v.buf, v.len);
            v.len = 0;
            return r;
        };
        vr_obj_t big = vr_obj_new_int_from_ll(-12345678901LL);
        vr_print_vr_int(&p, big, 10, 'a', 0, ' ', 0, -1);
        EXPECT_EQ(out(), "-12345678901");
        vr_print_vr_int(&p, big, 10, 'a', (',' << VR_PRINT_SEPARATOR_SHIFT), ' ', 0, -1);
        EXPECT_EQ(out(), "-12,345,678,901");
        // The width of 8 counts the prefix, leaving 6 places for digits, and 'A' puts both the
        // prefix and the digits in upper case.
        vr_print_vr_int(&p, VR_OBJ_NEW_SMALL_INT(255), 16, 'A', VR_PRINT_BASE_PREFIX, '0', 8, -1);
        EXPECT_EQ(out(), "0X0000FF");
        vr_print_vr_int(&p, VR_OBJ_NEW_SMALL_INT(8), 8, 'a', VR_PRINT_BASE_PREFIX | VR_PRINT_OCTAL_LETTER, ' ', 0, -1);
        EXPECT_EQ(out(), "0o10");
        // Precision 3 first pads the digits to "005"; the sign is then added, and spaces fill up
        // to width 6.
        vr_print_vr_int(&p, VR_OBJ_NEW_SMALL_INT(5), 10, 'a', VR_PRINT_PLUS_SIGN, ' ', 6, 3);
        EXPECT_EQ(out(), "  +005");
        vr_print_vr_int(&p, vr_const_true, 10, 'a', 0, ' ', 0, -1);
        EXPECT_EQ(out(), "1");
        // Zero padding continues the digit grouping and never starts with a separator.
        struct {
            int value;
            char sep;
            int width;
            const char *out;
        } grouped[] = {
            {1234, ',', 10, "00,001,234"}, {1, ',', 5, "0,001"}, {123, ',', 4, "0,123"},
            {1234, ',', 8, "0,001,234"}, {0xABCDE, '_', 11, "0_000a_bcde"},
        };
        // 1234 at width 8 would come out as ",001,234", so one more zero is added and the result
        // is 9 characters, over the requested width. Base 16 with '_' groups by four digits
        // instead of three.
        for (auto &g : grouped) {
            vr_print_vr_int(&p, VR_OBJ_NEW_SMALL_INT(g.value), g.sep == '_' ? 16 : 10, 'a',
                g.sep << VR_PRINT_SEPARATOR_SHIFT, '0', g.width, -1);
            EXPECT_EQ(out(), g.out);
        }
        // Five fill characters can't be split evenly, so the odd one goes on the right.
        vr_print_strn(&p, "ab", 2, VR_PRINT_CENTER, '*', 7);
        EXPECT_EQ(out(), "**ab***");
        vr_print_strn(&p, "ab", 2, VR_PRINT_LEFT, '-', 40);
        EXPECT_EQ(out(), "ab" + std::string(38, '-'));
        vstr_clear(&v);
    });
}
