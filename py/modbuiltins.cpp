// The builtins module: its functions and the table of built-in names.
#include <cmath>

#include "py/runtime.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/objexcept.h"
#include "py/stream.h"
#include "py/repl.h"

// ---- small functions ----

static vr_obj_t builtin_abs(vr_obj_t x) {
    // Forwards to the generic unary operator, so the operand's own type decides what the absolute
    // value is. hash, divmod and two-argument pow below are thin wrappers over the operator
    // functions in the same way.
    return vr_unary_op(VR_UNARY_OP_ABS, x);
}
// Wraps the C++ function in a constant function object that takes exactly one argument. The table
// at the end points at these objects, not at the functions, and the macro's suffix sets which
// argument counts are accepted.
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_abs_obj, builtin_abs);

// Shared search behind all() and any(): it stops at the first item whose truth equals want and
// answers want, or answers the opposite once the items run out. With want false, [1, 0, 2] stops
// at 0 and gives False without fetching 2. An empty iterable gives !want, so all([]) is True and
// any([]) is False.
static vr_obj_t all_any(vr_obj_t iterable, bool want) {
    // The iterator may live in this stack buffer because it is not used after the function
    // returns.
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(iterable, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        if (vr_obj_is_true(item) == want) {
            return VR_OBJ_NEW_BOOL(want);
        }
    }
    return VR_OBJ_NEW_BOOL(!want);
}

static vr_obj_t builtin_all(vr_obj_t iterable) {
    // Looks for the first false item; finding none means all are true.
    return all_any(iterable, false);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_all_obj, builtin_all);

static vr_obj_t builtin_any(vr_obj_t iterable) {
    return all_any(iterable, true);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_any_obj, builtin_any);

static vr_obj_t builtin_bin(vr_obj_t x) {
    vr_obj_t args[3];
    // Fetches the format method of the constant string "{:#b}" into args[0] and args[1]. The
    // single argument has to follow in args[2], where the method call expects it. For 5 the result
    // is "0b101".
    vr_load_method(VR_OBJ_NEW_QSTR(VR_QSTR__brace_open__colon__hash_b_brace_close_), VR_QSTR_format, args);
    args[2] = x;
    return vr_call_method_n_kw(1, 0, args);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_bin_obj, builtin_bin);

static vr_obj_t builtin_hex(vr_obj_t x) {
    // Evaluates the string expression "%#x" % x, where the # adds the prefix, so 255 becomes
    // "0xff". oct does the same with "%#o".
    return vr_binary_op(VR_BINARY_OP_MODULO, VR_OBJ_NEW_QSTR(VR_QSTR__percent__hash_x), x);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_hex_obj, builtin_hex);

static vr_obj_t builtin_oct(vr_obj_t x) {
    return vr_binary_op(VR_BINARY_OP_MODULO, VR_OBJ_NEW_QSTR(VR_QSTR__percent__hash_o), x);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_oct_obj, builtin_oct);

static vr_obj_t builtin_callable(vr_obj_t x) {
    return VR_OBJ_NEW_BOOL(vr_obj_is_callable(x));
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_callable_obj, builtin_callable);

static vr_obj_t builtin_chr(vr_obj_t o_in) {
    // The code point is kept in a signed integer so that a negative argument is still visible to
    // the range check below.
    vr_int_t c = vr_obj_get_int(o_in);
    // This bound is also what makes the four-byte buffer big enough: 0x10FFFF is the highest
    // value, and it needs exactly four UTF-8 bytes.
    if (c < 0 || c > 0x10FFFF) {
        vr_raise_ValueError(VR_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    char buf[4];
    size_t len;
    // Picks the shortest UTF-8 form. Below 0x80 the byte is the character itself; otherwise the
    // lead byte carries the top bits and each following byte carries six more under the 0x80
    // marker.
    if (c < 0x80) {
        buf[0] = (char)c;
        len = 1;
    } else if (c < 0x800) {
        // Two bytes hold 11 bits. For 0xE9 the top part is 3, giving 0xC3, and the low six bits
        // are 0x29, giving 0xA9.
        buf[0] = (char)(0xC0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3F));
        len = 2;
    } else if (c < 0x10000) {
        // Three bytes hold 16 bits. For 0x20AC this yields 0xE2, 0x82, 0xAC.
        buf[0] = (char)(0xE0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (c & 0x3F));
        len = 3;
    } else {
        // Four bytes cover the rest. For 0x1F600 this yields 0xF0, 0x9F, 0x98, 0x80.
        buf[0] = (char)(0xF0 | (c >> 18));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[3] = (char)(0x80 | (c & 0x3F));
        len = 4;
    }
    // The length is passed explicitly because buf has no terminating zero, and chr(0) is a valid
    // one-byte string.
    return vr_obj_new_str_via_qstr(buf, len);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_chr_obj, builtin_chr);

static vr_obj_t builtin_divmod(vr_obj_t a, vr_obj_t b) {
    return vr_binary_op(VR_BINARY_OP_DIVMOD, a, b);
}
VR_DEFINE_CONST_FUN_OBJ_2(vr_builtin_divmod_obj, builtin_divmod);

static vr_obj_t builtin_hash(vr_obj_t x) {
    return vr_unary_op(VR_UNARY_OP_HASH, x);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_hash_obj, builtin_hash);

static vr_obj_t builtin_id(vr_obj_t x) {
    return vr_obj_id(x);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_id_obj, builtin_id);

static vr_obj_t builtin_iter(vr_obj_t x) {
    // No buffer is offered here, unlike in all_any or builtin_sum: the iterator is handed to the
    // caller, so it must not sit in this function's stack frame.
    return vr_getiter(x, nullptr);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_iter_obj, builtin_iter);

static vr_obj_t builtin_len(vr_obj_t x) {
    return vr_obj_len(x);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_len_obj, builtin_len);

static vr_obj_t builtin_next(vr_obj_t it) {
    // The end of iteration arrives as a sentinel value, not as an exception. Script code must
    // never see that sentinel, so it is turned into a real StopIteration, carrying the argument
    // held in the VM state.
    vr_obj_t ret = vr_iternext_allow_raise(it);
    if (ret == VR_OBJ_STOP_ITERATION) {
        vr_raise_StopIteration(VR_STATE_VM(stop_iteration_arg));
    }
    return ret;
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_next_obj, builtin_next);

static vr_obj_t builtin_ord(vr_obj_t o_in) {
    size_t len;
    const byte *data;
    // Strings are measured in characters and byte objects in bytes. Both branches return at once
    // for length 1 and otherwise leave their length in len for the shared error at the end.
    if (vr_obj_is_str(o_in)) {
        data = (const byte *)vr_obj_str_get_data(o_in, &len);
        // A character can take several bytes, so the byte length cannot be used for the test. "é"
        // is two bytes but one character, and gives 233.
        size_t charlen = utf8_charlen(data, len);
        if (charlen == 1) {
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)utf8_get_char(data));
        }
        // Replaces the byte count with the character count, so that the error reports the length a
        // script would see.
        len = charlen;
    } else {
        vr_buffer_info_t info;
        // The type test comes first, so other objects that could expose a buffer are still
        // refused. info is filled in only when the buffer call is reached and succeeds.
        if (!(vr_obj_is_type(o_in, &vr_type_bytes) || vr_obj_is_type(o_in, &vr_type_bytearray))
            || !vr_get_buffer(o_in, &info, VR_BUFFER_READ)) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("ord() expected a character, but got '%s'"),
                vr_obj_get_type_str(o_in));
        }
        len = info.len;
        if (len == 1) {
            return VR_OBJ_NEW_SMALL_INT(((const byte *)info.buf)[0]);
        }
    }
    // Reached with any length other than 1, including 0 for an empty string or bytes object.
    vr_raise_TypeError_varg(VR_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_ord_obj, builtin_ord);

