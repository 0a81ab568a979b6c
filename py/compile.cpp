// The compiler: walks the parse tree once per pass for every scope. Pass 1
// finds scopes and names; after scope analysis passes 2-4 drive the emitter
// (stack size, code size, emit).
#include "py/compile.h"

#include "py/emit.h"
#include "py/runtime.h"

namespace {

// Stored in break_label and continue_label while no loop is open. compile_scope resets both fields
// to it, so a function body nested in a loop can't break out of that loop, and
// compile_break_continue tests for it to report a syntax error.
constexpr uint16_t INVALID_LABEL = 0xFFFF;
// The unwind count of UNWIND_JUMP is 7 bits.
constexpr unsigned MAX_EXCEPT_LEVEL = 127;
// Call and unpack operands pack two counts of 8 bits each.
constexpr size_t MAX_ARG_COUNT = 255;
// The star bitmap is a small integer: positions 0..29.
constexpr size_t MAX_STAR_POSITION = 29;

// Augmented assignment visits its target twice. ASSIGN_AUG_LOAD leaves the object, and the index
// if there is one, on the stack under the loaded value, and ASSIGN_AUG_STORE picks them up from
// there. That way f()[i] += 1 calls f a single time.
enum assign_kind_t { ASSIGN_STORE, ASSIGN_AUG_LOAD, ASSIGN_AUG_STORE };

// The state of one compilation, shared by the functions below. The scope list, the emitter and the
// first error live through the whole run, while compile_scope resets the label counter, loop
// labels and block levels at the start of a pass over a scope. have_star and the two parameter
// counters belong to the definition being compiled, and compile_funcdef_lambdef saves them around
// nested ones.
struct compiler_t {
    bool is_repl;
    vr_pass_t pass;
    bool have_star;
    vr_obj_t compile_error;
    // Zero means that no line is known yet, which is what lets the innermost statement or
    // expression set it first.
    size_t compile_error_line;
    unsigned next_label;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label;
    uint16_t continue_label;
    // The number of exception, finally and with blocks open at the current point. The field after
    // it records this number at the start of the innermost loop, and the difference tells a break
    // how many blocks it has to leave.
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    // Head of the list of scopes in order of discovery. A parent is linked before its children,
    // which the passes in compile_all rely on. free_compiler releases the list.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    vr_emit_common_t emit_common;
    qstr source_file;
};

typedef vr_parse_node_t pn_t;
typedef vr_parse_node_struct_t pns_t;

void compile_node(compiler_t *comp, pn_t pn);

// ---------------------------------------------------------------------------
// Errors.

void compile_error_set_line(compiler_t *comp, pn_t pn) {
    // Leaves carry no line, so a struct node is needed. The first call that has one wins, and
    // since compile_node calls this while the recursion returns, the recorded line is that of the
    // innermost struct node around the error.
    if (comp->compile_error_line == 0 && VR_PARSE_NODE_IS_STRUCT(pn)) {
        comp->compile_error_line = VR_PARSE_NODE_STRUCT(pn)->source_line;
    }
}

// Records an error without raising it. The first one is kept and later ones are dropped, as they
// may just be consequences. Callers have to return on their own, and compile_all raises the stored
// exception after the walk has stopped.
void compile_syntax_error(compiler_t *comp, pn_t pn, vr_rom_error_text_t msg) {
    if (comp->compile_error == VR_OBJ_NULL) {
        comp->compile_error = vr_obj_new_exception_msg(&vr_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

bool has_error(compiler_t *comp) { return comp->compile_error != VR_OBJ_NULL; }

// Labels are plain numbers that restart at 0 in each pass over a scope. Code must therefore
// request them in the same order in the passes that emit, or a number would mean different places.
// The limit keeps numbers below the flag that compile_for_stmt ORs into a break label.
unsigned comp_next_label(compiler_t *comp) {
    if (comp->next_label >= VR_EMIT_BREAK_FROM_FOR) {
        vr_raise_msg(&vr_type_SyntaxError, VR_ERROR_TEXT("function too complex"));
    }
    return comp->next_label++;
}

// Opens a block for the level bookkeeping and raises the scope's recorded maximum, exc_stack_size,
// when this is the deepest point so far. It has to be paired with compile_decrease_except_level,
// also where a function returns early with an error.
void compile_increase_except_level(compiler_t *comp, pn_t pn) {
    comp->cur_except_level += 1;
    // The level is also the largest unwind count a jump could need, and bit 7 of the unwind byte
    // is taken by the for-loop flag. Level 127 still fits in the other seven bits; level 128 is
    // refused.
    if (comp->cur_except_level > MAX_EXCEPT_LEVEL) {
        compile_syntax_error(comp, pn, VR_ERROR_TEXT("too many nested blocks"));
    }
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_decrease_except_level(compiler_t *comp) { comp->cur_except_level -= 1; }

// ---------------------------------------------------------------------------
// Identifiers.

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, pn_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    // The scope being compiled becomes the parent. The module scope is created while scope_cur is
    // still null, so its parent is null, and that is how other code recognises module level.
    scope->parent = comp->scope_cur;
    scope_t *s = comp->scope_head;
    if (s == nullptr) {
        comp->scope_head = scope;
    } else {
        // Appending at the tail, rather than at the head, is what makes the pass 1 loop in
        // compile_all reach scopes found while it is running.
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

// Marks a name as bound in this scope. In a function, "print(x); x = 1" first enters x as an
// implicit global and then turns it into a local, so both uses become local in the later passes.
// In a module or class it becomes an assigned implicit global. Kinds decided by a global or
// nonlocal statement are left as they are.
id_info_t *get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, nullptr);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = SCOPE_IS_FUNC_LIKE(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

enum id_op_t { ID_LOAD, ID_STORE, ID_DELETE };

// Chooses the NAME, GLOBAL, FAST or DEREF form for the decided kind of a name.
void emit_id_op(compiler_t *comp, qstr qst, id_op_t op) {
    emit_t *emit = comp->emit;
    bool added;
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    // A name that turns up for the first time after pass 1 missed the scope analysis. In a
    // function it gets the explicit global kind here, the same result scope_compute_things gives
    // to implicit globals.
    if (added && SCOPE_IS_FUNC_LIKE(comp->scope_cur->kind)) {
        id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
        case ID_INFO_KIND_GLOBAL_EXPLICIT: {
            // An explicit global uses the GLOBAL instructions. The implicit kinds use the NAME
            // forms, which suits module and class code, where a name is looked up in the current
            // namespace first.
            unsigned k = id->kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? VR_EMIT_IDOP_GLOBAL_GLOBAL : VR_EMIT_IDOP_GLOBAL_NAME;
            if (op == ID_LOAD) {
                vr_emit_bc_load_global(emit, qst, k);
            } else if (op == ID_STORE) {
                vr_emit_bc_store_global(emit, qst, k);
            } else {
                vr_emit_bc_delete_global(emit, qst, k);
            }
            break;
        }
        case ID_INFO_KIND_LOCAL:
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE: {
            // Plain locals are read straight from their slot. For cell and free variables the slot
            // holds a cell shared with other functions, so the DEREF form has to go through it.
            unsigned k = id->kind == ID_INFO_KIND_LOCAL ? VR_EMIT_IDOP_LOCAL_FAST : VR_EMIT_IDOP_LOCAL_DEREF;
            if (op == ID_LOAD) {
                vr_emit_bc_load_local(emit, qst, id->local_num, k);
            } else if (op == ID_STORE) {
                vr_emit_bc_store_local(emit, qst, id->local_num, k);
            } else {
                vr_emit_bc_delete_local(emit, qst, id->local_num, k);
            }
            break;
        }
        default:
            // Reached if a name is still undecided after pass 1. That is a broken invariant of the
            // compiler and no error in the user's source, so it raises RuntimeError instead of
            // recording a syntax error.
            vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("internal compiler error: undecided name"));
    }
}

// During pass 1 a read just enters the name as an implicit global. compile_all later checks
// whether an enclosing function binds it and, if so, it becomes a free variable.
void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == VR_PASS_SCOPE) {
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, nullptr);
    } else {
        emit_id_op(comp, qst, ID_LOAD);
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == VR_PASS_SCOPE) {
        get_id_for_modification(comp->scope_cur, qst);
    } else {
        emit_id_op(comp, qst, ID_STORE);
    }
}

// Deleting a name counts as binding it, exactly like a store: "del x" in a function makes x local
// to that function.
void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == VR_PASS_SCOPE) {
        get_id_for_modification(comp->scope_cur, qst);
    } else {
        emit_id_op(comp, qst, ID_DELETE);
    }
}

qstr leaf_qstr(pn_t pn) { return (qstr)VR_PARSE_NODE_LEAF_ARG(pn); }

// ---------------------------------------------------------------------------
// Generic helpers.

void compile_generic_all_nodes(compiler_t *comp, pns_t *pns) {
    // Stops after the first child that leaves an error, so that the remaining statements of a
    // block are not compiled with inconsistent state.
    size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        if (has_error(comp)) {
            return;
        }
    }
}

// A testlist_comp record that is a comprehension: [expr, comp_for].
bool is_comprehension(pns_t *pns) {
    return VR_PARSE_NODE_STRUCT_NUM_NODES(pns) == 2 && VR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], VR_RULE_comp_for);
}

// Compiles an optional first element and then the nodes of a list record, and builds a tuple of
// their total count. Elements are pushed from left to right. With neither part present the result
// is the empty tuple.
void c_tuple(compiler_t *comp, pn_t pn, pns_t *pns_list) {
    size_t total = 0;
    if (!VR_PARSE_NODE_IS_NULL(pn)) {
        compile_node(comp, pn);
        total += 1;
    }
    if (pns_list != nullptr) {
        size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns_list);
        for (size_t i = 0; i < n; ++i) {
            compile_node(comp, pns_list->nodes[i]);
        }
        total += n;
    }
    vr_emit_bc_build(comp->emit, total, VR_EMIT_BUILD_TUPLE);
}

void compile_generic_tuple(compiler_t *comp, pns_t *pns) { c_tuple(comp, VR_PARSE_NODE_NULL, pns); }

// ---------------------------------------------------------------------------
// Conditions: jump to label when pn's truth equals jump_if, without building
// booleans for and/or/not.

