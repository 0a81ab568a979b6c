// Print streams and the formatted printer used for messages, repr and tracebacks.
#include <cstdarg>

#include "py/vrprint.h"
#include "py/vrhal.h"
#include "py/runtime.h"
#include "py/objint.h"
#include "py/formatfloat.h"

namespace {

// The data argument is ignored because there is one console, which is why vr_plat_print can carry
// a null data pointer.
void plat_print_strn(void *, const char *str, size_t len) {
    vr_hal_stdout_tx_strn(str, len);
}

// The printers work out their return values themselves, not from the stream, so printing to
// vr_null_print measures a text without showing it.
void null_print_strn(void *, const char *, size_t) {
}

constexpr char pad_spaces[] = "                ";
constexpr char pad_zeros[] = "0000000000000000";
constexpr int PAD_CHUNK = 16;

// Pads with n copies of c in chunks of at most 16, so a padding of 40 takes three stream calls
// (16, 16 and 8). A zero or negative n prints nothing, which lets vr_print_strn call this for both
// sides without testing them.
void print_repeat(const vr_print_t *print, char c, int n) {
    const char *chunk = c == ' ' ? pad_spaces : c == '0' ? pad_zeros : nullptr;
    char local[PAD_CHUNK];
    // Spaces and zeros come from the constant strings above; another fill character needs a chunk
    // built on the stack.
    if (chunk == nullptr) {
        memset(local, c, sizeof(local));
        chunk = local;
    }
    while (n > 0) {
        int k = n < PAD_CHUNK ? n : PAD_CHUNK;
        print->print_strn(print->data, chunk, (size_t)k);
        n -= k;
    }
}

// Zero padding of grouped digits continues the grouping to the left: str is the
// digit text (leftmost group first); returns the number of characters printed.
int print_grouped_zero_pad(const vr_print_t *print, const char *str, size_t len, char sep, int pad) {
    // The first group is the run before the first separator, or the whole text if it has none. A
    // sign in str would be counted as a digit here, so callers print it beforehand.
    int group = sep == ',' ? 3 : 4;
    int left = 0;
    while ((size_t)left < len && str[left] != sep) {
        ++left;
    }
    // Counting from the digits leftwards, every (group + 1)-th padding
    // character is a separator. Padding never begins with a separator: a
    // leading '0' is added instead.
    char buf[PAD_CHUNK * 4];
    int total = 0;
    int n = pad;
    // Position left + pad - 1 is the leftmost padding character. For "234,567" in width 8, left is
    // 3 and pad is 1, so 3 % 4 equals the group size and that character would be a comma. One more
    // character is added, giving "0,234,567", which is one wider than asked.
    if (pad > 0 && (left + pad - 1) % (group + 1) == group) {
        n = pad + 1;
    }
    // Emit from the left: character k (0-based from the left) is position n-1-k
    // from the right.
    int k = 0;
    // k runs on across chunks while m restarts, so the grouping stays in step when the padding is
    // longer than buf.
    while (k < n) {
        int m = 0;
        for (; m < (int)sizeof(buf) && k < n; ++m, ++k) {
            int from_right = n - 1 - k;  // 0 is next to the digits
            // p counts places within a group plus its separator, continuing from the digits
            // already in the first group. With left 3 and group 3, from_right 0 gives 3, a
            // separator, and from_right 1 gives 0, a zero.
            int p = (left + from_right) % (group + 1);
            buf[m] = p == group ? sep : '0';
        }
        print->print_strn(print->data, buf, (size_t)m);
        total += m;
    }
    return total;
}

}  // namespace

// The extern declarations in py/vrprint.h give these two const objects external linkage; without
// them a const at namespace scope would be private to this file.
const vr_print_t vr_plat_print = {nullptr, plat_print_strn};
const vr_print_t vr_null_print = {nullptr, null_print_strn};

