// The generic stream layer over vr_stream_p_t records.
#include "py/stream.h"
#include "py/runtime.h"

// Implements the Python-level stream methods on top of the read, write and ioctl functions that a
// type publishes in its vr_stream_p_t. Methods first check that the needed function exists, then
// move data through vr_stream_rw or, where each single result matters, by calling read directly;
// seek, tell, flush and close are ioctl requests. Error numbers become OSError here, except that
// EAGAIN with nothing transferred becomes None, and EAGAIN after some data returns that data.
// Results are collected in a vstr whose length must be trimmed to the bytes really read before
// result_obj turns it into str or bytes.
const vr_stream_p_t *vr_get_stream(vr_obj_t self_in) {
    return (const vr_stream_p_t *)vr_proto_get(0, self_in);
}

// flags may combine several operations, and each one asked for must have its function; the
// returned record can then be used for those without further null checks.
const vr_stream_p_t *vr_get_stream_raise(vr_obj_t self_in, int flags) {
    const vr_stream_p_t *stream = vr_get_stream(self_in);
    if (stream == nullptr || ((flags & VR_STREAM_OP_READ) && stream->read == nullptr)
        || ((flags & VR_STREAM_OP_WRITE) && stream->write == nullptr)
        || ((flags & VR_STREAM_OP_IOCTL) && stream->ioctl == nullptr)) {
        vr_raise_msg(&vr_type_OSError, VR_ERROR_TEXT("stream operation not supported"));
    }
    return stream;
}

// Does not check for a missing record or function, so callers go through vr_get_stream_raise
// first. A size of 0 returns 0 without calling the stream.
vr_uint_t vr_stream_rw(vr_obj_t stream, void *buf_, vr_uint_t size, int *errcode, unsigned flags) {
    byte *buf = (byte *)buf_;
    const vr_stream_p_t *s = vr_get_stream(stream);
    vr_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        vr_uint_t out_sz = (flags & VR_STREAM_RW_WRITE) ? s->write(stream, buf, size, errcode)
                                                        : s->read(stream, buf, size, errcode);
        if (out_sz == VR_STREAM_ERROR) {
            // Bytes already moved must not be lost: if 4 of 10 arrive and the next call gives
            // EAGAIN, the result is 4 with *errcode back to 0. Any other error discards the count.
            if (*errcode == VR_EAGAIN && done > 0) {
                *errcode = 0;
                return done;
            }
            return VR_STREAM_ERROR;
        }
        if (out_sz == 0) {
            return done;  // end of stream
        }
        done += out_sz;
        if (flags & VR_STREAM_RW_ONCE) {
            return done;
        }
        buf += out_sz;
        size -= out_sz;
    }
    return done;
}

vr_obj_t vr_stream_write(vr_obj_t self_in, const void *buf, size_t len, unsigned flags) {
    vr_get_stream_raise(self_in, VR_STREAM_OP_WRITE);
    int errcode;
    // The write flag is added here, so callers may pass only VR_STREAM_RW_ONCE or 0. The cast
    // drops const because reads and writes share one loop.
    vr_uint_t out_sz = vr_stream_rw(self_in, (void *)buf, (vr_uint_t)len, &errcode, flags | VR_STREAM_RW_WRITE);
    if (out_sz == VR_STREAM_ERROR) {
        // EAGAIN gets this far only if nothing was written, so None never hides a partial count.
        if (errcode == VR_EAGAIN) {
            return vr_const_none;
        }
        vr_raise_OSError(errcode);
    }
    return vr_obj_new_int_from_uint(out_sz);
}

// The print callback has no result, so the count is dropped; an OSError still reaches whoever is
// printing.
void vr_stream_write_adaptor(void *self, const char *buf, size_t len) {
    vr_stream_write(VR_OBJ_FROM_PTR(self), buf, len, VR_STREAM_RW_WRITE);
}

void vr_stream_print_init(vr_print_t *print, vr_obj_t stream) {
    // Only the pointer is stored, and vr_stream_write_adaptor turns it back into the object, so
    // the two must stay paired.
    print->data = VR_OBJ_TO_PTR(stream);
    print->print_strn = vr_stream_write_adaptor;
}

