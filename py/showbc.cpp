// Bytecode disassembler: prints a function's prelude and instructions, one per
// line, so tests and tools can see what a piece of source compiles to. It reads
// only inside the given bounds, so damaged function data prints as such instead
// of being read past its end.
#include "py/compile.h"

#include "py/bc.h"
#include "py/vrprint.h"

namespace {

// Turns a raw code object back into text. vr_bytecode_print prints the prelude, argument names,
// cells and line table, hands the opcodes to vr_bytecode_print_code, then calls itself for the
// children. Instruction bytes are taken through a reader_t cursor whose bad flag, once set, stays
// set, so the helpers need no error result and a short read ends the listing. The constants table
// cm is optional: without it, names and objects are shown as #index.
const char *const binary_op_names[VR_BC_BINARY_OP_MULTI_NUM] = {
    "LESS", "MORE", "EQUAL", "LESS_EQUAL", "MORE_EQUAL", "NOT_EQUAL", "IN", "IS", "EXCEPTION_MATCH",
    "INPLACE_OR", "INPLACE_XOR", "INPLACE_AND", "INPLACE_LSHIFT", "INPLACE_RSHIFT", "INPLACE_ADD",
    "INPLACE_SUBTRACT", "INPLACE_MULTIPLY", "INPLACE_MAT_MULTIPLY", "INPLACE_FLOOR_DIVIDE",
    "INPLACE_TRUE_DIVIDE", "INPLACE_MODULO", "INPLACE_POWER", "OR", "XOR", "AND", "LSHIFT", "RSHIFT",
    "ADD", "SUBTRACT", "MULTIPLY", "MAT_MULTIPLY", "FLOOR_DIVIDE", "TRUE_DIVIDE", "MODULO", "POWER",
};
// Both tables are indexed by the opcode minus the first opcode of its range, so the order of the
// entries must follow the opcode numbering; a swapped pair would print wrong names without any
// error.
const char *const unary_op_names[VR_BC_UNARY_OP_MULTI_NUM] = {"POSITIVE", "NEGATIVE", "INVERT", "NOT"};

// A cursor that refuses to read past the end.
struct reader_t {
    const byte *p;
    const byte *top;
    // Set by a read at the end or an overlong number. Nothing clears it, so callers can finish a
    // line and test it afterwards.
    bool bad;
};

// The 0 returned at the end has no continuation bit, so it also ends the number loops of the
// callers.
byte rd_byte(reader_t *r) {
    if (r->p >= r->top) {
        r->bad = true;
        return 0;
    }
    return *r->p++;
}

// Seven bits per byte, most significant group first, with 0x80 meaning that more follow: 0x82 0x05
// gives (2 << 7) | 5 = 261. Five bytes are accepted; a sixth sets bad, which stops the loop on
// damaged data.
size_t rd_uint(reader_t *r) {
    size_t v = 0;
    byte b;
    unsigned n = 0;
    do {
        b = rd_byte(r);
        v = (v << 7) | (b & 0x7F);
        if (++n > 5) {
            r->bad = true;
        }
    } while ((b & 0x80) && !r->bad);
    return v;
}

vr_int_t rd_sint(reader_t *r) {
    if (r->p >= r->top) {
        r->bad = true;
        return 0;
    }
    // Bit 6 of the first byte is the sign. It is peeked at, not consumed, to fill v with ones or
    // zeros before the loop shifts the groups in. A lone 0x40 is therefore -64, while +64 takes
    // two bytes, 0x80 0x40.
    vr_uint_t v = (*r->p & 0x40) ? (vr_uint_t)-1 : 0;
    byte b;
    unsigned n = 0;
    do {
        b = rd_byte(r);
        v = (v << 7) | (b & 0x7F);
        if (++n > 5) {
            r->bad = true;
        }
    } while ((b & 0x80) && !r->bad);
    return (vr_int_t)v;
}

// Labels take one or two bytes, low seven bits first, the opposite order to rd_uint. Signed ones
// are stored with a bias: 0x45 is 0x45 - 0x40 = 5, and 0x85 0x80 is 0x4005 - 0x4000 = 5 as well.
// One byte covers -64 to 63, two cover -16384 to 16383.
vr_int_t rd_label(reader_t *r, bool is_signed) {
    vr_uint_t v = rd_byte(r);
    vr_int_t bias = 0x40;
    if (v & 0x80) {
        v = (v & 0x7F) | ((vr_uint_t)rd_byte(r) << 7);
        bias = 0x4000;
    }
    return is_signed ? (vr_int_t)v - bias : (vr_int_t)v;
}

void print_qstr_idx(const vr_print_t *print, const vr_module_constants_t *cm, size_t idx) {
    if (cm != nullptr && cm->qstr_table != nullptr) {
        vr_printf(print, "%q", (qstr)cm->qstr_table[idx]);
    } else {
        vr_printf(print, "#%u", (unsigned)idx);
    }
}

}  // namespace

