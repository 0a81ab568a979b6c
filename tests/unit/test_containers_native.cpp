// Containers and core-module helpers seen from native code: storage policies
// that Python cannot observe, size-overflow guards, slice binding, sequence
// comparison, the stream layer over a scripted stream, the module tables and
// the REPL's continuation rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm_session.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vrstate.h"

namespace {

// The tests that create objects build one of these first inside board_run; the byte comparison and
// continuation tests work on plain C strings and need none.
struct interp_session : vm_session {
    interp_session() : vm_session(96 * 1024) {}
};

vr_obj_t int_obj(vr_int_t i) { return VR_OBJ_NEW_SMALL_INT(i); }

// Looks at the slots from len up to alloc, so a list that removed an element but left its old
// pointer behind fails. A full list has no spare slots and passes.
bool spare_slots_zero(vr_obj_list_t *l) {
    for (size_t i = l->len; i < l->alloc; i++) {
        if (l->items[i] != VR_OBJ_NULL) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(ContainersNative, ListStoragePolicy) {
    board_run([] {
        interp_session s;
        vr_obj_t lo = vr_obj_new_list(0, nullptr);
        vr_obj_list_t *l = VR_OBJ_CAST(vr_obj_list_t, lo);
        EXPECT_EQ(l->alloc, 4u);
        // The first four appends fill the initial slots; the fifth finds the list full and forces
        // the growth.
        for (int i = 0; i < 5; i++) {
            vr_obj_list_append(lo, int_obj(i));
        }
        EXPECT_EQ(l->alloc, 8u);  // doubled once
        EXPECT_TRUE(spare_slots_zero(l));

        vr_obj_t other = vr_obj_new_list(10, nullptr);
        // 5 + 10 elements do not fit in 8 slots, so extend has to reallocate here.
        vr_obj_list_extend(lo, other);
        EXPECT_EQ(l->len, 15u);
        EXPECT_EQ(l->alloc, 19u);  // len + other len + 4
        EXPECT_TRUE(spare_slots_zero(l));

        // Popping halves the storage whenever less than half of it is used.
        while (l->len > 4) {
            // With 19 slots, ten elements still count as half used (2 * 10 > 19), so the first
            // shrink comes only when the length drops to 9.
            vr_obj_list_pop(lo, int_obj(-1));
            EXPECT_TRUE(spare_slots_zero(l));
            if (l->len == 9) {
                // 19 / 2 rounds down to 9, which leaves the list exactly full with no spare slot.
                EXPECT_EQ(l->alloc, 9u);
            }
        }
        // The second halving came at length 4: 2 * 4 is below 9, and 9 / 2 rounds down to 4.
        EXPECT_EQ(l->alloc, 4u);
        vr_obj_list_clear(lo);
        EXPECT_EQ(l->len, 0u);
        // Clearing leaves four slots rather than none, the same storage as a new empty list.
        EXPECT_EQ(l->alloc, 4u);
        EXPECT_TRUE(spare_slots_zero(l));
    });
}

TEST(ContainersNative, SliceAssignmentKeepsTailZeroed) {
    board_run([] {
        interp_session s;
        vr_obj_t items[6] = {int_obj(0), int_obj(1), int_obj(2), int_obj(3), int_obj(4), int_obj(5)};
        vr_obj_t lo = vr_obj_new_list(6, items);
        vr_obj_list_t *l = VR_OBJ_CAST(vr_obj_list_t, lo);
        // l[1:5] = () shrinks without reallocating; the vacated slots are cleared.
        vr_obj_t sl = vr_obj_new_slice(int_obj(1), int_obj(5), vr_const_none);
        vr_obj_subscr(lo, sl, vr_const_empty_tuple);
        EXPECT_EQ(l->len, 2u);
        // The tail element moved from index 5 down to index 1, next to the untouched 0.
        EXPECT_EQ(l->items[1], int_obj(5));
        EXPECT_TRUE(spare_slots_zero(l));
        // Growing past alloc reallocates to exactly what is needed.
        vr_obj_t seven = vr_obj_new_tuple(6, items);
        // The empty slice 1:1 replaces nothing and inserts before index 1. The tuple has six
        // items, so 2 + 6 = 8 elements exceed the six slots, and the old tail element 5 ends up at
        // index 7.
        vr_obj_subscr(lo, vr_obj_new_slice(int_obj(1), int_obj(1), vr_const_none), seven);
        EXPECT_EQ(l->len, 8u);
        EXPECT_EQ(l->alloc, 8u);
        EXPECT_EQ(l->items[7], int_obj(5));
    });
}

// Counts times element sizes never wrap into a short allocation.
TEST(ContainersNative, RepetitionAndDequeSizesAreChecked) {
    board_run([] {
        interp_session s;
        EXPECT_EQ(raised_type([] { vr_seq_multiply_len(SIZE_MAX / 2, 3); }), &vr_type_OverflowError);
        // 4 * 2^30 is 2^32, which becomes 0 in a 32-bit size_t; unchecked, the product would look
        // like an empty allocation.
        EXPECT_EQ(raised_type([] { vr_seq_multiply_len(4, (size_t)1 << 30); }), &vr_type_OverflowError);
        // An ordinary product must still pass through unchanged, so the guard is not simply
        // refusing large-looking counts.
        EXPECT_EQ(vr_seq_multiply_len(4, 1000), 4000u);

        vr_obj_t items[3] = {int_obj(1), int_obj(2), int_obj(3)};
        vr_obj_t list = vr_obj_new_list(3, items);
        vr_obj_t tuple = vr_obj_new_tuple(3, items);
        vr_obj_t huge = int_obj(VR_SMALL_INT_MAX);
        for (vr_obj_t seq : {list, tuple}) {
            const vr_obj_type_t *t = raised_type([&] { vr_binary_op(VR_BINARY_OP_MULTIPLY, seq, huge); });
            // Either error is accepted: the size check may catch the product, or the allocator may
            // refuse a size that did not wrap. Returning a short sequence is what must not happen.
            EXPECT_TRUE(t == &vr_type_OverflowError || t == &vr_type_MemoryError);
        }
        // A deque's ring holds maxlen + 1 words.
        vr_obj_t args[2] = {vr_const_empty_tuple, vr_obj_new_int(INT32_MAX)};
        // INT32_MAX + 1 is 2^31 words, and at four bytes each that is 2^33, which wraps to 0 in 32
        // bits. The value is beyond the small-int range, hence vr_obj_new_int above instead of
        // int_obj.
        const vr_obj_type_t *t = raised_type([&] {
            vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_type_deque), 2, 0, args);
        });
        EXPECT_TRUE(t == &vr_type_OverflowError || t == &vr_type_MemoryError);
        args[1] = int_obj(50000000);
        // 50000001 words of four bytes are about 200 MB, which fits in 32 bits. No overflow can be
        // reported, so only the allocator can refuse and the error type is exact.
        EXPECT_EQ(raised_type([&] { vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_type_deque), 2, 0, args); }),
            &vr_type_MemoryError);
    });
}

