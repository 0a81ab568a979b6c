// Function data that does not hold together (as a damaged compiled module file
// may carry) is refused with RuntimeError when a function is made or called;
// consistent data binds defaults and runs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vm_session.h"
#include "py/bc.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/vrstate.h"

namespace {

using interp_session = vm_session;

// The prelude signature as the emitter writes it: S = slots - 1, E, F, A, K, D.
void encode_signature(std::vector<byte> &out, size_t S, size_t E, size_t F, size_t A, size_t K, size_t D) {
    byte z = (byte)(((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    while (S | E | F | A | K | D) {
        out.push_back(z | 0x80);
        z = (byte)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    out.push_back(z);
}

// A function of n_params positional parameters that returns None, with the
// given cells; every name is string-table entry 0.
std::vector<byte> function_data(size_t n_state, size_t n_params, size_t n_defaults, std::vector<byte> cells = {}) {
    std::vector<byte> d;
    encode_signature(d, n_state - 1, 0, 0, n_params, 0, n_defaults);
    size_t n_info = 1 + n_params;  // name, then one index per parameter
    // One size byte: six bits of the info size and one bit of the cell count
    // (these functions have at most one cell).
    d.push_back((byte)((n_info << 1) | (cells.empty() ? 0 : 1)));
    for (size_t i = 0; i < n_info; ++i) {
        d.push_back(0);
    }
    d.insert(d.end(), cells.begin(), cells.end());
    d.push_back(VR_BC_LOAD_CONST_NONE);
    d.push_back(VR_BC_RETURN_VALUE);
    return d;
}

struct test_context {
    uint16_t qstrs[1] = {VR_QSTR_f};
    vr_module_context_t ctx;
    test_context() {
        ctx.module.base.type = &vr_type_module;
        ctx.module.globals = VR_OBJ_CAST(vr_obj_dict_t, vr_obj_new_dict(0));
        ctx.constants.qstr_table = qstrs;
        ctx.constants.obj_table = nullptr;
    }
};

TEST(FunClassPrelude, DefaultsMustMatchTheSignature) {
    board_run([] {
        interp_session session;
        test_context tc;
        std::vector<byte> code = function_data(4, 2, 2);
        vr_obj_t one = VR_OBJ_NEW_SMALL_INT(1);
        vr_obj_t two_items[2] = {one, one};
        vr_obj_t short_defaults[2] = {vr_obj_new_tuple(1, &one), VR_OBJ_NULL};
        vr_obj_t good_defaults[2] = {vr_obj_new_tuple(2, two_items), VR_OBJ_NULL};
        vr_obj_t with_kw[2] = {good_defaults[0], vr_obj_new_dict(0)};

        EXPECT_EQ(raised_type([&] { vr_obj_new_fun_bc(short_defaults, code.data(), &tc.ctx, nullptr); }),
            &vr_type_RuntimeError);
        // A keyword-default dict the signature does not announce.
        EXPECT_EQ(raised_type([&] { vr_obj_new_fun_bc(with_kw, code.data(), &tc.ctx, nullptr); }),
            &vr_type_RuntimeError);
        EXPECT_EQ(raised_type([&] { vr_obj_new_fun_bc(nullptr, code.data(), &tc.ctx, nullptr); }),
            &vr_type_RuntimeError);

        vr_obj_t fun = VR_OBJ_NULL;
        ASSERT_EQ(raised_type([&] { fun = vr_obj_new_fun_bc(good_defaults, code.data(), &tc.ctx, nullptr); }), nullptr);
        EXPECT_EQ(vr_obj_fun_get_name(fun), (qstr)VR_QSTR_f);
        vr_obj_t result = VR_OBJ_NULL;
        ASSERT_EQ(raised_type([&] { result = vr_call_function_0(fun); }), nullptr);
        EXPECT_EQ(result, vr_const_none);
        EXPECT_EQ(raised_type([&] { vr_call_function_n_kw(fun, 3, 0, two_items); }), &vr_type_TypeError);
    });
}

TEST(FunClassPrelude, FrameSizesAndCellsMustFit) {
    board_run([] {
        interp_session session;
        test_context tc;
        // Slot counts beyond the frame's 16-bit fields.
        std::vector<byte> huge = function_data(0x20000, 0, 0);
        vr_obj_t fun = vr_obj_new_fun_bc(nullptr, huge.data(), &tc.ctx, nullptr);
        EXPECT_EQ(raised_type([&] { vr_call_function_0(fun); }), &vr_type_RuntimeError);
        // A cell outside the frame.
        std::vector<byte> bad_cell = function_data(3, 1, 0, {200});
        fun = vr_obj_new_fun_bc(nullptr, bad_cell.data(), &tc.ctx, nullptr);
        vr_obj_t arg = VR_OBJ_NEW_SMALL_INT(5);
        EXPECT_EQ(raised_type([&] { vr_call_function_1(fun, arg); }), &vr_type_RuntimeError);
        // More parameters than slots.
        std::vector<byte> crowded = function_data(1, 3, 0);
        fun = vr_obj_new_fun_bc(nullptr, crowded.data(), &tc.ctx, nullptr);
        vr_obj_t args[3] = {arg, arg, arg};
        EXPECT_EQ(raised_type([&] { vr_call_function_n_kw(fun, 3, 0, args); }), &vr_type_RuntimeError);
        // The same shapes made sound run.
        std::vector<byte> good_cell = function_data(3, 1, 0, {0});
        fun = vr_obj_new_fun_bc(nullptr, good_cell.data(), &tc.ctx, nullptr);
        EXPECT_EQ(raised_type([&] { vr_call_function_1(fun, arg); }), nullptr);
    });
}

}  // namespace
