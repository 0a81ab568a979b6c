// The sys module (also importable as usys) and the console stream objects
// behind sys.stdin, sys.stdout and sys.stderr.
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/repl.h"
#include "py/vrhal.h"

#ifndef VIREO_FIRMWARE_NAME
// A build may define its own name, which then appears in sys.version. The name in
// sys.implementation is a fixed qstr and does not follow this macro.
#define VIREO_FIRMWARE_NAME "Kestrel"
#endif
#ifndef VIREO_FIRMWARE_VERSION_MAJOR
// Only the major number is tested, so a build that defines it must define the minor and micro
// numbers as well.
#define VIREO_FIRMWARE_VERSION_MAJOR 0
#define VIREO_FIRMWARE_VERSION_MINOR 1
#define VIREO_FIRMWARE_VERSION_MICRO 0
#endif
#ifndef VIREO_BUILD_DATE
#define VIREO_BUILD_DATE __DATE__
#endif
// Adjacent string literals join at compile time; the defaults give "0.1.0".
#define VIREO_FIRMWARE_VERSION_TEXT \
    VR_STRINGIFY(VIREO_FIRMWARE_VERSION_MAJOR) "." VR_STRINGIFY(VIREO_FIRMWARE_VERSION_MINOR) "." \
    VR_STRINGIFY(VIREO_FIRMWARE_VERSION_MICRO)

// The compiled-file format this interpreter reads.
constexpr vr_int_t VR_VRY_VERSION = 774;

// ---- console streams ----

constexpr int CHAR_CTRL_D = 4;

// One type serves all three streams, and fd alone decides which directions work. The base comes
// first because the object is reached through a generic object pointer.
struct vr_obj_console_t {
    vr_obj_base_t base;
    int fd;  // 0 stdin, 1 stdout, 2 stderr
};

// Returns the number of bytes stored, or VR_STREAM_ERROR with errcode set. Ctrl-D is consumed but
// not stored: typed after three characters of a ten-byte read it gives 3, and typed first it gives
// 0, which means end of input.
static vr_uint_t console_read(vr_obj_t self_in, void *buf, vr_uint_t size, int *errcode) {
    vr_obj_console_t *self = VR_OBJ_CAST(vr_obj_console_t, self_in);
    if (self->fd != 0) {
        *errcode = 9;  // EBADF: output streams do not read
        return VR_STREAM_ERROR;
    }
    byte *p = (byte *)buf;
    for (vr_uint_t i = 0; i < size; i++) {
        int c = vr_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_D || c < 0) {
            // Ctrl-D ends the input, as on a terminal: reads to the end stop here.
            return i;
        }
        // The terminal sends a carriage return for Enter.
        p[i] = c == '\r' ? '\n' : (byte)c;
    }
    return size;
}

// Optional separate destination for sys.stderr. While it is null, error output goes the same way
// as standard output.
const vr_print_t *vr_sys_stderr_print = nullptr;

// Reports the full size as written on both output paths, because neither output call's result is
// examined.
static vr_uint_t console_write(vr_obj_t self_in, const void *buf, vr_uint_t size, int *errcode) {
    vr_obj_console_t *self = VR_OBJ_CAST(vr_obj_console_t, self_in);
    if (self->fd == 0) {
        *errcode = 9;  // EBADF
        return VR_STREAM_ERROR;
    }
    // Only fd 2 is diverted; sys.stdout keeps to the HAL output even when a separate error printer
    // is set.
    if (self->fd == 2 && vr_sys_stderr_print != nullptr) {
        vr_sys_stderr_print->print_strn(vr_sys_stderr_print->data, (const char *)buf, size);
        return size;
    }
    vr_hal_stdout_tx_strn((const char *)buf, size);
    return size;
}

// Flush and close succeed without doing anything, so a program that closes sys.stdout can still
// print afterwards. Other requests fail with EINVAL.
static vr_uint_t console_ioctl(vr_obj_t self_in, vr_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    (void)arg;
    if (request == VR_STREAM_FLUSH || request == VR_STREAM_CLOSE) {
        return 0;  // the console is unbuffered and cannot be closed
    }
    *errcode = VR_EINVAL;
    return VR_STREAM_ERROR;
}

// The kind is ignored, so str and repr give the same text; sys.stdout shows as <io.FileIO 1>.
static void console_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_obj_console_t *self = VR_OBJ_CAST(vr_obj_console_t, self_in);
    vr_printf(print, "<io.FileIO %d>", self->fd);
}

// Shared by all three objects, which is why the direction checks sit inside console_read and
// console_write and not in separate tables.
static const vr_stream_p_t console_stream_p = {
    .name = 0,
    .read = console_read,
    .write = console_write,
    .ioctl = console_ioctl,
    .is_text = 1,
    .pyserial_readinto_compatibility = 0,
    .pyserial_read_compatibility = 0,
    .pyserial_dont_return_none_compatibility = 0,
};

static const vr_rom_map_elem_t console_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_read), VR_ROM_PTR(&vr_stream_read_obj)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&vr_stream_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_readline), VR_ROM_PTR(&vr_stream_unbuffered_readline_obj)},
    {VR_ROM_QSTR(VR_QSTR_write), VR_ROM_PTR(&vr_stream_write_obj)},
    {VR_ROM_QSTR(VR_QSTR_flush), VR_ROM_PTR(&vr_stream_flush_obj)},
    {VR_ROM_QSTR(VR_QSTR_close), VR_ROM_PTR(&vr_stream_close_obj)},
};
VR_DEFINE_CONST_DICT(console_locals_dict, console_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_console, VR_QSTR_FileIO, VR_TYPE_FLAG_ITER_IS_STREAM,
    print, console_print,
    iter, vr_stream_unbuffered_iter,
    protocol, &console_stream_p,
    locals_dict, &console_locals_dict);

