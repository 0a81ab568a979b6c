// The compiler: a parse tree to one bytecode function per scope.
#pragma once

#include "py/obj.h"
#include "py/parse.h"
#include "py/emitglue.h"

// Compiles a module's parse tree into a function ready to call with no
// arguments, bound to a new module context over the current globals. The parse
// tree is freed whether or not compilation succeeds. Compile-time errors raise
// SyntaxError with a traceback entry (source file, line, scope name).
vr_obj_t vr_compile(vr_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// The same, stopping at the module's raw code; context must be allocated by
// the caller (its module field is left to the caller, its constant tables are
// filled here). Used by vr_compile and by tools that inspect the bytecode.
// n_qstr and n_obj (when not null) receive the sizes of the two tables.
vr_raw_code_t *vr_compile_to_raw_code(vr_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
    vr_module_context_t *context, size_t *n_qstr, size_t *n_obj);

// Disassembler (py/showbc.cpp): the prelude summary, one instruction per line
// with its offset, then every child function in order. Decoding never reads
// past fun_data_len.
void vr_bytecode_print(const vr_print_t *print, const vr_raw_code_t *rc, const vr_module_constants_t *cm);
// Only the instructions in [ip, top), offsets counted from ip.
void vr_bytecode_print_code(const vr_print_t *print, const byte *ip, const byte *top, const vr_module_constants_t *cm);
