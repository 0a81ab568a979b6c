// The list type: storage policy, operators, slicing, methods and sorting.
#include <cstring>

#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/objtype.h"

// Storage is never smaller than this, so short lists do not reallocate on
// their first appends.
static constexpr size_t LIST_MIN_ALLOC = 4;

// Values without an object header are turned away first, then the exact type match answers without
// a search. Only classes flagged as instance types go through the subclass test and the cast to
// their native base.
vr_obj_t vr_containers_native_base(vr_obj_t o, const vr_obj_type_t *type) {
    if (!VR_OBJ_IS_OBJ(o) || o == VR_OBJ_NULL) {
        return VR_OBJ_NULL;
    }
    const vr_obj_type_t *t = vr_obj_get_type(o);
    if (t == type) {
        return o;
    }
    if (!(t->flags & VR_TYPE_FLAG_INSTANCE_TYPE)
        || !vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(t), VR_OBJ_FROM_PTR(type))) {
        return VR_OBJ_NULL;
    }
    vr_obj_t native = vr_obj_cast_to_native_base(o, VR_OBJ_FROM_PTR(type));
    // The cast result is checked again, so a non-null return is an object of exactly `type` that
    // callers may cast without another test.
    if (native == VR_OBJ_NULL || native == o || vr_obj_get_type(native) != type) {
        return VR_OBJ_NULL;
    }
    return native;
}

// The list behind a receiver or operand (a list, or a user subclass instance).
static vr_obj_list_t *list_of(vr_obj_t o) {
    // The receiver is nearly always the exact type: no subclass search.
    if (vr_obj_is_type(o, &vr_type_list)) {
        return VR_OBJ_CAST(vr_obj_list_t, o);
    }
    vr_obj_t n = vr_containers_native_base(o, &vr_type_list);
    if (n == VR_OBJ_NULL) {
        // Raising here means callers never receive a null list and need no check of their own.
        vr_raise_TypeError_varg(VR_ERROR_TEXT("object '%s' isn't a list"), vr_obj_get_type_str(o));
    }
    return VR_OBJ_CAST(vr_obj_list_t, n);
}

// Caps the byte size of the storage at half of SIZE_MAX, so doubling an allocation or adding two
// list lengths cannot wrap. With 4-byte words the cap is 536870911 items.
static constexpr size_t LIST_MAX_ITEMS = SIZE_MAX / sizeof(vr_obj_t) / 2;

// Returns n unchanged or raises, so it can wrap a size expression in place. Sizes must pass
// through here before they are multiplied by the item size.
static size_t checked_alloc(size_t n) {
    if (n > LIST_MAX_ITEMS) {
        vr_raise_MemoryError();
    }
    return n;
}

// Sets up a list whose length is already n, with all slots zeroed, including the spare ones. For n
// = 0 it still allocates 4 slots, because append grows by doubling and could not grow from 0.
void vr_obj_list_init(vr_obj_list_t *o, size_t n) {
    o->base.type = &vr_type_list;
    o->alloc = checked_alloc(n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n);
    o->len = n;
    o->items = m_new(vr_obj_t, o->alloc);
    memset(o->items, 0, o->alloc * sizeof(vr_obj_t));
}

static vr_obj_list_t *list_new(size_t n) {
    // Checking before the header is allocated makes an oversized request fail without allocating
    // anything.
    checked_alloc(n);
    vr_obj_list_t *o = vr_obj_malloc(vr_obj_list_t, &vr_type_list);
    vr_obj_list_init(o, n);
    return o;
}

// With items null the list still has length n but its slots are zero, so the caller must fill them
// before the list is used. Otherwise the n items are copied and the list shares no storage with
// the source.
vr_obj_t vr_obj_new_list(size_t n, const vr_obj_t *items) {
    vr_obj_list_t *o = list_new(n);
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(vr_obj_t));
    }
    return VR_OBJ_FROM_PTR(o);
}

// Hands out the live storage, not a copy. The pointer goes stale as soon as an append, pop, clear
// or slice store reallocates the items.
void vr_obj_list_get(vr_obj_t self_in, size_t *len, vr_obj_t **items) {
    vr_obj_list_t *self = list_of(self_in);
    *len = self->len;
    *items = self->items;
}

void vr_obj_list_set_len(vr_obj_t self_in, size_t len) {
    // A plain cast without list_of: self_in must be a native list, not an instance of a subclass.
    VR_OBJ_CAST(vr_obj_list_t, self_in)->len = len;
}

