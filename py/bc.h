// Bytecode function data: the prelude (signature, sizes, code info, cells), the
// variable-length integer encodings, jump operands, the line-number table, the
// module context that gives the indices in bytecode their meaning, and the frame
// record (code state) of a running activation.
//
// Layout of a function's data, in order:
//   signature   S (state slots - 1), E (exception depth), F (scope flags),
//               A (positional params incl. free vars), K (keyword-only), D (defaults)
//   sizes       I (bytes of code info), C (number of cell bytes)
//   code info   name (uint string index), one uint string index per parameter,
//               line-number table
//   cells       one byte per local slot that holds a cell
//   bytecode
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/bc0.h"

// ---------------------------------------------------------------------------
// Scope flags (low five bits are stored in the prelude signature).

enum : uint16_t {
    VR_SCOPE_FLAG_GENERATOR = 0x01,
    VR_SCOPE_FLAG_VARKEYWORDS = 0x02,
    VR_SCOPE_FLAG_VARARGS = 0x04,
    VR_SCOPE_FLAG_DEFKWARGS = 0x08,
    VR_SCOPE_FLAG_ASYNC = 0x10,
    VR_SCOPE_FLAG_PRELUDE_MASK = 0x1F,
};

// ---------------------------------------------------------------------------
// Module context: a module object (its globals are the globals current when the
// module was compiled or loaded) followed by the tables that bytecode indexes.

struct vr_module_constants_t {
    uint16_t *qstr_table;  // index -> qstr; index 0 is the source file name
    vr_obj_t *obj_table;   // index -> constant object
};

struct vr_module_context_t {
    vr_obj_module_t module;
    vr_module_constants_t constants;
};

// ---------------------------------------------------------------------------
// Variable-length integers.

