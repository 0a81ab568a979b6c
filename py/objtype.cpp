// User classes: the class builder, the type objects made at run time, their
// instances with special-method dispatch, `type` itself, super, staticmethod,
// classmethod and the subclass tests.
#include "py/objtype.h"

#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"

// Native base not made yet: what subobj[0] holds until super().__init__() or
// the end of instance creation builds the native object.
static const vr_obj_type_t native_placeholder_type = {
    {&vr_type_type}, VR_TYPE_FLAG_NONE, VR_QSTR_object, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {},
};
static const vr_obj_base_t native_placeholder_obj = {&native_placeholder_type};
#define NATIVE_PLACEHOLDER (VR_OBJ_FROM_PTR(&native_placeholder_obj))

// The parent slot holds nothing, one type, or a tuple of types.
static const void *type_parent(const vr_obj_type_t *type) {
    return VR_OBJ_TYPE_HAS_SLOT(type, parent) ? (const void *)type->slots[type->slot_index_parent - 1] : nullptr;
}
static bool parent_is_tuple(const void *parent) {
    return ((const vr_obj_base_t *)parent)->type == &vr_type_tuple;
}

// ---------------------------------------------------------------------------
// Native bases.

// The native type a class derives from (not `object`), or null. Class creation
// made sure there is at most one.
static const vr_obj_type_t *find_native_base(const vr_obj_type_t *type) {
    for (;;) {
        if (!vr_obj_is_instance_type(type)) {
            return type == &vr_type_object ? nullptr : type;
        }
        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return nullptr;
        }
        if (!parent_is_tuple(parent)) {
            type = (const vr_obj_type_t *)parent;
            continue;
        }
        const vr_obj_tuple_t *bases = (const vr_obj_tuple_t *)parent;
        for (size_t i = 0; i < bases->len; ++i) {
            const vr_obj_type_t *found = find_native_base(VR_OBJ_CAST(const vr_obj_type_t, bases->items[i]));
            if (found != nullptr) {
                return found;
            }
        }
        return nullptr;
    }
}

// Layout check at class creation: all native types reached through the bases
// must be the same one, since an instance holds one native object.
static void check_native_bases(const vr_obj_type_t *type, const vr_obj_type_t **found) {
    vr_stack_check();
    if (!vr_obj_is_instance_type(type)) {
        if (type == &vr_type_object) {
            return;
        }
        if (*found != nullptr && *found != type) {
            vr_raise_TypeError(VR_ERROR_TEXT("multiple bases have instance lay-out conflict"));
        }
        *found = type;
        return;
    }
    const void *parent = type_parent(type);
    if (parent == nullptr) {
        return;
    }
    if (!parent_is_tuple(parent)) {
        check_native_bases((const vr_obj_type_t *)parent, found);
        return;
    }
    const vr_obj_tuple_t *bases = (const vr_obj_tuple_t *)parent;
    for (size_t i = 0; i < bases->len; ++i) {
        check_native_bases(VR_OBJ_CAST(const vr_obj_type_t, bases->items[i]), found);
    }
}

void vr_obj_assert_native_inited(vr_obj_t native) {
    if (native == NATIVE_PLACEHOLDER) {
        vr_raise_NotImplementedError(VR_ERROR_TEXT("native base class not initialised; call super().__init__()"));
    }
}

// The native object of an instance whose class derives from a native type.
static vr_obj_t instance_native(vr_obj_instance_t *self) {
    vr_obj_t native = self->subobj[0];
    vr_obj_assert_native_inited(native);
    return native;
}

vr_obj_t vr_obj_cast_to_native_base(vr_obj_t obj, vr_const_obj_t native_type) {
    const vr_obj_type_t *type = vr_obj_get_type(obj);
    if (VR_OBJ_FROM_PTR(type) == native_type) {
        return obj;
    }
    if (vr_obj_is_instance_type(type) && vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(type), native_type)
        && find_native_base(type) != nullptr) {
        return VR_OBJ_CAST(vr_obj_instance_t, obj)->subobj[0];
    }
    return VR_OBJ_NULL;
}

// A plain instance of cls. An exception class's native part is made from the
// n_args positional arguments at once (args may be null when there are none).
static vr_obj_instance_t *new_instance_with_args(const vr_obj_type_t *cls, const vr_obj_type_t **native_base,
    size_t n_args, const vr_obj_t *args) {
    *native_base = find_native_base(cls);
    size_t n_subobj = *native_base != nullptr ? 1 : 0;
    size_t n_bytes = offsetof(vr_obj_instance_t, subobj) + sizeof(vr_obj_t) * n_subobj;
    vr_obj_instance_t *o = (cls->flags & VR_TYPE_FLAG_HAS_FINALISER)
        ? (vr_obj_instance_t *)vr_obj_malloc_with_finaliser_helper(n_bytes, cls)
        : (vr_obj_instance_t *)vr_obj_malloc_helper(n_bytes, cls);
    // What vr_map_init(&o->members, 0) makes: an empty hashed map of names
    // with no table yet (the first member brings the first table).
    o->members.all_keys_are_qstrs = 1;
    o->members.is_fixed = 0;
    o->members.is_ordered = 0;
    o->members.used = 0;
    o->members.alloc = 0;
    o->members.table = nullptr;
    if (n_subobj != 0) {
        o->subobj[0] = NATIVE_PLACEHOLDER;
        if (vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(*native_base), VR_OBJ_FROM_PTR(&vr_type_BaseException))) {
            // Raising and traceback code reads an exception's native part
            // directly (`raise self` inside __init__), so an exception starts
            // with a real one.
            o->subobj[0] = VR_OBJ_TYPE_GET_SLOT(*native_base, make_new)(*native_base, n_args, 0, args);
        }
    }
    return o;
}

vr_obj_instance_t *vr_obj_new_instance(const vr_obj_type_t *cls, const vr_obj_type_t **native_base) {
    return new_instance_with_args(cls, native_base, 0, nullptr);
}

// ---------------------------------------------------------------------------
// Class lookup: depth first, left to right, each base completely before the
// next; `object` is not searched as a base.

static bool native_has_slot_at(const vr_obj_type_t *type, size_t slot_offset) {
    if (((const uint8_t *)type)[slot_offset] != 0) {
        return true;
    }
    // A stream type iterates through its protocol without an iter slot.
    return slot_offset == VR_OBJ_TYPE_OFFSETOF_SLOT(iter)
        && (type->flags & VR_TYPE_FLAG_ITER_MASK) == VR_TYPE_FLAG_ITER_IS_STREAM;
}

