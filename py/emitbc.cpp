// The bytecode emitter. Each scope is run through three passes: the stack-size
// pass counts every jump as 3 bytes, the code-size pass picks short or long
// jumps from the label offsets found so far, and the emit pass writes the
// function data, repeating while any label or size still moves.
#include "py/emit.h"

#include "py/runtime.h"

namespace {

// Passes before the emit pass write here and only count the bytes.
byte dummy_data[8];

// Marks a label without an offset yet, and a jump whose end was not recorded in the previous pass.
// The largest size_t can't be a real offset, and no real offset compares above it.
constexpr size_t LABEL_UNKNOWN = (size_t)-1;
// Jumps only ever shrink between emit passes, so labels only move down and the
// layout settles; each further pass is needed only when a shrunk jump lets one
// around it shrink too. Far more passes than that is a fault.
constexpr unsigned MAX_EMIT_REPEATS = 256;

// Reserves n bytes of prelude and returns where to write them. When an emit pass runs out of room
// it still advances the offset, so the pass ends with the true size and vr_emit_bc_end_pass can
// make room for the next one. Callers write through the result in every pass without testing it.
byte *write_code_info(emit_t *emit, size_t n) {
    if (emit->pass < VR_PASS_EMIT || emit->code_info_offset + n > emit->code_info_size) {
        if (emit->pass == VR_PASS_EMIT) {
            emit->grew = true;
        }
        emit->code_info_offset += n;
        return dummy_data;
    }
    byte *c = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += n;
    return c;
}

// Works as write_code_info does, for the instruction bytes. These follow the code info in the same
// block, so code_info_size must already be fixed when an emit pass starts: every instruction
// address is computed from it.
byte *write_bytecode(emit_t *emit, size_t n) {
    if (emit->pass < VR_PASS_EMIT || emit->bytecode_offset + n > emit->bytecode_size) {
        if (emit->pass == VR_PASS_EMIT) {
            emit->grew = true;
        }
        emit->bytecode_offset += n;
        return dummy_data;
    }
    byte *c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += n;
    return c;
}

// These two give the writers the callback form that vr_encode_uint expects, with the emitter
// passed through as env.
byte *code_info_alloc(void *env, size_t n) { return write_code_info((emit_t *)env, n); }
byte *bytecode_alloc(void *env, size_t n) { return write_bytecode((emit_t *)env, n); }

void write_code_info_uint(emit_t *emit, vr_uint_t val) { vr_encode_uint(emit, code_info_alloc, val); }

// Stores the index in the module's string table rather than the qstr itself. An index stays the
// same once given, so its encoded length doesn't vary from one pass to the next.
void write_code_info_qstr(emit_t *emit, qstr qst) {
    write_code_info_uint(emit, (vr_uint_t)vr_emit_common_use_qstr(emit->emit_common, qst));
}

// Line-table entries: 0LLBBBBB, or 1LLLBBBB LLLLLLLL for bigger line steps.
void write_code_info_bytes_lines(emit_t *emit, size_t bytes_to_skip, size_t lines_to_skip) {
    // Each round writes one entry until both distances are used up. Skipping 40 bytes and 2 lines
    // gives 0x1F (31 bytes, no lines), then 0x49 (9 bytes, 2 lines).
    while (bytes_to_skip > 0 || lines_to_skip > 0) {
        size_t b;
        size_t l;
        // A long byte skip uses one-byte entries first, as they carry up to 31 bytes against 15 in
        // the two-byte form. Line steps of 4 to 6 also stay here: two one-byte entries cost no
        // more than one long entry.
        if (lines_to_skip <= 6 || bytes_to_skip > 0xF) {
            b = bytes_to_skip < 0x1F ? bytes_to_skip : 0x1F;
            // Lines may only advance in the entry that completes the byte skip.
            if (b < bytes_to_skip) {
                l = 0;
            } else {
                l = lines_to_skip < 3 ? lines_to_skip : 3;
            }
            *write_code_info(emit, 1) = (byte)(b | (l << 5));
        } else {
            // The line step has 11 bits: the top three go in bits 4 to 6 of the first byte, the
            // low eight in the second. For 5 bytes and 300 lines (0x12C) this writes 0x95 0x2C.
            b = bytes_to_skip < 0xF ? bytes_to_skip : 0xF;
            l = lines_to_skip < 0x7FF ? lines_to_skip : 0x7FF;
            byte *ci = write_code_info(emit, 2);
            ci[0] = (byte)(0x80 | b | ((l >> 4) & 0x70));
            ci[1] = (byte)l;
        }
        bytes_to_skip -= b;
        lines_to_skip -= l;
    }
}

// Writes an opcode and applies its effect on the depth. The depth is tracked even while code is
// suppressed, so that it is right again when a label makes the code reachable.
void write_byte(emit_t *emit, int stack_adj, byte b1) {
    vr_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->suppress || emit->pass == VR_PASS_SCOPE) {
        return;
    }
    *write_bytecode(emit, 1) = b1;
}

// Writes a byte without touching the depth: an operand that trails an instruction, or a pop on a
// path that leaves while the code after it keeps its depth.
void write_raw_byte(emit_t *emit, byte b1) {
    if (emit->suppress || emit->pass == VR_PASS_SCOPE) {
        return;
    }
    *write_bytecode(emit, 1) = b1;
}

void write_byte_uint(emit_t *emit, int stack_adj, byte b1, vr_uint_t val) {
    write_byte(emit, stack_adj, b1);
    // write_byte returns silently when nothing is to be written, so the test is repeated here;
    // otherwise an operand would be left without its opcode.
    if (emit->suppress || emit->pass == VR_PASS_SCOPE) {
        return;
    }
    vr_encode_uint(emit, bytecode_alloc, val);
}

