// Named tuples: run-time types whose instances are tuples with named fields.
#pragma once

#include "py/obj.h"

struct vr_obj_namedtuple_type_t {
    vr_obj_full_type_t base;
    size_t n_fields;
    qstr fields[];
};

// A tuple whose type is a named-tuple type.
typedef vr_obj_tuple_t vr_obj_namedtuple_t;

// A zero-filled named-tuple type record with room for n_fields names.
vr_obj_namedtuple_type_t *vr_obj_new_namedtuple_base(size_t n_fields, const vr_obj_t *fields);
// namedtuple(name, fields) once the field names are known (a list or tuple of strings).
const vr_obj_type_t *vr_obj_new_namedtuple_type(qstr name, size_t n_fields, const vr_obj_t *fields);
// Index of the field called name, or -1.
vr_int_t vr_obj_namedtuple_find_field(const vr_obj_namedtuple_type_t *type, qstr name);

VR_DECLARE_CONST_FUN_OBJ_2(vr_namedtuple_obj);

// The slot functions of every named-tuple type, so that built-in modules can
// define constant named-tuple types (a vr_obj_namedtuple_type_t with a fixed
// field array) beside the run-time ones.
vr_obj_t vr_obj_namedtuple_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args);
void vr_obj_namedtuple_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind);
void vr_obj_namedtuple_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest);