void c_if_cond(compiler_t *comp, pn_t pn, bool jump_if, unsigned label) {
    // The recursion follows the nesting of and, or and not without going through compile_node, so
    // it needs its own stack check.
    vr_stack_check();
    if (vr_parse_node_is_const_false(pn)) {
        // A constant condition needs no test. A false constant jumps unconditionally if the caller
        // wants to jump on false and otherwise emits nothing, so control falls through. The true
        // constant below mirrors this.
        if (!jump_if) {
            vr_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (vr_parse_node_is_const_true(pn)) {
        if (jump_if) {
            vr_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT(pn)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
        size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
        unsigned kind = VR_PARSE_NODE_STRUCT_KIND(pns);
        if (kind == VR_RULE_or_test || kind == VR_RULE_and_test) {
            // "or" jumping on false, or "and" jumping on true: every operand but
            // the last decides on its own.
            bool all_decide = (kind == VR_RULE_or_test) == jump_if;
            // True for "or" with jump_if true and for "and" with jump_if false. There a single
            // operand settles the outcome: in "if a and b" with a jump on false, a false a or a
            // false b goes straight to label.
            if (all_decide) {
                for (size_t i = 0; i < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // The opposite case needs a local exit. For "a or b" jumping on false, a true a
                // makes the whole condition true, so it jumps to label2 and skips the rest. The
                // last operand alone decides the jump to label, and label2 sits right after it.
                unsigned label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                vr_emit_bc_label_assign(comp->emit, label2);
            }
            return;
        }
        if (kind == VR_RULE_not_test_2) {
            // "not x" costs no instruction here; the operand is compiled with the wanted truth
            // value inverted.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    vr_emit_bc_pop_jump_if(comp->emit, jump_if, label);
}

// ---------------------------------------------------------------------------
// Assignment targets.

void c_assign(compiler_t *comp, pn_t pn, assign_kind_t kind);

// The trailers of an atom_expr_normal record as an array.
size_t get_trailers(pns_t *pns, pn_t **trailers) {
    // A record with several trailers wraps them in a list node, while a single trailer is stored
    // directly in the slot. Pointing at the slot itself lets callers index both shapes alike. The
    // returned pointer refers into the parse tree.
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], VR_RULE_atom_expr_trailers)) {
        pns_t *t = VR_PARSE_NODE_STRUCT(pns->nodes[1]);
        *trailers = t->nodes;
        return VR_PARSE_NODE_STRUCT_NUM_NODES(t);
    }
    *trailers = &pns->nodes[1];
    return VR_PARSE_NODE_IS_NULL(pns->nodes[1]) ? 0 : 1;
}

// Stores to, or loads for update, a target such as a.b[c].d. The last trailer is the place to
// assign to and has to be a subscript or an attribute; what precedes it is evaluated as an
// ordinary expression. A call in last position, as in f() = 1, is an error.
void c_assign_atom_expr(compiler_t *comp, pns_t *pns, assign_kind_t kind) {
    pn_t *trailers;
    size_t n = get_trailers(pns, &trailers);
    if (n == 0 || !VR_PARSE_NODE_IS_STRUCT(trailers[n - 1])) {
        compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("can't assign to expression"));
        return;
    }
    pns_t *last = VR_PARSE_NODE_STRUCT(trailers[n - 1]);
    unsigned last_kind = VR_PARSE_NODE_STRUCT_KIND(last);
    if (last_kind != VR_RULE_trailer_bracket && last_kind != VR_RULE_trailer_period) {
        compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("can't assign to expression"));
        return;
    }
    // On the store half of an augmented assignment the object is already on the stack from the
    // load half. Compiling it again would repeat its side effects.
    if (kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
        for (size_t i = 0; i + 1 < n; ++i) {
            compile_node(comp, trailers[i]);
        }
    }
    if (last_kind == VR_RULE_trailer_bracket) {
        if (kind == ASSIGN_AUG_STORE) {
            // The stack is object, index, result. Rotating the top under the other two gives
            // result, object, index, the order in which a plain store leaves them: value first,
            // then object and index.
            vr_emit_bc_rot_three(comp->emit);
            vr_emit_bc_subscr(comp->emit, VR_EMIT_SUBSCR_STORE);
        } else {
            compile_node(comp, last->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                // Keeps a copy of object and index for the coming store, and loads through the
                // other copy.
                vr_emit_bc_dup_top_two(comp->emit);
                vr_emit_bc_subscr(comp->emit, VR_EMIT_SUBSCR_LOAD);
            } else {
                vr_emit_bc_subscr(comp->emit, VR_EMIT_SUBSCR_STORE);
            }
        }
    } else {
        qstr attr = leaf_qstr(last->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            vr_emit_bc_dup_top(comp->emit);
            vr_emit_bc_attr(comp->emit, attr, VR_EMIT_ATTR_LOAD);
        } else {
            if (kind == ASSIGN_AUG_STORE) {
                // The stack is object, result, while the attribute store wants the object on top.
                // A plain store has that order already, since the value was pushed before the
                // object.
                vr_emit_bc_rot_two(comp->emit);
            }
            vr_emit_bc_attr(comp->emit, attr, VR_EMIT_ATTR_STORE);
        }
    }
}

// Emits the unpacking for num targets and then assigns them from left to right, so the unpack
// instruction has to leave the first item on top. One target may be starred; "a, *b, c = x" has
// the star at index 1 with one target before and one after it. With no targets it just unpacks an
// empty sequence.
void c_assign_tuple(compiler_t *comp, size_t num, pn_t *nodes, pn_t pn_err) {
    size_t have_star_index = (size_t)-1;
    for (size_t i = 0; i < num; ++i) {
        if (VR_PARSE_NODE_IS_STRUCT_KIND(nodes[i], VR_RULE_star_expr)) {
            if (have_star_index == (size_t)-1) {
                have_star_index = i;
            } else {
                compile_syntax_error(comp, nodes[i], VR_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
        }
    }
    if (have_star_index == (size_t)-1) {
        vr_emit_bc_unpack_sequence(comp->emit, num);
    } else {
        size_t n_after = num - have_star_index - 1;
        // The two counts share one operand with eight bits each, so either side of the star may
        // hold 255 targets at most.
        if (have_star_index > MAX_ARG_COUNT || n_after > MAX_ARG_COUNT) {
            compile_syntax_error(comp, pn_err, VR_ERROR_TEXT("too many targets in assignment"));
            return;
        }
        vr_emit_bc_unpack_ex(comp->emit, have_star_index, n_after);
    }
    for (size_t i = 0; i < num; ++i) {
        // The star marker is stripped and its inner target receives the collected list. Without a
        // star the index is the largest size_t value, which no i reaches.
        if (i == have_star_index) {
            c_assign(comp, VR_PARSE_NODE_STRUCT(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// Stores the value on top of the stack into a target, or does one half of an augmented assignment.
// Tuple and list targets recurse, hence the stack check. Names, attributes and subscripts accept
// the three kinds; unpacking targets accept a plain store and otherwise end in the error at the
// bottom.
void c_assign(compiler_t *comp, pn_t pn, assign_kind_t kind) {
    vr_stack_check();
    if (VR_PARSE_NODE_IS_ID(pn)) {
        qstr qst = leaf_qstr(pn);
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, qst);
        } else {
            compile_store_id(comp, qst);
        }
        return;
    }
    if (!VR_PARSE_NODE_IS_STRUCT(pn)) {
        compile_syntax_error(comp, pn, VR_ERROR_TEXT("can't assign to literal"));
        return;
    }
    pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
    unsigned rule = VR_PARSE_NODE_STRUCT_KIND(pns);
    switch (rule) {
        case VR_RULE_atom_expr_normal:
            c_assign_atom_expr(comp, pns, kind);
            return;
        case VR_RULE_testlist_star_expr:
        case VR_RULE_exprlist:
            if (kind != ASSIGN_STORE) {
                break;
            }
            c_assign_tuple(comp, VR_PARSE_NODE_STRUCT_NUM_NODES(pns), pns->nodes, pn);
            return;
        case VR_RULE_atom_paren:
        case VR_RULE_atom_bracket: {
            if (kind != ASSIGN_STORE) {
                break;
            }
            pn_t inner = pns->nodes[0];
            if (VR_PARSE_NODE_IS_NULL(inner)) {
                // () = x and [] = x unpack nothing.
                c_assign_tuple(comp, 0, nullptr, pn);
                return;
            }
            if (VR_PARSE_NODE_IS_STRUCT_KIND(inner, VR_RULE_testlist_comp)) {
                pns_t *p2 = VR_PARSE_NODE_STRUCT(inner);
                // A comprehension shares the testlist_comp node with tuple and list displays, so
                // it has to be told apart here and rejected as a target.
                if (is_comprehension(p2)) {
                    break;
                }
                c_assign_tuple(comp, VR_PARSE_NODE_STRUCT_NUM_NODES(p2), p2->nodes, pn);
                return;
            }
            // Brackets and parentheses differ for a single target: [a] = x unpacks x into one
            // item, while (a) = x is the same as a = x and falls through to the call below.
            if (rule == VR_RULE_atom_bracket) {
                // [a] = x
                c_assign_tuple(comp, 1, &pns->nodes[0], pn);
                return;
            }
            c_assign(comp, inner, kind);
            return;
        }
        case VR_RULE_const_object:
            compile_syntax_error(comp, pn, VR_ERROR_TEXT("can't assign to literal"));
            return;
        default:
            break;
    }
    compile_syntax_error(comp, pn, VR_ERROR_TEXT("can't assign to expression"));
}

// ---------------------------------------------------------------------------
// Functions, lambdas and classes.

// Loads the cells the new scope captures and makes the function or closure.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults, pn_t pn) {
    // Expects the defaults to be on the stack already, if there are any. It then pushes the
    // captured cells and replaces everything with one function object. The flag tells users of the
    // scope that keyword defaults were supplied.
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= VR_SCOPE_FLAG_DEFKWARGS;
    }
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    size_t nfree = 0;
    // Module names are not captured through cells, so there is nothing to search. During pass 1
    // the new scope has not been walked yet, so it has no free names and a plain function is
    // emitted; the real count shows up in the later passes.
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        scope_t *cur = comp->scope_cur;
        for (size_t i = 0; i < cur->id_info_len; ++i) {
            id_info_t *id = &cur->id_info[i];
            // The outer loop follows the enclosing scope's table. scope_compute_things numbers the
            // free variables of the inner scope with the same nesting of loops, so the cells are
            // pushed in the order of their slots. Changing one loop without the other would swap
            // variables.
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < this_scope->id_info_len; ++j) {
                    id_info_t *id2 = &this_scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                        // The slot holds the cell itself: load it raw.
                        vr_emit_bc_load_local(comp->emit, id->qst, id->local_num, VR_EMIT_IDOP_LOCAL_FAST);
                        nfree += 1;
                    }
                }
            }
        }
    }
    // MAKE_CLOSURE carries the number of cells in one raw byte.
    if (nfree > 255) {
        compile_syntax_error(comp, pn, VR_ERROR_TEXT("too many closed-over variables"));
        return;
    }
    if (nfree == 0) {
        vr_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        vr_emit_bc_make_closure(comp->emit, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter of a definition, compiled in the enclosing scope: its default.
void compile_funcdef_lambdef_param(compiler_t *comp, pn_t pn) {
    // Works through the parameters from left to right and touches just their defaults; names are
    // entered later, when the function's own scope is compiled. Parameters with defaults before a
    // star are counted as positional, those after it go into the keyword dict.
    unsigned pn_kind = VR_PARSE_NODE_IS_STRUCT(pn) ? VR_PARSE_NODE_STRUCT_KIND(VR_PARSE_NODE_STRUCT(pn)) : 0xFF;
    if (pn_kind == VR_RULE_typedargslist_star || pn_kind == VR_RULE_varargslist_star) {
        comp->have_star = true;
        return;
    }
    if (pn_kind == VR_RULE_typedargslist_dbl_star || pn_kind == VR_RULE_varargslist_dbl_star) {
        return;
    }
    pn_t pn_id;
    pn_t pn_equal;
    if (VR_PARSE_NODE_IS_ID(pn)) {
        pn_id = pn;
        pn_equal = VR_PARSE_NODE_NULL;
    } else if (pn_kind == VR_RULE_typedargslist_name) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
        pn_id = pns->nodes[0];
        pn_equal = pns->nodes[2];
    } else if (pn_kind == VR_RULE_varargslist_name) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
        pn_id = pns->nodes[0];
        pn_equal = pns->nodes[1];
    } else {
        compile_syntax_error(comp, pn, VR_ERROR_TEXT("invalid syntax"));
        return;
    }
    // After a star, keyword-only parameters may have defaults or lack them in whatever order.
    // Before it, "def f(a=1, b)" is refused because the positional defaults have to be the last
    // ones.
    if (VR_PARSE_NODE_IS_NULL(pn_equal)) {
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, VR_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        comp->num_dict_params += 1;
        if (comp->num_dict_params == 1) {
            // The positional defaults go into their tuple before the keyword
            // defaults' dict is started.
            if (comp->num_default_params > 0) {
                vr_emit_bc_build(comp->emit, comp->num_default_params, VR_EMIT_BUILD_TUPLE);
            } else {
                // The null stands in for the tuple, so that the function-making instruction finds
                // two items whenever defaults exist.
                vr_emit_bc_load_null(comp->emit);
            }
            vr_emit_bc_build(comp->emit, 0, VR_EMIT_BUILD_MAP);
        }
        // The value goes first and the name on top of it, as STORE_MAP expects. For "def f(a, b=1,
        // *, c=2)" the stack is built as the tuple (1,), an empty dict, then 2 and "c", which are
        // stored into that dict.
        compile_node(comp, pn_equal);
        vr_emit_bc_load_const_str(comp->emit, leaf_qstr(pn_id));
        vr_emit_bc_store_map(comp->emit);
    } else {
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
    }
}

// Compiles the part of a definition that runs where the definition stands: the defaults and the
// making of the function. The body is compiled later, when compile_all reaches its scope.
// Functions and lambdas share this and differ in the kind of their parameter list.
void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, pn_t pn_params, unsigned pn_list_kind, pn_t pn) {
    // A default may itself contain a lambda, as in "def f(a=lambda b=1: b)", which enters this
    // function again. The counters are saved here and restored at the end, so the outer definition
    // goes on with its own.
    bool orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    pn_t *nodes;
    size_t n = vr_parse_node_extract_list(&pn_params, pn_list_kind, &nodes);
    for (size_t i = 0; i < n && !has_error(comp); ++i) {
        compile_funcdef_lambdef_param(comp, nodes[i]);
    }
    if (!has_error(comp)) {
        // Positional defaults alone: the tuple was not built while walking the parameters, so it
        // is built here, with null in the place of the keyword dict.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            vr_emit_bc_build(comp->emit, comp->num_default_params, VR_EMIT_BUILD_TUPLE);
            vr_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params, pn);
    }
    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

// Returns the name to bind and leaves the function object on the stack, so that compile_decorated
// can wrap it before it is stored.
qstr compile_funcdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    if (comp->pass == VR_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, (pn_t)pns, emit_options);
        s->simple_name = leaf_qstr(pns->nodes[0]);
        // The new scope is kept in a spare slot of the parse node. Later passes skip the creation
        // and read it back from there, so pass 1 must have visited the node first.
        pns->nodes[4] = (pn_t)s;
    }
    scope_t *fscope = (scope_t *)pns->nodes[4];
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], VR_RULE_typedargslist, (pn_t)pns);
    return fscope->simple_name;
}

void compile_funcdef(compiler_t *comp, pns_t *pns) {
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

void compile_lambdef(compiler_t *comp, pns_t *pns) {
    if (comp->pass == VR_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, (pn_t)pns, comp->scope_cur->emit_options);
        pns->nodes[2] = (pn_t)s;
    }
    // The scope created in pass 1 is found again in the node, as for a named function. The lambda
    // stays on the stack as the value of the expression; no name is bound.
    scope_t *this_scope = (scope_t *)pns->nodes[2];
    compile_funcdef_lambdef(comp, this_scope, pns->nodes[0], VR_RULE_varargslist, (pn_t)pns);
}

void compile_trailer_paren_helper(compiler_t *comp, pn_t pn_arglist, bool is_method_call, size_t n_positional_extra);

// A class statement becomes a call: the class builder, then a function made from the body, then
// the class name, then the bases and keywords. The result stays on the stack for the caller to
// decorate or store.
qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    if (comp->pass == VR_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, (pn_t)pns, emit_options);
        s->simple_name = leaf_qstr(pns->nodes[0]);
        pns->nodes[3] = (pn_t)s;
    }
    vr_emit_bc_load_build_class(comp->emit);
    scope_t *cscope = (scope_t *)pns->nodes[3];
    close_over_variables_etc(comp, cscope, 0, 0, (pn_t)pns);
    vr_emit_bc_load_const_str(comp->emit, cscope->simple_name);
    pn_t parents = pns->nodes[1];
    // "class C():" leaves an empty classdef_2 record.
    if (VR_PARSE_NODE_IS_STRUCT_KIND(parents, VR_RULE_classdef_2)) {
        parents = VR_PARSE_NODE_NULL;
    }
    // The 2 accounts for the body function and the name, which are already pushed as positional
    // arguments. "class C(A, B)" therefore calls the builder with four.
    compile_trailer_paren_helper(comp, parents, false, 2);
    return cscope->simple_name;
}

void compile_classdef(compiler_t *comp, pns_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

// @vireo.<name> decorators select the emitter and are not called.
bool compile_built_in_decorator(compiler_t *comp, size_t name_len, pn_t *name_nodes, uint16_t *emit_options) {
    // Returns true if the decorator was one of these, valid or not; the caller has to check for an
    // error separately. The options are changed just on success.
    if (!VR_PARSE_NODE_IS_ID(name_nodes[0]) || leaf_qstr(name_nodes[0]) != VR_QSTR_vireo) {
        return false;
    }
    if (name_len != 2 || leaf_qstr(name_nodes[1]) != VR_QSTR_bytecode) {
        compile_syntax_error(comp, name_nodes[0], VR_ERROR_TEXT("invalid vireo decorator"));
        return true;
    }
    *emit_options = VR_EMIT_OPT_BYTECODE;
    return true;
}

// Needs the scope that pass 1 put into the node, so it has to run after compile_funcdef_helper.
// The flags are set before the body is walked, because the body belongs to a scope further down
// the list, and compile_async_stmt reads them there.
void mark_async(pns_t *pns_funcdef) {
    scope_t *fscope = (scope_t *)pns_funcdef->nodes[4];
    fscope->scope_flags |= VR_SCOPE_FLAG_GENERATOR | VR_SCOPE_FLAG_ASYNC;
}

// Pushes the decorators from top to bottom, then the function or class, and finally applies them.
// An argument list after the dotted name is compiled as a call, so what stays on the stack is the
// value it returns.
void compile_decorated(compiler_t *comp, pns_t *pns) {
    pn_t *nodes;
    size_t n = vr_parse_node_extract_list(&pns->nodes[0], VR_RULE_decorators, &nodes);
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t num_built_in = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!VR_PARSE_NODE_IS_STRUCT_KIND(nodes[i], VR_RULE_decorator)) {
            compile_syntax_error(comp, nodes[i], VR_ERROR_TEXT("invalid syntax"));
            return;
        }
        pns_t *pns_decorator = VR_PARSE_NODE_STRUCT(nodes[i]);
        pn_t *name_nodes;
        size_t name_len = vr_parse_node_extract_list(&pns_decorator->nodes[0], VR_RULE_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            num_built_in += 1;
            if (has_error(comp)) {
                return;
            }
            continue;
        }
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; ++j) {
            vr_emit_bc_attr(comp->emit, leaf_qstr(name_nodes[j]), VR_EMIT_ATTR_LOAD);
        }
        if (!VR_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
            compile_node(comp, pns_decorator->nodes[1]);
        }
    }
    pns_t *pns_body = VR_PARSE_NODE_STRUCT(pns->nodes[1]);
    qstr body_name;
    unsigned body_kind = VR_PARSE_NODE_STRUCT_KIND(pns_body);
    if (body_kind == VR_RULE_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (body_kind == VR_RULE_async_funcdef) {
        pns_t *pns0 = VR_PARSE_NODE_STRUCT(pns_body->nodes[0]);
        body_name = compile_funcdef_helper(comp, pns0, emit_options);
        mark_async(pns0);
    } else {
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }
    // One call per decorator that was actually pushed. Each call consumes the nearest decorator
    // and the object on top, so the one written closest to the definition is applied first: @a
    // over @b gives a(b(f)).
    for (size_t i = 0; i < n - num_built_in; ++i) {
        vr_emit_bc_call_function(comp->emit, 1, 0, false);
    }
    compile_store_id(comp, body_name);
}

// ---------------------------------------------------------------------------
// Calls.

void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind);
void compile_namedexpr_helper(compiler_t *comp, pn_t pn_name, pn_t pn_expr);

// Positional and *-arguments are compiled first and keyword and **-arguments
// after them, as the call operand lays them out on the stack (and in the order
// CPython evaluates them).
void compile_trailer_paren_helper(compiler_t *comp, pn_t pn_arglist, bool is_method_call, size_t n_positional_extra) {
    // Expects the callable, or the method pair, on the stack together with n_positional_extra
    // arguments. A first loop checks order and counts; two more loops push positional and then
    // keyword arguments. Nothing is pushed until the counts are known to fit.
    pn_t *args;
    size_t n_args = vr_parse_node_extract_list(&pn_arglist, VR_RULE_arglist, &args);
    // Classifies an argument node. An "argument" node covers three things: name=value, a walrus
    // and a bare generator expression. The latter two behave like positional arguments, so they
    // get a code of their own.
    auto arg_kind = [](pn_t arg) -> unsigned {
        if (!VR_PARSE_NODE_IS_STRUCT(arg)) {
            return 0xFF;
        }
        pns_t *pns_arg = VR_PARSE_NODE_STRUCT(arg);
        unsigned kind = VR_PARSE_NODE_STRUCT_KIND(pns_arg);
        if (kind == VR_RULE_argument && (VR_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], VR_RULE_argument_3)
                                         || VR_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], VR_RULE_comp_for))) {
            return 0xFE;  // positional: walrus or generator expression
        }
        return kind;
    };
    // Check the order rules in source order.
    bool seen_kw = false;
    bool seen_dbl_star = false;
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    for (size_t i = 0; i < n_args; ++i) {
        unsigned kind = arg_kind(args[i]);
        if (kind == VR_RULE_arglist_star) {
            if (seen_dbl_star) {
                compile_syntax_error(comp, args[i], VR_ERROR_TEXT("* arg after **"));
                return;
            }
            // The position of a starred argument becomes a bit in a small integer, so a star
            // further right than position 29 can't be represented. Plain arguments are not bound
            // by this limit.
            if (n_positional > MAX_STAR_POSITION) {
                compile_syntax_error(comp, args[i], VR_ERROR_TEXT("too many args"));
                return;
            }
            n_positional++;
        } else if (kind == VR_RULE_arglist_dbl_star) {
            seen_dbl_star = true;
            n_keyword++;
        } else if (kind == VR_RULE_argument) {
            if (!VR_PARSE_NODE_IS_ID(VR_PARSE_NODE_STRUCT(args[i])->nodes[0])) {
                compile_syntax_error(comp, args[i], VR_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            seen_kw = true;
            n_keyword++;
        } else {
            // No plain positional argument may follow name=value or **mapping. A *sequence is
            // still accepted after name=value but not after **mapping.
            if (seen_dbl_star) {
                compile_syntax_error(comp, args[i], VR_ERROR_TEXT("positional arg after **"));
                return;
            }
            if (seen_kw) {
                compile_syntax_error(comp, args[i], VR_ERROR_TEXT("positional arg after keyword arg"));
                return;
            }
            n_positional++;
        }
    }
    // Both counts are packed into one operand, eight bits each. The count includes the extra
    // arguments, so a class statement has room for two fewer.
    if (n_positional > MAX_ARG_COUNT || n_keyword > MAX_ARG_COUNT) {
        compile_syntax_error(comp, n_args ? args[0] : VR_PARSE_NODE_NULL, VR_ERROR_TEXT("too many args"));
        return;
    }
    // Positional arguments; bit k of the star bitmap marks positional k as *-unpacked.
    vr_uint_t star_args = 0;
    size_t pos = n_positional_extra;
    for (size_t i = 0; i < n_args && !has_error(comp); ++i) {
        unsigned kind = arg_kind(args[i]);
        if (kind == VR_RULE_arglist_star) {
            // pos starts after the extra arguments. In f(a, *b, c) the star sits at position 1 and
            // the bitmap is 2; in "class C(*bases)" it sits at position 2 and the bitmap is 4.
            star_args |= (vr_uint_t)1 << pos;
            compile_node(comp, VR_PARSE_NODE_STRUCT(args[i])->nodes[0]);
            pos++;
        } else if (kind == 0xFE) {
            pns_t *pns_arg = VR_PARSE_NODE_STRUCT(args[i]);
            if (VR_PARSE_NODE_IS_STRUCT_KIND(pns_arg->nodes[1], VR_RULE_argument_3)) {
                compile_namedexpr_helper(comp, pns_arg->nodes[0], VR_PARSE_NODE_STRUCT(pns_arg->nodes[1])->nodes[0]);
            } else {
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
            }
            pos++;
        } else if (kind != VR_RULE_arglist_dbl_star && kind != VR_RULE_argument) {
            compile_node(comp, args[i]);
            pos++;
        }
    }
    // Keyword pairs: (name, value), and (null, mapping) for **.
    for (size_t i = 0; i < n_args && !has_error(comp); ++i) {
        unsigned kind = arg_kind(args[i]);
        if (kind == VR_RULE_arglist_dbl_star) {
            vr_emit_bc_load_null(comp->emit);
            compile_node(comp, VR_PARSE_NODE_STRUCT(args[i])->nodes[0]);
        } else if (kind == VR_RULE_argument) {
            pns_t *pns_arg = VR_PARSE_NODE_STRUCT(args[i]);
            vr_emit_bc_load_const_str(comp->emit, leaf_qstr(pns_arg->nodes[0]));
            compile_node(comp, pns_arg->nodes[1]);
        }
    }
    if (has_error(comp)) {
        return;
    }
    bool star_flags = star_args != 0 || seen_dbl_star;
    // The bitmap goes on top of the arguments and is present whenever the starred form of the call
    // is used. With ** alone it is pushed as 0, since that form expects it either way.
    if (star_flags) {
        vr_emit_bc_load_const_small_int(comp->emit, (vr_int_t)star_args);
    }
    if (is_method_call) {
        vr_emit_bc_call_method(comp->emit, n_positional, n_keyword, star_flags);
    } else {
        vr_emit_bc_call_function(comp->emit, n_positional, n_keyword, star_flags);
    }
}

// ---------------------------------------------------------------------------
// Comprehensions.

void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind) {
    // Runs in the enclosing scope. It creates the comprehension's scope in pass 1, makes a
    // function from it, and calls that function with the outermost iterable as its single
    // argument. The rest is compiled by compile_scope and compile_scope_comp_iter.
    pns_t *pns_comp_for = VR_PARSE_NODE_STRUCT(pns->nodes[1]);
    if (comp->pass == VR_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, (pn_t)pns, comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = (pn_t)s;
    }
    scope_t *this_scope = (scope_t *)pns_comp_for->nodes[3];
    close_over_variables_etc(comp, this_scope, 0, 0, (pn_t)pns);
    // The outermost iterable is evaluated here, in the enclosing scope.
    compile_node(comp, pns_comp_for->nodes[1]);
    // A generator expression gets a finished iterator, so a value that can't be iterated fails
    // here and not at the first next(). The other comprehensions receive the iterable itself and
    // make their iterator inside, in the stack slots.
    if (kind == SCOPE_GEN_EXPR) {
        vr_emit_bc_get_iter(comp->emit, false);
    }
    vr_emit_bc_call_function(comp->emit, 1, 0, false);
}

