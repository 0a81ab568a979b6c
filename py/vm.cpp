// The bytecode interpreter: one activation of a bytecode function.
//
// vr_execute_bytecode owns the non-local-return buffer of the activation and
// the exception path; vm_run is the dispatch loop. The loop lives in its own
// function so that no register variable of it is live across the setjmp of
// the buffer: after a jump everything is read back from the code state, which
// the loop keeps current (ip before each dispatch, the exception-stack depth
// whenever it changes, sp where an exception handler needs it).
//
// Points where the loop can raise are marked RAISES, where it can run other
// code that may collect CALLS, and its check points CHECK_POINT.
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objrange.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Computed goto where the compiler has it, a switch otherwise.
#ifndef VIREO_VM_COMPUTED_GOTO
#if defined(__GNUC__)
#define VIREO_VM_COMPUTED_GOTO (1)
#else
#define VIREO_VM_COMPUTED_GOTO (0)
#endif
#endif

namespace {

// Conditional jumps mostly test the result of a comparison: a bool word
// needs no call.
[[gnu::always_inline]] inline bool truth(vr_obj_t o) {
    if (o == vr_const_true) {
        return true;
    }
    if (o == vr_const_false) {
        return false;
    }
    return vr_obj_is_true(o);
}

enum run_result_t {
    RUN_RETURN,
    RUN_YIELD,
    RUN_FATAL,  // the exception in *fatal_exc ends the activation without handlers
};

// The four value-stack slots of a for loop hold the iterator itself when it
// fits there; on the 64-bit host a buffer (which starts with a pointer) does
// not, and the iterator goes on the heap with slot 0 null.
constexpr size_t ITER_BUF_NSLOTS = 4;
constexpr bool ITER_BUF_FITS_STACK =
    sizeof(vr_obj_iter_buf_t) <= ITER_BUF_NSLOTS * sizeof(vr_obj_t) && alignof(vr_obj_iter_buf_t) <= alignof(vr_obj_t);

// Loops over a range, a list or a tuple keep their position in the four slots
// themselves and step it without a call: slot 0 then holds a small int naming
// the kind (a type pointer or the null of a heap iterator is never odd).
//   range: cur, stop, step (small ints; cur == stop once past the end)
//   list, tuple: the sequence, the next index (a small int)
constexpr vr_obj_t ITER_SLOTS_RANGE = VR_OBJ_NEW_SMALL_INT(1);
constexpr vr_obj_t ITER_SLOTS_LIST = VR_OBJ_NEW_SMALL_INT(2);
constexpr vr_obj_t ITER_SLOTS_TUPLE = VR_OBJ_NEW_SMALL_INT(3);

// Binary operators on two small ints that need neither the heap nor an error:
// the result, or null for the general path (overflow, a zero divisor, a
// negative shift, powers and true division).
[[gnu::always_inline]] inline vr_obj_t small_int_binary_op(unsigned op, vr_int_t lv, vr_int_t rv) {
    switch (op) {
        case VR_BINARY_OP_LESS: return VR_OBJ_NEW_BOOL(lv < rv);
        case VR_BINARY_OP_MORE: return VR_OBJ_NEW_BOOL(lv > rv);
        case VR_BINARY_OP_EQUAL: return VR_OBJ_NEW_BOOL(lv == rv);
        case VR_BINARY_OP_LESS_EQUAL: return VR_OBJ_NEW_BOOL(lv <= rv);
        case VR_BINARY_OP_MORE_EQUAL: return VR_OBJ_NEW_BOOL(lv >= rv);
        case VR_BINARY_OP_NOT_EQUAL: return VR_OBJ_NEW_BOOL(lv != rv);
        case VR_BINARY_OP_IS: return VR_OBJ_NEW_BOOL(lv == rv);
        case VR_BINARY_OP_OR:
        case VR_BINARY_OP_INPLACE_OR: return VR_OBJ_NEW_SMALL_INT(lv | rv);
        case VR_BINARY_OP_XOR:
        case VR_BINARY_OP_INPLACE_XOR: return VR_OBJ_NEW_SMALL_INT(lv ^ rv);
        case VR_BINARY_OP_AND:
        case VR_BINARY_OP_INPLACE_AND: return VR_OBJ_NEW_SMALL_INT(lv & rv);
        case VR_BINARY_OP_ADD:
        case VR_BINARY_OP_INPLACE_ADD: {
            int64_t r = (int64_t)lv + rv;
            return VR_SMALL_INT_FITS(r) ? VR_OBJ_NEW_SMALL_INT((vr_int_t)r) : VR_OBJ_NULL;
        }
        case VR_BINARY_OP_SUBTRACT:
        case VR_BINARY_OP_INPLACE_SUBTRACT: {
            int64_t r = (int64_t)lv - rv;
            return VR_SMALL_INT_FITS(r) ? VR_OBJ_NEW_SMALL_INT((vr_int_t)r) : VR_OBJ_NULL;
        }
        case VR_BINARY_OP_MULTIPLY:
        case VR_BINARY_OP_INPLACE_MULTIPLY: {
            int64_t r = (int64_t)lv * rv;
            return VR_SMALL_INT_FITS(r) ? VR_OBJ_NEW_SMALL_INT((vr_int_t)r) : VR_OBJ_NULL;
        }
        case VR_BINARY_OP_FLOOR_DIVIDE:
        case VR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            // The one quotient beyond a small int is SMALL_INT_MIN // -1.
            if (rv == 0 || (rv == -1 && lv == VR_SMALL_INT_MIN)) {
                return VR_OBJ_NULL;
            }
            return VR_OBJ_NEW_SMALL_INT(vr_small_int_floor_divide(lv, rv));
        case VR_BINARY_OP_MODULO:
        case VR_BINARY_OP_INPLACE_MODULO:
            if (rv == 0) {
                return VR_OBJ_NULL;
            }
            return VR_OBJ_NEW_SMALL_INT(vr_small_int_modulo(lv, rv));
        case VR_BINARY_OP_LSHIFT:
        case VR_BINARY_OP_INPLACE_LSHIFT:
            if (rv < 0 || rv >= 31 || lv > (VR_SMALL_INT_MAX >> rv) || lv < (VR_SMALL_INT_MIN >> rv)) {
                return VR_OBJ_NULL;
            }
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)((vr_uint_t)lv << rv));
        case VR_BINARY_OP_RSHIFT:
        case VR_BINARY_OP_INPLACE_RSHIFT:
            if (rv < 0) {
                return VR_OBJ_NULL;
            }
            return VR_OBJ_NEW_SMALL_INT(lv >> (rv > 31 ? 31 : rv));
        default: return VR_OBJ_NULL;
    }
}

// The items of an exact list (or, when reading, tuple): the subscripts the
// interpreter does itself.
[[gnu::always_inline]] inline bool sequence_items(vr_obj_t base, bool tuple_too, vr_obj_t **items, size_t *len) {
    if (!VR_OBJ_IS_OBJ(base) || base == VR_OBJ_NULL) {
        return false;
    }
    const vr_obj_type_t *type = VR_OBJ_CAST(vr_obj_base_t, base)->type;
    if (type == &vr_type_list) {
        vr_obj_list_t *list = VR_OBJ_CAST(vr_obj_list_t, base);
        *items = list->items;
        *len = list->len;
        return true;
    }
    if (tuple_too && type == &vr_type_tuple) {
        vr_obj_tuple_t *tuple = VR_OBJ_CAST(vr_obj_tuple_t, base);
        *items = tuple->items;
        *len = tuple->len;
        return true;
    }
    return false;
}

// A Python index (negative counts from the end) as a position; len or more
// when it is out of range.
[[gnu::always_inline]] inline size_t item_index(vr_int_t i, size_t len) {
    if (i < 0) {
        return (size_t)-i <= len ? len - (size_t)-i : len;
    }
    return (size_t)i;
}

// Unary operators on bools, small ints and floats that need neither the heap
// nor an error; null for the general path.
[[gnu::always_inline]] inline vr_obj_t unary_op_fast(vr_unary_op_t op, vr_obj_t arg) {
    if (op == VR_UNARY_OP_NOT) {
        if (arg == vr_const_true || arg == vr_const_false || arg == vr_const_none) {
            return arg == vr_const_true ? vr_const_false : vr_const_true;
        }
        if (VR_OBJ_IS_SMALL_INT(arg)) {
            return VR_OBJ_NEW_BOOL(arg == VR_OBJ_NEW_SMALL_INT(0));
        }
        return VR_OBJ_NULL;
    }
    if (VR_OBJ_IS_SMALL_INT(arg)) {
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case VR_UNARY_OP_POSITIVE: return arg;
            case VR_UNARY_OP_NEGATIVE: return v == VR_SMALL_INT_MIN ? VR_OBJ_NULL : VR_OBJ_NEW_SMALL_INT(-v);
            case VR_UNARY_OP_INVERT: return VR_OBJ_NEW_SMALL_INT(~v);
            default: return VR_OBJ_NULL;
        }
    }
    if (VR_OBJ_IS_FLOAT(arg)) {
        switch (op) {
            case VR_UNARY_OP_POSITIVE: return arg;
            case VR_UNARY_OP_NEGATIVE: return vr_obj_new_float(-vr_obj_float_get(arg));
            default: return VR_OBJ_NULL;
        }
    }
    return VR_OBJ_NULL;
}


