// The lexer: source bytes to tokens, one token per call, with three characters
// of look-ahead and only the text of the current token kept.
//
// Malformed input never raises here: it becomes the token kinds INVALID,
// LONELY_STRING_OPEN and DEDENT_MISMATCH, which the parser reports with the
// token's position. Only a \N escape (NotImplementedError) and exhausted memory
// (MemoryError) raise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"

// Token kinds. The numbering is shared with the grammar tables (py/grammar.h) and
// with the compiler's operator mapping, so every value is fixed.
enum vr_token_kind_t : uint8_t {
    VR_TOKEN_END = 0,
    VR_TOKEN_INVALID = 1,
    VR_TOKEN_DEDENT_MISMATCH = 2,
    VR_TOKEN_LONELY_STRING_OPEN = 3,
    VR_TOKEN_MALFORMED_FSTRING = 4,  // reserved: f-strings are rewritten, never rejected here
    VR_TOKEN_NEWLINE = 5,
    VR_TOKEN_INDENT = 6,
    VR_TOKEN_DEDENT = 7,
    VR_TOKEN_NAME = 8,
    VR_TOKEN_INTEGER = 9,
    VR_TOKEN_FLOAT_OR_IMAG = 10,
    VR_TOKEN_STRING = 11,
    VR_TOKEN_BYTES = 12,
    VR_TOKEN_ELLIPSIS = 13,

    // Keywords, in the sorted order of the keyword table.
    VR_TOKEN_KW_FALSE = 14,
    VR_TOKEN_KW_NONE,
    VR_TOKEN_KW_TRUE,
    VR_TOKEN_KW___DEBUG__,
    VR_TOKEN_KW_AND,
    VR_TOKEN_KW_AS,
    VR_TOKEN_KW_ASSERT,
    VR_TOKEN_KW_ASYNC,
    VR_TOKEN_KW_AWAIT,
    VR_TOKEN_KW_BREAK,
    VR_TOKEN_KW_CLASS,
    VR_TOKEN_KW_CONTINUE,
    VR_TOKEN_KW_DEF,
    VR_TOKEN_KW_DEL,
    VR_TOKEN_KW_ELIF,
    VR_TOKEN_KW_ELSE,
    VR_TOKEN_KW_EXCEPT,
    VR_TOKEN_KW_FINALLY,
    VR_TOKEN_KW_FOR,
    VR_TOKEN_KW_FROM,
    VR_TOKEN_KW_GLOBAL,
    VR_TOKEN_KW_IF,
    VR_TOKEN_KW_IMPORT,
    VR_TOKEN_KW_IN,
    VR_TOKEN_KW_IS,
    VR_TOKEN_KW_LAMBDA,
    VR_TOKEN_KW_NONLOCAL,
    VR_TOKEN_KW_NOT,
    VR_TOKEN_KW_OR,
    VR_TOKEN_KW_PASS,
    VR_TOKEN_KW_RAISE,
    VR_TOKEN_KW_RETURN,
    VR_TOKEN_KW_TRY,
    VR_TOKEN_KW_WHILE,
    VR_TOKEN_KW_WITH,
    VR_TOKEN_KW_YIELD,  // 49

    VR_TOKEN_OP_ASSIGN = 50,  // :=

    // Operators: the arithmetic and shift ones are (binary operation + 36).
    VR_TOKEN_OP_TILDE = 51,
    VR_TOKEN_OP_LESS,
    VR_TOKEN_OP_MORE,
    VR_TOKEN_OP_DBL_EQUAL,
    VR_TOKEN_OP_LESS_EQUAL,
    VR_TOKEN_OP_MORE_EQUAL,
    VR_TOKEN_OP_NOT_EQUAL,
    VR_TOKEN_OP_PIPE,
    VR_TOKEN_OP_CARET,
    VR_TOKEN_OP_AMPERSAND,
    VR_TOKEN_OP_DBL_LESS,
    VR_TOKEN_OP_DBL_MORE,
    VR_TOKEN_OP_PLUS,
    VR_TOKEN_OP_MINUS,
    VR_TOKEN_OP_STAR,
    VR_TOKEN_OP_AT,
    VR_TOKEN_OP_DBL_SLASH,
    VR_TOKEN_OP_SLASH,
    VR_TOKEN_OP_PERCENT,
    VR_TOKEN_OP_DBL_STAR,  // 70

