// Generic object operations: types of words, printing, truth, equality,
// conversions, lengths, subscription, buffers and protocols.
#include <cstdio>
#include <cstdlib>

#include "py/obj.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/vrprint.h"
#include "py/vrstate.h"

// Provided by the string type (py/objstr.cpp).
bool vr_obj_str_equal(vr_obj_t str1, vr_obj_t str2);
// The supervisor's background work. Referenced weakly: the interpreter loop
// links it into the firmware; tools built without the supervisor have none.
[[gnu::weak]] void background_callback_run_all(void);


// ---- types ----

const vr_obj_type_t *vr_obj_get_type(vr_const_obj_t o_in) {
    // The order of the tests matters: a small int must be ruled out before the word is treated as
    // a pointer, and the final return relies on every earlier test having failed.
    if (VR_OBJ_IS_SMALL_INT(o_in)) {
        return &vr_type_int;
    }
    if (VR_OBJ_IS_OBJ(o_in)) {
        return ((const vr_obj_base_t *)VR_OBJ_TO_PTR(o_in))->type;
    }
    // The mask keeps the low three bits and bits 23 to 31. An immediate has 110 at the bottom and
    // zeros in the top field; the bits between carry its payload.
    if ((o_in & 0xFF800007u) == 6u) {
        // Bits 4..3 tell interned strings (x0) from None (01) and bools (11).
        static const vr_obj_type_t *const immediate_types[4] = {
            &vr_type_str, &vr_type_NoneType, &vr_type_str, &vr_type_bool,
        };
        // Worked through: 0x0E is 01110 in binary, its low bits 110 match, and bits 4..3 are 01,
        // so index 1 gives NoneType. 0x1E has 11 there and gives bool; 0x06 and 0x16 both give
        // str.
        return immediate_types[(o_in >> 3) & 3];
    }
    // Whatever fails the three tests is taken to be a float held in the word itself, so a
    // malformed word would also be reported as a float.
    return &vr_type_float;
}

const char *vr_obj_get_type_str(vr_const_obj_t o_in) { return qstr_str(vr_obj_get_type(o_in)->name); }

bool vr_obj_is_str_or_bytes(vr_obj_t o) { return vr_obj_is_str(o) || vr_obj_is_type(o, &vr_type_bytes); }

bool vr_obj_is_dict_or_ordereddict(vr_obj_t o) {
    return vr_obj_is_type(o, &vr_type_dict) || vr_obj_is_type(o, &vr_type_ordereddict);
}

// The result is written through without a null check, which relies on M_MALLOC_RAISE_ERROR making
// a failed allocation raise instead of returning. num_bytes must cover at least a vr_obj_base_t,
// and the object's record must begin with one.
void *vr_obj_malloc_helper(size_t num_bytes, const vr_obj_type_t *type) {
    vr_obj_base_t *base = (vr_obj_base_t *)m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
    base->type = type;
    return base;
}

void *vr_obj_malloc_with_finaliser_helper(size_t num_bytes, const vr_obj_type_t *type) {
    vr_obj_base_t *base = (vr_obj_base_t *)m_malloc_helper(
        num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
    base->type = type;
    return base;
}

// ---- printing ----

void vr_obj_print_helper(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    // A print slot can come back here for the objects it contains, so the stack depth is checked
    // on every entry rather than only at the outermost call.
    vr_stack_check();
    // An undefined weak function has a null address, so this test has to come before the call.
    if (background_callback_run_all) {
        background_callback_run_all();
    }
    // Ctrl-C while a long structure prints: stop at once, the interrupt is
    // raised at the interpreter's next check point.
    if (VR_STATE_VM(vr_pending_exception) == VR_OBJ_FROM_PTR(&VR_STATE_VM(vr_kbd_exception))) {
        return;
    }
    // A null word is no object, so it is dealt with before the type lookup.
    if (o_in == VR_OBJ_NULL) {
        vr_print_str(print, "(nil)");
        return;
    }
    const vr_obj_type_t *type = vr_obj_get_type(o_in);
    // The check comes before the slot is called, so an object that has no JSON form raises before
    // any of its own text is written. Text already printed for an enclosing object stays in the
    // output.
    if (kind == PRINT_JSON && !(type->flags & VR_TYPE_FLAG_PRINTS_JSON)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("can't convert %q to %q"), (qstr)type->name, (qstr)VR_QSTR_json);
    }
    if (VR_OBJ_TYPE_HAS_SLOT(type, print)) {
        VR_OBJ_TYPE_GET_SLOT(type, print)(print, o_in, kind);
    } else {
        vr_printf(print, "<%q>", (qstr)type->name);
    }
}

