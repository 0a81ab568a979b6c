// Message texts. VR_ERROR_TEXT("text") yields the vr_rom_error_text_t of a message.
//
// Interim form: the message is stored uncompressed (length byte, then the bytes).
// The build-time compressor replaces this with Huffman-coded strings behind the same
// names, so callers never depend on the storage form.
#pragma once

#include <cstddef>
#include <cstdint>

struct compressed_string {
    uint8_t data;     // expanded length in bytes
    uint8_t tail[];   // the coded bit stream
};

template <size_t N>
struct vr_plain_msg_t {
    uint8_t len;
    char text[N];
};

#define VR_ERROR_TEXT(s) \
    ([]() -> const compressed_string * { \
        static const vr_plain_msg_t<sizeof(s)> m_ = {sizeof(s) - 1, s}; \
        return reinterpret_cast<const compressed_string *>(&m_); \
    }())

// Size of the buffer decompress() needs, including the terminating NUL.
size_t decompress_length(const compressed_string *compressed);
// Expand into buffer (at least decompress_length bytes); returns buffer.
char *decompress(const compressed_string *compressed, char *buffer);
void serial_write_compressed(const compressed_string *compressed);
