// Shared by the compiler fuzz target and its corpus replay test: one
// interpreter run over a small heap that parses, compiles and disassembles one
// input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vrstate.h"
#include "supervisor/port.h"

// The start of an exception's printed form, without touching the heap.
struct compile_fuzz_text_t {
    char buf[96];
    size_t len;
};
inline void compile_fuzz_text_strn(void *data, const char *str, size_t len) {
    compile_fuzz_text_t *t = (compile_fuzz_text_t *)data;
    size_t room = sizeof(t->buf) - t->len;
    size_t n = len < room ? len : room;
    memcpy(t->buf + t->len, str, n);
    t->len += n;
}

// The exceptions malformed source may raise while compiling; anything else is
// a fault. RuntimeError covers the depth limit and jumps that do not fit.
inline bool compile_fuzz_exception_allowed(vr_obj_t exc) {
    const vr_obj_type_t *allowed[] = {&vr_type_SyntaxError, &vr_type_MemoryError, &vr_type_NotImplementedError,
        &vr_type_RuntimeError};
    if (!vr_obj_is_exception_instance(exc)) {
        return false;
    }
    // The compiler's own consistency checks raise RuntimeError too; reaching
    // one of them from any source text is a fault.
    compile_fuzz_text_t text = {};
    vr_print_t print = {&text, compile_fuzz_text_strn};
    vr_obj_print_helper(&print, exc, PRINT_EXC);
    if (memmem(text.buf, text.len, "internal compiler error", 23) != nullptr) {
        return false;
    }
    for (const vr_obj_type_t *t : allowed) {
        if (vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(vr_obj_get_type(exc)), VR_OBJ_FROM_PTR(t))) {
            return true;
        }
    }
    return false;
}

// Walks the instructions of rc and its children with the opcode table; false
// when a byte is not an opcode or an instruction runs past the end.
inline bool compile_fuzz_walk(const vr_raw_code_t *rc) {
    if (rc->kind != VR_CODE_BYTECODE) {
        return false;
    }
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(rc->fun_data, &p);
    const byte *top = rc->fun_data + rc->fun_data_len;
    if (p.opcodes > top) {
        return false;
    }
    for (const byte *ip = p.opcodes; ip < top; ip += vr_bc_opcode_len(ip)) {
        if (!vr_bc_is_opcode(*ip) || ip + vr_bc_opcode_len(ip) > top) {
            return false;
        }
    }
    for (size_t i = 0; i < rc->n_children; ++i) {
        if (rc->children[i] == nullptr || !compile_fuzz_walk(rc->children[i])) {
            return false;
        }
    }
    return true;
}

inline void compile_fuzz_discard(void *, const char *, size_t) {}

// Parses and compiles data as the given input kind on a fresh heap of
// heap_bytes, then disassembles the result. Must run on the interpreter's main
// thread. Returns false when an exception outside the allowed set escaped or the
// bytecode does not decode.
inline bool compile_fuzz_one(const uint8_t *data, size_t size, vr_parse_input_kind_t kind, size_t heap_bytes) {
    memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
    // Deep nesting must stop at the depth check, well inside the thread's stack.
    VR_STATE_THREAD(stack_limit) = 96 * 1024;
    uint8_t *heap = (uint8_t *)port_malloc(heap_bytes, false);
    uint8_t *pystack = (uint8_t *)port_malloc(2048, false);
    if (heap == nullptr || pystack == nullptr) {
        std::fprintf(stderr, "compile fuzz: no memory for the heap\n");
        std::abort();
    }
    gc_init(heap, heap + heap_bytes);
    vr_pystack_init(pystack, pystack + 2048);
    qstr_init();

    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<fuzz>"), (const char *)data, size, 0);
        vr_parse_tree_t tree = vr_parse(lex, kind);
        vr_module_context_t *ctx = m_new_obj(vr_module_context_t);
        memset(ctx, 0, sizeof(*ctx));
        vr_raw_code_t *rc = vr_compile_to_raw_code(&tree, qstr_from_str("<fuzz>"), kind == VR_PARSE_SINGLE_INPUT, ctx,
            nullptr, nullptr);
        ok = compile_fuzz_walk(rc);
        vr_print_t discard = {nullptr, compile_fuzz_discard};
        vr_bytecode_print(&discard, rc, &ctx->constants);
        nlr_pop();
    } else {
        ok = compile_fuzz_exception_allowed(VR_OBJ_FROM_PTR(nlr.ret_val));
        if (!ok) {
            compile_fuzz_text_t text = {};
            vr_print_t print = {&text, compile_fuzz_text_strn};
            vr_obj_print_helper(&print, VR_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
            std::fprintf(stderr, "compile fuzz: %.*s\n", (int)text.len, text.buf);
        }
    }

    gc_deinit();
    port_free(heap);
    port_free(pystack);
    memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    return ok;
}
