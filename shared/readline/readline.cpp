// Line editor. The cursor is a byte index into the line; what is written to
// the terminal moves by characters, so text with multi-byte UTF-8 characters
// stays valid and the terminal's cursor stays where the index says.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/repl.h"
#include "py/vrhal.h"
#include "py/vrprint.h"
#include "py/vrstate.h"
#include "shared/runtime/stdout_helpers.h"

static_assert(READLINE_HIST_SIZE == VR_READLINE_HIST_SIZE, "history size");

enum : uint8_t { ESEQ_NONE, ESEQ_ESC, ESEQ_ESC_BRACKET, ESEQ_ESC_BRACKET_DIGIT, ESEQ_ESC_O };
enum : uint8_t { AUTO_INDENT_ENABLED = 1, AUTO_INDENT_JUST_ADDED = 2 };

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    uint8_t escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;
    bool utf8_pending;  // a lead byte at the cursor waits for continuation bytes
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
};

static readline_t rl;

static bool is_cont(char c) { return ((uint8_t)c & 0xC0) == 0x80; }

static size_t count_chars(const char *s, size_t n) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        k += !is_cont(s[i]);
    }
    return k;
}

static void write_bytes(const char *s, size_t n) {
    if (n > 0) {
        vr_hal_stdout_tx_strn(s, n);
    }
}

// Bytes of the character that starts at pos (the lead byte and its
// continuation bytes), within the line.
static size_t char_len_at(size_t pos) {
    size_t end = pos + 1;
    while (end < rl.line->len && is_cont(rl.line->buf[end])) {
        ++end;
    }
    return end - pos;
}

// Start of the character that ends just before pos.
static size_t char_start_before(size_t pos) {
    size_t p = pos - 1;
    while (p > rl.orig_line_len && is_cont(rl.line->buf[p])) {
        --p;
    }
    return p;
}

void readline_init0(void) {
    for (int i = 0; i < READLINE_HIST_SIZE; ++i) {
        VR_STATE_VM(readline_hist)[i] = nullptr;
    }
}

const char *readline_history(int n) {
    return n >= 0 && n < READLINE_HIST_SIZE ? VR_STATE_VM(readline_hist)[n] : nullptr;
}

void readline_push_history(const char *line) {
    const char **hist = VR_STATE_VM(readline_hist);
    if (line[0] == '\0' || (hist[0] != nullptr && strcmp(line, hist[0]) == 0)) {
        return;
    }
    size_t n = strlen(line);
    char *copy = (char *)gc_alloc(n + 1, GC_ALLOC_FLAG_NO_SCAN);
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, line, n + 1);
    for (int i = READLINE_HIST_SIZE - 1; i > 0; --i) {
        hist[i] = hist[i - 1];
    }
    hist[0] = copy;
}

// Writes line[cursor..end] and puts the terminal's cursor back at
// cursor + forward (bytes); erases the rest of the line first when the text
// got shorter. Edits only ever remove whole characters, so a line shorter in
// bytes than before (last_len) is the case where old text would stay on the
// screen; a replaced line passes SIZE_MAX to erase unconditionally. Comparing
// byte lengths keeps each key press independent of the line's length.
static void redraw_from_cursor(size_t last_len, size_t forward) {
    if (rl.line->len < last_len) {
        vr_hal_erase_line_from_cursor(0);
    }
    size_t pos = rl.cursor_pos;
    write_bytes(rl.line->buf + pos, rl.line->len - pos);
    size_t target = pos + forward;
    vr_hal_move_cursor_back((unsigned)count_chars(rl.line->buf + target, rl.line->len - target));
    rl.cursor_pos = target;
}

static void move_back_to(size_t pos) {
    vr_hal_move_cursor_back((unsigned)count_chars(rl.line->buf + pos, rl.cursor_pos - pos));
    rl.cursor_pos = pos;
}

static void go_home(void) { move_back_to(rl.orig_line_len); }

