// The run-time library compiled code calls: interpreter-state lifecycle, names,
// operators, calls (including starred calls) and attributes. Imports are in
// py/builtinimport.cpp; iteration, unpacking and smaller helpers in
// py/runtime_utils.cpp.
#include "py/runtime.h"

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtype.h"

// ---------------------------------------------------------------------------
// Lifecycle.

void vr_init(void) {
    qstr_init();
    // Hints left from an earlier run describe tables that are about to be replaced, so they are
    // dropped before any name is looked up.
    vr_name_hints_clear();
    VR_STATE_VM(vr_pending_exception) = VR_OBJ_NULL;
    VR_STATE_VM(stop_iteration_arg) = VR_OBJ_NULL;
    vr_obj_exception_init_preallocated();
    VR_STATE_VM(vr_optimise_value) = 0;

    vr_obj_dict_init(&VR_STATE_VM(vr_loaded_modules_dict), 3);
    vr_obj_dict_init(&VR_STATE_VM(dict_main), 1);
    // Gives the main program its __name__ of "__main__" before any of its code can run.
    vr_obj_dict_store(VR_OBJ_FROM_PTR(&VR_STATE_VM(dict_main)), VR_OBJ_NEW_QSTR(VR_QSTR___name__),
        VR_OBJ_NEW_QSTR(VR_QSTR___main__));
    // At the top level locals and globals are the same dict. vr_load_name compares the two
    // pointers to skip a second search.
    vr_locals_set(&VR_STATE_VM(dict_main));
    vr_globals_set(&VR_STATE_VM(dict_main));
    // Null sends vr_load_global and vr_load_build_class straight to the built-in definitions.
    VR_STATE_VM(vr_module_builtins_override_dict) = nullptr;

    vr_obj_t path_entry = VR_OBJ_NEW_QSTR(VR_QSTR_);
    VR_STATE_VM(sys_mutable[0]) = vr_obj_new_list(1, &path_entry);
    vr_obj_list_init(&VR_STATE_VM(vr_sys_argv_obj), 0);
}

void vr_deinit(void) {
}

// ---------------------------------------------------------------------------
// Position hints for names (py/objtype.h).

vr_name_hint_t vr_name_hints[VR_NAME_HINTS];

void vr_name_hints_clear(void) {
    // A zeroed entry carries the name VR_QSTRnull, so it belongs to no real name.
    memset(vr_name_hints, 0, sizeof(vr_name_hints));
}

// The full search behind the hint table. It finds the entry and notes its position, together with
// the table size, for later lookups of the same name. The result does not depend on whether a hint
// could be recorded.
vr_map_elem_t *vr_map_lookup_name_slow(vr_map_t *map, qstr name) {
    vr_obj_t key = VR_OBJ_NEW_QSTR(name);
    vr_map_elem_t *elem = vr_map_lookup(map, key, VR_MAP_LOOKUP);
    // Only the name's own word is worth a hint (a str key equal to it is
    // found by the full search); the map may have been resized meanwhile.
    size_t alloc = map->alloc;
    // For alloc 0 the subtraction wraps to a huge value, so an empty table is refused as well. The
    // limit lets both alloc - 1 and the position fit in 16 bits, and the pointer tests ensure that
    // the position lies inside the current table.
    if (elem != nullptr && elem->key == key && alloc - 1 < UINT16_MAX && elem >= map->table
        && elem < map->table + alloc) {
        // Whatever hint was stored here before is overwritten.
        vr_name_hint_t *h = vr_name_hint_for(name, alloc);
        h->name = (uint32_t)name;
        h->alloc_less_1 = (uint16_t)(alloc - 1);
        h->pos = (uint16_t)(elem - map->table);
    }
    return elem;
}

// ---------------------------------------------------------------------------
// Names.

static vr_map_elem_t *lookup_qstr(vr_obj_dict_t *d, qstr qst) {
    return vr_map_lookup_name(&d->map, qst);
}

// The namespace of a built-in module or type (its keys are unique).
static vr_map_elem_t *lookup_namespace(vr_obj_dict_t *d, qstr qst) {
    return vr_namespace_lookup_name(&d->map, qst);
}