// Emits one for clause and what follows it. The iterator is already on the stack. Conditions are
// handled in the loop, a nested for by recursion with a greater depth, and the innermost level
// emits the element expression. pn_inner_expr is passed down unchanged.
void compile_scope_comp_iter(compiler_t *comp, pns_t *pns_comp_for, pn_t pn_inner_expr, size_t for_depth) {
    vr_stack_check();
    unsigned l_top = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    vr_emit_bc_label_assign(comp->emit, l_top);
    vr_emit_bc_for_iter(comp->emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    pn_t pn_iter = pns_comp_for->nodes[2];
    for (;;) {
        if (VR_PARSE_NODE_IS_NULL(pn_iter)) {
            compile_node(comp, pn_inner_expr);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                // The generator pauses with the element. What the resumption leaves in its place
                // is popped, as the expression has no use for it.
                vr_emit_bc_yield(comp->emit, VR_EMIT_YIELD_VALUE);
                vr_emit_bc_pop_top(comp->emit);
            } else {
                // The number locates the collection under the iterators, which take four slots per
                // loop. For a list or set, depth 0 gives 5, one item plus four slots, and depth 1
                // gives 9.
                vr_emit_bc_store_comp(comp->emit, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        pns_t *pns_iter = VR_PARSE_NODE_STRUCT(pn_iter);
        if (VR_PARSE_NODE_STRUCT_KIND(pns_iter) == VR_RULE_comp_if) {
            // A false condition jumps to the top of the loop it belongs to, which fetches the next
            // item. The following clause is then handled in the next round of this loop.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        // A nested for.
        compile_node(comp, pns_iter->nodes[1]);
        // Unlike the outermost iterable, an inner one is evaluated afresh for each item of the
        // outer loop and may use its variable.
        vr_emit_bc_get_iter(comp->emit, true);
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }
    vr_emit_bc_jump(comp->emit, l_top);
    vr_emit_bc_label_assign(comp->emit, l_end);
    vr_emit_bc_for_iter_end(comp->emit);
}

// ---------------------------------------------------------------------------
// Statements.

void compile_expr_stmt(compiler_t *comp, pns_t *pns) {
    // Handles the statements that start with an expression. The second node decides: absent means
    // a bare expression, a special record means an annotation, an augmented or a chained
    // assignment, and anything else is the right-hand side of a plain assignment.
    pn_t rhs = pns->nodes[1];
    emit_t *emit = comp->emit;
    if (VR_PARSE_NODE_IS_NULL(rhs)) {
        // At the interactive prompt the value of a bare expression at module level is passed to
        // __repl_print__ instead of being discarded. The callable is loaded first, so that it lies
        // under its argument.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, VR_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            vr_emit_bc_call_function(emit, 1, 0, false);
            vr_emit_bc_pop_top(emit);
        } else if (VR_PARSE_NODE_IS_ID(pns->nodes[0]) || !vr_parse_node_is_const(pns->nodes[0])) {
            compile_node(comp, pns->nodes[0]);
            vr_emit_bc_pop_top(emit);
        }
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT(rhs)) {
        pns_t *pns1 = VR_PARSE_NODE_STRUCT(rhs);
        unsigned kind = VR_PARSE_NODE_STRUCT_KIND(pns1);
        if (kind == VR_RULE_annassign) {
            if (VR_PARSE_NODE_IS_NULL(pns1->nodes[1])) {
                // "x: T" only declares x (a local in a function); no code.
                if (comp->pass == VR_PASS_SCOPE && VR_PARSE_NODE_IS_ID(pns->nodes[0])
                    && SCOPE_IS_FUNC_LIKE(comp->scope_cur->kind)) {
                    get_id_for_modification(comp->scope_cur, leaf_qstr(pns->nodes[0]));
                }
                return;
            }
            // With a value, "x: T = v" is compiled as x = v; the annotation itself is not
            // evaluated.
            compile_node(comp, pns1->nodes[1]);
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            return;
        }
        if (kind == VR_RULE_expr_stmt_augassign) {
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
            compile_node(comp, pns1->nodes[1]);
            unsigned tok = (unsigned)VR_PARSE_NODE_LEAF_ARG(pns1->nodes[0]);
            // The operator tokens and the in-place operations are enumerated in the same order,
            // with |= first in both, so the distance from the first token selects the operation.
            // Reordering one enumeration means reordering the other.
            vr_emit_bc_binary_op(emit, (vr_binary_op_t)(tok - (unsigned)VR_TOKEN_DEL_PIPE_EQUAL + (unsigned)VR_BINARY_OP_INPLACE_OR));
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
            return;
        }
        if (kind == VR_RULE_expr_stmt_assign_list) {
            // a = b = ... = v
            size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns1);
            // The value is the last node and the first target sits outside the list. It is
            // evaluated once and duplicated for the targets, which are assigned from left to
            // right.
            compile_node(comp, pns1->nodes[n - 1]);
            vr_emit_bc_dup_top(emit);
            c_assign(comp, pns->nodes[0], ASSIGN_STORE);
            for (size_t i = 0; i + 1 < n; ++i) {
                // Copies are made except before the last target, which consumes the value itself.
                // For "a = b = c = v" n is 3: one copy serves a, another serves b, and c takes
                // what is left.
                if (i + 2 < n) {
                    vr_emit_bc_dup_top(emit);
                }
                c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
            }
            return;
        }
    }
    // Plain assignment. "a, b = x, y" swaps on the stack instead of building a tuple.
    pn_t lhs = pns->nodes[0];
    if (VR_PARSE_NODE_IS_STRUCT_KIND(rhs, VR_RULE_testlist_star_expr) && VR_PARSE_NODE_IS_STRUCT_KIND(lhs, VR_RULE_testlist_star_expr)) {
        pns_t *l = VR_PARSE_NODE_STRUCT(lhs);
        pns_t *r = VR_PARSE_NODE_STRUCT(rhs);
        if (VR_PARSE_NODE_STRUCT_NUM_NODES(l) == 2 && VR_PARSE_NODE_STRUCT_NUM_NODES(r) == 2
            && !VR_PARSE_NODE_IS_STRUCT_KIND(l->nodes[0], VR_RULE_star_expr)
            && !VR_PARSE_NODE_IS_STRUCT_KIND(l->nodes[1], VR_RULE_star_expr)
            && !VR_PARSE_NODE_IS_STRUCT_KIND(r->nodes[0], VR_RULE_star_expr)
            && !VR_PARSE_NODE_IS_STRUCT_KIND(r->nodes[1], VR_RULE_star_expr)) {
            // The right sides are pushed as x, y and swapped, so x is on top for the first target.
            // Both are evaluated before either store, which is what makes "a, b = b, a" work.
            // Starred items are excluded above because their number is not known here.
            compile_node(comp, r->nodes[0]);
            compile_node(comp, r->nodes[1]);
            vr_emit_bc_rot_two(emit);
            c_assign(comp, l->nodes[0], ASSIGN_STORE);
            c_assign(comp, l->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, rhs);
    c_assign(comp, lhs, ASSIGN_STORE);
}

// Deletes a name, an attribute, a subscript or a group of these. Groups recurse, so "del a, (b,
// c)" removes the three in written order. For an attribute or subscript the object is evaluated up
// to the last trailer, which names the part to remove.
void c_del_stmt(compiler_t *comp, pn_t pn) {
    vr_stack_check();
    if (VR_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_atom_expr_normal)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
        pn_t *trailers;
        size_t n = get_trailers(pns, &trailers);
        if (n > 0 && VR_PARSE_NODE_IS_STRUCT(trailers[n - 1])) {
            pns_t *last = VR_PARSE_NODE_STRUCT(trailers[n - 1]);
            unsigned k = VR_PARSE_NODE_STRUCT_KIND(last);
            if (k == VR_RULE_trailer_bracket || k == VR_RULE_trailer_period) {
                compile_node(comp, pns->nodes[0]);
                for (size_t i = 0; i + 1 < n; ++i) {
                    compile_node(comp, trailers[i]);
                }
                if (k == VR_RULE_trailer_bracket) {
                    compile_node(comp, last->nodes[0]);
                    vr_emit_bc_subscr(comp->emit, VR_EMIT_SUBSCR_DELETE);
                } else {
                    vr_emit_bc_attr(comp->emit, leaf_qstr(last->nodes[0]), VR_EMIT_ATTR_DELETE);
                }
                return;
            }
        }
    } else if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_atom_paren) || VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_atom_bracket)
               || VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_exprlist) || VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_testlist_comp)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
        unsigned k = VR_PARSE_NODE_STRUCT_KIND(pns);
        if (k == VR_RULE_exprlist || k == VR_RULE_testlist_comp) {
            if (k == VR_RULE_testlist_comp && is_comprehension(pns)) {
                goto cannot_delete;
            }
            for (size_t i = 0; i < VR_PARSE_NODE_STRUCT_NUM_NODES(pns); ++i) {
                c_del_stmt(comp, pns->nodes[i]);
            }
            return;
        }
        if (!VR_PARSE_NODE_IS_NULL(pns->nodes[0])) {
            c_del_stmt(comp, pns->nodes[0]);
            return;
        }
    }
cannot_delete:
    compile_syntax_error(comp, pn, VR_ERROR_TEXT("can't delete expression"));
}

void compile_del_stmt(compiler_t *comp, pns_t *pns) { c_del_stmt(comp, pns->nodes[0]); }

void compile_break_continue(compiler_t *comp, pns_t *pns, bool is_break) {
    // Both statements compile to an unwinding jump. The label of the innermost loop is saved and
    // replaced by the loop functions, and it is the invalid label outside loops.
    uint16_t label = is_break ? comp->break_label : comp->continue_label;
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, (pn_t)pns,
            is_break ? VR_ERROR_TEXT("'break' outside loop") : VR_ERROR_TEXT("'continue' outside loop"));
        return;
    }
    // The count is the number of blocks opened since the loop began. If the loop started at level
    // 1 and the break stands inside a try and a with of that loop, the level is 3 and two blocks
    // are left on the way, running their cleanup code.
    vr_emit_bc_unwind_jump(comp->emit, label, comp->cur_except_level - comp->break_continue_except_level);
}

void compile_break_stmt(compiler_t *comp, pns_t *pns) { compile_break_continue(comp, pns, true); }
void compile_continue_stmt(compiler_t *comp, pns_t *pns) { compile_break_continue(comp, pns, false); }

// Comprehensions can't contain statements, so in practice this test separates function bodies from
// module and class bodies. A bare return supplies None, as the instruction takes a value from the
// stack.
void compile_return_stmt(compiler_t *comp, pns_t *pns) {
    if (!SCOPE_IS_FUNC_LIKE(comp->scope_cur->kind)) {
        compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (VR_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        vr_emit_bc_load_const_tok(comp->emit, VR_EMIT_CONST_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    vr_emit_bc_return_value(comp->emit);
}

void compile_yield_stmt(compiler_t *comp, pns_t *pns) {
    // The yield is compiled as an expression, which leaves the sent value behind; as a statement
    // it has no use for it.
    compile_node(comp, pns->nodes[0]);
    vr_emit_bc_pop_top(comp->emit);
}

// The operand count picks the form: 0 re-raises the exception being handled, 1 raises the given
// object, and 2 adds the cause from "raise X from Y", pushed after the exception.
void compile_raise_stmt(compiler_t *comp, pns_t *pns) {
    if (VR_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        vr_emit_bc_raise_varargs(comp->emit, 0);
    } else if (VR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], VR_RULE_raise_stmt_arg)) {
        pns_t *p = VR_PARSE_NODE_STRUCT(pns->nodes[0]);
        compile_node(comp, p->nodes[0]);
        compile_node(comp, p->nodes[1]);
        vr_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        vr_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// Imports the (possibly dotted) name; *q_base is the name to bind.
void do_import_name(compiler_t *comp, pn_t pn, qstr *q_base) {
    // Expects the level and the fromlist on the stack and leaves the imported module there. For
    // "import a.b" the base is a, because the importer returns the top package without a fromlist;
    // with "as" the base is the alias.
    bool is_as = false;
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_dotted_as_name)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
        *q_base = leaf_qstr(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    if (VR_PARSE_NODE_IS_NULL(pn)) {
        *q_base = VR_QSTR_;
        vr_emit_bc_import(comp->emit, VR_QSTR_, VR_EMIT_IMPORT_NAME);
    } else if (VR_PARSE_NODE_IS_ID(pn)) {
        qstr q_full = leaf_qstr(pn);
        if (!is_as) {
            *q_base = q_full;
        }
        vr_emit_bc_import(comp->emit, q_full, VR_EMIT_IMPORT_NAME);
    } else if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_dotted_name)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
        size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
        if (!is_as) {
            *q_base = leaf_qstr(pns->nodes[0]);
        }
        // Joins the parts with dots. The length is the sum of the parts plus n - 1 separators:
        // "os.path" is 2 + 4 + 1 = 7 bytes. The name is interned from the buffer, which is then
        // released.
        size_t len = n - 1;
        for (size_t i = 0; i < n; ++i) {
            len += qstr_len(leaf_qstr(pns->nodes[i]));
        }
        char *buf = (char *)m_malloc_without_collect(len ? len : 1);
        char *dest = buf;
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) {
                *dest++ = '.';
            }
            size_t l;
            const byte *src = qstr_data(leaf_qstr(pns->nodes[i]), &l);
            memcpy(dest, src, l);
            dest += l;
        }
        qstr q_full = qstr_from_strn(buf, len);
        m_free(buf);
        vr_emit_bc_import(comp->emit, q_full, VR_EMIT_IMPORT_NAME);
        // "import a.b.c as d" gets module a from the importer, so b and c are loaded as attributes
        // one after the other, and d is bound to the innermost module.
        if (is_as) {
            for (size_t i = 1; i < n; ++i) {
                vr_emit_bc_attr(comp->emit, leaf_qstr(pns->nodes[i]), VR_EMIT_ATTR_LOAD);
            }
        }
    } else {
        compile_syntax_error(comp, pn, VR_ERROR_TEXT("invalid syntax"));
    }
}

