// dict and OrderedDict, their views and iterators.
#include "py/obj.h"
#include "py/runtime.h"
#include "py/objlist.h"
#include "py/objtype.h"

// The read-only empty dictionary (an empty set of keyword arguments).
const vr_obj_dict_t vr_const_empty_dict_obj = {
    .base = {&vr_type_dict},
    .map = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, .used = 0, .alloc = 0, .table = nullptr},
};

// These values index dict_view_names, so the order here and the order of that table must stay in
// step.
enum vr_dict_view_kind_t : uint32_t {
    VR_DICT_VIEW_ITEMS = 0,
    VR_DICT_VIEW_KEYS = 1,
    VR_DICT_VIEW_VALUES = 2,
};

// A live view: it holds the dict object itself, not a copy of its entries, so later changes to the
// dict show through it. The dict field must hold the native dict, since the view's functions cast
// it without a check.
struct vr_obj_dict_view_t {
    vr_obj_base_t base;
    vr_obj_t dict;
    vr_dict_view_kind_t kind;
};

// Built in the caller's iteration buffer.
struct vr_obj_dict_view_it_t {
    vr_obj_base_t base;
    vr_dict_view_kind_t kind;
    vr_obj_t dict;
    // Index of the next table slot to examine, not a count of items returned: slots that aren't
    // filled are skipped and still advance it.
    uint32_t cur;
};
// dict_view_getiter_kind writes this struct over a vr_obj_iter_buf_t, so a new field that makes it
// larger than the buffer has to stop the build.
static_assert(sizeof(vr_obj_dict_view_it_t) <= sizeof(vr_obj_iter_buf_t));

// Finds the native dict behind a method receiver, which may be an instance of a user subclass. The
// methods use it before touching the map, while the slot functions cast their receiver directly.
static vr_obj_dict_t *dict_of(vr_obj_t o) {
    // The receiver is nearly always the exact type: no subclass search.
    if (vr_obj_is_type(o, &vr_type_dict)) {
        return VR_OBJ_CAST(vr_obj_dict_t, o);
    }
    vr_obj_t n = vr_containers_native_base(o, &vr_type_dict);
    if (n == VR_OBJ_NULL) {
        n = vr_containers_native_base(o, &vr_type_ordereddict);
    }
    if (n == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("object '%s' isn't a dict"), vr_obj_get_type_str(o));
    }
    return VR_OBJ_CAST(vr_obj_dict_t, n);
}

// Raises a TypeError with no message when the map is read-only. Mutating methods call this before
// any lookup that may add or remove an entry, so a refused change leaves the map as it was.
void vr_ensure_not_fixed(const vr_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        vr_raise_obj(vr_obj_new_exception(&vr_type_TypeError));
    }
}