// An empty string makes no stream call at all, but the result is still the length, 0.
int vr_print_str(const vr_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// Pads str to width and returns the number of characters printed. The text is never cut: one that
// is as long as the width or longer goes out whole. This is the common end point of the string,
// integer and float printers, which deal with signs and prefixes before calling it.
int vr_print_strn(const vr_print_t *print, const char *str, size_t len, int flags, char fill, int width) {
    int pad = width - (int)len;
    // The second test compares the full size_t length, so a length too large for int cannot pass
    // as a small or negative one. A negative width already makes pad negative and means no
    // padding.
    if (pad <= 0 || len > (size_t)width) {
        if (len) {
            print->print_strn(print->data, str, len);
        }
        return (int)len;
    }
    // A fill of 0 means the caller has no preference and stands for a space.
    if (fill == 0) {
        fill = ' ';
    }
    // The separator character is stored in the flag word itself, above the single-bit flags; 0
    // means the digits are not grouped.
    char sep = (char)(flags >> VR_PRINT_SEPARATOR_SHIFT);
    int total = (int)len;
    // Grouped zero padding applies to right-aligned text only. Its return value is added rather
    // than pad, because it may print one character more than was asked.
    if (fill == '0' && sep != 0 && !(flags & (VR_PRINT_LEFT | VR_PRINT_CENTER))) {
        total += print_grouped_zero_pad(print, str, len, sep, pad);
        print->print_strn(print->data, str, len);
        return total;
    }
    int left_pad = 0;
    int right_pad = 0;
    if (flags & VR_PRINT_CENTER) {
        // An odd padding puts the extra character on the right: a pad of 5 becomes 2 on the left
        // and 3 on the right.
        left_pad = pad / 2;
        right_pad = pad - left_pad;
    } else if (flags & VR_PRINT_LEFT) {
        right_pad = pad;
    } else {
        left_pad = pad;
    }
    print_repeat(print, fill, left_pad);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    print_repeat(print, fill, right_pad);
    return total + pad;
}

// Machine integers (vr_printf's %d, %u, %x, %p); x is the magnitude.
int vr_print_int(const vr_print_t *print, vr_uint_t x, int sgn, int base, int base_char, int flags, char fill, int width) {
    bool neg = sgn && (vr_int_t)x < 0;
    // Widening to 64 bits before negating keeps the most negative value exact: 0x80000000 becomes
    // the magnitude 2147483648, which a 32-bit signed integer cannot hold.
    uint64_t mag = neg ? (uint64_t)(-(int64_t)(vr_int_t)x) : (uint64_t)x;
    return vr_print_uint64(print, mag, neg, base, base_char, flags, fill, width);
}

int vr_print_uint64(const vr_print_t *print, uint64_t x, bool neg, int base, int base_char, int flags, char fill, int width) {
    // Digits are written backwards from the end of buf. The largest 64-bit value takes 22 digits
    // in base 8, which with a sign is 23 of the 24 bytes. Base 2 can need 64 digits, so it must
    // not be used here for arbitrary values.
    char buf[24];
    char *b = buf + sizeof(buf);
    if (x == 0) {
        *--b = '0';
    } else {
        while (x != 0) {
            unsigned d = (unsigned)(x % (unsigned)base);
            x /= (unsigned)base;
            *--b = (char)(d < 10 ? '0' + d : base_char + d - 10);
        }
    }
    char sign = 0;
    if (neg) {
        sign = '-';
    } else if (flags & VR_PRINT_PLUS_SIGN) {
        sign = '+';
    } else if (flags & VR_PRINT_SPACE_SIGN) {
        sign = ' ';
    }
    int len = 0;
    if (sign) {
        // With zero fill the sign must go out before the padding, and it uses up one column: -42
        // in width 6 prints "-" and then "42" padded to 5, giving "-00042". With any other fill
        // the sign joins the digits, so the padding falls outside it.
        if (fill == '0') {
            print->print_strn(print->data, &sign, 1);
            len = 1;
            if (width > 0) {
                --width;
            }
        } else {
            *--b = sign;
        }
    }
    return len + vr_print_strn(print, b, (size_t)(buf + sizeof(buf) - b), flags, fill, width);
}

namespace {
// The divisions by a constant base compile to multiplications and shifts.
template <unsigned BASE>
char *uint_digits_in(char *p, vr_uint_t mag, char base_char, char sep) {
    constexpr unsigned group = BASE == 10 ? 3 : 4;
    unsigned in_group = 0;
    // The loop body runs at least once, so a magnitude of 0 still gives the digit "0".
    do {
        // The separator is written only when another digit is about to follow, so the text never
        // starts with one: 123456 in base 10 gives "123,456".
        if (sep && in_group == group) {
            *--p = sep;
            in_group = 0;
        }
        unsigned d = (unsigned)(mag % BASE);
        mag /= BASE;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        ++in_group;
    } while (mag != 0);
    return p;
}
}  // namespace

// "00" to "99": decimal digits two at a time.
constexpr struct digit_pairs_t {
    // The pair for n starts at index 2 * n, so 42 is found at d[84] and d[85]. There is no
    // terminating NUL; readers take exactly two characters.
    char d[200];
    constexpr digit_pairs_t() : d() {
        for (int i = 0; i < 100; ++i) {
            d[2 * i] = (char)('0' + i / 10);
            d[2 * i + 1] = (char)('0' + i % 10);
        }
    }
} digit_pairs;

char *vr_uint_digits(char *end, vr_uint_t mag, int base, char base_char, char sep) {
    // For 32-bit words this is 32 * 5 / 4 + 1 = 41, which covers 32 binary digits and their 7
    // separators. A wider vr_uint_t would fail to compile here instead of overrunning the callers'
    // buffers.
    static_assert(sizeof(vr_uint_t) * 8 * 5 / 4 + 1 <= VR_SMALL_INT_DIGITS_MAX, "room for grouped binary digits");
    // Plain decimal takes two digits for each division: 12345 gives "45", then "23", and the
    // remaining 1 is written as a single digit so that no leading zero appears.
    if (base == 10 && sep == 0) {
        char *p = end;
        while (mag >= 100) {
            unsigned r = (unsigned)(mag % 100);
            mag /= 100;
            p -= 2;
            p[0] = digit_pairs.d[2 * r];
            p[1] = digit_pairs.d[2 * r + 1];
        }
        if (mag >= 10) {
            p -= 2;
            p[0] = digit_pairs.d[2 * mag];
            p[1] = digit_pairs.d[2 * mag + 1];
        } else {
            *--p = (char)('0' + mag);
        }
        return p;
    }
    switch (base) {
        case 2: return uint_digits_in<2>(end, mag, base_char, sep);
        case 8: return uint_digits_in<8>(end, mag, base_char, sep);
        case 16: return uint_digits_in<16>(end, mag, base_char, sep);
        // A base other than 2, 8 or 16 is written as decimal.
        default: return uint_digits_in<10>(end, mag, base_char, sep);
    }
}

// Builds the sign and prefix in head and the digits in str, then joins them with padding. Keeping
// the two apart lets zero padding go between them. Returns the number of characters printed.
int vr_print_vr_int(const vr_print_t *print, vr_obj_t x, int base, int base_char, int flags, char fill, int width, int prec) {
    if (!vr_obj_is_int(x)) {
        x = vr_obj_new_int(vr_obj_get_int(x));
    }
    if (base != 2 && base != 8 && base != 10 && base != 16) {
        base = 10;
    }
    // The precision is a minimum digit count (as in Python's '%.3d'); zero
    // padding then fills what is left of the width.
    char head[8];
    int head_len = 0;
    bool neg = vr_obj_int_sign(x) < 0;
    if (neg) {
        head[head_len++] = '-';
    } else if (flags & VR_PRINT_PLUS_SIGN) {
        head[head_len++] = '+';
    } else if (flags & VR_PRINT_SPACE_SIGN) {
        head[head_len++] = ' ';
    }
    if (flags & VR_PRINT_BASE_PREFIX) {
        if (base == 2) {
            head[head_len++] = '0';
            // base_char is 'a' or 'A', so the prefix letter follows the case of the hex digits:
            // 'A' + 'b' - 'a' is 'B'.
            head[head_len++] = (char)(base_char + 'b' - 'a');
        } else if (base == 16) {
            head[head_len++] = '0';
            head[head_len++] = (char)(base_char + 'x' - 'a');
        } else if (base == 8) {
            head[head_len++] = '0';
            // Without this flag an octal prefix is a bare "0"; with it, "0o".
            if (flags & VR_PRINT_OCTAL_LETTER) {
                head[head_len++] = (char)(base_char + 'o' - 'a');
            }
        }
    }
    char sep = (char)(flags >> VR_PRINT_SEPARATOR_SHIFT);
    char stack_buf[VR_SMALL_INT_DIGITS_MAX];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *str;
    if (VR_OBJ_IS_SMALL_INT(x)) {
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(x);
        char *end = stack_buf + sizeof(stack_buf);
        // Negating in unsigned arithmetic is defined for every value, including the most negative
        // one, where -v could overflow.
        str = vr_uint_digits(end, v < 0 ? 0u - (vr_uint_t)v : (vr_uint_t)v, base, (char)base_char, sep);
        fmt_size = (size_t)(end - str);
    } else {
        // This call may replace buf with a heap block when the stack buffer is too small. str
        // points into the text and may be moved on, so the release at the end goes by buf, not by
        // str.
        str = vr_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, nullptr, (char)base_char, sep);
        // The sign is already in head, so the one in the formatted text is dropped to avoid
        // printing it twice.
        if (*str == '-') {
            ++str;
            --fmt_size;
        }
    }
    int len = 0;
    vstr_t zeros;
    bool have_zeros = false;
    // There is always at least one digit, so a precision of 1 or less changes nothing. With
    // precision 3, the digit 7 becomes "007".
    if (prec > 1 && (size_t)prec > fmt_size) {
        // Leading zeros up to the precision, then the digits, as one text.
        vstr_init(&zeros, (size_t)prec + 1);
        have_zeros = true;
        memset(vstr_add_len(&zeros, (size_t)prec - fmt_size), '0', (size_t)prec - fmt_size);
        vstr_add_strn(&zeros, str, fmt_size);
        // From here str points into zeros, which therefore has to stay alive until the text has
        // been printed.
        str = zeros.buf;
        fmt_size = zeros.len;
    }
    // The head goes out first and its columns come off the width: 255 in base 16 with a prefix and
    // width 8 prints "0x" and then "0000ff". The flags still carry the separator, so grouped
    // digits get grouped zeros.
    if (fill == '0' && !(flags & (VR_PRINT_LEFT | VR_PRINT_CENTER))) {
        if (head_len) {
            print->print_strn(print->data, head, (size_t)head_len);
        }
        len = head_len + vr_print_strn(print, str, fmt_size, flags, '0', width - head_len);
    } else {
        // Sign, prefix and digits are padded together; the usual short text
        // is put together on the C stack rather than in a heap block.
        int pad_flags = flags & ~(0x7F << VR_PRINT_SEPARATOR_SHIFT);
        char small[48];
        if ((size_t)head_len + fmt_size <= sizeof(small)) {
            memcpy(small, head, (size_t)head_len);
            memcpy(small + head_len, str, fmt_size);
            len = vr_print_strn(print, small, (size_t)head_len + fmt_size, pad_flags, fill, width);
        } else {
            vstr_t all;
            vstr_init(&all, (size_t)head_len + fmt_size + 1);
            vstr_add_strn(&all, head, (size_t)head_len);
            vstr_add_strn(&all, str, fmt_size);
            len = vr_print_strn(print, all.buf, all.len, pad_flags, fill, width);
            vstr_clear(&all);
        }
    }
    if (have_zeros) {
        vstr_clear(&zeros);
    }
    if (buf != stack_buf) {
        m_free(buf);
    }
    return len;
}

