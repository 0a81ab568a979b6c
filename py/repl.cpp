// Prompt helpers (continuation, completion, input lines) and the builtins that
// compile or describe code: compile, eval, exec and help.
#include "py/repl.h"
#include "py/runtime.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/bc.h"
#include "py/lexer.h"

// ---- line continuation ----

// True when input starts with word followed by a character that cannot
// continue an identifier.
static bool starts_with_word(const char *input, const char *word) {
    size_t n = strlen(word);
    // input[n] is read only after n characters have matched, so it is at worst the terminating
    // NUL. "if(" passes for "if", while "iffy" fails on its second f.
    return strncmp(input, word, n) == 0 && !unichar_isident((byte)input[n]);
}

// Scans the text once, tracking the open quote and the bracket depths, then decides in order: open
// triple quote, open bracket, trailing backslash, unfinished compound statement. An unclosed
// one-line quote does not by itself ask for more lines.
bool vr_repl_continue_with_input(const char *input) {
    // The tests at the end read i[-1], which needs at least one character.
    if (input[0] == '\0') {
        return false;
    }
    static const char *const compound_words[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    // A decorator counts as compound, since the definition it belongs to has to follow.
    bool compound = input[0] == '@';
    for (const char *w : compound_words) {
        compound = compound || starts_with_word(input, w);
    }

    enum { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE };
    int in_quote = Q_NONE;
    int n_paren = 0, n_brack = 0, n_brace = 0;
    const char *i;
    for (i = input; *i != '\0'; i++) {
        if (*i == '\'' || *i == '"') {
            int one = *i == '\'' ? Q_1_SINGLE : Q_1_DOUBLE;
            int three = *i == '\'' ? Q_3_SINGLE : Q_3_DOUBLE;
            // Inside the other kind of quote neither branch applies and the character is plain
            // text. Outside quotes, '' opens and then closes a one-line string. The && order reads
            // i[2] only when i[1] is a quote, so the look-ahead stops at the terminator.
            if ((in_quote == Q_NONE || in_quote == three) && i[1] == *i && i[2] == *i) {
                // Together with the loop's own i++ this passes all three quote characters.
                i += 2;
                in_quote = in_quote == Q_NONE ? three : Q_NONE;
            } else if (in_quote == Q_NONE || in_quote == one) {
                in_quote = in_quote == Q_NONE ? one : Q_NONE;
            }
        } else if (*i == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            // Inside a string the escaped character is skipped too, so the middle quote of 'a\'b'
            // does not close it. Outside, just the backslash is passed over.
            if (in_quote != Q_NONE) {
                i++;
            }
        } else if (in_quote == Q_NONE) {
            // Brackets inside strings do not count. A depth may go negative: a stray ")" gives -1,
            // which is not above zero and so asks for no further line.
            switch (*i) {
                case '(':
                    n_paren++;
                    break;
                case ')':
                    n_paren--;
                    break;
                case '[':
                    n_brack++;
                    break;
                case ']':
                    n_brack--;
                    break;
                case '{':
                    n_brace++;
                    break;
                case '}':
                    n_brace--;
                    break;
                default:
                    break;
            }
        }
    }
    if (in_quote == Q_3_SINGLE || in_quote == Q_3_DOUBLE) {
        return true;
    }
    if (n_paren > 0 || n_brack > 0 || n_brace > 0) {
        return true;
    }
    if (i[-1] == '\\') {
        return true;
    }
    // A compound statement is complete once the text ends in a newline: "if x:" needs more, "if
    // x:\n  y\n" does not.
    return compound && i[-1] != '\n';
}

// ---- completion ----

static size_t qstr_total(void) {
    const qstr_pool_t *pool = VR_STATE_VM(last_pool);
    // One past the highest id in use. Without a pool made at run time, just the built-in ids
    // exist; otherwise the last pool counts those before it in total_prev_len.
    return pool == nullptr ? (size_t)VR_QSTRnumber_of : (size_t)(pool->total_prev_len + pool->len);
}

// An attribute probe with warnings silenced; any exception means "absent".
static vr_obj_t probe_attr(vr_obj_t obj, qstr q) {
    uint8_t action = vr_warnings_get_action();
    vr_warnings_set_action(WARNINGS_IGNORE);
    vr_obj_t dest[2];
    // Catching everything matters here: an exception that jumped out would skip the restore below
    // and leave warnings silenced.
    vr_load_method_protected(obj, q, dest, true);
    vr_warnings_set_action(action);
    // A method comes back without its self, which is enough to test for presence or to descend
    // into it.
    return dest[0];
}

static bool is_builtin_module_name(qstr q) {
    vr_obj_t key = VR_OBJ_NEW_QSTR(q);
    // Just the two built-in tables are searched, so modules on the filesystem are not offered.
    return vr_map_lookup((vr_map_t *)&vr_builtin_module_map, key, VR_MAP_LOOKUP) != nullptr
        || vr_map_lookup((vr_map_t *)&vr_builtin_extensible_module_map, key, VR_MAP_LOOKUP) != nullptr;
}

// Is q a candidate for completing `partial` on obj (or, in import context, a
// module name)?
static bool is_candidate(qstr q, const char *partial, size_t plen, vr_obj_t obj, bool top_level, bool is_import) {
    size_t d_len;
    const char *d = (const char *)qstr_data(q, &d_len);
    // A candidate must be strictly longer than the typed part, so that there is something to
    // insert. The text tests come first because probing an attribute can run a property getter.
    if (d_len <= plen || strncmp(d, partial, plen) != 0) {
        return false;
    }
    // Names with a leading underscore show up once the underscore itself has been typed.
    if (d[0] == '_' && plen == 0) {
        return false;
    }
    if (is_import) {
        return is_builtin_module_name(q);
    }
    if (probe_attr(obj, q) != VR_OBJ_NULL) {
        return true;
    }
    // At the top level the builtins are in reach as well.
    return top_level && probe_attr(VR_OBJ_FROM_PTR(&vr_module_builtins), q) != VR_OBJ_NULL;
}

static void print_candidates(const vr_print_t *print, const char *partial, size_t plen, vr_obj_t obj,
    bool top_level, bool is_import) {
    constexpr size_t WORD_SLOT = 16;
    constexpr size_t MAX_LINE = 64;
    vr_print_str(print, "\n");
    size_t line_len = 0;
    size_t n = qstr_total();
    // Id 0 is VR_QSTRnull and names no text, so the walk starts at 1.
    for (size_t q = 1; q < n; q++) {
        if (!is_candidate((qstr)q, partial, plen, obj, top_level, is_import)) {
            continue;
        }
        size_t d_len;
        const char *d = (const char *)qstr_data((qstr)q, &d_len);
        // Start at the next multiple of WORD_SLOT that leaves two spaces.
        size_t gap = 0;
        if (line_len > 0) {
            // After a 5-letter name this gives (5 + 2 + 15) / 16 * 16 = 16, a gap of 11. After 15
            // letters it gives 32, because column 16 would leave a single space.
            size_t target = (line_len + 2 + WORD_SLOT - 1) / WORD_SLOT * WORD_SLOT;
            gap = target - line_len;
            // The test applies only when something is already on the line, so a name longer than
            // the whole line is still printed, alone.
            if (target + d_len > MAX_LINE) {
                vr_print_str(print, "\n");
                line_len = 0;
                gap = 0;
            }
        }
        for (size_t k = 0; k < gap; k++) {
            vr_print_str(print, " ");
        }
        vr_print_strn(print, d, d_len, 0, ' ', 0);
        line_len += gap + d_len;
    }
}

// Isolates the dotted word before the cursor, walks its finished components as attributes starting
// from __main__, then matches the last part against the interned names. *compl_str points into an
// existing text that may run on past the completion, so the caller must go by the returned length.
size_t vr_repl_autocomplete(const char *str, size_t len, const vr_print_t *print, const char **compl_str) {
    const char *org_str = str;
    const char *top = str + len;
    // The word before the cursor.
    for (const char *s = top; s > org_str; --s) {
        // The first character that cannot be part of a dotted name ends the scan, with str just
        // after it: "x = a.b" leaves "a.b". If there is none, the whole line is the word.
        byte c = (byte)s[-1];
        if (!(unichar_isalpha(c) || unichar_isdigit(c) || c == '_' || c == '.')) {
            str = s;
            break;
        }
    }
    // The word must directly follow a leading "import ". In "import a, b" the last word starts at
    // offset 10, so it is completed as an ordinary name.
    bool is_import = str - org_str == 7 && strncmp(org_str, "import ", 7) == 0;
    vr_obj_t obj = VR_OBJ_FROM_PTR(&vr_module___main__);
    bool top_level = true;
    const char *s_start = str;
    for (;;) {
        const char *s = s_start;
        while (s < top && *s != '.') {
            ++s;
        }
        if (s == top) {
            break;
        }
        // A completed component: descend into it.
        qstr q = qstr_find_strn(s_start, (size_t)(s - s_start));
        if (q == VR_QSTRnull || is_import) {
            return 0;
        }
        vr_obj_t next = probe_attr(obj, q);
        // Builtins are a fallback for the first component; after a dot the name has to belong to
        // the object.
        if (next == VR_OBJ_NULL && top_level) {
            next = probe_attr(VR_OBJ_FROM_PTR(&vr_module_builtins), q);
        }
        if (next == VR_OBJ_NULL) {
            return 0;
        }
        obj = next;
        top_level = false;
        // Steps over the dot: for "sys.ver" the next pass starts at "ver", finds no dot and leaves
        // the loop. After a final dot the partial name is empty.
        s_start = s + 1;
    }
    const char *partial = s_start;
    size_t plen = (size_t)(top - s_start);

    const char *match_str = nullptr;
    size_t match_len = 0;
    size_t n_found = 0;
    size_t n = qstr_total();
    for (size_t q = 1; q < n; q++) {
        if (!is_candidate((qstr)q, partial, plen, obj, top_level, is_import)) {
            continue;
        }
        size_t d_len;
        const char *d = (const char *)qstr_data((qstr)q, &d_len);
        // match_str stays on the first candidate and match_len can only shrink. With "pr" typed,
        // "print" sets it to 5 and "property" then cuts it to 2.
        if (n_found++ == 0) {
            match_str = d;
            match_len = d_len;
        } else {
            // Shrink to the prefix common to all candidates.
            size_t j = plen;
            // The comparison can start at plen because is_candidate has already matched that much.
            while (j < match_len && j < d_len && match_str[j] == d[j]) {
                ++j;
            }
            match_len = j;
        }
    }
    if (n_found == 0) {
        static const char import_str[] = "import ";
        // With no name found, the keyword itself is completed, but only for an undotted word that
        // starts the line: "im" inserts "port ", 7 - 2 = 5 characters.
        if (s_start == org_str && plen > 0 && plen < 7 && strncmp(partial, import_str, plen) == 0) {
            *compl_str = import_str + plen;
            return 7 - plen;
        }
        return 0;
    }
    // A lone match is inserted whole, several as far as their common prefix goes beyond the typed
    // part. When that adds nothing, they are listed instead.
    if (n_found == 1 || match_len > plen) {
        *compl_str = match_str + plen;
        return match_len - plen;
    }
    print_candidates(print, partial, plen, obj, top_level, is_import);
    return (size_t)-1;
}

// ---- input lines ----

static vr_readline_fun_t repl_readline_fun = nullptr;

// Passing nullptr goes back to plain byte reading.
void vr_repl_set_readline(vr_readline_fun_t fun) {
    repl_readline_fun = fun;
}

int vr_repl_readline(vstr_t *line) {
    if (repl_readline_fun != nullptr) {
        return repl_readline_fun(line);
    }
    // No line editor: plain bytes up to the end of the line.
    for (;;) {
        int c = vr_hal_stdin_rx_chr();
        // Bytes read before an interrupt or the end of input stay in line, so the caller must look
        // at the result before using it.
        if (c == VR_READLINE_INTERRUPT) {
            return VR_READLINE_INTERRUPT;
        }
        if (c == VR_READLINE_EOF || c < 0) {
            return VR_READLINE_EOF;
        }
        if (c == '\r' || c == '\n') {
            return VR_READLINE_OK;
        }
        vstr_add_byte(line, (byte)c);
    }
}

// ---- compile, eval, exec ----

static void code_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_printf(print, "<code object at %p>", VR_OBJ_TO_PTR(self_in));
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_code, VR_QSTR_code, VR_TYPE_FLAG_NONE,
    print, code_print);

