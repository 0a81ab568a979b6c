// The bytecode instruction set: one table gives every opcode its number and the
// kind of operand that follows it. The compiler, the interpreter, the
// disassembler and the compiled-file loader all expand this table, so an opcode
// is defined in exactly one place.
#pragma once

#include <cstdint>

// Operand kinds. Every "uint" operand uses the unsigned variable-length
// encoding (big-endian 7-bit groups, bit 7 = more).
enum vr_bc_arg_t : uint8_t {
    VR_BC_ARG_NONE,        // no operand
    VR_BC_ARG_QSTR,        // uint index into the module's string table
    VR_BC_ARG_SINT,        // signed variable-length integer
    VR_BC_ARG_OBJ,         // uint index into the module's constant table
    VR_BC_ARG_CHILD,       // uint index into the function's children
    VR_BC_ARG_CHILD_BYTE,  // child index, then one raw byte (number of cells)
    VR_BC_ARG_LOCAL,       // uint local slot
    VR_BC_ARG_UINT,        // uint count or packed count
    VR_BC_ARG_LABEL_S,     // signed jump offset, 1 or 2 bytes
    VR_BC_ARG_LABEL_S_BYTE,  // signed jump offset, then one raw byte (unwind count)
    VR_BC_ARG_LABEL_U,     // forward jump offset, 1 or 2 bytes
};

// X(name, opcode, operand kind, stack effect). The stack effect is the net
// number of items pushed for the fixed-effect instructions; instructions whose
// effect depends on the operand or on the path taken are marked VR_BC_SE_VAR and
// the emitter accounts for them itself.
constexpr int VR_BC_SE_VAR = 100;
#define VR_BC_OPCODE_TABLE(X) \
    X(LOAD_CONST_STRING, 0x10, QSTR, 1) \
    X(LOAD_NAME, 0x11, QSTR, 1) \
    X(LOAD_GLOBAL, 0x12, QSTR, 1) \
    X(LOAD_ATTR, 0x13, QSTR, 0) \
    X(LOAD_METHOD, 0x14, QSTR, 1) \
    X(LOAD_SUPER_METHOD, 0x15, QSTR, -1) \
    X(STORE_NAME, 0x16, QSTR, -1) \
    X(STORE_GLOBAL, 0x17, QSTR, -1) \
    X(STORE_ATTR, 0x18, QSTR, -2) \
    X(DELETE_NAME, 0x19, QSTR, 0) \
    X(DELETE_GLOBAL, 0x1A, QSTR, 0) \
    X(IMPORT_NAME, 0x1B, QSTR, -1) \
    X(IMPORT_FROM, 0x1C, QSTR, 1) \
    X(MAKE_CLOSURE, 0x20, CHILD_BYTE, VR_BC_SE_VAR) \
    X(MAKE_CLOSURE_DEFARGS, 0x21, CHILD_BYTE, VR_BC_SE_VAR) \
    X(LOAD_CONST_SMALL_INT, 0x22, SINT, 1) \
    X(LOAD_CONST_OBJ, 0x23, OBJ, 1) \
    X(LOAD_FAST_N, 0x24, LOCAL, 1) \
    X(LOAD_DEREF, 0x25, LOCAL, 1) \
    X(STORE_FAST_N, 0x26, LOCAL, -1) \
    X(STORE_DEREF, 0x27, LOCAL, -1) \
    X(DELETE_FAST, 0x28, LOCAL, 0) \
    X(DELETE_DEREF, 0x29, LOCAL, 0) \
    X(BUILD_TUPLE, 0x2A, UINT, VR_BC_SE_VAR) \
    X(BUILD_LIST, 0x2B, UINT, VR_BC_SE_VAR) \
    X(BUILD_MAP, 0x2C, UINT, 1) \
    X(BUILD_SET, 0x2D, UINT, VR_BC_SE_VAR) \
    X(BUILD_SLICE, 0x2E, UINT, VR_BC_SE_VAR) \
    X(STORE_COMP, 0x2F, UINT, VR_BC_SE_VAR) \
    X(UNPACK_SEQUENCE, 0x30, UINT, VR_BC_SE_VAR) \
    X(UNPACK_EX, 0x31, UINT, VR_BC_SE_VAR) \
    X(MAKE_FUNCTION, 0x32, CHILD, 1) \
    X(MAKE_FUNCTION_DEFARGS, 0x33, CHILD, -1) \
    X(CALL_FUNCTION, 0x34, UINT, VR_BC_SE_VAR) \
    X(CALL_FUNCTION_VAR_KW, 0x35, UINT, VR_BC_SE_VAR) \
    X(CALL_METHOD, 0x36, UINT, VR_BC_SE_VAR) \
    X(CALL_METHOD_VAR_KW, 0x37, UINT, VR_BC_SE_VAR) \
    X(UNWIND_JUMP, 0x40, LABEL_S_BYTE, 0) \
    X(JUMP, 0x42, LABEL_S, 0) \
    X(POP_JUMP_IF_TRUE, 0x43, LABEL_S, -1) \
    X(POP_JUMP_IF_FALSE, 0x44, LABEL_S, -1) \
    X(JUMP_IF_TRUE_OR_POP, 0x45, LABEL_U, VR_BC_SE_VAR) \
    X(JUMP_IF_FALSE_OR_POP, 0x46, LABEL_U, VR_BC_SE_VAR) \
    X(SETUP_WITH, 0x47, LABEL_U, 2) \
    X(SETUP_EXCEPT, 0x48, LABEL_U, 0) \
    X(SETUP_FINALLY, 0x49, LABEL_U, 0) \
    X(POP_EXCEPT_JUMP, 0x4A, LABEL_U, 0) \
    X(FOR_ITER, 0x4B, LABEL_U, 1) \
    X(LOAD_CONST_FALSE, 0x50, NONE, 1) \
    X(LOAD_CONST_NONE, 0x51, NONE, 1) \
    X(LOAD_CONST_TRUE, 0x52, NONE, 1) \
    X(LOAD_NULL, 0x53, NONE, 1) \
    X(LOAD_BUILD_CLASS, 0x54, NONE, 1) \
    X(LOAD_SUBSCR, 0x55, NONE, -1) \
    X(STORE_SUBSCR, 0x56, NONE, -3) \
    X(DUP_TOP, 0x57, NONE, 1) \
    X(DUP_TOP_TWO, 0x58, NONE, 2) \
    X(POP_TOP, 0x59, NONE, -1) \
    X(ROT_TWO, 0x5A, NONE, 0) \
    X(ROT_THREE, 0x5B, NONE, 0) \
    X(WITH_CLEANUP, 0x5C, NONE, VR_BC_SE_VAR) \
    X(END_FINALLY, 0x5D, NONE, -1) \
    X(GET_ITER, 0x5E, NONE, 0) \
    X(GET_ITER_STACK, 0x5F, NONE, 3) \
    X(STORE_MAP, 0x62, NONE, -2) \
    X(RETURN_VALUE, 0x63, NONE, -1) \
    X(RAISE_LAST, 0x64, NONE, 0) \
    X(RAISE_OBJ, 0x65, NONE, -1) \
    X(RAISE_FROM, 0x66, NONE, -2) \
    X(YIELD_VALUE, 0x67, NONE, 0) \
    X(YIELD_FROM, 0x68, NONE, -1) \
    X(IMPORT_STAR, 0x69, NONE, -1)