vr_obj_t vr_load_name(qstr qst) {
    vr_obj_dict_t *locals = vr_locals_get();
    // When both are the same dict, searching locals would just repeat the first step of
    // vr_load_global.
    if (locals != vr_globals_get()) {
        vr_map_elem_t *elem = lookup_qstr(locals, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return vr_load_global(qst);
}

// Searches the current globals, then the override dict if there is one, then the built-in names. A
// program's own name therefore hides a built-in, and an override hides the original. NameError is
// raised when all of them fail.
vr_obj_t vr_load_global(qstr qst) {
    vr_map_elem_t *elem = lookup_qstr(vr_globals_get(), qst);
    if (elem == nullptr) {
        vr_obj_dict_t *override = VR_STATE_VM(vr_module_builtins_override_dict);
        if (override != nullptr) {
            elem = lookup_qstr(override, qst);
        }
        if (elem == nullptr) {
            elem = lookup_namespace(vr_module_builtins.globals, qst);
        }
        if (elem == nullptr) {
            vr_raise_msg_varg(&vr_type_NameError, VR_ERROR_TEXT("name '%q' isn't defined"), qst);
        }
    }
    return elem->value;
}

// Looks in the override dict and otherwise uses the built-in function directly, so a global of the
// same name has no effect on class statements.
vr_obj_t vr_load_build_class(void) {
    vr_obj_dict_t *override = VR_STATE_VM(vr_module_builtins_override_dict);
    if (override != nullptr) {
        vr_map_elem_t *elem = lookup_qstr(override, VR_QSTR___build_class__);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return VR_OBJ_FROM_PTR(&vr_builtin___build_class___obj);
}

void vr_store_name(qstr qst, vr_obj_t obj) {
    vr_obj_dict_store(VR_OBJ_FROM_PTR(vr_locals_get()), VR_OBJ_NEW_QSTR(qst), obj);
}

void vr_store_global(qstr qst, vr_obj_t obj) {
    vr_obj_dict_store(VR_OBJ_FROM_PTR(vr_globals_get()), VR_OBJ_NEW_QSTR(qst), obj);
}

void vr_delete_name(qstr qst) {
    vr_obj_dict_delete(VR_OBJ_FROM_PTR(vr_locals_get()), VR_OBJ_NEW_QSTR(qst));
}

void vr_delete_global(qstr qst) {
    vr_obj_dict_delete(VR_OBJ_FROM_PTR(vr_globals_get()), VR_OBJ_NEW_QSTR(qst));
}

// ---------------------------------------------------------------------------
// Operators.

vr_obj_t vr_unary_op(vr_unary_op_t op, vr_obj_t arg) {
    // Truth testing covers every type, so "not" is settled here and the unary_op slots are not
    // asked for it.
    if (op == VR_UNARY_OP_NOT) {
        return VR_OBJ_NEW_BOOL(!vr_obj_is_true(arg));
    }
    if (VR_OBJ_IS_SMALL_INT(arg)) {
        vr_int_t val = VR_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case VR_UNARY_OP_BOOL:
                return VR_OBJ_NEW_BOOL(val != 0);
            case VR_UNARY_OP_HASH:
            case VR_UNARY_OP_POSITIVE:
            case VR_UNARY_OP_INT_MAYBE:
                return arg;
            case VR_UNARY_OP_INVERT:
                // The complement stays in the small range: -2^30 becomes 2^30 - 1 and the reverse.
                return VR_OBJ_NEW_SMALL_INT(~val);
            case VR_UNARY_OP_ABS:
                if (val >= 0) {
                    return arg;
                }
                // The absolute value of a negative number is its negation.
                [[fallthrough]];
            case VR_UNARY_OP_NEGATIVE:
                // -(-2^30) leaves the small range.
                return vr_obj_new_int_from_ll(-(long long)val);
            default:
                break;
        }
    } else if (op == VR_UNARY_OP_HASH && VR_OBJ_IS_QSTR(arg)) {
        // An interned string and a str object with the same text compare equal, so both must give
        // the same hash. The branch below uses the same hash function for that reason.
        return VR_OBJ_NEW_SMALL_INT(qstr_hash(VR_OBJ_QSTR_VALUE(arg)));
    } else if (op == VR_UNARY_OP_HASH && (vr_obj_is_type(arg, &vr_type_str) || vr_obj_is_type(arg, &vr_type_bytes))) {
        vr_obj_str_t *s = VR_OBJ_CAST(vr_obj_str_t, arg);
        size_t h = s->hash;
        // Zero stands for a hash that was not kept, as for texts over 255 bytes. It is worked out
        // again on each request and not stored back.
        if (h == 0) {
            h = qstr_compute_hash(s->data, s->len);
        }
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)h);
    }
    const vr_obj_type_t *type = vr_obj_get_type(arg);
    // A null result means that the type declines the operation. A type that has this slot but
    // declines the hash ends in the TypeError below, not in an identity hash, and so can be
    // unhashable.
    if (VR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        vr_obj_t result = VR_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != VR_OBJ_NULL) {
            return result;
        }
    } else if (op == VR_UNARY_OP_HASH) {
        // Identity hash: the address (object addresses lie below 2^30, inside
        // the small range).
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)arg);
    }
    switch (op) {
        // An object that does not define its own truth value counts as true.
        case VR_UNARY_OP_BOOL:
            return vr_const_true;
        case VR_UNARY_OP_INT_MAYBE:
        case VR_UNARY_OP_FLOAT_MAYBE:
        case VR_UNARY_OP_COMPLEX_MAYBE:
        case VR_UNARY_OP_SIZEOF:
            // These are queries, so "not supported" is reported as null instead of an exception,
            // and the caller has to test for it.
            return VR_OBJ_NULL;
        default:
            break;
    }
    if (op == VR_UNARY_OP_LEN) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("object of type '%s' has no len()"), vr_obj_get_type_str(arg));
    }
    vr_raise_TypeError_varg(VR_ERROR_TEXT("unsupported type for %q: '%s'"), vr_unary_op_method_name(op),
        vr_obj_get_type_str(arg));
}

// A big integer holding a small value, so that an overflowing small-int
// operation can finish on the int type's generic path.
static vr_obj_t small_int_as_big(vr_int_t v) {
    vr_obj_int_t *o = vr_obj_int_new_mpz();
    mpz_set_from_int(&o->mpz, v);
    return VR_OBJ_FROM_PTR(o);
}

[[noreturn]] static void raise_unsupported_binary(unsigned op, vr_obj_t lhs, vr_obj_t rhs) {
    vr_raise_TypeError_varg(VR_ERROR_TEXT("unsupported types for %q: '%s', '%s'"), vr_binary_op_method_name(op),
        vr_obj_get_type_str(lhs), vr_obj_get_type_str(rhs));
}

[[noreturn]] static void raise_negative_shift(void) {
    vr_raise_ValueError(VR_ERROR_TEXT("negative shift count"));
}

