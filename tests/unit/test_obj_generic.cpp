// Generic object operations seen from C: the type of every kind of word,
// printing rules, index normalisation, identity, protocols and buffers, and
// the generic subscript iterator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "objmodel_heap.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/vrprint.h"

namespace {

// Renders o in the given print kind (repr, str or JSON) and hands the text back as a std::string,
// so a test can compare it directly. The bytes go through a vr_print_t that appends to a growing
// vstr, and the result is built from buf and len, not from a terminating NUL. The callers here run
// it inside a heap_session.
std::string printed(vr_obj_t o, unsigned kind) {
    vstr_t vstr;
    vr_print_t print;
    vstr_init_print(&vstr, 16, &print);
    vr_obj_print_helper(&print, o, kind);
    return std::string(vstr.buf, vstr.len);
}

// Runs without board_run or a heap_session, so the words in the table must be obtainable without a
// heap. The float rows qualify because a float is packed into the word itself instead of being an
// object on the heap.
TEST(ObjGeneric, TypeOfEveryKindOfWord) {
    // Each row pairs a word with the type object expected for it. The rows mix words whose type is
    // read from their tag bits, such as small integers, qstrs, floats and None, with constant
    // objects such as the empty tuple. The qstr rows take the empty string, a named qstr and its
    // neighbour by index.
    const struct {
        vr_obj_t word;
        const vr_obj_type_t *type;
    } cases[] = {
        {VR_OBJ_NEW_SMALL_INT(0), &vr_type_int},
        {VR_OBJ_NEW_SMALL_INT(VR_SMALL_INT_MIN), &vr_type_int},
        {VR_OBJ_NEW_QSTR(VR_QSTR_), &vr_type_str},
        {VR_OBJ_NEW_QSTR(VR_QSTR_abs), &vr_type_str},
        {VR_OBJ_NEW_QSTR(VR_QSTR_abs + 1), &vr_type_str},
        {vr_const_none, &vr_type_NoneType},
        {vr_const_false, &vr_type_bool},
        {vr_const_true, &vr_type_bool},
        {vr_obj_new_float(1.0f), &vr_type_float},
        {vr_obj_new_float(0.0f), &vr_type_float},
        {VR_FLOAT_NAN_WORD, &vr_type_float},
        {0x00000002u, &vr_type_float},  // +infinity
        {0x80000002u, &vr_type_float},  // -infinity
        {vr_const_ellipsis, &vr_type_singleton},
        {vr_const_empty_tuple, &vr_type_tuple},
    };
    for (auto c : cases) {
        // Types are compared by address, since a type is a single static object. The word is
        // printed in hex on failure so that its tag bits can be read.
        EXPECT_EQ(vr_obj_get_type(c.word), c.type) << std::hex << c.word;
    }
    EXPECT_STREQ(vr_obj_get_type_str(vr_const_none), "NoneType");
}

TEST(ObjGeneric, PrintingRules) {
    board_run([] {
        heap_session s(16 * 1024);
        EXPECT_EQ(printed(vr_const_none, PRINT_REPR), "None");
        // The print kind changes the spelling of the constants: JSON writes null and lower-case
        // false where repr and str write None and False.
        EXPECT_EQ(printed(vr_const_none, PRINT_JSON), "null");
        EXPECT_EQ(printed(vr_const_true, PRINT_STR), "True");
        EXPECT_EQ(printed(vr_const_false, PRINT_JSON), "false");
        EXPECT_EQ(printed(vr_const_ellipsis, PRINT_REPR), "Ellipsis");
        EXPECT_EQ(printed(vr_const_notimplemented, PRINT_STR), "NotImplemented");
        // The null word is not an object, yet the printer accepts it and writes a marker, so debug
        // output of an unset slot still works.
        EXPECT_EQ(printed(VR_OBJ_NULL, PRINT_REPR), "(nil)");
        // A type without the JSON flag refuses PRINT_JSON.
        vr_obj_t exc = catch_raise([] { (void)printed(vr_const_ellipsis, PRINT_JSON); });
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_TypeError));
        // While a keyboard interrupt is pending nothing is printed.
        VR_STATE_VM(vr_pending_exception) = VR_OBJ_FROM_PTR(&VR_STATE_VM(vr_kbd_exception));
        // The test plants the interrupt by hand: the pending slot holds the address of the VM's
        // own keyboard exception object, and the printer then yields an empty string instead of
        // True.
        EXPECT_EQ(printed(vr_const_true, PRINT_REPR), "");
        // The slot has to be emptied again, as the planted exception would otherwise silence the
        // next check too. The same call then prints True, which shows that the suppression lasts
        // only while the exception is pending.
        VR_STATE_VM(vr_pending_exception) = VR_OBJ_NULL;
        EXPECT_EQ(printed(vr_const_true, PRINT_REPR), "True");
    });
}

