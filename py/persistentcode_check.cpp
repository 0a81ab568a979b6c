// The flow check of functions read from compiled files (see the header for
// what it guarantees).
//
// Model. At every instruction the check knows the value-stack depth d (in the
// compiler's terms) and the innermost open block, a node of a tree whose
// parent links give the whole chain. A node is made by the instruction that
// opens the block (SETUP_EXCEPT, SETUP_FINALLY, SETUP_WITH, GET_ITER_STACK or
// the four slots of a generator expression), so each instruction that is
// reached has one node and one depth, and two paths agree exactly when they
// carry the same numbers. Every block protects the items under it: a loop its
// four iterator slots, a handler block what was on the stack when it was set
// up, and a running finally or with handler also its marker (None, the
// exception, or the pair the interpreter leaves when a return or an unwinding
// jump passes through: a value or destination under a small integer). That
// pair is one item more than the compiler counts, so each running finally or
// with handler in the chain that a return or an unwind passes through adds one
// slot to the room the frame must have (summed up once the whole function is
// known).
//
// The interpreter tells a running handler from a protected body by comparing
// the handler's address with the current one; the check therefore also holds
// every instruction to lie after the handlers it runs in and before those of
// the bodies it runs in, so the two views cannot part.
#include <cstring>

#include "py/bc.h"
#include "py/persistentcode_check.h"
#include "py/runtime.h"

namespace {

constexpr uint32_t NO_NODE = UINT32_MAX;
constexpr uint32_t NO_LIMIT = UINT32_MAX;
constexpr uint32_t ITER_SLOTS = 4;
// Instructions and chain steps a function may cost per byte of its code; a
// file cannot make loading take more than linear time.
constexpr size_t WORK_PER_BYTE = 64;

// NODE_AWITH: the finally block of an async with, whose handler code (a fixed
// sequence the compiler writes) moves the marker down over the manager.
// NODE_NULL and NODE_SELF are single slots that may hold the null object: the
// null LOAD_NULL pushes for a call's ** argument or a missing defaults holder,
// and the self slot LOAD_METHOD fills (null for a plain function). Only the
// instruction written to take them (the call, or the function's creation) may
// pop or read them; anything else would hand null to an operation as a value.
enum node_kind_t : uint8_t { NODE_EXCEPT, NODE_FINALLY, NODE_WITH, NODE_AWITH, NODE_LOOP, NODE_NULL, NODE_SELF };

// Where execution stands with respect to the innermost block.
enum block_pos_t : uint8_t {
    POS_BODY,      // the protected code (for a loop: its body)
    POS_HANDLER,   // the handler, with its marker on top of the saved stack
    POS_CONSUMED,  // an except handler that has taken its exception off the stack
    POS_CLEANED,   // a with handler after WITH_CLEANUP (its marker moved down two)
};

struct node_t {
    uint32_t parent;
    uint32_t s;             // handler blocks: saved depth; loops: depth under the slots
    uint32_t handler;       // offset of the handler (handler blocks)
    uint32_t exc_depth;     // handler blocks in the chain, this one included
    uint32_t read_floor_below;  // read_floor_of the state the block was opened in
    uint32_t max_body;      // deepest stack seen with this block innermost: in its body
    uint32_t max_running;   //   and in its handler
    uint32_t extras;        // (at the end) extra slots of the chain, this block's body
    bool unwound;           // a return or an unwind passes through its handler
    uint32_t lo_below;      // the chain below: highest offset of a running handler
    uint32_t hi_below;      // the chain below: lowest handler offset of a body
    node_kind_t kind;
    block_pos_t parent_pos;
};

struct state_t {
    uint32_t d;
    uint32_t node;
    block_pos_t pos;
    bool set;
};

struct checker_t {
    const vr_persistent_flow_t *f;
    byte *is_target;     // bitmap over code offsets
    uint32_t *targets;   // the same offsets, ascending
    size_t n_targets;
    state_t *states;     // per target
    uint32_t *work;
    size_t n_work;
    node_t *nodes;
    size_t n_nodes;
    size_t max_nodes;
    byte *deref;         // bitmap over frame slots: holds a cell
    uint32_t max_root;   // deepest stack seen outside every block
    size_t n_locals;     // slots the locals take at the top of the frame
    size_t budget;
};

}  // namespace

[[noreturn]] static void refuse(void) {
    vr_raise_ValueError(VR_ERROR_TEXT("incompatible .vry file"));
}

static bool bit(const byte *map, size_t i) {
    return (map[i / 8] >> (i % 8)) & 1;
}

static void set_bit(byte *map, size_t i) {
    map[i / 8] |= (byte)(1u << (i % 8));
}

static void spend(checker_t *c) {
    if (c->budget == 0) {
        refuse();
    }
    --c->budget;
}

// ---------------------------------------------------------------------------
// What a state implies.

static const node_t *top_node(const checker_t *c, const state_t *st) {
    return st->node == NO_NODE ? nullptr : &c->nodes[st->node];
}

static bool is_handler(const node_t *n) {
    return n->kind <= NODE_AWITH;
}

static bool is_null_slot(const node_t *n) {
    return n->kind == NODE_NULL || n->kind == NODE_SELF;
}

static bool finally_like(const node_t *n) {
    return n->kind == NODE_FINALLY || n->kind == NODE_WITH || n->kind == NODE_AWITH;
}

// Where a return or an unwind goes on after a finally-like handler it ran:
// the depth with the value or destination on top.
static uint32_t resume_depth(const node_t *n) {
    switch (n->kind) {
        case NODE_WITH:
            return n->s - 1;
        case NODE_AWITH:
            return n->s;
        default:
            return n->s + 1;
    }
}

