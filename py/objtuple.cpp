// The tuple type, its iterator and attribute tuples.
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/objlist.h"

// The empty tuple every zero-length result shares; never written.
const vr_obj_tuple_t vr_const_empty_tuple_obj = {{&vr_type_tuple}, 0, {}};

// Implements immutable sequences held as a length followed by the items in the same block.
// Constructors and operators that make a plain tuple end in vr_obj_new_tuple, which gives the one
// shared empty tuple for length zero, so callers must not write to a zero-length result. Operands
// pass through tuple_native, which lets attribute tuples and instances of tuple subclasses stand
// in for plain ones. Attribute tuples reuse most of the tuple slots and keep a pointer to their
// field names in one additional slot behind the counted items.
static constexpr size_t TUPLE_MAX_ITEMS = (SIZE_MAX - sizeof(vr_obj_tuple_t)) / sizeof(vr_obj_t) - 1;

// With a null items pointer the slots are left for the caller to fill, which it must do before the
// tuple is seen elsewhere.
vr_obj_t vr_obj_new_tuple(size_t n, const vr_obj_t *items) {
    if (n == 0) {
        return vr_const_empty_tuple;
    }
    // Rejects lengths whose byte size, header included, would not fit in size_t.
    if (n > TUPLE_MAX_ITEMS) {
        vr_raise_MemoryError();
    }
    vr_obj_tuple_t *o = vr_obj_malloc_var(vr_obj_tuple_t, items, vr_obj_t, n, &vr_type_tuple);
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(vr_obj_t));
    }
    return VR_OBJ_FROM_PTR(o);
}

// Frees the memory at once, so the caller must hold the last reference. The shared empty tuple is
// a constant, not a heap block, and has to be skipped.
void vr_obj_tuple_del(vr_obj_t self_in) {
    if (vr_obj_is_type(self_in, &vr_type_tuple) && self_in != vr_const_empty_tuple) {
        m_free(VR_OBJ_TO_PTR(self_in));
    }
}

// Recognises a tuple layout by its iterator function instead of by its type, so plain and
// attribute tuples both pass. Giving another type vr_obj_tuple_getiter would make its objects be
// read as tuples.
bool vr_obj_is_tuple_compatible(vr_obj_t o) {
    if (!VR_OBJ_IS_OBJ(o) || o == VR_OBJ_NULL) {
        return false;
    }
    const vr_obj_type_t *t = vr_obj_get_type(o);
    // The flags are tested first because they tell what kind of function the iter slot holds.
    return VR_OBJ_TYPE_HAS_SLOT(t, iter) && (t->flags & VR_TYPE_FLAG_ITER_MASK) == VR_TYPE_FLAG_ITER_IS_GETITER
        && (const void *)VR_OBJ_TYPE_GET_SLOT(t, iter) == (const void *)vr_obj_tuple_getiter;
}

// A tuple-like operand: the object itself, or the native tuple inside an
// instance of a user subclass of tuple; VR_OBJ_NULL when neither.
static vr_obj_t tuple_native(vr_obj_t o) {
    if (vr_obj_is_tuple_compatible(o)) {
        return o;
    }
    return vr_containers_native_base(o, &vr_type_tuple);
}

// Hands out a pointer to the tuple's own items, not a copy. It is valid only as long as the tuple
// lives, and callers should treat the items as read-only.
void vr_obj_tuple_get(vr_obj_t self_in, size_t *len, vr_obj_t **items) {
    vr_obj_t t = tuple_native(self_in);
    if (t == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("object '%s' isn't a tuple"), vr_obj_get_type_str(self_in));
    }
    vr_obj_tuple_t *o = VR_OBJ_CAST(vr_obj_tuple_t, t);
    *len = o->len;
    *items = o->items;
}

void vr_obj_tuple_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    vr_obj_tuple_t *o = VR_OBJ_CAST(vr_obj_tuple_t, o_in);
    const char *item_sep = ", ";
    if (kind == PRINT_JSON) {
        // For JSON output the caller must pass a vr_print_ext_t, as the separator is read from
        // that larger record.
        item_sep = ((const vr_print_ext_t *)print)->item_separator;
        vr_print_str(print, "[");
    } else {
        vr_print_str(print, "(");
        // Items are shown in repr form even when the tuple itself is printed as str, so ("a",)
        // keeps the quotes.
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            vr_print_str(print, item_sep);
        }
        vr_obj_print_helper(print, o->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        vr_print_str(print, "]");
    } else {
        // The trailing comma tells a one-item tuple from a bracketed value: (1,) against (1).
        if (o->len == 1) {
            vr_print_str(print, ",");
        }
        vr_print_str(print, ")");
    }
}

