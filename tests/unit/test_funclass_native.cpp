// Callables and typed arrays seen from native code: the argument checks of
// built-in function objects, subclass tests over native type chains, and the
// storage rules of bytearray and memoryview that Python code cannot reach
// directly (foreign memory, raw views, size overflow).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm_session.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/vrstate.h"

namespace {

using interp_session = vm_session;

// The arguments become decimal digits, so a result shows both their count and their order: fun3 on
// 1, 2, 3 gives 123, and a swapped pair would give another number. fun1 hands its argument back.
vr_obj_t fun0() { return VR_OBJ_NEW_SMALL_INT(0); }
vr_obj_t fun1(vr_obj_t a) { return a; }
vr_obj_t fun2(vr_obj_t a, vr_obj_t b) { return VR_OBJ_NEW_SMALL_INT(VR_OBJ_SMALL_INT_VALUE(a) * 10 + VR_OBJ_SMALL_INT_VALUE(b)); }
vr_obj_t fun3(vr_obj_t a, vr_obj_t b, vr_obj_t c) {
    return VR_OBJ_NEW_SMALL_INT(VR_OBJ_SMALL_INT_VALUE(a) * 100 + VR_OBJ_SMALL_INT_VALUE(b) * 10 + VR_OBJ_SMALL_INT_VALUE(c));
}
vr_obj_t fun_var(size_t n, const vr_obj_t *args) {
    (void)args;
    return VR_OBJ_NEW_SMALL_INT((vr_int_t)n);
}
// Positional count * 10 + the value of keyword k (or 0).
vr_obj_t fun_kw(size_t n, const vr_obj_t *args, vr_map_t *kw) {
    (void)args;
    // The lookup gives null when key is absent. n counts positional arguments only, so two of them
    // with key=7 give 2 * 10 + 7 = 27.
    vr_map_elem_t *e = vr_map_lookup(kw, VR_OBJ_NEW_QSTR(VR_QSTR_key), VR_MAP_LOOKUP);
    return VR_OBJ_NEW_SMALL_INT((vr_int_t)n * 10 + (e != nullptr ? VR_OBJ_SMALL_INT_VALUE(e->value) : 0));
}

VR_DEFINE_CONST_FUN_OBJ_0(fun0_obj, fun0);
VR_DEFINE_CONST_FUN_OBJ_1(fun1_obj, fun1);
VR_DEFINE_CONST_FUN_OBJ_2(fun2_obj, fun2);
VR_DEFINE_CONST_FUN_OBJ_3(fun3_obj, fun3);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fun_var_obj, 1, 3, fun_var);
// At least one positional argument, with no upper limit, and keywords allowed.
VR_DEFINE_CONST_FUN_OBJ_KW(fun_kw_obj, 1, fun_kw);

TEST(FunClassNative, BuiltinFunctionArgumentChecks) {
    struct call_case {
        const void *fun;
        size_t n_args;
        size_t n_kw;
        vr_int_t result;  // -1: TypeError expected
    };
    // Each function is called with a count it accepts and with one just outside its limits. -1 is
    // free as a marker because no function here returns a negative value.
    const call_case cases[] = {
        {&fun0_obj, 0, 0, 0},
        {&fun0_obj, 1, 0, -1},
        {&fun1_obj, 1, 0, 1},
        {&fun1_obj, 0, 0, -1},
        {&fun1_obj, 1, 1, -1},  // fixed arity takes no keywords
        {&fun2_obj, 2, 0, 12},
        {&fun2_obj, 3, 0, -1},
        {&fun3_obj, 3, 0, 123},
        {&fun3_obj, 2, 0, -1},
        {&fun_var_obj, 1, 0, 1},
        {&fun_var_obj, 3, 0, 3},
        {&fun_var_obj, 0, 0, -1},
        {&fun_var_obj, 4, 0, -1},
        {&fun_var_obj, 1, 1, -1},  // keywords not accepted
        {&fun_kw_obj, 1, 0, 10},
        {&fun_kw_obj, 2, 1, 27},
        {&fun_kw_obj, 0, 1, -1},
    };
    board_run([&] {
        interp_session session;
        for (const call_case &c : cases) {
            // Positional values 1, 2, 3, then (key, 7) pairs.
            vr_obj_t args[8] = {VR_OBJ_NEW_SMALL_INT(1), VR_OBJ_NEW_SMALL_INT(2), VR_OBJ_NEW_SMALL_INT(3)};
            // Pairs go directly behind the positional values. With 2 positional and 1 keyword,
            // args[2] becomes key and args[3] becomes 7, overwriting the 3. With 4 positional and
            // no keyword, args[3] is still a zero slot, so the count must be refused before the
            // arguments are read.
            for (size_t k = 0; k < c.n_kw; ++k) {
                args[c.n_args + 2 * k] = VR_OBJ_NEW_QSTR(VR_QSTR_key);
                args[c.n_args + 2 * k + 1] = VR_OBJ_NEW_SMALL_INT(7);
            }
            vr_obj_t result = VR_OBJ_NULL;
            const vr_obj_type_t *exc = raised_type([&] {
                result = vr_call_function_n_kw(VR_OBJ_FROM_PTR(c.fun), c.n_args, c.n_kw, args);
            });
            if (c.result < 0) {
                EXPECT_EQ(exc, &vr_type_TypeError) << "args " << c.n_args << " kw " << c.n_kw;
            } else {
                // A fatal check leaves the lambda, so an unexpected exception here also ends the
                // remaining cases.
                ASSERT_EQ(exc, nullptr) << "args " << c.n_args << " kw " << c.n_kw;
                EXPECT_EQ(result, VR_OBJ_NEW_SMALL_INT(c.result));
            }
        }
    });
}

