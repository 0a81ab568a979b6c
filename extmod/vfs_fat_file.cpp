// Files of a VfsFat volume: FileIO (bytes) and TextIOWrapper (text), one
// method table over the stream protocol.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// An open file has a non-null fp.fs. Close, the finaliser and a failed open set it to null, and
// from then on read, write and every ioctl request except close answer EBADF. Code that ends a
// file's life must clear it, or the file would be closed again later.
struct fat_file_obj_t {
    vr_obj_base_t base;
    vr_obj_t vfs;  // keeps the volume (and the fat_fs_t the file points into) alive
    fat_file_t fp;
};

fat_file_obj_t *file_of(vr_obj_t o) { return (fat_file_obj_t *)VR_OBJ_TO_PTR(o); }

fs_user_mount_t *volume_of(fat_file_obj_t *self) { return VR_OBJ_CAST(fs_user_mount_t, self->vfs); }

// A failed operation reports the block device's own exception when it raised
// one, else the layer's error number.
vr_uint_t stream_error(fat_file_obj_t *self, fat_result_t res, int *errcode) {
    // This call does not return when the device left an exception, so *errcode is set only for
    // errors of the FAT layer itself.
    vr_vfs_fat_raise_device_exc(volume_of(self));
    *errcode = vr_fresult_to_errno(res);
    return VR_STREAM_ERROR;
}

void file_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    // Both file types share this printer; the name comes from the object's type, giving <io.FileIO
    // ...> or <io.TextIOWrapper ...>.
    vr_printf(print, "<io.%q %p>", (qstr)vr_obj_get_type(self_in)->name, VR_OBJ_TO_PTR(self_in));
}

vr_uint_t file_read(vr_obj_t self_in, void *buf, vr_uint_t size, int *errcode) {
    fat_file_obj_t *self = file_of(self_in);
    if (self->fp.fs == nullptr) {
        *errcode = VR_EBADF;
        return VR_STREAM_ERROR;
    }
    uint32_t done;
    // Comes before the FAT call so that files waiting in the volume's dropped list are closed
    // first, and their clusters and sizes are recorded before this operation looks at the volume.
    // The other operations below keep the same order.
    vr_vfs_fat_enter(volume_of(self));
    fat_result_t res = fat_read(&self->fp, buf, size, &done);
    if (res != FR_OK) {
        return stream_error(self, res, errcode);
    }
    // A count below size is a normal result here, unlike in file_write.
    return done;
}

vr_uint_t file_write(vr_obj_t self_in, const void *buf, vr_uint_t size, int *errcode) {
    fat_file_obj_t *self = file_of(self_in);
    if (self->fp.fs == nullptr) {
        *errcode = VR_EBADF;
        return VR_STREAM_ERROR;
    }
    uint32_t done;
    vr_vfs_fat_enter(volume_of(self));
    fat_result_t res = fat_write(&self->fp, buf, size, &done);
    if (res != FR_OK) {
        return stream_error(self, res, errcode);
    }
    // The layer can return FR_OK with fewer bytes written than asked, which is taken as a full
    // volume. With size 512 and done 100 the caller gets ENOSPC, not 100, and the 100 bytes
    // already written are not undone.
    if (done != size) {
        *errcode = VR_ENOSPC;
        return VR_STREAM_ERROR;
    }
    return done;
}

