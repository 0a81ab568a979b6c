// The lexer. The window chr0..chr2 is the only look-ahead; the token text is
// accumulated in lex->vstr. Line ends are normalised on the way in ("\r\n" and
// a lone "\r" read as "\n") and a final "\n" is supplied when the source lacks
// one, so the scanners below only ever see "\n".
#include "py/lexer.h"
#include "py/runtime.h"
#include "py/vrstate.h"

namespace {

constexpr unichar EOF_CHR = VR_READER_EOF;
// Fills the window past the end of injected f-string arguments; its arrival in
// chr0 switches the input back to the real source.
constexpr unichar INJECT_END = 0;

constexpr size_t INDENT_LEVEL_INIT = 10;
constexpr size_t INDENT_LEVEL_GROW = 8;
constexpr size_t TOKEN_TEXT_INIT = 32;

constexpr bool is_digit_chr(unichar c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter_chr(unichar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_hex_chr(unichar c) { return is_digit_chr(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool is_oct_chr(unichar c) { return c >= '0' && c <= '7'; }
constexpr unsigned hex_value(unichar c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
// Bytes of 128 and more may appear in names (UTF-8 encoded identifiers).
constexpr bool is_head_of_identifier(unichar c) { return is_letter_chr(c) || c == '_' || (c >= 0x80 && c <= 0xff); }
constexpr bool is_tail_of_identifier(unichar c) { return is_head_of_identifier(c) || is_digit_chr(c); }
constexpr bool is_quote(unichar c) { return c == '\'' || c == '"'; }

bool is_injecting(const vr_lexer_t *lex) { return lex->fstring_args_idx != 0; }

unichar read_source(vr_lexer_t *lex) {
    if (is_injecting(lex)) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            return (byte)lex->fstring_args.buf[lex->fstring_args_idx++];
        }
        return INJECT_END;
    }
    return lex->reader.readbyte(lex->reader.data);
}

// Moves the window one character on, normalising line ends as they enter chr1.
void shift_window(vr_lexer_t *lex) {
    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = read_source(lex);
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_source(lex);
        }
    }
    if (lex->chr2 == EOF_CHR && lex->chr1 != EOF_CHR && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

void next_char(vr_lexer_t *lex) {
    if (lex->chr0 == EOF_CHR) {
        return;
    }
    // Injected argument text belongs to the position of the literal it came
    // from, so it does not move the source position.
    if (!is_injecting(lex)) {
        if (lex->chr0 == '\n') {
            lex->line += 1;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
        } else {
            lex->column += 1;
        }
    }
    shift_window(lex);
    if (is_injecting(lex) && lex->chr0 == INJECT_END) {
        lex->chr0 = lex->chr0_saved;
        lex->chr1 = lex->chr1_saved;
        lex->chr2 = lex->chr2_saved;
        vstr_reset(&lex->fstring_args);
        lex->fstring_args_idx = 0;
    }
}

bool is_end(const vr_lexer_t *lex) { return lex->chr0 == EOF_CHR; }

void indent_push(vr_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
            lex->alloc_indent_level + INDENT_LEVEL_GROW);
        lex->alloc_indent_level += INDENT_LEVEL_GROW;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}

size_t indent_top(const vr_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }

// Skips blanks, comments and backslash continuations. Returns true when it
// stopped at a newline that ends a logical line (stop_at_newline, no bracket open).
bool skip_whitespace(vr_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        unichar c = lex->chr0;
        if (c == '\n') {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') {
            next_char(lex);
        } else if (c == '#') {
            while (!is_end(lex) && lex->chr0 != '\n') {
                next_char(lex);
            }
        } else if (c == '\\' && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// Reads exactly n hex digits after the escape letter in chr0. A shortfall leaves
// the first non-digit unconsumed so that a closing quote still closes.
bool get_hex(vr_lexer_t *lex, size_t n, unichar *result) {
    unichar num = 0;
    while (n-- != 0) {
        if (!is_hex_chr(lex->chr1)) {
            return false;
        }
        next_char(lex);
        num = (num << 4) + hex_value(lex->chr0);
    }
    *result = num;
    return true;
}

constexpr const char *const keywords[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
    "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(VR_ARRAY_SIZE(keywords) == VR_TOKEN_KW_YIELD - VR_TOKEN_KW_FALSE + 1);

// Byte comparison of a NUL-terminated word with (s, n), as strcmp would order them.
int cmp_word(const char *word, const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        byte w = (byte)word[i];
        if (w == 0) {
            return -1;
        }
        if (w != (byte)s[i]) {
            return w < (byte)s[i] ? -1 : 1;
        }
    }
    return word[n] == 0 ? 0 : 1;
}

void find_keyword(vr_lexer_t *lex) {
    for (size_t i = 0; i < VR_ARRAY_SIZE(keywords); ++i) {
        int cmp = cmp_word(keywords[i], lex->vstr.buf, lex->vstr.len);
        if (cmp == 0) {
            lex->tok_kind = (vr_token_kind_t)(VR_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == VR_TOKEN_KW___DEBUG__) {
                lex->tok_kind = VR_STATE_VM(vr_optimise_value) == 0 ? VR_TOKEN_KW_TRUE : VR_TOKEN_KW_FALSE;
            }
            return;
        }
        if (cmp > 0) {
            return;
        }
    }
}

// In a token that contains an f-string part, str.format reads the whole text,
// so literal braces of the other parts must be doubled.
void add_literal_brace_safe(vstr_t *vstr, byte b, bool double_braces) {
    vstr_add_byte(vstr, b);
    if (double_braces && (b == '{' || b == '}')) {
        vstr_add_byte(vstr, b);
    }
}

void double_braces_so_far(vstr_t *vstr) {
    size_t n = 0;
    for (size_t i = 0; i < vstr->len; ++i) {
        n += vstr->buf[i] == '{' || vstr->buf[i] == '}';
    }
    if (n == 0) {
        return;
    }
    size_t old_len = vstr->len;
    vstr_add_len(vstr, n);
    // Spread from the end so every byte moves once.
    size_t dst = vstr->len;
    for (size_t src = old_len; src-- > 0;) {
        char c = vstr->buf[src];
        vstr->buf[--dst] = c;
        if (c == '{' || c == '}') {
            vstr->buf[--dst] = c;
        }
    }
}

struct literal_state_t {
    vr_token_kind_t kind;   // STRING or BYTES
    bool is_raw;
    bool is_fstring;        // this part is an f-string
    bool token_has_fstring; // some part of the token is
    bool invalid;
};

// Moves one f-string field's expression into fstring_args. chr0 is the "{".
void parse_fstring_field(vr_lexer_t *lex, size_t num_quotes) {
    next_char(lex);
    vstr_add_byte(&lex->fstring_args, '(');
    size_t arg_start = lex->fstring_args.len;
    int nested = 0;
    while (!is_end(lex)) {
        unichar c = lex->chr0;
        if (nested == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        // A single-quoted literal cannot span lines: leave the newline to end it.
        if (c == '\n' && num_quotes == 1) {
            break;
        }
        if (c == '[' || c == '{') {
            nested += 1;
        } else if ((c == ']' || c == '}') && nested > 0) {
            nested -= 1;
        }
        vstr_add_byte(&lex->fstring_args, (byte)c);
        next_char(lex);
    }
    size_t arg_len = lex->fstring_args.len - arg_start;
    size_t eq = arg_len;
    while (eq > 0 && lex->fstring_args.buf[arg_start + eq - 1] == ' ') {
        eq -= 1;
    }
    if (eq > 0 && lex->fstring_args.buf[arg_start + eq - 1] == '=') {
        // f"{x=}" and f"{x = }" show the expression text, spaces included,
        // before the value.
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + arg_start, arg_len);
        lex->fstring_args.len = arg_start + eq - 1;
    }
    vstr_add_byte(&lex->fstring_args, ')');
    vstr_add_byte(&lex->fstring_args, ',');
    vstr_add_byte(&lex->vstr, '{');
}

// Handles the escape whose backslash is in chr0; stores the result.
void parse_escape(vr_lexer_t *lex, literal_state_t *st) {
    next_char(lex);
    unichar c = lex->chr0;
    bool is_bytes = st->kind == VR_TOKEN_BYTES;
    switch (c) {
        case EOF_CHR:
            return;
        case '\n':
            // Backslash-newline continues the literal on the next line.
            return;
        case '\\':
        case '\'':
        case '"':
            break;
        case 'a': c = 0x07; break;
        case 'b': c = 0x08; break;
        case 'f': c = 0x0c; break;
        case 'n': c = 0x0a; break;
        case 'r': c = 0x0d; break;
        case 't': c = 0x09; break;
        case 'v': c = 0x0b; break;
        case 'x':
            if (!get_hex(lex, 2, &c)) {
                st->invalid = true;
                return;
            }
            break;
        case 'u':
        case 'U':
            if (is_bytes) {
                // Not escapes in bytes: kept as written.
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (byte)c);
                return;
            }
            if (!get_hex(lex, c == 'u' ? 4 : 8, &c)) {
                st->invalid = true;
                return;
            }
            break;
        case 'N':
            vr_raise_NotImplementedError(VR_ERROR_TEXT("unicode name escapes"));
        default:
            if (is_oct_chr(c)) {
                unichar num = c - '0';
                for (int i = 0; i < 2 && is_oct_chr(lex->chr1); ++i) {
                    next_char(lex);
                    num = num * 8 + (lex->chr0 - '0');
                }
                c = num;
            } else {
                // An unknown escape keeps its backslash.
                vstr_add_byte(&lex->vstr, '\\');
                add_literal_brace_safe(&lex->vstr, (byte)c, st->token_has_fstring);
                return;
            }
            break;
    }
    if (is_bytes) {
        if (c > 0xff) {
            st->invalid = true;
        } else {
            vstr_add_byte(&lex->vstr, (byte)c);
        }
    } else if (c >= 0x110000) {
        st->invalid = true;
    } else if (st->token_has_fstring && (c == '{' || c == '}')) {
        // An escaped brace is a literal brace, also inside an f-string.
        add_literal_brace_safe(&lex->vstr, (byte)c, true);
    } else {
        vstr_add_char(&lex->vstr, c);
    }
}

// One literal part, from its opening quote in chr0. Returns false when the
// literal is not closed.
bool parse_string_literal(vr_lexer_t *lex, literal_state_t *st) {
    unichar quote_char = lex->chr0;
    next_char(lex);
    size_t num_quotes = 1;
    if (lex->chr0 == quote_char && lex->chr1 == quote_char) {
        next_char(lex);
        next_char(lex);
        num_quotes = 3;
    }

    size_t n_closing = 0;
    while (!is_end(lex) && (num_quotes > 1 || lex->chr0 != '\n') && n_closing < num_quotes) {
        unichar c = lex->chr0;
        if (c == quote_char) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, (byte)c);
        } else {
            n_closing = 0;
            if (st->is_fstring && c == '{') {
                if (lex->chr1 == '{') {
                    // str.format reads "{{" as one brace.
                    vstr_add_strn(&lex->vstr, "{{", 2);
                    next_char(lex);
                } else {
                    parse_fstring_field(lex, num_quotes);
                    continue;
                }
            } else if (c == '\\') {
                if (st->is_raw) {
                    // A raw literal keeps the backslash; a quote, backslash or
                    // newline after it is kept too and does not end the literal,
                    // so r"\"" is a backslash and a quote.
                    vstr_add_byte(&lex->vstr, '\\');
                    unichar c1 = lex->chr1;
                    if (is_quote(c1) || c1 == '\\' || c1 == '\n') {
                        next_char(lex);
                        vstr_add_byte(&lex->vstr, (byte)c1);
                    }
                } else if (st->is_fstring && lex->chr1 == '{') {
                    // Not an escape: the backslash stays and the brace opens a field.
                    vstr_add_byte(&lex->vstr, '\\');
                    next_char(lex);
                    continue;
                } else {
                    parse_escape(lex, st);
                }
            } else {
                // Stored as a byte, so any encoding passes through unchanged.
                add_literal_brace_safe(&lex->vstr, (byte)c, st->token_has_fstring && !st->is_fstring);
            }
        }
        next_char(lex);
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
    return n_closing == num_quotes;
}

// True when chr0 starts a literal; *n_prefix is the number of prefix letters.
bool is_literal_start(const vr_lexer_t *lex, size_t *n_prefix) {
    unichar c0 = lex->chr0, c1 = lex->chr1, c2 = lex->chr2;
    if (is_quote(c0)) {
        *n_prefix = 0;
        return true;
    }
    if ((c0 == 'u' || c0 == 'b' || c0 == 'f' || c0 == 'r') && is_quote(c1)) {
        *n_prefix = 1;
        return true;
    }
    if (((c0 == 'b' || c0 == 'f') && c1 == 'r') || (c0 == 'r' && (c1 == 'b' || c1 == 'f'))) {
        if (is_quote(c2)) {
            *n_prefix = 2;
            return true;
        }
    }
    return false;
}

void lex_literals(vr_lexer_t *lex) {
    literal_state_t st = {};
    bool first = true;
    size_t n_prefix;
    while (is_literal_start(lex, &n_prefix)) {
        vr_token_kind_t kind = VR_TOKEN_STRING;
        bool is_raw = false, is_fstring = false;
        for (size_t i = 0; i < n_prefix; ++i) {
            unichar p = i == 0 ? lex->chr0 : lex->chr1;
            if (p == 'b') {
                kind = VR_TOKEN_BYTES;
            } else if (p == 'r') {
                is_raw = true;
            } else if (p == 'f') {
                is_fstring = true;
            }
        }
        if (first) {
            st.kind = kind;
            first = false;
        } else if (kind != st.kind) {
            // str and bytes do not join: two tokens, and the parser objects.
            break;
        }
        st.is_raw = is_raw;
        st.is_fstring = is_fstring;
        if (is_fstring) {
            if (is_injecting(lex)) {
                // An f-string inside an f-string field would need a second
                // argument buffer; not supported.
                st.invalid = true;
                st.is_fstring = false;
            } else if (!st.token_has_fstring) {
                st.token_has_fstring = true;
                double_braces_so_far(&lex->vstr);
                vstr_add_str(&lex->fstring_args, ".format(");
            }
        }
        for (size_t i = 0; i < n_prefix; ++i) {
            next_char(lex);
        }
        if (!parse_string_literal(lex, &st)) {
            lex->tok_kind = VR_TOKEN_LONELY_STRING_OPEN;
            return;
        }
        skip_whitespace(lex, true);
    }
    lex->tok_kind = st.invalid ? VR_TOKEN_INVALID : st.kind;
}

void lex_number(vr_lexer_t *lex) {
    bool forced_integer = false;
    if (lex->chr0 == '.') {
        lex->tok_kind = VR_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = VR_TOKEN_INTEGER;
        unichar c1 = lex->chr1 | 0x20;
        if (lex->chr0 == '0' && (c1 == 'b' || c1 == 'o' || c1 == 'x')) {
            forced_integer = true;
        }
    }
    vstr_add_byte(&lex->vstr, (byte)lex->chr0);
    next_char(lex);
    while (!is_end(lex)) {
        unichar c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = VR_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (lex->chr0 == '+' || lex->chr0 == '-') {
                vstr_add_byte(&lex->vstr, (byte)lex->chr0);
                next_char(lex);
            }
        } else if (is_letter_chr(c) || is_digit_chr(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = VR_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (byte)c);
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

// Operator or delimiter at chr0 (longest match).
void lex_operator(vr_lexer_t *lex) {
    unichar c = lex->chr0;
    unichar c1 = lex->chr1;
    vr_token_kind_t k = VR_TOKEN_INVALID;
    size_t n = 1;
    // Operators that have an in-place form "op=".
    auto with_eq = [&](vr_token_kind_t plain, vr_token_kind_t inplace) {
        if (c1 == '=') {
            k = inplace;
            n = 2;
        } else {
            k = plain;
        }
    };
    // Operators that double ("<<", "**", ...), each with its "=" form.
    auto doubling = [&](vr_token_kind_t one, vr_token_kind_t one_eq, vr_token_kind_t two, vr_token_kind_t two_eq) {
        if (c1 == c) {
            if (lex->chr2 == '=') {
                k = two_eq;
                n = 3;
            } else {
                k = two;
                n = 2;
            }
        } else {
            with_eq(one, one_eq);
        }
    };
    switch (c) {
        case '~': k = VR_TOKEN_OP_TILDE; break;
        case '<': doubling(VR_TOKEN_OP_LESS, VR_TOKEN_OP_LESS_EQUAL, VR_TOKEN_OP_DBL_LESS, VR_TOKEN_DEL_DBL_LESS_EQUAL); break;
        case '>': doubling(VR_TOKEN_OP_MORE, VR_TOKEN_OP_MORE_EQUAL, VR_TOKEN_OP_DBL_MORE, VR_TOKEN_DEL_DBL_MORE_EQUAL); break;
        case '*': doubling(VR_TOKEN_OP_STAR, VR_TOKEN_DEL_STAR_EQUAL, VR_TOKEN_OP_DBL_STAR, VR_TOKEN_DEL_DBL_STAR_EQUAL); break;
        case '/': doubling(VR_TOKEN_OP_SLASH, VR_TOKEN_DEL_SLASH_EQUAL, VR_TOKEN_OP_DBL_SLASH, VR_TOKEN_DEL_DBL_SLASH_EQUAL); break;
        case '=': with_eq(VR_TOKEN_DEL_EQUAL, VR_TOKEN_OP_DBL_EQUAL); break;
        case '!':
            if (c1 == '=') {
                k = VR_TOKEN_OP_NOT_EQUAL;
                n = 2;
            }
            break;
        case '|': with_eq(VR_TOKEN_OP_PIPE, VR_TOKEN_DEL_PIPE_EQUAL); break;
        case '^': with_eq(VR_TOKEN_OP_CARET, VR_TOKEN_DEL_CARET_EQUAL); break;
        case '&': with_eq(VR_TOKEN_OP_AMPERSAND, VR_TOKEN_DEL_AMPERSAND_EQUAL); break;
        case '+': with_eq(VR_TOKEN_OP_PLUS, VR_TOKEN_DEL_PLUS_EQUAL); break;
        case '@': with_eq(VR_TOKEN_OP_AT, VR_TOKEN_DEL_AT_EQUAL); break;
        case '%': with_eq(VR_TOKEN_OP_PERCENT, VR_TOKEN_DEL_PERCENT_EQUAL); break;
        case '-':
            if (c1 == '>') {
                k = VR_TOKEN_DEL_MINUS_MORE;
                n = 2;
            } else {
                with_eq(VR_TOKEN_OP_MINUS, VR_TOKEN_DEL_MINUS_EQUAL);
            }
            break;
        case ':': with_eq(VR_TOKEN_DEL_COLON, VR_TOKEN_OP_ASSIGN); break;
        case '.':
            if (c1 == '.' && lex->chr2 == '.') {
                k = VR_TOKEN_ELLIPSIS;
                n = 3;
            } else {
                k = VR_TOKEN_DEL_PERIOD;
            }
            break;
        case '(': k = VR_TOKEN_DEL_PAREN_OPEN; break;
        case ')': k = VR_TOKEN_DEL_PAREN_CLOSE; break;
        case '[': k = VR_TOKEN_DEL_BRACKET_OPEN; break;
        case ']': k = VR_TOKEN_DEL_BRACKET_CLOSE; break;
        case '{': k = VR_TOKEN_DEL_BRACE_OPEN; break;
        case '}': k = VR_TOKEN_DEL_BRACE_CLOSE; break;
        case ',': k = VR_TOKEN_DEL_COMMA; break;
        case ';': k = VR_TOKEN_DEL_SEMICOLON; break;
        default: break;
    }
    while (n-- > 0) {
        next_char(lex);
    }
    if (k == VR_TOKEN_DEL_PAREN_OPEN || k == VR_TOKEN_DEL_BRACKET_OPEN || k == VR_TOKEN_DEL_BRACE_OPEN) {
        lex->nested_bracket_level += 1;
    } else if (k == VR_TOKEN_DEL_PAREN_CLOSE || k == VR_TOKEN_DEL_BRACKET_CLOSE || k == VR_TOKEN_DEL_BRACE_CLOSE) {
        // A stray closer must not make newlines vanish for the rest of the file.
        if (lex->nested_bracket_level > 0) {
            lex->nested_bracket_level -= 1;
        }
    }
    lex->tok_kind = k;
}

// After the newline ending a logical line: NEWLINE, and the indentation change
// of the line that follows.
void lex_newline(vr_lexer_t *lex) {
    skip_whitespace(lex, false);
    lex->tok_kind = VR_TOKEN_NEWLINE;
    size_t num_spaces = lex->column - 1;
    if (num_spaces > 0xffff) {
        // Columns are stored in 16 bits; deeper indentation cannot match anything.
        num_spaces = 0xffff;
    }
    if (num_spaces == indent_top(lex)) {
        return;
    }
    if (num_spaces > indent_top(lex)) {
        indent_push(lex, num_spaces);
        lex->emit_dent += 1;
        return;
    }
    while (num_spaces < indent_top(lex)) {
        lex->num_indent_level -= 1;
        lex->emit_dent -= 1;
    }
    if (num_spaces != indent_top(lex)) {
        // Reported at the line whose indentation is wrong, not the line before.
        lex->tok_kind = VR_TOKEN_DEDENT_MISMATCH;
        lex->tok_line = lex->line;
        lex->tok_column = lex->column;
    }
}

// Frees what vr_lexer_new has built when a raise passes: the lexer once it
// exists, before that the reader it was given.
struct lexer_guard_t {
    nlr_jump_callback_node_t node;
    vr_lexer_t *lex;
    vr_reader_t reader;
};
void lexer_guard_cb(nlr_jump_callback_node_t *node) {
    lexer_guard_t *g = (lexer_guard_t *)node;
    if (g->lex != nullptr) {
        vr_lexer_free(g->lex);
    } else if (g->reader.close != nullptr) {
        g->reader.close(g->reader.data);
    }
}

}  // namespace

void vr_lexer_to_next(vr_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && !is_injecting(lex)) {
        // The f-string token is done: feed ".format(args)" to the lexer as if it
        // followed the literal in the source.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = (byte)lex->fstring_args.buf[0];
        lex->chr1 = (byte)lex->fstring_args.buf[1];
        lex->chr2 = (byte)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = VR_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = VR_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_newline) {
        lex_newline(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = VR_TOKEN_END;
    } else {
        size_t n_prefix;
        unichar c = lex->chr0;
        if (is_literal_start(lex, &n_prefix)) {
            lex_literals(lex);
        } else if (is_head_of_identifier(c)) {
            lex->tok_kind = VR_TOKEN_NAME;
            while (!is_end(lex) && is_tail_of_identifier(lex->chr0)) {
                vstr_add_byte(&lex->vstr, (byte)lex->chr0);
                next_char(lex);
            }
            find_keyword(lex);
        } else if (is_digit_chr(c) || (c == '.' && is_digit_chr(lex->chr1))) {
            lex_number(lex);
        } else {
            lex_operator(lex);
        }
    }
}

vr_lexer_t *vr_lexer_new(qstr src_name, vr_reader_t reader) {
    // The lexer owns the reader from here on, also when this raises (no memory,
    // or a \N escape in the first token).
    lexer_guard_t guard;
    guard.lex = nullptr;
    guard.reader = reader;
    nlr_push_jump_callback(&guard.node, lexer_guard_cb);

    vr_lexer_t *lex = m_new_obj(vr_lexer_t);
    memset(lex, 0, sizeof(*lex));
    lex->source_name = src_name;
    lex->reader = reader;
    guard.lex = lex;
    lex->line = 1;
    lex->column = 1;
    lex->indent_level = m_new(uint16_t, INDENT_LEVEL_INIT);
    lex->alloc_indent_level = INDENT_LEVEL_INIT;
    lex->num_indent_level = 1;
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, TOKEN_TEXT_INIT);
    vstr_init(&lex->fstring_args, 0);

    // A non-newline placeholder runs through the window first, so that an empty
    // source still reads as one "\n".
    lex->chr0 = lex->chr1 = lex->chr2 = ' ';
    shift_window(lex);
    shift_window(lex);
    shift_window(lex);

    vr_lexer_to_next(lex);
    nlr_pop_jump_callback(false);

    // Leading whitespace on the first line is an unexpected indent.
    if (lex->tok_column != 1 && lex->tok_kind != VR_TOKEN_NEWLINE) {
        lex->tok_kind = VR_TOKEN_INDENT;
    }
    return lex;
}

vr_lexer_t *vr_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    vr_reader_t reader;
    vr_reader_new_mem(&reader, (const byte *)str, len, free_len);
    return vr_lexer_new(src_name, reader);
}

void vr_lexer_free(vr_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    if (lex->reader.close != nullptr) {
        lex->reader.close(lex->reader.data);
    }
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(vr_lexer_t, lex);
}