// Holds the namespaces to put back. The node comes first, so that namespace_restore can cast the
// node pointer to the whole record.
struct namespace_saved_t {
    nlr_jump_callback_node_t node;
    vr_obj_dict_t *globals;
    vr_obj_dict_t *locals;
};

static void namespace_restore(nlr_jump_callback_node_t *node) {
    namespace_saved_t *ctx = (namespace_saved_t *)node;
    vr_globals_set(ctx->globals);
    vr_locals_set(ctx->locals);
}

// Runs a compiled module function with the given namespaces, its globals
// rebound to them first.
static vr_obj_t code_execute(vr_obj_code_t *self, vr_obj_dict_t *globals, vr_obj_dict_t *locals) {
    // The function reaches its globals through its module context, so setting the current globals
    // alone would not be enough. The context keeps the new dict after the run; just the current
    // namespaces are restored.
    vr_obj_fun_bc_t *fun = VR_OBJ_CAST(vr_obj_fun_bc_t, self->module_fun);
    ((vr_module_context_t *)fun->context)->module.globals = globals;
    namespace_saved_t ctx;
    ctx.globals = vr_globals_get();
    ctx.locals = vr_locals_get();
    vr_globals_set(globals);
    vr_locals_set(locals);
    // From here on an exception leaving the call also restores the namespaces. The true passed to
    // the pop runs the same callback on a normal return.
    nlr_push_jump_callback(&ctx.node, namespace_restore);
    vr_obj_t ret = vr_call_function_0(self->module_fun);
    nlr_pop_jump_callback(true);
    return ret;
}

