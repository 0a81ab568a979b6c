// The run-time library: names, attributes, calls, operators, iteration,
// imports, argument parsing and raising. See also py/vrstate.h.
#pragma once

#include "py/obj.h"
#include "py/vrstate.h"
#include "py/vrprint.h"

// ---- argument parsing for built-ins ----
enum : uint16_t {
    VR_ARG_BOOL = 0x001,
    VR_ARG_INT = 0x002,
    VR_ARG_OBJ = 0x003,
    VR_ARG_KIND_MASK = 0x0ff,
    VR_ARG_REQUIRED = 0x100,
    VR_ARG_KW_ONLY = 0x200,
};

union vr_arg_val_t {
    bool u_bool;
    vr_int_t u_int;
    vr_obj_t u_obj;
    vr_rom_obj_t u_rom_obj;
};

struct vr_arg_t {
    uint16_t qst;
    uint16_t flags;
    vr_arg_val_t defval;
};

void vr_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
inline void vr_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    vr_arg_check_num_sig(n_args, n_kw, VR_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}
void vr_arg_parse_all(size_t n_pos, const vr_obj_t *pos, vr_map_t *kws, size_t n_allowed,
    const vr_arg_t *allowed, vr_arg_val_t *out_vals);
void vr_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const vr_obj_t *args, size_t n_allowed,
    const vr_arg_t *allowed, vr_arg_val_t *out_vals);
[[noreturn]] void vr_arg_error_terse_mismatch(void);
[[noreturn]] void vr_arg_error_unimpl_kw(void);

vr_int_t vr_arg_validate_int(vr_int_t i, vr_int_t required_i, qstr arg_name);
vr_int_t vr_arg_validate_int_min(vr_int_t i, vr_int_t min, qstr arg_name);
vr_int_t vr_arg_validate_int_max(vr_int_t i, vr_int_t max, qstr arg_name);
vr_int_t vr_arg_validate_int_range(vr_int_t i, vr_int_t min, vr_int_t max, qstr arg_name);
vr_float_t vr_arg_validate_obj_float_non_negative(vr_obj_t float_in, vr_float_t default_for_null, qstr arg_name);
vr_float_t vr_arg_validate_obj_float_range(vr_obj_t float_in, vr_int_t min, vr_int_t max, qstr arg_name);
size_t vr_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name);
size_t vr_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t vr_arg_validate_length_max(size_t length, size_t max, qstr arg_name);
size_t vr_arg_validate_length(size_t length, size_t required_length, qstr arg_name);
vr_obj_t vr_arg_validate_type(vr_obj_t obj, const vr_obj_type_t *type, qstr arg_name);
vr_obj_t vr_arg_validate_type_in(vr_obj_t obj, const vr_obj_type_t *type, qstr arg_name);
vr_obj_t vr_arg_validate_type_or_none(vr_obj_t obj, const vr_obj_type_t *type, qstr arg_name);
vr_obj_t vr_arg_validate_is_tuple_or_list(vr_obj_t obj, qstr arg_name);
vr_int_t vr_arg_validate_type_int(vr_obj_t obj, qstr arg_name);
vr_obj_t vr_arg_validate_type_string(vr_obj_t obj, qstr arg_name);
vr_obj_t vr_arg_validate_string_or_bytes(vr_obj_t obj, qstr arg_name);
[[noreturn]] void vr_arg_error_invalid(qstr arg_name);
vr_int_t vr_arg_validate_index_range(vr_int_t index, vr_int_t min, vr_int_t max, qstr arg_name);
vr_float_t vr_arg_validate_type_float(vr_obj_t obj, qstr arg_name);

// ---- lifecycle ----
void vr_init(void);
void vr_deinit(void);