vr_uint_t vr_stream_ioctl_raise(vr_obj_t self_in, vr_uint_t request, uintptr_t arg) {
    const vr_stream_p_t *stream = vr_get_stream_raise(self_in, VR_STREAM_OP_IOCTL);
    int errcode;
    vr_uint_t res = stream->ioctl(self_in, request, arg, &errcode);
    if (res == VR_STREAM_ERROR) {
        vr_raise_OSError(errcode);
    }
    return res;
}

// Uses vstr->len as it stands, so callers set it to the bytes actually read beforehand.
static vr_obj_t result_obj(const vr_stream_p_t *stream, vstr_t *vstr) {
    if (stream->is_text) {
        return vr_obj_new_str(vstr->buf, vstr->len);
    }
    return vr_obj_new_bytes((const byte *)vstr->buf, vstr->len);
}

// Everything up to the end of the stream, in 256-byte steps.
static vr_obj_t stream_readall(vr_obj_t self_in) {
    // The lookup that does not raise is enough: stream_read has already checked that read exists.
    const vr_stream_p_t *stream = vr_get_stream(self_in);
    constexpr size_t CHUNK = 256;
    vstr_t vstr;
    vstr_init(&vstr, CHUNK);
    size_t total = 0;
    for (;;) {
        // Adds a whole chunk to the length before reading; the length is set back to total
        // afterwards. A short read does not end the loop: 300 bytes may arrive as 256, 44 and then
        // 0.
        char *p = vstr_add_len(&vstr, CHUNK);
        int errcode;
        vr_uint_t out_sz = stream->read(self_in, p, CHUNK, &errcode);
        if (out_sz == VR_STREAM_ERROR) {
            if (errcode == VR_EAGAIN) {
                if (total == 0) {
                    vstr_clear(&vstr);
                    return vr_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            vr_raise_OSError(errcode);
        }
        total += out_sz;
        vstr.len = total;
        if (out_sz == 0) {
            break;
        }
    }
    // Needed after the EAGAIN exit, where the length still includes the chunk that was not filled.
    vstr.len = total;
    return result_obj(stream, &vstr);
}

// Bytes taken by the UTF-8 sequence that starts with b (an invalid lead byte
// counts as one character of one byte).
static size_t utf8_seq_len(byte b) {
    // The lead byte's high bits give the length: 0xC3 starts 2 bytes, 0xE2 starts 3 and 0xF0
    // starts 4.
    if (!UTF8_IS_NONASCII(b)) {
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        return 2;
    }
    if ((b & 0xF0) == 0xE0) {
        return 3;
    }
    if ((b & 0xF8) == 0xF0) {
        return 4;
    }
    // Stray continuation bytes and 0xF8 upwards come here; the result is never 0, so the caller's
    // walk always advances.
    return 1;
}

// n characters from a text stream: read the bytes, then whatever the
// characters still missing (including the rest of a split one) need.
static vr_obj_t stream_read_text(vr_obj_t self_in, size_t n_chars) {
    vstr_t vstr;
    vstr_init(&vstr, n_chars);
    // A character takes at least one byte, so asking for as many bytes as characters are missing
    // cannot read past the last one wanted. For 3 characters of 61 C3 A9 E2 82 AC the reads are 3
    // bytes (two characters), 1 (a lead byte) and 2 (its rest).
    size_t more_bytes = n_chars;
    size_t off = 0;  // bytes of complete characters counted so far
    size_t chars_left = n_chars;
    while (more_bytes > 0 && chars_left > 0) {
        char *p = vstr_add_len(&vstr, more_bytes);
        int errcode;
        vr_uint_t out_sz = vr_stream_rw(self_in, p, (vr_uint_t)more_bytes, &errcode, VR_STREAM_RW_READ);
        if (out_sz == VR_STREAM_ERROR) {
            // Removes the whole unread extension, so that a length of 0 below really means nothing
            // has been read.
            vstr_cut_tail_bytes(&vstr, more_bytes);
            if (errcode == VR_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return vr_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            vr_raise_OSError(errcode);
        }
        vstr_cut_tail_bytes(&vstr, more_bytes - out_sz);
        if (out_sz == 0) {
            break;  // end of stream: return what there is
        }
        // Stays 0 once the last character is complete, which ends the outer loop.
        more_bytes = 0;
        while (off < vstr.len) {
            size_t n = utf8_seq_len((byte)vstr.buf[off]);
            // off is left at the lead byte of a split character, so the next pass looks at it
            // again with its missing bytes in place.
            if (off + n > vstr.len) {
                // A split character: its missing bytes plus one per character still to come.
                more_bytes = off + n - vstr.len + (chars_left - 1);
                break;
            }
            off += n;
            if (--chars_left == 0) {
                break;
            }
        }
        // The data ended exactly between characters: ask for one byte for each character still to
        // come.
        if (off == vstr.len && chars_left > 0) {
            more_bytes = chars_left;
        }
    }
    return vr_obj_new_str(vstr.buf, vstr.len);
}

static vr_obj_t stream_read(size_t n_args, const vr_obj_t *args) {
    const vr_stream_p_t *stream = vr_get_stream_raise(args[0], VR_STREAM_OP_READ);
    vr_int_t sz = -1;
    if (n_args > 1 && args[1] != vr_const_none) {
        sz = vr_obj_get_int(args[1]);
    }
    // No argument, None and any negative size all mean reading to the end.
    if (sz < 0) {
        return stream_readall(args[0]);
    }
    if (stream->is_text) {
        return stream_read_text(args[0], (size_t)sz);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)sz);
    int errcode;
    vr_uint_t out_sz = vr_stream_rw(args[0], vstr.buf, (vr_uint_t)sz, &errcode, VR_STREAM_RW_READ);
    if (out_sz == VR_STREAM_ERROR) {
        vstr_clear(&vstr);
        if (errcode == VR_EAGAIN) {
            return vr_const_none;
        }
        vr_raise_OSError(errcode);
    }
    // At the end of the stream fewer than sz bytes may have arrived; the rest of the buffer is not
    // part of the result.
    vstr.len = out_sz;
    return result_obj(stream, &vstr);
}
// The argument limits count the stream itself, so args[0] is always there and only the optional
// ones are tested in the function.
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_read_obj, 1, 2, stream_read);

static vr_obj_t stream_readinto(size_t n_args, const vr_obj_t *args) {
    vr_get_stream_raise(args[0], VR_STREAM_OP_READ);
    vr_buffer_info_t bufinfo;
    vr_get_buffer_raise(args[1], &bufinfo, VR_BUFFER_WRITE);
    size_t len = bufinfo.len;
    if (n_args > 2) {
        vr_int_t n = vr_obj_get_int(args[2]);
        // The count can only shorten the transfer: 100 with a 64-byte buffer reads up to 64, and a
        // negative count is ignored.
        if (n >= 0 && (size_t)n < len) {
            len = (size_t)n;
        }
    }
    int errcode;
    vr_uint_t out_sz = vr_stream_rw(args[0], bufinfo.buf, (vr_uint_t)len, &errcode, VR_STREAM_RW_READ);
    if (out_sz == VR_STREAM_ERROR) {
        if (errcode == VR_EAGAIN) {
            return vr_const_none;
        }
        vr_raise_OSError(errcode);
    }
    return vr_obj_new_int_from_uint(out_sz);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_readinto_obj, 2, 3, stream_readinto);

static vr_obj_t stream_readline(size_t n_args, const vr_obj_t *args) {
    const vr_stream_p_t *stream = vr_get_stream_raise(args[0], VR_STREAM_OP_READ);
    vr_int_t max_size = -1;
    if (n_args > 1 && args[1] != vr_const_none) {
        max_size = vr_obj_get_int(args[1]);
    }
    vstr_t vstr;
    vstr_init(&vstr, 16);
    // Reads one byte at a time because bytes taken beyond the newline could not be given back to
    // the stream. A max_size of 0 returns an empty result without reading.
    while (max_size < 0 || (vr_int_t)vstr.len < max_size) {
        char *p = vstr_add_len(&vstr, 1);
        int errcode;
        vr_uint_t out_sz = stream->read(args[0], p, 1, &errcode);
        if (out_sz == VR_STREAM_ERROR) {
            // Takes back the byte reserved for this read, so the length counts only real data.
            // With EAGAIN, a line begun is returned without its newline, and None only if nothing
            // came.
            vstr_cut_tail_bytes(&vstr, 1);
            if (errcode == VR_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return vr_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            vr_raise_OSError(errcode);
        }
        if (out_sz == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        // The newline stays in the result, which lets callers tell a blank line from the end of
        // the stream.
        if (*p == '\n') {
            break;
        }
    }
    return result_obj(stream, &vstr);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_unbuffered_readline_obj, 1, 2, stream_readline);

static vr_obj_t stream_readlines(vr_obj_t self) {
    vr_obj_t lines = vr_obj_new_list(0, nullptr);
    for (;;) {
        vr_obj_t line = stream_readline(1, &self);
        // A blank line still holds its "\n" and is true, so only an empty result, the end of the
        // stream, or None for EAGAIN stops the list.
        if (line == vr_const_none || !vr_obj_is_true(line)) {
            break;
        }
        vr_obj_list_append(lines, line);
    }
    return lines;
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_stream_unbuffered_readlines_obj, stream_readlines);

// Uses the same test as stream_readlines, so an EAGAIN with no data also ends the iteration.
vr_obj_t vr_stream_unbuffered_iter(vr_obj_t self) {
    vr_obj_t line = stream_readline(1, &self);
    if (line == vr_const_none || !vr_obj_is_true(line)) {
        return VR_OBJ_STOP_ITERATION;
    }
    return line;
}

static vr_obj_t stream_write_method(size_t n_args, const vr_obj_t *args) {
    vr_buffer_info_t bufinfo;
    vr_get_buffer_raise(args[1], &bufinfo, VR_BUFFER_READ);
    size_t max_len = (size_t)-1;
    size_t off = 0;
    // With three arguments the extra one is a length; with four they are an offset and a length.
    // Negative values count as 0.
    if (n_args == 3) {
        vr_int_t n = vr_obj_get_int(args[2]);
        max_len = n < 0 ? 0 : (size_t)n;
    } else if (n_args == 4) {
        vr_int_t o = vr_obj_get_int(args[2]);
        vr_int_t n = vr_obj_get_int(args[3]);
        off = o < 0 ? 0 : (size_t)o;
        max_len = n < 0 ? 0 : (size_t)n;
        // Without this clamp the unsigned subtraction below would wrap. For a 10-byte buffer,
        // offset 4 and length 20 write 6 bytes, and offset 15 writes none.
        if (off > bufinfo.len) {
            off = bufinfo.len;
        }
    }
    size_t len = bufinfo.len - off;
    if (len > max_len) {
        len = max_len;
    }
    return vr_stream_write(args[0], (const byte *)bufinfo.buf + off, len, VR_STREAM_RW_WRITE);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_write_obj, 2, 4, stream_write_method);

static vr_obj_t stream_seek(size_t n_args, const vr_obj_t *args) {
    vr_stream_seek_t seek_s;
    seek_s.offset = vr_obj_get_int(args[1]);
    seek_s.whence = n_args > 2 ? (int)vr_obj_get_int(args[2]) : 0;
    // A negative absolute position is refused before the stream sees it; negative offsets with
    // another whence are passed on.
    if (seek_s.whence == 0 && seek_s.offset < 0) {
        vr_raise_OSError(VR_EINVAL);
    }
    // The ioctl gets the address of this local struct and writes the new position into it, so the
    // offset returned next is the resulting one, not the argument.
    vr_stream_ioctl_raise(args[0], VR_STREAM_SEEK, (uintptr_t)&seek_s);
    return vr_obj_new_int_from_ll(seek_s.offset);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_seek_obj, 2, 3, stream_seek);

static vr_obj_t stream_tell(vr_obj_t self) {
    // Moving by 0 from the current position (whence 1) changes nothing but reports where the
    // stream is.
    vr_obj_t args[3] = {self, VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(1)};
    return stream_seek(3, args);
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_stream_tell_obj, stream_tell);

static vr_obj_t stream_flush(vr_obj_t self) {
    vr_stream_ioctl_raise(self, VR_STREAM_FLUSH, 0);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_stream_flush_obj, stream_flush);

static vr_obj_t stream_close(vr_obj_t self) {
    vr_stream_ioctl_raise(self, VR_STREAM_CLOSE, 0);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(vr_stream_close_obj, stream_close);

static vr_obj_t stream___exit__(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    // Ignores the exception details and returns None, so a with statement closes the stream and
    // lets an exception carry on.
    return stream_close(args[0]);
}
VR_DEFINE_CONST_FUN_OBJ_VAR(vr_stream___exit___obj, 1, stream___exit__);
