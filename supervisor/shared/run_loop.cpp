// The supervisor's main program (kestrel_main): start-up, then the endless loop of boot,
// main-file and REPL runs, one interpreter run at a time. Nothing of a run's
// Python heap survives it; what the next run needs lives in statics or port
// memory.
#include <cstring>

#include "common-hal/microcontroller/Pin.h"
#include "extmod/vfs.h"
#include "shared-bindings/os/__init__.h"
#include "py/gc.h"
#include "py/repl.h"
#include "supervisor/shared/run_loop.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vrhal.h"
#include "py/vrprint.h"
#include "py/vrstate.h"
#include "rtos/zephyr_shim.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/time/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/pyexec_repl.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/port.h"
#include "shared-module/displayio/__init__.h"
#if VIREO_MODULE_EPAPERDISPLAY
#include "shared-module/epaperdisplay/EPaperDisplay.h"
#endif
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/board_io.h"
#include "supervisor/shared/drive.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status.h"
#include "supervisor/shared/tick.h"

namespace {

// Brings the board up, runs the boot file once, then alternates between the main file and the REPL
// without ever returning. Each run is bracketed by start_vr and cleanup_after_vm, and
// maybe_run_list between them leaves its outcome in _exec_result. That result picks the status
// colour, the wait after the program, whether the REPL is skipped and whether a next-code request
// is kept. The status text, the traceback and the next-code request are read after the heap is
// gone, so they are held in statics or port memory.
constexpr const char *LINE_CLEAR = "\033[2K\033[0G";
constexpr uint32_t BLINK_PERIOD_MS = 400;
constexpr uint32_t BLINK_ON_MS = 100;
constexpr uint32_t PAUSE_AFTER_BLINKS_MS = 5000;

const char *const boot_files[] = {"boot.py", "boot.txt"};
// The order is the priority: with both code.txt and code.py on the drive, code.txt runs.
const char *const main_files[] = {"code.txt", "code.py", "main.py", "main.txt"};
const char *const double_extension_files[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
    "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
const char *const repl_files[] = {"repl.py"};

// Outcome of the latest maybe_run_list call. The exception in it points into the run's heap and is
// cleared after cleanup, while the return code, line and file name stay readable for the status
// text.
pyexec_result_t _exec_result;
// Null whenever no file or REPL is executing; supervisor_execution_status then reports the last
// result instead.
const char *_current_executing_filename;
bool _vm_is_running;
// Port memory owned by this file; cleanup_after_vm frees it before saving a newer one.
char *prev_traceback_string;
// The type name of the last run's exception, copied while its heap exists.
char last_exception_name[33];

template <size_t N>
constexpr size_t count_of(const char *const (&)[N]) {
    return N;
}

// ---- interpreter runs ----

size_t setting_size(const char *key, size_t default_size, safe_mode_t safe_mode) {
    // Safe mode ignores the stored sizes, so a setting that keeps the interpreter from starting
    // cannot do so again there.
    if (safe_mode != SAFE_MODE_NONE) {
        return default_size;
    }
    vr_int_t v = 0;
    // A missing, unreadable, zero or negative setting falls through to the default.
    if (settings_get_int(key, &v) == SETTINGS_OK && v > 0) {
        return (size_t)v;
    }
    return default_size;
}

// Opens an interpreter run that cleanup_after_vm must close. The drive is flushed before anything
// else, and when the stack and heap cannot be set up the board resets into safe mode instead of
// returning an error.
void start_vr(safe_mode_t safe_mode) {
    supervisor_drive_flush();
    size_t pystack = setting_size("KESTREL_PYSTACK_SIZE", PYEXEC_DEFAULT_PYSTACK_SIZE, safe_mode);
    size_t heap = setting_size("KESTREL_HEAP_START_SIZE", PYEXEC_DEFAULT_HEAP_SIZE, safe_mode);
    if (!pyexec_vr_start(pystack, heap)) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    // Each run starts with the internal drive alone at "/" and "/" as its
    // current directory; mounts of the last run lived on its heap.
    vr_vfs_reset_for_run(filesystem_present() ? filesystem_kestrel_mount() : nullptr);
    readline_init0();
    // No input character interrupts the program until something sets one again.
    vr_hal_set_interrupt_char(-1);
    // sys.path "", "/", "/lib"; sys.argv stays empty.
    nlr_buf_t nlr;
    // The appends allocate and may raise. No handler exists further out at this point, so a
    // failure is caught here and merely leaves sys.path shorter.
    if (nlr_push(&nlr) == 0) {
        vr_obj_t path = VR_STATE_VM(sys_mutable[0]);
        vr_obj_list_append(path, vr_obj_new_str("", 0));
        vr_obj_list_append(path, vr_obj_new_str("/", 1));
        vr_obj_list_append(path, vr_obj_new_str("/lib", 4));
        nlr_pop();
    }
    _vm_is_running = true;
}

void count_strn(void *data, const char *, size_t len) { *(size_t *)data += len; }
// Appends only what still fits and drops the rest: with alloc 10 and len 8, a 5-byte piece adds 2
// bytes. The second printing can therefore not overrun the buffer, even if it comes out longer
// than the first.
void fixed_strn(void *data, const char *str, size_t len) {
    vstr_t *v = (vstr_t *)data;
    size_t room = v->alloc - v->len;
    size_t n = len < room ? len : room;
    memcpy(v->buf + v->len, str, n);
    v->len += n;
}

// Prints the exception twice: once to learn its length, once into port memory
// of that size. Anything that raises while printing leaves no text.
void save_traceback(vr_obj_t exception) {
    size_t len = 0;
    vr_print_t counter = {&len, count_strn};
    nlr_buf_t nlr;
    // The caller has already freed the old text and nulled its pointer, so an early return here
    // means that no traceback is available.
    if (nlr_push(&nlr) != 0) {
        return;
    }
    vr_obj_print_exception(&counter, exception);
    nlr_pop();
    char *buf = (char *)port_malloc(len + 1, false);
    if (buf == nullptr) {
        return;
    }
    // The capacity is given as len although the block holds len + 1 bytes, which reserves the last
    // byte for the terminator.
    vstr_t fixed = {len, 0, buf, true};
    vr_print_t into = {&fixed, fixed_strn};
    if (nlr_push(&nlr) != 0) {
        port_free(buf);
        return;
    }
    vr_obj_print_exception(&into, exception);
    nlr_pop();
    // The length really written is used, as the second printing may be shorter than the first.
    buf[fixed.len] = '\0';
    prev_traceback_string = buf;
}

// Filesystems the program mounted (their records live on its heap) are
// unmounted properly, so a volume's own unmount work (flushing an SD card's
// FAT) happens before the heap goes. The walk restarts from the head after
// each unmount, as the table changes under it; a volume whose unmount fails
// is only dropped from the table.
// Each raising call sits alone in a small function, so no local of the
// caller is live across its non-local return.
bool try_umount(vr_obj_t fs) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_vfs_umount(fs);
        nlr_pop();
        return true;
    }
    return false;
}

