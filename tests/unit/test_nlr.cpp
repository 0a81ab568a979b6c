// The non-local return: nested handlers, jump callbacks and the Python-stack
// pointer, and a jump that finds no handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "py/nlr.h"
#include "py/vrstate.h"

namespace {

std::vector<int> ran;  // ids of jump callbacks in the order they ran

struct cb_node_t {
    nlr_jump_callback_node_t node;  // first, as the callback mechanism requires
    int id;
};

void record(nlr_jump_callback_node_t *n) { ran.push_back(reinterpret_cast<cb_node_t *>(n)->id); }

void *const EXC_A = reinterpret_cast<void *>(0x1000);
void *const EXC_B = reinterpret_cast<void *>(0x2000);

struct Nlr : ::testing::Test {
    void SetUp() override {
        ran.clear();
        ASSERT_EQ(VR_STATE_THREAD(nlr_top), nullptr);
        ASSERT_EQ(VR_STATE_THREAD(nlr_jump_callback_top), nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(VR_STATE_THREAD(nlr_top), nullptr) << "a handler was left linked";
        EXPECT_EQ(VR_STATE_THREAD(nlr_jump_callback_top), nullptr) << "a callback was left linked";
        VR_STATE_THREAD(nlr_top) = nullptr;
        VR_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        vr_nlr_jump_fail_hook = nullptr;
    }
};

[[gnu::noinline]] void raise_it(void *v) { nlr_jump(v); }

TEST_F(Nlr, PushReturnsZeroThenOneWithTheValue) {
    nlr_buf_t nlr;
    volatile int passes = 0;
    if (nlr_push(&nlr) == 0) {
        passes = passes + 1;
        EXPECT_EQ(VR_STATE_THREAD(nlr_top), &nlr);
        raise_it(EXC_A);
        ADD_FAILURE() << "nlr_jump returned";
    } else {
        EXPECT_EQ(nlr.ret_val, EXC_A);
        EXPECT_EQ(VR_STATE_THREAD(nlr_top), nullptr) << "the jump must unlink its buffer";
    }
    EXPECT_EQ(passes, 1);
    // The normal path: pop unlinks.
    if (nlr_push(&nlr) == 0) {
        nlr_pop();
    } else {
        ADD_FAILURE();
    }
}

TEST_F(Nlr, NestedHandlersCatchInnermostFirst) {
    nlr_buf_t outer, inner;
    volatile int stage = 0;
    if (nlr_push(&outer) == 0) {
        if (nlr_push(&inner) == 0) {
            stage = 1;
            raise_it(EXC_A);
        } else {
            EXPECT_EQ(inner.ret_val, EXC_A);
            EXPECT_EQ(VR_STATE_THREAD(nlr_top), &outer);
            stage = 2;
        }
        // Re-raise from the inner handler to the outer one.
        raise_it(EXC_B);
    } else {
        EXPECT_EQ(outer.ret_val, EXC_B);
        EXPECT_EQ(stage, 2);
    }
}

TEST_F(Nlr, JumpRestoresThePythonStackPointer) {
    uint8_t pystack[64];
    VR_STATE_THREAD(pystack_cur) = pystack + 8;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        VR_STATE_THREAD(pystack_cur) = pystack + 40;  // allocations inside the region
        raise_it(EXC_A);
    }
    EXPECT_EQ(VR_STATE_THREAD(pystack_cur), pystack + 8);
    VR_STATE_THREAD(pystack_cur) = nullptr;
}

// Frames nest, so each level's callback node lies deeper on the stack than
// the handlers of the levels above it.
[[gnu::noinline]] void level3(void *v) {
    cb_node_t c{{}, 3};
    nlr_push_jump_callback(&c.node, record);
    raise_it(v);
}

[[gnu::noinline]] void level2(void *v) {
    cb_node_t b{{}, 2};
    nlr_push_jump_callback(&b.node, record);
    level3(v);
}

// Registers callback 1, then opens a region of its own around level2.
[[gnu::noinline]] void *level1_catches(void *v) {
    cb_node_t a{{}, 1};
    nlr_push_jump_callback(&a.node, record);
    void *caught = nullptr;
    [&]() __attribute__((noinline)) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            level2(v);
        } else {
            caught = nlr.ret_val;
        }
    }();
    // Callback 1 belongs to a region the jump did not leave: still linked.
    EXPECT_EQ(VR_STATE_THREAD(nlr_jump_callback_top), &a.node);
    nlr_pop_jump_callback(false);
    return caught;
}