static vr_obj_t builtin_pow(size_t n_args, const vr_obj_t *args) {
    // Three arguments are accepted by the function object below just so that this specific error
    // can be raised instead of a complaint about the argument count.
    if (n_args == 3) {
        vr_raise_NotImplementedError(VR_ERROR_TEXT("3-arg pow() not supported"));
    }
    return vr_binary_op(VR_BINARY_OP_POWER, args[0], args[1]);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_pow_obj, 2, 3, builtin_pow);

static vr_obj_t builtin_repr(vr_obj_t x) {
    vstr_t vstr;
    vr_print_t print;
    // Ties the printer to a growable buffer that starts at 16 bytes, so the ordinary print routine
    // writes the repr into memory. The string is then made from that buffer.
    vstr_init_print(&vstr, 16, &print);
    vr_obj_print_helper(&print, x, PRINT_REPR);
    return vr_obj_new_str_from_vstr(&vstr);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin_repr_obj, builtin_repr);

static vr_obj_t builtin_globals(void) {
    return VR_OBJ_FROM_PTR(vr_globals_get());
}
VR_DEFINE_CONST_FUN_OBJ_0(vr_builtin_globals_obj, builtin_globals);

static vr_obj_t builtin_locals(void) {
    return VR_OBJ_FROM_PTR(vr_locals_get());
}
VR_DEFINE_CONST_FUN_OBJ_0(vr_builtin_locals_obj, builtin_locals);

static vr_obj_t builtin_isinstance(vr_obj_t o, vr_obj_t classinfo) {
    return vr_builtin_isinstance(o, classinfo);
}
VR_DEFINE_CONST_FUN_OBJ_2(vr_builtin_isinstance_obj, builtin_isinstance);

static vr_obj_t builtin_issubclass(vr_obj_t o, vr_obj_t classinfo) {
    return vr_builtin_issubclass(o, classinfo);
}
VR_DEFINE_CONST_FUN_OBJ_2(vr_builtin_issubclass_obj, builtin_issubclass);

// ---- attributes ----

static qstr attr_name(vr_obj_t name) {
    // Shared by the four attribute functions. The check has to come before the conversion, since
    // attribute lookups work on interned names and only a string can supply one.
    if (!vr_obj_is_str(name)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("attribute name must be string, not '%s'"), vr_obj_get_type_str(name));
    }
    return vr_obj_str_get_qstr(name);
}

static vr_obj_t builtin_getattr(size_t n_args, const vr_obj_t *args) {
    // The name is checked before the argument count is looked at, so a default value does not hide
    // a name that is not a string.
    qstr attr = attr_name(args[1]);
    // Without a default, a missing attribute is left to the ordinary load to report.
    if (n_args == 2) {
        return vr_load_attr(args[0], attr);
    }
    vr_obj_t dest[2];
    // With a default, the lookup reports a missing attribute by leaving dest[0] null, which
    // selects args[2].
    vr_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == VR_OBJ_NULL) {
        return args[2];
    }
    // The lookup may split a method into function and self. getattr has to return one value that
    // can be called later, so the pair is joined into a bound method; a plain attribute has a null
    // dest[1] and is returned as it is.
    if (dest[1] != VR_OBJ_NULL) {
        return vr_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_getattr_obj, 2, 3, builtin_getattr);

