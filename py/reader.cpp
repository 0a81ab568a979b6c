// The in-memory byte reader.
#include "py/reader.h"
#include "py/misc.h"

namespace {

// The read state of one in-memory source: beg keeps the start of the block so that closing can
// free it, while cur moves from beg up to end.
struct vr_reader_mem_t {
    size_t free_len;  // 0 or all-ones: the buffer is not ours to free
    const byte *beg;
    const byte *cur;
    const byte *end;
};

uint32_t mem_readbyte(void *data) {
    vr_reader_mem_t *r = (vr_reader_mem_t *)data;
    if (r->cur < r->end) {
        return *r->cur++;
    }
    // cur stays at end, so a further read gives the marker again.
    return VR_READER_EOF;
}

void mem_close(void *data) {
    vr_reader_mem_t *r = (vr_reader_mem_t *)data;
    if (r->free_len != 0 && r->free_len != (size_t)-1) {
        m_del(byte, (void *)r->beg, r->free_len);
    }
    // The record goes last, because beg and free_len are read from it above.
    m_del_obj(vr_reader_mem_t, r);
}

}  // namespace

void vr_reader_new_mem(vr_reader_t *reader, const unsigned char *buf, size_t len, size_t free_len) {
    vr_reader_mem_t *r = m_new_obj(vr_reader_mem_t);
    r->free_len = free_len;
    r->beg = buf;
    r->cur = buf;
    r->end = buf + len;
    reader->data = r;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}
