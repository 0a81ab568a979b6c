// Internals of the execution engine: exception objects under memory pressure,
// traceback limits, argument parsing, small-integer operators, starred calls,
// the C-stack limit and pending exceptions.
#include <cstring>

#include "board_fixture.h"
#include "py/bc.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vrprint.h"
#include "shared/runtime/pyexec.h"

namespace {

// Runs body inside a fresh interpreter run on the board's main thread; an
// exception escaping body fails the test.
template <typename F>
void in_run(size_t heap, size_t pystack, F &&body) {
    board_run([&] {
        // When the start fails, ASSERT_TRUE leaves this lambda at once, so neither body nor the
        // cleanup runs.
        ASSERT_TRUE(pyexec_vr_start(pystack, heap));
        nlr_buf_t nlr;
        // The first return of nlr_push is 0. A raise inside body comes back here with a non-zero
        // value and has already unlinked nlr, so nlr_pop belongs to the normal path only.
        if (nlr_push(&nlr) == 0) {
            body();
            nlr_pop();
        } else {
            // The exception lives on the interpreter's heap, so its type name has to be read
            // before the cleanup below.
            ADD_FAILURE() << "uncaught " << vr_obj_get_type_str(VR_OBJ_FROM_PTR(nlr.ret_val));
        }
        pyexec_vr_cleanup();
    });
}

// Text of o printed with kind (kept in a static buffer: the heap goes away).
const char *printed(vr_obj_t o, unsigned kind) {
    // Every call overwrites the same buffer, so a caller has to finish with one result before
    // asking for the next.
    static char out[256];
    vstr_t vstr;
    vr_print_t print;
    vstr_init_print(&vstr, 16, &print);
    vr_obj_print_helper(&print, o, kind);
    // Longer text is cut to 255 characters, which leaves room for the terminator.
    size_t n = vstr.len < sizeof(out) - 1 ? vstr.len : sizeof(out) - 1;
    memcpy(out, vstr.buf, n);
    out[n] = '\0';
    vstr_clear(&vstr);
    return out;
}

// The type of the exception fn raises, or null when it returns.
template <typename F>
const vr_obj_type_t *raised_type(F &&fn) {
    // The exception object itself is dropped and just its type is returned. Tests compare that
    // pointer with the address of a built-in type, so a subclass does not count as a match.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return nullptr;
    }
    return vr_obj_get_type(VR_OBJ_FROM_PTR(nlr.ret_val));
}

}  // namespace

TEST(InterpExceptions, PrintForms) {
    in_run(32768, 2048, [] {
        vr_obj_t x = vr_obj_new_str("x", 1);
        vr_obj_t two[2] = {VR_OBJ_NEW_SMALL_INT(1), x};
        // With one argument the str form is the argument itself, while repr shows a one-element
        // tuple with its trailing comma. With two, both forms show the tuple. PRINT_EXC puts the
        // type name and a colon in front even when there is no text, and an OSError whose number
        // has no known name prints the bare number.
        struct {
            vr_obj_t exc;
            const char *str, *repr, *exc_text;
        } cases[] = {
            {vr_obj_new_exception(&vr_type_ValueError), "", "ValueError()", "ValueError: "},
            {vr_obj_new_exception_arg1(&vr_type_KeyError, x), "x", "KeyError('x',)", "KeyError: x"},
            {vr_obj_new_exception_args(&vr_type_TypeError, 2, two), "(1, 'x')", "TypeError(1, 'x')",
                "TypeError: (1, 'x')"},
            {vr_obj_new_exception_arg1(&vr_type_OSError, VR_OBJ_NEW_SMALL_INT(999)), "999", "OSError(999,)",
                "OSError: 999"},
            {vr_obj_new_exception_msg_varg(&vr_type_RuntimeError, VR_ERROR_TEXT("%d%% of %q"), 50,
                 (qstr)VR_QSTR_list), "50% of list", "RuntimeError('50% of list',)", "RuntimeError: 50% of list"},
        };
        for (auto &c : cases) {
            // The three forms are checked one at a time because printed() reuses its buffer.
            EXPECT_STREQ(printed(c.exc, PRINT_STR), c.str);
            EXPECT_STREQ(printed(c.exc, PRINT_REPR), c.repr);
            EXPECT_STREQ(printed(c.exc, PRINT_EXC), c.exc_text);
        }
    });
}