// The float operators that cannot raise; null for everything else.
[[gnu::always_inline]] inline vr_obj_t float_binary_op(unsigned op, vr_float_t lv, vr_float_t rv) {
    switch (op) {
        case VR_BINARY_OP_LESS: return VR_OBJ_NEW_BOOL(lv < rv);
        case VR_BINARY_OP_MORE: return VR_OBJ_NEW_BOOL(lv > rv);
        case VR_BINARY_OP_LESS_EQUAL: return VR_OBJ_NEW_BOOL(lv <= rv);
        case VR_BINARY_OP_MORE_EQUAL: return VR_OBJ_NEW_BOOL(lv >= rv);
        case VR_BINARY_OP_ADD:
        case VR_BINARY_OP_INPLACE_ADD: return vr_obj_new_float(lv + rv);
        case VR_BINARY_OP_SUBTRACT:
        case VR_BINARY_OP_INPLACE_SUBTRACT: return vr_obj_new_float(lv - rv);
        case VR_BINARY_OP_MULTIPLY:
        case VR_BINARY_OP_INPLACE_MULTIPLY: return vr_obj_new_float(lv * rv);
        case VR_BINARY_OP_TRUE_DIVIDE:
        case VR_BINARY_OP_INPLACE_TRUE_DIVIDE: return rv == 0.0f ? VR_OBJ_NULL : vr_obj_new_float(lv / rv);
        default: return VR_OBJ_NULL;
    }
}

// A float with a float or a small int on either side (the small int taken as
// the float operators take it); null when the operands are anything else or
// the operator is not one of float_binary_op's.
[[gnu::always_inline]] inline vr_obj_t float_pair_binary_op(unsigned op, vr_obj_t lhs, vr_obj_t rhs) {
    vr_float_t lf, rf;
    if (VR_OBJ_IS_FLOAT(lhs)) {
        lf = vr_obj_float_get(lhs);
        if (VR_OBJ_IS_FLOAT(rhs)) {
            rf = vr_obj_float_get(rhs);
        } else if (VR_OBJ_IS_SMALL_INT(rhs)) {
            rf = (vr_float_t)VR_OBJ_SMALL_INT_VALUE(rhs);
        } else {
            return VR_OBJ_NULL;
        }
    } else if (VR_OBJ_IS_SMALL_INT(lhs) && VR_OBJ_IS_FLOAT(rhs)) {
        lf = (vr_float_t)VR_OBJ_SMALL_INT_VALUE(lhs);
        rf = vr_obj_float_get(rhs);
    } else {
        return VR_OBJ_NULL;
    }
    return float_binary_op(op, lf, rf);
}

// Slot hints for names and attributes: where in its map the instruction at
// a given address found its key last time. A hint is only a guess, checked
// against the key in the slot, so a stale or colliding one costs the normal
// lookup and nothing else; no map is changed by it.
constexpr size_t MAP_HINTS = 256;
uint16_t map_hints[MAP_HINTS];

[[gnu::always_inline]] inline uint16_t *map_hint(const byte *ip) {
    uintptr_t a = (uintptr_t)ip;
    return &map_hints[(a ^ (a >> 8)) & (MAP_HINTS - 1)];
}

// A plain lookup of an interned name. Keys are unique in a map and a removed
// key leaves its slot, so a slot holding the key is its entry.
[[gnu::always_inline]] inline vr_map_elem_t *map_lookup_hinted(vr_map_t *map, vr_obj_t key, uint16_t *hint) {
    size_t i = *hint;
    vr_map_elem_t *table = map->table;
    if (VR_LIKELY(i < map->alloc && table[i].key == key)) {
        return &table[i];
    }
    vr_map_elem_t *elem = vr_map_lookup(map, key, VR_MAP_LOOKUP);
    if (elem != nullptr) {
        size_t at = (size_t)(elem - map->table);
        if (at <= UINT16_MAX) {
            *hint = (uint16_t)at;
        }
    }
    return elem;
}

// The member map of an instance of a user class, when attribute access on it
// is the plain one (members first) that the interpreter may do itself.
[[gnu::always_inline]] inline vr_map_t *plain_instance_members(vr_obj_t obj) {
    if (!VR_OBJ_IS_OBJ(obj) || obj == VR_OBJ_NULL) {
        return nullptr;
    }
    vr_obj_instance_t *inst = VR_OBJ_CAST(vr_obj_instance_t, obj);
    const vr_obj_type_t *type = inst->base.type;
    if (!VR_OBJ_TYPE_HAS_SLOT(type, attr) || VR_OBJ_TYPE_GET_SLOT(type, attr) != vr_obj_instance_attr) {
        return nullptr;
    }
    return &inst->members;
}

uint16_t builtin_hints[MAP_HINTS];

// A store into a namespace that is a plain, writable dict (the store of
// vr_obj_dict_store), rebinding through the hint when it points at the name.
// False leaves the store to the runtime (read-only or dict-subclass
// namespaces).
// A new name may grow the map. Out of line, so that the stored value stays
// in this short-lived frame: spilled into the interpreter's own large frame,
// it would outlive the store as a stale word the collector's stack scan
// still counts, keeping a dropped object alive.
[[gnu::noinline]] void store_name_slow(vr_map_t *map, vr_obj_t key, vr_obj_t value, uint16_t *hint) {
    vr_map_elem_t *elem = vr_map_lookup(map, key, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = value;
    size_t at = (size_t)(elem - map->table);
    if (at <= UINT16_MAX) {
        *hint = (uint16_t)at;
    }
}

[[gnu::always_inline]] inline bool store_name_hinted(vr_obj_dict_t *dict, qstr qst, vr_obj_t value, uint16_t *hint) {
    vr_map_t *map = &dict->map;
    if (dict->base.type != &vr_type_dict || map->is_fixed) {
        return false;
    }
    vr_obj_t key = VR_OBJ_NEW_QSTR(qst);
    size_t i = *hint;
    if (VR_LIKELY(i < map->alloc && map->table[i].key == key)) {
        map->table[i].value = value;
        return true;
    }
    store_name_slow(map, key, value, hint);
    return true;
}

// A name not among the globals: the builtins (the override dictionary, when
// there is one, is left to the runtime), else the runtime's NameError.
[[gnu::noinline]] vr_obj_t load_builtin_hinted(qstr qst, uint16_t *hint) {
    if (VR_STATE_VM(vr_module_builtins_override_dict) == nullptr) {
        uint16_t *bhint = &builtin_hints[hint - map_hints];
        vr_map_elem_t *elem = map_lookup_hinted(&vr_module_builtins.globals->map, VR_OBJ_NEW_QSTR(qst), bhint);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return vr_load_global(qst);  // RAISES when the name is nowhere
}

// Globals, then builtins.
[[gnu::always_inline]] inline vr_obj_t load_global_hinted(qstr qst, uint16_t *hint) {
    vr_map_elem_t *elem = map_lookup_hinted(&vr_globals_get()->map, VR_OBJ_NEW_QSTR(qst), hint);
    if (VR_LIKELY(elem != nullptr)) {
        return elem->value;
    }
    return load_builtin_hinted(qst, hint);
}

// A function that a lookup through an instance binds to it: a bytecode
// function or closure (built-ins stored on a class act as static methods).
[[gnu::always_inline]] inline bool is_plain_method(vr_obj_t member) {
    if (!VR_OBJ_IS_OBJ(member) || member == VR_OBJ_NULL) {
        return false;
    }
    unsigned flags = VR_OBJ_CAST(vr_obj_base_t, member)->type->flags;
    return (flags & (VR_TYPE_FLAG_BINDS_SELF | VR_TYPE_FLAG_BUILTIN_FUN)) == VR_TYPE_FLAG_BINDS_SELF;
}

// A member of a built-in type that a lookup through an instance of it binds
// to the instance: any function that takes self.
[[gnu::always_inline]] inline bool binds_self(vr_obj_t member) {
    return VR_OBJ_IS_OBJ(member) && member != VR_OBJ_NULL
        && (VR_OBJ_CAST(vr_obj_base_t, member)->type->flags & VR_TYPE_FLAG_BINDS_SELF);
}

}  // namespace

// The dispatch loop is its own function (see the top of the file). GCC's
// global common-subexpression pass and cross-jumping merge the dispatch
// sequences at the ends of the handlers into one indirect jump, which costs
// an extra jump per instruction and the branch predictor its per-handler
// history; both are turned off for this one function.
#if defined(__GNUC__) && !defined(__clang__)
#define VM_RUN_ATTRS [[gnu::noinline, gnu::optimize("no-gcse", "no-crossjumping")]]
#else
#define VM_RUN_ATTRS [[gnu::noinline]]
#endif

// The slots of the one-byte local loads and stores.
#define VM_FAST_SLOTS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)
static_assert(VR_BC_FAST_MULTI_NUM == 16, "VM_FAST_SLOTS lists every slot");
// The operators of the one-byte binary-operator instructions.
#define VM_BINARY_OPS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) \
    X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34)
