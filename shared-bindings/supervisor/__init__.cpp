// The supervisor module: reloads, the next file to run, the settings file, the
// previous traceback, ticks and the runtime and status-bar objects.
#include <cstring>

#include "extmod/vfs.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status.h"
#include "supervisor/shared/tick.h"
#if VIREO_MODULE_DISPLAYIO
#include "shared-module/displayio/__init__.h"
#endif

// ---- RunReason ----
struct run_reason_obj_t {
    // Must stay the first member: the runtime treats a pointer to the struct as a pointer to its
    // base and reads the type from there.
    vr_obj_base_t base;
    uint8_t value;
    // The interned name, which run_reason_print puts after the class name.
    qstr name;
};
// Declared ahead because of a cycle: the table below needs the address of the type, and the type's
// dictionary points back into the table.
extern const vr_obj_type_t supervisor_run_reason_type;

// The order is a contract. runtime_attr uses get_run_reason() as an index here, so each entry must
// sit at the position given by its RUN_REASON_ value, and the locals table below names the entries
// by fixed index.
static const run_reason_obj_t run_reasons[] = {
    {{&supervisor_run_reason_type}, RUN_REASON_STARTUP, VR_QSTR_STARTUP},
    {{&supervisor_run_reason_type}, RUN_REASON_AUTO_RELOAD, VR_QSTR_AUTO_RELOAD},
    {{&supervisor_run_reason_type}, RUN_REASON_SUPERVISOR_RELOAD, VR_QSTR_SUPERVISOR_RELOAD},
    {{&supervisor_run_reason_type}, RUN_REASON_REPL_RELOAD, VR_QSTR_REPL_RELOAD},
};

// Prints the dotted name, for example supervisor.RunReason.STARTUP.
static void run_reason_print(const vr_print_t *print, vr_obj_t self_in, vr_print_kind_t) {
    const run_reason_obj_t *r = VR_OBJ_CAST(const run_reason_obj_t, self_in);
    vr_printf(print, "supervisor.RunReason.%q", r->name);
}

static const vr_rom_map_elem_t run_reason_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_STARTUP), VR_ROM_PTR(&run_reasons[0])},
    {VR_ROM_QSTR(VR_QSTR_AUTO_RELOAD), VR_ROM_PTR(&run_reasons[1])},
    {VR_ROM_QSTR(VR_QSTR_SUPERVISOR_RELOAD), VR_ROM_PTR(&run_reasons[2])},
    {VR_ROM_QSTR(VR_QSTR_REPL_RELOAD), VR_ROM_PTR(&run_reasons[3])},
};
static VR_DEFINE_CONST_DICT(run_reason_locals, run_reason_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, VR_QSTR_RunReason, VR_TYPE_FLAG_NONE,
    print, run_reason_print,
    locals_dict, &run_reason_locals);

// ---- Runtime ----
struct runtime_obj_t {
    vr_obj_base_t base;
};
extern const vr_obj_type_t supervisor_runtime_type;
// A single constant object without state of its own; reading or setting its attributes calls into
// the supervisor.
static const runtime_obj_t supervisor_runtime = {{&supervisor_runtime_type}};

