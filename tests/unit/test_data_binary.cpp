// The binary value layer under struct: half-precision conversions against the
// compiler's own _Float16 arithmetic, and integers of every size and order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "shared-module/struct/binary.h"

namespace {

uint16_t bits_of(_Float16 h) {
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}

bool is_nan_half(uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }

}  // namespace

// Every half value converts to single precision exactly and back unchanged.
TEST(DataBinary, HalfRoundTripsEveryValue) {
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        float f = vr_half_to_float((uint16_t)h);
        if (is_nan_half((uint16_t)h)) {
            EXPECT_TRUE(std::isnan(f)) << std::hex << h;
            EXPECT_TRUE(is_nan_half(vr_float_to_half(f))) << std::hex << h;
            continue;
        }
        _Float16 ref;
        uint16_t hb = (uint16_t)h;
        std::memcpy(&ref, &hb, 2);
        EXPECT_EQ(f, (float)ref) << std::hex << h;
        EXPECT_EQ(vr_float_to_half(f), h) << std::hex << h;
    }
}

// Single-precision values between the half values round to the nearest one;
// exact ties (where _Float16 rounds to even) round away from zero here.
TEST(DataBinary, FloatToHalfRounding) {
    uint32_t checked = 0;
    for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 4099) {
        float f;
        uint32_t bits = (uint32_t)b;
        std::memcpy(&f, &bits, 4);
        if (std::isnan(f)) {
            continue;
        }
        uint16_t got = vr_float_to_half(f);
        uint16_t want = bits_of((_Float16)f);
        if (got != want) {
            // Only a tie may differ, and then by one step away from zero.
            float lo = vr_half_to_float(want);
            float hi = vr_half_to_float(got);
            ASSERT_EQ(got, want + 1) << std::hex << bits;
            if (std::isfinite(hi)) {
                ASSERT_EQ(std::fabs(f - lo), std::fabs(hi - f)) << std::hex << bits;
            } else {
                ASSERT_EQ(std::fabs(f), 65520.0f) << std::hex << bits;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 1000000u);
    EXPECT_EQ(vr_float_to_half(1.0f), 0x3C00);
    EXPECT_EQ(vr_float_to_half(70000.0f), 0x7C00);
    EXPECT_EQ(vr_float_to_half(-70000.0f), 0xFC00);
    EXPECT_EQ(vr_float_to_half(1e-30f), 0x0000);
    EXPECT_EQ(vr_float_to_half(-1e-30f), 0x8000);
    EXPECT_EQ(vr_float_to_half(std::ldexp(1.0f, -25)), 0x0001);  // tie at the smallest subnormal
    EXPECT_EQ(vr_float_to_half(std::ldexp(1.0f, -15)), 0x0200);  // exponent 112: subnormal
}

TEST(DataBinary, IntegersBothOrders) {
    struct Case {
        size_t size;
        bool is_signed;
        uint8_t bytes[8];
        int64_t little;
        int64_t big;
    } cases[] = {
        {1, true, {0x80}, -128, -128},
        {1, false, {0x80}, 128, 128},
        {2, true, {0x01, 0x80}, -32767, 0x0180},
        {2, false, {0xFF, 0x7F}, 0x7FFF, 0xFF7F},
        {4, true, {0x00, 0x00, 0x00, 0x80}, INT32_MIN, 0x80},
        {4, false, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, 0xFFFFFFFF},
        {8, true, {0, 0, 0, 0, 0, 0, 0, 0x80}, INT64_MIN, 0x80},
        {8, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vr_binary_get_int(c.size, c.is_signed, false, c.bytes), c.little);
        EXPECT_EQ(vr_binary_get_int(c.size, c.is_signed, true, c.bytes), c.big);
        uint8_t out[8] = {};
        vr_binary_set_int(c.size, false, out, (uint64_t)c.little);
        EXPECT_EQ(std::memcmp(out, c.bytes, c.size), 0);
        vr_binary_set_int(c.size, true, out, (uint64_t)c.big);
        EXPECT_EQ(std::memcmp(out, c.bytes, c.size), 0);
    }
}
