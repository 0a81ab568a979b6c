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

}  // namespace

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

static run_result_t vm_run(vr_code_state_t *code_state, vr_obj_t *inject_exc, vr_obj_t *fatal_exc) {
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
#define DECODE_UINT size_t unum = vr_decode_uint(&ip)
#define DECODE_QSTR qstr qst = qstr_table[vr_decode_uint(&ip)]
#define DECODE_SLABEL vr_int_t slab = vr_decode_jump(&ip, true)
#define DECODE_ULABEL vr_int_t ulab = vr_decode_jump(&ip, false)
// Background work and asynchronous exceptions come in here, between
// instructions. CHECK_POINT: CALLS, RAISES (the pending exception).
#define CHECK_POINT() \
    do { \
        vr_run_background_callbacks(); \
        if (__atomic_load_n(&VR_STATE_VM(vr_pending_exception), __ATOMIC_RELAXED) != VR_OBJ_NULL) { \
            vr_handle_pending_internal(VR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); \
        } \
    } while (0)

    vr_obj_fun_bc_t *fun_bc = code_state->fun_bc;
    const vr_module_context_t *context = fun_bc->context;
    const uint16_t *qstr_table = context->constants.qstr_table;
    vr_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    vr_exc_stack_t *const exc_stack = vr_code_state_exc_stack(code_state);
    vr_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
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
        for (unsigned i = 0; i < VR_BC_FAST_MULTI_NUM; i++) {
            entry_table[VR_BC_LOAD_FAST_MULTI + i] = &&entry_LOAD_FAST_MULTI;
            entry_table[VR_BC_STORE_FAST_MULTI + i] = &&entry_STORE_FAST_MULTI;
        }
        for (unsigned i = 0; i < VR_BC_UNARY_OP_MULTI_NUM; i++) {
            entry_table[VR_BC_UNARY_OP_MULTI + i] = &&entry_UNARY_OP_MULTI;
        }
        for (unsigned i = 0; i < VR_BC_BINARY_OP_MULTI_NUM; i++) {
            entry_table[VR_BC_BINARY_OP_MULTI + i] = &&entry_BINARY_OP_MULTI;
        }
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
                DECODE_QSTR;
                PUSH(vr_load_name(qst));
                DISPATCH();
            }
            ENTRY(LOAD_GLOBAL) {
                DECODE_QSTR;
                PUSH(vr_load_global(qst));
                DISPATCH();
            }
            ENTRY(LOAD_ATTR) {
                DECODE_QSTR;
                SET_TOP(vr_load_attr(TOP(), qst));
                DISPATCH();
            }
            ENTRY(LOAD_METHOD) {
                DECODE_QSTR;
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
                DECODE_QSTR;
                vr_store_name(qst, POP());
                DISPATCH();
            }
            ENTRY(STORE_GLOBAL) {
                DECODE_QSTR;
                vr_store_global(qst, POP());
                DISPATCH();
            }
            ENTRY(STORE_ATTR) {
                DECODE_QSTR;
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
                SET_TOP(vr_obj_subscr(TOP(), index, VR_OBJ_SENTINEL));
                DISPATCH();
            }
            ENTRY(STORE_SUBSCR) {
                vr_obj_subscr(sp[-1], sp[0], sp[-2]);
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
                ++exc_sp;
                exc_sp->handler = ip + ulab;
                vr_exc_stack_set_sp(exc_sp, sp, false);
                exc_sp->prev_exc = VR_OBJ_NULL;
                SYNC_EXC_SP();
                DISPATCH();
            }
            ENTRY(SETUP_FINALLY) {
                DECODE_ULABEL;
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
                // A StopIteration raised by the iterator ends the loop in the
                // exception path, which needs sp.
                code_state->sp = sp;
                vr_obj_t *slots = sp - (ITER_BUF_NSLOTS - 1);
                vr_obj_t iter = slots[0] == VR_OBJ_NULL ? slots[1] : VR_OBJ_FROM_PTR(slots);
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
                vr_obj_t active = active_exception(exc_stack, exc_sp);
                if (active == VR_OBJ_NULL) {
                    vr_raise_RuntimeError(VR_ERROR_TEXT("no active exception to reraise"));
                }
                nlr_jump(VR_OBJ_TO_PTR(active));  // RAISES
            }
            ENTRY(RAISE_OBJ) {
                vr_obj_t exc = vr_make_raise_obj(TOP());  // CALLS
                link_context(exc, active_exception(exc_stack, exc_sp));
                nlr_jump(VR_OBJ_TO_PTR(exc));  // RAISES
            }
            ENTRY(RAISE_FROM) {
                vr_obj_t cause = POP();
                vr_obj_t exc = vr_make_raise_obj(TOP());  // CALLS
                link_context(exc, active_exception(exc_stack, exc_sp));
                vr_obj_t dest[2] = {VR_OBJ_SENTINEL, cause};
                vr_obj_exception_attr(exc, VR_QSTR___cause__, dest);  // RAISES for a bad cause
                nlr_jump(VR_OBJ_TO_PTR(exc));  // RAISES
            }

            // ---- generators ----
            ENTRY(YIELD_VALUE) {
                code_state->ip = ip;
                code_state->sp = sp;
                SYNC_EXC_SP();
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
                    SYNC_EXC_SP();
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
            ENTRY(UNARY_OP_MULTI) {
                SET_TOP(vr_unary_op((vr_unary_op_t)(ip[-1] - VR_BC_UNARY_OP_MULTI), TOP()));
                DISPATCH();
            }
            ENTRY(BINARY_OP_MULTI) {
                vr_obj_t rhs = POP();
                vr_obj_t lhs = TOP();
                unsigned op = ip[-1] - VR_BC_BINARY_OP_MULTI;
                // Loop counters and indices: comparisons and sums of two small
                // ints never leave the interpreter loop.
                if (VR_OBJ_IS_SMALL_INT(lhs & rhs)) {
                    vr_int_t lv = VR_OBJ_SMALL_INT_VALUE(lhs);
                    vr_int_t rv = VR_OBJ_SMALL_INT_VALUE(rhs);
                    switch (op) {
                        case VR_BINARY_OP_LESS: SET_TOP(VR_OBJ_NEW_BOOL(lv < rv)); DISPATCH();
                        case VR_BINARY_OP_MORE: SET_TOP(VR_OBJ_NEW_BOOL(lv > rv)); DISPATCH();
                        case VR_BINARY_OP_EQUAL: SET_TOP(VR_OBJ_NEW_BOOL(lv == rv)); DISPATCH();
                        case VR_BINARY_OP_LESS_EQUAL: SET_TOP(VR_OBJ_NEW_BOOL(lv <= rv)); DISPATCH();
                        case VR_BINARY_OP_MORE_EQUAL: SET_TOP(VR_OBJ_NEW_BOOL(lv >= rv)); DISPATCH();
                        case VR_BINARY_OP_NOT_EQUAL: SET_TOP(VR_OBJ_NEW_BOOL(lv != rv)); DISPATCH();
                        case VR_BINARY_OP_ADD:
                        case VR_BINARY_OP_INPLACE_ADD:
                            if (VR_SMALL_INT_FITS((int64_t)lv + rv)) {
                                SET_TOP(VR_OBJ_NEW_SMALL_INT(lv + rv));
                                DISPATCH();
                            }
                            break;
                        case VR_BINARY_OP_SUBTRACT:
                        case VR_BINARY_OP_INPLACE_SUBTRACT:
                            if (VR_SMALL_INT_FITS((int64_t)lv - rv)) {
                                SET_TOP(VR_OBJ_NEW_SMALL_INT(lv - rv));
                                DISPATCH();
                            }
                            break;
                        case VR_BINARY_OP_AND:
                        case VR_BINARY_OP_INPLACE_AND: SET_TOP(VR_OBJ_NEW_SMALL_INT(lv & rv)); DISPATCH();
                        case VR_BINARY_OP_OR:
                        case VR_BINARY_OP_INPLACE_OR: SET_TOP(VR_OBJ_NEW_SMALL_INT(lv | rv)); DISPATCH();
                        default: break;
                    }
                }
                SET_TOP(vr_binary_op((vr_binary_op_t)op, lhs, rhs));
                DISPATCH();
            }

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

    unwind_return:
        // Run the finally blocks between here and the function's end; a
        // return inside one of them replaces the value.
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

    cancel_active_finally_then_return:
        // An active finally block is left by the return: whatever it was
        // handling (None, an exception, an earlier unwind) is dropped.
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

    unwind_jump: {
        vr_uint_t unum = (vr_uint_t)POP();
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
static bool handle_exception(vr_code_state_t *code_state, vr_obj_t exc) {
    const byte *ip = code_state->ip;
    vr_exc_stack_t *exc_stack = vr_code_state_exc_stack(code_state);
    vr_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;

    if (vr_obj_exception_match(exc, &vr_type_StopIteration)) {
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

static vr_vm_return_kind_t execute_protected(vr_code_state_t *code_state, vm_ctx_t *ctx) {
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            run_result_t r = vm_run(code_state, &ctx->inject_exc, &ctx->fatal_exc);
            nlr_pop();
            if (r == RUN_RETURN) {
                // A check point: the return of every bytecode function.
                vr_run_background_callbacks();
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