// ---- names ----
vr_obj_t vr_load_name(qstr qst);
vr_obj_t vr_load_global(qstr qst);
vr_obj_t vr_load_build_class(void);
void vr_store_name(qstr qst, vr_obj_t obj);
void vr_store_global(qstr qst, vr_obj_t obj);
void vr_delete_name(qstr qst);
void vr_delete_global(qstr qst);
inline vr_obj_dict_t *vr_locals_get(void) { return VR_STATE_THREAD(dict_locals); }
inline void vr_locals_set(vr_obj_dict_t *d) { VR_STATE_THREAD(dict_locals) = d; }
inline vr_obj_dict_t *vr_globals_get(void) { return VR_STATE_THREAD(dict_globals); }
inline void vr_globals_set(vr_obj_dict_t *d) { VR_STATE_THREAD(dict_globals) = d; }

// ---- operators ----
vr_obj_t vr_unary_op(vr_unary_op_t op, vr_obj_t arg);
vr_obj_t vr_binary_op(vr_binary_op_t op, vr_obj_t lhs, vr_obj_t rhs);

// ---- calls ----
vr_obj_t vr_call_function_0(vr_obj_t fun);
vr_obj_t vr_call_function_1(vr_obj_t fun, vr_obj_t arg);
vr_obj_t vr_call_function_2(vr_obj_t fun, vr_obj_t arg1, vr_obj_t arg2);
vr_obj_t vr_call_function_n_kw(vr_obj_t fun, size_t n_args, size_t n_kw, const vr_obj_t *args);
vr_obj_t vr_call_method_n_kw(size_t n_args, size_t n_kw, const vr_obj_t *args);
vr_obj_t vr_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const vr_obj_t *args);
vr_obj_t vr_call_method_self_n_kw(vr_obj_t meth, vr_obj_t self, size_t n_args, size_t n_kw, const vr_obj_t *args);

// ---- attributes ----
vr_obj_t vr_load_attr(vr_obj_t base, qstr attr);
void vr_convert_member_lookup(vr_obj_t obj, const vr_obj_type_t *type, vr_obj_t member, vr_obj_t *dest);
void vr_load_method(vr_obj_t base, qstr attr, vr_obj_t *dest);
void vr_load_method_maybe(vr_obj_t base, qstr attr, vr_obj_t *dest);
void vr_load_method_protected(vr_obj_t obj, qstr attr, vr_obj_t *dest, bool catch_all_exc);
void vr_load_super_method(qstr attr, vr_obj_t *dest);
void vr_store_attr(vr_obj_t base, qstr attr, vr_obj_t val);
void vr_delete_attr(vr_obj_t base, qstr attr);
vr_obj_t vr_load_attr_default(vr_obj_t base, qstr attr, vr_obj_t defval);

// ---- iteration and unpacking ----
vr_obj_t vr_getiter(vr_obj_t o, vr_obj_iter_buf_t *iter_buf);
vr_obj_t vr_iternext_allow_raise(vr_obj_t o);  // may return VR_OBJ_STOP_ITERATION instead of raising
vr_obj_t vr_iternext(vr_obj_t o);              // VR_OBJ_STOP_ITERATION when exhausted
vr_obj_t vr_make_stop_iteration(vr_obj_t o);
void vr_unpack_sequence(vr_obj_t seq, size_t num, vr_obj_t *items);
void vr_unpack_ex(vr_obj_t seq, size_t num, vr_obj_t *items);

// ---- subscripts, conversions ----
vr_obj_t vr_store_subscr(vr_obj_t base, vr_obj_t index, vr_obj_t val);
vr_obj_t vr_check_function_arity(size_t n_args, size_t expected);
[[noreturn]] void vr_raise_recursion_depth(void);

// ---- imports ----
enum vr_import_stat_t : int {
    VR_IMPORT_STAT_NO_EXIST = 0,
    VR_IMPORT_STAT_DIR = 1,
    VR_IMPORT_STAT_FILE = 2,
};
vr_import_stat_t vr_import_stat(const char *path);
vr_obj_t vr_import_name(qstr name, vr_obj_t fromlist, vr_obj_t level);
vr_obj_t vr_import_from(vr_obj_t module, qstr name);
void vr_import_all(vr_obj_t module);
vr_obj_t vr_builtin___import__(size_t n_args, const vr_obj_t *args);

