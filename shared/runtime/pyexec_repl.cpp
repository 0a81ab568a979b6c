// Friendly and raw REPL.
#include "shared/runtime/pyexec_repl.h"

#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/reader.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/vrhal.h"
#include "py/vrprint.h"
#include "py/vrstate.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/stdout_helpers.h"

#ifndef KESTREL_VERSION
// Both macros must be string literals, since pyexec_banner() joins them to its text at compile
// time; the build may define either one first.
#define KESTREL_VERSION "0.1.0"
#endif
#ifndef KESTREL_BUILD_DATE
#define KESTREL_BUILD_DATE __DATE__
#endif

// To switch modes a REPL sets this and returns 0; neither calls the other, so the caller has to
// read it to pick the next one.
pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

const char *pyexec_banner(void) {
    return "Brindle Kestrel " KESTREL_VERSION " on " KESTREL_BUILD_DATE "; Raspberry Pi Pico 2 with rp2350a";
}

// Tests the flags, not for zero: an uncaught exception (1) or an interrupt (130, 0x82) has neither
// bit and stays at the prompt, while SystemExit with value 3 gives 0x103 and leaves.
static bool leaves_repl(int code) { return (code & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) != 0; }

// Runs code with Ctrl-C armed as the interrupt character.
static int execute(const void *source, vr_parse_input_kind_t kind, unsigned flags) {
    return parse_compile_execute(source, kind, flags, nullptr);
}

// Control codes 1, 2 and 5 have no meaning for input(), so they come back as OK, just like Enter.
static int input_readline(vstr_t *line) {
    int r = readline(line, "");
    return r == CHAR_CTRL_C ? VR_READLINE_INTERRUPT : r == CHAR_CTRL_D ? VR_READLINE_EOF : VR_READLINE_OK;
}

void pyexec_install_readline(void) { vr_repl_set_readline(input_readline); }

// ---- friendly REPL ----

static void write_banner(void) {
    vr_hal_stdout_tx_str("\r\n");
    vr_hal_stdout_tx_str(pyexec_banner());
    vr_hal_stdout_tx_str("\r\n");
}

// Paste mode: text up to Ctrl-D, run as a file. Returns the code when it
// leaves the REPL, else 0.
static int paste_mode(vstr_t *line) {
    vr_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    // Bytes come straight from the console rather than the line editor, so a backspace is stored
    // and echoed like other text.
    for (;;) {
        int c = vr_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            vr_hal_stdout_tx_str("\r\n");
            return 0;
        }
        if (c == CHAR_CTRL_D) {
            vr_hal_stdout_tx_str("\r\n");
            int code = execute(line, VR_PARSE_FILE_INPUT, PCE_SOURCE_BUFFER | PCE_IS_REPL);
            // friendly_cycle() takes a nonzero result as an order to leave, so an ordinary error
            // code such as 1 has to become 0 here.
            return leaves_repl(code) ? code : 0;
        }
        vstr_add_byte(line, (byte)c);
        if (c == '\r') {
            vr_hal_stdout_tx_str("\r\n=== ");
        } else {
            char ch = (char)c;
            vr_hal_stdout_tx_strn(&ch, 1);
        }
    }
}

// What one prompt asks of the loop in pyexec_friendly_repl(): prompt again, return with *code, or
// write the banner first. *code counts only with STEP_RETURN.
enum friendly_step_t { STEP_NEXT, STEP_RETURN, STEP_BANNER };

// Continuation lines and the run of one statement. *code is set when the
// REPL returns.
static friendly_step_t continue_and_run(vstr_t *line, int *code) {
    while (vr_repl_continue_with_input(vstr_null_terminated_str(line))) {
        // The newline goes in before the edit because readline() keeps what the line already
        // holds; the whole statement so far is then tested again.
        vstr_add_byte(line, '\n');
        int r = readline(line, "... ");
        if (r == CHAR_CTRL_C) {
            vr_hal_stdout_tx_str("\r\n");
            return STEP_NEXT;
        }
        if (r == CHAR_CTRL_D) {
            break;  // ends the statement early
        }
    }
    int c = execute(line, VR_PARSE_SINGLE_INPUT, PCE_SOURCE_BUFFER | PCE_IS_REPL);
    if (leaves_repl(c)) {
        *code = c;
        return STEP_RETURN;
    }
    return STEP_NEXT;
}

