// The compiler and bytecode emitter: snippets compiled and compared as
// disassembly listings, exact byte encodings, prelude fields and line tables,
// and compile-time errors with their lines.
#include <gtest/gtest.h>

#include <cstdio>

#include "parser_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/parse.h"

namespace {

struct compiled_t {
    vr_raw_code_t *rc = nullptr;
    vr_module_context_t *ctx = nullptr;
    vr_obj_t exc = VR_OBJ_NULL;
};

compiled_t compile_src(const std::string &src, vr_parse_input_kind_t kind = VR_PARSE_FILE_INPUT, bool is_repl = false) {
    compiled_t c;
    c.exc = parser_catch([&] {
        vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
        vr_parse_tree_t tree = vr_parse(lex, kind);
        c.ctx = m_new_obj(vr_module_context_t);
        memset(c.ctx, 0, sizeof(*c.ctx));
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
    if (n >= 3) {
        s = "line " + std::to_string(tb[1]) + ": ";
    }
    return s + exception_string(exc);
}

// Disassembly of src, or "Type@line" when compiling raised.
std::string listing(const std::string &src, vr_parse_input_kind_t kind = VR_PARSE_FILE_INPUT, bool is_repl = false) {
    compiled_t c = compile_src(src, kind, is_repl);
    if (c.exc != VR_OBJ_NULL) {
        return error_string(c.exc);
    }
    std::string out;
    vr_print_t p = string_print(&out);
    vr_bytecode_print(&p, c.rc, &c.ctx->constants);
    return out;
}

std::string hex(const byte *p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

// The instruction bytes of a raw code.
std::string opcodes_hex(const vr_raw_code_t *rc) {
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(rc->fun_data, &p);
    return hex(p.opcodes, (size_t)(rc->fun_data + rc->fun_data_len - p.opcodes));
}

// The line-number table bytes of a raw code.
std::string lines_hex(const vr_raw_code_t *rc) {
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(rc->fun_data, &p);
    return hex(p.line_info, (size_t)(p.line_info_top - p.line_info));
}

struct listing_case {
    const char *src;
    const char *expected;
};

void check_listings(const listing_case *cases, size_t n, vr_parse_input_kind_t kind = VR_PARSE_FILE_INPUT, bool is_repl = false) {
    board_run([&] {
        parser_heap_session session;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(listing(cases[i].src, kind, is_repl), cases[i].expected) << "source:\n" << cases[i].src;
        }
    });
}

TEST(CompileExplore, Dump) {
    const char *env = getenv("SNIPPET");
    if (env == nullptr) {
        GTEST_SKIP() << "set SNIPPET to print a listing";
    }
    board_run([&] {
        parser_heap_session session;
        bool repl = getenv("REPL") != nullptr;
        printf("%s", listing(env, repl ? VR_PARSE_SINGLE_INPUT : VR_PARSE_FILE_INPUT, repl).c_str());
    });
}

}  // namespace
