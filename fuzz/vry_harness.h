// Shared by the compiled-module loader's fuzz target and its corpus replay
// test: one interpreter run over a small heap that loads one input as a .vry
// file and, when it is accepted, walks and disassembles what was loaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vrstate.h"
#include "supervisor/port.h"

inline void vry_fuzz_discard(void *, const char *, size_t) {}

// Every instruction of an accepted file decodes inside its function.
inline bool vry_fuzz_walk(const vr_raw_code_t *rc) {
    if (rc == nullptr || rc->kind != VR_CODE_BYTECODE) {
        return false;
    }
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(rc->fun_data, &p);
    const byte *top = rc->fun_data + rc->fun_data_len;
    if (p.opcodes >= top) {
        return false;
    }
    for (const byte *ip = p.opcodes; ip < top; ip += vr_bc_opcode_len(ip)) {
        if (!vr_bc_is_opcode(*ip) || ip + vr_bc_opcode_len(ip) > top) {
            return false;
        }
    }
    for (size_t i = 0; i < rc->n_children; ++i) {
        if (!vry_fuzz_walk(rc->children[i])) {
            return false;
        }
    }
    return true;
}

// Loads data as a compiled module on a fresh heap of heap_bytes. Must run on
// the interpreter's main thread. Returns false when the loader raised anything
// but ValueError or MemoryError, or accepted code that does not decode.
inline bool vry_fuzz_one(const uint8_t *data, size_t size, size_t heap_bytes) {
    memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
    VR_STATE_THREAD(stack_limit) = 96 * 1024;
    uint8_t *heap = (uint8_t *)port_malloc(heap_bytes, false);
    if (heap == nullptr) {
        std::fprintf(stderr, "vry fuzz: no memory for the heap\n");
        std::abort();
    }
    gc_init(heap, heap + heap_bytes);
    qstr_init();

    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_module_context_t *ctx = m_new_obj(vr_module_context_t);
        memset(ctx, 0, sizeof(*ctx));
        vr_compiled_module_t cm = {ctx, nullptr};
        vr_raw_code_load_mem(data, size, &cm);
        ok = vry_fuzz_walk(cm.rc);
        vr_print_t discard = {nullptr, vry_fuzz_discard};
        vr_bytecode_print(&discard, cm.rc, &ctx->constants);
        nlr_pop();
    } else {
        vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
        ok = vr_obj_is_exception_instance(exc)
            && (vr_obj_exception_match(exc, &vr_type_ValueError) || vr_obj_exception_match(exc, &vr_type_MemoryError));
        if (!ok) {
            vr_print_t err = {nullptr, [](void *, const char *s, size_t n) { fwrite(s, 1, n, stderr); }};
            vr_obj_print_exception(&err, exc);
        }
    }
    gc_deinit();
    port_free(heap);
    memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    return ok;
}