int vr_print_float(const vr_print_t *print, vr_float_t f, char fmt, int flags, char fill, int width, int prec) {
    char stack_buf[33];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    // A large precision needs room for every requested digit (the digits past the
    // float's precision are zeros) plus the integer part of the largest float.
    if (prec > 0 && (size_t)prec + 48 > buf_size) {
        buf_size = (size_t)prec + 48;
        buf = (char *)m_malloc_without_collect(buf_size);
    }
    char sign = 0;
    if (flags & VR_PRINT_PLUS_SIGN) {
        sign = '+';
    } else if (flags & VR_PRINT_SPACE_SIGN) {
        sign = ' ';
    }
    // Three bytes are held back for the ".0" and "%" that may be appended below.
    int len = vr_format_float(f, buf, buf_size - 3, fmt, prec, sign);
    if (len < 0) {
        len = 0;
    }
    char *s = buf;
    // Makes the text read as a float: "1" becomes "1.0". Text with an exponent is left alone, and
    // the test for 'n' leaves out both "inf" and "nan".
    if ((flags & VR_PRINT_FORCE_POINT) && strchr(buf, '.') == nullptr && strchr(buf, 'e') == nullptr &&
        strchr(buf, 'E') == nullptr && strchr(buf, 'n') == nullptr && strchr(buf, 'N') == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
        buf[len] = '\0';
    }
    if (flags & VR_PRINT_PERCENT) {
        buf[len++] = '%';
        buf[len] = '\0';
    }
    int out = 0;
    // As with integers, zeros belong after the sign: -1.5 in width 6 prints "-" and then "001.5".
    if (fill == '0' && !(flags & (VR_PRINT_LEFT | VR_PRINT_CENTER)) && (*s == '-' || *s == '+' || *s == ' ')) {
        print->print_strn(print->data, s, 1);
        ++s;
        --len;
        --width;
        out = 1;
    }
    out += vr_print_strn(print, s, (size_t)len, flags, fill, width);
    if (buf != stack_buf) {
        m_free(buf);
    }
    return out;
}