// The lowest depth the code may pop to.
static uint32_t floor_of(const checker_t *c, const state_t *st) {
    const node_t *n = top_node(c, st);
    if (n == nullptr) {
        return 0;
    }
    if (n->kind == NODE_LOOP) {
        return n->s + ITER_SLOTS;
    }
    if (is_null_slot(n)) {
        return n->s + 1;
    }
    switch (st->pos) {
        case POS_HANDLER:
            return n->s + 1;
        case POS_CLEANED:
            return n->s - 1;
        default:
            return n->s;
    }
}

// The lowest depth the code may read. Under a running finally or with
// handler's marker the interpreter may keep one item more than the compiler
// counts (a return's value, or a raw destination address), so code there
// would read other items than it was written for; a loop's slots hold raw
// words of its iterator; a null slot may hold null; a with block's __exit__
// and its self, null for a plain function. Other items protected from popping
// (an enclosing async iterator, an except handler's exception) are objects
// and may be read.
static uint32_t read_floor_of(const checker_t *c, const state_t *st) {
    const node_t *n = top_node(c, st);
    if (n == nullptr) {
        return 0;
    }
    uint32_t own = 0;
    if (n->kind == NODE_LOOP) {
        own = n->s + ITER_SLOTS;
    } else if (is_null_slot(n)) {
        own = n->s + 1;
    } else if (finally_like(n) && (st->pos == POS_HANDLER || st->pos == POS_CLEANED)) {
        own = st->pos == POS_CLEANED ? n->s - 2 : n->s;
    } else if (n->kind == NODE_WITH) {
        own = n->s;
    }
    return own > n->read_floor_below ? own : n->read_floor_below;
}

static uint32_t exc_depth_of(const checker_t *c, const state_t *st) {
    const node_t *n = top_node(c, st);
    return n == nullptr ? 0 : n->exc_depth;
}

static uint32_t lo_of(const checker_t *c, const state_t *st) {
    const node_t *n = top_node(c, st);
    if (n == nullptr) {
        return 0;
    }
    uint32_t lo = n->lo_below;
    if (is_handler(n) && st->pos != POS_BODY && n->handler > lo) {
        lo = n->handler;
    }
    return lo;
}

static uint32_t hi_of(const checker_t *c, const state_t *st) {
    const node_t *n = top_node(c, st);
    if (n == nullptr) {
        return NO_LIMIT;
    }
    uint32_t hi = n->hi_below;
    if (is_handler(n) && st->pos == POS_BODY && n->handler < hi) {
        hi = n->handler;
    }
    return hi;
}

// Where a running finally or with handler keeps its marker.
static uint32_t marker_of(const node_t *n, block_pos_t pos) {
    return pos == POS_CLEANED ? n->s - 2 : n->s;
}

static state_t parent_state(const node_t *n, uint32_t d) {
    return state_t{d, n->parent, n->parent_pos, false};
}

static void note_depth(checker_t *c, const state_t *st, size_t d) {
    if (d > c->f->n_state) {
        refuse();
    }
    uint32_t *max = &c->max_root;
    if (st->node != NO_NODE) {
        node_t *n = &c->nodes[st->node];
        max = st->pos == POS_BODY ? &n->max_body : &n->max_running;
    }
    if (d > *max) {
        *max = (uint32_t)d;
    }
}

static void note_local(checker_t *c, size_t slot) {
    if (slot >= c->f->n_state) {
        refuse();
    }
    if (slot + 1 > c->n_locals) {
        c->n_locals = slot + 1;
    }
}

static uint32_t new_node(checker_t *c, const state_t *st, node_kind_t kind, uint32_t s, uint32_t handler) {
    if (c->n_nodes >= c->max_nodes) {
        refuse();
    }
    node_t *n = &c->nodes[c->n_nodes];
    n->parent = st->node;
    n->parent_pos = st->pos;
    n->s = s;
    n->handler = handler;
    n->kind = kind;
    n->exc_depth = exc_depth_of(c, st) + (kind <= NODE_AWITH ? 1 : 0);
    n->read_floor_below = read_floor_of(c, st);
    n->max_body = 0;
    n->max_running = 0;
    n->extras = 0;
    n->unwound = false;
    n->lo_below = lo_of(c, st);
    n->hi_below = hi_of(c, st);
    if (n->exc_depth > c->f->n_exc_stack) {
        refuse();
    }
    return (uint32_t)c->n_nodes++;
}

// ---------------------------------------------------------------------------
// Joining paths.

static size_t target_index(const checker_t *c, size_t off) {
    size_t lo = 0;
    size_t hi = c->n_targets;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (c->targets[mid] < off) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == c->n_targets || c->targets[lo] != off) {
        refuse();
    }
    return lo;
}

static void flow_to(checker_t *c, size_t off, const state_t *st) {
    if (st->d < floor_of(c, st)) {
        refuse();
    }
    state_t *t = &c->states[target_index(c, off)];
    if (!t->set) {
        *t = *st;
        t->set = true;
        c->work[c->n_work++] = (uint32_t)(t - c->states);
        return;
    }
    if (t->d != st->d || t->node != st->node || t->pos != st->pos) {
        refuse();
    }
}

// ---------------------------------------------------------------------------
// Stack effects.

// Pops p items after reading r (at least p) of them, then pushes q.
static void step(checker_t *c, state_t *st, uint32_t p, uint32_t q, uint32_t r) {
    if (r < p) {
        r = p;
    }
    if (st->d < r || st->d - r < read_floor_of(c, st)) {
        refuse();
    }
    uint32_t low = st->d - p;
    if (p > 0 && low < floor_of(c, st)) {
        // Only an except handler may take its exception: from then on the
        // marker is gone and END_FINALLY may no longer end the handler.
        const node_t *n = top_node(c, st);
        if (n == nullptr || n->kind != NODE_EXCEPT || st->pos != POS_HANDLER || low != n->s) {
            refuse();
        }
        if (st->d - p <= n->s) {
            st->pos = POS_CONSUMED;
        }
    }
    st->d = st->d - p + q;
    note_depth(c, st, st->d);
}

