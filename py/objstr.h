// str and bytes: one record, UTF-8 text for str. Interned strings (qstr words)
// behave exactly like str objects with the same text.
#pragma once

#include "py/obj.h"
#include "py/vrprint.h"

struct vr_obj_str_t {
    vr_obj_base_t base;
    size_t hash;  // 0: not computed yet
    size_t len;   // in bytes
    const byte *data;
};

// A constant str object (hash and length given).
#define VR_DEFINE_STR_OBJ(obj_name, str) \
    vr_obj_str_t obj_name = {{&vr_type_str}, 0, sizeof(str) - 1, (const byte *)str}

extern const vr_obj_str_t vr_const_empty_bytes_obj;
#define vr_const_empty_bytes (VR_OBJ_FROM_PTR(&vr_const_empty_bytes_obj))

// Data of a str or bytes word (qstr words included). Every str/bytes object
// built here has a NUL after its data.
inline const byte *vr_obj_str_data_len(vr_obj_t o, size_t *len) {
    if (VR_OBJ_IS_QSTR(o)) {
        return qstr_data(VR_OBJ_QSTR_VALUE(o), len);
    }
    const vr_obj_str_t *s = (const vr_obj_str_t *)VR_OBJ_TO_PTR(o);
    *len = s->len;
    return s->data;
}
#define GET_STR_DATA_LEN(str_obj_in, str_data, str_len) \
    size_t str_len; \
    const byte *str_data = vr_obj_str_data_len(str_obj_in, &str_len)

// ---- construction ----
vr_obj_t vr_obj_new_str_from_utf8_vstr(vstr_t *vstr);  // no validation
vr_obj_t vr_obj_new_str_of_type(const vr_obj_type_t *type, const byte *data, size_t len);
vr_obj_t vr_obj_new_str_type_from_vstr(const vr_obj_type_t *type, vstr_t *vstr);
vr_obj_t vr_obj_new_str_from_cstr(const char *str);
vr_obj_t vr_obj_new_bytes_of_zeros(size_t len);
// A str/bytes object over existing data that lives as long as the object
// (constant data, or a heap block kept alive by the new object).
vr_obj_t vr_obj_new_str_shared(const vr_obj_type_t *type, const byte *data, size_t len, size_t hash);

// ---- access ----
vr_obj_t vr_obj_str_intern(vr_obj_t str);
vr_obj_t vr_obj_str_intern_checked(vr_obj_t obj);  // TypeError for non-str
bool vr_obj_str_equal(vr_obj_t str1, vr_obj_t str2);
size_t vr_obj_str_get_hash(vr_obj_t self_in);
size_t vr_obj_str_get_len(vr_obj_t self_in);
[[noreturn]] void vr_raise_bad_implicit_conversion(vr_obj_t self_in);

// ---- printing ----
void vr_str_print_quoted(const vr_print_t *print, const byte *str_data, size_t str_len, bool is_bytes);
void vr_str_print_json(const vr_print_t *print, const byte *str_data, size_t str_len);

// ---- formatting ----
vr_obj_t vr_obj_str_format(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs);
// format(value, spec) as the builtin does it.
vr_obj_t vr_obj_format_value(vr_obj_t value, vr_obj_t spec);

// ---- slots and methods shared with bytearray (py/objarray.cpp) ----
// Methods take the receiver as args[0]; the result has the receiver's type
// (bytearray receivers give bytes-typed pieces from split etc. converted by the
// caller where needed). The receiver only needs the buffer protocol.
vr_obj_t vr_obj_str_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in);
vr_obj_t vr_obj_str_unary_op(unsigned op, vr_obj_t self_in);
vr_obj_t vr_obj_str_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args);
vr_obj_t vr_obj_bytes_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args);
int vr_obj_str_get_buffer(vr_obj_t self_in, vr_buffer_info_t *bufinfo, unsigned flags);
vr_obj_t vr_obj_str_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value);
vr_obj_t vr_obj_str_getiter(vr_obj_t self_in, vr_obj_iter_buf_t *iter_buf);
vr_obj_t vr_obj_bytes_getiter(vr_obj_t self_in, vr_obj_iter_buf_t *iter_buf);

vr_obj_t vr_obj_str_find(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_rfind(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_index(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_rindex(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_count(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_split(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_rsplit(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_splitlines(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args);
vr_obj_t vr_obj_str_join(vr_obj_t self_in, vr_obj_t arg);
vr_obj_t vr_obj_str_strip(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_lstrip(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_rstrip(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_startswith(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_endswith(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_replace(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_str_partition(vr_obj_t self_in, vr_obj_t arg);
vr_obj_t vr_obj_str_rpartition(vr_obj_t self_in, vr_obj_t arg);
vr_obj_t vr_obj_str_center(vr_obj_t str_in, vr_obj_t width_in);
vr_obj_t vr_obj_str_lower(vr_obj_t self_in);
vr_obj_t vr_obj_str_upper(vr_obj_t self_in);
vr_obj_t vr_obj_str_isspace(vr_obj_t self_in);
vr_obj_t vr_obj_str_isalpha(vr_obj_t self_in);
vr_obj_t vr_obj_str_isdigit(vr_obj_t self_in);
vr_obj_t vr_obj_str_isupper(vr_obj_t self_in);
vr_obj_t vr_obj_str_islower(vr_obj_t self_in);
vr_obj_t vr_obj_str_format_method(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs);
vr_obj_t vr_obj_bytes_decode(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_bytes_hex(size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_bytes_fromhex(vr_obj_t type_in, vr_obj_t data);

// The same methods as constant function objects, for other types' locals.
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_find_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_rfind_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_index_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_rindex_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_count_obj);
VR_DECLARE_CONST_FUN_OBJ_KW(vr_str_split_obj);
VR_DECLARE_CONST_FUN_OBJ_KW(vr_str_rsplit_obj);
VR_DECLARE_CONST_FUN_OBJ_KW(vr_str_splitlines_obj);
VR_DECLARE_CONST_FUN_OBJ_2(vr_str_join_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_strip_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_lstrip_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_rstrip_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_startswith_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_endswith_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_replace_obj);
VR_DECLARE_CONST_FUN_OBJ_2(vr_str_partition_obj);
VR_DECLARE_CONST_FUN_OBJ_2(vr_str_rpartition_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_center_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_ljust_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_rjust_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_str_lower_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_str_upper_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_str_isspace_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_str_isalpha_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_str_isdigit_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_str_isupper_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_str_islower_obj);
VR_DECLARE_CONST_FUN_OBJ_KW(vr_str_format_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_bytes_decode_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_bytes_hex_obj);
extern const vr_obj_fun_builtin_fixed_t vr_bytes_fromhex_fun_obj;  // wrap as a classmethod

// Indexing of str by characters (py/objstrunicode.cpp).
const byte *vr_str_index_to_ptr(const vr_obj_type_t *type, const byte *self_data, size_t self_len,
    vr_obj_t index, bool is_slice);