// Unsigned: big-endian 7-bit groups, bit 7 set on every byte but the last.
inline size_t vr_decode_uint(const byte **ptr) {
    size_t unum = 0;
    byte val;
    const byte *p = *ptr;
    do {
        val = *p++;
        unum = (unum << 7) | (val & 0x7F);
    } while (val & 0x80);
    *ptr = p;
    return unum;
}
inline size_t vr_decode_uint_value(const byte *ptr) { return vr_decode_uint(&ptr); }
inline const byte *vr_decode_uint_skip(const byte *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

// Signed (operand of LOAD_CONST_SMALL_INT): bit 6 of the first byte is the sign.
inline vr_int_t vr_decode_sint(const byte **ptr) {
    const byte *p = *ptr;
    vr_uint_t num = (*p & 0x40) ? (vr_uint_t)-1 : 0;
    byte val;
    do {
        val = *p++;
        num = (num << 7) | (val & 0x7F);
    } while (val & 0x80);
    *ptr = p;
    return (vr_int_t)num;
}

// The encoder asks `allocator` for the bytes to write (nullptr: only count).
typedef byte *(*vr_encode_uint_allocator_t)(void *env, size_t nbytes);
void vr_encode_uint(void *env, vr_encode_uint_allocator_t allocator, vr_uint_t val);

// Jump operands: one byte, or two bytes when bit 7 of the first is set (low
// seven bits first). Signed jumps are biased by 0x40 (one byte) or 0x4000 (two).
// The offset is relative to the end of the operand.
inline vr_int_t vr_decode_jump(const byte **ptr, bool is_signed) {
    const byte *p = *ptr;
    vr_uint_t v = *p++;
    vr_int_t bias = 0x40;
    if (v & 0x80) {
        v = (v & 0x7F) | ((vr_uint_t)*p++ << 7);
        bias = 0x4000;
    }
    *ptr = p;
    return is_signed ? (vr_int_t)v - bias : (vr_int_t)v;
}
constexpr bool vr_bc_jump_is_signed(uint8_t op) { return op <= VR_BC_LAST_SIGNED_JUMP; }

// Length in bytes of the instruction at ip (opcode and operands).
inline size_t vr_bc_opcode_len(const byte *ip) {
    const byte *p = ip + 1;
    switch (vr_bc_opcode_arg(*ip)) {
        case VR_BC_ARG_NONE:
            break;
        case VR_BC_ARG_QSTR:
        case VR_BC_ARG_SINT:
        case VR_BC_ARG_OBJ:
        case VR_BC_ARG_CHILD:
        case VR_BC_ARG_LOCAL:
        case VR_BC_ARG_UINT:
            p = vr_decode_uint_skip(p);
            break;
        case VR_BC_ARG_CHILD_BYTE:
            p = vr_decode_uint_skip(p) + 1;
            break;
        case VR_BC_ARG_LABEL_S:
        case VR_BC_ARG_LABEL_U:
            p += (*p & 0x80) ? 2 : 1;
            break;
        case VR_BC_ARG_LABEL_S_BYTE:
            p += ((*p & 0x80) ? 2 : 1) + 1;
            break;
    }
    return (size_t)(p - ip);
}

// ---------------------------------------------------------------------------
// Prelude decoding.

struct vr_bc_signature_t {
    size_t n_state;         // locals plus value stack (S + 1)
    size_t n_exc_stack;     // E
    unsigned scope_flags;   // F
    size_t n_pos_args;      // A
    size_t n_kwonly_args;   // K
    size_t n_def_pos_args;  // D
};

// Bit b of each of the (up to eight) bytes of w, gathered into bits 0..7
// (byte n gives bit n). The multiplier moves bit 8n + b to bit 56 + n; all
// other partial products land on distinct lower bits, so none carries over.
constexpr unsigned vr_bc_gather_bit(uint64_t w, unsigned b) {
    return (unsigned)((((w >> b) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}
// Bits 0..7 of x moved to the even bits 0..14.
constexpr unsigned vr_bc_spread_bits(unsigned x) {
    x = (x | (x << 4)) & 0x0F0F;
    x = (x | (x << 2)) & 0x3333;
    return (x | (x << 1)) & 0x5555;
}

// Reads the signature at ip; returns the address of the size bytes.
inline const byte *vr_bc_decode_signature(const byte *ip, vr_bc_signature_t *sig) {
    byte z = *ip++;
    size_t S = (z >> 3) & 0xF;
    size_t E = (z >> 2) & 1;
    size_t F = 0;
    size_t A = z & 3;
    size_t K = 0;
    size_t D = 0;
    if ((z & 0x80) && !(*ip & 0x80)) {
        // One continuation byte (the usual longer form): bit 0 of F, K and
        // D, bit 2 of A, bit 1 of E and bits 4 and 5 of S.
        z = *ip++;
        F = (z >> 6) & 1;
        S |= (size_t)((z >> 4) & 3) << 4;
        K = (z >> 3) & 1;
        A |= (size_t)((z >> 2) & 1) << 2;
        E |= (size_t)((z >> 1) & 1) << 1;
        D = z & 1;
    } else if (z & 0x80) {
        // Continuation byte n holds bit n of F, K and D, bit n + 2 of A,
        // bit n + 1 of E and bits 2n + 4 and 2n + 5 of S.
        const byte *first = ip;
        uint64_t w = 0;
        unsigned n = 0;
        do {
            z = *ip++;
            if (n < 8) {
                w |= (uint64_t)z << (8 * n);
            }
            ++n;
        } while (z & 0x80);
        if (n <= 8) {
            F = vr_bc_gather_bit(w, 6);
            K = vr_bc_gather_bit(w, 3);
            D = vr_bc_gather_bit(w, 0);
            A |= (size_t)vr_bc_gather_bit(w, 2) << 2;
            E |= (size_t)vr_bc_gather_bit(w, 1) << 1;
            S |= (size_t)(vr_bc_spread_bits(vr_bc_gather_bit(w, 4)) | (vr_bc_spread_bits(vr_bc_gather_bit(w, 5)) << 1))
                << 4;
        } else {
            // Real preludes need only a few bytes; bits beyond the sixteenth
            // byte (damaged data) are dropped rather than shifted out of range.
            for (n = 0, ip = first;; ++n) {
                z = *ip++;
                if (n < 16) {
                    F |= (size_t)((z >> 6) & 1) << n;
                    S |= (size_t)((z >> 4) & 3) << (2 * n + 4);
                    K |= (size_t)((z >> 3) & 1) << n;
                    A |= (size_t)((z >> 2) & 1) << (n + 2);
                    E |= (size_t)((z >> 1) & 1) << (n + 1);
                    D |= (size_t)(z & 1) << n;
                }
                if (!(z & 0x80)) {
                    break;
                }
            }
        }
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = (unsigned)F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    return ip;
}

// Reads only the frame size: state slots and exception-stack depth.
inline void vr_bc_decode_state_size(const byte *ip, size_t *n_state, size_t *n_exc_stack) {
    vr_bc_signature_t sig;
    vr_bc_decode_signature(ip, &sig);
    *n_state = sig.n_state;
    *n_exc_stack = sig.n_exc_stack;
}

// Reads the size bytes; returns the address of the code info.
inline const byte *vr_bc_decode_sizes(const byte *ip, size_t *n_info, size_t *n_cell) {
    size_t I = 0;
    size_t C = 0;
    unsigned n = 0;
    byte z;
    do {
        z = *ip++;
        if (n < 8) {
            I |= (size_t)((z >> 1) & 0x3F) << (6 * n);
            C |= (size_t)(z & 1) << n;
        }
        ++n;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
    return ip;
}

// Everything the prelude says, with pointers into the function data.
struct vr_bc_prelude_t {
    vr_bc_signature_t sig;
    size_t n_info;
    size_t n_cell;
    size_t name_idx;         // string-table index of the function's name
    const byte *arg_names;   // n_pos_args + n_kwonly_args uint string indices
    const byte *line_info;   // start of the line-number table
    const byte *line_info_top;  // end of the line-number table (= start of cells)
    const byte *cells;       // n_cell slot numbers
    const byte *opcodes;     // first instruction
};

inline void vr_bc_decode_prelude(const byte *fun_data, vr_bc_prelude_t *p) {
    const byte *ip = vr_bc_decode_signature(fun_data, &p->sig);
    ip = vr_bc_decode_sizes(ip, &p->n_info, &p->n_cell);
    const byte *info = ip;
    p->name_idx = vr_decode_uint(&ip);
    p->arg_names = ip;
    for (size_t i = 0; i < p->sig.n_pos_args + p->sig.n_kwonly_args; ++i) {
        ip = vr_decode_uint_skip(ip);
    }
    p->line_info = ip;
    p->line_info_top = info + p->n_info;
    p->cells = p->line_info_top;
    p->opcodes = p->cells + p->n_cell;
}

// Line of the instruction at bc_offset bytes from the first instruction: walk
// the table from line 1 and stop before the entry that would pass the offset.
inline size_t vr_bc_get_line(const byte *line_info, const byte *line_info_top, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b;
        size_t l;
        if ((line_info[0] & 0x80) == 0) {
            // 0LLBBBBB
            b = line_info[0] & 0x1F;
            l = (line_info[0] >> 5) & 3;
            line_info += 1;
        } else {
            // 1LLLBBBB LLLLLLLL
            if (line_info + 1 >= line_info_top) {
                break;
            }
            b = line_info[0] & 0x0F;
            l = ((size_t)(line_info[0] & 0x70) << 4) | line_info[1];
            line_info += 2;
        }
        if (b > bc_offset) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}

// ---------------------------------------------------------------------------
// Frames.

struct vr_obj_fun_bc_t;

// One exception-handler block of a frame.
struct vr_exc_stack_t {
    const byte *handler;  // absolute address of the handler code
    // Value-stack pointer to restore on entry to the handler; bit 1 is set for a
    // finally (or with) block. Slots are word aligned, so bits 0 and 1 are free.
    vr_obj_t *val_sp;
    vr_obj_t prev_exc;    // exception being handled by this block, or null
};

constexpr uintptr_t VR_EXC_STACK_FINALLY_BIT = 2;
inline vr_obj_t *vr_exc_stack_get_sp(const vr_exc_stack_t *e) {
    return (vr_obj_t *)((uintptr_t)e->val_sp & ~(uintptr_t)3);
}
inline bool vr_exc_stack_is_finally(const vr_exc_stack_t *e) {
    return ((uintptr_t)e->val_sp & VR_EXC_STACK_FINALLY_BIT) != 0;
}
inline void vr_exc_stack_set_sp(vr_exc_stack_t *e, vr_obj_t *sp, bool is_finally) {
    e->val_sp = (vr_obj_t *)((uintptr_t)sp | (is_finally ? VR_EXC_STACK_FINALLY_BIT : 0));
}

// The frame of one bytecode activation. Local i lives in state[n_state - 1 - i];
// the value stack grows upward from state[0] ("empty" is state - 1). The
// exception stack follows state, aligned for its pointers.
struct vr_code_state_t {
    vr_obj_fun_bc_t *fun_bc;
    const byte *ip;
    vr_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    vr_obj_dict_t *old_globals;
    vr_obj_t state[];
};

// vr_setup_code_state (py/objfun.h) for a caller that has decoded the
// signature already; ip addresses the size bytes that follow it.
void vr_setup_code_state_decoded(vr_code_state_t *code_state, const vr_bc_signature_t &sig, const byte *ip,
    size_t n_args, size_t n_kw, const vr_obj_t *args);

constexpr size_t vr_code_state_exc_offset(size_t n_state) {
    size_t off = offsetof(vr_code_state_t, state) + n_state * sizeof(vr_obj_t);
    return (off + alignof(vr_exc_stack_t) - 1) & ~(alignof(vr_exc_stack_t) - 1);
}
// Bytes needed for a frame with n_state slots and n_exc_stack handler blocks.
constexpr size_t vr_code_state_size(size_t n_state, size_t n_exc_stack) {
    return vr_code_state_exc_offset(n_state) + n_exc_stack * sizeof(vr_exc_stack_t);
}
inline vr_exc_stack_t *vr_code_state_exc_stack(vr_code_state_t *cs) {
    return (vr_exc_stack_t *)((byte *)cs + vr_code_state_exc_offset(cs->n_state));
}