void write_byte_qstr(emit_t *emit, int stack_adj, byte b1, qstr qst) {
    write_byte(emit, stack_adj, b1);
    // Returning before the table lookup also keeps names used only in unreachable code out of the
    // string table.
    if (emit->suppress || emit->pass == VR_PASS_SCOPE) {
        return;
    }
    vr_encode_uint(emit, bytecode_alloc, (vr_uint_t)vr_emit_common_use_qstr(emit->emit_common, qst));
}

void write_byte_obj(emit_t *emit, int stack_adj, byte b1, vr_obj_t obj) {
    write_byte(emit, stack_adj, b1);
    // As with names, a constant in unreachable code must not take a place in the constant table.
    if (emit->suppress || emit->pass == VR_PASS_SCOPE) {
        return;
    }
    vr_encode_uint(emit, bytecode_alloc, (vr_uint_t)vr_emit_common_use_const_obj(emit->emit_common, obj));
}

// The signed operand of LOAD_CONST_SMALL_INT: fewest 7-bit groups, with bit 6
// of the first group giving the sign.
void write_byte_sint(emit_t *emit, int stack_adj, byte b1, vr_int_t num) {
    write_byte(emit, stack_adj, b1);
    if (emit->suppress || emit->pass == VR_PASS_SCOPE) {
        return;
    }
    // Groups are produced from the lowest up, so the buffer is filled from its end.
    byte buf[8];
    byte *p = buf + sizeof(buf);
    do {
        *--p = (byte)(num & 0x7F);
        num >>= 7;
    } while (num != 0 && num != -1);
    // The loop stops when only sign bits are left, but bit 6 of the top group may then give the
    // wrong sign, and one more group corrects it. 64 yields 0x40, which would read as negative, so
    // it becomes 0x80 0x40; -65 becomes 0xFF 0x3F; -1 needs only 0x7F.
    if (num == -1 && (*p & 0x40) == 0) {
        *--p = 0x7F;
    } else if (num == 0 && (*p & 0x40) != 0) {
        *--p = 0;
    }
    size_t n = (size_t)(buf + sizeof(buf) - p);
    byte *c = write_bytecode(emit, n);
    for (size_t i = 0; i < n; ++i) {
        // Bit 7 is set on every byte but the last, which tells a decoder where the number ends.
        c[i] = (byte)(p[i] | (i + 1 < n ? 0x80 : 0));
    }
}

// Refers to a child function by its position among the current scope's children. The raw code
// pointer is stored in the emit pass, so the child's raw_code must be set by then.
void write_byte_child(emit_t *emit, int stack_adj, byte b1, scope_t *child) {
    vr_emit_common_t *ec = emit->emit_common;
    // Counted even when the instruction is suppressed, so a child keeps the same index in every
    // pass and the array sized after the code-size pass has a place for each.
    size_t idx = ec->ct_cur_child++;
    if (emit->pass == VR_PASS_EMIT && ec->children != nullptr) {
        ec->children[idx] = child->raw_code;
    }
    write_byte_uint(emit, stack_adj, b1, (vr_uint_t)idx);
}

// Jumps: the operand is relative to its own end. The short form is a single
// byte; the long form two. A backward target is exact in this pass; a forward
// one is known from the previous pass, where the distance from this jump's end
// to it was at least what it is now (code only shrinks between passes).
void write_byte_label(emit_t *emit, int stack_adj, byte b1, unsigned label) {
    vr_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->suppress || emit->pass == VR_PASS_SCOPE) {
        return;
    }
    const bool is_signed = vr_bc_jump_is_signed(b1);
    // Identifies the jump by its order in the scope. This relies on every pass emitting the same
    // jumps in the same order; otherwise jump_prev_end would describe another jump.
    size_t k = emit->jump_index++;
    // The array is kept from scope to scope and only grows. New entries start as unknown because
    // no earlier pass has recorded them.
    if (k >= emit->jump_alloc) {
        size_t new_alloc = emit->jump_alloc ? emit->jump_alloc * 2 : 16;
        emit->jump_prev_end = (size_t *)m_realloc(emit->jump_prev_end, sizeof(size_t) * new_alloc);
        for (size_t i = emit->jump_alloc; i < new_alloc; ++i) {
            emit->jump_prev_end[i] = LABEL_UNKNOWN;
        }
        emit->jump_alloc = new_alloc;
    }
    // The short operand has 7 bits. Signed jumps are stored with 0x40 added, so -10 is written as
    // 0x36.
    auto fits_short = [is_signed](vr_int_t o) { return is_signed ? (o >= -64 && o <= 63) : (o >= 0 && o <= 127); };
    bool long_form = true;
    vr_int_t target = -1;
    if (emit->pass >= VR_PASS_CODE_SIZE) {
        vr_int_t here = (vr_int_t)emit->bytecode_offset;
        // The label was already placed in this pass, so the jump goes backward. A short jump takes
        // 2 bytes and would end at here + 2, which is where its distance is measured from.
        if (emit->label_offsets[label] != LABEL_UNKNOWN) {
            target = (vr_int_t)emit->label_offsets[label];
            long_form = !fits_short(target - (here + 2));
        } else if (emit->label_prev[label] != LABEL_UNKNOWN && emit->jump_prev_end[k] != LABEL_UNKNOWN) {
            // Target and jump end must come from the same pass here. Mixing the old label with the
            // current offset would count bytes already saved before this jump as distance and
            // could keep a jump long without need.
            target = (vr_int_t)emit->label_prev[label];
            long_form = !fits_short(target - (vr_int_t)emit->jump_prev_end[k]);
        }
    }
    byte *c = write_bytecode(emit, long_form ? 3 : 2);
    // Recorded for the next pass, and only after the size was chosen above, which still needed the
    // previous value.
    emit->jump_prev_end[k] = emit->bytecode_offset;
    c[0] = b1;
    if (target < 0) {
        // Stack-size pass: only the size counts.
        c[1] = 0x80;
        c[2] = 0;
        return;
    }
    // bytecode_offset is already past the whole instruction here, which is the point the operand
    // is relative to.
    vr_int_t offset = target - (vr_int_t)emit->bytecode_offset;
    if (!long_form) {
        // Exact once the layout has settled; an intermediate pass may still be
        // off, which the next pass corrects.
        if (emit->pass == VR_PASS_EMIT && !fits_short(offset)) {
            // Only noted here. The flag is cleared at each pass start, and vr_emit_bc_end_pass
            // raises the error only once the layout has settled.
            emit->overflow = true;
        }
        // Bit 7 stays clear in the short form, while the long form sets it in its first byte, so
        // the length can be read from that byte.
        c[1] = (byte)((is_signed ? offset + 0x40 : offset) & 0x7F);
    } else {
        // The long form holds 15 bits, low 7 first, and the bias gives signed jumps a range of
        // -16384 to 16383. An unsigned 200 is written as 0xC8 0x01; a signed -100 becomes 16284,
        // written as 0x9C 0x7F.
        if (is_signed) {
            offset += 0x4000;
        }
        if (emit->pass == VR_PASS_EMIT && (offset < 0 || offset > 0x7FFF)) {
            emit->overflow = true;
        }
        c[1] = (byte)(0x80 | (offset & 0x7F));
        c[2] = (byte)((offset >> 7) & 0xFF);
    }
}

