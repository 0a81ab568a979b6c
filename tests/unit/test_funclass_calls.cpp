// The call machinery below what Python code can observe directly: the
// prelude signature decoder against a bit-by-bit reference over every length
// of signature, and a generator whose frame is left by an exception that
// escapes the frame's own handler (raised by background work as the frame
// returns), which must leave the generator finished rather than running.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "vm_session.h"
#include "py/bc.h"
#include "py/lexer.h"
#include "py/objgenerator.h"
#include "py/runtime.h"

namespace {

// The signature as the format defines it, one bit at a time.
const byte *reference_signature(const byte *ip, vr_bc_signature_t *sig) {
    byte z = *ip++;
    size_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, A = z & 3, F = 0, K = 0, D = 0;
    for (unsigned n = 0; z & 0x80; ++n) {
        z = *ip++;
        if (n < 16) {
            F |= (size_t)((z >> 6) & 1) << n;
            S |= (size_t)((z >> 4) & 3) << (2 * n + 4);
            K |= (size_t)((z >> 3) & 1) << n;
            A |= (size_t)((z >> 2) & 1) << (n + 2);
            E |= (size_t)((z >> 1) & 1) << (n + 1);
            D |= (size_t)(z & 1) << n;
        }
    }
    *sig = {S + 1, E, (unsigned)F, A, K, D};
    return ip;
}

TEST(FunClassCalls, SignatureDecoderMatchesTheBitLayout) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        // 0 to 19 continuation bytes: the short forms real code uses, the
        // widest one the gathered decode takes (8) and damaged lengths past it.
        size_t n_cont = (size_t)(round % 20);
        std::vector<byte> data;
        data.push_back((byte)(rng() | (n_cont != 0 ? 0x80 : 0)));
        if (n_cont == 0) {
            data[0] &= 0x7F;
        }
        for (size_t i = 0; i < n_cont; ++i) {
            byte b = (byte)(rng() & 0x7F);
            data.push_back(i + 1 < n_cont ? (byte)(b | 0x80) : b);
        }
        data.push_back(0xEE);  // the size byte that follows
        vr_bc_signature_t want, got;
        const byte *end_want = reference_signature(data.data(), &want);
        const byte *end_got = vr_bc_decode_signature(data.data(), &got);
        ASSERT_EQ(end_got, end_want) << "round " << round;
        ASSERT_EQ(got.n_state, want.n_state) << "round " << round;
        ASSERT_EQ(got.n_exc_stack, want.n_exc_stack) << "round " << round;
        ASSERT_EQ(got.scope_flags, want.scope_flags) << "round " << round;
        ASSERT_EQ(got.n_pos_args, want.n_pos_args) << "round " << round;
        ASSERT_EQ(got.n_kwonly_args, want.n_kwonly_args) << "round " << round;
        ASSERT_EQ(got.n_def_pos_args, want.n_def_pos_args) << "round " << round;
    }
}

bool raise_from_background;
void background_that_raises() {
    if (raise_from_background) {
        raise_from_background = false;
        vr_raise_ValueError(VR_ERROR_TEXT("from background work"));
    }
}

vr_obj_t global(vr_obj_t globals, const char *name) {
    return vr_obj_dict_get(globals, VR_OBJ_NEW_QSTR(qstr_from_str(name)));
}

TEST(FunClassCalls, GeneratorLeftByAnEscapingExceptionIsFinished) {
    board_run([] {
        vm_session session;
        // No jumps and no method calls in the body: the only check point on
        // the way out of the second resume is the return itself.
        const char *src = "def g(x):\n    yield x\n    return 2\nG = g(1)\n";
        vr_obj_t globals = vr_obj_new_dict(0);
        vr_obj_dict_t *gd = VR_OBJ_CAST(vr_obj_dict_t, globals);
        ASSERT_EQ(raised_type([&] {
            vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("t.py"), src, strlen(src), 0);
            vr_parse_compile_execute(lex, VR_PARSE_FILE_INPUT, gd, gd);
        }),
            nullptr);
        vr_obj_t gen = global(globals, "G");
        ASSERT_TRUE(vr_obj_is_generator_instance(gen));
        vr_obj_dict_t *caller_globals = vr_globals_get();

        vr_obj_t first = VR_OBJ_NULL;
        ASSERT_EQ(raised_type([&] { first = vr_iternext(gen); }), nullptr);
        EXPECT_EQ(first, VR_OBJ_NEW_SMALL_INT(1));

        vr_set_background_callback_runner(background_that_raises);
        raise_from_background = true;
        EXPECT_EQ(raised_type([&] { vr_iternext(gen); }), &vr_type_ValueError);
        vr_set_background_callback_runner(nullptr);
        EXPECT_FALSE(raise_from_background);

        // Finished, not running: later resumes end at once and the caller's
        // globals are back.
        EXPECT_EQ(vr_globals_get(), caller_globals);
        vr_obj_t again = VR_OBJ_NULL;
        ASSERT_EQ(raised_type([&] { again = vr_iternext(gen); }), nullptr);
        EXPECT_EQ(again, VR_OBJ_STOP_ITERATION);
        vr_obj_t ret = VR_OBJ_NULL;
        EXPECT_EQ(vr_obj_gen_resume(gen, vr_const_none, VR_OBJ_NULL, &ret), VR_VM_RETURN_NORMAL);
        EXPECT_EQ(ret, vr_const_none);
    });
}

}  // namespace
