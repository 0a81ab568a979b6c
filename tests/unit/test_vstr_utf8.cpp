// Growable buffers and the UTF-8 helpers.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "objmodel_heap.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/vrprint.h"

namespace {

std::string str_of(const vstr_t &v) {
    return std::string(v.buf, v.len);
}

}  // namespace

// Character counting and validation work a machine word at a time: every
// length and alignment around the word size must agree with a byte-by-byte
// model.
TEST(Utf8, WordAtATimeMatchesByteModel) {
    const std::string chunks[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f", " "};
    uint32_t seed = 12345;
    for (int round = 0; round < 400; ++round) {
        std::string t;
        size_t n = (size_t)(round % 40);
        for (size_t k = 0; k < n; ++k) {
            seed = seed * 1103515245u + 12345u;
            t += chunks[(seed >> 16) % 6];
        }
        for (size_t off = 0; off < 3 && off <= t.size(); ++off) {
            const byte *d = (const byte *)t.data() + off;
            size_t len = t.size() - off;
            size_t model = 0;
            for (size_t k = 0; k < len; ++k) {
                model += (d[k] & 0xC0) != 0x80;
            }
            ASSERT_EQ(utf8_charlen(d, len), model) << round << " " << off;
            if (off == 0) {
                ASSERT_TRUE(utf8_check(d, len)) << round;
                if (len > 0) {
                    // A lone continuation byte or a truncated sequence anywhere is invalid.
                    std::string bad = t;
                    bad.insert((seed >> 8) % (bad.size() + 1), "\x80");
                    ASSERT_FALSE(utf8_check((const byte *)bad.data(), bad.size())) << round;
                    ASSERT_FALSE(utf8_check((const byte *)(t + "\xe2\x82").data(), len + 2)) << round;
                }
            }
        }
    }
}

TEST(Vstr, GrowthEditsAndFixedBuffers) {
    board_run([] {
        heap_session s(64 * 1024);
        vstr_t v;
        vstr_init(&v, 4);
        vstr_add_str(&v, "hello");
        // Growth: (len + n) rounded down to 8, plus 24.
        EXPECT_EQ(v.alloc, (5u & ~7u) + 24u);
        vstr_add_strn(&v, " world", 6);
        vstr_ins_byte(&v, 0, '>');
        vstr_ins_char(&v, 1, 0x00E9);  // two bytes in the middle
        EXPECT_EQ(str_of(v), ">\xc3\xa9hello world");
        vstr_cut_out_bytes(&v, 1, 2);
        vstr_cut_head_bytes(&v, 1);
        vstr_cut_tail_bytes(&v, 6);
        EXPECT_EQ(str_of(v), "hello");
        vstr_cut_tail_bytes(&v, 100);
        EXPECT_EQ(v.len, 0u);
        for (unichar c : {0x41u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
            vstr_add_char(&v, c);
        }
        EXPECT_EQ(str_of(v), "A\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf");
        EXPECT_TRUE(utf8_check((const byte *)v.buf, v.len));
        EXPECT_EQ(utf8_charlen((const byte *)v.buf, v.len), 6u);
        // Terminating grows by exactly one byte when the buffer is full.
        vstr_t t;
        vstr_init(&t, 3);
        vstr_add_strn(&t, "abc", 3);
        EXPECT_EQ(t.alloc, 3u);
        EXPECT_STREQ(vstr_null_terminated_str(&t), "abc");
        EXPECT_EQ(t.alloc, 4u);
        EXPECT_EQ(t.len, 3u);
        vstr_clear(&t);
        vstr_clear(&v);

        // Caller storage never grows: overflow is a bare RuntimeError and the
        // bytes after the storage stay untouched.
        char storage[8];
        memset(storage, 'Z', sizeof(storage));
        vstr_t f;
        vstr_init_fixed_buf(&f, 4, storage);
        vstr_add_strn(&f, "abcd", 4);
        vr_obj_t exc = catch_raise([&] { vstr_add_byte(&f, 'e'); });
        ASSERT_NE(exc, VR_OBJ_NULL);
        EXPECT_EQ(vr_obj_get_type(exc), &vr_type_RuntimeError);
        EXPECT_EQ(storage[4], 'Z');
        exc = catch_raise([&] { vstr_null_terminated_str(&f); });
        EXPECT_NE(exc, VR_OBJ_NULL);
        // A full fixed buffer whose owner counts dropped bytes in len (len
        // beyond alloc) still refuses appends instead of writing past it.
        f.len = 6;
        exc = catch_raise([&] { vstr_add_strn(&f, "xy", 2); });
        EXPECT_NE(exc, VR_OBJ_NULL);
        exc = catch_raise([&] { vstr_add_byte(&f, 'x'); });
        EXPECT_NE(exc, VR_OBJ_NULL);
        EXPECT_EQ(std::string(storage + 4, 4), "ZZZZ");
        f.len = 4;
        vstr_add_strn(&f, "", 0);  // nothing to add: no error on a full buffer
        vstr_clear(&f);  // leaves the caller's storage alone
        EXPECT_EQ(std::string(storage, 4), "abcd");

        vstr_t p;
        vr_print_t print;
        vstr_init_print(&p, 8, &print);
        vstr_printf(&p, "%d-%s", 42, "x");
        print.print_strn(print.data, "!", 1);
        EXPECT_EQ(str_of(p), "42-x!");
        vstr_clear(&p);
    });
}

TEST(Utf8, DecodingIndexingAndValidation) {
    const byte text[] = "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z";
    size_t len = sizeof(text) - 1;
    EXPECT_EQ(utf8_charlen(text, len), 5u);
    const byte *p = text;
    unichar expect[] = {'a', 0xE9, 0x65E5, 0x1F600, 'z'};
    for (unichar c : expect) {
        EXPECT_EQ(utf8_get_char(p), c);
        p = utf8_next_char(p);
    }
    EXPECT_EQ(p, text + len);
    EXPECT_EQ(utf8_ptr_to_index(text, text + 6), 3u);
    struct {
        const char *bytes;
        bool valid;
    } cases[] = {
        {"plain", true}, {"\xc3\xa9", true}, {"\xf4\x8f\xbf\xbf", true},
        {"\xc3", false},              // truncated
        {"\x80", false},              // stray continuation
        {"\xc0\xaf", false},          // overlong '/'
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xff", false}, {"a\xe6\x97", false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(utf8_check((const byte *)c.bytes, strlen(c.bytes)), c.valid) << c.bytes;
    }
}

TEST(Utf8, AsciiClassesOnly) {
    for (unichar c = 0; c < 0x200; ++c) {
        bool ascii = c < 128;
        EXPECT_EQ(unichar_isdigit(c), ascii && isdigit((int)c) != 0) << c;
        EXPECT_EQ(unichar_isalpha(c), ascii && isalpha((int)c) != 0) << c;
        EXPECT_EQ(unichar_isspace(c), ascii && isspace((int)c) != 0) << c;
        EXPECT_EQ(unichar_isupper(c), ascii && isupper((int)c) != 0) << c;
        EXPECT_EQ(unichar_islower(c), ascii && islower((int)c) != 0) << c;
        EXPECT_EQ(unichar_isxdigit(c), ascii && isxdigit((int)c) != 0) << c;
        EXPECT_EQ(unichar_isident(c), ascii && (isalnum((int)c) || c == '_')) << c;
        EXPECT_EQ(unichar_toupper(c), ascii ? (unichar)toupper((int)c) : c) << c;
        EXPECT_EQ(unichar_tolower(c), ascii ? (unichar)tolower((int)c) : c) << c;
    }
    EXPECT_EQ(unichar_xdigit_value('7'), 7u);
    EXPECT_EQ(unichar_xdigit_value('b'), 11u);
    EXPECT_EQ(unichar_xdigit_value('F'), 15u);
    EXPECT_GE(unichar_xdigit_value('g'), 16u);
}
