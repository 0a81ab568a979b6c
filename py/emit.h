// The bytecode emitter: one function per instruction kind, driven by the
// compiler over passes 2 (stack size), 3 (code size) and 4 (emit) of each scope.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/scope.h"

enum vr_pass_t : uint8_t {
    VR_PASS_SCOPE = 1,       // identifiers only, nothing written
    VR_PASS_STACK_SIZE = 2,  // every jump counted as 3 bytes
    VR_PASS_CODE_SIZE = 3,   // jumps sized from the previous pass's labels
    VR_PASS_EMIT = 4,        // writes fun_data; repeated while the code shrinks
};

// Break labels of a for loop carry this bit: its iterator slots go on break.
constexpr unsigned VR_EMIT_BREAK_FROM_FOR = 0x8000;

enum : unsigned { VR_EMIT_IDOP_LOCAL_FAST, VR_EMIT_IDOP_LOCAL_DEREF };
enum : unsigned { VR_EMIT_IDOP_GLOBAL_NAME, VR_EMIT_IDOP_GLOBAL_GLOBAL };
enum : unsigned { VR_EMIT_SUBSCR_LOAD, VR_EMIT_SUBSCR_STORE, VR_EMIT_SUBSCR_DELETE };
enum : unsigned { VR_EMIT_ATTR_LOAD, VR_EMIT_ATTR_STORE, VR_EMIT_ATTR_DELETE };
enum : unsigned { VR_EMIT_BUILD_TUPLE, VR_EMIT_BUILD_LIST, VR_EMIT_BUILD_MAP, VR_EMIT_BUILD_SET, VR_EMIT_BUILD_SLICE };
enum : unsigned { VR_EMIT_SETUP_BLOCK_WITH, VR_EMIT_SETUP_BLOCK_EXCEPT, VR_EMIT_SETUP_BLOCK_FINALLY };
enum : unsigned { VR_EMIT_YIELD_VALUE, VR_EMIT_YIELD_FROM };
enum : unsigned { VR_EMIT_CONST_FALSE, VR_EMIT_CONST_NONE, VR_EMIT_CONST_TRUE, VR_EMIT_CONST_ELLIPSIS };

// State shared by all scopes of one compilation.
struct vr_emit_common_t {
    vr_pass_t pass;
    size_t ct_cur_child;           // children made so far by the current scope
    vr_raw_code_t **children;      // the current scope's child raw codes
    vr_map_t qstr_map;             // qstr -> index in the module's string table
    size_t const_obj_len;
    size_t const_obj_alloc;
    vr_obj_t *const_obj_list;      // each distinct constant once
};

void vr_emit_common_init(vr_emit_common_t *ec, qstr source_file);
// Index of qst in the module's string table, given on first use.
size_t vr_emit_common_use_qstr(vr_emit_common_t *ec, qstr qst);
// Index of a constant; a strictly equal constant reuses its index.
size_t vr_emit_common_use_const_obj(vr_emit_common_t *ec, vr_obj_t obj);

struct emit_t {
    vr_pass_t pass;
    bool suppress;        // after an unconditional jump, return or raise until the next label
    int stack_size;       // current depth
    vr_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;  // this pass's label offsets (raw data)
    size_t *label_prev;     // the previous pass's, for forward jumps
    // End offset of every jump in the previous pass, by order of emission: the
    // distance from there to the target bounds this pass's distance.
    size_t *jump_prev_end;
    size_t jump_alloc;
    size_t jump_index;
    bool labels_moved;    // an emit pass put some label elsewhere than the pass before
    bool grew;            // an emit pass needed more room than measured
    unsigned emit_repeats;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    byte *code_base;
    bool overflow;        // a jump did not fit in its field
    size_t n_info;
    size_t n_cell;
    uint8_t opt_level;    // no line table from level 3
    size_t code_info_start;  // offset where the name index starts
};