void vr_obj_class_lookup(vr_class_lookup_data_t *lookup, const vr_obj_type_t *type) {
    for (;;) {
        if (lookup->slot_offset != 0 && vr_obj_is_native_type(type) && native_has_slot_at(type, lookup->slot_offset)) {
            lookup->dest[0] = VR_OBJ_SENTINEL;
            return;
        }

        if (VR_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            vr_map_t *locals_map = &VR_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            vr_map_elem_t *elem = vr_namespace_lookup_name(locals_map, lookup->attr);
            if (elem != nullptr) {
                if (lookup->is_type) {
                    // A class member seen from the class: unbound, with class
                    // methods bound to the class the lookup started from.
                    const vr_obj_type_t *org_type = (const vr_obj_type_t *)lookup->obj;
                    vr_convert_member_lookup(VR_OBJ_NULL, org_type, elem->value, lookup->dest);
                } else if (vr_obj_is_type(elem->value, &vr_type_property)) {
                    // The caller runs the getter (or setter) with the instance.
                    lookup->dest[0] = elem->value;
                } else {
                    // A method of a native base binds the native object, whose
                    // record that method knows; anything else binds the instance
                    // (a class method then sees the instance's own class).
                    vr_obj_t self = VR_OBJ_FROM_PTR(lookup->obj);
                    if (lookup->obj != nullptr && vr_obj_is_native_type(type) && type != &vr_type_object
                        && !vr_obj_is_type(elem->value, &vr_type_classmethod)) {
                        self = lookup->obj->subobj[0];
                        // Native code must never see the placeholder as its record.
                        vr_obj_assert_native_inited(self);
                    }
                    vr_convert_member_lookup(lookup->obj == nullptr ? VR_OBJ_NULL : self, type, elem->value, lookup->dest);
                }
                return;
            }
        }

        // Attributes a native base answers through its attr slot live on the
        // native object. Its lookup also covers the native parents, which are
        // all that is left above a native type.
        if (lookup->obj != nullptr && !lookup->is_type && vr_obj_is_native_type(type) && type != &vr_type_object) {
            vr_obj_t native = lookup->obj->subobj[0];
            if (native != NATIVE_PLACEHOLDER) {
                vr_load_method_maybe(native, lookup->attr, lookup->dest);
                return;
            }
        }

        const void *parent = type_parent(type);
        if (parent == nullptr) {
            return;
        }
        if (parent_is_tuple(parent)) {
            // Only several bases recurse (one base continues this loop), so
            // only they can nest deeply enough to need the depth check.
            vr_call_depth_check();
            const vr_obj_tuple_t *bases = (const vr_obj_tuple_t *)parent;
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                const vr_obj_type_t *base = VR_OBJ_CAST(const vr_obj_type_t, bases->items[i]);
                if (base == &vr_type_object) {
                    continue;
                }
                vr_obj_class_lookup(lookup, base);
                if (lookup->dest[0] != VR_OBJ_NULL) {
                    return;
                }
            }
            // The last base continues this loop instead of recursing.
            type = VR_OBJ_CAST(const vr_obj_type_t, bases->items[bases->len - 1]);
        } else {
            type = (const vr_obj_type_t *)parent;
        }
        if (type == &vr_type_object) {
            return;
        }
    }
}

// Lookup on an instance's class, optionally letting a native base answer for
// the slot at slot_offset (dest[0] then holds VR_OBJ_SENTINEL).
static void instance_lookup(vr_obj_instance_t *self, qstr attr, size_t slot_offset, vr_obj_t *dest) {
    dest[0] = VR_OBJ_NULL;
    dest[1] = VR_OBJ_NULL;
    vr_class_lookup_data_t lookup = {self, attr, slot_offset, dest, false};
    vr_obj_class_lookup(&lookup, self->base.type);
}

// Call a (member, self) pair as found by a lookup.
static vr_obj_t call_member(const vr_obj_t *member, size_t n_args, const vr_obj_t *args) {
    if (member[1] != VR_OBJ_NULL) {
        return vr_call_method_self_n_kw(member[0], member[1], n_args, 0, args);
    }
    return vr_call_function_n_kw(member[0], n_args, 0, args);
}

static bool has_method_protected(vr_obj_t obj, qstr attr) {
    vr_obj_t dest[2];
    vr_load_method_protected(obj, attr, dest, true);
    return dest[0] != VR_OBJ_NULL;
}

// A property, or an object implementing the descriptor protocol.
static bool is_special_accessor(vr_obj_t value) {
    if (vr_obj_is_type(value, &vr_type_property)) {
        return true;
    }
    if (!VR_OBJ_IS_OBJ(value) || value == VR_OBJ_NULL) {
        return false;
    }
    return has_method_protected(value, VR_QSTR___get__) || has_method_protected(value, VR_QSTR___set__)
        || has_method_protected(value, VR_QSTR___delete__);
}

// ---------------------------------------------------------------------------
// Instance slots.

static void instance_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    vr_obj_instance_t *self = VR_OBJ_CAST(vr_obj_instance_t, self_in);
    unsigned base_kind = kind & ~(unsigned)PRINT_EXC_SUBCLASS;
    vr_obj_t member[2];
    qstr meth = (base_kind == PRINT_STR || base_kind == PRINT_EXC) ? VR_QSTR___str__ : VR_QSTR___repr__;
    instance_lookup(self, meth, VR_OBJ_TYPE_OFFSETOF_SLOT(print), member);
    if (member[0] == VR_OBJ_NULL && meth == VR_QSTR___str__) {
        instance_lookup(self, VR_QSTR___repr__, VR_OBJ_TYPE_OFFSETOF_SLOT(print), member);
    }
    if (member[0] == VR_OBJ_SENTINEL) {
        vr_obj_t native = instance_native(self);
        if (vr_obj_is_native_exception_instance(native)) {
            // An exception subclass shows its own class name, then the
            // message of the native exception.
            if (base_kind != PRINT_STR) {
                vr_print_str(print, qstr_str(self->base.type->name));
            }
            vr_obj_print_helper(print, native, base_kind | PRINT_EXC_SUBCLASS);
        } else {
            vr_obj_print_helper(print, native, base_kind);
        }
        return;
    }
    if (member[0] != VR_OBJ_NULL) {
        vr_obj_t r = call_member(member, 0, nullptr);
        if (base_kind == PRINT_EXC) {
            // A traceback line: the class name, then what __str__ says.
            vr_print_str(print, qstr_str(self->base.type->name));
            if (!vr_obj_is_str(r) || vr_obj_is_true(r)) {
                vr_print_str(print, ": ");
                vr_obj_print_helper(print, r, PRINT_STR);
            }
            return;
        }
        if (!vr_obj_is_str(r)) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("%q returned non-string (type %s)"), meth, vr_obj_get_type_str(r));
        }
        vr_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    vr_printf(print, "<%q object at %p>", (qstr)self->base.type->name, VR_OBJ_TO_PTR(self_in));
}

static const uint16_t unary_op_method_name[VR_UNARY_OP_NUM_RUNTIME] = {
    VR_QSTR___pos__, VR_QSTR___neg__, VR_QSTR___invert__, VR_QSTRnull, VR_QSTR___bool__, VR_QSTR___len__,
    VR_QSTR___hash__, VR_QSTR___abs__, VR_QSTR___int__, VR_QSTR___float__, VR_QSTR___complex__, VR_QSTRnull,
};

qstr vr_unary_op_method_name(unsigned op) {
    return op < VR_ARRAY_SIZE(unary_op_method_name) ? (qstr)unary_op_method_name[op] : (qstr)VR_QSTRnull;
}

