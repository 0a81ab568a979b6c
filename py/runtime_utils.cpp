// Run-time operations around iteration (iterators, resuming generator-like
// objects, sequence unpacking), protected calls, subscript stores and
// compiling-and-running source text.
#include "py/runtime.h"

#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/parse.h"

// ---------------------------------------------------------------------------
// Iteration.

// Iterates an object that only has __getitem__, with 0, 1, 2, ... until
// IndexError or StopIteration.
struct vr_obj_getitem_iter_t {
    // Kept as the first member so that a pointer to this struct can stand as a plain object
    // pointer.
    vr_obj_base_t base;
    // Laid out as vr_call_method_n_kw expects for one positional argument, so each step passes the
    // array as it is and only the index slot changes.
    vr_obj_t args[3];  // method, self, index
};

// Calls the method under its own exception handler. The index moves on only after a successful
// call: for a sequence of length 2, calls with 0 and 1 return values, the call with 2 raises
// IndexError, and the index stays at 2, so a further call asks for 2 again.
static vr_obj_t getitem_iter_next(vr_obj_t self_in) {
    vr_obj_getitem_iter_t *self = VR_OBJ_CAST(vr_obj_getitem_iter_t, self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_obj_t value = vr_call_method_n_kw(1, 0, self->args);
        self->args[2] = VR_OBJ_NEW_SMALL_INT(VR_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        // The handler lives in this stack frame, so it has to be unlinked before returning.
        nlr_pop();
        return value;
    }
    vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
    if (vr_obj_exception_match(exc, &vr_type_StopIteration) || vr_obj_exception_match(exc, &vr_type_IndexError)) {
        return VR_OBJ_STOP_ITERATION;
    }
    // An exception other than the two end markers is a real error and carries on to the next outer
    // handler.
    nlr_jump(nlr.ret_val);
}

static VR_DEFINE_CONST_OBJ_TYPE(vr_type_getitem_iter, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, getitem_iter_next);

// Takes the method and self pair that a method lookup leaves in args and builds the iterator in
// place inside iter_buf. Nothing is allocated here, so the buffer must live as long as the
// iterator is used.
vr_obj_t vr_obj_new_getitem_iter(vr_obj_t *args, vr_obj_iter_buf_t *iter_buf) {
    // The iterator is written over the caller's buffer, so growing the struct beyond that buffer
    // must fail the build.
    static_assert(sizeof(vr_obj_getitem_iter_t) <= sizeof(vr_obj_iter_buf_t));
    vr_obj_getitem_iter_t *o = (vr_obj_getitem_iter_t *)iter_buf;
    o->base.type = &vr_type_getitem_iter;
    o->args[0] = args[0];
    o->args[1] = args[1];
    o->args[2] = VR_OBJ_NEW_SMALL_INT(0);
    return VR_OBJ_FROM_PTR(o);
}

// Tries three ways in order: the object is its own iterator, its type has a getiter, or it has
// __getitem__. A caller passing a stack buffer must not let the iterator outlive that frame;
// passing null gets a heap buffer where one is needed.
vr_obj_t vr_getiter(vr_obj_t o_in, vr_obj_iter_buf_t *iter_buf) {
    const vr_obj_type_t *type = vr_obj_get_type(o_in);
    unsigned kind = type->flags & VR_TYPE_FLAG_ITER_MASK;
    if (kind == VR_TYPE_FLAG_ITER_IS_ITERNEXT || kind == VR_TYPE_FLAG_ITER_IS_STREAM) {
        return o_in;
    }
    if (VR_OBJ_TYPE_HAS_SLOT(type, iter)) {
        const void *slot = VR_OBJ_TYPE_GET_SLOT(type, iter);
        // With the custom flag the slot points to a pair of functions; otherwise the slot is the
        // getiter itself.
        vr_getiter_fun_t getiter = kind == VR_TYPE_FLAG_ITER_IS_CUSTOM
            ? ((const vr_getiter_iternext_custom_t *)slot)->getiter
            : (vr_getiter_fun_t)slot;
        if (getiter != nullptr) {
            // The getiter for instances is handed the null buffer unchanged; other getiters
            // receive a freshly allocated one.
            if (iter_buf == nullptr && getiter != vr_obj_instance_getiter) {
                iter_buf = m_new_obj(vr_obj_iter_buf_t);
            }
            vr_obj_t iter = getiter(o_in, iter_buf);
            // A null result means that this getiter found no way to iterate, so the __getitem__
            // protocol still gets its chance.
            if (iter != VR_OBJ_NULL) {
                return iter;
            }
        }
    }
    vr_obj_t dest[2];
    vr_load_method_maybe(o_in, VR_QSTR___getitem__, dest);
    if (dest[0] != VR_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(vr_obj_iter_buf_t);
        }
        return vr_obj_new_getitem_iter(dest, iter_buf);
    }
    vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object isn't iterable"), vr_obj_get_type_str(o_in));
}