TEST(InterpExceptions, CreationNeverRaisesWhenHeapIsFull) {
    in_run(16384, 2048, [] {
        // Fill the heap completely (keep the blocks reachable from a list the
        // collector scans: the first block holds the chain).
        void **chain = nullptr;
        size_t got = 0;
        // Each size is allocated until it fails, then halved, from 1024 down to 16 bytes. Large
        // blocks go first and the small ones fill the gaps they leave, so hardly anything is free
        // afterwards.
        for (size_t size = 1024; size >= 16; size /= 2) {
            void **p;
            while ((p = (void **)m_malloc_maybe(size)) != nullptr) {
                // The first word of each block links to the one allocated before it, so a
                // collection started by a failing allocation finds them all in use and frees none.
                p[0] = chain;
                chain = p;
                ++got;
            }
        }
        ASSERT_GT(got, 0u);
        // There is no room left for a formatted message. The call must still return an exception
        // of the requested type, so only the type is checked and not the text.
        vr_obj_t e = vr_obj_new_exception_msg_varg(&vr_type_ValueError, VR_ERROR_TEXT("value %d is bad"), 42);
        EXPECT_TRUE(vr_obj_is_exception_instance(e));
        EXPECT_TRUE(vr_obj_exception_match(e, &vr_type_ValueError));
        // Traceback entries are dropped rather than failing.
        vr_obj_exception_add_traceback(e, VR_QSTR_main, 3, VR_QSTR_main);
        size_t n;
        vr_uint_t *words;
        vr_obj_exception_get_traceback(e, &n, &words);
        // An entry is three words, so any other remainder would mean one was stored in part. Zero
        // entries are acceptable here.
        EXPECT_EQ(n % 3, 0u);
        // Raising for lack of memory still works and gives a MemoryError.
        EXPECT_EQ(raised_type([] { (void)m_malloc(1u << 30); }), &vr_type_MemoryError);

        // While the heap is locked nothing can be allocated; creation still
        // gives an exception of the right type (without message).
        gc_lock();
        vr_obj_t locked = vr_obj_new_exception_msg(&vr_type_TypeError, VR_ERROR_TEXT("no room"));
        // The lock is released before the check, so that whatever follows can allocate again.
        gc_unlock();
        EXPECT_TRUE(vr_obj_exception_match(locked, &vr_type_TypeError));
        (void)chain;
    });
}

TEST(InterpExceptions, TracebackStopsAtSixteenBitLimit) {
    // The heap is much larger than in the other tests because the record is brought up to nearly
    // its full 16-bit length.
    in_run(300 * 1024, 2048, [] {
        vr_obj_t e = vr_obj_new_exception(&vr_type_ValueError);
        // The first entry is added in the normal way, so that the exception owns a traceback
        // record to enlarge. Its line number, 0, identifies it later.
        vr_obj_exception_add_traceback(e, VR_QSTR_main, 0, VR_QSTR_main);
        vr_obj_traceback_t *tb = vr_obj_exception_get_native(e)->traceback;
        // Put the record just below its limit: full, with room for one more
        // growth step.
        const size_t words = VR_TRACEBACK_MAX_WORDS - 3;
        vr_uint_t *data = (vr_uint_t *)m_realloc(tb->data, words * sizeof(vr_uint_t));
        // Starts at word 3 to leave the first entry alone, and fills each later one with its own
        // index: words 3, 4 and 5 hold 1, words 6, 7 and 8 hold 2.
        for (size_t i = 3; i < words; i++) {
            data[i] = (vr_uint_t)(i / 3);
        }
        tb->data = data;
        // With alloc equal to len there is no spare space, so the next entry forces the record to
        // grow.
        tb->alloc = (uint16_t)words;
        tb->len = (uint16_t)words;

        // This entry takes the last three words up to VR_TRACEBACK_MAX_WORDS. The next one finds
        // no room and is dropped without an error.
        vr_obj_exception_add_traceback(e, VR_QSTR_main, 111111, VR_QSTR_main);
        vr_obj_exception_add_traceback(e, VR_QSTR_main, 222222, VR_QSTR_main);
        size_t n;
        vr_uint_t *values;
        vr_obj_exception_get_traceback(e, &n, &values);
        EXPECT_EQ(n, VR_TRACEBACK_MAX_WORDS);
        EXPECT_EQ(values[1], 0u);                  // the innermost entry is kept
        // The line number is the middle word of an entry, so n - 2 is the line of the last entry
        // and n - 5 that of the one before it.
        EXPECT_EQ(values[n - 2], 111111u);         // the last one that fit
        // This is the last entry filled in by hand. If words were 12, the entries would be 0 to 3
        // and the expected value (12 - 3) / 3 = 3.
        EXPECT_EQ(values[n - 5], (vr_uint_t)((words - 3) / 3));
    });
}

