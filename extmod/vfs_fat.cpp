// storage.VfsFat: the Python face of a FAT volume, and the medium callbacks
// that connect the FAT layer to the volume's block device.
#include "extmod/vfs_fat.h"

#include <cstring>
#include "py/gc.h"

#include "extmod/vfs.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "rtos/zephyr_shim.h"

namespace {

// Presents a FAT volume as a Python object and supplies the FAT layer with sectors from the
// volume's block device. Most methods get their volume from vfs_of, which first closes dropped
// files, then call the FAT layer, which comes back through the disk callbacks for its input and
// output. An exception from a Python device is held in device_exc until the layer has returned,
// then raised ahead of the result code. The binding's flags decide whether Python or USB may
// write, and a device without a filesystem still gives an object, which must be formatted before
// use.
const uint8_t fresult_to_errno_table[20] = {
    0,           // FR_OK
    VR_EIO,      // FR_DISK_ERR
    VR_EIO,      // FR_INT_ERR
    VR_EBUSY,    // FR_NOT_READY
    VR_ENOENT,   // FR_NO_FILE
    VR_ENOENT,   // FR_NO_PATH
    VR_EINVAL,   // FR_INVALID_NAME
    VR_EACCES,   // FR_DENIED
    VR_EEXIST,   // FR_EXIST
    VR_EINVAL,   // FR_INVALID_OBJECT
    VR_EROFS,    // FR_WRITE_PROTECTED
    VR_ENODEV,   // FR_INVALID_DRIVE
    VR_ENODEV,   // FR_NOT_ENABLED
    VR_ENODEV,   // FR_NO_FILESYSTEM
    VR_EIO,      // FR_MKFS_ABORTED
    VR_EIO,      // FR_TIMEOUT
    VR_EIO,      // FR_LOCKED
    VR_ENOMEM,   // FR_NOT_ENOUGH_CORE
    VR_EMFILE,   // FR_TOO_MANY_OPEN_FILES
    VR_EINVAL,   // FR_INVALID_PARAMETER
};

}  // namespace

int vr_fresult_to_errno(fat_result_t res) {
    // The result code is the table index, so the entries must keep the order of the codes. A code
    // beyond the table, or a negative one made large by the cast, becomes EIO.
    return (unsigned)res < sizeof(fresult_to_errno_table) ? (int)fresult_to_errno_table[res] : (int)VR_EIO;
}

void vr_vfs_fat_raise(fat_result_t res) {
    vr_raise_OSError(vr_fresult_to_errno(res));
}

// With concurrent write protection on, this and vr_vfs_fat_writable_by_usb give opposite answers,
// so exactly one side can write: USB_WRITABLE set means USB, clear means Python. Without
// protection, or with it ignored, both may write.
bool vr_vfs_fat_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & VR_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) ||
           !((f & VR_BLOCKDEV_FLAG_USB_WRITABLE) && (f & VR_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED));
}

bool vr_vfs_fat_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & VR_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) ||
           !((f & VR_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED) && !(f & VR_BLOCKDEV_FLAG_USB_WRITABLE));
}

// ---- medium callbacks ----

// Keeping a Python-device volume alive. The collector keeps a block only for
// a word equal to its start; &vfs->fatfs and &vfs->blockdev are interior
// pointers, and the FAT layer and the device binding carry nothing else (the
// head word drv sits inside the block itself). While the layer works, the
// compiler may hold only those interior pointers, as it does for a volume
// that mkfs created and nothing else names. The device callbacks are the only
// place a FAT operation runs Python code or allocates, so each one keeps the
// volume's own word in a volatile slot of its frame, on the scanned C stack,
// until the device call has returned. Between callbacks nothing allocates, so
// nothing can collect the volume there.