// Overwrites an existing slot; the index is resolved against the current length and the list never
// grows here.
void vr_obj_list_store(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    vr_obj_list_t *self = list_of(self_in);
    size_t i = vr_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

// Resizes the storage to new_alloc slots, zeroing any slots beyond old_alloc.
static void list_realloc(vr_obj_list_t *self, size_t new_alloc) {
    checked_alloc(new_alloc);
    // The items may move, so callers must read self->items again afterwards. alloc is updated last
    // because the zeroing of the new slots needs the old value.
    self->items = m_renew(vr_obj_t, self->items, self->alloc, new_alloc);
    if (new_alloc > self->alloc) {
        memset(self->items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(vr_obj_t));
    }
    self->alloc = new_alloc;
}

// Doubling when full (4, 8, 16 slots) keeps the average cost of an append constant. Other methods
// build on this one, so it has to leave len and items consistent on return.
vr_obj_t vr_obj_list_append(vr_obj_t self_in, vr_obj_t arg) {
    vr_obj_list_t *self = list_of(self_in);
    if (self->len >= self->alloc) {
        list_realloc(self, self->alloc * 2);
    }
    self->items[self->len++] = arg;
    return vr_const_none;
}

// An exact list is copied as a block; other arguments, list subclasses included, are iterated and
// appended item by item. If the iteration raises, the items already appended stay in the list.
vr_obj_t vr_obj_list_extend(vr_obj_t self_in, vr_obj_t arg_in) {
    vr_obj_list_t *self = list_of(self_in);
    if (vr_obj_is_type(arg_in, &vr_type_list)) {
        vr_obj_list_t *arg = VR_OBJ_CAST(vr_obj_list_t, arg_in);
        size_t arg_len = arg->len;  // arg may be self
        if (self->len + arg_len > self->alloc) {
            // Leaves 4 spare slots for following appends: 3 items plus 5 new ones in a list of 4
            // slots gives 8 + 4 = 12.
            list_realloc(self, checked_alloc(self->len + arg_len) + 4);
        }
        // arg->items is read only after the reallocation. When a list extends itself both names
        // share one record, so a pointer taken earlier could be stale.
        memcpy(self->items + self->len, arg->items, arg_len * sizeof(vr_obj_t));
        self->len += arg_len;
    } else {
        vr_obj_iter_buf_t iter_buf;
        vr_obj_t iter = vr_getiter(arg_in, &iter_buf);
        vr_obj_t item;
        while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
            vr_obj_list_append(self_in, item);
        }
    }
    return vr_const_none;
}

// Removes one item, closes the gap and may shrink the storage. Deletion by index and remove() also
// end here.
vr_obj_t vr_obj_list_pop(vr_obj_t self_in, vr_obj_t index) {
    vr_obj_list_t *self = list_of(self_in);
    if (self->len == 0) {
        vr_raise_IndexError(VR_ERROR_TEXT("pop from empty list"));
    }
    size_t i = vr_get_index(self->base.type, self->len, index, false);
    vr_obj_t ret = self->items[i];
    self->len -= 1;
    // len is already reduced, so len - i counts the items after the removed one. Popping index 0
    // of three items moves 2 items down and then clears slot 2, which would otherwise keep a stale
    // reference.
    memmove(self->items + i, self->items + i + 1, (self->len - i) * sizeof(vr_obj_t));
    self->items[self->len] = VR_OBJ_NULL;
    // Halves the storage once less than half is used: with 16 slots, dropping to 8 items changes
    // nothing, while dropping to 7 leaves 8 slots. The strict comparison guarantees that the
    // remaining items fit, also when alloc is odd.
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        self->items = m_renew(vr_obj_t, self->items, self->alloc, self->alloc / 2);
        self->alloc /= 2;
    }
    return ret;
}

// Out-of-range positions are clamped instead of raising: in a list of 3, index -5 becomes -2 and
// then 0, and index 9 becomes 3, which appends.
vr_obj_t vr_obj_list_insert(vr_obj_t self_in, vr_obj_t index, vr_obj_t item) {
    vr_obj_list_t *self = list_of(self_in);
    vr_int_t len = (vr_int_t)self->len;
    vr_int_t i = vr_obj_get_int(index);
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    }
    if (i > len) {
        i = len;
    }
    // The placeholder lets append do the growing and the length update. It has to come before the
    // move, since it may relocate the items and provides the extra slot that the last item shifts
    // into.
    vr_obj_list_append(self_in, vr_const_none);
    memmove(self->items + i + 1, self->items + i, (size_t)(len - i) * sizeof(vr_obj_t));
    self->items[i] = item;
    return vr_const_none;
}

