// The parser: tree shapes for every statement and expression form, constant
// folding, const() declarations, error types and lines, the lexer's release on
// every way out, and deep nesting without C recursion.
#include <gtest/gtest.h>

#include "parser_fixture.h"
#include "py/parse.h"

namespace {

// The compact tree of src, or "Type@line" when parsing raised.
std::string parse_to_string(const std::string &src, vr_parse_input_kind_t kind = VR_PARSE_FILE_INPUT) {
    // Declared outside the callback, because a raise leaves the callback early; out then stays
    // empty and the text is built from the exception instead.
    std::string out;
    // parser_catch runs the callback and returns the exception it raised, or VR_OBJ_NULL when it
    // finished normally.
    vr_obj_t exc = parser_catch([&] {
        // The lexer is not freed here: vr_parse takes it over and releases it whether it returns
        // or raises. The length is passed explicitly, so the text does not depend on a terminating
        // NUL.
        vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
        vr_parse_tree_t tree = vr_parse(lex, kind);
        vr_print_t p = string_print(&out);
        vr_parse_node_print_compact(&p, tree.root);
        // Reached only when parsing succeeded. After a raise there is no tree for the caller to
        // clear.
        vr_parse_tree_clear(&tree);
    });
    if (exc == VR_OBJ_NULL) {
        return out;
    }
    std::string s = qstr_str(vr_obj_get_type(exc)->name);
    size_t n = 0;
    vr_uint_t *tb = nullptr;
    vr_obj_exception_get_traceback(exc, &n, &tb);
    // Traceback entries come in groups of three: file, line and block, so tb[1] is the line of the
    // first entry. An exception without an entry yields the bare type name, which is the form the
    // deep nesting test expects for MemoryError.
    if (n >= 3) {
        s += "@" + std::to_string(tb[1]);
    }
    return s;
}

// A reader over a C string that records whether it was closed.
struct counting_reader {
    const char *p;
    bool closed;
};
// Feeds the lexer one byte per call. The cast through byte keeps a character such as 0xFF positive
// instead of letting it sign-extend into a huge value. At the terminating NUL the pointer is not
// advanced, so further calls keep returning VR_READER_EOF.
uint32_t counting_readbyte(void *data) {
    counting_reader *r = (counting_reader *)data;
    return *r->p ? (byte)*r->p++ : VR_READER_EOF;
}
// Nothing needs releasing, as the reader does not own its text; the flag is what the tests look at
// after the parse.
void counting_close(void *data) { ((counting_reader *)data)->closed = true; }

// One table row: a source text and the exact string parse_to_string must give for it. That string
// is either a compact tree or an error in the form Type@line, so the same table type serves good
// and bad input.
struct parse_case {
    const char *src;
    const char *tree;
};

// Runs the rows of a table one after the other in a single heap session, so a row also runs on the
// heap its predecessors have used. EXPECT_EQ lets the rest go on after a mismatch, and the source
// is printed because the tree alone may not identify the row.
void check_cases(const parse_case *cases, size_t n, vr_parse_input_kind_t kind = VR_PARSE_FILE_INPUT) {
    board_run([&] {
        parser_heap_session session;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(parse_to_string(cases[i].src, kind), cases[i].tree) << "source: " << cases[i].src;
        }
    });
}

