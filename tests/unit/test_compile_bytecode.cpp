// The compiler and bytecode emitter: snippets compiled and compared as
// disassembly listings, exact byte encodings, prelude fields and line tables,
// and compile-time errors with their lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "parser_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/parse.h"

namespace {

// Checks what the compiler emits for short Python snippets. Source text goes through lexer, parser
// and compiler in compile_src, which catches a raised exception; listing turns the result into a
// disassembly or an error line, and the hex helpers give raw instruction and line-table bytes.
// Tables of source and expected text feed the listing tests, while later tests look at operand
// sizes, jump targets, preludes, shared constants, errors and limits. Compiled objects live on the
// interpreter heap, so the helpers need a live parser_heap_session on the board's main thread, set
// up inside board_run.
struct compiled_t {
    // Stays null when lexing, parsing or compiling raised, so exc has to be tested before rc is
    // followed. The object belongs to the session's heap and must not be used once the session has
    // ended.
    vr_raw_code_t *rc = nullptr;
    // Holds the constant and string tables that operands in rc index. It can be set although rc is
    // null, because it is allocated before the compile step that may raise.
    vr_module_context_t *ctx = nullptr;
    // VR_OBJ_NULL stands for success; it is what parser_catch returns when its body finishes
    // normally.
    vr_obj_t exc = VR_OBJ_NULL;
};

// Runs the whole pipeline under one nlr guard, so a syntax error from the parser and one from the
// compiler come back the same way, in exc. The caller must already have a parser_heap_session
// open, since the lexer, the context and the raw code are made on its heap. kind picks the
// grammar's start rule, while is_repl separately makes the compiler print module-level
// expressions.
compiled_t compile_src(const std::string &src, vr_parse_input_kind_t kind = VR_PARSE_FILE_INPUT, bool is_repl = false) {
    compiled_t c;
    c.exc = parser_catch([&] {
        // The name given here ends up as string 0 of the compiled module and "<module>" as string
        // 1, so the first name in a snippet has index 2. The byte encodings expected further down
        // depend on that.
        vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
        vr_parse_tree_t tree = vr_parse(lex, kind);
        // Allocated inside the guard because running out of heap raises, and a raise with no guard
        // around it would have nowhere to land.
        c.ctx = m_new_obj(vr_module_context_t);
        // Clears the context so that whatever the compiler does not fill in reads as zero or null.
        memset(c.ctx, 0, sizeof(*c.ctx));
        // The two null arguments decline the string and constant counts; the
        // StringsAndConstantsAreShared test passes real variables there and therefore repeats
        // these steps itself.
        c.rc = vr_compile_to_raw_code(&tree, qstr_from_str("<test>"), is_repl, c.ctx, nullptr, nullptr);
    });
    return c;
}

// "line N: Type: message" of a compile error (the line of its traceback entry).
std::string error_string(vr_obj_t exc) {
    std::string s;
    size_t n = 0;
    vr_uint_t *tb = nullptr;
    vr_obj_exception_get_traceback(exc, &n, &tb);
    // tb[1] is read only when at least three values are present. An exception without a traceback
    // gives its message alone, so a table row that expects a line number fails instead of reading
    // through a null pointer.
    if (n >= 3) {
        s = "line " + std::to_string(tb[1]) + ": ";
    }
    return s + exception_string(exc);
}

// Walks every instruction of rc and its children by the opcode table: each
// must be an opcode, and the walk must end exactly at the end of the data.
void check_walk(const vr_raw_code_t *rc) {
    // The prelude has a variable length, so it must be decoded to learn where the instructions
    // begin. They run from there to the end of the function data.
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(rc->fun_data, &p);
    const byte *ip = p.opcodes;
    const byte *top = rc->fun_data + rc->fun_data_len;
    while (ip < top) {
        // EXPECT rather than ASSERT lets the walk go on after a bad byte, and the message gives
        // the offset from the first instruction, the same numbering as in the listings.
        EXPECT_TRUE(vr_bc_is_opcode(*ip)) << "byte " << (int)*ip << " at " << (ip - p.opcodes);
        ip += vr_bc_opcode_len(ip);
    }
    // The loop stops at the first position at or past top. If the last instruction claims more
    // operand bytes than there are, ip overshoots and this comparison reports it.
    EXPECT_EQ(ip, top);
    // Nested functions, classes, lambdas and comprehensions are children with instruction data of
    // their own, so the walk recurses into them.
    for (size_t i = 0; i < rc->n_children; ++i) {
        check_walk(rc->children[i]);
    }
}

// Disassembly of src, or "line N: Type: message" when compiling raised.
std::string listing(const std::string &src, vr_parse_input_kind_t kind = VR_PARSE_FILE_INPUT, bool is_repl = false) {
    // Returning either a disassembly or an error line in one string lets the same table type serve
    // both kinds of test. A listing begins with "fun " and an error from compiling with "line ",
    // which several tests use to tell the two apart by the first four characters.
    compiled_t c = compile_src(src, kind, is_repl);
    if (c.exc != VR_OBJ_NULL) {
        return error_string(c.exc);
    }
    // Checked before printing, so an instruction of the wrong length is reported with its byte and
    // offset and not just as a garbled listing.
    check_walk(c.rc);
    std::string out;
    vr_print_t p = string_print(&out);
    // The constant tables are passed along because operands hold indices; the printer needs them
    // to show "STORE_NAME a" for an operand byte. Children are printed after their parent, as the
    // expected texts with several "fun" headers show.
    vr_bytecode_print(&p, c.rc, &c.ctx->constants);
    return out;
}

// Writes upper-case byte pairs with single spaces between them and none at the ends, so n bytes
// give 3n - 1 characters. The substr calls in the tests count on this: four bytes are 11
// characters. For n = 0 the result is empty, which is how a missing line table shows up.
std::string hex(const byte *p, size_t n) {
    std::string s;
    // Room for a space, two digits and the terminating NUL.
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

// The instruction bytes of a raw code.
std::string opcodes_hex(const vr_raw_code_t *rc) {
    // Decoding the prelude skips the signature, sizes, names and line table, so changes there do
    // not disturb tests that compare only instructions.
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(rc->fun_data, &p);
    return hex(p.opcodes, (size_t)(rc->fun_data + rc->fun_data_len - p.opcodes));
}

// The line-number table bytes of a raw code.
std::string lines_hex(const vr_raw_code_t *rc) {
    // The table is bounded by two pointers from the prelude. Both are equal when no line
    // information was written, and the result is then an empty string.
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(rc->fun_data, &p);
    return hex(p.line_info, (size_t)(p.line_info_top - p.line_info));
}

// One row of a table: source text and the exact string that listing must return for it. In the
// error tables expected holds "line N: Type: message" instead of a disassembly. Both are plain
// pointers, so rows must be built from string literals.
struct listing_case {
    const char *src;
    const char *expected;
};

// Compares a whole table within a single session, so interned strings and garbage from earlier
// rows are still on the heap when later rows compile. The session is built inside the body because
// its constructor takes the stack bounds and must run on the interpreter's main thread. A failed
// row is reported with its source, and the remaining rows still run.
void check_listings(const listing_case *cases, size_t n, vr_parse_input_kind_t kind = VR_PARSE_FILE_INPUT, bool is_repl = false) {
    board_run([&] {
        parser_heap_session session;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(listing(cases[i].src, kind, is_repl), cases[i].expected) << "source:\n" << cases[i].src;
        }
    });
}

// ---------------------------------------------------------------------------
// Listings of each construct, worked out from the instruction set and the
// compilation rules.

const listing_case assignment_cases[] = {
    {"a = b = c",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME c\n"
         "  02 DUP_TOP\n"
         "  03 STORE_NAME a\n"
         "  05 STORE_NAME b\n"
         "  07 LOAD_CONST_NONE\n"
         "  08 RETURN_VALUE\n"},
    {"a, b = b, a",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME b\n"
         "  02 LOAD_NAME a\n"
         "  04 ROT_TWO\n"
         "  05 STORE_NAME a\n"
         "  07 STORE_NAME b\n"
         "  09 LOAD_CONST_NONE\n"
         "  10 RETURN_VALUE\n"},
    {"a, b = 1, 2",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_CONST_OBJ (1, 2)\n"
         "  02 UNPACK_SEQUENCE 2\n"
         "  04 STORE_NAME a\n"
         "  06 STORE_NAME b\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 RETURN_VALUE\n"},
    {"a, *b, c = d",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME d\n"
         "  02 UNPACK_EX 1 1\n"
         "  05 STORE_NAME a\n"
         "  07 STORE_NAME b\n"
         "  09 STORE_NAME c\n"
         "  11 LOAD_CONST_NONE\n"
         "  12 RETURN_VALUE\n"},
    {"[a, (b, c)] = d",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME d\n"
         "  02 UNPACK_SEQUENCE 2\n"
         "  04 STORE_NAME a\n"
         "  06 UNPACK_SEQUENCE 2\n"
         "  08 STORE_NAME b\n"
         "  10 STORE_NAME c\n"
         "  12 LOAD_CONST_NONE\n"
         "  13 RETURN_VALUE\n"},
    {"x.y[z] = 1",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  01 LOAD_NAME x\n"
         "  03 LOAD_ATTR y\n"
         "  05 LOAD_NAME z\n"
         "  07 STORE_SUBSCR\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 RETURN_VALUE\n"},
    {"x.y += 1\nz[i] -= 2",
         "fun <module> n_state=4 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 10:2\n"
         "  00 LOAD_NAME x\n"
         "  02 DUP_TOP\n"
         "  03 LOAD_ATTR y\n"
         "  05 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  06 BINARY_OP_MULTI INPLACE_ADD\n"
         "  07 ROT_TWO\n"
         "  08 STORE_ATTR y\n"
         "  10 LOAD_NAME z\n"
         "  12 LOAD_NAME i\n"
         "  14 DUP_TOP_TWO\n"
         "  15 LOAD_SUBSCR\n"
         "  16 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  17 BINARY_OP_MULTI INPLACE_SUBTRACT\n"
         "  18 ROT_THREE\n"
         "  19 STORE_SUBSCR\n"
         "  20 LOAD_CONST_NONE\n"
         "  21 RETURN_VALUE\n"},
    {"del a[i], b.c, d",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME a\n"
         "  02 LOAD_NAME i\n"
         "  04 LOAD_NULL\n"
         "  05 ROT_THREE\n"
         "  06 STORE_SUBSCR\n"
         "  07 LOAD_NAME b\n"
         "  09 LOAD_NULL\n"
         "  10 ROT_TWO\n"
         "  11 STORE_ATTR c\n"
         "  13 DELETE_NAME d\n"
         "  15 LOAD_CONST_NONE\n"
         "  16 RETURN_VALUE\n"},
    {"x = (y := 3)",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "  01 DUP_TOP\n"
         "  02 STORE_NAME y\n"
         "  04 STORE_NAME x\n"
         "  06 LOAD_CONST_NONE\n"
         "  07 RETURN_VALUE\n"},
};
// Numbers at the left are byte offsets, jump operands are absolute targets, and "lines" pairs an
// offset with a source line. A while loop enters at its test: JUMP 7 skips the body, and the test
// at 7 jumps back to 2. Constant conditions leave no test at all, so "if 0 / elif 1" keeps only
// b(). In the for loop, break pops the four iterator slots itself and goes to 24, past the else
// part. The chained comparison loads b once; when a < b fails, offsets 14 and 15 drop the spare
// copy.
const listing_case control_cases[] = {
    {"if x:\n    a()\nelif y:\n    b()\nelse:\n    c()",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 4:2 15:4 22:6\n"
         "  00 LOAD_NAME x\n"
         "  02 POP_JUMP_IF_FALSE 11\n"
         "  04 LOAD_NAME a\n"
         "  06 CALL_FUNCTION n=0 nkw=0\n"
         "  08 POP_TOP\n"
         "  09 JUMP 27\n"
         "  11 LOAD_NAME y\n"
         "  13 POP_JUMP_IF_FALSE 22\n"
         "  15 LOAD_NAME b\n"
         "  17 CALL_FUNCTION n=0 nkw=0\n"
         "  19 POP_TOP\n"
         "  20 JUMP 27\n"
         "  22 LOAD_NAME c\n"
         "  24 CALL_FUNCTION n=0 nkw=0\n"
         "  26 POP_TOP\n"
         "  27 LOAD_CONST_NONE\n"
         "  28 RETURN_VALUE\n"},
    {"if 0:\n    a()\nelif 1:\n    b()\nelse:\n    c()",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:4\n"
         "  00 LOAD_NAME b\n"
         "  02 CALL_FUNCTION n=0 nkw=0\n"
         "  04 POP_TOP\n"
         "  05 LOAD_CONST_NONE\n"
         "  06 RETURN_VALUE\n"},
    {"while x:\n    a()\nelse:\n    b()",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 2:2 11:4\n"
         "  00 JUMP 7\n"
         "  02 LOAD_NAME a\n"
         "  04 CALL_FUNCTION n=0 nkw=0\n"
         "  06 POP_TOP\n"
         "  07 LOAD_NAME x\n"
         "  09 POP_JUMP_IF_TRUE 2\n"
         "  11 LOAD_NAME b\n"
         "  13 CALL_FUNCTION n=0 nkw=0\n"
         "  15 POP_TOP\n"
         "  16 LOAD_CONST_NONE\n"
         "  17 RETURN_VALUE\n"},
    {"while 0:\n    a()\nelse:\n    b()",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:4\n"
         "  00 LOAD_NAME b\n"
         "  02 CALL_FUNCTION n=0 nkw=0\n"
         "  04 POP_TOP\n"
         "  05 LOAD_CONST_NONE\n"
         "  06 RETURN_VALUE\n"},
    {"for x in y:\n    if x:\n        break\n    continue\nelse:\n    z()",
         "fun <module> n_state=5 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 7:2 11:3 17:4 19:6\n"
         "  00 LOAD_NAME y\n"
         "  02 GET_ITER_STACK\n"
         "  03 FOR_ITER 19\n"
         "  05 STORE_NAME x\n"
         "  07 LOAD_NAME x\n"
         "  09 POP_JUMP_IF_FALSE 17\n"
         "  11 POP_TOP\n"
         "  12 POP_TOP\n"
         "  13 POP_TOP\n"
         "  14 POP_TOP\n"
         "  15 JUMP 24\n"
         "  17 JUMP 3\n"
         "  19 LOAD_NAME z\n"
         "  21 CALL_FUNCTION n=0 nkw=0\n"
         "  23 POP_TOP\n"
         "  24 LOAD_CONST_NONE\n"
         "  25 RETURN_VALUE\n"},
    {"if a and (b or not c):\n    f()",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 12:2\n"
         "  00 LOAD_NAME a\n"
         "  02 POP_JUMP_IF_FALSE 17\n"
         "  04 LOAD_NAME b\n"
         "  06 POP_JUMP_IF_TRUE 12\n"
         "  08 LOAD_NAME c\n"
         "  10 POP_JUMP_IF_TRUE 17\n"
         "  12 LOAD_NAME f\n"
         "  14 CALL_FUNCTION n=0 nkw=0\n"
         "  16 POP_TOP\n"
         "  17 LOAD_CONST_NONE\n"
         "  18 RETURN_VALUE\n"},
    {"x = a if t else b",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME t\n"
         "  02 POP_JUMP_IF_FALSE 8\n"
         "  04 LOAD_NAME a\n"
         "  06 JUMP 10\n"
         "  08 LOAD_NAME b\n"
         "  10 STORE_NAME x\n"
         "  12 LOAD_CONST_NONE\n"
         "  13 RETURN_VALUE\n"},
    {"r = a < b < c",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME a\n"
         "  02 LOAD_NAME b\n"
         "  04 DUP_TOP\n"
         "  05 ROT_THREE\n"
         "  06 BINARY_OP_MULTI LESS\n"
         "  07 JUMP_IF_FALSE_OR_POP 14\n"
         "  09 LOAD_NAME c\n"
         "  11 BINARY_OP_MULTI LESS\n"
         "  12 JUMP 16\n"
         "  14 ROT_TWO\n"
         "  15 POP_TOP\n"
         "  16 STORE_NAME r\n"
         "  18 LOAD_CONST_NONE\n"
         "  19 RETURN_VALUE\n"},
    {"x = a or b and c",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME a\n"
         "  02 JUMP_IF_TRUE_OR_POP 10\n"
         "  04 LOAD_NAME b\n"
         "  06 JUMP_IF_FALSE_OR_POP 10\n"
         "  08 LOAD_NAME c\n"
         "  10 STORE_NAME x\n"
         "  12 LOAD_CONST_NONE\n"
         "  13 RETURN_VALUE\n"},
    {"x not in y\nx is not y",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 7:2\n"
         "  00 LOAD_NAME x\n"
         "  02 LOAD_NAME y\n"
         "  04 BINARY_OP_MULTI IN\n"
         "  05 UNARY_OP_MULTI NOT\n"
         "  06 POP_TOP\n"
         "  07 LOAD_NAME x\n"
         "  09 LOAD_NAME y\n"
         "  11 BINARY_OP_MULTI IS\n"
         "  12 UNARY_OP_MULTI NOT\n"
         "  13 POP_TOP\n"
         "  14 LOAD_CONST_NONE\n"
         "  15 RETURN_VALUE\n"},
    {"if a:\n    raise\nif b:\n    raise x\nraise x from y",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 4:2 5:3 9:4 12:5\n"
         "  00 LOAD_NAME a\n"
         "  02 POP_JUMP_IF_FALSE 5\n"
         "  04 RAISE_LAST\n"
         "  05 LOAD_NAME b\n"
         "  07 POP_JUMP_IF_FALSE 12\n"
         "  09 LOAD_NAME x\n"
         "  11 RAISE_OBJ\n"
         "  12 LOAD_NAME x\n"
         "  14 LOAD_NAME y\n"
         "  16 RAISE_FROM\n"},
    {"assert x, 'm'",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME x\n"
         "  02 POP_JUMP_IF_TRUE 11\n"
         "  04 LOAD_GLOBAL AssertionError\n"
         "  06 LOAD_CONST_STRING m\n"
         "  08 CALL_FUNCTION n=1 nkw=0\n"
         "  10 RAISE_OBJ\n"
         "  11 LOAD_CONST_NONE\n"
         "  12 RETURN_VALUE\n"},
};
// A range with a constant step becomes a counter on the value stack, with no call to range. The
// loop variable gets a copy, so assigning to it in the body cannot change the count. For range(10,
// 0, -2) the test is MORE because the step is negative: 10, 8, 6, 4 and 2 run, and 0 > 0 ends it.
// A bound that is a name is evaluated once and kept under the counter. With step k the direction
// is not known at compile time, so the ordinary iterator form is used.
const listing_case range_cases[] = {
    {"for i in range(10, 0, -2):\n    f(i)",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 6:2\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 10\n"
         "  01 JUMP 15\n"
         "  03 DUP_TOP\n"
         "  04 STORE_NAME i\n"
         "  06 LOAD_NAME f\n"
         "  08 LOAD_NAME i\n"
         "  10 CALL_FUNCTION n=1 nkw=0\n"
         "  12 POP_TOP\n"
         "  13 LOAD_CONST_SMALL_INT_MULTI -2\n"
         "  14 BINARY_OP_MULTI INPLACE_ADD\n"
         "  15 DUP_TOP\n"
         "  16 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  17 BINARY_OP_MULTI MORE\n"
         "  18 POP_JUMP_IF_TRUE 3\n"
         "  20 POP_TOP\n"
         "  21 LOAD_CONST_NONE\n"
         "  22 RETURN_VALUE\n"},
    {"for i in range(n):\n    pass",
         "fun <module> n_state=4 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 8:2\n"
         "  00 LOAD_NAME n\n"
         "  02 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  03 JUMP 10\n"
         "  05 DUP_TOP\n"
         "  06 STORE_NAME i\n"
         "  08 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  09 BINARY_OP_MULTI INPLACE_ADD\n"
         "  10 DUP_TOP_TWO\n"
         "  11 ROT_TWO\n"
         "  12 BINARY_OP_MULTI LESS\n"
         "  13 POP_JUMP_IF_TRUE 5\n"
         "  15 POP_TOP\n"
         "  16 POP_TOP\n"
         "  17 LOAD_CONST_NONE\n"
         "  18 RETURN_VALUE\n"},
    {"for i in range(n, m, k):\n    pass",
         "fun <module> n_state=5 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 15:2\n"
         "  00 LOAD_NAME range\n"
         "  02 LOAD_NAME n\n"
         "  04 LOAD_NAME m\n"
         "  06 LOAD_NAME k\n"
         "  08 CALL_FUNCTION n=3 nkw=0\n"
         "  10 GET_ITER_STACK\n"
         "  11 FOR_ITER 17\n"
         "  13 STORE_NAME i\n"
         "  15 JUMP 11\n"
         "  17 LOAD_CONST_NONE\n"
         "  18 RETURN_VALUE\n"},
    {"for i in range(3):\n    pass\nelse:\n    g()",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 6:2 14:4\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  01 JUMP 8\n"
         "  03 DUP_TOP\n"
         "  04 STORE_NAME i\n"
         "  06 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  07 BINARY_OP_MULTI INPLACE_ADD\n"
         "  08 DUP_TOP\n"
         "  09 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "  10 BINARY_OP_MULTI LESS\n"
         "  11 POP_JUMP_IF_TRUE 3\n"
         "  13 POP_TOP\n"
         "  14 LOAD_NAME g\n"
         "  16 CALL_FUNCTION n=0 nkw=0\n"
         "  18 POP_TOP\n"
         "  19 JUMP 22\n"
         "  21 POP_TOP\n"
         "  22 LOAD_CONST_NONE\n"
         "  23 RETURN_VALUE\n"},
};
// The first row needs three exception slots: the outer finally, the except, and a hidden finally
// around "except E as e" that sets e to None and deletes it. LOAD_CONST_NONE before a finally body
// tells END_FINALLY that nothing is pending. A break or continue that leaves a try or with block
// uses UNWIND_JUMP, whose depth counts the handlers to run. The "for" mark appears on the break
// from a for loop, whose iterator also has to go, and not on the one from a while loop, which
// keeps nothing on the stack.
const listing_case block_cases[] = {
    {"try:\n    a()\nexcept E as e:\n    b()\nexcept:\n    c()\nelse:\n    d()\nfinally:\n    z()",
         "fun <module> n_state=6 n_exc_stack=3 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 4:2 21:4 36:6 44:8 50:10\n"
         "  00 SETUP_FINALLY 50\n"
         "  02 SETUP_EXCEPT 11\n"
         "  04 LOAD_NAME a\n"
         "  06 CALL_FUNCTION n=0 nkw=0\n"
         "  08 POP_TOP\n"
         "  09 POP_EXCEPT_JUMP 44\n"
         "  11 DUP_TOP\n"
         "  12 LOAD_NAME E\n"
         "  14 BINARY_OP_MULTI EXCEPTION_MATCH\n"
         "  15 POP_JUMP_IF_FALSE 35\n"
         "  17 STORE_NAME e\n"
         "  19 SETUP_FINALLY 27\n"
         "  21 LOAD_NAME b\n"
         "  23 CALL_FUNCTION n=0 nkw=0\n"
         "  25 POP_TOP\n"
         "  26 LOAD_CONST_NONE\n"
         "  27 LOAD_CONST_NONE\n"
         "  28 STORE_NAME e\n"
         "  30 DELETE_NAME e\n"
         "  32 END_FINALLY\n"
         "  33 POP_EXCEPT_JUMP 49\n"
         "  35 POP_TOP\n"
         "  36 LOAD_NAME c\n"
         "  38 CALL_FUNCTION n=0 nkw=0\n"
         "  40 POP_TOP\n"
         "  41 POP_EXCEPT_JUMP 49\n"
         "  43 END_FINALLY\n"
         "  44 LOAD_NAME d\n"
         "  46 CALL_FUNCTION n=0 nkw=0\n"
         "  48 POP_TOP\n"
         "  49 LOAD_CONST_NONE\n"
         "  50 LOAD_NAME z\n"
         "  52 CALL_FUNCTION n=0 nkw=0\n"
         "  54 POP_TOP\n"
         "  55 END_FINALLY\n"
         "  56 LOAD_CONST_NONE\n"
         "  57 RETURN_VALUE\n"},
    {"with a as x, b:\n    f()",
         "fun <module> n_state=7 n_exc_stack=2 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 11:2\n"
         "  00 LOAD_NAME a\n"
         "  02 SETUP_WITH 20\n"
         "  04 STORE_NAME x\n"
         "  06 LOAD_NAME b\n"
         "  08 SETUP_WITH 17\n"
         "  10 POP_TOP\n"
         "  11 LOAD_NAME f\n"
         "  13 CALL_FUNCTION n=0 nkw=0\n"
         "  15 POP_TOP\n"
         "  16 LOAD_CONST_NONE\n"
         "  17 WITH_CLEANUP\n"
         "  18 END_FINALLY\n"
         "  19 LOAD_CONST_NONE\n"
         "  20 WITH_CLEANUP\n"
         "  21 END_FINALLY\n"
         "  22 LOAD_CONST_NONE\n"
         "  23 RETURN_VALUE\n"},
    {"for x in y:\n    try:\n        break\n    finally:\n        continue",
         "fun <module> n_state=7 n_exc_stack=1 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 7:2 9:3 12:5\n"
         "  00 LOAD_NAME y\n"
         "  02 GET_ITER_STACK\n"
         "  03 FOR_ITER 15\n"
         "  05 STORE_NAME x\n"
         "  07 SETUP_FINALLY 12\n"
         "  09 UNWIND_JUMP 15 depth 1 for\n"
         "  12 UNWIND_JUMP 3 depth 1\n"
         "  15 LOAD_CONST_NONE\n"
         "  16 RETURN_VALUE\n"},
    {"while 1:\n    with a:\n        break",
         "fun <module> n_state=5 n_exc_stack=1 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2 5:3\n"
         "  00 LOAD_NAME a\n"
         "  02 SETUP_WITH 8\n"
         "  04 POP_TOP\n"
         "  05 UNWIND_JUMP 12 depth 1\n"
         "  08 WITH_CLEANUP\n"
         "  09 END_FINALLY\n"
         "  10 JUMP 0\n"
         "  12 LOAD_CONST_NONE\n"
         "  13 RETURN_VALUE\n"},
    {"def f():\n    for x in y:\n        try:\n            return x\n        finally:\n            g()",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=9 n_exc_stack=1 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2 6:3 8:4 10:6\n"
         "  00 LOAD_GLOBAL y\n"
         "  02 GET_ITER_STACK\n"
         "  03 FOR_ITER 18\n"
         "  05 STORE_FAST_MULTI 0\n"
         "  06 SETUP_FINALLY 10\n"
         "  08 LOAD_FAST_MULTI 0\n"
         "  09 RETURN_VALUE\n"
         "  10 LOAD_GLOBAL g\n"
         "  12 CALL_FUNCTION n=0 nkw=0\n"
         "  14 POP_TOP\n"
         "  15 END_FINALLY\n"
         "  16 JUMP 3\n"
         "  18 LOAD_CONST_NONE\n"
         "  19 RETURN_VALUE\n"},
};
// A captured variable lives in a cell. The outer function pushes the cell itself with
// LOAD_FAST_MULTI, and the inner one receives it as a hidden leading argument, shown as * and
// counted in n_pos. Defaults travel as a tuple for positional parameters and a map for
// keyword-only ones, with LOAD_NULL for whichever is absent. A class body returns its __class__
// cell when a method uses super() or __class__, and None otherwise. The annotation "x: int" emits
// nothing, yet makes x local, so print(x) reads slot 0.
const listing_case definition_cases[] = {
    {"def f():\n    x = 1\n    def g():\n        return x\n    return g",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " cells: 1\n"
         " lines: 0:2 3:3 8:5\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  01 STORE_DEREF 1\n"
         "  03 LOAD_FAST_MULTI 1\n"
         "  04 MAKE_CLOSURE child 0 cells 1\n"
         "  07 STORE_FAST_MULTI 0\n"
         "  08 LOAD_FAST_MULTI 0\n"
         "  09 RETURN_VALUE\n"
         "fun g n_state=2 n_exc_stack=0 flags=0x00 n_pos=1 n_kwonly=0 n_def=0\n"
         " args: *\n"
         " lines: 0:4\n"
         "  00 LOAD_DEREF 0\n"
         "  02 RETURN_VALUE\n"},
    {"def f(a, *args, b=1, **kw):\n    return a, b, args, kw",
         "fun <module> n_state=4 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NULL\n"
         "  01 BUILD_MAP 0\n"
         "  03 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  04 LOAD_CONST_STRING b\n"
         "  06 STORE_MAP\n"
         "  07 MAKE_FUNCTION_DEFARGS child 0\n"
         "  09 STORE_NAME f\n"
         "  11 LOAD_CONST_NONE\n"
         "  12 RETURN_VALUE\n"
         "fun f n_state=8 n_exc_stack=0 flags=0x0e n_pos=1 n_kwonly=1 n_def=0\n"
         " args: a b\n"
         " lines: 0:2\n"
         "  00 LOAD_FAST_MULTI 0\n"
         "  01 LOAD_FAST_MULTI 1\n"
         "  02 LOAD_FAST_MULTI 2\n"
         "  03 LOAD_FAST_MULTI 3\n"
         "  04 BUILD_TUPLE 4\n"
         "  06 RETURN_VALUE\n"},
    {"def f(a, b=2, *, c=3):\n    pass",
         "fun <module> n_state=4 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  01 BUILD_TUPLE 1\n"
         "  03 BUILD_MAP 0\n"
         "  05 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "  06 LOAD_CONST_STRING c\n"
         "  08 STORE_MAP\n"
         "  09 MAKE_FUNCTION_DEFARGS child 0\n"
         "  11 STORE_NAME f\n"
         "  13 LOAD_CONST_NONE\n"
         "  14 RETURN_VALUE\n"
         "fun f n_state=4 n_exc_stack=0 flags=0x08 n_pos=2 n_kwonly=1 n_def=1\n"
         " args: a b c\n"
         " lines: 0:2\n"
         "  00 LOAD_CONST_NONE\n"
         "  01 RETURN_VALUE\n"},
    {"f = lambda a, b=2, *, c: a + c",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  01 BUILD_TUPLE 1\n"
         "  03 LOAD_NULL\n"
         "  04 MAKE_FUNCTION_DEFARGS child 0\n"
         "  06 STORE_NAME f\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 RETURN_VALUE\n"
         "fun <lambda> n_state=5 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=1 n_def=1\n"
         " args: a b c\n"
         "  00 LOAD_FAST_MULTI 0\n"
         "  01 LOAD_FAST_MULTI 2\n"
         "  02 BINARY_OP_MULTI ADD\n"
         "  03 RETURN_VALUE\n"},
    {"class C(B):\n    def m(self):\n        return super().m(1)",
         "fun <module> n_state=4 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_BUILD_CLASS\n"
         "  01 MAKE_FUNCTION child 0\n"
         "  03 LOAD_CONST_STRING C\n"
         "  05 LOAD_NAME B\n"
         "  07 CALL_FUNCTION n=3 nkw=0\n"
         "  09 STORE_NAME C\n"
         "  11 LOAD_CONST_NONE\n"
         "  12 RETURN_VALUE\n"
         "fun C n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " cells: 0\n"
         " lines: 8:2\n"
         "  00 LOAD_NAME __name__\n"
         "  02 STORE_NAME __module__\n"
         "  04 LOAD_CONST_STRING C\n"
         "  06 STORE_NAME __qualname__\n"
         "  08 LOAD_FAST_MULTI 0\n"
         "  09 MAKE_CLOSURE child 0 cells 1\n"
         "  12 STORE_NAME m\n"
         "  14 LOAD_FAST_MULTI 0\n"
         "  15 RETURN_VALUE\n"
         "fun m n_state=5 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=0 n_def=0\n"
         " args: * self\n"
         " lines: 0:3\n"
         "  00 LOAD_GLOBAL super\n"
         "  02 LOAD_DEREF 0\n"
         "  04 LOAD_FAST_MULTI 1\n"
         "  05 LOAD_SUPER_METHOD m\n"
         "  07 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  08 CALL_METHOD n=1 nkw=0\n"
         "  10 RETURN_VALUE\n"},
    {"class C:\n    def m(self):\n        return __class__",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_BUILD_CLASS\n"
         "  01 MAKE_FUNCTION child 0\n"
         "  03 LOAD_CONST_STRING C\n"
         "  05 CALL_FUNCTION n=2 nkw=0\n"
         "  07 STORE_NAME C\n"
         "  09 LOAD_CONST_NONE\n"
         "  10 RETURN_VALUE\n"
         "fun C n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " cells: 0\n"
         " lines: 8:2\n"
         "  00 LOAD_NAME __name__\n"
         "  02 STORE_NAME __module__\n"
         "  04 LOAD_CONST_STRING C\n"
         "  06 STORE_NAME __qualname__\n"
         "  08 LOAD_FAST_MULTI 0\n"
         "  09 MAKE_CLOSURE child 0 cells 1\n"
         "  12 STORE_NAME m\n"
         "  14 LOAD_FAST_MULTI 0\n"
         "  15 RETURN_VALUE\n"
         "fun m n_state=3 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=0 n_def=0\n"
         " args: * self\n"
         " lines: 0:3\n"
         "  00 LOAD_DEREF 0\n"
         "  02 RETURN_VALUE\n"},
    {"class D(A, B, metaclass=M):\n    x = 1",
         "fun <module> n_state=7 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_BUILD_CLASS\n"
         "  01 MAKE_FUNCTION child 0\n"
         "  03 LOAD_CONST_STRING D\n"
         "  05 LOAD_NAME A\n"
         "  07 LOAD_NAME B\n"
         "  09 LOAD_CONST_STRING metaclass\n"
         "  11 LOAD_NAME M\n"
         "  13 CALL_FUNCTION n=4 nkw=1\n"
         "  16 STORE_NAME D\n"
         "  18 LOAD_CONST_NONE\n"
         "  19 RETURN_VALUE\n"
         "fun D n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 8:2\n"
         "  00 LOAD_NAME __name__\n"
         "  02 STORE_NAME __module__\n"
         "  04 LOAD_CONST_STRING D\n"
         "  06 STORE_NAME __qualname__\n"
         "  08 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  09 STORE_NAME x\n"
         "  11 LOAD_CONST_NONE\n"
         "  12 RETURN_VALUE\n"},
    {"class E():\n    pass",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_BUILD_CLASS\n"
         "  01 MAKE_FUNCTION child 0\n"
         "  03 LOAD_CONST_STRING E\n"
         "  05 CALL_FUNCTION n=2 nkw=0\n"
         "  07 STORE_NAME E\n"
         "  09 LOAD_CONST_NONE\n"
         "  10 RETURN_VALUE\n"
         "fun E n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 8:2\n"
         "  00 LOAD_NAME __name__\n"
         "  02 STORE_NAME __module__\n"
         "  04 LOAD_CONST_STRING E\n"
         "  06 STORE_NAME __qualname__\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 RETURN_VALUE\n"},
    {"@vireo.bytecode\n@dec.x(1)\ndef f(): pass",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 4:2\n"
         "  00 LOAD_NAME dec\n"
         "  02 LOAD_ATTR x\n"
         "  04 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  05 CALL_FUNCTION n=1 nkw=0\n"
         "  07 MAKE_FUNCTION child 0\n"
         "  09 CALL_FUNCTION n=1 nkw=0\n"
         "  11 STORE_NAME f\n"
         "  13 LOAD_CONST_NONE\n"
         "  14 RETURN_VALUE\n"
         "fun f n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:3\n"
         "  00 LOAD_CONST_NONE\n"
         "  01 RETURN_VALUE\n"},
    {"def g():\n    x = yield 1\n    yield from h()\n    return 5",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME g\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun g n_state=3 n_exc_stack=0 flags=0x01 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2 3:3 11:4\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  01 YIELD_VALUE\n"
         "  02 STORE_FAST_MULTI 0\n"
         "  03 LOAD_GLOBAL h\n"
         "  05 CALL_FUNCTION n=0 nkw=0\n"
         "  07 GET_ITER\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 YIELD_FROM\n"
         "  10 POP_TOP\n"
         "  11 LOAD_CONST_SMALL_INT_MULTI 5\n"
         "  12 RETURN_VALUE\n"},
    {"async def f():\n    await g()",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=2 n_exc_stack=0 flags=0x11 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2\n"
         "  00 LOAD_GLOBAL g\n"
         "  02 CALL_FUNCTION n=0 nkw=0\n"
         "  04 LOAD_METHOD __await__\n"
         "  06 CALL_METHOD n=0 nkw=0\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 YIELD_FROM\n"
         "  10 POP_TOP\n"
         "  11 LOAD_CONST_NONE\n"
         "  12 RETURN_VALUE\n"},
    {"def f():\n    global g\n    g = 1\n    x = 1\n    def h():\n        nonlocal x\n        x = 2",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " cells: 1\n"
         " lines: 0:2 0:3 3:4 6:5\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  01 STORE_GLOBAL g\n"
         "  03 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  04 STORE_DEREF 1\n"
         "  06 LOAD_FAST_MULTI 1\n"
         "  07 MAKE_CLOSURE child 0 cells 1\n"
         "  10 STORE_FAST_MULTI 0\n"
         "  11 LOAD_CONST_NONE\n"
         "  12 RETURN_VALUE\n"
         "fun h n_state=2 n_exc_stack=0 flags=0x00 n_pos=1 n_kwonly=0 n_def=0\n"
         " args: *\n"
         " lines: 0:4 0:6 0:7\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  01 STORE_DEREF 0\n"
         "  03 LOAD_CONST_NONE\n"
         "  04 RETURN_VALUE\n"},
    {"def f():\n    x: int\n    print(x)",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2 0:3\n"
         "  00 LOAD_GLOBAL print\n"
         "  02 LOAD_FAST_MULTI 0\n"
         "  03 CALL_FUNCTION n=1 nkw=0\n"
         "  05 POP_TOP\n"
         "  06 LOAD_CONST_NONE\n"
         "  07 RETURN_VALUE\n"},
};
// The constant pushed last before CALL_FUNCTION_VAR_KW is a bitmap of starred positions: for f(*a,
// x, k=1, **d) bit 0 is set, giving 1. **d counts as a keyword pair with a null key, hence nkw=2.
// STORE_COMP names how deep the container lies: one iterator of four slots plus the value gives 5,
// two iterators give 9. The OrderedDict row stores its pairs straight into the new object, in
// source order, without building a plain dict first.
const listing_case call_display_cases[] = {
    // Keyword arguments before a * argument: positional items go first.
    {"f(k=g(), *a)",
         "fun <module> n_state=5 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME f\n"
         "  02 LOAD_NAME a\n"
         "  04 LOAD_CONST_STRING k\n"
         "  06 LOAD_NAME g\n"
         "  08 CALL_FUNCTION n=0 nkw=0\n"
         "  10 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  11 CALL_FUNCTION_VAR_KW n=1 nkw=1\n"
         "  14 POP_TOP\n"
         "  15 LOAD_CONST_NONE\n"
         "  16 RETURN_VALUE\n"},
    {"f(*a, x, k=1, **d)",
         "fun <module> n_state=8 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME f\n"
         "  02 LOAD_NAME a\n"
         "  04 LOAD_NAME x\n"
         "  06 LOAD_CONST_STRING k\n"
         "  08 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  09 LOAD_NULL\n"
         "  10 LOAD_NAME d\n"
         "  12 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  13 CALL_FUNCTION_VAR_KW n=2 nkw=2\n"
         "  16 POP_TOP\n"
         "  17 LOAD_CONST_NONE\n"
         "  18 RETURN_VALUE\n"},
    {"o.m(1, k=2)",
         "fun <module> n_state=5 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME o\n"
         "  02 LOAD_METHOD m\n"
         "  04 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  05 LOAD_CONST_STRING k\n"
         "  07 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  08 CALL_METHOD n=1 nkw=1\n"
         "  11 POP_TOP\n"
         "  12 LOAD_CONST_NONE\n"
         "  13 RETURN_VALUE\n"},
    {"f(x for x in y)",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME f\n"
         "  02 MAKE_FUNCTION child 0\n"
         "  04 LOAD_NAME y\n"
         "  06 GET_ITER\n"
         "  07 CALL_FUNCTION n=1 nkw=0\n"
         "  09 CALL_FUNCTION n=1 nkw=0\n"
         "  11 POP_TOP\n"
         "  12 LOAD_CONST_NONE\n"
         "  13 RETURN_VALUE\n"
         "fun <genexpr> n_state=7 n_exc_stack=0 flags=0x01 n_pos=1 n_kwonly=0 n_def=0\n"
         " args: ''\n"
         "  00 LOAD_NULL\n"
         "  01 LOAD_FAST_MULTI 0\n"
         "  02 LOAD_NULL\n"
         "  03 LOAD_NULL\n"
         "  04 FOR_ITER 12\n"
         "  06 STORE_FAST_MULTI 1\n"
         "  07 LOAD_FAST_MULTI 1\n"
         "  08 YIELD_VALUE\n"
         "  09 POP_TOP\n"
         "  10 JUMP 4\n"
         "  12 LOAD_CONST_NONE\n"
         "  13 RETURN_VALUE\n"},
    {"x = [1, a]\ny = {a, 2}\nz = {a: 1, 'b': c}\nw = (a, 2)\nv = ()",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 7:2 14:3 27:4 34:5\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  01 LOAD_NAME a\n"
         "  03 BUILD_LIST 2\n"
         "  05 STORE_NAME x\n"
         "  07 LOAD_NAME a\n"
         "  09 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  10 BUILD_SET 2\n"
         "  12 STORE_NAME y\n"
         "  14 BUILD_MAP 2\n"
         "  16 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  17 LOAD_NAME a\n"
         "  19 STORE_MAP\n"
         "  20 LOAD_NAME c\n"
         "  22 LOAD_CONST_STRING b\n"
         "  24 STORE_MAP\n"
         "  25 STORE_NAME z\n"
         "  27 LOAD_NAME a\n"
         "  29 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  30 BUILD_TUPLE 2\n"
         "  32 STORE_NAME w\n"
         "  34 BUILD_TUPLE 0\n"
         "  36 STORE_NAME v\n"
         "  38 LOAD_CONST_NONE\n"
         "  39 RETURN_VALUE\n"},
    {"x = a[1:2], a[::3], a[:], a[x:y:z]",
         "fun <module> n_state=7 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME a\n"
         "  02 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  03 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  04 BUILD_SLICE 2\n"
         "  06 LOAD_SUBSCR\n"
         "  07 LOAD_NAME a\n"
         "  09 LOAD_CONST_NONE\n"
         "  10 LOAD_CONST_NONE\n"
         "  11 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "  12 BUILD_SLICE 3\n"
         "  14 LOAD_SUBSCR\n"
         "  15 LOAD_NAME a\n"
         "  17 LOAD_CONST_NONE\n"
         "  18 LOAD_CONST_NONE\n"
         "  19 BUILD_SLICE 2\n"
         "  21 LOAD_SUBSCR\n"
         "  22 LOAD_NAME a\n"
         "  24 LOAD_NAME x\n"
         "  26 LOAD_NAME y\n"
         "  28 LOAD_NAME z\n"
         "  30 BUILD_SLICE 3\n"
         "  32 LOAD_SUBSCR\n"
         "  33 BUILD_TUPLE 4\n"
         "  35 STORE_NAME x\n"
         "  37 LOAD_CONST_NONE\n"
         "  38 RETURN_VALUE\n"},
    {"OrderedDict({'a': 1, 'b': 2})",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME OrderedDict\n"
         "  02 CALL_FUNCTION n=0 nkw=0\n"
         "  04 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  05 LOAD_CONST_STRING a\n"
         "  07 STORE_MAP\n"
         "  08 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  09 LOAD_CONST_STRING b\n"
         "  11 STORE_MAP\n"
         "  12 POP_TOP\n"
         "  13 LOAD_CONST_NONE\n"
         "  14 RETURN_VALUE\n"},
    {"x = [x + y for x in a for y in b if y]",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 LOAD_NAME a\n"
         "  04 CALL_FUNCTION n=1 nkw=0\n"
         "  06 STORE_NAME x\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 RETURN_VALUE\n"
         "fun <listcomp> n_state=14 n_exc_stack=0 flags=0x00 n_pos=1 n_kwonly=0 n_def=0\n"
         " args: ''\n"
         "  00 BUILD_LIST 0\n"
         "  02 LOAD_FAST_MULTI 0\n"
         "  03 GET_ITER_STACK\n"
         "  04 FOR_ITER 25\n"
         "  06 STORE_FAST_MULTI 1\n"
         "  07 LOAD_GLOBAL b\n"
         "  09 GET_ITER_STACK\n"
         "  10 FOR_ITER 23\n"
         "  12 STORE_FAST_MULTI 2\n"
         "  13 LOAD_FAST_MULTI 2\n"
         "  14 POP_JUMP_IF_FALSE 10\n"
         "  16 LOAD_FAST_MULTI 1\n"
         "  17 LOAD_FAST_MULTI 2\n"
         "  18 BINARY_OP_MULTI ADD\n"
         "  19 STORE_COMP list 9\n"
         "  21 JUMP 10\n"
         "  23 JUMP 4\n"
         "  25 RETURN_VALUE\n"},
    {"s = {x for x in y}",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 LOAD_NAME y\n"
         "  04 CALL_FUNCTION n=1 nkw=0\n"
         "  06 STORE_NAME s\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 RETURN_VALUE\n"
         "fun <setcomp> n_state=8 n_exc_stack=0 flags=0x00 n_pos=1 n_kwonly=0 n_def=0\n"
         " args: ''\n"
         "  00 BUILD_SET 0\n"
         "  02 LOAD_FAST_MULTI 0\n"
         "  03 GET_ITER_STACK\n"
         "  04 FOR_ITER 12\n"
         "  06 STORE_FAST_MULTI 1\n"
         "  07 LOAD_FAST_MULTI 1\n"
         "  08 STORE_COMP set 5\n"
         "  10 JUMP 4\n"
         "  12 RETURN_VALUE\n"},
    {"x = 1.5\ny = 1.5\nz = b'bytes'\nw = ...\nv = 0.0\nu = -0.0\nt = 100000",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 4:2 8:3 12:4 16:5 20:6 24:7\n"
         "  00 LOAD_CONST_OBJ 1.5\n"
         "  02 STORE_NAME x\n"
         "  04 LOAD_CONST_OBJ 1.5\n"
         "  06 STORE_NAME y\n"
         "  08 LOAD_CONST_OBJ b'bytes'\n"
         "  10 STORE_NAME z\n"
         "  12 LOAD_CONST_OBJ Ellipsis\n"
         "  14 STORE_NAME w\n"
         "  16 LOAD_CONST_OBJ 0.0\n"
         "  18 STORE_NAME v\n"
         "  20 LOAD_CONST_OBJ -0.0\n"
         "  22 STORE_NAME u\n"
         "  24 LOAD_CONST_SMALL_INT 100000\n"
         "  28 STORE_NAME t\n"
         "  30 LOAD_CONST_NONE\n"
         "  31 RETURN_VALUE\n"},
};
// The first constant of an import is its level: 0 for an absolute name, 1 for "." and 2 for "..".
// The second is None or a tuple of the wanted names. "import a.b.c" binds only a, whereas "import
// a.b as d" has to fetch b from the package before storing it. "from . import q" has an empty
// module name, so the expected line ends in a space after IMPORT_NAME; removing that space breaks
// the comparison.
const listing_case import_cases[] = {
    {"import a.b.c\nimport a.b as d\nfrom ..m import x as y, z\nfrom . import q\nfrom m import *",
         "fun <module> n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 6:2 14:3 32:4 44:5\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  01 LOAD_CONST_NONE\n"
         "  02 IMPORT_NAME a.b.c\n"
         "  04 STORE_NAME a\n"
         "  06 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  07 LOAD_CONST_NONE\n"
         "  08 IMPORT_NAME a.b\n"
         "  10 LOAD_ATTR b\n"
         "  12 STORE_NAME d\n"
         "  14 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  15 LOAD_CONST_STRING x\n"
         "  17 LOAD_CONST_STRING z\n"
         "  19 BUILD_TUPLE 2\n"
         "  21 IMPORT_NAME m\n"
         "  23 IMPORT_FROM x\n"
         "  25 STORE_NAME y\n"
         "  27 IMPORT_FROM z\n"
         "  29 STORE_NAME z\n"
         "  31 POP_TOP\n"
         "  32 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  33 LOAD_CONST_STRING q\n"
         "  35 BUILD_TUPLE 1\n"
         "  37 IMPORT_NAME \n"
         "  39 IMPORT_FROM q\n"
         "  41 STORE_NAME q\n"
         "  43 POP_TOP\n"
         "  44 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  45 LOAD_CONST_STRING *\n"
         "  47 BUILD_TUPLE 1\n"
         "  49 IMPORT_NAME m\n"
         "  51 IMPORT_STAR\n"
         "  52 LOAD_CONST_NONE\n"
         "  53 RETURN_VALUE\n"},
};
// The except block of the async for covers only the __anext__ step: StopAsyncIteration ends the
// loop and anything else reaches END_FINALLY at 27. The async with has three ways out, picked from
// the value on top at 47. None goes to 97, an exception goes to 71, and any other value falls
// through to 58. Only the exception path passes the class and the value to __aexit__, and only
// there does a true result suppress: it drops the exception and jumps to 109.
const listing_case async_cases[] = {
    {"async def f():\n    async for x in y:\n        pass\n    async with m as v:\n        pass",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=9 n_exc_stack=1 flags=0x11 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2 28:3 34:4 46:5\n"
         "  00 LOAD_GLOBAL y\n"
         "  02 LOAD_METHOD __aiter__\n"
         "  04 CALL_METHOD n=0 nkw=0\n"
         "  06 SETUP_EXCEPT 18\n"
         "  08 DUP_TOP\n"
         "  09 LOAD_METHOD __anext__\n"
         "  11 CALL_METHOD n=0 nkw=0\n"
         "  13 LOAD_CONST_NONE\n"
         "  14 YIELD_FROM\n"
         "  15 STORE_FAST_MULTI 0\n"
         "  16 POP_EXCEPT_JUMP 28\n"
         "  18 DUP_TOP\n"
         "  19 LOAD_GLOBAL StopAsyncIteration\n"
         "  21 BINARY_OP_MULTI EXCEPTION_MATCH\n"
         "  22 POP_JUMP_IF_FALSE 27\n"
         "  24 POP_TOP\n"
         "  25 POP_EXCEPT_JUMP 30\n"
         "  27 END_FINALLY\n"
         "  28 JUMP 6\n"
         "  30 POP_TOP\n"
         "  31 JUMP 34\n"
         "  33 POP_TOP\n"
         "  34 LOAD_GLOBAL m\n"
         "  36 DUP_TOP\n"
         "  37 LOAD_METHOD __aenter__\n"
         "  39 CALL_METHOD n=0 nkw=0\n"
         "  41 LOAD_CONST_NONE\n"
         "  42 YIELD_FROM\n"
         "  43 STORE_FAST_MULTI 1\n"
         "  44 SETUP_FINALLY 47\n"
         "  46 LOAD_CONST_NONE\n"
         "  47 DUP_TOP\n"
         "  48 LOAD_CONST_NONE\n"
         "  49 BINARY_OP_MULTI IS\n"
         "  50 POP_JUMP_IF_TRUE 97\n"
         "  52 DUP_TOP\n"
         "  53 LOAD_GLOBAL BaseException\n"
         "  55 BINARY_OP_MULTI EXCEPTION_MATCH\n"
         "  56 POP_JUMP_IF_TRUE 71\n"
         "  58 ROT_THREE\n"
         "  59 ROT_THREE\n"
         "  60 LOAD_METHOD __aexit__\n"
         "  62 LOAD_CONST_NONE\n"
         "  63 LOAD_CONST_NONE\n"
         "  64 LOAD_CONST_NONE\n"
         "  65 CALL_METHOD n=3 nkw=0\n"
         "  67 LOAD_CONST_NONE\n"
         "  68 YIELD_FROM\n"
         "  69 POP_TOP\n"
         "  70 END_FINALLY\n"
         "  71 DUP_TOP_TWO\n"
         "  72 ROT_TWO\n"
         "  73 LOAD_METHOD __aexit__\n"
         "  75 ROT_THREE\n"
         "  76 ROT_THREE\n"
         "  77 DUP_TOP\n"
         "  78 LOAD_ATTR __class__\n"
         "  80 ROT_TWO\n"
         "  81 LOAD_CONST_NONE\n"
         "  82 CALL_METHOD n=3 nkw=0\n"
         "  84 LOAD_CONST_NONE\n"
         "  85 YIELD_FROM\n"
         "  86 POP_JUMP_IF_FALSE 94\n"
         "  88 POP_TOP\n"
         "  89 POP_TOP\n"
         "  90 LOAD_CONST_NONE\n"
         "  91 END_FINALLY\n"
         "  92 JUMP 109\n"
         "  94 ROT_TWO\n"
         "  95 POP_TOP\n"
         "  96 END_FINALLY\n"
         "  97 ROT_TWO\n"
         "  98 LOAD_METHOD __aexit__\n"
         "  100 LOAD_CONST_NONE\n"
         "  101 LOAD_CONST_NONE\n"
         "  102 LOAD_CONST_NONE\n"
         "  103 CALL_METHOD n=3 nkw=0\n"
         "  105 LOAD_CONST_NONE\n"
         "  106 YIELD_FROM\n"
         "  107 POP_TOP\n"
         "  108 END_FINALLY\n"
         "  109 LOAD_CONST_NONE\n"
         "  110 RETURN_VALUE\n"},
};
// A comprehension is a function of its own, called with the outermost iterable as an unnamed
// argument. In the first row n is a parameter that the comprehension also reads, so slot 0 becomes
// a cell and f itself must use LOAD_DEREF for it. In the second row the target of := belongs to f
// and not to the comprehension, hence STORE_DEREF inside and LOAD_DEREF after the call. DUP_TOP
// keeps the value for the list as well.
const listing_case comprehension_scope_cases[] = {
    {"def f(n):\n    return [i * n for i in range(n)]",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=4 n_exc_stack=0 flags=0x00 n_pos=1 n_kwonly=0 n_def=0\n"
         " args: n\n"
         " cells: 0\n"
         " lines: 0:2\n"
         "  00 LOAD_FAST_MULTI 0\n"
         "  01 MAKE_CLOSURE child 0 cells 1\n"
         "  04 LOAD_GLOBAL range\n"
         "  06 LOAD_DEREF 0\n"
         "  08 CALL_FUNCTION n=1 nkw=0\n"
         "  10 CALL_FUNCTION n=1 nkw=0\n"
         "  12 RETURN_VALUE\n"
         "fun <listcomp> n_state=10 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=0 n_def=0\n"
         " args: * ''\n"
         " lines: 0:2\n"
         "  00 BUILD_LIST 0\n"
         "  02 LOAD_FAST_MULTI 1\n"
         "  03 GET_ITER_STACK\n"
         "  04 FOR_ITER 15\n"
         "  06 STORE_FAST_MULTI 2\n"
         "  07 LOAD_FAST_MULTI 2\n"
         "  08 LOAD_DEREF 0\n"
         "  10 BINARY_OP_MULTI MULTIPLY\n"
         "  11 STORE_COMP list 5\n"
         "  13 JUMP 4\n"
         "  15 RETURN_VALUE\n"},
    {"def f():\n    return [y := x for x in z], y",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=3 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " cells: 0\n"
         " lines: 0:2\n"
         "  00 LOAD_FAST_MULTI 0\n"
         "  01 MAKE_CLOSURE child 0 cells 1\n"
         "  04 LOAD_GLOBAL z\n"
         "  06 CALL_FUNCTION n=1 nkw=0\n"
         "  08 LOAD_DEREF 0\n"
         "  10 BUILD_TUPLE 2\n"
         "  12 RETURN_VALUE\n"
         "fun <listcomp> n_state=10 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=0 n_def=0\n"
         " args: * ''\n"
         " lines: 0:2\n"
         "  00 BUILD_LIST 0\n"
         "  02 LOAD_FAST_MULTI 1\n"
         "  03 GET_ITER_STACK\n"
         "  04 FOR_ITER 15\n"
         "  06 STORE_FAST_MULTI 2\n"
         "  07 LOAD_FAST_MULTI 2\n"
         "  08 DUP_TOP\n"
         "  09 STORE_DEREF 0\n"
         "  11 STORE_COMP list 5\n"
         "  13 JUMP 4\n"
         "  15 RETURN_VALUE\n"},
};
// At module level the expression's value is handed to __repl_print__ instead of being dropped; 1 +
// 1 has already been folded to 2. Within a function the same expression is not wrapped and, being
// constant, leaves no code.
const listing_case cases_repl[] = {
    {"1 + 1",
         "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_NAME __repl_print__\n"
         "  02 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  03 CALL_FUNCTION n=1 nkw=0\n"
         "  05 POP_TOP\n"
         "  06 LOAD_CONST_NONE\n"
         "  07 RETURN_VALUE\n"},
    {"def f():\n    1 + 1\n",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2\n"
         "  00 LOAD_CONST_NONE\n"
         "  01 RETURN_VALUE\n"},
};

// Covers slots, cells and block exits that the other tables leave out. Deleting a captured
// variable needs DELETE_DEREF, and a class body reads a captured name with LOAD_DEREF, although
// its own names go through LOAD_NAME. "while True" can end only by break, so its else part is not
// emitted. The last row crosses the one-byte slot limit: v15 still fits STORE_FAST_MULTI, while
// v16 takes the two-byte STORE_FAST_N, from offset 33 to 35. Its n_state of 18 is 17 locals plus
// one stack slot.
const listing_case local_and_block_cases[] = {
    {"def f(a):\n    def g(b=1):\n        return a + b\n    del a\n    return g",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=5 n_exc_stack=0 flags=0x00 n_pos=1 n_kwonly=0 n_def=0\n"
         " args: a\n"
         " cells: 0\n"
         " lines: 0:2 9:4 11:5\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  01 BUILD_TUPLE 1\n"
         "  03 LOAD_NULL\n"
         "  04 LOAD_FAST_MULTI 0\n"
         "  05 MAKE_CLOSURE_DEFARGS child 0 cells 1\n"
         "  08 STORE_FAST_MULTI 1\n"
         "  09 DELETE_DEREF 0\n"
         "  11 LOAD_FAST_MULTI 1\n"
         "  12 RETURN_VALUE\n"
         "fun g n_state=4 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=0 n_def=1\n"
         " args: * b\n"
         " lines: 0:3\n"
         "  00 LOAD_DEREF 0\n"
         "  02 LOAD_FAST_MULTI 1\n"
         "  03 BINARY_OP_MULTI ADD\n"
         "  04 RETURN_VALUE\n"},
    {"def f():\n    x = 1\n    del x\n    class C:\n        y = x\n    return C",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=5 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " cells: 1\n"
         " lines: 0:2 3:3 5:4 15:6\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  01 STORE_DEREF 1\n"
         "  03 DELETE_DEREF 1\n"
         "  05 LOAD_BUILD_CLASS\n"
         "  06 LOAD_FAST_MULTI 1\n"
         "  07 MAKE_CLOSURE child 0 cells 1\n"
         "  10 LOAD_CONST_STRING C\n"
         "  12 CALL_FUNCTION n=2 nkw=0\n"
         "  14 STORE_FAST_MULTI 0\n"
         "  15 LOAD_FAST_MULTI 0\n"
         "  16 RETURN_VALUE\n"
         "fun C n_state=2 n_exc_stack=0 flags=0x00 n_pos=1 n_kwonly=0 n_def=0\n"
         " args: *\n"
         " lines: 0:4 8:5\n"
         "  00 LOAD_NAME __name__\n"
         "  02 STORE_NAME __module__\n"
         "  04 LOAD_CONST_STRING C\n"
         "  06 STORE_NAME __qualname__\n"
         "  08 LOAD_DEREF 0\n"
         "  10 STORE_NAME y\n"
         "  12 LOAD_CONST_NONE\n"
         "  13 RETURN_VALUE\n"},
    {"g = lambda: (yield)",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME g\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun <lambda> n_state=1 n_exc_stack=0 flags=0x01 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 LOAD_CONST_NONE\n"
         "  01 YIELD_VALUE\n"
         "  02 POP_TOP\n"
         "  03 LOAD_CONST_NONE\n"
         "  04 RETURN_VALUE\n"},
    {"while True:\n    if x:\n        break\nelse:\n    y()",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2 4:3 8:5\n"
         "  00 LOAD_NAME x\n"
         "  02 POP_JUMP_IF_FALSE 6\n"
         "  04 JUMP 8\n"
         "  06 JUMP 0\n"
         "  08 LOAD_CONST_NONE\n"
         "  09 RETURN_VALUE\n"},
    {"try:\n    f()\nexcept (A, B):\n    pass",
         "fun <module> n_state=7 n_exc_stack=1 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 2:2 10:3 20:4\n"
         "  00 SETUP_EXCEPT 9\n"
         "  02 LOAD_NAME f\n"
         "  04 CALL_FUNCTION n=0 nkw=0\n"
         "  06 POP_TOP\n"
         "  07 POP_EXCEPT_JUMP 23\n"
         "  09 DUP_TOP\n"
         "  10 LOAD_NAME A\n"
         "  12 LOAD_NAME B\n"
         "  14 BUILD_TUPLE 2\n"
         "  16 BINARY_OP_MULTI EXCEPTION_MATCH\n"
         "  17 POP_JUMP_IF_FALSE 22\n"
         "  19 POP_TOP\n"
         "  20 POP_EXCEPT_JUMP 23\n"
         "  22 END_FINALLY\n"
         "  23 LOAD_CONST_NONE\n"
         "  24 RETURN_VALUE\n"},
    {"def f():\n    import a.b\n    from c import d\n    return a, d",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=4 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2 5:3 16:4\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  01 LOAD_CONST_NONE\n"
         "  02 IMPORT_NAME a.b\n"
         "  04 STORE_FAST_MULTI 0\n"
         "  05 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  06 LOAD_CONST_STRING d\n"
         "  08 BUILD_TUPLE 1\n"
         "  10 IMPORT_NAME c\n"
         "  12 IMPORT_FROM d\n"
         "  14 STORE_FAST_MULTI 1\n"
         "  15 POP_TOP\n"
         "  16 LOAD_FAST_MULTI 0\n"
         "  17 LOAD_FAST_MULTI 1\n"
         "  18 BUILD_TUPLE 2\n"
         "  20 RETURN_VALUE\n"},
    {"def f():\n    v0 = 0\n    v1 = 1\n    v2 = 2\n    v3 = 3\n    v4 = 4\n    v5 = 5\n    v6 = 6\n    v7 = 7\n    v8 = 8\n    v9 = 9\n    v10 = 10\n    v11 = 11\n    v12 = 12\n    v13 = 13\n    v14 = 14\n    v15 = 15\n    v16 = 16\n    return v16",
         "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         "  00 MAKE_FUNCTION child 0\n"
         "  02 STORE_NAME f\n"
         "  04 LOAD_CONST_NONE\n"
         "  05 RETURN_VALUE\n"
         "fun f n_state=18 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
         " lines: 0:2 2:3 4:4 6:5 8:6 10:7 12:8 14:9 16:10 18:11 20:12 22:13 24:14 26:15 28:16 30:17 32:18 35:19\n"
         "  00 LOAD_CONST_SMALL_INT_MULTI 0\n"
         "  01 STORE_FAST_MULTI 0\n"
         "  02 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "  03 STORE_FAST_MULTI 1\n"
         "  04 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "  05 STORE_FAST_MULTI 2\n"
         "  06 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "  07 STORE_FAST_MULTI 3\n"
         "  08 LOAD_CONST_SMALL_INT_MULTI 4\n"
         "  09 STORE_FAST_MULTI 4\n"
         "  10 LOAD_CONST_SMALL_INT_MULTI 5\n"
         "  11 STORE_FAST_MULTI 5\n"
         "  12 LOAD_CONST_SMALL_INT_MULTI 6\n"
         "  13 STORE_FAST_MULTI 6\n"
         "  14 LOAD_CONST_SMALL_INT_MULTI 7\n"
         "  15 STORE_FAST_MULTI 7\n"
         "  16 LOAD_CONST_SMALL_INT_MULTI 8\n"
         "  17 STORE_FAST_MULTI 8\n"
         "  18 LOAD_CONST_SMALL_INT_MULTI 9\n"
         "  19 STORE_FAST_MULTI 9\n"
         "  20 LOAD_CONST_SMALL_INT_MULTI 10\n"
         "  21 STORE_FAST_MULTI 10\n"
         "  22 LOAD_CONST_SMALL_INT_MULTI 11\n"
         "  23 STORE_FAST_MULTI 11\n"
         "  24 LOAD_CONST_SMALL_INT_MULTI 12\n"
         "  25 STORE_FAST_MULTI 12\n"
         "  26 LOAD_CONST_SMALL_INT_MULTI 13\n"
         "  27 STORE_FAST_MULTI 13\n"
         "  28 LOAD_CONST_SMALL_INT_MULTI 14\n"
         "  29 STORE_FAST_MULTI 14\n"
         "  30 LOAD_CONST_SMALL_INT_MULTI 15\n"
         "  31 STORE_FAST_MULTI 15\n"
         "  32 LOAD_CONST_SMALL_INT_MULTI 16\n"
         "  33 STORE_FAST_N 16\n"
         "  35 LOAD_FAST_N 16\n"
         "  37 RETURN_VALUE\n"},
};

// The count comes from the array itself, so a row added to the table is picked up with no other
// change. The same holds for the tests below.
TEST(CompileListing, Assignments) { check_listings(assignment_cases, VR_ARRAY_SIZE(assignment_cases)); }
// Mostly sensitive to jump targets: one instruction more or less in a snippet moves the offsets
// after it and the targets that point there.
TEST(CompileListing, ControlFlow) { check_listings(control_cases, VR_ARRAY_SIZE(control_cases)); }
// Shows which range loops turn into counters and which keep the iterator protocol.
TEST(CompileListing, RangeLoops) { check_listings(range_cases, VR_ARRAY_SIZE(range_cases)); }
// Also pins n_exc_stack, the number of handler slots a frame reserves; too small a number there
// would let nested blocks overrun them.
TEST(CompileListing, ExceptionBlocks) { check_listings(block_cases, VR_ARRAY_SIZE(block_cases)); }
// The rows list a child after its parent, so a change in capture analysis shows on both sides: the
// cells passed by MAKE_CLOSURE and the hidden arguments that receive them.
TEST(CompileListing, Definitions) { check_listings(definition_cases, VR_ARRAY_SIZE(definition_cases)); }
// Argument order on the stack matters here, since the call instruction carries only counts and
// relies on positional values coming before keyword pairs.
TEST(CompileListing, CallsAndDisplays) { check_listings(call_display_cases, VR_ARRAY_SIZE(call_display_cases)); }
// Absolute, relative, renamed and star imports sit in one source, so the table has a single row.
TEST(CompileListing, Imports) { check_listings(import_cases, VR_ARRAY_SIZE(import_cases)); }
// The scope flags of 0x11 combine the generator bit 0x01, seen alone in the row with yield, with a
// further bit for async functions.
TEST(CompileListing, Async) { check_listings(async_cases, VR_ARRAY_SIZE(async_cases)); }
TEST(CompileListing, ComprehensionScopes) {
    // Slot numbers in these rows depend on cells being placed before the comprehension's iterable,
    // as "args: * ''" shows.
    check_listings(comprehension_scope_cases, VR_ARRAY_SIZE(comprehension_scope_cases));
}
TEST(CompileListing, LocalsCellsAndBlocks) {
    // Uses the default file input, as the other module tables do.
    check_listings(local_and_block_cases, VR_ARRAY_SIZE(local_and_block_cases));
}
TEST(CompileListing, ReplPrintsModuleLevelExpressions) {
    // Both switches are needed: the single-input grammar alone does not ask for printing, which is
    // what the final true turns on.
    check_listings(cases_repl, VR_ARRAY_SIZE(cases_repl), VR_PARSE_SINGLE_INPUT, true);
}

// With eval input the module's code ends by returning the expression's own value. There is no
// POP_TOP followed by LOAD_CONST_NONE, as there is when the same text is compiled as a file.
TEST(CompileListing, EvalInputReturnsTheExpression) {
    // Kept local because these rows make sense only with the eval grammar. Backslashes are doubled
    // for C++, so the snippets end in a single one.
    const listing_case cases[] = {
        {"a + 1",
            "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
            "  00 LOAD_NAME a\n"
            "  02 LOAD_CONST_SMALL_INT_MULTI 1\n"
            "  03 BINARY_OP_MULTI ADD\n"
            "  04 RETURN_VALUE\n"},
        // A line continuation at the end leaves no NEWLINE: the root is the
        // expression itself, and it is still returned.
        {"a & -4\\",
            "fun <module> n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
            "  00 LOAD_NAME a\n"
            "  02 LOAD_CONST_SMALL_INT_MULTI -4\n"
            "  03 BINARY_OP_MULTI AND\n"
            "  04 RETURN_VALUE\n"},
        {"7\\",
            "fun <module> n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0\n"
            "  00 LOAD_CONST_SMALL_INT_MULTI 7\n"
            "  01 RETURN_VALUE\n"},
    };
    // The REPL switch stays off here, so the result is returned and not printed.
    check_listings(cases, VR_ARRAY_SIZE(cases), VR_PARSE_EVAL_INPUT);
}

// ---------------------------------------------------------------------------
// Exact encodings.

struct bytes_case {
    // An owned string and not a pointer, because several rows are put together with repeat() and
    // the temporary would be gone once the table is built.
    std::string src;
    // Only a prefix is compared, so a row may stop after the bytes it is about. The long loops
    // give just their first jump.
    std::string opcodes;  // instruction bytes of the module (or of its first child)
    bool child;
};

// Returns an empty string for n = 0, which the jump-target test uses when it asks for no extra
// statements.
std::string repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Makes a function whose locals take the slots 0 to n - 1 in order, then returns the last one.
// With n = 301 that is v300 in slot 300. n must be at least 1, since n - 1 is unsigned and would
// wrap.
std::string many_locals(size_t n) {
    std::string src = "def f():\n";
    for (size_t i = 0; i < n; ++i) {
        src += "    v" + std::to_string(i) + " = 0\n";
    }
    return src + "    return v" + std::to_string(n - 1) + "\n";
}

// Pins the bytes themselves, which a listing hides. Small integers from -16 to 47 sit in the
// opcode byte as 0x80 plus the value: 47 gives AF and -16 gives 70. Outside that range 22 is
// followed by groups of seven bits, highest first, with the top bit set on each group but the
// last. The first group's bit 6 is the sign, so -17 is 6F, while 64 needs a leading empty group:
// 80 40.
TEST(CompileEncoding, OperandForms) {
    board_run([&] {
        // Asks for more heap than the default 256 KiB; the function with 301 locals is compiled in
        // this same session.
        parser_heap_session session(400 * 1024);
        // Bytes that recur in the rows: 16 stores a name, 11 loads one, 59 pops, and 51 63 is the
        // closing "return None". In "42 7F" the short operand is the distance plus 0x40, so 21
        // statements of three bytes give 63 + 0x40 = 7F. One byte further, 64 + 0x4000 = 0x4040
        // goes out low seven bits first as C0 80.
        const bytes_case cases[] = {
            // x is string index 2 (0 is the file, 1 the module's name).
            {"x = 47", "AF 16 02 51 63", false},
            {"x = -16", "70 16 02 51 63", false},
            {"x = 48", "22 30 16 02 51 63", false},
            {"x = -17", "22 6F 16 02 51 63", false},
            // Bit 6 of a single group would read as the sign: an extra group.
            {"x = 64", "22 80 40 16 02 51 63", false},
            {"x = -65", "22 FF 3F 16 02 51 63", false},
            {"x = 1073741823", "22 83 FF FF FF 7F 16 02 51 63", false},
            {"x = -1073741824", "22 FC 80 80 80 00 16 02 51 63", false},
            {"x not in y", "11 02 11 03 DD D3 59 51 63", false},
            {"x is not y", "11 02 11 03 DE D3 59 51 63", false},
            {"not x", "11 02 D3 59 51 63", false},
            {"x = 2 ** y", "82 11 02 F9 16 03 51 63", false},
            // A forward jump over 63 bytes still fits the short form...
            {"while c:\n" + repeat("    x = 1\n", 21), "42 7F", false},
            // ...one over 64 bytes needs the long form.
            {"while c:\n" + repeat("    x = 1\n", 20) + "    x = y\n", "42 C0 80", false},
        };
        // Rows compile one after another in the same session. The string index of x is still 2 in
        // them, because each compile starts a fresh context with its own table.
        for (const bytes_case &bc : cases) {
            compiled_t c = compile_src(bc.src);
            // A failure has to stop the body here, since rc is null after an exception and the
            // next line follows it.
            ASSERT_EQ(c.exc, VR_OBJ_NULL) << bc.src << "\n" << exception_string(c.exc);
            check_walk(c.rc);
            std::string got = opcodes_hex(bc.child ? c.rc->children[0] : c.rc);
            // Cuts the actual bytes to the length of the expected ones. If the code is shorter
            // than expected, substr returns what there is and the comparison fails.
            EXPECT_EQ(got.substr(0, bc.opcodes.size()), bc.opcodes) << bc.src;
        }
        // The backward test of that second loop: 70 bytes back, long form.
        compiled_t c = compile_src("while c:\n" + repeat("    x = 1\n", 21));
        // Searched for rather than compared from the start, as the wanted jump lies behind the
        // loop body. The name c has index 3 and x has 2 because the body is compiled before the
        // test.
        std::string got = opcodes_hex(c.rc);
        // BC 7F is 0x3C + (0x7F << 7) = 16316, and less 0x4000 that is -68. Counted from offset
        // 70, just after the jump, this leads to the body at offset 2. A distance of -68 is below
        // the short form's lowest value of -64.
        EXPECT_NE(got.find("11 03 43 BC 7F 51 63"), std::string::npos) << got;

        // Local slot 300: the two-byte uint operand.
        c = compile_src(many_locals(301));
        // Without this check the access to the first child below would go through a null rc.
        ASSERT_EQ(c.exc, VR_OBJ_NULL) << exception_string(c.exc);
        check_walk(c.rc);
        got = opcodes_hex(c.rc->children[0]);
        // Eleven characters are the last four bytes. 300 is 2 * 128 + 44, so the slot operand is
        // 82 2C; 24 is the load with an explicit slot and 63 the return.
        EXPECT_EQ(got.substr(got.size() - 11), "24 82 2C 63");
        // The low slots need no operand: 80 loads the constant 0, and C0 and C1 store to slots 0
        // and 1.
        EXPECT_EQ(got.substr(0, 11), "80 C0 80 C1");
    });
}

// Shows that a jump too long to encode stops the compile with an exception, and finds the limit
// from both sides. A statement "y = 1" takes three bytes, so 5500 of them make 16500 bytes, over
// the limit of 16383, and 5400 make 16200, under it.
TEST(CompileEncoding, JumpOverflowIsRuntimeError) {
    board_run([&] {
        parser_heap_session session(400 * 1024);
        // A forward conditional jump over more than 16383 bytes does not fit
        // the signed two-byte form.
        compiled_t c = compile_src("if x:\n" + repeat("    y = 1\n", 5500));
        // Stops here if nothing was raised, because the type of a null object cannot be asked for
        // in the next line.
        ASSERT_NE(c.exc, VR_OBJ_NULL);
        // Compares the exact type, so a SyntaxError or MemoryError for the same source would count
        // as a failure. The printed exception shows which one came.
        EXPECT_EQ(vr_obj_get_type(c.exc), &vr_type_RuntimeError) << exception_string(c.exc);
        // Just below the limit the jump is encoded.
        c = compile_src("if x:\n" + repeat("    y = 1\n", 5400));
        // The session that just raised is used again, so this also shows that the failed compile
        // left the heap in working order.
        ASSERT_EQ(c.exc, VR_OBJ_NULL) << exception_string(c.exc);
        // 16200 bytes + 0x4000 = 0x7F48, low seven bits first.
        EXPECT_EQ(opcodes_hex(c.rc).substr(0, 14), "11 02 44 C8 FE");
    });
}

// Every jump of rc (and its children) lands on the start of an instruction.
void check_jump_targets(const vr_raw_code_t *rc, const std::string &src) {
    // Complements check_walk: that one proves the instructions line up, this one that jumps agree
    // with them. It expects code that check_walk has passed, since both loops step by the opcode
    // lengths.
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(rc->fun_data, &p);
    const byte *top = rc->fun_data + rc->fun_data_len;
    // One element more than there are instruction bytes, so starts.size() - 1 is the code length
    // in the range test below.
    std::vector<bool> starts((size_t)(top - p.opcodes) + 1, false);
    // The starts are collected in a pass of their own because a forward jump points at
    // instructions that a single pass would not have reached yet.
    for (const byte *ip = p.opcodes; ip < top; ip += vr_bc_opcode_len(ip)) {
        starts[(size_t)(ip - p.opcodes)] = true;
    }
    for (const byte *ip = p.opcodes; ip < top; ip += vr_bc_opcode_len(ip)) {
        // Only the three label kinds of operand hold a jump distance. Other operands are counts or
        // indices and would give meaningless targets.
        vr_bc_arg_t arg = vr_bc_opcode_arg(*ip);
        if (arg != VR_BC_ARG_LABEL_S && arg != VR_BC_ARG_LABEL_U && arg != VR_BC_ARG_LABEL_S_BYTE) {
            continue;
        }
        // Begins after the opcode byte. Decoding moves q past the operand, short or long, and the
        // distance counts from there. In "42 7F" at offset 0, q ends at 2 and the distance is 63,
        // so the target is 65.
        const byte *q = ip + 1;
        // Signedness comes from the opcode: a signed operand has a bias subtracted so that it can
        // point backwards, while an unsigned one reaches only forwards.
        vr_int_t rel = vr_decode_jump(&q, vr_bc_jump_is_signed(*ip));
        vr_int_t target = (vr_int_t)(q - p.opcodes) + rel;
        // The range is tested first, so starts is not indexed with a bad target. A jump to the
        // very end of the code is refused too, since no instruction begins there. Only the first
        // 200 characters of the source go into the message.
        ASSERT_TRUE(target >= 0 && target < (vr_int_t)starts.size() - 1 && starts[(size_t)target])
            << "jump at " << (ip - p.opcodes) << " to " << target << "\n" << src.substr(0, 200);
    }
    // Reached only when the jumps of this function passed, because a failed ASSERT returns from
    // the current call.
    for (size_t i = 0; i < rc->n_children; ++i) {
        check_jump_targets(rc->children[i], src);
    }
}

// Bodies around the short/long thresholds of both jump families, nested so
// that jumps shrink one another between passes.
TEST(CompileEncoding, JumpTargetsLandOnInstructions) {
    board_run([&] {
        parser_heap_session session(400 * 1024);
        // Inside f, "x = 1" takes two bytes and "y = z" three, as x and y are local and z is
        // global. A block is thus 2n + 3m bytes, from 34 at n = 17, m = 0 to 61 at n = 26, m = 3.
        // With the code around the blocks, jumps come out on both sides of the 63-byte limit.
        for (int n = 17; n <= 26; ++n) {
            for (int m = 0; m < 4; ++m) {
                // The indent is a parameter because Python blocks are made by it; it has to match
                // the depth at which the text is inserted below.
                auto body = [&](const char *indent) {
                    return repeat(std::string(indent) + "x = 1\n", (size_t)n) + repeat(std::string(indent) + "y = z\n", (size_t)m);
                };
                // Puts the constructs that jump inside one another: while with continue and break,
                // a for loop with its own break, a chained comparison, try with except and
                // finally, a filtered comprehension and boolean operators. Shortening an inner
                // jump shortens the code an outer one spans.
                std::string src = "def f(a, b):\n"
                                  "    while a:\n"
                                  "        if b or a and not b:\n" + body("            ") +
                                  "        elif a:\n            continue\n"
                                  "        else:\n            break\n"
                                  "        for i in b:\n" + body("            ") + "            if i: break\n"
                                  "        x = a < b < z\n"
                                  "        try:\n" + body("            ") + "        except E:\n" + body("            ") +
                                  "        finally:\n" + body("            ") +
                                  "    return [q for q in a if q] or a and b\n";
                compiled_t c = compile_src(src);
                ASSERT_EQ(c.exc, VR_OBJ_NULL) << exception_string(c.exc);
                // The order matters: the target check relies on opcode lengths that add up, which
                // this walk establishes.
                check_walk(c.rc);
                // The source goes along only to be quoted in a failure message, since 40 variants
                // are built by the loops.
                check_jump_targets(c.rc, src);
            }
        }
    });
}

// ---------------------------------------------------------------------------
// Prelude and line table.

TEST(CompilePrelude, SignatureAndSizesDecode) {
    // S = 53, E = 3, F = 0x11, A = 6, K = 2, D = 1; then I = 70, C = 3.
    const byte data[] = {0xAE, 0xF7, 0x88, 0x80, 0x80, 0x40, 0x8D, 0x03};
    // Filled by the decoder and then reused for the second input further down, so leftovers from
    // this one would show there.
    vr_bc_signature_t sig;
    const byte *ip = vr_bc_decode_signature(data, &sig);
    // The signature covers the first six bytes, and the decoder returns the position after it. The
    // sizes start there.
    EXPECT_EQ(ip, data + 6);
    // The stored S is one less than the number of slots: 53 stands for 54, which is why a stored 0
    // below still means one slot.
    EXPECT_EQ(sig.n_state, 54u);
    EXPECT_EQ(sig.n_exc_stack, 3u);
    EXPECT_EQ(sig.scope_flags, 0x11u);
    EXPECT_EQ(sig.n_pos_args, 6u);
    EXPECT_EQ(sig.n_kwonly_args, 2u);
    EXPECT_EQ(sig.n_def_pos_args, 1u);
    size_t n_info, n_cell;
    // Continues from the pointer the signature decoder returned and must end exactly at the end of
    // the array, two bytes later.
    EXPECT_EQ(vr_bc_decode_sizes(ip, &n_info, &n_cell), data + 8);
    EXPECT_EQ(n_info, 70u);
    EXPECT_EQ(n_cell, 3u);
    // The smallest function: one state slot and nothing else.
    const byte zero[] = {0x00};
    // Writes into the same sig as before. A field the decoder failed to reset would keep its
    // earlier value, for instance the 6 positional arguments, and spoil the sum below.
    vr_bc_decode_signature(zero, &sig);
    EXPECT_EQ(sig.n_state, 1u);
    // The fields are small unsigned numbers, so the sum is 0 only when each of them is.
    EXPECT_EQ(sig.n_exc_stack + sig.scope_flags + sig.n_pos_args + sig.n_kwonly_args + sig.n_def_pos_args, 0u);
}

// Compiles a function that uses every part of a signature and checks the decoded prelude against
// numbers that can be counted in the source. It covers the path from the compiler's encoding to
// the decoder, where the test above covers the decoder alone.
TEST(CompilePrelude, FieldsOfACompiledFunction) {
    board_run([&] {
        parser_heap_session session;
        std::string params;
        for (int i = 0; i < 20; ++i) {
            // a0 to a16 have no default and a17 to a19 have one, which gives 20 positional
            // parameters and the 3 positional defaults expected below.
            params += "a" + std::to_string(i) + (i >= 17 ? "=1, " : ", ");
        }
        // k1 is the only keyword-only parameter with a default, and one is enough to set the
        // DEFKWARGS flag. The bare *args and **kw take a slot each but are not counted in
        // n_kwonly_args.
        params += "*args, k0, k1=2, k2, k3, k4, **kw";
        // The try with finally sits inside the try with except, so two handlers are active at once
        // at the yield. That yield is also what makes f a generator.
        compiled_t c = compile_src("def f(" + params + "):\n    try:\n        try:\n            yield\n        finally:\n            pass\n    except:\n        pass\n");
        ASSERT_EQ(c.exc, VR_OBJ_NULL) << exception_string(c.exc);
        vr_bc_prelude_t p;
        // Child 0 is f, the only function in the module.
        vr_bc_decode_prelude(c.rc->children[0]->fun_data, &p);
        EXPECT_EQ(p.sig.n_pos_args, 20u);
        EXPECT_EQ(p.sig.n_kwonly_args, 5u);
        EXPECT_EQ(p.sig.n_def_pos_args, 3u);
        EXPECT_EQ(p.sig.n_exc_stack, 2u);
        // Compared as a whole, so an extra flag fails the test just as a missing one does.
        EXPECT_EQ(p.sig.scope_flags, (unsigned)(VR_SCOPE_FLAG_GENERATOR | VR_SCOPE_FLAG_VARARGS | VR_SCOPE_FLAG_VARKEYWORDS | VR_SCOPE_FLAG_DEFKWARGS));
        // 27 locals and the value stack.
        EXPECT_GT(p.sig.n_state, 27u);
        // The raw code carries this apart from the scope flags, so the two records are checked
        // separately.
        EXPECT_TRUE(c.rc->children[0]->is_generator);
        EXPECT_FALSE(c.rc->children[0]->is_async);
        // Parameter names in slot order. *args traded places with the last
        // keyword-only parameter, so k4 takes slot 20 and the others follow.
        const byte *ap = p.arg_names;
        std::string names;
        for (size_t i = 0; i < p.sig.n_pos_args + p.sig.n_kwonly_args; ++i) {
            // Decoding moves ap on to the next name. The number is an index into the module's
            // string table, which is why the context is needed to turn it into text.
            names += std::string(qstr_str(c.ctx->constants.qstr_table[vr_decode_uint(&ap)])) + " ";
        }
        EXPECT_EQ(names, "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 a18 a19 k4 k0 k1 k2 k3 ");
        // The function's own name is kept as an index of the same kind.
        EXPECT_EQ(std::string(qstr_str(c.ctx->constants.qstr_table[p.name_idx])), "f");
        // Entry 0 is the source name that compile_src gave to the lexer and to the compiler.
        EXPECT_EQ(c.ctx->constants.qstr_table[0], qstr_from_str("<test>"));
    });
}

// Checks the table that maps instruction offsets to source lines, first as written by the compiler
// and then with bytes made by hand. An entry says how many code bytes belong to the current line
// and how many lines to move on after them.
TEST(CompilePrelude, LineTable) {
    board_run([&] {
        parser_heap_session session;
        // Ten lines with no code before the first statement: one two-byte entry.
        compiled_t c = compile_src(repeat("\n", 10) + "x = 1");
        ASSERT_EQ(c.exc, VR_OBJ_NULL);
        EXPECT_EQ(lines_hex(c.rc), "80 0A");
        // Statements at lines 1, 2, 5 and 301, three bytes each, then one of
        // 40+ bytes and one after it.
        std::string src = "a = 1\nb = 2\n\n\nc = 3\n" + repeat("\n", 295) + "d = 4\n" + "e = [" + repeat("a, ", 20) + "]\nf = 1\n";
        c = compile_src(src);
        ASSERT_EQ(c.exc, VR_OBJ_NULL);
        vr_bc_prelude_t p;
        vr_bc_decode_prelude(c.rc->fun_data, &p);
        const size_t expect[][2] = {{0, 1}, {2, 1}, {3, 2}, {6, 5}, {9, 301}, {11, 301}, {12, 302}, {55, 302}, {56, 303}, {59, 303}};
        for (const auto &e : expect) {
            EXPECT_EQ(vr_bc_get_line(p.line_info, p.line_info_top, e[0]), e[1]) << "offset " << e[0];
        }
        // A hand-made table: (3 bytes, 1 line), (5, 16) in the long form, (31, 0).
        const byte table[] = {0x23, 0x85, 0x10, 0x1F};
        const size_t hand[][2] = {{0, 1}, {2, 1}, {3, 2}, {7, 2}, {8, 18}, {38, 18}, {100, 18}};
        for (const auto &e : hand) {
            // Needs no compiled code: the lookup works on any pair of pointers that bound a table.
            EXPECT_EQ(vr_bc_get_line(table, table + sizeof(table), e[0]), e[1]) << "offset " << e[0];
        }
        // A table cut inside a two-byte entry is not read past its end.
        EXPECT_EQ(vr_bc_get_line(table, table + 2, 50), 2u);
    });
}

// Walks through the levels that change the output: 1 leaves out assert statements, 3 leaves out
// the line table as well, and 0 keeps both.
TEST(CompileOptions, OptimisationLevel) {
    board_run([&] {
        parser_heap_session session;
        // Set after the session is built, because its constructor clears the whole interpreter
        // state and would wipe the level out.
        VR_STATE_VM(vr_optimise_value) = 1;
        compiled_t c = compile_src("assert False\nassert x, 'm'");
        ASSERT_EQ(c.exc, VR_OBJ_NULL);
        // Both asserts are gone, including the one with a message, and only the closing "return
        // None" is left.
        EXPECT_EQ(opcodes_hex(c.rc), "51 63");
        // Line information is still written at level 1, although no statement produced code.
        EXPECT_NE(lines_hex(c.rc), "");
        VR_STATE_VM(vr_optimise_value) = 3;
        c = compile_src("x = 1\ny = 2\n\n\nz = 3");
        ASSERT_EQ(c.exc, VR_OBJ_NULL);
        // Same statements, no table: hex returns an empty string when the two table pointers are
        // equal.
        EXPECT_EQ(lines_hex(c.rc), "");
        VR_STATE_VM(vr_optimise_value) = 0;
        c = compile_src("assert x");
        // The first 43 is the jump-if-true opcode and the second its operand, a distance of 0x43 -
        // 0x40 = 3. From offset 4 that skips the two-byte load of AssertionError and the raise,
        // and lands on 51. With no message there is no call, and the class itself is raised.
        EXPECT_EQ(opcodes_hex(c.rc), "11 02 43 43 12 03 65 51 63");
    });
}

// Counts table entries to show that equal constants share one entry, while constants that compare
// equal in Python but differ in type or sign do not.
TEST(CompileTables, StringsAndConstantsAreShared) {
    board_run([&] {
        parser_heap_session session;
        // Ten assignments to ten different names. The repeated values are 1.5, (1, 'a') and 10 **
        // 20; the near misses are 0.0 beside -0.0 and (1, 'a') beside (1.0, 'a').
        std::string src = "x = 1.5\ny = 1.5\nz = 0.0\nw = -0.0\nv = (1, 'a')\nu = (1, 'a')\nt = (1.0, 'a')\n"
                          "s = 10 ** 20\nr = 10 ** 20\nq = True, 1\n";
        compiled_t c;
        // Start at zero, so a compile that raised before writing them cannot leave random numbers
        // behind.
        size_t n_qstr = 0, n_obj = 0;
        // The same steps as compile_src, which has no way to hand out the two counts.
        c.exc = parser_catch([&] {
            vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
            vr_parse_tree_t tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
            c.ctx = m_new_obj(vr_module_context_t);
            memset(c.ctx, 0, sizeof(*c.ctx));
            c.rc = vr_compile_to_raw_code(&tree, qstr_from_str("<test>"), false, c.ctx, &n_qstr, &n_obj);
        });
        ASSERT_EQ(c.exc, VR_OBJ_NULL) << exception_string(c.exc);
        // 1.5 once; 0.0 and -0.0 apart; (1, 'a') once; (1.0, 'a') apart from
        // it; the big integer once; (True, 1) apart from (1, 1)-like tuples.
        EXPECT_EQ(n_obj, 7u);
        // <test>, <module> and the ten names.
        EXPECT_EQ(n_qstr, 12u);
        // Entry 1 is the module's own name, compared with its predefined interned string. Together
        // with the file name in entry 0 it explains why names from the source start at index 2.
        EXPECT_EQ(c.ctx->constants.qstr_table[1], (uint16_t)VR_QSTR__lt_module_gt_);
    });
}

// ---------------------------------------------------------------------------
// Compile-time errors: SyntaxError with the line of the offending node.

TEST(CompileErrors, SyntaxErrorsWithLines) {
    // Each source holds one fault, and code before it is legal, so the line number shows that the
    // report points to the statement and not to the start of the file. In the row with "except:"
    // followed by "except E:", the line is that of the bare except, 3, and not that of the later
    // clause.
    const listing_case cases[] = {
        {"x = 1\nnonlocal x", "line 2: SyntaxError: can't declare nonlocal in outer code"},
        {"x = 1\nreturn 5", "line 2: SyntaxError: 'return' outside function"},
        {"\nbreak", "line 2: SyntaxError: 'break' outside loop"},
        {"if 1:\n  continue", "line 2: SyntaxError: 'continue' outside loop"},
        {"while x:\n  def f():\n    break", "line 3: SyntaxError: 'break' outside loop"},
        {"def f(a, a):\n  pass", "line 1: SyntaxError: argument name reused"},
        {"lambda a, *, a: 0", "line 1: SyntaxError: argument name reused"},
        {"\n1 = x", "line 2: SyntaxError: can't assign to literal"},
        {"f() = 1", "line 1: SyntaxError: can't assign to expression"},
        {"a + b = 1", "line 1: SyntaxError: can't assign to expression"},
        {"[x for x in y] = 1", "line 1: SyntaxError: can't assign to expression"},
        {"x += 1, 2\n(a, b) += 1", "line 2: SyntaxError: can't assign to expression"},
        {"del f()", "line 1: SyntaxError: can't delete expression"},
        {"del 1", "line 1: SyntaxError: can't delete expression"},
        {"del (x for x in y)", "line 1: SyntaxError: can't delete expression"},
        {"*a, *b = c", "line 1: SyntaxError: multiple *x in assignment"},
        {"def f(a=1, b):\n  pass", "line 1: SyntaxError: non-default argument follows default argument"},
        {"def f(**k, a): pass", "line 1: SyntaxError: invalid syntax"},
        {"def f(*a, *b): pass", "line 1: SyntaxError: invalid syntax"},
        {"def f():\n  x = 1\n  global x", "line 3: SyntaxError: identifier redefined as global"},
        {"def f():\n  nonlocal q", "line 2: SyntaxError: no binding for nonlocal found"},
        {"x = 1\ndef f():\n  nonlocal x", "line 3: SyntaxError: no binding for nonlocal found"},
        {"def f():\n  x = 1\n  def g():\n    x = 2\n    nonlocal x", "line 5: SyntaxError: identifier redefined as nonlocal"},
        {"yield 1", "line 1: SyntaxError: 'yield' outside function"},
        {"class C:\n  yield 1", "line 2: SyntaxError: 'yield' outside function"},
        {"x = [(yield) for a in b]", "line 1: SyntaxError: 'yield' outside function"},
        {"async def f():\n  yield from g()", "line 2: SyntaxError: 'yield from' inside async function"},
        {"await x", "line 1: SyntaxError: 'await' outside function"},
        {"def f():\n  async for x in y: pass", "line 2: SyntaxError: async for/with outside async function"},
        {"def f():\n  async with y: pass", "line 2: SyntaxError: async for/with outside async function"},
        {"def f():\n  from m import *", "line 2: SyntaxError: import * not at module level"},
        {"@vireo.native\ndef f(): pass", "line 1: SyntaxError: invalid vireo decorator"},
        {"try:\n  pass\nexcept:\n  pass\nexcept E:\n  pass", "line 3: SyntaxError: default 'except' must be last"},
        {"f(x=1, y)", "line 1: SyntaxError: positional arg after keyword arg"},
        {"f(**d, x)", "line 1: SyntaxError: positional arg after **"},
        {"f(**d, *a)", "line 1: SyntaxError: * arg after **"},
        {"f(1=2)", "line 1: SyntaxError: LHS of keyword arg must be an id"},
        {"x = {1: 2, 3}", "line 1: SyntaxError: expecting key:value for dict"},
        {"x = {1, 2: 3}", "line 1: SyntaxError: expecting just a value for set"},
        {"x = *a", "line 1: SyntaxError: can't use starred expression here"},
        {"x = [*a]", "line 1: SyntaxError: can't use starred expression here"},
        {"def f():\n  x = super()", "line 2: SyntaxError: super() can't find self"},
        {"f(a + 1 := 2)", "line 1: SyntaxError: can't assign to expression"},
        {"\n\nx = const(y)", "line 3: SyntaxError: the argument is not a constant"},
    };
    board_run([&] {
        // Shared by the rows, so each compile after the first runs on a heap where earlier ones
        // have raised.
        parser_heap_session session;
        for (const listing_case &lc : cases) {
            std::string got = listing(lc.src);
            // The parser words its own messages; the compiler's are checked whole.
            if (strstr(lc.src, "const(") != nullptr) {
                EXPECT_EQ(got.substr(0, 20), std::string(lc.expected).substr(0, 20)) << lc.src;
            } else {
                // The full text is compared, so rewording a compiler message means changing its
                // row too.
                EXPECT_EQ(got, lc.expected) << "source:\n" << lc.src;
            }
        }
    });
}

// Guards against checks that refuse too much. "f(x, *a, k=1, *b)" has a star argument after a
// keyword, which is allowed, whereas a plain positional one there is not. Repeating the same
// global or nonlocal declaration is accepted as well.
TEST(CompileErrors, AllowedForms) {
    // Forms close to the errors above that must compile.
    const char *const sources[] = {
        "f(*a, x)",
        "f(x, *a, k=1, *b)",
        "print(*a, *b)",
        "lambda: (yield)",
        "def f(*, a, b=1): pass",
        "def f(a, b=1, *c, d, e=2, **f): pass",
        "x = 1\ndef f():\n  global x\n  x = 2",
        "def f():\n  global x\n  global x",
        "def f():\n  x = 1\n  def g():\n    nonlocal x\n    nonlocal x\n    x = 2",
        "from . import (a, b,)",
        "class C:\n  def m(self):\n    return super()",
        "[] = ()\n() = []",
        "a = b = c = d = 1",
    };
    board_run([&] {
        parser_heap_session session;
        for (const char *src : sources) {
            std::string got = listing(src);
            // Only the header is looked at: a successful listing begins with "fun " and a refused
            // source with "line". The full text is printed on failure, so the message can be read
            // there.
            EXPECT_EQ(got.substr(0, 4), "fun ") << src << "\n" << got;
        }
    });
}

// Operand fields of fixed width never receive a number they cannot hold: the
// source is refused with SyntaxError instead of being compiled into wrong slots.
TEST(CompileErrors, OperandLimits) {
    // The cases come in pairs where possible: the largest count that still compiles, and one more,
    // which has to be refused.
    board_run([&] {
        parser_heap_session session(400 * 1024);
        // 300 captured locals: cell slots above 255.
        std::string src = "def f():\n";
        std::string sum;
        // Builds 300 assignments and the sum v0+v1+...+v299. Reading them in g is what makes each
        // one a captured variable of f.
        for (int i = 0; i < 300; ++i) {
            src += "    v" + std::to_string(i) + " = 0\n";
            sum += (i ? "+v" : "v") + std::to_string(i);
        }
        src += "    def g():\n        return " + sum + "\n";
        // check_walk inside listing would also run here if the source were wrongly accepted.
        std::string got = listing(src);
        // Twenty-five characters reach up to and including "too ", so the rest of the wording is
        // left open. Only 200 characters of the result are quoted.
        EXPECT_EQ(got.substr(0, 25), "line 1: SyntaxError: too ") << got.substr(0, 200);

        // Positional and keyword counts are 8-bit fields of the call operand.
        EXPECT_EQ(listing("f(" + repeat("1, ", 255) + ")").substr(0, 4), "fun ");
        // 255 is the largest number eight bits hold, so the 256th argument is the first to be
        // refused.
        EXPECT_EQ(listing("f(" + repeat("1, ", 256) + ")"), "line 1: SyntaxError: too many args");
        // The star bitmap covers positions 0..29.
        EXPECT_EQ(listing("f(" + repeat("a, ", 29) + "*b)").substr(0, 4), "fun ");
        // With 29 plain arguments the star stands at position 29, the last one the bitmap has;
        // with 30 it stands at position 30.
        EXPECT_EQ(listing("f(" + repeat("a, ", 30) + "*b)"), "line 1: SyntaxError: too many args");
        // UNPACK_EX counts are 8-bit too.
        EXPECT_EQ(listing(repeat("a, ", 256) + "*b = c"), "line 1: SyntaxError: too many targets in assignment");
        // 255 targets before the star still fit, one fewer than in the refused case above.
        EXPECT_EQ(listing(repeat("a, ", 255) + "*b = c").substr(0, 4), "fun ");
    });
}

// The parse tree is released on success and on every error path, and the heap
// stays usable afterwards.
TEST(CompileErrors, ParseTreeIsAlwaysFreed) {
    board_run([&] {
        parser_heap_session session;
        const char *const sources[] = {"x = 1", "break", "def f():\n  return [y for y in z]", "f(**a, b)"};
        for (const char *src : sources) {
            // Declared outside the guarded body and empty to begin with, so it can be inspected
            // after a raise has left that body early.
            vr_parse_tree_t tree = {};
            vr_obj_t exc = parser_catch([&] {
                vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
                tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
                vr_module_context_t *ctx = m_new_obj(vr_module_context_t);
                memset(ctx, 0, sizeof(*ctx));
                // Takes the tree by address, which lets the compiler clear the caller's copy once
                // the tree is released.
                vr_compile_to_raw_code(&tree, qstr_from_str("<test>"), false, ctx, nullptr, nullptr);
            });
            // A null chunk is the sign that the tree was given up. The check is made for sources
            // that compile and for those that raise.
            EXPECT_EQ(tree.chunk, nullptr) << src;
            // Ties the outcome to the source: "break" and "f(**a, b)" must raise and the other two
            // must not. Without this, an unexpected error could pass unnoticed, as the tree is
            // released either way.
            EXPECT_EQ(exc == VR_OBJ_NULL, strcmp(src, "break") != 0 && strcmp(src, "f(**a, b)") != 0) << src;
        }
        // One more compile in the same session, after two failures, shows that the heap still
        // serves allocations.
        EXPECT_EQ(listing("y = 2").substr(0, 4), "fun ");
    });
}

// Deeply nested source ends in an exception, never in a crash.
TEST(CompileErrors, DeepNestingRaises) {
    board_run([&] {
        parser_heap_session session(400 * 1024);
        // Gives the recursion check a limit to work against. It has to follow the session's
        // constructor, which clears the state and leaves the limit at 0.
        VR_STATE_THREAD(stack_limit) = 128 * 1024;
        // Each source nests through a different construct: list displays, unary operators, calls,
        // and parentheses on the left of an assignment. The last one differs in that it would have
        // to be walked as a target and not as a value.
        const std::string sources[] = {
            "x = " + repeat("[", 3000) + repeat("]", 3000),
            "x = " + repeat("-", 6000) + "y",
            "x = " + repeat("f(", 3000) + repeat(")", 3000),
            repeat("(", 3000) + "a" + repeat(")", 3000) + " = 1",
        };
        for (const std::string &src : sources) {
            compiled_t c = compile_src(src);
            // A successful compile counts as a failure too: at this depth the limit is expected to
            // strike.
            ASSERT_NE(c.exc, VR_OBJ_NULL) << src.substr(0, 20);
            const vr_obj_type_t *t = vr_obj_get_type(c.exc);
            // Three types are accepted because the test does not fix which limit is met first. Any
            // other type points to an error that has nothing to do with depth.
            EXPECT_TRUE(t == &vr_type_RuntimeError || t == &vr_type_SyntaxError || t == &vr_type_MemoryError)
                << exception_string(c.exc);
        }
        // Afterwards the compiler still works.
        VR_STATE_THREAD(stack_limit) = 0;
        // Runs with the limit back at 0, the value a new session starts with.
        EXPECT_EQ(listing("x = 1").substr(0, 4), "fun ");
    });
}

// A developer aid, not a check: SNIPPET="source" prints its listing.
TEST(CompileTool, ListingOfSnippet) {
    // Read before the board thread is involved, so an ordinary run is skipped without building a
    // heap.
    const char *env = getenv("SNIPPET");
    if (env == nullptr) {
        GTEST_SKIP() << "set SNIPPET to print a listing";
    }
    board_run([&] {
        parser_heap_session session;
        // Only the presence of the variable counts; an empty value switches REPL mode on as well.
        bool repl = getenv("REPL") != nullptr;
        // The text goes through "%s" because a snippet may contain percent signs, for example the
        // modulo operator in a string constant. A source that does not compile prints its error
        // line instead of a listing.
        printf("%s", listing(env, repl ? VR_PARSE_SINGLE_INPUT : VR_PARSE_FILE_INPUT, repl).c_str());
    });
}

}  // namespace
