// Compressed message texts: every generated message expands to its text, and
// the decoder handles escapes, nested dictionary entries and bad streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/misc.h"
#include "py/qstr.h"
#include "supervisor/shared/translate/compression.h"
#include "supervisor/shared/translate/translate.h"

namespace {

std::string expand(const compressed_string *c) {
    std::vector<char> buf(decompress_length(c));
    return decompress(c, buf.data());
}

TEST(Translate, EveryGeneratedMessageRoundTrips) {
    for (unsigned i = 0; i < vr_msg_count; ++i) {
        const compressed_string *c = reinterpret_cast<const compressed_string *>(&vr_msg_blob[vr_msg_offsets[i]]);
        ASSERT_EQ(decompress_length(c), strlen(vr_msg_texts[i]) + 1) << vr_msg_texts[i];
        ASSERT_EQ(expand(c), vr_msg_texts[i]);
    }
}

// Texts handed through a macro that forwards its parameter are collected too.
#define TEST_FORWARDED_MESSAGE(kind, text) ((void)(kind), VR_ERROR_TEXT(text))

TEST(Translate, MacroFindsItsTextAtCompileTime) {
    const struct {
        vr_rom_error_text_t msg;
        const char *text;
    } cases[] = {
        {VR_ERROR_TEXT(""), ""},
        {VR_ERROR_TEXT("pystack exhausted"), "pystack exhausted"},
        {VR_ERROR_TEXT("tab\tquote\" back\\slash"), "tab\tquote\" back\\slash"},
        {VR_ERROR_TEXT("split " "literal"), "split literal"},
        {VR_ERROR_TEXT("Latin-1 \xc3\xa9t\xc3\xa9"), "Latin-1 \xc3\xa9t\xc3\xa9"},
        {TEST_FORWARDED_MESSAGE(1, "through a forwarding macro, with a comma"),
            "through a forwarding macro, with a comma"},
    };
    for (auto c : cases) {
        EXPECT_EQ(expand(c.msg), c.text);
    }
    EXPECT_EQ(VR_ERROR_TEXT("pystack exhausted"), VR_ERROR_TEXT("pystack exhausted"));
    EXPECT_EQ(VR_ERROR_TEXT("")->data, 0);
}

// Hand-made tables: four 2-bit codes 00 'a', 01 escape, 10 entry 0 ("xy"),
// 11 entry 1 (entry 0 followed by 'z').
const uint8_t t_lengths[] = {0, 4};
const uint8_t t_values[] = {'a', TRANSLATE_QSTR_ESCAPE, 128, 129};
const uint8_t t_words[] = {'x', 'y', 128, 'z'};
const uint8_t t_wlencount[] = {2};
const translate_tables_t tables = {t_lengths, 2, t_values, 4, t_words, t_wlencount, 1};

struct bit_writer {
    std::vector<uint8_t> bytes;
    size_t nbits = 0;
    void put(unsigned value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            if (nbits % 8 == 0) {
                bytes.push_back(0);
            }
            if ((value >> (width - 1 - i)) & 1) {
                bytes.back() |= (uint8_t)(0x80 >> (nbits % 8));
            }
            ++nbits;
        }
    }
};

std::string expand_with(const translate_tables_t *t, uint8_t data, const std::vector<uint8_t> &tail) {
    // Padding: the decoder trusts the stated length to match the stream.
    std::vector<uint8_t> rec(1 + tail.size() + 8);
    rec[0] = data;
    std::copy(tail.begin(), tail.end(), rec.begin() + 1);
    std::vector<char> out(data + 1, '#');
    const compressed_string *c = reinterpret_cast<const compressed_string *>(rec.data());
    std::string s = translate_decompress_with(t, c, out.data());
    EXPECT_LE(s.size(), (size_t)data);
    return s;
}

TEST(Translate, HandMadeStreams) {
    {
        // 'a', entry 1 (expands entry 0 inside it), 'a'.
        bit_writer w;
        w.put(0b00, 2);
        w.put(0b11, 2);
        w.put(0b00, 2);
        EXPECT_EQ(expand_with(&tables, 5, w.bytes), "axyza");
    }
    {
        // One escape: exactly the text of the interned string.
        bit_writer w;
        w.put(0b01, 2);
        w.put(VR_QSTR___init__ - 1, TRANSLATE_QSTR_BITS);
        EXPECT_EQ(expand_with(&tables, 8, w.bytes), "__init__");
    }
    // Length 0 reads no bits at all.
    EXPECT_EQ(expand_with(&tables, 0, {}), "");
    {
        // Expansion stops at the stated length even inside an entry.
        bit_writer w;
        w.put(0b11, 2);
        EXPECT_EQ(expand_with(&tables, 2, w.bytes), "xy");
    }
}

TEST(Translate, MalformedInputEndsTheTextSafely) {
    // Only the code 00 exists: any other code ends the text.
    const uint8_t one_len[] = {0, 1};
    const uint8_t one_val[] = {'a'};
    const translate_tables_t sparse = {one_len, 2, one_val, 1, t_words, t_wlencount, 1};
    EXPECT_EQ(expand_with(&sparse, 10, {0x3F}), "a");
    // An escape naming an id beyond the built-in strings ends it too.
    bit_writer w;
    w.put(0b01, 2);
    w.put(0x7FF, TRANSLATE_QSTR_BITS);
    EXPECT_EQ(expand_with(&tables, 10, w.bytes), "");
    // An entry that names itself is cut off instead of recursing forever.
    const uint8_t loop_words[] = {128, 'q'};
    const uint8_t loop_count[] = {1};
    const uint8_t loop_val[] = {128, 'a', 'b', 'c'};
    const translate_tables_t looping = {t_lengths, 2, loop_val, 4, loop_words, loop_count, 1};
    std::string s = expand_with(&looping, 40, {0x00});
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.find_first_not_of('q'), std::string::npos);
}

}  // namespace
