// Growable byte buffers. A vstr either owns a heap block of raw bytes (never
// scanned by the collector) or writes into caller storage that must not grow.
#include <cstdarg>

#include "py/misc.h"
#include "py/runtime.h"
#include "py/vrprint.h"

namespace {

// A fixed buffer that would overflow raises a bare RuntimeError: the callers
// (exception messages, line editing) size their buffers for the common case
// and treat overflow as an internal limit, not as a memory shortage.
[[noreturn]] void vstr_fixed_overflow() {
    vr_raise_obj(vr_obj_new_exception(&vr_type_RuntimeError));
}

// Makes room for size more bytes; growth rounds down to 8 and adds 24 so that
// short appends do not reallocate each time.
void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t need;
    if (__builtin_add_overflow(vstr->len, size, &need)) {
        m_malloc_fail(SIZE_MAX);
    }
    if (need <= vstr->alloc) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    size_t new_alloc = (need & ~(size_t)7) + 24;
    char *new_buf = (char *)m_realloc(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
    vstr->buf = new_buf;
}

void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

}  // namespace

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = (char *)m_malloc_without_collect(alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

void vstr_init_print(vstr_t *vstr, size_t alloc, vr_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_free(vstr->buf);
        }
        m_free(vstr);
    }
}

void vstr_hint_size(vstr_t *vstr, size_t size) {
    vstr_ensure_extra(vstr, size);
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    size_t new_alloc;
    if (__builtin_add_overflow(vstr->alloc, size, &new_alloc)) {
        m_malloc_fail(SIZE_MAX);
    }
    char *new_buf = (char *)m_realloc(vstr->buf, new_alloc);
    char *p = new_buf + vstr->alloc;
    vstr->alloc = new_alloc;
    vstr->buf = new_buf;
    return p;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        if (vstr->fixed_buf) {
            vstr_fixed_overflow();
        }
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, byte b) {
    if (vstr->len < vstr->alloc) {
        vstr->buf[vstr->len++] = (char)b;
        return;
    }
    *vstr_add_len(vstr, 1) = (char)b;
}

void vstr_add_char(vstr_t *vstr, uint32_t c) {
    char *p;
    if (c < 0x80) {
        p = vstr_add_len(vstr, 1);
        p[0] = (char)c;
    } else if (c < 0x800) {
        p = vstr_add_len(vstr, 2);
        p[0] = (char)(0xC0 | (c >> 6));
        p[1] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        p = vstr_add_len(vstr, 3);
        p[0] = (char)(0xE0 | (c >> 12));
        p[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        p[2] = (char)(0x80 | (c & 0x3F));
    } else {
        // Code points above 0x10FFFF cannot be encoded; callers validate first.
        assert(c <= 0x10FFFF);
        p = vstr_add_len(vstr, 4);
        p[0] = (char)(0xF0 | ((c >> 18) & 0x07));
        p[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        p[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        p[3] = (char)(0x80 | (c & 0x3F));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    // (A caller may mark a full fixed buffer by a len beyond alloc.)
    if (vstr->len <= vstr->alloc && len <= vstr->alloc - vstr->len) {
        // Room already: the usual case once the buffer has grown.
        if (len != 0) {
            memcpy(vstr->buf + vstr->len, str, len);
            vstr->len += len;
        }
        return;
    }
    char *p = vstr_add_len(vstr, len);
    memcpy(p, str, len);
}

// Opens a gap of len bytes at byte_pos (clamped to the end) and returns it.
static char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t len) {
    size_t l = vstr->len;
    if (byte_pos > l) {
        byte_pos = l;
    }
    vstr_ensure_extra(vstr, len);
    memmove(vstr->buf + byte_pos + len, vstr->buf + byte_pos, l - byte_pos);
    vstr->len += len;
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) {
    *vstr_ins_blank_bytes(vstr, byte_pos, 1) = (char)b;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    // Encode at the end, then rotate the encoded bytes into place.
    size_t old_len = vstr->len;
    vstr_add_char(vstr, chr);
    size_t n = vstr->len - old_len;
    char enc[4];
    memcpy(enc, vstr->buf + old_len, n);
    vstr->len = old_len;
    memcpy(vstr_ins_blank_bytes(vstr, char_pos, n), enc, n);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr_cut_out_bytes(vstr, 0, bytes_to_cut);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) {
    if (len > vstr->len) {
        vstr->len = 0;
    } else {
        vstr->len -= len;
    }
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
    } else {
        memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
        vstr->len -= bytes_to_cut;
    }
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    vr_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    vr_vprintf(&print, fmt, ap);
    va_end(ap);
}
