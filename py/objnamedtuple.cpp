// collections.namedtuple: each call makes a new type whose instances are tuples
// that also answer their field names as attributes.
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Builds types at run time whose instances are plain tuples with a different type pointer, so the
// tuple slot functions serve them unchanged. new_namedtuple_type works out the field names, and
// vr_obj_new_namedtuple_type fills a type record that ends in the field array. The slot functions
// get back to that array through the instance's type pointer. A field's index in the array is also
// its item's index in the tuple, and construction, attribute reads and printing all depend on
// that.
vr_int_t vr_obj_namedtuple_find_field(const vr_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return (vr_int_t)i;
        }
    }
    return -1;
}

// The cast holds because base is the first member of the record. It is valid only for objects
// whose type really is a vr_obj_namedtuple_type_t.
static const vr_obj_namedtuple_type_t *namedtuple_type_of(vr_obj_t o) {
    return (const vr_obj_namedtuple_type_t *)vr_obj_get_type(o);
}

static void namedtuple_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    vr_obj_namedtuple_t *o = VR_OBJ_CAST(vr_obj_namedtuple_t, o_in);
    const vr_obj_namedtuple_type_t *type = namedtuple_type_of(o_in);
    vr_printf(print, "%q", (qstr)type->base.name);
    vr_obj_attrtuple_print_helper(print, type->fields, o);
}

static void namedtuple_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    if (dest[0] != VR_OBJ_NULL) {
        return;  // fields are read-only: AttributeError
    }
    vr_obj_namedtuple_t *self = VR_OBJ_CAST(vr_obj_namedtuple_t, self_in);
    const vr_obj_namedtuple_type_t *type = namedtuple_type_of(self_in);
    // _fields is tested before the field search, so it hides a field of the same name. Each read
    // fills in the names from the type afresh.
    if (attr == VR_QSTR__fields) {
        vr_obj_tuple_t *t = VR_OBJ_CAST(vr_obj_tuple_t, vr_obj_new_tuple(type->n_fields, nullptr));
        for (size_t i = 0; i < type->n_fields; i++) {
            t->items[i] = VR_OBJ_NEW_QSTR(type->fields[i]);
        }
        dest[0] = VR_OBJ_FROM_PTR(t);
        return;
    }
    vr_int_t id = vr_obj_namedtuple_find_field(type, attr);
    if (id >= 0) {
        dest[0] = self->items[id];
        return;
    }
    dest[1] = VR_OBJ_SENTINEL;  // not a field: go on to the tuple methods
}

static vr_obj_t namedtuple_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    const vr_obj_namedtuple_type_t *type = (const vr_obj_namedtuple_type_t *)type_in;
    size_t num_fields = type->n_fields;
    // Requiring the exact total, together with the checks below for unknown and repeated keywords,
    // means that every field ends up filled; no separate test for missing fields is needed.
    if (n_args + n_kw != num_fields) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
            (int)num_fields, (int)(n_args + n_kw));
    }
    vr_obj_tuple_t *tuple = VR_OBJ_CAST(vr_obj_tuple_t, vr_obj_new_tuple(num_fields, nullptr));
    if (num_fields == 0) {
        // The shared empty tuple must not change type: make a private one.
        tuple = vr_obj_malloc_var(vr_obj_tuple_t, items, vr_obj_t, 0, type_in);
        tuple->len = 0;
        return VR_OBJ_FROM_PTR(tuple);
    }
    // Changing the type pointer turns the ordinary tuple into an instance of this type; the layout
    // is the same.
    tuple->base.type = type_in;
    for (size_t i = 0; i < n_args; i++) {
        tuple->items[i] = args[i];
    }
    // Keywords follow the positional arguments as name, value pairs. For fields x and y, P(1, y=2)
    // arrives as {1, y, 2} with n_args 1 and n_kw 1: items[0] is set above, then i = 1 finds y at
    // index 1 and stores 2.
    for (size_t i = n_args; i < n_args + 2 * n_kw; i += 2) {
        qstr kw = vr_obj_str_get_qstr(args[i]);
        vr_int_t id = vr_obj_namedtuple_find_field(type, kw);
        if (id < 0) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("unexpected keyword argument '%q'"), kw);
        }
        // An item still VR_OBJ_NULL has not been given yet. P(1, x=2) passes the count check but
        // is caught here, as items[0] is already set.
        if (tuple->items[id] != VR_OBJ_NULL) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("function got multiple values for argument '%q'"), kw);
        }
        tuple->items[id] = args[i + 1];
    }
    return VR_OBJ_FROM_PTR(tuple);
}