namespace {

// Reads the slot once the device call is done: the store before the call and
// the slot itself cannot be optimised away.
inline void keep_until_here(const volatile vr_obj_t &slot) {
    [[maybe_unused]] vr_obj_t word = slot;
}

// A Python device's call may raise (its own error, MemoryError, a keyboard
// interrupt). Jumping out of the FAT layer would leave its window naming a
// sector it no longer holds and the operation half done, so the exception is
// kept and the layer sees an I/O error; later calls of the same operation
// fail at once, without touching the device again.
enum device_op_t : uint8_t { DEVICE_READ, DEVICE_WRITE };

int guarded_rw(fs_user_mount_t *vfs, device_op_t op, uint32_t sector, uint32_t count, uint8_t *buf) {
    // Native functions run without the exception guard.
    if (vfs->blockdev.flags & VR_BLOCKDEV_FLAG_NATIVE) {
        return op == DEVICE_READ ? vr_vfs_blockdev_read(&vfs->blockdev, sector, count, buf)
                                 : vr_vfs_blockdev_write(&vfs->blockdev, sector, count, buf);
    }
    // An earlier callback of this operation has raised. Its exception is still waiting, so the
    // layer gets an error without another device call.
    if (vfs->device_exc != VR_OBJ_NULL) {
        return VR_EIO;
    }
    // Stays EIO if the device call raises before assigning a result.
    int err = VR_EIO;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        err = op == DEVICE_READ ? vr_vfs_blockdev_read(&vfs->blockdev, sector, count, buf)
                                : vr_vfs_blockdev_write(&vfs->blockdev, sector, count, buf);
        nlr_pop();
    } else {
        // Held on the volume until vr_vfs_fat_raise_device_exc raises it, after the FAT layer has
        // returned.
        vfs->device_exc = VR_OBJ_FROM_PTR(nlr.ret_val);
    }
    return err;
}

fat_dresult_t disk_read(void *drv, uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)drv;
    if (vfs == nullptr) {
        return RES_NOTRDY;
    }
    volatile vr_obj_t keep = VR_OBJ_FROM_PTR(vfs);
    int err = guarded_rw(vfs, DEVICE_READ, sector, count, buf);
    keep_until_here(keep);
    return err == 0 ? RES_OK : RES_ERROR;
}

fat_dresult_t disk_write(void *drv, const uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)drv;
    if (vfs == nullptr) {
        return RES_NOTRDY;
    }
    volatile vr_obj_t keep = VR_OBJ_FROM_PTR(vfs);
    int err = guarded_rw(vfs, DEVICE_WRITE, sector, count, (uint8_t *)buf);
    keep_until_here(keep);
    // Write protection is kept apart from other failures so that the layer can report it as such,
    // for example for a Python device without writeblocks.
    return err == 0 ? RES_OK : err == VR_EROFS ? RES_WRPRT : RES_ERROR;
}

// Translates the layer's commands into device requests. The width written through buf depends on
// the command: 32 bits for the sector count and block size, 16 for the sector size, 8 for the
// status.
fat_dresult_t disk_ioctl_of(fs_user_mount_t *vfs, uint8_t cmd, void *buf) {
    vr_vfs_blockdev_t *bd = &vfs->blockdev;
    switch (cmd) {
        case FAT_CTRL_SYNC:
            // The reply is ignored; a Python device signals a failed sync by raising.
            vr_vfs_blockdev_ioctl(bd, VR_BLOCKDEV_IOCTL_SYNC, 0);
            return RES_OK;
        case FAT_GET_SECTOR_COUNT: {
            vr_obj_t r = vr_vfs_blockdev_ioctl(bd, VR_BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
            vr_int_t n;
            // There is no usable default for the size of the volume, so a reply that is not a
            // non-negative integer is an error.
            if (!vr_obj_get_int_maybe(r, &n) || n < 0) {
                return RES_ERROR;
            }
            *(uint32_t *)buf = (uint32_t)n;
            return RES_OK;
        }
        case FAT_GET_SECTOR_SIZE: {
            vr_obj_t r = vr_vfs_blockdev_ioctl(bd, VR_BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
            // 512 stands when the device answers None. The upper limit exists because the layer
            // takes the size as 16 bits.
            vr_int_t n = 512;
            if (r != vr_const_none && (!vr_obj_get_int_maybe(r, &n) || n <= 0 || n > 0xFFFF)) {
                n = 3;  // not a power of two: the mount reports it as invalid
            }
            // The device binding needs the same size, since call_rw works out its buffer length
            // from it.
            bd->block_size = (uint32_t)n;
            *(uint16_t *)buf = (uint16_t)n;
            return RES_OK;
        }
        case FAT_GET_BLOCK_SIZE:
            *(uint32_t *)buf = 1;
            return RES_OK;
        case FAT_CTRL_INIT: {
            vr_obj_t r = vr_vfs_blockdev_ioctl(bd, VR_BLOCKDEV_IOCTL_INIT, 0);
            uint8_t st = vr_vfs_fat_writable_by_python(vfs) ? 0 : FAT_STA_PROTECT;
            // Any reply other than None or 0 means the device failed to start, and this replaces
            // the write-protect status.
            if (r != vr_const_none && r != VR_OBJ_NEW_SMALL_INT(0)) {
                st = FAT_STA_NOINIT;
            }
            *(uint8_t *)buf = st;
            return RES_OK;
        }
        // Worked out from the flags alone, so asking for the status does not call the device.
        case FAT_CTRL_STATUS:
            *(uint8_t *)buf = vr_vfs_fat_writable_by_python(vfs) ? 0 : FAT_STA_PROTECT;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// Applies the same guard as guarded_rw, but around the whole translation, because converting a
// reply happens after the device call and inside the same protected stretch.
fat_dresult_t disk_ioctl(void *drv, uint8_t cmd, void *buf) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)drv;
    if (vfs == nullptr) {
        return RES_NOTRDY;
    }
    if (vfs->blockdev.flags & VR_BLOCKDEV_FLAG_NATIVE) {
        return disk_ioctl_of(vfs, cmd, buf);
    }
    if (vfs->device_exc != VR_OBJ_NULL) {
        return RES_ERROR;
    }
    volatile vr_obj_t keep = VR_OBJ_FROM_PTR(vfs);
    // Remains the result when the device raises.
    fat_dresult_t res = RES_ERROR;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        res = disk_ioctl_of(vfs, cmd, buf);
        nlr_pop();
    } else {
        vfs->device_exc = VR_OBJ_FROM_PTR(nlr.ret_val);
    }
    keep_until_here(keep);
    return res;
}

uint32_t make_volid(void *drv) {
    (void)drv;
    uint32_t id = 0;
    // Without random bytes the identifier comes from the first four bytes of the hardware id.
    if (sys_csrand_get(&id, sizeof id) != 0) {
        uint8_t uid[8] = {};
        (void)hwinfo_get_device_id(uid, sizeof uid);
        memcpy(&id, uid, sizeof id);
    }
    return id;
}

}  // namespace