// Collects the items of any iterable into a new tuple; the scratch array starts
// at four slots and doubles.
static vr_obj_t tuple_from_iterable(vr_obj_t iterable) {
    size_t alloc = 4;
    size_t len = 0;
    vr_obj_t *items = m_new(vr_obj_t, alloc);
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(iterable, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        if (len == alloc) {
            // The new size is worked out in bytes and divided back into slots. The fifth item
            // takes the array from 4 slots to 8, the ninth to 16.
            size_t new_alloc = vr_seq_multiply_len(sizeof(vr_obj_t), alloc * 2) / sizeof(vr_obj_t);
            items = m_renew(vr_obj_t, items, alloc, new_alloc);
            alloc = new_alloc;
        }
        items[len++] = item;
    }
    vr_obj_t tuple = vr_obj_new_tuple(len, items);
    // The scratch block is released with its allocated slot count, not with the number of items
    // used.
    m_del(vr_obj_t, items, alloc);
    return tuple;
}

vr_obj_t vr_obj_tuple_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    vr_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return vr_const_empty_tuple;
    }
    // An exact tuple is returned as it is, since it cannot change. Attribute tuples and subclass
    // instances fail this test and are copied into a plain tuple by iteration.
    if (vr_obj_is_type(args[0], &vr_type_tuple)) {
        return args[0];
    }
    return tuple_from_iterable(args[0]);
}

vr_obj_t vr_obj_tuple_unary_op(unsigned op, vr_obj_t self_in) {
    vr_obj_tuple_t *self = VR_OBJ_CAST(vr_obj_tuple_t, self_in);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(self->len != 0);
        case VR_UNARY_OP_HASH: {
            // Nested tuples hash recursively.
            vr_stack_check();
            // Start from a per-build constant so that () and (0,) differ.
            vr_uint_t hash = (vr_uint_t)(uintptr_t)&vr_const_empty_tuple_obj;
            for (size_t i = 0; i < self->len; i++) {
                // Item hashes are added up in unsigned arithmetic, where overflow simply wraps.
                // Equal items therefore give equal sums.
                hash += (vr_uint_t)VR_OBJ_SMALL_INT_VALUE(vr_unary_op(VR_UNARY_OP_HASH, self->items[i]));
            }
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)hash);
        }
        case VR_UNARY_OP_LEN:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)self->len);
        default:
            // A null result means that the operator is not handled here.
            return VR_OBJ_NULL;
    }
}

