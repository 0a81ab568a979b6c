// Argument checks and parsing for built-in functions, and the validators the
// module bindings use so that errors name the offending argument.
#include "py/runtime.h"

// Raises Python exceptions when a built-in's arguments do not fit, and turns arguments that do fit
// into native values. Two paths lead through it: the count check works from a packed signature
// word alone, while the parser walks a table of allowed parameters, filling one output value per
// entry from positionals, then keywords, then defaults. Callers holding arguments as a flat array
// enter through a wrapper that builds a keyword map and hands over to the same parser. The
// validators stand apart from both: each tests one value and hands back what was checked, so a
// call can sit inside an expression. No state is kept between calls.
void vr_arg_error_terse_mismatch(void) {
    vr_raise_TypeError(VR_ERROR_TEXT("argument num/types mismatch"));
}

void vr_arg_error_unimpl_kw(void) {
    vr_raise_NotImplementedError(VR_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

// sig packs the limits: bit 0 says whether keywords are taken, bits 1 to 16 hold the maximum and
// the bits from 17 up the minimum. For example 0x20006 decodes to at least 1, at most 3, no
// keywords. Keywords are not counted in n_args, so they cannot make up for a missing positional.
void vr_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xFFFF;
    bool takes_kw = (sig & 1) != 0;
    if (n_kw != 0 && !takes_kw) {
        vr_raise_TypeError(VR_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count gets its own message naming the exact number; the two tests further down serve
    // only functions with optional arguments.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                (int)n_args_min, (int)n_args);
        }
        return;
    }
    if (n_args < n_args_min) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("function missing %d required positional arguments"),
            (int)(n_args_min - n_args));
    }
    if (n_args > n_args_max) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("function expected at most %d arguments, got %d"),
            (int)n_args_max, (int)n_args);
    }
}

// out_vals needs room for n_allowed entries, and entry i belongs to allowed[i]. Positionals are
// matched by table order, so keyword-only entries must come after those that may be given by
// position. kws may be null when there are no keywords.
void vr_arg_parse_all(size_t n_pos, const vr_obj_t *pos, vr_map_t *kws, size_t n_allowed,
    const vr_arg_t *allowed, vr_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        vr_obj_t given_arg;
        if (i < n_pos) {
            if (allowed[i].flags & VR_ARG_KW_ONLY) {
                // Positionals are consumed in order, so one that reaches a keyword-only entry is
                // surplus.
                goto extra_positional;
            }
            pos_found++;
            given_arg = pos[i];
        } else {
            vr_map_elem_t *kw = kws == nullptr ? nullptr
                : vr_map_lookup(kws, VR_OBJ_NEW_QSTR(allowed[i].qst), VR_MAP_LOOKUP);
            if (kw == nullptr) {
                if (allowed[i].flags & VR_ARG_REQUIRED) {
                    // This is raised before unknown keywords are looked for, so a misspelt
                    // required keyword is reported as the missing parameter.
                    vr_raise_TypeError_varg(VR_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied without conversion, so the table must already hold it in
                // the union member that matches the entry's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given_arg = kw->value;
        }
        switch (allowed[i].flags & VR_ARG_KIND_MASK) {
            case VR_ARG_BOOL:
                out_vals[i].u_bool = vr_obj_is_true(given_arg);
                break;
            case VR_ARG_INT:
                out_vals[i].u_int = vr_obj_get_int(given_arg);
                break;
            default:
                out_vals[i].u_obj = given_arg;
                break;
        }
    }
    // With more positionals than table entries the loop ends early: 3 given for 2 entries leaves
    // pos_found at 2.
    if (pos_found < n_pos) {
    extra_positional:
        vr_raise_TypeError(VR_ERROR_TEXT("extra positional arguments given"));
    }
    // Each table entry claims at most one keyword, so a smaller count means some keyword went
    // unused. The scan that follows runs only on this error path.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword that matches no parameter left for keywords;
        // one that repeats a positional parameter is reported the same way.
        for (size_t j = 0; j < kws->alloc; j++) {
            // Filled slots need not be contiguous, which is why the scan runs to alloc rather than
            // used.
            if (!VR_MAP_SLOT_IS_FILLED(kws, j)) {
                continue;
            }
            vr_obj_t key = kws->table[j].key;
            bool matched = false;
            // Starting at n_pos leaves out parameters already filled by position. With parameters
            // a and b, one positional and the keyword a, only b is compared, so a is reported.
            for (size_t i = n_pos; i < n_allowed; i++) {
                if (key == VR_OBJ_NEW_QSTR(allowed[i].qst)) {
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                vr_raise_TypeError_varg(VR_ERROR_TEXT("unexpected keyword argument '%q'"),
                    VR_OBJ_IS_QSTR(key) ? VR_OBJ_QSTR_VALUE(key) : (qstr)VR_QSTR_);
            }
        }
        // Reached when every key names a remaining parameter but the counts still differ, as when
        // one keyword is in the table twice.
        vr_raise_TypeError(VR_ERROR_TEXT("extra keyword arguments given"));
    }
}

// args holds n_pos objects followed by n_kw name and value pairs, so n_kw counts pairs, not
// objects. The cast relies on a pair having the layout of a map element.
void vr_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const vr_obj_t *args, size_t n_allowed,
    const vr_arg_t *allowed, vr_arg_val_t *out_vals) {
    vr_map_t kw_args;
    vr_map_init_fixed_table(&kw_args, n_kw, (const vr_rom_map_elem_t *)(args + n_pos));
    vr_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// ---- validators ----

vr_int_t vr_arg_validate_int(vr_int_t i, vr_int_t required_i, qstr arg_name) {
    // The comparison uses the full vr_int_t; only the number printed in the message is narrowed to
    // int.
    if (i != required_i) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be %d"), arg_name, (int)required_i);
    }
    return i;
}

vr_int_t vr_arg_validate_int_min(vr_int_t i, vr_int_t min, qstr arg_name) {
    if (i < min) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

vr_int_t vr_arg_validate_int_max(vr_int_t i, vr_int_t max, qstr arg_name) {
    if (i > max) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be <= %d"), arg_name, (int)max);
    }
    return i;
}

// Both ends are allowed: with 0 and 255, 255 is returned and 256 raises.
vr_int_t vr_arg_validate_int_range(vr_int_t i, vr_int_t min, vr_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

// Differs from the integer range check in raising IndexError. max is inclusive, so a sequence of
// length n needs n - 1 here; for an empty one that is -1, and with min 0 every index is refused.
vr_int_t vr_arg_validate_index_range(vr_int_t index, vr_int_t min, vr_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        vr_raise_IndexError_varg(VR_ERROR_TEXT("%q out of range %d-%d"), arg_name, (int)min, (int)max);
    }
    return index;
}

vr_float_t vr_arg_validate_type_float(vr_obj_t obj, qstr arg_name) {
    vr_float_t f;
    if (!vr_obj_get_float_maybe(obj, &f)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %s"), arg_name,
            (qstr)VR_QSTR_float, vr_obj_get_type_str(obj));
    }
    return f;
}