void vr_obj_print(vr_obj_t o, unsigned kind) { vr_obj_print_helper(&vr_plat_print, o, kind); }

namespace {

// Chained exception printing marks each exception while it is being printed
// (the one asked for included), so a chain that loops back prints every
// exception once. A mark is undone even when printing raises (a __repr__ that
// fails, a keyboard interrupt), or the exception would stay hidden from later
// prints.
struct mark_guard_t {
    nlr_jump_callback_node_t node;  // first: the callback gets this address
    vr_obj_exception_t *exc;
    // The earlier state is kept, not assumed to be false: an exception that was already being
    // printed further out must still be marked when this print ends.
    bool was_marked;
};

// Runs on both ways out of print_chained: from nlr_pop_jump_callback on a normal return, and from
// nlr_call_jump_callbacks when a jump leaves the frame.
void mark_restore(nlr_jump_callback_node_t *node) {
    mark_guard_t *g = (mark_guard_t *)node;
    g->exc->marked = g->was_marked;
}

// Declared ahead because the two functions call each other, one round for each link of the chain.
void print_exception_marked(const vr_print_t *print, vr_obj_t exc, vr_int_t limit);

// The guard has to be a local of this frame. nlr_call_jump_callbacks decides by stack address
// which nodes a jump leaves, and the node must be unlinked before the frame ends or the callback
// chain would point at dead stack.
void print_chained(const vr_print_t *print, vr_obj_t exc, vr_int_t limit) {
    mark_guard_t guard;
    guard.exc = vr_obj_exception_get_native(exc);
    guard.was_marked = guard.exc->marked;
    guard.exc->marked = true;
    nlr_push_jump_callback(&guard.node, mark_restore);
    print_exception_marked(print, exc, limit);
    // Passing true both unlinks the node and runs mark_restore, so the mark is undone by the same
    // code on either path.
    nlr_pop_jump_callback(true);
}

// Recurses to the far end of the chain before printing its own part. If A has context B and B has
// context C, the output is C, header, B, header, A, so the oldest exception comes first and the
// one asked for comes last.
void print_exception_marked(const vr_print_t *print, vr_obj_t exc, vr_int_t limit) {
    vr_obj_exception_t *native = vr_obj_exception_get_native(exc);

    vr_obj_t chained = vr_const_none;
    vr_rom_error_text_t header = nullptr;
    // A context other than None wins, and the cause is then not looked up at all. The cause is
    // tried when the context is suppressed, absent or None.
    if (!native->suppress_context) {
        vr_obj_t dest[2] = {VR_OBJ_NULL, VR_OBJ_NULL};
        vr_load_method_protected(exc, VR_QSTR___context__, dest, true);
        if (dest[0] != VR_OBJ_NULL && dest[0] != vr_const_none) {
            chained = dest[0];
            header = VR_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        }
    }
    // A header that is still null doubles as the sign that no context was found.
    if (header == nullptr) {
        vr_obj_t dest[2] = {VR_OBJ_NULL, VR_OBJ_NULL};
        vr_load_method_protected(exc, VR_QSTR___cause__, dest, true);
        // The cause may itself be None. The header is set regardless, but it is printed only if
        // the test below accepts the chained object.
        if (dest[0] != VR_OBJ_NULL) {
            chained = dest[0];
        }
        header = VR_ERROR_TEXT("The above exception was the direct cause of the following exception:");
    }
    // Missing links, objects that are no exceptions and exceptions already being printed all end
    // the chain here. If A and B are each other's context, printing A marks A, moves on to B,
    // finds A marked and stops, so the output is B, header, A.
    if (chained != vr_const_none && vr_obj_is_exception_instance(chained) &&
        !vr_obj_exception_get_native(chained)->marked) {
        print_chained(print, chained, limit);
        vr_printf(print, "\n%S\n\n", header);
    }

    size_t n;
    vr_uint_t *values;
    vr_obj_exception_get_traceback(exc, &n, &values);
    if (n > 0) {
        // Each entry takes three words: file name, line number and block name, with both names as
        // qstrs.
        assert(n % 3 == 0);
        size_t entries = n / 3;
        vr_printf(print, "%S", VR_ERROR_TEXT("Traceback (most recent call last):\n"));
        // Entries are stored innermost first; the usual order prints the
        // outermost frame first. A negative limit asks for the innermost
        // frames, innermost first.
        size_t count = entries;
        // A limit of 0 fails both tests and keeps all entries, as does a limit at or beyond the
        // number stored. The negative case widens to 64 bits before negating, because the lowest
        // 32-bit value has no positive counterpart in 32 bits.
        if (limit > 0 && (size_t)limit < entries) {
            count = (size_t)limit;
        } else if (limit < 0 && (size_t)(-(int64_t)limit) < entries) {
            count = (size_t)(-(int64_t)limit);
        }
        for (size_t k = 0; k < count; ++k) {
            // With five entries, a limit of 2 visits indexes 4 and 3, the two outermost frames; a
            // limit of -2 visits 0 and 1, the two innermost.
            size_t e = limit < 0 ? k : entries - 1 - k;
            const vr_uint_t *v = &values[3 * e];
            vr_cprintf(print, VR_ERROR_TEXT("  File \"%q\", line %d"), (qstr)v[0], (int)v[1]);
            // A block name of 0 means there is none to show, and the line ends after the line
            // number.
            if (v[2] != 0) {
                vr_cprintf(print, VR_ERROR_TEXT(", in %q\n"), (qstr)v[2]);
            } else {
                vr_print_str(print, "\n");
            }
        }
    }
    vr_obj_print_helper(print, exc, PRINT_EXC);
    vr_print_str(print, "\n");
}

}  // namespace

