// The lexer: token kinds and texts for line endings, indentation, brackets,
// literals and their joining, escapes, numbers, f-string rewriting, names,
// keywords and operators.
#include <gtest/gtest.h>

#include "parser_fixture.h"
#include "py/lexer.h"

namespace {

struct lex_case {
    const char *src;
    const char *tokens;
};

void check_cases(const lex_case *cases, size_t n) {
    board_run([&] {
        parser_heap_session session;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(lex_all(cases[i].src), cases[i].tokens) << "source: " << cases[i].src;
        }
    });
}

TEST(Lexer, LineEndsAndFinalNewline) {
    const lex_case cases[] = {
        {"", "NEWLINE END"},
        {"x", "NAME:x NEWLINE END"},
        {"x\n", "NAME:x NEWLINE END"},
        {"x\r\ny\r\n", "NAME:x NEWLINE NAME:y NEWLINE END"},
        {"x\ry\r", "NAME:x NEWLINE NAME:y NEWLINE END"},
        {"\r\n\r\nx", "NEWLINE NAME:x NEWLINE END"},
        // blank and comment-only lines vanish
        {"x\n\n# c\n   # d\n\ny\n", "NAME:x NEWLINE NAME:y NEWLINE END"},
        {"x # trailing", "NAME:x NEWLINE END"},
        // backslash continuation joins lines
        {"x = 1 + \\\n  2\n", "NAME:x DEL_EQUAL INTEGER:1 OP_PLUS INTEGER:2 NEWLINE END"},
        {"x = 1 + \\\r\n  2\r\n", "NAME:x DEL_EQUAL INTEGER:1 OP_PLUS INTEGER:2 NEWLINE END"},
        // a backslash not before a newline is not whitespace
        {"x \\ y", "NAME:x INVALID NAME:y NEWLINE END"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Lexer, IndentationAndBrackets) {
    const lex_case cases[] = {
        {"if x:\n    y\nz\n",
         "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE DEDENT NAME:z NEWLINE END"},
        // one tab and eight spaces are the same level
        {"if x:\n\ty\n        z\n",
         "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y NEWLINE NAME:z NEWLINE DEDENT END"},
        // dedent to a column never pushed
        {"if x:\n    y\n  z\n",
         "KW_IF NAME:x DEL_COLON NEWLINE INDENT NAME:y DEDENT_MISMATCH DEDENT NAME:z NEWLINE END"},
        // every open level is closed before END, also without a final newline
        {"if x:\n  if y:\n    z", "KW_IF NAME:x DEL_COLON NEWLINE INDENT KW_IF NAME:y DEL_COLON NEWLINE "
                                   "INDENT NAME:z NEWLINE DEDENT DEDENT END"},
        {"a\n  b\n    c\n", "NAME:a NEWLINE INDENT NAME:b NEWLINE INDENT NAME:c NEWLINE DEDENT DEDENT END"},
        // newlines inside brackets are whitespace
        {"(1,\n 2)\n", "DEL_PAREN_OPEN INTEGER:1 DEL_COMMA INTEGER:2 DEL_PAREN_CLOSE NEWLINE END"},
        {"[\n{\n}\n]\n", "DEL_BRACKET_OPEN DEL_BRACE_OPEN DEL_BRACE_CLOSE DEL_BRACKET_CLOSE NEWLINE END"},
        // an unbalanced closer does not swallow later newlines
        {")\nx\n", "DEL_PAREN_CLOSE NEWLINE NAME:x NEWLINE END"},
        // leading whitespace on the first line reads as an unexpected indent
        {"  x\n", "INDENT NEWLINE END"},
        {"  \nx\n", "NEWLINE NAME:x NEWLINE END"},
        {"  # only a comment\nx\n", "NEWLINE NAME:x NEWLINE END"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Lexer, Positions) {
    board_run([] {
        parser_heap_session session;
        const char *src = "a\tx\n  'a\nb'''\n\"\"\"1\n2\"\"\" y";
        vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
        struct {
            vr_token_kind_t kind;
            size_t line, column;
        } expect[] = {
            {VR_TOKEN_NAME, 1, 1},
            {VR_TOKEN_NAME, 1, 9},  // after a tab at column 2
            {VR_TOKEN_NEWLINE, 1, 10},
            {VR_TOKEN_INDENT, 2, 3},
            {VR_TOKEN_LONELY_STRING_OPEN, 2, 3},
        };
        for (auto &e : expect) {
            EXPECT_EQ(lex->tok_kind, e.kind);
            EXPECT_EQ(lex->tok_line, e.line);
            EXPECT_EQ(lex->tok_column, e.column);
            vr_lexer_to_next(lex);
        }
        vr_lexer_free(lex);

        // Line numbers keep counting through triple-quoted literals.
        const char *src2 = "s = '''a\nb\nc'''\nt\n";
        lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src2, strlen(src2), 0);
        while (lex->tok_kind != VR_TOKEN_NAME || lex->vstr.len != 1 || lex->vstr.buf[0] != 't') {
            ASSERT_NE(lex->tok_kind, VR_TOKEN_END);
            vr_lexer_to_next(lex);
        }
        EXPECT_EQ(lex->tok_line, 4u);
        vr_lexer_free(lex);
    });
}

TEST(Lexer, StringLiteralsAndJoining) {
    const lex_case cases[] = {
        {"'a' \"b\"", "STRING:ab NEWLINE END"},
        {"'a' b'b'", "STRING:a BYTES:b NEWLINE END"},
        {"b'a' 'b'", "BYTES:a STRING:b NEWLINE END"},
        {"('a'\n 'b')", "DEL_PAREN_OPEN STRING:ab DEL_PAREN_CLOSE NEWLINE END"},
        // outside brackets a newline ends the token
        {"'a'\n'b'", "STRING:a NEWLINE STRING:b NEWLINE END"},
        {"u'x' r'\\n' b'y' rb'\\n' br'z'", "STRING:x\\n BYTES:y\\nz NEWLINE END"},
        {"'''a'b\"c''' \"\"\"d\"\"\"", "STRING:a'b\"cd NEWLINE END"},
        {"'''x\ny'''", "STRING:x\ny NEWLINE END"},
        {"''", "STRING NEWLINE END"},
        {"'it''s'", "STRING:its NEWLINE END"},
        // prefixes are lower case only
        {"R'x'", "NAME:R STRING:x NEWLINE END"},
        {"ur'x'", "NAME:ur STRING:x NEWLINE END"},
        // unterminated
        {"'abc\n", "LONELY_STRING_OPEN NEWLINE END"},
        {"'''abc", "LONELY_STRING_OPEN END"},
        {"'a' 'b", "LONELY_STRING_OPEN NEWLINE END"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Lexer, Escapes) {
    const lex_case cases[] = {
        {"'\\\\ \\' \\\" \\a\\b\\f\\n\\r\\t\\v'", "STRING:\\ ' \" \a\b\f\n\r\t\v NEWLINE END"},
        {"'\\x41\\101\\7z'", "STRING:AA\az NEWLINE END"},
        {"'\\u00e9\\U0001F600'", "STRING:\xc3\xa9\xf0\x9f\x98\x80 NEWLINE END"},
        {"'\\q'", "STRING:\\q NEWLINE END"},
        {"'a\\\nb'", "STRING:ab NEWLINE END"},
        // \u and \U are not escapes in bytes
        {"b'\\u1234'", "BYTES:\\u1234 NEWLINE END"},
        {"b'\\xff\\777'", "INVALID NEWLINE END"},
        // too few hex digits, or out of range
        {"'\\x4'", "INVALID NEWLINE END"},
        {"'\\x4' x", "INVALID NAME:x NEWLINE END"},
        {"'\\u12'", "INVALID NEWLINE END"},
        {"'\\U00110000'", "INVALID NEWLINE END"},
        // raw literals keep the backslash and the character after it
        {"r'\\''", "STRING:\\' NEWLINE END"},
        {"r\"\\\"\"", "STRING:\\\" NEWLINE END"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
    // A NUL from an octal escape is kept in the text.
    board_run([] {
        parser_heap_session session;
        EXPECT_EQ(lex_all("'\\0z'"), std::string("STRING:\0z NEWLINE END", 21));
    });
}

TEST(Lexer, NamedUnicodeEscapeRaises) {
    board_run([] {
        parser_heap_session session;
        // Both as the first token and later in the stream.
        for (const char *src : {"'\\N{DASH}'", "x = '\\N{DASH}'"}) {
            vr_lexer_t *lex = nullptr;
            vr_obj_t exc = parser_catch([&] {
                lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
                while (lex->tok_kind != VR_TOKEN_END) {
                    vr_lexer_to_next(lex);
                }
            });
            ASSERT_NE(exc, VR_OBJ_NULL) << src;
            EXPECT_TRUE(vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(vr_obj_get_type(exc)),
                VR_OBJ_FROM_PTR(&vr_type_NotImplementedError)));
            if (lex != nullptr) {
                vr_lexer_free(lex);
            }
        }
    });
}

TEST(Lexer, Numbers) {
    const lex_case cases[] = {
        {"0x1e5", "INTEGER:0x1e5 NEWLINE END"},
        {"0X1E5", "INTEGER:0X1E5 NEWLINE END"},
        {"1e5 1E+5 2e-3", "FLOAT_OR_IMAG:1e5 FLOAT_OR_IMAG:1e+5 FLOAT_OR_IMAG:2e-3 NEWLINE END"},
        {"1_000 0b1_0 0o17", "INTEGER:1000 INTEGER:0b10 INTEGER:0o17 NEWLINE END"},
        {".5 5. 1.5j 2J", "FLOAT_OR_IMAG:.5 FLOAT_OR_IMAG:5. FLOAT_OR_IMAG:1.5j FLOAT_OR_IMAG:2J NEWLINE END"},
        {"x.y", "NAME:x DEL_PERIOD NAME:y NEWLINE END"},
        {"1 .real", "INTEGER:1 DEL_PERIOD NAME:real NEWLINE END"},
        // validation of the digits is left to the number parser
        {"0x 12abc", "INTEGER:0x INTEGER:12abc NEWLINE END"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Lexer, FStringsRewrittenToFormat) {
    const lex_case cases[] = {
        {"f'a{x}b{y!r:>4}'",
         "STRING:a{}b{!r:>4} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE "
         "DEL_COMMA DEL_PAREN_OPEN NAME:y DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{x=}'",
         "STRING:x={} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE "
         "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{x + 1 = }'",
         "STRING:x + 1 = {} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x OP_PLUS INTEGER:1 "
         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{{}}'", "STRING:{{}} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        // brackets nest: the ":" of a slice and "}" of a dict stay in the expression
        {"f'{a[1:2]}{ {1:2}[1] }'",
         "STRING:{}{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a DEL_BRACKET_OPEN INTEGER:1 "
         "DEL_COLON INTEGER:2 DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN DEL_BRACE_OPEN "
         "INTEGER:1 DEL_COLON INTEGER:2 DEL_BRACE_CLOSE DEL_BRACKET_OPEN INTEGER:1 DEL_BRACKET_CLOSE "
         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // "!=" is an operator, "!r" followed by ":" or "}" a conversion
        {"f'{a!=b}'",
         "STRING:{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a OP_NOT_EQUAL NAME:b "
         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // a nested field in the format specification becomes a second argument
        {"f'{x:{w}}'",
         "STRING:{:{}} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_OPEN NAME:w DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // the token after the literal follows the injected call
        {"f'{x}' + y",
         "STRING:{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE OP_PLUS NAME:y NEWLINE END"},
        // plain parts joined with an f-string keep their braces literal
        {"'{' f'{x}'",
         "STRING:{{{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{x}' '}' r'{'",
         "STRING:{}}}{{ DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"'a{}' 'b'", "STRING:a{}b NEWLINE END"},
        {"f'\\{x}'",
         "STRING:\\{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE "
         "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"rf'\\{x}' fr'{y}\\n'",
         "STRING:\\{}{}\\n DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE "
         "DEL_COMMA DEL_PAREN_OPEN NAME:y DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // an f-string inside a field is not supported
        {"f'{f\"{x}\"}'",
         "STRING:{} DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN INVALID DEL_PAREN_CLOSE "
         "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // an unclosed field runs to the end of the line
        {"f'{x\ny'", "LONELY_STRING_OPEN DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x "
                     "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE NAME:y LONELY_STRING_OPEN NEWLINE END"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Lexer, NamesAndKeywords) {
    const lex_case cases[] = {
        {"False None True and as assert async await break class continue def del elif else except",
         "KW_FALSE KW_NONE KW_TRUE KW_AND KW_AS KW_ASSERT KW_ASYNC KW_AWAIT KW_BREAK KW_CLASS KW_CONTINUE "
         "KW_DEF KW_DEL KW_ELIF KW_ELSE KW_EXCEPT NEWLINE END"},
        {"finally for from global if import in is lambda nonlocal not or pass raise return try while with yield",
         "KW_FINALLY KW_FOR KW_FROM KW_GLOBAL KW_IF KW_IMPORT KW_IN KW_IS KW_LAMBDA KW_NONLOCAL KW_NOT "
         "KW_OR KW_PASS KW_RAISE KW_RETURN KW_TRY KW_WHILE KW_WITH KW_YIELD NEWLINE END"},
        // near misses are names
        {"iff Forx none _ __debug _if A9", "NAME:iff NAME:Forx NAME:none NAME:_ NAME:__debug NAME:_if NAME:A9 NEWLINE END"},
        {"__debug__", "KW_TRUE NEWLINE END"},
        // bytes of 128 and more belong to names
        {"\xc3\xa9t\xc3\xa9 = 1", "NAME:\xc3\xa9t\xc3\xa9 DEL_EQUAL INTEGER:1 NEWLINE END"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Lexer, DebugFollowsOptimisationLevel) {
    board_run([] {
        parser_heap_session session;
        EXPECT_EQ(lex_all("__debug__"), "KW_TRUE NEWLINE END");
        VR_STATE_VM(vr_optimise_value) = 1;
        EXPECT_EQ(lex_all("__debug__"), "KW_FALSE NEWLINE END");
    });
}

TEST(Lexer, OperatorsInOrder) {
    board_run([] {
        parser_heap_session session;
        const char *src = "~ < > == <= >= != | ^ & << >> + - * @ // / % ** |= ^= &= <<= >>= += -= *= @= //= /= %= **= "
                          "( ) [ ] { } , : . ; = ->";
        vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
        for (unsigned k = VR_TOKEN_OP_TILDE; k <= VR_TOKEN_DEL_MINUS_MORE; ++k) {
            EXPECT_EQ(lex->tok_kind, k) << vr_token_kind_name((vr_token_kind_t)k);
            vr_lexer_to_next(lex);
        }
        EXPECT_EQ(lex->tok_kind, VR_TOKEN_NEWLINE);
        vr_lexer_free(lex);
    });
    const lex_case cases[] = {
        {"a:=1 ... .. ...", "NAME:a OP_ASSIGN INTEGER:1 ELLIPSIS DEL_PERIOD DEL_PERIOD ELLIPSIS NEWLINE END"},
        {"a<<=b**=c//=d", "NAME:a DEL_DBL_LESS_EQUAL NAME:b DEL_DBL_STAR_EQUAL NAME:c DEL_DBL_SLASH_EQUAL NAME:d NEWLINE END"},
        {"!x $ ? `", "INVALID NAME:x INVALID INVALID INVALID NEWLINE END"},
        {"-->", "OP_MINUS DEL_MINUS_MORE NEWLINE END"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Lexer, ArbitraryBytesGiveTokens) {
    // Every byte value, alone and after an opening quote, lexes to END.
    board_run([] {
        parser_heap_session session;
        for (int b = 0; b < 256; ++b) {
            for (const char *prefix : {"", "'", "f'{", "\"\"\"", "0x", "    "}) {
                std::string src = std::string(prefix) + (char)b + "\n" + (char)b;
                std::string toks;
                vr_obj_t exc = parser_catch([&] { toks = lex_all(src); });
                if (exc != VR_OBJ_NULL) {
                    // only \N may raise
                    EXPECT_EQ(b, 'N') << "byte " << b << " prefix " << prefix;
                    continue;
                }
                EXPECT_EQ(toks.substr(toks.size() - 3), "END");
            }
        }
    });
}

}  // namespace