enum vr_bc_opcode_t : uint8_t {
#define VR_BC_X_ENUM(name, num, arg, se) VR_BC_##name = num,
    VR_BC_OPCODE_TABLE(VR_BC_X_ENUM)
#undef VR_BC_X_ENUM
};

// Opcode ranges with the operand folded into the opcode byte.
constexpr uint8_t VR_BC_LOAD_CONST_SMALL_INT_MULTI = 0x70;  // value = opcode - 0x80
constexpr int VR_BC_LOAD_CONST_SMALL_INT_MULTI_MIN = -16;
constexpr int VR_BC_LOAD_CONST_SMALL_INT_MULTI_MAX = 47;
constexpr uint8_t VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS = 0x80;
constexpr uint8_t VR_BC_LOAD_FAST_MULTI = 0xB0;   // local 0..15
constexpr uint8_t VR_BC_STORE_FAST_MULTI = 0xC0;  // local 0..15
constexpr unsigned VR_BC_FAST_MULTI_NUM = 16;
constexpr uint8_t VR_BC_UNARY_OP_MULTI = 0xD0;    // unary ops 0..3
constexpr unsigned VR_BC_UNARY_OP_MULTI_NUM = 4;
constexpr uint8_t VR_BC_BINARY_OP_MULTI = 0xD7;   // binary ops 0..34
constexpr unsigned VR_BC_BINARY_OP_MULTI_NUM = 35;

// Bit 7 of the unwind byte of UNWIND_JUMP: the jump leaves a for loop, whose
// four iterator slots must be dropped.
constexpr uint8_t VR_BC_UNWIND_FOR_LOOP = 0x80;
// STORE_COMP kinds (low two bits of its operand).
constexpr unsigned VR_BC_STORE_COMP_LIST = 0;
constexpr unsigned VR_BC_STORE_COMP_DICT = 1;
constexpr unsigned VR_BC_STORE_COMP_SET = 2;

// Jumps with opcodes up to this one take a signed offset; the ones above it
// (up to FOR_ITER) are forward-only.
constexpr uint8_t VR_BC_LAST_SIGNED_JUMP = 0x44;