TEST(InterpExceptions, MakeRaiseObj) {
    in_run(32768, 2048, [] {
        // What a raise statement does with its operand: a class is instantiated without arguments,
        // an instance comes back as the same object, and anything else yields a TypeError object,
        // which is returned and not raised here.
        vr_obj_t from_class = vr_make_raise_obj(VR_OBJ_FROM_PTR(&vr_type_IndexError));
        EXPECT_TRUE(vr_obj_is_type(from_class, &vr_type_IndexError));
        vr_obj_t inst = vr_obj_new_exception(&vr_type_KeyError);
        EXPECT_EQ(vr_make_raise_obj(inst), inst);
        EXPECT_TRUE(vr_obj_is_type(vr_make_raise_obj(VR_OBJ_NEW_SMALL_INT(3)), &vr_type_TypeError));
        // The match follows base classes and takes a class as well as an instance on its left
        // side.
        EXPECT_TRUE(vr_obj_exception_match(VR_OBJ_FROM_PTR(&vr_type_BrokenPipeError), &vr_type_OSError));
        EXPECT_FALSE(vr_obj_exception_match(inst, &vr_type_IndexError));
        // A keyword argument to an exception constructor is refused.
        vr_obj_t kw_args[2] = {VR_OBJ_NEW_QSTR(VR_QSTR_value), VR_OBJ_NEW_SMALL_INT(1)};
        // The counts are 0 positional and 1 keyword, so kw_args is read as one name and value
        // pair.
        EXPECT_EQ(raised_type([&] { vr_obj_exception_make_new(&vr_type_ValueError, 0, 1, kw_args); }),
            &vr_type_TypeError);
    });
}