static vr_obj_t instance_unary_op(unsigned op, vr_obj_t self_in) {
    vr_obj_instance_t *self = VR_OBJ_CAST(vr_obj_instance_t, self_in);
    qstr name = vr_unary_op_method_name(op);
    if (name == VR_QSTRnull) {
        return VR_OBJ_NULL;
    }
    vr_obj_t member[2];
    instance_lookup(self, name, VR_OBJ_TYPE_OFFSETOF_SLOT(unary_op), member);
    if (member[0] == VR_OBJ_NULL && op == VR_UNARY_OP_BOOL) {
        // Truth falls back to the length.
        instance_lookup(self, VR_QSTR___len__, VR_OBJ_TYPE_OFFSETOF_SLOT(unary_op), member);
        if (member[0] != VR_OBJ_NULL && member[0] != VR_OBJ_SENTINEL) {
            vr_obj_t len = call_member(member, 0, nullptr);
            return VR_OBJ_NEW_BOOL(vr_obj_get_int(len) != 0);
        }
    }
    if (member[0] == VR_OBJ_SENTINEL) {
        vr_obj_t native = instance_native(self);
        // Conversions of a native number: the generic converters read ints
        // and floats directly rather than through their unary slots.
        if (op == VR_UNARY_OP_INT_MAYBE && (vr_obj_is_int(native) || vr_obj_is_bool(native))) {
            return native;
        }
        if (op == VR_UNARY_OP_INT_MAYBE && vr_obj_is_float(native)) {
            return vr_obj_new_int_from_float(vr_obj_float_get(native));
        }
        if (op == VR_UNARY_OP_FLOAT_MAYBE) {
            vr_float_t f;
            return vr_obj_get_float_maybe(native, &f) ? vr_obj_new_float(f) : VR_OBJ_NULL;
        }
        return vr_unary_op((vr_unary_op_t)op, native);
    }
    if (member[0] == vr_const_none && op == VR_UNARY_OP_HASH) {
        // `__hash__ = None` declares the instances unhashable.
        return VR_OBJ_NULL;
    }
    if (member[0] != VR_OBJ_NULL) {
        vr_obj_t val = call_member(member, 0, nullptr);
        switch (op) {
            case VR_UNARY_OP_HASH:
                return VR_OBJ_NEW_SMALL_INT(vr_obj_get_int_truncated(val));
            case VR_UNARY_OP_INT_MAYBE:
                if (!vr_obj_is_int(val) && !vr_obj_is_bool(val)) {
                    vr_raise_TypeError_varg(VR_ERROR_TEXT("__int__ returned non-int (type %s)"), vr_obj_get_type_str(val));
                }
                return val;
            case VR_UNARY_OP_BOOL:
                if (!vr_obj_is_bool(val)) {
                    vr_raise_TypeError_varg(VR_ERROR_TEXT("__bool__ should return bool, returned %s"), vr_obj_get_type_str(val));
                }
                return val;
            case VR_UNARY_OP_LEN: {
                vr_int_t len = vr_obj_get_int(val);
                if (len < 0) {
                    vr_raise_ValueError(VR_ERROR_TEXT("__len__() should return >= 0"));
                }
                return VR_OBJ_NEW_SMALL_INT(len);
            }
            default:
                return val;
        }
    }
    if (op == VR_UNARY_OP_HASH) {
        // Defining __eq__ without __hash__ makes instances unhashable;
        // otherwise they hash by identity.
        vr_obj_t eq[2];
        instance_lookup(self, VR_QSTR___eq__, 0, eq);
        if (eq[0] != VR_OBJ_NULL) {
            return VR_OBJ_NULL;
        }
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)((vr_uint_t)self_in >> 2));
    }
    return VR_OBJ_NULL;
}

static const uint16_t binary_op_method_name[] = {
    VR_QSTR___lt__, VR_QSTR___gt__, VR_QSTR___eq__, VR_QSTR___le__, VR_QSTR___ge__, VR_QSTR___ne__,
    VR_QSTRnull,  // in (the runtime turns it into contains)
    VR_QSTRnull,  // is
    VR_QSTRnull,  // exception match
    // In-place forms: only add and subtract have their own methods; the others
    // are retried as the plain form.
    VR_QSTRnull, VR_QSTRnull, VR_QSTRnull, VR_QSTRnull, VR_QSTRnull, VR_QSTR___iadd__, VR_QSTR___isub__,
    VR_QSTRnull, VR_QSTRnull, VR_QSTRnull, VR_QSTRnull, VR_QSTRnull, VR_QSTRnull,
    VR_QSTR___or__, VR_QSTR___xor__, VR_QSTR___and__, VR_QSTR___lshift__, VR_QSTR___rshift__, VR_QSTR___add__,
    VR_QSTR___sub__, VR_QSTR___mul__, VR_QSTR___matmul__, VR_QSTR___floordiv__, VR_QSTR___truediv__,
    VR_QSTR___mod__, VR_QSTR___pow__, VR_QSTR___divmod__, VR_QSTR___contains__,
    VR_QSTR___ror__, VR_QSTR___rxor__, VR_QSTR___rand__, VR_QSTR___rlshift__, VR_QSTR___rrshift__,
    VR_QSTR___radd__, VR_QSTR___rsub__, VR_QSTR___rmul__, VR_QSTR___rmatmul__, VR_QSTR___rfloordiv__,
    VR_QSTR___rtruediv__, VR_QSTR___rmod__, VR_QSTR___rpow__,
    VR_QSTRnull,  // not in
    VR_QSTRnull,  // is not
};
static_assert(VR_ARRAY_SIZE(binary_op_method_name) == VR_BINARY_OP_IS_NOT + 1);

qstr vr_binary_op_method_name(unsigned op) {
    return op < VR_ARRAY_SIZE(binary_op_method_name) ? (qstr)binary_op_method_name[op] : (qstr)VR_QSTRnull;
}

static vr_obj_t instance_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_instance_t *lhs = VR_OBJ_CAST(vr_obj_instance_t, lhs_in);
    qstr name = vr_binary_op_method_name(op);
    if (name == VR_QSTRnull) {
        return VR_OBJ_NULL;
    }
    vr_obj_t member[2];
    instance_lookup(lhs, name, VR_OBJ_TYPE_OFFSETOF_SLOT(binary_op), member);
    if (member[0] == VR_OBJ_SENTINEL) {
        // Ask the native type's handler directly, so that "unsupported" comes
        // back to the dispatcher, which then tries the reflected form.
        vr_obj_t native = instance_native(lhs);
        const vr_obj_type_t *native_type = vr_obj_get_type(native);
        // The other operand may derive from the same native type; the native
        // handler knows only its own records.
        vr_obj_t other = rhs_in;
        vr_obj_t other_native = vr_obj_cast_to_native_base(rhs_in, VR_OBJ_FROM_PTR(native_type));
        if (other_native != VR_OBJ_NULL && other_native != NATIVE_PLACEHOLDER) {
            other = other_native;
        }
        if (op >= VR_BINARY_OP_REVERSE_OR && op <= VR_BINARY_OP_REVERSE_POWER) {
            // Native handlers answer the plain forms: compute other OP native.
            return vr_binary_op((vr_binary_op_t)(op - (VR_BINARY_OP_REVERSE_OR - VR_BINARY_OP_OR)), other, native);
        }
        vr_obj_t res = VR_OBJ_TYPE_GET_SLOT(native_type, binary_op)(op, native, other);
        // An in-place operation that changed a mutable native object answers
        // with that object; the name must stay bound to the instance.
        bool in_place = op >= VR_BINARY_OP_INPLACE_OR && op <= VR_BINARY_OP_INPLACE_POWER;
        return in_place && res == native && VR_OBJ_IS_OBJ(native) ? lhs_in : res;
    }
    if (member[0] == VR_OBJ_NULL) {
        return VR_OBJ_NULL;
    }
    vr_obj_t res = call_member(member, 1, &rhs_in);
    if (res == vr_const_notimplemented) {
        return VR_OBJ_NULL;
    }
    if (op == VR_BINARY_OP_CONTAINS) {
        return VR_OBJ_NEW_BOOL(vr_obj_is_true(res));
    }
    return res;
}