// The three stream objects are constants that need no allocation or start-up code. Their last
// field is the fd that the functions above test.
static const vr_obj_console_t sys_stdin_obj = {{&vr_type_console}, 0};
static const vr_obj_console_t sys_stdout_obj = {{&vr_type_console}, 1};
static const vr_obj_console_t sys_stderr_obj = {{&vr_type_console}, 2};

// ---- functions ----

static vr_obj_t sys_exit(size_t n_args, const vr_obj_t *args) {
    if (n_args == 0) {
        // Raising does not return, so control cannot run on into the one-argument case below.
        vr_raise_obj(vr_obj_new_exception(&vr_type_SystemExit));
    }
    // The argument is passed on unchanged and unchecked: sys.exit(3) raises SystemExit with 3 as
    // its argument.
    vr_raise_obj(vr_obj_new_exception_args(&vr_type_SystemExit, 1, args));
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

static vr_obj_t sys_print_exception(size_t n_args, const vr_obj_t *args) {
    // Declared at function level because print may point at it until the exception has been
    // printed.
    vr_print_t stream_print;
    const vr_print_t *print = &vr_plat_print;
    // An explicit None counts as no stream and keeps the platform printer.
    if (n_args > 1 && args[1] != vr_const_none) {
        // Raises if the object cannot be written to, before any output has been produced.
        vr_get_stream_raise(args[1], VR_STREAM_OP_WRITE);
        vr_stream_print_init(&stream_print, args[1]);
        print = &stream_print;
    }
    vr_obj_print_exception(print, args[0]);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_print_exception_obj, 1, 2, sys_print_exception);

// ---- constants ----

static const VR_DEFINE_STR_OBJ(sys_version_obj,
    "3.4.0; " VIREO_FIRMWARE_NAME " " VIREO_FIRMWARE_VERSION_TEXT " on " VIREO_BUILD_DATE);
static const VR_DEFINE_STR_OBJ(sys_machine_obj, "Raspberry Pi Pico 2 with rp2350a");

// These numbers repeat the "3.4.0" at the start of sys.version and must be changed together with
// it.
static const vr_rom_obj_tuple_t<3> sys_version_info_obj = {
    {&vr_type_tuple}, 3, {VR_ROM_INT(3), VR_ROM_INT(4), VR_ROM_INT(0)},
};

static const vr_rom_obj_tuple_t<4> sys_impl_version_obj = {
    {&vr_type_tuple}, 4,
    {VR_ROM_INT(VIREO_FIRMWARE_VERSION_MAJOR), VR_ROM_INT(VIREO_FIRMWARE_VERSION_MINOR),
        VR_ROM_INT(VIREO_FIRMWARE_VERSION_MICRO), VR_ROM_QSTR(VR_QSTR_)},
};

// Names are matched to items by position, so this order must follow the tuple below: index 2,
// _machine, names sys_machine_obj. The tuple's length stays 4 because the trailing pointer to this
// array is not an item.
static const qstr impl_fields[] = {VR_QSTR_name, VR_QSTR_version, VR_QSTR__machine, VR_QSTR__vry};
// An attribute tuple: the items, then the word pointing at the field names.
static const vr_rom_obj_tuple_t<5> sys_implementation_obj = {
    {&vr_type_attrtuple}, 4,
    {VR_ROM_QSTR(VR_QSTR_kestrel), VR_ROM_PTR(&sys_impl_version_obj), VR_ROM_PTR(&sys_machine_obj),
        VR_ROM_INT(VR_VRY_VERSION), VR_ROM_PTR(impl_fields)},
};

// The table is constant, but argv and modules point into the interpreter state, so scripts see the
// live list and dictionary and not a copy made at build time.
static const vr_rom_map_elem_t sys_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_sys)},
    {VR_ROM_QSTR(VR_QSTR_argv), VR_ROM_PTR(&vr_state_ctx.vm.vr_sys_argv_obj)},
    {VR_ROM_QSTR(VR_QSTR_byteorder), VR_ROM_QSTR(VR_QSTR_little)},
    {VR_ROM_QSTR(VR_QSTR_exit), VR_ROM_PTR(&sys_exit_obj)},
    {VR_ROM_QSTR(VR_QSTR_implementation), VR_ROM_PTR(&sys_implementation_obj)},
    {VR_ROM_QSTR(VR_QSTR_maxsize), VR_ROM_PTR(&vr_sys_maxsize_obj)},
    {VR_ROM_QSTR(VR_QSTR_modules), VR_ROM_PTR(&vr_state_ctx.vm.vr_loaded_modules_dict)},
    {VR_ROM_QSTR(VR_QSTR_platform), VR_ROM_QSTR(VR_QSTR_Zephyr)},
    {VR_ROM_QSTR(VR_QSTR_print_exception), VR_ROM_PTR(&sys_print_exception_obj)},
    {VR_ROM_QSTR(VR_QSTR_stderr), VR_ROM_PTR(&sys_stderr_obj)},
    {VR_ROM_QSTR(VR_QSTR_stdin), VR_ROM_PTR(&sys_stdin_obj)},
    {VR_ROM_QSTR(VR_QSTR_stdout), VR_ROM_PTR(&sys_stdout_obj)},
    {VR_ROM_QSTR(VR_QSTR_version), VR_ROM_PTR(&sys_version_obj)},
    {VR_ROM_QSTR(VR_QSTR_version_info), VR_ROM_PTR(&sys_version_info_obj)},
};
VR_DEFINE_CONST_DICT(sys_globals, sys_globals_table);

const vr_obj_module_t vr_module_sys = {{&vr_type_module}, (vr_obj_dict_t *)&sys_globals};