vr_obj_t vr_obj_tuple_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_tuple_t *o = VR_OBJ_CAST(vr_obj_tuple_t, lhs_in);
    switch (op) {
        case VR_BINARY_OP_ADD:
        case VR_BINARY_OP_INPLACE_ADD: {
            // The right side may be any tuple-like object, but the result is a plain tuple. The
            // in-place form also builds a new object and leaves the left operand alone.
            vr_obj_t rhs = tuple_native(rhs_in);
            if (rhs == VR_OBJ_NULL) {
                return VR_OBJ_NULL;
            }
            vr_obj_tuple_t *p = VR_OBJ_CAST(vr_obj_tuple_t, rhs);
            size_t n = o->len + p->len;
            vr_obj_tuple_t *s = VR_OBJ_CAST(vr_obj_tuple_t, vr_obj_new_tuple(n, nullptr));
            // Both sides are empty, so s is the shared constant and must not be touched.
            if (n == 0) {
                return VR_OBJ_FROM_PTR(s);
            }
            memcpy(s->items, o->items, o->len * sizeof(vr_obj_t));
            // The right items go straight after the left ones: for (1, 2) + (3,), n is 3 and the 3
            // is stored at index 2.
            memcpy(s->items + o->len, p->items, p->len * sizeof(vr_obj_t));
            return VR_OBJ_FROM_PTR(s);
        }
        case VR_BINARY_OP_MULTIPLY:
        case VR_BINARY_OP_INPLACE_MULTIPLY: {
            vr_int_t n;
            if (!vr_obj_get_int_maybe(rhs_in, &n)) {
                return VR_OBJ_NULL;
            }
            // Zero and negative counts give the empty tuple. The test must come before the cast to
            // size_t, which would turn -1 into a huge count.
            if (n <= 0 || o->len == 0) {
                return vr_const_empty_tuple;
            }
            size_t total = vr_seq_multiply_len(o->len, (size_t)n);
            // The product is dropped: the call is here for its check of the size in bytes, not for
            // its value.
            vr_seq_multiply_len(sizeof(vr_obj_t), total);
            vr_obj_tuple_t *s = VR_OBJ_CAST(vr_obj_tuple_t, vr_obj_new_tuple(total, nullptr));
            // For (1, 2) * 3, total is 6 and the two items are laid down three times.
            vr_seq_multiply(o->items, sizeof(vr_obj_t), o->len, (size_t)n, s->items);
            return VR_OBJ_FROM_PTR(s);
        }
        case VR_BINARY_OP_EQUAL:
        case VR_BINARY_OP_LESS:
        case VR_BINARY_OP_LESS_EQUAL:
        case VR_BINARY_OP_MORE:
        case VR_BINARY_OP_MORE_EQUAL: {
            vr_obj_t rhs = tuple_native(rhs_in);
            if (rhs == VR_OBJ_NULL) {
                return VR_OBJ_NULL;
            }
            vr_obj_tuple_t *p = VR_OBJ_CAST(vr_obj_tuple_t, rhs);
            // Only the items count, so an attribute tuple equals a plain tuple with the same
            // values, whatever its field names are.
            return VR_OBJ_NEW_BOOL(vr_seq_cmp_objs(op, o->items, o->len, p->items, p->len));
        }
        default:
            return VR_OBJ_NULL;
    }
}

vr_obj_t vr_obj_tuple_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    // The sentinel marks a read; any other value is a store or delete request.
    if (value != VR_OBJ_SENTINEL) {
        return VR_OBJ_NULL;  // tuples are immutable
    }
    vr_obj_tuple_t *self = VR_OBJ_CAST(vr_obj_tuple_t, self_in);
    if (vr_obj_is_type(index, &vr_type_slice)) {
        vr_bound_slice_t slice;
        if (!vr_seq_get_fast_slice_indexes(self->len, index, &slice)) {
            vr_raise_NotImplementedError(VR_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // Copies the chosen range: bounds 1 and 3 give two items starting at index 1. An empty
        // range yields the shared empty tuple, and slicing an attribute tuple gives a plain one
        // without names.
        return vr_obj_new_tuple((size_t)(slice.stop - slice.start), self->items + slice.start);
    }
    size_t index_value = vr_get_index(vr_obj_get_type(self_in), self->len, index, false);
    return self->items[index_value];
}

// The iterator lives in the caller's buffer: {base, iternext, tuple, position}.
struct vr_obj_tuple_it_t {
    vr_obj_base_t base;
    vr_iternext_fun_t iternext;
    vr_obj_t tuple;
    uint32_t cur;
};
static_assert(sizeof(vr_obj_tuple_it_t) <= sizeof(vr_obj_iter_buf_t));

// Once the end is reached cur no longer moves, so further calls keep reporting the end.
static vr_obj_t tuple_it_iternext(vr_obj_t self_in) {
    vr_obj_tuple_it_t *self = VR_OBJ_CAST(vr_obj_tuple_it_t, self_in);
    vr_obj_tuple_t *t = VR_OBJ_CAST(vr_obj_tuple_t, self->tuple);
    if (self->cur < t->len) {
        return t->items[self->cur++];
    }
    return VR_OBJ_STOP_ITERATION;
}

// Writes to iter_buf without a null test, so the caller must provide a buffer that outlives the
// iteration. The address of this function also serves as the mark tested by
// vr_obj_is_tuple_compatible.
vr_obj_t vr_obj_tuple_getiter(vr_obj_t o_in, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_tuple_it_t *o = (vr_obj_tuple_it_t *)iter_buf;
    o->base.type = &vr_type_polymorph_iter;
    o->iternext = tuple_it_iternext;
    o->tuple = o_in;
    o->cur = 0;
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t tuple_count(vr_obj_t self_in, vr_obj_t value) {
    // The receiver may be an instance of a tuple subclass, so the native tuple inside it is looked
    // up first. The receiver must be tuple-like, as the lookup result is used directly.
    vr_obj_tuple_t *self = VR_OBJ_CAST(vr_obj_tuple_t, tuple_native(self_in));
    return vr_seq_count_obj(self->items, self->len, value);
}
VR_DEFINE_CONST_FUN_OBJ_2(vr_obj_tuple_count_obj, tuple_count);

static vr_obj_t tuple_index(size_t n_args, const vr_obj_t *args) {
    vr_obj_tuple_t *self = VR_OBJ_CAST(vr_obj_tuple_t, tuple_native(args[0]));
    // The full argument array is passed on, receiver included, so the searched value is args[1]
    // and up to two further arguments may follow.
    return vr_seq_index_obj(self->items, self->len, n_args, args);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_obj_tuple_index_obj, 2, 4, tuple_index);

static const vr_rom_map_elem_t tuple_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_count), VR_ROM_PTR(&vr_obj_tuple_count_obj)},
    {VR_ROM_QSTR(VR_QSTR_index), VR_ROM_PTR(&vr_obj_tuple_index_obj)},
};
VR_DEFINE_CONST_DICT(vr_obj_tuple_locals_dict, tuple_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_tuple, VR_QSTR_tuple, VR_TYPE_FLAG_PRINTS_JSON,
    make_new, vr_obj_tuple_make_new,
    print, vr_obj_tuple_print,
    unary_op, vr_obj_tuple_unary_op,
    binary_op, vr_obj_tuple_binary_op,
    subscr, vr_obj_tuple_subscr,
    iter, vr_obj_tuple_getiter,
    locals_dict, &vr_obj_tuple_locals_dict);