// Encodes the signature (S, E, F, A, K, D) as the prelude's first bytes.
void write_signature(emit_t *emit) {
    scope_t *scope = emit->scope;
    // The stack depth is known only after the stack-size pass, which starts from 0. The signature
    // may therefore be longer in the code-size pass than in the pass before.
    size_t n_state = (size_t)scope->num_locals + (size_t)scope->stack_size;
    // One less than the state size is stored, so sizes 0 and 1 encode alike.
    size_t S = n_state == 0 ? 0 : n_state - 1;
    size_t E = scope->exc_stack_size;
    size_t F = scope->scope_flags & VR_SCOPE_FLAG_PRELUDE_MASK;
    size_t A = scope->num_pos_args;
    size_t K = scope->num_kwonly_args;
    size_t D = scope->num_def_pos_args;
    // The first byte has room for 4 bits of S, 1 of E and 2 of A. With 2 locals, a stack of 4 and
    // one positional argument, S is 5 and the whole signature is the byte 0x29.
    byte z = (byte)(((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // Each further byte takes 2 more bits of S and 1 of every other field, until all are zero. Bit
    // 7 goes on a byte only when another follows it.
    while (S | E | F | A | K | D) {
        *write_code_info(emit, 1) = (byte)(0x80 | z);
        z = (byte)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    *write_code_info(emit, 1) = z;
}

// Interleaves the size of the names and line table (I, 6 bits per byte) with the number of cells
// (C, 1 bit per byte). I = 5 and C = 1 give 0x0B; I = 70 and C = 0 give 0x8C 0x02. At least one
// byte is written, even for two zeros.
void write_sizes(emit_t *emit, size_t I, size_t C) {
    byte z;
    do {
        z = (byte)(((I & 0x3F) << 1) | (C & 1));
        I >>= 6;
        C >>= 1;
        if (I | C) {
            z |= 0x80;
        }
        *write_code_info(emit, 1) = z;
    } while (z & 0x80);
}

// Decides whether two constants may share a table entry. Ordinary equality is too loose for this:
// 1 and 1.0 are equal in Python, but a program can tell them apart.
bool const_strictly_equal(vr_obj_t a, vr_obj_t b) {
    if (a == b) {
        return true;
    }
    // Floats are immediate words: different words are different constants
    // (so 0.0 and -0.0 stay apart).
    if (VR_OBJ_IS_FLOAT(a) || VR_OBJ_IS_FLOAT(b) || VR_OBJ_IS_SMALL_INT(a) || VR_OBJ_IS_SMALL_INT(b)) {
        return false;
    }
    const vr_obj_type_t *ta = vr_obj_get_type(a);
    if (ta != vr_obj_get_type(b)) {
        return false;
    }
    // Tuples are compared item by item with the same strict rule, so (1,) and (1.0,) keep separate
    // entries although they compare equal.
    if (ta == &vr_type_tuple) {
        vr_obj_tuple_t *x = VR_OBJ_CAST(vr_obj_tuple_t, a);
        vr_obj_tuple_t *y = VR_OBJ_CAST(vr_obj_tuple_t, b);
        if (x->len != y->len) {
            return false;
        }
        for (size_t i = 0; i < x->len; ++i) {
            if (!const_strictly_equal(x->items[i], y->items[i])) {
                return false;
            }
        }
        return true;
    }
#if VIREO_PY_BUILTINS_COMPLEX
    if (ta == &vr_type_complex) {
        vr_float_t ar, ai, br, bi;
        vr_obj_get_complex(a, &ar, &ai);
        vr_obj_get_complex(b, &br, &bi);
        // Comparing the raw bytes keeps parts of 0.0 and -0.0 apart, as is done for floats.
        return memcmp(&ar, &br, sizeof(ar)) == 0 && memcmp(&ai, &bi, sizeof(ai)) == 0;
    }
#endif
    return vr_obj_equal(a, b);
}

}  // namespace

// ---------------------------------------------------------------------------

void vr_encode_uint(void *env, vr_encode_uint_allocator_t allocator, vr_uint_t val) {
    // The buffer is rounded up to hold every 7-bit group of the widest value, which is 10 bytes
    // for 64 bits. It is filled from the end because the lowest group is found first but written
    // last: 300 becomes 0x82 0x2C. Zero still gives one byte.
    byte buf[(sizeof(vr_uint_t) * 8 + 6) / 7];
    byte *p = buf + sizeof(buf);
    do {
        *--p = (byte)(val & 0x7F);
        val >>= 7;
    } while (val != 0);
    size_t n = (size_t)(buf + sizeof(buf) - p);
    byte *c = allocator(env, n);
    // An allocator may return null to have the bytes counted but not written.
    if (c != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            c[i] = (byte)(p[i] | (i + 1 < n ? 0x80 : 0));
        }
    }
}

void vr_emit_common_init(vr_emit_common_t *ec, qstr source_file) {
    memset(ec, 0, sizeof(*ec));
    vr_map_init(&ec->qstr_map, 8);
    // The source file name is always index 0.
    vr_emit_common_use_qstr(ec, source_file);
}

size_t vr_emit_common_use_qstr(vr_emit_common_t *ec, qstr qst) {
    // A new element arrives with a null value, and the map's count already includes it, so count
    // less one is the next free index. A known name keeps the index it was given first.
    vr_map_elem_t *elem = vr_map_lookup(&ec->qstr_map, VR_OBJ_NEW_QSTR(qst), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == VR_OBJ_NULL) {
        elem->value = VR_OBJ_NEW_SMALL_INT((vr_int_t)ec->qstr_map.used - 1);
    }
    return (size_t)VR_OBJ_SMALL_INT_VALUE(elem->value);
}

size_t vr_emit_common_use_const_obj(vr_emit_common_t *ec, vr_obj_t obj) {
    // A linear search, so each use costs time in proportion to the number of distinct constants.
    // Entries are only added at the end and never moved, which keeps indices already written into
    // bytecode valid.
    for (size_t i = 0; i < ec->const_obj_len; ++i) {
        if (const_strictly_equal(ec->const_obj_list[i], obj)) {
            return i;
        }
    }
    if (ec->const_obj_len >= ec->const_obj_alloc) {
        size_t new_alloc = ec->const_obj_alloc ? ec->const_obj_alloc * 2 : 8;
        ec->const_obj_list = m_renew(vr_obj_t, ec->const_obj_list, ec->const_obj_alloc, new_alloc);
        ec->const_obj_alloc = new_alloc;
    }
    ec->const_obj_list[ec->const_obj_len] = obj;
    return ec->const_obj_len++;
}

emit_t *emit_bc_new(vr_emit_common_t *emit_common) {
    emit_t *emit = m_new0(emit_t, 1);
    // The zeroed state matters for the jump array: a null pointer with a capacity of 0 makes the
    // first jump allocate it.
    memset(emit, 0, sizeof(*emit));
    emit->emit_common = emit_common;
    return emit;
}

// Call once per emitter, before the first pass that places labels. The arrays are left unfilled
// here, since vr_emit_bc_start_pass sets every entry, and earlier arrays are not released.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    size_t n = max_num_labels ? max_num_labels : 1;
    emit->label_offsets = (size_t *)m_malloc_without_collect(sizeof(size_t) * n);
    emit->label_prev = (size_t *)m_malloc_without_collect(sizeof(size_t) * n);
}

// Frees the working arrays only. A finished function's code block has passed to its raw code by
// then, and vr_emit_bc_end_pass has cleared the pointer to it.
void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit->label_prev);
    m_free(emit->jump_prev_end);
    m_free(emit);
}

