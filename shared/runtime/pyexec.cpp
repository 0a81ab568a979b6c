// Interpreter runs and the execution of one file or one piece of source.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/vrprint.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"

static void *run_pystack;
static void *run_heap;
static const vr_print_t *error_print = &vr_plat_print;

void pyexec_set_error_print(const vr_print_t *print) {
    error_print = print != nullptr ? print : &vr_plat_print;
    // sys.stderr goes where tracebacks go.
    vr_sys_stderr_print = print;
}

// The requested size, or the default when the request cannot be had.
static void *alloc_run_memory(size_t *size, size_t default_size) {
    void *p = port_malloc(*size, false);
    if (p == nullptr && *size != default_size) {
        *size = default_size;
        p = port_malloc(*size, false);
    }
    return p;
}

// Headroom left below the C-stack limit for raising the RuntimeError (making
// the exception, the jump). The board's frames are small; a 64-bit host's are
// about twice as large and its dynamic linker may resolve a symbol (saving the
// vector registers) on the way, and sanitizer frames are larger still.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t STACK_MARGIN = 64 * VIREO_STACK_CHECK_MARGIN;
#elif UINTPTR_MAX > 0xFFFFFFFFu
constexpr size_t STACK_MARGIN = 8 * VIREO_STACK_CHECK_MARGIN;
#else
// On the board the raise itself (formatting the message) and a collection it
// may set off when the heap is full need more than one margin: with the
// collector running on every allocation, the Cortex-M33 build overran 1024.
constexpr size_t STACK_MARGIN = 2 * VIREO_STACK_CHECK_MARGIN;
#endif

bool pyexec_vr_start(size_t pystack_size, size_t heap_size) {
    // The C stack: leave room below the limit for raising the RuntimeError.
    char *top = (char *)port_stack_get_top();
    char *bottom = (char *)port_stack_get_limit();
    vr_stack_set_top(top);
    vr_stack_set_limit((size_t)(top - bottom) - STACK_MARGIN);

    // Nothing of the previous run survives in the interpreter state.
    memset(&vr_state_ctx.vm, 0, sizeof(vr_state_ctx.vm));
    VR_STATE_THREAD(dict_locals) = nullptr;
    VR_STATE_THREAD(dict_globals) = nullptr;
    VR_STATE_THREAD(nlr_top) = nullptr;
    VR_STATE_THREAD(nlr_jump_callback_top) = nullptr;

    run_pystack = alloc_run_memory(&pystack_size, PYEXEC_DEFAULT_PYSTACK_SIZE);
    if (run_pystack == nullptr) {
        return false;
    }
    run_heap = alloc_run_memory(&heap_size, PYEXEC_DEFAULT_HEAP_SIZE);
    if (run_heap == nullptr) {
        port_free(run_pystack);
        run_pystack = nullptr;
        return false;
    }
    vr_pystack_init(run_pystack, (uint8_t *)run_pystack + pystack_size);
    gc_init(run_heap, (uint8_t *)run_heap + heap_size);
    vr_init();
    return true;
}

void pyexec_vr_cleanup(void) {
    vr_deinit();
    qstr_reset();
    gc_deinit();
    port_free(run_heap);
    port_free(run_pystack);
    run_heap = nullptr;
    run_pystack = nullptr;
}

static vr_lexer_t *make_lexer(const void *source, unsigned exec_flags) {
    if (exec_flags & PCE_SOURCE_BUFFER) {
        const vstr_t *v = (const vstr_t *)source;
        return vr_lexer_new_from_str_len(VR_QSTR__lt_stdin_gt_, v->buf, v->len, 0);
    }
    if (exec_flags & PCE_SOURCE_READER) {
        return vr_lexer_new(VR_QSTR__lt_stdin_gt_, *(const vr_reader_t *)source);
    }
    return vr_open_source_file(qstr_from_str((const char *)source));
}