// ---- attribute tuples ----

static const qstr *attrtuple_fields(vr_obj_tuple_t *o) {
    return (const qstr *)VR_OBJ_TO_PTR(o->items[o->len]);
}

// Prints in the form (a=1, b=2). The names come in as a parameter, so o need not carry them
// itself, but fields must have at least o->len entries.
void vr_obj_attrtuple_print_helper(const vr_print_t *print, const qstr *fields, vr_obj_tuple_t *o) {
    vr_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            vr_print_str(print, ", ");
        }
        vr_printf(print, "%q=", fields[i]);
        vr_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    vr_print_str(print, ")");
}

static void attrtuple_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    vr_obj_tuple_t *o = VR_OBJ_CAST(vr_obj_tuple_t, o_in);
    vr_obj_attrtuple_print_helper(print, attrtuple_fields(o), o);
}

// A null dest[0] asks for a read. A match puts the item there; for an unknown name it stays null,
// which tells the caller that nothing was found.
static void attrtuple_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;  // read-only
    }
    vr_obj_tuple_t *self = VR_OBJ_CAST(vr_obj_tuple_t, self_in);
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

// The names array is kept by pointer and not copied, so it must live as long as the tuple. Field i
// names item i, and items must hold n values.
vr_obj_t vr_obj_new_attrtuple(const qstr *fields, size_t n, const vr_obj_t *items) {
    vr_obj_tuple_t *o = vr_obj_malloc_var(vr_obj_tuple_t, items, vr_obj_t, n + 1, &vr_type_attrtuple);
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items[i];
    }
    // The length stays n although n + 1 slots exist, so indexing, comparing, hashing and iterating
    // never reach the names pointer.
    o->items[n] = VR_OBJ_FROM_PTR(fields);
    return VR_OBJ_FROM_PTR(o);
}

// Sharing the tuple's iter slot is what makes these objects pass as tuples in operators and in
// vr_obj_tuple_get. There is no make_new slot, so instances come from vr_obj_new_attrtuple.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_attrtuple, VR_QSTR_tuple, VR_TYPE_FLAG_NONE,
    print, attrtuple_print,
    unary_op, vr_obj_tuple_unary_op,
    binary_op, vr_obj_tuple_binary_op,
    attr, attrtuple_attr,
    subscr, vr_obj_tuple_subscr,
    iter, vr_obj_tuple_getiter);