static vr_obj_t builtin_setattr(vr_obj_t base, vr_obj_t attr, vr_obj_t value) {
    vr_store_attr(base, attr_name(attr), value);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(vr_builtin_setattr_obj, builtin_setattr);

static vr_obj_t builtin_delattr(vr_obj_t base, vr_obj_t attr) {
    vr_delete_attr(base, attr_name(attr));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(vr_builtin_delattr_obj, builtin_delattr);

static vr_obj_t builtin_hasattr(vr_obj_t base, vr_obj_t attr) {
    vr_obj_t dest[2];
    // Performs the same protected lookup as getattr with a default, but only asks whether
    // something was found. No bound method is built.
    vr_load_method_protected(base, attr_name(attr), dest, false);
    return VR_OBJ_NEW_BOOL(dest[0] != VR_OBJ_NULL);
}
VR_DEFINE_CONST_FUN_OBJ_2(vr_builtin_hasattr_obj, builtin_hasattr);

// Number of interned strings in all pools.
static size_t qstr_count(void) {
    // The newest pool knows how many strings the earlier pools hold, so one addition gives the
    // total: 400 earlier strings and 20 in this pool make 420. Without any pool, the built-in
    // count is used.
    const qstr_pool_t *pool = VR_STATE_VM(last_pool);
    return pool == nullptr ? (size_t)VR_QSTRnumber_of : (size_t)(pool->total_prev_len + pool->len);
}

static vr_obj_t builtin_dir(size_t n_args, const vr_obj_t *args) {
    // Filled by the no-argument path and by the probing loop; when the object has its own __dir__,
    // this list is dropped and that method's result is returned unchanged.
    vr_obj_t dir = vr_obj_new_list(0, nullptr);
    if (n_args == 0) {
        vr_map_t *map = &vr_locals_get()->map;
        // Walks all allocated slots, not just the number in use, because filled slots need not be
        // contiguous. The names come out in table order, not sorted.
        for (size_t i = 0; i < map->alloc; i++) {
            if (VR_MAP_SLOT_IS_FILLED(map, i)) {
                vr_obj_list_append(dir, map->table[i].key);
            }
        }
        return dir;
    }
    vr_obj_t dest[2];
    // An object's own __dir__ takes precedence over probing.
    vr_load_method_maybe(args[0], VR_QSTR___dir__, dest);
    if (dest[0] != VR_OBJ_NULL) {
        return vr_call_method_n_kw(0, 0, dest);
    }
    // Probe every interned name; meant for interactive use.
    size_t n = qstr_count();
    // The limit n was read before the loop, so names interned while probing are not visited. Each
    // hit is added in order of its interned number.
    for (size_t q = 2; q < n; q++) {
        vr_load_method_protected(args[0], (qstr)q, dest, true);
        if (dest[0] != VR_OBJ_NULL) {
            vr_obj_list_append(dir, VR_OBJ_NEW_QSTR((qstr)q));
        }
    }
    return dir;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_dir_obj, 0, 1, builtin_dir);

// ---- min, max, sorted, sum, round ----

static vr_obj_t min_max(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs, vr_binary_op_t op) {
    // Null means "not given" for both options, which keeps a missing default distinct from
    // default=None.
    vr_obj_t key_fn = VR_OBJ_NULL;
    vr_obj_t deflt = VR_OBJ_NULL;
    size_t n_kw_used = 0;
    if (kwargs != nullptr) {
        vr_map_elem_t *e = vr_map_lookup(kwargs, VR_OBJ_NEW_QSTR(VR_QSTR_key), VR_MAP_LOOKUP);
        if (e != nullptr) {
            // key=None is treated like no key at all, so items are compared directly.
            key_fn = e->value == vr_const_none ? VR_OBJ_NULL : e->value;
            n_kw_used++;
        }
        e = vr_map_lookup(kwargs, VR_OBJ_NEW_QSTR(VR_QSTR_default), VR_MAP_LOOKUP);
        if (e != nullptr) {
            deflt = e->value;
            n_kw_used++;
        }
        // Counts the recognised keywords and compares that with the number passed. With key and
        // one unknown name, 1 is found but 2 were given, so the call is rejected without naming
        // the culprit.
        if (n_kw_used != kwargs->used) {
            vr_raise_TypeError(VR_ERROR_TEXT("unexpected keyword argument"));
        }
    }
    vr_obj_t best = VR_OBJ_NULL;
    vr_obj_t best_key = VR_OBJ_NULL;
    // Keeps the best item and its key side by side, so the key function runs once per item and
    // never again for the current best.
    auto consider = [&](vr_obj_t item) {
        vr_obj_t k = key_fn == VR_OBJ_NULL ? item : vr_call_function_1(key_fn, item);
        // The first item is always taken. After that, only a strictly better key replaces it, so
        // the earliest of equal items wins: the max of "aa", "b", "cc" by length is "aa", because
        // 2 is not more than 2.
        if (best == VR_OBJ_NULL || vr_binary_op(op, k, best_key) == vr_const_true) {
            best = item;
            best_key = k;
        }
    };
    // A single positional argument is the iterable to search; two or more are themselves the
    // candidates.
    if (n_args == 1) {
        vr_obj_iter_buf_t iter_buf;
        vr_obj_t iter = vr_getiter(args[0], &iter_buf);
        vr_obj_t item;
        while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
            consider(item);
        }
        // Still null only if the iterable gave no items. The default is then returned as it
        // stands, without passing through the key function.
        if (best == VR_OBJ_NULL) {
            if (deflt == VR_OBJ_NULL) {
                vr_raise_ValueError(VR_ERROR_TEXT("arg is an empty sequence"));
            }
            return deflt;
        }
        return best;
    }
    for (size_t i = 0; i < n_args; i++) {
        consider(args[i]);
    }
    return best;
}

static vr_obj_t builtin_max(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    // The comparison operator is the only difference between max and min.
    return min_max(n_args, args, kwargs, VR_BINARY_OP_MORE);
}
VR_DEFINE_CONST_FUN_OBJ_KW(vr_builtin_max_obj, 1, builtin_max);

static vr_obj_t builtin_min(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    return min_max(n_args, args, kwargs, VR_BINARY_OP_LESS);
}
VR_DEFINE_CONST_FUN_OBJ_KW(vr_builtin_min_obj, 1, builtin_min);

static vr_obj_t builtin_sorted(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    // The function object accepts extra positional arguments so that a key function passed by
    // position gets this explicit message.
    if (n_args > 1) {
        vr_raise_TypeError(VR_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Copies the items into a new list and sorts that, so the argument is left untouched and may
    // be any iterable the list can be extended with.
    vr_obj_t self = vr_obj_new_list(0, nullptr);
    vr_obj_list_extend(self, args[0]);
    // The keyword map goes straight to the list sort, which therefore decides which options are
    // valid.
    vr_obj_list_sort(1, &self, kwargs);
    return self;
}
VR_DEFINE_CONST_FUN_OBJ_KW(vr_builtin_sorted_obj, 1, builtin_sorted);

// A running total of small ints stays in machine arithmetic while it fits;
// the result is the one the operator would give.
static inline vr_obj_t sum_add(vr_obj_t value, vr_obj_t item) {
    if (VR_OBJ_IS_SMALL_INT(value) && VR_OBJ_IS_SMALL_INT(item)) {
        // The sum is formed in 64 bits and only then tested against the small-int range. A total
        // that does not fit falls through to the general operator, as does any operand that is not
        // a small int.
        int64_t r = (int64_t)VR_OBJ_SMALL_INT_VALUE(value) + VR_OBJ_SMALL_INT_VALUE(item);
        if (VR_SMALL_INT_FITS(r)) {
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)r);
        }
    }
    return vr_binary_op(VR_BINARY_OP_ADD, value, item);
}

static vr_obj_t builtin_sum(size_t n_args, const vr_obj_t *args) {
    // The start value is also the result for an empty input, returned unchanged.
    vr_obj_t value = n_args == 1 ? VR_OBJ_NEW_SMALL_INT(0) : args[1];
    if (vr_obj_is_type(args[0], &vr_type_list)) {
        // The items in place, as the list iterator reads them: length and
        // storage are read again at every step (an __add__ may change them).
        const vr_obj_list_t *list = VR_OBJ_CAST(vr_obj_list_t, args[0]);
        for (size_t i = 0; i < list->len; ++i) {
            value = sum_add(value, list->items[i]);
        }
        return value;
    }
    // Tuples are read in place as well, which saves creating an iterator.
    if (vr_obj_is_type(args[0], &vr_type_tuple)) {
        const vr_obj_tuple_t *tuple = VR_OBJ_CAST(vr_obj_tuple_t, args[0]);
        for (size_t i = 0; i < tuple->len; ++i) {
            value = sum_add(value, tuple->items[i]);
        }
        return value;
    }
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(args[0], &iter_buf);
    vr_obj_t item;
    // Other iterables go through the iterator protocol, with the same addition step.
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        value = sum_add(value, item);
    }
    return value;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_sum_obj, 1, 2, builtin_sum);

