// Byte sources for the lexer and the compiled-module loader.
//
// A reader is a plain record: an opaque data pointer and two functions. The
// in-memory reader lives here; file readers come from the virtual filesystem.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qstr.h"

// The end marker returned by readbyte (the all-ones code point).
constexpr uint32_t VR_READER_EOF = 0xFFFFFFFFu;

typedef uint32_t (*vr_reader_readbyte_fun_t)(void *data);
typedef void (*vr_reader_close_fun_t)(void *data);

struct vr_reader_t {
    void *data;
    vr_reader_readbyte_fun_t readbyte;  // next byte 0..255, or VR_READER_EOF
    vr_reader_close_fun_t close;        // releases data (and what it owns)
};

// Reads len bytes at buf. On close the buffer is freed with m_free when free_len
// is neither 0 nor all-ones (free_len is the size the buffer was allocated with).
// The reader's own record comes from the heap (raises MemoryError).
void vr_reader_new_mem(vr_reader_t *reader, const unsigned char *buf, size_t len, size_t free_len);

// A reader over a file opened through the virtual filesystem (extmod/vfs).
// Raises OSError when the file cannot be opened or read.
void vr_reader_new_file(vr_reader_t *reader, qstr filename);