// Serves loads, stores and deletes, told apart by dest. A load arrives with dest[0] null and puts
// its result there. A store arrives with the sentinel in dest[0] and the value in dest[1], and
// reports success by setting dest[0] to null. Leaving dest untouched means that the attribute does
// not exist or cannot be set.
static void runtime_attr(vr_obj_t, qstr attr, vr_obj_t *dest) {
    if (dest[0] == VR_OBJ_NULL) {
        // Both names report the state of the serial connection; there is no separate test for USB.
        if (attr == VR_QSTR_usb_connected || attr == VR_QSTR_serial_connected) {
            dest[0] = VR_OBJ_NEW_BOOL(serial_connected());
        } else if (attr == VR_QSTR_serial_bytes_available) {
            dest[0] = vr_obj_new_int_from_uint(serial_bytes_available());
        } else if (attr == VR_QSTR_run_reason) {
            // Returns the very entry that RunReason exposes, so comparing with
            // supervisor.RunReason.STARTUP by identity works.
            dest[0] = VR_OBJ_FROM_PTR(&run_reasons[get_run_reason()]);
        } else if (attr == VR_QSTR_safe_mode_reason) {
            vr_raise_NotImplementedError(VR_ERROR_TEXT("safe_mode_reason is not available"));
        } else if (attr == VR_QSTR_autoreload) {
            dest[0] = VR_OBJ_NEW_BOOL(autoreload_is_enabled());
        } else if (attr == VR_QSTR_ble_workflow) {
            // Reads as False without raising, so programs may ask; setting it raises further down.
            dest[0] = vr_const_false;
        } else if (attr == VR_QSTR_rgb_status_brightness) {
            dest[0] = vr_obj_new_int(get_rgb_status_brightness());
        } else if (attr == VR_QSTR_display) {
#if VIREO_MODULE_DISPLAYIO
            dest[0] = common_hal_displayio_get_primary_display();
#else
            dest[0] = vr_const_none;
#endif
        }
        // An unknown name arrives here with dest[0] still null, which the runtime reports as a
        // missing attribute.
        return;
    }
    // A null dest[1] marks a delete. Returning with the sentinel in place refuses it.
    if (dest[0] != VR_OBJ_SENTINEL || dest[1] == VR_OBJ_NULL) {
        return;
    }
    vr_obj_t value = dest[1];
    if (attr == VR_QSTR_autoreload) {
        if (vr_obj_is_true(value)) {
            autoreload_enable();
        } else {
            autoreload_disable();
        }
    } else if (attr == VR_QSTR_ble_workflow) {
        vr_raise_NotImplementedError(VR_ERROR_TEXT("There is no BLE workflow on this board"));
    } else if (attr == VR_QSTR_rgb_status_brightness) {
        vr_int_t b = vr_obj_get_int(value);
        // Tested at full integer width before the cast below, which would otherwise turn 256 into
        // 0.
        if (b < 0 || b > 255) {
            vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be %d-%d"), VR_QSTR_brightness, 0, 255);
        }
        set_status_brightness((uint8_t)b);
    } else if (attr == VR_QSTR_display) {
#if VIREO_MODULE_DISPLAYIO
        common_hal_displayio_set_primary_display(value);
#else
        // No display support in this build: the primary display stays None.
        if (value != vr_const_none) {
            vr_raise_ValueError(VR_ERROR_TEXT("There is no display on this board"));
        }
#endif
    } else {
        // Reached for unknown names and for those that can only be read, such as run_reason.
        // Returning before dest[0] is cleared makes the store fail.
        return;
    }
    // Tells the runtime that the store was handled. The branches above that reject a value raise
    // and never get here.
    dest[0] = VR_OBJ_NULL;
}

VR_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, VR_QSTR_Runtime, VR_TYPE_FLAG_NONE,
    attr, runtime_attr);

// ---- StatusBar ----
struct status_bar_obj_t {
    vr_obj_base_t base;
};
extern const vr_obj_type_t supervisor_status_bar_type;
// Also a constant object without state; the two flags behind it are kept by the supervisor.
static const status_bar_obj_t supervisor_status_bar = {{&supervisor_status_bar_type}};

static void status_bar_attr(vr_obj_t, qstr attr, vr_obj_t *dest) {
    // Filters out other names first, so in the rest of the function anything that is not console
    // must be display.
    if (attr != VR_QSTR_console && attr != VR_QSTR_display) {
        return;
    }
    if (dest[0] == VR_OBJ_NULL) {
        dest[0] = VR_OBJ_NEW_BOOL(attr == VR_QSTR_console ? supervisor_status_bar_get_console()
                                                          : supervisor_status_bar_get_display());
        return;
    }
    // Stores only; a delete has a null dest[1] and falls through unhandled. Any Python value is
    // accepted and judged by its truth.
    if (dest[0] == VR_OBJ_SENTINEL && dest[1] != VR_OBJ_NULL) {
        bool on = vr_obj_is_true(dest[1]);
        if (attr == VR_QSTR_console) {
            supervisor_status_bar_set_console(on);
        } else {
            supervisor_status_bar_set_display(on);
        }
        // Marks the store as done, as in runtime_attr.
        dest[0] = VR_OBJ_NULL;
    }
}

VR_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, VR_QSTR_StatusBar, VR_TYPE_FLAG_NONE,
    attr, status_bar_attr);