// Rounds an integer to a multiple of 10**digits (digits > 0), ties to the even
// multiple, in integer arithmetic so big integers stay exact.
static vr_obj_t round_int(vr_obj_t x, vr_int_t digits) {
    // The callers pass a positive digit count, so mult is at least 10 and even, and half is exact.
    // For digits 1 these are 10 and 5.
    vr_obj_t mult = vr_binary_op(VR_BINARY_OP_POWER, VR_OBJ_NEW_SMALL_INT(10), VR_OBJ_NEW_SMALL_INT(digits));
    vr_obj_t half = vr_binary_op(VR_BINARY_OP_FLOOR_DIVIDE, mult, VR_OBJ_NEW_SMALL_INT(2));
    // The remainder is floored, so for a positive mult it is never negative and down is the
    // multiple at or below x. For -25 and 10, rem is 5 and down is -30.
    vr_obj_t rem = vr_binary_op(VR_BINARY_OP_MODULO, x, mult);
    vr_obj_t down = vr_binary_op(VR_BINARY_OP_SUBTRACT, x, rem);
    bool up;
    // Above half goes up and below half stays down. Only an exact tie needs the quotient.
    if (vr_binary_op(VR_BINARY_OP_MORE, rem, half) == vr_const_true) {
        up = true;
    } else if (vr_obj_equal(rem, half)) {
        // On a tie, an odd quotient means that down is an odd multiple, so the next one is even.
        // 25 has quotient 2 and stays at 20, 35 has quotient 3 and goes to 40, and -25 has
        // quotient -3 and goes up to -20.
        vr_obj_t q = vr_binary_op(VR_BINARY_OP_FLOOR_DIVIDE, x, mult);
        up = vr_obj_is_true(vr_binary_op(VR_BINARY_OP_AND, q, VR_OBJ_NEW_SMALL_INT(1)));
    } else {
        up = false;
    }
    return up ? vr_binary_op(VR_BINARY_OP_ADD, down, mult) : down;
}