static_assert(VR_BC_LOAD_CONST_STRING == 0x10 && VR_BC_IMPORT_FROM == 0x1C);
static_assert(VR_BC_MAKE_CLOSURE == 0x20 && VR_BC_CALL_METHOD_VAR_KW == 0x37);
static_assert(VR_BC_UNWIND_JUMP == 0x40 && VR_BC_POP_JUMP_IF_FALSE == VR_BC_LAST_SIGNED_JUMP);
static_assert(VR_BC_JUMP_IF_TRUE_OR_POP == 0x45 && VR_BC_FOR_ITER == 0x4B);
static_assert(VR_BC_LOAD_CONST_FALSE == 0x50 && VR_BC_GET_ITER_STACK == 0x5F);
static_assert(VR_BC_STORE_MAP == 0x62 && VR_BC_IMPORT_STAR == 0x69);
static_assert(VR_BC_LOAD_CONST_SMALL_INT_MULTI + 64 == VR_BC_LOAD_FAST_MULTI);
static_assert(VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + VR_BC_LOAD_CONST_SMALL_INT_MULTI_MIN == VR_BC_LOAD_CONST_SMALL_INT_MULTI);
static_assert(VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + VR_BC_LOAD_CONST_SMALL_INT_MULTI_MAX == 0xAF);
static_assert(VR_BC_STORE_FAST_MULTI + 16 == VR_BC_UNARY_OP_MULTI);
static_assert(VR_BC_BINARY_OP_MULTI + VR_BC_BINARY_OP_MULTI_NUM - 1 == 0xF9);

// Operand kind of a one-byte opcode (folded-operand opcodes have none). Bytes
// that are not opcodes give VR_BC_ARG_NONE too; vr_bc_is_opcode tells them apart.
constexpr vr_bc_arg_t vr_bc_opcode_arg(uint8_t op) {
    switch (op) {
#define VR_BC_X_ARG(name, num, arg, se) case num: return VR_BC_ARG_##arg;
        VR_BC_OPCODE_TABLE(VR_BC_X_ARG)
#undef VR_BC_X_ARG
        default:
            return VR_BC_ARG_NONE;
    }
}

constexpr bool vr_bc_is_opcode(uint8_t op) {
    switch (op) {
#define VR_BC_X_IS(name, num, arg, se) case num: return true;
        VR_BC_OPCODE_TABLE(VR_BC_X_IS)
#undef VR_BC_X_IS
        default:
            break;
    }
    return (op >= VR_BC_LOAD_CONST_SMALL_INT_MULTI && op < VR_BC_UNARY_OP_MULTI + VR_BC_UNARY_OP_MULTI_NUM)
        || (op >= VR_BC_BINARY_OP_MULTI && op < VR_BC_BINARY_OP_MULTI + VR_BC_BINARY_OP_MULTI_NUM);
}

// Fixed stack effect of an opcode, or VR_BC_SE_VAR.
constexpr int vr_bc_opcode_stack_effect(uint8_t op) {
    switch (op) {
#define VR_BC_X_SE(name, num, arg, se) case num: return se;
        VR_BC_OPCODE_TABLE(VR_BC_X_SE)
#undef VR_BC_X_SE
        default:
            break;
    }
    if (op >= VR_BC_LOAD_CONST_SMALL_INT_MULTI && op < VR_BC_STORE_FAST_MULTI) {
        return 1;
    }
    if (op >= VR_BC_STORE_FAST_MULTI && op < VR_BC_UNARY_OP_MULTI) {
        return -1;
    }
    if (op >= VR_BC_UNARY_OP_MULTI && op < VR_BC_UNARY_OP_MULTI + VR_BC_UNARY_OP_MULTI_NUM) {
        return 0;
    }
    return -1;  // binary operators
}

// Name of an opcode without the VR_BC_ prefix (nullptr for folded-operand
// opcodes and non-opcodes).
constexpr const char *vr_bc_opcode_name(uint8_t op) {
    switch (op) {
#define VR_BC_X_NAME(name, num, arg, se) case num: return #name;
        VR_BC_OPCODE_TABLE(VR_BC_X_NAME)
#undef VR_BC_X_NAME
        default:
            return nullptr;
    }
}

static_assert(vr_bc_opcode_arg(VR_BC_UNWIND_JUMP) == VR_BC_ARG_LABEL_S_BYTE);
static_assert(!vr_bc_is_opcode(0x41) && !vr_bc_is_opcode(0x60) && !vr_bc_is_opcode(0xD4) && !vr_bc_is_opcode(0xFA));
static_assert(vr_bc_is_opcode(0xF9) && vr_bc_is_opcode(0x70) && vr_bc_is_opcode(0xD3));