TEST(ContainersNative, SliceBinding) {
    struct slice_case {
        vr_obj_t start, stop, step;
        vr_int_t length;
        vr_int_t want_start, want_stop, want_step;
    };
    const vr_obj_t N = vr_const_none;
    // Negative bounds count from the end and are then clipped: with length 5, -2 becomes 3 and
    // -100 becomes 0. For a negative step a stop of -1 means "just before index 0", not the last
    // element, so a full reverse walk is 4 down to -1. The smallest small int is -2^30, so adding
    // it to INT32_MAX gives the start expected in the limit row.
    const slice_case cases[] = {
        {N, N, N, 5, 0, 5, 1},
        {N, N, int_obj(-1), 5, 4, -1, -1},
        {int_obj(-100), int_obj(100), N, 5, 0, 5, 1},
        {int_obj(100), int_obj(-100), int_obj(-1), 5, 4, -1, -1},
        {int_obj(-2), N, N, 5, 3, 5, 1},
        {int_obj(1), int_obj(3), int_obj(2), 0, 0, 0, 2},
        {N, N, int_obj(-2), 0, -1, -1, -2},
        // Bounds near the word limits must not wrap.
        {int_obj(VR_SMALL_INT_MIN), N, N, INT32_MAX, INT32_MAX - (1 << 30), INT32_MAX, 1},
        {int_obj(VR_SMALL_INT_MAX), int_obj(VR_SMALL_INT_MIN), int_obj(-1), INT32_MAX, VR_SMALL_INT_MAX,
            INT32_MAX - (1 << 30), -1},
    };
    // The table holds only small ints and None, neither of which is allocated, so it can be built
    // before the session exists.
    board_run([&] {
        interp_session s;
        for (const slice_case &c : cases) {
            vr_bound_slice_t b;
            vr_obj_slice_indices(vr_obj_new_slice(c.start, c.stop, c.step), c.length, &b);
            EXPECT_EQ(b.start, c.want_start);
            EXPECT_EQ(b.stop, c.want_stop);
            EXPECT_EQ(b.step, c.want_step);
        }
        // A step of zero would never advance, so it is refused instead of being bound.
        EXPECT_EQ(raised_type([] {
            vr_bound_slice_t b;
            vr_obj_slice_indices(vr_obj_new_slice(vr_const_none, vr_const_none, int_obj(0)), 3, &b);
        }), &vr_type_ValueError);
    });
}

