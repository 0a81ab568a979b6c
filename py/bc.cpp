// Argument binding: filling a bytecode function's frame from a call's
// positional arguments and (name, value) keyword pairs.
#include "py/bc.h"

#include "py/objfun.h"
#include "py/runtime.h"

[[noreturn]] static void raise_arg_count(size_t expected, size_t given) {
    vr_raise_TypeError_varg(VR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
        (int)expected, (int)given);
}

static qstr kw_name_qstr(vr_obj_t name) {
    return VR_OBJ_IS_QSTR(name) ? VR_OBJ_QSTR_VALUE(name) : vr_obj_str_get_qstr(name);
}

[[noreturn]] static void raise_multiple_values(vr_obj_t name) {
    vr_raise_TypeError_varg(VR_ERROR_TEXT("function got multiple values for argument '%q'"), kw_name_qstr(name));
}

void vr_setup_code_state(vr_code_state_t *code_state, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // Only the parts of the prelude a call needs: the signature, and the
    // sizes that locate the cells and the first instruction. The parameter
    // names are read only when keywords have to be matched.
    vr_bc_signature_t sig;
    const byte *ip = vr_bc_decode_signature(code_state->fun_bc->bytecode, &sig);
    vr_setup_code_state_decoded(code_state, sig, ip, n_args, n_kw, args);
}