// Close is handled before the EBADF test, so closing a file twice succeeds and returns 0. An
// unknown request gives EINVAL on an open file but EBADF on a closed one.
vr_uint_t file_ioctl(vr_obj_t self_in, vr_uint_t request, uintptr_t arg, int *errcode) {
    fat_file_obj_t *self = file_of(self_in);
    if (request == VR_STREAM_CLOSE) {
        if (self->fp.fs != nullptr) {
            vr_vfs_fat_enter(volume_of(self));
            // An error a previous operation already reported (the file's
            // sticky error) is not reported again: a with block would replace
            // the original exception by it.
            bool reported = self->fp.err != 0;
            // The sticky error is sampled before this call, so an error that first appears during
            // the close still counts as new and is reported.
            fat_result_t res = fat_close(&self->fp);
            // A close that failed half way leaves the file closed: trying
            // again could not do better.
            self->fp.fs = nullptr;
            // stream_error may raise instead of returning, so the file has to be marked closed
            // before this point.
            if (res != FR_OK && !reported) {
                return stream_error(self, res, errcode);
            }
        }
        return 0;
    }
    if (self->fp.fs == nullptr) {
        *errcode = VR_EBADF;
        return VR_STREAM_ERROR;
    }
    if (request == VR_STREAM_SEEK) {
        vr_stream_seek_t *s = (vr_stream_seek_t *)arg;
        // The sum is made in 64 bits so that neither end wraps. With whence 2, size 1000 and
        // offset -100 the target is 900; with whence 1, position 10 and offset -20 it is -10,
        // which becomes 0 below. An unknown whence briefly picks the size, then is rejected by the
        // next test.
        int64_t ref = s->whence == 0 ? 0 : s->whence == 1 ? self->fp.fptr : self->fp.obj_size;
        if (s->whence < 0 || s->whence > 2) {
            *errcode = VR_EINVAL;
            return VR_STREAM_ERROR;
        }
        int64_t pos = ref + s->offset;
        if (pos < 0) {
            pos = 0;
        }
        // File positions are 32-bit. Without this test the cast below would turn 0x100000000 into
        // 0 and silently move to the start.
        if (pos > 0xFFFFFFFF) {
            *errcode = VR_EINVAL;
            return VR_STREAM_ERROR;
        }
        vr_vfs_fat_enter(volume_of(self));
        fat_result_t res = fat_lseek(&self->fp, (uint32_t)pos);
        if (res != FR_OK) {
            return stream_error(self, res, errcode);
        }
        // Hands back the position the layer really reached, not the requested one. Offset 0 with
        // whence 1 therefore reports the current position.
        s->offset = self->fp.fptr;
        return 0;
    }
    if (request == VR_STREAM_FLUSH) {
        vr_vfs_fat_enter(volume_of(self));
        fat_result_t res = fat_sync(&self->fp);
        if (res != FR_OK) {
            return stream_error(self, res, errcode);
        }
        return 0;
    }
    *errcode = VR_EINVAL;
    return VR_STREAM_ERROR;
}

vr_obj_t file_enter(vr_obj_t self_in) { return self_in; }

// The finaliser: a file dropped without close() is closed. A Python block
// device cannot be called while the collector runs (no heap), so then a
// written file is handed to its volume, whose next operation closes it: its
// new clusters are linked to its entry instead of being lost to the free
// space. Exceptions of a close from here have nowhere to go.
vr_obj_t file___del__(vr_obj_t self_in) {
    fat_file_obj_t *self = file_of(self_in);
    // Null after an explicit close, which leaves the finaliser nothing to do.
    if (self->fp.fs != nullptr) {
        fs_user_mount_t *vfs = volume_of(self);
        // A native device is plain C and can be called even while the heap is locked, so its files
        // are closed directly in the other branch.
        if (gc_is_locked() && !(vfs->blockdev.flags & VR_BLOCKDEV_FLAG_NATIVE)) {
            // A file opened only for reading has no clusters or size to record, so it is just
            // marked closed.
            if (self->fp.flag & FA_WRITE) {
                (void)vr_vfs_fat_drop_file(vfs, &self->fp);
            }
        } else {
            (void)fat_close(&self->fp);
            // Discards an exception the device raised during this close; left in place, it would
            // surface in a later, unrelated operation on the volume.
            vfs->device_exc = VR_OBJ_NULL;
        }
        self->fp.fs = nullptr;
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(file___del___obj, file___del__);
VR_DEFINE_CONST_FUN_OBJ_1(file_enter_obj, file_enter);

const vr_rom_map_elem_t file_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_read), VR_ROM_PTR(&vr_stream_read_obj)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&vr_stream_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_readline), VR_ROM_PTR(&vr_stream_unbuffered_readline_obj)},
    {VR_ROM_QSTR(VR_QSTR_readlines), VR_ROM_PTR(&vr_stream_unbuffered_readlines_obj)},
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&vr_stream_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_flush), VR_ROM_PTR(&vr_stream_flush_obj)},
    {VR_ROM_QSTR(VR_QSTR_close), VR_ROM_PTR(&vr_stream_close_obj)},
    {VR_ROM_QSTR(VR_QSTR_seek), VR_ROM_PTR(&vr_stream_seek_obj)},
    {VR_ROM_QSTR(VR_QSTR_tell), VR_ROM_PTR(&vr_stream_tell_obj)},
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&file___del___obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&file_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&vr_stream___exit___obj)},
};
VR_DEFINE_CONST_DICT(file_locals_dict, file_locals_dict_table);

