// The loader's flow check on hand-built functions: each refused case breaks
// one rule the interpreter relies on (stack bounds, one shape at each join,
// handler blocks ended as they were opened, loop slots and markers left
// alone, cells only where cells are), and a near twin that keeps the rule
// loads (and where it terminates, runs).
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "board_fixture.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"

namespace {

using bytes = std::vector<byte>;

template <typename F>
void in_run(F &&body) {
    board_run([&] {
        ASSERT_TRUE(pyexec_vr_start(4096, 64 * 1024));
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

// String table of every file: 0 "prog.py", 1 "f", 2 "*" (a free variable's
// parameter name), 3 "a".
constexpr byte Q_NAME = 1;
constexpr byte Q_STAR = 2;
constexpr byte Q_A = 3;

struct fn_t {
    unsigned n_state;
    unsigned n_exc;
    bytes code;
    bytes params = {};  // string index of each positional parameter
    bytes cells = {};
    std::vector<fn_t> children = {};
};

void put_uint(bytes &out, size_t v) {
    byte buf[8];
    size_t n = 0;
    do {
        buf[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n > 0) {
        --n;
        out.push_back((byte)(buf[n] | (n > 0 ? 0x80 : 0)));
    }
}

bytes fun_data(const fn_t &f) {
    bytes d;
    size_t S = f.n_state - 1;
    size_t E = f.n_exc;
    size_t A = f.params.size();
    byte z = (byte)(((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    while (S | E | A) {
        d.push_back((byte)(0x80 | z));
        z = (byte)(((S & 3) << 4) | ((A & 1) << 2) | ((E & 1) << 1));
        S >>= 2;
        E >>= 1;
        A >>= 1;
    }
    d.push_back(z);
    bytes info;
    info.push_back(Q_NAME);
    info.insert(info.end(), f.params.begin(), f.params.end());
    size_t I = info.size();
    size_t C = f.cells.size();
    do {
        z = (byte)(((I & 0x3F) << 1) | (C & 1));
        I >>= 6;
        C >>= 1;
        if (I | C) {
            z |= 0x80;
        }
        d.push_back(z);
    } while (z & 0x80);
    d.insert(d.end(), info.begin(), info.end());
    d.insert(d.end(), f.cells.begin(), f.cells.end());
    d.insert(d.end(), f.code.begin(), f.code.end());
    return d;
}

void put_raw_code(bytes &out, const fn_t &f) {
    bytes d = fun_data(f);
    put_uint(out, (d.size() << 3) | (f.children.empty() ? 0 : 4));
    out.insert(out.end(), d.begin(), d.end());
    if (!f.children.empty()) {
        put_uint(out, f.children.size());
        for (const fn_t &c : f.children) {
            put_raw_code(out, c);
        }
    }
}

std::string file_of(const fn_t &module) {
    bytes out = {'K', 6, 3, 31};
    const char *strings[] = {"prog.py", "f", "*", "a"};
    put_uint(out, 4);
    put_uint(out, 0);
    for (const char *s : strings) {
        put_uint(out, strlen(s) << 1);
        out.insert(out.end(), s, s + strlen(s) + 1);
    }
    put_raw_code(out, module);
    return std::string(out.begin(), out.end());
}

vr_module_context_t *new_context() {
    vr_module_context_t *ctx = m_new_obj(vr_module_context_t);
    memset(ctx, 0, sizeof(*ctx));
    ctx->module.base.type = &vr_type_module;
    ctx->module.globals = VR_OBJ_CAST(vr_obj_dict_t, vr_obj_new_dict(0));
    return ctx;
}

// "" when the file loads (and, with run, its function returns), else
// "Type: message". a_repr, when given, receives repr() of global a.
std::string load(const fn_t &module, bool run = false, std::string *a_repr = nullptr) {
    std::string file = file_of(module);
    vr_compiled_module_t cm = {new_context(), nullptr};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_raw_code_load_mem((const byte *)file.data(), file.size(), &cm);
        if (run) {
            vr_obj_dict_t *g = cm.context->module.globals;
            vr_obj_dict_t *old_g = vr_globals_get();
            vr_obj_dict_t *old_l = vr_locals_get();
            vr_globals_set(g);
            vr_locals_set(g);
            vr_call_function_0(vr_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
            vr_globals_set(old_g);
            vr_locals_set(old_l);
            if (a_repr != nullptr) {
                vr_print_t print = {a_repr, append_strn};
                vr_obj_print_helper(&print, vr_obj_dict_get(VR_OBJ_FROM_PTR(g), VR_OBJ_NEW_QSTR(qstr_from_str("a"))),
                    PRINT_REPR);
            }
        }
        nlr_pop();
        return "";
    }
    std::string text;
    vr_print_t print = {&text, append_strn};
    vr_obj_print_helper(&print, VR_OBJ_FROM_PTR(nlr.ret_val), PRINT_EXC);
    return text;
}

const char *const INCOMPATIBLE = "ValueError: incompatible .vry file";

// Opcodes, and jump operands: a signed one-byte label is offset + 64, an
// unsigned one the offset, both from the end of the label.
constexpr byte NONE_ = VR_BC_LOAD_CONST_NONE;
constexpr byte TRUE_ = VR_BC_LOAD_CONST_TRUE;
constexpr byte RET = VR_BC_RETURN_VALUE;
constexpr byte POP = VR_BC_POP_TOP;
constexpr byte INT5 = 0x85;  // LOAD_CONST_SMALL_INT_MULTI 5
constexpr byte LOAD0 = VR_BC_LOAD_FAST_MULTI;
constexpr byte STORE0 = VR_BC_STORE_FAST_MULTI;
constexpr byte S(int off) { return (byte)(off + 64); }

struct flow_case_t {
    const char *what;
    fn_t refused;
    fn_t kept;       // the same shape with the rule kept
    bool run_kept;   // the kept twin terminates: run it too
};

TEST(VryFlow, EachBrokenRuleIsRefusedAndItsTwinLoads) {
    in_run([] {
        fn_t closure_body = {2, 0, {VR_BC_LOAD_DEREF, 0, RET}, {Q_STAR}};
        fn_t plain_body = {1, 0, {NONE_, RET}};
        const flow_case_t cases[] = {
            {"pop from an empty stack", {1, 0, {POP, NONE_, RET}}, {1, 0, {NONE_, POP, NONE_, RET}}, true},
            {"push past the frame", {1, 0, {NONE_, NONE_, POP, RET}}, {2, 0, {NONE_, NONE_, POP, RET}}, true},
            {"stack runs into the locals", {3, 0, {NONE_, NONE_, STORE0 + 1, RET}},
                {4, 0, {NONE_, NONE_, STORE0 + 1, RET}}, true},
            {"a loop that grows the stack", {4, 0, {NONE_, VR_BC_JUMP, S(-3)}},
                {4, 0, {NONE_, POP, VR_BC_JUMP, S(-4)}}, false},
            {"two depths meet", {3, 0, {TRUE_, VR_BC_POP_JUMP_IF_FALSE, S(1), NONE_, NONE_, RET}},
                {3, 0, {TRUE_, VR_BC_POP_JUMP_IF_FALSE, S(2), NONE_, POP, NONE_, RET}}, true},
            // try: pass / except: pass
            {"more handler blocks than the frame holds",
                {1, 0, {VR_BC_SETUP_EXCEPT, 2, VR_BC_POP_EXCEPT_JUMP, 3, POP, VR_BC_POP_EXCEPT_JUMP, 0, NONE_, RET}},
                {1, 1, {VR_BC_SETUP_EXCEPT, 2, VR_BC_POP_EXCEPT_JUMP, 3, POP, VR_BC_POP_EXCEPT_JUMP, 0, NONE_, RET}},
                true},
            {"a block popped that was never opened", {1, 1, {VR_BC_POP_EXCEPT_JUMP, 0, NONE_, RET}},
                {1, 1, {VR_BC_JUMP, S(0), NONE_, RET}}, true},
            // The unmatched exception re-raised by END_FINALLY, after the
            // handler replaced it by a small integer (an unwind to nowhere).
            {"END_FINALLY over a replaced exception",
                {1, 1, {VR_BC_SETUP_EXCEPT, 2, VR_BC_POP_EXCEPT_JUMP, 3, POP, INT5, VR_BC_END_FINALLY, NONE_, RET}},
                {1, 1, {VR_BC_SETUP_EXCEPT, 2, VR_BC_POP_EXCEPT_JUMP, 1, VR_BC_END_FINALLY, NONE_, RET}}, true},
            // try: pass / finally: ...
            {"a finally handler pops its marker",
                {2, 1, {VR_BC_SETUP_FINALLY, 1, NONE_, POP, NONE_, VR_BC_END_FINALLY, NONE_, RET}},
                {2, 1, {VR_BC_SETUP_FINALLY, 1, NONE_, VR_BC_END_FINALLY, NONE_, RET}}, true},
            {"a finally entered with a forged small-integer marker",
                {2, 1, {VR_BC_SETUP_FINALLY, 1, INT5, VR_BC_END_FINALLY, NONE_, RET}},
                {2, 1, {VR_BC_SETUP_FINALLY, 1, NONE_, VR_BC_END_FINALLY, NONE_, RET}}, true},
            {"code reads under a running finally's marker",
                {3, 1, {NONE_, VR_BC_SETUP_FINALLY, 1, NONE_, VR_BC_DUP_TOP_TWO, POP, POP, VR_BC_END_FINALLY, RET}},
                {3, 1, {NONE_, VR_BC_SETUP_FINALLY, 1, NONE_, VR_BC_DUP_TOP, POP, VR_BC_END_FINALLY, RET}}, true},
            {"a body instruction placed after its handler",
                {1, 1, {VR_BC_SETUP_EXCEPT, 2, VR_BC_JUMP, S(3), VR_BC_END_FINALLY, NONE_, RET,
                     VR_BC_POP_EXCEPT_JUMP, 0, NONE_, RET}},
                {1, 1, {VR_BC_SETUP_EXCEPT, 4, VR_BC_JUMP, S(0), VR_BC_POP_EXCEPT_JUMP, 1, VR_BC_END_FINALLY,
                     NONE_, RET}},
                true},
            // with None: pass (SETUP_WITH at 1, handler at 5)
            {"a with body that leaves an item behind",
                {5, 1, {NONE_, VR_BC_SETUP_WITH, 2, NONE_, NONE_, VR_BC_WITH_CLEANUP, VR_BC_END_FINALLY, NONE_, RET}},
                {5, 1, {NONE_, VR_BC_SETUP_WITH, 2, POP, NONE_, VR_BC_WITH_CLEANUP, VR_BC_END_FINALLY, NONE_, RET}},
                false},
            // for _ in None: pass
            {"FOR_ITER over slots no iterator filled",
                {5, 0, {NONE_, NONE_, NONE_, NONE_, VR_BC_FOR_ITER, 3, POP, VR_BC_JUMP, S(-5), NONE_, RET}},
                {5, 0, {NONE_, VR_BC_GET_ITER_STACK, VR_BC_FOR_ITER, 3, POP, VR_BC_JUMP, S(-5), NONE_, RET}}, false},
            {"one of a loop's slots popped", {4, 0, {NONE_, VR_BC_GET_ITER_STACK, POP, NONE_, RET}},
                {4, 0, {NONE_, VR_BC_GET_ITER_STACK, POP, POP, POP, POP, NONE_, RET}}, false},
            {"a loop's slot rotated away", {6, 0, {NONE_, VR_BC_GET_ITER_STACK, NONE_, VR_BC_ROT_TWO, RET}},
                {6, 0, {NONE_, VR_BC_GET_ITER_STACK, NONE_, VR_BC_DUP_TOP, POP, RET}}, false},
            {"a comprehension storing into a loop's slot",
                {6, 0, {VR_BC_BUILD_LIST, 0, NONE_, VR_BC_GET_ITER_STACK, VR_BC_FOR_ITER, 4, VR_BC_STORE_COMP, 2 << 2,
                     VR_BC_JUMP, S(-6), RET}},
                {6, 0, {VR_BC_BUILD_LIST, 0, NONE_, VR_BC_GET_ITER_STACK, VR_BC_FOR_ITER, 4, VR_BC_STORE_COMP, 5 << 2,
                     VR_BC_JUMP, S(-6), RET}},
                false},
            {"an unwinding jump over blocks that are not open", {2, 0, {VR_BC_UNWIND_JUMP, S(1), 1, NONE_, RET}},
                {2, 0, {VR_BC_UNWIND_JUMP, S(1), 0, NONE_, RET}}, true},
            {"an unwinding jump out of a loop that is not there",
                {2, 0, {VR_BC_UNWIND_JUMP, S(1), VR_BC_UNWIND_FOR_LOOP, NONE_, RET}},
                {2, 0, {VR_BC_UNWIND_JUMP, S(1), 0, NONE_, RET}}, true},
            // Null slots: a ** marker, a method call's self.
            {"the null of a ** argument used as a value",
                {3, 0, {VR_BC_LOAD_NAME, Q_A, VR_BC_LOAD_NULL, VR_BC_BINARY_OP_MULTI, RET}},
                {4, 0, {VR_BC_LOAD_NAME, Q_A, VR_BC_LOAD_NULL, VR_BC_BUILD_MAP, 0, 0x80, VR_BC_CALL_FUNCTION_VAR_KW, 0x82,
                     0x00, RET}},
                false},
            {"a self slot popped as a value", {3, 0, {VR_BC_LOAD_NAME, Q_A, VR_BC_LOAD_METHOD, Q_NAME, POP, RET}},
                {3, 0, {VR_BC_LOAD_NAME, Q_A, VR_BC_LOAD_METHOD, Q_NAME, VR_BC_CALL_METHOD, 0, RET}}, false},
            {"IMPORT_STAR of something else than a module", {2, 0, {NONE_, VR_BC_IMPORT_STAR, NONE_, RET}},
                {2, 0, {0x80, NONE_, VR_BC_IMPORT_NAME, Q_A, VR_BC_IMPORT_STAR, NONE_, RET}}, false},
            {"a plain function that yields", {2, 0, {NONE_, VR_BC_YIELD_VALUE, RET}},
                {2, 0, {NONE_, RET}}, true},
            {"a slice of five items", {5, 0, {NONE_, NONE_, NONE_, NONE_, NONE_, VR_BC_BUILD_SLICE, 5, RET}},
                {5, 0, {NONE_, NONE_, NONE_, VR_BC_BUILD_SLICE, 3, RET}}, true},
            // Cells: slot 0 is one in the twins.
            {"LOAD_DEREF of a plain local", {2, 0, {NONE_, STORE0, VR_BC_LOAD_DEREF, 0, RET}},
                {2, 0, {VR_BC_LOAD_DEREF, 0, RET}, {}, {0}}, false},
            {"a cell slot overwritten as a plain local", {2, 0, {NONE_, STORE0, NONE_, RET}, {}, {0}},
                {2, 0, {NONE_, VR_BC_STORE_DEREF, 0, NONE_, RET}, {}, {0}}, true},
            {"a closure's body made as a plain function", {2, 0, {VR_BC_MAKE_FUNCTION, 0, RET}, {}, {0}, {closure_body}},
                {2, 0, {LOAD0, VR_BC_MAKE_CLOSURE, 0, 1, RET}, {}, {0}, {closure_body}}, true},
            {"a closure built over a non-cell", {2, 0, {NONE_, VR_BC_MAKE_CLOSURE, 0, 1, RET}, {}, {0}, {closure_body}},
                {2, 0, {LOAD0, VR_BC_MAKE_CLOSURE, 0, 1, RET}, {}, {0}, {closure_body}}, true},
            {"a closure given more cells than its body takes",
                {3, 0, {LOAD0, LOAD0 + 1, VR_BC_MAKE_CLOSURE, 0, 2, RET}, {}, {0, 1}, {closure_body}},
                {3, 0, {LOAD0, VR_BC_MAKE_CLOSURE, 0, 1, RET}, {}, {0, 1}, {closure_body}}, true},
            {"a closure over a plain function's body", {2, 0, {LOAD0, VR_BC_MAKE_CLOSURE, 0, 1, RET}, {}, {0}, {plain_body}},
                {2, 0, {VR_BC_MAKE_FUNCTION, 0, RET}, {}, {0}, {plain_body}}, true},
        };
        for (const flow_case_t &c : cases) {
            EXPECT_EQ(INCOMPATIBLE, load(c.refused)) << c.what;
            EXPECT_EQ("", load(c.kept, c.run_kept)) << c.what << " (twin)";
        }
    });
}

// A defaults holder that is not a tuple (the compiler only ever makes one)
// is refused when the function is made, before anything reads it as one.
TEST(VryFlow, DefaultsHolderOfAnotherKindIsRefused) {
    in_run([] {
        fn_t body = {1, 0, {NONE_, RET}};
        fn_t module = {3, 0,
            {INT5, VR_BC_LOAD_NULL, VR_BC_MAKE_FUNCTION_DEFARGS, 0, VR_BC_STORE_NAME, Q_A, NONE_, RET},
            {}, {}, {body}};
        EXPECT_EQ("RuntimeError: corrupt function data", load(module, true));
    });
}

// A free variable is only ever a cell: a closure's body reads its cell's
// value, and the same body called as a plain function would not load.
TEST(VryFlow, ClosureOverACellRuns) {
    in_run([] {
        // f = (lambda: a) over cell 0 holding 5; R = f()
        fn_t body = {2, 0, {VR_BC_LOAD_DEREF, 0, RET}, {Q_STAR}};
        fn_t module = {4, 0,
            {INT5, VR_BC_STORE_DEREF, 0, LOAD0, VR_BC_MAKE_CLOSURE, 0, 1, VR_BC_CALL_FUNCTION, 0,
                VR_BC_STORE_NAME, Q_A, NONE_, RET},
            {}, {0}, {body}};
        std::string a;
        ASSERT_EQ("", load(module, true, &a));
        EXPECT_EQ("5", a);
    });
}

// Real code with loops, handler blocks (with and async with among them),
// closures, generators, comprehensions, method calls, ** arguments and
// deletions, each byte of its file replaced in turn: whatever the loader
// accepts must run without leaving its frame or handing the null object to an
// operation. Each accepted file runs in a child process (a hang is cut off by
// an alarm and counts as safe); a crash, a sanitizer report or an interpreter
// fault is a failure of the check.
const char *const SHAPES_SRC =
    "def f(xs, k=2):\n"
    "    t = 0\n"
    "    for x in xs:\n"
    "        try:\n"
    "            if x == k:\n"
    "                continue\n"
    "            t += x\n"
    "        except ValueError as e:\n"
    "            t -= 1\n"
    "        finally:\n"
    "            t *= 1\n"
    "    def g(y):\n"
    "        return t + y\n"
    "    return [g(i) for i in range(3)]\n"
    "def h():\n"
    "    try:\n"
    "        return 1\n"
    "    finally:\n"
    "        while True:\n"
    "            break\n"
    "a = (f([1, 2, 3]), h(), [x for x in (1, 2)])\n";
const char *const SHAPES_SRC_2 =
    "class M:\n"
    "    def __enter__(self):\n"
    "        return 1\n"
    "    def __exit__(self, *x):\n"
    "        return False\n"
    "class AM:\n"
    "    async def __aenter__(self):\n"
    "        return 1\n"
    "    async def __aexit__(self, *x):\n"
    "        return False\n"
    "def gen(n, k):\n"
    "    c = 0\n"
    "    def bump():\n"
    "        nonlocal c\n"
    "        c += k\n"
    "    for i in range(n):\n"
    "        with M() as m:\n"
    "            bump()\n"
    "            if i == 2:\n"
    "                break\n"
    "            yield i + m\n"
    "    yield c\n"
    "async def co():\n"
    "    async with AM() as v:\n"
    "        return v\n"
    "d = {1: 2}\n"
    "del d[1]\n"
    "kw = {'k': 2}\n"
    "a = (list(gen(4, **kw)), sum(x * 2 for x in range(3)), d.get(1, 5), {k: k for k in 'ab'})\n"
    "try:\n"
    "    co().send(None)\n"
    "except StopIteration:\n"
    "    pass\n";

std::string compile_file(const char *src) {
    std::string out;
    vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("prog.py"), src, strlen(src), 0);
    vr_parse_tree_t tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
    vr_module_context_t *ctx = new_context();
    size_t n_qstr = 0;
    size_t n_obj = 0;
    vr_raw_code_t *rc = vr_compile_to_raw_code(&tree, qstr_from_str("prog.py"), false, ctx, &n_qstr, &n_obj);
    vr_print_t print = {&out, append_strn};
    vr_raw_code_save(&print, rc, &ctx->constants, n_qstr, n_obj);
    return out;
}

bool loads(const std::string &file) {
    vr_compiled_module_t cm = {new_context(), nullptr};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_raw_code_load_mem((const byte *)file.data(), file.size(), &cm);
        nlr_pop();
        return true;
    }
    return false;
}

// 0 when the child ran the file to an end (any Python exception included) or
// was stopped by the alarm, else its wait status.
int run_in_child(const std::string &file) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(2);
        vr_compiled_module_t cm = {new_context(), nullptr};
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            vr_raw_code_load_mem((const byte *)file.data(), file.size(), &cm);
            vr_obj_dict_t *g = cm.context->module.globals;
            vr_globals_set(g);
            vr_locals_set(g);
            vr_call_function_0(vr_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
            nlr_pop();
        }
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return 0;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : status;
}

TEST(VryFlow, DamagedFilesThatLoadRunInsideTheirFrames) {
    in_run([] {
      for (const char *src : {SHAPES_SRC, SHAPES_SRC_2}) {
        std::string file = compile_file(src);
        ASSERT_TRUE(loads(file));
        ASSERT_EQ(0, run_in_child(file));
        size_t accepted = 0;
        for (size_t i = 4; i < file.size(); ++i) {
            for (int v : {0x00, 0x57, 0x59, 0x5A, 0x5D, 0xFF, -1, 1}) {
                std::string f = file;
                f[i] = (char)(v < 0 || v == 1 ? (byte)f[i] + v : v);
                if (f == file || !loads(f)) {
                    continue;
                }
                ++accepted;
                int status = run_in_child(f);
                EXPECT_EQ(0, status) << "byte " << i << " = " << (int)(byte)f[i];
            }
        }
        EXPECT_GT(accepted, 0u);
      }
    });
}

}  // namespace
