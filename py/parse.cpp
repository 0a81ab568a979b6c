// The parser: a backtracking recursive-descent parser over the grammar tables,
// run on an explicit rule stack and result stack so that deeply nested source
// costs heap, not C stack. It never backtracks over a consumed token.
#include <initializer_list>
#include <array>

#include "py/parse.h"
#include "py/parsenum.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// The grammar tables, built from the rule list in py/grammar.h.

namespace {

enum grammar_kind_t { G_OR, G_AND, G_AND_PT, G_AND_BLANK, G_LIST, G_PLUS, G_LIST_END };

constexpr uint8_t make_act(grammar_kind_t kind, size_t n_args) {
    switch (kind) {
        case G_OR: return VR_RULE_ACT_OR | (uint8_t)n_args;
        case G_AND: return VR_RULE_ACT_AND | (uint8_t)n_args;
        case G_AND_PT: return VR_RULE_ACT_AND | VR_RULE_ACT_ALLOW_IDENT | (uint8_t)n_args;
        case G_AND_BLANK: return VR_RULE_ACT_AND | VR_RULE_ACT_ADD_BLANK | (uint8_t)n_args;
        case G_LIST: return VR_RULE_ACT_LIST | VR_RULE_LIST_PLAIN;
        case G_PLUS: return VR_RULE_ACT_LIST | VR_RULE_LIST_PLUS;
        case G_LIST_END: return VR_RULE_ACT_LIST | VR_RULE_LIST_END;
    }
    return 0;
}

#define VR_GT(tok) (uint16_t)(VR_RULE_ARG_TOK | VR_TOKEN_##tok)
#define VR_GR(rule) (uint16_t)(VR_RULE_ARG_RULE | VR_RULE_##rule)
#define VR_GO(rule) (uint16_t)(VR_RULE_ARG_OPT_RULE | VR_RULE_##rule)

#define GRAMMAR_NARGS_(name, kind, ...) std::initializer_list<uint16_t>{__VA_ARGS__}.size(),
constexpr size_t rule_nargs[] = {VR_GRAMMAR(GRAMMAR_NARGS_)};

#define GRAMMAR_ACT_(name, kind, ...) make_act(G_##kind, std::initializer_list<uint16_t>{__VA_ARGS__}.size()),
constexpr uint8_t rule_act_table[] = {VR_GRAMMAR(GRAMMAR_ACT_)};

#define GRAMMAR_ARGS_(name, kind, ...) __VA_ARGS__ __VA_OPT__(,)
constexpr uint16_t rule_arg_combined_table[] = {VR_GRAMMAR(GRAMMAR_ARGS_)};

#define GRAMMAR_NAME_(name, kind, ...) #name,
constexpr const char *rule_name_table[] = {VR_GRAMMAR(GRAMMAR_NAME_)};

static_assert(VR_ARRAY_SIZE(rule_act_table) == VR_RULE_NUMBER_OF);
static_assert(VR_ARRAY_SIZE(rule_arg_combined_table) == 452);

constexpr std::array<uint8_t, VR_RULE_NUMBER_OF> make_offsets() {
    std::array<uint8_t, VR_RULE_NUMBER_OF> t{};
    size_t off = 0;
    for (size_t r = 0; r < VR_RULE_NUMBER_OF; ++r) {
        t[r] = (uint8_t)(off & 0xff);
        off += rule_nargs[r];
    }
    return t;
}
constexpr std::array<uint8_t, VR_RULE_NUMBER_OF> rule_arg_offset_table = make_offsets();

// The one-byte offsets work because the first 100 rules use fewer than 256
// words and the rest fit in the next 256.
constexpr bool offsets_fit() {
    size_t off = 0;
    for (size_t r = 0; r < VR_RULE_NUMBER_OF; ++r) {
        if ((r < 100 && off >= 256) || (r >= 100 && (off < 256 || off >= 512))) {
            return false;
        }
        off += rule_nargs[r];
    }
    return true;
}
static_assert(offsets_fit());

inline const uint16_t *get_rule_arg(unsigned rule_id) {
    size_t off = rule_arg_offset_table[rule_id] + (rule_id >= 100 ? 256 : 0);
    return &rule_arg_combined_table[off];
}

// ---------------------------------------------------------------------------
// Parser state.

struct rule_stack_t {
    uint32_t src_line : 24;
    uint32_t rule_id : 8;
    size_t arg_i;
};

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    vr_parse_node_t *result_stack;

    vr_lexer_t *lexer;
    vr_parse_tree_t tree;
    vr_parse_chunk_t *cur_chunk;
    vr_map_t consts;  // name -> value of each const() declaration
};

constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_GROW = 16;
constexpr size_t PARSE_CHUNK_MIN = 16;
// Strings up to this many bytes are interned; longer ones only when already known.
constexpr size_t INTERN_STRING_MAX = 10;