TEST_F(Nlr, JumpCallbacksRunInnermostFirstForLeftRegionsOnly) {
    EXPECT_EQ(level1_catches(EXC_A), EXC_A);
    EXPECT_EQ(ran, (std::vector<int>{3, 2}));
}

[[gnu::noinline]] void level1_passes_through(void *v) {
    cb_node_t a{{}, 1};
    nlr_push_jump_callback(&a.node, record);
    level2(v);
}

TEST_F(Nlr, JumpThroughSeveralLevelsRunsThemAll) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        level1_passes_through(EXC_B);
    } else {
        EXPECT_EQ(nlr.ret_val, EXC_B);
    }
    EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
}

TEST_F(Nlr, PoppingACallbackRunsItOnlyWhenAsked) {
    cb_node_t a{{}, 7}, b{{}, 8};
    nlr_push_jump_callback(&a.node, record);
    nlr_push_jump_callback(&b.node, record);
    nlr_pop_jump_callback(true);
    nlr_pop_jump_callback(false);
    nlr_pop_jump_callback(true);  // empty chain: nothing to do
    EXPECT_EQ(ran, (std::vector<int>{8}));
}

[[noreturn]] void exit_with_value(void *val) { std::_Exit(val == EXC_A ? 42 : 1); }

// A jump back to a push must give the caller of the pushing function the
// callee-saved registers it had: values the caller keeps in registers across
// the call, which many live values force into every such register, survive.
[[gnu::noinline]] int catch_jump_from_deep(int depth) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Clobber what the jump must restore: a deep frame that uses many
        // registers before jumping.
        volatile unsigned sink = 0;
        unsigned a = depth, b = depth * 3u, c = depth * 5u, d = depth * 7u, e = depth * 11u, f = depth * 13u;
        for (unsigned i = 0; i < (unsigned)depth; ++i) {
            a += b ^ i;
            b += c * i;
            c ^= d + i;
            d += e - i;
            e ^= f + a;
            f += a ^ b;
        }
        sink = a + b + c + d + e + f;
        (void)sink;
        raise_it(EXC_B);
        return -1;
    }
    return nlr.ret_val == EXC_B ? 1 : -2;
}

TEST_F(Nlr, JumpKeepsTheCallersRegisters) {
    // Mixed arithmetic keeps these in callee-saved registers across the call.
    unsigned long long r1 = 0x1111, r2 = 0x2222, r3 = 0x3333, r4 = 0x4444, r5 = 0x5555, r6 = 0x6666;
    double f1 = 1.5, f2 = 2.5;
    long long caught = 0;
    for (int round = 1; round <= 20; ++round) {
        caught += catch_jump_from_deep(round);
        r1 = r1 * 3 + (unsigned)round;
        r2 ^= r1 >> 3;
        r3 += r2 * 5;
        r4 = (r4 << 1) ^ r3;
        r5 += r4 ^ r1;
        r6 ^= r5 + r2;
        f1 = f1 * 1.25 + f2;
        f2 = f2 * 0.5 + 1;
    }
    // The same arithmetic without any jump.
    unsigned long long s1 = 0x1111, s2 = 0x2222, s3 = 0x3333, s4 = 0x4444, s5 = 0x5555, s6 = 0x6666;
    double g1 = 1.5, g2 = 2.5;
    for (int round = 1; round <= 20; ++round) {
        s1 = s1 * 3 + (unsigned)round;
        s2 ^= s1 >> 3;
        s3 += s2 * 5;
        s4 = (s4 << 1) ^ s3;
        s5 += s4 ^ s1;
        s6 ^= s5 + s2;
        g1 = g1 * 1.25 + g2;
        g2 = g2 * 0.5 + 1;
    }
    EXPECT_EQ(caught, 20);
    EXPECT_EQ(r1, s1);
    EXPECT_EQ(r2, s2);
    EXPECT_EQ(r3, s3);
    EXPECT_EQ(r4, s4);
    EXPECT_EQ(r5, s5);
    EXPECT_EQ(r6, s6);
    EXPECT_EQ(f1, g1);
    EXPECT_EQ(f2, g2);
}

TEST_F(Nlr, JumpWithoutHandlerFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(raise_it(EXC_A), "uncaught non-local return");
    // The supervisor's hook gets the value (and must not return).
    vr_nlr_jump_fail_hook = exit_with_value;
    EXPECT_EXIT(raise_it(EXC_A), ::testing::ExitedWithCode(42), "");
}

}  // namespace
