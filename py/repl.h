// Helpers of the interactive prompt and of the builtins that compile or
// describe code: line continuation, tab completion, reading a line for input(),
// help(), compile(), eval() and exec().
#pragma once

#include "py/obj.h"

// True when the text typed so far needs more lines before it can be compiled.
bool vr_repl_continue_with_input(const char *input);

// Completes the word before the cursor (str[0..len)). Returns the number of
// characters to insert (and points *compl_str at them), 0 when nothing
// matches, or -1 when the candidates were printed to `print`.
size_t vr_repl_autocomplete(const char *str, size_t len, const vr_print_t *print, const char **compl_str);

// Reading one line for input(): the console's line editor installs its reader;
// without one, bytes come straight from the console. The line is returned
// without its ending.
enum : int {
    VR_READLINE_OK = 0,
    VR_READLINE_INTERRUPT = 3,  // Ctrl-C
    VR_READLINE_EOF = 4,        // Ctrl-D
};
typedef int (*vr_readline_fun_t)(vstr_t *line);
void vr_repl_set_readline(vr_readline_fun_t fun);
int vr_repl_readline(vstr_t *line);

// The console's input byte (blocking); supplied by the console driver.
int vr_hal_stdin_rx_chr(void);

// The names the warnings filter uses; completion silences warnings around each
// probe (py/modwarnings.cpp).
enum : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
};
uint8_t vr_warnings_get_action(void);
void vr_warnings_set_action(uint8_t action);

// The code object made by compile(): the module function of the compiled text.
struct vr_obj_code_t {
    vr_obj_base_t base;
    vr_obj_t module_fun;
};
extern const vr_obj_type_t vr_type_code;

VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_compile_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_eval_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_exec_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_help_obj);
