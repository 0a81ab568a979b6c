// Decompression of zlib (RFC 1950), gzip (RFC 1952) and raw DEFLATE (RFC 1951)
// streams, over the zlib library.
#pragma once

#include <cstddef>

#include "py/obj.h"

// wbits >= 16: gzip header; 0..15: zlib header; negative: raw DEFLATE. Returns
// a bytearray; ValueError(status) for a bad header, corrupt or truncated data or
// a checksum mismatch.
vr_obj_t common_hal_zlib_decompress(const void *data, size_t len, vr_int_t wbits);
