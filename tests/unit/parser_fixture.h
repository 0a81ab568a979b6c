// Interpreter state for lexer and parser tests: a heap on the board's memory,
// interned strings, and helpers to lex or parse a source text into strings
// that tests compare with expected forms.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vrprint.h"
#include "py/vrstate.h"

struct parser_heap_session {
    uint8_t *heap = nullptr;
    uint8_t *pystack = nullptr;
    explicit parser_heap_session(size_t heap_bytes = 256 * 1024, size_t pystack_bytes = 4096) {
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
        VR_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
        heap = (uint8_t *)port_malloc(heap_bytes, false);
        pystack = (uint8_t *)port_malloc(pystack_bytes, false);
        gc_init(heap, heap + heap_bytes);
        vr_pystack_init(pystack, pystack + pystack_bytes);
        qstr_init();
    }
    ~parser_heap_session() {
        gc_deinit();
        port_free(heap);
        port_free(pystack);
        memset(&vr_state_ctx, 0, sizeof(vr_state_ctx));
    }
    parser_heap_session(const parser_heap_session &) = delete;
    parser_heap_session &operator=(const parser_heap_session &) = delete;
};

// Appends to a std::string through the interpreter's print interface.
inline void string_print_strn(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}
inline vr_print_t string_print(std::string *s) { return vr_print_t{s, string_print_strn}; }

// Runs body under an nlr guard; returns the raised exception, or VR_OBJ_NULL.
template <typename F>
vr_obj_t parser_catch(F &&body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        nlr_pop();
        return VR_OBJ_NULL;
    }
    return VR_OBJ_FROM_PTR(nlr.ret_val);
}

// "KIND" or "KIND:text" for one token.
inline std::string token_string(const vr_lexer_t *lex) {
    std::string s = vr_token_kind_name(lex->tok_kind);
    bool has_text = lex->tok_kind == VR_TOKEN_NAME || lex->tok_kind == VR_TOKEN_INTEGER
        || lex->tok_kind == VR_TOKEN_FLOAT_OR_IMAG || lex->tok_kind == VR_TOKEN_STRING || lex->tok_kind == VR_TOKEN_BYTES;
    if (has_text && lex->vstr.len > 0) {
        s += ":";
        s.append(lex->vstr.buf, lex->vstr.len);
    }
    return s;
}

// All tokens of src up to and including END, space separated.
inline std::string lex_all(const char *src, size_t len) {
    std::string out;
    vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src, len, 0);
    for (size_t guard = 0; guard < 100000; ++guard) {
        if (!out.empty()) {
            out += " ";
        }
        out += token_string(lex);
        if (lex->tok_kind == VR_TOKEN_END) {
            break;
        }
        vr_lexer_to_next(lex);
    }
    vr_lexer_free(lex);
    return out;
}
inline std::string lex_all(const std::string &src) { return lex_all(src.data(), src.size()); }

// Type name and message of an exception, "SyntaxError: invalid syntax".
inline std::string exception_string(vr_obj_t exc) {
    std::string s;
    vr_print_t p = string_print(&s);
    vr_obj_print_helper(&p, exc, PRINT_EXC);
    return s;
}