// The two protocol tables differ only in the fifth field, 1 for text. The same callbacks serve
// both types and pass bytes through unchanged, with no newline conversion.
const vr_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
const vr_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

}  // namespace

VR_DEFINE_CONST_OBJ_TYPE(vr_type_vfs_fat_fileio, VR_QSTR_FileIO, VR_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print,
    iter, vr_stream_unbuffered_iter,
    protocol, &fileio_stream_p,
    locals_dict, &file_locals_dict);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_vfs_fat_textio, VR_QSTR_TextIOWrapper, VR_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print,
    iter, vr_stream_unbuffered_iter,
    protocol, &textio_stream_p,
    locals_dict, &file_locals_dict);

// Folds the mode letters into FA_ flags and counts each kind, so letters may come in any order:
// "rb+" and "r+b" are the same. "rw" has two main letters and "b" has none, so both are refused.
vr_obj_t fat_vfs_open(vr_obj_t self_in, vr_obj_t path_in, vr_obj_t mode_in) {
    fs_user_mount_t *vfs = VR_OBJ_CAST(fs_user_mount_t, self_in);
    const char *mode_s = vr_obj_str_get_str(mode_in);
    uint8_t mode = 0;
    int n_main = 0, n_plus = 0, n_bt = 0;
    const vr_obj_type_t *type = &vr_type_vfs_fat_textio;
    for (const char *p = mode_s; *p != '\0'; p++) {
        switch (*p) {
            case 'r':
                mode |= FA_READ;
                n_main++;
                break;
            case 'w':
                mode |= FA_WRITE | FA_CREATE_ALWAYS;
                n_main++;
                break;
            case 'x':
                mode |= FA_WRITE | FA_CREATE_NEW;
                n_main++;
                break;
            case 'a':
                mode |= FA_WRITE | FA_OPEN_APPEND;
                n_main++;
                break;
            case '+':
                // Adds to the main letter's flags: "r+" reads and writes without any create flag,
                // while "w+" keeps FA_CREATE_ALWAYS.
                mode |= FA_READ | FA_WRITE;
                n_plus++;
                break;
            case 'b':
                type = &vr_type_vfs_fat_fileio;
                n_bt++;
                break;
            case 't':
                type = &vr_type_vfs_fat_textio;
                n_bt++;
                break;
            default:
                // Later letters can only raise this count, so one unknown letter is enough to fail
                // the test after the loop.
                n_main = 99;
                break;
        }
    }
    if (n_main != 1 || n_plus > 1 || n_bt > 1) {
        vr_arg_error_invalid(VR_QSTR_mode);
    }
    // Tested before the open, because "w" could otherwise already change the volume. "r+" carries
    // FA_WRITE and is refused here too.
    if ((mode & FA_WRITE) && !vr_vfs_fat_writable_by_python(vfs)) {
        vr_raise_OSError(VR_EROFS);
    }
    const char *path = vr_obj_str_get_str(path_in);
    fat_file_obj_t *o = vr_obj_malloc_with_finaliser(fat_file_obj_t, type);
    o->vfs = self_in;
    vr_vfs_fat_enter(vfs);
    fat_result_t res = fat_open(&vfs->fatfs, &o->fp, path, mode);
    if (res != FR_OK) {
        // The object already has a finaliser, which would try to close a file that never opened.
        // This must precede the two calls below, as they raise.
        o->fp.fs = nullptr;
        vr_vfs_fat_raise_device_exc(vfs);
        vr_vfs_raise_errno(vr_fresult_to_errno(res), path);
    }
    return VR_OBJ_FROM_PTR(o);
}