// The next filled slot at or after *cur, or null at the end.
static vr_map_elem_t *dict_iter_next(vr_obj_dict_t *dict, size_t *cur) {
    size_t max = dict->map.alloc;
    vr_map_t *map = &dict->map;
    // With alloc 4 and slots 0 and 2 filled, calls starting from *cur = 0 return slot 0 (cur 1),
    // slot 2 (cur 3), then null (cur 4). A start beyond alloc, as after the table shrank, falls
    // straight through to null.
    for (size_t i = *cur; i < max; i++) {
        if (VR_MAP_SLOT_IS_FILLED(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = max;
    return nullptr;
}

// The type is set to plain dict whatever the caller wants; code building an OrderedDict changes
// the type and the is_ordered flag afterwards.
void vr_obj_dict_init(vr_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &vr_type_dict;
    vr_map_init(&dict->map, n_args);
}

vr_obj_t vr_obj_new_dict(size_t n_args) {
    vr_obj_dict_t *o = vr_obj_malloc(vr_obj_dict_t, &vr_type_dict);
    vr_obj_dict_init(o, n_args);
    return VR_OBJ_FROM_PTR(o);
}

size_t vr_obj_dict_len(vr_obj_t self_in) {
    return dict_of(self_in)->map.used;
}

vr_obj_t vr_obj_dict_store(vr_obj_t self_in, vr_obj_t key, vr_obj_t value) {
    vr_obj_dict_t *self = dict_of(self_in);
    vr_ensure_not_fixed(self);
    vr_map_lookup(&self->map, key, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

// A missing key gives VR_OBJ_NULL rather than a KeyError, so the caller has to test the result
// before using it.
vr_obj_t vr_obj_dict_get(vr_obj_t self_in, vr_obj_t key) {
    vr_obj_dict_t *self = dict_of(self_in);
    vr_map_elem_t *elem = vr_map_lookup(&self->map, key, VR_MAP_LOOKUP);
    return elem == nullptr ? VR_OBJ_NULL : elem->value;
}

static vr_obj_t dict_get_helper(vr_obj_dict_t *self, vr_obj_t key, vr_obj_t deflt, vr_map_lookup_kind_t kind);

vr_obj_t vr_obj_dict_delete(vr_obj_t self_in, vr_obj_t key) {
    vr_obj_dict_t *self = dict_of(self_in);
    // The null default makes a missing key raise KeyError. The helper also does the fixed check.
    dict_get_helper(self, key, VR_OBJ_NULL, VR_MAP_LOOKUP_REMOVE_IF_FOUND);
    return self_in;
}

vr_obj_t vr_obj_dict_copy(vr_obj_t self_in) {
    vr_obj_dict_t *self = dict_of(self_in);
    // The copy needs the same alloc as the source: slots are copied by position below, and in a
    // hashed table an entry's position depends on the table size.
    vr_obj_dict_t *other = VR_OBJ_CAST(vr_obj_dict_t, vr_obj_new_dict(self->map.alloc));
    other->base.type = self->base.type;
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    // The copy has its own table, so it is writable even when the source is fixed.
    other->map.is_fixed = 0;
    other->map.is_ordered = self->map.is_ordered;
    // An empty map may have a null table, as vr_const_empty_dict_obj has, and memcpy must not be
    // given a null pointer. The copy is shallow: key and value objects are shared with the source.
    if (self->map.alloc > 0) {
        memcpy(other->map.table, self->map.table, self->map.alloc * sizeof(vr_map_elem_t));
    }
    return VR_OBJ_FROM_PTR(other);
}

// ---- printing ----

static void dict_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    vr_obj_dict_t *self = VR_OBJ_CAST(vr_obj_dict_t, self_in);
    bool first = true;
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    if (kind == PRINT_JSON) {
        const vr_print_ext_t *e = (const vr_print_ext_t *)print;
        item_separator = e->item_separator;
        key_separator = e->key_separator;
    } else {
        // str() also shows keys and values in repr form, so {'a': 'b'} keeps its inner quotes.
        kind = PRINT_REPR;
    }
    // A dict whose type isn't exactly dict is wrapped in its type name, as in OrderedDict({'a':
    // 1}). JSON has no such form, so the wrapper is left out there.
    bool named = self->base.type != &vr_type_dict && kind != PRINT_JSON;
    if (named) {
        vr_printf(print, "%q(", (qstr)self->base.type->name);
    }
    vr_print_str(print, "{");
    size_t cur = 0;
    vr_map_elem_t *next;
    while ((next = dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            vr_print_str(print, item_separator);
        }
        first = false;
        if (kind == PRINT_JSON && !vr_obj_is_str(next->key)) {
            // JSON object keys are strings: other keys print quoted.
            vr_print_str(print, "\"");
            vr_obj_print_helper(print, next->key, kind);
            vr_print_str(print, "\"");
        } else {
            vr_obj_print_helper(print, next->key, kind);
        }
        vr_print_str(print, key_separator);
        vr_obj_print_helper(print, next->value, kind);
    }
    vr_print_str(print, "}");
    if (named) {
        vr_print_str(print, ")");
    }
}

// ---- construction and update ----

static void dict_update_from_args(vr_obj_dict_t *self, vr_obj_t self_in, size_t n_args, const vr_obj_t *args);

// Starts from an empty dict, applies the positional argument, then the keywords, so a keyword wins
// over the same key: dict({'a': 1}, a=2) gives {'a': 2}.
static vr_obj_t dict_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_obj_t dict_out = vr_obj_new_dict(0);
    vr_obj_dict_t *dict = VR_OBJ_CAST(vr_obj_dict_t, dict_out);
    // Both marks are set while the map is still empty, because an ordered map packs its entries in
    // insertion order and a table filled by hash could not simply be relabelled.
    if (type == &vr_type_ordereddict) {
        dict->base.type = &vr_type_ordereddict;
        dict->map.is_ordered = 1;
    }
    if (n_args > 1) {
        vr_raise_TypeError(VR_ERROR_TEXT("dict expected at most 1 argument"));
    }
    dict_update_from_args(dict, dict_out, n_args, args);
    // Keywords follow the positionals in args as key, value pairs: with n_args 1, the pair for i =
    // 1 is at args[3] and args[4].
    for (size_t i = 0; i < n_kw; i++) {
        vr_map_lookup(&dict->map, args[n_args + 2 * i], VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = args[n_args + 2 * i + 1];
    }
    return dict_out;
}

// Applies the positional argument of update()/dict(): a dict's entries in its
// iteration order, or an iterable of two-item iterables.
static void dict_update_from_args(vr_obj_dict_t *self, vr_obj_t self_in, size_t n_args, const vr_obj_t *args) {
    if (n_args == 0) {
        return;
    }
    vr_obj_t other = args[0];
    if (vr_obj_is_dict_or_ordereddict(other)) {
        // Updating a dict from itself changes nothing; returning early also avoids writing to the
        // table while walking it.
        if (other == self_in) {
            return;
        }
        vr_obj_dict_t *o = VR_OBJ_CAST(vr_obj_dict_t, other);
        size_t cur = 0;
        vr_map_elem_t *elem;
        while ((elem = dict_iter_next(o, &cur)) != nullptr) {
            vr_map_lookup(&self->map, elem->key, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = elem->value;
        }
        return;
    }
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(other, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        vr_obj_iter_buf_t inner_buf;
        vr_obj_t inner = vr_getiter(item, &inner_buf);
        vr_obj_t key = vr_iternext(inner);
        // A stop marker in key is passed on to value, so an empty item and a one-element item meet
        // the same length test, and an iterator that has just ended isn't asked again. The third
        // fetch in that test rejects items of three or more elements.
        vr_obj_t value = key == VR_OBJ_STOP_ITERATION ? VR_OBJ_STOP_ITERATION : vr_iternext(inner);
        if (value == VR_OBJ_STOP_ITERATION || vr_iternext(inner) != VR_OBJ_STOP_ITERATION) {
            vr_raise_ValueError(VR_ERROR_TEXT("dict update sequence has wrong length"));
        }
        vr_map_lookup(&self->map, key, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

static vr_obj_t dict_update(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    vr_obj_dict_t *self = dict_of(args[0]);
    vr_arg_check_num(n_args, kwargs == nullptr ? 0 : kwargs->used, 1, 2, true);
    vr_ensure_not_fixed(self);
    // The receiver is dropped from the arguments, leaving zero or one positional source. Keywords
    // are applied after it and so win on a shared key.
    dict_update_from_args(self, VR_OBJ_FROM_PTR(self), n_args - 1, args + 1);
    if (kwargs != nullptr) {
        for (size_t i = 0; i < kwargs->alloc; i++) {
            if (VR_MAP_SLOT_IS_FILLED(kwargs, i)) {
                vr_map_lookup(&self->map, kwargs->table[i].key, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                    kwargs->table[i].value;
            }
        }
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

// ---- slots ----

static vr_obj_t dict_unary_op(unsigned op, vr_obj_t self_in) {
    vr_obj_dict_t *self = VR_OBJ_CAST(vr_obj_dict_t, self_in);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(self->map.used != 0);
        case VR_UNARY_OP_LEN:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)self->map.used);
        case VR_UNARY_OP_SIZEOF:
            // Counts the slots allocated, not those in use: a table of 8 slots holding 3 entries
            // is charged for 8.
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)(sizeof(vr_obj_dict_t) + sizeof(vr_map_elem_t) * self->map.alloc));
        default:
            return VR_OBJ_NULL;
    }
}

// Entries are copied out before each comparison: a user __eq__ may change
// either dict and move its table. Nested (or self-containing) dicts recurse
// through here, hence the stack check.
static bool dict_equal(vr_obj_dict_t *a, vr_obj_t rhs) {
    vr_stack_check();
    if (a->map.is_ordered && vr_obj_is_type(rhs, a->base.type)) {
        // Ordered dicts are equal only entry by entry, in order.
        vr_obj_dict_t *b = VR_OBJ_CAST(vr_obj_dict_t, rhs);
        if (a->map.used != b->map.used) {
            return false;
        }
        size_t ca = 0, cb = 0;
        vr_map_elem_t *ea, *eb;
        while ((ea = dict_iter_next(a, &ca)) != nullptr) {
            vr_obj_t ka = ea->key;
            vr_obj_t va = ea->value;
            eb = dict_iter_next(b, &cb);
            // The counts were equal at the start, but a comparison may since have removed entries
            // from b.
            if (eb == nullptr) {
                return false;
            }
            vr_obj_t kb = eb->key;
            vr_obj_t vb = eb->value;
            if (!vr_obj_equal(ka, kb) || !vr_obj_equal(va, vb)) {
                return false;
            }
        }
        return true;
    }
    if (a->map.is_ordered || !vr_obj_is_type(rhs, &vr_type_dict)) {
        return false;
    }
    vr_obj_dict_t *b = VR_OBJ_CAST(vr_obj_dict_t, rhs);
    // Equal counts plus finding each key of a in b are enough: keys are unique, so b then has no
    // room for an extra one.
    if (a->map.used != b->map.used) {
        return false;
    }
    size_t cur = 0;
    vr_map_elem_t *next;
    while ((next = dict_iter_next(a, &cur)) != nullptr) {
        vr_obj_t value = next->value;
        vr_map_elem_t *elem = vr_map_lookup(&b->map, next->key, VR_MAP_LOOKUP);
        if (elem == nullptr || !vr_obj_equal(value, elem->value)) {
            return false;
        }
    }
    return true;
}

static vr_obj_t dict_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_dict_t *o = VR_OBJ_CAST(vr_obj_dict_t, lhs_in);
    switch (op) {
        case VR_BINARY_OP_CONTAINS:
            return VR_OBJ_NEW_BOOL(vr_map_lookup(&o->map, rhs_in, VR_MAP_LOOKUP) != nullptr);
        case VR_BINARY_OP_EQUAL:
            return VR_OBJ_NEW_BOOL(dict_equal(o, rhs_in));
        case VR_BINARY_OP_OR: {
            if (!vr_obj_is_dict_or_ordereddict(rhs_in)) {
                return VR_OBJ_NULL;
            }
            // The copy takes its type and order flag from the left operand, and the update lets
            // the right one win: {1: 'a'} | {1: 'b'} gives {1: 'b'}. Neither operand is changed.
            vr_obj_t res = vr_obj_dict_copy(lhs_in);
            dict_update_from_args(VR_OBJ_CAST(vr_obj_dict_t, res), res, 1, &rhs_in);
            return res;
        }
        // Unlike the plain operator, this takes whatever update() takes as its positional
        // argument, including an iterable of pairs.
        case VR_BINARY_OP_INPLACE_OR:
            vr_ensure_not_fixed(o);
            dict_update_from_args(o, lhs_in, 1, &rhs_in);
            return lhs_in;
        default:
            return VR_OBJ_NULL;
    }
}

// Shared by get, setdefault, pop and item deletion.
static vr_obj_t dict_get_helper(vr_obj_dict_t *self, vr_obj_t key, vr_obj_t deflt, vr_map_lookup_kind_t kind) {
    // Anything but a plain lookup needs a writable map, even when nothing would change: setdefault
    // of a key already in a fixed dict raises.
    if (kind != VR_MAP_LOOKUP) {
        vr_ensure_not_fixed(self);
    }
    vr_map_elem_t *elem = vr_map_lookup(&self->map, key, kind);
    // A key can be missing in two ways: there is no slot at all, or the slot was just added, which
    // shows in its still null value.
    if (elem == nullptr || (kind == VR_MAP_LOOKUP_ADD_IF_NOT_FOUND && elem->value == VR_OBJ_NULL)) {
        if (elem == nullptr && deflt == VR_OBJ_NULL) {
            if (kind == VR_MAP_LOOKUP_REMOVE_IF_FOUND) {
                vr_raise_type_arg(&vr_type_KeyError, key);
            }
            return vr_const_none;
        }
        if (elem != nullptr) {
            // setdefault of a new key stores the default (None when omitted).
            elem->value = deflt == VR_OBJ_NULL ? vr_const_none : deflt;
            return elem->value;
        }
        return deflt;
    }
    vr_obj_t value = elem->value;
    // The value was read first: the removed slot is cleared so that the table no longer refers to
    // the object.
    if (kind == VR_MAP_LOOKUP_REMOVE_IF_FOUND) {
        elem->value = VR_OBJ_NULL;
    }
    return value;
}

// One entry point for three operations, chosen by value: null deletes, the sentinel loads,
// anything else stores. The fixed check comes after the load branch, so read-only dicts can still
// be read.
static vr_obj_t dict_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    vr_obj_dict_t *self = VR_OBJ_CAST(vr_obj_dict_t, self_in);
    if (value == VR_OBJ_NULL) {
        dict_get_helper(self, index, VR_OBJ_NULL, VR_MAP_LOOKUP_REMOVE_IF_FOUND);
        return vr_const_none;
    }
    if (value == VR_OBJ_SENTINEL) {
        vr_map_elem_t *elem = vr_map_lookup(&self->map, index, VR_MAP_LOOKUP);
        if (elem == nullptr) {
            vr_raise_type_arg(&vr_type_KeyError, index);
        }
        return elem->value;
    }
    vr_ensure_not_fixed(self);
    vr_map_lookup(&self->map, index, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return vr_const_none;
}

// ---- iteration and views ----

static vr_obj_t dict_view_it_iternext(vr_obj_t self_in) {
    vr_obj_dict_view_it_t *self = VR_OBJ_CAST(vr_obj_dict_view_it_t, self_in);
    size_t cur = self->cur;
    vr_map_elem_t *next = dict_iter_next(VR_OBJ_CAST(vr_obj_dict_t, self->dict), &cur);
    self->cur = (uint32_t)cur;
    if (next == nullptr) {
        return VR_OBJ_STOP_ITERATION;
    }
    switch (self->kind) {
        case VR_DICT_VIEW_ITEMS: {
            vr_obj_t items[2] = {next->key, next->value};
            return vr_obj_new_tuple(2, items);
        }
        case VR_DICT_VIEW_KEYS:
            return next->key;
        default:
            return next->value;
    }
}

// The flag makes the iter slot hold the function that yields the next item rather than one that
// makes an iterator.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_dict_view_it, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, dict_view_it_iternext);

// Needs no heap object: the iterator lives in iter_buf, which must not be null, and lasts only as
// long as that buffer. dict must be the native dict, since dict_view_it_iternext casts it.
static vr_obj_t dict_view_getiter_kind(vr_obj_t dict, vr_dict_view_kind_t kind, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_dict_view_it_t *o = (vr_obj_dict_view_it_t *)iter_buf;
    o->base.type = &vr_type_dict_view_it;
    o->kind = kind;
    o->dict = dict;
    o->cur = 0;
    return VR_OBJ_FROM_PTR(o);
}

static vr_obj_t dict_getiter(vr_obj_t self_in, vr_obj_iter_buf_t *iter_buf) {
    return dict_view_getiter_kind(self_in, VR_DICT_VIEW_KEYS, iter_buf);
}

static const qstr dict_view_names[] = {VR_QSTR_dict_items, VR_QSTR_dict_keys, VR_QSTR_dict_values};

static void dict_view_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_obj_dict_view_t *self = VR_OBJ_CAST(vr_obj_dict_view_t, self_in);
    vr_printf(print, "%q([", dict_view_names[self->kind]);
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = dict_view_getiter_kind(self->dict, self->kind, &iter_buf);
    vr_obj_t item;
    bool first = true;
    while ((item = dict_view_it_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        if (!first) {
            vr_print_str(print, ", ");
        }
        first = false;
        vr_obj_print_helper(print, item, PRINT_REPR);
    }
    vr_print_str(print, "])");
}

static vr_obj_t dict_view_getiter(vr_obj_t self_in, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_dict_view_t *self = VR_OBJ_CAST(vr_obj_dict_view_t, self_in);
    return dict_view_getiter_kind(self->dict, self->kind, iter_buf);
}

static vr_obj_t dict_view_unary_op(unsigned op, vr_obj_t self_in) {
    vr_obj_dict_view_t *self = VR_OBJ_CAST(vr_obj_dict_view_t, self_in);
    vr_obj_dict_t *dict = VR_OBJ_CAST(vr_obj_dict_t, self->dict);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(dict->map.used != 0);
        case VR_UNARY_OP_LEN:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)dict->map.used);
        // Only a values view is hashable, by its own address with the low two bits dropped, so
        // 0x1000 gives 0x400. The other kinds report the operation as unsupported.
        case VR_UNARY_OP_HASH:
            if (self->kind == VR_DICT_VIEW_VALUES) {
                return VR_OBJ_NEW_SMALL_INT((vr_int_t)(self_in >> 2));  // identity
            }
            return VR_OBJ_NULL;
        default:
            return VR_OBJ_NULL;
    }
}

static vr_obj_t dict_view_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_dict_view_t *self = VR_OBJ_CAST(vr_obj_dict_view_t, lhs_in);
    if (op != VR_BINARY_OP_CONTAINS || self->kind != VR_DICT_VIEW_KEYS) {
        return VR_OBJ_NULL;
    }
    vr_obj_dict_t *dict = VR_OBJ_CAST(vr_obj_dict_t, self->dict);
    return VR_OBJ_NEW_BOOL(vr_map_lookup(&dict->map, rhs_in, VR_MAP_LOOKUP) != nullptr);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_dict_view, VR_QSTR_dict_view, VR_TYPE_FLAG_NONE,
    print, dict_view_print,
    unary_op, dict_view_unary_op,
    binary_op, dict_view_binary_op,
    iter, dict_view_getiter);

static vr_obj_t dict_view(vr_obj_t self_in, vr_dict_view_kind_t kind) {
    vr_obj_dict_view_t *o = vr_obj_malloc(vr_obj_dict_view_t, &vr_type_dict_view);
    // Stores the unwrapped native dict, which is what lets the view's functions cast self->dict
    // directly.
    o->dict = VR_OBJ_FROM_PTR(dict_of(self_in));
    o->kind = kind;
    return VR_OBJ_FROM_PTR(o);
}

// ---- methods ----

static vr_obj_t dict_clear(vr_obj_t self_in) {
    vr_obj_dict_t *self = dict_of(self_in);
    vr_ensure_not_fixed(self);
    vr_map_clear(&self->map);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static vr_obj_t dict_copy_m(vr_obj_t self_in) {
    return vr_obj_dict_copy(self_in);
}
static VR_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy_m);

// args[0] is the class the method was called on, supplied by the classmethod wrapper below;
// args[1] is the iterable and args[2] the optional value.
static vr_obj_t dict_fromkeys(size_t n_args, const vr_obj_t *args) {
    vr_obj_t iterable = args[1];
    vr_obj_t value = n_args > 2 ? args[2] : vr_const_none;
    if (args[0] != VR_OBJ_FROM_PTR(&vr_type_dict) && args[0] != VR_OBJ_FROM_PTR(&vr_type_ordereddict)) {
        // A subclass gets an instance of itself, filled through its own
        // __setitem__.
        vr_obj_t out = vr_call_function_0(args[0]);
        vr_obj_iter_buf_t iter_buf;
        vr_obj_t iter = vr_getiter(iterable, &iter_buf);
        vr_obj_t next;
        while ((next = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
            vr_obj_subscr(out, next, value);
        }
        return out;
    }
    vr_obj_t len = vr_obj_len_maybe(iterable);
    vr_obj_t self_out = vr_obj_new_dict(len == VR_OBJ_NULL ? 0 : (size_t)VR_OBJ_SMALL_INT_VALUE(len));
    vr_obj_dict_t *self = VR_OBJ_CAST(vr_obj_dict_t, self_out);
    if (args[0] == VR_OBJ_FROM_PTR(&vr_type_ordereddict)) {
        self->base.type = &vr_type_ordereddict;
        self->map.is_ordered = 1;
    }
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(iterable, &iter_buf);
    vr_obj_t next;
    while ((next = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        // Each key gets the same value object, not a copy, so a mutable value such as a list is
        // shared. Repeated keys collapse into one entry: fromkeys([1, 2, 1]) has length 2.
        vr_map_lookup(&self->map, next, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return self_out;
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static const vr_obj_static_class_method_t dict_fromkeys_obj = {
    {&vr_type_classmethod}, VR_ROM_PTR(&dict_fromkeys_fun_obj),
};

static vr_obj_t dict_get(size_t n_args, const vr_obj_t *args) {
    // An omitted default becomes None here; pop and setdefault pass null instead, so that the
    // helper can raise KeyError for the one and store None for the other.
    return dict_get_helper(dict_of(args[0]), args[1], n_args == 3 ? args[2] : vr_const_none, VR_MAP_LOOKUP);
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static vr_obj_t dict_items(vr_obj_t self_in) {
    return dict_view(self_in, VR_DICT_VIEW_ITEMS);
}
static VR_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static vr_obj_t dict_keys(vr_obj_t self_in) {
    return dict_view(self_in, VR_DICT_VIEW_KEYS);
}
static VR_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static vr_obj_t dict_values(vr_obj_t self_in) {
    return dict_view(self_in, VR_DICT_VIEW_VALUES);
}
static VR_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

static vr_obj_t dict_move_to_end(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_key, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_last, VR_ARG_BOOL, {.u_bool = true}},
    };
    // Plain dicts share this method table, so the method is found on them too and has to be
    // refused: the moves below rely on a packed, ordered table.
    if (!vr_obj_is_type(args[0], &vr_type_ordereddict)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be an OrderedDict"), (qstr)VR_QSTR_self);
    }
    vr_arg_val_t vals[2];
    vr_arg_parse_all(n_args - 1, args + 1, kwargs, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vr_obj_dict_t *self = VR_OBJ_CAST(vr_obj_dict_t, args[0]);
    vr_ensure_not_fixed(self);
    vr_map_t *map = &self->map;
    vr_map_elem_t *elem = vr_map_lookup(map, vals[0].u_obj, VR_MAP_LOOKUP);
    if (elem == nullptr) {
        vr_raise_type_arg(&vr_type_KeyError, vals[0].u_obj);
    }
    vr_map_elem_t moved = *elem;
    size_t pos = (size_t)(elem - map->table);
    if (vals[1].u_bool) {
        // Entries after pos move down by one: with used 4 and pos 1, the two entries in slots 2-3
        // go to 1-2 and the saved one goes to slot 3. When pos is already last, the length is 0.
        memmove(&map->table[pos], &map->table[pos + 1], (map->used - pos - 1) * sizeof(vr_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // Entries before pos move up by one: with pos 2, slots 0-1 go to 1-2 and the saved entry
        // takes slot 0. The ranges overlap, hence memmove.
        memmove(&map->table[1], &map->table[0], pos * sizeof(vr_map_elem_t));
        map->table[0] = moved;
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);

static vr_obj_t dict_pop(size_t n_args, const vr_obj_t *args) {
    return dict_get_helper(dict_of(args[0]), args[1], n_args == 3 ? args[2] : VR_OBJ_NULL,
        VR_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static vr_obj_t dict_popitem(vr_obj_t self_in) {
    vr_obj_dict_t *self = dict_of(self_in);
    vr_ensure_not_fixed(self);
    // Past this test at least one slot is filled, so the scan below finds an entry and next isn't
    // null.
    if (self->map.used == 0) {
        vr_raise_msg_varg(&vr_type_KeyError, VR_ERROR_TEXT("popitem(): %q is empty"), (qstr)VR_QSTR_dict);
    }
    vr_map_elem_t *next;
    if (self->map.is_ordered) {
        // An ordered table is packed from slot 0, so its last entry sits at used - 1.
        next = &self->map.table[self->map.used - 1];
    } else {
        // A hashed table keeps no insertion order, so the first filled slot is taken; last-in,
        // first-out holds only for ordered dicts.
        size_t cur = 0;
        next = dict_iter_next(self, &cur);
    }
    vr_obj_t items[2] = {next->key, next->value};
    // The entry is removed by hand rather than through vr_map_lookup, so the slot has to be marked
    // deleted and used lowered together. Key and value were copied to items first because the
    // marking wipes them.
    next->key = VR_OBJ_SENTINEL;
    next->value = VR_OBJ_NULL;
    self->map.used--;
    return vr_obj_new_tuple(2, items);
}
static VR_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static vr_obj_t dict_setdefault(size_t n_args, const vr_obj_t *args) {
    return dict_get_helper(dict_of(args[0]), args[1], n_args == 3 ? args[2] : VR_OBJ_NULL,
        VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

// dict_subscr casts its receiver unchecked, so the three method forms unwrap a subclass instance
// first. The sentinel selects the load.
static vr_obj_t dict_getitem_m(vr_obj_t self_in, vr_obj_t key) {
    return dict_subscr(VR_OBJ_FROM_PTR(dict_of(self_in)), key, VR_OBJ_SENTINEL);
}
static VR_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem_m);

static vr_obj_t dict_setitem_m(vr_obj_t self_in, vr_obj_t key, vr_obj_t value) {
    return dict_subscr(VR_OBJ_FROM_PTR(dict_of(self_in)), key, value);
}
static VR_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem_m);

static vr_obj_t dict_delitem_m(vr_obj_t self_in, vr_obj_t key) {
    return dict_subscr(VR_OBJ_FROM_PTR(dict_of(self_in)), key, VR_OBJ_NULL);
}
static VR_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem_m);

// Both dict and OrderedDict use this table, so a method meant for only one of them must check its
// receiver, as dict_move_to_end does.
static const vr_rom_map_elem_t dict_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_clear), VR_ROM_PTR(&dict_clear_obj)},
    {VR_ROM_QSTR(VR_QSTR_copy), VR_ROM_PTR(&dict_copy_obj)},
    {VR_ROM_QSTR(VR_QSTR_fromkeys), VR_ROM_PTR(&dict_fromkeys_obj)},
    {VR_ROM_QSTR(VR_QSTR_get), VR_ROM_PTR(&dict_get_obj)},
    {VR_ROM_QSTR(VR_QSTR_items), VR_ROM_PTR(&dict_items_obj)},
    {VR_ROM_QSTR(VR_QSTR_keys), VR_ROM_PTR(&dict_keys_obj)},
    {VR_ROM_QSTR(VR_QSTR_move_to_end), VR_ROM_PTR(&dict_move_to_end_obj)},
    {VR_ROM_QSTR(VR_QSTR_pop), VR_ROM_PTR(&dict_pop_obj)},
    {VR_ROM_QSTR(VR_QSTR_popitem), VR_ROM_PTR(&dict_popitem_obj)},
    {VR_ROM_QSTR(VR_QSTR_setdefault), VR_ROM_PTR(&dict_setdefault_obj)},
    {VR_ROM_QSTR(VR_QSTR_update), VR_ROM_PTR(&dict_update_obj)},
    {VR_ROM_QSTR(VR_QSTR_values), VR_ROM_PTR(&dict_values_obj)},
    {VR_ROM_QSTR(VR_QSTR___getitem__), VR_ROM_PTR(&dict_getitem_obj)},
    {VR_ROM_QSTR(VR_QSTR___setitem__), VR_ROM_PTR(&dict_setitem_obj)},
    {VR_ROM_QSTR(VR_QSTR___delitem__), VR_ROM_PTR(&dict_delitem_obj)},
};
VR_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_dict, VR_QSTR_dict, VR_TYPE_FLAG_PRINTS_JSON,
    make_new, dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    iter, dict_getiter,
    locals_dict, &dict_locals_dict);

// The slots match those of vr_type_dict; what makes an instance ordered is map.is_ordered, so code
// that creates one must set both the type and that flag, as dict_make_new and dict_fromkeys do.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_ordereddict, VR_QSTR_OrderedDict, VR_TYPE_FLAG_PRINTS_JSON,
    make_new, dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    iter, dict_getiter,
    parent, &vr_type_dict,
    locals_dict, &dict_locals_dict);