// Both operands small integers. Returns VR_OBJ_NULL when the result must be
// computed on big integers (the caller retries with lhs boxed).
static vr_obj_t small_int_binary_op(unsigned op, vr_obj_t lhs, vr_obj_t rhs) {
    vr_int_t lv = VR_OBJ_SMALL_INT_VALUE(lhs);
    vr_int_t rv = VR_OBJ_SMALL_INT_VALUE(rhs);
    // Integers are immutable, so x |= y is computed as x | y. The single offset relies on the
    // in-place and plain operators standing in the same order in the enum.
    if (op >= VR_BINARY_OP_INPLACE_OR && op <= VR_BINARY_OP_INPLACE_POWER) {
        op += VR_BINARY_OP_OR - VR_BINARY_OP_INPLACE_OR;
    }
    switch (op) {
        case VR_BINARY_OP_LESS:
            return VR_OBJ_NEW_BOOL(lv < rv);
        case VR_BINARY_OP_MORE:
            return VR_OBJ_NEW_BOOL(lv > rv);
        case VR_BINARY_OP_LESS_EQUAL:
            return VR_OBJ_NEW_BOOL(lv <= rv);
        case VR_BINARY_OP_MORE_EQUAL:
            return VR_OBJ_NEW_BOOL(lv >= rv);
        case VR_BINARY_OP_OR:
            // Or, xor and and of two values in the small range stay in that range, so these three
            // need no check.
            return VR_OBJ_NEW_SMALL_INT(lv | rv);
        case VR_BINARY_OP_XOR:
            return VR_OBJ_NEW_SMALL_INT(lv ^ rv);
        case VR_BINARY_OP_AND:
            return VR_OBJ_NEW_SMALL_INT(lv & rv);
        case VR_BINARY_OP_LSHIFT:
            if (rv < 0) {
                raise_negative_shift();
            }
            // Compares lv with the limits shifted right, which tells whether the result fits
            // without computing it. For rv = 4 the upper bound is 2^26 - 1, so 2^26 goes to big
            // integers. The count is tested first, because shifting by the full width of the type
            // or more is undefined.
            if (rv >= 31 || lv > (VR_SMALL_INT_MAX >> rv) || lv < (VR_SMALL_INT_MIN >> rv)) {
                return VR_OBJ_NULL;
            }
            // Shifts the unsigned form, which is well defined for negative values too.
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)((vr_uint_t)lv << rv));
        case VR_BINARY_OP_RSHIFT:
            if (rv < 0) {
                raise_negative_shift();
            }
            // Larger counts are cut to 31, which already leaves nothing but the sign: 5 >> 40
            // gives 0 and -5 >> 40 gives -1.
            return VR_OBJ_NEW_SMALL_INT(lv >> (rv > 31 ? 31 : rv));
        case VR_BINARY_OP_ADD:
            // Sums, differences and products of two small ints stay within 2^60 in size, so long
            // long cannot overflow. The constructor then chooses the small or the big form.
            return vr_obj_new_int_from_ll((long long)lv + rv);
        case VR_BINARY_OP_SUBTRACT:
            return vr_obj_new_int_from_ll((long long)lv - rv);
        case VR_BINARY_OP_MULTIPLY:
            return vr_obj_new_int_from_ll((long long)lv * rv);
        case VR_BINARY_OP_FLOOR_DIVIDE:
            if (rv == 0) {
                vr_raise_ZeroDivisionError();
            }
            // -2^30 // -1 is 2^30, the one quotient outside the small range, hence the wide
            // constructor. A remainder is smaller in size than the divisor and fits without a
            // check.
            return vr_obj_new_int_from_ll(vr_small_int_floor_divide(lv, rv));
        case VR_BINARY_OP_MODULO:
            if (rv == 0) {
                vr_raise_ZeroDivisionError();
            }
            return VR_OBJ_NEW_SMALL_INT(vr_small_int_modulo(lv, rv));
        case VR_BINARY_OP_TRUE_DIVIDE:
            if (rv == 0) {
                vr_raise_ZeroDivisionError();
            }
            return vr_obj_new_float((vr_float_t)lv / (vr_float_t)rv);
        case VR_BINARY_OP_POWER: {
            // A negative exponent gives a fraction, so 2 ** -1 is computed as a float.
            if (rv < 0) {
                return vr_obj_float_binary_op(op, (vr_float_t)lv, rhs);
            }
            long long ans = 1;
            long long base = lv;
            // Squares base once for each bit of rv and multiplies it into ans where the bit is
            // set. For 3 ** 5, ans becomes 3, base goes to 9 and 81, and ans ends at 243. Both
            // values are checked after each product, so the next product fits in long long.
            while (rv > 0) {
                if (rv & 1) {
                    ans *= base;
                    if (!VR_SMALL_INT_FITS(ans)) {
                        return VR_OBJ_NULL;
                    }
                }
                rv >>= 1;
                // Leaves before a squaring that would not be used. Without this, 40000 ** 1 would
                // square to 1600000000, leave the small range and be sent to big integers for
                // nothing.
                if (rv == 0) {
                    break;
                }
                base *= base;
                if (!VR_SMALL_INT_FITS(base)) {
                    return VR_OBJ_NULL;
                }
            }
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)ans);
        }
        case VR_BINARY_OP_DIVMOD: {
            if (rv == 0) {
                vr_raise_ZeroDivisionError();
            }
            vr_obj_t items[2] = {vr_obj_new_int_from_ll(vr_small_int_floor_divide(lv, rv)),
                VR_OBJ_NEW_SMALL_INT(vr_small_int_modulo(lv, rv))};
            return vr_obj_new_tuple(2, items);
        }
        default:
            raise_unsupported_binary(op, lhs, rhs);
    }
}

static bool is_inplace_op(unsigned op) {
    return op >= VR_BINARY_OP_INPLACE_OR && op <= VR_BINARY_OP_INPLACE_POWER;
}
static bool is_plain_op(unsigned op) {
    return op >= VR_BINARY_OP_OR && op <= VR_BINARY_OP_POWER;
}

