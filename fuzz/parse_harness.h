// Shared by the lexer+parser fuzz target and the corpus replay test: one
// interpreter run over a small heap that lexes and parses one input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vrstate.h"
#include "supervisor/port.h"

// The exceptions malformed source may raise; anything else is a fault.
inline bool parse_fuzz_exception_allowed(vr_obj_t exc) {
    const vr_obj_type_t *allowed[] = {&vr_type_SyntaxError, &vr_type_MemoryError, &vr_type_NotImplementedError,
        &vr_type_RuntimeError};
    if (!vr_obj_is_exception_instance(exc)) {
        return false;
    }
    for (const vr_obj_type_t *t : allowed) {
        if (vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(vr_obj_get_type(exc)), VR_OBJ_FROM_PTR(t))) {
            return true;
        }
    }
    return false;
}

// Parses data as the given input kind on a fresh heap of heap_bytes. Must run on
// the interpreter's main thread. Returns false when an exception outside the
// allowed set escaped.
inline bool parse_fuzz_one(const uint8_t *data, size_t size, vr_parse_input_kind_t kind, size_t heap_bytes) {
    memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
    uint8_t *heap = (uint8_t *)port_malloc(heap_bytes, false);
    uint8_t *pystack = (uint8_t *)port_malloc(2048, false);
    if (heap == nullptr || pystack == nullptr) {
        std::fprintf(stderr, "parse fuzz: no memory for the heap\n");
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
        vr_parse_tree_clear(&tree);
        nlr_pop();
    } else {
        ok = parse_fuzz_exception_allowed(VR_OBJ_FROM_PTR(nlr.ret_val));
    }

    gc_deinit();
    port_free(heap);
    port_free(pystack);
    memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    return ok;
}