// Allocates num_bytes of node memory from the current chunk, growing it in place
// when the heap allows (nodes point into it, so it may never move).
void *parser_alloc(parser_t *parser, size_t num_bytes) {
    vr_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        vr_parse_chunk_t *grown = (vr_parse_chunk_t *)m_realloc_maybe(chunk,
            sizeof(vr_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (grown == nullptr) {
            // Retire the chunk at its used size and start another.
            (void)m_realloc_maybe(chunk, sizeof(vr_parse_chunk_t) + chunk->union_.used, false);
            chunk->alloc = chunk->union_.used;
            chunk->union_.next = parser->tree.chunk;
            parser->tree.chunk = chunk;
            chunk = nullptr;
            parser->cur_chunk = nullptr;
        } else {
            chunk->alloc += num_bytes;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > PARSE_CHUNK_MIN ? num_bytes : PARSE_CHUNK_MIN;
        chunk = (vr_parse_chunk_t *)m_malloc(sizeof(vr_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    byte *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

// Out of line: pushing a rule is the parser's most frequent step and should
// stay a few instructions when the stack has room.
[[gnu::noinline]] void grow_rule_stack(parser_t *parser) {
    parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc,
        parser->rule_stack_alloc + STACK_GROW);
    parser->rule_stack_alloc += STACK_GROW;
}

inline void push_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) [[unlikely]] {
        grow_rule_stack(parser);
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = (uint32_t)src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

void pop_rule(parser_t *parser, unsigned *rule_id, size_t *arg_i, size_t *src_line) {
    parser->rule_stack_top -= 1;
    *rule_id = parser->rule_stack[parser->rule_stack_top].rule_id;
    *arg_i = parser->rule_stack[parser->rule_stack_top].arg_i;
    *src_line = parser->rule_stack[parser->rule_stack_top].src_line;
}

// Rule n entries below the top of the rule stack (VR_RULE_NUMBER_OF when absent).
unsigned peek_rule(parser_t *parser, size_t n) {
    if (parser->rule_stack_top <= n) {
        return VR_RULE_NUMBER_OF;
    }
    return parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id;
}

[[gnu::noinline]] void grow_result_stack(parser_t *parser) {
    parser->result_stack = m_renew(vr_parse_node_t, parser->result_stack, parser->result_stack_alloc,
        parser->result_stack_alloc + STACK_GROW);
    parser->result_stack_alloc += STACK_GROW;
}

inline void push_result_node(parser_t *parser, vr_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) [[unlikely]] {
        grow_result_stack(parser);
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

vr_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

vr_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

vr_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, vr_obj_t obj) {
    vr_parse_node_struct_t *pn = (vr_parse_node_struct_t *)parser_alloc(parser,
        sizeof(vr_parse_node_struct_t) + sizeof(vr_parse_node_t));
    pn->source_line = (uint32_t)src_line;
    pn->kind_num_nodes = VR_RULE_const_object | (1 << 8);
    pn->nodes[0] = (vr_parse_node_t)obj;
    return (vr_parse_node_t)pn;
}

// A small integer becomes a leaf, anything else a const_object record.
vr_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, vr_obj_t obj) {
    if (VR_OBJ_IS_SMALL_INT(obj)) {
        return vr_parse_node_new_small_int(VR_OBJ_SMALL_INT_VALUE(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

// Builds a record of rule_id from the top n results (in source order).
vr_parse_node_t make_node_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t n) {
    vr_parse_node_struct_t *pn = (vr_parse_node_struct_t *)parser_alloc(parser,
        sizeof(vr_parse_node_struct_t) + sizeof(vr_parse_node_t) * n);
    pn->source_line = (uint32_t)src_line;
    pn->kind_num_nodes = rule_id | (uint32_t)(n << 8);
    for (size_t i = n; i > 0;) {
        pn->nodes[--i] = pop_result(parser);
    }
    return (vr_parse_node_t)pn;
}

[[noreturn]] void raise_syntax_error_at(parser_t *parser, vr_rom_error_text_t msg, const vr_obj_type_t *type, size_t line) {
    vr_obj_t exc = vr_obj_new_exception_msg(type, msg);
    vr_obj_exception_add_traceback(exc, parser->lexer->source_name, line, VR_QSTRnull);
    vr_raise_obj(exc);
}

[[noreturn]] void raise_syntax_error(parser_t *parser) {
    vr_lexer_t *lex = parser->lexer;
    switch (lex->tok_kind) {
        case VR_TOKEN_INDENT:
            raise_syntax_error_at(parser, VR_ERROR_TEXT("unexpected indent"), &vr_type_IndentationError, lex->tok_line);
        case VR_TOKEN_DEDENT_MISMATCH:
            raise_syntax_error_at(parser, VR_ERROR_TEXT("unindent doesn't match any outer indent level"),
                &vr_type_IndentationError, lex->tok_line);
        case VR_TOKEN_MALFORMED_FSTRING:
            raise_syntax_error_at(parser, VR_ERROR_TEXT("malformed f-string"), &vr_type_SyntaxError, lex->tok_line);
        default:
            raise_syntax_error_at(parser, VR_ERROR_TEXT("invalid syntax"), &vr_type_SyntaxError, lex->tok_line);
    }
}

// Structure check of UTF-8 text (lead and continuation bytes, no overlong or
// out-of-range forms); surrogate code points pass, as "\ud800" escapes make them.
bool utf8_well_formed(const byte *s, size_t len) {
    for (size_t i = 0; i < len;) {
        byte b = s[i];
        size_t n;
        uint32_t cp;
        if (b < 0x80) {
            i += 1;
            continue;
        } else if (b >= 0xc2 && b <= 0xdf) {
            n = 1;
            cp = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
            n = 2;
            cp = b & 0x0f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (len - i <= n) {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff))) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

vr_parse_node_t make_node_from_obj(parser_t *parser, size_t src_line, vr_obj_t obj);

void push_result_token(parser_t *parser, unsigned rule_id) {
    vr_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    vr_parse_node_t pn;
    switch (lex->tok_kind) {
        case VR_TOKEN_NAME: {
            // Names and str literals become text objects that the rest of the
            // system walks as UTF-8, so malformed bytes stop here.
            if (!utf8_well_formed((const byte *)text, len)) {
                raise_syntax_error(parser);
            }
            qstr id = qstr_from_strn(text, len);
            pn = vr_parse_node_new_leaf(VR_PARSE_NODE_ID, id);
            if (rule_id == VR_RULE_atom) {
                vr_map_elem_t *elem = vr_map_lookup(&parser->consts, VR_OBJ_NEW_QSTR(id), VR_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_from_obj(parser, lex->tok_line, elem->value);
                }
            }
            break;
        }
        case VR_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(parser, lex->tok_line, vr_parse_num_integer(text, len, 0, lex));
            break;
        case VR_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(parser, lex->tok_line, vr_parse_num_decimal(text, len, true, false, lex));
            break;
        case VR_TOKEN_STRING: {
            if (!utf8_well_formed((const byte *)text, len)) {
                raise_syntax_error(parser);
            }
            qstr q = len <= INTERN_STRING_MAX ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (q != VR_QSTRnull) {
                pn = vr_parse_node_new_leaf(VR_PARSE_NODE_STRING, q);
            } else {
                pn = make_node_const_object(parser, lex->tok_line,
                    vr_obj_new_str_copy(&vr_type_str, (const byte *)text, len));
            }
            break;
        }
        case VR_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line, vr_obj_new_bytes((const byte *)text, len));
            break;
        default:
            pn = vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// ---------------------------------------------------------------------------
// Constant folding.

// Replaces the top n results by one tuple constant when all are constant.
bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!vr_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    vr_obj_t tuple = vr_obj_new_tuple(n, nullptr);
    vr_obj_tuple_t *t = VR_OBJ_CAST(vr_obj_tuple_t, tuple);
    for (size_t i = n; i > 0;) {
        t->items[--i] = vr_parse_node_convert_to_obj(pop_result(parser));
    }
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

bool build_tuple(parser_t *parser, size_t src_line, unsigned rule_id, size_t n) {
    if (rule_id == VR_RULE_testlist_comp) {
        // Only a parenthesised testlist_comp is a tuple; under atom_bracket it is a list.
        if (peek_rule(parser, 0) == VR_RULE_atom_paren) {
            return build_tuple_from_stack(parser, src_line, n);
        }
        return false;
    }
    if (rule_id == VR_RULE_testlist_star_expr || rule_id == VR_RULE_testlist || rule_id == VR_RULE_subscriptlist) {
        return build_tuple_from_stack(parser, src_line, n);
    }
    return false;
}

// "or" / "and" chains on literal truth values. Returns true when the chain
// collapsed to a single node (left on the stack); otherwise *n is updated.
bool fold_logical_constants(parser_t *parser, unsigned rule_id, size_t *n) {
    bool is_or = rule_id == VR_RULE_or_test;
    vr_parse_node_t *base = &parser->result_stack[parser->result_stack_top - *n];
    size_t kept = 0;
    for (size_t i = 0; i < *n; ++i) {
        vr_parse_node_t pn = base[i];
        // The last operand's value is the result either way, so it is never examined.
        if (i == *n - 1 || (is_or ? vr_parse_node_is_const_true(pn) : vr_parse_node_is_const_false(pn))) {
            base[kept++] = pn;
            break;
        }
        if (is_or ? vr_parse_node_is_const_false(pn) : vr_parse_node_is_const_true(pn)) {
            continue;  // cannot affect the result
        }
        base[kept++] = pn;
    }
    parser->result_stack_top -= *n - kept;
    *n = kept;
    return kept == 1;
}

// A constant object as a node: the leaf forms where they exist, so that later
// folding sees a const() name exactly as it would see the literal.
vr_parse_node_t make_node_from_obj(parser_t *parser, size_t src_line, vr_obj_t obj) {
    if (VR_OBJ_IS_QSTR(obj)) {
        return vr_parse_node_new_leaf(VR_PARSE_NODE_STRING, VR_OBJ_QSTR_VALUE(obj));
    }
    if (obj == vr_const_none) {
        return vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_KW_NONE);
    }
    if (obj == vr_const_true) {
        return vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_KW_TRUE);
    }
    if (obj == vr_const_false) {
        return vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_KW_FALSE);
    }
    if (obj == vr_const_ellipsis) {
        return vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_ELLIPSIS);
    }
    return make_node_const_object_optimised(parser, src_line, obj);
}

// Powers and left shifts of integers are folded only while the result stays
// small: a literal like 2 ** 10 ** 9 must not stall the compiler or fill the
// heap; run time computes it (or raises) when the code actually runs.
constexpr uint32_t FOLD_MAX_INT_BITS = 128;

unsigned bit_length(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

bool fold_stays_small(vr_binary_op_t op, vr_obj_t lhs, vr_obj_t rhs) {
    if (op != VR_BINARY_OP_POWER && op != VR_BINARY_OP_LSHIFT) {
        return true;
    }
    if (vr_obj_is_float(lhs) || vr_obj_is_float(rhs)) {
        return true;
    }
    if (!VR_OBJ_IS_SMALL_INT(lhs) || !VR_OBJ_IS_SMALL_INT(rhs)) {
        return false;
    }
    int64_t a = VR_OBJ_SMALL_INT_VALUE(lhs);
    int64_t b = VR_OBJ_SMALL_INT_VALUE(rhs);
    uint32_t mag = (uint32_t)(a < 0 ? -a : a);
    uint64_t k = bit_length(mag);
    if (op == VR_BINARY_OP_LSHIFT) {
        return b < 0 || k + (uint64_t)b <= FOLD_MAX_INT_BITS;  // a negative count raises
    }
    if (b < 0 || mag <= 1) {
        return true;  // a float, an error, or a result of magnitude 0 or 1
    }
    // |a| ** b < 2 ** (b * log2 |a|); log2 |a| is k - 1 for a power of two, else below k.
    bool pow2 = (mag & (mag - 1)) == 0;
    return (uint64_t)b * (pow2 ? k - 1 : k) + 1 <= FOLD_MAX_INT_BITS;
}

// Runs one operator of the runtime with exceptions caught. Folding is only an
// optimisation: whatever raises (1 / 0, MemoryError on a huge power) or leaves
// the numbers (a complex result) is left for run time to do and report.
bool fold_binary(vr_binary_op_t op, vr_obj_t lhs, vr_obj_t rhs, vr_obj_t *res) {
    if (!fold_stays_small(op, lhs, rhs)) {
        return false;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *res = vr_binary_op(op, lhs, rhs);
        nlr_pop();
        return vr_obj_is_int(*res) || vr_obj_is_float(*res);
    }
    return false;
}

bool fold_unary(vr_unary_op_t op, vr_obj_t arg, vr_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *res = vr_unary_op(op, arg);
        nlr_pop();
        return vr_obj_is_int(*res) || vr_obj_is_float(*res);
    }
    return false;
}

// Built-in modules whose integer and float attributes are folded at parse time.
struct const_module_t {
    qstr name;
    const vr_obj_module_t *module;
};
const const_module_t const_modules[] = {
    {VR_QSTR_errno, &vr_module_errno},
};

bool fold_module_attr(parser_t *parser, vr_obj_t *res) {
    vr_parse_node_t pn0 = peek_result(parser, 1);
    vr_parse_node_t pn1 = peek_result(parser, 0);
    if (!VR_PARSE_NODE_IS_ID(pn0) || !VR_PARSE_NODE_IS_STRUCT_KIND(pn1, VR_RULE_trailer_period)) {
        return false;
    }
    qstr mod = (qstr)VR_PARSE_NODE_LEAF_ARG(pn0);
    qstr attr = (qstr)VR_PARSE_NODE_LEAF_ARG(VR_PARSE_NODE_STRUCT(pn1)->nodes[0]);
    for (const const_module_t &cm : const_modules) {
        if (cm.name == mod) {
            vr_map_elem_t *elem = vr_map_lookup(&cm.module->globals->map, VR_OBJ_NEW_QSTR(attr), VR_MAP_LOOKUP);
            if (elem != nullptr && (vr_obj_is_int(elem->value) || vr_obj_is_float(elem->value))) {
                *res = elem->value;
                return true;
            }
            return false;
        }
    }
    return false;
}

// Folds the n children of rule_id on the result stack into one constant when
// they allow it. Returns true when the folded node replaced them.
bool fold_constants(parser_t *parser, size_t src_line, unsigned rule_id, size_t n) {
    vr_obj_t arg0;
    if (rule_id == VR_RULE_expr || rule_id == VR_RULE_xor_expr || rule_id == VR_RULE_and_expr) {
        vr_binary_op_t op = rule_id == VR_RULE_expr ? VR_BINARY_OP_OR
            : rule_id == VR_RULE_xor_expr ? VR_BINARY_OP_XOR : VR_BINARY_OP_AND;
        if (!vr_parse_node_get_number_maybe(peek_result(parser, n - 1), &arg0)) {
            return false;
        }
        for (size_t i = n - 1; i > 0;) {
            --i;
            vr_obj_t arg1;
            if (!vr_parse_node_get_number_maybe(peek_result(parser, i), &arg1) || !fold_binary(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == VR_RULE_shift_expr || rule_id == VR_RULE_arith_expr || rule_id == VR_RULE_term) {
        // operand (operator operand)*, the operators as token leaves
        if (!vr_parse_node_get_number_maybe(peek_result(parser, n - 1), &arg0)) {
            return false;
        }
        for (size_t i = n - 1; i >= 2;) {
            vr_parse_node_t op_pn = peek_result(parser, i - 1);
            vr_obj_t arg1;
            if (!VR_PARSE_NODE_IS_TOKEN(op_pn) || !vr_parse_node_get_number_maybe(peek_result(parser, i - 2), &arg1)) {
                return false;
            }
            // The arithmetic and shift tokens are numbered after their operations.
            vr_binary_op_t op = (vr_binary_op_t)(VR_PARSE_NODE_LEAF_ARG(op_pn) - 36);
            if (!fold_binary(op, arg0, arg1, &arg0)) {
                return false;
            }
            i -= 2;
        }
    } else if (rule_id == VR_RULE_factor_2) {
        vr_parse_node_t op_pn = peek_result(parser, 1);
        if (!VR_PARSE_NODE_IS_TOKEN(op_pn) || !vr_parse_node_get_number_maybe(peek_result(parser, 0), &arg0)) {
            return false;
        }
        vr_unary_op_t op;
        switch (VR_PARSE_NODE_LEAF_ARG(op_pn)) {
            case VR_TOKEN_OP_PLUS: op = VR_UNARY_OP_POSITIVE; break;
            case VR_TOKEN_OP_MINUS: op = VR_UNARY_OP_NEGATIVE; break;
            default:
                if (!vr_obj_is_int(arg0)) {
                    return false;
                }
                op = VR_UNARY_OP_INVERT;
                break;
        }
        if (!fold_unary(op, arg0, &arg0)) {
            return false;
        }
    } else if (rule_id == VR_RULE_power) {
        vr_obj_t arg1;
        if (!vr_parse_node_get_number_maybe(peek_result(parser, 1), &arg0)
            || !vr_parse_node_get_number_maybe(peek_result(parser, 0), &arg1)
            || !fold_binary(VR_BINARY_OP_POWER, arg0, arg1, &arg0)) {
            return false;
        }
    } else if (rule_id == VR_RULE_not_test_2) {
        vr_parse_node_t pn = peek_result(parser, 0);
        vr_parse_node_t res;
        if (vr_parse_node_is_const_false(pn)) {
            res = vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_KW_TRUE);
        } else if (vr_parse_node_is_const_true(pn)) {
            res = vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_KW_FALSE);
        } else {
            return false;
        }
        pop_result(parser);
        push_result_node(parser, res);
        return true;
    } else if (rule_id == VR_RULE_atom_expr_normal && n == 2) {
        if (!fold_module_attr(parser, &arg0)) {
            return false;
        }
    } else {
        return false;
    }
    parser->result_stack_top -= n;
    push_result_node(parser, make_node_const_object_optimised(parser, src_line, arg0));
    return true;
}

// expr_stmt: "NAME = const(value)" declarations, and constant expression
// statements (docstrings) that compile to nothing. Returns true when the
// statement was replaced.
bool fold_expr_stmt(parser_t *parser, size_t src_line, vr_parse_input_kind_t input_kind) {
    vr_parse_node_t pn0 = peek_result(parser, 1);
    vr_parse_node_t pn1 = peek_result(parser, 0);
    if (VR_PARSE_NODE_IS_NULL(pn1)) {
        bool is_const_expr = (VR_PARSE_NODE_IS_LEAF(pn0) && !VR_PARSE_NODE_IS_ID(pn0))
            || VR_PARSE_NODE_IS_STRUCT_KIND(pn0, VR_RULE_const_object);
        if (input_kind != VR_PARSE_SINGLE_INPUT && is_const_expr) {
            parser->result_stack_top -= 2;
            push_result_node(parser, make_node_rule(parser, src_line, VR_RULE_pass_stmt, 0));
            return true;
        }
        return false;
    }
    // Only the plain "target = value" form: the value is pn1 itself.
    if (!VR_PARSE_NODE_IS_ID(pn0) || !VR_PARSE_NODE_IS_STRUCT_KIND(pn1, VR_RULE_atom_expr_normal)) {
        return false;
    }
    vr_parse_node_struct_t *call = VR_PARSE_NODE_STRUCT(pn1);
    if (VR_PARSE_NODE_STRUCT_NUM_NODES(call) != 2 || !VR_PARSE_NODE_IS_ID(call->nodes[0])
        || VR_PARSE_NODE_LEAF_ARG(call->nodes[0]) != VR_QSTR_const
        || !VR_PARSE_NODE_IS_STRUCT_KIND(call->nodes[1], VR_RULE_trailer_paren)) {
        return false;
    }
    vr_parse_node_t pn_value = VR_PARSE_NODE_STRUCT(call->nodes[1])->nodes[0];
    if (!vr_parse_node_is_const(pn_value)) {
        raise_syntax_error_at(parser, VR_ERROR_TEXT("not a constant"), &vr_type_SyntaxError, call->source_line);
    }
    qstr id = (qstr)VR_PARSE_NODE_LEAF_ARG(pn0);
    vr_obj_t value = vr_parse_node_convert_to_obj(pn_value);
    vr_map_elem_t *elem = vr_map_lookup(&parser->consts, VR_OBJ_NEW_QSTR(id), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = value;
    if (qstr_str(id)[0] == '_') {
        // A private constant creates no variable at all.
        parser->result_stack_top -= 2;
        push_result_node(parser, make_node_rule(parser, src_line, VR_RULE_pass_stmt, 0));
        return true;
    }
    // Otherwise an ordinary assignment of the value.
    pop_result(parser);
    push_result_node(parser, pn_value);
    return false;
}

vr_parse_node_t fold_tuple_node(parser_t *parser, vr_parse_node_struct_t *pns) {
    size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; ++i) {
        if (!vr_parse_node_is_const(pns->nodes[i])) {
            return (vr_parse_node_t)pns;
        }
    }
    vr_obj_t tuple = vr_obj_new_tuple(n, nullptr);
    vr_obj_tuple_t *t = VR_OBJ_CAST(vr_obj_tuple_t, tuple);
    for (size_t i = 0; i < n; ++i) {
        t->items[i] = vr_parse_node_convert_to_obj(pns->nodes[i]);
    }
    return make_node_const_object(parser, pns->source_line, tuple);
}

void push_result_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t n, vr_parse_input_kind_t input_kind) {
    if (rule_id == VR_RULE_or_test || rule_id == VR_RULE_and_test) {
        if (fold_logical_constants(parser, rule_id, &n)) {
            return;
        }
    }
    if (build_tuple(parser, src_line, rule_id, n)) {
        return;
    }
    if (rule_id == VR_RULE_expr_stmt) {
        if (fold_expr_stmt(parser, src_line, input_kind)) {
            return;
        }
    } else if (fold_constants(parser, src_line, rule_id, n)) {
        return;
    }
    vr_parse_node_t pn = make_node_rule(parser, src_line, rule_id, n);
    push_result_node(parser, pn);
}

// and-rules whose result is not the generic one. Returns true when handled.
bool complete_special_and_rule(parser_t *parser, size_t src_line, unsigned rule_id, vr_parse_input_kind_t input_kind) {
    if (rule_id == VR_RULE_atom_paren) {
        // Parentheses around anything but a tuple or generator add nothing.
        vr_parse_node_t pn = peek_result(parser, 0);
        return !VR_PARSE_NODE_IS_NULL(pn) && !VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_testlist_comp);
    }
    if (rule_id == VR_RULE_testlist_comp) {
        vr_parse_node_t pn0 = peek_result(parser, 1);
        vr_parse_node_t pn1 = peek_result(parser, 0);
        if (VR_PARSE_NODE_IS_STRUCT_KIND(pn1, VR_RULE_testlist_comp_3c) && pn0 == pn1) {
            // "a, b, ...": the item list already holds every element; it becomes
            // the testlist_comp itself.
            parser->result_stack_top -= 2;
            vr_parse_node_struct_t *pns = VR_PARSE_NODE_STRUCT(pn1);
            pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | VR_RULE_testlist_comp;
            vr_parse_node_t pn = pn1;
            if (peek_rule(parser, 0) == VR_RULE_atom_paren) {
                pn = fold_tuple_node(parser, pns);
            }
            push_result_node(parser, pn);
            return true;
        }
        if (VR_PARSE_NODE_IS_STRUCT_KIND(pn1, VR_RULE_testlist_comp_3b)) {
            // "a,": a one-element tuple or list.
            pop_result(parser);
            push_result_rule(parser, src_line, VR_RULE_testlist_comp, 1, input_kind);
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Node helpers.

const char *vr_parse_rule_name(unsigned rule_id) {
    return rule_id < VR_RULE_NUMBER_OF ? rule_name_table[rule_id] : "?";
}

bool vr_parse_node_is_const(vr_parse_node_t pn) {
    if (VR_PARSE_NODE_IS_SMALL_INT(pn) || VR_PARSE_NODE_IS_STRING(pn)) {
        return true;
    }
    if (VR_PARSE_NODE_IS_TOKEN(pn)) {
        uintptr_t k = VR_PARSE_NODE_LEAF_ARG(pn);
        return k == VR_TOKEN_ELLIPSIS || k == VR_TOKEN_KW_FALSE || k == VR_TOKEN_KW_NONE || k == VR_TOKEN_KW_TRUE;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_const_object)) {
        return true;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_atom_paren)) {
        return VR_PARSE_NODE_IS_NULL(VR_PARSE_NODE_STRUCT(pn)->nodes[0]);
    }
    return false;
}

vr_obj_t vr_parse_node_convert_to_obj(vr_parse_node_t pn) {
    if (VR_PARSE_NODE_IS_SMALL_INT(pn)) {
        return (vr_obj_t)pn;
    }
    if (VR_PARSE_NODE_IS_STRING(pn)) {
        return VR_OBJ_NEW_QSTR((qstr)VR_PARSE_NODE_LEAF_ARG(pn));
    }
    if (VR_PARSE_NODE_IS_TOKEN(pn)) {
        switch (VR_PARSE_NODE_LEAF_ARG(pn)) {
            case VR_TOKEN_KW_FALSE: return vr_const_false;
            case VR_TOKEN_KW_TRUE: return vr_const_true;
            case VR_TOKEN_ELLIPSIS: return vr_const_ellipsis;
            default: return vr_const_none;
        }
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_const_object)) {
        return (vr_obj_t)VR_PARSE_NODE_STRUCT(pn)->nodes[0];
    }
    // The empty parentheses.
    return vr_const_empty_tuple;
}

bool vr_parse_node_is_const_false(vr_parse_node_t pn) {
    if (!vr_parse_node_is_const(pn)) {
        return false;
    }
    if (VR_PARSE_NODE_IS_TOKEN_KIND(pn, VR_TOKEN_KW_FALSE) || VR_PARSE_NODE_IS_TOKEN_KIND(pn, VR_TOKEN_KW_NONE)) {
        return true;
    }
    if (VR_PARSE_NODE_IS_SMALL_INT(pn)) {
        return VR_PARSE_NODE_LEAF_SMALL_INT(pn) == 0;
    }
    if (VR_PARSE_NODE_IS_STRING(pn)) {
        return VR_PARSE_NODE_LEAF_ARG(pn) == VR_QSTR_;
    }
    if (VR_PARSE_NODE_IS_TOKEN(pn)) {
        return false;  // Ellipsis, True
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_atom_paren)) {
        return true;  // ()
    }
    return !vr_obj_is_true(vr_parse_node_convert_to_obj(pn));
}

bool vr_parse_node_is_const_true(vr_parse_node_t pn) {
    return vr_parse_node_is_const(pn) && !vr_parse_node_is_const_false(pn);
}

bool vr_parse_node_get_number_maybe(vr_parse_node_t pn, vr_obj_t *o) {
    if (VR_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = (vr_obj_t)pn;
        return true;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_const_object)) {
        vr_obj_t obj = (vr_obj_t)VR_PARSE_NODE_STRUCT(pn)->nodes[0];
        if (vr_obj_is_int(obj) || vr_obj_is_float(obj)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

size_t vr_parse_node_extract_list(vr_parse_node_t *pn, size_t pn_kind, vr_parse_node_t **nodes) {
    if (VR_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(*pn, (unsigned)pn_kind)) {
        vr_parse_node_struct_t *pns = VR_PARSE_NODE_STRUCT(*pn);
        *nodes = pns->nodes;
        return VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
    }
    *nodes = pn;
    return 1;
}

// ---------------------------------------------------------------------------
// The main loop.

namespace {

struct parse_guard_t {
    nlr_jump_callback_node_t node;
    vr_lexer_t *lex;
};

void parse_free_lexer_cb(nlr_jump_callback_node_t *node) {
    vr_lexer_free(((parse_guard_t *)node)->lex);
}

template <typename T>
T *alloc_stack(size_t *alloc) {
    // Halve the request until it fits: a tight heap still parses small sources.
    for (size_t n = *alloc; n >= 2; n /= 2) {
        T *p = (T *)m_malloc_maybe(sizeof(T) * n);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    vr_raise_msg(&vr_type_MemoryError, VR_ERROR_TEXT("parser could not allocate enough memory"));
}

// Children an and-rule left on the result stack: its rule arguments and NAME tokens.
void count_and_rule_children(parser_t *parser, const uint16_t *rule_arg, size_t n, size_t *num_pushed, size_t *num_not_nil) {
    size_t i = 0, not_nil = 0;
    for (size_t x = n; x > 0;) {
        --x;
        if ((rule_arg[x] & VR_RULE_ARG_KIND_MASK) == VR_RULE_ARG_TOK) {
            if ((rule_arg[x] & VR_RULE_ARG_ARG_MASK) == VR_TOKEN_NAME) {
                i += 1;
                not_nil += 1;
            }
        } else {
            if (peek_result(parser, i) != VR_PARSE_NODE_NULL) {
                not_nil += 1;
            }
            i += 1;
        }
    }
    *num_pushed = i;
    *num_not_nil = not_nil;
}

void run_parser(parser_t *parser, vr_parse_input_kind_t input_kind) {
    vr_lexer_t *lex = parser->lexer;
    unsigned top_rule = input_kind == VR_PARSE_SINGLE_INPUT ? VR_RULE_single_input
        : input_kind == VR_PARSE_EVAL_INPUT ? VR_RULE_eval_input : VR_RULE_file_input;
    push_rule(parser, lex->tok_line, top_rule, 0);

    bool backtrack = false;
    // A child rule is run next, straight away: pushing it and popping it again
    // at once would give the same entry (truncated to the stack's field widths).
    bool have_child = false;
    rule_stack_t child = {};
    auto start_child = [&](uint16_t arg) {
        child.src_line = (uint32_t)lex->tok_line;
        child.rule_id = arg & VR_RULE_ARG_ARG_MASK;
        child.arg_i = 0;
        have_child = true;
    };
    while (have_child || parser->rule_stack_top > 0) {
        unsigned rule_id;
        size_t i, rule_src_line;
        if (have_child) {
            have_child = false;
            rule_id = child.rule_id;
            i = child.arg_i;
            rule_src_line = child.src_line;
        } else {
            pop_rule(parser, &rule_id, &i, &rule_src_line);
        }
        uint8_t act = rule_act_table[rule_id];
        const uint16_t *rule_arg = get_rule_arg(rule_id);

        switch (act & VR_RULE_ACT_KIND_MASK) {
            case VR_RULE_ACT_OR: {
                size_t n = act & VR_RULE_ACT_ARG_MASK;
                if (i > 0 && !backtrack) {
                    break;  // an alternative matched
                }
                backtrack = false;
                bool pushed_child = false;
                for (; i < n; ++i) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & VR_RULE_ARG_KIND_MASK) == VR_RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & VR_RULE_ARG_ARG_MASK)) {
                            push_result_token(parser, rule_id);
                            vr_lexer_to_next(lex);
                            pushed_child = true;  // done, nothing to resume
                            break;
                        }
                    } else {
                        if (i + 1 < n) {
                            push_rule(parser, rule_src_line, rule_id, i + 1);
                        }
                        start_child(arg);
                        pushed_child = true;
                        break;
                    }
                }
                if (!pushed_child) {
                    backtrack = true;
                }
                break;
            }

            case VR_RULE_ACT_AND: {
                size_t n = act & VR_RULE_ACT_ARG_MASK;
                if (backtrack) {
                    if ((rule_arg[i - 1] & VR_RULE_ARG_KIND_MASK) == VR_RULE_ARG_OPT_RULE) {
                        push_result_node(parser, VR_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        // Tokens were consumed: no way back.
                        raise_syntax_error(parser);
                    } else {
                        break;  // the first argument failed: so does this rule
                    }
                }
                bool pushed_child = false;
                for (; i < n; ++i) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & VR_RULE_ARG_KIND_MASK) == VR_RULE_ARG_TOK) {
                        unsigned tok = arg & VR_RULE_ARG_ARG_MASK;
                        if (lex->tok_kind == tok) {
                            if (tok == VR_TOKEN_NAME) {
                                push_result_token(parser, rule_id);
                            }
                            vr_lexer_to_next(lex);
                        } else if (i > 0) {
                            raise_syntax_error(parser);
                        } else {
                            backtrack = true;
                            pushed_child = true;  // i.e. stop: the rule failed
                            break;
                        }
                    } else {
                        push_rule(parser, rule_src_line, rule_id, i + 1);
                        start_child(arg);
                        pushed_child = true;
                        break;
                    }
                }
                if (pushed_child) {
                    break;
                }

                // Every argument matched: make the node.
                if (complete_special_and_rule(parser, rule_src_line, rule_id, input_kind)) {
                    break;
                }
                size_t num_pushed, num_not_nil;
                count_and_rule_children(parser, rule_arg, n, &num_pushed, &num_not_nil);
                if (num_not_nil == 1 && (act & VR_RULE_ACT_ALLOW_IDENT)) {
                    vr_parse_node_t pn = VR_PARSE_NODE_NULL;
                    for (size_t x = 0; x < num_pushed; ++x) {
                        vr_parse_node_t pn2 = pop_result(parser);
                        if (pn2 != VR_PARSE_NODE_NULL) {
                            pn = pn2;
                        }
                    }
                    push_result_node(parser, pn);
                } else {
                    if (act & VR_RULE_ACT_ADD_BLANK) {
                        push_result_node(parser, VR_PARSE_NODE_NULL);
                        num_pushed += 1;
                    }
                    push_result_rule(parser, rule_src_line, rule_id, num_pushed, input_kind);
                }
                break;
            }

            default: {
                // List rules. Element k is an item when k is even (or always, for
                // the one-or-more form), a separator when odd; i counts elements
                // tried so far, so the element just finished is i - 1.
                unsigned form = act & VR_RULE_ACT_ARG_MASK;
                bool plus = form == VR_RULE_LIST_PLUS;
                size_t failed_at = SIZE_MAX;
                if (backtrack) {
                    backtrack = false;
                    failed_at = i - 1;
                } else {
                    for (;;) {
                        uint16_t arg = rule_arg[plus ? 0 : (i & 1)];
                        if ((arg & VR_RULE_ARG_KIND_MASK) == VR_RULE_ARG_TOK) {
                            if (lex->tok_kind == (arg & VR_RULE_ARG_ARG_MASK)) {
                                bool is_sep = !plus && (i & 1);
                                if (!is_sep) {
                                    push_result_token(parser, rule_id);
                                }
                                vr_lexer_to_next(lex);
                                i += 1;
                            } else {
                                failed_at = i;
                                break;
                            }
                        } else {
                            push_rule(parser, rule_src_line, rule_id, i + 1);
                            start_child(arg);
                            break;
                        }
                    }
                    if (failed_at == SIZE_MAX) {
                        break;  // a child rule is running
                    }
                }
                if (failed_at == 0) {
                    backtrack = true;  // not even one item
                    break;
                }
                bool had_trailing_sep = false;
                size_t num_items, num_seps;
                if (plus) {
                    num_items = failed_at;
                    num_seps = 0;
                } else {
                    if ((failed_at & 1) == 0) {
                        // An item after a separator failed.
                        if (form != VR_RULE_LIST_END) {
                            raise_syntax_error(parser);
                        }
                        had_trailing_sep = true;
                    }
                    num_items = (failed_at + 1) / 2;
                    num_seps = failed_at / 2;
                }
                // Separator rules (comparison and arithmetic operators) leave their leaves.
                bool seps_pushed = !plus && (rule_arg[1] & VR_RULE_ARG_KIND_MASK) != VR_RULE_ARG_TOK;
                size_t num_pushed = num_items + (seps_pushed ? num_seps : 0);
                if (rule_id == VR_RULE_testlist_comp_3c) {
                    // Built with the first element of the enclosing testlist_comp
                    // (just below) and pushed twice, so that testlist_comp_3b passes
                    // it through and testlist_comp can take it over.
                    push_result_rule(parser, rule_src_line, rule_id, num_pushed + 1, input_kind);
                    push_result_node(parser, peek_result(parser, 0));
                } else if (num_pushed == 1 && !had_trailing_sep) {
                    // A single item stands for itself.
                } else {
                    push_result_rule(parser, rule_src_line, rule_id, num_pushed, input_kind);
                }
                break;
            }
        }
    }

    if (backtrack || lex->tok_kind != VR_TOKEN_END || parser->result_stack_top != 1) {
        raise_syntax_error(parser);
    }
}

}  // namespace