// Items popped (and read) by the instructions whose net effect is fixed in
// the opcode table; the number pushed follows from that effect.
static void fixed_pops(byte op, uint32_t *p, uint32_t *r) {
    *r = 0;
    switch (op) {
        case VR_BC_LOAD_SUPER_METHOD:
        case VR_BC_STORE_SUBSCR:
        case VR_BC_ROT_THREE:
            *p = 3;
            break;
        case VR_BC_STORE_ATTR:
        case VR_BC_IMPORT_NAME:
        case VR_BC_MAKE_FUNCTION_DEFARGS:
        case VR_BC_LOAD_SUBSCR:
        case VR_BC_ROT_TWO:
        case VR_BC_YIELD_FROM:
            *p = 2;
            break;
        case VR_BC_STORE_MAP:
            *p = 2;
            *r = 3;  // the map under the pair stays
            break;
        case VR_BC_LOAD_ATTR:
        case VR_BC_LOAD_METHOD:
        case VR_BC_STORE_NAME:
        case VR_BC_STORE_GLOBAL:
        case VR_BC_STORE_FAST_N:
        case VR_BC_STORE_DEREF:
        case VR_BC_POP_TOP:
        case VR_BC_GET_ITER:
        case VR_BC_IMPORT_STAR:
        case VR_BC_YIELD_VALUE:
        case VR_BC_POP_JUMP_IF_TRUE:
        case VR_BC_POP_JUMP_IF_FALSE:
            *p = 1;
            break;
        case VR_BC_IMPORT_FROM:
        case VR_BC_DUP_TOP:
            *p = 0;
            *r = 1;
            break;
        case VR_BC_DUP_TOP_TWO:
            *p = 0;
            *r = 2;
            break;
        default:
            if (op >= VR_BC_STORE_FAST_MULTI && op < VR_BC_UNARY_OP_MULTI + VR_BC_UNARY_OP_MULTI_NUM) {
                *p = 1;  // stores and unary operators
            } else if (op >= VR_BC_BINARY_OP_MULTI) {
                *p = 2;
            } else {
                *p = 0;  // loads
            }
            break;
    }
}

static void fixed_step(checker_t *c, state_t *st, byte op) {
    uint32_t p;
    uint32_t r;
    fixed_pops(op, &p, &r);
    int q = (int)p + vr_bc_opcode_stack_effect(op);
    if (q < 0) {
        refuse();  // the two tables disagree; never for a valid opcode
    }
    step(c, st, p, (uint32_t)q, r);
}

// ---------------------------------------------------------------------------
// Leaving blocks.

// A return: the interpreter runs each finally and with handler between here
// and the function's end (each continues the return from its END_FINALLY)
// and drops the marker of each such handler already running, one item or,
// under a small-integer marker, two. lo..hi is the run-time depth in the
// compiler's terms; it widens where a running handler's marker is not right
// under the value (a loop or a counter inside the handler, whose top items
// the interpreter then takes for the marker).
static void check_return(checker_t *c, const state_t *st) {
    uint32_t lo = st->d;
    uint32_t hi = st->d;
    uint32_t node = st->node;
    block_pos_t pos = st->pos;
    while (node != NO_NODE) {
        spend(c);
        node_t *n = &c->nodes[node];
        if (finally_like(n)) {
            if (pos == POS_BODY) {
                n->unwound = true;
                lo = hi = resume_depth(n);
            } else if (n->kind == NODE_AWITH) {
                refuse();  // its handler code holds no return
            } else {
                uint32_t m = marker_of(n, pos);
                if (lo < m + 2) {
                    refuse();
                }
                if (lo == m + 2 && hi == m + 2) {
                    lo = hi = m + 1;
                } else {
                    lo -= 2;
                    hi -= 1;
                }
            }
        }
        pos = n->parent_pos;
        node = n->parent;
    }
    // Each read the interpreter makes lies at or above a marker (lo >= m + 2
    // above), and it reads under a small-integer marker only where the
    // return's pair put an item there: the value stays inside the stack.
}