// ---- exceptions (py/objexcept.cpp, py/runtime.cpp) ----
vr_obj_t vr_obj_new_exception(const vr_obj_type_t *exc_type);
vr_obj_t vr_obj_new_exception_args(const vr_obj_type_t *exc_type, size_t n_args, const vr_obj_t *args);
vr_obj_t vr_obj_new_exception_msg(const vr_obj_type_t *exc_type, vr_rom_error_text_t msg);
vr_obj_t vr_obj_new_exception_msg_varg(const vr_obj_type_t *exc_type, vr_rom_error_text_t fmt, ...);
vr_obj_t vr_obj_new_exception_msg_vlist(const vr_obj_type_t *exc_type, vr_rom_error_text_t fmt, va_list arg);
vr_obj_t vr_obj_exception_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args);
bool vr_obj_is_exception_type(vr_obj_t self_in);
bool vr_obj_is_exception_instance(vr_obj_t self_in);
bool vr_obj_is_native_exception_instance(vr_obj_t self_in);
bool vr_obj_exception_match(vr_obj_t exc, const vr_obj_type_t *exc_type);
vr_obj_exception_t *vr_obj_exception_get_native(vr_obj_t self_in);
vr_obj_t vr_obj_exception_get_value(vr_obj_t self_in);
void vr_obj_exception_get_traceback(vr_obj_t self_in, size_t *n, vr_uint_t **values);
void vr_obj_exception_clear_traceback(vr_obj_t self_in);
void vr_obj_exception_initialize0(vr_obj_exception_t *o_exc, const vr_obj_type_t *type);
void vr_obj_exception_add_traceback(vr_obj_t self_in, qstr file, size_t line, qstr block);
vr_obj_t vr_make_raise_obj(vr_obj_t o);

[[noreturn]] void vr_raise_msg(const vr_obj_type_t *exc_type, vr_rom_error_text_t msg);
[[noreturn]] void vr_raise_msg_varg(const vr_obj_type_t *exc_type, vr_rom_error_text_t fmt, ...);
[[noreturn]] void vr_raise_msg_vlist(const vr_obj_type_t *exc_type, vr_rom_error_text_t fmt, va_list argptr);
[[noreturn]] void vr_raise_msg_str(const vr_obj_type_t *exc_type, const char *msg);
[[noreturn]] void vr_raise_type_arg(const vr_obj_type_t *exc_type, vr_obj_t arg);
[[noreturn]] void vr_raise_ValueError(vr_rom_error_text_t msg);
[[noreturn]] void vr_raise_ValueError_varg(vr_rom_error_text_t fmt, ...);
[[noreturn]] void vr_raise_TypeError(vr_rom_error_text_t msg);
[[noreturn]] void vr_raise_TypeError_varg(vr_rom_error_text_t fmt, ...);
[[noreturn]] void vr_raise_AttributeError(vr_rom_error_text_t msg);
[[noreturn]] void vr_raise_RuntimeError(vr_rom_error_text_t msg);
[[noreturn]] void vr_raise_RuntimeError_varg(vr_rom_error_text_t fmt, ...);
[[noreturn]] void vr_raise_IndexError(vr_rom_error_text_t msg);
[[noreturn]] void vr_raise_IndexError_varg(vr_rom_error_text_t fmt, ...);
[[noreturn]] void vr_raise_NotImplementedError(vr_rom_error_text_t msg);
[[noreturn]] void vr_raise_NotImplementedError_varg(vr_rom_error_text_t fmt, ...);
[[noreturn]] void vr_raise_OverflowError_varg(vr_rom_error_text_t fmt, ...);
[[noreturn]] void vr_raise_OSError(int errno_);
[[noreturn]] void vr_raise_OSError_msg(vr_rom_error_text_t msg);
[[noreturn]] void vr_raise_StopIteration(vr_obj_t arg);
[[noreturn]] void vr_raise_MemoryError(void);
[[noreturn]] void vr_raise_obj(vr_obj_t exc);  // nlr_jump with vr_make_raise_obj(exc)

