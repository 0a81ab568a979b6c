// Types at run time: `type` itself, user classes and their instances, super,
// staticmethod, classmethod, property and object.
#pragma once

#include "py/obj.h"

// An instance of a user class. subobj exists only when the class derives from
// a native type: it holds the native object, or the placeholder until that
// object has been made (by super().__init__() or at the end of creation). An
// exception class never has the placeholder: its native exception exists from
// the start (made from the constructor's positional arguments).
struct vr_obj_instance_t {
    vr_obj_base_t base;
    vr_map_t members;
    vr_obj_t subobj[];
};

// staticmethod and classmethod wrappers.
struct vr_obj_static_class_method_t {
    vr_obj_base_t base;
    vr_obj_t fun;
};

// property: each entry a callable or None.
struct vr_obj_property_t {
    vr_obj_base_t base;
    vr_obj_t proxy[3];  // getter, setter, deleter
};

// Constant properties for the locals of native types (which must carry
// VR_TYPE_FLAG_HAS_PROPERTIES for them to be seen). Arguments are the
// addresses of constant function objects.
#define VR_DEFINE_CONST_PROPERTY_GETTER(obj_name, getter) \
    const vr_obj_property_t obj_name = {{&vr_type_property}, {VR_ROM_PTR(getter), VR_ROM_NONE, VR_ROM_NONE}}
#define VR_DEFINE_CONST_PROPERTY_GETSET(obj_name, getter, setter) \
    const vr_obj_property_t obj_name = {{&vr_type_property}, {VR_ROM_PTR(getter), VR_ROM_PTR(setter), VR_ROM_NONE}}

// vr_obj_get_type with the common case, an object, read in place.
[[gnu::always_inline]] inline const vr_obj_type_t *vr_obj_type_of(vr_obj_t o) {
    if (VR_OBJ_IS_OBJ(o) && o != VR_OBJ_NULL) {
        return ((const vr_obj_base_t *)VR_OBJ_TO_PTR(o))->type;
    }
    return vr_obj_get_type(o);
}

inline bool vr_obj_is_instance_type(const vr_obj_type_t *type) {
    return (type->flags & VR_TYPE_FLAG_INSTANCE_TYPE) != 0;
}
inline bool vr_obj_is_native_type(const vr_obj_type_t *type) { return !vr_obj_is_instance_type(type); }

// ---- instances ----
// A new plain instance of cls (empty members). When cls derives from a native
// type, *native_base is set to it and subobj[0] holds the placeholder (or an
// argument-less exception for exception classes).
vr_obj_instance_t *vr_obj_new_instance(const vr_obj_type_t *cls, const vr_obj_type_t **native_base);
vr_obj_t vr_obj_instance_make_new(const vr_obj_type_t *self, size_t n_args, size_t n_kw, const vr_obj_t *args);
void vr_obj_instance_attr(vr_obj_t self, qstr attr, vr_obj_t *dest);
vr_obj_t vr_obj_instance_call(vr_obj_t self, size_t n_args, size_t n_kw, const vr_obj_t *args);
vr_obj_t vr_obj_instance_getiter(vr_obj_t self, vr_obj_iter_buf_t *iter_buf);
bool vr_obj_instance_is_callable(vr_obj_t self);

// The native object behind obj: obj itself when its type is native_type, its
// native sub-object when its class derives from native_type, else VR_OBJ_NULL.
vr_obj_t vr_obj_cast_to_native_base(vr_obj_t obj, vr_const_obj_t native_type);
// NotImplementedError when native is the placeholder (used before
// super().__init__() made the native part).
void vr_obj_assert_native_inited(vr_obj_t native);

// ---- class lookup (the depth-first search through a class and its bases) ----
struct vr_class_lookup_data_t {
    vr_obj_instance_t *obj;  // the instance, or the class for a lookup on a class
    qstr attr;
    size_t slot_offset;      // VR_OBJ_TYPE_OFFSETOF_SLOT(x) of a slot a native base may answer for, or 0
    vr_obj_t *dest;          // two slots: (member, self) like vr_load_method_maybe
    bool is_type;            // the lookup is on a class, not an instance
};
// dest[0] stays VR_OBJ_NULL when not found; VR_OBJ_SENTINEL when a native base
// implements the slot at slot_offset.
void vr_obj_class_lookup(vr_class_lookup_data_t *lookup, const vr_obj_type_t *type);

// ---- subclass tests ----
// vr_obj_is_subclass_fast (py/obj.h): object is classinfo or derives from it
// (both are type objects), depth first over all bases.
// cls against a type or a tuple of types (TypeError for anything else).
bool vr_obj_is_subclass(vr_obj_t cls, vr_obj_t classinfo);
// The C functions behind the builtins isinstance and issubclass (the builtins
// table wraps them in its own function objects).
vr_obj_t vr_builtin_isinstance(vr_obj_t object, vr_obj_t classinfo);
vr_obj_t vr_builtin_issubclass(vr_obj_t object, vr_obj_t classinfo);

