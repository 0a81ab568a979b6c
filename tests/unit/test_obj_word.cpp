// The one-word value encoding.
#include <gtest/gtest.h>
#include <cmath>
#include "py/obj.h"

// The constants share the low nibble 0xE and differ in the bits above it: 0, 1 and 3 for None,
// False and True. A qstr has low nibble 6, so index 35 (0x23) gives 0x236.
TEST(ObjWord, ImmediatesAndQstrs) {
    EXPECT_EQ(vr_const_true, 0x3Eu);
    EXPECT_EQ(vr_const_false, 0x1Eu);
    EXPECT_EQ(vr_const_none, 0x0Eu);
    EXPECT_EQ(VR_OBJ_NEW_QSTR(35), 0x236u);
    EXPECT_TRUE(VR_OBJ_IS_QSTR(VR_OBJ_NEW_QSTR(35)));
    EXPECT_FALSE(VR_OBJ_IS_QSTR(vr_const_none));
    EXPECT_TRUE(VR_OBJ_IS_IMMEDIATE_OBJ(vr_const_true));
}

// The range is that of a 31-bit signed number: -2^30 fits, but 2^30 is already one too many.
TEST(ObjWord, SmallIntRange) {
    for (vr_int_t v : {0, 1, -1, VR_SMALL_INT_MAX, VR_SMALL_INT_MIN}) {
        vr_obj_t o = VR_OBJ_NEW_SMALL_INT(v);
        EXPECT_TRUE(VR_OBJ_IS_SMALL_INT(o));
        EXPECT_EQ(VR_OBJ_SMALL_INT_VALUE(o), v);
    }
    EXPECT_FALSE(VR_SMALL_INT_FITS(1 << 30));
    EXPECT_TRUE(VR_SMALL_INT_FITS(-(1 << 30)));
}

// The expected words match adding 0x80800000 to the IEEE bits modulo 2^32, with the low two bits
// replaced by the tag 2. For 1.0f, 0x3F800000 becomes 0xC0000000, then 0xC0000002.
TEST(ObjWord, FloatBoxing) {
    EXPECT_EQ(vr_obj_new_float(1.0f), 0xC0000002u);
    EXPECT_EQ(vr_obj_new_float(NAN), 0x00400002u);
    // Both signs of NaN share one word.
    EXPECT_EQ(vr_obj_new_float(-NAN), 0x00400002u);
    EXPECT_EQ(vr_obj_new_float(INFINITY), 0x00000002u);
    EXPECT_EQ(vr_obj_new_float(-INFINITY), 0x80000002u);
    EXPECT_TRUE(std::isnan(vr_obj_float_get(0x00400002u)));
    for (float f : {0.0f, -0.0f, 1.5f, 3.14159f, 1e30f, -2.5e-30f, INFINITY}) {
        vr_obj_t o = vr_obj_new_float(f);
        EXPECT_TRUE(VR_OBJ_IS_FLOAT(o)) << f;
        uint32_t a, b;
        float g = vr_obj_float_get(o);
        memcpy(&a, &f, 4);
        memcpy(&b, &g, 4);
        // The tag costs two mantissa bits, so these are masked out. Comparing bits also tells -0.0
        // from 0.0.
        EXPECT_EQ(a & ~3u, b & ~3u) << f;
    }
}
