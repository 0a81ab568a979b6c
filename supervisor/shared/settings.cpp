// The settings file reader.
#include "supervisor/shared/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/vrprint.h"
#include "supervisor/port.h"
#include "supervisor/shared/drive.h"

namespace {

// The whole file is read into port memory; larger files are read this far.
constexpr size_t SETTINGS_MAX_FILE = 16 * 1024;

// A cursor over text that need not be null-terminated. Bytes come back as 0 to 255, so a 0xFF byte
// in the file cannot be taken for the -1 that marks the end, and next() at the end stays there,
// which lets callers read on without checking bounds.
struct scanner_t {
    const char *p;
    const char *end;
    int peek() const { return p < end ? (uint8_t)*p : -1; }
    int next() { return p < end ? (uint8_t)*p++ : -1; }
};

bool is_ws(int c) { return c == ' ' || c == '\t'; }

// Past the end of a fixed buffer only the length grows. A length above alloc is how
// text_is_fixed_full later learns that the value did not fit.
void put_byte(vstr_t *v, char c) {
    if (v->fixed_buf && v->len >= v->alloc) {
        v->len += 1;  // counted, not stored
        return;
    }
    vstr_add_byte(v, (byte)c);
}

// Appends a code point as UTF-8, choosing one to four bytes by its size: 0x20AC becomes E2 82 AC.
// The caller has already limited cp to below 0x110000, which the four-byte form can hold.
void put_char(vstr_t *v, uint32_t cp) {
    char b[4];
    size_t n;
    if (cp < 0x80) {
        b[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        b[0] = (char)(0xC0 | (cp >> 6));
        b[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = (char)(0xE0 | (cp >> 12));
        b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        b[2] = (char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = (char)(0xF0 | (cp >> 18));
        b[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        b[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        b[3] = (char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    for (size_t i = 0; i < n; ++i) {
        put_byte(v, b[i]);
    }
}

// Consumes the line feed too, leaving the cursor at the start of the next line or at the end of
// the text.
void skip_line(scanner_t *s) {
    int c;
    while ((c = s->next()) != -1 && c != '\n') {
    }
}

// Starts just after the opening quote and appends the decoded text. A string must close on its own
// line. On an error, the part decoded so far stays in value.
settings_err_t read_basic_string(scanner_t *s, vstr_t *value) {
    for (;;) {
        int c = s->next();
        if (c == -1 || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            put_byte(value, (char)c);
            continue;
        }
        c = s->next();
        switch (c) {
            case -1:
                return SETTINGS_ERR_BAD_VALUE;
            case 'b':
                put_byte(value, '\b');
                break;
            case 'f':
                put_byte(value, '\f');
                break;
            case 'n':
                put_byte(value, '\n');
                break;
            case 'r':
                put_byte(value, '\r');
                break;
            case 't':
                put_byte(value, '\t');
                break;
            case 'v':
                put_byte(value, '\v');
                break;
            case 'u':
            case 'U': {
                int digits = c == 'u' ? 4 : 8;
                uint32_t cp = 0;
                for (int i = 0; i < digits; ++i) {
                    int h = s->next();
                    int d = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
                    if (d < 0) {
                        return SETTINGS_ERR_BAD_VALUE;
                    }
                    cp = cp << 4 | (uint32_t)d;
                }
                // Only the eight-digit form can get this high: \U00110000 is refused, while four
                // digits reach 0xFFFF at most. Eight hex digits exactly fill cp, so the shifts
                // lose nothing.
                if (cp >= 0x110000) {
                    return SETTINGS_ERR_UNICODE;
                }
                put_char(value, cp);
                break;
            }
            default:
                // Covers \" and \\, where the escaped character stands for itself.
                put_byte(value, (char)c);
                break;
        }
    }
    // Only white space and a comment may follow on the line.
    while (is_ws(s->peek())) {
        s->next();
    }
    int c = s->peek();
    if (c == -1 || c == '\n' || c == '#' || c == '\r') {
        // A carriage return is accepted only as part of the line ending, before a line feed or the
        // end of the text.
        if (c == '\r') {
            s->next();
            if (s->peek() != -1 && s->peek() != '\n') {
                return SETTINGS_ERR_BAD_VALUE;
            }
        }
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

// Takes everything up to a comment or the line's end, keeping inner blanks and dropping trailing
// ones: "a b  # note" yields "a b".
void read_raw(scanner_t *s, vstr_t *value) {
    size_t start = value->len;
    size_t keep = start;  // length without trailing spaces, tabs, CRs
    for (;;) {
        int c = s->peek();
        if (c == -1 || c == '\n' || c == '#') {
            break;
        }
        s->next();
        put_byte(value, (char)c);
        if (!(is_ws(c) || c == '\r')) {
            keep = value->len;
        }
    }
    // Cutting back the length also takes back blanks that were counted beyond a fixed buffer, so
    // trailing spaces alone do not make a value too long.
    value->len = keep;
}

// Strictly greater, because a value that fills the buffer exactly still fits.
bool text_is_fixed_full(const vstr_t *v) { return v->fixed_buf && v->len > v->alloc; }

// The file's text in port memory (the caller frees it), or null.
char *read_settings_file(size_t *len) {
    char *buf = (char *)port_malloc(SETTINGS_MAX_FILE, false);
    if (buf == nullptr) {
        return nullptr;
    }
    // No terminator is added, so the text is usable only together with its length. An empty file
    // gives a buffer with length 0, and the key is then reported as not found instead of the file
    // as unreadable.
    long n = supervisor_drive_read("/settings.toml", buf, SETTINGS_MAX_FILE);
    if (n < 0) {
        port_free(buf);
        return nullptr;
    }
    *len = (size_t)n;
    return buf;
}

// Callers leave out a missing file or key beforehand, since an absent setting is normal and gets
// no message.
void print_problem(const char *key, settings_err_t err) {
    vr_printf(&vr_plat_print, "%s: ", key);
    switch (err) {
        case SETTINGS_ERR_UNICODE:
            vr_printf(&vr_plat_print, "%S\n", VR_ERROR_TEXT("invalid Unicode escape"));
            break;
        case SETTINGS_ERR_LENGTH:
            vr_printf(&vr_plat_print, "%S\n", VR_ERROR_TEXT("value too long"));
            break;
        default:
            vr_printf(&vr_plat_print, "%S\n", VR_ERROR_TEXT("invalid value"));
            break;
    }
}

}  // namespace

// Each pass of the loop begins at the start of a line, and the first line with the key decides the
// result, even when its value is bad. The value is appended, so the vstr must be initialised by
// the caller.
settings_err_t settings_scan(const char *text, size_t len, const char *key, vstr_t *value, bool *quoted) {
    scanner_t s = {text, text + len};
    size_t key_len = strlen(key);
    *quoted = false;
    for (;;) {
        while (is_ws(s.peek()) || s.peek() == '\r') {
            s.next();
        }
        int c = s.peek();
        // A table header ends the top-level table, so keys below it are not seen.
        if (c == -1 || c == '[') {
            return SETTINGS_ERR_NOT_FOUND;
        }
        // Blank lines and comment lines also end up here, as they do not match the key.
        if ((size_t)(s.end - s.p) < key_len || memcmp(s.p, key, key_len) != 0) {
            skip_line(&s);
            continue;
        }
        s.p += key_len;
        while (is_ws(s.peek())) {
            s.next();
        }
        // Rejects longer keys that merely begin with the wanted one: looking for "AB" in "ABC = 1"
        // stops at "C".
        if (s.peek() != '=') {
            skip_line(&s);
            continue;
        }
        s.next();
        while (is_ws(s.peek())) {
            s.next();
        }
        c = s.peek();
        if (c == -1 || c == '\n' || c == '\r') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            s.next();
            *quoted = true;
            settings_err_t err = read_basic_string(&s, value);
            if (err != SETTINGS_OK) {
                return err;
            }
        } else {
            read_raw(&s, value);
        }
        // Checked after the whole value has been read, so a syntax error in a quoted string takes
        // precedence over its length.
        return text_is_fixed_full(value) ? SETTINGS_ERR_LENGTH : SETTINGS_OK;
    }
}

settings_err_t settings_get_vstr(const char *key, vstr_t *value, bool *quoted) {
    size_t len = 0;
    char *text = read_settings_file(&len);
    if (text == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t err = settings_scan(text, len, key, value, quoted);
    port_free(text);
    return err;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *value) {
    bool quoted;
    return settings_get_vstr(key, value, &quoted);
}

// Leaves buf terminated whatever the outcome, except for size 0, where nothing is written. quoted
// is set only once the file has been read, so callers that look at it set it to false first.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t size, bool *quoted) {
    if (size == 0) {
        return SETTINGS_ERR_LENGTH;
    }
    vstr_t v;
    vstr_init_fixed_buf(&v, size - 1, buf);
    settings_err_t err = settings_get_vstr(key, &v, quoted);
    // v.len may exceed the buffer because overflow is counted. With size 16 and a value of 20
    // bytes, the terminator goes to buf[15] and the result is SETTINGS_ERR_LENGTH.
    buf[v.len < size ? v.len : size - 1] = '\0';
    return err;
}

settings_err_t settings_get_str(const char *key, char *buf, size_t size) {
    bool quoted = false;
    settings_err_t err = settings_get_buf_terminated(key, buf, size, &quoted);
    // A raw value such as 5 is not a string here; it is reported as invalid, though its text is
    // already in buf.
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    if (err != SETTINGS_OK && err != SETTINGS_ERR_OPEN && err != SETTINGS_ERR_NOT_FOUND) {
        print_problem(key, err);
    }
    return err;
}

// Accepts one integer with blanks around it and leaves value alone on failure. Base 0 lets the
// prefix choose the base: 0x10 is 16 and 010 is 8.
settings_err_t settings_parse_int(const char *text, vr_int_t *value) {
    const char *p = text;
    while (is_ws(*p)) {
        ++p;
    }
    if (*p == '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would otherwise count against this value.
    errno = 0;
    char *end = nullptr;
    long v = strtol(p, &end, 0);
    // The explicit limits matter where long has 64 bits: 3000000000 then converts without an error
    // but exceeds 32 bits.
    if (end == p || errno != 0 || v > INT32_MAX || v < INT32_MIN) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    while (is_ws(*end)) {
        ++end;
    }
    if (*end != '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = (vr_int_t)v;
    return SETTINGS_OK;
}

settings_err_t settings_get_int(const char *key, vr_int_t *value) {
    // Room for 15 characters, enough for -2147483648 with its 11; longer text fails as too long
    // before any parsing.
    char buf[16];
    bool quoted = false;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (err == SETTINGS_OK) {
        err = quoted ? SETTINGS_ERR_BAD_VALUE : settings_parse_int(buf, value);
    }
    if (err != SETTINGS_OK && err != SETTINGS_ERR_OPEN && err != SETTINGS_ERR_NOT_FOUND) {
        print_problem(key, err);
    }
    return err;
}

static bool parse_float_text(const char *buf, vr_obj_t *out) {
    const char *p = buf;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    // Handled after the sign is split off, so "-inf" works as well.
    if (strcmp(p, "inf") == 0 || strcmp(p, "nan") == 0) {
        vr_float_t f = p[0] == 'i' ? __builtin_inff() : __builtin_nanf("");
        *out = vr_obj_new_float(neg ? -f : f);
        return true;
    }
    if (*p == '\0') {
        return false;
    }
    // The interpreter's own float parser; it must consume the whole text.
    nlr_buf_t nlr;
    // The parser raises on bad text, and the raise comes back here as a nonzero result, turning
    // the exception into a plain false. On success the handler must be popped before returning.
    if (nlr_push(&nlr) == 0) {
        vr_obj_t f = vr_parse_num_float(buf, strlen(buf), false, nullptr);
        nlr_pop();
        *out = f;
        return true;
    }
    return false;
}

// Picks the type from the text: quoted gives a string, then bool, integer and float are tried in
// that order. Errors are returned without a printed message. The vstr can grow, so long strings
// are not cut.
settings_err_t settings_get_obj(const char *key, vr_obj_t *value) {
    vstr_t v;
    vstr_init(&v, 16);
    bool quoted = false;
    settings_err_t err = settings_get_vstr(key, &v, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&v);
        return err;
    }
    const char *text = vstr_null_terminated_str(&v);
    if (quoted) {
        *value = vr_obj_new_str(v.buf, v.len);
    } else if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
        *value = VR_OBJ_NEW_BOOL(text[0] == 't');
    } else {
        vr_int_t i;
        // Integers outside 32 bits fail here and go on to the float parser, so 3000000000 comes
        // back as a float. Raw text of 48 characters or more is refused without trying.
        if (v.len < 16 && settings_parse_int(text, &i) == SETTINGS_OK) {
            *value = vr_obj_new_int(i);
        } else if (v.len >= 48 || !parse_float_text(text, value)) {
            err = SETTINGS_ERR_BAD_VALUE;
        }
    }
    vstr_clear(&v);
    return err;
}