TEST(ContainersNative, ByteSequenceComparison) {
    struct cmp_case {
        unsigned op;
        const char *a, *b;
        bool want;
    };
    // Bytes are compared in order and length decides only when one side is a prefix of the other:
    // "b" is more than "abc", while "ab" is less than "abc". The last row needs unsigned bytes,
    // since 0xff read as a signed char would be -1 and sort below 1.
    const cmp_case cases[] = {
        {VR_BINARY_OP_EQUAL, "ab", "ab", true},
        {VR_BINARY_OP_EQUAL, "ab", "abc", false},
        {VR_BINARY_OP_LESS, "ab", "abc", true},
        {VR_BINARY_OP_LESS, "abc", "ab", false},
        {VR_BINARY_OP_LESS, "ab", "ab", false},
        {VR_BINARY_OP_LESS_EQUAL, "ab", "ab", true},
        {VR_BINARY_OP_MORE, "b", "abc", true},
        {VR_BINARY_OP_MORE_EQUAL, "", "", true},
        {VR_BINARY_OP_MORE, "", "", false},
        {VR_BINARY_OP_LESS, "", "a", true},
        {VR_BINARY_OP_MORE, "\xff", "\x01", true},
    };
    for (const cmp_case &c : cases) {
        EXPECT_EQ(vr_seq_cmp_bytes(c.op, (const byte *)c.a, strlen(c.a), (const byte *)c.b, strlen(c.b)), c.want)
            << c.op << " '" << c.a << "' '" << c.b << "'";
    }
}

TEST(ContainersNative, ReplContinuation) {
    struct cont_case {
        const char *input;
        bool more;
    };
    // A keyword counts only as a whole word, so "iffy" and "classy" do not ask for more. A block
    // ends once the input ends in a newline. Brackets inside quotes are ignored, even after an
    // escaped quote, but an open triple quote, an open bracket or a final backslash needs another
    // line.
    const cont_case cases[] = {
        {"", false},
        {"x = 1", false},
        {"if x:", true},
        {"if x:\n    y\n", false},
        {"iffy = 1", false},
        {"for i in range(3):", true},
        {"@decorator", true},
        {"async def f():", true},
        {"classy", false},
        {"f(1,", true},
        {"[1, (2, {3: 4})]", false},
        {"x = '(' ", false},
        {"s = '''abc", true},
        {"s = '''abc'''", false},
        {"s = \"\"\"x", true},
        {"s = 'it\\'s ('", false},
        {"x = 1 + \\", true},
        {"d = {", true},
    };
    for (const cont_case &c : cases) {
        EXPECT_EQ(vr_repl_continue_with_input(c.input), c.more) << c.input;
    }
}

TEST(ContainersNative, ModuleTables) {
    board_run([] {
        interp_session s;
        // Both names lead to the same module object, not to two copies.
        EXPECT_EQ(vr_module_get_builtin(VR_QSTR_usys, false), VR_OBJ_FROM_PTR(&vr_module_sys));
        EXPECT_EQ(vr_module_get_builtin(VR_QSTR_sys, false), VR_OBJ_FROM_PTR(&vr_module_sys));
        // Extensible modules are only in their own table.
        EXPECT_EQ(vr_module_get_builtin(VR_QSTR_collections, false), VR_OBJ_NULL);
        EXPECT_EQ(vr_module_get_builtin(VR_QSTR_collections, true), VR_OBJ_FROM_PTR(&vr_module_collections));
        // Without the flag the lookup also reaches the extensible table, which the call with false
        // did not.
        EXPECT_EQ(vr_module_get_builtin(VR_QSTR_collections), VR_OBJ_FROM_PTR(&vr_module_collections));
        EXPECT_EQ(vr_module_get_builtin(VR_QSTR_usys, true), VR_OBJ_NULL);
        // This name is in neither table, so the lookup of it further down can succeed only because
        // vr_obj_new_module registered it.
        EXPECT_EQ(vr_module_get_builtin(VR_QSTR_zip), VR_OBJ_NULL);

        // A module made at run time is registered once and found again.
        vr_obj_t m = vr_obj_new_module(VR_QSTR_zip);
        // The second call must return the existing object; a fresh module would drop whatever was
        // stored in the first.
        EXPECT_EQ(vr_obj_new_module(VR_QSTR_zip), m);
        EXPECT_EQ(vr_module_get_loaded_or_builtin(VR_QSTR_zip), m);
        EXPECT_EQ(vr_load_attr(m, VR_QSTR___name__), VR_OBJ_NEW_QSTR(VR_QSTR_zip));
        // Both tables are read-only constant maps.
        EXPECT_TRUE(vr_builtin_module_map.is_fixed);
        EXPECT_TRUE(vr_builtin_extensible_module_map.is_fixed);
    });
}

