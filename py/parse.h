// The parser: tokens to a parse tree of packed nodes, with constant folding.
//
// Node encoding (vr_parse_node_t, one word):
//   0                     null node (an absent optional part)
//   bit 0 = 1             small integer, encoded as a small-integer vr_obj_t
//   low 4 bits = 0x2      identifier: qstr = node >> 4
//   low 4 bits = 0x6      string: interned string, qstr = node >> 4
//   low 4 bits = 0xA      token: token kind = node >> 4 (None, True, False, ...
//                         and operator tokens)
//   low 2 bits = 00       pointer to a vr_parse_node_struct_t
// A record of rule VR_RULE_const_object has exactly one child, which is a
// vr_obj_t (large integer, float, complex, long str, bytes, folded tuple).
//
// Tree shapes the compiler should know beyond the plain grammar:
//   - The root of file input is a file_input_2 record of the statements, or
//     the single statement itself; eval input gives an eval_input record
//     [expression, eval_input_2].
//   - A NEWLINE token leaf may stand for a statement (blank first lines, an
//     empty file or REPL line, where it is the root): it compiles to nothing.
//   - testlist_comp (under atom_paren or atom_bracket) is a record of all the
//     items: [a, b, c] for "(a, b, c)", [a] for "(a,)"; [x, comp_for] for a
//     comprehension. A single item without a comma is the item itself, and
//     parentheses around anything but a testlist_comp leave no node.
//   - "()" is an atom_paren record with one null child (the empty tuple).
//   - A constant expression statement (a docstring) in file input, and a
//     private "_NAME = const(value)" declaration, are pass_stmt records with
//     no children; "NAME = const(value)" is a plain assignment of the value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/grammar.h"
#include "py/lexer.h"
#include "py/runtime.h"  // vr_parse_input_kind_t

typedef uintptr_t vr_parse_node_t;

struct vr_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;  // rule in bits 0..7, number of children in bits 8..31
    vr_parse_node_t nodes[];
};

constexpr vr_parse_node_t VR_PARSE_NODE_NULL = 0;
constexpr uintptr_t VR_PARSE_NODE_SMALL_INT = 0x1;
constexpr uintptr_t VR_PARSE_NODE_ID = 0x02;
constexpr uintptr_t VR_PARSE_NODE_STRING = 0x06;
constexpr uintptr_t VR_PARSE_NODE_TOKEN = 0x0a;

constexpr bool VR_PARSE_NODE_IS_NULL(vr_parse_node_t pn) { return pn == 0; }
constexpr bool VR_PARSE_NODE_IS_LEAF(vr_parse_node_t pn) { return (pn & 3) != 0; }
constexpr bool VR_PARSE_NODE_IS_STRUCT(vr_parse_node_t pn) { return pn != 0 && (pn & 3) == 0; }
constexpr bool VR_PARSE_NODE_IS_SMALL_INT(vr_parse_node_t pn) { return (pn & 1) != 0; }
constexpr bool VR_PARSE_NODE_IS_ID(vr_parse_node_t pn) { return (pn & 0x0f) == VR_PARSE_NODE_ID; }
constexpr bool VR_PARSE_NODE_IS_STRING(vr_parse_node_t pn) { return (pn & 0x0f) == VR_PARSE_NODE_STRING; }
constexpr bool VR_PARSE_NODE_IS_TOKEN(vr_parse_node_t pn) { return (pn & 0x0f) == VR_PARSE_NODE_TOKEN; }
constexpr bool VR_PARSE_NODE_IS_TOKEN_KIND(vr_parse_node_t pn, unsigned k) {
    return pn == ((vr_parse_node_t)k << 4 | VR_PARSE_NODE_TOKEN);
}
// Kind of a leaf: VR_PARSE_NODE_SMALL_INT, _ID, _STRING or _TOKEN.
constexpr uintptr_t VR_PARSE_NODE_LEAF_KIND(vr_parse_node_t pn) {
    return (pn & 1) ? VR_PARSE_NODE_SMALL_INT : (pn & 0x0f);
}
// qstr of an identifier or string leaf, token kind of a token leaf.
constexpr uintptr_t VR_PARSE_NODE_LEAF_ARG(vr_parse_node_t pn) { return pn >> 4; }
constexpr vr_int_t VR_PARSE_NODE_LEAF_SMALL_INT(vr_parse_node_t pn) { return VR_OBJ_SMALL_INT_VALUE((vr_obj_t)pn); }
constexpr vr_parse_node_t vr_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return kind == VR_PARSE_NODE_SMALL_INT ? (vr_parse_node_t)VR_OBJ_NEW_SMALL_INT((vr_int_t)arg)
                                           : (vr_parse_node_t)((arg << 4) | kind);
}
constexpr vr_parse_node_t vr_parse_node_new_small_int(vr_int_t v) { return (vr_parse_node_t)VR_OBJ_NEW_SMALL_INT(v); }

inline vr_parse_node_struct_t *VR_PARSE_NODE_STRUCT(vr_parse_node_t pn) { return (vr_parse_node_struct_t *)pn; }
inline unsigned VR_PARSE_NODE_STRUCT_KIND(const vr_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xff; }
inline size_t VR_PARSE_NODE_STRUCT_NUM_NODES(const vr_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
inline bool VR_PARSE_NODE_IS_STRUCT_KIND(vr_parse_node_t pn, unsigned kind) {
    return VR_PARSE_NODE_IS_STRUCT(pn) && VR_PARSE_NODE_STRUCT_KIND(VR_PARSE_NODE_STRUCT(pn)) == kind;
}

// Node memory: nodes are carved from chunks, freed together by vr_parse_tree_clear.
struct vr_parse_chunk_t {
    size_t alloc;  // bytes of data
    union {
        size_t used;              // while the chunk is the current one
        vr_parse_chunk_t *next;   // once it is finished
    } union_;
    byte data[];
};

struct vr_parse_tree_t {
    vr_parse_node_t root;
    vr_parse_chunk_t *chunk;
};

// Parses the lexer's tokens; the lexer is always freed (also when this raises).
// Raises SyntaxError / IndentationError with the token's line, MemoryError.
vr_parse_tree_t vr_parse(vr_lexer_t *lex, vr_parse_input_kind_t input_kind);
void vr_parse_tree_clear(vr_parse_tree_t *tree);

// Helpers for the compiler.
bool vr_parse_node_is_const(vr_parse_node_t pn);
bool vr_parse_node_is_const_false(vr_parse_node_t pn);
bool vr_parse_node_is_const_true(vr_parse_node_t pn);
// The object of a constant node (vr_parse_node_is_const must hold).
vr_obj_t vr_parse_node_convert_to_obj(vr_parse_node_t pn);
// A small integer, or a const_object holding an int or a float.
[[nodiscard]] bool vr_parse_node_get_number_maybe(vr_parse_node_t pn, vr_obj_t *o);
// The children of *pn when it is a record of rule pn_kind, else *pn itself as a
// one-element list; no elements for a null node.
size_t vr_parse_node_extract_list(vr_parse_node_t *pn, size_t pn_kind, vr_parse_node_t **nodes);

// Debug printers (py/parsedump.cpp). The indented form shows one node per line
// with its rule number and line; the compact form writes a node as
// (rule child ...), leaves as 5, name, 'text', #TOKEN_KIND, {repr of a constant}
// and a null node as _. Nesting deeper than 200 levels is shown as "...".
void vr_parse_node_print(const vr_print_t *print, vr_parse_node_t pn, size_t indent);
void vr_parse_node_print_compact(const vr_print_t *print, vr_parse_node_t pn);