// Resets the per-pass state and writes the start of the prelude from what the previous pass
// measured. Call it before any instruction of the pass. The scope pass needs no labels or buffers,
// so it returns early.
void vr_emit_bc_start_pass(emit_t *emit, vr_pass_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->opt_level = VR_STATE_VM(vr_optimise_value);
    emit->emit_common->ct_cur_child = 0;
    if (pass == VR_PASS_SCOPE) {
        return;
    }
    // This pass's labels start unknown; the previous pass's are kept for
    // forward jumps.
    for (size_t i = 0; i < emit->max_num_labels; ++i) {
        // The old offset must be saved before it is overwritten. The stack-size pass saves
        // nothing, because the offsets left in the array belong to another scope.
        emit->label_prev[i] = pass == VR_PASS_STACK_SIZE ? LABEL_UNKNOWN : emit->label_offsets[i];
        emit->label_offsets[i] = LABEL_UNKNOWN;
    }
    emit->jump_index = 0;
    // The first measuring pass of a scope drops everything learned about the scope before it.
    if (pass == VR_PASS_STACK_SIZE) {
        for (size_t i = 0; i < emit->jump_alloc; ++i) {
            emit->jump_prev_end[i] = LABEL_UNKNOWN;
        }
        emit->n_info = 0;
        emit->n_cell = 0;
        emit->emit_common->children = nullptr;
        scope->stack_size = 0;
        emit->emit_repeats = 0;
    }
    if (pass == VR_PASS_EMIT) {
        emit->labels_moved = false;
        emit->grew = false;
    }
    emit->overflow = false;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;

    write_signature(emit);
    write_sizes(emit, emit->n_info, emit->n_cell);
    // Marks the end of the signature and size fields. The size stored in the prelude counts from
    // here, so it doesn't include its own encoding.
    emit->code_info_start = emit->code_info_offset;

    write_code_info_qstr(emit, scope->simple_name);
    // Argument names follow the function name in slot order, positional before keyword-only. A
    // slot that no parameter claims gets the star name, so that names and slots stay in step.
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; ++i) {
        qstr qst = VR_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        write_code_info_qstr(emit, qst);
    }
}