void vr_obj_print_exception_with_limit(const vr_print_t *print, vr_obj_t exc, vr_int_t limit) {
    // Anything else has no chain or traceback to read, so it is printed like a plain object.
    if (!vr_obj_is_exception_instance(exc)) {
        vr_obj_print_helper(print, exc, PRINT_EXC);
        vr_print_str(print, "\n");
        return;
    }
    print_chained(print, exc, limit);
}

void vr_obj_print_exception(const vr_print_t *print, vr_obj_t exc) { vr_obj_print_exception_with_limit(print, exc, 0); }

// ---- truth, callability, equality ----

bool vr_obj_is_true(vr_obj_t arg) {
    if (arg == vr_const_false || arg == vr_const_none) {
        return false;
    }
    if (arg == vr_const_true) {
        return true;
    }
    if (VR_OBJ_IS_SMALL_INT(arg)) {
        return VR_OBJ_SMALL_INT_VALUE(arg) != 0;
    }
    const vr_obj_type_t *type = vr_obj_get_type(arg);
    // The type's own answer to the truth question comes first. A null result means it has none,
    // and the length decides instead.
    if (VR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        vr_obj_t result = VR_OBJ_TYPE_GET_SLOT(type, unary_op)(VR_UNARY_OP_BOOL, arg);
        if (result != VR_OBJ_NULL) {
            return result == vr_const_true;
        }
    }
    vr_obj_t len = vr_obj_len_maybe(arg);
    // An object with neither a truth value nor a length counts as true.
    if (len == VR_OBJ_NULL) {
        return true;
    }
    // The length is decoded as a small int without a check, so a type's length operation must
    // return a small int or VR_OBJ_NULL.
    return VR_OBJ_SMALL_INT_VALUE(len) != 0;
}

