// Smaller run-time operations: sequence unpacking, protected calls, subscript
// stores and compiling-and-running source text.
#include "py/runtime.h"

#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/parse.h"

// ---------------------------------------------------------------------------
// Unpacking. Items are written so that the first item ends on top of the value
// stack: item i goes to items[n - 1 - i].

[[noreturn]] static void raise_need_more(size_t found) {
    vr_raise_ValueError_varg(VR_ERROR_TEXT("need more than %d values to unpack"), (int)found);
}

[[noreturn]] static void raise_too_many(size_t expected) {
    vr_raise_ValueError_varg(VR_ERROR_TEXT("too many values to unpack (expected %d)"), (int)expected);
}

static bool is_tuple_or_list(vr_obj_t o) {
    return vr_obj_is_type(o, &vr_type_tuple) || vr_obj_is_type(o, &vr_type_list);
}

void vr_unpack_sequence(vr_obj_t seq_in, size_t num, vr_obj_t *items) {
    if (is_tuple_or_list(seq_in)) {
        size_t len;
        vr_obj_t *seq_items;
        vr_obj_get_array(seq_in, &len, &seq_items);
        if (len < num) {
            raise_need_more(len);
        }
        if (len > num) {
            raise_too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iterable = vr_getiter(seq_in, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        vr_obj_t item = vr_iternext(iterable);
        if (item == VR_OBJ_STOP_ITERATION) {
            raise_need_more(i);
        }
        items[num - 1 - i] = item;
    }
    if (vr_iternext(iterable) != VR_OBJ_STOP_ITERATION) {
        raise_too_many(num);
    }
}

void vr_unpack_ex(vr_obj_t seq_in, size_t num_in, vr_obj_t *items) {
    size_t num_left = num_in & 0xFF;
    size_t num_right = (num_in >> 8) & 0xFF;
    if (is_tuple_or_list(seq_in)) {
        size_t len;
        vr_obj_t *seq_items;
        vr_obj_get_array(seq_in, &len, &seq_items);
        if (len < num_left + num_right) {
            raise_need_more(len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = vr_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iterable = vr_getiter(seq_in, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        vr_obj_t item = vr_iternext(iterable);
        if (item == VR_OBJ_STOP_ITERATION) {
            raise_need_more(i);
        }
        items[num_left + num_right - i] = item;
    }
    vr_obj_t rest = vr_obj_new_list(0, nullptr);
    vr_obj_t item;
    while ((item = vr_iternext(iterable)) != VR_OBJ_STOP_ITERATION) {
        vr_obj_list_append(rest, item);
    }
    vr_obj_list_t *rest_list = VR_OBJ_CAST(vr_obj_list_t, rest);
    if (rest_list->len < num_right) {
        raise_need_more(num_left + rest_list->len);
    }
    for (size_t i = 0; i < num_right; i++) {
        items[i] = rest_list->items[rest_list->len - 1 - i];
    }
    vr_obj_list_set_len(rest, rest_list->len - num_right);
    items[num_right] = rest;
}

// ---------------------------------------------------------------------------

vr_obj_t vr_call_function_1_protected(vr_obj_t fun, vr_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_obj_t ret = vr_call_function_1(fun, arg);
        nlr_pop();
        return ret;
    }
    vr_obj_print_exception(&vr_plat_print, VR_OBJ_FROM_PTR(nlr.ret_val));
    return VR_OBJ_NULL;
}

vr_obj_t vr_store_subscr(vr_obj_t base, vr_obj_t index, vr_obj_t val) {
    return vr_obj_subscr(base, index, val);
}

vr_obj_t vr_check_function_arity(size_t n_args, size_t expected) {
    if (n_args != expected) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
            (int)expected, (int)n_args);
    }
    return vr_const_none;
}

// ---------------------------------------------------------------------------
// Compile and run source text.

namespace {
// Restores the namespaces when an exception leaves the compiled code.
struct namespace_restore_t {
    nlr_jump_callback_node_t node;
    vr_obj_dict_t *globals;
    vr_obj_dict_t *locals;
};
}  // namespace

static void namespace_restore(nlr_jump_callback_node_t *node) {
    namespace_restore_t *ctx = (namespace_restore_t *)node;
    vr_globals_set(ctx->globals);
    vr_locals_set(ctx->locals);
}

vr_obj_t vr_parse_compile_execute(vr_lexer_t *lex, vr_parse_input_kind_t parse_input_kind,
    vr_obj_dict_t *globals, vr_obj_dict_t *locals) {
    namespace_restore_t ctx;
    ctx.globals = vr_globals_get();
    ctx.locals = vr_locals_get();
    vr_globals_set(globals);
    vr_locals_set(locals);
    nlr_push_jump_callback(&ctx.node, namespace_restore);

    qstr source_name = lex->source_name;
    vr_parse_tree_t parse_tree = vr_parse(lex, parse_input_kind);
    vr_obj_t module_fun = vr_compile(&parse_tree, source_name, parse_input_kind == VR_PARSE_SINGLE_INPUT);
    vr_obj_t ret = module_fun;
    if (globals != nullptr) {
        ret = vr_call_function_0(module_fun);
    }
    nlr_pop_jump_callback(true);
    return ret;
}