TEST(FunClassNative, SubclassTestsFollowNativeParents) {
    board_run([] {
        interp_session session;
        auto sub = [](const vr_obj_type_t *a, const vr_obj_type_t *b) {
            return vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(a), VR_OBJ_FROM_PTR(b));
        };
        EXPECT_TRUE(sub(&vr_type_KeyError, &vr_type_LookupError));
        // Not the direct parent: the test has to climb from KeyError through LookupError and
        // Exception.
        EXPECT_TRUE(sub(&vr_type_KeyError, &vr_type_BaseException));
        EXPECT_TRUE(sub(&vr_type_ZeroDivisionError, &vr_type_ArithmeticError));
        EXPECT_FALSE(sub(&vr_type_LookupError, &vr_type_KeyError));
        EXPECT_FALSE(sub(&vr_type_int, &vr_type_str));
        // A value that is not a type is never a subclass.
        EXPECT_FALSE(vr_obj_is_subclass_fast(VR_OBJ_NEW_SMALL_INT(1), VR_OBJ_FROM_PTR(&vr_type_int)));

        // isinstance over a tuple; object matches everything.
        vr_obj_t items[2] = {VR_OBJ_FROM_PTR(&vr_type_str), VR_OBJ_FROM_PTR(&vr_type_int)};
        vr_obj_t tup = vr_obj_new_tuple(2, items);
        EXPECT_EQ(vr_builtin_isinstance(VR_OBJ_NEW_SMALL_INT(3), tup), vr_const_true);
        EXPECT_EQ(vr_builtin_isinstance(vr_const_none, VR_OBJ_FROM_PTR(&vr_type_object)), vr_const_true);
        EXPECT_EQ(vr_builtin_isinstance(vr_const_none, tup), vr_const_false);
        // The second argument must be a type or a tuple of types, so 1 is an error. issubclass
        // also wants a type first, and None is an instance.
        EXPECT_EQ(raised_type([&] { vr_builtin_isinstance(vr_const_none, VR_OBJ_NEW_SMALL_INT(1)); }), &vr_type_TypeError);
        EXPECT_EQ(raised_type([&] { vr_builtin_issubclass(vr_const_none, tup); }), &vr_type_TypeError);

        // A native object is its own native base; other types give null.
        vr_obj_t lst = vr_obj_new_list(0, nullptr);
        EXPECT_EQ(vr_obj_cast_to_native_base(lst, VR_OBJ_FROM_PTR(&vr_type_list)), lst);
        EXPECT_EQ(vr_obj_cast_to_native_base(lst, VR_OBJ_FROM_PTR(&vr_type_dict)), VR_OBJ_NULL);
    });
}