// Closes the prelude with the cell list, then either records sizes for the next pass or hands over
// the finished function. The emit pass may return false; the caller must then run the whole emit
// pass again from vr_emit_bc_start_pass.
bool vr_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == VR_PASS_SCOPE) {
        return true;
    }
    // Every instruction declares its effect on the depth, so a depth other than 0 at the end means
    // that some pushes and pops were not matched.
    if (emit->stack_size != 0) {
        vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("internal compiler error: unbalanced stack"));
    }
    scope_t *scope = emit->scope;
    // Taken before the cell list is written, because cells have their own count in the prelude.
    size_t n_info = emit->code_info_offset - emit->code_info_start;
    size_t n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            *write_code_info(emit, 1) = (byte)id->local_num;
            ++n_cell;
        }
    }

    vr_emit_common_t *ec = emit->emit_common;
    // Only the prelude sizes are carried over. They set the length of the size field in the next
    // pass, which has no buffer yet either.
    if (emit->pass == VR_PASS_STACK_SIZE) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        return true;
    }
    if (emit->pass == VR_PASS_CODE_SIZE) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // One block holds code info and bytecode together. It is allocated at this point because
        // the emit pass is the first to write into it.
        emit->code_base = (byte *)m_malloc_without_collect(emit->code_info_size + emit->bytecode_size);
        if (ec->ct_cur_child > 0) {
            ec->children = m_new0(vr_raw_code_t *, ec->ct_cur_child);
            memset(ec->children, 0, sizeof(vr_raw_code_t *) * ec->ct_cur_child);
        }
        return true;
    }

    // Emit pass: the layout is final only when nothing moved.
    bool settled = !emit->labels_moved && !emit->grew && n_info == emit->n_info
        && emit->code_info_offset == emit->code_info_size && emit->bytecode_offset == emit->bytecode_size;
    // The bytes of this pass are dropped and its sizes become the room for the next. An n_info
    // that differs is enough for a repeat: the prelude already written at the start of the pass
    // holds the old value.
    if (!settled) {
        if (++emit->emit_repeats > MAX_EMIT_REPEATS) {
            vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("internal compiler error: code layout did not settle"));
        }
        size_t old_total = emit->code_info_size + emit->bytecode_size;
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // A smaller layout reuses the block. A larger one needs a new block, with nothing copied,
        // since the next pass rewrites every byte.
        if (emit->code_info_size + emit->bytecode_size > old_total) {
            m_free(emit->code_base);
            emit->code_base = (byte *)m_malloc_without_collect(emit->code_info_size + emit->bytecode_size);
        }
        return false;
    }
    // Tested only after settling, as offsets in an unsettled pass may be out of range for a
    // moment.
    if (emit->overflow) {
        vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("bytecode overflow: function too large"));
    }
    vr_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, emit->code_info_size + emit->bytecode_size,
        ec->children, ec->ct_cur_child, scope->scope_flags);
    // The block and the child array now belong to the raw code, so the emitter drops its pointers.
    emit->code_base = nullptr;
    ec->children = nullptr;
    return true;
}

// Keeps the current depth and raises the scope's stack_size to the deepest point seen. That peak
// is what the signature reserves at run time, so an instruction that needs more room for a moment
// must go up and down again here.
void vr_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == VR_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    if (emit->stack_size < 0) {
        vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("internal compiler error: negative stack"));
    }
    if (emit->stack_size > (int)emit->scope->stack_size) {
        // Must come before the cast below, which would cut a larger depth down to 16 bits.
        if (emit->stack_size > UINT16_MAX) {
            vr_raise_msg(&vr_type_SyntaxError, VR_ERROR_TEXT("expression too deep"));
        }
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

void vr_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (emit->pass == VR_PASS_SCOPE || emit->opt_level >= 3) {
        return;
    }
    if (line > emit->last_source_line) {
        size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
        size_t lines_to_skip = line - emit->last_source_line;
        write_code_info_bytes_lines(emit, bytes_to_skip, lines_to_skip);
        emit->last_source_line_offset = emit->bytecode_offset;
        emit->last_source_line = line;
    }
}

void vr_emit_bc_label_assign(emit_t *emit, unsigned l) {
    if (emit->pass == VR_PASS_SCOPE) {
        return;
    }
    // Code after a label can be reached by a jump, even if the instruction before the label never
    // falls through.
    emit->suppress = false;
    if (l >= emit->max_num_labels) {
        vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("internal compiler error: bad label"));
    }
    if (emit->pass == VR_PASS_EMIT && emit->label_prev[l] != emit->bytecode_offset) {
        // Forward jumps choose the short form on the rule that distances don't grow between
        // passes. A label that moved up would break that rule, so it stops the compilation.
        if (emit->label_prev[l] < emit->bytecode_offset) {
            vr_raise_msg(&vr_type_RuntimeError, VR_ERROR_TEXT("internal compiler error: label moved up"));
        }
        emit->labels_moved = true;
    }
    emit->label_offsets[l] = emit->bytecode_offset;
}

// IMPORT_NAME and IMPORT_STAR each leave the stack one lower. IMPORT_FROM adds an item, so several
// names can be taken from one module in turn.
void vr_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    switch (kind) {
        case VR_EMIT_IMPORT_NAME:
            write_byte_qstr(emit, -1, VR_BC_IMPORT_NAME, qst);
            break;
        case VR_EMIT_IMPORT_FROM:
            write_byte_qstr(emit, 1, VR_BC_IMPORT_FROM, qst);
            break;
        default:
            write_byte(emit, -1, VR_BC_IMPORT_STAR);
            break;
    }
}

void vr_emit_bc_load_const_tok(emit_t *emit, unsigned which) {
    switch (which) {
        case VR_EMIT_CONST_FALSE:
            write_byte(emit, 1, VR_BC_LOAD_CONST_FALSE);
            break;
        case VR_EMIT_CONST_NONE:
            write_byte(emit, 1, VR_BC_LOAD_CONST_NONE);
            break;
        case VR_EMIT_CONST_TRUE:
            write_byte(emit, 1, VR_BC_LOAD_CONST_TRUE);
            break;
        // Ellipsis has no opcode of its own here and goes through the constant table.
        default:
            write_byte_obj(emit, 1, VR_BC_LOAD_CONST_OBJ, vr_const_ellipsis);
            break;
    }
}

