// The settings file scanner and its integer reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/misc.h"
#include "supervisor/shared/settings.h"

namespace {

// Holds a copy of the value, because the buffer that settings_scan fills is local to scan().
struct scan_result {
    settings_err_t err;
    std::string value;
    bool quoted;
};

// cap is the size the vstr is told about and must not exceed the 256 bytes of buf.
scan_result scan(const std::string &text, const char *key, size_t cap = 64) {
    char buf[256];
    vstr_t v;
    vstr_init_fixed_buf(&v, cap, buf);
    bool quoted = false;
    settings_err_t err = settings_scan(text.data(), text.size(), key, &v, &quoted);
    // The length is clamped to cap so that the copy stays inside the part of buf given to the
    // vstr.
    return {err, std::string(buf, v.len < cap ? v.len : cap), quoted};
}

struct scan_case {
    const char *what;
    const char *text;
    const char *key;
    settings_err_t err;
    const char *value;
    bool quoted;
};

const scan_case cases[] = {
    {"quoted", "A = \"hello\"\n", "A", SETTINGS_OK, "hello", true},
    {"raw with comment", "A = 5 # five\n", "A", SETTINGS_OK, "5", false},
    {"raw keeps inner spaces, drops trailing", "A =  x y \t\r\n", "A", SETTINGS_OK, "x y", false},
    {"no newline at the end", "A=7", "A", SETTINGS_OK, "7", false},
    {"indented key", "  \tA = 1\n", "A", SETTINGS_OK, "1", false},
    {"escapes", "A = \"\\t\\n\\\"\\\\\\q\"\n", "A", SETTINGS_OK, "\t\n\"\\q", true},
    {"\\u escape", "A = \"a\\u00e9\"\n", "A", SETTINGS_OK, "a\xc3\xa9", true},
    {"\\U escape", "A = \"\\U0001F40D\"\n", "A", SETTINGS_OK, "\xf0\x9f\x90\x8d", true},
    {"comment after the quote", "A = \"v\"   # note\n", "A", SETTINGS_OK, "v", true},
    {"CRLF after the quote", "A = \"v\"\r\nB = 1\n", "A", SETTINGS_OK, "v", true},
    {"second of several", "X = 1\nA = 2\n", "A", SETTINGS_OK, "2", false},
    {"longer key does not match", "KEYS = 1\nKEY = 2\n", "KEY", SETTINGS_OK, "2", false},
    {"prefix of the key does not match", "KE = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
    {"only the top-level table", "[t]\nA = 1\n", "A", SETTINGS_ERR_NOT_FOUND, "", false},
    {"missing", "B = 1\n", "A", SETTINGS_ERR_NOT_FOUND, "", false},
    {"empty file", "", "A", SETTINGS_ERR_NOT_FOUND, "", false},
    {"bad lines are skipped", "garbage\n= 3\nA = 4\n", "A", SETTINGS_OK, "4", false},
    {"no value", "A =\n", "A", SETTINGS_ERR_BAD_VALUE, "", false},
    {"no value at the end", "A = ", "A", SETTINGS_ERR_BAD_VALUE, "", false},
    {"unterminated string", "A = \"abc\nB = 1\n", "A", SETTINGS_ERR_BAD_VALUE, "abc", true},
    {"text after the string", "A = \"abc\" x\n", "A", SETTINGS_ERR_BAD_VALUE, "abc", true},
    {"short \\u escape", "A = \"\\u12\"\n", "A", SETTINGS_ERR_BAD_VALUE, "", true},
    {"non-hex \\U escape", "A = \"\\U0000004G\"\n", "A", SETTINGS_ERR_BAD_VALUE, "", true},
    {"code point too large", "A = \"\\U00110000\"\n", "A", SETTINGS_ERR_UNICODE, "", true},
    {"backslash at the end of the file", "A = \"\\", "A", SETTINGS_ERR_BAD_VALUE, "", true},
};

TEST(SupervisorSettings, ScanTable) {
    for (const scan_case &c : cases) {
        SCOPED_TRACE(c.what);
        scan_result r = scan(c.text, c.key);
        EXPECT_EQ(r.err, c.err);
        // For failing rows the error code alone is compared; their value and quoted columns are
        // not checked.
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(r.value, c.value);
            EXPECT_EQ(r.quoted, c.quoted);
        }
    }
}

TEST(SupervisorSettings, FullFixedBufferReportsLengthWithoutOverrun) {
    // The vstr is told of 8 bytes; the 4 behind them are a guard that must still read ZZZZ after
    // the scan.
    char buf[8 + 4];
    memset(buf, 'Z', sizeof(buf));
    vstr_t v;
    vstr_init_fixed_buf(&v, 8, buf);
    bool quoted;
    std::string text = "A = 12345678901234567890\n";
    // The value has 20 digits, so the first 8 are stored and the rest are reported through the
    // error code, not written.
    EXPECT_EQ(settings_scan(text.data(), text.size(), "A", &v, &quoted), SETTINGS_ERR_LENGTH);
    EXPECT_EQ(std::string(buf, 8), "12345678");
    EXPECT_EQ(std::string(buf + 8, 4), "ZZZZ");
    // Exactly full is fine.
    vstr_init_fixed_buf(&v, 8, buf);
    text = "A = \"abcdefgh\"\n";
    // Eight characters fill all 8 bytes with no room for a terminating zero, and that still counts
    // as success.
    EXPECT_EQ(settings_scan(text.data(), text.size(), "A", &v, &quoted), SETTINGS_OK);
}

// The prefix picks the base: 0x10 is 16 and 010 is octal, giving 8. A trailing space is accepted,
// but a trailing letter, a text without digits or a number too large is an error; 99999999999 is
// beyond the 32-bit limit of 2147483647 and must not wrap.
TEST(SupervisorSettings, Integers) {
    struct {
        const char *text;
        settings_err_t err;
        vr_int_t value;
    } ints[] = {
        {"5", SETTINGS_OK, 5}, {"0x10", SETTINGS_OK, 16}, {"010", SETTINGS_OK, 8}, {"-3 ", SETTINGS_OK, -3},
        {"5x", SETTINGS_ERR_BAD_VALUE, 0}, {"", SETTINGS_ERR_BAD_VALUE, 0}, {"x", SETTINGS_ERR_BAD_VALUE, 0},
        {"99999999999", SETTINGS_ERR_BAD_VALUE, 0},
    };
    for (const auto &c : ints) {
        SCOPED_TRACE(c.text);
        // Set anew for each row, so a result left by the row before cannot make a check pass.
        vr_int_t v = 0;
        EXPECT_EQ(settings_parse_int(c.text, &v), c.err);
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(v, c.value);
        }
    }
}

}  // namespace