// Returns false when the change raises, for example for a directory that does not exist, so the
// caller can report it and carry on.
bool try_chdir(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir(path);
        nlr_pop();
        return true;
    }
    return false;
}

// The internal drive's record is static and so is never picked. Each pass takes exactly one heap
// record out of the table, which guarantees that the loop ends.
void unmount_heap_filesystems(void) {
    for (;;) {
        vr_vfs_mount_t *found = nullptr;
        for (vr_vfs_mount_t *m = VR_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
            if (gc_ptr_on_heap(m)) {
                found = m;
                break;
            }
        }
        if (found == nullptr) {
            return;
        }
        (void)try_umount(found->obj);
        // Whether or not the volume's unmount ran to the end, the record
        // must be out of the table.
        for (vr_vfs_mount_t **pp = &VR_STATE_VM(vfs_mount_table); *pp != nullptr; pp = &(*pp)->next) {
            if (*pp == found) {
                *pp = found->next;
                break;
            }
        }
    }
}

// Ends a run; the heap must still exist until the last call. The argument decides about the saved
// traceback: VR_OBJ_SENTINEL keeps the old text, VR_OBJ_NULL and the reload exception only drop
// it, and any other exception replaces it.
void cleanup_after_vm(vr_obj_t exception) {
    if (exception != VR_OBJ_SENTINEL) {
        if (prev_traceback_string != nullptr) {
            port_free(prev_traceback_string);
            prev_traceback_string = nullptr;
        }
        // The text has to be made now, because the exception object lives on the heap that this
        // function gives up.
        if (exception != VR_OBJ_NULL && exception != VR_OBJ_FROM_PTR(&VR_STATE_VM(vr_reload_exception))) {
            save_traceback(exception);
        }
    }
    supervisor_drive_flush();
    _vm_is_running = false;
    vr_hal_set_interrupt_char(-1);
    background_callback_reset();
    vr_repl_set_readline(nullptr);
    time_module_reset();
    // A display in the slot outlives the program: its bus moves off the heap
    // and its root group is replaced while that heap still exists; its pins
    // are marked never-reset, so the pin reset below leaves them driven.
    if constexpr (VIREO_MODULE_DISPLAYIO) { reset_displays(); }  // builds without displays have none
    reset_board_buses();
    unmount_heap_filesystems();
    reset_all_pins();
    // No mount record on the heap may stay reachable from the static drive.
    vr_vfs_reset_for_run(filesystem_present() ? filesystem_kestrel_mount() : nullptr);
    // This comes last, since the display, unmount and mount-table steps above still look at
    // objects on the heap.
    pyexec_vr_cleanup();
}