void compile_dotted_as_name(compiler_t *comp, pn_t pn) {
    // Level 0 and fromlist None are pushed in this order as the two operands of the import
    // instruction. Level 0 means an absolute import.
    vr_emit_bc_load_const_small_int(comp->emit, 0);
    vr_emit_bc_load_const_tok(comp->emit, VR_EMIT_CONST_NONE);
    qstr q_base = VR_QSTR_;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

void compile_import_name(compiler_t *comp, pns_t *pns) {
    pn_t *nodes;
    size_t n = vr_parse_node_extract_list(&pns->nodes[0], VR_RULE_dotted_as_names, &nodes);
    for (size_t i = 0; i < n; ++i) {
        compile_dotted_as_name(comp, nodes[i]);
    }
}

// First splits the source into leading dots and a name, either of which may be missing, and then
// emits the import. The module stays on the stack while the names are taken from it one by one.
void compile_import_from(compiler_t *comp, pns_t *pns) {
    pn_t pn_import_source = pns->nodes[0];
    size_t import_level = 0;
    pn_t pn_rel = VR_PARSE_NODE_NULL;
    if (VR_PARSE_NODE_IS_TOKEN(pn_import_source) || VR_PARSE_NODE_IS_STRUCT_KIND(pn_import_source, VR_RULE_one_or_more_period_or_ellipsis)) {
        // "from . import x": dots only.
        pn_rel = pn_import_source;
        pn_import_source = VR_PARSE_NODE_NULL;
    } else if (VR_PARSE_NODE_IS_STRUCT_KIND(pn_import_source, VR_RULE_import_from_2b)) {
        pns_t *p2b = VR_PARSE_NODE_STRUCT(pn_import_source);
        pn_rel = p2b->nodes[0];
        pn_import_source = p2b->nodes[1];
    }
    if (!VR_PARSE_NODE_IS_NULL(pn_rel)) {
        pn_t *nodes;
        size_t n = vr_parse_node_extract_list(&pn_rel, VR_RULE_one_or_more_period_or_ellipsis, &nodes);
        for (size_t i = 0; i < n; ++i) {
            // The lexer delivers three adjacent dots as a single ellipsis token, so that token
            // counts for three levels: "from ....x" is an ellipsis and a period, level 4.
            import_level += VR_PARSE_NODE_IS_TOKEN_KIND(nodes[i], VR_TOKEN_DEL_PERIOD) ? 1 : 3;
        }
    }
    emit_t *emit = comp->emit;
    if (VR_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], VR_TOKEN_OP_STAR)) {
        // The names a star brings in are not known at compile time, so they can't be given slots
        // in a function, and module scope is required.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("import * not at module level"));
            return;
        }
        vr_emit_bc_load_const_small_int(emit, (vr_int_t)import_level);
        vr_emit_bc_load_const_str(emit, VR_QSTR__star_);
        vr_emit_bc_build(emit, 1, VR_EMIT_BUILD_TUPLE);
        qstr dummy = VR_QSTR_;
        do_import_name(comp, pn_import_source, &dummy);
        vr_emit_bc_import(emit, VR_QSTRnull, VR_EMIT_IMPORT_STAR);
        return;
    }
    vr_emit_bc_load_const_small_int(emit, (vr_int_t)import_level);
    pn_t *pn_nodes;
    size_t n = vr_parse_node_extract_list(&pns->nodes[1], VR_RULE_import_as_names, &pn_nodes);
    // The fromlist is a tuple of the requested names, not their aliases. It also makes the
    // importer return the innermost module rather than the top package.
    for (size_t i = 0; i < n; ++i) {
        if (!VR_PARSE_NODE_IS_STRUCT_KIND(pn_nodes[i], VR_RULE_import_as_name)) {
            compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("invalid syntax"));
            return;
        }
        vr_emit_bc_load_const_str(emit, leaf_qstr(VR_PARSE_NODE_STRUCT(pn_nodes[i])->nodes[0]));
    }
    vr_emit_bc_build(emit, n, VR_EMIT_BUILD_TUPLE);
    qstr dummy = VR_QSTR_;
    do_import_name(comp, pn_import_source, &dummy);
    for (size_t i = 0; i < n; ++i) {
        pns_t *pns3 = VR_PARSE_NODE_STRUCT(pn_nodes[i]);
        qstr id2 = leaf_qstr(pns3->nodes[0]);
        vr_emit_bc_import(emit, id2, VR_EMIT_IMPORT_FROM);
        // The module under the fetched value stays put for the next name; the value is bound to
        // the alias if there is one and to its own name otherwise.
        compile_store_id(comp, VR_PARSE_NODE_IS_NULL(pns3->nodes[1]) ? id2 : leaf_qstr(pns3->nodes[1]));
    }
    vr_emit_bc_pop_top(emit);
}