static void go_end(void) {
    write_bytes(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

static void replace_with_history(int entry) {
    go_home();
    rl.line->len = rl.orig_line_len;
    if (entry >= 0) {
        vstr_add_str(rl.line, VR_STATE_VM(readline_hist)[entry]);
    }
    redraw_from_cursor(SIZE_MAX, rl.line->len - rl.cursor_pos);
}

static void auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    size_t i = line->len - 1;  // start of the last line
    while (i > 0 && line->buf[i - 1] != '\n') {
        --i;
    }
    size_t j = i;
    while (j < line->len - 1 && line->buf[j] == ' ') {
        ++j;
    }
    if (i > 0 && j == line->len - 1) {
        // The last line holds only spaces: after a line that was empty or all
        // spaces too, the block ends and nothing is added.
        size_t k = i - 1;
        while (k > 0 && line->buf[k - 1] == ' ') {
            --k;
        }
        if (k == 0 || line->buf[k - 1] == '\n') {
            return;
        }
    }
    size_t n = (j - i) / 4;
    if (line->buf[line->len - 2] == ':') {
        n += 1;
    }
    for (size_t k = 0; k < n; ++k) {
        vstr_add_strn(line, "    ", 4);
        vr_hal_stdout_tx_strn("    ", 4);
        rl.cursor_pos += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.utf8_pending = false;
    rl.prompt = prompt;
    vr_hal_stdout_tx_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    } else {
        rl.auto_indent_state &= AUTO_INDENT_ENABLED;
    }
    auto_indent();
}

static int utf8_expected_cont(uint8_t lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    return 0;
}

static int process_plain(int c, size_t last_len) {
    vstr_t *line = rl.line;
    bool empty = line->len == rl.orig_line_len;
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && empty) {
        return c;
    }
    switch (c) {
        case CHAR_CTRL_A:
            go_home();
            return -1;
        case CHAR_CTRL_E:
            go_end();
            return -1;
        case CHAR_CTRL_C:
            return CHAR_CTRL_C;
        case CHAR_CTRL_B:
        case CHAR_CTRL_D:
            return -1;
        case '\r': {
            vr_hal_stdout_tx_str("\r\n");
            // The edited text, NUL-terminated in place for the copy.
            vstr_null_terminated_str(line);
            readline_push_history(line->buf + rl.orig_line_len);
            return 0;
        }
        case 12:  // Ctrl-L
            vr_hal_stdout_tx_str("\x1b[;H\x1b[2J");
            vr_hal_stdout_tx_str(rl.prompt);
            write_bytes(line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            redraw_from_cursor(last_len, 0);
            return -1;
        case 27:
            rl.escape_seq = ESEQ_ESC;
            return -1;
        case 8:
        case 127: {
            if (rl.cursor_pos <= rl.orig_line_len) {
                return -1;
            }
            size_t spaces = 0;
            while (rl.orig_line_len + spaces < rl.cursor_pos && line->buf[rl.orig_line_len + spaces] == ' ') {
                ++spaces;
            }
            size_t from;
            if (rl.orig_line_len + spaces == rl.cursor_pos && spaces >= 4) {
                from = rl.cursor_pos - 4;
            } else {
                from = char_start_before(rl.cursor_pos);
            }
            size_t n = rl.cursor_pos - from;
            move_back_to(from);
            vstr_cut_out_bytes(line, from, n);
            redraw_from_cursor(last_len, 0);
            return -1;
        }
        case 9: {
            if (rl.cursor_pos > 0 && (line->buf[rl.cursor_pos - 1] == ' ' || line->buf[rl.cursor_pos - 1] == '\t' ||
                                         line->buf[rl.cursor_pos - 1] == '\n')) {
                for (int k = 0; k < 4; ++k) {
                    vstr_ins_byte(line, rl.cursor_pos, ' ');
                }
                redraw_from_cursor(last_len, 4);
                return -1;
            }
            const char *compl_str = nullptr;
            size_t n = vr_repl_autocomplete(line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len,
                &vr_plat_print, &compl_str);
            if (n == (size_t)-1) {
                vr_hal_stdout_tx_str(rl.prompt);
                write_bytes(line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
                redraw_from_cursor(last_len, 0);
            } else if (n > 0) {
                for (size_t k = 0; k < n; ++k) {
                    vstr_ins_byte(line, rl.cursor_pos + k, (byte)compl_str[k]);
                }
                redraw_from_cursor(last_len, n);
            }
            return -1;
        }
        default:
            break;
    }
    if (c < 32) {
        return -1;
    }
    if (c >= 0x80 && c <= 0xBF) {
        if (!rl.utf8_pending) {
            return -1;  // a stray continuation byte has no character to join
        }
        vstr_ins_byte(line, rl.cursor_pos + rl.utf8_cont_chars + 1, (byte)c);
        rl.utf8_cont_chars += 1;
    } else {
        if (rl.utf8_pending) {
            // The previous character was cut short: drop its bytes so the
            // line stays valid UTF-8.
            vstr_cut_out_bytes(line, rl.cursor_pos, (size_t)rl.utf8_cont_chars + 1);
        }
        rl.utf8_cont_chars = 0;
        vstr_ins_byte(line, rl.cursor_pos, (byte)c);
    }
    int expected = utf8_expected_cont((uint8_t)line->buf[rl.cursor_pos]);
    rl.utf8_pending = rl.utf8_cont_chars < expected;
    if (!rl.utf8_pending) {
        size_t step = (size_t)expected + 1;
        rl.utf8_cont_chars = 0;
        redraw_from_cursor(last_len, step);
    }
    return -1;
}

int readline_process_char(int c) {
    if (rl.utf8_pending && !(rl.escape_seq == ESEQ_NONE && c >= 0x80 && c <= 0xBF)) {
        // Any other key ends a character cut short. Its bytes were never
        // drawn; left in the line they would make an empty line look typed
        // on (so Ctrl-D would not end the REPL) and shift later edits.
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, (size_t)rl.utf8_cont_chars + 1);
        rl.utf8_pending = false;
        rl.utf8_cont_chars = 0;
    }
    size_t last_len = rl.line->len;
    uint8_t was_just_added = rl.auto_indent_state & AUTO_INDENT_JUST_ADDED;
    int ret = -1;
    if (rl.escape_seq == ESEQ_NONE) {
        if (was_just_added && c == 9) {
            rl.auto_indent_state = 0;
            return -1;
        }
        if (was_just_added && c == ' ') {
            // A space right after an automatic indentation of four spaces
            // leaves one space.
            rl.auto_indent_state = 0;
            move_back_to(rl.cursor_pos - 3);
            vstr_cut_out_bytes(rl.line, rl.cursor_pos, 3);
            redraw_from_cursor(last_len, 0);
            return -1;
        }
        ret = process_plain(c, last_len);
    } else if (rl.escape_seq == ESEQ_ESC) {
        rl.escape_seq = c == 'O' ? ESEQ_ESC_O : c == '[' ? ESEQ_ESC_BRACKET : ESEQ_NONE;
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET) {
        if (c >= '0' && c <= '9') {
            rl.escape_seq_buf[0] = (char)c;
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
        } else {
            rl.escape_seq = ESEQ_NONE;
            switch (c) {
                case 'A':
                    if (rl.hist_cur < READLINE_HIST_SIZE - 1 && VR_STATE_VM(readline_hist)[rl.hist_cur + 1]) {
                        rl.hist_cur += 1;
                        replace_with_history(rl.hist_cur);
                    }
                    break;
                case 'B':
                    if (rl.hist_cur >= 0) {
                        rl.hist_cur -= 1;
                        replace_with_history(rl.hist_cur);
                    }
                    break;
                case 'C':
                    if (rl.cursor_pos < rl.line->len) {
                        size_t n = char_len_at(rl.cursor_pos);
                        write_bytes(rl.line->buf + rl.cursor_pos, n);
                        rl.cursor_pos += n;
                    }
                    break;
                case 'D':
                    if (rl.cursor_pos > rl.orig_line_len) {
                        move_back_to(char_start_before(rl.cursor_pos));
                    }
                    break;
                case 'F':
                    go_end();
                    break;
                case 'H':
                    go_home();
                    break;
                default:
                    break;
            }
        }
    } else if (rl.escape_seq == ESEQ_ESC_BRACKET_DIGIT) {
        rl.escape_seq = ESEQ_NONE;
        if (c == '~') {
            char d = rl.escape_seq_buf[0];
            if (d == '1' || d == '7') {
                go_home();
            } else if (d == '4' || d == '8') {
                go_end();
            } else if (d == '3' && rl.cursor_pos < rl.line->len) {
                vstr_cut_out_bytes(rl.line, rl.cursor_pos, char_len_at(rl.cursor_pos));
                redraw_from_cursor(last_len, 0);
            }
        }
    } else {  // ESEQ_ESC_O
        rl.escape_seq = ESEQ_NONE;
        if (c == 'F') {
            go_end();
        } else if (c == 'H') {
            go_home();
        }
    }
    if (ret < 0) {
        rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    }
    return ret;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int r = readline_process_char(vr_hal_stdin_rx_chr());
        if (r >= 0) {
            return r;
        }
    }
}