// ---- functions ----
static vr_obj_t supervisor_reload(void) {
    // Passes the reason for an explicit reload, which has its own RunReason member so that it can
    // be told from an automatic one.
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// Chooses what runs next. The arguments are checked for type, then the directory and the file are
// looked up, and the choice is stored only at the end, so a call that raises on a bad argument
// leaves the previous choice in place.
static vr_obj_t supervisor_set_next_code_file(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_filename, ARG_working_directory, ARG_reload_on_success, ARG_reload_on_error, ARG_sticky_on_success,
        // The order must match the allowed table, because the parsed values are fetched by these
        // indexes.
        ARG_sticky_on_error, ARG_sticky_on_reload };
    static const vr_arg_t allowed[] = {
        {VR_QSTR_filename, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_working_directory, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_reload_on_success, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_reload_on_error, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_sticky_on_success, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_sticky_on_error, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_sticky_on_reload, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t args[7];
    vr_arg_parse_all(n_args, pos_args, kw_args, 7, allowed, args);
    vr_obj_t fn = args[ARG_filename].u_obj;
    vr_obj_t wd = args[ARG_working_directory].u_obj;
    // The parser accepts any object here, so the choice between a string and None has to be
    // enforced by hand.
    if (fn != vr_const_none && !vr_obj_is_str(fn)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %q"), VR_QSTR_filename, VR_QSTR_str,
            VR_QSTR_None, vr_obj_get_type(fn)->name);
    }
    if (wd != vr_const_none && !vr_obj_is_str(wd)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %q"), VR_QSTR_working_directory,
            VR_QSTR_str, VR_QSTR_None, vr_obj_get_type(wd)->name);
    }
    const char *filename = fn == vr_const_none ? "" : vr_obj_str_get_str(fn);
    // None becomes a null pointer, which the tests below take to mean that no directory was given.
    const char *working_directory = wd == vr_const_none ? nullptr : vr_obj_str_get_str(wd);
    // Each keyword that is true adds its own option bit; the false ones add nothing.
    uint8_t options = 0;
    options |= args[ARG_reload_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS : 0;
    options |= args[ARG_reload_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR : 0;
    options |= args[ARG_sticky_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS : 0;
    options |= args[ARG_sticky_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR : 0;
    options |= args[ARG_sticky_on_reload].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD : 0;
    if (working_directory != nullptr) {
        // Looked up as the caller wrote it, so a relative directory is resolved against this
        // program's current directory, the same base that the absolute form below uses.
        if (vr_import_stat(working_directory) != VR_IMPORT_STAT_DIR) {
            vr_raise_ValueError_varg(VR_ERROR_TEXT("%q: directory not found"), VR_QSTR_working_directory);
        }
        // Kept absolute: the next run starts in "/", not in this program's
        // current directory.
        working_directory = common_hal_os_path_abspath(working_directory);
    }
    if (filename[0] != '\0') {
        // The next run looks for the file from its working directory.
        const char *check = filename;
        // An absolute filename is checked as it is, because the working directory does not affect
        // it.
        if (working_directory != nullptr && filename[0] != '/') {
            vstr_t path;
            // The extra 2 covers a slash and the terminator: "/app" and "main.py" need 4 + 7 + 2 =
            // 13 bytes for "/app/main.py" and its zero.
            vstr_init(&path, strlen(working_directory) + strlen(filename) + 2);
            vstr_add_str(&path, working_directory);
            // Adds the slash only where it is missing, so the directory "/" gives "/main.py" and
            // not "//main.py".
            if (path.len == 0 || path.buf[path.len - 1] != '/') {
                vstr_add_byte(&path, '/');
            }
            vstr_add_str(&path, filename);
            // check now points into the buffer of path, so that buffer must not be cleared before
            // the stat below.
            check = vstr_null_terminated_str(&path);
        }
        // A directory with this name fails too: only a regular file is accepted.
        if (vr_import_stat(check) != VR_IMPORT_STAT_FILE) {
            vr_raise_ValueError(VR_ERROR_TEXT("File not found"));
        }
    }
    // A false result means that the choice could not be stored, and it is reported as a memory
    // error.
    if (!supervisor_set_next_code(filename, working_directory, options)) {
        vr_raise_MemoryError();
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

static vr_obj_t supervisor_ticks_ms(void) {
    uint64_t ms = supervisor_ticks_ms64();
    // Keeps 29 bits, so the count wraps to 0 after 536870911. The subtraction makes the first wrap
    // come early: at ms = 0 the result is 536805376, and at ms = 65536 it is 0. Programs therefore
    // meet the wrap about 65 seconds into the count and must compare ticks by modular difference,
    // not with a plain less-than.
    return vr_obj_new_int((vr_int_t)((ms - 65536) & 0x1FFFFFFF));
}
static VR_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

static vr_obj_t supervisor_get_previous_traceback(void) {
    const char *tb = supervisor_previous_traceback();
    // No stored traceback and an empty one look the same to the caller: both give None.
    if (tb == nullptr || tb[0] == '\0') {
        return vr_const_none;
    }
    // The text stays in port memory until the next run ends.
    return vr_obj_new_str_shared(&vr_type_str, (const byte *)tb, strlen(tb), 0);
}
static VR_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

static vr_obj_t supervisor_get_setting(size_t n_args, const vr_obj_t *args) {
    // The key must be a string; anything else raises before the settings are read.
    const char *key = vr_obj_str_get_str(args[0]);
    vr_obj_t value = vr_const_none;
    settings_err_t err = settings_get_obj(key, &value);
    if (err == SETTINGS_OK) {
        return value;
    }
    // A settings file that cannot be opened and a key that is not in it both count as "not set"
    // and give the caller's default, or None without one.
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return n_args > 1 ? args[1] : vr_const_none;
    }
    // Other errors raise even when a default was passed, so a value that cannot be read is not
    // hidden behind it.
    vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_value);
}
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

static vr_obj_t supervisor_reset_terminal(vr_obj_t x, vr_obj_t y) {
    // Both sizes are converted in every build, so a wrong type raises even where there is no
    // display support and the call does nothing else.
    vr_int_t w = vr_obj_get_int(x);
    vr_int_t h = vr_obj_get_int(y);
#if VIREO_MODULE_DISPLAYIO
    // The range is checked before the terminal is stopped, so a bad size leaves the current one
    // running. The upper limit also keeps the uint16_t casts below from losing bits.
    w = vr_arg_validate_int_range(w, 1, 32767, VR_QSTR_x_pixels);
    h = vr_arg_validate_int_range(h, 1, 32767, VR_QSTR_y_pixels);
    // Stopped before the start, so that the terminal is built afresh at the new size.
    displayio_terminal_stop();
    displayio_terminal_start((uint16_t)w, (uint16_t)h);
#else
    (void)w;
    (void)h;
#endif
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// Raises for every call; the arguments are left unnamed because they are not looked at.
static vr_obj_t supervisor_set_usb_identification(size_t, const vr_obj_t *, vr_map_t *) {
    vr_raise_NotImplementedError(VR_ERROR_TEXT("USB identification cannot be changed on this board"));
}
// Takes a minimum of 0 positional arguments and allows keywords, so callers get the
// NotImplementedError and not a complaint about their arguments.
static VR_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// runtime and status_bar are ready-made objects, while RunReason is a type. SafeModeReason is
// present but None, so importing the name works although it has no members.
static const vr_rom_map_elem_t supervisor_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_supervisor)},
    {VR_ROM_QSTR(VR_QSTR_runtime), VR_ROM_PTR(&supervisor_runtime)},
    {VR_ROM_QSTR(VR_QSTR_reload), VR_ROM_PTR(&supervisor_reload_obj)},
    {VR_ROM_QSTR(VR_QSTR_RunReason), VR_ROM_PTR(&supervisor_run_reason_type)},
    {VR_ROM_QSTR(VR_QSTR_SafeModeReason), VR_ROM_NONE},
    {VR_ROM_QSTR(VR_QSTR_set_next_code_file), VR_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {VR_ROM_QSTR(VR_QSTR_ticks_ms), VR_ROM_PTR(&supervisor_ticks_ms_obj)},
    {VR_ROM_QSTR(VR_QSTR_get_previous_traceback), VR_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {VR_ROM_QSTR(VR_QSTR_get_setting), VR_ROM_PTR(&supervisor_get_setting_obj)},
    {VR_ROM_QSTR(VR_QSTR_reset_terminal), VR_ROM_PTR(&supervisor_reset_terminal_obj)},
    {VR_ROM_QSTR(VR_QSTR_set_usb_identification), VR_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {VR_ROM_QSTR(VR_QSTR_status_bar), VR_ROM_PTR(&supervisor_status_bar)},
};
static VR_DEFINE_CONST_DICT(supervisor_globals, supervisor_globals_table);

// The cast drops const from the dictionary because the module struct takes a plain pointer; the
// table itself stays constant data.
const vr_obj_module_t vr_module_supervisor = {{&vr_type_module}, (vr_obj_dict_t *)&supervisor_globals};