int vr_printf(const vr_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = vr_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

// Handles a subset of C's printf plus the project's own %b, %q, %S and %P, and returns the number
// of characters printed. The arguments are consumed from args, so after the call the caller may
// only pass it to va_end.
int vr_vprintf(const vr_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        {
            const char *f = fmt;
            // Literal text up to the next '%' is sent as one piece rather than character by
            // character.
            while (*f != '\0' && *f != '%') {
                ++f;
            }
            if (f > fmt) {
                print->print_strn(print->data, fmt, (size_t)(f - fmt));
                chrs += (int)(f - fmt);
                fmt = f;
            }
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt;  // the '%'

        int flags = 0;
        char fill = ' ';
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= VR_PRINT_LEFT;
            } else if (*fmt == '+') {
                flags |= VR_PRINT_PLUS_SIGN;
            } else if (*fmt == ' ') {
                flags |= VR_PRINT_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= VR_PRINT_ZERO_PAD;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        // The width must be written as digits in the format; a '*' is accepted only for the
        // precision.
        for (; '0' <= *fmt && *fmt <= '9'; ++fmt) {
            width = width * 10 + (*fmt - '0');
        }
        // -1 means that no precision was given. A '.' without digits gives 0, which cuts a string
        // to nothing.
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                for (; '0' <= *fmt && *fmt <= '9'; ++fmt) {
                    prec = prec * 10 + (*fmt - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        int longs = 0;
        while (*fmt == 'l') {
            ++longs;
            ++fmt;
        }
        // A format that ends inside a directive stops here and prints nothing for it.
        if (*fmt == '\0') {
            break;
        }
        switch (*fmt) {
            case 'b': {
                // Small types such as bool and char are promoted to int when passed through "...",
                // so they must be fetched as int.
                bool b = va_arg(args, int) != 0;
                chrs += vr_print_strn(print, b ? "true" : "false", b ? 4 : 5, flags, fill, width);
                break;
            }
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += vr_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                // The length comes from qstr_data instead of a search for a NUL; a precision can
                // only shorten it.
                const char *s = (const char *)qstr_data(q, &len);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += vr_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S': {
                const compressed_string *cs = va_arg(args, const compressed_string *);
                // A message expands to at most 255 bytes plus its NUL.
                char buf[257];
                size_t need = decompress_length(cs);
                const char *s = "";
                size_t len = 0;
                // A message too long for buf is not decompressed and is printed as empty text,
                // still padded to the width.
                if (need <= sizeof(buf)) {
                    s = decompress(cs, buf);
                    len = strlen(s);
                }
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += vr_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    s = "(null)";
                }
                // The length is measured before the precision is applied, so the string must be
                // NUL-terminated even when only its first characters are wanted.
                size_t len = strlen(s);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += vr_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'd':
            case 'u':
            case 'x':
            case 'X': {
                int base = *fmt == 'x' || *fmt == 'X' ? 16 : 10;
                int base_char = *fmt == 'X' ? 'A' : 'a';
                bool is_signed = *fmt == 'd';
                uint64_t v;
                bool neg = false;
                // The number of 'l's must match the argument's real type, because it decides how
                // much va_arg takes; a mismatch also spoils the arguments that follow.
                if (longs >= 2) {
                    long long t = va_arg(args, long long);
                    neg = is_signed && t < 0;
                    v = neg ? 0 - (uint64_t)t : (uint64_t)t;
                } else if (longs == 1) {
                    long t = va_arg(args, long);
                    neg = is_signed && t < 0;
                    v = neg ? 0 - (uint64_t)(int64_t)t : (uint64_t)(unsigned long)t;
                } else {
                    int t = va_arg(args, int);
                    neg = is_signed && t < 0;
                    // Going through unsigned first stops sign extension: an int of -1 printed with
                    // %u gives 4294967295, not the 64-bit maximum. The negative case subtracts in
                    // unsigned arithmetic, so the smallest int is exact as well.
                    v = neg ? 0 - (uint64_t)(int64_t)t : (uint64_t)(unsigned)t;
                }
                chrs += vr_print_uint64(print, v, neg, base, base_char, flags, fill, width);
                break;
            }
            case 'p':
            case 'P': {
                uintptr_t p = (uintptr_t)va_arg(args, void *);
                // The "0x" is printed outside the field, so the width counts only the digits:
                // 0x2000 with %08p prints "0x00002000".
                chrs += vr_print_strn(print, "0x", 2, 0, ' ', 0);
                chrs += vr_print_uint64(print, p, false, 16, *fmt == 'P' ? 'A' : 'a', flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // A float is passed through "..." as a double, so it is fetched as one and
                // narrowed again.
                double d = va_arg(args, double);
                chrs += vr_print_float(print, (vr_float_t)d, *fmt, flags, fill, width, prec);
                break;
            }
            case '%':
                print->print_strn(print->data, "%", 1);
                ++chrs;
                break;
            default:
                // Internal formats only: an unknown directive is a programming error.
                assert(!"bad vr_printf directive");
                // With assertions off, the directive's letter is printed as it stands and no
                // argument is consumed.
                print->print_strn(print->data, fmt, 1);
                ++chrs;
                break;
        }
        ++fmt;
    }
    return chrs;
}

// Expands the format on the stack and hands it to vr_vprintf. A format that does not fit in buf
// prints nothing and returns 0, leaving args unread.
int vr_vcprintf(const vr_print_t *print, const compressed_string *compressed_fmt, va_list args) {
    char buf[257];
    size_t need = decompress_length(compressed_fmt);
    if (need > sizeof(buf)) {
        return 0;
    }
    return vr_vprintf(print, decompress(compressed_fmt, buf), args);
}

int vr_cprintf(const vr_print_t *print, const compressed_string *compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int ret = vr_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return ret;
}