// Searches and comparisons call __eq__, which may grow, shrink or clear the
// list; the items array can then move, so every step re-reads it and the
// current length instead of holding a pointer into it.
static size_t list_find(vr_obj_list_t *self, vr_obj_t value, size_t start, size_t stop) {
    for (size_t i = start; i < stop && i < self->len; i++) {
        if (vr_obj_equal(self->items[i], value)) {
            return i;
        }
    }
    // A missing value ends in this exception, so callers can use the returned index without
    // testing for a "not found" result.
    vr_raise_ValueError(VR_ERROR_TEXT("object not in sequence"));
}

// Compares lexicographically: the first unequal pair decides, and with no such pair the lengths
// do. [1, 2, 9] < [1, 3] is settled by 2 < 3 at index 1, and [1] < [1, 0] by length.
static bool list_compare(unsigned op, vr_obj_list_t *a, vr_obj_list_t *b) {
    // Lists of different length cannot be equal, so this answers before any __eq__ is called. The
    // ordering operators still need the items.
    if (op == VR_BINARY_OP_EQUAL && a->len != b->len) {
        return false;
    }
    // Nested lists come back here through vr_obj_equal, so the depth of the recursion has to be
    // bounded.
    vr_stack_check();
    size_t i = 0;
    for (; i < a->len && i < b->len; i++) {
        vr_obj_t x = a->items[i];
        vr_obj_t y = b->items[i];
        if (!vr_obj_equal(x, y)) {
            if (op == VR_BINARY_OP_EQUAL) {
                return false;
            }
            return vr_binary_op((vr_binary_op_t)op, x, y) == vr_const_true;
        }
    }
    // Read again after the loop, because an __eq__ may have changed either length since the first
    // check.
    size_t la = a->len;
    size_t lb = b->len;
    switch (op) {
        case VR_BINARY_OP_EQUAL: return la == lb;
        case VR_BINARY_OP_LESS: return la < lb;
        case VR_BINARY_OP_LESS_EQUAL: return la <= lb;
        case VR_BINARY_OP_MORE: return la > lb;
        default: return la >= lb;
    }
}

vr_obj_t vr_obj_list_remove(vr_obj_t self_in, vr_obj_t value) {
    vr_obj_list_t *self = list_of(self_in);
    size_t i = list_find(self, value, 0, self->len);
    // Pop resolves the index afresh against the current length, which matters because the __eq__
    // that found the match may have changed the list.
    vr_obj_list_pop(self_in, VR_OBJ_NEW_SMALL_INT((vr_int_t)i));
    return vr_const_none;
}

vr_obj_t vr_obj_list_clear(vr_obj_t self_in) {
    vr_obj_list_t *self = list_of(self_in);
    // The length is zeroed before the reallocation, so it never counts slots that the smaller
    // block no longer has.
    self->len = 0;
    self->items = m_renew(vr_obj_t, self->items, self->alloc, LIST_MIN_ALLOC);
    self->alloc = LIST_MIN_ALLOC;
    memset(self->items, 0, LIST_MIN_ALLOC * sizeof(vr_obj_t));
    return vr_const_none;
}

// ---- sorting ----

static vr_obj_t sort_key(vr_obj_t key_fn, vr_obj_t item) {
    return key_fn == VR_OBJ_NULL ? item : vr_call_function_1(key_fn, item);
}