// The native iternext of a type, or null.
static vr_iternext_fun_t native_iternext(const vr_obj_type_t *type) {
    if (!VR_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return nullptr;
    }
    unsigned kind = type->flags & VR_TYPE_FLAG_ITER_MASK;
    const void *slot = VR_OBJ_TYPE_GET_SLOT(type, iter);
    if (kind == VR_TYPE_FLAG_ITER_IS_ITERNEXT || kind == VR_TYPE_FLAG_ITER_IS_STREAM) {
        return (vr_iternext_fun_t)slot;
    }
    if (kind == VR_TYPE_FLAG_ITER_IS_CUSTOM) {
        return ((const vr_getiter_iternext_custom_t *)slot)->iternext;
    }
    return nullptr;
}

// Unlike vr_iternext, this lets a StopIteration raised by a __next__ method propagate. Callers
// therefore have to expect the end in two forms: the returned sentinel from native iterators and a
// raised exception from the others.
vr_obj_t vr_iternext_allow_raise(vr_obj_t o_in) {
    const vr_obj_type_t *type = vr_obj_get_type(o_in);
    vr_iternext_fun_t next = native_iternext(type);
    if (next != nullptr) {
        // Cleared first so that a value left by an earlier iterator is not taken for this one's
        // return value.
        VR_STATE_VM(stop_iteration_arg) = VR_OBJ_NULL;
        return next(o_in);
    }
    vr_obj_t dest[2];
    vr_load_method_maybe(o_in, VR_QSTR___next__, dest);
    if (dest[0] != VR_OBJ_NULL) {
        return vr_call_method_n_kw(0, 0, dest);
    }
    vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object isn't an iterator"), vr_obj_get_type_str(o_in));
}