void vr_obj_instance_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    vr_obj_instance_t *self = VR_OBJ_CAST(vr_obj_instance_t, self_in);
    const vr_obj_type_t *type = self->base.type;

    if (dest[0] == VR_OBJ_NULL) {
        // Load.
        vr_map_elem_t *elem = vr_map_lookup_name(&self->members, attr);
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        if (attr == VR_QSTR___dict__) {
            // A snapshot: changing it cannot change the instance.
            vr_obj_t d = vr_obj_new_dict(self->members.used);
            for (size_t i = 0; i < self->members.alloc; ++i) {
                if (VR_MAP_SLOT_IS_FILLED(&self->members, i)) {
                    vr_obj_dict_store(d, self->members.table[i].key, self->members.table[i].value);
                }
            }
            vr_obj_dict_get_map(d)->is_fixed = 1;
            dest[0] = d;
            return;
        }
        instance_lookup(self, attr, 0, dest);
        if (dest[0] != VR_OBJ_NULL) {
            if (type->flags & VR_TYPE_FLAG_HAS_PROPERTIES) {
                vr_obj_t member = dest[0];
                if (vr_obj_is_type(member, &vr_type_property)) {
                    vr_obj_t getter = vr_obj_property_get(member)[0];
                    if (getter == vr_const_none) {
                        vr_raise_AttributeError(VR_ERROR_TEXT("unreadable attribute"));
                    }
                    dest[0] = vr_call_function_1(getter, self_in);
                    dest[1] = VR_OBJ_NULL;
                    return;
                }
                if (dest[1] == VR_OBJ_NULL && VR_OBJ_IS_OBJ(member)) {
                    vr_obj_t get[4];
                    vr_load_method_maybe(member, VR_QSTR___get__, get);
                    if (get[0] != VR_OBJ_NULL) {
                        get[2] = self_in;
                        get[3] = VR_OBJ_FROM_PTR(type);
                        dest[0] = vr_call_method_n_kw(2, 0, get);
                    }
                }
            }
            return;
        }
        // __getattr__ is for ordinary names only: never for itself or for the
        // descriptor protocol, whose absence is probed routinely.
        if (attr == VR_QSTR___getattr__ || attr == VR_QSTR___delete__ || attr == VR_QSTR___get__
            || attr == VR_QSTR___set__ || attr == VR_QSTR___set_name__) {
            return;
        }
        vr_obj_t getattr[3];
        instance_lookup(self, VR_QSTR___getattr__, 0, getattr);
        if (getattr[0] != VR_OBJ_NULL) {
            vr_obj_t name = VR_OBJ_NEW_QSTR(attr);
            dest[0] = call_member(getattr, 1, &name);
            dest[1] = VR_OBJ_NULL;
        }
        return;
    }

    // Store (dest[1] is the value) or delete (dest[1] is null).
    bool is_delete = dest[1] == VR_OBJ_NULL;
    if (type->flags & VR_TYPE_FLAG_HAS_PROPERTIES) {
        vr_obj_t member[4];
        instance_lookup(self, attr, 0, member);
        if (member[0] != VR_OBJ_NULL && vr_obj_is_type(member[0], &vr_type_property)) {
            vr_obj_t fn = vr_obj_property_get(member[0])[is_delete ? 2 : 1];
            if (fn == vr_const_none) {
                return;  // read-only property: the store fails
            }
            if (is_delete) {
                vr_call_function_1(fn, self_in);
            } else {
                vr_call_function_2(fn, self_in, dest[1]);
            }
            dest[0] = VR_OBJ_NULL;
            return;
        }
        if (member[0] != VR_OBJ_NULL && member[1] == VR_OBJ_NULL && VR_OBJ_IS_OBJ(member[0])) {
            vr_obj_t obj = member[0];
            vr_load_method_maybe(obj, is_delete ? VR_QSTR___delete__ : VR_QSTR___set__, member);
            if (member[0] != VR_OBJ_NULL) {
                member[2] = self_in;
                if (is_delete) {
                    vr_call_method_n_kw(1, 0, member);
                } else {
                    member[3] = dest[1];
                    vr_call_method_n_kw(2, 0, member);
                }
                dest[0] = VR_OBJ_NULL;
                return;
            }
        }
    }
    if (is_delete) {
        if (vr_map_lookup(&self->members, VR_OBJ_NEW_QSTR(attr), VR_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = VR_OBJ_NULL;
        }
        return;
    }
    // Rebinding an attribute the instance has needs no insertion.
    vr_map_elem_t *elem = self->members.is_ordered ? nullptr : vr_map_name_hinted_slot(&self->members, attr);
    if (elem == nullptr) {
        elem = vr_map_lookup(&self->members, VR_OBJ_NEW_QSTR(attr), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    elem->value = dest[1];
    dest[0] = VR_OBJ_NULL;
}

// subscr convention: value VR_OBJ_SENTINEL loads, VR_OBJ_NULL deletes.
static vr_obj_t instance_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    vr_obj_instance_t *self = VR_OBJ_CAST(vr_obj_instance_t, self_in);
    vr_obj_t member[2];
    size_t offset = VR_OBJ_TYPE_OFFSETOF_SLOT(subscr);
    qstr name = value == VR_OBJ_SENTINEL ? VR_QSTR___getitem__
        : value == VR_OBJ_NULL ? VR_QSTR___delitem__ : VR_QSTR___setitem__;
    instance_lookup(self, name, offset, member);
    if (member[0] == VR_OBJ_SENTINEL) {
        // The native handler works on its own record, not on the instance.
        return vr_obj_subscr(instance_native(self), index, value);
    }
    if (member[0] == VR_OBJ_NULL) {
        return VR_OBJ_NULL;
    }
    if (value == VR_OBJ_SENTINEL) {
        return call_member(member, 1, &index);
    }
    if (value == VR_OBJ_NULL) {
        call_member(member, 1, &index);
    } else {
        vr_obj_t args[2] = {index, value};
        call_member(member, 2, args);
    }
    return vr_const_none;
}

vr_obj_t vr_obj_instance_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_obj_instance_t *self = VR_OBJ_CAST(vr_obj_instance_t, self_in);
    vr_obj_t member[2];
    instance_lookup(self, VR_QSTR___call__, VR_OBJ_TYPE_OFFSETOF_SLOT(call), member);
    if (member[0] == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object isn't callable"), vr_obj_get_type_str(self_in));
    }
    if (member[0] == VR_OBJ_SENTINEL) {
        return vr_call_function_n_kw(instance_native(self), n_args, n_kw, args);
    }
    if (member[1] != VR_OBJ_NULL) {
        return vr_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
    }
    return vr_call_function_n_kw(member[0], n_args, n_kw, args);
}

