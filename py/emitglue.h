// Raw codes: a compiled function before it is instantiated. The compiler (and
// the compiled-file loader) produces one per scope; MAKE_FUNCTION and
// MAKE_CLOSURE turn the parent's child raw codes into function objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/bc.h"

enum vr_raw_code_kind_t : uint8_t {
    VR_CODE_UNUSED = 0,
    VR_CODE_RESERVED = 1,  // allocated, not yet filled
    VR_CODE_BYTECODE = 2,
    VR_CODE_NATIVE_PY = 3,
    VR_CODE_NATIVE_VIPER = 4,
    VR_CODE_NATIVE_ASM = 5,
};

// A child table entry is either a raw code or bare function data; a raw code
// starts with two zero bytes, which no function prelude does (when its
// signature is the single byte 0, the size byte that follows is non-zero because
// the code info always holds at least the name).
typedef const void *vr_proto_fun_t;

struct vr_raw_code_t {
    uint16_t proto_fun_indicator;  // always 0
    uint8_t kind;                  // vr_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const byte *fun_data;
    vr_raw_code_t **children;
    // Sizes, kept for the disassembler and for writing compiled module files.
    size_t fun_data_len;
    size_t n_children;
};

inline bool vr_proto_fun_is_raw_code(vr_proto_fun_t p) {
    const uint8_t *b = (const uint8_t *)p;
    return b[0] == 0 && b[1] == 0;
}

// A zeroed raw code of kind VR_CODE_RESERVED (on the collected heap).
vr_raw_code_t *vr_emit_glue_new_raw_code(void);

// Fills a raw code with bytecode: kind BYTECODE, is_generator from scope flag
// 0x01, is_async from 0x10. fun_data and children must stay alive as long as rc.
void vr_emit_glue_assign_bytecode(vr_raw_code_t *rc, const byte *fun_data, size_t fun_data_len,
    vr_raw_code_t **children, size_t n_children, uint16_t scope_flags);

// Instantiation (implemented with the function objects, py/objfun.cpp).
// def_args is null or points to two words: a tuple of positional defaults (or
// null) and a dict of keyword-only defaults (or null).
vr_obj_t vr_make_function_from_proto_fun(vr_proto_fun_t proto_fun, const vr_module_context_t *context,
    const vr_obj_t *def_args);
// Low 8 bits of n_closed_over: the number of cells in args; bit 8 (0x100): args
// starts with the two default holders.
vr_obj_t vr_make_closure_from_proto_fun(vr_proto_fun_t proto_fun, const vr_module_context_t *context,
    vr_uint_t n_closed_over, const vr_obj_t *args);
constexpr vr_uint_t VR_CLOSURE_HAS_DEFARGS = 0x100;
