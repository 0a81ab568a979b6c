// Compiled module files: the writer and loader agree, the header's three
// refusals, files cut short or damaged anywhere, operands that point outside
// their tables, the reader always closed, and the importer running a .vry.
#include <cstring>
#include <string>

#include "board_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"

namespace {

template <typename F>
void in_run(F &&body) {
    board_run([&] {
        ASSERT_TRUE(pyexec_vr_start(4096, 128 * 1024));
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            body();
            nlr_pop();
        } else {
            ADD_FAILURE() << "uncaught " << vr_obj_get_type_str(VR_OBJ_FROM_PTR(nlr.ret_val));
        }
        pyexec_vr_cleanup();
    });
}

void append_strn(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

vr_module_context_t *new_context() {
    vr_module_context_t *ctx = m_new_obj(vr_module_context_t);
    memset(ctx, 0, sizeof(*ctx));
    ctx->module.base.type = &vr_type_module;
    ctx->module.globals = VR_OBJ_CAST(vr_obj_dict_t, vr_obj_new_dict(0));
    return ctx;
}

// Compiles src; edit (when given) may change a copy of the module function's
// bytecode (its first instruction at code[0], n bytes) before it is written.
template <typename E>
std::string compile_vry(const char *src, E &&edit) {
    std::string out;
    vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("prog.py"), src, strlen(src), 0);
    vr_parse_tree_t tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
    vr_module_context_t *ctx = new_context();
    size_t n_qstr = 0;
    size_t n_obj = 0;
    vr_raw_code_t *rc = vr_compile_to_raw_code(&tree, qstr_from_str("prog.py"), false, ctx, &n_qstr, &n_obj);
    byte *copy = (byte *)m_malloc(rc->fun_data_len);
    memcpy(copy, rc->fun_data, rc->fun_data_len);
    vr_bc_prelude_t p;
    vr_bc_decode_prelude(copy, &p);
    byte *code = copy + (p.opcodes - copy);
    edit(code, (size_t)(copy + rc->fun_data_len - code), n_qstr, n_obj);
    rc->fun_data = copy;
    vr_print_t print = {&out, append_strn};
    vr_raw_code_save(&print, rc, &ctx->constants, n_qstr, n_obj);
    return out;
}
std::string compile_vry(const char *src) {
    return compile_vry(src, [](byte *, size_t, size_t, size_t) {});
}

// "" when the file loads, else "Type: message".
std::string load_result(const std::string &file, vr_compiled_module_t *cm_out = nullptr) {
    vr_compiled_module_t cm = {new_context(), nullptr};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_raw_code_load_mem((const byte *)file.data(), file.size(), &cm);
        nlr_pop();
        if (cm_out != nullptr) {
            *cm_out = cm;
        }
        return "";
    }
    std::string text;
    vr_print_t print = {&text, append_strn};
    vr_obj_print_helper(&print, VR_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
    return text;
}

const char *const INCOMPATIBLE = "ValueError: incompatible .vry file";
const char *const FOREIGN = "ValueError: compiled file of a foreign format family";
const char *const MACHINE_CODE = "ValueError: machine code in .vry files is not supported";