bool vr_obj_instance_is_callable(vr_obj_t self_in) {
    vr_obj_t member[2];
    instance_lookup(VR_OBJ_CAST(vr_obj_instance_t, self_in), VR_QSTR___call__, VR_OBJ_TYPE_OFFSETOF_SLOT(call), member);
    return member[0] != VR_OBJ_NULL;
}

vr_obj_t vr_obj_instance_getiter(vr_obj_t self_in, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_instance_t *self = VR_OBJ_CAST(vr_obj_instance_t, self_in);
    vr_obj_t member[2];
    instance_lookup(self, VR_QSTR___iter__, VR_OBJ_TYPE_OFFSETOF_SLOT(iter), member);
    if (member[0] == VR_OBJ_NULL) {
        return VR_OBJ_NULL;  // the runtime may still iterate through __getitem__
    }
    if (member[0] == VR_OBJ_SENTINEL) {
        return vr_getiter(instance_native(self), iter_buf);
    }
    return call_member(member, 0, nullptr);
}

static int instance_get_buffer(vr_obj_t self_in, vr_buffer_info_t *bufinfo, unsigned flags) {
    // Only a native base can offer a buffer.
    vr_obj_instance_t *self = VR_OBJ_CAST(vr_obj_instance_t, self_in);
    const vr_obj_type_t *native_base = find_native_base(self->base.type);
    if (native_base == nullptr || !VR_OBJ_TYPE_HAS_SLOT(native_base, buffer) || self->subobj[0] == NATIVE_PLACEHOLDER) {
        return 1;
    }
    return vr_get_buffer(self->subobj[0], bufinfo, flags) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Instance creation.

// A bound `super().__init__` of a native base: builds the native object from
// the call's arguments (keywords included) into the instance.
static vr_obj_t native_base_init_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)self_in;
    if (n_args < 1 || !vr_obj_is_instance_type(vr_obj_get_type(args[0]))) {
        vr_raise_TypeError(VR_ERROR_TEXT("__init__() requires an instance"));
    }
    vr_obj_instance_t *obj = VR_OBJ_CAST(vr_obj_instance_t, args[0]);
    const vr_obj_type_t *native_base = find_native_base(obj->base.type);
    if (native_base == nullptr) {
        return vr_const_none;
    }
    obj->subobj[0] = VR_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args + 1);
    return vr_const_none;
}
static VR_DEFINE_CONST_OBJ_TYPE(native_base_init_type, VR_QSTR_function, VR_TYPE_FLAG_NONE,
    call, native_base_init_call);
static const vr_obj_base_t native_base_init_obj = {&native_base_init_type};

// `super().__new__` of a native base, called as (cls, *args): a new instance of
// cls whose native part is made from the arguments, the way a __new__ of an
// immutable base (int, str, tuple) builds the value.
static vr_obj_t native_base_new_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)self_in;
    if (n_args < 1 || !vr_obj_is_type(args[0], &vr_type_type)
        || !vr_obj_is_instance_type(VR_OBJ_CAST(vr_obj_type_t, args[0]))) {
        vr_raise_TypeError(VR_ERROR_TEXT("__new__() requires a user class"));
    }
    const vr_obj_type_t *native_base;
    vr_obj_instance_t *o = vr_obj_new_instance(VR_OBJ_CAST(vr_obj_type_t, args[0]), &native_base);
    if (native_base != nullptr) {
        o->subobj[0] = VR_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args + 1);
    }
    return VR_OBJ_FROM_PTR(o);
}
static VR_DEFINE_CONST_OBJ_TYPE(native_base_new_type, VR_QSTR_function, VR_TYPE_FLAG_NONE,
    call, native_base_new_call);
static const vr_obj_base_t native_base_new_obj = {&native_base_new_type};

vr_obj_t vr_obj_instance_make_new(const vr_obj_type_t *self, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_obj_t fn[2] = {VR_OBJ_NULL, VR_OBJ_NULL};
    vr_class_lookup_data_t lookup = {nullptr, VR_QSTR___new__, VR_OBJ_TYPE_OFFSETOF_SLOT(make_new), fn, false};
    vr_obj_class_lookup(&lookup, self);

    vr_obj_t new_obj;
    const vr_obj_type_t *native_base = nullptr;
    if (fn[0] == VR_OBJ_NULL || fn[0] == VR_OBJ_SENTINEL) {
        // An exception class: its native part carries the positional
        // arguments from the start, as the exception's args.
        new_obj = VR_OBJ_FROM_PTR(new_instance_with_args(self, &native_base, n_args, args));
    } else {
        // A Python __new__: called with the class in front of the arguments;
        // an object of another class is returned without running __init__.
        new_obj = vr_call_method_self_n_kw(fn[0], VR_OBJ_FROM_PTR(self), n_args, n_kw, args);
        if (vr_obj_type_of(new_obj) != self) {
            return new_obj;
        }
        native_base = find_native_base(self);
    }
    vr_obj_instance_t *o = VR_OBJ_CAST(vr_obj_instance_t, new_obj);

    // __init__ may call super().__init__() to build the native part itself.
    // A native base reached first answers with the sentinel: its initialiser
    // is the make-new below, never a method bound to the placeholder.
    fn[0] = fn[1] = VR_OBJ_NULL;
    lookup.obj = o;
    lookup.attr = VR_QSTR___init__;
    lookup.slot_offset = VR_OBJ_TYPE_OFFSETOF_SLOT(make_new);
    vr_obj_class_lookup(&lookup, self);
    if (fn[0] != VR_OBJ_NULL && fn[0] != VR_OBJ_SENTINEL) {
        vr_obj_t init_ret;
        if (fn[1] != VR_OBJ_NULL) {
            init_ret = vr_call_method_self_n_kw(fn[0], fn[1], n_args, n_kw, args);
        } else {
            init_ret = vr_call_function_n_kw(fn[0], n_args, n_kw, args);
        }
        if (init_ret != vr_const_none) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("__init__() should return None, not '%s'"),
                vr_obj_get_type_str(init_ret));
        }
    }

    // The native part was not made by __init__: make it from the same arguments.
    if (native_base != nullptr && o->subobj[0] == NATIVE_PLACEHOLDER) {
        o->subobj[0] = VR_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return new_obj;
}

// ---------------------------------------------------------------------------
// `type`.

static void type_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    const vr_obj_type_t *self = VR_OBJ_CAST(const vr_obj_type_t, self_in);
    vr_printf(print, "<class '%q'>", (qstr)self->name);
}