emit_t *emit_bc_new(vr_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void vr_emit_bc_start_pass(emit_t *emit, vr_pass_t pass, scope_t *scope);
// False when the emit pass must run again (the code shrank).
[[nodiscard]] bool vr_emit_bc_end_pass(emit_t *emit);
void vr_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void vr_emit_bc_set_source_line(emit_t *emit, size_t line);
void vr_emit_bc_label_assign(emit_t *emit, unsigned l);

void vr_emit_bc_import(emit_t *emit, qstr qst, int kind);  // 0 name, 1 from, 2 star
enum : int { VR_EMIT_IMPORT_NAME, VR_EMIT_IMPORT_FROM, VR_EMIT_IMPORT_STAR };
void vr_emit_bc_load_const_tok(emit_t *emit, unsigned which);
void vr_emit_bc_load_const_small_int(emit_t *emit, vr_int_t arg);
void vr_emit_bc_load_const_str(emit_t *emit, qstr qst);
void vr_emit_bc_load_const_obj(emit_t *emit, vr_obj_t obj);
void vr_emit_bc_load_null(emit_t *emit);
void vr_emit_bc_load_local(emit_t *emit, qstr qst, unsigned local_num, unsigned kind);
void vr_emit_bc_load_global(emit_t *emit, qstr qst, unsigned kind);
void vr_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void vr_emit_bc_load_build_class(emit_t *emit);
void vr_emit_bc_subscr(emit_t *emit, unsigned kind);
void vr_emit_bc_attr(emit_t *emit, qstr qst, unsigned kind);
void vr_emit_bc_store_local(emit_t *emit, qstr qst, unsigned local_num, unsigned kind);
void vr_emit_bc_store_global(emit_t *emit, qstr qst, unsigned kind);
void vr_emit_bc_delete_local(emit_t *emit, qstr qst, unsigned local_num, unsigned kind);
void vr_emit_bc_delete_global(emit_t *emit, qstr qst, unsigned kind);
void vr_emit_bc_dup_top(emit_t *emit);
void vr_emit_bc_dup_top_two(emit_t *emit);
void vr_emit_bc_pop_top(emit_t *emit);
void vr_emit_bc_rot_two(emit_t *emit);
void vr_emit_bc_rot_three(emit_t *emit);
void vr_emit_bc_jump(emit_t *emit, unsigned label);
void vr_emit_bc_pop_jump_if(emit_t *emit, bool cond, unsigned label);
void vr_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, unsigned label);
// label may carry VR_EMIT_BREAK_FROM_FOR.
void vr_emit_bc_unwind_jump(emit_t *emit, unsigned label, unsigned except_depth);
void vr_emit_bc_setup_block(emit_t *emit, unsigned label, unsigned kind);
void vr_emit_bc_with_cleanup(emit_t *emit, unsigned label);
void vr_emit_bc_end_finally(emit_t *emit);
void vr_emit_bc_get_iter(emit_t *emit, bool use_stack);
void vr_emit_bc_for_iter(emit_t *emit, unsigned label);
void vr_emit_bc_for_iter_end(emit_t *emit);
void vr_emit_bc_pop_except_jump(emit_t *emit, unsigned label);
void vr_emit_bc_unary_op(emit_t *emit, vr_unary_op_t op);
void vr_emit_bc_binary_op(emit_t *emit, vr_binary_op_t op);
void vr_emit_bc_build(emit_t *emit, size_t n_args, unsigned kind);
void vr_emit_bc_store_map(emit_t *emit);
void vr_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void vr_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void vr_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void vr_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void vr_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults, size_t n_kw_defaults);
void vr_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, bool star_flags);
void vr_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, bool star_flags);
void vr_emit_bc_return_value(emit_t *emit);
void vr_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void vr_emit_bc_yield(emit_t *emit, unsigned kind);
void vr_emit_bc_start_except_handler(emit_t *emit);
void vr_emit_bc_end_except_handler(emit_t *emit);
