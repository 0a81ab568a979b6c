// The traceback module: print_exception and format_exception.
#include "py/objmodule.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stream.h"

// Writes an exception's text either to a printer or into a string, with optional control over
// traceback, depth and chaining. Both script functions hand their arguments to
// traceback_exception_common and differ in the default printer and in whether a file is accepted.
// The common code edits the exception object itself for the duration of the printing, and a jump
// callback puts the old fields back. These indices must keep the order of traceback_args, since
// parsed values are fetched by them.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };

// value and tb default to VR_OBJ_NULL, not None, so that an omitted argument can be told from an
// explicit None.
static const vr_arg_t traceback_args[] = {
    {VR_QSTR_, VR_ARG_OBJ | VR_ARG_REQUIRED, {.u_obj = VR_OBJ_NULL}},
    {VR_QSTR_value, VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    {VR_QSTR_tb, VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    {VR_QSTR_limit, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    {VR_QSTR_file, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    {VR_QSTR_chain, VR_ARG_BOOL, {.u_bool = true}},
};

// node must stay the first member: exception_restore receives a pointer to it and casts that to
// the whole structure.
struct exception_saved_t {
    nlr_jump_callback_node_t node;
    vr_obj_exception_t *exc;
    vr_obj_traceback_t *traceback;
    vr_obj_t cause;
    vr_obj_t context;
};

static void exception_restore(nlr_jump_callback_node_t *node) {
    exception_saved_t *saved = (exception_saved_t *)node;
    saved->exc->traceback = saved->traceback;
    saved->exc->cause = saved->cause;
    saved->exc->context = saved->context;
}

// Prints the exception as the arguments ask, restoring its traceback, cause and
// context afterwards even when printing raises.
static void traceback_exception_common(bool is_print_exception, const vr_print_t *print, size_t n_args,
    const vr_obj_t *pos_args, vr_map_t *kw_args) {
    vr_arg_val_t args[VR_ARRAY_SIZE(traceback_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(traceback_args), traceback_args, args);

    // Supports both the one-argument form and the (type, value, tb) form. When value is given it
    // wins and the first argument is not examined.
    vr_obj_t value = args[ARG_value].u_obj == VR_OBJ_NULL ? args[ARG_exc].u_obj : args[ARG_value].u_obj;
    vr_obj_t tb = args[ARG_tb].u_obj;
    vr_print_t stream_print;
    if (args[ARG_file].u_obj != vr_const_none) {
        // format_exception returns its text, so it rejects any file other than None.
        if (!is_print_exception) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("invalid %q"), (qstr)VR_QSTR_file);
        }
        vr_get_stream_raise(args[ARG_file].u_obj, VR_STREAM_OP_WRITE);
        vr_stream_print_init(&stream_print, args[ARG_file].u_obj);
        print = &stream_print;
    }
    if (!vr_obj_is_exception_instance(value)) {
        vr_raise_TypeError(VR_ERROR_TEXT("invalid exception"));
    }
    // 0 is also what is passed on when no limit was given.
    vr_int_t limit = 0;
    bool print_tb = true;
    if (args[ARG_limit].u_obj != vr_const_none) {
        limit = vr_obj_get_int(args[ARG_limit].u_obj);
        print_tb = limit != 0;
    }
    vr_obj_exception_t *exc = vr_obj_exception_get_native(value);
    exception_saved_t saved;
    // The fields must be copied before the changes below, or the callback would restore the
    // altered values.
    saved.exc = exc;
    saved.traceback = exc->traceback;
    saved.cause = exc->cause;
    saved.context = exc->context;
    // An omitted tb keeps the exception's own traceback. A given tb replaces it, or the empty
    // traceback does when tb is None or the limit is 0. The type error is raised before any field
    // has changed, so it needs no undoing.
    if (tb != VR_OBJ_NULL) {
        if (tb != vr_const_none && print_tb) {
            if (!vr_obj_is_type(tb, &vr_type_traceback)) {
                vr_raise_TypeError_varg(VR_ERROR_TEXT("invalid %q"), (qstr)VR_QSTR_tb);
            }
            exc->traceback = VR_OBJ_CAST(vr_obj_traceback_t, tb);
        } else {
            exc->traceback = (vr_obj_traceback_t *)&vr_const_empty_traceback_obj;
        }
    }
    // With cause and context cleared, the printer finds no linked exceptions to follow.
    if (!args[ARG_chain].u_bool) {
        exc->cause = VR_OBJ_NULL;
        exc->context = VR_OBJ_NULL;
    }
    // Only plain assignments lie between the first change and this push, so no raise can slip
    // through with the fields altered.
    nlr_push_jump_callback(&saved.node, exception_restore);
    vr_obj_print_exception_with_limit(print, value, limit);
    // true runs the callback as it is removed, so the normal path restores the fields too.
    nlr_pop_jump_callback(true);
}

static vr_obj_t traceback_format_exception(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    vstr_t vstr;
    vr_print_t print;
    vstr_init_print(&vstr, 64, &print);
    traceback_exception_common(false, &print, n_args, pos_args, kw_args);
    vr_obj_t item = vr_obj_new_str_from_vstr(&vstr);
    // The whole text is one string in a one-item list, not one string per line.
    return vr_obj_new_list(1, &item);
}
static VR_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static vr_obj_t traceback_print_exception(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    traceback_exception_common(true, &vr_plat_print, n_args, pos_args, kw_args);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

static const vr_rom_map_elem_t traceback_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_traceback)},
    {VR_ROM_QSTR(VR_QSTR_format_exception), VR_ROM_PTR(&traceback_format_exception_obj)},
    {VR_ROM_QSTR(VR_QSTR_print_exception), VR_ROM_PTR(&traceback_print_exception_obj)},
};
VR_DEFINE_CONST_DICT(traceback_globals, traceback_globals_table);

const vr_obj_module_t vr_module_traceback = {{&vr_type_module}, (vr_obj_dict_t *)&traceback_globals};