TEST(InterpArgs, ParseAll) {
    in_run(32768, 2048, [] {
        // The order of this table sets both the positional order and the index in vals: a is 0, b
        // is 1 and c is 2.
        static const vr_arg_t allowed[] = {
            {VR_QSTR_a, VR_ARG_INT | VR_ARG_REQUIRED, {.u_int = 0}},
            {VR_QSTR_b, VR_ARG_BOOL, {.u_bool = false}},
            {VR_QSTR_c, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_obj = vr_const_none}},
        };
        const vr_obj_t one = VR_OBJ_NEW_SMALL_INT(1);
        const vr_obj_t qa = VR_OBJ_NEW_QSTR(VR_QSTR_a), qc = VR_OBJ_NEW_QSTR(VR_QSTR_c), qz = VR_OBJ_NEW_QSTR(VR_QSTR_z);
        struct {
            size_t n_pos, n_kw;
            // Positional values first, then a name and a value for each keyword. The second row
            // uses four slots: 7, True, the name c and its value.
            vr_obj_t args[6];
            // The expected exception type, or null when parsing should succeed; a, b and c count
            // only in that case.
            const vr_obj_type_t *error;
            vr_int_t a;
            bool b;
            vr_obj_t c;
        } cases[] = {
            {1, 0, {one}, nullptr, 1, false, vr_const_none},
            {2, 1, {VR_OBJ_NEW_SMALL_INT(7), vr_const_true, qc, one}, nullptr, 7, true, one},
            {0, 1, {qa, VR_OBJ_NEW_SMALL_INT(3)}, nullptr, 3, false, vr_const_none},
            {0, 0, {}, &vr_type_TypeError, 0, false, 0},                       // a missing
            {3, 0, {one, one, one}, &vr_type_TypeError, 0, false, 0},          // c is keyword-only
            {1, 1, {one, qz, one}, &vr_type_TypeError, 0, false, 0},           // unexpected keyword
            {1, 1, {one, qa, one}, &vr_type_TypeError, 0, false, 0},           // a given twice
            {1, 0, {vr_const_none}, &vr_type_TypeError, 0, false, 0},          // a is not an int
        };
        for (auto &t : cases) {
            vr_arg_val_t vals[3];
            const vr_obj_type_t *err = raised_type(
                [&] { vr_arg_parse_all_kw_array(t.n_pos, t.n_kw, t.args, 3, allowed, vals); });
            EXPECT_EQ(err, t.error) << "case with " << t.n_pos << " positional, " << t.n_kw << " keywords";
            // After an exception vals may be only partly filled, so the values are compared just
            // when parsing succeeded as expected.
            if (err == nullptr && t.error == nullptr) {
                EXPECT_EQ(vals[0].u_int, t.a);
                EXPECT_EQ(vals[1].u_bool, t.b);
                EXPECT_EQ(vals[2].u_obj, t.c);
            }
        }
        // The numbers are the positional count, the keyword count, the minimum and the maximum;
        // the flag allows keywords. One is too few for 2 to 3, four is too many, and two with a
        // keyword passes only when the flag is true.
        EXPECT_EQ(raised_type([] { vr_arg_check_num(1, 0, 2, 3, false); }), &vr_type_TypeError);
        EXPECT_EQ(raised_type([] { vr_arg_check_num(4, 0, 2, 3, false); }), &vr_type_TypeError);
        EXPECT_EQ(raised_type([] { vr_arg_check_num(2, 1, 2, 3, false); }), &vr_type_TypeError);
        EXPECT_EQ(raised_type([] { vr_arg_check_num(2, 1, 2, 3, true); }), nullptr);
        // The range and index checks differ in the exception they raise for a value outside the
        // bounds. The length check below returns the value it accepted.
        EXPECT_EQ(raised_type([] { vr_arg_validate_int_range(5, 0, 4, VR_QSTR_a); }), &vr_type_ValueError);
        EXPECT_EQ(raised_type([] { vr_arg_validate_index_range(-1, 0, 4, VR_QSTR_a); }), &vr_type_IndexError);
        EXPECT_EQ(raised_type([] { vr_arg_validate_type(vr_const_none, &vr_type_list, VR_QSTR_a); }),
            &vr_type_TypeError);
        EXPECT_EQ(vr_arg_validate_length(3, 3, VR_QSTR_a), 3u);
    });
}