// Anything but a string must offer a readable buffer, or this raises. No copy is made here, so the
// source object must stay alive while the text is in use.
static const char *source_text(vr_obj_t src, size_t *len) {
    if (vr_obj_is_str(src)) {
        return vr_obj_str_get_data(src, len);
    }
    vr_buffer_info_t info;
    vr_get_buffer_raise(src, &info, VR_BUFFER_READ);
    *len = info.len;
    return (const char *)info.buf;
}

static vr_obj_t builtin_compile(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    size_t len;
    const char *text = source_text(args[0], &len);
    qstr filename = vr_obj_str_get_qstr(args[1]);
    qstr mode = vr_obj_str_get_qstr(args[2]);
    vr_parse_input_kind_t kind;
    // Interned texts have one id each, so comparing ids compares the mode strings.
    if (mode == VR_QSTR_exec) {
        kind = VR_PARSE_FILE_INPUT;
    } else if (mode == VR_QSTR_eval) {
        kind = VR_PARSE_EVAL_INPUT;
    } else if (mode == VR_QSTR_single) {
        kind = VR_PARSE_SINGLE_INPUT;
    } else {
        vr_raise_ValueError(VR_ERROR_TEXT("bad compile mode"));
    }
    vr_obj_code_t *code = vr_obj_malloc(vr_obj_code_t, &vr_type_code);
    vr_lexer_t *lex = vr_lexer_new_from_str_len(filename, text, len, 0);
    // Null namespaces ask for the compiled module function without running it; code_execute calls
    // it later with the dicts given to eval or exec.
    code->module_fun = vr_parse_compile_execute(lex, kind, nullptr, nullptr);
    return VR_OBJ_FROM_PTR(code);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_compile_obj, 3, 6, builtin_compile);

