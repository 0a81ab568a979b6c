#include "shared-module/zlib/__init__.h"

#include <cstring>
#include <zlib.h>

#include "py/objarray.h"
#include "py/runtime.h"

namespace {

// zlib's own state (and its window) lives on the Python heap like every other
// allocation of a run; the collector reclaims it if a raise cuts the run short.
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
    if (size != 0 && items > (size_t)-1 / size) {
        return Z_NULL;
    }
    return m_malloc_maybe((size_t)items * size);
}
void zlib_free(voidpf, voidpf p) { m_free(p); }

[[noreturn]] void raise_status(int status) {
    vr_obj_t arg = VR_OBJ_NEW_SMALL_INT(status);
    vr_raise_obj(vr_obj_new_exception_args(&vr_type_ValueError, 1, &arg));
}

constexpr size_t GROW_STEP = 256;

}  // namespace

vr_obj_t common_hal_zlib_decompress(const void *data, size_t len, vr_int_t wbits) {
    z_stream *strm = (z_stream *)m_malloc(sizeof(z_stream));
    memset(strm, 0, sizeof(*strm));
    strm->zalloc = zlib_alloc;
    strm->zfree = zlib_free;
    // windowBits 0 takes the window size from the zlib header; values of 16
    // and above select gzip, negative ones raw DEFLATE, as zlib itself reads them.
    int status = inflateInit2(strm, (int)wbits);
    if (status != Z_OK) {
        m_free(strm);
        raise_status(status);
    }
    size_t alloc = (len + 15) & ~(size_t)15;
    if (alloc == 0) {
        alloc = 16;
    }
    byte *out = (byte *)m_malloc_without_collect(alloc);
    strm->next_in = (Bytef *)data;
    strm->avail_in = (uInt)len;
    strm->next_out = out;
    strm->avail_out = (uInt)alloc;
    for (;;) {
        status = inflate(strm, Z_SYNC_FLUSH);
        if (status == Z_STREAM_END) {
            break;
        }
        if (status == Z_NEED_DICT) {
            // A preset dictionary cannot be given here: the stream is unusable.
            status = Z_DATA_ERROR;
        }
        if (status != Z_OK && !(status == Z_BUF_ERROR && strm->avail_out == 0)) {
            // Z_BUF_ERROR with room left means the input ended before the stream did.
            inflateEnd(strm);
            m_free(strm);
            m_free(out);
            raise_status(status);
        }
        if (strm->avail_out == 0) {
            size_t used = alloc;
            alloc += GROW_STEP;
            out = (byte *)m_realloc(out, alloc);
            strm->next_out = out + used;
            strm->avail_out = (uInt)GROW_STEP;
        }
    }
    size_t produced = strm->total_out;
    inflateEnd(strm);
    m_free(strm);
    if (produced < alloc) {
        byte *shrunk = (byte *)m_realloc_maybe(out, produced == 0 ? 1 : produced, false);
        if (shrunk != nullptr) {
            out = shrunk;
        }
    }
    return vr_obj_new_bytearray_by_ref(produced, out);
}