// Runs a loaded module function and returns repr(R) from its globals.
std::string run_and_get_r(const vr_compiled_module_t &cm) {
    vr_obj_dict_t *globals = cm.context->module.globals;
    vr_obj_dict_t *old_g = vr_globals_get();
    vr_obj_dict_t *old_l = vr_locals_get();
    vr_globals_set(globals);
    vr_locals_set(globals);
    vr_call_function_0(vr_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
    vr_globals_set(old_g);
    vr_locals_set(old_l);
    vr_obj_t r = vr_obj_dict_get(VR_OBJ_FROM_PTR(globals), VR_OBJ_NEW_QSTR(qstr_from_str("R")));
    std::string text;
    vr_print_t print = {&text, append_strn};
    vr_obj_print_helper(&print, r, PRINT_REPR);
    return text;
}

const char *const ROUND_TRIP_SRC =
    "C = (None, False, True, ..., 'str\\u00e9', b'\\x00by', b'', 12345678901234567890123, -5, 1.5, -0.0, 1e30,\n"
    "     2.5j, (1, (2, ('deep',))))\n"
    "def gen(a, *b, k=3, **kw):\n"
    "    def inner():\n"
    "        return a + k\n"
    "    yield inner()\n"
    "    yield len(b) + len(kw)\n"
    "class K:\n"
    "    def m(self, x):\n"
    "        try:\n"
    "            return [i * x for i in range(3) if i]\n"
    "        finally:\n"
    "            pass\n"
    "R = (C, list(gen(1, 2, 3, z=4)), K().m(2), C[6] is b''[:0])\n";

TEST(VryLoader, RoundTripRebuildsConstantsAndFunctions) {
    in_run([] {
        std::string file = compile_vry(ROUND_TRIP_SRC);
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(std::string("K\x06\x03\x1f", 4), file.substr(0, 4));
        vr_compiled_module_t cm;
        ASSERT_EQ("", load_result(file, &cm));
        // Index 0 is the source file name; "<module>" (static id 7) travels as
        // the odd entry 0x0F with no text.
        EXPECT_STREQ("prog.py", qstr_str(cm.context->constants.qstr_table[0]));
        EXPECT_NE(std::string::npos, file.find('\x0F'));
        EXPECT_EQ(run_and_get_r(cm),
            "((None, False, True, Ellipsis, 'str\xc3\xa9', b'\\x00by', b'', 12345678901234567890123, -5, 1.5, -0.0, "
            "1e+30, 2.5j, (1, (2, ('deep',)))), [4, 3], [2, 4], True)");
        // The empty bytes constant is the shared object itself.
        bool found_empty = false;
        vr_obj_t c = cm.context->constants.obj_table[0];
        size_t n;
        vr_obj_t *items;
        vr_obj_tuple_get(c, &n, &items);
        for (size_t i = 0; i < n; ++i) {
            found_empty |= items[i] == vr_const_empty_bytes;
        }
        EXPECT_TRUE(found_empty);
        // Generator and plain functions keep their kinds from the prelude flags.
        ASSERT_GE(cm.rc->n_children, 2u);
        EXPECT_TRUE(cm.rc->children[0]->is_generator);
        EXPECT_FALSE(cm.rc->children[0]->children[0]->is_generator);
    });
}

TEST(VryLoader, HeaderRoles) {
    in_run([] {
        std::string good = compile_vry("x = 1\n");
        struct {
            const char *header;
            const char *expect;
        } cases[] = {
            {"V\x06\x03\x1f", FOREIGN},
            {"V\x05\x00\x00", FOREIGN},
            {"K\x05\x03\x1f", INCOMPATIBLE},
            {"k\x06\x03\x1f", INCOMPATIBLE},
            {"K\x06\x0F\x1f", MACHINE_CODE},       // an architecture in bits 2..5
            {"K\x06\x83\x1f", MACHINE_CODE},       // bit 7
            {"K\x06\x0C\x1f", INCOMPATIBLE},       // machine code of another sub-version
            {"K\x06\x0F\x20", INCOMPATIBLE},       // machine code, small ints too wide
            {"K\x06\x43\x1f", INCOMPATIBLE},       // bit 6
            {"K\x06\x03\x20", INCOMPATIBLE},       // 32-bit small integers
            {"K\x06\x00\x1f", ""},                 // any sub-version without machine code
            {"K\x06\x03\x10", ""},
        };
        for (const auto &c : cases) {
            std::string file = std::string(c.header, 4) + good.substr(4);
            EXPECT_EQ(c.expect, load_result(file)) << c.header;
        }
    });
}

TEST(VryLoader, EveryTruncationAndTrailingByteIsIncompatible) {
    in_run([] {
        std::string file = compile_vry(ROUND_TRIP_SRC);
        for (size_t len = 0; len < file.size(); ++len) {
            EXPECT_EQ(INCOMPATIBLE, load_result(file.substr(0, len))) << "cut at " << len;
        }
        EXPECT_EQ(INCOMPATIBLE, load_result(file + std::string(1, '\0')));
    });
}

TEST(VryLoader, BadConstantTagsAndRawCodeKinds) {
    in_run([] {
        std::string file = compile_vry("X = b'abc'\n");
        size_t tag = file.find(std::string("\x06\x03" "abc\0", 6));
        ASSERT_NE(std::string::npos, tag);
        for (int bad : {0, 11, 0x7F, 0xFF}) {
            std::string f = file;
            f[tag] = (char)bad;
            EXPECT_EQ(INCOMPATIBLE, load_result(f)) << "tag " << bad;
        }
        // The text of a counted constant must end in its zero byte.
        std::string f = file;
        f[tag + 5] = 'x';
        EXPECT_EQ(INCOMPATIBLE, load_result(f));
        // Digits only in an int constant.
        std::string bad_int = file;
        bad_int.replace(tag, 6, std::string("\x07\x03" "1x3", 5));
        EXPECT_EQ(INCOMPATIBLE, load_result(bad_int));
        // The module's kind_len follows the constants; kinds 1..3 are refused.
        size_t kind_at = tag + 6;
        for (int kind : {1, 2, 3}) {
            std::string k = file;
            k[kind_at] = (char)(k[kind_at] | kind);
            EXPECT_EQ(INCOMPATIBLE, load_result(k)) << "kind " << kind;
        }
        // A child's kind counts too.
        std::string nested = compile_vry("def f():\n    return 1\n");
        vr_compiled_module_t cm;
        ASSERT_EQ("", load_result(nested, &cm));
        size_t child_len = cm.rc->children[0]->fun_data_len;
        std::string child_data((const char *)cm.rc->children[0]->fun_data, child_len);
        size_t child_at = nested.rfind(child_data);
        ASSERT_NE(std::string::npos, child_at);
        ASSERT_EQ((char)(child_len << 3), nested[child_at - 1]);  // one-byte kind_len
        nested[child_at - 1] = (char)(nested[child_at - 1] | 1);
        EXPECT_EQ(INCOMPATIBLE, load_result(nested));
    });
}

TEST(VryLoader, StaticStringIdsBeyondThePoolAreIncompatible) {
    in_run([] {
        std::string file = compile_vry("x = 1\n");
        size_t at = file.find('\x0F');  // "<module>"
        ASSERT_NE(std::string::npos, at);
        // Id 216 is the last static string (two-byte uint 0x83 0x31), 217 is past it.
        std::string last = file;
        last.replace(at, 1, "\x83\x31", 2);
        EXPECT_EQ("", load_result(last));
        std::string past = file;
        past.replace(at, 1, "\x83\x33", 2);
        EXPECT_EQ(INCOMPATIBLE, load_result(past));
        // A text entry longer than the string pool holds is refused as well.
        std::string text_at = std::string("\x0E" "prog.py", 8);  // entry 0: "prog.py"
        size_t name_at = file.find(text_at);
        ASSERT_NE(std::string::npos, name_at);
        std::string long_name = file;
        long_name.replace(name_at, 9, std::string("\x84\x00", 2) + std::string(256, 'n') + std::string(1, '\0'));
        EXPECT_EQ(INCOMPATIBLE, load_result(long_name));
    });
}

// The module body of "X = b'abc'\n" is LOAD_CONST_OBJ 0, STORE_NAME X,
// LOAD_CONST_NONE, RETURN_VALUE; each edit points one operand outside what the
// file holds.
TEST(VryLoader, OperandsOutsideTheirTablesAreIncompatible) {
    in_run([] {
        struct {
            const char *what;
            void (*edit)(byte *code, size_t n, size_t n_qstr, size_t n_obj);
        } cases[] = {
            {"constant index", [](byte *c, size_t, size_t, size_t n_obj) { c[1] = (byte)n_obj; }},
            {"string index", [](byte *c, size_t, size_t n_qstr, size_t) { c[3] = (byte)n_qstr; }},
            {"local slot", [](byte *c, size_t, size_t, size_t) { c[0] = VR_BC_LOAD_FAST_N; c[1] = 100; }},
            {"one-byte local", [](byte *c, size_t, size_t, size_t) { c[0] = VR_BC_LOAD_FAST_MULTI + 15; c[1] = VR_BC_LOAD_CONST_NONE; }},
            {"child index", [](byte *c, size_t, size_t, size_t) { c[0] = VR_BC_MAKE_FUNCTION; c[1] = 0; }},
            {"jump past the end", [](byte *c, size_t, size_t, size_t) { c[0] = VR_BC_JUMP; c[1] = 0x7F; }},
            {"jump before the start", [](byte *c, size_t, size_t, size_t) { c[0] = VR_BC_JUMP; c[1] = 0x00; }},
            {"jump into an operand", [](byte *c, size_t, size_t, size_t) { c[0] = VR_BC_JUMP; c[1] = 0x41; }},
            {"forward jump past the end", [](byte *c, size_t, size_t, size_t) { c[0] = VR_BC_SETUP_EXCEPT; c[1] = 0x7F; }},
            {"not an opcode", [](byte *c, size_t, size_t, size_t) { c[0] = 0x41; }},
            {"operand cut by the end", [](byte *c, size_t n, size_t, size_t) { c[n - 1] = VR_BC_LOAD_CONST_OBJ; }},
            {"falls off the end", [](byte *c, size_t n, size_t, size_t) { c[n - 1] = VR_BC_POP_TOP; }},
            // Back to offset 0 with the constant still on the stack: each
            // round would push one more item.
            {"a backward jump that grows the stack", [](byte *c, size_t, size_t, size_t) {
                 c[2] = VR_BC_JUMP;
                 c[3] = 0x40 - 4;
             }},
        };
        for (const auto &c : cases) {
            std::string file = compile_vry("X = b'abc'\n", c.edit);
            EXPECT_EQ(INCOMPATIBLE, load_result(file)) << c.what;
        }
        // The unedited body loads and a valid backward jump is accepted.
        EXPECT_EQ("", load_result(compile_vry("X = b'abc'\n")));
        EXPECT_EQ("", load_result(compile_vry("X = b'abc'\n", [](byte *c, size_t, size_t, size_t) {
            c[4] = VR_BC_JUMP;
            c[5] = 0x40 - 6;  // back to offset 0, after STORE_NAME
        })));
    });
}

// Every byte of a real file replaced by a few values: the loader either
// accepts the file or refuses it with ValueError (or MemoryError for a huge
// but well-formed count); the sanitizers check that it never strays outside
// its buffers meanwhile.
TEST(VryLoader, DamagedBytesAreRefusedCleanly) {
    in_run([] {
        std::string file = compile_vry(ROUND_TRIP_SRC);
        for (size_t i = 0; i < file.size(); ++i) {
            for (int v : {0x00, 0x7F, 0x80, 0xFF}) {
                std::string f = file;
                f[i] = (char)((byte)f[i] == v ? v ^ 1 : v);
                std::string r = load_result(f);
                EXPECT_TRUE(r.empty() || r.rfind("ValueError:", 0) == 0 || r.rfind("MemoryError", 0) == 0)
                    << "byte " << i << " = " << v << ": " << r;
            }
        }
    });
}

struct counting_reader_t {
    const std::string *file;
    size_t pos;
    int closed;
};

uint32_t counting_readbyte(void *data) {
    counting_reader_t *r = (counting_reader_t *)data;
    return r->pos < r->file->size() ? (byte)(*r->file)[r->pos++] : VR_READER_EOF;
}

void counting_close(void *data) {
    ((counting_reader_t *)data)->closed++;
}

bool load_from(vr_reader_t *reader) {
    vr_compiled_module_t cm = {new_context(), nullptr};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_raw_code_load(reader, &cm);
        nlr_pop();
        return true;
    }
    return false;
}