// One prompt: returns what the REPL does next.
static friendly_step_t friendly_cycle(vstr_t *line, int *code) {
    // A lock count left by the last statement must not carry over into this prompt, where the line
    // may need to grow.
    if (VR_STATE_THREAD(gc_lock_depth) != 0) {
        VR_STATE_THREAD(gc_lock_depth) = 0;
    }
    vstr_reset(line);
    nlr_buf_t nlr;
    bool typed_something = false;
    // Reading can raise. The cases below set step and break instead of returning, so that
    // nlr_pop() unlinks nlr before its stack frame goes away.
    if (nlr_push(&nlr) == 0) {
        int r = readline(line, ">>> ");
        friendly_step_t step = STEP_NEXT;
        switch (r) {
            case CHAR_CTRL_A:
                vr_hal_stdout_tx_str("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                *code = 0;
                step = STEP_RETURN;
                break;
            case CHAR_CTRL_B:
                vr_hal_stdout_tx_str("\r\n");
                step = STEP_BANNER;
                break;
            case CHAR_CTRL_C:
                vr_hal_stdout_tx_str("\r\n");
                break;
            // Ctrl-D on an empty prompt reports the bare flag, 0x100, the same code as SystemExit
            // with value 0.
            case CHAR_CTRL_D:
                vr_hal_stdout_tx_str("\r\n");
                *code = PYEXEC_RESULT_SYSTEM_EXIT;
                step = STEP_RETURN;
                break;
            case CHAR_CTRL_E: {
                int c = paste_mode(line);
                if (c != 0) {
                    *code = c;
                    step = STEP_RETURN;
                }
                break;
            }
            default:
                typed_something = line->len > 0;
                if (typed_something) {
                    step = continue_and_run(line, code);
                }
                break;
        }
        nlr_pop();
        return step;
    }
    // An exception while reading (a pending one raised by the console reader,
    // or MemoryError as the line grew).
    vr_handle_pending(false);
    vr_hal_stdout_tx_str("\r\n");
    vr_obj_print_exception(&vr_plat_print, VR_OBJ_FROM_PTR(nlr.ret_val));
    (void)typed_something;
    if (line->len == 0) {
        return STEP_NEXT;
    }
    nlr_buf_t nlr2;
    if (nlr_push(&nlr2) == 0) {
        friendly_step_t step = continue_and_run(line, code);
        nlr_pop();
        return step;
    }
    vr_handle_pending(false);
    vr_hal_stdout_tx_str("\r\n");
    vr_obj_print_exception(&vr_plat_print, VR_OBJ_FROM_PTR(nlr2.ret_val));
    return STEP_NEXT;
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    pyexec_install_readline();
    write_banner();
    for (;;) {
        int code = 0;
        friendly_step_t step = friendly_cycle(&line, &code);
        if (step == STEP_RETURN) {
            vstr_clear(&line);
            return code;
        }
        if (step == STEP_BANNER) {
            write_banner();
        }
    }
}

// ---- raw REPL ----

struct raw_paste_t {
    // Shared by both reader callbacks. Once set, no more console input belongs to this paste:
    // reads return the end marker and closing has nothing to drain.
    bool eof;
    uint16_t window_max;
    // Bytes left to read before the next \x01 goes out; refilled from window_max.
    uint16_t window_remain;
};

static uint32_t raw_paste_readbyte(void *data) {
    raw_paste_t *rp = (raw_paste_t *)data;
    if (rp->eof) {
        return VR_READER_EOF;
    }
    int c = vr_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C) {
        // Set before the jump: the executor closes the reader when an exception reaches it, and
        // with eof unset raw_paste_close() would wait for a second end byte.
        rp->eof = true;
        vr_hal_stdout_tx_strn("\x04", 1);
        vr_obj_t kbd = VR_OBJ_FROM_PTR(&VR_STATE_VM(vr_kbd_exception));
        vr_obj_exception_clear_traceback(kbd);
        nlr_jump(VR_OBJ_TO_PTR(kbd));
    }
    if (c == CHAR_CTRL_D) {
        rp->eof = true;
        vr_hal_stdout_tx_strn("\x04", 1);
        return VR_READER_EOF;
    }
    // With a window of 128, the 128th program byte brings this to 0: one \x01 goes out and the
    // count restarts. Ctrl-C and Ctrl-D return earlier and are not counted.
    if (--rp->window_remain == 0) {
        vr_hal_stdout_tx_strn("\x01", 1);
        rp->window_remain = rp->window_max;
    }
    return (uint8_t)c;
}