namespace {

// `ask` means there is no quick answer and the operator dispatch has to decide.
enum class order : uint8_t { less, equal, more, ask };

// Plain strings (interned or objects of exactly type str) and small integers
// order themselves without the operator dispatch; their result is the same
// as the dispatch's.
inline order simple_order(vr_obj_t a, vr_obj_t b) {
    if (VR_OBJ_IS_SMALL_INT(a) && VR_OBJ_IS_SMALL_INT(b)) {
        vr_int_t x = VR_OBJ_SMALL_INT_VALUE(a);
        vr_int_t y = VR_OBJ_SMALL_INT_VALUE(b);
        return x < y ? order::less : x == y ? order::equal : order::more;
    }
    if ((VR_OBJ_IS_QSTR(a) || vr_obj_is_type(a, &vr_type_str)) && (VR_OBJ_IS_QSTR(b) || vr_obj_is_type(b, &vr_type_str))) {
        size_t la, lb;
        const byte *da = vr_obj_str_data_len(a, &la);
        const byte *db = vr_obj_str_data_len(b, &lb);
        // Only the common prefix is compared. If it matches, the shorter string sorts first: "ab"
        // and "abc" tie over 2 bytes, then 2 < 3 gives less.
        int c = memcmp(da, db, la < lb ? la : lb);
        if (c == 0) {
            return la < lb ? order::less : la == lb ? order::equal : order::more;
        }
        return c < 0 ? order::less : order::more;
    }
    return order::ask;
}

// Whether a < b through the operator dispatch gives want. Sort keys are
// mostly small integers, strings, or tuples of them (several fields, or a
// reversed number and a name); those are compared here, item by item for
// tuples, and anything else (or a tuple with another kind of item) goes
// through the dispatch, which would reach the same result for these.
inline bool sort_less_is(vr_obj_t a, vr_obj_t b, vr_obj_t want) {
    order o = simple_order(a, b);
    if (o == order::ask && vr_obj_is_type(a, &vr_type_tuple) && vr_obj_is_type(b, &vr_type_tuple)) {
        const vr_obj_tuple_t *ta = VR_OBJ_CAST(vr_obj_tuple_t, a);
        const vr_obj_tuple_t *tb = VR_OBJ_CAST(vr_obj_tuple_t, b);
        size_t n = ta->len < tb->len ? ta->len : tb->len;
        o = order::equal;
        // Stops at the first item that is not equal. (1, "b") against (1, "a") gives equal, then
        // more. An item pair without a quick answer leaves o at `ask`, and the whole tuples then
        // go through the dispatch.
        for (size_t i = 0; i < n && o == order::equal; ++i) {
            o = simple_order(ta->items[i], tb->items[i]);
        }
        if (o == order::equal) {
            o = ta->len < tb->len ? order::less : ta->len == tb->len ? order::equal : order::more;
        }
    }
    if (o == order::ask) {
        return vr_binary_op(VR_BINARY_OP_LESS, a, b) == want;
    }
    // For a descending sort want is False, so the test becomes "not less": a = 5 and b = 3 give
    // false == false, which is true. Equal keys also pass in that direction.
    return (o == order::less) == (want == vr_const_true);
}

}  // namespace

// Partitions around a pivot, recurses into one part and loops on the other. [3, 1, 2] becomes [3,
// 2, 1] with pivot 1; both scans stop at index 0, the final swap gives [1, 2, 3], and the loop
// goes on with the last two items.
void vr_quicksort(vr_obj_t *head, vr_obj_t *tail, vr_obj_t key_fn, vr_obj_t binop_less_result) {
    vr_stack_check();
    while (head < tail) {
        // The middle item is the pivot, moved to the end first: with the last
        // item as pivot, already sorted or reversed input (a common case, e.g.
        // dict items) would take quadratic time and as many key calls.
        vr_obj_t *mid = head + (tail - head) / 2;
        vr_obj_t m = mid[0];
        mid[0] = tail[0];
        tail[0] = m;
        vr_obj_t *h = head - 1;
        vr_obj_t *t = tail;
        // The pivot's key is computed once per pass. Keys of the other items are computed anew at
        // each comparison, so key_fn can run several times for one item.
        vr_obj_t pivot = sort_key(key_fn, tail[0]);
        // Lists of small integers sorted without a key: the scans compare
        // words in place while they meet small integers.
        const bool plain_ints = key_fn == VR_OBJ_NULL && VR_OBJ_IS_SMALL_INT(pivot);
        // Comparing with `ascending` in the scans below flips the test for a descending sort, just
        // as sort_less_is does with its want argument. The two must agree, because one pass may
        // use both.
        const bool ascending = binop_less_result == vr_const_true;
        const vr_int_t pv = plain_ints ? VR_OBJ_SMALL_INT_VALUE(pivot) : 0;
        for (;;) {
            if (plain_ints) {
                do {
                    ++h;
                } while (h < t &&
                         (VR_OBJ_IS_SMALL_INT(h[0]) ? (VR_OBJ_SMALL_INT_VALUE(h[0]) < pv) == ascending
                                                    : sort_less_is(h[0], pivot, binop_less_result)));
                // h < t is tested before t[0] is read. This keeps the scan within the range even
                // when t steps one place below h.
                do {
                    --t;
                } while (h < t &&
                         (VR_OBJ_IS_SMALL_INT(t[0]) ? (pv < VR_OBJ_SMALL_INT_VALUE(t[0])) == ascending
                                                    : sort_less_is(pivot, t[0], binop_less_result)));
            } else {
                do {
                    ++h;
                } while (h < t && sort_less_is(sort_key(key_fn, h[0]), pivot, binop_less_result));
                do {
                    --t;
                } while (h < t && sort_less_is(pivot, sort_key(key_fn, t[0]), binop_less_result));
            }
            // The scans have met: items before h belong before the pivot, and the item at h does
            // not.
            if (h >= t) {
                break;
            }
            vr_obj_t x = h[0];
            h[0] = t[0];
            t[0] = x;
        }
        // Puts the pivot in its final place at h. When h has reached tail, this swaps the item
        // with itself.
        vr_obj_t x = h[0];
        h[0] = tail[0];
        tail[0] = x;
        // Recurse into the smaller part so the depth stays logarithmic.
        if (t - head < tail - h - 1) {
            vr_quicksort(head, t, key_fn, binop_less_result);
            head = h + 1;
        } else {
            vr_quicksort(h + 1, tail, key_fn, binop_less_result);
            tail = t;
        }
    }
}

