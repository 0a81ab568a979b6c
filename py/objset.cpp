// set and frozenset: one record over the hash-set engine, two types.
#include "py/runtime.h"
#include "py/objlist.h"

// Implements mutable and frozen hash sets with the same record and largely the same functions, the
// type pointer in the record telling them apart. Methods first resolve the receiver to its native
// record through set_of, then work through vr_set_lookup, whose mode chooses between finding,
// adding, removing and toggling. Operators go through set_binary_op, which accepts sets alone on
// the right and hands over to the same helpers, while the named methods also take other iterables.
// Operations that return a new set mostly copy the receiver and then modify the copy. Scans walk
// the table by slot and must skip the unfilled ones.
struct vr_obj_set_t {
    vr_obj_base_t base;
    vr_set_t set;
};

// Built in the caller's iteration buffer.
struct vr_obj_set_it_t {
    vr_obj_base_t base;
    // The iterator uses a shared polymorphic type, so the step function travels in the record
    // itself.
    vr_iternext_fun_t iternext;
    // Holds the native set record, not a subclass instance, because set_it_iternext casts it
    // directly.
    vr_obj_t set;
    // A slot position in the table, not a count of items yielded; gaps make the two differ.
    uint32_t cur;
};
// set_getiter writes this record straight into the caller's buffer, so a field that made it larger
// than the buffer would overwrite the caller's memory.
static_assert(sizeof(vr_obj_set_it_t) <= sizeof(vr_obj_iter_buf_t));

// Matches the two exact types. An instance of a user subclass answers false, so callers that want
// its contents must first unwrap it or iterate over it.
static bool is_set_or_frozenset(vr_obj_t o) {
    return vr_obj_is_type(o, &vr_type_set) || vr_obj_is_type(o, &vr_type_frozenset);
}

// The set behind a receiver (a set, a frozenset or a user subclass instance).
static vr_obj_set_t *set_of(vr_obj_t o) {
    // The receiver is nearly always the exact type: no subclass search.
    if (vr_obj_is_type(o, &vr_type_set)) {
        return VR_OBJ_CAST(vr_obj_set_t, o);
    }
    // A subclass instance is a different record that refers to a native one, so casting it
    // directly would read the wrong layout. Both bases are tried before giving up.
    vr_obj_t n = vr_containers_native_base(o, &vr_type_set);
    if (n == VR_OBJ_NULL) {
        n = vr_containers_native_base(o, &vr_type_frozenset);
    }
    if (n == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("object '%s' isn't a set"), vr_obj_get_type_str(o));
    }
    return VR_OBJ_CAST(vr_obj_set_t, n);
}

// The size n is passed on as the initial capacity; the set starts with no items.
static vr_obj_set_t *set_new(const vr_obj_type_t *type, size_t n) {
    vr_obj_set_t *o = vr_obj_malloc(vr_obj_set_t, type);
    vr_set_init(&o->set, n);
    return o;
}