void vr_bytecode_print_code(const vr_print_t *print, const byte *ip, const byte *top, const vr_module_constants_t *cm) {
    const byte *start = ip;
    reader_t r = {ip, top, false};
    while (r.p < r.top && !r.bad) {
        // Taken before the opcode is read, so the left column has the instruction's own offset and
        // jump targets below can be matched against it.
        unsigned offset = (unsigned)(r.p - start);
        byte op = rd_byte(&r);
        vr_printf(print, "  %02u ", offset);
        // The MULTI ranges hold their operand in the opcode itself, so no further byte is read.
        // The tests rely on the ranges being adjacent: each one ends where the next begins.
        if (op >= VR_BC_LOAD_CONST_SMALL_INT_MULTI && op < VR_BC_LOAD_FAST_MULTI) {
            vr_printf(print, "LOAD_CONST_SMALL_INT_MULTI %d\n", (int)op - VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
            continue;
        }
        if (op >= VR_BC_LOAD_FAST_MULTI && op < VR_BC_STORE_FAST_MULTI) {
            vr_printf(print, "LOAD_FAST_MULTI %u\n", (unsigned)(op - VR_BC_LOAD_FAST_MULTI));
            continue;
        }
        if (op >= VR_BC_STORE_FAST_MULTI && op < VR_BC_UNARY_OP_MULTI) {
            vr_printf(print, "STORE_FAST_MULTI %u\n", (unsigned)(op - VR_BC_STORE_FAST_MULTI));
            continue;
        }
        if (op >= VR_BC_UNARY_OP_MULTI && op < VR_BC_UNARY_OP_MULTI + VR_BC_UNARY_OP_MULTI_NUM) {
            vr_printf(print, "UNARY_OP_MULTI %s\n", unary_op_names[op - VR_BC_UNARY_OP_MULTI]);
            continue;
        }
        if (op >= VR_BC_BINARY_OP_MULTI && op < VR_BC_BINARY_OP_MULTI + VR_BC_BINARY_OP_MULTI_NUM) {
            vr_printf(print, "BINARY_OP_MULTI %s\n", binary_op_names[op - VR_BC_BINARY_OP_MULTI]);
            continue;
        }
        const char *name = vr_bc_opcode_name(op);
        // An unknown opcode has no known operand length, so decoding simply resumes at the next
        // byte.
        if (name == nullptr) {
            vr_printf(print, "?? 0x%02x\n", (unsigned)op);
            continue;
        }
        vr_printf(print, "%s", name);
        switch (vr_bc_opcode_arg(op)) {
            case VR_BC_ARG_NONE:
                break;
            case VR_BC_ARG_QSTR: {
                size_t idx = rd_uint(&r);
                vr_printf(print, " ");
                print_qstr_idx(print, cm, idx);
                break;
            }
            case VR_BC_ARG_SINT:
                vr_printf(print, " %d", (int)rd_sint(&r));
                break;
            case VR_BC_ARG_OBJ: {
                size_t idx = rd_uint(&r);
                // After a failed read idx is only a partial value, so it is printed as a number
                // and not used to index the table.
                if (cm != nullptr && cm->obj_table != nullptr && !r.bad) {
                    vr_printf(print, " ");
                    vr_obj_print_helper(print, cm->obj_table[idx], PRINT_REPR);
                } else {
                    vr_printf(print, " #%u", (unsigned)idx);
                }
                break;
            }
            case VR_BC_ARG_CHILD:
                vr_printf(print, " child %u", (unsigned)rd_uint(&r));
                break;
            case VR_BC_ARG_CHILD_BYTE: {
                unsigned child = (unsigned)rd_uint(&r);
                unsigned cells = rd_byte(&r);
                vr_printf(print, " child %u cells %u", child, cells);
                break;
            }
            case VR_BC_ARG_LOCAL:
                vr_printf(print, " %u", (unsigned)rd_uint(&r));
                break;
            case VR_BC_ARG_UINT: {
                size_t v = rd_uint(&r);
                // These operands pack two counts in the low two bytes: 0x0102 prints as n=2 nkw=1.
                if (op == VR_BC_CALL_FUNCTION || op == VR_BC_CALL_FUNCTION_VAR_KW || op == VR_BC_CALL_METHOD
                    || op == VR_BC_CALL_METHOD_VAR_KW) {
                    vr_printf(print, " n=%u nkw=%u", (unsigned)(v & 0xFF), (unsigned)((v >> 8) & 0xFF));
                } else if (op == VR_BC_UNPACK_EX) {
                    vr_printf(print, " %u %u", (unsigned)(v & 0xFF), (unsigned)((v >> 8) & 0xFF));
                } else if (op == VR_BC_STORE_COMP) {
                    // The low two bits choose the kind and the rest is a number: 9 prints as "dict
                    // 2". Four entries cover each value of v & 3.
                    static const char *const kinds[] = {"list", "dict", "set", "?"};
                    vr_printf(print, " %s %u", kinds[v & 3], (unsigned)(v >> 2));
                } else {
                    vr_printf(print, " %u", (unsigned)v);
                }
                break;
            }
            case VR_BC_ARG_LABEL_S:
            case VR_BC_ARG_LABEL_U: {
                vr_int_t rel = rd_label(&r, vr_bc_jump_is_signed(op));
                // Offsets count from the byte after the label, which rd_label has already passed.
                // A label byte 0x45 at offset 10, if signed, leaves the cursor at 11 and prints
                // 16.
                vr_printf(print, " %d", (int)((r.p - start) + rel));
                break;
            }
            case VR_BC_ARG_LABEL_S_BYTE: {
                vr_int_t rel = rd_label(&r, true);
                // Must be computed before the depth byte is read: the jump is relative to the end
                // of the label, not of the instruction.
                int target = (int)((r.p - start) + rel);
                unsigned depth = rd_byte(&r);
                vr_printf(print, " %d depth %u%s", target, depth & 0x7F, (depth & VR_BC_UNWIND_FOR_LOOP) ? " for" : "");
                break;
            }
        }
        vr_printf(print, "\n");
    }
    // The instruction that ran short has already been printed with whatever its operand gave; this
    // line marks it as incomplete.
    if (r.bad) {
        vr_printf(print, "  (truncated)\n");
    }
}

void vr_bytecode_print(const vr_print_t *print, const vr_raw_code_t *rc, const vr_module_constants_t *cm) {
    // Two bytes is the minimum because the prelude starts with two variable-length numbers of at
    // least one byte each. A null child of a parent also ends up here.
    if (rc == nullptr || rc->kind != VR_CODE_BYTECODE || rc->fun_data == nullptr || rc->fun_data_len < 2) {
        vr_printf(print, "(no bytecode)\n");
        return;
    }
    const byte *fun_data = rc->fun_data;
    const byte *top = fun_data + rc->fun_data_len;
    // The prelude is decoded with the bounds in mind: each field is checked
    // before the next is read.
    reader_t r = {fun_data, top, false};
    // The first two numbers are walked only to see that they end inside the data; their values are
    // dropped. vr_bc_decode_prelude is given no end pointer, so this has to come before it.
    byte z = rd_byte(&r);
    while ((z & 0x80) && !r.bad) {
        z = rd_byte(&r);
    }
    do {
        z = rd_byte(&r);
    } while ((z & 0x80) && !r.bad);
    if (r.bad) {
        vr_printf(print, "(bad prelude)\n");
        return;
    }
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(fun_data, &p);
    if (p.opcodes > top || p.line_info > p.line_info_top) {
        vr_printf(print, "(bad prelude)\n");
        return;
    }
    vr_printf(print, "fun ");
    print_qstr_idx(print, cm, p.name_idx);
    vr_printf(print, " n_state=%u n_exc_stack=%u flags=0x%02x n_pos=%u n_kwonly=%u n_def=%u\n",
        (unsigned)p.sig.n_state, (unsigned)p.sig.n_exc_stack, p.sig.scope_flags, (unsigned)p.sig.n_pos_args,
        (unsigned)p.sig.n_kwonly_args, (unsigned)p.sig.n_def_pos_args);
    // Positional names come first, then keyword-only ones, read in sequence as ap advances.
    size_t n_args = p.sig.n_pos_args + p.sig.n_kwonly_args;
    if (n_args > 0) {
        vr_printf(print, " args:");
        const byte *ap = p.arg_names;
        for (size_t i = 0; i < n_args; ++i) {
            vr_printf(print, " ");
            size_t idx = vr_decode_uint(&ap);
            size_t len = 0;
            const byte *text = nullptr;
            if (cm != nullptr && cm->qstr_table != nullptr) {
                text = qstr_data(cm->qstr_table[idx], &len);
            }
            // An empty name is shown as '' because it would otherwise leave just a space in the
            // list.
            if (text != nullptr && len == 0) {
                vr_printf(print, "''");
            } else {
                print_qstr_idx(print, cm, idx);
            }
        }
        vr_printf(print, "\n");
    }
    if (p.n_cell > 0) {
        vr_printf(print, " cells:");
        for (size_t i = 0; i < p.n_cell; ++i) {
            vr_printf(print, " %u", (unsigned)p.cells[i]);
        }
        vr_printf(print, "\n");
    }
    if (p.line_info < p.line_info_top) {
        vr_printf(print, " lines:");
        const byte *li = p.line_info;
        size_t bc = 0;
        size_t line = 1;
        while (li < p.line_info_top) {
            size_t b;
            size_t l;
            if ((li[0] & 0x80) == 0) {
                // Short entry: 5 bits of bytecode and 2 bits of line. 0x45 adds 5 bytes and 2
                // lines, so as the first entry it prints 5:3.
                b = li[0] & 0x1F;
                l = (li[0] >> 5) & 3;
                li += 1;
            } else {
                // A long entry whose second byte would lie outside the table is dropped.
                if (li + 1 >= p.line_info_top) {
                    break;
                }
                b = li[0] & 0x0F;
                // Long entry: 4 bits of bytecode and 11 of line, bits 4 to 6 being the high part.
                // 0x93 0x20 adds 3 bytes and 0x120 = 288 lines.
                l = ((size_t)(li[0] & 0x70) << 4) | li[1];
                li += 2;
            }
            bc += b;
            line += l;
            vr_printf(print, " %u:%u", (unsigned)bc, (unsigned)line);
        }
        vr_printf(print, "\n");
    }
    vr_bytecode_print_code(print, p.opcodes, top, cm);
    // Children follow their parent, depth first, and share its constants table.
    for (size_t i = 0; i < rc->n_children; ++i) {
        vr_bytecode_print(print, rc->children[i], cm);
    }
}