static vr_obj_t builtin_round(size_t n_args, const vr_obj_t *args) {
    vr_obj_t x = args[0];
    // An explicit None counts as no digit count, so round(x, None) takes the same path as
    // round(x).
    bool have_n = n_args == 2 && args[1] != vr_const_none;
    if (vr_obj_is_int(x) || vr_obj_is_bool(x)) {
        if (vr_obj_is_bool(x)) {
            // Turns a bool into a plain integer first, so round(True) gives 1 and not True.
            x = VR_OBJ_NEW_SMALL_INT(x == vr_const_true ? 1 : 0);
        }
        if (!have_n) {
            return x;
        }
        vr_int_t n = vr_obj_get_int(args[1]);
        // An integer has no decimals to drop, so a digit count of zero or more leaves it alone.
        // Only negative counts, such as -2 for hundreds, need work.
        if (n >= 0) {
            return x;
        }
        return round_int(x, -n);
    }
    vr_float_t f;
    if (!vr_obj_get_float_maybe(x, &f)) {
        // Three slots: the method lookup fills the first two, and the third is for the optional
        // digit count.
        vr_obj_t dest[3];
        vr_load_method_maybe(x, VR_QSTR___round__, dest);
        if (dest[0] == VR_OBJ_NULL) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("type %s doesn't define __round__"), vr_obj_get_type_str(x));
        }
        if (have_n) {
            dest[2] = args[1];
            return vr_call_method_n_kw(1, 0, dest);
        }
        return vr_call_method_n_kw(0, 0, dest);
    }
    if (!have_n) {
        // Nearest integer, ties to even (the default rounding mode).
        return vr_call_function_1(VR_OBJ_FROM_PTR(&vr_type_int), vr_obj_new_float(nearbyintf(f)));
    }
    vr_int_t n = vr_obj_get_int(args[1]);
    // Infinities, NaN and zero come back unchanged. Scaling zero by an infinite power of ten would
    // otherwise produce NaN.
    if (!std::isfinite(f) || f == 0) {
        return vr_obj_new_float(f);
    }
    // Uses the size of n for both directions, so mult is 1 or more; the branches below multiply or
    // divide by it. In single precision the power becomes infinite from 10**39 on.
    vr_float_t mult = powf(10.0f, (vr_float_t)(n < 0 ? -n : n));
    vr_float_t r;
    if (n >= 0) {
        // When scaling would overflow, the value is returned as it is. 1e30 with 10 digits would
        // need 1e40, which single precision cannot hold.
        if (!std::isfinite(mult) || !std::isfinite(f * mult)) {
            return vr_obj_new_float(f);
        }
        // Shifts the wanted digits left of the point, rounds and shifts back: 0.125 with 2 digits
        // becomes 12.5, then 12, then 0.12.
        r = nearbyintf(f * mult) / mult;
    } else {
        // A unit too large to represent exceeds any finite input by far, so the result is zero
        // with the sign of f kept.
        if (!std::isfinite(mult)) {
            return vr_obj_new_float(copysignf(0.0f, f));
        }
        // The reverse direction: 1234 with n = -2 becomes 12.34, then 12, then 1200.
        r = nearbyintf(f / mult) * mult;
    }
    return vr_obj_new_float(r);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_round_obj, 1, 2, builtin_round);

// ---- print, input ----