bool vr_obj_is_callable(vr_obj_t o_in) {
    const vr_obj_type_t *type = vr_obj_get_type(o_in);
    if (!VR_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // Finding this slot does not settle the matter for instances, so the object itself is asked.
    if (VR_OBJ_TYPE_GET_SLOT(type, call) == vr_obj_instance_call) {
        return vr_obj_instance_is_callable(o_in);
    }
    return true;
}

namespace {

// Asks `type` (the type of lhs) whether lhs equals rhs; VR_OBJ_NULL when the
// type does not answer.
vr_obj_t try_equal(unsigned op, const vr_obj_type_t *type, vr_obj_t lhs, vr_obj_t rhs) {
    if (!VR_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return VR_OBJ_NULL;
    }
    // Unless its flag says otherwise, a type's slot is handed only operands of that same type, so
    // the slot need not check what rhs is.
    if (!(type->flags & VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE) && vr_obj_get_type(rhs) != type) {
        return VR_OBJ_NULL;
    }
    vr_binary_op_fun_t binop = VR_OBJ_TYPE_GET_SLOT(type, binary_op);
    // Types with their own inequality test are asked that first. If they give no answer, or lack
    // the flag, equality is asked and the result negated.
    if (op == VR_BINARY_OP_NOT_EQUAL && (type->flags & VR_TYPE_FLAG_EQ_HAS_NEQ_TEST)) {
        vr_obj_t r = binop(VR_BINARY_OP_NOT_EQUAL, lhs, rhs);
        if (r != VR_OBJ_NULL) {
            return r;
        }
    }
    vr_obj_t r = binop(VR_BINARY_OP_EQUAL, lhs, rhs);
    // For an equality request the slot's answer goes back as it is, null included. Only the
    // inequality path turns it into a bool.
    if (r == VR_OBJ_NULL || op == VR_BINARY_OP_EQUAL) {
        return r;
    }
    return VR_OBJ_NEW_BOOL(!vr_obj_is_true(r));
}

}  // namespace

vr_obj_t vr_obj_equal_not_equal(unsigned op, vr_obj_t o1, vr_obj_t o2) {
    // These two words already take op into account, so the branches below need not look at it
    // again: for an inequality request, equal is False and unequal is True.
    const vr_obj_t equal = op == VR_BINARY_OP_EQUAL ? vr_const_true : vr_const_false;
    const vr_obj_t unequal = op == VR_BINARY_OP_EQUAL ? vr_const_false : vr_const_true;
    // Identical words settle the question except for types flagged as not reflexive, whose values
    // may differ from themselves and still have to be asked.
    if (o1 == o2 && (VR_OBJ_IS_SMALL_INT(o1) || !(vr_obj_get_type(o1)->flags & VR_TYPE_FLAG_EQ_NOT_REFLEXIVE))) {
        return equal;
    }
    bool only_o2 = false;
    if (vr_obj_is_str(o1)) {
        if (vr_obj_is_str(o2)) {
            return vr_obj_str_equal(o1, o2) ? equal : unequal;
        }
        // A string facing something else, like a small int facing something else, leaves the
        // decision to the other operand's type. For 1 == 1.0 the float type is asked, with the
        // operands swapped.
        only_o2 = true;
    } else if (VR_OBJ_IS_SMALL_INT(o1)) {
        if (VR_OBJ_IS_SMALL_INT(o2)) {
            // Equal small ints have equal words and returned at the top, so two that get here must
            // differ.
            return unequal;
        }
        only_o2 = true;
    }
    if (!only_o2) {
        vr_obj_t r = try_equal(op, vr_obj_get_type(o1), o1, o2);
        if (r != VR_OBJ_NULL) {
            return r;
        }
    }
    // Swapping the operands is sound because equality and inequality are symmetric.
    vr_obj_t r = try_equal(op, vr_obj_get_type(o2), o2, o1);
    if (r != VR_OBJ_NULL) {
        return r;
    }
    // Neither type answered, so identity decides.
    return o1 == o2 ? equal : unequal;
}

bool vr_obj_equal(vr_obj_t o1, vr_obj_t o2) {
    // The result is compared with the True word itself, so an equality slot should answer with a
    // bool: any other object counts as unequal here, even a truthy one.
    return vr_obj_equal_not_equal(VR_BINARY_OP_EQUAL, o1, o2) == vr_const_true;
}

// ---- numeric conversions ----

namespace {

// Words that are integers already: bools, small ints and int objects.
bool int_value(vr_const_obj_t arg, vr_int_t *value) {
    if (arg == vr_const_false) {
        *value = 0;
    } else if (arg == vr_const_true) {
        *value = 1;
    } else if (VR_OBJ_IS_SMALL_INT(arg)) {
        *value = VR_OBJ_SMALL_INT_VALUE(arg);
    } else if (vr_obj_is_type(arg, &vr_type_int)) {
        *value = vr_obj_int_get_checked(arg);
    } else {
        // The output is left unwritten on this path, so callers must not read it after a false
        // return.
        return false;
    }
    return true;
}

}  // namespace

bool vr_obj_get_int_maybe(vr_const_obj_t arg, vr_int_t *value) {
    if (int_value(arg, value)) {
        return true;
    }
    const vr_obj_type_t *type = vr_obj_get_type(arg);
    if (!VR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    vr_obj_t r = VR_OBJ_TYPE_GET_SLOT(type, unary_op)(VR_UNARY_OP_INT_MAYBE, arg);
    // The type's answer goes through int_value and not back through this function. That allows one
    // conversion step at most, and an answer that is no integer ends in failure rather than
    // recursion.
    return r != VR_OBJ_NULL && int_value(r, value);
}

vr_int_t vr_obj_get_int(vr_const_obj_t arg) {
    vr_int_t value;
    if (!vr_obj_get_int_maybe(arg, &value)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("can't convert %s to int"), vr_obj_get_type_str(arg));
    }
    return value;
}

vr_int_t vr_obj_get_int_truncated(vr_const_obj_t arg) {
    // Truncation applies to the int type alone. Other objects take the ordinary conversion and its
    // TypeError.
    if (vr_obj_is_type(arg, &vr_type_int)) {
        return vr_obj_int_get_truncated(arg);
    }
    return vr_obj_get_int(arg);
}

bool vr_obj_get_float_maybe(vr_obj_t arg, vr_float_t *value) {
    if (arg == vr_const_false) {
        *value = 0;
    } else if (arg == vr_const_true) {
        *value = 1;
    } else if (VR_OBJ_IS_SMALL_INT(arg)) {
        *value = (vr_float_t)VR_OBJ_SMALL_INT_VALUE(arg);
    } else if (VR_OBJ_IS_FLOAT(arg)) {
        *value = vr_obj_float_get(arg);
    } else if (vr_obj_is_type(arg, &vr_type_int)) {
        *value = vr_obj_int_as_float_impl(arg);
    } else {
        const vr_obj_type_t *type = vr_obj_get_type(arg);
        if (!VR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        vr_obj_t r = VR_OBJ_TYPE_GET_SLOT(type, unary_op)(VR_UNARY_OP_FLOAT_MAYBE, arg);
        // The type has to answer with an actual float; an int result is refused, not converted
        // further.
        if (r == VR_OBJ_NULL || !VR_OBJ_IS_FLOAT(r)) {
            return false;
        }
        *value = vr_obj_float_get(r);
    }
    return true;
}

vr_float_t vr_obj_get_float(vr_obj_t arg) {
    vr_float_t value;
    if (!vr_obj_get_float_maybe(arg, &value)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("can't convert %s to float"), vr_obj_get_type_str(arg));
    }
    return value;
}

#if VIREO_PY_BUILTINS_COMPLEX
bool vr_obj_get_complex_maybe(vr_obj_t arg, vr_float_t *real, vr_float_t *imag) {
    // Whatever converts to a float is a complex number with no imaginary part, so the complex slot
    // is asked only after this fails.
    if (vr_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    if (vr_obj_is_type(arg, &vr_type_complex)) {
        vr_obj_complex_get(arg, real, imag);
        return true;
    }
    const vr_obj_type_t *type = vr_obj_get_type(arg);
    if (!VR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    vr_obj_t r = VR_OBJ_TYPE_GET_SLOT(type, unary_op)(VR_UNARY_OP_COMPLEX_MAYBE, arg);
    if (r == VR_OBJ_NULL || !vr_obj_is_type(r, &vr_type_complex)) {
        return false;
    }
    vr_obj_complex_get(r, real, imag);
    return true;
}

void vr_obj_get_complex(vr_obj_t arg, vr_float_t *real, vr_float_t *imag) {
    if (!vr_obj_get_complex_maybe(arg, real, imag)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("can't convert %s to complex"), vr_obj_get_type_str(arg));
    }
}
#endif

// ---- sequences ----

void vr_obj_get_array(vr_obj_t o, size_t *len, vr_obj_t **items) {
    const vr_obj_type_t *type = vr_obj_get_type(o);
    // Tuple-derived types (named tuples, attribute tuples) share the tuple
    // iterator and the tuple record.
    if (VR_OBJ_TYPE_HAS_SLOT(type, iter) && type->slots[type->slot_index_iter - 1] == (const void *)vr_obj_tuple_getiter) {
        vr_obj_tuple_get(o, len, items);
    } else if (type == &vr_type_list) {
        vr_obj_list_get(o, len, items);
    } else {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("object '%s' isn't a tuple or list"), vr_obj_get_type_str(o));
    }
}

void vr_obj_get_array_fixed_n(vr_obj_t o, size_t len, vr_obj_t **items) {
    size_t seq_len;
    vr_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("requested length %d but object has length %d"), (int)len, (int)seq_len);
    }
}

