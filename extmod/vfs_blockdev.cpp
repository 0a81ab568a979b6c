// Binding of a block device: native C functions or a Python object with
// readblocks/writeblocks and either ioctl or the older sync/count pair.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objarray.h"
#include "py/runtime.h"

// Carries block reads, writes and control requests to a device, through C functions or through
// methods looked up once on a Python object. The flags choose the route on each call, and flags
// are only added here, so the caller must clear the structure first. Reads and writes turn the
// device's reply into 0 or a positive error number, whereas control requests return the reply
// object itself. The sync/count pair is bound only for a device that has no ioctl.
void vr_vfs_blockdev_init(vr_vfs_blockdev_t *self, vr_obj_t bdev) {
    vr_load_method(bdev, VR_QSTR_readblocks, self->readblocks);
    vr_load_method_maybe(bdev, VR_QSTR_writeblocks, self->writeblocks);
    vr_load_method_maybe(bdev, VR_QSTR_ioctl, self->ioctl);
    if (self->ioctl[0] != VR_OBJ_NULL) {
        self->flags |= VR_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        vr_load_method_maybe(bdev, VR_QSTR_sync, self->sync);
        vr_load_method(bdev, VR_QSTR_count, self->count);
    }
}

namespace {

// None/True: success; False: EIO; negative: that error; positive: EINVAL.
int call_result(vr_obj_t ret) {
    if (ret == vr_const_none || ret == vr_const_true) {
        return 0;
    }
    if (ret == vr_const_false) {
        return VR_EIO;
    }
    vr_int_t v;
    if (vr_obj_get_int_maybe(ret, &v)) {
        // -5 becomes error 5, 0 is success, and 3 becomes EINVAL.
        return v < 0 ? (int)-v : v > 0 ? VR_EINVAL : 0;
    }
    return VR_EINVAL;
}

// Wraps buf by reference, so the device works directly on the caller's memory: two blocks of 512
// give a 1024-byte view. block_size must therefore match the device before the first transfer.
int call_rw(vr_vfs_blockdev_t *self, const vr_obj_t *meth, uint32_t block, uint32_t n, uint8_t *buf) {
    vr_obj_t args[4] = {meth[0], meth[1], vr_obj_new_int_from_uint(block),
                        vr_obj_new_bytearray_by_ref((size_t)n * self->block_size, buf)};
    return call_result(vr_call_method_n_kw(2, 0, args));
}

}  // namespace

int vr_vfs_blockdev_read(vr_vfs_blockdev_t *self, uint32_t block, uint32_t n, uint8_t *buf) {
    if (self->flags & VR_BLOCKDEV_FLAG_NATIVE) {
        return self->native_read(self->dev, buf, block, n);
    }
    return call_rw(self, self->readblocks, block, n, buf);
}

int vr_vfs_blockdev_write(vr_vfs_blockdev_t *self, uint32_t block, uint32_t n, const uint8_t *buf) {
    if (self->flags & VR_BLOCKDEV_FLAG_NATIVE) {
        // A device without a write function is read-only; disk_write turns this EROFS into its
        // write-protected result.
        if (self->native_write == nullptr) {
            return VR_EROFS;
        }
        return self->native_write(self->dev, buf, block, n);
    }
    if (self->writeblocks[0] == VR_OBJ_NULL) {
        return VR_EROFS;
    }
    return call_rw(self, self->writeblocks, block, n, (uint8_t *)buf);
}

// None means the device gave no answer, and callers apply their own default.
vr_obj_t vr_vfs_blockdev_ioctl(vr_vfs_blockdev_t *self, uint32_t op, uint32_t arg) {
    if (self->flags & VR_BLOCKDEV_FLAG_HAVE_IOCTL) {
        if (self->flags & VR_BLOCKDEV_FLAG_NATIVE) {
            uint32_t out = 0;
            // A false return from the native function means there is no value in out.
            if (self->native_ioctl != nullptr && self->native_ioctl(self->dev, op, arg, &out)) {
                return vr_obj_new_int_from_uint(out);
            }
            return vr_const_none;
        }
        vr_obj_t args[4] = {self->ioctl[0], self->ioctl[1], VR_OBJ_NEW_SMALL_INT((vr_int_t)op),
                            vr_obj_new_int_from_uint(arg)};
        return vr_call_method_n_kw(2, 0, args);
    }
    // The older protocol answers just these two requests; the result of sync is dropped and others
    // get None.
    if (op == VR_BLOCKDEV_IOCTL_SYNC && self->sync[0] != VR_OBJ_NULL) {
        vr_obj_t args[2] = {self->sync[0], self->sync[1]};
        vr_call_method_n_kw(0, 0, args);
    } else if (op == VR_BLOCKDEV_IOCTL_BLOCK_COUNT && self->count[0] != VR_OBJ_NULL) {
        vr_obj_t args[2] = {self->count[0], self->count[1]};
        return vr_call_method_n_kw(0, 0, args);
    }
    return vr_const_none;
}
