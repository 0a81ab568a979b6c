// The generic stream layer: read/write/readline/seek behaviour shared by every
// type that publishes a vr_stream_p_t (files, string streams, the console,
// serial ports).
#pragma once

#include "py/obj.h"

// Result of a read, write or ioctl function that failed (*errcode is set).
constexpr vr_uint_t VR_STREAM_ERROR = (vr_uint_t)-1;

// Control requests.
enum : vr_uint_t {
    VR_STREAM_FLUSH = 1,
    VR_STREAM_SEEK = 2,
    VR_STREAM_POLL = 3,
    VR_STREAM_CLOSE = 4,
};

// Argument of VR_STREAM_SEEK; the new position is written back into offset.
struct vr_stream_seek_t {
    int64_t offset;
    int whence;
};

// vr_get_stream_raise flags.
enum : int {
    VR_STREAM_OP_READ = 1,
    VR_STREAM_OP_WRITE = 2,
    VR_STREAM_OP_IOCTL = 4,
};

// vr_stream_rw flags.
enum : unsigned {
    VR_STREAM_RW_READ = 0,
    VR_STREAM_RW_ONCE = 1,
    VR_STREAM_RW_WRITE = 2,
};

constexpr int VR_EAGAIN = 11;
constexpr int VR_EINVAL = 22;

const vr_stream_p_t *vr_get_stream(vr_obj_t self_in);
const vr_stream_p_t *vr_get_stream_raise(vr_obj_t self_in, int flags);

// Loops until size bytes are transferred, the stream ends (a zero result) or an
// error; VR_STREAM_RW_ONCE returns after the first successful call. Returns the
// count done; on error *errcode is set and, unless it is EAGAIN after some
// bytes, VR_STREAM_ERROR is returned.
vr_uint_t vr_stream_rw(vr_obj_t stream, void *buf, vr_uint_t size, int *errcode, unsigned flags);
inline vr_uint_t vr_stream_read_exactly(vr_obj_t stream, void *buf, vr_uint_t size, int *errcode) {
    return vr_stream_rw(stream, buf, size, errcode, VR_STREAM_RW_READ);
}
inline vr_uint_t vr_stream_write_exactly(vr_obj_t stream, const void *buf, vr_uint_t size, int *errcode) {
    return vr_stream_rw(stream, (void *)buf, size, errcode, VR_STREAM_RW_WRITE);
}

// The written count as an integer, None on EAGAIN; OSError otherwise.
vr_obj_t vr_stream_write(vr_obj_t self_in, const void *buf, size_t len, unsigned flags);
// A vr_print_t whose data is the stream object (as a pointer) writes through it;
// vr_stream_print_init builds one.
void vr_stream_write_adaptor(void *self, const char *buf, size_t len);
void vr_stream_print_init(vr_print_t *print, vr_obj_t stream);

// Sends a control request; OSError with the returned error number on failure.
vr_uint_t vr_stream_ioctl_raise(vr_obj_t self_in, vr_uint_t request, uintptr_t arg);

// iternext of the types whose iterator kind is VR_TYPE_FLAG_ITER_IS_STREAM:
// the next line, stopping at an empty one.
vr_obj_t vr_stream_unbuffered_iter(vr_obj_t self);

// The Python-visible stream methods, for the locals tables of stream types.
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_read_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_readinto_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_unbuffered_readline_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_stream_unbuffered_readlines_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_write_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(vr_stream_seek_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_stream_tell_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_stream_flush_obj);
VR_DECLARE_CONST_FUN_OBJ_1(vr_stream_close_obj);
VR_DECLARE_CONST_FUN_OBJ_VAR(vr_stream___exit___obj);

// open(file, mode='r', ...): the filesystem layer's function when VIREO_VFS is
// on; otherwise a stand-in that raises OSError(ENODEV). Shared by builtins.open
// and io.open.
VR_DECLARE_CONST_FUN_OBJ_KW(vr_vfs_open_obj);