vr_obj_namedtuple_type_t *vr_obj_new_namedtuple_base(size_t n_fields, const vr_obj_t *fields) {
    vr_obj_namedtuple_type_t *o = (vr_obj_namedtuple_type_t *)m_malloc(
        offsetof(vr_obj_namedtuple_type_t, fields) + vr_seq_multiply_len(sizeof(qstr), n_fields));
    // Zero filling leaves the flags and slots empty, so a caller sets only those it needs.
    memset(o, 0, offsetof(vr_obj_namedtuple_type_t, fields) + sizeof(qstr) * n_fields);
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        // Names are kept as qstrs, which lets the field search compare integers instead of text.
        o->fields[i] = vr_obj_str_get_qstr(fields[i]);
    }
    return o;
}

const vr_obj_type_t *vr_obj_new_namedtuple_type(qstr name, size_t n_fields, const vr_obj_t *fields) {
    vr_obj_namedtuple_type_t *o = vr_obj_new_namedtuple_base(n_fields, fields);
    vr_obj_type_t *type = (vr_obj_type_t *)&o->base;
    type->base.type = &vr_type_type;
    type->flags = VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE;
    type->name = (uint16_t)name;
    // The last argument differs on each of these lines; an added slot needs a number of its own.
    VR_OBJ_TYPE_SET_SLOT(type, make_new, namedtuple_make_new, 0);
    VR_OBJ_TYPE_SET_SLOT(type, print, namedtuple_print, 1);
    VR_OBJ_TYPE_SET_SLOT(type, unary_op, vr_obj_tuple_unary_op, 2);
    VR_OBJ_TYPE_SET_SLOT(type, binary_op, vr_obj_tuple_binary_op, 3);
    VR_OBJ_TYPE_SET_SLOT(type, attr, namedtuple_attr, 4);
    VR_OBJ_TYPE_SET_SLOT(type, subscr, vr_obj_tuple_subscr, 5);
    VR_OBJ_TYPE_SET_SLOT(type, iter, vr_obj_tuple_getiter, 6);
    // With tuple as parent, names that namedtuple_attr passes on can be found among the tuple
    // methods.
    VR_OBJ_TYPE_SET_SLOT(type, parent, &vr_type_tuple, 7);
    VR_OBJ_TYPE_SET_SLOT(type, locals_dict, &vr_obj_tuple_locals_dict, 8);
    return type;
}

static vr_obj_t new_namedtuple_type(vr_obj_t name_in, vr_obj_t fields_in) {
    qstr name = vr_obj_str_get_qstr(name_in);
    size_t n_fields;
    vr_obj_t *fields;
    if (vr_obj_is_str(fields_in)) {
        // Names separated by spaces (or commas, as Python allows).
        size_t len;
        const char *s = vr_obj_str_get_data(fields_in, &len);
        vr_obj_t list = vr_obj_new_list(0, nullptr);
        size_t i = 0;
        // Skips separators, then takes a run of other characters. For "x, y" the runs are 0 to 1
        // and 3 to 4, giving x and y. Trailing separators leave i equal to start, so no empty name
        // is added.
        while (i < len) {
            while (i < len && (unichar_isspace((byte)s[i]) || s[i] == ',')) {
                i++;
            }
            size_t start = i;
            while (i < len && !(unichar_isspace((byte)s[i]) || s[i] == ',')) {
                i++;
            }
            if (i > start) {
                vr_obj_list_append(list, VR_OBJ_NEW_QSTR(qstr_from_strn(s + start, i - start)));
            }
        }
        vr_obj_list_get(list, &n_fields, &fields);
    } else {
        vr_obj_get_array(fields_in, &n_fields, &fields);
        for (size_t i = 0; i < n_fields; i++) {
            if (!vr_obj_is_str(fields[i])) {
                vr_raise_TypeError(VR_ERROR_TEXT("field names must be strings"));
            }
        }
    }
    return VR_OBJ_FROM_PTR(vr_obj_new_namedtuple_type(name, n_fields, fields));
}
VR_DEFINE_CONST_FUN_OBJ_2(vr_namedtuple_obj, new_namedtuple_type);

vr_obj_t vr_obj_namedtuple_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    return namedtuple_make_new(type_in, n_args, n_kw, args);
}
void vr_obj_namedtuple_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    namedtuple_print(print, o_in, kind);
}
void vr_obj_namedtuple_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) { namedtuple_attr(self_in, attr, dest); }