namespace {

// A text stream that hands out its bytes at most `chunk` at a time.
struct script_stream_t {
    // Must stay the first member: the object pointer is cast straight to script_stream_t.
    vr_obj_base_t base;
    // Borrowed, not copied, so the text must outlive the stream.
    const char *data;
    size_t len;
    size_t pos;
    // Must be at least 1; with 0 every read would return 0 bytes and look like the end of the
    // data.
    size_t chunk;
    int fail_errno;  // non-zero: every read fails with it
};

// Hands out the smallest of the bytes left, the requested size and the chunk. Once all bytes are
// consumed it returns 0, which is how the stream layer sees the end.
vr_uint_t script_read(vr_obj_t self_in, void *buf, vr_uint_t size, int *errcode) {
    script_stream_t *s = VR_OBJ_CAST(script_stream_t, self_in);
    // Checked before anything else, so a failing read leaves both the buffer and the position
    // untouched.
    if (s->fail_errno != 0) {
        *errcode = s->fail_errno;
        return VR_STREAM_ERROR;
    }
    // pos advances only by amounts capped to what is left, so it never passes len and this cannot
    // wrap.
    size_t n = s->len - s->pos;
    if (n > size) {
        n = size;
    }
    if (n > s->chunk) {
        n = s->chunk;
    }
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return (vr_uint_t)n;
}

// Only read is supplied. The null write entry is what the refused-write check in the next test
// relies on.
const vr_stream_p_t script_stream_p = {0, script_read, nullptr, nullptr, 1, 0, 0, 0};

VR_DEFINE_CONST_OBJ_TYPE(script_stream_type, VR_QSTR_FileIO, VR_TYPE_FLAG_NONE,
    protocol, &script_stream_p);

vr_obj_t new_script(const char *data, size_t chunk) {
    script_stream_t *s = vr_obj_malloc(script_stream_t, &script_stream_type);
    s->data = data;
    s->len = strlen(data);
    s->chunk = chunk;
    return VR_OBJ_FROM_PTR(s);
}

// Copies by length into a std::string, so the result no longer depends on the interpreter's heap.
std::string str_of(vr_obj_t o) {
    size_t len;
    const char *d = vr_obj_str_get_data(o, &len);
    return std::string(d, len);
}

}  // namespace

TEST(ContainersNative, TextStreamReadsWholeCharacters) {
    board_run([] {
        interp_session s;
        // "ab" then a two-byte character split across reads, then more text.
        const char *text = "ab\xc3\xa9" "cd\xe2\x82\xac!";
        // The sizes put the breaks in different places: 1 splits every multi-byte character, 3
        // cuts the first one after its lead byte, and 64 exceeds the whole text, so only the
        // requested size limits a read.
        for (size_t chunk : {1u, 2u, 3u, 64u}) {
            vr_obj_t st = new_script(text, chunk);
            vr_obj_t args[2] = {st, int_obj(3)};
            // The 3 counts characters, not bytes: the result takes four bytes, so the layer must
            // fetch one more after the lead byte.
            vr_obj_t r = vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_stream_read_obj), 2, 0, args);
            EXPECT_EQ(str_of(r), "ab\xc3\xa9") << chunk;
            args[1] = int_obj(3);
            r = vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_stream_read_obj), 2, 0, args);
            // Starting exactly at "c" shows that the first call did not consume bytes past its
            // last character. These three characters take 2 + 3 = 5 bytes.
            EXPECT_EQ(str_of(r), "cd\xe2\x82\xac") << chunk;
            // Only one argument is passed, so args[1] is ignored and the call reads to the end.
            r = vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_stream_read_obj), 1, 0, args);
            EXPECT_EQ(str_of(r), "!") << chunk;
        }
        // A stream without write refuses writes with OSError.
        vr_obj_t st = new_script("x", 1);
        EXPECT_EQ(raised_type([&] { vr_stream_write(st, "a", 1, VR_STREAM_RW_WRITE); }), &vr_type_OSError);
        // EAGAIN before any data gives None; other errors raise.
        VR_OBJ_CAST(script_stream_t, st)->fail_errno = VR_EAGAIN;
        EXPECT_EQ(vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_stream_read_obj), 1, 0, &st), vr_const_none);
        VR_OBJ_CAST(script_stream_t, st)->fail_errno = 5;
        EXPECT_EQ(raised_type([&] { vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_stream_read_obj), 1, 0, &st); }),
            &vr_type_OSError);
    });
}