static_assert(VR_BC_BINARY_OP_MULTI_NUM == 35, "VM_BINARY_OPS lists every operator");

// Background work or a pending exception at a check point: out of the loop,
// which only tests for them.
[[gnu::noinline, gnu::cold]] static void check_point_slow(void) {
    if (__atomic_load_n(&vr_background_pending, __ATOMIC_RELAXED) != 0) {
        vr_run_background_callbacks();
    }
    if (__atomic_load_n(&VR_STATE_VM(vr_pending_exception), __ATOMIC_RELAXED) != VR_OBJ_NULL) {
        vr_handle_pending_internal(VR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}

[[gnu::always_inline]] static inline bool check_point_needed(void) {
    return (__atomic_load_n(&vr_background_pending, __ATOMIC_RELAXED)
        | __atomic_load_n(&VR_STATE_VM(vr_pending_exception), __ATOMIC_RELAXED)) != 0;
}

[[noreturn]] static void raise_unbound_local(void) {
    vr_raise_msg(&vr_type_NameError, VR_ERROR_TEXT("local variable referenced before assignment"));
}

[[noreturn]] static void vm_internal_error(void) {
    // Bytecode from our compiler never gets here; anything else is corruption.
    nlr_jump_fail(nullptr);
}

// The exception currently being handled: the first set prev_exc from the top
// entry downward.
static vr_obj_t active_exception(vr_exc_stack_t *exc_stack, vr_exc_stack_t *exc_sp) {
    for (; exc_sp >= exc_stack; --exc_sp) {
        if (exc_sp->prev_exc != VR_OBJ_NULL) {
            return exc_sp->prev_exc;
        }
    }
    return VR_OBJ_NULL;
}

static void link_context(vr_obj_t exc, vr_obj_t active) {
    if (active != VR_OBJ_NULL && active != exc) {
        vr_obj_exception_get_native(exc)->context = active;
    }
}

VM_RUN_ATTRS static run_result_t vm_run(vr_code_state_t *code_state, vr_obj_t *inject_exc, vr_obj_t *fatal_exc) {
#if VIREO_VM_COMPUTED_GOTO
#define ENTRY(name) entry_##name:
#define DISPATCH() \
    do { \
        code_state->ip = ip; \
        goto *entry_table[*ip++]; \
    } while (0)
#else
// Each entry is also a named label, so the folded-operand ranges can be
// reached from the default case.
#define ENTRY(name) \
    case VR_BC_##name: \
    entry_##name: __attribute__((unused));
#define DISPATCH() goto dispatch_loop
#endif

// Local bookkeeping.
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define SYNC_EXC_SP() (code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1))
// The exception stack follows the state slots and its depth is kept in the
// code state, so the few handlers that use it read it back there instead of
// every call computing it up front and holding it in a register.
#define LOAD_EXC_SP() \
    vr_exc_stack_t *const exc_stack = vr_code_state_exc_stack(code_state); \
    vr_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1
#define DECODE_UINT size_t unum = vr_decode_uint(&ip)
#define DECODE_QSTR qstr qst = qstr_table[vr_decode_uint(&ip)]
#define DECODE_SLABEL vr_int_t slab = vr_decode_jump(&ip, true)
#define DECODE_ULABEL vr_int_t ulab = vr_decode_jump(&ip, false)
// Background work and asynchronous exceptions come in here, between
// instructions. CHECK_POINT: CALLS, RAISES (the pending exception).
#define CHECK_POINT() \
    do { \
        if (VR_UNLIKELY(check_point_needed())) { \
            check_point_slow(); \
        } \
    } while (0)

    vr_obj_fun_bc_t *fun_bc = code_state->fun_bc;
    const vr_module_context_t *context = fun_bc->context;
    const uint16_t *qstr_table = context->constants.qstr_table;
    vr_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    const byte *ip = code_state->ip;
    vr_obj_t *sp = code_state->sp;

#if VIREO_VM_COMPUTED_GOTO
    static const void *entry_table[256];
    if (entry_table[0] == nullptr) {
        for (size_t i = 0; i < 256; i++) {
            entry_table[i] = &&entry_default;
        }
#define VR_VM_X_TABLE(name, num, arg, se) entry_table[num] = &&entry_##name;
        VR_BC_OPCODE_TABLE(VR_VM_X_TABLE)
#undef VR_VM_X_TABLE
        for (unsigned i = 0; i < 64; i++) {
            entry_table[VR_BC_LOAD_CONST_SMALL_INT_MULTI + i] = &&entry_LOAD_CONST_SMALL_INT_MULTI;
        }
#define VR_VM_X_FAST(k) \
    entry_table[VR_BC_LOAD_FAST_MULTI + (k)] = &&entry_LOAD_FAST_##k; \
    entry_table[VR_BC_STORE_FAST_MULTI + (k)] = &&entry_STORE_FAST_##k;
        VM_FAST_SLOTS(VR_VM_X_FAST)
#undef VR_VM_X_FAST
        for (unsigned i = 0; i < VR_BC_UNARY_OP_MULTI_NUM; i++) {
            entry_table[VR_BC_UNARY_OP_MULTI + i] = &&entry_UNARY_OP_MULTI;
        }
#define VR_VM_X_BINARY(k) entry_table[VR_BC_BINARY_OP_MULTI + (k)] = &&entry_BINARY_OP_##k;
        VM_BINARY_OPS(VR_VM_X_BINARY)
#undef VR_VM_X_BINARY
    }
#endif

    // A generator resumed with throw() or close(): raise at the resume point,
    // unless a delegation is in progress, which hands the exception down.
    if (*inject_exc != VR_OBJ_NULL && *ip != VR_BC_YIELD_FROM) {
        vr_obj_t exc = vr_make_raise_obj(*inject_exc);  // CALLS
        *inject_exc = VR_OBJ_NULL;
        nlr_jump(VR_OBJ_TO_PTR(exc));  // RAISES
    }

    for (;;) {
#if !VIREO_VM_COMPUTED_GOTO
    dispatch_loop:
        code_state->ip = ip;
        switch (*ip++) {
#else
        DISPATCH();
        {
#endif
            // ---- constants and locals ----
            ENTRY(LOAD_CONST_FALSE) {
                PUSH(vr_const_false);
                DISPATCH();
            }
            ENTRY(LOAD_CONST_NONE) {
                PUSH(vr_const_none);
                DISPATCH();
            }
            ENTRY(LOAD_CONST_TRUE) {
                PUSH(vr_const_true);
                DISPATCH();
            }
            ENTRY(LOAD_CONST_SMALL_INT) {
                vr_int_t v = vr_decode_sint(&ip);
                PUSH(VR_OBJ_NEW_SMALL_INT(v));
                DISPATCH();
            }
            ENTRY(LOAD_CONST_STRING) {
                DECODE_QSTR;
                PUSH(VR_OBJ_NEW_QSTR(qst));
                DISPATCH();
            }
            ENTRY(LOAD_CONST_OBJ) {
                DECODE_UINT;
                PUSH(context->constants.obj_table[unum]);
                DISPATCH();
            }
            ENTRY(LOAD_NULL) {
                PUSH(VR_OBJ_NULL);
                DISPATCH();
            }
            ENTRY(LOAD_FAST_N) {
                DECODE_UINT;
                vr_obj_t obj = fastn[-(ptrdiff_t)unum];
                if (obj == VR_OBJ_NULL) {
                    raise_unbound_local();  // RAISES
                }
                PUSH(obj);
                DISPATCH();
            }
            ENTRY(LOAD_DEREF) {
                DECODE_UINT;
                vr_obj_t obj = vr_obj_cell_get(fastn[-(ptrdiff_t)unum]);
                if (obj == VR_OBJ_NULL) {
                    raise_unbound_local();  // RAISES
                }
                PUSH(obj);
                DISPATCH();
            }
            ENTRY(STORE_FAST_N) {
                DECODE_UINT;
                fastn[-(ptrdiff_t)unum] = POP();
                DISPATCH();
            }
            ENTRY(STORE_DEREF) {
                DECODE_UINT;
                vr_obj_cell_set(fastn[-(ptrdiff_t)unum], POP());
                DISPATCH();
            }
            ENTRY(DELETE_FAST) {
                DECODE_UINT;
                if (fastn[-(ptrdiff_t)unum] == VR_OBJ_NULL) {
                    raise_unbound_local();  // RAISES
                }
                fastn[-(ptrdiff_t)unum] = VR_OBJ_NULL;
                DISPATCH();
            }
            ENTRY(DELETE_DEREF) {
                DECODE_UINT;
                vr_obj_t cell = fastn[-(ptrdiff_t)unum];
                if (vr_obj_cell_get(cell) == VR_OBJ_NULL) {
                    raise_unbound_local();  // RAISES
                }
                vr_obj_cell_set(cell, VR_OBJ_NULL);
                DISPATCH();
            }

            // ---- names, attributes, imports (all CALLS / RAISES) ----
            ENTRY(LOAD_NAME) {
                uint16_t *hint = map_hint(ip);
                DECODE_QSTR;
                // Module level: the locals are the globals.
                PUSH(vr_locals_get() == vr_globals_get() ? load_global_hinted(qst, hint) : vr_load_name(qst));
                DISPATCH();
            }
            ENTRY(LOAD_GLOBAL) {
                uint16_t *hint = map_hint(ip);
                DECODE_QSTR;
                PUSH(load_global_hinted(qst, hint));
                DISPATCH();
            }
            ENTRY(LOAD_ATTR) {
                uint16_t *hint = map_hint(ip);
                DECODE_QSTR;
                vr_obj_t obj = TOP();
                vr_map_t *members = plain_instance_members(obj);
                if (members != nullptr && qst != VR_QSTR___class__ && qst != VR_QSTR___next__) {
                    vr_map_elem_t *elem = map_lookup_hinted(members, VR_OBJ_NEW_QSTR(qst), hint);
                    if (elem != nullptr) {
                        SET_TOP(elem->value);
                        DISPATCH();
                    }
                }
                SET_TOP(vr_load_attr(TOP(), qst));
                DISPATCH();
            }
            ENTRY(LOAD_METHOD) {
                // After a lookup that may call out, the object is read back
                // from the value stack rather than kept: a copy spilled into
                // this long-lived frame would stay behind as a stale word
                // that the collector's stack scan counts.
                uint16_t *hint = map_hint(ip);
                DECODE_QSTR;
                vr_obj_t obj = TOP();
                vr_map_t *members = plain_instance_members(obj);
                if (members != nullptr && qst != VR_QSTR___class__ && qst != VR_QSTR___next__
                    && qst != VR_QSTR___dict__) {
                    // The instance's own members, then its own class: a
                    // function found there binds the instance. Anything else
                    // (inherited, a property, a class method) is the runtime's.
                    vr_obj_t key = VR_OBJ_NEW_QSTR(qst);
                    vr_map_elem_t *elem = vr_map_lookup(members, key, VR_MAP_LOOKUP);
                    if (elem != nullptr) {
                        sp[0] = elem->value;
                        sp[1] = VR_OBJ_NULL;
                        sp += 1;
                        DISPATCH();
                    }
                    const vr_obj_type_t *type = VR_OBJ_CAST(vr_obj_base_t, TOP())->type;
                    if (VR_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
                        elem = map_lookup_hinted(&VR_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, key, hint);
                        if (elem != nullptr && is_plain_method(elem->value)) {
                            sp[1] = sp[0];
                            sp[0] = elem->value;
                            sp += 1;
                            DISPATCH();
                        }
                    }
                } else if (qst != VR_QSTR___class__ && qst != VR_QSTR___next__) {
                    // A method of a built-in type without an attribute
                    // handler (list.append, str.join, ...), from the type's
                    // own table, which never changes: the hint spares the
                    // search of that table.
                    const vr_obj_type_t *type = VR_OBJ_IS_OBJ(obj) && obj != VR_OBJ_NULL
                        ? VR_OBJ_CAST(vr_obj_base_t, obj)->type
                        : VR_OBJ_IS_QSTR(obj) ? &vr_type_str : nullptr;
                    if (type != nullptr && !VR_OBJ_TYPE_HAS_SLOT(type, attr) && VR_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
                        vr_map_elem_t *elem = map_lookup_hinted(&VR_OBJ_TYPE_GET_SLOT(type, locals_dict)->map,
                            VR_OBJ_NEW_QSTR(qst), hint);
                        if (elem != nullptr && binds_self(elem->value)) {
                            sp[1] = sp[0];
                            sp[0] = elem->value;
                            sp += 1;
                            DISPATCH();
                        }
                    }
                }
                vr_load_method(TOP(), qst, sp);
                sp += 1;
                DISPATCH();
            }
            ENTRY(LOAD_SUPER_METHOD) {
                DECODE_QSTR;
                sp -= 1;
                vr_load_super_method(qst, sp - 1);
                DISPATCH();
            }
            ENTRY(LOAD_BUILD_CLASS) {
                PUSH(vr_load_build_class());
                DISPATCH();
            }
            ENTRY(STORE_NAME) {
                uint16_t *hint = map_hint(ip);
                DECODE_QSTR;
                if (!store_name_hinted(vr_locals_get(), qst, sp[0], hint)) {
                    vr_store_name(qst, sp[0]);  // CALLS, RAISES
                }
                sp -= 1;
                DISPATCH();
            }
            ENTRY(STORE_GLOBAL) {
                uint16_t *hint = map_hint(ip);
                DECODE_QSTR;
                if (!store_name_hinted(vr_globals_get(), qst, sp[0], hint)) {
                    vr_store_global(qst, sp[0]);  // CALLS, RAISES
                }
                sp -= 1;
                DISPATCH();
            }
            ENTRY(STORE_ATTR) {
                uint16_t *hint = map_hint(ip);
                DECODE_QSTR;
                vr_obj_t obj = sp[0];
                vr_obj_t value = sp[-1];
                vr_map_t *members = plain_instance_members(obj);
                // Rebinding a member of an instance whose class has no
                // properties or descriptors: only the member's slot changes.
                if (members != nullptr && value != VR_OBJ_NULL
                    && !(VR_OBJ_CAST(vr_obj_base_t, obj)->type->flags & VR_TYPE_FLAG_HAS_PROPERTIES)) {
                    vr_obj_t key = VR_OBJ_NEW_QSTR(qst);
                    vr_map_elem_t *elem = map_lookup_hinted(members, key, hint);
                    if (elem == nullptr) {
                        // A new member (CALLS: the map may grow).
                        elem = vr_map_lookup(members, key, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                    }
                    elem->value = sp[-1];
                    sp -= 2;
                    DISPATCH();
                }
                vr_store_attr(sp[0], qst, sp[-1]);
                sp -= 2;
                DISPATCH();
            }
            ENTRY(DELETE_NAME) {
                DECODE_QSTR;
                vr_delete_name(qst);
                DISPATCH();
            }
            ENTRY(DELETE_GLOBAL) {
                DECODE_QSTR;
                vr_delete_global(qst);
                DISPATCH();
            }
            ENTRY(IMPORT_NAME) {
                DECODE_QSTR;
                vr_obj_t fromlist = POP();
                SET_TOP(vr_import_name(qst, fromlist, TOP()));
                DISPATCH();
            }
            ENTRY(IMPORT_FROM) {
                DECODE_QSTR;
                vr_obj_t obj = vr_import_from(TOP(), qst);
                PUSH(obj);
                DISPATCH();
            }
            ENTRY(IMPORT_STAR) {
                vr_import_all(POP());
                DISPATCH();
            }

            // ---- stack and containers ----
            ENTRY(LOAD_SUBSCR) {
                vr_obj_t index = POP();
                vr_obj_t base = TOP();
                // An item of a list or tuple by a small int in range; every
                // other case (negative beyond the start, slices, other
                // types) is the type's own.
                vr_obj_t *items;
                size_t len;
                if (VR_OBJ_IS_SMALL_INT(index) && sequence_items(base, true, &items, &len)) {
                    size_t i = item_index(VR_OBJ_SMALL_INT_VALUE(index), len);
                    if (i < len) {
                        SET_TOP(items[i]);
                        DISPATCH();
                    }
                }
                SET_TOP(vr_obj_subscr(base, index, VR_OBJ_SENTINEL));
                DISPATCH();
            }
            ENTRY(STORE_SUBSCR) {
                vr_obj_t index = sp[0];
                vr_obj_t base = sp[-1];
                vr_obj_t value = sp[-2];
                vr_obj_t *items;
                size_t len;
                if (VR_OBJ_IS_SMALL_INT(index) && value != VR_OBJ_NULL && sequence_items(base, false, &items, &len)) {
                    size_t i = item_index(VR_OBJ_SMALL_INT_VALUE(index), len);
                    if (i < len) {
                        items[i] = value;
                        sp -= 3;
                        DISPATCH();
                    }
                }
                vr_obj_subscr(base, index, value);
                sp -= 3;
                DISPATCH();
            }
            ENTRY(DUP_TOP) {
                sp[1] = sp[0];
                sp += 1;
                DISPATCH();
            }
            ENTRY(DUP_TOP_TWO) {
                sp[1] = sp[-1];
                sp[2] = sp[0];
                sp += 2;
                DISPATCH();
            }
            ENTRY(POP_TOP) {
                sp -= 1;
                DISPATCH();
            }
            ENTRY(ROT_TWO) {
                vr_obj_t top = sp[0];
                sp[0] = sp[-1];
                sp[-1] = top;
                DISPATCH();
            }
            ENTRY(ROT_THREE) {
                vr_obj_t top = sp[0];
                sp[0] = sp[-1];
                sp[-1] = sp[-2];
                sp[-2] = top;
                DISPATCH();
            }
            ENTRY(BUILD_TUPLE) {
                DECODE_UINT;
                sp -= (ptrdiff_t)unum - 1;
                SET_TOP(vr_obj_new_tuple(unum, sp));
                DISPATCH();
            }
            ENTRY(BUILD_LIST) {
                DECODE_UINT;
                sp -= (ptrdiff_t)unum - 1;
                SET_TOP(vr_obj_new_list(unum, sp));
                DISPATCH();
            }
            ENTRY(BUILD_MAP) {
                DECODE_UINT;
                PUSH(vr_obj_new_dict(unum));
                DISPATCH();
            }
            ENTRY(STORE_MAP) {
                sp -= 2;
                vr_obj_dict_store(sp[0], sp[2], sp[1]);
                DISPATCH();
            }
            ENTRY(BUILD_SET) {
                DECODE_UINT;
                sp -= (ptrdiff_t)unum - 1;
                SET_TOP(vr_obj_new_set(unum, sp));
                DISPATCH();
            }
            ENTRY(BUILD_SLICE) {
                DECODE_UINT;
                vr_obj_t step = vr_const_none;
                if (unum == 3) {
                    step = POP();
                }
                vr_obj_t stop = POP();
                vr_obj_t start = TOP();
                // A slice used at once by a subscript whose type allows it is
                // built on the C stack (no allocation); the subscript follows.
                if ((*ip == VR_BC_LOAD_SUBSCR || *ip == VR_BC_STORE_SUBSCR)
                    && (vr_obj_get_type(sp[-1])->flags & VR_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE)) {
                    vr_obj_slice_t slice = {{&vr_type_slice}, start, stop, step};
                    vr_obj_t slice_obj = VR_OBJ_FROM_PTR(&slice);
                    if (*ip++ == VR_BC_LOAD_SUBSCR) {
                        sp -= 1;
                        SET_TOP(vr_obj_subscr(TOP(), slice_obj, VR_OBJ_SENTINEL));
                    } else {
                        vr_obj_subscr(sp[-1], slice_obj, sp[-2]);
                        sp -= 3;
                    }
                    DISPATCH();
                }
                SET_TOP(vr_obj_new_slice(start, stop, step));
                DISPATCH();
            }
            ENTRY(STORE_COMP) {
                DECODE_UINT;
                vr_obj_t coll = sp[-(ptrdiff_t)(unum >> 2)];
                switch (unum & 3) {
                    case VR_BC_STORE_COMP_LIST:
                        vr_obj_list_append(coll, sp[0]);
                        sp -= 1;
                        break;
                    case VR_BC_STORE_COMP_DICT:
                        vr_obj_dict_store(coll, sp[0], sp[-1]);
                        sp -= 2;
                        break;
                    default:
                        vr_obj_set_store(coll, sp[0]);
                        sp -= 1;
                        break;
                }
                DISPATCH();
            }
            ENTRY(UNPACK_SEQUENCE) {
                DECODE_UINT;
                vr_unpack_sequence(sp[0], unum, sp);
                sp += (ptrdiff_t)unum - 1;
                DISPATCH();
            }
            ENTRY(UNPACK_EX) {
                DECODE_UINT;
                vr_unpack_ex(sp[0], unum, sp);
                sp += (ptrdiff_t)((unum & 0xFF) + ((unum >> 8) & 0xFF));
                DISPATCH();
            }

            // ---- functions and calls (CALLS, RAISES) ----
            ENTRY(MAKE_FUNCTION) {
                DECODE_UINT;
                PUSH(vr_make_function_from_proto_fun(fun_bc->child_table[unum], context, nullptr));
                DISPATCH();
            }
            ENTRY(MAKE_FUNCTION_DEFARGS) {
                DECODE_UINT;
                sp -= 1;
                SET_TOP(vr_make_function_from_proto_fun(fun_bc->child_table[unum], context, sp));
                DISPATCH();
            }
            ENTRY(MAKE_CLOSURE) {
                DECODE_UINT;
                size_t n_closed = *ip++;
                sp -= (ptrdiff_t)n_closed - 1;
                SET_TOP(vr_make_closure_from_proto_fun(fun_bc->child_table[unum], context, n_closed, sp));
                DISPATCH();
            }
            ENTRY(MAKE_CLOSURE_DEFARGS) {
                DECODE_UINT;
                size_t n_closed = *ip++;
                sp -= 2 + (ptrdiff_t)n_closed - 1;
                SET_TOP(vr_make_closure_from_proto_fun(fun_bc->child_table[unum], context,
                    VR_CLOSURE_HAS_DEFARGS | n_closed, sp));
                DISPATCH();
            }
            ENTRY(CALL_FUNCTION) {
                DECODE_UINT;
                size_t n_pos = unum & 0xFF;
                size_t n_kw = (unum >> 8) & 0xFF;
                sp -= n_pos + 2 * n_kw;
                SET_TOP(vr_call_function_n_kw(*sp, n_pos, n_kw, sp + 1));
                DISPATCH();
            }
            ENTRY(CALL_FUNCTION_VAR_KW) {
                DECODE_UINT;
                sp -= (unum & 0xFF) + 2 * ((unum >> 8) & 0xFF) + 1;
                SET_TOP(vr_call_method_n_kw_var(false, unum, sp));
                DISPATCH();
            }
            ENTRY(CALL_METHOD) {
                DECODE_UINT;
                size_t n_pos = unum & 0xFF;
                size_t n_kw = (unum >> 8) & 0xFF;
                sp -= n_pos + 2 * n_kw + 1;
                SET_TOP(vr_call_method_n_kw(n_pos, n_kw, sp));
                CHECK_POINT();
                DISPATCH();
            }
            ENTRY(CALL_METHOD_VAR_KW) {
                DECODE_UINT;
                sp -= (unum & 0xFF) + 2 * ((unum >> 8) & 0xFF) + 2;
                SET_TOP(vr_call_method_n_kw_var(true, unum, sp));
                DISPATCH();
            }
            ENTRY(RETURN_VALUE) {
                goto unwind_return;
            }

            // ---- jumps and blocks ----
            ENTRY(JUMP) {
                DECODE_SLABEL;
                ip += slab;
                CHECK_POINT();
                DISPATCH();
            }
            ENTRY(POP_JUMP_IF_TRUE) {
                DECODE_SLABEL;
                if (truth(POP())) {
                    ip += slab;
                }
                CHECK_POINT();
                DISPATCH();
            }
            ENTRY(POP_JUMP_IF_FALSE) {
                DECODE_SLABEL;
                if (!truth(POP())) {
                    ip += slab;
                }
                CHECK_POINT();
                DISPATCH();
            }
            ENTRY(JUMP_IF_TRUE_OR_POP) {
                DECODE_ULABEL;
                if (truth(TOP())) {
                    ip += ulab;
                } else {
                    sp -= 1;
                }
                CHECK_POINT();
                DISPATCH();
            }
            ENTRY(JUMP_IF_FALSE_OR_POP) {
                DECODE_ULABEL;
                if (!truth(TOP())) {
                    ip += ulab;
                } else {
                    sp -= 1;
                }
                CHECK_POINT();
                DISPATCH();
            }
            ENTRY(SETUP_EXCEPT) {
                DECODE_ULABEL;
                LOAD_EXC_SP();
                ++exc_sp;
                exc_sp->handler = ip + ulab;
                vr_exc_stack_set_sp(exc_sp, sp, false);
                exc_sp->prev_exc = VR_OBJ_NULL;
                SYNC_EXC_SP();
                DISPATCH();
            }
            ENTRY(SETUP_FINALLY) {
                DECODE_ULABEL;
                LOAD_EXC_SP();
                ++exc_sp;
                exc_sp->handler = ip + ulab;
                vr_exc_stack_set_sp(exc_sp, sp, true);
                exc_sp->prev_exc = VR_OBJ_NULL;
                SYNC_EXC_SP();
                DISPATCH();
            }
            ENTRY(SETUP_WITH) {
                DECODE_ULABEL;
                vr_obj_t manager = TOP();
                // (manager) -> (__exit__, manager); __enter__ is called from
                // a local pair, so no slot above the frame's stack is used.
                vr_obj_t enter[2];
                vr_load_method(manager, VR_QSTR___enter__, enter);
                vr_load_method(manager, VR_QSTR___exit__, sp);
                vr_obj_t entered = vr_call_method_n_kw(0, 0, enter);  // CALLS
                sp += 1;
                LOAD_EXC_SP();
                ++exc_sp;
                exc_sp->handler = ip + ulab;
                vr_exc_stack_set_sp(exc_sp, sp, true);
                exc_sp->prev_exc = VR_OBJ_NULL;
                SYNC_EXC_SP();
                PUSH(entered);
                DISPATCH();
            }
            ENTRY(WITH_CLEANUP) {
                vr_obj_t x = TOP();
                if (x == vr_const_none) {
                    // Normal exit: (__exit__, self, None) -> (None).
                    vr_obj_t args[5] = {sp[-2], sp[-1], vr_const_none, vr_const_none, vr_const_none};
                    vr_call_method_n_kw(3, 0, args);  // CALLS
                    sp -= 2;
                    SET_TOP(vr_const_none);
                } else if (VR_OBJ_IS_SMALL_INT(x)) {
                    // An unwind passes through: (__exit__, self, value, sentinel).
                    vr_obj_t args[5] = {sp[-3], sp[-2], vr_const_none, vr_const_none, vr_const_none};
                    vr_call_method_n_kw(3, 0, args);  // CALLS
                    sp[-3] = sp[-1];
                    sp[-2] = sp[0];
                    sp -= 2;
                } else {
                    // An exception: __exit__ may swallow it.
                    vr_obj_t args[5] = {sp[-2], sp[-1], VR_OBJ_FROM_PTR(vr_obj_get_type(x)), x, vr_const_none};
                    vr_obj_t ret = vr_call_method_n_kw(3, 0, args);  // CALLS
                    sp -= 2;
                    SET_TOP(vr_obj_is_true(ret) ? vr_const_none : x);
                }
                DISPATCH();
            }
            ENTRY(END_FINALLY) {
                LOAD_EXC_SP();
                if (exc_sp < exc_stack) {
                    vm_internal_error();
                }
                --exc_sp;
                SYNC_EXC_SP();
                vr_obj_t x = TOP();
                if (x == vr_const_none) {
                    sp -= 1;
                    DISPATCH();
                }
                if (VR_OBJ_IS_SMALL_INT(x)) {
                    vr_int_t n = VR_OBJ_SMALL_INT_VALUE(x);
                    sp -= 1;
                    if (n < 0) {
                        goto unwind_return;
                    }
                    PUSH((vr_obj_t)n);
                    goto unwind_jump;
                }
                if (!vr_obj_is_exception_instance(x)) {
                    vm_internal_error();
                }
                nlr_jump(VR_OBJ_TO_PTR(x));  // RAISES (a re-raise: no new traceback line)
            }
            ENTRY(POP_EXCEPT_JUMP) {
                DECODE_ULABEL;
                LOAD_EXC_SP();
                if (exc_sp < exc_stack) {
                    vm_internal_error();
                }
                --exc_sp;
                SYNC_EXC_SP();
                ip += ulab;
                CHECK_POINT();
                DISPATCH();
            }
            ENTRY(UNWIND_JUMP) {
                DECODE_SLABEL;
                PUSH(VR_OBJ_FROM_PTR(ip + slab));  // destination, relative to the label's end
                PUSH((vr_obj_t)*ip);               // raw count of blocks to leave
                goto unwind_jump;
            }
            ENTRY(GET_ITER) {
                SET_TOP(vr_getiter(TOP(), nullptr));
                DISPATCH();
            }
            ENTRY(GET_ITER_STACK) {
                vr_obj_t obj = TOP();
                if (VR_OBJ_IS_OBJ(obj) && obj != VR_OBJ_NULL) {
                    const vr_obj_type_t *type = VR_OBJ_CAST(vr_obj_base_t, TOP())->type;
                    if (type == &vr_type_list || type == &vr_type_tuple) {
                        sp[0] = type == &vr_type_list ? ITER_SLOTS_LIST : ITER_SLOTS_TUPLE;
                        sp[1] = obj;
                        sp[2] = VR_OBJ_NEW_SMALL_INT(0);
                        sp[3] = VR_OBJ_NULL;
                        sp += ITER_BUF_NSLOTS - 1;
                        DISPATCH();
                    }
                    if (type == &vr_type_range) {
                        const vr_obj_range_t *r = VR_OBJ_CAST(const vr_obj_range_t, obj);
                        if (VR_SMALL_INT_FITS(r->start) && VR_SMALL_INT_FITS(r->stop) && VR_SMALL_INT_FITS(r->step)) {
                            sp[0] = ITER_SLOTS_RANGE;
                            sp[1] = VR_OBJ_NEW_SMALL_INT(r->start);
                            sp[2] = VR_OBJ_NEW_SMALL_INT(r->stop);
                            sp[3] = VR_OBJ_NEW_SMALL_INT(r->step);
                            sp += ITER_BUF_NSLOTS - 1;
                            DISPATCH();
                        }
                    }
                }
                if constexpr (ITER_BUF_FITS_STACK) {
                    vr_obj_iter_buf_t *iter_buf = (vr_obj_iter_buf_t *)sp;
                    vr_obj_t iter = vr_getiter(obj, iter_buf);
                    if (iter != VR_OBJ_FROM_PTR(iter_buf)) {
                        sp[0] = VR_OBJ_NULL;
                        sp[1] = iter;
                        sp[2] = VR_OBJ_NULL;
                        sp[3] = VR_OBJ_NULL;
                    }
                } else {
                    vr_obj_t iter = vr_getiter(obj, nullptr);
                    sp[0] = VR_OBJ_NULL;
                    sp[1] = iter;
                    sp[2] = VR_OBJ_NULL;
                    sp[3] = VR_OBJ_NULL;
                }
                sp += ITER_BUF_NSLOTS - 1;
                DISPATCH();
            }
            ENTRY(FOR_ITER) {
                DECODE_ULABEL;
                vr_obj_t *slots = sp - (ITER_BUF_NSLOTS - 1);
                if (VR_OBJ_IS_SMALL_INT(slots[0])) {
                    if (slots[0] == ITER_SLOTS_RANGE) {
                        vr_int_t cur = VR_OBJ_SMALL_INT_VALUE(slots[1]);
                        vr_int_t stop = VR_OBJ_SMALL_INT_VALUE(slots[2]);
                        vr_int_t step = VR_OBJ_SMALL_INT_VALUE(slots[3]);
                        if (step > 0 ? cur < stop : cur > stop) {
                            // Both below 2**30 in size: the sum fits the word.
                            vr_int_t next = cur + step;
                            slots[1] = (step > 0 ? next >= stop : next <= stop) ? slots[2] : VR_OBJ_NEW_SMALL_INT(next);
                            PUSH(VR_OBJ_NEW_SMALL_INT(cur));
                            DISPATCH();
                        }
                    } else {
                        // List or tuple; a list is re-read each step, so items
                        // appended by the loop's body are visited.
                        size_t i = (size_t)VR_OBJ_SMALL_INT_VALUE(slots[2]);
                        size_t len;
                        const vr_obj_t *items;
                        if (slots[0] == ITER_SLOTS_LIST) {
                            const vr_obj_list_t *list = VR_OBJ_CAST(const vr_obj_list_t, slots[1]);
                            len = list->len;
                            items = list->items;
                        } else {
                            const vr_obj_tuple_t *tuple = VR_OBJ_CAST(const vr_obj_tuple_t, slots[1]);
                            len = tuple->len;
                            items = tuple->items;
                        }
                        if (i < len) {
                            slots[2] = VR_OBJ_NEW_SMALL_INT((vr_int_t)(i + 1));
                            PUSH(items[i]);
                            DISPATCH();
                        }
                    }
                    sp -= ITER_BUF_NSLOTS;
                    ip += ulab;
                    DISPATCH();
                }
                vr_obj_t iter = slots[0] == VR_OBJ_NULL ? slots[1] : VR_OBJ_FROM_PTR(slots);
                if (VR_OBJ_IS_OBJ(iter) && VR_OBJ_CAST(vr_obj_base_t, iter)->type == &vr_type_range_it) {
                    // A range iterator made elsewhere (a generator
                    // expression's, iter(range(...))), stepped as its own
                    // iternext does while its items are small ints.
                    vr_obj_range_it_t *it = VR_OBJ_CAST(vr_obj_range_it_t, iter);
                    if (!((it->step > 0 && it->cur < it->stop) || (it->step < 0 && it->cur > it->stop))) {
                        sp -= ITER_BUF_NSLOTS;
                        ip += ulab;
                        DISPATCH();
                    }
                    if (VR_SMALL_INT_FITS(it->cur)) {
                        vr_int_t cur = it->cur;
                        int64_t next = (int64_t)cur + it->step;
                        it->cur = next > INT32_MAX || next < INT32_MIN ? it->stop : (vr_int_t)next;
                        PUSH(VR_OBJ_NEW_SMALL_INT(cur));
                        DISPATCH();
                    }
                }
                // A StopIteration raised by the iterator ends the loop in the
                // exception path, which needs sp.
                code_state->sp = sp;
                vr_obj_t value = vr_iternext_allow_raise(iter);  // CALLS
                if (value == VR_OBJ_STOP_ITERATION) {
                    sp -= ITER_BUF_NSLOTS;
                    ip += ulab;
                } else {
                    PUSH(value);
                }
                DISPATCH();
            }

            // ---- raising ----
            ENTRY(RAISE_LAST) {
                LOAD_EXC_SP();
                vr_obj_t active = active_exception(exc_stack, exc_sp);
                if (active == VR_OBJ_NULL) {
                    vr_raise_RuntimeError(VR_ERROR_TEXT("no active exception to reraise"));
                }
                nlr_jump(VR_OBJ_TO_PTR(active));  // RAISES
            }
            ENTRY(RAISE_OBJ) {
                vr_obj_t exc = vr_make_raise_obj(TOP());  // CALLS
                LOAD_EXC_SP();
                link_context(exc, active_exception(exc_stack, exc_sp));
                nlr_jump(VR_OBJ_TO_PTR(exc));  // RAISES
            }
            ENTRY(RAISE_FROM) {
                vr_obj_t cause = POP();
                vr_obj_t exc = vr_make_raise_obj(TOP());  // CALLS
                LOAD_EXC_SP();
                link_context(exc, active_exception(exc_stack, exc_sp));
                vr_obj_t dest[2] = {VR_OBJ_SENTINEL, cause};
                vr_obj_exception_attr(exc, VR_QSTR___cause__, dest);  // RAISES for a bad cause
                nlr_jump(VR_OBJ_TO_PTR(exc));  // RAISES
            }

            // ---- generators ----
            ENTRY(YIELD_VALUE) {
                // The depth of the exception stack is in the code state already.
                code_state->ip = ip;
                code_state->sp = sp;
                return RUN_YIELD;
            }
            ENTRY(YIELD_FROM) {
                vr_obj_t send_value = POP();
                code_state->sp = sp;
                vr_obj_t thrown = *inject_exc;
                vr_obj_t ret_value;
                vr_vm_return_kind_t kind;
                if (thrown != VR_OBJ_NULL) {
                    *inject_exc = VR_OBJ_NULL;
                    kind = vr_resume(TOP(), VR_OBJ_NULL, thrown, &ret_value);  // CALLS
                } else {
                    kind = vr_resume(TOP(), send_value, VR_OBJ_NULL, &ret_value);  // CALLS
                }
                if (kind == VR_VM_RETURN_YIELD) {
                    // Resume at this instruction, with the sent value on top.
                    code_state->ip = ip - 1;
                    PUSH(ret_value);
                    code_state->sp = sp;
                    return RUN_YIELD;
                }
                if (kind == VR_VM_RETURN_NORMAL) {
                    SET_TOP(ret_value);
                    if (thrown != VR_OBJ_NULL && vr_obj_exception_match(thrown, &vr_type_GeneratorExit)) {
                        nlr_jump(VR_OBJ_TO_PTR(vr_make_raise_obj(thrown)));  // RAISES
                    }
                    DISPATCH();
                }
                nlr_jump(VR_OBJ_TO_PTR(ret_value));  // RAISES
            }

            // ---- opcodes with the operand folded in ----
            ENTRY(LOAD_CONST_SMALL_INT_MULTI) {
                PUSH(VR_OBJ_NEW_SMALL_INT((vr_int_t)ip[-1] - VR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
                DISPATCH();
            }
#if VIREO_VM_COMPUTED_GOTO
            // The commonest instructions of all: each of the sixteen one-byte
            // loads and stores of a local has its own handler with the slot as
            // a constant.
#define VM_LOAD_FAST_K(k) \
    entry_LOAD_FAST_##k : { \
        vr_obj_t obj = fastn[-(k)]; \
        if (obj == VR_OBJ_NULL) { \
            raise_unbound_local(); /* RAISES */ \
        } \
        PUSH(obj); \
        DISPATCH(); \
    }
#define VM_STORE_FAST_K(k) \
    entry_STORE_FAST_##k : { \
        fastn[-(k)] = POP(); \
        DISPATCH(); \
    }
            VM_FAST_SLOTS(VM_LOAD_FAST_K)
            VM_FAST_SLOTS(VM_STORE_FAST_K)
#undef VM_LOAD_FAST_K
#undef VM_STORE_FAST_K
#else
            ENTRY(LOAD_FAST_MULTI) {
                vr_obj_t obj = fastn[-(ptrdiff_t)(ip[-1] - VR_BC_LOAD_FAST_MULTI)];
                if (obj == VR_OBJ_NULL) {
                    raise_unbound_local();  // RAISES
                }
                PUSH(obj);
                DISPATCH();
            }
            ENTRY(STORE_FAST_MULTI) {
                fastn[-(ptrdiff_t)(ip[-1] - VR_BC_STORE_FAST_MULTI)] = POP();
                DISPATCH();
            }
#endif
            ENTRY(UNARY_OP_MULTI) {
                vr_obj_t arg = TOP();
                vr_obj_t r = unary_op_fast((vr_unary_op_t)(ip[-1] - VR_BC_UNARY_OP_MULTI), arg);
                SET_TOP(r != VR_OBJ_NULL ? r : vr_unary_op((vr_unary_op_t)(ip[-1] - VR_BC_UNARY_OP_MULTI), arg));
                DISPATCH();
            }
            // Loop counters, indices and arithmetic on small ints and floats
            // never leave the interpreter loop. With computed goto each of the
            // 35 operators has its own handler, in which the operator is a
            // constant and the fast paths fold to the one operation.
#define VM_BINARY_OP_BODY(OP) \
    { \
        const unsigned op = (OP); \
        vr_obj_t rhs = POP(); \
        vr_obj_t lhs = TOP(); \
        if (VR_OBJ_IS_SMALL_INT(lhs & rhs)) { \
            vr_obj_t r = small_int_binary_op(op, VR_OBJ_SMALL_INT_VALUE(lhs), VR_OBJ_SMALL_INT_VALUE(rhs)); \
            if (VR_LIKELY(r != VR_OBJ_NULL)) { \
                /* A comparison that only decides the conditional jump after \
                   it: the jump is made here, check point included, and the \
                   bool never reaches the stack. */ \
                if (op <= VR_BINARY_OP_NOT_EQUAL && (*ip == VR_BC_POP_JUMP_IF_FALSE || *ip == VR_BC_POP_JUMP_IF_TRUE)) { \
                    code_state->ip = ip; \
                    bool jump_if = *ip++ == VR_BC_POP_JUMP_IF_TRUE; \
                    vr_int_t slab = vr_decode_jump(&ip, true); \
                    sp -= 1; \
                    if ((r == vr_const_true) == jump_if) { \
                        ip += slab; \
                    } \
                    CHECK_POINT(); \
                    DISPATCH(); \
                } \
                SET_TOP(r); \
                DISPATCH(); \
            } \
        } else if (VR_OBJ_IS_FLOAT(lhs) || VR_OBJ_IS_FLOAT(rhs)) { \
            vr_obj_t r = float_pair_binary_op(op, lhs, rhs); \
            if (r != VR_OBJ_NULL) { \
                SET_TOP(r); \
                DISPATCH(); \
            } \
        } \
        SET_TOP(vr_binary_op((vr_binary_op_t)op, lhs, rhs)); /* CALLS, RAISES */ \
        DISPATCH(); \
    }
#if VIREO_VM_COMPUTED_GOTO
#define VM_BINARY_OP_K(k) entry_BINARY_OP_##k : VM_BINARY_OP_BODY(k)
            VM_BINARY_OPS(VM_BINARY_OP_K)
#undef VM_BINARY_OP_K
#else
            ENTRY(BINARY_OP_MULTI) VM_BINARY_OP_BODY(ip[-1] - VR_BC_BINARY_OP_MULTI)
#endif
#undef VM_BINARY_OP_BODY

#if VIREO_VM_COMPUTED_GOTO
        entry_default:
#else
            default: {
                byte op = ip[-1];
                if (op >= VR_BC_LOAD_CONST_SMALL_INT_MULTI && op < VR_BC_LOAD_FAST_MULTI) {
                    goto entry_LOAD_CONST_SMALL_INT_MULTI;
                }
                if (op >= VR_BC_LOAD_FAST_MULTI && op < VR_BC_STORE_FAST_MULTI) {
                    goto entry_LOAD_FAST_MULTI;
                }
                if (op >= VR_BC_STORE_FAST_MULTI && op < VR_BC_UNARY_OP_MULTI) {
                    goto entry_STORE_FAST_MULTI;
                }
                if (op >= VR_BC_UNARY_OP_MULTI && op < VR_BC_UNARY_OP_MULTI + VR_BC_UNARY_OP_MULTI_NUM) {
                    goto entry_UNARY_OP_MULTI;
                }
                if (op >= VR_BC_BINARY_OP_MULTI && op < VR_BC_BINARY_OP_MULTI + VR_BC_BINARY_OP_MULTI_NUM) {
                    goto entry_BINARY_OP_MULTI;
                }
            }
#endif
            {
                *fatal_exc = vr_obj_new_exception_msg_varg(&vr_type_NotImplementedError,
                    VR_ERROR_TEXT("opcode %d not supported"), (int)ip[-1]);
                return RUN_FATAL;
            }
        }

    unwind_return: {
        // Run the finally blocks between here and the function's end; a
        // return inside one of them replaces the value.
        if (VR_LIKELY(code_state->exc_sp_idx == 0)) {
            code_state->sp = sp;
            return RUN_RETURN;
        }
        LOAD_EXC_SP();
        while (exc_sp >= exc_stack) {
            if (vr_exc_stack_is_finally(exc_sp)) {
                if (exc_sp->handler >= ip) {
                    vr_obj_t *finally_sp = vr_exc_stack_get_sp(exc_sp);
                    // Copy the value down over any for-loop slots in between.
                    finally_sp[1] = sp[0];
                    sp = &finally_sp[1];
                    PUSH(VR_OBJ_NEW_SMALL_INT(-1));
                    ip = exc_sp->handler;
                    DISPATCH();
                }
                goto cancel_active_finally_then_return;
            }
            --exc_sp;
            SYNC_EXC_SP();
        }
        code_state->sp = sp;
        return RUN_RETURN;
    }

    cancel_active_finally_then_return: {
        // An active finally block is left by the return: whatever it was
        // handling (None, an exception, an earlier unwind) is dropped.
        LOAD_EXC_SP();
        if (VR_OBJ_IS_SMALL_INT(sp[-1])) {
            sp[-2] = sp[0];
            sp -= 2;
        } else {
            sp[-1] = sp[0];
            sp -= 1;
        }
        --exc_sp;
        SYNC_EXC_SP();
        goto unwind_return;
    }

    unwind_jump: {
        vr_uint_t unum = (vr_uint_t)POP();
        LOAD_EXC_SP();
        while ((unum & 0x7F) > 0) {
            unum -= 1;
            if (exc_sp < exc_stack) {
                vm_internal_error();
            }
            if (vr_exc_stack_is_finally(exc_sp)) {
                if (exc_sp->handler >= ip) {
                    // Stack (..., destination); the finally block returns here
                    // through END_FINALLY with the remaining count.
                    PUSH(VR_OBJ_NEW_SMALL_INT((vr_int_t)unum));
                    ip = exc_sp->handler;
                    DISPATCH();
                }
                if (VR_OBJ_IS_SMALL_INT(sp[-1])) {
                    sp[-2] = sp[0];
                    sp -= 2;
                } else {
                    sp[-1] = sp[0];
                    sp -= 1;
                }
            }
            --exc_sp;
            SYNC_EXC_SP();
        }
        ip = (const byte *)VR_OBJ_TO_PTR(POP());
        if (unum & VR_BC_UNWIND_FOR_LOOP) {
            sp -= ITER_BUF_NSLOTS;
        }
        CHECK_POINT();
        DISPATCH();
    }
    }

#undef ENTRY
#undef DISPATCH
#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
#undef SYNC_EXC_SP
#undef LOAD_EXC_SP
#undef DECODE_UINT
#undef DECODE_QSTR
#undef DECODE_SLABEL
#undef DECODE_ULABEL
#undef CHECK_POINT
}

// The traceback line of the instruction at ip in the activation.
static void add_traceback_entry(vr_code_state_t *code_state, vr_obj_t exc) {
    const vr_obj_fun_bc_t *fun_bc = code_state->fun_bc;
    vr_bc_prelude_t prelude;
    vr_bc_decode_prelude(fun_bc->bytecode, &prelude);
    const uint16_t *qstr_table = fun_bc->context->constants.qstr_table;
    size_t bc_offset = (size_t)(code_state->ip - prelude.opcodes);
    size_t line = vr_bc_get_line(prelude.line_info, prelude.line_info_top, bc_offset);
    vr_obj_exception_add_traceback(exc, qstr_table[0], line, qstr_table[prelude.name_idx]);
}

// The exception path. Returns true when a handler in this activation takes
// the exception (the code state then holds where to continue).
[[gnu::noinline]] static bool handle_exception(vr_code_state_t *code_state, vr_obj_t exc) {
    const byte *ip = code_state->ip;
    vr_exc_stack_t *exc_stack = vr_code_state_exc_stack(code_state);
    vr_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;

    // Only these two instructions treat StopIteration specially: the subclass
    // test is made for them alone.
    if ((*ip == VR_BC_FOR_ITER || *ip == VR_BC_YIELD_FROM) && vr_obj_exception_match(exc, &vr_type_StopIteration)) {
        if (*ip == VR_BC_FOR_ITER) {
            // The iterator raised instead of signalling: the loop ends.
            const byte *p = ip + 1;
            vr_int_t ulab = vr_decode_jump(&p, false);
            code_state->ip = p + ulab;
            code_state->sp -= ITER_BUF_NSLOTS;
            return true;
        }
        if (*ip == VR_BC_YIELD_FROM) {
            // The delegate finished by raising: its value is the result.
            *code_state->sp = vr_obj_exception_get_value(exc);
            code_state->ip = ip + 1;
            return true;
        }
    }

    if (*ip != VR_BC_END_FINALLY && *ip != VR_BC_RAISE_LAST) {
        add_traceback_entry(code_state, exc);
    }

    // The exception being handled where this one arose (also when it came
    // from a function called by an except or finally block) is its context.
    vr_obj_t active = active_exception(exc_stack, exc_sp);

    // Handlers at or before ip are the ones the exception arose in.
    while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
        --exc_sp;
    }
    if (exc_sp < exc_stack) {
        code_state->exc_sp_idx = 0;
        link_context(exc, active);
        return false;
    }

    exc_sp->prev_exc = exc;
    link_context(exc, active);
    code_state->ip = exc_sp->handler;
    vr_obj_t *sp = vr_exc_stack_get_sp(exc_sp);
    *++sp = exc;
    code_state->sp = sp;
    code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
    return true;
}

namespace {
// What the loop and the exception path share besides the code state; it lives
// in the caller's frame so that nothing the loop changes is a local of the
// function that holds the jump buffer.
struct vm_ctx_t {
    vr_obj_t inject_exc;  // consumed by the first instruction that sees it
    vr_obj_t fatal_exc;
};
}  // namespace

// nlr_push_tail and nlr_pop, inline: every call of a bytecode function and
// every generator step passes here.
[[gnu::always_inline]] static inline void vm_nlr_link(nlr_buf_t *buf) {
    buf->prev = VR_STATE_THREAD(nlr_top);
    buf->ret_val = nullptr;
    buf->pystack = VR_STATE_THREAD(pystack_cur);
    VR_STATE_THREAD(nlr_top) = buf;
}
#if defined(__arm__)
#define VM_NLR_PUSH(buf) (vm_nlr_link(buf), nlr_thumb_save(&(buf)->regs))
#elif NLR_X64_OWN_SAVE
#define VM_NLR_PUSH(buf) (vm_nlr_link(buf), nlr_x64_save(&(buf)->regs))
#else
#define VM_NLR_PUSH(buf) nlr_push(buf)
#endif

static vr_vm_return_kind_t execute_protected(vr_code_state_t *code_state, vm_ctx_t *ctx) {
    for (;;) {
        nlr_buf_t nlr;
        if (VM_NLR_PUSH(&nlr) == 0) {
            run_result_t r = vm_run(code_state, &ctx->inject_exc, &ctx->fatal_exc);
            // The region ends normally: this buffer is the top one.
            VR_STATE_THREAD(nlr_top) = nlr.prev;
            if (r == RUN_RETURN) {
                // The return of every bytecode function lets background work in.
                if (VR_UNLIKELY(__atomic_load_n(&vr_background_pending, __ATOMIC_RELAXED) != 0)) {
                    vr_run_background_callbacks();
                }
                return VR_VM_RETURN_NORMAL;
            }
            if (r == RUN_YIELD) {
                return VR_VM_RETURN_YIELD;
            }
            code_state->state[0] = ctx->fatal_exc;
            return VR_VM_RETURN_EXCEPTION;
        }
        vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
        if (!handle_exception(code_state, exc)) {
            code_state->state[0] = exc;
            return VR_VM_RETURN_EXCEPTION;
        }
    }
}

vr_vm_return_kind_t vr_execute_bytecode(vr_code_state_t *code_state, vr_obj_t inject_exc) {
    vm_ctx_t ctx = {inject_exc, VR_OBJ_NULL};
    return execute_protected(code_state, &ctx);
}