// Sorts in place and returns None. On an exception from a key or comparison the list gets its own
// array back, perhaps partly sorted but with no item lost, since the quicksort only swaps items
// and makes no call in the middle of a swap.
vr_obj_t vr_obj_list_sort(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_key, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_reverse, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[2];
    // The receiver in args[0] is skipped, so only the two keyword arguments are parsed.
    vr_arg_parse_all(n_args - 1, args + 1, kwargs, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_list_t *self = list_of(args[0]);
    // Lists of 0 or 1 items skip the whole block, so the key function is not called for them.
    if (self->len > 1) {
        vr_obj_t key = vals[0].u_obj == vr_const_none ? VR_OBJ_NULL : vals[0].u_obj;
        vr_obj_t less_result = vals[1].u_bool ? vr_const_false : vr_const_true;
        // The key function and __lt__ may change the list while it sorts; the
        // items are moved out meanwhile so that such a change cannot move or
        // free the array being sorted, and is reported afterwards.
        vr_obj_t *items = self->items;
        size_t len = self->len;
        size_t alloc = self->alloc;
        // While sorting, the list looks empty and has a small array of its own, so code that
        // touches it still works on valid storage.
        self->items = m_new(vr_obj_t, LIST_MIN_ALLOC);
        memset(self->items, 0, LIST_MIN_ALLOC * sizeof(vr_obj_t));
        self->alloc = LIST_MIN_ALLOC;
        self->len = 0;
        nlr_buf_t nlr;
        // The exception is caught only so that the fields can be restored; it is raised again
        // below. nlr_pop is needed on the normal path alone.
        bool failed = nlr_push(&nlr) != 0;
        if (!failed) {
            vr_quicksort(items, items + len - 1, key, less_result);
            nlr_pop();
        }
        bool modified = self->len != 0;
        self->items = items;
        self->len = len;
        self->alloc = alloc;
        // The original exception takes precedence over the report that the list was modified.
        if (failed) {
            nlr_jump(nlr.ret_val);
        }
        if (modified) {
            vr_raise_ValueError(VR_ERROR_TEXT("list modified during sort"));
        }
    }
    return vr_const_none;
}

// ---- slots ----

static void list_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    vr_obj_list_t *o = list_of(o_in);
    const char *item_sep = ", ";
    if (kind == PRINT_JSON) {
        // The extended print record may be assumed only for PRINT_JSON; with other kinds the cast
        // would not be justified.
        item_sep = ((const vr_print_ext_t *)print)->item_separator;
    } else {
        // Items are shown in repr form even when the list itself is printed with str(), so ['a']
        // keeps its quotes.
        kind = PRINT_REPR;
    }
    vr_print_str(print, "[");
    // The length is read again at each step, as printing an item can run code that changes the
    // list.
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            vr_print_str(print, item_sep);
        }
        vr_obj_print_helper(print, o->items[i], kind);
    }
    vr_print_str(print, "]");
}

// Builds a plain list whatever `type` is; the optional argument goes through extend, so list(x)
// accepts the same iterables.
static vr_obj_t list_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type;
    vr_arg_check_num(n_args, n_kw, 0, 1, false);
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    if (n_args == 1) {
        vr_obj_list_extend(list, args[0]);
    }
    return list;
}

