// io.StringIO and io.BytesIO. A stream made from a str or bytes value shares
// that value's data until the first write, which copies it to a private buffer;
// the original object is never written.
#include "py/objstringio.h"
#include "py/objstr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Serves an in-memory stream whose content is a vstr, with one set of functions for both the text
// and the binary type. The constructor either shares the data of a str or bytes value or fills a
// private buffer. Reads, writes and seeks then work on that content through a single byte
// position. Two fields carry the state: a null vstr means closed, and a non-null ref_obj means the
// content is still borrowed. Any code that changes the content must therefore go through the copy
// step first, and close frees only a private buffer.
constexpr int VR_EFBIG = 27;

// Operations that need the content call this first, because after close there is no vstr left to
// follow.
vr_obj_stringio_t *stringio_check_open(vr_obj_t self_in) {
    vr_obj_stringio_t *self = VR_OBJ_CAST(vr_obj_stringio_t, self_in);
    if (self->vstr == nullptr) {
        vr_raise_ValueError(VR_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

// Before the first write: take a private copy of shared content.
void stringio_copy_on_write(vr_obj_stringio_t *self) {
    // A null ref_obj means the buffer is already private, so only the first write to a shared
    // stream pays for the copy.
    if (self->ref_obj == VR_OBJ_NULL) {
        return;
    }
    // Pointer and length are saved first because vstr_init sets up the same record again. The
    // borrowed bytes stay readable through ref_obj, which is cleared only after the copy.
    const char *data = self->vstr->buf;
    size_t len = self->vstr->len;
    vstr_init(self->vstr, len + 16);
    vstr_add_strn(self->vstr, data, len);
    self->ref_obj = VR_OBJ_NULL;
}

// Copies at most size bytes from pos and advances pos by the amount copied. With 10 bytes of
// content, pos 7 and size 8, it returns 3 and leaves pos at 10.
vr_uint_t stringio_read(vr_obj_t o_in, void *buf, vr_uint_t size, int *errcode) {
    (void)errcode;
    vr_obj_stringio_t *o = stringio_check_open(o_in);
    // A seek may leave pos beyond the end. That has to read as end of stream here, or the unsigned
    // subtraction below would wrap.
    if (o->pos >= o->vstr->len) {
        return 0;
    }
    vr_uint_t remaining = (vr_uint_t)(o->vstr->len - o->pos);
    if (size > remaining) {
        size = remaining;
    }
    memcpy(buf, o->vstr->buf + o->pos, size);
    o->pos += size;
    return size;
}

// Overwrites from pos and grows the content only when the write ends past it. Writing 3 bytes at
// pos 2 of a 6-byte stream ends at 5, so the length stays 6.
vr_uint_t stringio_write(vr_obj_t o_in, const void *buf, vr_uint_t size, int *errcode) {
    vr_obj_stringio_t *o = stringio_check_open(o_in);
    stringio_copy_on_write(o);
    vr_uint_t new_pos;
    // The end position is checked before any byte is stored, so a failed write leaves pos and the
    // content's text as they were.
    if (__builtin_add_overflow(o->pos, size, &new_pos)) {
        *errcode = VR_EFBIG;
        return VR_STREAM_ERROR;
    }
    vstr_t *v = o->vstr;
    if (new_pos > v->len) {
        // Writing past the end: the gap (if any) is filled with zero bytes.
        size_t old_len = v->len;
        // With length 3, pos 5 and 2 bytes to write, new_pos is 7: the content grows by 4, bytes 3
        // and 4 become the gap and the data lands in 5 and 6. v->buf is read again afterwards
        // because growing may move the buffer.
        vstr_add_len(v, new_pos - old_len);
        if (o->pos > old_len) {
            memset(v->buf + old_len, 0, o->pos - old_len);
        }
    }
    memcpy(v->buf + o->pos, buf, size);
    o->pos = new_pos;
    return size;
}

vr_uint_t stringio_ioctl(vr_obj_t o_in, vr_uint_t request, uintptr_t arg, int *errcode) {
    vr_obj_stringio_t *o = VR_OBJ_CAST(vr_obj_stringio_t, o_in);
    // Close is exempt from the open check, so closing a stream twice does no harm.
    if (request != VR_STREAM_CLOSE) {
        stringio_check_open(o_in);
    }
    switch (request) {
        case VR_STREAM_SEEK: {
            // The request record works both ways: it brings offset and whence in and takes the
            // resulting position out.
            vr_stream_seek_t *s = (vr_stream_seek_t *)arg;
            int64_t ref = 0;
            if (s->whence == 1) {
                ref = o->pos;
            } else if (s->whence == 2) {
                ref = (int64_t)o->vstr->len;
            } else if (s->whence != 0) {
                *errcode = VR_EINVAL;
                return VR_STREAM_ERROR;
            }
            int64_t new_pos = ref + s->offset;
            if (s->offset > 0 && (new_pos < ref || new_pos > (int64_t)UINT32_MAX)) {
                *errcode = VR_EINVAL;
                return VR_STREAM_ERROR;
            }
            // Seeking to before the start stops at 0: offset -10 from the end of 4 bytes gives -6,
            // which becomes 0.
            if (new_pos < 0) {
                new_pos = 0;
            }
            // The position may lie past the end. The content does not grow until a write happens
            // there.
            o->pos = (vr_uint_t)new_pos;
            s->offset = new_pos;
            return 0;
        }
        case VR_STREAM_FLUSH:
            return 0;
        case VR_STREAM_CLOSE:
            // Shared data belongs to the object in ref_obj, so only a private buffer may be
            // cleared.
            if (o->vstr != nullptr && o->ref_obj == VR_OBJ_NULL) {
                vstr_clear(o->vstr);
            }
            o->vstr = nullptr;
            o->ref_obj = VR_OBJ_NULL;
            return 0;
        default:
            *errcode = VR_EINVAL;
            return VR_STREAM_ERROR;
    }
}

}  // namespace

static void stringio_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_printf(print, self_in != VR_OBJ_NULL && vr_obj_get_type(self_in) == &vr_type_stringio ? "<io.StringIO 0x%x>"
        : "<io.BytesIO 0x%x>", (unsigned)self_in);
}

// Returns the whole content, whatever pos is, as str for StringIO and bytes for BytesIO.
static vr_obj_t stringio_getvalue(vr_obj_t self_in) {
    vr_obj_stringio_t *self = stringio_check_open(self_in);
    const vr_obj_type_t *type = vr_obj_get_type(self_in) == &vr_type_stringio ? &vr_type_str : &vr_type_bytes;
    return vr_obj_new_str_copy(type, (const byte *)self->vstr->buf, self->vstr->len);
}
static VR_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static vr_obj_t stringio_enter(vr_obj_t self_in) {
    return self_in;
}
static VR_DEFINE_CONST_FUN_OBJ_1(stringio_enter_obj, stringio_enter);

// Accepts the receiver and up to three exception values, which it ignores. Returning None lets an
// exception from the with block carry on.
static vr_obj_t stringio_exit(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    vr_stream_ioctl_raise(args[0], VR_STREAM_CLOSE, 0);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_exit_obj, 1, 4, stringio_exit);

static vr_obj_t stringio_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 0, 1, false);
    vr_obj_stringio_t *o = vr_obj_malloc(vr_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = VR_OBJ_NULL;
    o->vstr = (vstr_t *)m_malloc(sizeof(vstr_t));
    size_t alloc = 16;
    if (n_args > 0) {
        vr_obj_t arg = args[0];
        // An integer argument only sets the initial capacity; the stream still starts empty.
        if (vr_obj_is_int(arg)) {
            vr_int_t n = vr_obj_get_int(arg);
            if (n < 0) {
                vr_raise_ValueError(VR_ERROR_TEXT("negative size"));
            }
            alloc = (size_t)n;
        } else if (vr_obj_is_str_or_bytes(arg)) {
            // StringIO takes only str and BytesIO only bytes. For StringIO(b"x") the two sides are
            // true and false, so the conversion error is raised.
            if ((type == &vr_type_stringio) != vr_obj_is_str(arg)) {
                vr_raise_bad_implicit_conversion(arg);
            }
            // Share the value's data: the stream refers to it until it writes.
            GET_STR_DATA_LEN(arg, data, len);
            // The cast drops const, which holds only because every write copies the data first.
            vstr_init_fixed_buf(o->vstr, len, (char *)data);
            o->vstr->len = len;
            o->ref_obj = arg;
            return VR_OBJ_FROM_PTR(o);
        } else {
            // Other buffer objects are copied at once, as their contents may change later.
            vr_buffer_info_t bufinfo;
            vr_get_buffer_raise(arg, &bufinfo, VR_BUFFER_READ);
            vstr_init(o->vstr, bufinfo.len + 1);
            vstr_add_strn(o->vstr, (const char *)bufinfo.buf, bufinfo.len);
            return VR_OBJ_FROM_PTR(o);
        }
    }
    vstr_init(o->vstr, alloc);
    return VR_OBJ_FROM_PTR(o);
}

