// The errno module and the error-number names used when printing OSError.
#include "py/objmodule.h"
#include "py/runtime.h"

// One list of (number, name): the module constants, errorcode and the lookups
// are all expanded from it.
#define VR_ERRNO_LIST(X) \
    X(EPERM, 1) X(ENOENT, 2) X(EIO, 5) X(EBADF, 9) X(EAGAIN, 11) X(ENOMEM, 12) X(EACCES, 13) \
    X(EEXIST, 17) X(ENODEV, 19) X(EISDIR, 21) X(EINVAL, 22) X(ENOSPC, 28) X(EROFS, 30) \
    X(EOPNOTSUPP, 95) X(ECONNRESET, 104) X(ENOBUFS, 105) X(ECONNREFUSED, 111) X(EADDRINUSE, 112) \
    X(ECONNABORTED, 113) X(ETIMEDOUT, 116) X(EHOSTUNREACH, 118) X(EINPROGRESS, 119) X(EALREADY, 120) \
    X(ENOTCONN, 128)

// Each expansion ends in its own comma, so the list can be dropped into an initialiser with no
// separators. ERRNO_CONST(EIO, 5) becomes the pair EIO -> 5.
#define ERRNO_CONST(name, num) {VR_ROM_QSTR(VR_QSTR_##name), VR_ROM_INT(num)},
// The mirrored pair: ERRNO_CODE(EIO, 5) becomes 5 -> EIO.
#define ERRNO_CODE(name, num) {VR_ROM_INT(num), VR_ROM_QSTR(VR_QSTR_##name)},

static const vr_rom_map_elem_t errorcode_table[] = {VR_ERRNO_LIST(ERRNO_CODE)};

// Integer keys: a plain constant dictionary would assume interned-string keys.
static const vr_obj_dict_t errorcode_dict = {
    .base = {&vr_type_dict},
    .map = {
        .all_keys_are_qstrs = 0, .is_fixed = 1, .is_ordered = 1,
        .used = VR_ARRAY_SIZE(errorcode_table), .alloc = VR_ARRAY_SIZE(errorcode_table),
        .table = (vr_map_elem_t *)(vr_rom_map_elem_t *)errorcode_table,
    },
};

static const vr_rom_map_elem_t errno_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_errno)},
    {VR_ROM_QSTR(VR_QSTR_errorcode), VR_ROM_PTR(&errorcode_dict)},
    VR_ERRNO_LIST(ERRNO_CONST)
};
VR_DEFINE_CONST_DICT(errno_globals, errno_globals_table);

const vr_obj_module_t vr_module_errno = {{&vr_type_module}, (vr_obj_dict_t *)&errno_globals};

// Walks errorcode_table from the top and compares object words, not numeric values. An object that
// is not one of the listed small integers matches nothing and gives the null qstr.
qstr vr_errno_to_str(vr_obj_t errno_val) {
    for (const vr_rom_map_elem_t &e : errorcode_table) {
        if (e.key == errno_val) {
            return VR_OBJ_QSTR_VALUE(e.value);
        }
    }
    return VR_QSTRnull;
}

// Uses a written message for the common numbers and the bare name for the rest: 2 gives "No such
// file/directory", 11 gives "EAGAIN", and 110, which is not listed, gives nullptr. Callers must
// use the returned pointer, since a name is returned without touching buf.
const char *vr_common_errno_to_str(vr_obj_t errno_val, char *buf, size_t len) {
    vr_rom_error_text_t msg;
    // Anything but a small integer becomes -1, which no case matches, so it takes the default path
    // and its table lookup.
    switch (VR_OBJ_IS_SMALL_INT(errno_val) ? VR_OBJ_SMALL_INT_VALUE(errno_val) : -1) {
        case 1:
            msg = VR_ERROR_TEXT("Operation not permitted");
            break;
        case 2:
            msg = VR_ERROR_TEXT("No such file/directory");
            break;
        case 5:
            msg = VR_ERROR_TEXT("Input/output error");
            break;
        case 13:
            msg = VR_ERROR_TEXT("Permission denied");
            break;
        case 17:
            msg = VR_ERROR_TEXT("File exists");
            break;
        case 19:
            msg = VR_ERROR_TEXT("No such device");
            break;
        case 22:
            msg = VR_ERROR_TEXT("Invalid argument");
            break;
        case 28:
            msg = VR_ERROR_TEXT("No space left on device");
            break;
        case 30:
            msg = VR_ERROR_TEXT("Read-only filesystem");
            break;
        default: {
            qstr name = vr_errno_to_str(errno_val);
            return name == VR_QSTRnull ? nullptr : qstr_str(name);
        }
    }
    // decompress is not told the size of buf, so the length has to be checked first. A message
    // that does not fit yields nullptr, not a shortened text.
    if (decompress_length(msg) > len) {
        return nullptr;
    }
    return decompress(msg, buf);
}