// A name that was already used or assigned in this scope has a decided kind by now, so a global
// statement after such a use is an error. Repeating the declaration is accepted.
void compile_declare_global(compiler_t *comp, pn_t pn, id_info_t *id_info) {
    if (id_info->kind != ID_INFO_KIND_UNDECIDED && id_info->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, VR_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // If the module scope has an entry for the name, that becomes explicit as well, so the module
    // reaches the variable in the same way as the function that declared it.
    id_info_t *g = scope_find_global(comp->scope_cur, id_info->qst);
    if (g != nullptr) {
        g->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

void compile_declare_nonlocal(compiler_t *comp, pn_t pn, id_info_t *id_info) {
    if (id_info->kind == ID_INFO_KIND_UNDECIDED) {
        // The name is presented as an implicit global so that the capture check can look for a
        // binding in the enclosing functions. If one is found the kind changes to free; an
        // unchanged kind means that there is none, and that is the error.
        id_info->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id_info);
        if (id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, VR_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id_info->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, VR_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

void compile_global_nonlocal_stmt(compiler_t *comp, pns_t *pns) {
    // Declarations only affect the name tables. These are finished after pass 1, so the later
    // passes have nothing to emit.
    if (comp->pass != VR_PASS_SCOPE) {
        return;
    }
    bool is_global = VR_PARSE_NODE_STRUCT_KIND(pns) == VR_RULE_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    pn_t *nodes;
    size_t n = vr_parse_node_extract_list(&pns->nodes[0], VR_RULE_name_list, &nodes);
    for (size_t i = 0; i < n; ++i) {
        id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, leaf_qstr(nodes[i]), ID_INFO_KIND_UNDECIDED, nullptr);
        if (is_global) {
            compile_declare_global(comp, (pn_t)pns, id_info);
        } else {
            compile_declare_nonlocal(comp, (pn_t)pns, id_info);
        }
    }
}

void compile_assert_stmt(compiler_t *comp, pns_t *pns) {
    // With optimisation on, the statement disappears in each pass, so the condition is not
    // evaluated and its side effects are lost.
    if (VR_STATE_VM(vr_optimise_value) != 0) {
        return;
    }
    unsigned l_end = comp_next_label(comp);
    // Jumps over the raise when the condition holds. Past this point the exception class is
    // pushed, called with the message if there is one, and raised.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    // AssertionError is always the built-in one, as in CPython.
    vr_emit_bc_load_global(comp->emit, VR_QSTR_AssertionError, VR_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!VR_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        vr_emit_bc_call_function(comp->emit, 1, 0, false);
    }
    vr_emit_bc_raise_varargs(comp->emit, 1);
    vr_emit_bc_label_assign(comp->emit, l_end);
}

// Tests the branches in order. A branch whose condition is constant false is left out, and one
// with a constant true condition ends the chain, so the branches after it produce no code. l_end
// is where finished branches meet.
void compile_if_stmt(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    unsigned l_end = comp_next_label(comp);
    if (!vr_parse_node_is_const_false(pns->nodes[0])) {
        unsigned l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        if (vr_parse_node_is_const_true(pns->nodes[0])) {
            vr_emit_bc_label_assign(emit, l_end);
            return;
        }
        // The jump over the other branches is left out if there is no elif and no else, since the
        // end would then follow directly.
        if (!(VR_PARSE_NODE_IS_NULL(pns->nodes[2]) && VR_PARSE_NODE_IS_NULL(pns->nodes[3]))) {
            vr_emit_bc_jump(emit, l_end);
        }
        vr_emit_bc_label_assign(emit, l_fail);
    }
    pn_t *pn_elif;
    size_t n_elif = vr_parse_node_extract_list(&pns->nodes[2], VR_RULE_if_stmt_elif_list, &pn_elif);
    for (size_t i = 0; i < n_elif; ++i) {
        pns_t *pns_elif = VR_PARSE_NODE_STRUCT(pn_elif[i]);
        if (vr_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        unsigned l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        if (vr_parse_node_is_const_true(pns_elif->nodes[0])) {
            vr_emit_bc_label_assign(emit, l_end);
            return;
        }
        vr_emit_bc_jump(emit, l_end);
        vr_emit_bc_label_assign(emit, l_fail);
    }
    compile_node(comp, pns->nodes[3]);
    vr_emit_bc_label_assign(emit, l_end);
}

// The loop fields of compiler_t as they were outside the current loop. They live in the C frame of
// the function compiling the loop, so nested loops need no separate stack.
struct loop_save_t {
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t except_level;
};

loop_save_t start_break_continue_block(compiler_t *comp, unsigned *break_label, unsigned *continue_label) {
    loop_save_t save = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    *break_label = comp_next_label(comp);
    *continue_label = comp_next_label(comp);
    comp->break_label = (uint16_t)*break_label;
    comp->continue_label = (uint16_t)*continue_label;
    // Blocks opened before the loop are not left by its break or continue. Taking the current
    // level as the base excludes them from the unwind count.
    comp->break_continue_except_level = comp->cur_except_level;
    return save;
}

// Has to run before the else part is compiled: a break in the else of a loop belongs to the loop
// around it.
void end_break_continue_block(compiler_t *comp, const loop_save_t &save) {
    comp->break_label = save.break_label;
    comp->continue_label = save.continue_label;
    comp->break_continue_except_level = save.except_level;
}

// The condition is placed after the body, so an iteration costs one conditional jump. Entry jumps
// forward to the test, and continue goes to the same place. A false constant drops the body and
// leaves just the else part.
void compile_while_stmt(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    unsigned break_label;
    unsigned continue_label;
    loop_save_t save = start_break_continue_block(comp, &break_label, &continue_label);
    if (!vr_parse_node_is_const_false(pns->nodes[0])) {
        unsigned top_label = comp_next_label(comp);
        // With "while True" the first test is not needed; control enters the body directly, and
        // c_if_cond turns the test at the bottom into a plain jump.
        if (!vr_parse_node_is_const_true(pns->nodes[0])) {
            vr_emit_bc_jump(emit, continue_label);
        }
        vr_emit_bc_label_assign(emit, top_label);
        compile_node(comp, pns->nodes[1]);
        vr_emit_bc_label_assign(emit, continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    end_break_continue_block(comp, save);
    // Reached when the condition turns false. The break label comes after it, so leaving by break
    // skips the else part.
    compile_node(comp, pns->nodes[2]);
    vr_emit_bc_label_assign(emit, break_label);
}

// for var in range(start, end, step) with a literal non-zero step: a counter on
// the stack instead of a range object.
void compile_for_stmt_optimised_range(compiler_t *comp, pn_t pn_var, pn_t pn_start, pn_t pn_end, pn_t pn_step,
    pn_t pn_body, pn_t pn_else) {
    // Keeps the counter on the stack, with the end value under it unless the end is a literal. The
    // loop variable gets a copy, so assigning to it in the body does not disturb the iteration.
    // Control enters at the comparison, so an empty range does not run the body.
    emit_t *emit = comp->emit;
    unsigned break_label;
    unsigned continue_label;
    loop_save_t save = start_break_continue_block(comp, &break_label, &continue_label);
    unsigned top_label = comp_next_label(comp);
    unsigned entry_label = comp_next_label(comp);
    // A literal end is pushed again for each comparison. Other expressions may have side effects
    // or change, so they are evaluated once and kept.
    bool end_on_stack = !VR_PARSE_NODE_IS_SMALL_INT(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    vr_emit_bc_jump(emit, entry_label);
    vr_emit_bc_label_assign(emit, top_label);
    vr_emit_bc_dup_top(emit);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    vr_emit_bc_label_assign(emit, continue_label);
    // Continue lands here, so the counter is advanced before the comparison. The step is a literal
    // and can be pushed anew each time round.
    compile_node(comp, pn_step);
    vr_emit_bc_binary_op(emit, VR_BINARY_OP_INPLACE_ADD);
    vr_emit_bc_label_assign(emit, entry_label);
    if (end_on_stack) {
        // From end, i the copies give end, i, end, i, and the swap puts them as i, end on top. The
        // comparison consumes those two and leaves the originals for the next round.
        vr_emit_bc_dup_top_two(emit);
        vr_emit_bc_rot_two(emit);
    } else {
        vr_emit_bc_dup_top(emit);
        compile_node(comp, pn_end);
    }
    // The direction follows the sign of the step, which match_range guarantees to be a literal
    // other than zero: range(5, 0, -1) continues while i > 0.
    vr_emit_bc_binary_op(emit, VR_PARSE_NODE_LEAF_SMALL_INT(pn_step) >= 0 ? VR_BINARY_OP_LESS : VR_BINARY_OP_MORE);
    vr_emit_bc_pop_jump_if(emit, true, top_label);
    end_break_continue_block(comp, save);
    unsigned end_label = 0;
    if (!VR_PARSE_NODE_IS_NULL(pn_else)) {
        // The else part may break or continue an outer loop: drop the counter first.
        vr_emit_bc_pop_top(emit);
        if (end_on_stack) {
            vr_emit_bc_pop_top(emit);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        vr_emit_bc_jump(emit, end_label);
        // The else path has already dropped the counter, but a break arrives with it still on the
        // stack. The tracked depth is raised to match the break path, which pops the items below.
        vr_emit_bc_adjust_stack_size(emit, 1 + (end_on_stack ? 1 : 0));
    }
    vr_emit_bc_label_assign(emit, break_label);
    vr_emit_bc_pop_top(emit);
    if (end_on_stack) {
        vr_emit_bc_pop_top(emit);
    }
    if (!VR_PARSE_NODE_IS_NULL(pn_else)) {
        vr_emit_bc_label_assign(emit, end_label);
    }
}

// Recognises "range(...)" with one to three plain positional arguments and a
// literal non-zero step.
bool match_range(compiler_t *comp, pn_t pn_it, pn_t *start, pn_t *end, pn_t *step) {
    // Fills start, end and step with parse nodes, using the literals 0 and 1 for the missing ones:
    // range(n) becomes 0, n, 1. A false result is no error; the caller then compiles an ordinary
    // for loop.
    if (!VR_PARSE_NODE_IS_STRUCT_KIND(pn_it, VR_RULE_atom_expr_normal)) {
        return false;
    }
    pns_t *pns_it = VR_PARSE_NODE_STRUCT(pn_it);
    if (!VR_PARSE_NODE_IS_ID(pns_it->nodes[0]) || leaf_qstr(pns_it->nodes[0]) != VR_QSTR_range
        || !VR_PARSE_NODE_IS_STRUCT_KIND(pns_it->nodes[1], VR_RULE_trailer_paren)) {
        return false;
    }
    // A range rebound in this module would change meaning; only the name as
    // the built-in is recognised.
    id_info_t *id = scope_find(comp->scope_cur, VR_QSTR_range);
    if (id != nullptr && id->kind != ID_INFO_KIND_GLOBAL_IMPLICIT && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        return false;
    }
    pn_t pn_range_args = VR_PARSE_NODE_STRUCT(pns_it->nodes[1])->nodes[0];
    pn_t *args;
    size_t n_args = vr_parse_node_extract_list(&pn_range_args, VR_RULE_arglist, &args);
    if (n_args < 1 || n_args > 3) {
        return false;
    }
    for (size_t i = 0; i < n_args; ++i) {
        unsigned k = VR_PARSE_NODE_IS_STRUCT(args[i]) ? VR_PARSE_NODE_STRUCT_KIND(VR_PARSE_NODE_STRUCT(args[i])) : 0xFF;
        // Starred and keyword arguments can't be matched to a position here, so such calls are
        // left to the real range.
        if (k == VR_RULE_arglist_star || k == VR_RULE_arglist_dbl_star || k == VR_RULE_argument) {
            return false;
        }
    }
    *start = vr_parse_node_new_small_int(0);
    *step = vr_parse_node_new_small_int(1);
    if (n_args == 1) {
        *end = args[0];
    } else {
        *start = args[0];
        *end = args[1];
        if (n_args == 3) {
            *step = args[2];
            // The sign of the step has to be known to choose the comparison, and a step of zero
            // must reach the real range so that it can raise.
            if (!VR_PARSE_NODE_IS_SMALL_INT(*step) || VR_PARSE_NODE_LEAF_SMALL_INT(*step) == 0) {
                return false;
            }
        }
    }
    return true;
}

void compile_for_stmt(compiler_t *comp, pns_t *pns) {
    pn_t start, end, step;
    if (match_range(comp, pns->nodes[1], &start, &end, &step)) {
        compile_for_stmt_optimised_range(comp, pns->nodes[0], start, end, step, pns->nodes[2], pns->nodes[3]);
        return;
    }
    emit_t *emit = comp->emit;
    unsigned break_label;
    unsigned continue_label;
    loop_save_t save = start_break_continue_block(comp, &break_label, &continue_label);
    // The flag travels inside the label number and tells the unwinding jump that this break also
    // has to drop the four iterator slots. A continue keeps the iterator, so its label has no
    // flag.
    comp->break_label |= VR_EMIT_BREAK_FROM_FOR;
    unsigned pop_label = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    vr_emit_bc_get_iter(emit, true);
    // The next item is fetched at the top, so continue and the end of the body both return here.
    // An exhausted iterator leaves through pop_label and not through the break label.
    vr_emit_bc_label_assign(emit, continue_label);
    vr_emit_bc_for_iter(emit, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    vr_emit_bc_jump(emit, continue_label);
    vr_emit_bc_label_assign(emit, pop_label);
    vr_emit_bc_for_iter_end(emit);
    // The loop is closed before the else part. Exhaustion runs the else, whereas break jumps to
    // the label behind it.
    end_break_continue_block(comp, save);
    compile_node(comp, pns->nodes[3]);
    vr_emit_bc_label_assign(emit, break_label);
}

// Emits the protected body, then the handlers in order, then the else part. Three exits matter:
// the body without an exception goes to success_label and the else; a finished handler goes to l2,
// past the else; an exception no handler matches is raised again after the last one.
void compile_try_except(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *pn_excepts, pn_t pn_else) {
    emit_t *emit = comp->emit;
    unsigned l1 = comp_next_label(comp);
    unsigned success_label = comp_next_label(comp);
    vr_emit_bc_setup_block(emit, l1, VR_EMIT_SETUP_BLOCK_EXCEPT);
    // The level stays raised through the handlers too, because their block is still active while
    // they run. A break inside a handler therefore counts this block among those to leave.
    compile_increase_except_level(comp, pn_body);
    compile_node(comp, pn_body);
    vr_emit_bc_pop_except_jump(emit, success_label);
    vr_emit_bc_label_assign(emit, l1);
    vr_emit_bc_start_except_handler(emit);
    // The exception is on top of the stack here.
    unsigned l2 = comp_next_label(comp);
    for (size_t i = 0; i < n_except; ++i) {
        pns_t *pns_except = VR_PARSE_NODE_STRUCT(pn_excepts[i]);
        qstr qstr_exception_local = VR_QSTRnull;
        unsigned end_finally_label = comp_next_label(comp);
        if (VR_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            // A bare except matches everything, so handlers after it could not be reached. The
            // level is lowered before the early return to keep the count balanced.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], VR_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            pn_t pns_exception_expr = pns_except->nodes[0];
            if (VR_PARSE_NODE_IS_STRUCT_KIND(pns_exception_expr, VR_RULE_try_stmt_as_name)) {
                pns_t *pns3 = VR_PARSE_NODE_STRUCT(pns_exception_expr);
                pns_exception_expr = pns3->nodes[0];
                qstr_exception_local = leaf_qstr(pns3->nodes[1]);
            }
            // The test consumes a copy, so the exception is still there for the next handler if
            // this one does not match.
            vr_emit_bc_dup_top(emit);
            compile_node(comp, pns_exception_expr);
            vr_emit_bc_binary_op(emit, VR_BINARY_OP_EXCEPTION_MATCH);
            vr_emit_bc_pop_jump_if(emit, false, end_finally_label);
        }
        if (qstr_exception_local == VR_QSTRnull) {
            // A matching handler takes the exception off the stack, either by discarding it or by
            // storing it under the given name.
            vr_emit_bc_pop_top(emit);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }
        // "except E as e": the body runs under a finally that unbinds e.
        unsigned l3 = 0;
        if (qstr_exception_local != VR_QSTRnull) {
            l3 = comp_next_label(comp);
            vr_emit_bc_setup_block(emit, l3, VR_EMIT_SETUP_BLOCK_FINALLY);
            compile_increase_except_level(comp, pn_excepts[i]);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != VR_QSTRnull) {
            vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
            vr_emit_bc_label_assign(emit, l3);
            vr_emit_bc_adjust_stack_size(emit, 1);  // a return value may sit under the sentinel
            // None is stored first so that the delete that follows finds the name bound, even if
            // the handler's body deleted it itself. Unbinding lets go of the exception object when
            // the handler is done.
            vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            vr_emit_bc_adjust_stack_size(emit, -1);
            compile_decrease_except_level(comp);
            vr_emit_bc_end_finally(emit);
        }
        vr_emit_bc_pop_except_jump(emit, l2);
        vr_emit_bc_label_assign(emit, end_finally_label);
        vr_emit_bc_adjust_stack_size(emit, 1);  // the unmatched exception
    }
    compile_decrease_except_level(comp);
    // Reached when no handler matched, with the exception on top of the stack; the instruction
    // raises it again.
    vr_emit_bc_end_finally(emit);
    vr_emit_bc_end_except_handler(emit);
    vr_emit_bc_label_assign(emit, success_label);
    // Compiled after the block has been closed, so an exception raised in the else part is not
    // caught by these handlers.
    compile_node(comp, pn_else);
    vr_emit_bc_label_assign(emit, l2);
}

// Wraps the body, or a complete try/except/else when there are handlers, in a finally block. The
// code of the finally part is emitted once and serves the normal way out, exceptions and passing
// returns or breaks; the item on top of the stack tells END_FINALLY how to go on.
void compile_try_finally(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *pn_except, pn_t pn_else, pn_t pn_finally) {
    emit_t *emit = comp->emit;
    unsigned l_finally_block = comp_next_label(comp);
    vr_emit_bc_setup_block(emit, l_finally_block, VR_EMIT_SETUP_BLOCK_FINALLY);
    compile_increase_except_level(comp, pn_body);
    if (n_except == 0) {
        vr_emit_bc_adjust_stack_size(emit, 3);  // room for an unwind in progress
        compile_node(comp, pn_body);
        vr_emit_bc_adjust_stack_size(emit, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // Reaching the finally block normally is marked by None on the stack.
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_label_assign(emit, l_finally_block);
    // Entered by a return, the value sits under the sentinel.
    vr_emit_bc_adjust_stack_size(emit, 1);
    compile_node(comp, pn_finally);
    vr_emit_bc_adjust_stack_size(emit, -1);
    compile_decrease_except_level(comp);
    vr_emit_bc_end_finally(emit);
}

void compile_try_stmt(compiler_t *comp, pns_t *pns) {
    pn_t pn2 = pns->nodes[1];
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn2, VR_RULE_try_stmt_finally)) {
        // Three shapes arrive here: finally alone, handlers followed by else or finally, and
        // handlers alone. In the last one the node itself is the handler list, or a single
        // handler, which the list helper evens out.
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, VR_PARSE_NODE_NULL, VR_PARSE_NODE_STRUCT(pn2)->nodes[0]);
    } else if (VR_PARSE_NODE_IS_STRUCT_KIND(pn2, VR_RULE_try_stmt_except_and_more)) {
        pns_t *pns2 = VR_PARSE_NODE_STRUCT(pn2);
        pn_t *pn_excepts;
        size_t n_except = vr_parse_node_extract_list(&pns2->nodes[0], VR_RULE_try_stmt_except_list, &pn_excepts);
        if (VR_PARSE_NODE_IS_NULL(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            // With both kinds of clause the finally block encloses the handlers and the else part,
            // so it also runs when one of those raises.
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                VR_PARSE_NODE_STRUCT(pns2->nodes[2])->nodes[0]);
        }
    } else {
        pn_t *pn_excepts;
        size_t n_except = vr_parse_node_extract_list(&pns->nodes[1], VR_RULE_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, VR_PARSE_NODE_NULL);
    }
}

// Handles the first item and recurses for the rest, so "with a, b:" compiles like two nested
// statements: b is entered after a and left before it. With no items left the body itself is
// compiled.
void compile_with_stmt_helper(compiler_t *comp, size_t n, pn_t *nodes, pn_t body) {
    vr_stack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    emit_t *emit = comp->emit;
    unsigned l_end = comp_next_label(comp);
    if (VR_PARSE_NODE_IS_STRUCT_KIND(nodes[0], VR_RULE_with_item)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The context expression is evaluated before the block counts as open. If it raises, there
        // is no manager whose exit would have to be called.
        compile_increase_except_level(comp, nodes[0]);
        vr_emit_bc_setup_block(emit, l_end, VR_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, nodes[0]);
        vr_emit_bc_setup_block(emit, l_end, VR_EMIT_SETUP_BLOCK_WITH);
        // Without "as" the value that entering produced is not used, but it has to leave the
        // stack.
        vr_emit_bc_pop_top(emit);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    // Needs the end label and runs with the level still raised. The cleanup code calls the
    // manager's exit method, and END_FINALLY then continues normally or resumes what was
    // interrupted.
    vr_emit_bc_with_cleanup(emit, l_end);
    compile_decrease_except_level(comp);
    vr_emit_bc_end_finally(emit);
}

void compile_with_stmt(compiler_t *comp, pns_t *pns) {
    pn_t *nodes;
    size_t n = vr_parse_node_extract_list(&pns->nodes[0], VR_RULE_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// obj.method() and then await the result.
void compile_await_object_method(compiler_t *comp, qstr method) {
    // Replaces the object on top of the stack with the awaited result. The None is the first value
    // sent into the awaited object, as YIELD_FROM takes an iterator and a value to send.
    vr_emit_bc_load_method(comp->emit, method, false);
    vr_emit_bc_call_method(comp->emit, 0, 0, false);
    vr_emit_bc_load_const_tok(comp->emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_yield(comp->emit, VR_EMIT_YIELD_FROM);
}

// async for: the asynchronous iterator stays on the stack under the loop; each
// step awaits __anext__ inside an exception block that ends the loop on
// StopAsyncIteration.
void compile_async_for_stmt(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    // The iterator is obtained outside any block and stays under everything the loop pushes. It is
    // therefore dropped at two places at the end, once for exhaustion and once for break.
    compile_node(comp, pns->nodes[1]);
    vr_emit_bc_load_method(emit, VR_QSTR___aiter__, false);
    vr_emit_bc_call_method(emit, 0, 0, false);
    unsigned break_label;
    unsigned continue_label;
    loop_save_t save = start_break_continue_block(comp, &break_label, &continue_label);
    unsigned try_exception_label = comp_next_label(comp);
    unsigned try_else_label = comp_next_label(comp);
    unsigned try_finally_label = comp_next_label(comp);
    unsigned while_else_label = comp_next_label(comp);
    unsigned end_label = comp_next_label(comp);
    vr_emit_bc_label_assign(emit, continue_label);
    // The block covers just the fetch of the next item and its assignment. It is closed before the
    // body, so a StopAsyncIteration raised inside the body is not mistaken for the end of the
    // loop.
    vr_emit_bc_setup_block(emit, try_exception_label, VR_EMIT_SETUP_BLOCK_EXCEPT);
    compile_increase_except_level(comp, (pn_t)pns);
    // __anext__ is called on a copy, which keeps the iterator for the next round.
    vr_emit_bc_dup_top(emit);
    compile_await_object_method(comp, VR_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    vr_emit_bc_pop_except_jump(emit, try_else_label);
    vr_emit_bc_label_assign(emit, try_exception_label);
    vr_emit_bc_start_except_handler(emit);
    vr_emit_bc_dup_top(emit);
    vr_emit_bc_load_global(emit, VR_QSTR_StopAsyncIteration, VR_EMIT_IDOP_GLOBAL_GLOBAL);
    vr_emit_bc_binary_op(emit, VR_BINARY_OP_EXCEPTION_MATCH);
    // Another exception than StopAsyncIteration goes to the END_FINALLY further down and is raised
    // again.
    vr_emit_bc_pop_jump_if(emit, false, try_finally_label);
    vr_emit_bc_pop_top(emit);
    // The end of the iteration: the exception has been popped, the block is closed, and control
    // goes to the else part.
    vr_emit_bc_pop_except_jump(emit, while_else_label);
    vr_emit_bc_label_assign(emit, try_finally_label);
    vr_emit_bc_adjust_stack_size(emit, 1);
    compile_decrease_except_level(comp);
    vr_emit_bc_end_finally(emit);
    vr_emit_bc_end_except_handler(emit);
    vr_emit_bc_label_assign(emit, try_else_label);
    compile_node(comp, pns->nodes[2]);
    vr_emit_bc_jump(emit, continue_label);
    // As in the other loops, the else part belongs to the surrounding loop for break and continue.
    end_break_continue_block(comp, save);
    vr_emit_bc_label_assign(emit, while_else_label);
    vr_emit_bc_pop_top(emit);  // the iterator, before else may leave an outer loop
    compile_node(comp, pns->nodes[3]);
    vr_emit_bc_jump(emit, end_label);
    vr_emit_bc_label_assign(emit, break_label);
    // The else path has popped the iterator, while a break arrives with it on the stack. The
    // tracked depth is raised by one to describe the break path, and then the iterator is popped.
    vr_emit_bc_adjust_stack_size(emit, 1);
    vr_emit_bc_pop_top(emit);
    vr_emit_bc_label_assign(emit, end_label);
}

// async with: __aenter__ is awaited on entry and the body runs under a finally
// block, so that __aexit__ is awaited on every way out. The finally code tells
// the three ways apart by what sits on the stack over the manager:
//   None                 the body ended normally: __aexit__(None, None, None)
//   an exception         __aexit__(type, exception, None), swallowing it when
//                        the result is true
//   value, small integer a return or break/continue passing through:
//                        __aexit__(None, None, None), then the unwind resumes
void compile_async_with_stmt_helper(compiler_t *comp, size_t n, pn_t *nodes, pn_t body) {
    // As with the plain with statement, each item wraps the remaining ones through recursion. The
    // exits are spelled out in bytecode because calling __aexit__ has to suspend the coroutine,
    // which a single cleanup instruction is not used for here.
    vr_stack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    emit_t *emit = comp->emit;
    unsigned l_finally = comp_next_label(comp);
    unsigned l_exc = comp_next_label(comp);
    unsigned l_reraise = comp_next_label(comp);
    unsigned l_none = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    pn_t target = VR_PARSE_NODE_NULL;
    pn_t expr = nodes[0];
    if (VR_PARSE_NODE_IS_STRUCT_KIND(nodes[0], VR_RULE_with_item)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(nodes[0]);
        expr = pns->nodes[0];
        target = pns->nodes[1];
    }
    compile_node(comp, expr);
    // One copy is consumed by __aenter__ and the other stays on the stack as the manager for the
    // exit. If __aenter__ raises, the finally block has not been set up yet, so __aexit__ is not
    // called.
    vr_emit_bc_dup_top(emit);
    compile_await_object_method(comp, VR_QSTR___aenter__);
    if (VR_PARSE_NODE_IS_NULL(target)) {
        vr_emit_bc_pop_top(emit);
    } else {
        c_assign(comp, target, ASSIGN_STORE);
    }
    // Stack: (..., manager)
    vr_emit_bc_setup_block(emit, l_finally, VR_EMIT_SETUP_BLOCK_FINALLY);
    compile_increase_except_level(comp, nodes[0]);
    vr_emit_bc_adjust_stack_size(emit, 3);  // room for an unwind in progress
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    vr_emit_bc_adjust_stack_size(emit, -3);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);

    // Stack: (..., manager, X) or (..., manager, value, sentinel)
    vr_emit_bc_label_assign(emit, l_finally);
    // The tests work on copies, so the marker itself survives for the branch that is chosen and
    // for its END_FINALLY.
    vr_emit_bc_dup_top(emit);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_binary_op(emit, VR_BINARY_OP_IS);
    vr_emit_bc_pop_jump_if(emit, true, l_none);
    vr_emit_bc_dup_top(emit);
    vr_emit_bc_load_global(emit, VR_QSTR_BaseException, VR_EMIT_IDOP_GLOBAL_GLOBAL);
    vr_emit_bc_binary_op(emit, VR_BINARY_OP_EXCEPTION_MATCH);
    vr_emit_bc_pop_jump_if(emit, true, l_exc);

    // An unwind passing through. Stack: (..., manager, value, sentinel)
    vr_emit_bc_adjust_stack_size(emit, 1);
    vr_emit_bc_rot_three(emit);
    vr_emit_bc_rot_three(emit);                    // value, sentinel, manager
    vr_emit_bc_load_method(emit, VR_QSTR___aexit__, false);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_call_method(emit, 3, 0, false);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_yield(emit, VR_EMIT_YIELD_FROM);
    vr_emit_bc_pop_top(emit);
    // Value and sentinel are on top again, now without the manager under them, so the return or
    // jump goes on from where it was interrupted.
    vr_emit_bc_end_finally(emit);                  // resumes the unwind

    // An exception. Stack: (..., manager, exc)
    vr_emit_bc_label_assign(emit, l_exc);
    // Each branch ends with END_FINALLY at a different depth. The adjustment after a label
    // restores the depth that this path really has on arrival, here the manager and the exception.
    vr_emit_bc_adjust_stack_size(emit, 1);
    vr_emit_bc_dup_top_two(emit);                  // manager, exc, manager, exc
    vr_emit_bc_rot_two(emit);                      // manager, exc, exc, manager
    vr_emit_bc_load_method(emit, VR_QSTR___aexit__, false);  // ..., exc, aexit, self
    vr_emit_bc_rot_three(emit);                    // manager, exc, self, exc, aexit
    vr_emit_bc_rot_three(emit);                    // manager, exc, aexit, self, exc
    vr_emit_bc_dup_top(emit);
    vr_emit_bc_attr(emit, VR_QSTR___class__, VR_EMIT_ATTR_LOAD);  // ..., exc, type
    vr_emit_bc_rot_two(emit);                      // ..., type, exc
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_call_method(emit, 3, 0, false);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_yield(emit, VR_EMIT_YIELD_FROM);    // manager, exc, result
    vr_emit_bc_pop_jump_if(emit, false, l_reraise);
    // A true result swallows the exception: the exception and the manager are popped, and None
    // takes their place so that END_FINALLY continues normally.
    vr_emit_bc_pop_top(emit);
    vr_emit_bc_pop_top(emit);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);  // swallowed
    vr_emit_bc_end_finally(emit);
    vr_emit_bc_jump(emit, l_end);
    vr_emit_bc_label_assign(emit, l_reraise);
    vr_emit_bc_adjust_stack_size(emit, 2);
    vr_emit_bc_rot_two(emit);
    vr_emit_bc_pop_top(emit);                      // exc
    vr_emit_bc_end_finally(emit);                  // re-raises

    // Normal exit. Stack: (..., manager, None)
    vr_emit_bc_label_assign(emit, l_none);
    // Manager and None are on the stack when control arrives from the jump above, although the
    // code just before this label left neither in the count.
    vr_emit_bc_adjust_stack_size(emit, 2);
    vr_emit_bc_rot_two(emit);
    vr_emit_bc_load_method(emit, VR_QSTR___aexit__, false);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_call_method(emit, 3, 0, false);
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_yield(emit, VR_EMIT_YIELD_FROM);
    vr_emit_bc_pop_top(emit);
    // The level is lowered once, at the end of the last branch, although the generated code has
    // several exits. It follows the order of compilation, not the paths at run time.
    compile_decrease_except_level(comp);
    vr_emit_bc_end_finally(emit);
    vr_emit_bc_label_assign(emit, l_end);
}

// "async def" is compiled as an ordinary function whose scope is then flagged. The other two forms
// need the flag on the current scope, because their awaits suspend the surrounding coroutine.
void compile_async_stmt(compiler_t *comp, pns_t *pns) {
    pns_t *pns0 = VR_PARSE_NODE_STRUCT(pns->nodes[0]);
    unsigned kind = VR_PARSE_NODE_STRUCT_KIND(pns0);
    if (kind == VR_RULE_funcdef) {
        compile_funcdef(comp, pns0);
        mark_async(pns0);
        return;
    }
    if (!(comp->scope_cur->scope_flags & VR_SCOPE_FLAG_ASYNC)) {
        compile_syntax_error(comp, (pn_t)pns0, VR_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (kind == VR_RULE_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        pn_t *nodes;
        size_t n = vr_parse_node_extract_list(&pns0->nodes[0], VR_RULE_with_stmt_list, &nodes);
        compile_async_with_stmt_helper(comp, n, nodes, pns0->nodes[1]);
    }
}

// ---------------------------------------------------------------------------
// Expressions.

void compile_namedexpr_helper(compiler_t *comp, pn_t pn_name, pn_t pn_expr) {
    // Compiles "name := value" and leaves the value on the stack as the result of the expression;
    // the store takes a duplicate.
    if (!VR_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, VR_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    vr_emit_bc_dup_top(comp->emit);
    qstr target = leaf_qstr(pn_name);
    // In a comprehension the target binds in the enclosing scope.
    if (comp->pass == VR_PASS_SCOPE && SCOPE_IS_COMP_LIKE(comp->scope_cur->kind)) {
        // Binds the name in the enclosing scope first. In a function that makes it a local there,
        // which the nonlocal declaration below can then capture, so "[y := f(x) for x in s]"
        // leaves y visible after the comprehension.
        id_info_t *id_info_parent = get_id_for_modification(comp->scope_cur->parent, target);
        if (id_info_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(comp->scope_cur, target, ID_INFO_KIND_GLOBAL_EXPLICIT, nullptr);
        } else {
            id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, target, ID_INFO_KIND_UNDECIDED, nullptr);
            // A parent without a parent is the module. The comprehension then writes a global, and
            // otherwise a variable captured from the enclosing function.
            bool is_global = comp->scope_cur->parent->parent == nullptr;
            if (!is_global && id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // An earlier read inside the comprehension left the name as an implicit global.
                // Putting it back to undecided lets the nonlocal declaration accept it.
                id_info->kind = ID_INFO_KIND_UNDECIDED;
            }
            if (is_global) {
                compile_declare_global(comp, pn_name, id_info);
            } else {
                compile_declare_nonlocal(comp, pn_name, id_info);
            }
        }
    }
    compile_store_id(comp, target);
}

void compile_namedexpr(compiler_t *comp, pns_t *pns) { compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]); }

void compile_test_if_expr(compiler_t *comp, pns_t *pns) {
    // The written order is "value if condition else other", but the condition, which is in the
    // second node, has to be evaluated first.
    pns_t *pns_test_if_else = VR_PARSE_NODE_STRUCT(pns->nodes[1]);
    emit_t *emit = comp->emit;
    unsigned l_fail = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    vr_emit_bc_jump(emit, l_end);
    vr_emit_bc_label_assign(emit, l_fail);
    // Just one of the two values is pushed at run time. The count already includes the first, so
    // it is taken back before the second is compiled.
    vr_emit_bc_adjust_stack_size(emit, -1);
    compile_node(comp, pns_test_if_else->nodes[1]);
    vr_emit_bc_label_assign(emit, l_end);
}

// Produces the value of the deciding operand rather than a boolean. "or" jumps to the end while
// keeping a true operand, "and" while keeping a false one; otherwise the operand is popped and the
// next one evaluated. The last operand is the result as it stands.
void compile_or_and_test(compiler_t *comp, pns_t *pns) {
    bool cond = VR_PARSE_NODE_STRUCT_KIND(pns) == VR_RULE_or_test;
    unsigned l_end = comp_next_label(comp);
    size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            vr_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
        }
    }
    vr_emit_bc_label_assign(comp->emit, l_end);
}

void compile_not_test_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    vr_emit_bc_unary_op(comp->emit, VR_UNARY_OP_NOT);
}

// The nodes alternate between operands and operators. A chain such as a < b < c evaluates b once
// and stops at the first false comparison, which then is the result of the whole expression.
void compile_comparison(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    size_t num_nodes = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    bool multi = num_nodes > 3;
    unsigned l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        // Keeps the middle operand for the next comparison. From a, b the copy and the rotation
        // give b, a, b; comparing leaves b and the result, and a false result jumps to l_fail with
        // b still underneath.
        if (i + 2 < num_nodes) {
            vr_emit_bc_dup_top(emit);
            vr_emit_bc_rot_three(emit);
        }
        pn_t op = pns->nodes[i];
        vr_binary_op_t bop;
        if (VR_PARSE_NODE_IS_TOKEN(op)) {
            unsigned tok = (unsigned)VR_PARSE_NODE_LEAF_ARG(op);
            if (tok == VR_TOKEN_KW_IN) {
                bop = VR_BINARY_OP_IN;
            } else {
                // The comparison tokens and operations are enumerated in the same order starting
                // at "less", so the distance carries over. "in" is handled separately because its
                // token is a keyword.
                bop = (vr_binary_op_t)((unsigned)VR_BINARY_OP_LESS + (tok - (unsigned)VR_TOKEN_OP_LESS));
            }
        } else {
            pns_t *pns_op = VR_PARSE_NODE_STRUCT(op);
            if (VR_PARSE_NODE_STRUCT_KIND(pns_op) == VR_RULE_comp_op_not_in) {
                bop = VR_BINARY_OP_NOT_IN;
            } else if (VR_PARSE_NODE_IS_NULL(pns_op->nodes[0])) {
                bop = VR_BINARY_OP_IS;
            } else {
                bop = VR_BINARY_OP_IS_NOT;
            }
        }
        vr_emit_bc_binary_op(emit, bop);
        if (i + 2 < num_nodes) {
            vr_emit_bc_jump_if_or_pop(emit, false, l_fail);
        }
    }
    if (multi) {
        unsigned l_end = comp_next_label(comp);
        vr_emit_bc_jump(emit, l_end);
        vr_emit_bc_label_assign(emit, l_fail);
        // At l_fail there are two items, the kept operand and the false result, whereas the normal
        // path ends with the result alone. The operand is brought to the top and dropped so that
        // both paths meet with one value.
        vr_emit_bc_adjust_stack_size(emit, 1);
        vr_emit_bc_rot_two(emit);
        vr_emit_bc_pop_top(emit);
        vr_emit_bc_label_assign(emit, l_end);
    }
}

// Starred items are taken apart by the assignment and call code before they get here. One that
// reaches the general dispatch stands where unpacking is not supported.
void compile_star_expr(compiler_t *comp, pns_t *pns) {
    compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("can't use starred expression here"));
}

// Long chains are stored flat, so a + b - c is one record. Applying each operator right after its
// operand gives grouping from the left. For |, ^ and & the operator follows from the kind of the
// record, which holds operands alone.
void compile_binary_op(compiler_t *comp, pns_t *pns) {
    unsigned kind = VR_PARSE_NODE_STRUCT_KIND(pns);
    size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    if (kind == VR_RULE_expr || kind == VR_RULE_xor_expr || kind == VR_RULE_and_expr) {
        vr_binary_op_t op = kind == VR_RULE_expr ? VR_BINARY_OP_OR : kind == VR_RULE_xor_expr ? VR_BINARY_OP_XOR : VR_BINARY_OP_AND;
        for (size_t i = 1; i < n; ++i) {
            compile_node(comp, pns->nodes[i]);
            vr_emit_bc_binary_op(comp->emit, op);
        }
        return;
    }
    // shift_expr, arith_expr, term: operator leaves between the operands.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        unsigned tok = (unsigned)VR_PARSE_NODE_LEAF_ARG(pns->nodes[i]);
        // Relies on the arithmetic tokens and operations having the same order from + onwards; the
        // constant distance between the two enumerations turns one into the other.
        vr_emit_bc_binary_op(comp->emit, (vr_binary_op_t)(tok - ((unsigned)VR_TOKEN_OP_PLUS - (unsigned)VR_BINARY_OP_ADD)));
    }
}

void compile_factor_2(compiler_t *comp, pns_t *pns) {
    // The operator is the first node and the operand the second, but the operand has to be on the
    // stack before the operation. Whatever is neither + nor - is compiled as ~.
    compile_node(comp, pns->nodes[1]);
    unsigned tok = (unsigned)VR_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    vr_unary_op_t op = tok == VR_TOKEN_OP_PLUS ? VR_UNARY_OP_POSITIVE : tok == VR_TOKEN_OP_MINUS ? VR_UNARY_OP_NEGATIVE : VR_UNARY_OP_INVERT;
    vr_emit_bc_unary_op(comp->emit, op);
}

void compile_power(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    vr_emit_bc_binary_op(comp->emit, VR_BINARY_OP_POWER);
}

void compile_atom_brace_helper(compiler_t *comp, pns_t *pns, bool create_map);

// Compiles a primary followed by calls, subscripts and attributes. The primary is pushed first,
// then the trailers act on the top of the stack from left to right. Two patterns, super() without
// arguments and OrderedDict with a dict display, are recognised up front and consume the trailers
// they cover.
void compile_atom_expr_normal(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    pn_t *trail;
    size_t num_trail = get_trailers(pns, &trail);
    if (num_trail == 0) {
        return;
    }
    emit_t *emit = comp->emit;
    size_t i = 0;
    auto trailer_kind = [](pn_t pn) -> unsigned {
        return VR_PARSE_NODE_IS_STRUCT(pn) ? VR_PARSE_NODE_STRUCT_KIND(VR_PARSE_NODE_STRUCT(pn)) : 0xFF;
    };
    if (comp->scope_cur->kind == SCOPE_FUNCTION && VR_PARSE_NODE_IS_ID(pns->nodes[0])
        && leaf_qstr(pns->nodes[0]) == VR_QSTR_super && trailer_kind(trail[0]) == VR_RULE_trailer_paren
        && VR_PARSE_NODE_IS_NULL(VR_PARSE_NODE_STRUCT(trail[0])->nodes[0])) {
        // super() in a method: the class cell and the first parameter.
        compile_load_id(comp, VR_QSTR___class__);
        bool found = false;
        for (size_t k = 0; k < comp->scope_cur->id_info_len; ++k) {
            id_info_t *id = &comp->scope_cur->id_info[k];
            // The first entry flagged as a parameter stands for the instance. A function without
            // parameters has none, which is an error that can be reported at compile time.
            if (id->flags & ID_FLAG_IS_PARAM) {
                compile_load_id(comp, id->qst);
                found = true;
                break;
            }
        }
        if (!found) {
            compile_syntax_error(comp, trail[0], VR_ERROR_TEXT("super() can't find self"));
            return;
        }
        // super().name(...) is combined into one method load that uses up super, the class and the
        // instance, so no super object is created. The three trailers are then done. Without a
        // following method call a real super(class, self) call is emitted and just one trailer is
        // consumed.
        if (num_trail >= 3 && trailer_kind(trail[1]) == VR_RULE_trailer_period && trailer_kind(trail[2]) == VR_RULE_trailer_paren) {
            vr_emit_bc_load_method(emit, leaf_qstr(VR_PARSE_NODE_STRUCT(trail[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, VR_PARSE_NODE_STRUCT(trail[2])->nodes[0], true, 0);
            i = 3;
        } else {
            vr_emit_bc_call_function(emit, 2, 0, false);
            i = 1;
        }
    } else if (VR_PARSE_NODE_IS_ID(pns->nodes[0]) && leaf_qstr(pns->nodes[0]) == VR_QSTR_OrderedDict
               && trailer_kind(trail[0]) == VR_RULE_trailer_paren
               && VR_PARSE_NODE_IS_STRUCT_KIND(VR_PARSE_NODE_STRUCT(trail[0])->nodes[0], VR_RULE_atom_brace)) {
        // OrderedDict({k: v, ...}): fill an empty OrderedDict in source order.
        pns_t *pns_dict = VR_PARSE_NODE_STRUCT(VR_PARSE_NODE_STRUCT(trail[0])->nodes[0]);
        pn_t inner = pns_dict->nodes[0];
        bool is_dict_display = VR_PARSE_NODE_IS_NULL(inner) || VR_PARSE_NODE_IS_STRUCT_KIND(inner, VR_RULE_dictorsetmaker_item)
            || (VR_PARSE_NODE_IS_STRUCT_KIND(inner, VR_RULE_dictorsetmaker)
                && VR_PARSE_NODE_IS_STRUCT_KIND(VR_PARSE_NODE_STRUCT(inner)->nodes[0], VR_RULE_dictorsetmaker_item)
                && VR_PARSE_NODE_IS_STRUCT_KIND(VR_PARSE_NODE_STRUCT(inner)->nodes[1], VR_RULE_dictorsetmaker_list));
        if (is_dict_display) {
            // The constructor is called without arguments, and the items are then stored into its
            // result. Passing a finished dict would go through a plain dict first, whose order
            // need not be that of the source.
            vr_emit_bc_call_function(emit, 0, 0, false);
            compile_atom_brace_helper(comp, pns_dict, false);
            i = 1;
        }
    }
    for (; i < num_trail; ++i) {
        // An attribute directly followed by a call is compiled as a method load and method call,
        // which avoids creating a bound method object. The extra step of i skips the call trailer
        // that was handled together with it.
        if (i + 1 < num_trail && trailer_kind(trail[i]) == VR_RULE_trailer_period && trailer_kind(trail[i + 1]) == VR_RULE_trailer_paren) {
            vr_emit_bc_load_method(emit, leaf_qstr(VR_PARSE_NODE_STRUCT(trail[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, VR_PARSE_NODE_STRUCT(trail[i + 1])->nodes[0], true, 0);
            i += 1;
        } else {
            compile_node(comp, trail[i]);
        }
        if (has_error(comp)) {
            return;
        }
    }
}

// The suspension needs a function or lambda to live in. The operand is evaluated completely,
// trailers included, before __await__ is called on its value.
void compile_atom_expr_await(compiler_t *comp, pns_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    compile_await_object_method(comp, VR_QSTR___await__);
}

// Parentheses mean three things: nothing inside gives the empty tuple, a comprehension gives a
// generator expression, and a list record gives a tuple. A single expression without a comma is
// just grouped and yields its own value.
void compile_atom_paren(compiler_t *comp, pns_t *pns) {
    if (VR_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        vr_emit_bc_build(comp->emit, 0, VR_EMIT_BUILD_TUPLE);
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], VR_RULE_testlist_comp)) {
        pns_t *p = VR_PARSE_NODE_STRUCT(pns->nodes[0]);
        if (is_comprehension(p)) {
            compile_comprehension(comp, p, SCOPE_GEN_EXPR);
        } else {
            c_tuple(comp, VR_PARSE_NODE_NULL, p);
        }
        return;
    }
    compile_node(comp, pns->nodes[0]);
}

void compile_atom_bracket(compiler_t *comp, pns_t *pns) {
    pn_t inner = pns->nodes[0];
    if (VR_PARSE_NODE_IS_NULL(inner)) {
        vr_emit_bc_build(comp->emit, 0, VR_EMIT_BUILD_LIST);
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(inner, VR_RULE_testlist_comp)) {
        pns_t *p = VR_PARSE_NODE_STRUCT(inner);
        // Handled by a function of its own so that the loop variable does not leak. An ordinary
        // display pushes its elements and collects them with one instruction.
        if (is_comprehension(p)) {
            compile_comprehension(comp, p, SCOPE_LIST_COMP);
            return;
        }
        size_t n = VR_PARSE_NODE_STRUCT_NUM_NODES(p);
        for (size_t i = 0; i < n; ++i) {
            compile_node(comp, p->nodes[i]);
        }
        vr_emit_bc_build(comp->emit, n, VR_EMIT_BUILD_LIST);
        return;
    }
    compile_node(comp, inner);
    vr_emit_bc_build(comp->emit, 1, VR_EMIT_BUILD_LIST);
}

// Compiles the inside of braces. With create_map false the caller has already put a mapping on the
// stack and the items are stored into that one; OrderedDict uses this and makes sure beforehand
// that the braces hold a dict display.
void compile_atom_brace_helper(compiler_t *comp, pns_t *pns, bool create_map) {
    emit_t *emit = comp->emit;
    pn_t pn = pns->nodes[0];
    if (VR_PARSE_NODE_IS_NULL(pn)) {
        if (create_map) {
            vr_emit_bc_build(emit, 0, VR_EMIT_BUILD_MAP);
        }
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_dictorsetmaker_item)) {
        if (create_map) {
            // The operand is the number of items to expect and serves as a size for the new dict,
            // which starts empty; the items are stored one at a time.
            vr_emit_bc_build(emit, 1, VR_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        vr_emit_bc_store_map(emit);
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_dictorsetmaker)) {
        pns_t *p = VR_PARSE_NODE_STRUCT(pn);
        bool first_is_item = VR_PARSE_NODE_IS_STRUCT_KIND(p->nodes[0], VR_RULE_dictorsetmaker_item);
        // The first element decides between dict and set, for comprehensions as well as displays,
        // since both are written with braces.
        if (VR_PARSE_NODE_IS_STRUCT_KIND(p->nodes[1], VR_RULE_comp_for)) {
            compile_comprehension(comp, p, first_is_item ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
            return;
        }
        pns_t *pns1 = VR_PARSE_NODE_STRUCT(p->nodes[1]);
        pn_t *nodes;
        size_t n = vr_parse_node_extract_list(&pns1->nodes[0], VR_RULE_dictorsetmaker_list2, &nodes);
        if (first_is_item) {
            if (create_map) {
                vr_emit_bc_build(emit, 1 + n, VR_EMIT_BUILD_MAP);
            }
            compile_node(comp, p->nodes[0]);
            vr_emit_bc_store_map(emit);
        } else {
            compile_node(comp, p->nodes[0]);
        }
        for (size_t i = 0; i < n; ++i) {
            bool is_key_value = VR_PARSE_NODE_IS_STRUCT_KIND(nodes[i], VR_RULE_dictorsetmaker_item);
            // Mixing "k: v" with plain values is refused. The first element has fixed the kind,
            // and the message names what was expected because of it.
            if (is_key_value != first_is_item) {
                compile_syntax_error(comp, pn, first_is_item ? VR_ERROR_TEXT("expecting key:value for dict")
                                                             : VR_ERROR_TEXT("expecting just a value for set"));
                return;
            }
            compile_node(comp, nodes[i]);
            if (first_is_item) {
                vr_emit_bc_store_map(emit);
            }
        }
        if (!first_is_item) {
            // Set elements pile up on the stack and are collected at the end, unlike dict items,
            // which are stored as they come. The 1 is the first element, which is not part of the
            // list n counts.
            vr_emit_bc_build(emit, 1 + n, VR_EMIT_BUILD_SET);
        }
        return;
    }
    // A set of one element.
    compile_node(comp, pn);
    vr_emit_bc_build(emit, 1, VR_EMIT_BUILD_SET);
}

void compile_atom_brace(compiler_t *comp, pns_t *pns) { compile_atom_brace_helper(comp, pns, true); }

void compile_trailer_paren(compiler_t *comp, pns_t *pns) { compile_trailer_paren_helper(comp, pns->nodes[0], false, 0); }

void compile_trailer_bracket(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    vr_emit_bc_subscr(comp->emit, VR_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, pns_t *pns) {
    vr_emit_bc_attr(comp->emit, leaf_qstr(pns->nodes[0]), VR_EMIT_ATTR_LOAD);
}

// Builds a slice from the parts between the colons. subscript_2 is the form with a start value,
// whose second node holds the rest; without a start None is pushed. What follows has the same
// shape in both cases. A missing step builds a slice from two values instead of three.
void compile_subscript(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    if (VR_PARSE_NODE_STRUCT_KIND(pns) == VR_RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        pns = VR_PARSE_NODE_STRUCT(pns->nodes[1]);
    } else {
        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    }
    pn_t pn = pns->nodes[0];
    if (VR_PARSE_NODE_IS_NULL(pn)) {
        // [?:]
        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        vr_emit_bc_build(emit, 2, VR_EMIT_BUILD_SLICE);
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_subscript_3c)) {
        // [?::x] or [?::]
        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        pn_t step = VR_PARSE_NODE_STRUCT(pn)->nodes[0];
        if (VR_PARSE_NODE_IS_NULL(step)) {
            vr_emit_bc_build(emit, 2, VR_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            vr_emit_bc_build(emit, 3, VR_EMIT_BUILD_SLICE);
        }
        return;
    }
    if (VR_PARSE_NODE_IS_STRUCT_KIND(pn, VR_RULE_subscript_3d)) {
        // [?:x:?]
        pns_t *p = VR_PARSE_NODE_STRUCT(pn);
        compile_node(comp, p->nodes[0]);
        pn_t step = VR_PARSE_NODE_STRUCT(p->nodes[1])->nodes[0];
        if (VR_PARSE_NODE_IS_NULL(step)) {
            vr_emit_bc_build(emit, 2, VR_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            vr_emit_bc_build(emit, 3, VR_EMIT_BUILD_SLICE);
        }
        return;
    }
    // [?:x]
    compile_node(comp, pn);
    vr_emit_bc_build(emit, 2, VR_EMIT_BUILD_SLICE);
}

void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns) {
    // The value is evaluated before its key.
    compile_node(comp, pns->nodes[1]);
    // This leaves the key on top, the order STORE_MAP takes its operands in; the keyword defaults
    // of a function are pushed the same way.
    compile_node(comp, pns->nodes[0]);
}

// Leaves the value sent into the generator, or the result of the delegated iterator, on the stack.
// Comprehensions are refused as well, because they are compiled as functions of their own and a
// yield there would suspend the wrong one.
void compile_yield_expr(compiler_t *comp, pns_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("'yield' outside function"));
        return;
    }
    emit_t *emit = comp->emit;
    if (VR_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        vr_emit_bc_yield(emit, VR_EMIT_YIELD_VALUE);
    } else if (VR_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], VR_RULE_yield_arg_from)) {
        if (comp->scope_cur->scope_flags & VR_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, VR_PARSE_NODE_STRUCT(pns->nodes[0])->nodes[0]);
        vr_emit_bc_get_iter(emit, false);
        // Delegation starts by sending None, as if next() had been called on the iterator.
        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        vr_emit_bc_yield(emit, VR_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, pns->nodes[0]);
        vr_emit_bc_yield(emit, VR_EMIT_YIELD_VALUE);
    }
}

// The node holds the object itself in place of a child node, for constants that don't fit into a
// leaf.
void compile_const_object(compiler_t *comp, pns_t *pns) { vr_emit_bc_load_const_obj(comp->emit, (vr_obj_t)pns->nodes[0]); }

void compile_pass_stmt(compiler_t *, pns_t *) {}

// Catches rules without a handler. Such nodes are normally consumed by the handler of their
// parent, so meeting one in the dispatch means that it stands in the wrong place.
void compile_invalid(compiler_t *comp, pns_t *pns) {
    compile_syntax_error(comp, (pn_t)pns, VR_ERROR_TEXT("invalid syntax"));
}

typedef void (*compile_function_t)(compiler_t *, pns_t *);

// Handlers of the rules that make nodes the compiler dispatches on.
compile_function_t compile_handler(unsigned rule) {
    // Several rules share a handler, which then looks at the kind of its node to tell them apart.
    // A new rule that produces nodes has to be added here, or it ends up as invalid syntax; if it
    // is a statement, is_statement_node needs it too.
    switch (rule) {
        case VR_RULE_file_input:
        case VR_RULE_file_input_2:
        case VR_RULE_simple_stmt_2:
        case VR_RULE_suite_block_stmts:
            return compile_generic_all_nodes;
        case VR_RULE_decorated: return compile_decorated;
        case VR_RULE_funcdef: return compile_funcdef;
        case VR_RULE_expr_stmt: return compile_expr_stmt;
        case VR_RULE_testlist_star_expr:
        case VR_RULE_subscriptlist:
        case VR_RULE_testlist:
            return compile_generic_tuple;
        case VR_RULE_del_stmt: return compile_del_stmt;
        case VR_RULE_pass_stmt: return compile_pass_stmt;
        case VR_RULE_break_stmt: return compile_break_stmt;
        case VR_RULE_continue_stmt: return compile_continue_stmt;
        case VR_RULE_return_stmt: return compile_return_stmt;
        case VR_RULE_yield_stmt: return compile_yield_stmt;
        case VR_RULE_raise_stmt: return compile_raise_stmt;
        case VR_RULE_import_name: return compile_import_name;
        case VR_RULE_import_from: return compile_import_from;
        case VR_RULE_global_stmt:
        case VR_RULE_nonlocal_stmt:
            return compile_global_nonlocal_stmt;
        case VR_RULE_assert_stmt: return compile_assert_stmt;
        case VR_RULE_async_stmt: return compile_async_stmt;
        case VR_RULE_if_stmt: return compile_if_stmt;
        case VR_RULE_while_stmt: return compile_while_stmt;
        case VR_RULE_for_stmt: return compile_for_stmt;
        case VR_RULE_try_stmt: return compile_try_stmt;
        case VR_RULE_with_stmt: return compile_with_stmt;
        case VR_RULE_namedexpr_test: return compile_namedexpr;
        case VR_RULE_test_if_expr: return compile_test_if_expr;
        case VR_RULE_lambdef:
        case VR_RULE_lambdef_nocond:
            return compile_lambdef;
        case VR_RULE_or_test:
        case VR_RULE_and_test:
            return compile_or_and_test;
        case VR_RULE_not_test_2: return compile_not_test_2;
        case VR_RULE_comparison: return compile_comparison;
        case VR_RULE_star_expr: return compile_star_expr;
        case VR_RULE_expr:
        case VR_RULE_xor_expr:
        case VR_RULE_and_expr:
        case VR_RULE_shift_expr:
        case VR_RULE_arith_expr:
        case VR_RULE_term:
            return compile_binary_op;
        case VR_RULE_factor_2: return compile_factor_2;
        case VR_RULE_power: return compile_power;
        case VR_RULE_atom_expr_await: return compile_atom_expr_await;
        case VR_RULE_atom_expr_normal: return compile_atom_expr_normal;
        case VR_RULE_atom_paren: return compile_atom_paren;
        case VR_RULE_atom_bracket: return compile_atom_bracket;
        case VR_RULE_atom_brace: return compile_atom_brace;
        case VR_RULE_trailer_paren: return compile_trailer_paren;
        case VR_RULE_trailer_bracket: return compile_trailer_bracket;
        case VR_RULE_trailer_period: return compile_trailer_period;
        case VR_RULE_subscript_2:
        case VR_RULE_subscript_3:
            return compile_subscript;
        case VR_RULE_dictorsetmaker_item: return compile_dictorsetmaker_item;
        case VR_RULE_classdef: return compile_classdef;
        case VR_RULE_yield_expr: return compile_yield_expr;
        case VR_RULE_const_object: return compile_const_object;
        default:
            return compile_invalid;
    }
}

void compile_node(compiler_t *comp, pn_t pn) {
    // Deeply nested source must fail with an exception, not overflow the C stack.
    vr_stack_check();
    emit_t *emit = comp->emit;
    // Optional parts of a rule are null nodes. Compiling them as nothing lets callers pass an
    // absent else part or an empty body without a test.
    if (VR_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    if (VR_PARSE_NODE_IS_SMALL_INT(pn)) {
        vr_emit_bc_load_const_small_int(emit, VR_PARSE_NODE_LEAF_SMALL_INT(pn));
        return;
    }
    if (VR_PARSE_NODE_IS_LEAF(pn)) {
        uintptr_t arg = VR_PARSE_NODE_LEAF_ARG(pn);
        switch (VR_PARSE_NODE_LEAF_KIND(pn)) {
            case VR_PARSE_NODE_ID:
                compile_load_id(comp, (qstr)arg);
                break;
            case VR_PARSE_NODE_STRING:
                vr_emit_bc_load_const_str(emit, (qstr)arg);
                break;
            case VR_PARSE_NODE_TOKEN:
                switch (arg) {
                    case VR_TOKEN_KW_NONE:
                        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
                        break;
                    case VR_TOKEN_KW_TRUE:
                        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_TRUE);
                        break;
                    case VR_TOKEN_KW_FALSE:
                        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_FALSE);
                        break;
                    case VR_TOKEN_ELLIPSIS:
                        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_ELLIPSIS);
                        break;
                    case VR_TOKEN_KW___DEBUG__:
                        // __debug__ is decided at compile time by the same setting that removes
                        // assert statements, so the two agree within a compiled unit.
                        vr_emit_bc_load_const_tok(emit, VR_STATE_VM(vr_optimise_value) == 0 ? VR_EMIT_CONST_TRUE : VR_EMIT_CONST_FALSE);
                        break;
                    case VR_TOKEN_NEWLINE:
                        break;
                    default:
                        compile_syntax_error(comp, pn, VR_ERROR_TEXT("invalid syntax"));
                        break;
                }
                break;
            default:
                compile_syntax_error(comp, pn, VR_ERROR_TEXT("invalid syntax"));
                break;
        }
        return;
    }
    pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
    // The line is set before the handler emits anything, so the instructions of the node are
    // attributed to it.
    vr_emit_bc_set_source_line(emit, pns->source_line);
    compile_handler(VR_PARSE_NODE_STRUCT_KIND(pns))(comp, pns);
    // The recursion returns through the enclosing nodes from the inside out, so the first struct
    // node to get here fills in the line for an error that was reported on a leaf.
    if (has_error(comp)) {
        compile_error_set_line(comp, pn);
    }
}

// ---------------------------------------------------------------------------
// Scopes.

void compile_scope_param(compiler_t *comp, pn_t pn, unsigned pn_name, unsigned pn_star, unsigned pn_dbl_star) {
    // Enters one parameter into the scope during pass 1, updates the counts and flags of the
    // signature, and checks the order of special parameters. The three rule numbers let functions
    // and lambdas, whose parameter lists use different node kinds, share the code.
    scope_t *scope = comp->scope_cur;
    if (scope->scope_flags & VR_SCOPE_FLAG_VARKEYWORDS) {
        // Nothing may follow **kwargs.
        compile_syntax_error(comp, pn, VR_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr param_name = VR_QSTRnull;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    auto count_param = [&]() {
        // After a star, be it "*args" or a bare "*", parameters are keyword-only. For "def f(a, *,
        // b, c)" this gives one positional and two keyword-only parameters.
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    };
    if (VR_PARSE_NODE_IS_ID(pn)) {
        param_name = leaf_qstr(pn);
        count_param();
    } else if (VR_PARSE_NODE_IS_STRUCT(pn)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(pn);
        unsigned kind = VR_PARSE_NODE_STRUCT_KIND(pns);
        if (kind == pn_name) {
            param_name = leaf_qstr(pns->nodes[0]);
            count_param();
        } else if (kind == pn_star) {
            if (comp->have_star) {
                compile_syntax_error(comp, pn, VR_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            pn_t p0 = pns->nodes[0];
            // A bare star has neither form of name. It then just switches to keyword-only
            // parameters: no table entry is made and the varargs flag stays clear.
            if (VR_PARSE_NODE_IS_ID(p0)) {
                scope->scope_flags |= VR_SCOPE_FLAG_VARARGS;
                param_name = leaf_qstr(p0);
            } else if (VR_PARSE_NODE_IS_STRUCT_KIND(p0, VR_RULE_tfpdef)) {
                scope->scope_flags |= VR_SCOPE_FLAG_VARARGS;
                param_name = leaf_qstr(VR_PARSE_NODE_STRUCT(p0)->nodes[0]);
            }
        } else if (kind == pn_dbl_star) {
            param_name = leaf_qstr(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= VR_SCOPE_FLAG_VARKEYWORDS;
        } else {
            compile_syntax_error(comp, pn, VR_ERROR_TEXT("invalid syntax"));
            return;
        }
    }
    if (param_name != VR_QSTRnull) {
        bool added;
        id_info_t *id_info = scope_find_or_add_id(scope, param_name, ID_INFO_KIND_UNDECIDED, &added);
        // Parameters are the first names entered into a function's scope, so a name that is
        // already there must have come from an earlier parameter.
        if (!added) {
            compile_syntax_error(comp, pn, VR_ERROR_TEXT("argument name reused"));
            return;
        }
        // Parameters start as locals. One that an inner function captures becomes a cell later,
        // but it keeps the parameter flag, on which the slot numbering depends.
        id_info->kind = ID_INFO_KIND_LOCAL;
        id_info->flags = param_flag;
    }
}

void compile_scope_params(compiler_t *comp, pn_t pn_params, unsigned list_kind, unsigned pn_name, unsigned pn_star, unsigned pn_dbl_star) {
    // Shares the flag with compile_funcdef_lambdef, which uses it while compiling defaults in the
    // enclosing scope. Here it describes the signature of the scope being compiled and has to
    // start cleared.
    comp->have_star = false;
    pn_t *nodes;
    size_t n = vr_parse_node_extract_list(&pn_params, list_kind, &nodes);
    for (size_t i = 0; i < n && !has_error(comp); ++i) {
        compile_scope_param(comp, nodes[i], pn_name, pn_star, pn_dbl_star);
    }
    // A parameter leaf has no line of its own: report the definition's.
    if (has_error(comp)) {
        compile_error_set_line(comp, comp->scope_cur->pn);
    }
}

// Whether a module's root node is a statement (file and REPL input) rather than
// an expression (eval input).
bool is_statement_node(pn_t pn) {
    // Empty input and a lone newline count as statements, so the module returns None for them. A
    // name or literal as the root is an expression whose value is returned. The list has to cover
    // the statement rules that can be a root, or their stack use would be wrong.
    if (VR_PARSE_NODE_IS_NULL(pn) || VR_PARSE_NODE_IS_TOKEN_KIND(pn, VR_TOKEN_NEWLINE)) {
        return true;
    }
    if (!VR_PARSE_NODE_IS_STRUCT(pn)) {
        return false;
    }
    switch (VR_PARSE_NODE_STRUCT_KIND(VR_PARSE_NODE_STRUCT(pn))) {
        case VR_RULE_file_input: case VR_RULE_file_input_2: case VR_RULE_decorated: case VR_RULE_funcdef:
        case VR_RULE_simple_stmt_2: case VR_RULE_expr_stmt: case VR_RULE_del_stmt: case VR_RULE_pass_stmt:
        case VR_RULE_break_stmt: case VR_RULE_continue_stmt: case VR_RULE_return_stmt: case VR_RULE_yield_stmt:
        case VR_RULE_raise_stmt: case VR_RULE_import_name: case VR_RULE_import_from: case VR_RULE_global_stmt:
        case VR_RULE_nonlocal_stmt: case VR_RULE_assert_stmt: case VR_RULE_async_stmt: case VR_RULE_if_stmt:
        case VR_RULE_while_stmt: case VR_RULE_for_stmt: case VR_RULE_try_stmt: case VR_RULE_with_stmt:
        case VR_RULE_suite_block_stmts: case VR_RULE_classdef:
            return true;
        default:
            return false;
    }
}

// Runs one pass over a scope; false when the emit pass must run again.
bool compile_scope(compiler_t *comp, scope_t *scope, vr_pass_t pass) {
    // The body of a scope is compiled the same way in each pass; only the effect of the emitter
    // calls differs. The state reset here must not carry over from another scope or pass, or
    // labels and unwind counts would differ between passes.
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    emit_t *emit = comp->emit;
    vr_emit_bc_start_pass(emit, pass, scope);
    if (pass == VR_PASS_SCOPE) {
        // The deepest level is measured from zero in pass 1. Later passes keep the maximum and can
        // only confirm it.
        scope->exc_stack_size = 0;
    }

    if (scope->kind == SCOPE_MODULE) {
        // Eval input returns the value of its expression. Statements leave nothing on the stack,
        // so None is pushed for the module to return.
        if (VR_PARSE_NODE_IS_STRUCT_KIND(scope->pn, VR_RULE_eval_input)) {
            compile_node(comp, VR_PARSE_NODE_STRUCT(scope->pn)->nodes[0]);
        } else if (!is_statement_node(scope->pn)) {
            // Eval input whose closing NEWLINE was absent: the parser passed the
            // expression itself up as the root.
            compile_node(comp, scope->pn);
        } else {
            compile_node(comp, scope->pn);
            vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        }
        vr_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_FUNCTION) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(scope->pn);
        if (pass == VR_PASS_SCOPE) {
            compile_scope_params(comp, pns->nodes[1], VR_RULE_typedargslist, VR_RULE_typedargslist_name,
                VR_RULE_typedargslist_star, VR_RULE_typedargslist_dbl_star);
        }
        // Falling off the end of a function returns None. These two instructions are emitted even
        // if the body ends with its own return.
        compile_node(comp, pns->nodes[3]);
        vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        vr_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_LAMBDA) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(scope->pn);
        vr_emit_bc_set_source_line(emit, pns->source_line);
        if (pass == VR_PASS_SCOPE) {
            compile_scope_params(comp, pns->nodes[0], VR_RULE_varargslist, VR_RULE_varargslist_name,
                VR_RULE_varargslist_star, VR_RULE_varargslist_dbl_star);
        }
        compile_node(comp, pns->nodes[1]);
        // A lambda that contains a yield is a generator; the value of its expression is dropped
        // and it finishes with None.
        if (scope->scope_flags & VR_SCOPE_FLAG_GENERATOR) {
            vr_emit_bc_pop_top(emit);
            vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        }
        vr_emit_bc_return_value(emit);
    } else if (SCOPE_IS_COMP_LIKE(scope->kind)) {
        pns_t *pns = VR_PARSE_NODE_STRUCT(scope->pn);
        pns_t *pns_comp_for = VR_PARSE_NODE_STRUCT(pns->nodes[1]);
        // The iterable arrives as the one parameter, named by the empty string
        // so that it cannot clash with a user's name.
        qstr qstr_arg = VR_QSTR_;
        if (pass == VR_PASS_SCOPE) {
            id_info_t *id_info = scope_find_or_add_id(scope, qstr_arg, ID_INFO_KIND_LOCAL, nullptr);
            id_info->kind = ID_INFO_KIND_LOCAL;
            id_info->flags = ID_FLAG_IS_PARAM;
            scope->num_pos_args = 1;
        }
        vr_emit_bc_set_source_line(emit, pns->source_line);
        // The collection is created before the iterator, so it lies under the iterator slots,
        // where STORE_COMP looks for it. When the loop is done it is the one thing left and gets
        // returned.
        if (scope->kind == SCOPE_LIST_COMP) {
            vr_emit_bc_build(emit, 0, VR_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            vr_emit_bc_build(emit, 0, VR_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            vr_emit_bc_build(emit, 0, VR_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The four iterator slots with the heap iterator in the second.
            vr_emit_bc_load_null(emit);
            // The argument is a finished iterator made by compile_comprehension. Laying out four
            // slots by hand gives FOR_ITER the same picture that GET_ITER_STACK produces for the
            // other comprehensions.
            compile_load_id(comp, qstr_arg);
            vr_emit_bc_load_null(emit);
            vr_emit_bc_load_null(emit);
        } else {
            compile_load_id(comp, qstr_arg);
            vr_emit_bc_get_iter(emit, true);
        }
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        // A generator has no collection on the stack, so a return value has to be supplied.
        if (scope->kind == SCOPE_GEN_EXPR) {
            vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        }
        vr_emit_bc_return_value(emit);
    } else {
        // Class body. Its preamble belongs to the class statement's line.
        pns_t *pns = VR_PARSE_NODE_STRUCT(scope->pn);
        vr_emit_bc_set_source_line(emit, pns->source_line);
        if (pass == VR_PASS_SCOPE) {
            // __class__ is entered as a local of the class, so that methods using super() or
            // __class__ find a binding to capture. It becomes a cell if one of them does.
            id_info_t *id_info = scope_find_or_add_id(scope, VR_QSTR___class__, ID_INFO_KIND_LOCAL, nullptr);
            id_info->kind = ID_INFO_KIND_LOCAL;
        }
        // The class namespace starts with __module__, taken from the __name__ visible here, and
        // with __qualname__, which is the simple name of the class. Both are stored before the
        // body, so the body can overwrite them.
        compile_load_id(comp, VR_QSTR___name__);
        compile_store_id(comp, VR_QSTR___module__);
        vr_emit_bc_load_const_str(emit, scope->simple_name);
        compile_store_id(comp, VR_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);
        id_info_t *id = scope_find(scope, VR_QSTR___class__);
        if (id == nullptr || id->kind == ID_INFO_KIND_LOCAL) {
            vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
        } else {
            // A method used super() or __class__: return the cell itself.
            vr_emit_bc_load_local(emit, VR_QSTR___class__, id->local_num, VR_EMIT_IDOP_LOCAL_FAST);
        }
        vr_emit_bc_return_value(emit);
    }
    if (has_error(comp)) {
        return true;
    }
    // The emitter reports whether the pass is complete. Only the loop around the emit pass looks
    // at this; after an error the function returns true so that the loop has nothing to repeat.
    return vr_emit_bc_end_pass(emit);
}

// Scope analysis after pass 1: moves *args after the other parameters, makes
// implicit names global in functions, and numbers locals, cells and free
// variables (free variables first: they arrive as the first arguments).
void scope_compute_things(compiler_t *comp, scope_t *scope) {
    if (scope->scope_flags & VR_SCOPE_FLAG_VARARGS) {
        id_info_t *id_param = nullptr;
        // Searches from the end. For (a, *args, b, **kw) the last plain parameter is b; swapping
        // it with args gives a, b, args, kw, so the ordinary parameters come first. With several
        // keyword-only parameters the last of them moves into the place of args.
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (id_param != nullptr) {
                    id_info_t temp = *id_param;
                    *id_param = *id;
                    *id = temp;
                }
                break;
            }
            if (id_param == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                id_param = id;
            }
        }
    }
    size_t num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        // The class scope has no slot for a plain __class__ local. It is numbered below if a
        // method turned it into a cell.
        if (scope->kind == SCOPE_CLASS && id->qst == VR_QSTR___class__) {
            continue;
        }
        // A function has no namespace dict of its own to search, so what is still an implicit
        // global after pass 1 is looked up with the GLOBAL instructions.
        if (SCOPE_IS_FUNC_LIKE(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // Parameters are numbered here even if they have become cells, because arguments arrive in
        // consecutive slots in the order of the table.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        // Cells that are not parameters come after the locals, since no argument is placed in
        // them.
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)num_locals++;
        }
    }
    size_t num_free = 0;
    if (scope->parent != nullptr) {
        scope_t *parent = scope->parent;
        // The order follows the parent's table, the same order in which close_over_variables_etc
        // pushes the cells. A free variable is found whether the parent owns the cell or merely
        // passes it on from further out.
        for (size_t i = 0; i < parent->id_info_len; ++i) {
            id_info_t *id = &parent->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < scope->id_info_len; ++j) {
                    id_info_t *id2 = &scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id->qst == id2->qst) {
                        id2->local_num = (uint16_t)num_free++;
                    }
                }
            }
        }
        if (num_free > 0) {
            for (size_t i = 0; i < scope->id_info_len; ++i) {
                id_info_t *id = &scope->id_info[i];
                // Makes room at the bottom. With one free variable and parameters a and b, the
                // free variable has slot 0, and a and b move from 0 and 1 to 1 and 2.
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num = (uint16_t)(id->local_num + num_free);
                }
            }
        }
    }
    // Slot numbers travel as 16-bit fields and cells as single bytes: a scope
    // that does not fit is refused rather than compiled into wrong slots.
    if (num_locals + num_free > 0xFFF0 || (size_t)scope->num_pos_args + num_free > 0xFFF0) {
        compile_syntax_error(comp, scope->pn, VR_ERROR_TEXT("too many local variables"));
        return;
    }
    // The captured cells are passed as leading arguments when a closure is called, so they count
    // as positional arguments from here on.
    scope->num_pos_args = (uint16_t)(scope->num_pos_args + num_free);
    scope->num_locals = (uint16_t)(num_locals + num_free);
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && id->local_num > 255) {
            compile_syntax_error(comp, scope->pn, VR_ERROR_TEXT("too many local variables for closure"));
            return;
        }
    }
}

// Releases the scopes and the emitter. It clears both pointers, so calling it a second time does
// nothing; this happens when compile_all has cleaned up and raises into the handler of
// vr_compile_to_raw_code.
void free_compiler(compiler_t *comp) {
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
    if (comp->emit != nullptr) {
        emit_bc_free(comp->emit);
        comp->emit = nullptr;
    }
}

// Drives the whole compilation: pass 1 with the capture analysis, slot assignment, the three
// emitter passes, and finally the constant tables. It either returns the module's raw code or
// raises. The context is filled in just before the successful return.
vr_raw_code_t *compile_all(compiler_t *comp, vr_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
    vr_module_context_t *context, size_t *n_qstr, size_t *n_obj) {
    comp->is_repl = is_repl;
    comp->source_file = source_file;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    vr_emit_common_init(&comp->emit_common, source_file);
    comp->emit = emit_bc_new(&comp->emit_common);

    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, VR_EMIT_OPT_BYTECODE);

    // Pass 1 over every scope, including the ones it discovers.
    size_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && !has_error(comp); s = s->next) {
        compile_scope(comp, s, VR_PASS_SCOPE);
        // Names that were read but not bound are checked against the enclosing functions. Parents
        // stand earlier in the list, so their assignments are complete by now. A match makes the
        // name free here and a cell in the function that owns it.
        for (size_t i = 0; i < s->id_info_len; ++i) {
            id_info_t *id = &s->id_info[i];
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, id);
            }
        }
        // next_label is the number of labels the scope used. The largest value sizes the emitter's
        // label table for the later passes, which must not ask for more labels than pass 1 did.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    for (scope_t *s = comp->scope_head; s != nullptr && !has_error(comp); s = s->next) {
        // Runs over the list after the captures of the last scope are settled, since an inner
        // function can still turn a variable of an outer one into a cell. Parents are done before
        // children.
        scope_compute_things(comp, s);
    }
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);
    for (scope_t *s = comp->scope_head; s != nullptr && !has_error(comp); s = s->next) {
        compile_scope(comp, s, VR_PASS_STACK_SIZE);
        if (!has_error(comp)) {
            compile_scope(comp, s, VR_PASS_CODE_SIZE);
        }
        // An emit pass can change sizes that its own jumps depended on. It is repeated until the
        // emitter reports that the result is final.
        while (!has_error(comp) && !compile_scope(comp, s, VR_PASS_EMIT)) {
        }
    }

    if (has_error(comp)) {
        if (comp->scope_cur != nullptr) {
            // If no node supplied a line, the line of the scope being compiled is the best that is
            // left for the traceback.
            compile_error_set_line(comp, comp->scope_cur->pn);
        }
        qstr block = comp->scope_cur != nullptr ? comp->scope_cur->simple_name : VR_QSTR__lt_module_gt_;
        vr_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line, block);
        // The exception is taken out of the compiler state before that is released, and then
        // raised to the handler in vr_compile_to_raw_code.
        vr_obj_t exc = comp->compile_error;
        free_compiler(comp);
        nlr_jump(VR_OBJ_TO_PTR(exc));
    }

    // The module's string and constant tables.
    vr_map_t *qm = &comp->emit_common.qstr_map;
    size_t nq = qm->used;
    // At least one entry is allocated, so a module without names does not ask for zero bytes. The
    // table refers to strings by 16-bit numbers, which explains the range check in the loop.
    uint16_t *qstr_table = (uint16_t *)m_malloc_without_collect(sizeof(uint16_t) * (nq ? nq : 1));
    for (size_t i = 0; i < qm->alloc; ++i) {
        if (VR_MAP_SLOT_IS_FILLED(qm, i)) {
            qstr q = VR_OBJ_QSTR_VALUE(qm->table[i].key);
            if (q > 0xFFFF) {
                free_compiler(comp);
                vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("too many interned strings"));
            }
            // The map goes from string to index; the table is its inverse. The index stored with
            // each string was already used as an operand in the bytecode, so it decides the
            // position, not the order of the map.
            qstr_table[VR_OBJ_SMALL_INT_VALUE(qm->table[i].value)] = (uint16_t)q;
        }
    }
    context->constants.qstr_table = qstr_table;
    // The list of constants is handed over by pointer and not copied, so the context uses the very
    // array the emitter filled.
    context->constants.obj_table = comp->emit_common.const_obj_list;
    if (n_qstr) {
        *n_qstr = nq;
    }
    if (n_obj) {
        *n_obj = comp->emit_common.const_obj_len;
    }
    vr_map_deinit(qm);
    // Has to be read before free_compiler, because the pointer is stored in the module scope that
    // is released there.
    vr_raw_code_t *rc = module_scope->raw_code;
    free_compiler(comp);
    return rc;
}

}  // namespace