void vr_emit_bc_load_const_small_int(emit_t *emit, vr_int_t arg) {
    // Small values are folded into the opcode, one byte in all; others take an opcode and a signed
    // operand.
    if (arg >= VR_BC_LOAD_CONST_SMALL_INT_MULTI_MIN && arg <= VR_BC_LOAD_CONST_SMALL_INT_MULTI_MAX) {
        write_byte(emit, 1, (byte)(VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else {
        write_byte_sint(emit, 1, VR_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void vr_emit_bc_load_const_str(emit_t *emit, qstr qst) { write_byte_qstr(emit, 1, VR_BC_LOAD_CONST_STRING, qst); }

void vr_emit_bc_load_const_obj(emit_t *emit, vr_obj_t obj) { write_byte_obj(emit, 1, VR_BC_LOAD_CONST_OBJ, obj); }

// The null serves as the value in the delete forms of vr_emit_bc_subscr and vr_emit_bc_attr.
void vr_emit_bc_load_null(emit_t *emit) { write_byte(emit, 1, VR_BC_LOAD_NULL); }

void vr_emit_bc_load_local(emit_t *emit, qstr, unsigned local_num, unsigned kind) {
    if (kind == VR_EMIT_IDOP_LOCAL_FAST) {
        // The first VR_BC_FAST_MULTI_NUM slots have the number built into the opcode. The name
        // argument is ignored, as locals are addressed by slot.
        if (local_num < VR_BC_FAST_MULTI_NUM) {
            write_byte(emit, 1, (byte)(VR_BC_LOAD_FAST_MULTI + local_num));
        } else {
            write_byte_uint(emit, 1, VR_BC_LOAD_FAST_N, local_num);
        }
    } else {
        write_byte_uint(emit, 1, VR_BC_LOAD_DEREF, local_num);
    }
}

void vr_emit_bc_load_global(emit_t *emit, qstr qst, unsigned kind) {
    write_byte_qstr(emit, 1, kind == VR_EMIT_IDOP_GLOBAL_NAME ? VR_BC_LOAD_NAME : VR_BC_LOAD_GLOBAL, qst);
}

// Both forms leave two slots for the method call, which is why vr_emit_bc_call_method removes one
// more than a plain call. The plain form makes two out of one, the super form two out of three.
void vr_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    if (is_super) {
        write_byte_qstr(emit, -1, VR_BC_LOAD_SUPER_METHOD, qst);
    } else {
        write_byte_qstr(emit, 1, VR_BC_LOAD_METHOD, qst);
    }
}

void vr_emit_bc_load_build_class(emit_t *emit) { write_byte(emit, 1, VR_BC_LOAD_BUILD_CLASS); }

void vr_emit_bc_subscr(emit_t *emit, unsigned kind) {
    if (kind == VR_EMIT_SUBSCR_LOAD) {
        write_byte(emit, -1, VR_BC_LOAD_SUBSCR);
    } else {
        // Deleting is a store of null. The null is pushed last but a store expects the value below
        // the object and index, so it is rotated under them. The depth goes up 1 and down 3, which
        // takes off the object and index.
        if (kind == VR_EMIT_SUBSCR_DELETE) {
            vr_emit_bc_load_null(emit);
            vr_emit_bc_rot_three(emit);
        }
        write_byte(emit, -3, VR_BC_STORE_SUBSCR);
    }
}

void vr_emit_bc_attr(emit_t *emit, qstr qst, unsigned kind) {
    if (kind == VR_EMIT_ATTR_LOAD) {
        write_byte_qstr(emit, 0, VR_BC_LOAD_ATTR, qst);
    } else {
        // The same approach with one operand fewer: the null goes under the object, and the store
        // removes both.
        if (kind == VR_EMIT_ATTR_DELETE) {
            vr_emit_bc_load_null(emit);
            vr_emit_bc_rot_two(emit);
        }
        write_byte_qstr(emit, -2, VR_BC_STORE_ATTR, qst);
    }
}

void vr_emit_bc_store_local(emit_t *emit, qstr, unsigned local_num, unsigned kind) {
    if (kind == VR_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < VR_BC_FAST_MULTI_NUM) {
            write_byte(emit, -1, (byte)(VR_BC_STORE_FAST_MULTI + local_num));
        } else {
            write_byte_uint(emit, -1, VR_BC_STORE_FAST_N, local_num);
        }
    } else {
        write_byte_uint(emit, -1, VR_BC_STORE_DEREF, local_num);
    }
}

void vr_emit_bc_store_global(emit_t *emit, qstr qst, unsigned kind) {
    write_byte_qstr(emit, -1, kind == VR_EMIT_IDOP_GLOBAL_NAME ? VR_BC_STORE_NAME : VR_BC_STORE_GLOBAL, qst);
}

void vr_emit_bc_delete_local(emit_t *emit, qstr, unsigned local_num, unsigned kind) {
    // Deleting has no one-byte form, so the slot number is always an operand, and the stack isn't
    // touched.
    write_byte_uint(emit, 0, kind == VR_EMIT_IDOP_LOCAL_FAST ? VR_BC_DELETE_FAST : VR_BC_DELETE_DEREF, local_num);
}

void vr_emit_bc_delete_global(emit_t *emit, qstr qst, unsigned kind) {
    write_byte_qstr(emit, 0, kind == VR_EMIT_IDOP_GLOBAL_NAME ? VR_BC_DELETE_NAME : VR_BC_DELETE_GLOBAL, qst);
}

void vr_emit_bc_dup_top(emit_t *emit) { write_byte(emit, 1, VR_BC_DUP_TOP); }
void vr_emit_bc_dup_top_two(emit_t *emit) { write_byte(emit, 2, VR_BC_DUP_TOP_TWO); }
void vr_emit_bc_pop_top(emit_t *emit) { write_byte(emit, -1, VR_BC_POP_TOP); }
void vr_emit_bc_rot_two(emit_t *emit) { write_byte(emit, 0, VR_BC_ROT_TWO); }
void vr_emit_bc_rot_three(emit_t *emit) { write_byte(emit, 0, VR_BC_ROT_THREE); }

void vr_emit_bc_jump(emit_t *emit, unsigned label) {
    write_byte_label(emit, 0, VR_BC_JUMP, label);
    // Nothing falls through a plain jump, so what follows is left out until a label is assigned.
    emit->suppress = true;
}

void vr_emit_bc_pop_jump_if(emit_t *emit, bool cond, unsigned label) {
    write_byte_label(emit, -1, cond ? VR_BC_POP_JUMP_IF_TRUE : VR_BC_POP_JUMP_IF_FALSE, label);
}

void vr_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, unsigned label) {
    // The -1 describes the path that falls through. The jump keeps the value, so the code up to
    // the label must leave exactly one: in "a and b", a is popped, b is pushed, and both paths
    // meet at the same depth.
    write_byte_label(emit, -1, cond ? VR_BC_JUMP_IF_TRUE_OR_POP : VR_BC_JUMP_IF_FALSE_OR_POP, label);
}

// Used for break and continue. With no exception blocks to leave, a plain jump will do; otherwise
// UNWIND_JUMP carries the number of blocks in an extra byte. Label numbers must stay below the
// flag bit that is masked off here.
void vr_emit_bc_unwind_jump(emit_t *emit, unsigned label, unsigned except_depth) {
    unsigned target = label & ~VR_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        if (label & VR_EMIT_BREAK_FROM_FOR) {
            // Leaving a for loop: its four iterator slots go first.
            for (int i = 0; i < 4; ++i) {
                // Raw writes leave the tracked depth alone, since code after the break is still
                // inside the loop.
                write_raw_byte(emit, VR_BC_POP_TOP);
            }
        }
        write_byte_label(emit, 0, VR_BC_JUMP, target);
    } else {
        write_byte_label(emit, 0, VR_BC_UNWIND_JUMP, target);
        // This byte comes after the jump operand, so the distance is measured from before it, not
        // from the end of the instruction.
        write_raw_byte(emit, (byte)(((label & VR_EMIT_BREAK_FROM_FOR) ? VR_BC_UNWIND_FOR_LOOP : 0) | except_depth));
    }
    emit->suppress = true;
}

void vr_emit_bc_setup_block(emit_t *emit, unsigned label, unsigned kind) {
    switch (kind) {
        case VR_EMIT_SETUP_BLOCK_WITH:
            // The manager becomes (__exit__, manager) and __enter__'s result is pushed.
            write_byte_label(emit, 2, VR_BC_SETUP_WITH, label);
            break;
        case VR_EMIT_SETUP_BLOCK_EXCEPT:
            write_byte_label(emit, 0, VR_BC_SETUP_EXCEPT, label);
            break;
        default:
            write_byte_label(emit, 0, VR_BC_SETUP_FINALLY, label);
            break;
    }
}

void vr_emit_bc_with_cleanup(emit_t *emit, unsigned label) {
    // On normal exit a None takes the place an exception would have, so both ways into the label
    // have the same depth. From (__exit__, manager) the depth goes 2, 3, 5, 1, and END_FINALLY
    // brings it to 0. The push is counted even if the body ended in a return.
    vr_emit_bc_load_const_tok(emit, VR_EMIT_CONST_NONE);
    vr_emit_bc_label_assign(emit, label);
    // Room to call __exit__ with three arguments over (__exit__, manager, X).
    write_byte(emit, 2, VR_BC_WITH_CLEANUP);
    // Leaves one item (None or the exception) for END_FINALLY.
    vr_emit_bc_adjust_stack_size(emit, -4);
}

void vr_emit_bc_end_finally(emit_t *emit) { write_byte(emit, -1, VR_BC_END_FINALLY); }

void vr_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    // An iterator kept on the stack takes four slots where the iterable took one, hence +3. The
    // other form replaces one item with one.
    if (use_stack) {
        write_byte(emit, 3, VR_BC_GET_ITER_STACK);
    } else {
        write_byte(emit, 0, VR_BC_GET_ITER);
    }
}

void vr_emit_bc_for_iter(emit_t *emit, unsigned label) { write_byte_label(emit, 1, VR_BC_FOR_ITER, label); }

// Writes no instruction; it only takes the four iterator slots off the count.
void vr_emit_bc_for_iter_end(emit_t *emit) { vr_emit_bc_adjust_stack_size(emit, -4); }

void vr_emit_bc_pop_except_jump(emit_t *emit, unsigned label) {
    write_byte_label(emit, 0, VR_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

// The operator number is added to the base opcode, so the order of vr_unary_op_t is part of the
// bytecode format.
void vr_emit_bc_unary_op(emit_t *emit, vr_unary_op_t op) { write_byte(emit, 0, (byte)(VR_BC_UNARY_OP_MULTI + op)); }

// The negated operators have no opcodes of their own: "a not in b" becomes IN followed by NOT, and
// "is not" becomes IS followed by NOT.
void vr_emit_bc_binary_op(emit_t *emit, vr_binary_op_t op) {
    bool invert = false;
    if (op == VR_BINARY_OP_NOT_IN) {
        invert = true;
        op = VR_BINARY_OP_IN;
    } else if (op == VR_BINARY_OP_IS_NOT) {
        invert = true;
        op = VR_BINARY_OP_IS;
    }
    write_byte(emit, -1, (byte)(VR_BC_BINARY_OP_MULTI + op));
    if (invert) {
        write_byte(emit, 0, (byte)(VR_BC_UNARY_OP_MULTI + VR_UNARY_OP_NOT));
    }
}

void vr_emit_bc_build(emit_t *emit, size_t n_args, unsigned kind) {
    // Indexed by kind, so the order must match the VR_EMIT_BUILD_ values.
    static const byte ops[] = {VR_BC_BUILD_TUPLE, VR_BC_BUILD_LIST, VR_BC_BUILD_MAP, VR_BC_BUILD_SET, VR_BC_BUILD_SLICE};
    // A map starts empty and its pairs are added later by STORE_MAP, so n_args takes nothing off
    // the stack. The other kinds turn n_args items into one: three items change the depth by -2,
    // none by +1.
    int stack_adj = kind == VR_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    write_byte_uint(emit, stack_adj, ops[kind], (vr_uint_t)n_args);
}

void vr_emit_bc_store_map(emit_t *emit) { write_byte(emit, -2, VR_BC_STORE_MAP); }

void vr_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    unsigned t;
    size_t n;
    if (kind == SCOPE_LIST_COMP) {
        n = 0;
        t = VR_BC_STORE_COMP_LIST;
    } else if (kind == SCOPE_DICT_COMP) {
        // A dict entry has both key and value on the stack, so the collection lies one slot deeper
        // and one more item is removed than for a list or set.
        n = 1;
        t = VR_BC_STORE_COMP_DICT;
    } else {
        n = 0;
        t = VR_BC_STORE_COMP_SET;
    }
    // The low two bits of the operand tell the collection kind, the rest its distance down the
    // stack.
    write_byte_uint(emit, -1 - (int)n, VR_BC_STORE_COMP, (vr_uint_t)(((collection_stack_index + n) << 2) | t));
}

void vr_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    // One sequence is replaced by n_args items, so unpacking into three names adds two.
    write_byte_uint(emit, -1 + (int)n_args, VR_BC_UNPACK_SEQUENCE, (vr_uint_t)n_args);
}

void vr_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // The starred target adds one item, which makes up for the sequence taken. "a, *b, c = x"
    // turns one item into three: +2, with operand 0x101. n_left must stay below 256 so as not to
    // run into n_right.
    write_byte_uint(emit, (int)(n_left + n_right), VR_BC_UNPACK_EX, (vr_uint_t)(n_left | (n_right << 8)));
}