TEST(Parse, SimpleStatements) {
    // In the compact form an underscore is an empty child, a leading # marks a token and braces
    // enclose a constant held as an object. A rule that matched a single child is mostly replaced
    // by that child, which is why x = 1 shows x and 1 directly and a one-statement body has no
    // suite_block_stmts node. Optional parts keep their place: import x from a module still has an
    // empty second child for the missing name after as. Trailing commas and semicolons leave no
    // trace in the import and statement lists.
    const parse_case cases[] = {
        {"x = 1", "(expr_stmt x 1)"},
        {"x = y = 2", "(expr_stmt x (expr_stmt_assign_list y 2))"},
        {"x += 1", "(expr_stmt x (expr_stmt_augassign #DEL_PLUS_EQUAL 1))"},
        {"x: int = 3", "(expr_stmt x (annassign int 3))"},
        {"x: int", "(expr_stmt x (annassign int _))"},
        {"*a, b = c", "(expr_stmt (testlist_star_expr (star_expr a) b) c)"},
        {"f()", "(expr_stmt (atom_expr_normal f (trailer_paren _)) _)"},
        {"del a, b", "(del_stmt (exprlist a b))"},
        {"pass", "(pass_stmt)"},
        {"while 1:\n  break\n  continue", "(while_stmt 1 (suite_block_stmts (break_stmt) (continue_stmt)) _)"},
        {"return", "(return_stmt _)"},
        {"return 1, x", "(return_stmt (testlist 1 x))"},
        {"raise", "(raise_stmt _)"},
        {"raise E from c", "(raise_stmt (raise_stmt_arg E c))"},
        {"import a.b as c, d", "(import_name (dotted_as_names (dotted_as_name (dotted_name a b) c) d))"},
        {"from . import x", "(import_from #DEL_PERIOD (import_as_name x _))"},
        {"from ..m import (x as y, z,)",
         "(import_from (import_from_2b (one_or_more_period_or_ellipsis #DEL_PERIOD #DEL_PERIOD) m) "
         "(import_as_names (import_as_name x y) (import_as_name z _)))"},
        {"from a import *", "(import_from a #OP_STAR)"},
        {"from ...m import x", "(import_from (import_from_2b #ELLIPSIS m) (import_as_name x _))"},
        {"assert x", "(assert_stmt x _)"},
        {"global a, b", "(global_stmt (name_list a b))"},
        {"nonlocal a", "(nonlocal_stmt a)"},
        {"assert x, 'm'", "(assert_stmt x 'm')"},
        {"a; b;", "(simple_stmt_2 (expr_stmt a _) (expr_stmt b _))"},
        {"x = ...", "(expr_stmt x #ELLIPSIS)"},
    };
    // The count is taken from the array itself, so a new row is run without any other change.
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

// The shapes here are what code walking the tree relies on, above all the position of optional
// parts. A funcdef has name, parameters, return annotation and body in that order, then a last
// child that is empty in these rows; a classdef has name, bases and body, then likewise an empty
// one. A missing else is an empty last child of if, while and for.
TEST(Parse, CompoundStatements) {
    // Repeated parts get a list node only when there are several: one elif stands directly in the
    // if_stmt, two are wrapped in if_stmt_elif_list, and decorators and except clauses follow the
    // same pattern. In a try statement the second child is the finally node when there are no
    // except clauses; with an else or finally after them it is try_stmt_except_and_more, holding
    // the clauses, the else body and the finally part. Wholly empty input is not an error in file
    // mode but a single NEWLINE token.
    const parse_case cases[] = {
        {"if a:\n  b\nelif c:\n  d\nelse:\n  e\n",
         "(if_stmt a (expr_stmt b _) (if_stmt_elif c (expr_stmt d _)) (expr_stmt e _))"},
        {"if a: pass\nelif b: pass\nelif c: pass",
         "(if_stmt a (pass_stmt) (if_stmt_elif_list (if_stmt_elif b (pass_stmt)) (if_stmt_elif c (pass_stmt))) _)"},
        {"while (n := f()):\n  pass\nelse:\n  pass", "(while_stmt (namedexpr_test n (atom_expr_normal f (trailer_paren _))) (pass_stmt) (pass_stmt))"},
        {"for i, j in x:\n  pass", "(for_stmt (exprlist i j) x (pass_stmt) _)"},
        {"try:\n  pass\nexcept E as e:\n  pass\nexcept:\n  pass\nelse:\n  pass\nfinally:\n  pass\n",
         "(try_stmt (pass_stmt) (try_stmt_except_and_more (try_stmt_except_list (try_stmt_except "
         "(try_stmt_as_name E e) (pass_stmt)) (try_stmt_except _ (pass_stmt))) (pass_stmt) (try_stmt_finally (pass_stmt))))"},
        {"try:\n  pass\nfinally:\n  pass", "(try_stmt (pass_stmt) (try_stmt_finally (pass_stmt)))"},
        {"with a as b, c:\n  pass", "(with_stmt (with_stmt_list (with_item a b) c) (pass_stmt))"},
        {"def f(a, b=1, *c, d, **e) -> int:\n  return a",
         "(funcdef f (typedargslist a (typedargslist_name b _ 1) (typedargslist_star (tfpdef c _)) d "
         "(typedargslist_dbl_star e _)) int (return_stmt a) _)"},
        {"def f(*, a: int = 2): pass",
         "(funcdef f (typedargslist (typedargslist_star _) (typedargslist_name a int 2)) _ (pass_stmt) _)"},
        {"def f(): pass", "(funcdef f _ _ (pass_stmt) _)"},
        {"class A(B, metaclass=M):\n  pass", "(classdef A (arglist B (argument metaclass M)) (pass_stmt) _)"},
        {"class A: pass", "(classdef A _ (pass_stmt) _)"},
        {"@d\n@e.f(1)\ndef g(): pass",
         "(decorated (decorators (decorator d _) (decorator (dotted_name e f) (trailer_paren 1))) "
         "(funcdef g _ _ (pass_stmt) _))"},
        {"async def f():\n  await x\n  async for a in b: pass\n  async with c: pass",
         "(async_stmt (funcdef f _ _ (suite_block_stmts (expr_stmt (atom_expr_await x _) _) "
         "(async_stmt (for_stmt a b (pass_stmt) _)) (async_stmt (with_stmt c (pass_stmt)))) _))"},
        {"@d\nclass C: pass", "(decorated (decorator d _) (classdef C _ (pass_stmt) _))"},
        {"try:\n  pass\nexcept E:\n  pass\nelse:\n  pass",
         "(try_stmt (pass_stmt) (try_stmt_except_and_more (try_stmt_except E (pass_stmt)) (pass_stmt) _))"},
        {"@d\nasync def f(): pass", "(decorated (decorator d _) (async_funcdef (funcdef f _ _ (pass_stmt) _)))"},
        {"def f():\n  yield\n  yield from x\n  x = yield 1",
         "(funcdef f _ _ (suite_block_stmts (yield_stmt (yield_expr _)) (yield_stmt (yield_expr "
         "(yield_arg_from x))) (expr_stmt x (yield_expr 1))) _)"},
        // blank first lines reach the tree as a NEWLINE leaf
        {"\n\nx\ny", "(file_input_2 #NEWLINE (expr_stmt x _) (expr_stmt y _))"},
        {"", "#NEWLINE"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

// Nesting follows precedence: in a | b ^ c & d << e + f * g ** h each operator further right binds
// tighter, so each node sits inside the one before. Operators of equal precedence form one flat
// node with operands and operator tokens alternating, as in the term row. Rules that stand for a
// single operator, such as or_test, expr, xor_expr, and_expr and power, hold only the operands,
// since the rule already tells the operator.
TEST(Parse, Expressions) {
    // Some rows differ by a single character on purpose. [a] holds a alone, while [a,] keeps a
    // testlist_comp with one child. In slices a missing lower bound drops the outer subscript_2,
    // so ::3 and a bare colon start at subscript_3. A second for clause is nested inside the first
    // comp_for, not placed beside it. The word is not is a comp_op_is with a filled child, plain
    // is has an empty one. Parentheses around a yield disappear.
    const parse_case cases[] = {
        {"x = a if b else c", "(expr_stmt x (test_if_expr a (test_if_else b c)))"},
        {"x = a or b and not c", "(expr_stmt x (or_test a (and_test b (not_test_2 c))))"},
        {"x = a < b == c is not d not in e is f",
         "(expr_stmt x (comparison a #OP_LESS b #OP_DBL_EQUAL c (comp_op_is (comp_op_is_not)) d "
         "(comp_op_not_in) e (comp_op_is _) f))"},
        {"x = a | b ^ c & d << e + f * g ** h",
         "(expr_stmt x (expr a (xor_expr b (and_expr c (shift_expr d #OP_DBL_LESS (arith_expr e #OP_PLUS "
         "(term f #OP_STAR (power g h))))))))"},
        {"x = a @ b // c % d / e >> f - g",
         "(expr_stmt x (shift_expr (term a #OP_AT b #OP_DBL_SLASH c #OP_PERCENT d #OP_SLASH e) #OP_DBL_MORE "
         "(arith_expr f #OP_MINUS g)))"},
        {"x = -a + ~b", "(expr_stmt x (arith_expr (factor_2 #OP_MINUS a) #OP_PLUS (factor_2 #OP_TILDE b)))"},
        {"x = a.b[c](d)",
         "(expr_stmt x (atom_expr_normal a (atom_expr_trailers (trailer_period b) (trailer_bracket c) (trailer_paren d))))"},
        {"x = a[1:2, ::3, :]",
         "(expr_stmt x (atom_expr_normal a (trailer_bracket (subscriptlist (subscript_2 1 (subscript_3 2)) "
         "(subscript_3 (subscript_3c 3)) (subscript_3 _)))))"},
        {"x = a[b:c:d]", "(expr_stmt x (atom_expr_normal a (trailer_bracket (subscript_2 b (subscript_3 (subscript_3d c (sliceop d)))))))"},
        {"x = [1, 2]", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
        {"x = [a]", "(expr_stmt x (atom_bracket a))"},
        {"x = [a,]", "(expr_stmt x (atom_bracket (testlist_comp a)))"},
        {"x = []", "(expr_stmt x (atom_bracket _))"},
        {"x = [y for y in z if w]", "(expr_stmt x (atom_bracket (testlist_comp y (comp_for y z (comp_if w _) _))))"},
        {"x = [y for a in b for c in d]", "(expr_stmt x (atom_bracket (testlist_comp y (comp_for a b (comp_for c d _ _) _))))"},
        {"x = {}", "(expr_stmt x (atom_brace _))"},
        {"x = {a: 1, b: 2}",
         "(expr_stmt x (atom_brace (dictorsetmaker (dictorsetmaker_item a 1) (dictorsetmaker_list (dictorsetmaker_item b 2)))))"},
        {"x = {a, b, c}", "(expr_stmt x (atom_brace (dictorsetmaker a (dictorsetmaker_list (dictorsetmaker_list2 b c)))))"},
        {"x = {a}", "(expr_stmt x (atom_brace a))"},
        {"x = {k: v for k in y}", "(expr_stmt x (atom_brace (dictorsetmaker (dictorsetmaker_item k v) (comp_for k y _ _))))"},
        {"x = (y for y in z)", "(expr_stmt x (atom_paren (testlist_comp y (comp_for y z _ _))))"},
        {"x = (a, *b)", "(expr_stmt x (atom_paren (testlist_comp a (star_expr b))))"},
        {"x = (yield)", "(expr_stmt x (yield_expr _))"},
        {"f(a, *b, c=1, **d)",
         "(expr_stmt (atom_expr_normal f (trailer_paren (arglist a (arglist_star b) (argument c 1) (arglist_dbl_star d)))) _)"},
        {"f(y for y in z)", "(expr_stmt (atom_expr_normal f (trailer_paren (argument y (comp_for y z _ _)))) _)"},
        {"f(a := 1)", "(expr_stmt (atom_expr_normal f (trailer_paren (argument a (argument_3 1)))) _)"},
        {"x = lambda a, *b, **c: a", "(expr_stmt x (lambdef (varargslist a (varargslist_star b) (varargslist_dbl_star c)) a _))"},
        {"x = lambda: 0", "(expr_stmt x (lambdef _ 0 _))"},
        {"x = [y for y in z if lambda: 1]", "(expr_stmt x (atom_bracket (testlist_comp y (comp_for y z (comp_if (lambdef_nocond _ 1 _) _) _))))"},
        {"x = await y.z", "(expr_stmt x (atom_expr_await y (trailer_period z)))"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

// A literal ends up either as a leaf inside the node word or as an object, shown in braces. Short
// strings and small integers are leaves; bytes, floats and complex numbers are objects here. The
// integer limit is exact: 0x3fffffff is 2^30 - 1 and still a leaf, while 0x7fffffff is not.
TEST(Parse, Literals) {
    // Adjacent string literals are joined while parsing. An f-string is rewritten into a call of
    // format on a template string, so later stages see an ordinary method call. A tuple made only
    // of constants turns into one constant object.
    const parse_case cases[] = {
        {"x = 'abc'", "(expr_stmt x 'abc')"},
        {"x = 'a string of more than ten bytes'", "(expr_stmt x {'a string of more than ten bytes'})"},
        // a longer text that is already interned is a leaf
        {"x = 'NotImplementedError'", "(expr_stmt x 'NotImplementedError')"},
        {"x = b'ab'", "(expr_stmt x {b'ab'})"},
        {"x = 1.5", "(expr_stmt x {1.5})"},
        {"x = 2j", "(expr_stmt x {2j})"},
        {"x = 0x7fffffff", "(expr_stmt x {2147483647})"},
        {"x = 0x3fffffff", "(expr_stmt x 1073741823)"},
        {"x = 0b101", "(expr_stmt x 5)"},
        {"x = None, True, False", "(expr_stmt x {(None, True, False)})"},
        {"x = 'a' 'b'", "(expr_stmt x 'ab')"},
        {"x = f'{y}'", "(expr_stmt x (atom_expr_normal '{}' (atom_expr_trailers (trailer_period format) (trailer_paren (arglist y)))))"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

// Folding replaces an expression by its value only if the result is sure to be the same at run
// time. Tuples fold when all their items are constants, but a list stays as it is, because each
// evaluation must create a new mutable list. Integer division and modulo round toward negative
// infinity, so -5 // 2 is -3 and 7 % -3 is -2. In 1 | 6 ^ 3 & 2 the steps are 3 & 2 = 2, 6 ^ 2 = 4
// and 1 | 4 = 5.
TEST(Parse, ConstantFolding) {
    // The size limit is tested from both sides: 1 << 127 is folded, while 1 << 128 and 2 ** 128
    // are kept as operations. A huge exponent alone is no obstacle, since 1 ** 99999 folds to 1.
    // Intermediate results may leave the small integer range: 0x3fffffff + 1 - 1 passes through
    // 2^30 and ends as a small leaf again. The row a + 1 + 2 stays whole because it means (a + 1)
    // + 2, and the first step depends on a.
    const parse_case cases[] = {
        // parentheses and tuples
        {"x = (1)", "(expr_stmt x 1)"},
        {"x = (1,)", "(expr_stmt x {(1,)})"},
        {"x = 1, 2", "(expr_stmt x {(1, 2)})"},
        {"x = (1, 'a', (2, 3))", "(expr_stmt x {(1, 'a', (2, 3))})"},
        {"x = (a, 1)", "(expr_stmt x (atom_paren (testlist_comp a 1)))"},
        {"x = (a,)", "(expr_stmt x (atom_paren (testlist_comp a)))"},
        {"x = ()", "(expr_stmt x (atom_paren _))"},
        {"x = ((), 1)", "(expr_stmt x {((), 1)})"},
        {"x = [1, 2]", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
        {"a[1, 2]", "(expr_stmt (atom_expr_normal a (trailer_bracket {(1, 2)})) _)"},
        {"for x in 1, 2: pass", "(for_stmt x {(1, 2)} (pass_stmt) _)"},
        // arithmetic
        {"x = 2 ** 10", "(expr_stmt x 1024)"},
        {"x = 1 + 2 * 3 - 4", "(expr_stmt x 3)"},
        {"x = -5 // 2, 7 % -3, ~5, +4", "(expr_stmt x {(-3, -2, -6, 4)})"},
        {"x = 1 | 6 ^ 3 & 2", "(expr_stmt x 5)"},
        {"x = 1 << 100", "(expr_stmt x {1267650600228229401496703205376})"},
        {"x = 2 ** 30", "(expr_stmt x {1073741824})"},
        {"x = 0x3fffffff + 1 - 1", "(expr_stmt x 1073741823)"},
        {"x = 1.5 * 2", "(expr_stmt x {3.0})"},
        {"x = 2 ** -1", "(expr_stmt x {0.5})"},
        {"x = 7 / 2", "(expr_stmt x {3.5})"},
        {"x = 2 ** 100, 10 ** 30, (-3) ** 3, 1 ** 99999, 2 ** -2", "(expr_stmt x {(1267650600228229401496703205376, "
                                                           "1000000000000000000000000000000, -27, 1, 0.25)})"},
        {"x = 1 << 127", "(expr_stmt x {170141183460469231731687303715884105728})"},
        // results that would be large are left to run time
        {"x = 2 ** 128", "(expr_stmt x (power 2 128))"},
        {"x = 1 << 128", "(expr_stmt x (shift_expr 1 #OP_DBL_LESS 128))"},
        {"x = 336 ** 1111111", "(expr_stmt x (power 336 1111111))"},
        {"x = (1 << 100) ** 2", "(expr_stmt x (power {1267650600228229401496703205376} 2))"},
        // left for run time: raises, complex results, non-numbers
        {"x = 1 / 0", "(expr_stmt x (term 1 #OP_SLASH 0))"},
        {"x = 1 % 0", "(expr_stmt x (term 1 #OP_PERCENT 0))"},
        {"x = (-8) ** 0.5", "(expr_stmt x (power -8 {0.5}))"},
        {"x = ~1.5", "(expr_stmt x (factor_2 #OP_TILDE {1.5}))"},
        {"x = 1.5 | 1", "(expr_stmt x (expr {1.5} 1))"},
        {"x = 'a' + 'b'", "(expr_stmt x (arith_expr 'a' #OP_PLUS 'b'))"},
        {"x = 2 @ 3", "(expr_stmt x (term 2 #OP_AT 3))"},
        {"x = a + 1 + 2", "(expr_stmt x (arith_expr a #OP_PLUS 1 #OP_PLUS 2))"},
        // truth values
        {"x = True or f()", "(expr_stmt x #KW_TRUE)"},
        {"x = a and True and b", "(expr_stmt x (and_test a b))"},
        {"x = 0 or a", "(expr_stmt x a)"},
        {"x = 1 and a", "(expr_stmt x a)"},
        {"x = a or 0", "(expr_stmt x (or_test a 0))"},
        {"x = a or 1 or b", "(expr_stmt x (or_test a 1))"},
        {"x = None and f()", "(expr_stmt x #KW_NONE)"},
        {"x = not 0", "(expr_stmt x #KW_TRUE)"},
        {"x = not 'a'", "(expr_stmt x #KW_FALSE)"},
        {"x = not ()", "(expr_stmt x #KW_TRUE)"},
        {"x = not a", "(expr_stmt x (not_test_2 a))"},
        // expression statements of constants compile to nothing in files
        {"'doc'", "(pass_stmt)"},
        {"1, 2", "(pass_stmt)"},
        {"b'x'\nNone\n...", "(file_input_2 (pass_stmt) (pass_stmt) (pass_stmt))"},
        {"x", "(expr_stmt x _)"},
    };
    // The truth value rows keep the short-circuit meaning. In a and True and b the True can never
    // be the result, so it is dropped, but in a or 0 the 0 is the result when a is false and must
    // stay. In a or 1 or b nothing after 1 can be reached, so b goes. The statement x is kept
    // although it has no visible effect, because looking up the name can raise.
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

// A known integer attribute such as errno.ENOENT is replaced by its value early enough to take
// part in folding, which gives 3 for ENOENT + 1. An attribute that does not exist is no parse
// error; the lookup stays in the tree and is left to run time. The same holds for errorcode and
// os.sep, and a further attribute after ENOENT keeps the entire chain.
TEST(Parse, ConstantModuleAttributes) {
    const parse_case cases[] = {
        {"x = errno.ENOENT", "(expr_stmt x 2)"},
        {"x = errno.ENOENT + 1", "(expr_stmt x 3)"},
        {"x = errno.nothing", "(expr_stmt x (atom_expr_normal errno (trailer_period nothing)))"},
        {"x = errno.errorcode", "(expr_stmt x (atom_expr_normal errno (trailer_period errorcode)))"},
        {"x = errno.ENOENT.real", "(expr_stmt x (atom_expr_normal errno (atom_expr_trailers (trailer_period ENOENT) (trailer_period real))))"},
        {"x = os.sep", "(expr_stmt x (atom_expr_normal os (trailer_period sep)))"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

// A declaration records the value under its name, and later uses are replaced and folded, so _X +
// 1 becomes 6. With a leading underscore the assignment itself becomes pass_stmt; without one it
// stays, so that the name still exists as a variable. The value need not be a small integer: 1 <<
// 40 is folded first and then recorded.
TEST(Parse, ConstDeclarations) {
    // The error rows cover a value that is not constant and a wrong number of arguments, none or
    // two. The leading newline in one of them checks that the line is counted from the source. In
    // x = y = const(1) the pattern of one name and one call is not met, so const is treated like
    // any other function and no error arises.
    const parse_case cases[] = {
        {"_X = const(5)\ny = _X + 1", "(file_input_2 (pass_stmt) (expr_stmt y 6))"},
        {"Y = const(2)\nz = Y", "(file_input_2 (expr_stmt Y 2) (expr_stmt z 2))"},
        {"Y = const(1 << 40)\nz = Y", "(file_input_2 (expr_stmt Y {1099511627776}) (expr_stmt z {1099511627776}))"},
        {"_S = const('abc')\nz = _S", "(file_input_2 (pass_stmt) (expr_stmt z 'abc'))"},
        // the declaration holds in nested scopes and for the rest of the parse
        {"_A = const(3)\ndef f():\n  return _A * 2", "(file_input_2 (pass_stmt) (funcdef f _ _ (return_stmt 6) _))"},
        // only uses as values are replaced, not attribute names
        {"_A = const(3)\nx.y = o._A", "(file_input_2 (pass_stmt) (expr_stmt (atom_expr_normal x (trailer_period y)) "
                                     "(atom_expr_normal o (trailer_period _A))))"},
        {"Z = const(a)", "SyntaxError@1"},
        {"\nZ = const()", "SyntaxError@2"},
        {"Z = const(1, 2)", "SyntaxError@1"},
        // other forms are ordinary calls
        {"x = y = const(1)", "(expr_stmt x (expr_stmt_assign_list y (atom_expr_normal const (trailer_paren 1))))"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Parse, InputKinds) {
    board_run([] {
        // One session serves the three input kinds, as the trees are cleared inside
        // parse_to_string.
        parser_heap_session session;
        // At the REPL a constant statement stays, so that its value is printed.
        EXPECT_EQ(parse_to_string("'doc'\n", VR_PARSE_SINGLE_INPUT), "(expr_stmt 'doc' _)");
        // A blank line at the prompt is valid input and gives just the NEWLINE token.
        EXPECT_EQ(parse_to_string("\n", VR_PARSE_SINGLE_INPUT), "#NEWLINE");
        // The compound statement is closed by the empty line after its body. The two empty
        // children at the end are the places for elif and else.
        EXPECT_EQ(parse_to_string("if x:\n  y\n\n", VR_PARSE_SINGLE_INPUT), "(if_stmt x (expr_stmt y _) _ _)");
        // Single input accepts one statement only, so the second one is the error and its line is
        // reported.
        EXPECT_EQ(parse_to_string("x\ny\n", VR_PARSE_SINGLE_INPUT), "SyntaxError@2");
        // Eval input takes an expression and then swallows the newlines after it; eval_input_2
        // stands for them, with or without newlines in the text. Constants are folded as in files,
        // which the next row shows with a tuple.
        EXPECT_EQ(parse_to_string("1 + x", VR_PARSE_EVAL_INPUT), "(eval_input (arith_expr 1 #OP_PLUS x) (eval_input_2))");
        EXPECT_EQ(parse_to_string("1, 2\n\n", VR_PARSE_EVAL_INPUT), "(eval_input {(1, 2)} (eval_input_2))");
        // An assignment is a statement, so eval input rejects it.
        EXPECT_EQ(parse_to_string("x = 1", VR_PARSE_EVAL_INPUT), "SyntaxError@1");
        // Empty text is an error here although a file may be empty, because an expression is
        // required.
        EXPECT_EQ(parse_to_string("", VR_PARSE_EVAL_INPUT), "SyntaxError@1");
    });
}

TEST(Parse, ErrorsNameTypeAndLine) {
    // Wrong indentation raises IndentationError for an unexpected indent or an unindent that
    // matches no outer level, but a body that is not indented at all is a plain SyntaxError.
    // Several rows fail in the lexer already, such as the unfinished string, the dollar sign, the
    // incomplete escape and the malformed numbers, and they must come out with a line just like
    // grammar errors. The 0xFF rows check bytes that are not valid UTF-8, both inside a string and
    // as part of a name.
    const parse_case cases[] = {
        {"  x = 1", "IndentationError@1"},
        {"if x:\n    y\n  z\n", "IndentationError@3"},
        {"x = 1\n    y = 2\n", "IndentationError@2"},
        {"x = (1,\n", "SyntaxError@2"},
        {"x = = 1", "SyntaxError@1"},
        {"def f(:\n  pass", "SyntaxError@1"},
        {"x = 1\n'abc", "SyntaxError@2"},
        {"x = 'a' b'b'", "SyntaxError@1"},
        {"x = 1\nx = $", "SyntaxError@2"},
        {"x = '\\x4'", "SyntaxError@1"},
        {"x = 09", "SyntaxError@1"},
        {"x = 1.2.3", "SyntaxError@1"},
        {"if x:\npass", "SyntaxError@2"},
        {"x = [1, 2", "SyntaxError@2"},
        {"a < ", "SyntaxError@1"},
        {"import a.", "SyntaxError@1"},
        {"x = '\xff'", "SyntaxError@1"},
        {"\xff = 1", "SyntaxError@1"},
        {"x = 1 +\n", "SyntaxError@1"},
        {"x = f'{f\"{y}\"}'", "SyntaxError@1"},
    };
    check_cases(cases, VR_ARRAY_SIZE(cases));
}

TEST(Parse, ErrorMessages) {
    board_run([] {
        parser_heap_session session;
        const struct {
            const char *src;
            const char *msg;
        } cases[] = {
            {"  x", "unexpected indent"},
            {"if x:\n  y\n z", "unindent doesn't match any outer indent level"},
            {"x = (", "invalid syntax"},
            {"Z = const(a)", "not a constant"},
        };
        for (auto &c : cases) {
            // The lexer and parser are called directly instead of through parse_to_string, because
            // the exception object itself is needed for its message and traceback.
            vr_obj_t exc = parser_catch([&] {
                vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), c.src, strlen(c.src), 0);
                vr_parse_tree_t tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
                vr_parse_tree_clear(&tree);
            });
            // Stops here if parsing unexpectedly succeeded, since the lines below would otherwise
            // inspect a null exception.
            ASSERT_NE(exc, VR_OBJ_NULL) << c.src;
            std::string msg;
            vr_print_t p = string_print(&msg);
            // The str form of an exception is its message without the type name, which is what the
            // table holds.
            vr_obj_print_helper(&p, exc, PRINT_STR);
            EXPECT_EQ(msg, c.msg) << c.src;
            size_t n = 0;
            vr_uint_t *tb = nullptr;
            vr_obj_exception_get_traceback(exc, &n, &tb);
            // A full group of three must exist before tb[0] and tb[2] are read.
            ASSERT_GE(n, 3u);
            EXPECT_STREQ(qstr_str(tb[0]), "<test>");
            // The block name is the null qstr, because a parse error does not belong to a running
            // function. The file name in tb[0] is the one given to the lexer.
            EXPECT_EQ(tb[2], VR_QSTRnull);
        }
    });
}

TEST(Parse, LexerClosedOnEveryWayOut) {
    board_run([] {
        parser_heap_session session;
        // The sources leave the parser in different ways: normally, by a grammar error, by a
        // rejected const declaration, by a string escape the lexer has to deal with and by a
        // number without digits. The outcome itself is ignored.
        for (const char *src : {"x = 1\n", "x = = 1\n", "Z = const(a)\n", "x = '\\N{A}'\n", "x = 0x\n"}) {
            // The record lives outside the callback, so it can still be read after a raise has
            // unwound it. It must also outlive the lexer, which reaches it through the data
            // pointer of the reader.
            counting_reader r = {src, false};
            vr_reader_t reader = {&r, counting_readbyte, counting_close};
            vr_obj_t exc = parser_catch([&] {
                vr_lexer_t *lex = vr_lexer_new(qstr_from_str("<test>"), reader);
                vr_parse_tree_t tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
                vr_parse_tree_clear(&tree);
            });
            (void)exc;
            EXPECT_TRUE(r.closed) << src;
        }
    });
}

// The source mixes a function, a loop, a comprehension with constants, an f-string, a large
// integer, long strings and a class, so that running out of memory can strike at many different
// points of lexing, tree building and folding.
TEST(Parse, TightHeapsGiveMemoryErrorAndCloseTheReader) {
    // Every heap size either parses or raises MemoryError; the reader is closed
    // either way. Small heaps reach the shrunken parser stacks and the retired
    // node chunks.
    const char *src =
        "def f(a, b=2):\n"
        "    for i in range(10):\n"
        "        x = [a * i + b for a in (1, 2, 3) if a] + {'k': 'a long string value here'}['k']\n"
        "    return f'{x!r:>10}' + str(1 << 100) + 'another string that is long'\n"
        "class C(object):\n"
        "    def m(self): return self.f(1, *[2], **{})\n";
    // Each size gets a fresh board run and session, so nothing left by one attempt can affect the
    // next. Going up in steps of 1 KB moves the point of failure through the parse.
    for (size_t heap_kb = 1; heap_kb <= 24; ++heap_kb) {
        // The results are kept outside the board run because they are checked after the session
        // has ended. The type name is copied into a std::string for the same reason.
        bool closed = false, parsed = false;
        std::string err;
        board_run([&] {
            parser_heap_session session(heap_kb * 1024);
            counting_reader r = {src, false};
            vr_reader_t reader = {&r, counting_readbyte, counting_close};
            // Creating the lexer happens inside the catch as well, since that allocation can be
            // the one that fails. The reader must be closed in that case too.
            vr_obj_t exc = parser_catch([&] {
                vr_lexer_t *lex = vr_lexer_new(qstr_from_str("<test>"), reader);
                vr_parse_tree_t tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
                vr_parse_tree_clear(&tree);
            });
            parsed = exc == VR_OBJ_NULL;
            if (!parsed) {
                err = qstr_str(vr_obj_get_type(exc)->name);
            }
            // Copied here because r ends with this callback.
            closed = r.closed;
        });
        EXPECT_TRUE(closed) << heap_kb << " KB";
        // An exception of another type means that a failed allocation was mistaken for something
        // else, such as a syntax error.
        EXPECT_TRUE(parsed || err == "MemoryError") << heap_kb << " KB: " << err;
        // The largest heap has to succeed. Without this check the loop would also pass if every
        // size raised MemoryError.
        if (heap_kb == 24) {
            EXPECT_TRUE(parsed);
        }
    }
}

TEST(Parse, DeepNestingUsesHeapNotStack) {
    board_run([] {
        parser_heap_session session;
        // Moderate nesting parses; the printer cuts off very deep trees.
        std::string src = "x = " + std::string(300, '(') + "a" + std::string(300, ')');
        // Parentheses around a single expression add no node, so 300 levels leave the same tree as
        // x = a.
        EXPECT_EQ(parse_to_string(src), "(expr_stmt x a)");
        // Brackets do add a node per level, which makes this tree really deep and exercises the
        // printer.
        src = "x = " + std::string(300, '[') + std::string(300, ']');
        std::string tree = parse_to_string(src);
        // The expected prefix is 26 characters long, and the dots searched for below are what the
        // printer writes where it stops descending.
        EXPECT_EQ(tree.substr(0, 26), "(expr_stmt x (atom_bracket");
        EXPECT_NE(tree.find("..."), std::string::npos);
        // Nesting beyond the heap fails cleanly.
        src = "x = " + std::string(200000, '(');
        // The text has no line suffix, so the exception must carry no traceback entry; compare
        // parse_to_string, which adds the line only when there is one.
        EXPECT_EQ(parse_to_string(src), "MemoryError");
        src = "x = " + std::string(100000, '-') + "1";
        std::string r = parse_to_string(src);
        EXPECT_TRUE(r == "MemoryError" || r == "(expr_stmt x -1)") << r;
    });
}

TEST(Parse, NodeHelpers) {
    board_run([] {
        parser_heap_session session;
        const char *src = "f(a, b, c)\ng(d)\nh()";
        vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
        vr_parse_tree_t tree = vr_parse(lex, VR_PARSE_FILE_INPUT);
        // Three statements keep the file_input_2 node as root; a single one would have replaced
        // it. The checks come before the node words are used as struct pointers.
        ASSERT_TRUE(VR_PARSE_NODE_IS_STRUCT_KIND(tree.root, VR_RULE_file_input_2));
        vr_parse_node_struct_t *stmts = VR_PARSE_NODE_STRUCT(tree.root);
        ASSERT_EQ(VR_PARSE_NODE_STRUCT_NUM_NODES(stmts), 3u);
        EXPECT_EQ(stmts->source_line, 1u);
        // The calls have three, one and no arguments, which are three different shapes in the
        // tree: an arglist node, a bare node and an empty child.
        size_t expect_n[] = {3, 1, 0};
        for (size_t i = 0; i < 3; ++i) {
            vr_parse_node_struct_t *st = VR_PARSE_NODE_STRUCT(stmts->nodes[i]);
            EXPECT_EQ(st->source_line, i + 1);
            // The first child of the statement is the call expression, whose children are the
            // function name and the parenthesised arguments.
            vr_parse_node_struct_t *call = VR_PARSE_NODE_STRUCT(st->nodes[0]);
            vr_parse_node_struct_t *trailer = VR_PARSE_NODE_STRUCT(call->nodes[1]);
            vr_parse_node_t *args;
            // The address of the child is passed so that a single argument can be presented as an
            // array of length one. Callers can then loop over args in the same way for all three
            // shapes.
            EXPECT_EQ(vr_parse_node_extract_list(&trailer->nodes[0], VR_RULE_arglist, &args), expect_n[i]);
        }
        // The indented printer shows rule numbers, lines and child counts.
        std::string dump;
        vr_print_t p = string_print(&dump);
        vr_parse_node_print(&p, stmts->nodes[2], 0);
        // Each level is indented by two spaces and an empty child is written as NULL, unlike the
        // underscore of the compact form. The numbers after the rule names come from the order of
        // the grammar rules, so inserting a rule can change them here.
        EXPECT_EQ(dump, "expr_stmt(5) (line 3, n=2)\n"
                        "  atom_expr_normal(44) (line 3, n=2)\n"
                        "    h\n"
                        "    trailer_paren(48) (line 3, n=1)\n"
                        "      NULL\n"
                        "  NULL\n");
        vr_parse_tree_clear(&tree);
        // Clearing also resets the chunk pointer, so the tree no longer refers to its released
        // nodes.
        EXPECT_EQ(tree.chunk, nullptr);

        // The token printer: position, kind and text.
        const char *src2 = "  if x:";
        lex = vr_lexer_new_from_str_len(qstr_from_str("<test>"), src2, strlen(src2), 0);
        // One step brings the lexer to x, at column 6 after two spaces, the word if and another
        // space.
        vr_lexer_to_next(lex);
        // The printer p still appends to dump, so the old text has to go before it is used again.
        dump.clear();
        vr_lexer_show_token(&p, lex);
        EXPECT_EQ(dump, "1:6 NAME 'x'\n");
        // This lexer was never given to vr_parse, so it has to be freed by hand.
        vr_lexer_free(lex);

        // Constants and their truth values.
        EXPECT_TRUE(vr_parse_node_is_const_false(vr_parse_node_new_small_int(0)));
        EXPECT_TRUE(vr_parse_node_is_const_true(vr_parse_node_new_small_int(-1)));
        EXPECT_TRUE(vr_parse_node_is_const_false(vr_parse_node_new_leaf(VR_PARSE_NODE_STRING, VR_QSTR_)));
        EXPECT_TRUE(vr_parse_node_is_const_true(vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_ELLIPSIS)));
        // A name is no constant, as its value is unknown while parsing, and neither is an
        // operator, although it is a token like None or the ellipsis.
        EXPECT_FALSE(vr_parse_node_is_const(vr_parse_node_new_leaf(VR_PARSE_NODE_ID, VR_QSTR_x)));
        EXPECT_FALSE(vr_parse_node_is_const(vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_OP_PLUS)));
        EXPECT_EQ(vr_parse_node_convert_to_obj(vr_parse_node_new_leaf(VR_PARSE_NODE_TOKEN, VR_TOKEN_KW_NONE)), vr_const_none);
        vr_obj_t o;
        // On success the number is stored through the pointer. For a string leaf the function
        // answers false instead of raising, so that folding can simply leave the expression alone.
        EXPECT_TRUE(vr_parse_node_get_number_maybe(vr_parse_node_new_small_int(7), &o));
        EXPECT_EQ(o, VR_OBJ_NEW_SMALL_INT(7));
        EXPECT_FALSE(vr_parse_node_get_number_maybe(vr_parse_node_new_leaf(VR_PARSE_NODE_STRING, VR_QSTR_x), &o));
    });
}

}  // namespace