// Settles equality, identity and exception matching first, then pairs with a small int on the
// left, and hands the rest to the binary_op slots of the operand types. A null from a slot means
// that it declines. TypeError is raised after the fallbacks for that operator have declined as
// well.
vr_obj_t vr_binary_op(vr_binary_op_t op_in, vr_obj_t lhs, vr_obj_t rhs) {
    unsigned op = op_in;
    switch (op) {
        case VR_BINARY_OP_EQUAL:
        case VR_BINARY_OP_NOT_EQUAL:
            return vr_obj_equal_not_equal(op, lhs, rhs);
        case VR_BINARY_OP_IS:
            // Compares the object words themselves, so two small ints of equal value are
            // identical.
            return VR_OBJ_NEW_BOOL(lhs == rhs);
        case VR_BINARY_OP_IS_NOT:
            return VR_OBJ_NEW_BOOL(lhs != rhs);
        case VR_BINARY_OP_NOT_IN:
            // Runs the whole "in" path, including the search by iteration, and inverts its result.
            return VR_OBJ_NEW_BOOL(!vr_obj_is_true(vr_binary_op(VR_BINARY_OP_IN, lhs, rhs)));
        case VR_BINARY_OP_EXCEPTION_MATCH:
            if (vr_obj_is_exception_type(rhs)) {
                return VR_OBJ_NEW_BOOL(vr_obj_exception_match(lhs, VR_OBJ_CAST(const vr_obj_type_t, rhs)));
            }
            if (vr_obj_is_type(rhs, &vr_type_tuple)) {
                vr_obj_tuple_t *t = VR_OBJ_CAST(vr_obj_tuple_t, rhs);
                for (size_t i = 0; i < t->len; i++) {
                    // Each entry is checked before it is used as a type, because the cast in the
                    // next step does not stand in for that check.
                    if (!vr_obj_is_exception_type(t->items[i])) {
                        raise_unsupported_binary(op, lhs, rhs);
                    }
                    if (vr_obj_exception_match(lhs, VR_OBJ_CAST(const vr_obj_type_t, t->items[i]))) {
                        return vr_const_true;
                    }
                }
                return vr_const_false;
            }
            raise_unsupported_binary(op, lhs, rhs);
        case VR_BINARY_OP_IN: {
            // The container decides: it becomes the left operand.
            vr_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
            op = VR_BINARY_OP_CONTAINS;
            break;
        }
        default:
            break;
    }

    if (VR_OBJ_IS_SMALL_INT(lhs)) {
        if (VR_OBJ_IS_SMALL_INT(rhs)) {
            vr_obj_t r = small_int_binary_op(op, lhs, rhs);
            if (r != VR_OBJ_NULL) {
                return r;
            }
            // Beyond a small int: the int type works it out (in machine
            // arithmetic when the result is not far beyond).
            r = vr_obj_int_binary_op(op, lhs, rhs);
            if (r != VR_OBJ_NULL) {
                return r;
            }
            // Boxing the left operand is enough: it has the int type, so the loop below reaches
            // the big-integer code through that type's slot.
            lhs = small_int_as_big(VR_OBJ_SMALL_INT_VALUE(lhs));
        } else if (VR_OBJ_IS_FLOAT(rhs) && op != VR_BINARY_OP_CONTAINS) {
            vr_obj_t r = vr_obj_float_binary_op(op, (vr_float_t)VR_OBJ_SMALL_INT_VALUE(lhs), rhs);
            if (r != VR_OBJ_NULL) {
                return r;
            }
            raise_unsupported_binary(op, lhs, rhs);
        }
#if VIREO_PY_BUILTINS_COMPLEX
        else if (vr_obj_is_type(rhs, &vr_type_complex) && op != VR_BINARY_OP_CONTAINS) {
            vr_obj_t r = vr_obj_complex_binary_op(op, (vr_float_t)VR_OBJ_SMALL_INT_VALUE(lhs), 0, rhs);
            if (r != VR_OBJ_NULL) {
                return r;
            }
            raise_unsupported_binary(op, lhs, rhs);
        }
#endif
    }

    // Generic path: the left operand's type first; an in-place form falls back
    // to the plain form, a plain form to the right operand's reversed form.
    for (;;) {
        // a += b is tried as a's in-place form, then as a's plain form, then as b's reversed form.
        // A reversed operator is in neither range, so the loop ends after at most three passes.
        const vr_obj_type_t *type = vr_obj_get_type(lhs);
        if (VR_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            vr_obj_t r = VR_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (r != VR_OBJ_NULL) {
                return r;
            }
        }
        if (is_inplace_op(op)) {
            op += VR_BINARY_OP_OR - VR_BINARY_OP_INPLACE_OR;
        } else if (is_plain_op(op)) {
            // The operands are swapped along with the operator, so the type to ask is again that
            // of lhs.
            op += VR_BINARY_OP_REVERSE_OR - VR_BINARY_OP_OR;
            vr_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    // An ordering the left operand does not support is asked of the right
    // one, mirrored (a > b as b < a), as Python does.
    if (op <= VR_BINARY_OP_MORE_EQUAL && op != VR_BINARY_OP_EQUAL) {
        // Indexed by op, so the enum must begin with less, more, equal, less-equal, more-equal. a
        // <= b is asked of b as b >= a. The entry for equal just fills its place, since equality
        // has returned long before.
        static const uint8_t mirrored[] = {VR_BINARY_OP_MORE, VR_BINARY_OP_LESS, VR_BINARY_OP_EQUAL,
            VR_BINARY_OP_MORE_EQUAL, VR_BINARY_OP_LESS_EQUAL};
        const vr_obj_type_t *type = vr_obj_get_type(rhs);
        if (VR_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            vr_obj_t r = VR_OBJ_TYPE_GET_SLOT(type, binary_op)(mirrored[op], rhs, lhs);
            if (r != VR_OBJ_NULL) {
                return r;
            }
        }
    }
    // Undoes the swap, so that the error message names the operator and the two operands in the
    // order they were written. An in-place operator is reported under its plain form.
    if (op >= VR_BINARY_OP_REVERSE_OR && op <= VR_BINARY_OP_REVERSE_POWER) {
        op -= VR_BINARY_OP_REVERSE_OR - VR_BINARY_OP_OR;
        vr_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    if (op == VR_BINARY_OP_CONTAINS) {
        // No __contains__: search by iterating (TypeError if not iterable).
        vr_obj_iter_buf_t iter_buf;
        // After the swap for "in", lhs is the container and rhs the value looked for. The search
        // ends at the first equal item, so a one-shot iterator is left just behind it.
        vr_obj_t iter = vr_getiter(lhs, &iter_buf);
        vr_obj_t item;
        while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
            if (vr_obj_equal(item, rhs)) {
                return vr_const_true;
            }
        }
        return vr_const_false;
    }
    raise_unsupported_binary(op, lhs, rhs);
}

// ---------------------------------------------------------------------------
// Calls.

vr_obj_t vr_call_function_0(vr_obj_t fun) {
    return vr_call_function_n_kw(fun, 0, 0, nullptr);
}

vr_obj_t vr_call_function_1(vr_obj_t fun, vr_obj_t arg) {
    // The argument array is the parameter itself and is gone after the return, so a callee must
    // copy what it wants to keep.
    return vr_call_function_n_kw(fun, 1, 0, &arg);
}

vr_obj_t vr_call_function_2(vr_obj_t fun, vr_obj_t arg1, vr_obj_t arg2) {
    vr_obj_t args[2] = {arg1, arg2};
    return vr_call_function_n_kw(fun, 2, 0, args);
}

// Takes what the direct path of vr_call_function_n_kw turns down: values without an object header
// to read a type from, and objects whose type has no call slot. Kept out of line so that the
// common path stays short.
[[gnu::noinline]] static vr_obj_t call_immediate_or_uncallable(vr_obj_t fun_in, size_t n_args, size_t n_kw,
    const vr_obj_t *args) {
    const vr_obj_type_t *type = vr_obj_get_type(fun_in);
    if (VR_OBJ_TYPE_HAS_SLOT(type, call)) {
        return VR_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
    }
    vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object isn't callable"), vr_obj_get_type_str(fun_in));
}

vr_obj_t vr_call_function_n_kw(vr_obj_t fun_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // Callables are objects: their type is read directly, and the slot is
    // reached by a tail call.
    if (VR_OBJ_IS_OBJ(fun_in) && fun_in != VR_OBJ_NULL) {
        // args holds n_args positional values followed by n_kw key and value pairs, n_args + 2 *
        // n_kw words in all.
        const vr_obj_type_t *type = ((const vr_obj_base_t *)VR_OBJ_TO_PTR(fun_in))->type;
        if (VR_OBJ_TYPE_HAS_SLOT(type, call)) {
            return VR_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
        }
    }
    return call_immediate_or_uncallable(fun_in, n_args, n_kw, args);
}

vr_obj_t vr_call_method_n_kw(size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // args has the layout that a method load leaves: the function, self or null, then the
    // arguments. With a self the slice starts at args + 1 and counts one more, so 2 arguments
    // become 3. With null it starts at args + 2, and nothing has to be moved in either case.
    size_t adjust = args[1] == VR_OBJ_NULL ? 0 : 1;
    return vr_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// The argument array of a starred call, on the Python stack. Every store goes
// through star_args_room, which doubles the block when it is full, so
// iterables of any length fit and nothing is written past the block.
struct star_args_t {
    vr_obj_t *items;
    size_t alloc;
    size_t len;
};

// Ensures that n more values fit. The block can move, so a pointer into a->items must not be kept
// across this call.
static void star_args_room(star_args_t *a, size_t n) {
    if (a->len + n <= a->alloc) {
        return;
    }
    // Doubling keeps single pushes cheap. A larger request gets its exact size: with alloc 4, len
    // 3 and n 10 the new block has 13 slots, not 8.
    size_t new_alloc = a->alloc * 2;
    if (new_alloc < a->len + n) {
        new_alloc = a->len + n;
    }
    // Python-stack blocks are freed last-in first-out and nothing else is
    // allocated on it between these calls, so the block grows in place.
    vr_pystack_free(a->items);
    // The values are still in the memory just freed, so nothing may be allocated between the free
    // and this call. If the address does change, memmove copes with the two blocks overlapping.
    vr_obj_t *items = (vr_obj_t *)vr_pystack_alloc(new_alloc * sizeof(vr_obj_t));
    if (items != a->items) {
        memmove(items, a->items, a->len * sizeof(vr_obj_t));
    }
    a->items = items;
    a->alloc = new_alloc;
}

static void star_args_push(star_args_t *a, vr_obj_t o) {
    star_args_room(a, 1);
    a->items[a->len++] = o;
}

static void star_args_push_kw(star_args_t *a, vr_obj_t key, vr_obj_t value) {
    if (!vr_obj_is_str(key)) {
        vr_raise_TypeError(VR_ERROR_TEXT("keywords must be strings"));
    }
    star_args_room(a, 2);
    // Interned, so that a key built at run time has the same word as the parameter name it is
    // meant for.
    a->items[a->len++] = vr_obj_str_intern_checked(key);
    a->items[a->len++] = value;
}

// args holds the function, self if have_self is set, n_args positional values, n_kw pairs and last
// a small int whose bit i marks positional argument i as starred. A pair with a null key carries a
// ** argument. The values are flattened into one array, which is then passed to
// vr_call_function_n_kw.
vr_obj_t vr_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const vr_obj_t *args) {
    vr_obj_t fun = *args++;
    vr_obj_t self = VR_OBJ_NULL;
    if (have_self) {
        // This slot can itself hold null, for a method load that found a function without a self;
        // nothing is pushed for it then.
        self = *args++;
    }
    // The low byte counts positional arguments and the next byte pairs: 0x0203 means 3 positional
    // values and 2 pairs.
    size_t n_args = n_args_n_kw & 0xFF;
    size_t n_kw = (n_args_n_kw >> 8) & 0xFF;
    vr_uint_t star_bits = (vr_uint_t)VR_OBJ_SMALL_INT_VALUE(args[n_args + 2 * n_kw]);

    // Estimate the size from the lengths known without iterating.
    size_t estimate = (self != VR_OBJ_NULL ? 1 : 0) + n_args + 2 * n_kw;
    // A small int has 31 bits, so positions from 31 on have no mark. The copy loop below takes
    // them as unstarred by the same rule.
    for (size_t i = 0; i < n_args && i < 31; i++) {
        if (star_bits & (1u << i)) {
            vr_obj_t len = vr_obj_len_maybe(args[i]);
            if (len != VR_OBJ_NULL) {
                // The starred argument itself is already counted in n_args, so f(*[1, 2, 3])
                // reserves 1 + 3 = 4 slots for three values. An estimate that is too low costs a
                // regrowth and nothing else.
                estimate += (size_t)VR_OBJ_SMALL_INT_VALUE(len);
            }
        }
    }
    for (size_t i = 0; i < n_kw; i++) {
        vr_obj_t kw_value = args[n_args + 2 * i + 1];
        if (args[n_args + 2 * i] == VR_OBJ_NULL && vr_obj_is_dict_or_ordereddict(kw_value)) {
            estimate += 2 * vr_obj_dict_len(kw_value);
        }
    }

    star_args_t a;
    // Keeps the first request from being for zero bytes when the call has no arguments.
    a.alloc = estimate == 0 ? 1 : estimate;
    a.items = (vr_obj_t *)vr_pystack_alloc(a.alloc * sizeof(vr_obj_t));
    a.len = 0;
    if (self != VR_OBJ_NULL) {
        star_args_push(&a, self);
    }
    for (size_t i = 0; i < n_args; i++) {
        vr_obj_t arg = args[i];
        if (i >= 31 || !(star_bits & (1u << i))) {
            star_args_push(&a, arg);
        } else if (vr_obj_is_type(arg, &vr_type_tuple) || vr_obj_is_type(arg, &vr_type_list)) {
            size_t len;
            vr_obj_t *items;
            vr_obj_get_array(arg, &len, &items);
            // The length is known, so the room is made once and the items are copied together.
            // a.items must be read after this call, since the block may have moved.
            star_args_room(&a, len);
            memcpy(a.items + a.len, items, len * sizeof(vr_obj_t));
            a.len += len;
        } else {
            vr_obj_iter_buf_t iter_buf;
            vr_obj_t iter = vr_getiter(arg, &iter_buf);
            vr_obj_t item;
            // The length is not relied on here: each item is pushed with its own check for room,
            // however many the iterator yields.
            while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
                star_args_push(&a, item);
            }
        }
    }
    // All positional values, self included, are in place; whatever follows is keyword pairs.
    size_t pos_count = a.len;

    for (size_t i = 0; i < n_kw; i++) {
        vr_obj_t kw_key = args[n_args + 2 * i];
        vr_obj_t kw_value = args[n_args + 2 * i + 1];
        if (kw_key != VR_OBJ_NULL) {
            star_args_room(&a, 2);
            // This name comes from the call itself, so it skips the string check that keys from a
            // mapping go through.
            a.items[a.len++] = kw_key;
            a.items[a.len++] = kw_value;
        } else if (vr_obj_is_dict_or_ordereddict(kw_value)) {
            vr_map_t *map = vr_obj_dict_get_map(kw_value);
            // Reads the table directly, without running any Python code. A key that is not a
            // string raises inside star_args_push_kw.
            for (size_t j = 0; j < map->alloc; j++) {
                if (VR_MAP_SLOT_IS_FILLED(map, j)) {
                    star_args_push_kw(&a, map->table[j].key, map->table[j].value);
                }
            }
        } else {
            // Any other mapping: its keys() and __getitem__.
            vr_obj_t dest[3];
            vr_load_method_maybe(kw_value, VR_QSTR_keys, dest);
            // The presence of keys() is what makes an object count as a mapping here.
            if (dest[0] == VR_OBJ_NULL) {
                vr_raise_TypeError_varg(VR_ERROR_TEXT("argument after ** must be a mapping, not %s"),
                    vr_obj_get_type_str(kw_value));
            }
            vr_obj_t keys = vr_call_method_n_kw(0, 0, dest);
            vr_obj_iter_buf_t iter_buf;
            vr_obj_t iter = vr_getiter(keys, &iter_buf);
            vr_obj_t key;
            while ((key = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
                // The sentinel in place of a value asks for a load, not a store.
                vr_obj_t value = vr_obj_subscr(kw_value, key, VR_OBJ_SENTINEL);
                star_args_push_kw(&a, key, value);
            }
        }
    }

    // With 2 positional values and 2 pairs a.len is 6, so (6 - 2) / 2 = 2 keywords are passed. The
    // callee reads the array in place, so the block is freed after the call returns.
    vr_obj_t res = vr_call_function_n_kw(fun, pos_count, (a.len - pos_count) / 2, a.items);
    vr_pystack_free(a.items);
    return res;
}

// ---------------------------------------------------------------------------
// Checked functions: a built-in method taken from a native type without an
// instance (str.upper), which must only be applied to that type.

struct vr_obj_checked_fun_t {
    vr_obj_base_t base;
    const vr_obj_type_t *type;
    vr_obj_t fun;
};

static vr_obj_t checked_fun_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_obj_checked_fun_t *self = VR_OBJ_CAST(vr_obj_checked_fun_t, self_in);
    // A call without arguments has no self to check and is left to the wrapped function.
    if (n_args > 0) {
        const vr_obj_type_t *arg0_type = vr_obj_get_type(args[0]);
        // The types must be identical; an object of a derived type is turned down as well.
        if (arg0_type != self->type) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)VR_QSTR_self,
                (qstr)self->type->name, (qstr)arg0_type->name);
        }
    }
    return vr_call_function_n_kw(self->fun, n_args, n_kw, args);
}