TEST(ObjGeneric, IndexNormalisation) {
    board_run([] {
        heap_session s(16 * 1024);
        // All rows use a sequence of length 5. A plain index must land on an element, so -1
        // becomes -1 + 5 = 4 and -5 becomes 0. A slice bound is clamped instead: -100 + 5 = -95 is
        // raised to 0, 100 is lowered to 5, and 5 itself is kept because a slice may end one past
        // the last element.
        const struct {
            vr_int_t index;
            bool is_slice;
            size_t expect;
        } ok[] = {
            {0, false, 0}, {4, false, 4}, {-1, false, 4}, {-5, false, 0},
            {-100, true, 0}, {100, true, 5}, {-2, true, 3}, {5, true, 5},
        };
        for (auto c : ok) {
            EXPECT_EQ(vr_get_index(&vr_type_list, 5, VR_OBJ_NEW_SMALL_INT(c.index), c.is_slice), c.expect)
                << c.index << " slice=" << c.is_slice;
        }
        // A bool is accepted as an index and counts as its integer value, here 1.
        EXPECT_EQ(vr_get_index(&vr_type_list, 5, vr_const_true, false), 1u);
        // The values sit just outside both ends and far outside: 5 is one past the last element,
        // and -6 + 5 = -1 is still negative after the length is added.
        for (vr_int_t bad : {5, -6, 100}) {
            vr_obj_t exc = catch_raise([&] { (void)vr_get_index(&vr_type_list, 5, VR_OBJ_NEW_SMALL_INT(bad), false); });
            EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_IndexError)) << bad;
        }
        // With length 0 there is no valid plain index, so even 0 raises.
        vr_obj_t exc = catch_raise([] { (void)vr_get_index(&vr_type_list, 0, VR_OBJ_NEW_SMALL_INT(0), false); });
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_IndexError));
        // An index of the wrong type is a TypeError, which keeps it apart from a well-typed index
        // that is out of range.
        exc = catch_raise([] { (void)vr_get_index(&vr_type_list, 5, vr_const_none, false); });
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_TypeError));
    });
}

TEST(ObjGeneric, IdentityTruthAndLength) {
    board_run([] {
        heap_session s(16 * 1024);
        // The id of an object is its own word turned into an integer. For the small integer 7 that
        // is the encoded word, not the value 7.
        EXPECT_EQ(vr_obj_id(VR_OBJ_NEW_SMALL_INT(7)), vr_obj_new_int((vr_int_t)VR_OBJ_NEW_SMALL_INT(7)));
        EXPECT_EQ(vr_obj_id(vr_const_none), VR_OBJ_NEW_SMALL_INT((vr_int_t)vr_const_none));
        vr_obj_t list = vr_obj_new_list(0, nullptr);
        // The list is a heap object, so its word is its address. The id can be a small integer
        // only while that address is below 2^30, the first value that no longer fits.
        EXPECT_EQ(vr_obj_id(list), VR_OBJ_NEW_SMALL_INT((vr_int_t)list)) << "addresses lie below 2^30";
        EXPECT_FALSE(vr_obj_is_true(VR_OBJ_NEW_SMALL_INT(0)));
        // An empty list is false because its length is 0, in contrast to the ellipsis below, which
        // has no length to ask for.
        EXPECT_FALSE(vr_obj_is_true(list));
        EXPECT_TRUE(vr_obj_is_true(vr_const_ellipsis)) << "no unary_op and no length: true";
        // The maybe variant reports a missing length with the null word, whereas vr_obj_len raises
        // TypeError for an object without one.
        EXPECT_EQ(vr_obj_len_maybe(vr_const_ellipsis), VR_OBJ_NULL);
        EXPECT_EQ(vr_obj_len(list), VR_OBJ_NEW_SMALL_INT(0));
        vr_obj_t exc = catch_raise([] { (void)vr_obj_len(vr_const_none); });
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_TypeError));
        EXPECT_FALSE(vr_obj_is_callable(VR_OBJ_NEW_SMALL_INT(1)));
        // A type object counts as callable, because calling it is how instances are made.
        EXPECT_TRUE(vr_obj_is_callable(VR_OBJ_FROM_PTR(&vr_type_list)));
        // A float NaN is not equal to itself although the words are the same.
        vr_obj_t nan = vr_obj_new_float(NAN);
        // Equality may not take the shortcut of treating identical words as equal when the value
        // is a float. The list check at the end shows that an object compared with itself is
        // otherwise equal.
        EXPECT_FALSE(vr_obj_equal(nan, nan));
        EXPECT_EQ(vr_obj_equal_not_equal(VR_BINARY_OP_NOT_EQUAL, nan, nan), vr_const_true);
        EXPECT_TRUE(vr_obj_equal(list, list));
    });
}