static vr_obj_t list_unary_op(unsigned op, vr_obj_t self_in) {
    vr_obj_list_t *self = VR_OBJ_CAST(vr_obj_list_t, self_in);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(self->len != 0);
        case VR_UNARY_OP_LEN:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)self->len);
        case VR_UNARY_OP_SIZEOF:
            // Counts allocated slots, not used ones, so an empty list still reports the header
            // plus its spare storage.
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)(sizeof(vr_obj_list_t) + sizeof(vr_obj_t) * self->alloc));
        default:
            return VR_OBJ_NULL;
    }
}

static vr_obj_t list_binary_op(unsigned op, vr_obj_t lhs, vr_obj_t rhs) {
    vr_obj_list_t *o = VR_OBJ_CAST(vr_obj_list_t, lhs);
    switch (op) {
        case VR_BINARY_OP_ADD: {
            // Only an exact list can be added with +, while += below takes any iterable through
            // extend. VR_OBJ_NULL reports the operation as unsupported.
            if (!vr_obj_is_type(rhs, &vr_type_list)) {
                return VR_OBJ_NULL;
            }
            vr_obj_list_t *p = VR_OBJ_CAST(vr_obj_list_t, rhs);
            vr_obj_list_t *s = list_new(o->len + p->len);
            memcpy(s->items, o->items, o->len * sizeof(vr_obj_t));
            memcpy(s->items + o->len, p->items, p->len * sizeof(vr_obj_t));
            return VR_OBJ_FROM_PTR(s);
        }
        case VR_BINARY_OP_INPLACE_ADD:
            vr_obj_list_extend(lhs, rhs);
            return lhs;
        case VR_BINARY_OP_MULTIPLY: {
            vr_int_t n;
            if (!vr_obj_get_int_maybe(rhs, &n)) {
                return VR_OBJ_NULL;
            }
            // A negative count acts as 0, so [1] * -3 is an empty list.
            if (n < 0) {
                n = 0;
            }
            size_t total = vr_seq_multiply_len(o->len, (size_t)n);
            vr_seq_multiply_len(sizeof(vr_obj_t), total);
            vr_obj_list_t *s = list_new(total);
            vr_seq_multiply(o->items, sizeof(vr_obj_t), o->len, (size_t)n, s->items);
            return VR_OBJ_FROM_PTR(s);
        }
        case VR_BINARY_OP_EQUAL:
        case VR_BINARY_OP_LESS:
        case VR_BINARY_OP_LESS_EQUAL:
        case VR_BINARY_OP_MORE:
        case VR_BINARY_OP_MORE_EQUAL: {
            if (!vr_obj_is_type(rhs, &vr_type_list)) {
                // Equality with a non-list is simply False, whereas an ordering against one is
                // unsupported.
                if (op == VR_BINARY_OP_EQUAL) {
                    return vr_const_false;
                }
                return VR_OBJ_NULL;
            }
            vr_obj_list_t *p = VR_OBJ_CAST(vr_obj_list_t, rhs);
            return VR_OBJ_NEW_BOOL(list_compare(op, o, p));
        }
        default:
            return VR_OBJ_NULL;
    }
}

// Slice store and delete (step 1 only); value is a list or tuple, or the empty
// tuple for a delete.
static void list_store_slice(vr_obj_list_t *self, vr_obj_t index, vr_obj_t value) {
    size_t value_len;
    vr_obj_t *value_items;
    vr_obj_get_array(value, &value_len, &value_items);
    vr_bound_slice_t slice;
    if (!vr_seq_get_fast_slice_indexes(self->len, index, &slice)) {
        vr_raise_obj(vr_obj_new_exception(&vr_type_NotImplementedError));
    }
    vr_obj_t *copy = nullptr;
    if (value_items == self->items && value_len > 0) {
        // Assigning a list to a slice of itself: read the items as they were.
        // The copy is held by its block's start address, so a collection
        // during the growth below keeps it.
        copy = m_new(vr_obj_t, value_len);
        memcpy(copy, value_items, value_len * sizeof(vr_obj_t));
        value_items = copy;
    }
    size_t start = (size_t)slice.start;
    size_t stop = (size_t)slice.stop;
    size_t old_run = stop - start;
    if (value_len <= old_run) {
        // Example: for [0, 1, 2, 3, 4], replacing [1:4] by [9] gives old_run 3 and shrink 2. 9
        // goes to slot 1, the 4 moves to slot 2, slots 3 and 4 are zeroed and len becomes 3. The
        // storage itself is not reduced.
        size_t shrink = old_run - value_len;
        memcpy(self->items + start, value_items, value_len * sizeof(vr_obj_t));
        memmove(self->items + start + value_len, self->items + stop, (self->len - stop) * sizeof(vr_obj_t));
        memset(self->items + self->len - shrink, 0, shrink * sizeof(vr_obj_t));
        self->len -= shrink;
    } else {
        size_t grow = value_len - old_run;
        if (self->len + grow > self->alloc) {
            list_realloc(self, checked_alloc(self->len + grow));
        }
        // The tail moves before the new items are written, or they would overwrite it. Replacing
        // [1:2] of five items by three gives grow 2: slots 2 to 4 move to 4 to 6, then slots 1 to
        // 3 are filled.
        memmove(self->items + stop + grow, self->items + stop, (self->len - stop) * sizeof(vr_obj_t));
        memcpy(self->items + start, value_items, value_len * sizeof(vr_obj_t));
        self->len += grow;
    }
    if (copy != nullptr) {
        m_del(vr_obj_t, copy, value_len);
    }
}