static vr_obj_t type_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        vr_raise_TypeError(VR_ERROR_TEXT("type() takes no keyword arguments"));
    }
    switch (n_args) {
        case 1:
            return VR_OBJ_FROM_PTR(vr_obj_get_type(args[0]));
        case 3:
            if (!vr_obj_is_str(args[0])) {
                vr_raise_TypeError(VR_ERROR_TEXT("type() argument 1 must be str"));
            }
            if (!vr_obj_is_type(args[1], &vr_type_tuple)) {
                vr_raise_TypeError(VR_ERROR_TEXT("type() argument 2 must be tuple"));
            }
            if (!vr_obj_is_dict_or_ordereddict(args[2])) {
                vr_raise_TypeError(VR_ERROR_TEXT("type() argument 3 must be dict"));
            }
            return vr_obj_new_type(vr_obj_str_get_qstr(args[0]), args[1], args[2]);
        default:
            vr_raise_TypeError(VR_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

// Calling a class makes an instance through its make-new slot.
static vr_obj_t type_call(vr_obj_t self_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    const vr_obj_type_t *self = VR_OBJ_CAST(const vr_obj_type_t, self_in);
    if (!VR_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    return VR_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

static void type_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    vr_obj_type_t *self = VR_OBJ_CAST(vr_obj_type_t, self_in);

    if (dest[0] == VR_OBJ_NULL) {
        if (attr == VR_QSTR___name__) {
            dest[0] = VR_OBJ_NEW_QSTR(self->name);
            return;
        }
        if (attr == VR_QSTR___dict__) {
            if (!VR_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
                dest[0] = VR_OBJ_FROM_PTR(&vr_const_empty_dict_obj);
                return;
            }
            vr_obj_dict_t *locals = VR_OBJ_TYPE_GET_SLOT(self, locals_dict);
            if (locals->map.is_fixed) {
                dest[0] = VR_OBJ_FROM_PTR(locals);
                return;
            }
            vr_obj_t d = vr_obj_new_dict(locals->map.used);
            for (size_t i = 0; i < locals->map.alloc; ++i) {
                if (VR_MAP_SLOT_IS_FILLED(&locals->map, i)) {
                    vr_obj_dict_store(d, locals->map.table[i].key, locals->map.table[i].value);
                }
            }
            vr_obj_dict_get_map(d)->is_fixed = 1;
            dest[0] = d;
            return;
        }
        if (attr == VR_QSTR___bases__) {
            if (self == &vr_type_object) {
                dest[0] = vr_const_empty_tuple;
                return;
            }
            const void *parent = type_parent(self);
            if (parent == nullptr) {
                vr_obj_t obj = VR_OBJ_FROM_PTR(&vr_type_object);
                dest[0] = vr_obj_new_tuple(1, &obj);
            } else if (parent_is_tuple(parent)) {
                dest[0] = VR_OBJ_FROM_PTR(parent);
            } else {
                vr_obj_t p = VR_OBJ_FROM_PTR(parent);
                dest[0] = vr_obj_new_tuple(1, &p);
            }
            return;
        }
        vr_class_lookup_data_t lookup = {(vr_obj_instance_t *)self, attr, 0, dest, true};
        vr_obj_class_lookup(&lookup, self);
        return;
    }

    // Store or delete: only classes made at run time have a writable dict.
    if (!vr_obj_is_instance_type(self) || !VR_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    vr_obj_dict_t *locals = VR_OBJ_TYPE_GET_SLOT(self, locals_dict);
    if (locals->map.is_fixed) {
        return;
    }
    if (dest[1] == VR_OBJ_NULL) {
        if (vr_map_lookup(&locals->map, VR_OBJ_NEW_QSTR(attr), VR_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = VR_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & VR_TYPE_FLAG_HAS_PROPERTIES) && is_special_accessor(dest[1])) {
        // Subclasses copied the flag when they were made; they would not see
        // an accessor that appears later.
        if (self->flags & VR_TYPE_FLAG_IS_SUBCLASSED) {
            vr_raise_AttributeError(VR_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= VR_TYPE_FLAG_HAS_PROPERTIES;
    }
    if (attr == VR_QSTR___del__) {
        // Instances made from now on get the finaliser bit; subclasses made
        // earlier copied the flags and would silently miss it.
        if (!(self->flags & VR_TYPE_FLAG_HAS_FINALISER) && (self->flags & VR_TYPE_FLAG_IS_SUBCLASSED)) {
            vr_raise_AttributeError(VR_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= VR_TYPE_FLAG_HAS_FINALISER;
    }
    vr_map_lookup(&locals->map, VR_OBJ_NEW_QSTR(attr), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    dest[0] = VR_OBJ_NULL;
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_type, VR_QSTR_type, VR_TYPE_FLAG_NONE,
    make_new, type_make_new, print, type_print, call, type_call, attr, type_attr);

vr_obj_t vr_obj_new_type(qstr name, vr_obj_t bases_tuple, vr_obj_t locals_dict) {
    size_t n_bases;
    vr_obj_t *bases_items;
    vr_obj_tuple_get(bases_tuple, &n_bases, &bases_items);

    uint16_t base_flags = VR_TYPE_FLAG_NONE;
    for (size_t i = 0; i < n_bases; ++i) {
        vr_obj_t b = bases_items[i];
        if (!vr_obj_is_type(b, &vr_type_type)) {
            vr_raise_TypeError(VR_ERROR_TEXT("bases must be types"));
        }
        vr_obj_type_t *t = VR_OBJ_CAST(vr_obj_type_t, b);
        if (!VR_OBJ_TYPE_HAS_SLOT(t, make_new)) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("type '%q' is not an acceptable base type"), (qstr)t->name);
        }
        if (vr_obj_is_instance_type(t)) {
            // Only classes made at run time can be marked (native types are
            // constant data).
            t->flags |= VR_TYPE_FLAG_IS_SUBCLASSED;
            base_flags |= t->flags & (VR_TYPE_FLAG_HAS_PROPERTIES | VR_TYPE_FLAG_HAS_FINALISER);
        } else {
            base_flags |= t->flags & VR_TYPE_FLAG_HAS_PROPERTIES;
        }
    }

    vr_obj_full_type_t *o = vr_obj_malloc(vr_obj_full_type_t, &vr_type_type);
    memset((byte *)o + sizeof(vr_obj_base_t), 0, sizeof(*o) - sizeof(vr_obj_base_t));
    o->flags = VR_TYPE_FLAG_INSTANCE_TYPE | VR_TYPE_FLAG_EQ_NOT_REFLEXIVE | VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE
        | VR_TYPE_FLAG_EQ_HAS_NEQ_TEST | base_flags;
    o->name = (uint16_t)name;
    vr_obj_type_t *t = (vr_obj_type_t *)o;
    VR_OBJ_TYPE_SET_SLOT(t, make_new, vr_obj_instance_make_new, 0);
    VR_OBJ_TYPE_SET_SLOT(t, print, instance_print, 1);
    VR_OBJ_TYPE_SET_SLOT(t, call, vr_obj_instance_call, 2);
    VR_OBJ_TYPE_SET_SLOT(t, unary_op, instance_unary_op, 3);
    VR_OBJ_TYPE_SET_SLOT(t, binary_op, instance_binary_op, 4);
    VR_OBJ_TYPE_SET_SLOT(t, attr, vr_obj_instance_attr, 5);
    VR_OBJ_TYPE_SET_SLOT(t, subscr, instance_subscr, 6);
    VR_OBJ_TYPE_SET_SLOT(t, iter, vr_obj_instance_getiter, 7);
    VR_OBJ_TYPE_SET_SLOT(t, buffer, instance_get_buffer, 8);
    VR_OBJ_TYPE_SET_SLOT(t, locals_dict, VR_OBJ_TO_PTR(locals_dict), 9);
    if (n_bases == 1) {
        VR_OBJ_TYPE_SET_SLOT(t, parent, VR_OBJ_TO_PTR(bases_items[0]), 10);
    } else if (n_bases > 1) {
        VR_OBJ_TYPE_SET_SLOT(t, parent, VR_OBJ_TO_PTR(bases_tuple), 10);
    }
    // A class derived from a stream or another protocol type keeps the protocol.
    if (n_bases > 0) {
        const vr_obj_type_t *first = VR_OBJ_CAST(const vr_obj_type_t, bases_items[0]);
        if (VR_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            VR_OBJ_TYPE_SET_SLOT(t, protocol, first->slots[first->slot_index_protocol - 1], 11);
        }
    }

    const vr_obj_type_t *native_base = nullptr;
    check_native_bases(t, &native_base);

    // Accessors in the namespace switch on descriptor handling; __set_name__
    // hooks run once the class exists, in namespace order.
    vr_map_t *locals_map = vr_obj_dict_get_map(locals_dict);
    size_t n_set_name = 0;
    for (size_t i = 0; i < locals_map->alloc; ++i) {
        if (!VR_MAP_SLOT_IS_FILLED(locals_map, i)) {
            continue;
        }
        vr_obj_t value = locals_map->table[i].value;
        if (!(t->flags & VR_TYPE_FLAG_HAS_PROPERTIES) && is_special_accessor(value)) {
            t->flags |= VR_TYPE_FLAG_HAS_PROPERTIES;
        }
        if (VR_OBJ_IS_OBJ(value) && value != VR_OBJ_NULL && has_method_protected(value, VR_QSTR___set_name__)) {
            ++n_set_name;
        }
    }

    if (vr_map_lookup(locals_map, VR_OBJ_NEW_QSTR(VR_QSTR___del__), VR_MAP_LOOKUP) != nullptr) {
        t->flags |= VR_TYPE_FLAG_HAS_FINALISER;
    }

    // __new__ is a static method whether or not the class body said so.
    vr_map_elem_t *elem = vr_map_lookup(locals_map, VR_OBJ_NEW_QSTR(VR_QSTR___new__), VR_MAP_LOOKUP);
    if (elem != nullptr && (vr_obj_is_type(elem->value, &vr_type_fun_bc) || vr_obj_is_type(elem->value, &vr_type_closure))) {
        elem->value = vr_obj_new_staticmethod(elem->value);
    }

    if (n_set_name != 0) {
        // Collect first: a hook may change the namespace while they run.
        vr_obj_t hooks = vr_obj_new_list(0, nullptr);
        for (size_t i = 0; i < locals_map->alloc; ++i) {
            if (!VR_MAP_SLOT_IS_FILLED(locals_map, i)) {
                continue;
            }
            vr_obj_t value = locals_map->table[i].value;
            if (!VR_OBJ_IS_OBJ(value) || value == VR_OBJ_NULL) {
                continue;
            }
            vr_obj_t meth[2];
            vr_load_method_protected(value, VR_QSTR___set_name__, meth, true);
            if (meth[0] != VR_OBJ_NULL) {
                vr_obj_list_append(hooks, meth[1] != VR_OBJ_NULL ? vr_obj_new_bound_meth(meth[0], meth[1]) : meth[0]);
                vr_obj_list_append(hooks, locals_map->table[i].key);
            }
        }
        size_t n;
        vr_obj_t *items;
        vr_obj_list_get(hooks, &n, &items);
        for (size_t i = 0; i + 1 < n; i += 2) {
            vr_call_function_2(items[i], VR_OBJ_FROM_PTR(t), items[i + 1]);
        }
    }
    return VR_OBJ_FROM_PTR(t);
}

// ---------------------------------------------------------------------------
// The class statement.

vr_obj_t vr_builtin___build_class__(size_t n_args, const vr_obj_t *args) {
    vr_obj_t body = args[0];
    vr_obj_t name = args[1];

    // The body runs with the class namespace as its locals.
    vr_obj_t class_locals = vr_obj_new_dict(0);
    vr_obj_dict_t *old_locals = vr_locals_get();
    vr_locals_set(VR_OBJ_CAST(vr_obj_dict_t, class_locals));
    vr_obj_t cell;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        cell = vr_call_function_0(body);
        nlr_pop();
    } else {
        vr_locals_set(old_locals);
        nlr_jump(nlr.ret_val);
    }
    vr_locals_set(old_locals);

    vr_obj_t meta;
    if (n_args == 2) {
        meta = VR_OBJ_FROM_PTR(&vr_type_type);
    } else {
        meta = VR_OBJ_FROM_PTR(vr_obj_get_type(args[2]));
    }
    vr_obj_t meta_args[3] = {name, vr_obj_new_tuple(n_args - 2, args + 2), class_locals};
    vr_obj_t new_class = vr_call_function_n_kw(meta, 3, 0, meta_args);

    // Methods using __class__ or argument-less super() close over this cell.
    if (vr_obj_is_type(cell, &vr_type_cell)) {
        vr_obj_cell_set(cell, new_class);
    }
    return new_class;
}
VR_DEFINE_CONST_FUN_OBJ_VAR(vr_builtin___build_class___obj, 2, vr_builtin___build_class__);

// ---------------------------------------------------------------------------
// super.

static void super_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_obj_super_t *self = VR_OBJ_CAST(vr_obj_super_t, self_in);
    vr_print_str(print, "<super: ");
    vr_obj_print_helper(print, self->type, PRINT_STR);
    vr_print_str(print, ", ");
    vr_obj_print_helper(print, self->obj, PRINT_STR);
    vr_print_str(print, ">");
}

static vr_obj_t super_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type_in;
    // The compiler supplies (__class__, self) for the argument-less form.
    vr_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!vr_obj_is_type(args[0], &vr_type_type)) {
        vr_raise_TypeError(VR_ERROR_TEXT("super() argument 1 must be type"));
    }
    vr_obj_t obj_type = vr_obj_is_type(args[1], &vr_type_type) ? args[1] : VR_OBJ_FROM_PTR(vr_obj_get_type(args[1]));
    if (!vr_obj_is_subclass_fast(obj_type, args[0])) {
        vr_raise_TypeError(VR_ERROR_TEXT("super(type, obj): obj must be an instance or subtype of type"));
    }
    return vr_obj_new_super(args[0], args[1]);
}

static void super_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;  // stores through super are not supported
    }
    vr_obj_super_t *self = VR_OBJ_CAST(vr_obj_super_t, self_in);
    const vr_obj_type_t *type = VR_OBJ_CAST(const vr_obj_type_t, self->type);

    // For __init__ and __new__ a native base answers with the sentinel: its
    // make-new builds the native part.
    bool is_init = attr == VR_QSTR___init__;
    bool is_new = attr == VR_QSTR___new__;
    vr_class_lookup_data_t lookup = {
        VR_OBJ_CAST(vr_obj_instance_t, self->obj), attr,
        (is_init || is_new) ? VR_OBJ_TYPE_OFFSETOF_SLOT(make_new) : 0, dest, false,
    };
    // A lookup from a class (super(C, C).x) behaves as one on a class.
    if (vr_obj_is_type(self->obj, &vr_type_type)) {
        lookup.is_type = true;
    } else if (!vr_obj_is_instance_type(vr_obj_get_type(self->obj))) {
        lookup.obj = nullptr;
    }

    const void *parent = type_parent(type);
    if (parent != nullptr) {
        if (parent_is_tuple(parent)) {
            const vr_obj_tuple_t *bases = (const vr_obj_tuple_t *)parent;
            for (size_t i = 0; i < bases->len && dest[0] == VR_OBJ_NULL; ++i) {
                const vr_obj_type_t *base = VR_OBJ_CAST(const vr_obj_type_t, bases->items[i]);
                if (base != &vr_type_object) {
                    vr_obj_class_lookup(&lookup, base);
                }
            }
        } else if (parent != &vr_type_object) {
            vr_obj_class_lookup(&lookup, (const vr_obj_type_t *)parent);
        }
    }

    if (dest[0] == VR_OBJ_SENTINEL) {
        if (is_new) {
            // Static, like every __new__: the caller passes the class.
            dest[0] = VR_OBJ_FROM_PTR(&native_base_new_obj);
            dest[1] = VR_OBJ_NULL;
        } else {
            dest[0] = VR_OBJ_FROM_PTR(&native_base_init_obj);
            dest[1] = self->obj;
        }
        return;
    }
    if (dest[0] != VR_OBJ_NULL) {
        if (vr_obj_is_type(dest[0], &vr_type_property)) {
            vr_obj_t getter = vr_obj_property_get(dest[0])[0];
            if (getter == vr_const_none) {
                vr_raise_AttributeError(VR_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = vr_call_function_1(getter, self->obj);
            dest[1] = VR_OBJ_NULL;
        } else if (dest[1] == VR_OBJ_NULL && VR_OBJ_IS_OBJ(dest[0]) && !lookup.is_type) {
            vr_obj_t get[4];
            vr_load_method_maybe(dest[0], VR_QSTR___get__, get);
            if (get[0] != VR_OBJ_NULL) {
                get[2] = self->obj;
                get[3] = VR_OBJ_FROM_PTR(vr_obj_get_type(self->obj));
                dest[0] = vr_call_method_n_kw(2, 0, get);
            }
        }
        return;
    }

    // Last, object itself (which never answers for a native slot).
    lookup.slot_offset = 0;
    vr_obj_class_lookup(&lookup, &vr_type_object);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_super, VR_QSTR_super, VR_TYPE_FLAG_NONE,
    make_new, super_make_new, print, super_print, attr, super_attr);

vr_obj_t vr_obj_new_super(vr_obj_t type, vr_obj_t obj) {
    vr_obj_super_t *o = vr_obj_malloc(vr_obj_super_t, &vr_type_super);
    o->type = type;
    o->obj = obj;
    return VR_OBJ_FROM_PTR(o);
}

void vr_load_super_method(qstr attr, vr_obj_t *dest) {
    // dest holds (super, class, self); the result goes into dest[0..1]. The
    // temporary lives on the C stack, which the interpreter's words may
    // address.
    vr_obj_super_t super = {{&vr_type_super}, dest[1], dest[2]};
    vr_load_method(VR_OBJ_FROM_PTR(&super), attr, dest);
}

// ---------------------------------------------------------------------------
// Subclass tests.

bool vr_obj_is_subclass_fast(vr_const_obj_t object_in, vr_const_obj_t classinfo) {
    vr_stack_check();
    vr_obj_t object = object_in;
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!vr_obj_is_type(object, &vr_type_type)) {
            return false;
        }
        const vr_obj_type_t *self = VR_OBJ_CAST(const vr_obj_type_t, object);
        const void *parent = type_parent(self);
        if (parent == nullptr) {
            return false;
        }
        if (parent_is_tuple(parent)) {
            const vr_obj_tuple_t *bases = (const vr_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return false;
            }
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                if (vr_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            object = bases->items[bases->len - 1];
        } else {
            object = VR_OBJ_FROM_PTR(parent);
        }
    }
}

bool vr_obj_is_subclass(vr_obj_t cls, vr_obj_t classinfo) {
    size_t len;
    vr_obj_t *items;
    if (vr_obj_is_type(classinfo, &vr_type_type)) {
        len = 1;
        items = &classinfo;
    } else if (vr_obj_is_type(classinfo, &vr_type_tuple)) {
        vr_obj_tuple_get(classinfo, &len, &items);
    } else {
        vr_raise_TypeError(VR_ERROR_TEXT("classinfo must be a type or a tuple of types"));
    }
    for (size_t i = 0; i < len; ++i) {
        if (items[i] == VR_OBJ_FROM_PTR(&vr_type_object)) {
            return true;
        }
        if (!vr_obj_is_type(items[i], &vr_type_type)) {
            vr_raise_TypeError(VR_ERROR_TEXT("classinfo must be a type or a tuple of types"));
        }
        if (vr_obj_is_subclass_fast(cls, items[i])) {
            return true;
        }
    }
    return false;
}

vr_obj_t vr_builtin_isinstance(vr_obj_t object, vr_obj_t classinfo) {
    return VR_OBJ_NEW_BOOL(vr_obj_is_subclass(VR_OBJ_FROM_PTR(vr_obj_get_type(object)), classinfo));
}

vr_obj_t vr_builtin_issubclass(vr_obj_t object, vr_obj_t classinfo) {
    if (!vr_obj_is_type(object, &vr_type_type)) {
        vr_raise_TypeError(VR_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return VR_OBJ_NEW_BOOL(vr_obj_is_subclass(object, classinfo));
}

// ---------------------------------------------------------------------------
// staticmethod and classmethod: wrappers that member conversion unwraps.

static vr_obj_t static_class_method_make_new(const vr_obj_type_t *self, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 1, 1, false);
    vr_obj_static_class_method_t *o = vr_obj_malloc(vr_obj_static_class_method_t, self);
    o->fun = args[0];
    return VR_OBJ_FROM_PTR(o);
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_staticmethod, VR_QSTR_staticmethod, VR_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new);
VR_DEFINE_CONST_OBJ_TYPE(vr_type_classmethod, VR_QSTR_classmethod, VR_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new);

vr_obj_t vr_obj_new_staticmethod(vr_obj_t fun) {
    vr_obj_static_class_method_t *o = vr_obj_malloc(vr_obj_static_class_method_t, &vr_type_staticmethod);
    o->fun = fun;
    return VR_OBJ_FROM_PTR(o);
}

vr_obj_t vr_obj_new_classmethod(vr_obj_t fun) {
    vr_obj_static_class_method_t *o = vr_obj_malloc(vr_obj_static_class_method_t, &vr_type_classmethod);
    o->fun = fun;
    return VR_OBJ_FROM_PTR(o);
}