TEST(ObjGeneric, ArraysBuffersAndProtocols) {
    board_run([] {
        heap_session s(16 * 1024);
        vr_obj_t items[3] = {VR_OBJ_NEW_SMALL_INT(1), VR_OBJ_NEW_SMALL_INT(2), VR_OBJ_NEW_SMALL_INT(3)};
        vr_obj_t tuple = vr_obj_new_tuple(3, items);
        size_t len;
        vr_obj_t *got;
        // The call yields the element count and a pointer to the items, so got can be indexed
        // directly up to len - 1.
        vr_obj_get_array(tuple, &len, &got);
        EXPECT_EQ(len, 3u);
        EXPECT_EQ(got[2], items[2]);
        // The fixed form takes the wanted count and passes silently when it matches. With 2
        // instead of 3 it raises ValueError, the error of a failed unpacking, while an object that
        // is no sequence gives TypeError.
        vr_obj_get_array_fixed_n(tuple, 3, &got);
        vr_obj_t exc = catch_raise([&] { vr_obj_get_array_fixed_n(tuple, 2, &got); });
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_ValueError));
        exc = catch_raise([&] { vr_obj_get_array(vr_const_none, &len, &got); });
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_TypeError));

        vr_buffer_info_t info;
        // A tuple has no buffer. The plain call answers false so that a caller can try something
        // else, and the raising variant turns the same answer into TypeError.
        EXPECT_FALSE(vr_get_buffer(tuple, &info, VR_BUFFER_READ));
        exc = catch_raise([&] { vr_get_buffer_raise(tuple, &info, VR_BUFFER_READ); });
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_TypeError));
        vr_obj_t bytes = vr_obj_new_bytes((const byte *)"abc", 3);
        // An assertion, not an expectation, because info is only meaningful after the call has
        // succeeded and its length is read next.
        ASSERT_TRUE(vr_get_buffer(bytes, &info, VR_BUFFER_READ));
        EXPECT_EQ(info.len, 3u);
        EXPECT_EQ(vr_obj_len(bytes), VR_OBJ_NEW_SMALL_INT(3));

        // The tuple offers no protocol, so the lookup gives null and the throwing variant raises
        // TypeError.
        EXPECT_EQ(vr_proto_get(0, tuple), nullptr);
        exc = catch_raise([&] { (void)vr_proto_get_or_throw(0, tuple); });
        EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_TypeError));
    });
}

// The generic iterator re-reads the length on every step: items appended
// while iterating are visited.
TEST(ObjGeneric, GenericSubscriptIteratorSeesAppends) {
    // The list starts as 1, 2. Visiting 1 appends 3, visiting 2 appends 4 and visiting 3 appends
    // 5; from 4 on nothing is added, so the loop ends after five items. Had the length been taken
    // once at the start, only 1 and 2 would be seen.
    board_run([] {
        heap_session s(16 * 1024);
        vr_obj_t items[2] = {VR_OBJ_NEW_SMALL_INT(1), VR_OBJ_NEW_SMALL_INT(2)};
        vr_obj_t list = vr_obj_new_list(2, items);
        // Storage for the iterator is supplied by the caller, so buf has to stay in scope for as
        // long as it is used.
        vr_obj_iter_buf_t buf;
        vr_obj_t it = vr_obj_generic_subscript_getiter(list, &buf);
        std::vector<vr_int_t> seen;
        // The end is marked by a sentinel word that is distinct from the integers in the list, so
        // the loop tests against it before unpacking the value.
        for (vr_obj_t x; (x = vr_iternext(it)) != VR_OBJ_STOP_ITERATION;) {
            vr_int_t v = VR_OBJ_SMALL_INT_VALUE(x);
            seen.push_back(v);
            if (v < 4) {
                vr_obj_list_append(list, VR_OBJ_NEW_SMALL_INT(v + 2));
            }
        }
        EXPECT_EQ(seen, (std::vector<vr_int_t>{1, 2, 3, 4, 5}));
    });
}

}  // namespace