// One handler serves three operations, chosen by value: VR_OBJ_SENTINEL loads, VR_OBJ_NULL
// deletes, and anything else is stored.
static vr_obj_t list_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    vr_obj_list_t *self = VR_OBJ_CAST(vr_obj_list_t, self_in);
    if (vr_obj_is_type(index, &vr_type_slice)) {
        if (value == VR_OBJ_SENTINEL) {
            vr_bound_slice_t slice;
            if (!vr_seq_get_fast_slice_indexes(self->len, index, &slice)) {
                // Slices that the fast form cannot express are still readable through this general
                // path, although storing to them raises NotImplementedError.
                return vr_seq_extract_slice(self->items, &slice);
            }
            return vr_obj_new_list((size_t)(slice.stop - slice.start), self->items + slice.start);
        }
        list_store_slice(self, index, value == VR_OBJ_NULL ? vr_const_empty_tuple : value);
        return vr_const_none;
    }
    if (value == VR_OBJ_NULL) {
        // Deleting by index shares pop's shifting and shrinking; the removed item is dropped.
        vr_obj_list_pop(self_in, index);
        return vr_const_none;
    }
    size_t i = vr_get_index(self->base.type, self->len, index, false);
    if (value == VR_OBJ_SENTINEL) {
        return self->items[i];
    }
    self->items[i] = value;
    return vr_const_none;
}

// The iterator lives in the caller's buffer and re-reads the length each step,
// so items appended during iteration are visited.
struct vr_obj_list_it_t {
    vr_obj_base_t base;
    vr_iternext_fun_t iternext;
    vr_obj_t list;
    uint32_t cur;
};
// The iterator is written over the caller's buffer, so a field added to it must not make it larger
// than that buffer.
static_assert(sizeof(vr_obj_list_it_t) <= sizeof(vr_obj_iter_buf_t));

// At the end cur stays where it is and nothing marks the iterator as finished, so it yields again
// if the list grows later.
static vr_obj_t list_it_iternext(vr_obj_t self_in) {
    vr_obj_list_it_t *self = VR_OBJ_CAST(vr_obj_list_it_t, self_in);
    vr_obj_list_t *list = VR_OBJ_CAST(vr_obj_list_t, self->list);
    if (self->cur < list->len) {
        return list->items[self->cur++];
    }
    return VR_OBJ_STOP_ITERATION;
}

vr_obj_t vr_obj_list_getiter(vr_obj_t o_in, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_list_it_t *o = (vr_obj_list_it_t *)iter_buf;
    o->base.type = &vr_type_polymorph_iter;
    o->iternext = list_it_iternext;
    // Stores the native list rather than the subclass instance, which is what lets
    // list_it_iternext cast without a check.
    o->list = VR_OBJ_FROM_PTR(list_of(o_in));
    o->cur = 0;
    return VR_OBJ_FROM_PTR(o);
}

// ---- methods ----

static vr_obj_t list_append_m(vr_obj_t self_in, vr_obj_t arg) {
    return vr_obj_list_append(self_in, arg);
}
VR_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append_m);

static vr_obj_t list_clear_m(vr_obj_t self_in) {
    return vr_obj_list_clear(self_in);
}
VR_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear_m);

