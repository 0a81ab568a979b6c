// Debug printers for tokens and parse trees (tests, fuzzing, bring-up).
#include "py/lexer.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/vrprint.h"

namespace {

// Turns tokens and parse trees into readable text for debugging. A tree is walked recursively from
// the node handed in: null nodes and leaves are printed directly, a record prints its rule name
// and then its children, and a const_object record hands its single child to the object printer.
// Both layouts share print_leaf, which takes token names from this table. The table is indexed by
// token kind, so its entries must stay in the order of the token enum; a kind inserted in one but
// not the other shifts the names after it.
constexpr const char *token_names[VR_TOKEN_NUMBER_OF] = {
    "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING",
    "NEWLINE", "INDENT", "DEDENT", "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES",
    "ELLIPSIS",
    "KW_FALSE", "KW_NONE", "KW_TRUE", "KW___DEBUG__", "KW_AND", "KW_AS", "KW_ASSERT",
    "KW_ASYNC", "KW_AWAIT", "KW_BREAK", "KW_CLASS", "KW_CONTINUE", "KW_DEF", "KW_DEL",
    "KW_ELIF", "KW_ELSE", "KW_EXCEPT", "KW_FINALLY", "KW_FOR", "KW_FROM", "KW_GLOBAL",
    "KW_IF", "KW_IMPORT", "KW_IN", "KW_IS", "KW_LAMBDA", "KW_NONLOCAL", "KW_NOT", "KW_OR",
    "KW_PASS", "KW_RAISE", "KW_RETURN", "KW_TRY", "KW_WHILE", "KW_WITH", "KW_YIELD",
    "OP_ASSIGN",
    "OP_TILDE", "OP_LESS", "OP_MORE", "OP_DBL_EQUAL", "OP_LESS_EQUAL", "OP_MORE_EQUAL",
    "OP_NOT_EQUAL", "OP_PIPE", "OP_CARET", "OP_AMPERSAND", "OP_DBL_LESS", "OP_DBL_MORE",
    "OP_PLUS", "OP_MINUS", "OP_STAR", "OP_AT", "OP_DBL_SLASH", "OP_SLASH", "OP_PERCENT",
    "OP_DBL_STAR",
    "DEL_PIPE_EQUAL", "DEL_CARET_EQUAL", "DEL_AMPERSAND_EQUAL", "DEL_DBL_LESS_EQUAL",
    "DEL_DBL_MORE_EQUAL", "DEL_PLUS_EQUAL", "DEL_MINUS_EQUAL", "DEL_STAR_EQUAL",
    "DEL_AT_EQUAL", "DEL_DBL_SLASH_EQUAL", "DEL_SLASH_EQUAL", "DEL_PERCENT_EQUAL",
    "DEL_DBL_STAR_EQUAL",
    "DEL_PAREN_OPEN", "DEL_PAREN_CLOSE", "DEL_BRACKET_OPEN", "DEL_BRACKET_CLOSE",
    "DEL_BRACE_OPEN", "DEL_BRACE_CLOSE", "DEL_COMMA", "DEL_COLON", "DEL_PERIOD",
    "DEL_SEMICOLON", "DEL_EQUAL", "DEL_MINUS_MORE",
};

// The printers recurse: beyond this depth they print "...", and the C-stack
// check raises RuntimeError before a small thread stack could run out.
constexpr size_t MAX_DEPTH = 200;

// Expects a leaf that is not null; both callers test for null first. The low bits choose the
// format and the rest is the payload: 0x5a has low bits 0xa and payload 5, so it prints as "#"
// plus token name 5, "#NEWLINE".
void print_leaf(const vr_print_t *print, vr_parse_node_t pn) {
    switch (VR_PARSE_NODE_LEAF_KIND(pn)) {
        case VR_PARSE_NODE_SMALL_INT:
            vr_printf(print, "%d", (int)VR_PARSE_NODE_LEAF_SMALL_INT(pn));
            break;
        case VR_PARSE_NODE_ID:
            vr_printf(print, "%q", (qstr)VR_PARSE_NODE_LEAF_ARG(pn));
            break;
        case VR_PARSE_NODE_STRING:
            vr_printf(print, "'%q'", (qstr)VR_PARSE_NODE_LEAF_ARG(pn));
            break;
        case VR_PARSE_NODE_TOKEN:
            vr_printf(print, "#%s", vr_token_kind_name((vr_token_kind_t)VR_PARSE_NODE_LEAF_ARG(pn)));
            break;
        default:
            // Reached by a leaf whose low four bits are 0xe, the one even leaf pattern with no
            // assigned meaning; the raw word is shown in hex.
            vr_printf(print, "?leaf%x", (unsigned)pn);
            break;
    }
}

void print_compact(const vr_print_t *print, vr_parse_node_t pn, size_t depth) {
    vr_stack_check();
    if (VR_PARSE_NODE_IS_NULL(pn)) {
        vr_print_str(print, "_");
    } else if (VR_PARSE_NODE_IS_LEAF(pn)) {
        print_leaf(print, pn);
    } else if (depth >= MAX_DEPTH) {
        // Leaves were handled above, so only records are cut off: a record at depth 199 still
        // prints, its leaf children print in full, and its record children become "...".
        vr_print_str(print, "...");
    } else {
        vr_parse_node_struct_t *pns = VR_PARSE_NODE_STRUCT(pn);
        unsigned kind = VR_PARSE_NODE_STRUCT_KIND(pns);
        // The child here is an object, not a parse node, so this case must return before the loop
        // below, which would decode the object's bits as a node.
        if (kind == VR_RULE_const_object) {
            vr_print_str(print, "{");
            vr_obj_print_helper(print, (vr_obj_t)pns->nodes[0], PRINT_REPR);
            vr_print_str(print, "}");
            return;
        }
        vr_printf(print, "(%s", vr_parse_rule_name(kind));
        size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
        for (size_t i = 0; i < n; ++i) {
            // The space goes before each child, so a record without children prints as just its
            // name in parentheses.
            vr_print_str(print, " ");
            print_compact(print, pns->nodes[i], depth + 1);
        }
        vr_print_str(print, ")");
    }
}

// indent counts spaces and starts at the caller's value, while depth counts levels and starts at
// 0. Starting with indent 4, a child is printed at indent 6 and depth 1, so a large starting
// indent does not use up the depth limit.
void print_indented(const vr_print_t *print, vr_parse_node_t pn, size_t indent, size_t depth) {
    vr_stack_check();
    for (size_t i = 0; i < indent; ++i) {
        vr_print_str(print, " ");
    }
    if (VR_PARSE_NODE_IS_NULL(pn)) {
        vr_print_str(print, "NULL\n");
    } else if (VR_PARSE_NODE_IS_LEAF(pn)) {
        print_leaf(print, pn);
        vr_print_str(print, "\n");
    } else if (depth >= MAX_DEPTH) {
        vr_print_str(print, "...\n");
    } else {
        vr_parse_node_struct_t *pns = VR_PARSE_NODE_STRUCT(pn);
        unsigned kind = VR_PARSE_NODE_STRUCT_KIND(pns);
        // As in the compact form, the object child must not reach the recursive loop.
        if (kind == VR_RULE_const_object) {
            vr_print_str(print, "const_object ");
            vr_obj_print_helper(print, (vr_obj_t)pns->nodes[0], PRINT_REPR);
            vr_printf(print, " (line %u)\n", (unsigned)pns->source_line);
            return;
        }
        size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
        vr_printf(print, "%s(%u) (line %u, n=%u)\n", vr_parse_rule_name(kind), kind,
            (unsigned)pns->source_line, (unsigned)n);
        for (size_t i = 0; i < n; ++i) {
            print_indented(print, pns->nodes[i], indent + 2, depth + 1);
        }
    }
}

}  // namespace

// The bound check matters because print_leaf passes a payload taken straight from a node word; a
// value at or past the table size gives "?" instead of an out-of-range read.
const char *vr_token_kind_name(vr_token_kind_t kind) {
    return kind < VR_TOKEN_NUMBER_OF ? token_names[kind] : "?";
}

void vr_lexer_show_token(const vr_print_t *print, const vr_lexer_t *lex) {
    vr_printf(print, "%u:%u %s", (unsigned)lex->tok_line, (unsigned)lex->tok_column, vr_token_kind_name(lex->tok_kind));
    if (lex->vstr.len > 0) {
        vr_print_str(print, " '");
        vr_print_strn(print, lex->vstr.buf, lex->vstr.len, 0, ' ', 0);
        vr_print_str(print, "'");
    }
    vr_print_str(print, "\n");
}

void vr_parse_node_print(const vr_print_t *print, vr_parse_node_t pn, size_t indent) {
    print_indented(print, pn, indent, 0);
}

// Adds no newline after the tree, unlike the indented form, so a caller that wants one must print
// it.
void vr_parse_node_print_compact(const vr_print_t *print, vr_parse_node_t pn) {
    print_compact(print, pn, 0);
}