const fat_disk_ops_t vr_vfs_fat_disk_ops = {disk_read, disk_write, disk_ioctl, nullptr, make_volid};

void vr_vfs_fat_raise_device_exc(fs_user_mount_t *vfs) {
    vr_obj_t exc = vfs->device_exc;
    if (exc != VR_OBJ_NULL) {
        // Cleared before the jump, so the exception is raised once and the next operation can
        // reach the device again.
        vfs->device_exc = VR_OBJ_NULL;
        nlr_jump(VR_OBJ_TO_PTR(exc));
    }
}

// The device's exception goes first because the layer saw just a general I/O error in its place;
// checking res first would hide the real cause.
void vr_vfs_fat_check(fs_user_mount_t *vfs, fat_result_t res) {
    vr_vfs_fat_raise_device_exc(vfs);
    if (res != FR_OK) {
        vr_vfs_fat_raise(res);
    }
}

// Copies the file state into a fixed array, which needs no allocation. When the array is full it
// returns false and the file is not recorded.
bool vr_vfs_fat_drop_file(fs_user_mount_t *vfs, const fat_file_t *fp) {
    if (vfs->n_dropped >= VR_VFS_FAT_DROPPED_MAX) {
        return false;
    }
    vfs->dropped[vfs->n_dropped++] = *fp;
    return true;
}

// Closes the recorded files. With the collector locked it leaves them for a later call, since
// closing can write to the device and so run Python code.
void vr_vfs_fat_enter(fs_user_mount_t *vfs) {
    if (vfs->n_dropped == 0 || gc_is_locked()) {
        return;
    }
    // Last dropped first; a failure leaves the rest to be tried next time
    // only if the device raised (its exception is reported now).
    while (vfs->n_dropped > 0) {
        // The entry is taken off the list before the close, so a file whose close fails is not
        // tried again.
        fat_file_t fp = vfs->dropped[--vfs->n_dropped];
        (void)fat_close(&fp);
        vr_vfs_fat_raise_device_exc(vfs);
    }
}

// ---- calendar ----