// Gives the end of iteration a single form: StopIteration raised by __next__ becomes the sentinel,
// with its value left in stop_iteration_arg. Other exceptions still propagate.
vr_obj_t vr_iternext(vr_obj_t o_in) {
    // Iterators can wrap other iterators, so nested calls may go deep on the C stack.
    vr_stack_check();
    const vr_obj_type_t *type = vr_obj_get_type(o_in);
    vr_iternext_fun_t next = native_iternext(type);
    if (next != nullptr) {
        VR_STATE_VM(stop_iteration_arg) = VR_OBJ_NULL;
        return next(o_in);
    }
    vr_obj_t dest[2];
    vr_load_method_maybe(o_in, VR_QSTR___next__, dest);
    if (dest[0] == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("'%s' object isn't an iterator"), vr_obj_get_type_str(o_in));
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_obj_t ret = vr_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return ret;
    }
    vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
    if (vr_obj_is_exception_instance(exc) && vr_obj_exception_match(exc, &vr_type_StopIteration)) {
        VR_STATE_VM(stop_iteration_arg) = vr_obj_exception_get_value(exc);
        return VR_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

// Ends an iteration with a value without creating an exception object. The value sits in shared VM
// state and must be read before another native iternext runs, because vr_iternext clears it.
vr_obj_t vr_make_stop_iteration(vr_obj_t o) {
    VR_STATE_VM(stop_iteration_arg) = o;
    return VR_OBJ_STOP_ITERATION;
}

// Resumes with either a sent value or a thrown exception; a throw_value of VR_OBJ_NULL means a
// send. YIELD leaves the yielded item in ret_val, NORMAL the final value, and EXCEPTION the
// exception object. Exceptions raised by the Python-level methods called below are not caught here
// and leave by a jump.
vr_vm_return_kind_t vr_resume(vr_obj_t self_in, vr_obj_t send_value, vr_obj_t throw_value, vr_obj_t *ret_val) {
    vr_stack_check();
    if (vr_obj_is_generator_instance(self_in)) {
        return vr_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    const vr_obj_type_t *type = vr_obj_get_type(self_in);
    vr_iternext_fun_t next = native_iternext(type);
    // Sending None is the same as asking for the next item, so a native iterator can be stepped
    // directly without a method lookup.
    if (throw_value == VR_OBJ_NULL && send_value == vr_const_none && next != nullptr) {
        VR_STATE_VM(stop_iteration_arg) = VR_OBJ_NULL;
        vr_obj_t ret = next(self_in);
        *ret_val = ret;
        if (ret != VR_OBJ_STOP_ITERATION) {
            return VR_VM_RETURN_YIELD;
        }
        // An iterator that ended without a value left the slot null, which callers see as None.
        vr_obj_t arg = VR_STATE_VM(stop_iteration_arg);
        *ret_val = arg == VR_OBJ_NULL ? vr_const_none : arg;
        return VR_VM_RETURN_NORMAL;
    }
    // Room for method, self and the one argument that send and throw take.
    vr_obj_t dest[3];
    if (throw_value == VR_OBJ_NULL) {
        if (send_value == vr_const_none) {
            vr_load_method_maybe(self_in, VR_QSTR___next__, dest);
            if (dest[0] != VR_OBJ_NULL) {
                *ret_val = vr_call_method_n_kw(0, 0, dest);
                return VR_VM_RETURN_YIELD;
            }
        }
        vr_load_method(self_in, VR_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = vr_call_method_n_kw(1, 0, dest);
        return VR_VM_RETURN_YIELD;
    }
    // GeneratorExit asks the object to finish, so close is called and its return counts as normal
    // completion. Without a close method the exception is handed back below.
    if (vr_obj_exception_match(throw_value, &vr_type_GeneratorExit)) {
        vr_load_method_maybe(self_in, VR_QSTR_close, dest);
        if (dest[0] != VR_OBJ_NULL) {
            *ret_val = vr_call_method_n_kw(0, 0, dest);
            return VR_VM_RETURN_NORMAL;
        }
    } else {
        vr_load_method_maybe(self_in, VR_QSTR_throw, dest);
        if (dest[0] != VR_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = vr_call_method_n_kw(1, 0, dest);
            return VR_VM_RETURN_YIELD;
        }
    }
    // Reached when the object has no method to take the exception. StopIteration is replaced by
    // RuntimeError, since passing it on would look like an ordinary end of iteration.
    if (vr_obj_exception_match(throw_value, &vr_type_StopIteration)) {
        *ret_val = vr_obj_new_exception_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = vr_make_raise_obj(throw_value);
    }
    return VR_VM_RETURN_EXCEPTION;
}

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

// Tuples and lists have their length checked before anything is written. For other iterables items
// may be partly filled when an error is raised. Unpacking (1, 2, 3) with num 3 stores 3, 2, 1.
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
    // One extra fetch detects a surplus without draining the iterator, so even an endless one is
    // rejected promptly.
    if (vr_iternext(iterable) != VR_OBJ_STOP_ITERATION) {
        raise_too_many(num);
    }
}

// The low byte of num_in counts the targets before the starred one and the next byte those after
// it; items needs room for both plus the list. For a, *b, c = [1, 2, 3, 4, 5], num_in is 0x0101
// and items becomes 5, [2, 3, 4], 1.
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
        // When the length equals the two counts together, the starred target gets an empty list.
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
    // Which items belong to the right-hand targets is known only at the end, so everything after
    // the left part is collected here first. The iterator must therefore be finite.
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
    // The right-hand items must be copied out before this cut. With one right target, a rest of
    // [2, 3, 4, 5] gives up 5 and shrinks to [2, 3, 4].
    vr_obj_list_set_len(rest, rest_list->len - num_right);
    items[num_right] = rest;
}

// ---------------------------------------------------------------------------

vr_obj_t vr_call_function_1_protected(vr_obj_t fun, vr_obj_t arg) {
    // An exception is printed and turned into VR_OBJ_NULL, which a caller can tell apart from a
    // function that returned None.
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
    // Must stay the first member: the callback receives only the node pointer and casts it back to
    // the whole struct.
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

// The new namespaces are in force during parsing and compiling as well as execution. With null
// globals the compiled function is returned without being run.
vr_obj_t vr_parse_compile_execute(vr_lexer_t *lex, vr_parse_input_kind_t parse_input_kind,
    vr_obj_dict_t *globals, vr_obj_dict_t *locals) {
    namespace_restore_t ctx;
    // The current namespaces have to be saved before they are replaced, as the callback restores
    // from these copies.
    ctx.globals = vr_globals_get();
    ctx.locals = vr_locals_get();
    vr_globals_set(globals);
    vr_locals_set(locals);
    nlr_push_jump_callback(&ctx.node, namespace_restore);

    // Taken out before parsing; the lexer is not touched again after vr_parse.
    qstr source_name = lex->source_name;
    vr_parse_tree_t parse_tree = vr_parse(lex, parse_input_kind);
    vr_obj_t module_fun = vr_compile(&parse_tree, source_name, parse_input_kind == VR_PARSE_SINGLE_INPUT);
    vr_obj_t ret = module_fun;
    if (globals != nullptr) {
        ret = vr_call_function_0(module_fun);
    }
    // Passing true runs the callback as it is removed, so the normal path restores the namespaces
    // too.
    nlr_pop_jump_callback(true);
    return ret;
}
