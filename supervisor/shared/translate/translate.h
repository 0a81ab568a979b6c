// Message texts. VR_ERROR_TEXT("text") yields the vr_rom_error_text_t of a message.
//
// The build collects every VR_ERROR_TEXT text of the sources (tools/gen_messages.py)
// and stores it Huffman-coded. Texts are string literals written in the macro call,
// or given to a function-like macro that passes its parameter to VR_ERROR_TEXT.
// The macro finds the text's index in the generated list at compile time, so a
// text that the build did not collect fails to compile rather than fall back to
// anything. The macro is usable in any function body; the result is a constant
// address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "genhdr/messages.generated.h"

struct compressed_string {
    uint8_t data;     // expanded length in bytes
    uint8_t tail[];   // the coded bit stream
};

// The uncompressed record the interim form used; kept for code that builds a
// message by hand (tests of the decoder).
template <size_t N>
struct vr_plain_msg_t {
    uint8_t len;
    char text[N];
};

// The compressed messages, back to back (supervisor/shared/translate/translate.cpp).
extern const uint32_t vr_msg_offsets[];
extern const uint8_t vr_msg_blob[];

namespace vr_msg_detail {

// Never defined and not constexpr: a constant evaluation that reaches it (a text
// missing from the generated list) is a compile error naming this function.
void message_text_was_not_collected_by_gen_messages();

template <size_t N>
constexpr int compare(const char *table_text, const char (&s)[N]) {
    for (size_t i = 0; i < N - 1; ++i) {
        unsigned char a = (unsigned char)table_text[i];
        unsigned char b = (unsigned char)s[i];
        if (a == 0) {
            return -1;
        }
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return table_text[N - 1] == 0 ? 0 : 1;
}

// Binary search over the texts, which the generator sorts by bytes.
template <size_t N>
consteval unsigned index_of(const char (&s)[N]) {
    unsigned lo = 0;
    unsigned hi = vr_msg_count;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        int c = compare(vr_msg_texts[mid], s);
        if (c == 0) {
            return mid;
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    message_text_was_not_collected_by_gen_messages();
    return 0;
}

}  // namespace vr_msg_detail

#define VR_ERROR_TEXT(s) \
    (reinterpret_cast<const compressed_string *>(&vr_msg_blob[vr_msg_offsets[vr_msg_detail::index_of(s)]]))

// Size of the buffer decompress() needs, including the terminating NUL.
size_t decompress_length(const compressed_string *compressed);
// Expand into buffer (at least decompress_length bytes); returns buffer.
char *decompress(const compressed_string *compressed, char *buffer);
void serial_write_compressed(const compressed_string *compressed);
