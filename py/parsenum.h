// Numbers from text: literals for the lexer and the int/float/complex constructors.
#pragma once

#include <cstddef>
#include "py/obj.h"

struct vr_lexer_t;

// With lex non-null a syntax error is raised as SyntaxError at the lexer's line.
vr_obj_t vr_parse_num_integer(const char *str, size_t len, int base, vr_lexer_t *lex);
// Skips a 0x/0o/0b prefix allowed by *base (0 or that base); returns the number
// of characters consumed and sets *base (1 for a leading-zero decimal text).
size_t vr_parse_num_base(const char *str, size_t len, int *base);
vr_obj_t vr_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, vr_lexer_t *lex);
inline vr_obj_t vr_parse_num_float(const char *str, size_t len, bool allow_imag, vr_lexer_t *lex) {
    return vr_parse_num_decimal(str, len, allow_imag, false, lex);
}

// Parses a float without raising: returns false on a syntax error.
[[nodiscard]] bool vr_parse_float_maybe(const char *str, size_t len, vr_float_t *out);