// C-stack depth check: RuntimeError when less than the margin is left.
void vr_stack_check(void);
void vr_stack_set_top(void *top);
void vr_stack_set_limit(size_t limit);
size_t vr_stack_usage(void);

// Keyboard interrupt and pending exceptions (check points of the interpreter).
void vr_sched_keyboard_interrupt(void);
void vr_handle_pending(bool raise_exc);
bool vr_hal_is_interrupted(void);

// ---- the interpreter loop and its check points (py/vm.cpp, py/scheduler.cpp) ----
struct vr_code_state_t;
// Runs (or resumes) one activation; inject_exc is raised at the resume point.
vr_vm_return_kind_t vr_execute_bytecode(vr_code_state_t *code_state, vr_obj_t inject_exc);
// Resume a generator-like object with a sent value or a thrown exception.
vr_vm_return_kind_t vr_resume(vr_obj_t self_in, vr_obj_t send_value, vr_obj_t throw_value, vr_obj_t *ret_val);
enum vr_handle_pending_behaviour_t : int {
    VR_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    VR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    VR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};
void vr_handle_pending_internal(vr_handle_pending_behaviour_t behaviour);
// Background work run at the check points: the supervisor's
// background_callback_run_all when it is linked in, or a runner installed
// here (which takes precedence).
typedef void (*vr_background_runner_t)(void);
void vr_set_background_callback_runner(vr_background_runner_t runner);
void vr_run_background_callbacks(void);
// Nonzero while the check points have background work to hand to the runner:
// set whenever work is queued (any context) or a runner is installed, cleared
// by the supervisor's queue when it finds nothing left. The interpreter's
// check points test this word and the pending-exception slot and call out
// only when one of them is set.
extern uint32_t vr_background_pending;
inline void vr_background_request(void) { __atomic_store_n(&vr_background_pending, 1u, __ATOMIC_SEQ_CST); }
// Same as vr_stack_check (the name the depth-limit rules use).
inline void vr_cstack_check(void) { vr_stack_check(); }
void vr_stack_ctrl_init(void);
// Calls fun(arg); an exception is printed to the console and swallowed.
vr_obj_t vr_call_function_1_protected(vr_obj_t fun, vr_obj_t arg);
// __import__ without an override: (name, globals, locals, fromlist, level).
vr_obj_t vr_builtin___import___default(size_t n_args, const vr_obj_t *args);
// Host/board hook that says whether a path names a directory, a file or nothing;
// used by the importer until the filesystem layer answers (null: nothing exists).
typedef vr_import_stat_t (*vr_import_stat_hook_t)(const char *path);
void vr_set_import_stat_hook(vr_import_stat_hook_t hook);
// Opens a module file for reading (raises OSError when it can't).
struct vr_reader_t;
typedef void (*vr_import_reader_hook_t)(const char *path, vr_reader_t *reader);
void vr_set_import_reader_hook(vr_import_reader_hook_t hook);
// A lexer over a source file, read through the hook or the filesystem.
struct vr_lexer_t;
vr_lexer_t *vr_open_source_file(qstr filename);
// A reader over a module file, through the hook or the filesystem (compiled modules).
void vr_open_import_reader(qstr filename, vr_reader_t *reader);

// ---- compile and execute ----
struct vr_lexer_t;
enum vr_parse_input_kind_t : int {
    VR_PARSE_SINGLE_INPUT = 0,
    VR_PARSE_FILE_INPUT = 1,
    VR_PARSE_EVAL_INPUT = 2,
};
vr_obj_t vr_parse_compile_execute(vr_lexer_t *lex, vr_parse_input_kind_t parse_input_kind,
    vr_obj_dict_t *globals, vr_obj_dict_t *locals);