TEST(FunClassNative, BytearrayByRefGrowsWithoutTouchingForeignMemory) {
    board_run([] {
        interp_session session;
        byte foreign[4] = {1, 2, 3, 4};
        // The bytearray uses the array in place without copying, so foreign has to outlive both it
        // and the view, which takes its address before the move.
        vr_obj_t ba = vr_obj_new_bytearray_by_ref(sizeof(foreign), foreign);
        vr_obj_t view = vr_call_function_1(VR_OBJ_FROM_PTR(&vr_type_memoryview), ba);
        // A store through the bytearray writes the foreign memory while it
        // still lives there.
        vr_obj_subscr(ba, VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(9));
        EXPECT_EQ(foreign[0], 9);
        // The four foreign bytes leave no room for a fifth, so the append moves the contents to
        // new storage. The 9 stored before moves along.
        vr_obj_array_append(ba, VR_OBJ_NEW_SMALL_INT(5));
        vr_obj_array_t *arr = VR_OBJ_CAST(vr_obj_array_t, ba);
        EXPECT_NE(arr->items, (void *)foreign);
        EXPECT_EQ(arr->len, 5u);
        const byte expect[5] = {9, 2, 3, 4, 5};
        EXPECT_EQ(memcmp(arr->items, expect, 5), 0);
        // After the move the foreign memory is left as it was.
        vr_obj_subscr(ba, VR_OBJ_NEW_SMALL_INT(1), VR_OBJ_NEW_SMALL_INT(8));
        EXPECT_EQ(foreign[1], 2);
        // The earlier view still shows the foreign memory.
        EXPECT_EQ(vr_obj_subscr(view, VR_OBJ_NEW_SMALL_INT(1), VR_OBJ_SENTINEL), VR_OBJ_NEW_SMALL_INT(2));
    });
}

TEST(FunClassNative, RawMemoryviewsHonourWritability) {
    board_run([] {
        interp_session session;
        uint16_t words[2] = {0x0102, 0x0304};
        // The flag beside the type code decides, not the memory: both views share words, yet only
        // rw may be stored to.
        vr_obj_t ro = vr_obj_new_memoryview('H', 2, words);
        vr_obj_t rw = vr_obj_new_memoryview('H' | VR_MEMVIEW_WRITABLE, 2, words);
        EXPECT_EQ(vr_obj_subscr(ro, VR_OBJ_NEW_SMALL_INT(1), VR_OBJ_SENTINEL), VR_OBJ_NEW_SMALL_INT(0x0304));
        EXPECT_EQ(raised_type([&] { vr_obj_subscr(ro, VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(1)); }), &vr_type_TypeError);
        vr_buffer_info_t info;
        EXPECT_FALSE(vr_get_buffer(ro, &info, VR_BUFFER_WRITE));
        ASSERT_TRUE(vr_get_buffer(rw, &info, VR_BUFFER_WRITE));
        // The length is in bytes, 2 elements of 2 bytes, and the type code comes back without the
        // writable flag.
        EXPECT_EQ(info.len, 4u);
        EXPECT_EQ(info.typecode, 'H');
        vr_obj_subscr(rw, VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(0xBEEF));
        EXPECT_EQ(words[0], 0xBEEF);
        // Values outside the element range are refused, not truncated.
        EXPECT_EQ(raised_type([&] { vr_obj_subscr(rw, VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(0x10000)); }),
            &vr_type_OverflowError);
        // 0x10000 is one past the largest 16-bit value; cut to 16 bits it would have stored 0. The
        // refused store leaves the element alone.
        EXPECT_EQ(words[0], 0xBEEF);
    });
}

TEST(FunClassNative, SizeOverflowIsAnErrorNotAShortAllocation) {
    board_run([] {
        interp_session session;
        // A count whose byte size wraps a size_t must fail before allocating.
        EXPECT_NE(raised_type([] { vr_obj_new_bytearray_of_zeros(SIZE_MAX); }), nullptr);
        // q elements are 8 bytes wide, which the multiplication below needs to wrap.
        vr_obj_t arr_args[2] = {VR_OBJ_NEW_QSTR(VR_QSTR_q), vr_obj_new_list(0, nullptr)};
        vr_obj_t arr = vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_type_array), 2, 0, arr_args);
        vr_obj_array_append(arr, VR_OBJ_NEW_SMALL_INT(1));
        // 2^61 copies of one 8-byte element are 2^64 bytes, which is 0 in a 64-bit size_t;
        // unchecked, the request would look like an empty array.
        const vr_obj_type_t *t = raised_type([&] {
            vr_binary_op(VR_BINARY_OP_MULTIPLY, arr, vr_obj_new_int_from_ull(1ull << 61));
        });
        // Either the size check or the allocator may refuse, so both errors are accepted.
        EXPECT_TRUE(t == &vr_type_OverflowError || t == &vr_type_MemoryError);
        // Multiplying makes a new array, so the failed attempt must leave the operand with its one
        // element.
        EXPECT_EQ(VR_OBJ_CAST(vr_obj_array_t, arr)->len, 1u);
        // The same with the largest count a small integer can hold.
        t = raised_type([&] { vr_binary_op(VR_BINARY_OP_MULTIPLY, arr, VR_OBJ_NEW_SMALL_INT(VR_SMALL_INT_MAX)); });
        EXPECT_TRUE(t == &vr_type_OverflowError || t == &vr_type_MemoryError);
    });
}

}  // namespace