// Takes the first name that is a regular file, so a directory called code.py is passed over. On
// false, *found is left untouched.
bool first_existing_file_in_list(const char *const *names, size_t n, const char **found) {
    for (size_t i = 0; i < n; ++i) {
        if (vr_import_stat(names[i]) == VR_IMPORT_STAT_FILE) {
            *found = names[i];
            return true;
        }
    }
    return false;
}

// Runs the first file of the list that exists and returns whether there was one, not whether it
// succeeded; success is judged from _exec_result. It needs a started interpreter.
bool maybe_run_list(const char *const *names, size_t n) {
    // Clearing the result first means that a list without a match reads as return code 0, the same
    // as a program that ended normally.
    _exec_result = pyexec_result_t{0, VR_OBJ_NULL, 0, {0}};
    const char *name = nullptr;
    if (!first_existing_file_in_list(names, n, &name)) {
        _current_executing_filename = nullptr;
        return false;
    }
    _current_executing_filename = name;
    serial_write(LINE_CLEAR);
    vr_printf(&vr_plat_print, "%s", name);
    serial_write_compressed(VR_ERROR_TEXT(" output:\n"));
    supervisor_status_bar_update();
    pyexec_file(name, &_exec_result);
    // The name is copied into a static because the type may live on the heap, which is gone by the
    // time the status text is shown. Names over 32 bytes are cut to leave room for the terminator.
    last_exception_name[0] = '\0';
    if (_exec_result.exception != VR_OBJ_NULL && vr_obj_is_exception_instance(_exec_result.exception)) {
        size_t len;
        const byte *type_name = qstr_data(vr_obj_get_type(_exec_result.exception)->name, &len);
        len = len < sizeof(last_exception_name) - 1 ? len : sizeof(last_exception_name) - 1;
        memcpy(last_exception_name, type_name, len);
        last_exception_name[len] = '\0';
    }
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

// ---- boot file ----

void write_boot_out_if_changed(vstr_t *boot_text) {
    // A buffer one byte larger than the text shows a longer file as different;
    // nothing is read past it.
    size_t cap = boot_text->len + 1;
    char *current = (char *)port_malloc(cap, false);
    bool same = false;
    if (current != nullptr) {
        long n = supervisor_drive_read("/boot_out.txt", current, cap);
        // For a 100-byte text up to 101 bytes are read: a 140-byte file gives 101 and counts as
        // changed. A failed read or a failed allocation also ends in a rewrite, while equal text
        // saves a write to the drive.
        same = n == (long)boot_text->len && memcmp(current, boot_text->buf, boot_text->len) == 0;
        port_free(current);
    }
    if (!same) {
        // Give a host that just mounted the drive a moment before the write.
        vr_hal_delay_ms(1000);
        (void)supervisor_drive_write("/boot_out.txt", boot_text->buf, boot_text->len);
        supervisor_drive_flush();
    }
}

void run_boot_py(safe_mode_t safe_mode) {
    // Starting the interpreter would fail again in this mode and reset the board once more, so the
    // boot run is left out.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    start_vr(safe_mode);
    // The defaults are set before the boot file runs, so its own USB choices come after them and
    // are not overwritten.
    usb_set_defaults();
    if (safe_mode == SAFE_MODE_NONE) {
        supervisor_status_bar_suspend();
        vstr_t boot_text;
        vstr_init(&boot_text, SERIAL_BOOT_OUTPUT_LIMIT);
        serial_set_boot_capture(&boot_text);
        vr_printf(&vr_plat_print, "%s\nBoard ID:%s\n", pyexec_banner(), PYEXEC_BOARD_ID);
        // The buffer starts as zeros and is printed whole, so the line has 64 hex digits whatever
        // the length of the device's ID.
        uint8_t uid[32] = {0};
        ssize_t got = hwinfo_get_device_id(uid, sizeof(uid));
        (void)got;
        serial_write_compressed(VR_ERROR_TEXT("UID:"));
        for (size_t i = 0; i < sizeof(uid); ++i) {
            vr_printf(&vr_plat_print, "%02X", uid[i]);
        }
        vr_print_str(&vr_plat_print, "\n");
        port_boot_info();
        maybe_run_list(boot_files, count_of(boot_files));
        // Capture ends before the text is compared and written, so nothing printed from here on
        // can change it.
        serial_set_boot_capture(nullptr);
        supervisor_status_bar_resume();
        write_boot_out_if_changed(&boot_text);
    }
    cleanup_after_vm(_exec_result.exception);
    // The object went with the heap, so the pointer must not outlive the cleanup.
    _exec_result.exception = VR_OBJ_NULL;
}

// ---- main file ----

void print_code_py_status_message(safe_mode_t safe_mode) {
    serial_write(LINE_CLEAR);
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            VR_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n"));
    } else {
        serial_write_compressed(VR_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(VR_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
    }
}

// Maps a run's return code to a process status. SystemExit is tested first and keeps its low 8
// bits, so the flag with 3 gives 3; a reload counts as success, and other codes pass unchanged.
int exit_status_of(int code) {
    if (code & PYEXEC_RESULT_SYSTEM_EXIT) {
        return code & 0xFF;
    }
    if (code & PYEXEC_RESULT_RELOAD) {
        return 0;
    }
    return code;
}

// Runs the main file unless safe mode or a pending auto-reload forbids it, then waits for a key or
// a reload. Returns true when the REPL is to be skipped and the main file started again.
bool run_code_py(safe_mode_t safe_mode) {
    bool serial_connected_at_start = serial_connected();
    bool printed_safe_mode_message = serial_connected_at_start;
    if (serial_connected_at_start) {
        serial_write("\r\n");
        print_code_py_status_message(safe_mode);
        print_safe_mode_message(safe_mode);
    }
    // Collects the reasons for which a next-code request may outlive this call. NEWLY_SET is
    // always among them, so a request made by the program that just ran is kept for the next run.
    uint8_t stickiness = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    bool skip_repl = false;
    bool skip_wait = false;
    uint32_t blinks = 1;
    uint32_t color = STATUS_GREEN;

    if (safe_mode != SAFE_MODE_NONE) {
        blinks = 3;
        color = STATUS_YELLOW;
        if (board_exit_after_main()) {
            board_exit(1);
        }
    } else if (supervisor_drive_flush(), autoreload_pending()) {
        // Files are still arriving from the host, so nothing is run yet. The colour comes from the
        // earlier result, and the wait below lasts until the writes settle.
        bool failed = _exec_result.return_code == PYEXEC_RESULT_UNCAUGHT ||
                      _exec_result.return_code == PYEXEC_RESULT_INTERRUPTED;
        blinks = failed ? 2 : 1;
        color = failed ? STATUS_RED : STATUS_GREEN;
    } else {
        start_vr(SAFE_MODE_NONE);
        uint8_t next_code_options = 0;
        bool found = false;
        if (next_code_configuration != nullptr) {
            // Clearing the mark before the run separates this request from one the program makes
            // while running, which gets the mark anew. The options are copied, since such a new
            // request replaces the whole block.
            next_code_configuration->options &= (uint8_t)~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            next_code_options = next_code_configuration->options;
            const char *name = next_code_configuration->filename;
            if (name[0] != '\0') {
                // The name is resolved from the requested working directory,
                // or else from "/", the current directory of a new run.
                const char *wd = next_code_configuration->working_directory;
                if (wd != nullptr && !try_chdir(wd)) {
                    vr_printf(&vr_plat_print, "%s", wd);
                    serial_write_compressed(VR_ERROR_TEXT(" not found.\n"));
                }
                const char *list[] = {name};
                found = maybe_run_list(list, 1);
                if (!found) {
                    vr_printf(&vr_plat_print, "%s", name);
                    serial_write_compressed(VR_ERROR_TEXT(" not found.\n"));
                }
            }
        }
        // Reached without a request, with a request that only carries options, or when the
        // requested file does not exist.
        if (!found) {
            found = maybe_run_list(main_files, count_of(main_files));
            if (!found && maybe_run_list(double_extension_files, count_of(double_extension_files))) {
                serial_write_compressed(VR_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
            }
        }
        int r = _exec_result.return_code;
        // The reload flag alone does not tell who asked; the run reason does.
        if ((r & PYEXEC_RESULT_RELOAD) && get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(VR_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
        } else {
            serial_write_compressed(VR_ERROR_TEXT("\nCode done running.\n"));
        }
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = VR_OBJ_NULL;

        // The exit comes after the cleanup, so mounted volumes have been unmounted and the drive
        // flushed by then.
        if (board_exit_after_main()) {
            board_exit(exit_status_of(r));
        }

        if (r & PYEXEC_RESULT_RELOAD) {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            // An auto-reload still goes through the wait, because more writes may follow within
            // the debounce time. Other reloads restart the main file at once.
            skip_repl = skip_wait = get_run_reason() != RUN_REASON_AUTO_RELOAD;
        } else if (r == 0) {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            skip_repl = skip_wait = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
        } else {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            skip_repl = skip_wait = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0;
        }
        // SystemExit overrides the flags chosen above: there is no wait, and the REPL opens even
        // if a reload on error was requested.
        if (r & PYEXEC_RESULT_SYSTEM_EXIT) {
            skip_repl = false;
            skip_wait = true;
        }
        bool failed = r == PYEXEC_RESULT_UNCAUGHT || r == PYEXEC_RESULT_INTERRUPTED;
        blinks = failed ? 2 : 1;
        color = failed ? STATUS_RED : STATUS_GREEN;
    }

    if (!skip_wait) {
        // With 2 blinks the pattern is 800 ms of blinking and 5000 ms of pause. At 450 ms the
        // position in the slice is 50, so the light is on for 50 ms more; at 500 ms it is 100, so
        // the light stays off for 300 ms.
        uint32_t blink_time = blinks * BLINK_PERIOD_MS;
        uint32_t total_time = blink_time + PAUSE_AFTER_BLINKS_MS;
        uint32_t pattern_start = supervisor_ticks_ms32();
        bool printed_press_any_key = false;
        bool led_active = false;
        // An e-paper display shows the terminal once the program is over; its
        // refresh may have to wait out the panel's minimum refresh time.
        uint32_t time_to_epaper_refresh = 1;
        for (;;) {
            background_callback_run_all();
            // True once no write has come for the debounce time. Clearing the stamp is essential,
            // or the next call would find a reload pending and not run the file.
            if (autoreload_ready()) {
                stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                autoreload_reset();
                skip_repl = true;
                break;
            }
            // While a reload is pending, typed characters stay unread and the reload wins.
            if (serial_connected() && serial_bytes_available() > 0 && !autoreload_pending()) {
                char c = serial_read();
                if (c == CHAR_CTRL_D) {
                    set_run_reason(RUN_REASON_REPL_RELOAD);
                    skip_repl = true;
                } else {
                    skip_repl = false;
                }
                break;
            }
            if (!printed_press_any_key && serial_connected() && !autoreload_pending()) {
                // A console that connected after the start has not seen the status lines, so they
                // are printed ahead of the prompt.
                if (!serial_connected_at_start) {
                    print_code_py_status_message(safe_mode);
                }
                if (!printed_safe_mode_message) {
                    print_safe_mode_message(safe_mode);
                    printed_safe_mode_message = true;
                }
                serial_write("\r\n");
                serial_write_compressed(VR_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
                printed_press_any_key = true;
            }
#if VIREO_MODULE_EPAPERDISPLAY
            if (time_to_epaper_refresh != 0 && !autoreload_pending()) {
                time_to_epaper_refresh = maybe_refresh_epaperdisplay();
            }
#else
            time_to_epaper_refresh = 0;
#endif
            uint32_t tick_diff = supervisor_ticks_ms32() - pattern_start;
            uint32_t sleep_ms;
            if (tick_diff < blink_time) {
                uint32_t in_slice = tick_diff % BLINK_PERIOD_MS;
                if (in_slice < BLINK_ON_MS) {
                    new_status_color(color);
                    led_active = true;
                    sleep_ms = BLINK_ON_MS - in_slice;
                } else {
                    new_status_color(STATUS_OFF);
                    sleep_ms = BLINK_PERIOD_MS - in_slice;
                }
            } else if (tick_diff < total_time) {
                new_status_color(STATUS_OFF);
                sleep_ms = total_time - tick_diff;
            } else {
                // The pattern begins again without sleeping, so the next pass lights the first
                // blink straight away.
                pattern_start = supervisor_ticks_ms32();
                sleep_ms = 0;
            }
            // Wakes early when the panel may be refreshed before the next change of the light.
            if (time_to_epaper_refresh != 0 && time_to_epaper_refresh < sleep_ms) {
                sleep_ms = time_to_epaper_refresh;
            }
            if (sleep_ms > 0) {
                // Milliseconds become ticks of 1/1024 s, plus one against the rounding down: 100
                // ms gives 102 + 1 = 103 ticks, so the sleep does not end short of the blink edge.
                port_interrupt_after_ticks(sleep_ms * 1024 / 1000 + 1);
                port_idle_until_interrupt();
            }
            // Forgetting both flags makes the status lines and the prompt appear again for the
            // next console that connects.
            if (!serial_connected()) {
                printed_press_any_key = false;
                serial_connected_at_start = false;
            }
        }
        if (led_active) {
            new_status_color(STATUS_OFF);
        }
    }

    // Example: options 4 (sticky on success) after a normal end meet 32 | 4 and the request stays;
    // after an error they meet 32 | 8, nothing matches, and the request is dropped.
    if (next_code_configuration != nullptr && (next_code_configuration->options & stickiness) == 0) {
        supervisor_clear_next_code();
    }
    new_status_color(STATUS_OFF);
    return skip_repl;
}

// ---- REPL ----

int run_repl(safe_mode_t safe_mode) {
    supervisor_drive_flush();
    start_vr(safe_mode);
    // While this bit is set autoreload_trigger returns early, so files saved by the host do not
    // stop the session.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        // This shares the interpreter with the REPL that follows, as no cleanup happens in
        // between.
        maybe_run_list(repl_files, count_of(repl_files));
    }
    new_status_color(STATUS_WHITE);
    status_led_deinit();
    int code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        // Raw mode is spoken by a program on the host, so status bar updates are kept out of its
        // output.
        supervisor_status_bar_suspend();
        code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // The sentinel keeps the main file's traceback readable after a REPL session.
    cleanup_after_vm(VR_OBJ_SENTINEL);
    new_status_color(STATUS_OFF);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    // Whatever ended the session, the next main-file run reports that it follows the REPL.
    set_run_reason(RUN_REASON_REPL_RELOAD);
    return code;
}

// Called when something raises with no handler in place; there is nowhere to return to, so the
// board resets.
void on_nlr_jump_fail(void *) { reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL); }
void on_port_safe_mode(uint8_t reason) { reset_into_safe_mode((safe_mode_t)reason); }

}  // namespace

// ---- what the rest of the supervisor reads ----

supervisor_next_code_info_t *next_code_configuration;

// The earlier request is freed first, so the arguments must not point into it, and it is lost even
// when false is returned. The record and both strings share one block: "a.py" with "/sd" needs 5 +
// 4 bytes beyond the record.
bool supervisor_set_next_code(const char *filename, const char *working_directory, uint8_t options) {
    supervisor_clear_next_code();
    // An empty name with no options asks for nothing, so clearing was the whole job.
    if (options == 0 && filename[0] == '\0') {
        return true;
    }
    size_t fn_len = strlen(filename);
    size_t wd_len = working_directory != nullptr ? strlen(working_directory) : 0;
    size_t size = sizeof(supervisor_next_code_info_t) + fn_len + 1 + (working_directory ? wd_len + 1 : 0);
    auto *info = (supervisor_next_code_info_t *)port_malloc(size, false);
    if (info == nullptr) {
        return false;
    }
    char *strings = (char *)(info + 1);
    memcpy(strings, filename, fn_len + 1);
    info->filename = strings;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        memcpy(strings + fn_len + 1, working_directory, wd_len + 1);
        info->working_directory = strings + fn_len + 1;
    }
    // The mark lets the request pass the stickiness test at the end of the run that made it.
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
    return true;
}

// The strings lie in the same block as the record, so a single free releases everything.
void supervisor_clear_next_code(void) {
    if (next_code_configuration != nullptr) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
}

// The pointer stays valid only until a later cleanup_after_vm replaces the text, so callers must
// not keep it.
const char *supervisor_previous_traceback(void) { return prev_traceback_string; }

bool vm_is_running(void) { return _vm_is_running; }

void supervisor_execution_status(const vr_print_t *print) {
    if (_current_executing_filename != nullptr) {
        vr_print_str(print, _current_executing_filename);
        return;
    }
    int r = _exec_result.return_code;
    if ((r == PYEXEC_RESULT_UNCAUGHT || r == PYEXEC_RESULT_INTERRUPTED) && _exec_result.exception_line > 0 &&
        last_exception_name[0] != '\0') {
        vr_printf(print, "%d@%s %s", _exec_result.exception_line, _exec_result.exception_filename,
            last_exception_name);
        return;
    }
    vr_printf(print, "%S", VR_ERROR_TEXT("Done"));
}

// The order of start-up matters: the hooks are set before anything can raise, and the port heap is
// ready before the drive, the boot run and next-code requests need it.
int kestrel_main(void) {
    safe_mode_t safe_mode = (safe_mode_t)port_init();
    set_safe_mode(safe_mode);
    vr_nlr_jump_fail_hook = on_nlr_jump_fail;
    port_safe_mode_hook = on_port_safe_mode;
    vr_set_background_callback_runner(background_callback_run_all);
    port_heap_init();
    serial_early_init();
    serial_write(LINE_CLEAR);
    if (safe_mode == SAFE_MODE_NONE) {
        safe_mode = wait_for_safe_mode_reset();
    }
    supervisor_status_bar_init();
    // A missing volume may be created only outside safe mode. If there is still no drive, the
    // board goes on in safe mode rather than stopping.
    if (!supervisor_drive_init(safe_mode == SAFE_MODE_NONE)) {
        safe_mode = SAFE_MODE_NO_KESTREL;
    }
    // Stored again, since the wait or the drive may have changed the mode, and the loop below
    // reads it through get_safe_mode.
    set_safe_mode(safe_mode);
    if constexpr (VIREO_MODULE_DISPLAYIO) { common_hal_displayio_auto_primary_display(); }
    serial_write(LINE_CLEAR);
    set_run_reason(RUN_REASON_STARTUP);
    if (safe_mode == SAFE_MODE_NONE) {
        // In safe mode auto-reload stays off, so triggers from the host's writes have no effect.
        autoreload_enable();
    }
    run_boot_py(safe_mode);
    serial_init();
    supervisor_status_bar_request_update(true);

    // These values make the first pass act as if a REPL had just exited, so the main file runs
    // first; simulate_reset only holds back the "soft reboot" text that time.
    int exit_code = PYEXEC_RESULT_SYSTEM_EXIT;
    bool skip_repl = true;
    bool simulate_reset = true;
    for (;;) {
        // A REPL that ends with neither flag is simply entered again, without running the main
        // file.
        if (exit_code & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) {
            if (!simulate_reset) {
                serial_write_compressed(VR_ERROR_TEXT("soft reboot\n"));
            }
            simulate_reset = false;
            // In raw mode the main file is not run, and the host gets straight to the REPL.
            if (pyexec_mode_kind == PYEXEC_MODE_FRIENDLY_REPL) {
                skip_repl = run_code_py(get_safe_mode());
            } else {
                skip_repl = false;
            }
        }
        if (skip_repl) {
            // exit_code is unchanged, so the next pass takes the branch above and runs the main
            // file again.
            continue;
        }
        exit_code = run_repl(get_safe_mode());
        skip_repl = false;
    }
}
