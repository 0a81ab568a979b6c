// getpass: a line from the console without echo.
#include "py/misc.h"
#include "py/objmodule.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "shared/runtime/stdout_helpers.h"

// Prints a prompt and reads a line from the console without echoing what is typed. The prompt goes
// to the stream if one is given and to the console otherwise, but the keys come from the console
// in both cases. They are read one at a time until a carriage return ends the line and returns it
// as a string.
static vr_obj_t getpass_getpass(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_prompt, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_stream, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[2];
    vr_arg_parse_all(n_args, pos_args, kw_args, 2, allowed, args);
    vr_obj_t prompt = args[0].u_obj == vr_const_none ? vr_obj_new_str("Password: ", 10) : args[0].u_obj;
    if (args[1].u_obj != vr_const_none) {
        vr_obj_t write[3];
        // Fills the first two entries with the method and its object; the third is left for the
        // single argument.
        vr_load_method(args[1].u_obj, VR_QSTR_write, write);
        write[2] = prompt;
        vr_call_method_n_kw(1, 0, write);
    } else {
        size_t len;
        const char *p = vr_obj_str_get_data(prompt, &len);
        vr_hal_stdout_tx_strn_cooked(p, len);
    }
    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        int c = vr_hal_stdin_rx_chr();
        if (c == 3) {
            vr_raise_obj(vr_obj_new_exception(&vr_type_KeyboardInterrupt));
        }
        // Ctrl-D signals end of input on an empty line and is ignored once something has been
        // typed.
        if (c == 4) {
            if (line.len == 0) {
                vr_raise_obj(vr_obj_new_exception(&vr_type_EOFError));
            }
            continue;
        }
        if (c == 8 || c == 127) {
            if (line.len > 0) {
                line.len -= 1;
            }
            continue;
        }
        if (c == '\r') {
            vr_hal_stdout_tx_str("\r\n");
            return vr_obj_new_str_from_vstr(&line);
        }
        // Other control characters, a line feed among them, are dropped.
        if (c >= 32) {
            vstr_add_byte(&line, (byte)c);
        }
    }
}
static VR_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const vr_rom_map_elem_t getpass_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_getpass)},
    {VR_ROM_QSTR(VR_QSTR_getpass), VR_ROM_PTR(&getpass_getpass_obj)},
};
static VR_DEFINE_CONST_DICT(getpass_globals, getpass_globals_table);

const vr_obj_module_t vr_module_getpass = {{&vr_type_module}, (vr_obj_dict_t *)&getpass_globals};