void vr_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        write_byte_child(emit, 1, VR_BC_MAKE_FUNCTION, scope);
    } else {
        // The -1 stands for two items taken and one function pushed, whichever kind of default is
        // present. The caller must therefore fill both slots.
        write_byte_child(emit, -1, VR_BC_MAKE_FUNCTION_DEFARGS, scope);
    }
}

void vr_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        write_byte_child(emit, 1 - (int)n_closed_over, VR_BC_MAKE_CLOSURE, scope);
    } else {
        write_byte_child(emit, -1 - (int)n_closed_over, VR_BC_MAKE_CLOSURE_DEFARGS, scope);
    }
    // The closed-over items are removed as well, and their count follows the child index as a
    // single byte.
    write_raw_byte(emit, (byte)n_closed_over);
}

static void emit_call_helper(emit_t *emit, byte op, int stack_adj, size_t n_positional, size_t n_keyword, bool star_flags) {
    // Star arguments take one more stack item, whatever their number.
    if (star_flags) {
        stack_adj -= 1;
        op = (byte)(op + 1);  // the _VAR_KW form follows each call opcode
    }
    // A keyword argument uses two slots, name and value, and the callee's slot receives the
    // result. f(a, b, k=1) changes the depth by -4 and has operand 0x102.
    write_byte_uint(emit, stack_adj - (int)n_positional - 2 * (int)n_keyword, op,
        (vr_uint_t)(n_positional | (n_keyword << 8)));
}

