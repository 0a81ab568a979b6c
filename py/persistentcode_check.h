// The flow check of one function read from a compiled file.
//
// The interpreter trusts bytecode about the shape of its stacks: it never
// tests whether a push stays inside the frame, whether a handler block exists
// to pop, or whether a slot holds a cell before it opens it. Compiler output
// keeps all of that by construction; a crafted file has to be shown to keep it
// before it may run. The check follows every path from the first instruction
// and every exception handler, keeping at each instruction the value-stack
// depth and the chain of open blocks (exception handlers and for-loop
// iterators), and refuses the function when:
// - a path pops below the items that belong to an open block or pushes past
//   the frame (locals included) or opens more handler blocks than the frame
//   holds;
// - two paths reach one instruction in different shapes;
// - a block ends (END_FINALLY, WITH_CLEANUP, POP_EXCEPT_JUMP, FOR_ITER's
//   exit, a break, an unwinding jump or a return through finally blocks)
//   where the interpreter would find something else than what the block put
//   on the stack;
// - the null object that LOAD_NULL pushes (for a ** argument or a missing
//   defaults holder) or LOAD_METHOD leaves in a self slot would reach any
//   other instruction than the call or function creation written to take it,
//   or IMPORT_STAR would take anything but the module IMPORT_NAME just made;
// - a function not marked as a generator yields (its caller would take the
//   suspended frame for a finished call);
// - a deref instruction names a slot that does not hold a cell, a cell slot is
//   overwritten as a plain local, or a closure is built over anything but
//   cells, or for a function that expects a different number of them.
// Every refusal is the incompatible-file ValueError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

struct vr_persistent_flow_t {
    const byte *code;         // the first instruction
    size_t code_len;          // up to the end of the function data
    size_t n_state;           // frame slots (locals and value stack)
    size_t n_exc_stack;       // handler blocks the frame holds
    size_t n_arg_slots;       // slots the call fills (parameters, *args, **kwargs)
    const byte *cells;        // slot numbers the frame turns into cells
    size_t n_cell;
    size_t n_free;            // leading parameter slots that receive closed-over cells
    const size_t *child_free; // n_free of each child
    size_t n_children;
    unsigned scope_flags;     // the prelude's: only a generator may yield
};

// Raises the incompatible-file ValueError when the function is unsafe to run.
void vr_persistent_check_flow(const vr_persistent_flow_t *f);

// The number of leading positional parameter slots of fun_data (already
// checked) that are named "*", i.e. receive the cells of a closure.
size_t vr_persistent_free_slots(const byte *fun_data, const uint16_t *qstr_table);