static vr_obj_t builtin_print(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    // These indexes must follow the order of allowed_args, since the parsed values are read back
    // by position.
    enum { ARG_sep, ARG_end, ARG_file, ARG_flush };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_sep, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_QSTR(VR_QSTR__space_)}},
        {VR_QSTR_end, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_QSTR(VR_QSTR__0x0a_)}},
        {VR_QSTR_file, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_flush, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = true}},
    };
    vr_arg_val_t vals[4];
    // Only the keywords are parsed, with a positional count of 0. The objects to print can be any
    // number, so they are taken directly from pos_args.
    vr_arg_parse_all(0, nullptr, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);

    size_t sep_len, end_len;
    // None selects the default text. In that case the string helper is not called and sep_len is
    // not set, which is why the next step fills it in; end follows the same pattern.
    const char *sep_data = vals[ARG_sep].u_obj == vr_const_none ? " " : vr_obj_str_get_data(vals[ARG_sep].u_obj, &sep_len);
    if (vals[ARG_sep].u_obj == vr_const_none) {
        sep_len = 1;
    }
    const char *end_data = vals[ARG_end].u_obj == vr_const_none ? "\n" : vr_obj_str_get_data(vals[ARG_end].u_obj, &end_len);
    if (vals[ARG_end].u_obj == vr_const_none) {
        end_len = 1;
    }

    vr_obj_t file = vals[ARG_file].u_obj;
    vr_print_t stream_print;
    // Output goes to the platform printer unless a file is given.
    const vr_print_t *print = &vr_plat_print;
    if (file != vr_const_none) {
        // Checks that the object supports writing before anything is sent, so an unsuitable file
        // raises with no partial output.
        vr_get_stream_raise(file, VR_STREAM_OP_WRITE);
        vr_stream_print_init(&stream_print, file);
        print = &stream_print;
    }
    for (size_t i = 0; i < n_args; i++) {
        // The separator precedes every item but the first, so none trails the last. With no items,
        // only the end text is written.
        if (i > 0) {
            print->print_strn(print->data, sep_data, sep_len);
        }
        vr_obj_print_helper(print, pos_args[i], PRINT_STR);
    }
    print->print_strn(print->data, end_data, end_len);
    // Flushing is on by default but applies only to an explicit file. A stream without an ioctl
    // entry has no way to be flushed and is skipped instead of raising.
    if (file != vr_const_none && vals[ARG_flush].u_bool) {
        const vr_stream_p_t *stream = vr_get_stream(file);
        if (stream->ioctl != nullptr) {
            vr_stream_ioctl_raise(file, VR_STREAM_FLUSH, 0);
        }
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(vr_builtin_print_obj, 0, builtin_print);

static vr_obj_t builtin_input(size_t n_args, const vr_obj_t *args) {
    if (n_args == 1) {
        // The optional prompt goes out in its str form with no newline, so typing continues on the
        // same line.
        vr_obj_print(args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = vr_repl_readline(&line);
    if (ret == VR_READLINE_INTERRUPT) {
        vr_raise_obj(vr_obj_new_exception(&vr_type_KeyboardInterrupt));
    }
    // End of input is an error only when nothing was typed. Text read before it is returned as a
    // normal line.
    if (ret == VR_READLINE_EOF && line.len == 0) {
        vr_raise_obj(vr_obj_new_exception(&vr_type_EOFError));
    }
    return vr_obj_new_str(line.buf, line.len);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_input_obj, 0, 1, builtin_input);

static vr_obj_t builtin___repl_print__(vr_obj_t o) {
    // None is neither printed nor stored, so a statement without a useful value leaves the
    // previously saved result in place.
    if (o != vr_const_none) {
        vr_obj_print(o, PRINT_REPR);
        vr_print_str(&vr_plat_print, "\n");
        // Saves the value as an attribute of the builtins module so later input can refer to it.
        // This follows the printing, so a repr that raises leaves the old value there.
        vr_store_attr(VR_OBJ_FROM_PTR(&vr_module_builtins), VR_QSTR__, o);
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_builtin___repl_print___obj, builtin___repl_print__);

static vr_obj_t builtin___import__(size_t n_args, const vr_obj_t *args) {
    return vr_builtin___import___default(n_args, args);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin___import___obj, 1, 5, builtin___import__);

// open() comes from the filesystem layer once it is part of the build.
#if !VIREO_VFS
static vr_obj_t builtin_open(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    (void)n_args;
    (void)args;
    (void)kwargs;
    vr_raise_OSError(19);  // ENODEV: no filesystem
}
// Defines the object under the same name that the table uses for open, so the table entry needs no
// condition of its own.
VR_DEFINE_CONST_FUN_OBJ_KW(vr_vfs_open_obj, 1, builtin_open);
#endif

// ---- the table ----

static const vr_rom_map_elem_t builtins_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_builtins)},
    {VR_ROM_QSTR(VR_QSTR___build_class__), VR_ROM_PTR(&vr_builtin___build_class___obj)},
    {VR_ROM_QSTR(VR_QSTR___import__), VR_ROM_PTR(&vr_builtin___import___obj)},
    {VR_ROM_QSTR(VR_QSTR___repl_print__), VR_ROM_PTR(&vr_builtin___repl_print___obj)},

    {VR_ROM_QSTR(VR_QSTR_bool), VR_ROM_PTR(&vr_type_bool)},
    {VR_ROM_QSTR(VR_QSTR_bytes), VR_ROM_PTR(&vr_type_bytes)},
    {VR_ROM_QSTR(VR_QSTR_bytearray), VR_ROM_PTR(&vr_type_bytearray)},
#if VIREO_PY_BUILTINS_COMPLEX
    {VR_ROM_QSTR(VR_QSTR_complex), VR_ROM_PTR(&vr_type_complex)},
#endif
    {VR_ROM_QSTR(VR_QSTR_dict), VR_ROM_PTR(&vr_type_dict)},
    {VR_ROM_QSTR(VR_QSTR_enumerate), VR_ROM_PTR(&vr_type_enumerate)},
    {VR_ROM_QSTR(VR_QSTR_filter), VR_ROM_PTR(&vr_type_filter)},
    {VR_ROM_QSTR(VR_QSTR_float), VR_ROM_PTR(&vr_type_float)},
    {VR_ROM_QSTR(VR_QSTR_frozenset), VR_ROM_PTR(&vr_type_frozenset)},
    {VR_ROM_QSTR(VR_QSTR_int), VR_ROM_PTR(&vr_type_int)},
    {VR_ROM_QSTR(VR_QSTR_list), VR_ROM_PTR(&vr_type_list)},
    {VR_ROM_QSTR(VR_QSTR_map), VR_ROM_PTR(&vr_type_map)},
    {VR_ROM_QSTR(VR_QSTR_memoryview), VR_ROM_PTR(&vr_type_memoryview)},
    {VR_ROM_QSTR(VR_QSTR_object), VR_ROM_PTR(&vr_type_object)},
    {VR_ROM_QSTR(VR_QSTR_property), VR_ROM_PTR(&vr_type_property)},
    {VR_ROM_QSTR(VR_QSTR_range), VR_ROM_PTR(&vr_type_range)},
    {VR_ROM_QSTR(VR_QSTR_reversed), VR_ROM_PTR(&vr_type_reversed)},
    {VR_ROM_QSTR(VR_QSTR_set), VR_ROM_PTR(&vr_type_set)},
    {VR_ROM_QSTR(VR_QSTR_slice), VR_ROM_PTR(&vr_type_slice)},
    {VR_ROM_QSTR(VR_QSTR_str), VR_ROM_PTR(&vr_type_str)},
    {VR_ROM_QSTR(VR_QSTR_super), VR_ROM_PTR(&vr_type_super)},
    {VR_ROM_QSTR(VR_QSTR_tuple), VR_ROM_PTR(&vr_type_tuple)},
    {VR_ROM_QSTR(VR_QSTR_type), VR_ROM_PTR(&vr_type_type)},
    {VR_ROM_QSTR(VR_QSTR_zip), VR_ROM_PTR(&vr_type_zip)},
    {VR_ROM_QSTR(VR_QSTR_classmethod), VR_ROM_PTR(&vr_type_classmethod)},
    {VR_ROM_QSTR(VR_QSTR_staticmethod), VR_ROM_PTR(&vr_type_staticmethod)},

    {VR_ROM_QSTR(VR_QSTR_Ellipsis), VR_ROM_PTR(&vr_const_ellipsis_obj)},
    {VR_ROM_QSTR(VR_QSTR_NotImplemented), VR_ROM_PTR(&vr_const_notimplemented_obj)},

    {VR_ROM_QSTR(VR_QSTR_abs), VR_ROM_PTR(&vr_builtin_abs_obj)},
    {VR_ROM_QSTR(VR_QSTR_all), VR_ROM_PTR(&vr_builtin_all_obj)},
    {VR_ROM_QSTR(VR_QSTR_any), VR_ROM_PTR(&vr_builtin_any_obj)},
    {VR_ROM_QSTR(VR_QSTR_bin), VR_ROM_PTR(&vr_builtin_bin_obj)},
    {VR_ROM_QSTR(VR_QSTR_callable), VR_ROM_PTR(&vr_builtin_callable_obj)},
    {VR_ROM_QSTR(VR_QSTR_chr), VR_ROM_PTR(&vr_builtin_chr_obj)},
    {VR_ROM_QSTR(VR_QSTR_compile), VR_ROM_PTR(&vr_builtin_compile_obj)},
    {VR_ROM_QSTR(VR_QSTR_delattr), VR_ROM_PTR(&vr_builtin_delattr_obj)},
    {VR_ROM_QSTR(VR_QSTR_dir), VR_ROM_PTR(&vr_builtin_dir_obj)},
    {VR_ROM_QSTR(VR_QSTR_divmod), VR_ROM_PTR(&vr_builtin_divmod_obj)},
    {VR_ROM_QSTR(VR_QSTR_eval), VR_ROM_PTR(&vr_builtin_eval_obj)},
    {VR_ROM_QSTR(VR_QSTR_exec), VR_ROM_PTR(&vr_builtin_exec_obj)},
    {VR_ROM_QSTR(VR_QSTR_getattr), VR_ROM_PTR(&vr_builtin_getattr_obj)},
    {VR_ROM_QSTR(VR_QSTR_setattr), VR_ROM_PTR(&vr_builtin_setattr_obj)},
    {VR_ROM_QSTR(VR_QSTR_globals), VR_ROM_PTR(&vr_builtin_globals_obj)},
    {VR_ROM_QSTR(VR_QSTR_hasattr), VR_ROM_PTR(&vr_builtin_hasattr_obj)},
    {VR_ROM_QSTR(VR_QSTR_hash), VR_ROM_PTR(&vr_builtin_hash_obj)},
    {VR_ROM_QSTR(VR_QSTR_help), VR_ROM_PTR(&vr_builtin_help_obj)},
    {VR_ROM_QSTR(VR_QSTR_hex), VR_ROM_PTR(&vr_builtin_hex_obj)},
    {VR_ROM_QSTR(VR_QSTR_id), VR_ROM_PTR(&vr_builtin_id_obj)},
    {VR_ROM_QSTR(VR_QSTR_input), VR_ROM_PTR(&vr_builtin_input_obj)},
    {VR_ROM_QSTR(VR_QSTR_isinstance), VR_ROM_PTR(&vr_builtin_isinstance_obj)},
    {VR_ROM_QSTR(VR_QSTR_issubclass), VR_ROM_PTR(&vr_builtin_issubclass_obj)},
    {VR_ROM_QSTR(VR_QSTR_iter), VR_ROM_PTR(&vr_builtin_iter_obj)},
    {VR_ROM_QSTR(VR_QSTR_len), VR_ROM_PTR(&vr_builtin_len_obj)},
    {VR_ROM_QSTR(VR_QSTR_locals), VR_ROM_PTR(&vr_builtin_locals_obj)},
    {VR_ROM_QSTR(VR_QSTR_max), VR_ROM_PTR(&vr_builtin_max_obj)},
    {VR_ROM_QSTR(VR_QSTR_min), VR_ROM_PTR(&vr_builtin_min_obj)},
    {VR_ROM_QSTR(VR_QSTR_next), VR_ROM_PTR(&vr_builtin_next_obj)},
    {VR_ROM_QSTR(VR_QSTR_oct), VR_ROM_PTR(&vr_builtin_oct_obj)},
    {VR_ROM_QSTR(VR_QSTR_open), VR_ROM_PTR(&vr_vfs_open_obj)},
    {VR_ROM_QSTR(VR_QSTR_ord), VR_ROM_PTR(&vr_builtin_ord_obj)},
    {VR_ROM_QSTR(VR_QSTR_pow), VR_ROM_PTR(&vr_builtin_pow_obj)},
    {VR_ROM_QSTR(VR_QSTR_print), VR_ROM_PTR(&vr_builtin_print_obj)},
    {VR_ROM_QSTR(VR_QSTR_repr), VR_ROM_PTR(&vr_builtin_repr_obj)},
    {VR_ROM_QSTR(VR_QSTR_round), VR_ROM_PTR(&vr_builtin_round_obj)},
    {VR_ROM_QSTR(VR_QSTR_sorted), VR_ROM_PTR(&vr_builtin_sorted_obj)},
    {VR_ROM_QSTR(VR_QSTR_sum), VR_ROM_PTR(&vr_builtin_sum_obj)},

    {VR_ROM_QSTR(VR_QSTR_ArithmeticError), VR_ROM_PTR(&vr_type_ArithmeticError)},
    {VR_ROM_QSTR(VR_QSTR_AssertionError), VR_ROM_PTR(&vr_type_AssertionError)},
    {VR_ROM_QSTR(VR_QSTR_AttributeError), VR_ROM_PTR(&vr_type_AttributeError)},
    {VR_ROM_QSTR(VR_QSTR_BaseException), VR_ROM_PTR(&vr_type_BaseException)},
    {VR_ROM_QSTR(VR_QSTR_BrokenPipeError), VR_ROM_PTR(&vr_type_BrokenPipeError)},
    {VR_ROM_QSTR(VR_QSTR_ConnectionError), VR_ROM_PTR(&vr_type_ConnectionError)},
    {VR_ROM_QSTR(VR_QSTR_EOFError), VR_ROM_PTR(&vr_type_EOFError)},
    {VR_ROM_QSTR(VR_QSTR_Exception), VR_ROM_PTR(&vr_type_Exception)},
    {VR_ROM_QSTR(VR_QSTR_FutureWarning), VR_ROM_PTR(&vr_type_FutureWarning)},
    {VR_ROM_QSTR(VR_QSTR_GeneratorExit), VR_ROM_PTR(&vr_type_GeneratorExit)},
    {VR_ROM_QSTR(VR_QSTR_ImportError), VR_ROM_PTR(&vr_type_ImportError)},
    {VR_ROM_QSTR(VR_QSTR_IndentationError), VR_ROM_PTR(&vr_type_IndentationError)},
    {VR_ROM_QSTR(VR_QSTR_IndexError), VR_ROM_PTR(&vr_type_IndexError)},
    {VR_ROM_QSTR(VR_QSTR_KeyboardInterrupt), VR_ROM_PTR(&vr_type_KeyboardInterrupt)},
    {VR_ROM_QSTR(VR_QSTR_KeyError), VR_ROM_PTR(&vr_type_KeyError)},
    {VR_ROM_QSTR(VR_QSTR_LookupError), VR_ROM_PTR(&vr_type_LookupError)},
    {VR_ROM_QSTR(VR_QSTR_MemoryError), VR_ROM_PTR(&vr_type_MemoryError)},
    {VR_ROM_QSTR(VR_QSTR_NameError), VR_ROM_PTR(&vr_type_NameError)},
    {VR_ROM_QSTR(VR_QSTR_NotImplementedError), VR_ROM_PTR(&vr_type_NotImplementedError)},
    {VR_ROM_QSTR(VR_QSTR_OSError), VR_ROM_PTR(&vr_type_OSError)},
    {VR_ROM_QSTR(VR_QSTR_OverflowError), VR_ROM_PTR(&vr_type_OverflowError)},
    {VR_ROM_QSTR(VR_QSTR_ReloadException), VR_ROM_PTR(&vr_type_ReloadException)},
    {VR_ROM_QSTR(VR_QSTR_RuntimeError), VR_ROM_PTR(&vr_type_RuntimeError)},
    {VR_ROM_QSTR(VR_QSTR_StopAsyncIteration), VR_ROM_PTR(&vr_type_StopAsyncIteration)},
    {VR_ROM_QSTR(VR_QSTR_StopIteration), VR_ROM_PTR(&vr_type_StopIteration)},
    {VR_ROM_QSTR(VR_QSTR_SyntaxError), VR_ROM_PTR(&vr_type_SyntaxError)},
    {VR_ROM_QSTR(VR_QSTR_SystemExit), VR_ROM_PTR(&vr_type_SystemExit)},
    {VR_ROM_QSTR(VR_QSTR_TimeoutError), VR_ROM_PTR(&vr_type_TimeoutError)},
    {VR_ROM_QSTR(VR_QSTR_TypeError), VR_ROM_PTR(&vr_type_TypeError)},
    {VR_ROM_QSTR(VR_QSTR_UnicodeError), VR_ROM_PTR(&vr_type_UnicodeError)},
    {VR_ROM_QSTR(VR_QSTR_ValueError), VR_ROM_PTR(&vr_type_ValueError)},
    {VR_ROM_QSTR(VR_QSTR_Warning), VR_ROM_PTR(&vr_type_Warning)},
    {VR_ROM_QSTR(VR_QSTR_ZeroDivisionError), VR_ROM_PTR(&vr_type_ZeroDivisionError)},
};
// Makes the table a constant dictionary. Types and exception classes are entered directly, since
// calling them creates objects, while functions are entered through their function objects. A new
// built-in needs an entry here to be found by name.
VR_DEFINE_CONST_DICT(vr_module_builtins_globals, builtins_globals_table);

// The module's dictionary field is a non-const pointer, so the cast drops const. The dictionary
// itself stays constant and must not be written through that pointer.
const vr_obj_module_t vr_module_builtins = {{&vr_type_module}, (vr_obj_dict_t *)&vr_module_builtins_globals};