// ---- small object constructors used everywhere ----
vr_obj_t vr_obj_new_int(vr_int_t value);
vr_obj_t vr_obj_new_int_from_uint(vr_uint_t value);
vr_obj_t vr_obj_new_int_from_ll(long long val);
vr_obj_t vr_obj_new_int_from_ull(unsigned long long val);
vr_obj_t vr_obj_new_str(const char *data, size_t len);             // validated UTF-8
vr_obj_t vr_obj_new_str_via_qstr(const char *data, size_t len);
vr_obj_t vr_obj_new_str_copy(const vr_obj_type_t *type, const byte *data, size_t len);
vr_obj_t vr_obj_new_str_from_vstr(vstr_t *vstr);
vr_obj_t vr_obj_new_bytes(const byte *data, size_t len);
vr_obj_t vr_obj_new_bytes_from_vstr(vstr_t *vstr);
vr_obj_t vr_obj_new_bytearray(size_t n, const void *items);
vr_obj_t vr_obj_new_tuple(size_t n, const vr_obj_t *items);
vr_obj_t vr_obj_new_list(size_t n, const vr_obj_t *items);
vr_obj_t vr_obj_new_dict(size_t n_args);
vr_obj_t vr_obj_new_set(size_t n_args, const vr_obj_t *items);
vr_obj_t vr_obj_new_slice(vr_obj_t start, vr_obj_t stop, vr_obj_t step);
vr_obj_t vr_obj_new_module(qstr module_name);
vr_obj_t vr_obj_new_bound_meth(vr_obj_t meth, vr_obj_t self);
vr_obj_t vr_obj_new_cell(vr_obj_t obj);
vr_obj_t vr_obj_new_getitem_iter(vr_obj_t *args, vr_obj_iter_buf_t *iter_buf);

const char *vr_obj_str_get_str(vr_obj_t self_in);  // NUL-terminated
const char *vr_obj_str_get_data(vr_obj_t self_in, size_t *len);
qstr vr_obj_str_get_qstr(vr_obj_t self_in);

vr_obj_t vr_obj_list_append(vr_obj_t self_in, vr_obj_t arg);
void vr_obj_list_get(vr_obj_t self_in, size_t *len, vr_obj_t **items);
vr_obj_t vr_obj_dict_store(vr_obj_t self_in, vr_obj_t key, vr_obj_t value);
vr_obj_t vr_obj_dict_get(vr_obj_t self_in, vr_obj_t key);  // VR_OBJ_NULL when missing
vr_obj_t vr_obj_dict_delete(vr_obj_t self_in, vr_obj_t key);
inline vr_map_t *vr_obj_dict_get_map(vr_obj_t dict) { return &VR_OBJ_CAST(vr_obj_dict_t, dict)->map; }
vr_obj_dict_t *vr_obj_module_get_globals(vr_obj_t self_in);
void vr_obj_tuple_get(vr_obj_t self_in, size_t *len, vr_obj_t **items);
vr_obj_t vr_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf);
vr_float_t vr_obj_int_as_float_impl(vr_obj_t self_in);

// ---- module registry ----
vr_obj_t vr_module_get_builtin(qstr module_name);
vr_obj_t vr_module_get_loaded_or_builtin(qstr module_name);
void vr_module_register(qstr qstr, vr_obj_t module);
extern const vr_obj_module_t vr_module_builtins;
extern const vr_map_t vr_builtin_module_map;
// The table of modules that a file on sys.path may replace (array, collections,
// errno, io, json); `extensible` selects it. Both forms map "usys" to sys and
// call a module's __init__ when it has one.
vr_obj_t vr_module_get_builtin(qstr module_name, bool extensible);
extern const vr_map_t vr_builtin_extensible_module_map;