TEST(InterpOperators, SmallIntEdges) {
    in_run(32768, 2048, [] {
        // The expected results place these limits at -2^30 and 2^30 - 1.
        const vr_int_t lo = VR_SMALL_INT_MIN, hi = VR_SMALL_INT_MAX;
        // Most rows sit where a result stops fitting a small integer. 1 << 30 is one above hi and
        // needs a big integer, while -1 << 30 is lo and still fits. lo // -1 is the one quotient
        // that leaves the range. Division rounds down, so 7 // -2 is -4 and the remainder takes
        // the divisor's sign: 7 - (-4 * -2) = -1.
        struct {
            vr_binary_op_t op;
            vr_int_t lhs, rhs;
            const char *result;
        } cases[] = {
            {VR_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
            {VR_BINARY_OP_LSHIFT, -1, 30, "-1073741824"},
            {VR_BINARY_OP_LSHIFT, 1, 40, "1099511627776"},
            {VR_BINARY_OP_MULTIPLY, hi, 2, "2147483646"},
            {VR_BINARY_OP_MULTIPLY, lo, lo, "1152921504606846976"},
            {VR_BINARY_OP_ADD, hi, 1, "1073741824"},
            {VR_BINARY_OP_SUBTRACT, lo, 1, "-1073741825"},
            {VR_BINARY_OP_FLOOR_DIVIDE, lo, -1, "1073741824"},
            {VR_BINARY_OP_RSHIFT, 1, 100, "0"},
            {VR_BINARY_OP_RSHIFT, -1, 100, "-1"},
            {VR_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
            {VR_BINARY_OP_MODULO, 7, -2, "-1"},
            {VR_BINARY_OP_POWER, 3, 20, "3486784401"},
            {VR_BINARY_OP_POWER, -2, 31, "-2147483648"},
            {VR_BINARY_OP_INPLACE_ADD, 40, 2, "42"},
            {VR_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
            {VR_BINARY_OP_LESS, 1, 2, "True"},
        };
        for (auto &c : cases) {
            vr_obj_t r = vr_binary_op(c.op, VR_OBJ_NEW_SMALL_INT(c.lhs), VR_OBJ_NEW_SMALL_INT(c.rhs));
            // Results are compared as text because small and big integers are different kinds of
            // object and need no common accessor this way.
            EXPECT_STREQ(printed(r, PRINT_REPR), c.result) << "op " << (int)c.op << " " << c.lhs << ", " << c.rhs;
        }
        // The range has one more negative value than positive ones, so both the negative and the
        // absolute value of lo have to become big integers.
        EXPECT_STREQ(printed(vr_unary_op(VR_UNARY_OP_NEGATIVE, VR_OBJ_NEW_SMALL_INT(lo)), PRINT_REPR), "1073741824");
        EXPECT_STREQ(printed(vr_unary_op(VR_UNARY_OP_ABS, VR_OBJ_NEW_SMALL_INT(lo)), PRINT_REPR), "1073741824");
        // Inverting gives -lo - 1, which is exactly hi. It stays a small integer, whose value is
        // held in the object word, so the two can be compared directly.
        EXPECT_EQ(vr_unary_op(VR_UNARY_OP_INVERT, VR_OBJ_NEW_SMALL_INT(lo)), VR_OBJ_NEW_SMALL_INT(hi));
        // All four operators that divide must refuse a zero divisor, the one giving a float
        // included.
        for (vr_binary_op_t op : {VR_BINARY_OP_FLOOR_DIVIDE, VR_BINARY_OP_MODULO, VR_BINARY_OP_TRUE_DIVIDE,
                 VR_BINARY_OP_DIVMOD}) {
            EXPECT_EQ(raised_type([&] { vr_binary_op(op, VR_OBJ_NEW_SMALL_INT(7), VR_OBJ_NEW_SMALL_INT(0)); }),
                &vr_type_ZeroDivisionError);
        }
        EXPECT_EQ(raised_type([] { vr_binary_op(VR_BINARY_OP_LSHIFT, VR_OBJ_NEW_SMALL_INT(1), VR_OBJ_NEW_SMALL_INT(-1)); }),
            &vr_type_ValueError);
        // An integer is no container, so a membership test on it is a type error and not simply
        // false.
        EXPECT_EQ(raised_type([] { vr_binary_op(VR_BINARY_OP_IN, VR_OBJ_NEW_SMALL_INT(3), VR_OBJ_NEW_SMALL_INT(5)); }),
            &vr_type_TypeError);
        EXPECT_EQ(vr_binary_op(VR_BINARY_OP_EXCEPTION_MATCH, VR_OBJ_FROM_PTR(&vr_type_KeyError),
                      VR_OBJ_FROM_PTR(&vr_type_LookupError)), vr_const_true);
    });
}

// ---- starred calls ----

namespace {

// An iterator of unknown length giving 0, 1, ..., limit - 1.
struct count_iter_t {
    // Has to come first: the runtime finds an object's type through the base at its start.
    vr_obj_base_t base;
    vr_int_t next;
    vr_int_t limit;
};

// Ends by returning the stop marker instead of raising. next no longer moves once it reaches
// limit, so an exhausted iterator stays exhausted.
vr_obj_t count_iter_next(vr_obj_t self_in) {
    count_iter_t *self = VR_OBJ_CAST(count_iter_t, self_in);
    if (self->next >= self->limit) {
        return VR_OBJ_STOP_ITERATION;
    }
    return VR_OBJ_NEW_SMALL_INT(self->next++);
}

// The flag says that the object is its own iterator and that the iter slot holds the function
// giving the next item. There is no length to ask for, so a caller has to collect items until the
// stop marker.
VR_DEFINE_CONST_OBJ_TYPE(count_iter_type, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT, iter, count_iter_next);

// record_args is called through the runtime and leaves its findings in these two variables. They
// describe the latest call only.
size_t seen_n_args;
bool seen_in_order;
vr_obj_t record_args(size_t n_args, const vr_obj_t *args) {
    seen_n_args = n_args;
    // Begins as true, so a call without arguments counts as being in order.
    seen_in_order = true;
    for (size_t i = 0; i < n_args; i++) {
        // Argument i must be the small integer i, which shows that the items of both iterators
        // arrived once and in sequence, also across the point where they meet.
        seen_in_order &= args[i] == VR_OBJ_NEW_SMALL_INT((vr_int_t)(i % 1000));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_VAR(record_args_obj, 0, record_args);

}  // namespace

TEST(InterpCalls, StarredArgumentsGrowAsTheIterableProduces) {
    in_run(65536, 32768, [] {
        // The counts move the border between the two iterators: with 3, the first gives 0 to 2 and
        // the second 3 to 999. Except for 0, where both are empty, the total is 1000, so the array
        // has to grow at different moments.
        for (vr_int_t count : {0, 1, 3, 4, 5, 999, 1000}) {
            // f(*it1, *it2): two iterators of unknown length, so the array
            // starts at its estimate (the two items) and doubles.
            count_iter_t *a = vr_obj_malloc(count_iter_t, &count_iter_type);
            a->next = 0;
            a->limit = count;
            count_iter_t *b = vr_obj_malloc(count_iter_t, &count_iter_type);
            b->next = count;
            b->limit = count == 0 ? 0 : 1000;
            // The function comes first, then its arguments, then a bit mask of the starred ones: 3
            // marks both here, and 1 marks the single argument in the call further down.
            vr_obj_t args[4] = {VR_OBJ_FROM_PTR(&record_args_obj), VR_OBJ_FROM_PTR(a), VR_OBJ_FROM_PTR(b),
                VR_OBJ_NEW_SMALL_INT(3)};
            size_t before = vr_pystack_usage();
            vr_call_method_n_kw_var(false, 2, args);
            // The array for the expanded arguments is temporary and must be released by the time
            // the call returns.
            EXPECT_EQ(vr_pystack_usage(), before) << count;
            EXPECT_EQ(seen_n_args, count == 0 ? 0u : 1000u) << count;
            EXPECT_TRUE(seen_in_order) << count;
        }
        // More items than the Python stack holds: RuntimeError, and the stack
        // is whole again afterwards.
        count_iter_t *huge = vr_obj_malloc(count_iter_t, &count_iter_type);
        huge->next = 0;
        huge->limit = 100000;
        vr_obj_t args[3] = {VR_OBJ_FROM_PTR(&record_args_obj), VR_OBJ_FROM_PTR(huge), VR_OBJ_NEW_SMALL_INT(1)};
        // Taken again because the next call ends by an exception. Unwinding has to give back the
        // Python stack space that the half-expanded call had claimed.
        size_t before = vr_pystack_usage();
        EXPECT_EQ(raised_type([&] { vr_call_method_n_kw_var(false, 1, args); }), &vr_type_RuntimeError);
        EXPECT_EQ(vr_pystack_usage(), before);
    });
}

// ---- limits and pending exceptions ----

namespace {
// Recurses until the stack check raises. It must not be inlined, so that each level is a real
// frame, and the volatile buffer makes that frame use at least 256 bytes.
[[gnu::noinline]] size_t recurse_checked(size_t depth) {
    volatile char pad[256];
    pad[0] = (char)depth;
    vr_stack_check();
    // Gives the function an ordinary way to return. The stack limit is met long before depth could
    // get here.
    if (depth == (size_t)-1) {
        return 0;
    }
    // The addition after the call keeps this from becoming a tail call, which would reuse one
    // frame and never use up the stack.
    return recurse_checked(depth + 1) + pad[0];
}
}  // namespace

TEST(InterpLimits, CStackCheckRaisesBeforeOverflow) {
    in_run(32768, 2048, [] {
        EXPECT_EQ(raised_type([] { recurse_checked(0); }), &vr_type_RuntimeError);
        // And again: the check leaves the state usable.
        EXPECT_EQ(raised_type([] { recurse_checked(0); }), &vr_type_RuntimeError);
    });
}

TEST(InterpLimits, PendingKeyboardInterrupt) {
    in_run(32768, 2048, [] {
        vr_handle_pending_internal(VR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);  // nothing pending
        vr_sched_keyboard_interrupt();
        EXPECT_TRUE(vr_hal_is_interrupted());
        // Running callbacks only must leave the interrupt pending, for a caller that cannot handle
        // an exception at this point.
        vr_handle_pending_internal(VR_HANDLE_PENDING_CALLBACKS_ONLY);
        EXPECT_TRUE(vr_hal_is_interrupted());
        // Delivering the interrupt also clears it, as the next check shows; otherwise it would be
        // raised again at the following check.
        EXPECT_EQ(raised_type([] { vr_handle_pending_internal(VR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }),
            &vr_type_KeyboardInterrupt);
        EXPECT_FALSE(vr_hal_is_interrupted());
        vr_sched_keyboard_interrupt();
        // The third mode discards the interrupt without raising. The last call proves that nothing
        // was left behind.
        vr_handle_pending_internal(VR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        EXPECT_FALSE(vr_hal_is_interrupted());
        EXPECT_EQ(raised_type([] { vr_handle_pending_internal(VR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }), nullptr);
    });
}

// ---- the interpreter loop on hand-made bytecode ----

namespace {

// Signature: one state slot beyond the first (S = 1), one handler block
// (E = 1), no parameters; sizes: one byte of code info (the name), no cells.
// The body protects an opcode byte that is no instruction with a handler
// that would return None.
const byte bad_opcode_fun[] = {
    0x0C, 0x02, 0x00,
    VR_BC_SETUP_EXCEPT, 0x01,  // handler: 1 byte past this operand
    0x00,                      // not an opcode
    VR_BC_POP_TOP, VR_BC_LOAD_CONST_NONE, VR_BC_RETURN_VALUE,
};

// try: 1 // 0  except: return 7.
const byte handled_fun[] = {
    0x0C, 0x02, 0x00,
    VR_BC_SETUP_EXCEPT, 0x03,
    VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + 1, VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + 0,
    (byte)(VR_BC_BINARY_OP_MULTI + VR_BINARY_OP_FLOOR_DIVIDE),
    VR_BC_POP_TOP, VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + 7, VR_BC_RETURN_VALUE,
};

}  // namespace

TEST(InterpVm, UnknownOpcodeEndsTheActivationWithoutHandlers) {
    in_run(32768, 4096, [] {
        // Code refers to names by index into this table, and the name in both functions' code info
        // is index 0.
        static uint16_t qstrs[] = {VR_QSTR_main};
        // Hand-made code has no compiler to set up its module, so the type, globals and constant
        // tables are filled in here. Neither function loads an object constant, so obj_table can
        // be null.
        vr_module_context_t *ctx = (vr_module_context_t *)m_malloc(sizeof(vr_module_context_t));
        ctx->module.base.type = &vr_type_module;
        ctx->module.globals = vr_globals_get();
        ctx->constants.qstr_table = qstrs;
        ctx->constants.obj_table = nullptr;

        vr_obj_t bad = vr_obj_new_fun_bc(nullptr, bad_opcode_fun, ctx, nullptr);
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            vr_call_function_0(bad);
            nlr_pop();
            // Reached only if the call returns, which is what would happen if the function's own
            // handler caught the error and returned None.
            ADD_FAILURE() << "the unknown opcode ran";
        } else {
            vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
            EXPECT_TRUE(vr_obj_is_type(exc, &vr_type_NotImplementedError));
            size_t n;
            vr_uint_t *words;
            vr_obj_exception_get_traceback(exc, &n, &words);
            // The frame ends without recording itself, so the traceback is empty.
            EXPECT_EQ(n, 0u);
        }

        // The same frame shape with a real exception: the handler runs.
        vr_obj_t ok = vr_obj_new_fun_bc(nullptr, handled_fun, ctx, nullptr);
        // 1 // 0 raises inside the protected part, and the handler drops the exception and returns
        // 7. This shows that the handler block works with this signature, so the result above is
        // due to the opcode and not to a badly built frame.
        EXPECT_EQ(vr_call_function_0(ok), VR_OBJ_NEW_SMALL_INT(7));
    });
}