static int exit_code_of_system_exit(vr_obj_t exc) {
    vr_obj_t value = vr_obj_exception_get_value(exc);
    if (value == vr_const_none) {
        return 0;
    }
    vr_int_t v;
    if (vr_obj_is_int(value) && vr_obj_get_int_maybe(value, &v)) {
        return (int)v;
    }
    if (vr_obj_is_int(value)) {
        return (int)vr_obj_get_int_truncated(value);
    }
    vr_obj_print_helper(error_print, value, PRINT_STR);
    vr_print_str(error_print, "\n");
    return 1;
}

int parse_compile_execute(const void *source, vr_parse_input_kind_t input_kind, unsigned exec_flags,
    pyexec_result_t *result) {
    int ret;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_lexer_t *lex = make_lexer(source, exec_flags);
        qstr source_name = lex->source_name;
        if (input_kind == VR_PARSE_FILE_INPUT) {
            vr_store_global(VR_QSTR___file__, VR_OBJ_NEW_QSTR(source_name));
        }
        vr_parse_tree_t parse_tree = vr_parse(lex, input_kind);
        vr_obj_t module_fun = vr_compile(&parse_tree, source_name, (exec_flags & PCE_IS_REPL) != 0);
        // The compiler's stale pointers must not become roots of the frames
        // that run the module.
        gc_scrub_stack();
        if (input_kind == VR_PARSE_FILE_INPUT) {
            gc_collect();
        }
        // Ctrl-C interrupts only while compiled code runs; at a prompt it is
        // an ordinary byte.
        if (!(exec_flags & PCE_NO_INTERRUPT_CHAR)) {
            vr_hal_set_interrupt_char(3);
        }
        vr_call_function_0(module_fun);
        vr_hal_set_interrupt_char(-1);
        vr_handle_pending(true);
        nlr_pop();
        if (exec_flags & PCE_PRINT_EOF) {
            // The end of the output and the (empty) end of the error output.
            vr_print_strn(&vr_plat_print, "\x04\x04", 2, 0, ' ', 0);
        }
        if (result != nullptr) {
            result->return_code = PYEXEC_RESULT_OK;
            result->exception = VR_OBJ_NULL;
            result->exception_line = -1;
            result->exception_filename[0] = '\0';
        }
        return PYEXEC_RESULT_OK;
    }

    vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
    vr_hal_set_interrupt_char(-1);
    vr_handle_pending(false);
    if (exec_flags & PCE_SOURCE_READER) {
        const vr_reader_t *reader = (const vr_reader_t *)source;
        reader->close(reader->data);
    }
    if (exec_flags & PCE_PRINT_EOF) {
        vr_print_strn(&vr_plat_print, "\x04", 1, 0, ' ', 0);
    }
    if (vr_obj_is_exception_instance(exc) && vr_obj_exception_match(exc, &vr_type_SystemExit)) {
        // Only the exit-code bits: a value like 0x800 must not read as a reload.
        ret = (exit_code_of_system_exit(exc) & 0xFF) | PYEXEC_RESULT_SYSTEM_EXIT;
    } else if (exc == VR_OBJ_FROM_PTR(&VR_STATE_VM(vr_reload_exception))) {
        ret = PYEXEC_RESULT_RELOAD;
    } else {
        vr_obj_print_exception(error_print, exc);
        ret = vr_obj_exception_match(exc, &vr_type_KeyboardInterrupt) ? PYEXEC_RESULT_INTERRUPTED
                                                                       : PYEXEC_RESULT_UNCAUGHT;
    }
    if (result != nullptr) {
        result->return_code = ret;
        result->exception = exc;
        result->exception_line = -1;
        result->exception_filename[0] = '\0';
        if (vr_obj_is_exception_instance(exc)) {
            size_t n;
            vr_uint_t *values;
            vr_obj_exception_get_traceback(exc, &n, &values);
            if (n >= 3) {
                result->exception_line = (int)values[1];
                size_t len;
                const byte *name = qstr_data(values[0], &len);
                if (len > 32) {
                    len = 32;
                }
                memcpy(result->exception_filename, name, len);
                result->exception_filename[len] = '\0';
            }
        }
    }
    if (exec_flags & PCE_PRINT_EOF) {
        vr_print_strn(&vr_plat_print, "\x04", 1, 0, ' ', 0);
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, VR_PARSE_FILE_INPUT, PCE_SOURCE_FILENAME, result);
}