// Turns a Python index into an offset. For length 5, -2 becomes 3 either way. As a slice bound, -7
// is clamped to 0 and 9 to 5, since a bound may equal the length; as a plain index both are out of
// range.
size_t vr_get_index(const vr_obj_type_t *type, size_t len, vr_obj_t index, bool is_slice) {
    vr_int_t i;
    if (VR_OBJ_IS_SMALL_INT(index)) {
        i = VR_OBJ_SMALL_INT_VALUE(index);
    } else if (!vr_obj_get_int_maybe(index, &i)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q indices must be integers or slices, not %s"), (qstr)type->name,
            vr_obj_get_type_str(index));
    }
    // Lengths fit a machine integer: no sequence is larger than the heap.
    int64_t pos = i;
    if (pos < 0) {
        pos += (int64_t)len;
    }
    if (is_slice) {
        if (pos < 0) {
            pos = 0;
        } else if (pos > (int64_t)len) {
            pos = (int64_t)len;
        }
        return (size_t)pos;
    }
    if (pos < 0 || pos >= (int64_t)len) {
        // The position passed on is squeezed to -1 or len, which fits vr_int_t and still lies
        // outside 0 to len - 1, so the validator rejects it. With length 0 the range is 0 to -1
        // and no index passes.
        vr_arg_validate_index_range((vr_int_t)(pos < 0 ? -1 : (int64_t)len), 0, (vr_int_t)len - 1, VR_QSTR_index);
    }
    return (size_t)pos;
}