uint32_t vr_vfs_fat_seconds(uint16_t fdate, uint16_t ftime) {
    // The date packs years since 1980 above bit 9, the month in bits 5 to 8 and the day in bits 0
    // to 4. (20 << 9) | (1 << 5) | 1 is 2000-01-01.
    int y = 1980 + (fdate >> 9), m = (fdate >> 5) & 15, d = fdate & 31;
    // An entry with no date holds month 0 and day 0; the clamps make that 1980-01-01.
    if (m < 1) {
        m = 1;
    }
    if (m > 12) {
        m = 12;
    }
    if (d < 1) {
        d = 1;
    }
    // Days since 1970-01-01 of a civil date (March-based year).
    int yy = m <= 2 ? y - 1 : y;
    // 400 years are one full cycle of the calendar, always 146097 days long.
    int era = yy / 400;
    int yoe = yy - era * 400;
    // March is 0 and February 11, which puts the leap day at the end of the year, where it does
    // not shift other months.
    int mp = (m + 9) % 12;
    // The fraction yields the days before each month: 0 for March, 31 for April, 61 for May.
    int doy = (153 * mp + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2000-01-01: yy 1999, era 4,
    // yoe 399, doy 306, doe 146037, so 584388 + 146037 - 719468 = 10957 days.
    int64_t days = (int64_t)era * 146097 + doe - 719468;
    // The time packs hours above bit 11, minutes in bits 5 to 10 and seconds in units of two.
    return (uint32_t)(days * 86400 + (ftime >> 11) * 3600 + ((ftime >> 5) & 63) * 60 + (ftime & 31) * 2);
}

namespace {

// FAT date/time of seconds since 1970.
void fat_time_of(uint32_t secs, uint16_t *fdate, uint16_t *ftime) {
    // Runs the calculation of vr_vfs_fat_seconds backwards: day 10957 gives z = 730425, era 4 and
    // doe 146037.
    int64_t z = secs / 86400 + 719468;
    uint32_t rem = secs % 86400;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far in the cycle so that a plain division by 365 gives the
    // year: (146037 - 100 + 3 - 0) / 365 = 399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula: doy 306 gives mp = 1532 / 153 = 10, which is January, and day 1.
    int64_t mp = (5 * doy + 2) / 153;
    int d = (int)(doy - (153 * mp + 2) / 5 + 1);
    int m = (int)(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so the civil year is one higher:
    // 1999 becomes 2000.
    if (m <= 2) {
        y++;
    }
    // The year field starts at 1980, so earlier times become the first moment it can express.
    if (y < 1980) {
        y = 1980, m = 1, d = 1, rem = 0;
    }
    if (y > 2107) {
        y = 2107;
    }
    *fdate = (uint16_t)(((y - 1980) << 9) | (m << 5) | d);
    *ftime = (uint16_t)(((rem / 3600) << 11) | (((rem / 60) % 60) << 5) | ((rem % 60) / 2));
}

// Every method reaches its volume through here, so files dropped since the
// volume's last operation are closed before the next one starts.
fs_user_mount_t *vfs_of(vr_obj_t self_in) {
    fs_user_mount_t *vfs = VR_OBJ_CAST(fs_user_mount_t, self_in);
    // An exception from closing an earlier file surfaces here, before the calling method has
    // changed anything.
    vr_vfs_fat_enter(vfs);
    return vfs;
}

// Returns a terminated C string for str or bytes; other types raise TypeError.
const char *path_of(vr_obj_t p) {
    if (vr_obj_is_str(p)) {
        return vr_obj_str_get_str(p);
    }
    if (vr_obj_is_type(p, &vr_type_bytes)) {
        size_t len;
        const char *d = vr_obj_str_get_data(p, &len);
        // The bytes are copied to add the terminator the FAT layer's string paths need.
        char *s = (char *)m_malloc(len + 1);
        memcpy(s, d, len);
        s[len] = '\0';
        return s;
    }
    vr_raise_TypeError(VR_ERROR_TEXT("path must be str"));
}

void check_res(fs_user_mount_t *vfs, fat_result_t res) {
    vr_vfs_fat_check(vfs, res);
}

// Called by the modifying methods before they hand the change to the FAT layer.
void check_writable(fs_user_mount_t *vfs) {
    if (!vr_vfs_fat_writable_by_python(vfs)) {
        vr_raise_OSError(VR_EROFS);
    }
}

vr_obj_t fat_vfs_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = vr_obj_malloc(fs_user_mount_t, type);
    // Nothing names the new volume yet; binding the device can run Python code.
    volatile vr_obj_t keep = VR_OBJ_FROM_PTR(vfs);
    // Must come before the binding, which only adds flags. device_exc and n_dropped likewise need
    // their values before fat_mount, whose callbacks read the former.
    memset(&vfs->blockdev, 0, sizeof vfs->blockdev);
    vfs->lock_count = 0;
    memset(&vfs->fatfs, 0, sizeof vfs->fatfs);
    vfs->device_exc = VR_OBJ_NULL;
    vfs->n_dropped = 0;
    vfs->blockdev.flags = VR_BLOCKDEV_FLAG_FREE_OBJ;
    // A starting value; the layer's sector size request replaces it with the device's own.
    vfs->blockdev.block_size = 512;
    vr_vfs_blockdev_init(&vfs->blockdev, args[0]);
    vfs->fatfs.ops = &vr_vfs_fat_disk_ops;
    // This pointer returns as drv in each disk callback, so it has to be set before mounting.
    vfs->fatfs.drv = vfs;
    fat_result_t res = fat_mount(&vfs->fatfs);
    vr_vfs_fat_raise_device_exc(vfs);
    // Not an error here: the object is still created, with a flag that makes mount() format the
    // volume or refuse it.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= VR_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        vr_vfs_fat_raise(res);
    }
    keep_until_here(keep);
    return VR_OBJ_FROM_PTR(vfs);
}

}  // namespace