// Compiles a parse tree and consumes it: the tree is cleared on success and on failure, so the
// caller must not use it afterwards. The counts are optional outputs for callers that need the
// sizes of the tables.
vr_raw_code_t *vr_compile_to_raw_code(vr_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
    vr_module_context_t *context, size_t *n_qstr, size_t *n_obj) {
    compiler_t comp;
    // Clearing the state before anything can raise lets the cleanup below work at whatever point
    // the compilation stopped: a null scope list and a null emitter are skipped.
    memset(&comp, 0, sizeof(comp));
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_raw_code_t *rc = compile_all(&comp, parse_tree, source_file, is_repl, context, n_qstr, n_obj);
        // The handler has to be removed before the normal return, as it lives in this stack frame.
        nlr_pop();
        vr_parse_tree_clear(parse_tree);
        return rc;
    }
    // Out of memory, too deep, or a compile error: release what the
    // compilation holds and pass the exception on.
    free_compiler(&comp);
    vr_parse_tree_clear(parse_tree);
    nlr_jump(nlr.ret_val);
}

// Compiles a module and wraps it as a callable function object. The tables and the code hang on a
// fresh context, which has to outlive the call because the bytecode refers to them by index.
vr_obj_t vr_compile(vr_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    vr_module_context_t *context = m_new_obj(vr_module_context_t);
    memset(context, 0, sizeof(*context));
    context->module.base.type = &vr_type_module;
    // The code runs against the globals that are current at compile time. No counts are requested
    // because they are not needed for direct execution.
    context->module.globals = vr_globals_get();
    vr_raw_code_t *rc = vr_compile_to_raw_code(parse_tree, source_file, is_repl, context, nullptr, nullptr);
    return vr_make_function_from_proto_fun(rc, context, nullptr);
}
