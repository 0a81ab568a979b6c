// UTF-8 walking and ASCII character classes. Classification is ASCII only: every
// byte or code point of 128 and above belongs to no class, so non-ASCII text is
// never mistaken for digits, letters or spaces.
#include "py/misc.h"

namespace {

enum : uint8_t {
    AT_PR = 0x01,  // printable
    AT_SP = 0x02,  // white space
    AT_DI = 0x04,  // decimal digit
    AT_AL = 0x08,  // letter
    AT_UP = 0x10,  // upper case
    AT_LO = 0x20,  // lower case
    AT_HX = 0x40,  // hex digit
};

constexpr uint8_t attr_of(unsigned c) {
    uint8_t a = 0;
    if (c >= 0x20 && c < 0x7F) {
        a |= AT_PR;
    }
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        a |= AT_SP;
    }
    if (c >= '0' && c <= '9') {
        a |= AT_DI | AT_HX;
    }
    if (c >= 'A' && c <= 'Z') {
        a |= AT_AL | AT_UP;
    }
    if (c >= 'a' && c <= 'z') {
        a |= AT_AL | AT_LO;
    }
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        a |= AT_HX;
    }
    return a;
}

struct attr_table_t {
    uint8_t a[128];
    constexpr attr_table_t() : a() {
        for (unsigned c = 0; c < 128; ++c) {
            a[c] = attr_of(c);
        }
    }
};
constexpr attr_table_t attr_table;

inline bool has_attr(unichar c, uint8_t mask) {
    return c < 128 && (attr_table.a[c] & mask) != 0;
}

}  // namespace

// Decodes the character starting at s. The data is valid UTF-8 (str objects are
// validated at creation), so the continuation bytes are not re-checked here.
unichar utf8_get_char(const byte *s) {
    unichar ord = *s++;
    if (!UTF8_IS_NONASCII(ord)) {
        return ord;
    }
    ord &= 0x7F;
    for (unichar mask = 0x40; ord & mask; mask >>= 1) {
        ord &= ~mask;
    }
    while (UTF8_IS_CONT(*s)) {
        ord = (ord << 6) | (*s++ & 0x3F);
    }
    return ord;
}

const byte *utf8_next_char(const byte *s) {
    ++s;
    while (UTF8_IS_CONT(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_ptr_to_index(const byte *s, const byte *ptr) {
    return ptr > s ? utf8_charlen(s, (size_t)(ptr - s)) : 0;
}

namespace {
using word_t = uintptr_t;
constexpr word_t ONES = ~word_t(0) / 0xFF;  // 0x01 in every byte
constexpr word_t HIGHS = ONES << 7;         // 0x80 in every byte

inline word_t load_word(const byte *p) {
    word_t w;
    memcpy(&w, p, sizeof(w));
    return w;
}
}  // namespace

// Characters are the bytes that are not continuation bytes (10xxxxxx); they
// are counted a word at a time (len(s) of every str comes here).
size_t utf8_charlen(const byte *str, size_t len) {
    size_t cont = 0;
    const byte *top = str + len;
    for (; str + sizeof(word_t) <= top; str += sizeof(word_t)) {
        word_t w = load_word(str);
        // Bit 7 of each byte whose top bits are 10, moved to bit 0 and summed
        // into the top byte by the multiplication (at most 8: no carries).
        word_t flags = (w & ~(w << 1) & HIGHS) >> 7;
        cont += (size_t)((flags * ONES) >> (8 * (sizeof(word_t) - 1)));
    }
    for (; str < top; ++str) {
        cont += UTF8_IS_CONT(*str);
    }
    return len - cont;
}

// Strict check: shortest-form encodings only, no surrogates, nothing above
// U+10FFFF, no truncated sequence at the end.
bool utf8_check(const byte *p, size_t len) {
    const byte *end = p + len;
    while (p < end) {
        // Runs of ASCII, the usual text, are passed over a word at a time.
        while (p + sizeof(word_t) <= end && (load_word(p) & HIGHS) == 0) {
            p += sizeof(word_t);
        }
        if (p >= end) {
            break;
        }
        byte c = *p++;
        if (c < 0x80) {
            continue;
        }
        size_t need;
        unichar cp;
        unichar min;
        if ((c & 0xE0) == 0xC0) {
            need = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if ((size_t)(end - p) < need) {
            return false;
        }
        for (size_t i = 0; i < need; ++i) {
            if (!UTF8_IS_CONT(p[i])) {
                return false;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        p += need;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

bool unichar_isspace(unichar c) { return has_attr(c, AT_SP); }
bool unichar_isalpha(unichar c) { return has_attr(c, AT_AL); }
bool unichar_isprint(unichar c) { return has_attr(c, AT_PR); }
bool unichar_isdigit(unichar c) { return has_attr(c, AT_DI); }
bool unichar_isxdigit(unichar c) { return has_attr(c, AT_HX); }
bool unichar_isident(unichar c) { return has_attr(c, AT_AL | AT_DI) || c == '_'; }
bool unichar_isalnum(unichar c) { return has_attr(c, AT_AL | AT_DI); }
bool unichar_isupper(unichar c) { return has_attr(c, AT_UP); }
bool unichar_islower(unichar c) { return has_attr(c, AT_LO); }

unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 0x20 : c;
}

unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 0x20 : c;
}

// Value of a hex digit; callers check unichar_isxdigit first. Any other
// character gives a value of 16 or more so that base checks reject it.
unsigned unichar_xdigit_value(unichar c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 16;
}
