// Executing Python source as the board does: the start and end of an
// interpreter run, and running one file or one piece of source text with its
// outcome reduced to a result code.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/runtime.h"

struct vr_print_t;

// Result codes of a run.
constexpr int PYEXEC_RESULT_OK = 0;
constexpr int PYEXEC_RESULT_UNCAUGHT = 1;
constexpr int PYEXEC_RESULT_INTERRUPTED = 130;
constexpr int PYEXEC_RESULT_SYSTEM_EXIT = 0x100;  // flag, ORed with the exit value
constexpr int PYEXEC_RESULT_RELOAD = 0x800;       // flag

struct pyexec_result_t {
    int return_code;
    vr_obj_t exception;        // the uncaught exception, or VR_OBJ_NULL
    int exception_line;        // line of the innermost traceback entry, -1 when none
    char exception_filename[33];
};

// Execution flags of parse_compile_execute.
enum : unsigned {
    PCE_PRINT_EOF = 0x01,
    PCE_IS_REPL = 0x04,
    PCE_SOURCE_BUFFER = 0x10,    // source is a vstr_t
    PCE_SOURCE_FILENAME = 0x20,  // source is a NUL-terminated file name
    PCE_SOURCE_READER = 0x40,    // source is a vr_reader_t
    PCE_NO_INTERRUPT_CHAR = 0x80,
};

constexpr size_t PYEXEC_DEFAULT_PYSTACK_SIZE = 2048;
constexpr size_t PYEXEC_DEFAULT_HEAP_SIZE = 8192;

// Begins an interpreter run: the Python stack, then the heap, from the port
// allocator (a size that cannot be had falls back to the default), the C-stack
// limit from the port's stack bounds, and a fresh interpreter state. Returns
// false when not even the default sizes can be allocated.
bool pyexec_vr_start(size_t pystack_size, size_t heap_size);
// Ends the run: the heap, the Python stack and the dynamic interned strings
// are discarded.
void pyexec_vr_cleanup(void);

// Where uncaught exceptions (with their tracebacks) are printed; the console
// unless set otherwise.
void pyexec_set_error_print(const vr_print_t *print);

// Runs source (see the PCE_SOURCE_* flags) and returns the result code;
// result may be null.
int parse_compile_execute(const void *source, vr_parse_input_kind_t input_kind, unsigned exec_flags,
    pyexec_result_t *result);
int pyexec_file(const char *filename, pyexec_result_t *result);