void vr_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, bool star_flags) {
    static_assert(VR_BC_CALL_FUNCTION + 1 == VR_BC_CALL_FUNCTION_VAR_KW);
    emit_call_helper(emit, VR_BC_CALL_FUNCTION, 0, n_positional, n_keyword, star_flags);
}

void vr_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, bool star_flags) {
    static_assert(VR_BC_CALL_METHOD + 1 == VR_BC_CALL_METHOD_VAR_KW);
    // The extra -1 removes the second slot left by loading the method.
    emit_call_helper(emit, VR_BC_CALL_METHOD, -1, n_positional, n_keyword, star_flags);
}

void vr_emit_bc_return_value(emit_t *emit) {
    write_byte(emit, -1, VR_BC_RETURN_VALUE);
    emit->suppress = true;
}

void vr_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    // Indexed by the number of arguments, which must be 0, 1 or 2.
    static const byte ops[] = {VR_BC_RAISE_LAST, VR_BC_RAISE_OBJ, VR_BC_RAISE_FROM};
    write_byte(emit, -(int)n_args, ops[n_args]);
    emit->suppress = true;
}

void vr_emit_bc_yield(emit_t *emit, unsigned kind) {
    // Set even if the yield itself is suppressed: in Python a function with an unreachable yield
    // is still a generator.
    emit->scope->scope_flags |= VR_SCOPE_FLAG_GENERATOR;
    if (kind == VR_EMIT_YIELD_VALUE) {
        write_byte(emit, 0, VR_BC_YIELD_VALUE);
    } else {
        write_byte(emit, -1, VR_BC_YIELD_FROM);
    }
}

void vr_emit_bc_start_except_handler(emit_t *emit) {
    // The exception, plus room for an unwind in progress through the handler.
    vr_emit_bc_adjust_stack_size(emit, 4);
}

// Gives back three of the four slots counted at the start of the handler. The last must be removed
// by a later instruction for the depth to end at 0.
void vr_emit_bc_end_except_handler(emit_t *emit) { vr_emit_bc_adjust_stack_size(emit, -3); }