void vr_setup_code_state_decoded(vr_code_state_t *code_state, const vr_bc_signature_t &sig, const byte *ip,
    size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_obj_fun_bc_t *self = code_state->fun_bc;
    const size_t n_state = code_state->n_state;

    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;

    size_t n_info, n_cell;
    const byte *code_info = vr_bc_decode_sizes(ip, &n_info, &n_cell);
    const byte *cells = code_info + n_info;
    const size_t n_pos_args = sig.n_pos_args;
    const size_t n_kwonly_args = sig.n_kwonly_args;
    const size_t n_def_pos_args = sig.n_def_pos_args;
    const unsigned scope_flags = sig.scope_flags;

    // Most calls pass exactly the positional parameters to a function without
    // keyword-only parameters, star parameters or cells: the arguments go to
    // the top of the frame and the rest of it starts unbound. (Defaults are
    // then unused, and none of the checks below can fail.)
    if (n_kw == 0 && n_args == n_pos_args && n_kwonly_args == 0 && n_cell == 0 && n_args <= n_state
        && !(scope_flags & (VR_SCOPE_FLAG_VARARGS | VR_SCOPE_FLAG_VARKEYWORDS | VR_SCOPE_FLAG_DEFKWARGS))
        && n_def_pos_args <= n_pos_args) {
        vr_obj_t *slot = &code_state->state[n_state];
        for (size_t i = 0; i < n_args; ++i) {
            *--slot = args[i];
        }
        for (vr_obj_t *p = code_state->state; p < slot; ++p) {
            *p = VR_OBJ_NULL;
        }
        code_state->ip = cells;
        return;
    }

    memset(code_state->state, 0, n_state * sizeof(vr_obj_t));

    // Locals are stored downward from the top of state: local i is fastn[-i].
    vr_obj_t *fastn = &code_state->state[n_state - 1];
    const size_t n_params = n_pos_args + n_kwonly_args;
    // The *args tuple follows the keyword-only parameters, **kwargs after it.
    size_t next_slot = n_params;
    vr_obj_t *varargs_slot = nullptr;
    if (scope_flags & VR_SCOPE_FLAG_VARARGS) {
        varargs_slot = &fastn[-(vr_int_t)next_slot];
        ++next_slot;
    }
    vr_obj_t *kwargs_slot = nullptr;
    if (scope_flags & VR_SCOPE_FLAG_VARKEYWORDS) {
        kwargs_slot = &fastn[-(vr_int_t)next_slot];
        ++next_slot;
    }
    // Function data from a compiled file is not trusted to be consistent: the
    // parameters and cells must lie inside the frame.
    bool fits = next_slot <= n_state && n_def_pos_args <= n_pos_args;
    for (size_t i = 0; i < n_cell && fits; ++i) {
        fits = cells[i] < n_state;
    }
    if (!fits) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("corrupt function data"));
    }
    // Defaults sit in extra_args; the keyword-default dict after them.
    const vr_obj_t *def_args = self->extra_args;

    if (n_args > n_pos_args) {
        if (varargs_slot == nullptr) {
            raise_arg_count(n_pos_args, n_args);
        }
        *varargs_slot = vr_obj_new_tuple(n_args - n_pos_args, args + n_pos_args);
    } else {
        if (varargs_slot != nullptr) {
            *varargs_slot = vr_const_empty_tuple;
        }
        if (n_kw == 0 && !(scope_flags & VR_SCOPE_FLAG_DEFKWARGS)) {
            if (n_args + n_def_pos_args < n_pos_args) {
                raise_arg_count(n_pos_args - n_def_pos_args, n_args);
            }
            for (size_t i = n_args; i < n_pos_args; ++i) {
                fastn[-(vr_int_t)i] = def_args[i - (n_pos_args - n_def_pos_args)];
            }
        }
    }

    const size_t n_copy = n_args < n_pos_args ? n_args : n_pos_args;
    for (size_t i = 0; i < n_copy; ++i) {
        fastn[-(vr_int_t)i] = args[i];
    }

    if (n_kw != 0 || (scope_flags & VR_SCOPE_FLAG_DEFKWARGS)) {
        // The parameter names follow the function's name in the code info.
        // Those of a function with few parameters are decoded once, for the
        // keyword matching and the keyword-only defaults both.
        const byte *param_names = vr_decode_uint_skip(code_info);
        const uint16_t *qstr_table = self->context->constants.qstr_table;
        constexpr size_t N_NAMES = 8;
        vr_obj_t names[N_NAMES];
        const bool have_names = n_params <= N_NAMES;
        if (have_names) {
            const byte *p = param_names;
            for (size_t j = 0; j < N_NAMES && j < n_params; ++j) {
                names[j] = VR_OBJ_NEW_QSTR(qstr_table[vr_decode_uint(&p)]);
            }
        }
        if (kwargs_slot != nullptr) {
            *kwargs_slot = vr_obj_new_dict(n_kw);
        }
        const vr_obj_t *kws = args + n_args;
        for (size_t k = 0; k < n_kw; ++k) {
            vr_obj_t name = kws[2 * k];
            // Parameter names are compared as interned-string words.
            const byte *arg_names = param_names;
            size_t j = 0;
            for (; j < n_params; ++j) {
                vr_obj_t param = have_names ? names[j] : VR_OBJ_NEW_QSTR(qstr_table[vr_decode_uint(&arg_names)]);
                if (param == name) {
                    if (fastn[-(vr_int_t)j] != VR_OBJ_NULL) {
                        raise_multiple_values(name);
                    }
                    fastn[-(vr_int_t)j] = kws[2 * k + 1];
                    break;
                }
            }
            if (j < n_params) {
                continue;
            }
            if (kwargs_slot == nullptr) {
                vr_raise_TypeError_varg(VR_ERROR_TEXT("unexpected keyword argument '%q'"), kw_name_qstr(name));
            }
            vr_map_elem_t *elem = vr_map_lookup(vr_obj_dict_get_map(*kwargs_slot), name, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (elem->value != VR_OBJ_NULL) {
                raise_multiple_values(name);
            }
            elem->value = kws[2 * k + 1];
        }

        // Positional parameters not given take their defaults; the scan runs
        // from the last parameter so the highest missing one is reported.
        for (size_t i = n_pos_args; i-- > 0;) {
            if (fastn[-(vr_int_t)i] != VR_OBJ_NULL) {
                continue;
            }
            if (i >= n_pos_args - n_def_pos_args) {
                fastn[-(vr_int_t)i] = def_args[i - (n_pos_args - n_def_pos_args)];
            } else {
                vr_raise_TypeError_varg(VR_ERROR_TEXT("function missing required positional argument #%d"), (int)i);
            }
        }

        if (n_kwonly_args != 0) {
            vr_obj_t kw_defaults = VR_OBJ_NULL;
            if (scope_flags & VR_SCOPE_FLAG_DEFKWARGS) {
                kw_defaults = def_args[n_def_pos_args];
            }
            const byte *arg_names = param_names;
            for (size_t j = have_names ? n_pos_args : 0; j < n_params; ++j) {
                qstr param = have_names ? VR_OBJ_QSTR_VALUE(names[j]) : (qstr)qstr_table[vr_decode_uint(&arg_names)];
                if (j < n_pos_args || fastn[-(vr_int_t)j] != VR_OBJ_NULL) {
                    continue;
                }
                vr_map_elem_t *elem = nullptr;
                if (kw_defaults != VR_OBJ_NULL) {
                    elem = vr_map_lookup(vr_obj_dict_get_map(kw_defaults), VR_OBJ_NEW_QSTR(param), VR_MAP_LOOKUP);
                }
                if (elem == nullptr) {
                    vr_raise_TypeError_varg(VR_ERROR_TEXT("function missing required keyword argument '%q'"), param);
                }
                fastn[-(vr_int_t)j] = elem->value;
            }
        }
    } else {
        if (n_kwonly_args != 0) {
            vr_raise_TypeError(VR_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (kwargs_slot != nullptr) {
            *kwargs_slot = vr_obj_new_dict(0);
        }
    }

    // Locals captured by inner functions live in cells; a parameter that is
    // captured starts with its argument value.
    for (size_t i = 0; i < n_cell; ++i) {
        size_t local = cells[i];
        fastn[-(vr_int_t)local] = vr_obj_new_cell(fastn[-(vr_int_t)local]);
    }

    code_state->ip = cells + n_cell;
}
