// The Python grammar as data: 176 rules, numbered. Rule numbers are part of the
// parse-tree format (the kind byte of every node) and the compiler dispatches on
// rules 0..58, so the order below is fixed.
//
// Each entry is VR_GRAMMAR_RULE(name, kind, arguments...):
//   kind  OR         alternatives, tried in order; makes no node of its own
//         AND        a sequence; AND_PT passes a single non-null child through;
//                    AND_BLANK adds one null child (the compiler keeps a scope there)
//         LIST       item (separator item)*
//         PLUS       item+
//         LIST_END   item (separator item)* [separator]
//   args  VR_GT(token) match a token, VR_GR(rule) a required rule,
//         VR_GO(rule) an optional rule. Lists take (item, separator) or (item).
// AND rules keep only NAME tokens, LIST rules keep their items but not separator
// tokens (separator rules such as comp_op leave their leaves), OR rules keep every
// token they match.
#pragma once

#include <cstdint>

#include "py/lexer.h"

// Holds the whole syntax as one list that is expanded several times, each time with a different
// row macro passed in as VR_GRAMMAR_RULE. A module starts at file_input and descends through stmt
// to compound_stmt or simple_stmt, then into expressions. Operator precedence comes from nesting
// alone, from or_test (loosest) down to power (tightest). In "-2**2", factor_2 takes the minus and
// its operand is the power "2**2", so the minus applies last; the right side of "**" is a factor
// again, which admits "2**-1". Alternatives of an OR row are tried left to right, so their order
// is part of the syntax.
#define VR_GRAMMAR(VR_GRAMMAR_RULE) \
    VR_GRAMMAR_RULE(file_input, AND_PT, VR_GO(file_input_2)) \
    VR_GRAMMAR_RULE(file_input_2, PLUS, VR_GR(file_input_3)) \
    VR_GRAMMAR_RULE(decorated, AND_PT, VR_GR(decorators), VR_GR(decorated_body)) \
    VR_GRAMMAR_RULE(funcdef, AND_BLANK, VR_GT(KW_DEF), VR_GT(NAME), VR_GT(DEL_PAREN_OPEN), VR_GO(typedargslist), VR_GT(DEL_PAREN_CLOSE), VR_GO(funcdefrettype), VR_GT(DEL_COLON), VR_GR(suite)) \
    VR_GRAMMAR_RULE(simple_stmt_2, LIST_END, VR_GR(small_stmt), VR_GT(DEL_SEMICOLON)) \
    VR_GRAMMAR_RULE(expr_stmt, AND, VR_GR(testlist_star_expr), VR_GO(expr_stmt_2)) \
    VR_GRAMMAR_RULE(testlist_star_expr, LIST_END, VR_GR(testlist_star_expr_2), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(del_stmt, AND, VR_GT(KW_DEL), VR_GR(exprlist)) \
    VR_GRAMMAR_RULE(pass_stmt, AND, VR_GT(KW_PASS)) \
    VR_GRAMMAR_RULE(break_stmt, AND, VR_GT(KW_BREAK)) \
    VR_GRAMMAR_RULE(continue_stmt, AND, VR_GT(KW_CONTINUE)) \
    VR_GRAMMAR_RULE(return_stmt, AND, VR_GT(KW_RETURN), VR_GO(testlist)) \
    VR_GRAMMAR_RULE(yield_stmt, AND, VR_GR(yield_expr)) \
    VR_GRAMMAR_RULE(raise_stmt, AND, VR_GT(KW_RAISE), VR_GO(raise_stmt_arg)) \
    VR_GRAMMAR_RULE(import_name, AND, VR_GT(KW_IMPORT), VR_GR(dotted_as_names)) \
    VR_GRAMMAR_RULE(import_from, AND, VR_GT(KW_FROM), VR_GR(import_from_2), VR_GT(KW_IMPORT), VR_GR(import_from_3)) \
    VR_GRAMMAR_RULE(global_stmt, AND, VR_GT(KW_GLOBAL), VR_GR(name_list)) \
    VR_GRAMMAR_RULE(nonlocal_stmt, AND, VR_GT(KW_NONLOCAL), VR_GR(name_list)) \
    VR_GRAMMAR_RULE(assert_stmt, AND, VR_GT(KW_ASSERT), VR_GR(test), VR_GO(assert_stmt_extra)) \
    VR_GRAMMAR_RULE(async_stmt, AND, VR_GT(KW_ASYNC), VR_GR(async_stmt_2)) \
    VR_GRAMMAR_RULE(if_stmt, AND, VR_GT(KW_IF), VR_GR(namedexpr_test), VR_GT(DEL_COLON), VR_GR(suite), VR_GO(if_stmt_elif_list), VR_GO(else_stmt)) \
    VR_GRAMMAR_RULE(while_stmt, AND, VR_GT(KW_WHILE), VR_GR(namedexpr_test), VR_GT(DEL_COLON), VR_GR(suite), VR_GO(else_stmt)) \
    VR_GRAMMAR_RULE(for_stmt, AND, VR_GT(KW_FOR), VR_GR(exprlist), VR_GT(KW_IN), VR_GR(testlist), VR_GT(DEL_COLON), VR_GR(suite), VR_GO(else_stmt)) \
    VR_GRAMMAR_RULE(try_stmt, AND, VR_GT(KW_TRY), VR_GT(DEL_COLON), VR_GR(suite), VR_GR(try_stmt_2)) \
    VR_GRAMMAR_RULE(with_stmt, AND, VR_GT(KW_WITH), VR_GR(with_stmt_list), VR_GT(DEL_COLON), VR_GR(suite)) \
    VR_GRAMMAR_RULE(suite_block_stmts, PLUS, VR_GR(stmt)) \
    VR_GRAMMAR_RULE(namedexpr_test, AND_PT, VR_GR(test), VR_GO(namedexpr_test_2)) \
    VR_GRAMMAR_RULE(test_if_expr, AND_PT, VR_GR(or_test), VR_GO(test_if_else)) \
    VR_GRAMMAR_RULE(lambdef, AND_BLANK, VR_GT(KW_LAMBDA), VR_GO(varargslist), VR_GT(DEL_COLON), VR_GR(test)) \
    VR_GRAMMAR_RULE(lambdef_nocond, AND_BLANK, VR_GT(KW_LAMBDA), VR_GO(varargslist), VR_GT(DEL_COLON), VR_GR(test_nocond)) \
    VR_GRAMMAR_RULE(or_test, LIST, VR_GR(and_test), VR_GT(KW_OR)) \
    VR_GRAMMAR_RULE(and_test, LIST, VR_GR(not_test), VR_GT(KW_AND)) \
    VR_GRAMMAR_RULE(not_test_2, AND, VR_GT(KW_NOT), VR_GR(not_test)) \
    VR_GRAMMAR_RULE(comparison, LIST, VR_GR(expr), VR_GR(comp_op)) \
    VR_GRAMMAR_RULE(star_expr, AND, VR_GT(OP_STAR), VR_GR(expr)) \
    VR_GRAMMAR_RULE(expr, LIST, VR_GR(xor_expr), VR_GT(OP_PIPE)) \
    VR_GRAMMAR_RULE(xor_expr, LIST, VR_GR(and_expr), VR_GT(OP_CARET)) \
    VR_GRAMMAR_RULE(and_expr, LIST, VR_GR(shift_expr), VR_GT(OP_AMPERSAND)) \
    VR_GRAMMAR_RULE(shift_expr, LIST, VR_GR(arith_expr), VR_GR(shift_op)) \
    VR_GRAMMAR_RULE(arith_expr, LIST, VR_GR(term), VR_GR(arith_op)) \
    VR_GRAMMAR_RULE(term, LIST, VR_GR(factor), VR_GR(term_op)) \
    VR_GRAMMAR_RULE(factor_2, AND_PT, VR_GR(factor_op), VR_GR(factor)) \
    VR_GRAMMAR_RULE(power, AND_PT, VR_GR(atom_expr), VR_GO(power_dbl_star)) \
    VR_GRAMMAR_RULE(atom_expr_await, AND, VR_GT(KW_AWAIT), VR_GR(atom), VR_GO(atom_expr_trailers)) \
    VR_GRAMMAR_RULE(atom_expr_normal, AND_PT, VR_GR(atom), VR_GO(atom_expr_trailers)) \
    VR_GRAMMAR_RULE(atom_paren, AND, VR_GT(DEL_PAREN_OPEN), VR_GO(atom_2b), VR_GT(DEL_PAREN_CLOSE)) \
    VR_GRAMMAR_RULE(atom_bracket, AND, VR_GT(DEL_BRACKET_OPEN), VR_GO(testlist_comp), VR_GT(DEL_BRACKET_CLOSE)) \
    VR_GRAMMAR_RULE(atom_brace, AND, VR_GT(DEL_BRACE_OPEN), VR_GO(dictorsetmaker), VR_GT(DEL_BRACE_CLOSE)) \
    VR_GRAMMAR_RULE(trailer_paren, AND, VR_GT(DEL_PAREN_OPEN), VR_GO(arglist), VR_GT(DEL_PAREN_CLOSE)) \
    VR_GRAMMAR_RULE(trailer_bracket, AND, VR_GT(DEL_BRACKET_OPEN), VR_GR(subscriptlist), VR_GT(DEL_BRACKET_CLOSE)) \
    VR_GRAMMAR_RULE(trailer_period, AND, VR_GT(DEL_PERIOD), VR_GT(NAME)) \
    VR_GRAMMAR_RULE(subscriptlist, LIST_END, VR_GR(subscript), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(subscript_2, AND_PT, VR_GR(test), VR_GO(subscript_3)) \
    VR_GRAMMAR_RULE(subscript_3, AND, VR_GT(DEL_COLON), VR_GO(subscript_3b)) \
    VR_GRAMMAR_RULE(testlist, LIST_END, VR_GR(test), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(dictorsetmaker_item, AND_PT, VR_GR(test), VR_GO(generic_colon_test)) \
    VR_GRAMMAR_RULE(classdef, AND_BLANK, VR_GT(KW_CLASS), VR_GT(NAME), VR_GO(classdef_2), VR_GT(DEL_COLON), VR_GR(suite)) \
    VR_GRAMMAR_RULE(yield_expr, AND, VR_GT(KW_YIELD), VR_GO(yield_arg)) \
    VR_GRAMMAR_RULE(const_object, AND) \
    VR_GRAMMAR_RULE(generic_colon_test, AND_PT, VR_GT(DEL_COLON), VR_GR(test)) \
    VR_GRAMMAR_RULE(generic_equal_test, AND_PT, VR_GT(DEL_EQUAL), VR_GR(test)) \
    VR_GRAMMAR_RULE(single_input, OR, VR_GT(NEWLINE), VR_GR(simple_stmt), VR_GR(compound_stmt)) \
    VR_GRAMMAR_RULE(file_input_3, OR, VR_GT(NEWLINE), VR_GR(stmt)) \
    VR_GRAMMAR_RULE(eval_input, AND_PT, VR_GR(testlist), VR_GO(eval_input_2)) \
    VR_GRAMMAR_RULE(eval_input_2, AND, VR_GT(NEWLINE)) \
    VR_GRAMMAR_RULE(decorator, AND, VR_GT(OP_AT), VR_GR(dotted_name), VR_GO(trailer_paren), VR_GT(NEWLINE)) \
    VR_GRAMMAR_RULE(decorators, PLUS, VR_GR(decorator)) \
    VR_GRAMMAR_RULE(decorated_body, OR, VR_GR(classdef), VR_GR(funcdef), VR_GR(async_funcdef)) \
    VR_GRAMMAR_RULE(async_funcdef, AND, VR_GT(KW_ASYNC), VR_GR(funcdef)) \
    VR_GRAMMAR_RULE(funcdefrettype, AND_PT, VR_GT(DEL_MINUS_MORE), VR_GR(test)) \
    VR_GRAMMAR_RULE(typedargslist, LIST_END, VR_GR(typedargslist_item), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(typedargslist_item, OR, VR_GR(typedargslist_name), VR_GR(typedargslist_star), VR_GR(typedargslist_dbl_star)) \
    VR_GRAMMAR_RULE(typedargslist_name, AND_PT, VR_GT(NAME), VR_GO(generic_colon_test), VR_GO(generic_equal_test)) \
    VR_GRAMMAR_RULE(typedargslist_star, AND, VR_GT(OP_STAR), VR_GO(tfpdef)) \
    VR_GRAMMAR_RULE(typedargslist_dbl_star, AND, VR_GT(OP_DBL_STAR), VR_GT(NAME), VR_GO(generic_colon_test)) \
    VR_GRAMMAR_RULE(tfpdef, AND, VR_GT(NAME), VR_GO(generic_colon_test)) \
    VR_GRAMMAR_RULE(varargslist, LIST_END, VR_GR(varargslist_item), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(varargslist_item, OR, VR_GR(varargslist_name), VR_GR(varargslist_star), VR_GR(varargslist_dbl_star)) \
    VR_GRAMMAR_RULE(varargslist_name, AND_PT, VR_GT(NAME), VR_GO(generic_equal_test)) \
    VR_GRAMMAR_RULE(varargslist_star, AND, VR_GT(OP_STAR), VR_GO(vfpdef)) \
    VR_GRAMMAR_RULE(varargslist_dbl_star, AND, VR_GT(OP_DBL_STAR), VR_GT(NAME)) \
    VR_GRAMMAR_RULE(vfpdef, AND_PT, VR_GT(NAME)) \
    VR_GRAMMAR_RULE(stmt, OR, VR_GR(compound_stmt), VR_GR(simple_stmt)) \
    VR_GRAMMAR_RULE(simple_stmt, AND_PT, VR_GR(simple_stmt_2), VR_GT(NEWLINE)) \
    VR_GRAMMAR_RULE(small_stmt, OR, VR_GR(del_stmt), VR_GR(pass_stmt), VR_GR(flow_stmt), VR_GR(import_stmt), VR_GR(global_stmt), VR_GR(nonlocal_stmt), VR_GR(assert_stmt), VR_GR(expr_stmt)) \
    VR_GRAMMAR_RULE(expr_stmt_2, OR, VR_GR(annassign), VR_GR(expr_stmt_augassign), VR_GR(expr_stmt_assign_list)) \
    VR_GRAMMAR_RULE(expr_stmt_augassign, AND_PT, VR_GR(augassign), VR_GR(expr_stmt_6)) \
    VR_GRAMMAR_RULE(expr_stmt_assign_list, PLUS, VR_GR(expr_stmt_assign)) \
    VR_GRAMMAR_RULE(expr_stmt_assign, AND_PT, VR_GT(DEL_EQUAL), VR_GR(expr_stmt_6)) \
    VR_GRAMMAR_RULE(expr_stmt_6, OR, VR_GR(yield_expr), VR_GR(testlist_star_expr)) \
    VR_GRAMMAR_RULE(testlist_star_expr_2, OR, VR_GR(star_expr), VR_GR(test)) \
    VR_GRAMMAR_RULE(annassign, AND, VR_GT(DEL_COLON), VR_GR(test), VR_GO(expr_stmt_assign)) \
    VR_GRAMMAR_RULE(augassign, OR, VR_GT(DEL_PLUS_EQUAL), VR_GT(DEL_MINUS_EQUAL), VR_GT(DEL_STAR_EQUAL), VR_GT(DEL_AT_EQUAL), VR_GT(DEL_SLASH_EQUAL), VR_GT(DEL_PERCENT_EQUAL), VR_GT(DEL_AMPERSAND_EQUAL), VR_GT(DEL_PIPE_EQUAL), VR_GT(DEL_CARET_EQUAL), VR_GT(DEL_DBL_LESS_EQUAL), VR_GT(DEL_DBL_MORE_EQUAL), VR_GT(DEL_DBL_STAR_EQUAL), VR_GT(DEL_DBL_SLASH_EQUAL)) \
    VR_GRAMMAR_RULE(flow_stmt, OR, VR_GR(break_stmt), VR_GR(continue_stmt), VR_GR(return_stmt), VR_GR(raise_stmt), VR_GR(yield_stmt)) \
    VR_GRAMMAR_RULE(raise_stmt_arg, AND_PT, VR_GR(test), VR_GO(raise_stmt_from)) \
    VR_GRAMMAR_RULE(raise_stmt_from, AND_PT, VR_GT(KW_FROM), VR_GR(test)) \
    VR_GRAMMAR_RULE(import_stmt, OR, VR_GR(import_name), VR_GR(import_from)) \
    VR_GRAMMAR_RULE(import_from_2, OR, VR_GR(dotted_name), VR_GR(import_from_2b)) \
    VR_GRAMMAR_RULE(import_from_2b, AND_PT, VR_GR(one_or_more_period_or_ellipsis), VR_GO(dotted_name)) \
    VR_GRAMMAR_RULE(import_from_3, OR, VR_GT(OP_STAR), VR_GR(import_as_names_paren), VR_GR(import_as_names)) \
    VR_GRAMMAR_RULE(import_as_names_paren, AND_PT, VR_GT(DEL_PAREN_OPEN), VR_GR(import_as_names), VR_GT(DEL_PAREN_CLOSE)) \
    VR_GRAMMAR_RULE(one_or_more_period_or_ellipsis, PLUS, VR_GR(period_or_ellipsis)) \
    VR_GRAMMAR_RULE(period_or_ellipsis, OR, VR_GT(DEL_PERIOD), VR_GT(ELLIPSIS)) \
    VR_GRAMMAR_RULE(import_as_name, AND, VR_GT(NAME), VR_GO(as_name)) \
    VR_GRAMMAR_RULE(dotted_as_name, AND_PT, VR_GR(dotted_name), VR_GO(as_name)) \
    VR_GRAMMAR_RULE(as_name, AND_PT, VR_GT(KW_AS), VR_GT(NAME)) \
    VR_GRAMMAR_RULE(import_as_names, LIST_END, VR_GR(import_as_name), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(dotted_as_names, LIST, VR_GR(dotted_as_name), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(dotted_name, LIST, VR_GT(NAME), VR_GT(DEL_PERIOD)) \
    VR_GRAMMAR_RULE(name_list, LIST, VR_GT(NAME), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(assert_stmt_extra, AND_PT, VR_GT(DEL_COMMA), VR_GR(test)) \
    VR_GRAMMAR_RULE(compound_stmt, OR, VR_GR(if_stmt), VR_GR(while_stmt), VR_GR(for_stmt), VR_GR(try_stmt), VR_GR(with_stmt), VR_GR(funcdef), VR_GR(classdef), VR_GR(decorated), VR_GR(async_stmt)) \
    VR_GRAMMAR_RULE(async_stmt_2, OR, VR_GR(funcdef), VR_GR(with_stmt), VR_GR(for_stmt)) \
    VR_GRAMMAR_RULE(if_stmt_elif_list, PLUS, VR_GR(if_stmt_elif)) \
    VR_GRAMMAR_RULE(if_stmt_elif, AND, VR_GT(KW_ELIF), VR_GR(namedexpr_test), VR_GT(DEL_COLON), VR_GR(suite)) \
    VR_GRAMMAR_RULE(try_stmt_2, OR, VR_GR(try_stmt_except_and_more), VR_GR(try_stmt_finally)) \
    VR_GRAMMAR_RULE(try_stmt_except_and_more, AND_PT, VR_GR(try_stmt_except_list), VR_GO(else_stmt), VR_GO(try_stmt_finally)) \
    VR_GRAMMAR_RULE(try_stmt_except, AND, VR_GT(KW_EXCEPT), VR_GO(try_stmt_as_name), VR_GT(DEL_COLON), VR_GR(suite)) \
    VR_GRAMMAR_RULE(try_stmt_as_name, AND_PT, VR_GR(test), VR_GO(as_name)) \
    VR_GRAMMAR_RULE(try_stmt_except_list, PLUS, VR_GR(try_stmt_except)) \
    VR_GRAMMAR_RULE(try_stmt_finally, AND, VR_GT(KW_FINALLY), VR_GT(DEL_COLON), VR_GR(suite)) \
    VR_GRAMMAR_RULE(else_stmt, AND_PT, VR_GT(KW_ELSE), VR_GT(DEL_COLON), VR_GR(suite)) \
    VR_GRAMMAR_RULE(with_stmt_list, LIST, VR_GR(with_item), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(with_item, AND_PT, VR_GR(test), VR_GO(with_item_as)) \
    VR_GRAMMAR_RULE(with_item_as, AND_PT, VR_GT(KW_AS), VR_GR(expr)) \
    VR_GRAMMAR_RULE(suite, OR, VR_GR(suite_block), VR_GR(simple_stmt)) \
    VR_GRAMMAR_RULE(suite_block, AND_PT, VR_GT(NEWLINE), VR_GT(INDENT), VR_GR(suite_block_stmts), VR_GT(DEDENT)) \
    VR_GRAMMAR_RULE(namedexpr_test_2, AND_PT, VR_GT(OP_ASSIGN), VR_GR(test)) \
    VR_GRAMMAR_RULE(test, OR, VR_GR(lambdef), VR_GR(test_if_expr)) \
    VR_GRAMMAR_RULE(test_if_else, AND, VR_GT(KW_IF), VR_GR(or_test), VR_GT(KW_ELSE), VR_GR(test)) \
    VR_GRAMMAR_RULE(test_nocond, OR, VR_GR(lambdef_nocond), VR_GR(or_test)) \
    VR_GRAMMAR_RULE(not_test, OR, VR_GR(not_test_2), VR_GR(comparison)) \
    VR_GRAMMAR_RULE(comp_op, OR, VR_GT(OP_LESS), VR_GT(OP_MORE), VR_GT(OP_DBL_EQUAL), VR_GT(OP_LESS_EQUAL), VR_GT(OP_MORE_EQUAL), VR_GT(OP_NOT_EQUAL), VR_GT(KW_IN), VR_GR(comp_op_not_in), VR_GR(comp_op_is)) \
    VR_GRAMMAR_RULE(comp_op_not_in, AND, VR_GT(KW_NOT), VR_GT(KW_IN)) \
    VR_GRAMMAR_RULE(comp_op_is, AND, VR_GT(KW_IS), VR_GO(comp_op_is_not)) \
    VR_GRAMMAR_RULE(comp_op_is_not, AND, VR_GT(KW_NOT)) \
    VR_GRAMMAR_RULE(shift_op, OR, VR_GT(OP_DBL_LESS), VR_GT(OP_DBL_MORE)) \
    VR_GRAMMAR_RULE(arith_op, OR, VR_GT(OP_PLUS), VR_GT(OP_MINUS)) \
    VR_GRAMMAR_RULE(term_op, OR, VR_GT(OP_STAR), VR_GT(OP_AT), VR_GT(OP_SLASH), VR_GT(OP_PERCENT), VR_GT(OP_DBL_SLASH)) \
    VR_GRAMMAR_RULE(factor, OR, VR_GR(factor_2), VR_GR(power)) \
    VR_GRAMMAR_RULE(factor_op, OR, VR_GT(OP_PLUS), VR_GT(OP_MINUS), VR_GT(OP_TILDE)) \
    VR_GRAMMAR_RULE(atom_expr, OR, VR_GR(atom_expr_await), VR_GR(atom_expr_normal)) \
    VR_GRAMMAR_RULE(atom_expr_trailers, PLUS, VR_GR(trailer)) \
    VR_GRAMMAR_RULE(power_dbl_star, AND_PT, VR_GT(OP_DBL_STAR), VR_GR(factor)) \
    VR_GRAMMAR_RULE(atom, OR, VR_GT(NAME), VR_GT(INTEGER), VR_GT(FLOAT_OR_IMAG), VR_GT(STRING), VR_GT(BYTES), VR_GT(ELLIPSIS), VR_GT(KW_NONE), VR_GT(KW_TRUE), VR_GT(KW_FALSE), VR_GR(atom_paren), VR_GR(atom_bracket), VR_GR(atom_brace)) \
    VR_GRAMMAR_RULE(atom_2b, OR, VR_GR(yield_expr), VR_GR(testlist_comp)) \
    VR_GRAMMAR_RULE(testlist_comp, AND_PT, VR_GR(testlist_comp_2), VR_GO(testlist_comp_3)) \
    VR_GRAMMAR_RULE(testlist_comp_2, OR, VR_GR(star_expr), VR_GR(namedexpr_test)) \
    VR_GRAMMAR_RULE(testlist_comp_3, OR, VR_GR(comp_for), VR_GR(testlist_comp_3b)) \
    VR_GRAMMAR_RULE(testlist_comp_3b, AND_PT, VR_GT(DEL_COMMA), VR_GO(testlist_comp_3c)) \
    VR_GRAMMAR_RULE(testlist_comp_3c, LIST_END, VR_GR(testlist_comp_2), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(trailer, OR, VR_GR(trailer_paren), VR_GR(trailer_bracket), VR_GR(trailer_period)) \
    VR_GRAMMAR_RULE(subscript, OR, VR_GR(subscript_3), VR_GR(subscript_2)) \
    VR_GRAMMAR_RULE(subscript_3b, OR, VR_GR(subscript_3c), VR_GR(subscript_3d)) \
    VR_GRAMMAR_RULE(subscript_3c, AND, VR_GT(DEL_COLON), VR_GO(test)) \
    VR_GRAMMAR_RULE(subscript_3d, AND_PT, VR_GR(test), VR_GO(sliceop)) \
    VR_GRAMMAR_RULE(sliceop, AND, VR_GT(DEL_COLON), VR_GO(test)) \
    VR_GRAMMAR_RULE(exprlist, LIST_END, VR_GR(exprlist_2), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(exprlist_2, OR, VR_GR(star_expr), VR_GR(expr)) \
    VR_GRAMMAR_RULE(dictorsetmaker, AND_PT, VR_GR(dictorsetmaker_item), VR_GO(dictorsetmaker_tail)) \
    VR_GRAMMAR_RULE(dictorsetmaker_tail, OR, VR_GR(comp_for), VR_GR(dictorsetmaker_list)) \
    VR_GRAMMAR_RULE(dictorsetmaker_list, AND, VR_GT(DEL_COMMA), VR_GO(dictorsetmaker_list2)) \
    VR_GRAMMAR_RULE(dictorsetmaker_list2, LIST_END, VR_GR(dictorsetmaker_item), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(classdef_2, AND_PT, VR_GT(DEL_PAREN_OPEN), VR_GO(arglist), VR_GT(DEL_PAREN_CLOSE)) \
    VR_GRAMMAR_RULE(arglist, LIST_END, VR_GR(arglist_2), VR_GT(DEL_COMMA)) \
    VR_GRAMMAR_RULE(arglist_2, OR, VR_GR(arglist_star), VR_GR(arglist_dbl_star), VR_GR(argument)) \
    VR_GRAMMAR_RULE(arglist_star, AND, VR_GT(OP_STAR), VR_GR(test)) \
    VR_GRAMMAR_RULE(arglist_dbl_star, AND, VR_GT(OP_DBL_STAR), VR_GR(test)) \
    VR_GRAMMAR_RULE(argument, AND_PT, VR_GR(test), VR_GO(argument_2)) \
    VR_GRAMMAR_RULE(argument_2, OR, VR_GR(comp_for), VR_GR(generic_equal_test), VR_GR(argument_3)) \
    VR_GRAMMAR_RULE(argument_3, AND, VR_GT(OP_ASSIGN), VR_GR(test)) \
    VR_GRAMMAR_RULE(comp_iter, OR, VR_GR(comp_for), VR_GR(comp_if)) \
    VR_GRAMMAR_RULE(comp_for, AND_BLANK, VR_GT(KW_FOR), VR_GR(exprlist), VR_GT(KW_IN), VR_GR(or_test), VR_GO(comp_iter)) \
    VR_GRAMMAR_RULE(comp_if, AND, VR_GT(KW_IF), VR_GR(test_nocond), VR_GO(comp_iter)) \
    VR_GRAMMAR_RULE(yield_arg, OR, VR_GR(yield_arg_from), VR_GR(testlist)) \
    VR_GRAMMAR_RULE(yield_arg_from, AND, VR_GT(KW_FROM), VR_GR(test))

// Rule numbers: VR_RULE_<name>. Every parse-node record stores one in its kind byte.
enum vr_parse_rule_id_t : uint8_t {
// Row macro that keeps the name and drops the kind and the arguments. Because the arguments vanish
// here, VR_GT, VR_GR and VR_GO need no definition at this point, and a misspelt rule inside an
// argument goes unnoticed by this expansion; only one that uses the arguments can catch it. The
// variadic part also covers const_object, which has no arguments.
#define VR_GRAMMAR_ENUM_(name, kind, ...) VR_RULE_##name,
    // Position in the list becomes the number: file_input is 0, file_input_2 is 1, decorated is 2,
    // funcdef is 3. Each row ends in a comma, so VR_RULE_NUMBER_OF lands one past the last rule
    // and equals the count. With the fixed uint8_t type every value, the count included, must fit
    // in 255, so the list can grow to 255 rules before the enum stops compiling.
    VR_GRAMMAR(VR_GRAMMAR_ENUM_)
#undef VR_GRAMMAR_ENUM_
    VR_RULE_NUMBER_OF,
};
// Trips when a row is added or removed without the numbering being reconsidered. It can't see a
// reordering, since two swapped rows leave the count at 176; the checks below pin single positions
// for that reason.
static_assert(VR_RULE_NUMBER_OF == 176);
// Pins the end of the range the compiler dispatches on. A row inserted anywhere before
// const_object moves it to 59 and fails here. const_object has no arguments and no other row
// refers to it, so it is a node kind without syntax of its own. The second half leaves room for
// exactly one rule, generic_colon_test at 59, between the two.
static_assert(VR_RULE_const_object == 58 && VR_RULE_generic_equal_test == 60);
// Like file_input at 0, these two are referred to by no other row, so they are reached only when a
// parse is started from them. Between them sits file_input_3 at 62.
static_assert(VR_RULE_single_input == 61 && VR_RULE_eval_input == 63);
// Pins a point in the upper part and the last rule, 175 being 176 - 1. Moving a row across one of
// the pinned positions fails a check, but exchanging two rows that both lie between the same pins,
// say within 0..57 or 64..143, passes all of them. After such an edit the numbers must be compared
// by hand with whatever relies on them.
static_assert(VR_RULE_atom == 144 && VR_RULE_yield_arg_from == 175);

// The compiler's handler table covers rules 0..VR_RULE_const_object; rules above it
// are read by the handler of the enclosing rule (or always pass their child through).
constexpr unsigned VR_RULE_NUMBER_OF_COMPILED = VR_RULE_const_object + 1;

// Encoding of the grammar tables, which py/parse.cpp builds from the list above:
// an act byte per rule, a combined table of argument words (452 in all), and an
// offset byte per rule (plus 256 for rules from 100 on).
constexpr uint8_t VR_RULE_ACT_ARG_MASK = 0x0f;
// Bits 4 and 5 select the kind. Mask first and then compare for equality: the kinds are values,
// not flags, and the LIST value contains the bits of both OR and AND, so testing "act &
// VR_RULE_ACT_OR" would also accept lists. For an act byte with the value 0x62, masking gives
// 0x20, an AND rule.
constexpr uint8_t VR_RULE_ACT_KIND_MASK = 0x30;
// The kinds start at 0x10, so a byte whose kind bits are zero matches none of them.
constexpr uint8_t VR_RULE_ACT_OR = 0x10;
// Shared by the AND, AND_PT and AND_BLANK rows, which differ only in the two flag bits below: a
// plain AND has neither, AND_PT gives 0x20 + 0x40 = 0x60 and AND_BLANK gives 0x20 + 0x80 = 0xa0,
// each before the low four bits are filled in.
constexpr uint8_t VR_RULE_ACT_AND = 0x20;
// Shared by the LIST, PLUS and LIST_END rows. Here the low four bits hold one of the VR_RULE_LIST_
// forms, so a PLUS row is 0x30 + 2 = 0x32 and a LIST_END row 0x33.
constexpr uint8_t VR_RULE_ACT_LIST = 0x30;
// Keeps the tree small. For a plain "x", power has an atom_expr and no power_dbl_star, so its one
// child stands in for it and no power node appears; "x ** 2" has two children and keeps the node.
// Rules whose own number carries the meaning must not use it: return_stmt is a plain AND, since
// otherwise "return x" would shrink to just "x".
constexpr uint8_t VR_RULE_ACT_ALLOW_IDENT = 0x40;  // pass-through
// Set for the five AND_BLANK rows: funcdef, lambdef, lambdef_nocond, classdef and comp_for, the
// constructs that need a scope of their own. Without the extra child the compiler would have no
// slot in the node to keep it. This is the top bit, and together with the two masks and the
// pass-through flag it fills the byte, so another flag would need a wider entry.
constexpr uint8_t VR_RULE_ACT_ADD_BLANK = 0x80;    // extra blank child

// An argument word has its kind in the top four bits and a token or rule number in the other
// twelve. Since an offset is one byte, with 256 added from rule 100 on, a rule below 100 has to
// start at word 255 or lower and a later one at word 256 or higher. Lengthening or shortening an
// early row can break that split even when no rule number changes.
constexpr uint16_t VR_RULE_ARG_KIND_MASK = 0xf000;
// Leaves room for numbers up to 4095, well above the highest rule, 175. A token number has to stay
// within the same limit, or it would spill into the kind bits.
constexpr uint16_t VR_RULE_ARG_ARG_MASK = 0x0fff;
// A token is always required, as there is no optional form for it. Where the syntax needs an
// optional token, it is wrapped in a small rule of its own and that rule is made optional:
// eval_input_2 for the closing NEWLINE, comp_op_is_not for the "not" of "is not".
constexpr uint16_t VR_RULE_ARG_TOK = 0x1000;
// The low bits are the VR_RULE_ number, so VR_GR(atom) encodes as 0x2000 + 144 = 0x2090.
// Renumbering a rule therefore changes the words of every row that refers to it.
constexpr uint16_t VR_RULE_ARG_RULE = 0x2000;
// Equal to the token and required-rule values combined, so it too must be compared after masking
// and never tested bit by bit. VR_GO(generic_equal_test) encodes as 0x3000 + 60 = 0x303c. If the
// rule doesn't match, the enclosing sequence carries on, as in a bare "return" without its
// testlist.
constexpr uint16_t VR_RULE_ARG_OPT_RULE = 0x3000;

// List forms in the low bits of a list rule's act byte.
constexpr uint8_t VR_RULE_LIST_PLAIN = 1;  // item (separator item)*
// The one list form without a separator, so its row has a single argument. It needs at least one
// item, as the other forms do; where an empty run is legal, the referring row makes the list
// optional, as file_input does with file_input_2 and atom_expr_normal with atom_expr_trailers.
constexpr uint8_t VR_RULE_LIST_PLUS = 2;   // item+
// Accepts one separator after the last item, so "f(a, b,)" fits arglist and "a; b;" fits
// simple_stmt_2, while dotted_as_names is a plain LIST and has no place for the last comma of
// "import a, b,". The value is 1 + 2 only by numbering: the three forms are alternatives, not
// flags, and must be compared whole.
constexpr uint8_t VR_RULE_LIST_END = 3;    // item (separator item)* [separator]

// Rule name for debug output ("file_input", ...).
const char *vr_parse_rule_name(unsigned rule_id);