TEST(VryLoader, ReaderClosedOnceOnSuccessAndOnError) {
    in_run([] {
        std::string good = compile_vry("x = (1, 2.5)\n");
        std::string cut = good.substr(0, good.size() - 1);
        std::string foreign = "V" + good.substr(1);
        const std::string *files[] = {&good, &cut, &foreign};
        for (const std::string *f : files) {
            counting_reader_t state = {f, 0, 0};
            vr_reader_t reader = {&state, counting_readbyte, counting_close};
            EXPECT_EQ(f == &good, load_from(&reader));
            EXPECT_EQ(1, state.closed);
        }
    });
}

// ---- the importer, over in-memory files ----

struct mem_file_t {
    const char *path;
    std::string data;
};
mem_file_t mem_files[4];

vr_import_stat_t mem_stat(const char *path) {
    for (const auto &f : mem_files) {
        if (f.path != nullptr && strcmp(f.path, path) == 0) {
            return VR_IMPORT_STAT_FILE;
        }
    }
    return strcmp(path, "") == 0 ? VR_IMPORT_STAT_DIR : VR_IMPORT_STAT_NO_EXIST;
}

void mem_reader(const char *path, vr_reader_t *reader) {
    for (const auto &f : mem_files) {
        if (f.path != nullptr && strcmp(f.path, path) == 0) {
            vr_reader_new_mem(reader, (const byte *)f.data.data(), f.data.size(), 0);
            return;
        }
    }
    vr_raise_OSError(2);
}