fat_result_t vr_vfs_fat_format(fs_user_mount_t *vfs) {
    // Files dropped from the old volume have nothing left to close.
    vfs->n_dropped = 0;
    fat_result_t res = fat_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, 1);
    // FAT32 is tried only after this particular refusal; a disk error, for instance, is returned
    // as it is.
    if (res == FR_MKFS_ABORTED) {
        res = fat_mkfs(&vfs->fatfs, FM_FAT32 | FM_SFD, 0, 1);
    }
    if (res == FR_OK) {
        // Mounts again so that the in-memory state describes the volume just written.
        res = fat_mount(&vfs->fatfs);
    }
    return res;
}

namespace {

// Formats through a temporary volume object, whatever the device held before. Its fresh flags
// carry no write protection, so the layer sees it as writable.
vr_obj_t fat_vfs_mkfs(vr_obj_t bdev_in) {
    vr_obj_t args[1] = {bdev_in};
    volatile vr_obj_t keep = fat_vfs_make_new(&vr_fat_vfs_type, 1, 0, args);
    fs_user_mount_t *vfs = vfs_of(keep);
    check_res(vfs, vr_vfs_fat_format(vfs));
    keep_until_here(keep);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
// Wrapped as a static method because it takes a block device, not a volume, as its argument.
const vr_obj_static_class_method_t fat_vfs_mkfs_obj = {{&vr_type_staticmethod}, VR_ROM_PTR(&fat_vfs_mkfs_fun_obj)};

VR_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);

// Iterator state. vfs holds the volume object itself, since the directory state points only into
// its middle and would not keep it from being collected.
struct ilistdir_iter_t {
    vr_obj_base_t base;
    vr_iternext_fun_t iternext;
    vr_fun_1_t finaliser;
    vr_obj_t vfs;
    bool is_str;
    fat_dir_t dir;
};

vr_obj_t ilistdir_close(vr_obj_t self_in) {
    ilistdir_iter_t *it = (ilistdir_iter_t *)VR_OBJ_TO_PTR(self_in);
    fat_closedir(&it->dir);
    return vr_const_none;
}

vr_obj_t ilistdir_next(vr_obj_t self_in) {
    ilistdir_iter_t *it = (ilistdir_iter_t *)VR_OBJ_TO_PTR(self_in);
    // A null fs means no directory is open, as it was set before fat_opendir.
    if (it->dir.fs == nullptr) {
        return VR_OBJ_STOP_ITERATION;
    }
    fat_info_t fno;
    fs_user_mount_t *vfs = VR_OBJ_CAST(fs_user_mount_t, it->vfs);
    fat_result_t res = fat_readdir(&it->dir, &fno);
    // An empty name marks the end of the directory. A layer error also ends the iteration, and the
    // only failure raised is a waiting device exception, after the directory is closed.
    if (res != FR_OK || fno.fname[0] == '\0') {
        fat_closedir(&it->dir);
        vr_vfs_fat_raise_device_exc(vfs);
        return VR_OBJ_STOP_ITERATION;
    }
    size_t n = strlen(fno.fname);
    // Name, type, a zero in place of an inode number, and size: a 300-byte file a.txt gives
    // ("a.txt", 0x8000, 0, 300).
    vr_obj_t t[4] = {
        it->is_str ? vr_obj_new_str(fno.fname, n) : vr_obj_new_bytes((const byte *)fno.fname, n),
        VR_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        VR_OBJ_NEW_SMALL_INT(0),
        vr_obj_new_int_from_uint(fno.fsize),
    };
    return vr_obj_new_tuple(4, t);
}

// Names come back in the type of the path argument: bytes for a bytes path, otherwise str. Without
// a path it lists "".
vr_obj_t fat_vfs_ilistdir(size_t n_args, const vr_obj_t *args) {
    fs_user_mount_t *vfs = vfs_of(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        is_str = !vr_obj_is_type(args[1], &vr_type_bytes);
        path = path_of(args[1]);
    }
    ilistdir_iter_t *it = vr_obj_malloc_with_finaliser(ilistdir_iter_t, &vr_type_polymorph_iter_with_finaliser);
    it->iternext = ilistdir_next;
    it->finaliser = ilistdir_close;
    it->vfs = args[0];
    it->is_str = is_str;
    // Set before the open, because the object already has a finaliser that will look at dir even
    // if fat_opendir fails.
    it->dir.fs = nullptr;
    check_res(vfs, fat_opendir(&vfs->fatfs, &it->dir, path));
    return VR_OBJ_FROM_PTR(it);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

// remove and rmdir: the entry must exist and be of the right kind.
vr_obj_t remove_kind(vr_obj_t self_in, vr_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    const char *path = path_of(path_in);
    fat_info_t fno;
    check_res(vfs, fat_stat(&vfs->fatfs, path, &fno));
    // Checked before anything is deleted: rmdir on a file raises ENOTDIR and remove on a directory
    // raises EISDIR.
    if (((fno.fattrib & AM_DIR) != 0) != want_dir) {
        vr_raise_OSError(want_dir ? VR_ENOTDIR : VR_EISDIR);
    }
    check_res(vfs, fat_unlink(&vfs->fatfs, path));
    return vr_const_none;
}

vr_obj_t fat_vfs_remove(vr_obj_t self_in, vr_obj_t path_in) { return remove_kind(self_in, path_in, false); }
VR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

vr_obj_t fat_vfs_rmdir(vr_obj_t self_in, vr_obj_t path_in) { return remove_kind(self_in, path_in, true); }
VR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

vr_obj_t fat_vfs_rename(vr_obj_t self_in, vr_obj_t old_in, vr_obj_t new_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    const char *old_path = path_of(old_in);
    const char *new_path = path_of(new_in);
    // The plain rename is tried first; the replacement steps run only if the target exists.
    fat_result_t res = fat_rename(&vfs->fatfs, old_path, new_path);
    if (res == FR_EXIST) {
        // Replace an existing file, but only once the source is known to
        // exist: a failing rename never deletes anything.
        fat_info_t fno;
        // Only the success of this call matters; fno is overwritten by the target's entry next.
        check_res(vfs, fat_stat(&vfs->fatfs, old_path, &fno));
        check_res(vfs, fat_stat(&vfs->fatfs, new_path, &fno));
        // An existing directory is not replaced.
        if (fno.fattrib & AM_DIR) {
            vr_raise_OSError(VR_EISDIR);
        }
        check_res(vfs, fat_unlink(&vfs->fatfs, new_path));
        res = fat_rename(&vfs->fatfs, old_path, new_path);
    }
    check_res(vfs, res);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

vr_obj_t fat_vfs_mkdir(vr_obj_t self_in, vr_obj_t path_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    check_res(vfs, fat_mkdir(&vfs->fatfs, path_of(path_in)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

// The directory is stored in this volume's FAT state, so it is separate from the absolute path
// string the VFS keeps.
vr_obj_t fat_vfs_chdir(vr_obj_t self_in, vr_obj_t path_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_res(vfs, fat_chdir(&vfs->fatfs, path_of(path_in)));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

vr_obj_t fat_vfs_getcwd(vr_obj_t self_in) {
    char buf[FAT_CWD_MAX + 1];
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_res(vfs, fat_getcwd(&vfs->fatfs, buf, sizeof buf));
    return vr_obj_new_str(buf, strlen(buf));
}
VR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// Builds the ten items in os.stat order: mode, five zeros, size, then the one time given for
// access, modification and change alike.
vr_obj_t stat_tuple(uint32_t mode, uint32_t size, uint32_t t) {
    vr_obj_t items[10];
    items[0] = VR_OBJ_NEW_SMALL_INT((vr_int_t)mode);
    for (int i = 1; i < 6; i++) {
        items[i] = VR_OBJ_NEW_SMALL_INT(0);
    }
    items[6] = vr_obj_new_int_from_uint(size);
    items[7] = items[8] = items[9] = vr_obj_new_int_from_uint(t);
    return vr_obj_new_tuple(10, items);
}

vr_obj_t fat_vfs_stat(vr_obj_t self_in, vr_obj_t path_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    const char *path = path_of(path_in);
    // The root has no directory entry to read, so it gets a fixed answer: a directory of size 0
    // dated 2000-01-01, which is 946684800 seconds.
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        return stat_tuple(0x4000, 0, vr_vfs_fat_seconds((20 << 9) | (1 << 5) | 1, 0));
    }
    fat_info_t fno;
    check_res(vfs, fat_stat(&vfs->fatfs, path, &fno));
    return stat_tuple((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000, fno.fsize, vr_vfs_fat_seconds(fno.fdate, fno.ftime));
}
VR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

// The figures describe the whole volume, so the path plays no part.
vr_obj_t fat_vfs_statvfs(vr_obj_t self_in, vr_obj_t path_in) {
    (void)path_in;
    fs_user_mount_t *vfs = vfs_of(self_in);
    uint32_t nfree;
    check_res(vfs, fat_getfree(&vfs->fatfs, &nfree));
    // Bytes per cluster: 8 sectors of 512 bytes make 4096.
    uint32_t csz = (uint32_t)vfs->fatfs.csize * vfs->fatfs.ssize;
    // The first two FAT entries are reserved and hold no data, hence n_fatent - 2 clusters in
    // total. The free count appears twice, and 255 is the longest file name.
    vr_obj_t t[10] = {
        vr_obj_new_int_from_uint(csz), vr_obj_new_int_from_uint(csz),
        vr_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2), vr_obj_new_int_from_uint(nfree),
        vr_obj_new_int_from_uint(nfree), VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(0),
        VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(0), VR_OBJ_NEW_SMALL_INT(255),
    };
    return vr_obj_new_tuple(10, t);
}
VR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

vr_obj_t fat_vfs_mount(vr_obj_t self_in, vr_obj_t readonly, vr_obj_t mkfs) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    // Read-only for Python is expressed as writable for USB; whether this blocks Python's writes
    // also depends on the concurrent protection flag.
    if (vr_obj_is_true(readonly)) {
        vfs->blockdev.flags |= VR_BLOCKDEV_FLAG_USB_WRITABLE;
    } else {
        vfs->blockdev.flags &= (uint16_t)~VR_BLOCKDEV_FLAG_USB_WRITABLE;
    }
    if (vfs->blockdev.flags & VR_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        if (!vr_obj_is_true(mkfs)) {
            vr_raise_OSError(VR_ENODEV);
        }
        // Formatting needs write access for the moment.
        uint16_t saved = vfs->blockdev.flags;
        // Without this, the status callback would report a volume mounted read-only as protected
        // and formatting would fail.
        vfs->blockdev.flags |= VR_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION;
        fat_result_t res = vr_vfs_fat_format(vfs);
        // Restored before check_res can raise, so the override does not outlast a failed format.
        vfs->blockdev.flags = saved;
        check_res(vfs, res);
    }
    vfs->blockdev.flags &= (uint16_t)~VR_BLOCKDEV_FLAG_NO_FILESYSTEM;
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

vr_obj_t fat_vfs_umount(vr_obj_t self_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    // What the window still holds goes out before the device is let go.
    if (vfs->fatfs.fs_type != FS_NONE) {
        // A failure here raises to the caller of umount. Volumes that were never mounted have
        // nothing to write and skip this.
        check_res(vfs, fat_sync_fs(&vfs->fatfs));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

vr_obj_t fat_vfs_utime(vr_obj_t self_in, vr_obj_t path_in, vr_obj_t times_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    const char *path = path_of(path_in);
    if (!vr_obj_is_type(times_in, &vr_type_tuple)) {
        vr_raise_TypeError(VR_ERROR_TEXT("times must be a tuple"));
    }
    size_t n;
    vr_obj_t *items;
    vr_obj_tuple_get(times_in, &n, &items);
    // The whole tuple is validated before the volume is touched.
    if (n != 2 || !vr_obj_is_int(items[0]) || !vr_obj_is_int(items[1])) {
        vr_raise_TypeError(VR_ERROR_TEXT("times must be two ints"));
    }
    check_writable(vfs);
    uint16_t fdate, ftime;
    // The first value supplies the stored time; the second is only checked for its type. FAT keeps
    // two-second steps, so an odd second is rounded down.
    fat_time_of((uint32_t)vr_obj_get_int_truncated(items[0]), &fdate, &ftime);
    check_res(vfs, fat_utime(&vfs->fatfs, path, fdate, ftime));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// True when Python may not write. The property has no setter, as the state is changed through
// mount().
vr_obj_t fat_vfs_getreadonly(vr_obj_t self_in) {
    return vr_vfs_fat_writable_by_python(vfs_of(self_in)) ? vr_const_false : vr_const_true;
}
VR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getreadonly_obj, fat_vfs_getreadonly);
const vr_obj_property_t fat_vfs_readonly_obj = {
    {&vr_type_property}, {VR_ROM_PTR(&fat_vfs_getreadonly_obj), VR_ROM_NONE, VR_ROM_NONE}};

vr_obj_t fat_vfs_getlabel(vr_obj_t self_in) {
    // A FAT label has at most 11 characters, plus the terminator.
    char label[12];
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_res(vfs, fat_getlabel(&vfs->fatfs, label, nullptr));
    return vr_obj_new_str(label, strlen(label));
}
VR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getlabel_obj, fat_vfs_getlabel);

vr_obj_t fat_vfs_setlabel(vr_obj_t self_in, vr_obj_t label_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    fat_result_t res = fat_setlabel(&vfs->fatfs, vr_obj_str_get_str(label_in));
    // This case gets a readable message instead of a bare error number.
    if (res == FR_WRITE_PROTECTED) {
        vr_raise_OSError_msg(VR_ERROR_TEXT("Read-only filesystem"));
    }
    check_res(vfs, res);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_setlabel_obj, fat_vfs_setlabel);
const vr_obj_property_t fat_vfs_label_obj = {
    {&vr_type_property}, {VR_ROM_PTR(&fat_vfs_getlabel_obj), VR_ROM_PTR(&fat_vfs_setlabel_obj), VR_ROM_NONE}};

// Names seen from Python. readonly and label are property objects rather than methods, which is
// why the type below carries the properties flag.
const vr_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_mkfs), VR_ROM_PTR(&fat_vfs_mkfs_obj)},
    {VR_ROM_QSTR(VR_QSTR_open), VR_ROM_PTR(&fat_vfs_open_obj)},
    {VR_ROM_QSTR(VR_QSTR_ilistdir), VR_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_mkdir), VR_ROM_PTR(&fat_vfs_mkdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_rmdir), VR_ROM_PTR(&fat_vfs_rmdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_chdir), VR_ROM_PTR(&fat_vfs_chdir_obj)},
    {VR_ROM_QSTR(VR_QSTR_getcwd), VR_ROM_PTR(&fat_vfs_getcwd_obj)},
    {VR_ROM_QSTR(VR_QSTR_remove), VR_ROM_PTR(&fat_vfs_remove_obj)},
    {VR_ROM_QSTR(VR_QSTR_rename), VR_ROM_PTR(&fat_vfs_rename_obj)},
    {VR_ROM_QSTR(VR_QSTR_stat), VR_ROM_PTR(&fat_vfs_stat_obj)},
    {VR_ROM_QSTR(VR_QSTR_statvfs), VR_ROM_PTR(&fat_vfs_statvfs_obj)},
    {VR_ROM_QSTR(VR_QSTR_mount), VR_ROM_PTR(&fat_vfs_mount_obj)},
    {VR_ROM_QSTR(VR_QSTR_umount), VR_ROM_PTR(&fat_vfs_umount_obj)},
    {VR_ROM_QSTR(VR_QSTR_utime), VR_ROM_PTR(&fat_vfs_utime_obj)},
    {VR_ROM_QSTR(VR_QSTR_readonly), VR_ROM_PTR(&fat_vfs_readonly_obj)},
    {VR_ROM_QSTR(VR_QSTR_label), VR_ROM_PTR(&fat_vfs_label_obj)},
};
VR_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

// The direct route used by vr_vfs_import_stat. It receives a plain pointer, so it closes dropped
// files itself instead of going through vfs_of. A device exception is raised, while other failures
// just mean the path does not exist.
vr_import_stat_t fat_vfs_import_stat(void *self, const char *path) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)self;
    fat_info_t fno;
    vr_vfs_fat_enter(vfs);
    fat_result_t res = fat_stat(&vfs->fatfs, path, &fno);
    vr_vfs_fat_raise_device_exc(vfs);
    if (res != FR_OK) {
        return VR_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? VR_IMPORT_STAT_DIR : VR_IMPORT_STAT_FILE;
}

const vr_vfs_proto_t fat_vfs_proto = {fat_vfs_import_stat};

}  // namespace

// The protocol slot is what lets the import query skip the method lookup and the stat tuple.
VR_DEFINE_CONST_OBJ_TYPE(vr_fat_vfs_type, VR_QSTR_VfsFat, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, fat_vfs_make_new,
    protocol, &fat_vfs_proto,
    locals_dict, &fat_vfs_locals_dict);