vr_obj_t vr_obj_id(vr_obj_t o_in) {
    if (VR_OBJ_IS_OBJ(o_in)) {
        // An address is converted as unsigned so that one in the upper half of memory does not
        // give a negative id. Immediates use the signed word, and different words still give
        // different ids.
        return vr_obj_new_int_from_uint((vr_uint_t)o_in);
    }
    return vr_obj_new_int((vr_int_t)o_in);
}

// Returns VR_OBJ_NULL instead of raising when there is no length, which lets vr_obj_is_true use it
// as a question. Bytes objects are answered directly, without going through the slot.
vr_obj_t vr_obj_len_maybe(vr_obj_t o_in) {
    if (vr_obj_is_type(o_in, &vr_type_bytes)) {
        size_t len;
        vr_obj_str_get_data(o_in, &len);
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)len);
    }
    const vr_obj_type_t *type = vr_obj_get_type(o_in);
    if (!VR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return VR_OBJ_NULL;
    }
    return VR_OBJ_TYPE_GET_SLOT(type, unary_op)(VR_UNARY_OP_LEN, o_in);
}

vr_obj_t vr_obj_len(vr_obj_t o_in) {
    vr_obj_t len = vr_obj_len_maybe(o_in);
    if (len == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("object of type '%s' has no len()"), vr_obj_get_type_str(o_in));
    }
    return len;
}

// One slot serves three operations, told apart by value: VR_OBJ_SENTINEL reads, VR_OBJ_NULL
// deletes and any other word stores. A null result means the type does not support the operation,
// and value then picks the error message.
vr_obj_t vr_obj_subscr(vr_obj_t base, vr_obj_t index, vr_obj_t value) {
    const vr_obj_type_t *type = vr_obj_get_type(base);
    if (VR_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        vr_obj_t r = VR_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (r != VR_OBJ_NULL) {
            return r;
        }
    }
    if (value == VR_OBJ_SENTINEL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object is not subscriptable"), vr_obj_get_type_str(base));
    } else if (value == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object does not support item deletion"), vr_obj_get_type_str(base));
    } else {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object does not support item assignment"), vr_obj_get_type_str(base));
    }
}