static vr_obj_t list_copy(vr_obj_t self_in) {
    vr_obj_list_t *self = list_of(self_in);
    // A shallow copy: the new list has its own storage but refers to the same items.
    return vr_obj_new_list(self->len, self->items);
}
VR_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static vr_obj_t list_count(vr_obj_t self_in, vr_obj_t value) {
    vr_obj_list_t *self = list_of(self_in);
    size_t n = 0;
    // vr_obj_equal can run user code that resizes the list, so the length and items are read again
    // for each item.
    for (size_t i = 0; i < self->len; i++) {
        if (vr_obj_equal(self->items[i], value)) {
            n++;
        }
    }
    return VR_OBJ_NEW_SMALL_INT((vr_int_t)n);
}
VR_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static vr_obj_t list_extend_m(vr_obj_t self_in, vr_obj_t arg) {
    return vr_obj_list_extend(self_in, arg);
}
VR_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend_m);

// n_args includes the receiver, so l.index(x, 1, 3) arrives with 4 arguments. Without bounds the
// whole list is searched.
static vr_obj_t list_index(size_t n_args, const vr_obj_t *args) {
    vr_obj_list_t *self = list_of(args[0]);
    size_t start = 0;
    size_t stop = self->len;
    if (n_args >= 3) {
        start = vr_get_index(vr_obj_get_type(args[0]), self->len, args[2], true);
        if (n_args >= 4) {
            stop = vr_get_index(vr_obj_get_type(args[0]), self->len, args[3], true);
        }
    }
    return VR_OBJ_NEW_SMALL_INT((vr_int_t)list_find(self, args[1], start, stop));
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static vr_obj_t list_insert_m(vr_obj_t self_in, vr_obj_t index, vr_obj_t item) {
    return vr_obj_list_insert(self_in, index, item);
}
VR_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert_m);

static vr_obj_t list_pop_m(size_t n_args, const vr_obj_t *args) {
    // Without an index, -1 selects the last item.
    return vr_obj_list_pop(args[0], n_args == 1 ? VR_OBJ_NEW_SMALL_INT(-1) : args[1]);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop_m);

static vr_obj_t list_remove_m(vr_obj_t self_in, vr_obj_t value) {
    return vr_obj_list_remove(self_in, value);
}
VR_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove_m);

static vr_obj_t list_reverse(vr_obj_t self_in) {
    vr_obj_list_t *self = list_of(self_in);
    // The guard is required: for an empty list the unsigned len - 1 would wrap to a huge index.
    // With 5 items the loop swaps 0 with 4 and 1 with 3, leaving the middle one.
    if (self->len > 1) {
        for (size_t i = 0, j = self->len - 1; i < j; i++, j--) {
            vr_obj_t x = self->items[i];
            self->items[i] = self->items[j];
            self->items[j] = x;
        }
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

VR_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, vr_obj_list_sort);

static const vr_rom_map_elem_t list_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_append), VR_ROM_PTR(&list_append_obj)},
    {VR_ROM_QSTR(VR_QSTR_clear), VR_ROM_PTR(&list_clear_obj)},
    {VR_ROM_QSTR(VR_QSTR_copy), VR_ROM_PTR(&list_copy_obj)},
    {VR_ROM_QSTR(VR_QSTR_count), VR_ROM_PTR(&list_count_obj)},
    {VR_ROM_QSTR(VR_QSTR_extend), VR_ROM_PTR(&list_extend_obj)},
    {VR_ROM_QSTR(VR_QSTR_index), VR_ROM_PTR(&list_index_obj)},
    {VR_ROM_QSTR(VR_QSTR_insert), VR_ROM_PTR(&list_insert_obj)},
    {VR_ROM_QSTR(VR_QSTR_pop), VR_ROM_PTR(&list_pop_obj)},
    {VR_ROM_QSTR(VR_QSTR_remove), VR_ROM_PTR(&list_remove_obj)},
    {VR_ROM_QSTR(VR_QSTR_reverse), VR_ROM_PTR(&list_reverse_obj)},
    {VR_ROM_QSTR(VR_QSTR_sort), VR_ROM_PTR(&list_sort_obj)},
};
VR_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

// The unary, binary and subscript handlers cast their left operand directly and so need a native
// list there, while the methods in the table go through list_of and also accept subclass
// instances.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_list, VR_QSTR_list, VR_TYPE_FLAG_PRINTS_JSON,
    make_new, list_make_new,
    print, list_print,
    unary_op, list_unary_op,
    binary_op, list_binary_op,
    subscr, list_subscr,
    iter, vr_obj_list_getiter,
    locals_dict, &list_locals_dict);