// Repeated items collapse because adding looks for an equal item first: 3, 3, 4 gives a set of
// two. With n_args of 0, items is not read and may be null.
vr_obj_t vr_obj_new_set(size_t n_args, const vr_obj_t *items) {
    vr_obj_set_t *o = set_new(&vr_type_set, n_args);
    for (size_t i = 0; i < n_args; i++) {
        vr_set_lookup(&o->set, items[i], VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return VR_OBJ_FROM_PTR(o);
}

// Adds one item for callers outside this code; an item equal to one already there leaves the count
// unchanged.
void vr_obj_set_store(vr_obj_t self_in, vr_obj_t item) {
    vr_set_lookup(&set_of(self_in)->set, item, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

static vr_obj_t set_it_iternext(vr_obj_t self_in) {
    vr_obj_set_it_t *self = VR_OBJ_CAST(vr_obj_set_it_t, self_in);
    vr_set_t *set = &VR_OBJ_CAST(vr_obj_set_t, self->set)->set;
    // Resumes at the slot after the last one yielded. With slots [empty, 5, empty, 9], the first
    // call returns 5 and sets cur to 2, the second returns 9 and sets cur to 4, and the third
    // finds nothing.
    for (size_t i = self->cur; i < set->alloc; i++) {
        if (VR_SET_SLOT_IS_FILLED(set, i)) {
            self->cur = (uint32_t)(i + 1);
            return set->table[i];
        }
    }
    // Parks the position at the end, so another call on an unchanged set stops at once instead of
    // scanning the tail again.
    self->cur = (uint32_t)set->alloc;
    return VR_OBJ_STOP_ITERATION;
}

static vr_obj_t set_getiter(vr_obj_t set_in, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_set_it_t *o = (vr_obj_set_it_t *)iter_buf;
    o->base.type = &vr_type_polymorph_iter;
    o->iternext = set_it_iternext;
    // Resolving here lets a subclass instance be iterated, and spares each step the search.
    o->set = VR_OBJ_FROM_PTR(set_of(set_in));
    o->cur = 0;
    return VR_OBJ_FROM_PTR(o);
}

static void set_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_obj_set_t *self = VR_OBJ_CAST(vr_obj_set_t, self_in);
    bool is_frozen = self->base.type == &vr_type_frozenset;
    // An empty set needs its own spelling, since {} would read as an empty dict.
    if (self->set.used == 0) {
        vr_print_str(print, is_frozen ? "frozenset()" : "set()");
        return;
    }
    if (is_frozen) {
        vr_print_str(print, "frozenset(");
    }
    vr_print_str(print, "{");
    // The separator depends on whether an item was printed, not on the slot index, because the
    // first filled slot need not be slot 0.
    bool first = true;
    for (size_t i = 0; i < self->set.alloc; i++) {
        if (VR_SET_SLOT_IS_FILLED(&self->set, i)) {
            if (!first) {
                vr_print_str(print, ", ");
            }
            first = false;
            vr_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    vr_print_str(print, "}");
    if (is_frozen) {
        vr_print_str(print, ")");
    }
}

// Adds while it iterates, so if the iterable raises midway, the items taken up to then stay in
// self.
static void set_add_all(vr_obj_set_t *self, vr_obj_t iterable) {
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(iterable, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        vr_set_lookup(&self->set, item, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

static vr_obj_t set_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 0, 1, false);
    // Any type other than frozenset is built as a plain set, so the record's type is one of the
    // two that later type comparisons expect.
    if (type != &vr_type_frozenset) {
        type = &vr_type_set;
    }
    vr_obj_set_t *o = set_new(type, 0);
    if (n_args == 1) {
        set_add_all(o, args[0]);
    }
    return VR_OBJ_FROM_PTR(o);
}

// Copies the table slot for slot at the same capacity, so no item is hashed or compared again. The
// items themselves are shared, not duplicated. The type is a parameter because set_intersect wants
// a plain set even from a frozenset.
static vr_obj_t set_copy_as(vr_obj_set_t *self, const vr_obj_type_t *type) {
    vr_obj_set_t *other = vr_obj_malloc(vr_obj_set_t, type);
    vr_set_init(&other->set, self->set.alloc);
    other->set.used = self->set.used;
    // An empty table may have no storage, so there is nothing to copy from.
    if (self->set.alloc > 0) {
        memcpy(other->set.table, self->set.table, self->set.alloc * sizeof(vr_obj_t));
    }
    return VR_OBJ_FROM_PTR(other);
}

// ---- methods ----

static vr_obj_t set_add(vr_obj_t self_in, vr_obj_t item) {
    vr_set_lookup(&set_of(self_in)->set, item, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static vr_obj_t set_clear(vr_obj_t self_in) {
    vr_set_clear(&set_of(self_in)->set);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static vr_obj_t set_copy(vr_obj_t self_in) {
    vr_obj_set_t *self = set_of(self_in);
    // Uses the native record's type, so copying a frozenset gives a frozenset, and copying a
    // subclass instance gives its native base type.
    return set_copy_as(self, self->base.type);
}
static VR_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static vr_obj_t set_discard(vr_obj_t self_in, vr_obj_t item) {
    // The lookup result is ignored, so a missing item is no error; set_remove is the strict
    // counterpart.
    vr_set_lookup(&set_of(self_in)->set, item, VR_MAP_LOOKUP_REMOVE_IF_FOUND);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static void set_diff_update_one(vr_obj_set_t *self, vr_obj_t other) {
    // Subtracting a set from itself must leave it empty. It is handled apart because the loop
    // below would remove slots from the very table it is iterating over.
    if (VR_OBJ_FROM_PTR(self) == other || (is_set_or_frozenset(other) && VR_OBJ_CAST(vr_obj_set_t, other) == self)) {
        vr_set_clear(&self->set);
        return;
    }
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(other, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        vr_set_lookup(&self->set, item, VR_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
}

// args[0] is the receiver and the rest are subtracted one after another. With no further arguments
// the set stays as it is.
static vr_obj_t set_difference_update(size_t n_args, const vr_obj_t *args) {
    vr_obj_set_t *self = set_of(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        set_diff_update_one(self, args[i]);
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static vr_obj_t set_difference(size_t n_args, const vr_obj_t *args) {
    vr_obj_set_t *self = set_of(args[0]);
    vr_obj_t copy = set_copy_as(self, self->base.type);
    vr_obj_set_t *c = VR_OBJ_CAST(vr_obj_set_t, copy);
    for (size_t i = 1; i < n_args; i++) {
        // If the receiver is also an argument, the copy is passed in its place, so the identity
        // test in set_diff_update_one matches and simply clears it.
        set_diff_update_one(c, args[i] == VR_OBJ_FROM_PTR(self) ? copy : args[i]);
    }
    return copy;
}
static VR_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

// A new `set` of the items of other that are in self.
static vr_obj_t set_intersect(vr_obj_set_t *self, vr_obj_t other) {
    // The intersection with itself is the whole set, so a table copy replaces a lookup per item.
    if (VR_OBJ_FROM_PTR(self) == other) {
        return set_copy_as(self, &vr_type_set);
    }
    vr_obj_set_t *out = set_new(&vr_type_set, 0);
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(other, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        // The loop runs over other and probes self, so other may be any iterable. Its repeats
        // collapse when added to out: {1, 2} with [2, 2, 5] gives {2}.
        if (vr_set_lookup(&self->set, item, VR_MAP_LOOKUP) != VR_OBJ_NULL) {
            vr_set_lookup(&out->set, item, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return VR_OBJ_FROM_PTR(out);
}

static vr_obj_t set_intersection(vr_obj_t self_in, vr_obj_t other) {
    return set_intersect(set_of(self_in), other);
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);

static vr_obj_t set_intersection_update(vr_obj_t self_in, vr_obj_t other) {
    vr_obj_set_t *self = set_of(self_in);
    // The result is complete before self's table is released, because set_intersect reads that
    // table throughout.
    vr_obj_set_t *res = VR_OBJ_CAST(vr_obj_set_t, set_intersect(self, other));
    m_del(vr_obj_t, self->set.table, self->set.alloc);
    // Takes over the result's table instead of copying it; self keeps its identity, so other
    // references to it see the change.
    self->set = res->set;
    // Ownership of the table has moved, so the temporary must stop pointing at it; otherwise two
    // records would claim one table.
    res->set.alloc = 0;
    res->set.used = 0;
    res->set.table = nullptr;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);

static vr_obj_t set_isdisjoint(vr_obj_t self_in, vr_obj_t other) {
    vr_obj_set_t *self = set_of(self_in);
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(other, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        if (vr_set_lookup(&self->set, item, VR_MAP_LOOKUP) != VR_OBJ_NULL) {
            // One shared item settles the answer, so the rest of the iterable is not consumed. An
            // empty iterable falls through to true.
            return vr_const_false;
        }
    }
    return vr_const_true;
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

// Every item of a is in b; proper additionally requires b to be larger. A
// side that is not a set is first collected into a temporary set.
static bool set_issubset_internal(vr_obj_t a_in, vr_obj_t b_in, bool proper) {
    bool cleanup_a = !is_set_or_frozenset(a_in);
    bool cleanup_b = !is_set_or_frozenset(b_in);
    // A temporary set gives a plain iterable a distinct item count, on which the size tests below
    // depend. For {1} as a superset of [1, 1], a holds one item, so the answer is true; counting
    // two would give false.
    vr_obj_set_t *a = cleanup_a ? VR_OBJ_CAST(vr_obj_set_t, vr_obj_new_set(0, nullptr)) : VR_OBJ_CAST(vr_obj_set_t, a_in);
    if (cleanup_a) {
        set_add_all(a, a_in);
    }
    vr_obj_set_t *b = cleanup_b ? VR_OBJ_CAST(vr_obj_set_t, vr_obj_new_set(0, nullptr)) : VR_OBJ_CAST(vr_obj_set_t, b_in);
    if (cleanup_b) {
        set_add_all(b, b_in);
    }
    bool out = true;
    // The sizes decide first. A proper subset cannot have the same size, and a larger a cannot fit
    // in b. For {1, 2} < {1, 2, 3} the counts 2 and 3 pass both tests, and the lookups then settle
    // it.
    if (proper && a->set.used == b->set.used) {
        out = false;
    } else if (a->set.used > b->set.used) {
        out = false;
    } else {
        // An empty a has no filled slot to fail on, so it is a subset of whatever b is.
        for (size_t i = 0; i < a->set.alloc; i++) {
            if (VR_SET_SLOT_IS_FILLED(&a->set, i)
                && vr_set_lookup(&b->set, a->set.table[i], VR_MAP_LOOKUP) == VR_OBJ_NULL) {
                out = false;
                break;
            }
        }
    }
    // Only the temporaries made here are emptied; sets that belong to the caller are left alone.
    if (cleanup_a) {
        vr_set_clear(&a->set);
    }
    if (cleanup_b) {
        vr_set_clear(&b->set);
    }
    return out;
}

// Unwraps a set subclass instance to its native record and hands back everything else unchanged.
// Unlike set_of it does not raise, so the caller must cope with a non-set.
static vr_obj_t set_native_or_iterable(vr_obj_t o) {
    vr_obj_t n = vr_containers_native_base(o, &vr_type_set);
    if (n == VR_OBJ_NULL) {
        n = vr_containers_native_base(o, &vr_type_frozenset);
    }
    return n == VR_OBJ_NULL ? o : n;
}

static vr_obj_t set_issubset(vr_obj_t self_in, vr_obj_t other) {
    return VR_OBJ_NEW_BOOL(set_issubset_internal(set_native_or_iterable(self_in), set_native_or_iterable(other), false));
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static vr_obj_t set_issuperset(vr_obj_t self_in, vr_obj_t other) {
    // The same test with the sides exchanged: self is a superset when other is its subset.
    return VR_OBJ_NEW_BOOL(set_issubset_internal(set_native_or_iterable(other), set_native_or_iterable(self_in), false));
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static vr_obj_t set_pop(vr_obj_t self_in) {
    vr_obj_set_t *self = set_of(self_in);
    vr_obj_t obj = vr_set_remove_first(&self->set);
    // The null result means that no item was left, and must become an exception before it reaches
    // the interpreter as a value.
    if (obj == VR_OBJ_NULL) {
        vr_raise_msg_varg(&vr_type_KeyError, VR_ERROR_TEXT("pop from an empty %q"), (qstr)VR_QSTR_set);
    }
    return obj;
}
static VR_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static vr_obj_t set_remove(vr_obj_t self_in, vr_obj_t item) {
    // Removal and the test for presence are one lookup: a null result means nothing was removed,
    // and the KeyError carries the item itself.
    if (vr_set_lookup(&set_of(self_in)->set, item, VR_MAP_LOOKUP_REMOVE_IF_FOUND) == VR_OBJ_NULL) {
        vr_raise_type_arg(&vr_type_KeyError, item);
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static void set_symdiff_update(vr_obj_set_t *self, vr_obj_t other) {
    // Every item would cancel itself, so the result is empty. Toggling instead would change the
    // table while it is being scanned.
    if (VR_OBJ_FROM_PTR(self) == other) {
        vr_set_clear(&self->set);
        return;
    }
    // Toggling works on distinct items only: an iterable with repeats is first
    // collected into a temporary set (x ^ [3, 3] must treat 3 once).
    vr_obj_set_t *tmp = nullptr;
    // A subclass instance that was not unwrapped also takes this path, as the cast below needs a
    // native record.
    if (!is_set_or_frozenset(other)) {
        tmp = VR_OBJ_CAST(vr_obj_set_t, vr_obj_new_set(0, nullptr));
        set_add_all(tmp, other);
        other = VR_OBJ_FROM_PTR(tmp);
    }
    vr_obj_set_t *o = VR_OBJ_CAST(vr_obj_set_t, other);
    for (size_t i = 0; i < o->set.alloc; i++) {
        if (VR_SET_SLOT_IS_FILLED(&o->set, i)) {
            // Toggles each item: {1, 2} with {2, 3} removes 2 and adds 3, leaving {1, 3}.
            vr_set_lookup(&self->set, o->set.table[i], VR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
        }
    }
    if (tmp != nullptr) {
        vr_set_clear(&tmp->set);
    }
}

static vr_obj_t set_symmetric_difference_update(vr_obj_t self_in, vr_obj_t other) {
    set_symdiff_update(set_of(self_in), other);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

static vr_obj_t set_symmetric_difference(vr_obj_t self_in, vr_obj_t other) {
    vr_obj_set_t *self = set_of(self_in);
    vr_obj_t copy = set_copy_as(self, self->base.type);
    // Passing the copy for a receiver given as its own argument lets set_symdiff_update recognise
    // the case and clear it.
    set_symdiff_update(VR_OBJ_CAST(vr_obj_set_t, copy), other == VR_OBJ_FROM_PTR(self) ? copy : other);
    return copy;
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

// Each iterable is added in turn, so items from earlier arguments remain if a later one raises.
static vr_obj_t set_update(size_t n_args, const vr_obj_t *args) {
    vr_obj_set_t *self = set_of(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        set_add_all(self, args[i]);
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static vr_obj_t set_union(vr_obj_t self_in, vr_obj_t other) {
    vr_obj_set_t *self = set_of(self_in);
    // Working on a copy leaves the receiver untouched and gives the result the receiver's native
    // type, so a frozenset yields a frozenset.
    vr_obj_t copy = set_copy_as(self, self->base.type);
    set_add_all(VR_OBJ_CAST(vr_obj_set_t, copy), other);
    return copy;
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

static vr_obj_t set_contains(vr_obj_t self_in, vr_obj_t item) {
    return VR_OBJ_NEW_BOOL(vr_set_lookup(&set_of(self_in)->set, item, VR_MAP_LOOKUP) != VR_OBJ_NULL);
}
static VR_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

// ---- slots ----

static vr_obj_t set_unary_op(unsigned op, vr_obj_t self_in) {
    // The slots cast directly where the methods call set_of, so they must be given a native
    // record.
    vr_obj_set_t *self = VR_OBJ_CAST(vr_obj_set_t, self_in);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(self->set.used != 0);
        case VR_UNARY_OP_LEN:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)self->set.used);
        case VR_UNARY_OP_HASH:
            // A mutable set has no hash, since its value can change while it serves as a key; it
            // returns null for an unhandled operation.
            if (self->base.type == &vr_type_frozenset) {
                vr_stack_check();  // nested frozensets hash recursively
                vr_uint_t hash = (vr_uint_t)(uintptr_t)&vr_type_frozenset;
                for (size_t i = 0; i < self->set.alloc; i++) {
                    if (VR_SET_SLOT_IS_FILLED(&self->set, i)) {
                        // Addition does not depend on order. Equal frozensets can hold their items
                        // in different slots, for instance after different insertions, and must
                        // still hash alike.
                        hash += (vr_uint_t)VR_OBJ_SMALL_INT_VALUE(vr_unary_op(VR_UNARY_OP_HASH, self->set.table[i]));
                    }
                }
                return VR_OBJ_NEW_SMALL_INT((vr_int_t)hash);
            }
            return VR_OBJ_NULL;
        default:
            return VR_OBJ_NULL;
    }
}

static vr_obj_t set_binary_op(unsigned op, vr_obj_t lhs, vr_obj_t rhs) {
    vr_obj_set_t *self = VR_OBJ_CAST(vr_obj_set_t, lhs);
    // Membership comes before the type test because here rhs is an item, not a set.
    if (op == VR_BINARY_OP_CONTAINS) {
        return VR_OBJ_NEW_BOOL(vr_set_lookup(&self->set, rhs, VR_MAP_LOOKUP) != VR_OBJ_NULL);
    }
    vr_obj_t other = set_native_or_iterable(rhs);
    // Operators reject a plain iterable by returning null, so {1} | [2] is not handled here,
    // although {1}.union([2]) works.
    if (!is_set_or_frozenset(other)) {
        return VR_OBJ_NULL;
    }
    // In-place forms change the receiver only when it is a (mutable) set.
    bool update = self->base.type == &vr_type_set;
    switch (op) {
        case VR_BINARY_OP_OR:
            return set_union(lhs, other);
        case VR_BINARY_OP_XOR:
            return set_symmetric_difference(lhs, other);
        case VR_BINARY_OP_AND:
            return set_intersect(self, other);
        case VR_BINARY_OP_SUBTRACT: {
            vr_obj_t args[2] = {lhs, other};
            return set_difference(2, args);
        }
        case VR_BINARY_OP_INPLACE_OR:
            if (update) {
                set_add_all(self, other);
                // An in-place form returns the receiver itself, so the name is bound to the same
                // object again; a frozenset receives a new object instead.
                return lhs;
            }
            return set_union(lhs, other);
        case VR_BINARY_OP_INPLACE_XOR:
            if (update) {
                set_symdiff_update(self, other);
                return lhs;
            }
            return set_symmetric_difference(lhs, other);
        case VR_BINARY_OP_INPLACE_AND:
            if (update) {
                set_intersection_update(lhs, other);
                return lhs;
            }
            return set_intersect(self, other);
        case VR_BINARY_OP_INPLACE_SUBTRACT:
            if (update) {
                set_diff_update_one(self, other);
                return lhs;
            } else {
                vr_obj_t args[2] = {lhs, other};
                return set_difference(2, args);
            }
        case VR_BINARY_OP_LESS:
            return VR_OBJ_NEW_BOOL(set_issubset_internal(lhs, other, true));
        case VR_BINARY_OP_MORE:
            // Greater-than is the proper subset test with the operands exchanged.
            return VR_OBJ_NEW_BOOL(set_issubset_internal(other, lhs, true));
        case VR_BINARY_OP_EQUAL: {
            vr_obj_set_t *o = VR_OBJ_CAST(vr_obj_set_t, other);
            // With equal counts, being a subset is enough for equality: {1, 2} and {1, 3} pass the
            // count test but fail on the lookup of 2.
            return VR_OBJ_NEW_BOOL(self->set.used == o->set.used && set_issubset_internal(lhs, other, false));
        }
        case VR_BINARY_OP_LESS_EQUAL:
            return VR_OBJ_NEW_BOOL(set_issubset_internal(lhs, other, false));
        case VR_BINARY_OP_MORE_EQUAL:
            return VR_OBJ_NEW_BOOL(set_issubset_internal(other, lhs, false));
        default:
            return VR_OBJ_NULL;
    }
}

// The full method table, including those that change the receiver.
static const vr_rom_map_elem_t set_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_add), VR_ROM_PTR(&set_add_obj)},
    {VR_ROM_QSTR(VR_QSTR_clear), VR_ROM_PTR(&set_clear_obj)},
    {VR_ROM_QSTR(VR_QSTR_copy), VR_ROM_PTR(&set_copy_obj)},
    {VR_ROM_QSTR(VR_QSTR_discard), VR_ROM_PTR(&set_discard_obj)},
    {VR_ROM_QSTR(VR_QSTR_difference), VR_ROM_PTR(&set_difference_obj)},
    {VR_ROM_QSTR(VR_QSTR_difference_update), VR_ROM_PTR(&set_difference_update_obj)},
    {VR_ROM_QSTR(VR_QSTR_intersection), VR_ROM_PTR(&set_intersection_obj)},
    {VR_ROM_QSTR(VR_QSTR_intersection_update), VR_ROM_PTR(&set_intersection_update_obj)},
    {VR_ROM_QSTR(VR_QSTR_isdisjoint), VR_ROM_PTR(&set_isdisjoint_obj)},
    {VR_ROM_QSTR(VR_QSTR_issubset), VR_ROM_PTR(&set_issubset_obj)},
    {VR_ROM_QSTR(VR_QSTR_issuperset), VR_ROM_PTR(&set_issuperset_obj)},
    {VR_ROM_QSTR(VR_QSTR_pop), VR_ROM_PTR(&set_pop_obj)},
    {VR_ROM_QSTR(VR_QSTR_remove), VR_ROM_PTR(&set_remove_obj)},
    {VR_ROM_QSTR(VR_QSTR_symmetric_difference), VR_ROM_PTR(&set_symmetric_difference_obj)},
    {VR_ROM_QSTR(VR_QSTR_symmetric_difference_update), VR_ROM_PTR(&set_symmetric_difference_update_obj)},
    {VR_ROM_QSTR(VR_QSTR_union), VR_ROM_PTR(&set_union_obj)},
    {VR_ROM_QSTR(VR_QSTR_update), VR_ROM_PTR(&set_update_obj)},
    {VR_ROM_QSTR(VR_QSTR___contains__), VR_ROM_PTR(&set_contains_obj)},
};
VR_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_set, VR_QSTR_set, VR_TYPE_FLAG_NONE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, &set_locals_dict);

// Leaves out the methods that change the receiver, such as add, pop and update. This keeps a
// frozenset's hash stable, so a mutating method must not be listed here.
static const vr_rom_map_elem_t frozenset_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_copy), VR_ROM_PTR(&set_copy_obj)},
    {VR_ROM_QSTR(VR_QSTR_difference), VR_ROM_PTR(&set_difference_obj)},
    {VR_ROM_QSTR(VR_QSTR_intersection), VR_ROM_PTR(&set_intersection_obj)},
    {VR_ROM_QSTR(VR_QSTR_isdisjoint), VR_ROM_PTR(&set_isdisjoint_obj)},
    {VR_ROM_QSTR(VR_QSTR_issubset), VR_ROM_PTR(&set_issubset_obj)},
    {VR_ROM_QSTR(VR_QSTR_issuperset), VR_ROM_PTR(&set_issuperset_obj)},
    {VR_ROM_QSTR(VR_QSTR_symmetric_difference), VR_ROM_PTR(&set_symmetric_difference_obj)},
    {VR_ROM_QSTR(VR_QSTR_union), VR_ROM_PTR(&set_union_obj)},
    {VR_ROM_QSTR(VR_QSTR___contains__), VR_ROM_PTR(&set_contains_obj)},
};
VR_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// Shares its slot functions with set; they look at the record's type where the behaviour differs,
// as in printing, hashing and the in-place operators.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_frozenset, VR_QSTR_frozenset, VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, &frozenset_locals_dict);