vr_obj_t vr_identity(vr_obj_t self) { return self; }

namespace {

// Built in the caller's iterator buffer: a polymorphic iterator over any
// object with a length and a subscript.
struct generic_subscr_iter_t {
    vr_obj_base_t base;
    // The type is shared by different iterators, so the step function is carried in the object.
    vr_iternext_fun_t iternext;
    vr_obj_t obj;
    vr_uint_t cur;
};
// The caller's buffer has only the size of vr_obj_iter_buf_t, and the heap fallback allocates that
// type too, so a larger record would overrun both.
static_assert(sizeof(generic_subscr_iter_t) <= sizeof(vr_obj_iter_buf_t));

vr_obj_t generic_subscr_iternext(vr_obj_t self_in) {
    generic_subscr_iter_t *self = VR_OBJ_CAST(generic_subscr_iter_t, self_in);
    // The length is read again on every step, so items appended while
    // iterating are visited.
    vr_obj_t len = vr_obj_len(self->obj);
    // The end is not remembered: cur stays put, so an object that grows after the iterator has
    // stopped yields items again on the next call.
    if ((vr_int_t)self->cur >= VR_OBJ_SMALL_INT_VALUE(len)) {
        return VR_OBJ_STOP_ITERATION;
    }
    vr_obj_t item = vr_obj_subscr(self->obj, VR_OBJ_NEW_SMALL_INT((vr_int_t)self->cur), VR_OBJ_SENTINEL);
    // Advanced only once the item has been fetched, so a subscript that raises leaves the iterator
    // on the same index.
    self->cur += 1;
    return item;
}

}  // namespace

vr_obj_t vr_obj_generic_subscript_getiter(vr_obj_t obj, vr_obj_iter_buf_t *iter_buf) {
    // Without a caller's buffer the iterator goes on the heap. With one, the returned object is
    // that buffer, which must stay alive as long as the iterator is used.
    generic_subscr_iter_t *it = iter_buf != nullptr ? (generic_subscr_iter_t *)iter_buf
                                                    : (generic_subscr_iter_t *)m_new_obj(vr_obj_iter_buf_t);
    it->base.type = &vr_type_polymorph_iter;
    it->iternext = generic_subscr_iternext;
    it->obj = obj;
    it->cur = 0;
    return VR_OBJ_FROM_PTR(it);
}

// ---- buffers and protocols ----

bool vr_get_buffer(vr_obj_t obj, vr_buffer_info_t *bufinfo, unsigned flags) {
    const vr_obj_type_t *type = vr_obj_get_type(obj);
    // The slot returns 0 on success and sees only the read and write bits; the raise flag is
    // handled here.
    if (VR_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        VR_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & VR_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & VR_BUFFER_RAISE_IF_UNSUPPORTED) {
        if (flags & VR_BUFFER_WRITE) {
            vr_raise_TypeError(VR_ERROR_TEXT("object with writable buffer protocol required"));
        }
        vr_raise_TypeError(VR_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

// With the raise flag added, failure does not return, so the result can be dropped and bufinfo is
// filled whenever the caller continues.
void vr_get_buffer_raise(vr_obj_t obj, vr_buffer_info_t *bufinfo, unsigned flags) {
    (void)vr_get_buffer(obj, bufinfo, flags | VR_BUFFER_RAISE_IF_UNSUPPORTED);
}

const void *vr_proto_get(uint16_t name, vr_obj_t obj) {
    const vr_obj_type_t *type = vr_obj_get_type(obj);
    if (!VR_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    // Slot indexes count from one, hence the subtraction.
    const void *proto = type->slots[type->slot_index_protocol - 1];
    // Every protocol record starts with the qstr naming it.
    if (proto == nullptr || *(const uint16_t *)proto != name) {
        return nullptr;
    }
    return proto;
}

const void *vr_proto_get_or_throw(uint16_t name, vr_obj_t obj) {
    const void *proto = vr_proto_get(name, obj);
    if (proto == nullptr) {
        // A name of 0 is reported as stream in the message.
        vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object does not support '%q'"), vr_obj_get_type_str(obj),
            (qstr)(name != 0 ? name : (uint16_t)VR_QSTR_stream));
    }
    return proto;
}