    // In-place operators: (in-place binary operation + 62).
    VR_TOKEN_DEL_PIPE_EQUAL = 71,
    VR_TOKEN_DEL_CARET_EQUAL,
    VR_TOKEN_DEL_AMPERSAND_EQUAL,
    VR_TOKEN_DEL_DBL_LESS_EQUAL,
    VR_TOKEN_DEL_DBL_MORE_EQUAL,
    VR_TOKEN_DEL_PLUS_EQUAL,
    VR_TOKEN_DEL_MINUS_EQUAL,
    VR_TOKEN_DEL_STAR_EQUAL,
    VR_TOKEN_DEL_AT_EQUAL,
    VR_TOKEN_DEL_DBL_SLASH_EQUAL,
    VR_TOKEN_DEL_SLASH_EQUAL,
    VR_TOKEN_DEL_PERCENT_EQUAL,
    VR_TOKEN_DEL_DBL_STAR_EQUAL,  // 83

    VR_TOKEN_DEL_PAREN_OPEN = 84,
    VR_TOKEN_DEL_PAREN_CLOSE,
    VR_TOKEN_DEL_BRACKET_OPEN,
    VR_TOKEN_DEL_BRACKET_CLOSE,
    VR_TOKEN_DEL_BRACE_OPEN,
    VR_TOKEN_DEL_BRACE_CLOSE,
    VR_TOKEN_DEL_COMMA,
    VR_TOKEN_DEL_COLON,
    VR_TOKEN_DEL_PERIOD,
    VR_TOKEN_DEL_SEMICOLON,
    VR_TOKEN_DEL_EQUAL,
    VR_TOKEN_DEL_MINUS_MORE,  // 95

    VR_TOKEN_NUMBER_OF = 96,
};
static_assert(VR_TOKEN_KW_YIELD == 49 && VR_TOKEN_OP_DBL_STAR == 70);
static_assert(VR_TOKEN_DEL_DBL_STAR_EQUAL == 83 && VR_TOKEN_DEL_MINUS_MORE == 95);

// The lexer state. Allocated on the heap; the parser reads tok_kind, vstr,
// tok_line and tok_column after each vr_lexer_to_next.
struct vr_lexer_t {
    qstr source_name;  // file name, "<stdin>" or "<string>"
    vr_reader_t reader;

    unichar chr0, chr1, chr2;  // current character and two of look-ahead
    // The look-ahead of the real source, parked while f-string arguments are read.
    unichar chr0_saved, chr1_saved, chr2_saved;

    size_t line;    // position of chr0, from 1
    size_t column;  // from 1

    int32_t emit_dent;  // pending INDENT (> 0) or DEDENT (< 0) tokens
    int32_t nested_bracket_level;

    // Stack of indentation columns; the bottom entry is 0.
    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;

    size_t tok_line;
    size_t tok_column;
    vr_token_kind_t tok_kind;
    vstr_t vstr;  // text of the current token

    // Source text of the pending ".format(...)" call built from f-string fields,
    // and the read position while it is injected (0 when not injecting).
    vstr_t fstring_args;
    size_t fstring_args_idx;
};

// Reads the first three characters and the first token. Raises MemoryError.
vr_lexer_t *vr_lexer_new(qstr src_name, vr_reader_t reader);
// In-memory source; free_len as for vr_reader_new_mem.
vr_lexer_t *vr_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
// Advances to the next token.
void vr_lexer_to_next(vr_lexer_t *lex);
// Closes the reader and frees the buffers; accepts null.
void vr_lexer_free(vr_lexer_t *lex);

// Source from a file of the virtual filesystem (the reader comes from extmod/vfs).
inline vr_lexer_t *vr_lexer_new_from_file(qstr filename) {
    vr_reader_t reader;
    vr_reader_new_file(&reader, filename);
    return vr_lexer_new(filename, reader);
}

// Debug printer (py/parsedump.cpp): one line with position, kind and text.
struct vr_print_t;
const char *vr_token_kind_name(vr_token_kind_t kind);
void vr_lexer_show_token(const vr_print_t *print, const vr_lexer_t *lex);