static void raw_paste_close(void *data) {
    raw_paste_t *rp = (raw_paste_t *)data;
    // The end byte has already been consumed, so reading on would swallow input that follows the
    // paste. A second close returns here too.
    if (rp->eof) {
        return;
    }
    // Reached when reading stops early, as on a syntax error. The \x04 tells the sender, and bytes
    // still on their way must not be taken for raw REPL input.
    rp->eof = true;
    vr_hal_stdout_tx_strn("\x04", 1);
    // The rest of the paste is discarded up to its end.
    for (;;) {
        int c = vr_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            return;
        }
    }
}

static int raw_paste(void) {
    // Supported, then the window (128, little-endian) and the first opening.
    vr_hal_stdout_tx_strn("R\x01\x80\x00\x01", 5);
    // The window has to match the \x80\x00 sent above (0x0080 = 128), or sender and reader would
    // count differently.
    raw_paste_t rp = {false, PYEXEC_RAW_PASTE_WINDOW, PYEXEC_RAW_PASTE_WINDOW};
    vr_reader_t reader = {&rp, raw_paste_readbyte, raw_paste_close};
    return execute(&reader, VR_PARSE_FILE_INPUT, PCE_SOURCE_READER | PCE_PRINT_EOF);
}

// Appends one program byte; returns the MemoryError instead of raising it
// when the heap cannot hold the program (nothing in the raw REPL's loop would
// catch it).
static vr_obj_t raw_append(vstr_t *line, byte c) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_add_byte(line, c);
        nlr_pop();
        return VR_OBJ_NULL;
    }
    return VR_OBJ_FROM_PTR(nlr.ret_val);
}

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    vr_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");
    for (;;) {
        vstr_reset(&line);
        vr_hal_stdout_tx_str(">");
        // A program too big for the heap: the rest of it up to its Ctrl-D is
        // discarded and the error is its result, in the protocol's framing.
        vr_obj_t overflow = VR_OBJ_NULL;
        // Collects one program per prompt: break ends it and goes back for a new ">", while
        // continue reads on without one.
        for (;;) {
            int c = vr_hal_stdin_rx_chr();
            if (overflow != VR_OBJ_NULL) {
                if (c == CHAR_CTRL_D) {
                    // Same framing as a program that ran and failed: OK, here with no output, then
                    // \x04, the error and \x04.
                    vr_hal_stdout_tx_str("OK\x04");
                    vr_obj_print_exception(&vr_plat_print, overflow);
                    vr_hal_stdout_tx_str("\x04");
                    break;
                }
                if (c == CHAR_CTRL_C || c == CHAR_CTRL_B) {
                    overflow = VR_OBJ_NULL;  // handled below as usual
                } else {
                    continue;
                }
            }
            if (c == CHAR_CTRL_A) {
                // The bytes 0x05 0x41 0x01: Ctrl-E and A are first stored like program text, and
                // the Ctrl-A turns them into a command.
                if (line.len == 2 && line.buf[0] == CHAR_CTRL_E && line.buf[1] == 'A') {
                    int code = raw_paste();
                    if (code & PYEXEC_RESULT_SYSTEM_EXIT) {
                        vstr_clear(&line);
                        return code;
                    }
                    break;
                }
                if (line.len >= 1 && line.buf[0] == CHAR_CTRL_E) {
                    // Sent with an explicit length because the reply contains a NUL;
                    // vr_hal_stdout_tx_str() would stop after the R.
                    vr_hal_stdout_tx_strn("R\x00", 2);
                    break;
                }
                vr_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");
                vstr_reset(&line);
                continue;
            }
            if (c == CHAR_CTRL_B) {
                vr_hal_stdout_tx_str("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            }
            if (c == CHAR_CTRL_C) {
                vstr_reset(&line);
                continue;
            }
            if (c == CHAR_CTRL_D) {
                vr_hal_stdout_tx_str("OK");
                if (line.len == 0) {
                    vr_hal_stdout_tx_str("\r\n");
                    vstr_clear(&line);
                    return PYEXEC_RESULT_SYSTEM_EXIT;
                }
                int code = execute(&line, VR_PARSE_FILE_INPUT, PCE_SOURCE_BUFFER | PCE_PRINT_EOF);
                if (leaves_repl(code)) {
                    vstr_clear(&line);
                    return code;
                }
                break;
            }
            overflow = raw_append(&line, (byte)c);
            if (overflow != VR_OBJ_NULL) {
                // Give the memory back now: the error still has to be printed.
                vstr_clear(&line);
                vstr_init(&line, 32);
            }
        }
    }
}