static const vr_rom_map_elem_t stringio_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_read), VR_ROM_PTR(&vr_stream_read_obj)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&vr_stream_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_readline), VR_ROM_PTR(&vr_stream_unbuffered_readline_obj)},
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&vr_stream_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_seek), VR_ROM_PTR(&vr_stream_seek_obj)},
    {VR_ROM_QSTR(VR_QSTR_tell), VR_ROM_PTR(&vr_stream_tell_obj)},
    {VR_ROM_QSTR(VR_QSTR_flush), VR_ROM_PTR(&vr_stream_flush_obj)},
    {VR_ROM_QSTR(VR_QSTR_close), VR_ROM_PTR(&vr_stream_close_obj)},
    {VR_ROM_QSTR(VR_QSTR_getvalue), VR_ROM_PTR(&stringio_getvalue_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&stringio_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&stringio_exit_obj)},
};
static VR_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

// Both tables use the same functions and differ only in the fifth field, 1 for StringIO and 0 for
// BytesIO.
static const vr_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
static const vr_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

VR_DEFINE_CONST_OBJ_TYPE(vr_type_stringio, VR_QSTR_StringIO, VR_TYPE_FLAG_ITER_IS_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    iter, vr_stream_unbuffered_iter,
    protocol, &stringio_stream_p,
    locals_dict, &stringio_locals_dict);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_bytesio, VR_QSTR_BytesIO, VR_TYPE_FLAG_ITER_IS_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    iter, vr_stream_unbuffered_iter,
    protocol, &bytesio_stream_p,
    locals_dict, &stringio_locals_dict);
