// Tuples and attribute tuples. The record vr_obj_tuple_t is in py/obj.h;
// vr_obj_new_tuple and vr_obj_tuple_get are declared in py/runtime.h.
#pragma once

#include "py/obj.h"

// Slots of `tuple`, reused by named-tuple types, attribute tuples and any type
// that stores its items as a tuple.
void vr_obj_tuple_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind);
vr_obj_t vr_obj_tuple_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args);
vr_obj_t vr_obj_tuple_unary_op(unsigned op, vr_obj_t self_in);
vr_obj_t vr_obj_tuple_binary_op(unsigned op, vr_obj_t lhs, vr_obj_t rhs);
vr_obj_t vr_obj_tuple_subscr(vr_obj_t base, vr_obj_t index, vr_obj_t value);
vr_obj_t vr_obj_tuple_getiter(vr_obj_t o_in, vr_obj_iter_buf_t *iter_buf);

// True when o is stored as a tuple (tuple, named tuples, attribute tuples).
bool vr_obj_is_tuple_compatible(vr_obj_t o);

// Frees a tuple of exactly type `tuple` that nobody else references.
void vr_obj_tuple_del(vr_obj_t self_in);

// count and index, shared by types stored as tuples.
extern const vr_obj_dict_t vr_obj_tuple_locals_dict;
VR_DECLARE_CONST_FUN_OBJ_2(vr_obj_tuple_count_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_obj_tuple_index_obj);

// Attribute tuples: a tuple whose items are also reachable by field name; the
// word after the last item points at the constant array of field qstrs.
extern const vr_obj_type_t vr_type_attrtuple;
vr_obj_t vr_obj_new_attrtuple(const qstr *fields, size_t n, const vr_obj_t *items);
void vr_obj_attrtuple_print_helper(const vr_print_t *print, const qstr *fields, vr_obj_tuple_t *o);