// An unwinding jump over count blocks (bit 7: then out of a for loop). The
// destination travels on the stack through each finally and with handler on
// the way, which must find it exactly where their END_FINALLY continues.
static state_t check_unwind(checker_t *c, const state_t *st, byte count) {
    note_depth(c, st, (size_t)st->d + 2);
    uint32_t cur = st->d + 1;
    uint32_t node = st->node;
    block_pos_t pos = st->pos;
    for (unsigned k = count & 0x7F; k > 0; --k) {
        spend(c);
        if (node == NO_NODE) {
            refuse();
        }
        node_t *n = &c->nodes[node];
        if (!is_handler(n)) {
            refuse();  // a loop's or a null slot's items would stay behind
        }
        if (finally_like(n)) {
            if (pos == POS_BODY) {
                n->unwound = true;
                if (cur != n->s + 1) {
                    refuse();
                }
                cur = resume_depth(n);
            } else if (n->kind == NODE_AWITH) {
                refuse();
            } else {
                uint32_t m = marker_of(n, pos);
                if (cur != m + 2) {
                    refuse();
                }
                cur = m + 1;
            }
        }
        pos = n->parent_pos;
        node = n->parent;
    }
    state_t out = {cur - 1, node, pos, false};
    if (count & VR_BC_UNWIND_FOR_LOOP) {
        const node_t *n = top_node(c, &out);
        if (n == nullptr || n->kind != NODE_LOOP || out.d != n->s + ITER_SLOTS) {
            refuse();
        }
        out = parent_state(n, n->s);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Walking the code.

static bool is_cell_slot(const checker_t *c, size_t slot) {
    return slot < c->f->n_state && bit(c->deref, slot);
}

static bool is_plain_load(const checker_t *c, const byte *ip) {
    byte op = *ip;
    if (op >= VR_BC_LOAD_FAST_MULTI && op < VR_BC_LOAD_FAST_MULTI + VR_BC_FAST_MULTI_NUM) {
        return true;
    }
    if (op == VR_BC_LOAD_DEREF) {
        const byte *p = ip + 1;
        return is_cell_slot(c, vr_decode_uint(&p));
    }
    return op == VR_BC_LOAD_FAST_N || op == VR_BC_LOAD_NAME || op == VR_BC_LOAD_GLOBAL;
}

// A generator expression builds its loop's four slots itself: null, the
// iterator it was given, null, null; then its loop starts.
static size_t genexpr_slots_len(const checker_t *c, size_t off) {
    const byte *code = c->f->code;
    size_t top = c->f->code_len;
    size_t x = off + 1;
    if (x >= top || !is_plain_load(c, code + x) || bit(c->is_target, x)) {
        return 0;
    }
    size_t n1 = x + vr_bc_opcode_len(code + x);
    if (n1 + 2 >= top || code[n1] != VR_BC_LOAD_NULL || code[n1 + 1] != VR_BC_LOAD_NULL
        || bit(c->is_target, n1) || bit(c->is_target, n1 + 1) || code[n1 + 2] != VR_BC_FOR_ITER) {
        return 0;
    }
    return n1 + 2 - off;
}

static size_t uint_operand(const byte *ip) {
    const byte *p = ip + 1;
    return vr_decode_uint(&p);
}

static size_t jump_target(const checker_t *c, const byte *ip) {
    const byte *p = ip + 1;
    vr_int_t rel = vr_decode_jump(&p, vr_bc_jump_is_signed(*ip));
    return (size_t)((p - c->f->code) + rel);
}

// The handler code of an async with's finally block, as the compiler writes
// it: it tells None, an exception and a passing return or unwind apart and
// awaits __aexit__ for each. Operands: a string index (any), a count that must
// be 3, or one of the labels below.
enum : uint8_t { AW_ANY = 0xF0, AW_THREE, AW_L_NONE, AW_L_EXC, AW_L_RERAISE, AW_L_END };
struct aw_insn_t {
    byte op;
    byte arg;
};
constexpr byte BIN_IS = VR_BC_BINARY_OP_MULTI + VR_BINARY_OP_IS;
constexpr byte BIN_MATCH = VR_BC_BINARY_OP_MULTI + VR_BINARY_OP_EXCEPTION_MATCH;
static const aw_insn_t AWITH_HANDLER[] = {
    {VR_BC_DUP_TOP, 0}, {VR_BC_LOAD_CONST_NONE, 0}, {BIN_IS, 0}, {VR_BC_POP_JUMP_IF_TRUE, AW_L_NONE},
    {VR_BC_DUP_TOP, 0}, {VR_BC_LOAD_GLOBAL, AW_ANY}, {BIN_MATCH, 0}, {VR_BC_POP_JUMP_IF_TRUE, AW_L_EXC},
    // A return or an unwind: (manager, value, sentinel).
    {VR_BC_ROT_THREE, 0}, {VR_BC_ROT_THREE, 0}, {VR_BC_LOAD_METHOD, AW_ANY}, {VR_BC_LOAD_CONST_NONE, 0},
    {VR_BC_LOAD_CONST_NONE, 0}, {VR_BC_LOAD_CONST_NONE, 0}, {VR_BC_CALL_METHOD, AW_THREE},
    {VR_BC_LOAD_CONST_NONE, 0}, {VR_BC_YIELD_FROM, 0}, {VR_BC_POP_TOP, 0}, {VR_BC_END_FINALLY, 0},
    // An exception: (manager, exc).
    {VR_BC_DUP_TOP_TWO, AW_L_EXC}, {VR_BC_ROT_TWO, 0}, {VR_BC_LOAD_METHOD, AW_ANY}, {VR_BC_ROT_THREE, 0},
    {VR_BC_ROT_THREE, 0}, {VR_BC_DUP_TOP, 0}, {VR_BC_LOAD_ATTR, AW_ANY}, {VR_BC_ROT_TWO, 0},
    {VR_BC_LOAD_CONST_NONE, 0}, {VR_BC_CALL_METHOD, AW_THREE}, {VR_BC_LOAD_CONST_NONE, 0},
    {VR_BC_YIELD_FROM, 0}, {VR_BC_POP_JUMP_IF_FALSE, AW_L_RERAISE}, {VR_BC_POP_TOP, 0}, {VR_BC_POP_TOP, 0},
    {VR_BC_LOAD_CONST_NONE, 0}, {VR_BC_END_FINALLY, 0}, {VR_BC_JUMP, AW_L_END},
    {VR_BC_ROT_TWO, AW_L_RERAISE}, {VR_BC_POP_TOP, 0}, {VR_BC_END_FINALLY, 0},
    // Normal exit: (manager, None).
    {VR_BC_ROT_TWO, AW_L_NONE}, {VR_BC_LOAD_METHOD, AW_ANY}, {VR_BC_LOAD_CONST_NONE, 0},
    {VR_BC_LOAD_CONST_NONE, 0}, {VR_BC_LOAD_CONST_NONE, 0}, {VR_BC_CALL_METHOD, AW_THREE},
    {VR_BC_LOAD_CONST_NONE, 0}, {VR_BC_YIELD_FROM, 0}, {VR_BC_POP_TOP, 0}, {VR_BC_END_FINALLY, 0},
};
constexpr size_t AWITH_LEN = sizeof(AWITH_HANDLER) / sizeof(AWITH_HANDLER[0]);
// Deepest the sequence takes the stack over the block's saved depth, the
// pair of a passing return included.
constexpr uint32_t AWITH_ROOM = 6;

// The offset just after the sequence when the handler at off is one, else 0.
// The labels are the first instructions of their parts (marked in the
// table on the instruction they name); no other code may jump into it.
static size_t awith_handler_end(const checker_t *c, size_t off) {
    const byte *code = c->f->code;
    size_t at[AWITH_LEN + 1];
    size_t labels[AW_L_END - AW_L_NONE + 1] = {};
    size_t p = off;
    for (size_t i = 0; i < AWITH_LEN; ++i) {
        const aw_insn_t &t = AWITH_HANDLER[i];
        if (p >= c->f->code_len || code[p] != t.op) {
            return 0;
        }
        at[i] = p;
        bool labelled = t.arg >= AW_L_NONE && vr_bc_opcode_arg(t.op) == VR_BC_ARG_NONE;
        if (labelled) {
            labels[t.arg - AW_L_NONE] = p;
        } else if (i > 0 && bit(c->is_target, p)) {
            return 0;
        }
        if (t.arg == AW_THREE && uint_operand(code + p) != 3) {
            return 0;
        }
        p += vr_bc_opcode_len(code + p);
    }
    labels[AW_L_END - AW_L_NONE] = p;
    for (size_t i = 0; i < AWITH_LEN; ++i) {
        const aw_insn_t &t = AWITH_HANDLER[i];
        vr_bc_arg_t arg = vr_bc_opcode_arg(t.op);
        if ((arg == VR_BC_ARG_LABEL_S || arg == VR_BC_ARG_LABEL_U) && jump_target(c, code + at[i]) != labels[t.arg - AW_L_NONE]) {
            return 0;
        }
    }
    for (size_t l : labels) {
        if (l == 0) {
            return 0;
        }
    }
    return p;
}

// An instruction that pops the items from depth base up takes the null and
// self slots among them, each only where it expects one (where(n) tells);
// the chain is unwound past them.
template <typename F>
static void take_null_slots(checker_t *c, state_t *st, uint32_t base, F where) {
    while (st->node != NO_NODE) {
        const node_t *n = &c->nodes[st->node];
        if (!is_null_slot(n) || n->s < base) {
            return;
        }
        if (!where(n)) {
            refuse();
        }
        *st = parent_state(n, st->d);
    }
}

static void push_null_slot(checker_t *c, state_t *st, node_kind_t kind) {
    uint32_t node = new_node(c, st, kind, st->d, 0);
    *st = state_t{st->d + 1, node, POS_BODY, false};
    note_depth(c, st, st->d);
}

static void run_from(checker_t *c, size_t idx) {
    const vr_persistent_flow_t *f = c->f;
    state_t st = c->states[idx];
    size_t off = c->targets[idx];
    note_depth(c, &st, st.d);
    // Consecutive loads of cells just before the current instruction: the
    // items a closure may be built over.
    size_t cell_loads = 0;
    byte prev_op = 0;
    for (bool first = true;; first = false) {
        if (off >= f->code_len) {
            refuse();
        }
        if (!first && bit(c->is_target, off)) {
            // The end of a finally or with body runs into its handler with
            // None as the marker.
            const node_t *n = top_node(c, &st);
            if (n != nullptr && finally_like(n) && st.pos == POS_BODY && n->handler == off
                && prev_op == VR_BC_LOAD_CONST_NONE && st.d == n->s + 1) {
                st.pos = POS_HANDLER;
            }
            flow_to(c, off, &st);
            return;
        }
        spend(c);
        const byte *ip = f->code + off;
        size_t end = off + vr_bc_opcode_len(ip);
        if (lo_of(c, &st) > off || hi_of(c, &st) < end) {
            refuse();
        }
        const node_t *top = top_node(c, &st);
        if (top != nullptr && top->kind == NODE_AWITH && st.pos == POS_HANDLER && off == top->handler) {
            // The whole handler at once: it leaves the marker where the
            // manager was and ends the block on every way out.
            state_t below = parent_state(top, top->s - 1);
            note_depth(c, &below, (size_t)top->s + AWITH_ROOM);
            size_t after = awith_handler_end(c, off);
            if (after == 0) {
                refuse();
            }
            flow_to(c, after, &below);
            return;
        }
        byte op = *ip;
        if ((op == VR_BC_YIELD_VALUE || op == VR_BC_YIELD_FROM) && !(f->scope_flags & VR_SCOPE_FLAG_GENERATOR)) {
            refuse();
        }
        bool cell_load = false;
        size_t slot = 0;
        switch (op) {
            case VR_BC_LOAD_FAST_N:
                slot = uint_operand(ip);
                note_local(c, slot);
                cell_load = is_cell_slot(c, slot);
                fixed_step(c, &st, op);
                break;
            case VR_BC_LOAD_DEREF:
            case VR_BC_STORE_DEREF:
            case VR_BC_DELETE_DEREF:
                slot = uint_operand(ip);
                note_local(c, slot);
                if (!is_cell_slot(c, slot)) {
                    refuse();
                }
                fixed_step(c, &st, op);
                break;
            case VR_BC_STORE_FAST_N:
            case VR_BC_DELETE_FAST:
                slot = uint_operand(ip);
                note_local(c, slot);
                if (is_cell_slot(c, slot)) {
                    refuse();  // the slot's cell would be lost to its closures
                }
                fixed_step(c, &st, op);
                break;
            case VR_BC_MAKE_FUNCTION:
            case VR_BC_MAKE_FUNCTION_DEFARGS:
            case VR_BC_MAKE_CLOSURE:
            case VR_BC_MAKE_CLOSURE_DEFARGS: {
                bool closure = op == VR_BC_MAKE_CLOSURE || op == VR_BC_MAKE_CLOSURE_DEFARGS;
                size_t cells = closure ? ip[end - off - 1] : 0;
                if (f->child_free[uint_operand(ip)] != cells || cell_loads < cells) {
                    refuse();  // a closure's body made without its cells, or over other items
                }
                uint32_t pops = (uint32_t)cells;
                if (op == VR_BC_MAKE_FUNCTION_DEFARGS || op == VR_BC_MAKE_CLOSURE_DEFARGS) {
                    // The two defaults holders (under the cells) may be null.
                    pops += 2;
                    if (st.d < pops) {
                        refuse();
                    }
                    uint32_t base = st.d - pops;
                    take_null_slots(c, &st, base, [&](const node_t *n) {
                        return n->kind == NODE_NULL && n->s < base + 2;
                    });
                }
                step(c, &st, pops, 1, 0);
                break;
            }
            case VR_BC_BUILD_TUPLE:
            case VR_BC_BUILD_LIST:
            case VR_BC_BUILD_SET:
                step(c, &st, (uint32_t)uint_operand(ip), 1, 0);
                break;
            case VR_BC_BUILD_SLICE: {
                size_t n = uint_operand(ip);
                if (n != 2 && n != 3) {
                    refuse();
                }
                step(c, &st, (uint32_t)n, 1, 0);
                break;
            }
            case VR_BC_BUILD_MAP:
                step(c, &st, 0, 1, 0);
                break;
            case VR_BC_STORE_COMP: {
                size_t unum = uint_operand(ip);
                uint32_t pops = (unum & 3) == VR_BC_STORE_COMP_DICT ? 2 : 1;
                size_t depth = unum >> 2;
                if (depth < pops || depth >= st.d) {
                    refuse();  // the collection must lie under the items
                }
                // It lies under the comprehension's loops; it may be any
                // object (the container operations check their type) but not
                // a word of a loop's iterator slots, nor anything under a
                // running handler's marker (see read_floor_of).
                uint32_t at = st.d - 1 - (uint32_t)depth;
                block_pos_t pos = st.pos;
                for (uint32_t node = st.node; node != NO_NODE;) {
                    spend(c);
                    const node_t *n = &c->nodes[node];
                    if (n->kind == NODE_LOOP && at >= n->s && at < n->s + ITER_SLOTS) {
                        refuse();
                    }
                    if ((is_null_slot(n) && at == n->s) || (n->kind == NODE_WITH && at + 2 >= n->s && at < n->s)) {
                        refuse();
                    }
                    if (finally_like(n) && pos != POS_BODY && at < marker_of(n, pos)) {
                        refuse();
                    }
                    pos = n->parent_pos;
                    node = n->parent;
                }
                step(c, &st, pops, 0, pops);
                break;
            }
            case VR_BC_UNPACK_SEQUENCE:
                step(c, &st, 1, (uint32_t)uint_operand(ip), 0);
                break;
            case VR_BC_UNPACK_EX: {
                size_t unum = uint_operand(ip);
                if (unum > 0xFFFF) {
                    refuse();
                }
                step(c, &st, 1, (uint32_t)((unum & 0xFF) + (unum >> 8) + 1), 0);
                break;
            }
            case VR_BC_CALL_FUNCTION:
            case VR_BC_CALL_FUNCTION_VAR_KW:
            case VR_BC_CALL_METHOD:
            case VR_BC_CALL_METHOD_VAR_KW: {
                size_t unum = uint_operand(ip);
                if (unum > 0xFFFF) {
                    refuse();
                }
                // The callee (a method: and self), the arguments, the keyword
                // pairs, and for the _VAR_KW forms the star bitmap.
                static const byte callee_items[] = {1, 2, 2, 3};
                uint32_t n_pos = (uint32_t)(unum & 0xFF);
                uint32_t n_kw = (uint32_t)(unum >> 8);
                uint32_t n = n_pos + 2 * n_kw + callee_items[op - VR_BC_CALL_FUNCTION];
                if (st.d < n) {
                    refuse();
                }
                // A method call's self slot may be null, and so may the name
                // of a keyword pair (a ** mapping) in the _VAR_KW forms.
                uint32_t base = st.d - n;
                bool method = op == VR_BC_CALL_METHOD || op == VR_BC_CALL_METHOD_VAR_KW;
                bool var_kw = op == VR_BC_CALL_FUNCTION_VAR_KW || op == VR_BC_CALL_METHOD_VAR_KW;
                uint32_t pairs = base + (method ? 2 : 1) + n_pos;
                take_null_slots(c, &st, base, [&](const node_t *s) {
                    if (s->kind == NODE_SELF) {
                        return method && s->s == base + 1;
                    }
                    return var_kw && s->s >= pairs && s->s < pairs + 2 * n_kw && (s->s - pairs) % 2 == 0;
                });
                step(c, &st, n, 1, 0);
                break;
            }
            case VR_BC_RETURN_VALUE:
                step(c, &st, 0, 0, 1);
                check_return(c, &st);
                return;
            case VR_BC_RAISE_LAST:
                return;
            case VR_BC_RAISE_OBJ:
            case VR_BC_RAISE_FROM:
                step(c, &st, 0, 0, op == VR_BC_RAISE_OBJ ? 1 : 2);
                return;
            case VR_BC_JUMP:
                flow_to(c, jump_target(c, ip), &st);
                return;
            case VR_BC_POP_JUMP_IF_TRUE:
            case VR_BC_POP_JUMP_IF_FALSE:
                fixed_step(c, &st, op);
                flow_to(c, jump_target(c, ip), &st);
                break;
            case VR_BC_JUMP_IF_TRUE_OR_POP:
            case VR_BC_JUMP_IF_FALSE_OR_POP: {
                state_t taken = st;
                step(c, &taken, 0, 0, 1);
                flow_to(c, jump_target(c, ip), &taken);
                step(c, &st, 1, 0, 1);
                break;
            }
            case VR_BC_SETUP_EXCEPT:
            case VR_BC_SETUP_FINALLY:
            case VR_BC_SETUP_WITH: {
                size_t handler = jump_target(c, ip);
                node_kind_t kind = op == VR_BC_SETUP_EXCEPT ? NODE_EXCEPT
                    : op == VR_BC_SETUP_FINALLY ? NODE_FINALLY : NODE_WITH;
                uint32_t s = st.d;
                if (kind == NODE_FINALLY && awith_handler_end(c, handler) != 0) {
                    // The handler works on the manager under the block.
                    if (s == 0 || s - 1 < floor_of(c, &st)) {
                        refuse();
                    }
                    kind = NODE_AWITH;
                }
                if (kind == NODE_WITH) {
                    // (manager) becomes (__exit__, manager, __enter__'s result).
                    step(c, &st, 1, 1, 1);
                    s = st.d + 1;
                }
                uint32_t node = new_node(c, &st, kind, s, (uint32_t)handler);
                state_t in_handler = {s + 1, node, POS_HANDLER, false};
                flow_to(c, handler, &in_handler);
                st = state_t{kind == NODE_WITH ? s + 1 : s, node, POS_BODY, false};
                note_depth(c, &st, st.d);
                break;
            }
            case VR_BC_WITH_CLEANUP: {
                const node_t *n = top_node(c, &st);
                if (n == nullptr || n->kind != NODE_WITH || st.pos != POS_HANDLER || st.d != n->s + 1) {
                    refuse();
                }
                st.d = n->s - 1;
                st.pos = POS_CLEANED;
                break;
            }
            case VR_BC_END_FINALLY: {
                // The marker must be on top: None goes on, an exception is
                // raised again, a small integer resumes a return or an unwind.
                const node_t *n = top_node(c, &st);
                bool ok = n != nullptr
                    && ((n->kind == NODE_FINALLY && st.pos == POS_HANDLER && st.d == n->s + 1)
                        || (n->kind == NODE_WITH && st.pos == POS_CLEANED && st.d == n->s - 1)
                        || (n->kind == NODE_EXCEPT && st.pos == POS_HANDLER && st.d == n->s + 1));
                if (!ok) {
                    refuse();
                }
                st = parent_state(n, st.d - 1);
                if (st.d < floor_of(c, &st)) {
                    refuse();
                }
                break;
            }
            case VR_BC_POP_EXCEPT_JUMP: {
                const node_t *n = top_node(c, &st);
                if (n == nullptr || n->kind != NODE_EXCEPT) {
                    refuse();
                }
                state_t out = parent_state(n, st.d);
                flow_to(c, jump_target(c, ip), &out);
                return;
            }
            case VR_BC_UNWIND_JUMP: {
                state_t out = check_unwind(c, &st, ip[end - off - 1]);
                flow_to(c, jump_target(c, ip), &out);
                return;
            }
            case VR_BC_GET_ITER_STACK: {
                step(c, &st, 1, 0, 1);
                uint32_t node = new_node(c, &st, NODE_LOOP, st.d, 0);
                st = state_t{st.d + ITER_SLOTS, node, POS_BODY, false};
                note_depth(c, &st, st.d);
                break;
            }
            case VR_BC_FOR_ITER: {
                const node_t *n = top_node(c, &st);
                if (n == nullptr || n->kind != NODE_LOOP || st.d != n->s + ITER_SLOTS) {
                    refuse();
                }
                state_t done = parent_state(n, n->s);
                flow_to(c, jump_target(c, ip), &done);
                step(c, &st, 0, 1, 0);
                break;
            }
            case VR_BC_LOAD_NULL: {
                size_t len = genexpr_slots_len(c, off);
                if (len == 0) {
                    // del x[i] and del x.a store the null at once.
                    bool next_free = off + 2 < f->code_len && !bit(c->is_target, off + 1) && !bit(c->is_target, off + 2);
                    if (next_free && ip[1] == VR_BC_ROT_THREE && ip[2] == VR_BC_STORE_SUBSCR) {
                        step(c, &st, 2, 0, 2);
                        end = off + 3;
                    } else if (next_free && ip[1] == VR_BC_ROT_TWO && ip[2] == VR_BC_STORE_ATTR) {
                        step(c, &st, 1, 0, 1);
                        end = off + 2 + vr_bc_opcode_len(ip + 2);
                    } else {
                        push_null_slot(c, &st, NODE_NULL);
                    }
                    break;
                }
                const byte *x = ip + 1;
                if (*x == VR_BC_LOAD_FAST_N || *x == VR_BC_LOAD_DEREF) {
                    note_local(c, uint_operand(x));
                } else if (*x >= VR_BC_LOAD_FAST_MULTI && *x < VR_BC_LOAD_FAST_MULTI + VR_BC_FAST_MULTI_NUM) {
                    note_local(c, *x - VR_BC_LOAD_FAST_MULTI);
                }
                uint32_t node = new_node(c, &st, NODE_LOOP, st.d, 0);
                st = state_t{st.d + ITER_SLOTS, node, POS_BODY, false};
                note_depth(c, &st, st.d);
                end = off + len;
                break;
            }
            case VR_BC_LOAD_METHOD:
                step(c, &st, 1, 1, 1);
                push_null_slot(c, &st, NODE_SELF);
                break;
            case VR_BC_LOAD_SUPER_METHOD:
                step(c, &st, 3, 1, 3);
                push_null_slot(c, &st, NODE_SELF);
                break;
            case VR_BC_IMPORT_STAR:
                if (prev_op != VR_BC_IMPORT_NAME) {
                    refuse();  // it takes the module IMPORT_NAME just made
                }
                fixed_step(c, &st, op);
                break;
            case VR_BC_POP_TOP: {
                // A break out of a for loop with no handler in between drops
                // the loop's slots with four POP_TOPs and jumps.
                const node_t *n = top_node(c, &st);
                if (n != nullptr && n->kind == NODE_LOOP && st.d == n->s + ITER_SLOTS) {
                    for (size_t i = 1; i < ITER_SLOTS; ++i) {
                        if (off + i >= f->code_len || ip[i] != VR_BC_POP_TOP || bit(c->is_target, off + i)) {
                            refuse();
                        }
                    }
                    st = parent_state(n, n->s);
                    end = off + ITER_SLOTS;
                    break;
                }
                fixed_step(c, &st, op);
                break;
            }
            default:
                if (op >= VR_BC_LOAD_FAST_MULTI && op < VR_BC_LOAD_FAST_MULTI + VR_BC_FAST_MULTI_NUM) {
                    slot = op - VR_BC_LOAD_FAST_MULTI;
                    note_local(c, slot);
                    cell_load = is_cell_slot(c, slot);
                } else if (op >= VR_BC_STORE_FAST_MULTI && op < VR_BC_STORE_FAST_MULTI + VR_BC_FAST_MULTI_NUM) {
                    slot = op - VR_BC_STORE_FAST_MULTI;
                    note_local(c, slot);
                    if (is_cell_slot(c, slot)) {
                        refuse();
                    }
                }
                fixed_step(c, &st, op);
                break;
        }
        cell_loads = cell_load ? cell_loads + 1 : 0;
        prev_op = op;
        off = end;
    }
}

// ---------------------------------------------------------------------------

size_t vr_persistent_free_slots(const byte *fun_data, const uint16_t *qstr_table) {
    vr_bc_signature_t sig;
    const byte *ip = vr_bc_decode_signature(fun_data, &sig);
    size_t n_info;
    size_t n_cell;
    const byte *p = vr_bc_decode_sizes(ip, &n_info, &n_cell);
    vr_decode_uint(&p);  // the function's name
    size_t n = 0;
    while (n < sig.n_pos_args && qstr_table[vr_decode_uint(&p)] == VR_QSTR__star_) {
        ++n;
    }
    return n;
}

void vr_persistent_check_flow(const vr_persistent_flow_t *f) {
    checker_t c = {};
    c.f = f;
    size_t map_len = (f->code_len + 7) / 8;
    c.is_target = (byte *)m_malloc(map_len);
    memset(c.is_target, 0, map_len);
    // The first instruction and every jump and handler target start a run
    // of straight-line code; the blocks the code can open bound the nodes.
    set_bit(c.is_target, 0);
    size_t n_targets = 1;
    size_t max_nodes = 0;
    for (size_t off = 0; off < f->code_len; off += vr_bc_opcode_len(f->code + off)) {
        const byte *ip = f->code + off;
        vr_bc_arg_t arg = vr_bc_opcode_arg(*ip);
        if (arg == VR_BC_ARG_LABEL_S || arg == VR_BC_ARG_LABEL_U || arg == VR_BC_ARG_LABEL_S_BYTE) {
            size_t t = jump_target(&c, ip);
            if (!bit(c.is_target, t)) {
                set_bit(c.is_target, t);
                ++n_targets;
            }
        }
        if (*ip == VR_BC_SETUP_EXCEPT || *ip == VR_BC_SETUP_FINALLY || *ip == VR_BC_SETUP_WITH
            || *ip == VR_BC_GET_ITER_STACK || *ip == VR_BC_LOAD_NULL || *ip == VR_BC_LOAD_METHOD
            || *ip == VR_BC_LOAD_SUPER_METHOD) {
            ++max_nodes;
        }
    }
    c.n_targets = n_targets;
    c.targets = m_new(uint32_t, n_targets);
    for (size_t off = 0, i = 0; off < f->code_len; ++off) {
        if (bit(c.is_target, off)) {
            c.targets[i++] = (uint32_t)off;
        }
    }
    c.states = m_new(state_t, n_targets);
    memset(c.states, 0, sizeof(state_t) * n_targets);
    c.work = m_new(uint32_t, n_targets);
    c.max_nodes = max_nodes;
    c.nodes = m_new(node_t, max_nodes == 0 ? 1 : max_nodes);
    size_t deref_len = (f->n_state + 7) / 8;
    c.deref = (byte *)m_malloc(deref_len == 0 ? 1 : deref_len);
    memset(c.deref, 0, deref_len == 0 ? 1 : deref_len);
    c.n_locals = f->n_arg_slots;
    for (size_t i = 0; i < f->n_cell; ++i) {
        note_local(&c, f->cells[i]);
        set_bit(c.deref, f->cells[i]);
    }
    for (size_t i = 0; i < f->n_free; ++i) {
        set_bit(c.deref, i);
    }
    c.budget = WORK_PER_BYTE * f->code_len + 1024;

    c.states[0] = state_t{0, NO_NODE, POS_BODY, true};
    c.work[c.n_work++] = 0;
    while (c.n_work > 0) {
        run_from(&c, c.work[--c.n_work]);
    }
    // The stack grows up from the frame's first slot, the locals down from
    // its last: they must not meet. A parent block is made before its
    // children, so one pass adds up the extra slots along each chain.
    size_t max_depth = c.max_root;
    for (size_t i = 0; i < c.n_nodes; ++i) {
        node_t *n = &c.nodes[i];
        uint32_t below = 0;
        if (n->parent != NO_NODE) {
            const node_t *p = &c.nodes[n->parent];
            below = p->extras + (n->parent_pos != POS_BODY && finally_like(p) && p->unwound ? 1 : 0);
        }
        n->extras = below;
        size_t body = (size_t)n->max_body + below;
        size_t running = (size_t)n->max_running + below + (finally_like(n) && n->unwound ? 1 : 0);
        max_depth = body > max_depth ? body : max_depth;
        max_depth = running > max_depth ? running : max_depth;
    }
    if (max_depth + c.n_locals > f->n_state) {
        refuse();
    }
    m_free(c.deref);
    m_free(c.nodes);
    m_free(c.work);
    m_free(c.states);
    m_free(c.targets);
    m_free(c.is_target);
}