TEST(ContainersNative, StreamLinesAndReadAll) {
    board_run([] {
        interp_session s;
        std::string big(700, 'x');
        big += "\nlast";
        vr_obj_t st = new_script(big.c_str(), 100);
        vr_obj_t line = vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_stream_unbuffered_readline_obj), 1, 0, &st);
        // 700 characters plus the newline, which stays part of the line.
        EXPECT_EQ(str_of(line).size(), 701u);
        // The last line has no newline and is ended by the end of the data; only the following
        // call gives the stop marker.
        EXPECT_EQ(str_of(vr_stream_unbuffered_iter(st)), "last");
        EXPECT_EQ(vr_stream_unbuffered_iter(st), VR_OBJ_STOP_ITERATION);
        // Reading to the end crosses several 256-byte steps.
        st = new_script(big.c_str(), 7);
        // 700 + 1 + 4 = 705 bytes in reads of at most 7 make 101 short reads, so a short read must
        // not be taken for the end.
        vr_obj_t all = vr_call_function_n_kw(VR_OBJ_FROM_PTR(&vr_stream_read_obj), 1, 0, &st);
        EXPECT_EQ(str_of(all), big);
    });
}

TEST(ContainersNative, ReplAutocomplete) {
    board_run([] {
        interp_session s;
        vr_obj_t main_dict = VR_OBJ_FROM_PTR(&VR_STATE_VM(dict_main));
        vr_obj_dict_store(main_dict, VR_OBJ_NEW_QSTR(qstr_from_str("my_variable")), vr_const_none);
        vr_obj_dict_store(main_dict, VR_OBJ_NEW_QSTR(qstr_from_str("my_value")), vr_const_none);
        // The completer has to resolve "gc" to an object before it can complete the name after the
        // dot.
        vr_obj_dict_store(main_dict, VR_OBJ_NEW_QSTR(VR_QSTR_gc), VR_OBJ_FROM_PTR(&vr_module_gc));
        struct compl_case {
            const char *line;
            size_t want_len;
            const char *want;
        };
        // want_len counts only the characters to add, not the whole name: "my_v" extends to the
        // shared "my_va", so 1.
        const compl_case cases[] = {
            {"my_v", 1, "a"},           // common prefix of my_value and my_variable
            {"x = my_vari", 4, "able"}, // unique candidate after other text
            {"gc.coll", 3, "ect"},      // through a completed component
            {"import sy", 1, "s"},      // module names after "import "
            {"impo", 3, "rt "},         // nothing matches: "import " itself
            {"xyz_nothing", 0, ""},
            {"nothere.x", 0, ""},
        };
        for (const compl_case &c : cases) {
            const char *compl_str = nullptr;
            size_t n = vr_repl_autocomplete(c.line, strlen(c.line), &vr_null_print, &compl_str);
            EXPECT_EQ(n, c.want_len) << c.line;
            // A failed EXPECT_EQ does not stop the test, and compl_str may still be null, so the
            // text is read only when the count is right and positive.
            if (n == c.want_len && n > 0) {
                EXPECT_EQ(std::string(compl_str, n), c.want) << c.line;
            }
        }
        // Several candidates with nothing more in common are listed.
        vstr_t out;
        vr_print_t print;
        vstr_init_print(&out, 32, &print);
        const char *compl_str = nullptr;
        // (size_t)-1 reports that the candidates were printed instead of completed; 7 is the
        // length of "gc.mem_".
        EXPECT_EQ(vr_repl_autocomplete("gc.mem_", 7, &print, &compl_str), (size_t)-1);
        // The list starts on a new line, and the first name is padded to a 16-character column: 9
        // letters and 7 spaces.
        EXPECT_EQ(std::string(out.buf, out.len), "\nmem_alloc       mem_free");
    });
}