static vr_obj_dict_t *namespace_arg(vr_obj_t o) {
    if (!vr_obj_is_type(o, &vr_type_dict)) {
        vr_raise_TypeError(VR_ERROR_TEXT("globals and locals must be dicts"));
    }
    return VR_OBJ_CAST(vr_obj_dict_t, o);
}

static vr_obj_t eval_exec_helper(size_t n_args, const vr_obj_t *args, vr_parse_input_kind_t kind) {
    vr_obj_dict_t *globals = vr_globals_get();
    vr_obj_dict_t *locals = vr_locals_get();
    // None counts as not given. Globals alone also serve as locals, while exec(src, None, d) keeps
    // the current globals and stores names in d.
    if (n_args > 1 && args[1] != vr_const_none) {
        globals = namespace_arg(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != vr_const_none) {
        locals = namespace_arg(args[2]);
    }
    // A code object was compiled with its own mode, so kind has no effect on it.
    if (vr_obj_is_type(args[0], &vr_type_code)) {
        return code_execute(VR_OBJ_CAST(vr_obj_code_t, args[0]), globals, locals);
    }
    size_t len;
    const char *text = source_text(args[0], &len);
    vr_lexer_t *lex = vr_lexer_new_from_str_len(VR_QSTR__lt_string_gt_, text, len, 0);
    return vr_parse_compile_execute(lex, kind, globals, locals);
}

static vr_obj_t builtin_eval(size_t n_args, const vr_obj_t *args) {
    return eval_exec_helper(n_args, args, VR_PARSE_EVAL_INPUT);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_eval_obj, 1, 3, builtin_eval);

static vr_obj_t builtin_exec(size_t n_args, const vr_obj_t *args) {
    // The result is dropped, even for a code object compiled in eval mode.
    eval_exec_helper(n_args, args, VR_PARSE_FILE_INPUT);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_exec_obj, 1, 3, builtin_exec);

// ---- help ----

static void help_print_intro(void) {
    // Each message text is at most 255 bytes, so the introduction comes in parts.
    vr_printf(&vr_plat_print, "%S", VR_ERROR_TEXT(
        "Welcome to Kestrel, a Python for microcontrollers.\n"
        "\n"
        "Visit the project's documentation for guides and the module reference.\n"
        "\n"));
    vr_printf(&vr_plat_print, "%S", VR_ERROR_TEXT(
        "Control commands:\n"
        "  CTRL-A        -- on a blank line, enter raw REPL mode\n"
        "  CTRL-B        -- on a blank line, enter normal REPL mode\n"
        "  CTRL-C        -- interrupt a running program\n"));
    vr_printf(&vr_plat_print, "%S", VR_ERROR_TEXT(
        "  CTRL-D        -- on a blank line, exit or do a soft reset\n"
        "  CTRL-E        -- on a blank line, enter paste mode\n"
        "\n"
        "For further help on a specific object, type help(obj)\n"
        "For a list of available modules, type help('modules')\n"));
    vr_obj_t version = vr_load_attr(VR_OBJ_FROM_PTR(&vr_module_sys), VR_QSTR_version);
    vr_printf(&vr_plat_print, "Version: %s\n", vr_obj_str_get_str(version));
}

static void append_module_name(qstr name, void *ctx) {
    // ctx is the list that help_print_modules passes through the walk.
    vr_obj_list_append(VR_OBJ_FROM_PTR(ctx), VR_OBJ_NEW_QSTR(name));
}

static void help_print_modules(void) {
    vr_obj_t list = vr_obj_new_list(0, nullptr);
    vr_module_foreach_builtin_name(append_module_name, VR_OBJ_TO_PTR(list));
    vr_obj_list_sort(1, &list, nullptr);
    size_t len;
    vr_obj_t *items;
    vr_obj_list_get(list, &len, &items);
    constexpr size_t COLUMNS = 4;
    constexpr size_t COLUMN_WIDTH = 18;
    // Rounds up: 10 names need (10 + 3) / 4 = 3 rows.
    size_t rows = (len + COLUMNS - 1) / COLUMNS;
    for (size_t r = 0; r < rows; r++) {
        size_t pos = 0;
        for (size_t c = 0; c < COLUMNS; c++) {
            // Names run down the columns. With 10 names in 3 rows, row 0 shows items 0, 3, 6 and
            // 9, and row 1 shows 1, 4 and 7, then stops at 10.
            size_t i = r + c * rows;
            if (i >= len) {
                break;
            }
            size_t l;
            const char *name = (const char *)qstr_data(VR_OBJ_QSTR_VALUE(items[i]), &l);
            vr_print_strn(&vr_plat_print, name, l, 0, ' ', 0);
            pos += l;
            // Pads to the next multiple of 18 with at least one space: 5 letters end at 18, while
            // 18 letters go on to 36.
            size_t target = (pos / COLUMN_WIDTH + 1) * COLUMN_WIDTH;
            for (; pos < target; pos++) {
                vr_print_str(&vr_plat_print, " ");
            }
        }
        vr_print_str(&vr_plat_print, "\n");
    }
    vr_printf(&vr_plat_print, "%S", VR_ERROR_TEXT("Plus any modules on the filesystem\n"));
}

static void help_print_obj(vr_obj_t obj) {
    const vr_obj_type_t *type = vr_obj_get_type(obj);
    vr_printf(&vr_plat_print, "%S", VR_ERROR_TEXT("object "));
    vr_obj_print(obj, PRINT_STR);
    vr_printf(&vr_plat_print, " is of type %q\n", (qstr)type->name);
    vr_map_t *map = nullptr;
    if (type == &vr_type_module) {
        map = &vr_obj_module_get_globals(obj)->map;
    } else {
        // A type is described by its own members, any other object by those of its type. Members
        // of parent types are not listed.
        const vr_obj_type_t *cls = type == &vr_type_type ? VR_OBJ_CAST(vr_obj_type_t, obj) : type;
        if (VR_OBJ_TYPE_HAS_SLOT(cls, locals_dict)) {
            map = &VR_OBJ_TYPE_GET_SLOT(cls, locals_dict)->map;
        }
    }
    if (map == nullptr) {
        return;
    }
    for (size_t i = 0; i < map->alloc; i++) {
        // The table is walked by slot, not by entry count, because it can have unfilled slots
        // between entries.
        if (VR_MAP_SLOT_IS_FILLED(map, i)) {
            vr_print_str(&vr_plat_print, "  ");
            vr_obj_print(map->table[i].key, PRINT_STR);
            vr_print_str(&vr_plat_print, " -- ");
            vr_obj_print(map->table[i].value, PRINT_STR);
            vr_print_str(&vr_plat_print, "\n");
        }
    }
}

static vr_obj_t builtin_help(size_t n_args, const vr_obj_t *args) {
    if (n_args == 0) {
        help_print_intro();
    } else if (vr_obj_is_str(args[0]) && vr_obj_str_get_qstr(args[0]) == VR_QSTR_modules) {
        help_print_modules();
    } else {
        help_print_obj(args[0]);
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_builtin_help_obj, 0, 1, builtin_help);