// VR_OBJ_NULL stands for an argument that was not given, which is distinct from None: None goes
// through the type check. The default is put through the sign test as well.
vr_float_t vr_arg_validate_obj_float_non_negative(vr_obj_t float_in, vr_float_t default_for_null, qstr arg_name) {
    vr_float_t f = float_in == VR_OBJ_NULL ? default_for_null : vr_arg_validate_type_float(float_in, arg_name);
    if (f < (vr_float_t)0) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

vr_float_t vr_arg_validate_obj_float_range(vr_obj_t float_in, vr_int_t min, vr_int_t max, qstr arg_name) {
    // The type is checked first, so a non-number gives TypeError and only a number outside the
    // range gives ValueError.
    vr_float_t f = vr_arg_validate_type_float(float_in, arg_name);
    // NaN fails both comparisons, so test for being inside the range.
    if (!(f >= (vr_float_t)min && f <= (vr_float_t)max)) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return f;
}

size_t vr_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name) {
    if (length < min || length > max) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return length;
}

// A min of 1 is the way to refuse empty input.
size_t vr_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

size_t vr_arg_validate_length_max(size_t length, size_t max, qstr arg_name) {
    if (length > max) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q length must be <= %d"), arg_name, (int)max);
    }
    return length;
}

size_t vr_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

vr_obj_t vr_arg_validate_type(vr_obj_t obj, const vr_obj_type_t *type, qstr arg_name) {
    if (!vr_obj_is_type(obj, type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %s"), arg_name, (qstr)type->name,
            vr_obj_get_type_str(obj));
    }
    return obj;
}

// Tests the object's type as a subclass of the wanted one, so instances of derived types are
// accepted.
vr_obj_t vr_arg_validate_type_in(vr_obj_t obj, const vr_obj_type_t *type, qstr arg_name) {
    if (!vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(vr_obj_get_type(obj)), VR_OBJ_FROM_PTR(type))) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %s"), arg_name, (qstr)type->name,
            vr_obj_get_type_str(obj));
    }
    return obj;
}

// None is returned as it is, so the caller must test for it before using the result as an instance
// of type.
vr_obj_t vr_arg_validate_type_or_none(vr_obj_t obj, const vr_obj_type_t *type, qstr arg_name) {
    if (obj != vr_const_none && !vr_obj_is_type(obj, type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %s"), arg_name,
            (qstr)type->name, (qstr)VR_QSTR_None, vr_obj_get_type_str(obj));
    }
    return obj;
}

vr_obj_t vr_arg_validate_is_tuple_or_list(vr_obj_t obj, qstr arg_name) {
    if (!vr_obj_is_type(obj, &vr_type_tuple) && !vr_obj_is_type(obj, &vr_type_list)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %s"), arg_name,
            (qstr)VR_QSTR_tuple, (qstr)VR_QSTR_list, vr_obj_get_type_str(obj));
    }
    return obj;
}

// Hands back the converted native integer, whereas the string and type validators return the
// object itself.
vr_int_t vr_arg_validate_type_int(vr_obj_t obj, qstr arg_name) {
    vr_int_t i;
    if (!vr_obj_get_int_maybe(obj, &i)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %s"), arg_name, (qstr)VR_QSTR_int,
            vr_obj_get_type_str(obj));
    }
    return i;
}

vr_obj_t vr_arg_validate_type_string(vr_obj_t obj, qstr arg_name) {
    if (!vr_obj_is_str(obj)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %s"), arg_name, (qstr)VR_QSTR_str,
            vr_obj_get_type_str(obj));
    }
    return obj;
}

vr_obj_t vr_arg_validate_string_or_bytes(vr_obj_t obj, qstr arg_name) {
    if (!vr_obj_is_str_or_bytes(obj)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %s"), arg_name,
            (qstr)VR_QSTR_str, (qstr)VR_QSTR_bytes, vr_obj_get_type_str(obj));
    }
    return obj;
}

void vr_arg_error_invalid(qstr arg_name) {
    vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), arg_name);
}