// Has the flag for binding self but not the one for built-in functions, so
// vr_convert_member_lookup does not wrap such an object a second time.
static VR_DEFINE_CONST_OBJ_TYPE(vr_type_checked_fun, VR_QSTR_function, VR_TYPE_FLAG_BINDS_SELF,
    call, checked_fun_call);

static vr_obj_t vr_obj_new_checked_fun(const vr_obj_type_t *type, vr_obj_t fun) {
    vr_obj_checked_fun_t *o = vr_obj_malloc(vr_obj_checked_fun_t, &vr_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return VR_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Attributes.

void vr_convert_member_lookup(vr_obj_t self, const vr_obj_type_t *type, vr_obj_t member, vr_obj_t *dest) {
    // Several branches below set just dest[0], so dest[1] must be null on entry. A null self means
    // that the member was looked up on the type and not on an instance. Values without an object
    // header have no type to read and are returned as they are.
    if (VR_OBJ_IS_OBJ(member) && member != VR_OBJ_NULL) {
        const vr_obj_type_t *m_type = vr_obj_type_of(member);
        if (m_type->flags & VR_TYPE_FLAG_BINDS_SELF) {
            if (m_type->flags & VR_TYPE_FLAG_BUILTIN_FUN) {
                if (vr_obj_is_instance_type(type)) {
                    // Built-ins stored on a user class act as static methods.
                    dest[0] = member;
                    return;
                }
                // Methods of object are meant for values of any type, so the wrapper's test for
                // one exact type would turn away valid calls.
                if (self == VR_OBJ_NULL && type != &vr_type_object) {
                    dest[0] = vr_obj_new_checked_fun(type, member);
                    return;
                }
            }
            dest[0] = member;
            // With a null self this leaves the plain function, and the caller passes the first
            // argument itself.
            dest[1] = self;
            return;
        }
        if (m_type == &vr_type_staticmethod) {
            // dest[1] stays null, so the function is called without a self.
            dest[0] = VR_OBJ_CAST(vr_obj_static_class_method_t, member)->fun;
            return;
        }
        if (m_type == &vr_type_classmethod) {
            vr_obj_t cls;
            // The class to pass is the type searched when there is no self, self when it is a
            // class already, and otherwise the class of the instance.
            if (self == VR_OBJ_NULL) {
                cls = VR_OBJ_FROM_PTR(type);
            } else if (vr_obj_is_type(self, &vr_type_type)) {
                cls = self;
            } else {
                cls = VR_OBJ_FROM_PTR(vr_obj_get_type(self));
            }
            dest[0] = VR_OBJ_CAST(vr_obj_static_class_method_t, member)->fun;
            dest[1] = cls;
            return;
        }
        // Properties of native types are run right here, so a plain attribute load can execute a
        // getter and raise. On a user class, or without an instance, the property object itself is
        // returned.
        if (m_type == &vr_type_property && self != VR_OBJ_NULL && !vr_obj_is_instance_type(type)) {
            vr_obj_t getter = vr_obj_property_get(member)[0];
            if (getter == vr_const_none) {
                vr_raise_AttributeError(VR_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = vr_call_function_1(getter, self);
            return;
        }
    }
    dest[0] = member;
}

// Reports through dest: a null dest[0] means not found, a null dest[1] a plain value, and both set
// a function with the self to pass. A missing attribute does not raise here, but an attr slot or a
// property getter still can.
void vr_load_method_maybe(vr_obj_t obj, qstr attr, vr_obj_t *dest) {
    dest[0] = VR_OBJ_NULL;
    dest[1] = VR_OBJ_NULL;
    const vr_obj_type_t *type = vr_obj_type_of(obj);
    if (attr == VR_QSTR___class__) {
        dest[0] = VR_OBJ_FROM_PTR(type);
        return;
    }
    // Native iterators need no __next__ entry of their own: it.__next__() becomes the built-in
    // next called with it as the argument.
    if (attr == VR_QSTR___next__ && (type->flags & VR_TYPE_FLAG_ITER_MASK) != VR_TYPE_FLAG_ITER_IS_GETITER) {
        vr_map_elem_t *next = lookup_namespace(vr_module_builtins.globals, VR_QSTR_next);
        if (next != nullptr) {
            dest[0] = next->value;
            dest[1] = obj;
            return;
        }
    }
    if (VR_OBJ_TYPE_HAS_SLOT(type, attr)) {
        VR_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // The slot's answer is final, including "not found", unless it leaves the sentinel in
        // dest[1] to ask for the search below. The sentinel must then be cleared, or it would be
        // taken for a self.
        if (dest[1] != VR_OBJ_SENTINEL) {
            return;
        }
        dest[1] = VR_OBJ_NULL;
    }
    // Native types: the type's own methods, then those of its parents.
    for (const vr_obj_type_t *t = type; t != nullptr;) {
        if (VR_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
            // The first match wins, so a type's own method hides one of the same name in a parent.
            vr_map_elem_t *elem = lookup_namespace(VR_OBJ_TYPE_GET_SLOT(t, locals_dict), attr);
            if (elem != nullptr) {
                // A property on a type without this flag is treated as absent; dest is still null
                // at this point. The flag is read from the object's own type, even when the
                // property sits in a parent.
                if (vr_obj_is_type(elem->value, &vr_type_property) && !(type->flags & VR_TYPE_FLAG_HAS_PROPERTIES)) {
                    return;
                }
                vr_convert_member_lookup(obj, type, elem->value, dest);
                return;
            }
        }
        if (!VR_OBJ_TYPE_HAS_SLOT(t, parent)) {
            break;
        }
        const vr_obj_type_t *parent = (const vr_obj_type_t *)VR_OBJ_TYPE_GET_SLOT(t, parent);
        if (parent == nullptr || parent->base.type != &vr_type_type) {
            break;  // several bases (a tuple): only user classes have those
        }
        t = parent;
    }
}

void vr_load_method(vr_obj_t base, qstr attr, vr_obj_t *dest) {
    vr_load_method_maybe(base, attr, dest);
    if (dest[0] != VR_OBJ_NULL) {
        return;
    }
    // For a class the message names the class itself, where the general form would just say
    // 'type'.
    if (vr_obj_is_type(base, &vr_type_type)) {
        vr_raise_msg_varg(&vr_type_AttributeError, VR_ERROR_TEXT("type object '%q' has no attribute '%q'"),
            (qstr)VR_OBJ_CAST(vr_obj_type_t, base)->name, attr);
    }
    vr_raise_msg_varg(&vr_type_AttributeError, VR_ERROR_TEXT("'%s' object has no attribute '%q'"),
        vr_obj_get_type_str(base), attr);
}

void vr_load_method_protected(vr_obj_t obj, qstr attr, vr_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when it sets the handler and comes back with a nonzero value when
    // something is raised. The handler must be popped on the normal path, while a jump has already
    // removed it.
    if (nlr_push(&nlr) == 0) {
        vr_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
        // Without catch_all_exc just an AttributeError counts as "absent"; anything else goes on
        // to the next handler.
        if (!catch_all_exc && !vr_obj_exception_match(exc, &vr_type_AttributeError)) {
            nlr_jump(nlr.ret_val);
        }
        // The load may have written part of its result before it raised.
        dest[0] = VR_OBJ_NULL;
        dest[1] = VR_OBJ_NULL;
    }
}

vr_obj_t vr_load_attr(vr_obj_t base, qstr attr) {
    vr_obj_t dest[2];
    vr_load_method(base, attr, dest);
    // A bound method object is allocated only when there is a self to bind. A direct call avoids
    // that by passing the pair to vr_call_method_n_kw.
    if (dest[1] == VR_OBJ_NULL) {
        return dest[0];
    }
    return vr_obj_new_bound_meth(dest[0], dest[1]);
}

vr_obj_t vr_load_attr_default(vr_obj_t base, qstr attr, vr_obj_t defval) {
    vr_obj_t dest[2];
    vr_load_method_maybe(base, attr, dest);
    // The default stands in for a missing attribute; an exception raised during the lookup still
    // reaches the caller.
    if (dest[0] == VR_OBJ_NULL) {
        return defval;
    }
    if (dest[1] == VR_OBJ_NULL) {
        return dest[0];
    }
    return vr_obj_new_bound_meth(dest[0], dest[1]);
}

// A null value means delete, which is how vr_delete_attr uses it. Types with an attr slot decide
// for themselves; for other types a store works solely through a property.
void vr_store_attr(vr_obj_t base, qstr attr, vr_obj_t value) {
    const vr_obj_type_t *type = vr_obj_type_of(base);
    if (VR_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the slot that this is a store or a delete, not a load. The
        // slot confirms success by setting dest[0] to null; anything else ends in the
        // AttributeError below.
        vr_obj_t dest[2] = {VR_OBJ_SENTINEL, value};
        VR_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == VR_OBJ_NULL) {
            return;
        }
    } else if (VR_OBJ_TYPE_HAS_SLOT(type, locals_dict) && VR_OBJ_IS_OBJ(base) && base != VR_OBJ_NULL) {
        // Searches the type's own members and not those of its parents.
        vr_map_elem_t *elem = lookup_namespace(VR_OBJ_TYPE_GET_SLOT(type, locals_dict), attr);
        if (elem != nullptr && vr_obj_is_type(elem->value, &vr_type_property)) {
            const vr_obj_t *proxy = vr_obj_property_get(elem->value);
            // The entries are getter, setter and deleter, in that order. One that is None is
            // missing, so a read-only property falls through to the error.
            if (value != VR_OBJ_NULL && proxy[1] != vr_const_none) {
                vr_call_function_2(proxy[1], base, value);
                return;
            }
            if (value == VR_OBJ_NULL && proxy[2] != vr_const_none) {
                vr_call_function_1(proxy[2], base);
                return;
            }
        }
    }
    vr_raise_msg_varg(&vr_type_AttributeError, VR_ERROR_TEXT("can't set attribute '%q'"), attr);
}

void vr_delete_attr(vr_obj_t base, qstr attr) {
    vr_store_attr(base, attr, VR_OBJ_NULL);
}