// Runs src as a module and returns repr(R).
std::string exec_get_r(const char *src) {
    vr_obj_t globals = vr_obj_new_dict(0);
    vr_obj_dict_t *g = VR_OBJ_CAST(vr_obj_dict_t, globals);
    vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("main.py"), src, strlen(src), 0);
    vr_parse_compile_execute(lex, VR_PARSE_FILE_INPUT, g, g);
    vr_obj_t r = vr_obj_dict_get(globals, VR_OBJ_NEW_QSTR(qstr_from_str("R")));
    std::string text;
    vr_print_t print = {&text, append_strn};
    vr_obj_print_helper(&print, r, PRINT_REPR);
    return text;
}

TEST(VryImport, CompiledModuleRunsAndBrokenOneIsNotRegistered) {
    in_run([] {
        vr_obj_list_append(VR_STATE_VM(sys_mutable[0]), vr_obj_new_str("", 0));
        mem_files[0] = {"good.vry",
            compile_vry("import sys\nV = __name__ + ' ' + __file__\nG = globals() is sys.modules['good'].__dict__\n")};
        std::string broken = compile_vry("Y = 1\n");
        broken[1] = 5;
        mem_files[1] = {"broken.vry", broken};
        // Source comes first when both forms are there.
        mem_files[2] = {"both.py", "W = 'source'\n"};
        mem_files[3] = {"both.vry", compile_vry("W = 'compiled'\n")};
        vr_set_import_stat_hook(mem_stat);
        vr_set_import_reader_hook(mem_reader);
        EXPECT_EQ("('good good.vry', True, 'source')",
            exec_get_r("import good, both\nR = (good.V, good.G, both.W)\n"));
        EXPECT_EQ("(['ValueError', 'ValueError'], False)",
            exec_get_r("import sys\n"
                       "E = []\n"
                       "for i in range(2):\n"
                       "    try:\n"
                       "        import broken\n"
                       "    except ValueError as e:\n"
                       "        E.append(type(e).__name__)\n"
                       "R = (E, 'broken' in sys.modules)\n"));
        vr_set_import_stat_hook(nullptr);
        vr_set_import_reader_hook(nullptr);
        for (auto &f : mem_files) {
            f = {};
        }
    });
}

}  // namespace