// ---- class creation ----
// __build_class__(body, name, *bases).
vr_obj_t vr_builtin___build_class__(size_t n_args, const vr_obj_t *args);
VR_DECLARE_CONST_FUN_OBJ_VAR(vr_builtin___build_class___obj);
// type(name, bases, dict) without the argument checks of the call form.
vr_obj_t vr_obj_new_type(qstr name, vr_obj_t bases_tuple, vr_obj_t locals_dict);

// ---- super ----
struct vr_obj_super_t {
    vr_obj_base_t base;
    vr_obj_t type;
    vr_obj_t obj;
};
// super(cls, obj) without the argument checks.
vr_obj_t vr_obj_new_super(vr_obj_t type, vr_obj_t obj);
// vr_load_super_method (py/runtime.h) is defined in py/objtype.cpp.

// ---- property, staticmethod, classmethod ----
// The getter, setter and deleter of a property (three words).
const vr_obj_t *vr_obj_property_get(vr_obj_t self_in);
vr_obj_t vr_obj_new_staticmethod(vr_obj_t fun);
vr_obj_t vr_obj_new_classmethod(vr_obj_t fun);
// The special-method name of a unary or binary operator (VR_QSTRnull when it has none).
qstr vr_unary_op_method_name(unsigned op);
qstr vr_binary_op_method_name(unsigned op);

// ---- name lookups with position hints ----
// Names looked up in the hashed maps of globals, classes and instances (and
// in the constant tables of built-in modules and types) go through a small
// table of hints: for a name and a table capacity, the slot where that name
// was found last. Instances of one class share their layout and so their
// hints. A hint is taken only when that slot of the map being searched holds
// the name itself, which a map's keys being unique makes the answer of the
// full search too; anything else (a miss, a moved entry, a map of other
// keys) falls back to vr_map_lookup and refreshes the hint.
struct vr_name_hint_t {
    uint32_t name;
    // The capacity less one: a hint that matches a map's capacity then points
    // inside its table, even the all-zero hint before anything was stored.
    uint16_t alloc_less_1;
    uint16_t pos;
};
constexpr size_t VR_NAME_HINTS = 128;
extern vr_name_hint_t vr_name_hints[VR_NAME_HINTS];
// Forgets every hint (a new interpreter run reuses the run-time qstr ids).
void vr_name_hints_clear(void);
vr_map_elem_t *vr_map_lookup_name_slow(vr_map_t *map, qstr name);

[[gnu::always_inline]] inline vr_name_hint_t *vr_name_hint_for(qstr name, size_t alloc) {
    return &vr_name_hints[(name ^ (alloc << 4) ^ (alloc >> 3)) & (VR_NAME_HINTS - 1)];
}

// The slot the hint for name points at in map when it holds the name, else
// null (which says nothing about whether the name is there).
[[gnu::always_inline]] inline vr_map_elem_t *vr_map_name_hinted_slot(vr_map_t *map, qstr name) {
    vr_name_hint_t *hint = vr_name_hint_for(name, map->alloc);
    if (hint->name == name && hint->alloc_less_1 == map->alloc - 1) {
        vr_map_elem_t *elem = &map->table[hint->pos];
        if (elem->key == VR_OBJ_NEW_QSTR(name)) {
            return elem;
        }
    }
    return nullptr;
}

[[gnu::always_inline]] inline vr_map_elem_t *vr_map_lookup_name_hinted(vr_map_t *map, qstr name) {
    vr_map_elem_t *elem = vr_map_name_hinted_slot(map, name);
    return elem != nullptr ? elem : vr_map_lookup_name_slow(map, name);
}

// vr_map_lookup(map, name, VR_MAP_LOOKUP) for an interned name. Ordered maps
// are searched without hints: a keyword map laid over call arguments may hold
// a name twice, and then the first one counts.
[[gnu::always_inline]] inline vr_map_elem_t *vr_map_lookup_name(vr_map_t *map, qstr name) {
    if (map->is_ordered) {
        return vr_map_lookup(map, VR_OBJ_NEW_QSTR(name), VR_MAP_LOOKUP);
    }
    return vr_map_lookup_name_hinted(map, name);
}

// The same for the namespaces of built-in types and modules, whose keys are
// unique whether the table is ordered (constant) or not.
[[gnu::always_inline]] inline vr_map_elem_t *vr_namespace_lookup_name(vr_map_t *map, qstr name) {
    return vr_map_lookup_name_hinted(map, name);
}