vr_parse_tree_t vr_parse(vr_lexer_t *lex, vr_parse_input_kind_t input_kind) {
    // The lexer is closed on every way out, including a raise.
    parse_guard_t guard;
    guard.lex = lex;
    nlr_push_jump_callback(&guard.node, parse_free_lexer_cb);

    parser_t parser;
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack_top = 0;
    parser.rule_stack = alloc_stack<rule_stack_t>(&parser.rule_stack_alloc);
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack_top = 0;
    parser.result_stack = alloc_stack<vr_parse_node_t>(&parser.result_stack_alloc);
    parser.lexer = lex;
    parser.tree.root = VR_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    vr_map_init(&parser.consts, 0);

    run_parser(&parser, input_kind);

    parser.tree.root = parser.result_stack[0];
    if (parser.cur_chunk != nullptr) {
        // Give back the unused end of the last chunk and file it with the others.
        vr_parse_chunk_t *chunk = parser.cur_chunk;
        (void)m_realloc_maybe(chunk, sizeof(vr_parse_chunk_t) + chunk->union_.used, false);
        chunk->alloc = chunk->union_.used;
        chunk->union_.next = parser.tree.chunk;
        parser.tree.chunk = chunk;
    }
    vr_map_deinit(&parser.consts);
    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(vr_parse_node_t, parser.result_stack, parser.result_stack_alloc);

    nlr_pop_jump_callback(true);
    return parser.tree;
}

void vr_parse_tree_clear(vr_parse_tree_t *tree) {
    vr_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        vr_parse_chunk_t *next = chunk->union_.next;
        m_del(byte, chunk, sizeof(vr_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    tree->chunk = nullptr;
    tree->root = VR_PARSE_NODE_NULL;
}
