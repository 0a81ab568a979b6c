// The object model: the one-word value encoding, type records with their packed
// slot tables, protocol records and the generic object operations.
//
// This header is shared by the whole firmware. Edits are additive: declare the
// types of a subsystem in that subsystem's own header (objlist.h, objstr.h, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "py/vrconfig.h"
#include "py/misc.h"
#include "py/qstr.h"

// ---------------------------------------------------------------------------
// The word.

typedef uint32_t vr_obj_t;
// Used for parameters of the generic operations. A const on a by-value parameter stops the body
// from reassigning it and does not change the function type that callers see.
typedef const uint32_t vr_const_obj_t;

// Words that are not values.
constexpr vr_obj_t VR_OBJ_NULL = 0;
// Same zero word as VR_OBJ_NULL, so an iternext function that returns VR_OBJ_NULL ends the
// iteration. No encoded value is zero, so the word cannot be mistaken for an item.
constexpr vr_obj_t VR_OBJ_STOP_ITERATION = 0;
// Bits 1..0 are clear, so VR_OBJ_IS_OBJ accepts this word although nothing lives at address 4.
// Compare against it before following a word that may hold it.
constexpr vr_obj_t VR_OBJ_SENTINEL = 4;

#if VIREO_CHECK_PTRS
// Being noreturn, it keeps the conversion below from going on to cut an address that does not fit.
[[noreturn]] void vr_obj_ptr_fault(const void *p);
#endif

// The one place where pointers become words and back. Every object a word can
// point to lies below 4 GB (static data of the non-PIE binary, the board's SRAM
// mapping and the interpreter thread's stack).
[[gnu::always_inline]] inline vr_obj_t VR_OBJ_FROM_PTR(const void *p) {
    // Widened to the host's full pointer size first, so that the check below sees the high half
    // before the cast drops it.
    uintptr_t a = (uintptr_t)p;
#if VIREO_CHECK_PTRS
    // On a 64-bit host, an address such as 0x100000010 would otherwise become the word 0x10 and
    // point somewhere else when turned back. On a 32-bit target the condition cannot be true.
    if (VR_UNLIKELY(a > 0xFFFFFFFFu)) {
        vr_obj_ptr_fault(p);
    }
#endif
    return (vr_obj_t)a;
}
// Zero-extends the word, which restores the address because objects lie below 4 GB. The tag bits
// are neither checked nor removed, so test the word with VR_OBJ_IS_OBJ first.
[[gnu::always_inline]] inline void *VR_OBJ_TO_PTR(vr_obj_t o) { return (void *)(uintptr_t)o; }
// Typed form: VR_OBJ_CAST(vr_obj_list_t, o).
#define VR_OBJ_CAST(T, o) ((T *)VR_OBJ_TO_PTR(o))

// Words in constant tables. On the 32-bit board an address is a link-time
// constant and these tables are read-only data; on the 64-bit host a truncated
// address is not a C++ constant expression, so tables holding object pointers are
// filled by static initialisation before main. This is the only place that
// choice is made.
#if UINTPTR_MAX == 0xFFFFFFFFu && !VIREO_CHECK_PTRS
// A plain cast, which the compiler takes as an address constant.
#define VR_ROM_PTR(p) ((vr_obj_t)(uintptr_t)(p))
#else
// Goes through the same range check as a run-time conversion when VIREO_CHECK_PTRS is on, so a
// badly placed static object is caught while its table is being filled.
#define VR_ROM_PTR(p) (VR_OBJ_FROM_PTR(p))
#endif
// Integer, qstr and immediate entries hold no address. They are constant expressions on both the
// board and the host, unlike VR_ROM_PTR entries.
#define VR_ROM_INT(i) (VR_OBJ_NEW_SMALL_INT(i))
#define VR_ROM_QSTR(q) (VR_OBJ_NEW_QSTR(q))
#define VR_ROM_NONE (vr_const_none)
#define VR_ROM_FALSE (vr_const_false)
#define VR_ROM_TRUE (vr_const_true)
// Marks words that sit in constant tables. It is the same type as vr_obj_t, which lets constant
// records be read through the ordinary structures.
typedef vr_obj_t vr_rom_obj_t;

// Small integers: bit 0 set, 31-bit two's complement value.
constexpr vr_int_t VR_SMALL_INT_MIN = -(1 << 30);
// One bit of the word goes to the tag, so the range is -1073741824 to 1073741823.
constexpr vr_int_t VR_SMALL_INT_MAX = (1 << 30) - 1;
// The other encodings all have bit 0 clear, so this single test is enough to tell a small integer
// from them.
constexpr bool VR_OBJ_IS_SMALL_INT(vr_obj_t o) { return (o & 1) != 0; }
// Relies on a 32-bit signed vr_int_t, so that the right shift copies the sign bit: 0xFFFFFFFF
// gives -1 and 0x0000000B gives 5. The word must already be known to be a small integer.
constexpr vr_int_t VR_OBJ_SMALL_INT_VALUE(vr_obj_t o) { return ((vr_int_t)o) >> 1; }
// The shift is done unsigned so that negative values are well defined: 5 becomes 0x0000000B and -1
// becomes 0xFFFFFFFF. The range is not checked here; 1 << 30 would become 0x80000001 and read back
// as -(1 << 30), so test with VR_SMALL_INT_FITS first.
constexpr vr_obj_t VR_OBJ_NEW_SMALL_INT(vr_int_t v) { return (vr_obj_t)((((vr_uint_t)v) << 1) | 1u); }
// Takes 64 bits so that a wide sum or product can be tested before it is narrowed. Narrowing first
// would hide the overflow.
constexpr bool VR_SMALL_INT_FITS(int64_t v) { return v >= VR_SMALL_INT_MIN && v <= VR_SMALL_INT_MAX; }

// Interned strings: (id << 4) | 6, id limited to 19 bits.
constexpr bool VR_OBJ_IS_QSTR(vr_obj_t o) { return (o & 0xFF80000Fu) == 0x00000006u; }
// A plain shift is enough because the top nine bits of a qstr word are zero. On another kind of
// word the result has no meaning.
constexpr qstr VR_OBJ_QSTR_VALUE(vr_obj_t o) { return (qstr)(o >> 4); }
// The id is not checked. Id 0x80000 would give 0x00800006, which sets bit 23, fails the qstr test
// and passes the float test.
constexpr vr_obj_t VR_OBJ_NEW_QSTR(qstr q) { return (vr_obj_t)((q << 4) | 6u); }

// Immediates: None, False, True.
constexpr bool VR_OBJ_IS_IMMEDIATE_OBJ(vr_obj_t o) { return (o & 0xFF80000Fu) == 0x0000000Eu; }
// Gives 0 for None, 1 for False and 3 for True. The payload of True is 3, not 1, so it cannot be
// used as the numeric value of a bool.
constexpr vr_uint_t VR_OBJ_IMMEDIATE_OBJ_VALUE(vr_obj_t o) { return o >> 4; }
constexpr vr_obj_t VR_OBJ_NEW_IMMEDIATE_OBJ(vr_uint_t v) { return (vr_obj_t)((v << 4) | 0xEu); }
constexpr vr_obj_t vr_const_none = 0x0000000Eu;
constexpr vr_obj_t vr_const_false = 0x0000001Eu;
// Payload 3, so True and False (0x3E and 0x1E) differ in bit 5 alone.
constexpr vr_obj_t vr_const_true = 0x0000003Eu;
// Each truth value has exactly one word, so bools can be compared as words.
constexpr vr_obj_t VR_OBJ_NEW_BOOL(bool b) { return b ? vr_const_true : vr_const_false; }

// Pointers: bits 1..0 clear. (VR_OBJ_NULL also tests as a pointer word.)
constexpr bool VR_OBJ_IS_OBJ(vr_obj_t o) { return (o & 3u) == 0; }

// Floats: bits 1..0 = 10 and neither a qstr nor an immediate.
constexpr bool VR_OBJ_IS_FLOAT(vr_obj_t o) { return (o & 3u) == 2u && (o & 0xFF800007u) != 6u; }
// What the formula in vr_obj_new_float gives for the quiet NaN 0x7FC00000: tagged 0x7FC00002, plus
// 0x80800000, wraps to 0x00400002.
constexpr vr_obj_t VR_FLOAT_NAN_WORD = 0x00400002u;
constexpr vr_obj_t vr_obj_new_float(vr_float_t f) {
    uint32_t b = __builtin_bit_cast(uint32_t, f);
    // NaNs must not reach the general formula. The NaN 0x7F800004 would become 0x00000006, which
    // is the word of qstr 0. All NaNs therefore share one word, and their sign and payload are
    // lost.
    if ((b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0) {
        return VR_FLOAT_NAN_WORD;
    }
    // The two lowest mantissa bits give way to the tag 10, so precision drops by two bits. The
    // wrapping addition moves the exponents so that, with NaNs gone, positive infinity is the one
    // float whose top nine bits are zero; it becomes 0x00000002, which does not end in 110. For
    // 1.0, 0x3F800002 becomes 0xC0000002.
    return (((b & ~3u) | 2u) + 0x80800000u);
}
constexpr vr_float_t vr_obj_float_get(vr_obj_t o) {
    // Undoes the addition, wrapping the other way, and then clears the tag: 0xC0000002 goes back
    // to 0x3F800000.
    uint32_t u = (o - 0x80800000u) & ~3u;
    // Fills the two lost bits with a copy of the two above them. 0.1f is 0x3DCCCCCD and reads back
    // as 0x3DCCCCCF. Storing that result again gives the same word, so repeated round trips do not
    // drift.
    uint32_t b = u | ((u >> 2) & 3u);
    return __builtin_bit_cast(vr_float_t, b);
}

static_assert(vr_const_true == 0x3E && vr_const_false == 0x1E && vr_const_none == 0x0E);
// 35 shifted left by four is 0x230, and the tag 6 makes it 0x236.
static_assert(VR_OBJ_NEW_QSTR(35) == 0x236);
static_assert(VR_OBJ_IS_SMALL_INT(VR_OBJ_NEW_SMALL_INT(-1)) && VR_OBJ_SMALL_INT_VALUE(VR_OBJ_NEW_SMALL_INT(VR_SMALL_INT_MIN)) == VR_SMALL_INT_MIN);
// These words, the two infinities and the NaN, have bits 30..23 clear, so they lie closest to the
// qstr and immediate patterns.
static_assert(VR_OBJ_IS_FLOAT(0x00000002u) && VR_OBJ_IS_FLOAT(0x80000002u) && VR_OBJ_IS_FLOAT(VR_FLOAT_NAN_WORD));
static_assert(!VR_OBJ_IS_FLOAT(vr_const_none) && !VR_OBJ_IS_FLOAT(VR_OBJ_NEW_QSTR(1)));
static_assert(vr_obj_new_float(1.0f) == 0xC0000002u && vr_obj_float_get(0xC0000002u) == 1.0f);
static_assert(vr_obj_new_float(__builtin_nanf("")) == VR_FLOAT_NAN_WORD && vr_obj_new_float(-__builtin_nanf("1")) == VR_FLOAT_NAN_WORD);
static_assert(vr_obj_new_float(__builtin_inff()) == 0x00000002u && vr_obj_new_float(-__builtin_inff()) == 0x80000002u);

// ---------------------------------------------------------------------------
// Objects and types.

struct vr_obj_type_t;
// Common header of objects reached through a pointer word. It must stay the first member of each
// object record, because code such as vr_obj_is_type reads the type through a vr_obj_base_t
// pointer without knowing the record.
struct vr_obj_base_t {
    const vr_obj_type_t *type;
};

struct vr_print_t;
struct vr_map_t;
struct vr_obj_dict_t;
struct vr_obj_iter_buf_t;
struct vr_buffer_info_t;

enum vr_print_kind_t : unsigned {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    // A separate bit above the values 0 to 4, so it can be combined with one of them. Print slots
    // take the kind as plain unsigned, which leaves room for such a combination.
    PRINT_EXC_SUBCLASS = 0x80,
};

enum vr_unary_op_t : unsigned {
    VR_UNARY_OP_POSITIVE = 0,
    VR_UNARY_OP_NEGATIVE = 1,
    VR_UNARY_OP_INVERT = 2,
    VR_UNARY_OP_NOT = 3,
    VR_UNARY_OP_BOOL = 4,
    VR_UNARY_OP_LEN = 5,
    VR_UNARY_OP_HASH = 6,
    VR_UNARY_OP_ABS = 7,
    VR_UNARY_OP_INT_MAYBE = 8,
    VR_UNARY_OP_FLOAT_MAYBE = 9,
    VR_UNARY_OP_COMPLEX_MAYBE = 10,
    VR_UNARY_OP_SIZEOF = 11,
    // A count, not an operator: 4, covering POSITIVE to NOT. It has the same value as
    // VR_UNARY_OP_BOOL, so a new operator placed among the first four renumbers everything after
    // it.
    VR_UNARY_OP_NUM_BYTECODE = VR_UNARY_OP_NOT + 1,
    VR_UNARY_OP_NUM_RUNTIME = VR_UNARY_OP_SIZEOF + 1,
};

// In-place operators take 9 to 21, plain ones 22 to 34 and reversed ones 37 to 49, all in the same
// order. Adding 13 to an in-place operator gives the plain one, and adding 15 to a plain one gives
// the reversed one: ADD goes 14, 27, 42.
enum vr_binary_op_t : unsigned {
    VR_BINARY_OP_LESS = 0,
    VR_BINARY_OP_MORE,
    VR_BINARY_OP_EQUAL,
    VR_BINARY_OP_LESS_EQUAL,
    VR_BINARY_OP_MORE_EQUAL,
    VR_BINARY_OP_NOT_EQUAL,
    VR_BINARY_OP_IN,
    VR_BINARY_OP_IS,
    VR_BINARY_OP_EXCEPTION_MATCH,
    VR_BINARY_OP_INPLACE_OR,             // 9
    VR_BINARY_OP_INPLACE_XOR,
    VR_BINARY_OP_INPLACE_AND,
    VR_BINARY_OP_INPLACE_LSHIFT,
    VR_BINARY_OP_INPLACE_RSHIFT,
    VR_BINARY_OP_INPLACE_ADD,            // 14
    VR_BINARY_OP_INPLACE_SUBTRACT,
    VR_BINARY_OP_INPLACE_MULTIPLY,
    VR_BINARY_OP_INPLACE_MAT_MULTIPLY,
    VR_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    VR_BINARY_OP_INPLACE_TRUE_DIVIDE,
    VR_BINARY_OP_INPLACE_MODULO,
    VR_BINARY_OP_INPLACE_POWER,          // 21
    VR_BINARY_OP_OR,                     // 22
    VR_BINARY_OP_XOR,
    VR_BINARY_OP_AND,
    VR_BINARY_OP_LSHIFT,
    VR_BINARY_OP_RSHIFT,
    VR_BINARY_OP_ADD,                    // 27
    VR_BINARY_OP_SUBTRACT,
    VR_BINARY_OP_MULTIPLY,
    VR_BINARY_OP_MAT_MULTIPLY,
    VR_BINARY_OP_FLOOR_DIVIDE,
    VR_BINARY_OP_TRUE_DIVIDE,
    VR_BINARY_OP_MODULO,
    VR_BINARY_OP_POWER,                  // 34
    // Has no in-place or reversed form. The offsets stop at POWER: 35 + 15 is 50, which is
    // VR_BINARY_OP_NOT_IN.
    VR_BINARY_OP_DIVMOD,                 // 35
    VR_BINARY_OP_CONTAINS,               // 36
    VR_BINARY_OP_REVERSE_OR,             // 37
    VR_BINARY_OP_REVERSE_XOR,
    VR_BINARY_OP_REVERSE_AND,
    VR_BINARY_OP_REVERSE_LSHIFT,
    VR_BINARY_OP_REVERSE_RSHIFT,
    VR_BINARY_OP_REVERSE_ADD,
    VR_BINARY_OP_REVERSE_SUBTRACT,
    VR_BINARY_OP_REVERSE_MULTIPLY,
    VR_BINARY_OP_REVERSE_MAT_MULTIPLY,
    VR_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    VR_BINARY_OP_REVERSE_TRUE_DIVIDE,
    VR_BINARY_OP_REVERSE_MODULO,
    VR_BINARY_OP_REVERSE_POWER,          // 49
    VR_BINARY_OP_NOT_IN,                 // 50
    VR_BINARY_OP_IS_NOT,                 // 51
    // A count of 35, covering LESS to POWER. It equals VR_BINARY_OP_DIVMOD, so DIVMOD and the
    // operators after it fall outside the counted range.
    VR_BINARY_OP_NUM_BYTECODE = VR_BINARY_OP_POWER + 1,
};
// These asserts pin the ends of the blocks. When adding or moving an operator, make the same
// change in all three blocks, because the offsets depend on the order inside them too.
static_assert(VR_BINARY_OP_INPLACE_OR + 13 == VR_BINARY_OP_OR);
static_assert(VR_BINARY_OP_OR + 15 == VR_BINARY_OP_REVERSE_OR);
static_assert(VR_BINARY_OP_POWER + 15 == VR_BINARY_OP_REVERSE_POWER);
static_assert(VR_BINARY_OP_IS_NOT == 51);

// Slot function types.
typedef vr_obj_t (*vr_make_new_fun_t)(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args);
// Returns nothing; the text goes out through the print argument.
typedef void (*vr_print_fun_t)(const vr_print_t *print, vr_obj_t self, unsigned kind);
typedef vr_obj_t (*vr_call_fun_t)(vr_obj_t self, size_t n_args, size_t n_kw, const vr_obj_t *args);
typedef vr_obj_t (*vr_unary_op_fun_t)(unsigned op, vr_obj_t self);
typedef vr_obj_t (*vr_binary_op_fun_t)(unsigned op, vr_obj_t lhs, vr_obj_t rhs);
// Has no return value, so the outcome is passed back through dest.
typedef void (*vr_attr_fun_t)(vr_obj_t self, qstr attr, vr_obj_t *dest);
typedef vr_obj_t (*vr_subscr_fun_t)(vr_obj_t self, vr_obj_t index, vr_obj_t value);
// The caller lends iter_buf so that an iterator can be built without a heap allocation. An
// iterator built there lives no longer than the caller's buffer.
typedef vr_obj_t (*vr_getiter_fun_t)(vr_obj_t self, vr_obj_iter_buf_t *iter_buf);
typedef vr_obj_t (*vr_iternext_fun_t)(vr_obj_t self);
typedef int (*vr_buffer_fun_t)(vr_obj_t obj, vr_buffer_info_t *bufinfo, unsigned flags);

typedef vr_obj_t (*vr_fun_0_t)(void);
typedef vr_obj_t (*vr_fun_1_t)(vr_obj_t);
typedef vr_obj_t (*vr_fun_2_t)(vr_obj_t, vr_obj_t);
typedef vr_obj_t (*vr_fun_3_t)(vr_obj_t, vr_obj_t, vr_obj_t);
typedef vr_obj_t (*vr_fun_var_t)(size_t n, const vr_obj_t *args);
typedef vr_obj_t (*vr_fun_kw_t)(size_t n, const vr_obj_t *args, vr_map_t *kw_args);

// Type flags.
enum : uint16_t {
    VR_TYPE_FLAG_NONE = 0x0000,
    VR_TYPE_FLAG_IS_SUBCLASSED = 0x0001,
    VR_TYPE_FLAG_HAS_PROPERTIES = 0x0002,
    VR_TYPE_FLAG_EQ_NOT_REFLEXIVE = 0x0004,
    VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE = 0x0008,
    VR_TYPE_FLAG_EQ_HAS_NEQ_TEST = 0x0010,
    VR_TYPE_FLAG_BINDS_SELF = 0x0020,
    VR_TYPE_FLAG_BUILTIN_FUN = 0x0040,
    // Zero, so it cannot be found with a bitwise and. Mask the flags with VR_TYPE_FLAG_ITER_MASK
    // and compare the result.
    VR_TYPE_FLAG_ITER_IS_GETITER = 0x0000,
    VR_TYPE_FLAG_ITER_IS_ITERNEXT = 0x0080,
    VR_TYPE_FLAG_ITER_IS_CUSTOM = 0x0100,
    // Both ITER bits are set, so testing for ITER_IS_CUSTOM or ITER_IS_ITERNEXT alone would also
    // match a stream type. Compare the masked field instead.
    VR_TYPE_FLAG_ITER_IS_STREAM = 0x0180,
    VR_TYPE_FLAG_ITER_MASK = 0x0180,
    VR_TYPE_FLAG_INSTANCE_TYPE = 0x0200,
    VR_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE = 0x0400,
    VR_TYPE_FLAG_PRINTS_JSON = 0x0800,
    // Instances need the collector's finaliser bit (a class defines __del__).
    VR_TYPE_FLAG_HAS_FINALISER = 0x1000,
};

// The type record. Only the slots in use are stored, packed; slot_index_X = k
// (1..12) means slots[k - 1], 0 means absent.
struct vr_obj_type_t {
    vr_obj_base_t base;
    uint16_t flags;
    // A qstr id stored in 16 bits, fewer than the 19 a qstr word can carry.
    // VR_DEFINE_CONST_OBJ_TYPE casts to this width, so type names need ids up to 65535.
    uint16_t name;
    // The index fields are filled by position from VR_TYPE_SLOT_INDICES_, so their order here and
    // in that macro must agree.
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    // A flexible array, so sizeof(vr_obj_type_t) does not count the slots and a plain structure
    // copy leaves them behind. The length is not stored; the highest index in use shows how many
    // there must be.
    const void *slots[];
};

// A type with all twelve slots (user classes are allocated with this shape).
struct vr_obj_full_type_t {
    // From here to the index fields, the layout must repeat vr_obj_type_t member for member, so
    // that a full record can be read through a vr_obj_type_t pointer. Change both together.
    vr_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    // Room for positions 0 to 11, whichever slots are set and in whatever order.
    const void *slots[12];
};

// Slot ids, used only to build constant type records.
enum vr_slot_id_t : uint8_t {
    VR_SLOT_make_new,
    VR_SLOT_print,
    VR_SLOT_call,
    VR_SLOT_unary_op,
    VR_SLOT_binary_op,
    VR_SLOT_attr,
    VR_SLOT_subscr,
    VR_SLOT_iter,
    VR_SLOT_buffer,
    VR_SLOT_protocol,
    VR_SLOT_parent,
    VR_SLOT_locals_dict,
};

// Finds the 1-based place of id in the list of slots given. With {make_new, print, locals_dict},
// print gives 2, locals_dict gives 3 and call gives 0. If an id is listed twice, the first place
// wins.
constexpr uint8_t vr_slot_position(std::initializer_list<int> ids, int id) {
    // Starts at 1 because an index of 0 means that the slot is absent.
    uint8_t k = 1;
    for (int i : ids) {
        if (i == id) {
            return k;
        }
        ++k;
    }
    // Reached for an id that is not listed, and for an empty list.
    return 0;
}

// Typed slot access: VR_OBJ_TYPE_GET_SLOT(type, binary_op) gives a vr_binary_op_fun_t.
template <int S> struct vr_slot_type;
// The primary template is declared but not defined, so using a slot that has no specialisation
// fails to compile.
template <> struct vr_slot_type<VR_SLOT_make_new> { typedef vr_make_new_fun_t fn; };
template <> struct vr_slot_type<VR_SLOT_print> { typedef vr_print_fun_t fn; };
template <> struct vr_slot_type<VR_SLOT_call> { typedef vr_call_fun_t fn; };
template <> struct vr_slot_type<VR_SLOT_unary_op> { typedef vr_unary_op_fun_t fn; };
template <> struct vr_slot_type<VR_SLOT_binary_op> { typedef vr_binary_op_fun_t fn; };
template <> struct vr_slot_type<VR_SLOT_attr> { typedef vr_attr_fun_t fn; };
template <> struct vr_slot_type<VR_SLOT_subscr> { typedef vr_subscr_fun_t fn; };
// Left untyped because what the iter slot holds depends on the ITER bits in the type's flags.
// Check those bits before casting the pointer.
template <> struct vr_slot_type<VR_SLOT_iter> { typedef const void *t; typedef const void *fn; };
template <> struct vr_slot_type<VR_SLOT_buffer> { typedef vr_buffer_fun_t fn; };
// Untyped because each protocol has its own record layout.
template <> struct vr_slot_type<VR_SLOT_protocol> { typedef const void *t; typedef const void *fn; };
template <> struct vr_slot_type<VR_SLOT_parent> { typedef const void *t; typedef const void *fn; };
// Gives a non-const pointer even when the dictionary is a constant table. The is_fixed bit of its
// map says whether it may be changed.
template <> struct vr_slot_type<VR_SLOT_locals_dict> { typedef vr_obj_dict_t *t; typedef vr_obj_dict_t *fn; };

#define VR_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
// The slot must be present: an index of 0 would read slots[-1]. Test with VR_OBJ_TYPE_HAS_SLOT or
// use the OR_NULL form. The argument t is evaluated twice.
#define VR_OBJ_TYPE_GET_SLOT(t, f) ((vr_slot_type<VR_SLOT_##f>::fn)(t)->slots[(t)->slot_index_##f - 1])
// Gives a null pointer of the slot's own type when the slot is absent, so the result can be tested
// and then called. The argument t may be evaluated three times, so pass a plain variable.
#define VR_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) \
    (VR_OBJ_TYPE_HAS_SLOT(t, f) ? VR_OBJ_TYPE_GET_SLOT(t, f) : (vr_slot_type<VR_SLOT_##f>::fn) nullptr)
// pos counts from 0, while the stored index counts from 1: pos 2 stores 3 and fills slots[2]. The
// record needs room for that position; with vr_obj_full_type_t the limit is 11. pos is evaluated
// twice.
#define VR_OBJ_TYPE_SET_SLOT(t, f, val, pos) \
    ((t)->slot_index_##f = (pos) + 1, (t)->slots[(pos)] = (const void *)(val))
// Gives the byte offset of an index field, so that code can take the slot to look at as a run-time
// number instead of a name.
#define VR_OBJ_TYPE_OFFSETOF_SLOT(f) (offsetof(vr_obj_type_t, slot_index_##f))

// Pairs (slot, value) -> the slot ids, and -> the values. Up to twelve pairs.
#define VR_PAIRS_N_(_1, _1b, _2, _2b, _3, _3b, _4, _4b, _5, _5b, _6, _6b, _7, _7b, _8, _8b, _9, _9b, _10, _10b, _11, _11b, _12, _12b, N, ...) N
// The arguments push the list of counts to the right, and the 25th argument is the answer. Three
// pairs take six places, which brings a 3 to that position. With no arguments __VA_OPT__ drops the
// comma and the final 0 lands there.
#define VR_PAIRS_N(...) VR_PAIRS_N_(__VA_ARGS__ __VA_OPT__(,) 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0)
#define VR_CAT_(a, b) a##b
// The extra step lets VR_PAIRS_N expand to a number before it is pasted. Using ## directly would
// paste the macro's name instead.
#define VR_CAT(a, b) VR_CAT_(a, b)
// Chosen when a type has no slots; it leaves an empty list, for which vr_slot_position returns 0.
#define VR_IDS_0()
#define VR_IDS_1(s, v) VR_SLOT_##s
// Each level takes one pair off the front, keeps its slot name and hands the rest to the level
// below. The three pairs make_new, print and locals_dict give VR_SLOT_make_new, VR_SLOT_print,
// VR_SLOT_locals_dict.
#define VR_IDS_2(s, v, ...) VR_SLOT_##s, VR_IDS_1(__VA_ARGS__)
#define VR_IDS_3(s, v, ...) VR_SLOT_##s, VR_IDS_2(__VA_ARGS__)
#define VR_IDS_4(s, v, ...) VR_SLOT_##s, VR_IDS_3(__VA_ARGS__)
#define VR_IDS_5(s, v, ...) VR_SLOT_##s, VR_IDS_4(__VA_ARGS__)
#define VR_IDS_6(s, v, ...) VR_SLOT_##s, VR_IDS_5(__VA_ARGS__)
#define VR_IDS_7(s, v, ...) VR_SLOT_##s, VR_IDS_6(__VA_ARGS__)
#define VR_IDS_8(s, v, ...) VR_SLOT_##s, VR_IDS_7(__VA_ARGS__)
#define VR_IDS_9(s, v, ...) VR_SLOT_##s, VR_IDS_8(__VA_ARGS__)
#define VR_IDS_10(s, v, ...) VR_SLOT_##s, VR_IDS_9(__VA_ARGS__)
#define VR_IDS_11(s, v, ...) VR_SLOT_##s, VR_IDS_10(__VA_ARGS__)
#define VR_IDS_12(s, v, ...) VR_SLOT_##s, VR_IDS_11(__VA_ARGS__)
#define VR_VALS_0()
// The VR_VALS_ family walks the pairs in the same order as VR_IDS_. That is what makes the value
// stored at slots[k - 1] belong to the slot whose index is k.
#define VR_VALS_1(s, v) (const void *)(v)
#define VR_VALS_2(s, v, ...) (const void *)(v), VR_VALS_1(__VA_ARGS__)
#define VR_VALS_3(s, v, ...) (const void *)(v), VR_VALS_2(__VA_ARGS__)
#define VR_VALS_4(s, v, ...) (const void *)(v), VR_VALS_3(__VA_ARGS__)
#define VR_VALS_5(s, v, ...) (const void *)(v), VR_VALS_4(__VA_ARGS__)
#define VR_VALS_6(s, v, ...) (const void *)(v), VR_VALS_5(__VA_ARGS__)
#define VR_VALS_7(s, v, ...) (const void *)(v), VR_VALS_6(__VA_ARGS__)
#define VR_VALS_8(s, v, ...) (const void *)(v), VR_VALS_7(__VA_ARGS__)
#define VR_VALS_9(s, v, ...) (const void *)(v), VR_VALS_8(__VA_ARGS__)
#define VR_VALS_10(s, v, ...) (const void *)(v), VR_VALS_9(__VA_ARGS__)
#define VR_VALS_11(s, v, ...) (const void *)(v), VR_VALS_10(__VA_ARGS__)
#define VR_VALS_12(s, v, ...) (const void *)(v), VR_VALS_11(__VA_ARGS__)

// Looks up all twelve slots in the same id list, in the order of the slot_index fields of
// vr_obj_type_t. The results initialise those fields by position, so a swapped pair here would
// silently exchange two slots.
#define VR_TYPE_SLOT_INDICES_(...) \
    vr_slot_position({__VA_ARGS__}, VR_SLOT_make_new), vr_slot_position({__VA_ARGS__}, VR_SLOT_print), \
    vr_slot_position({__VA_ARGS__}, VR_SLOT_call), vr_slot_position({__VA_ARGS__}, VR_SLOT_unary_op), \
    vr_slot_position({__VA_ARGS__}, VR_SLOT_binary_op), vr_slot_position({__VA_ARGS__}, VR_SLOT_attr), \
    vr_slot_position({__VA_ARGS__}, VR_SLOT_subscr), vr_slot_position({__VA_ARGS__}, VR_SLOT_iter), \
    vr_slot_position({__VA_ARGS__}, VR_SLOT_buffer), vr_slot_position({__VA_ARGS__}, VR_SLOT_protocol), \
    vr_slot_position({__VA_ARGS__}, VR_SLOT_parent), vr_slot_position({__VA_ARGS__}, VR_SLOT_locals_dict)

// A const at namespace scope is local to its file in C++ unless an extern declaration comes first.
// The type definitions therefore rely on declarations like this one being in view.
extern const vr_obj_type_t vr_type_type;

// Defines a constant type record carrying only the slots given:
//   VR_DEFINE_CONST_OBJ_TYPE(vr_type_list, VR_QSTR_list, VR_TYPE_FLAG_NONE,
//       make_new, list_make_new, print, list_print, locals_dict, &list_locals_dict);
#define VR_DEFINE_CONST_OBJ_TYPE(_typename, _name, _flags, ...) \
    const vr_obj_type_t _typename = { \
        {&vr_type_type}, (uint16_t)(_flags), (uint16_t)(_name), \
        VR_TYPE_SLOT_INDICES_(VR_CAT(VR_IDS_, VR_PAIRS_N(__VA_ARGS__))(__VA_ARGS__)), \
        {VR_CAT(VR_VALS_, VR_PAIRS_N(__VA_ARGS__))(__VA_ARGS__)} \
    }

// ---------------------------------------------------------------------------
// Protocol records.

struct vr_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
enum : unsigned {
    VR_BUFFER_READ = 1,
    VR_BUFFER_WRITE = 2,
    // Both access bits together, READ | WRITE.
    VR_BUFFER_RW = 3,
    // A separate bit, to be combined with the access bits above.
    VR_BUFFER_RAISE_IF_UNSUPPORTED = 4,
};

// Stream protocol (record name 0).
struct vr_stream_p_t {
    // An initialiser that leaves this field out sets it to 0, which is the name of the stream
    // protocol.
    uint16_t name;
    // The count is unsigned, so a failure cannot be reported as a negative number; errcode carries
    // the error.
    vr_uint_t (*read)(vr_obj_t obj, void *buf, vr_uint_t size, int *errcode);
    vr_uint_t (*write)(vr_obj_t obj, const void *buf, vr_uint_t size, int *errcode);
    // arg is uintptr_t so that, depending on the request, it can hold either a number or a full
    // pointer, on the 64-bit host as well.
    vr_uint_t (*ioctl)(vr_obj_t obj, vr_uint_t request, uintptr_t arg, int *errcode);
    uint32_t is_text : 1;
    uint32_t pyserial_readinto_compatibility : 1;
    uint32_t pyserial_read_compatibility : 1;
    uint32_t pyserial_dont_return_none_compatibility : 1;
};

// Storage the caller lends to a getiter function. A record built in it must fit its size: 16 bytes
// on the 32-bit board, and 24 on the 64-bit host, where the header takes 8 and the end is padded.
struct vr_obj_iter_buf_t {
    vr_obj_base_t base;
    vr_obj_t buf[3];
};

// Holds both functions in one record, since a type has a single iter slot to point with.
struct vr_getiter_iternext_custom_t {
    vr_getiter_fun_t getiter;
    vr_iternext_fun_t iternext;
};

// The result is untyped; the caller casts it to the record that belongs to the name asked for,
// such as vr_stream_p_t for name 0.
const void *vr_proto_get(uint16_t name, vr_obj_t obj);
const void *vr_proto_get_or_throw(uint16_t name, vr_obj_t obj);

// ---------------------------------------------------------------------------
// Maps and sets (engines in py/map.cpp).

struct vr_map_elem_t {
    vr_obj_t key;
    vr_obj_t value;
};
// Must keep the layout of vr_map_elem_t, because the constant map and dictionary macros cast a
// table of these to vr_map_elem_t.
struct vr_rom_map_elem_t {
    vr_rom_obj_t key;
    vr_rom_obj_t value;
};

struct vr_map_t {
    // VR_DEFINE_CONST_MAP and VR_DEFINE_CONST_DICT set this without looking at the entries, so
    // tables given to them must have qstr keys throughout.
    uint32_t all_keys_are_qstrs : 1;
    // Marks a table that must not be changed or resized. The constant macros cast away const, so
    // this bit is what tells writers to keep off.
    uint32_t is_fixed : 1;
    uint32_t is_ordered : 1;
    // Shares one 32-bit word with the three flags, which limits a map to 536870911 entries.
    uint32_t used : 29;
    // Number of slots in table, filled or not. A walk goes up to alloc and tests each slot,
    // because used does not say where the filled ones are.
    size_t alloc;
    vr_map_elem_t *table;
};

// Unlike vr_map_t it has no flag bits, so a set cannot be marked as fixed here. The table holds
// bare words instead of key and value pairs.
struct vr_set_t {
    size_t alloc;
    size_t used;
    vr_obj_t *table;
};

// Bit 0 asks for adding and bit 1 for removing, so 3 is both. Code can test the bits separately.
enum vr_map_lookup_kind_t : unsigned {
    VR_MAP_LOOKUP = 0,
    VR_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    VR_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    VR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
};

// The map argument is not read; the test uses the table passed in. Zero and the sentinel are not
// values, so they can mark slots that hold no entry.
constexpr bool vr_map_slot_is_filled(const vr_map_t *, size_t pos, const vr_map_elem_t *table) {
    return table[pos].key != VR_OBJ_NULL && table[pos].key != VR_OBJ_SENTINEL;
}
// Evaluates map and pos twice, so pass expressions without side effects.
#define VR_MAP_SLOT_IS_FILLED(map, pos) ((map)->table[pos].key != VR_OBJ_NULL && (map)->table[pos].key != VR_OBJ_SENTINEL)
#define VR_SET_SLOT_IS_FILLED(set, pos) ((set)->table[pos] != VR_OBJ_NULL && (set)->table[pos] != VR_OBJ_SENTINEL)

size_t get_hash_alloc_greater_or_equal_to(size_t x);
void vr_map_init(vr_map_t *map, size_t n);
void vr_map_init_fixed_table(vr_map_t *map, size_t n, const vr_rom_map_elem_t *table);
vr_map_t *vr_map_new(size_t n);
void vr_map_deinit(vr_map_t *map);
void vr_map_free(vr_map_t *map);
vr_map_elem_t *vr_map_lookup(vr_map_t *map, vr_obj_t index, vr_map_lookup_kind_t lookup_kind);
void vr_map_rehash(vr_map_t *map);
void vr_map_clear(vr_map_t *map);
void vr_map_dump(vr_map_t *map);

void vr_set_init(vr_set_t *set, size_t n);
vr_obj_t vr_set_lookup(vr_set_t *set, vr_obj_t index, vr_map_lookup_kind_t lookup_kind);
void vr_set_rehash(vr_set_t *set);
vr_obj_t vr_set_remove_first(vr_set_t *set);
void vr_set_clear(vr_set_t *set);

// Wrap a constant table of entries as a fixed map.
#define VR_DEFINE_CONST_MAP(map_name, table_name) \
    const vr_map_t map_name = { \
        .all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, \
        .used = VR_ARRAY_SIZE(table_name), .alloc = VR_ARRAY_SIZE(table_name), \
        .table = (vr_map_elem_t *)(vr_rom_map_elem_t *)table_name, \
    }

// ---------------------------------------------------------------------------
// Common object records needed across the core. Other records live in their
// subsystem's header.

struct vr_obj_dict_t {
    vr_obj_base_t base;
    // Held by value, so the address of the map is an address inside the dictionary object, not a
    // separate block.
    vr_map_t map;
};

// A constant dictionary over a constant table (module globals, type locals).
#define VR_DEFINE_CONST_DICT(dict_name, table_name) \
    const vr_obj_dict_t dict_name = { \
        .base = {&vr_type_dict}, \
        .map = { \
            .all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, \
            .used = VR_ARRAY_SIZE(table_name), .alloc = VR_ARRAY_SIZE(table_name), \
            .table = (vr_map_elem_t *)(vr_rom_map_elem_t *)table_name, \
        }, \
    }

struct vr_obj_tuple_t {
    vr_obj_base_t base;
    size_t len;
    // The items follow the header in the same block, so the length is settled at allocation.
    // Allocate with vr_obj_malloc_var; sizeof(vr_obj_tuple_t) leaves no room for items.
    vr_obj_t items[];
};
// A constant tuple of N items.
template <size_t N>
struct vr_rom_obj_tuple_t {
    vr_obj_base_t base;
    size_t len;
    // Starts where vr_obj_tuple_t has its items, so a constant tuple can be read through that
    // type. The fixed N exists because a constant needs a complete size.
    vr_rom_obj_t items[N];
};

struct vr_obj_list_t {
    vr_obj_base_t base;
    // Capacity of items in words. len stays at or below it, and the words from len up to alloc are
    // spare.
    size_t alloc;
    size_t len;
    // A separate block, so it can move when the list grows while the list object keeps its
    // address. Do not hold this pointer across a call that can resize the list.
    vr_obj_t *items;
};

// Exceptions (py/objexcept.cpp).
struct vr_obj_traceback_t {
    vr_obj_base_t base;
    uint16_t alloc;  // in words
    // An entry takes three words, so a 16-bit length allows at most 21845 entries.
    uint16_t len;    // in words; entries are (file qstr, line, block qstr)
    vr_uint_t *data;
};
struct vr_obj_exception_t {
    vr_obj_base_t base;
    vr_obj_tuple_t *args;
    vr_obj_traceback_t *traceback;
    vr_obj_t cause;    // VR_OBJ_NULL when none
    vr_obj_t context;  // VR_OBJ_NULL when none
    bool suppress_context;
    bool marked;
};

struct vr_obj_singleton_t {
    vr_obj_base_t base;
    // The name for printing. The objects of this kind are told apart by address.
    qstr name;
};

struct vr_obj_module_t {
    vr_obj_base_t base;
    vr_obj_dict_t *globals;
};

// Containers and sequences shared across types (py/objslice.cpp, py/objdict.cpp,
// py/objset.cpp, py/objpolyiter.cpp; list and tuple in py/objlist.h, py/objtuple.h).
struct vr_obj_slice_t {
    // The three parts are kept as words, just as written in the slice, and may be None.
    // vr_obj_slice_indices turns them into numbers for a given length.
    vr_obj_base_t base;
    vr_obj_t start;
    vr_obj_t stop;
    vr_obj_t step;
};
// A slice bound to a length.
struct vr_bound_slice_t {
    // Signed, since a negative step can need a stop below zero: going backwards over five items
    // starts at 4 and stops before -1.
    vr_int_t start;
    vr_int_t stop;
    vr_int_t step;
};
void vr_obj_slice_indices(vr_obj_t self_in, vr_int_t length, vr_bound_slice_t *result);
// Raises OverflowError when item_sz * len does not fit a size.
size_t vr_seq_multiply_len(size_t item_sz, size_t len);
// No size is passed for dest, so the caller must provide room for times copies of the len items.
void vr_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);
bool vr_seq_get_fast_slice_indexes(vr_uint_t len, vr_obj_t slice, vr_bound_slice_t *indexes);
vr_obj_t vr_seq_extract_slice(const vr_obj_t *seq, vr_bound_slice_t *indexes);
bool vr_seq_cmp_bytes(unsigned op, const byte *data1, size_t len1, const byte *data2, size_t len2);
bool vr_seq_cmp_objs(unsigned op, const vr_obj_t *items1, size_t len1, const vr_obj_t *items2, size_t len2);
vr_obj_t vr_seq_index_obj(const vr_obj_t *items, size_t len, size_t n_args, const vr_obj_t *args);
vr_obj_t vr_seq_count_obj(const vr_obj_t *items, size_t len, vr_obj_t value);

// Dictionaries (py/objdict.cpp).
void vr_obj_dict_init(vr_obj_dict_t *dict, size_t n_args);
size_t vr_obj_dict_len(vr_obj_t self_in);
vr_obj_t vr_obj_dict_copy(vr_obj_t self_in);
// TypeError (no message) when the map is read-only.
void vr_ensure_not_fixed(const vr_obj_dict_t *dict);
// Sets (py/objset.cpp).
void vr_obj_set_store(vr_obj_t self_in, vr_obj_t item);

// Iterators that call a function stored in the object; built in the caller's
// vr_obj_iter_buf_t by list, tuple, set, str and other getiter slots.
struct vr_obj_polymorph_iter_t {
    // One type serves many kinds of iterator, because the behaviour is in the stored function. A
    // container's own iterator record repeats these two fields first and puts its state after
    // them.
    vr_obj_base_t base;
    vr_iternext_fun_t iternext;
};
struct vr_obj_polymorph_iter_with_finaliser_t {
    // The first two fields match vr_obj_polymorph_iter_t; the finaliser comes after them so that
    // the shared part keeps its layout.
    vr_obj_base_t base;
    vr_iternext_fun_t iternext;
    vr_fun_1_t finaliser;
};
extern const vr_obj_type_t vr_type_polymorph_iter_with_finaliser;

// Built-in functions.
struct vr_obj_fun_builtin_fixed_t {
    vr_obj_base_t base;
    // The record does not say which member is valid; the type in base does. A record with
    // vr_type_fun_builtin_2 holds _2, and calling through another member would use the wrong
    // signature.
    union {
        vr_fun_0_t _0;
        vr_fun_1_t _1;
        vr_fun_2_t _2;
        vr_fun_3_t _3;
    } fun;
};

struct vr_obj_fun_builtin_var_t {
    vr_obj_base_t base;
    uint32_t sig;  // bit 0: keywords allowed; bits 1..16: max positional; bits 17..31: min positional
    // Bit 0 of sig picks the member: kw when set, var when clear. The defining macros set the two
    // together.
    union {
        vr_fun_var_t var;
        vr_fun_kw_t kw;
    } fun;
};

// The largest number the 16-bit field can hold, used where there is no real upper limit.
constexpr uint32_t VR_OBJ_FUN_ARGS_MAX = 0xFFFF;
// For 1 to 3 positional arguments without keywords: (1 << 17) | (3 << 1) is 0x20006, and allowing
// keywords makes it 0x20007. Nothing is masked, so a maximum above 0xFFFF would spill into the
// minimum, which itself has 15 bits.
constexpr uint32_t VR_OBJ_FUN_MAKE_SIG(uint32_t n_args_min, uint32_t n_args_max, bool takes_kw) {
    return (n_args_min << 17) | (n_args_max << 1) | (takes_kw ? 1u : 0u);
}

extern const vr_obj_type_t vr_type_fun_builtin_0;
extern const vr_obj_type_t vr_type_fun_builtin_1;
extern const vr_obj_type_t vr_type_fun_builtin_2;
extern const vr_obj_type_t vr_type_fun_builtin_3;
extern const vr_obj_type_t vr_type_fun_builtin_var;

// The number in the macro name sets both the type and the union member, so they cannot disagree.
// The function is stored without a cast, so one with the wrong parameters fails to compile.
#define VR_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const vr_obj_fun_builtin_fixed_t obj_name = {{&vr_type_fun_builtin_0}, {._0 = fun_name}}
#define VR_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const vr_obj_fun_builtin_fixed_t obj_name = {{&vr_type_fun_builtin_1}, {._1 = fun_name}}
#define VR_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const vr_obj_fun_builtin_fixed_t obj_name = {{&vr_type_fun_builtin_2}, {._2 = fun_name}}
#define VR_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const vr_obj_fun_builtin_fixed_t obj_name = {{&vr_type_fun_builtin_3}, {._3 = fun_name}}
#define VR_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const vr_obj_fun_builtin_var_t obj_name = \
        {{&vr_type_fun_builtin_var}, VR_OBJ_FUN_MAKE_SIG(n_args_min, VR_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const vr_obj_fun_builtin_var_t obj_name = \
        {{&vr_type_fun_builtin_var}, VR_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
// The function takes a vr_map_t for its keywords, so it goes into the kw member and bit 0 of the
// signature is set to match.
#define VR_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const vr_obj_fun_builtin_var_t obj_name = \
        {{&vr_type_fun_builtin_var}, VR_OBJ_FUN_MAKE_SIG(n_args_min, VR_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}
// Put the declaration in a header that the defining file also includes; without it the const
// object would be private to its file.
#define VR_DECLARE_CONST_FUN_OBJ_0(obj_name) extern const vr_obj_fun_builtin_fixed_t obj_name
#define VR_DECLARE_CONST_FUN_OBJ_1(obj_name) extern const vr_obj_fun_builtin_fixed_t obj_name
#define VR_DECLARE_CONST_FUN_OBJ_2(obj_name) extern const vr_obj_fun_builtin_fixed_t obj_name
#define VR_DECLARE_CONST_FUN_OBJ_3(obj_name) extern const vr_obj_fun_builtin_fixed_t obj_name
#define VR_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const vr_obj_fun_builtin_var_t obj_name
#define VR_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name) extern const vr_obj_fun_builtin_var_t obj_name
#define VR_DECLARE_CONST_FUN_OBJ_KW(obj_name) extern const vr_obj_fun_builtin_var_t obj_name

// ---------------------------------------------------------------------------
// Built-in types and constant objects (defined in the file of each type).

extern const vr_obj_type_t vr_type_object;
extern const vr_obj_type_t vr_type_NoneType;
extern const vr_obj_type_t vr_type_bool;
extern const vr_obj_type_t vr_type_int;
extern const vr_obj_type_t vr_type_str;
extern const vr_obj_type_t vr_type_bytes;
extern const vr_obj_type_t vr_type_bytearray;
extern const vr_obj_type_t vr_type_memoryview;
extern const vr_obj_type_t vr_type_float;
extern const vr_obj_type_t vr_type_complex;
extern const vr_obj_type_t vr_type_tuple;
extern const vr_obj_type_t vr_type_list;
extern const vr_obj_type_t vr_type_map;
extern const vr_obj_type_t vr_type_enumerate;
extern const vr_obj_type_t vr_type_filter;
extern const vr_obj_type_t vr_type_deque;
extern const vr_obj_type_t vr_type_dict;
extern const vr_obj_type_t vr_type_ordereddict;
extern const vr_obj_type_t vr_type_range;
extern const vr_obj_type_t vr_type_set;
extern const vr_obj_type_t vr_type_frozenset;
extern const vr_obj_type_t vr_type_slice;
extern const vr_obj_type_t vr_type_zip;
extern const vr_obj_type_t vr_type_array;
extern const vr_obj_type_t vr_type_super;
extern const vr_obj_type_t vr_type_gen_wrap;
extern const vr_obj_type_t vr_type_gen_instance;
extern const vr_obj_type_t vr_type_fun_bc;
extern const vr_obj_type_t vr_type_module;
extern const vr_obj_type_t vr_type_staticmethod;
extern const vr_obj_type_t vr_type_classmethod;
extern const vr_obj_type_t vr_type_bound_meth;
extern const vr_obj_type_t vr_type_property;
extern const vr_obj_type_t vr_type_stringio;
extern const vr_obj_type_t vr_type_bytesio;
extern const vr_obj_type_t vr_type_reversed;
extern const vr_obj_type_t vr_type_polymorph_iter;
extern const vr_obj_type_t vr_type_closure;
extern const vr_obj_type_t vr_type_cell;
extern const vr_obj_type_t vr_type_singleton;
extern const vr_obj_type_t vr_type_traceback;

// Exception classes.
extern const vr_obj_type_t vr_type_BaseException;
extern const vr_obj_type_t vr_type_ArithmeticError;
extern const vr_obj_type_t vr_type_AssertionError;
extern const vr_obj_type_t vr_type_AttributeError;
extern const vr_obj_type_t vr_type_BrokenPipeError;
extern const vr_obj_type_t vr_type_ConnectionError;
extern const vr_obj_type_t vr_type_EOFError;
extern const vr_obj_type_t vr_type_Exception;
extern const vr_obj_type_t vr_type_FutureWarning;
extern const vr_obj_type_t vr_type_GeneratorExit;
extern const vr_obj_type_t vr_type_ImportError;
extern const vr_obj_type_t vr_type_IndentationError;
extern const vr_obj_type_t vr_type_IndexError;
extern const vr_obj_type_t vr_type_KeyboardInterrupt;
extern const vr_obj_type_t vr_type_KeyError;
extern const vr_obj_type_t vr_type_LookupError;
extern const vr_obj_type_t vr_type_MemoryError;
extern const vr_obj_type_t vr_type_NameError;
extern const vr_obj_type_t vr_type_NotImplementedError;
extern const vr_obj_type_t vr_type_OSError;
extern const vr_obj_type_t vr_type_OverflowError;
extern const vr_obj_type_t vr_type_ReloadException;
extern const vr_obj_type_t vr_type_RuntimeError;
extern const vr_obj_type_t vr_type_StopAsyncIteration;
extern const vr_obj_type_t vr_type_StopIteration;
extern const vr_obj_type_t vr_type_SyntaxError;
extern const vr_obj_type_t vr_type_SystemExit;
extern const vr_obj_type_t vr_type_TimeoutError;
extern const vr_obj_type_t vr_type_TypeError;
extern const vr_obj_type_t vr_type_UnicodeError;
extern const vr_obj_type_t vr_type_ValueError;
extern const vr_obj_type_t vr_type_Warning;
extern const vr_obj_type_t vr_type_ZeroDivisionError;

extern const vr_obj_singleton_t vr_const_ellipsis_obj;
extern const vr_obj_singleton_t vr_const_notimplemented_obj;
extern const vr_obj_tuple_t vr_const_empty_tuple_obj;
extern const vr_obj_dict_t vr_const_empty_dict_obj;
// A macro, because turning an address into a word is not a constant expression. There is one such
// object, so the resulting words can be compared directly.
#define vr_const_empty_tuple (VR_OBJ_FROM_PTR(&vr_const_empty_tuple_obj))
#define vr_const_notimplemented (VR_OBJ_FROM_PTR(&vr_const_notimplemented_obj))
#define vr_const_ellipsis (VR_OBJ_FROM_PTR(&vr_const_ellipsis_obj))

// Outcome of running or resuming one bytecode activation (py/vm.cpp).
enum vr_vm_return_kind_t : int {
    VR_VM_RETURN_NORMAL = 0,     // return value at *sp
    VR_VM_RETURN_YIELD = 1,      // yielded value at *sp; ip, sp and exc_sp_idx saved
    VR_VM_RETURN_EXCEPTION = 2,  // exception in state[0]
};

// ---------------------------------------------------------------------------
// Generic object operations (py/obj.cpp).

const vr_obj_type_t *vr_obj_get_type(vr_const_obj_t o_in);
const char *vr_obj_get_type_str(vr_const_obj_t o_in);
// Matches the exact type; an instance of a subclass gives false. The null test must come before
// the type is read, because VR_OBJ_IS_OBJ accepts zero. VR_OBJ_SENTINEL passes both tests, so it
// must not be given here.
inline bool vr_obj_is_type(vr_obj_t o, const vr_obj_type_t *t) {
    return VR_OBJ_IS_OBJ(o) && o != VR_OBJ_NULL && ((vr_obj_base_t *)VR_OBJ_TO_PTR(o))->type == t;
}
inline bool vr_obj_is_bool(vr_obj_t o) { return o == vr_const_false || o == vr_const_true; }
// False for True and False, which are immediates here, although Python's bool is a subclass of
// int. Callers that accept bools must test for them separately.
inline bool vr_obj_is_int(vr_obj_t o) { return VR_OBJ_IS_SMALL_INT(o) || vr_obj_is_type(o, &vr_type_int); }
// A string is either a qstr word or a str object, so code that gets true here must handle both
// forms.
inline bool vr_obj_is_str(vr_obj_t o) { return VR_OBJ_IS_QSTR(o) || vr_obj_is_type(o, &vr_type_str); }
bool vr_obj_is_str_or_bytes(vr_obj_t o);
bool vr_obj_is_dict_or_ordereddict(vr_obj_t o);
// Floats live in the word itself, so there is no object or type pointer to look at.
inline bool vr_obj_is_float(vr_obj_t o) { return VR_OBJ_IS_FLOAT(o); }
bool vr_obj_is_subclass_fast(vr_const_obj_t object, vr_const_obj_t classinfo);

void *vr_obj_malloc_helper(size_t num_bytes, const vr_obj_type_t *type);
void *vr_obj_malloc_with_finaliser_helper(size_t num_bytes, const vr_obj_type_t *type);
// Keeps an object reachable by the conservative root scan up to this point.
// Call it after the last use of a pointer into the object (a field, its
// digits or items) that was held across a call that can allocate, when
// nothing else may still hold the object's own word.
inline void vr_obj_keep_alive(vr_const_obj_t o) {
    // The compiler may not drop a volatile store, so it has to keep o in a register or on the
    // stack until this line.
    volatile vr_const_obj_t keep = o;
    (void)keep;
}
// struct_type must begin with vr_obj_base_t. For records that end in a flexible array use the var
// form, since sizeof does not count the array.
#define vr_obj_malloc(struct_type, obj_type) ((struct_type *)vr_obj_malloc_helper(sizeof(struct_type), obj_type))
// Counts from the offset of the array, so no tail padding is added: a three-item tuple takes 8 + 3
// * 4 = 20 bytes on the 32-bit board. The caller must keep var_num small enough for the product to
// fit a size_t.
#define vr_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type) \
    ((struct_type *)vr_obj_malloc_helper(offsetof(struct_type, var_field) + sizeof(var_type) * (var_num), obj_type))
#define vr_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)vr_obj_malloc_with_finaliser_helper(sizeof(struct_type), obj_type))

void vr_obj_print_helper(const vr_print_t *print, vr_obj_t o_in, unsigned kind);
void vr_obj_print(vr_obj_t o, unsigned kind);
void vr_obj_print_exception(const vr_print_t *print, vr_obj_t exc);
void vr_obj_print_exception_with_limit(const vr_print_t *print, vr_obj_t exc, vr_int_t limit);

bool vr_obj_is_true(vr_obj_t arg);
bool vr_obj_is_callable(vr_obj_t o_in);
vr_obj_t vr_obj_equal_not_equal(unsigned op, vr_obj_t o1, vr_obj_t o2);
bool vr_obj_equal(vr_obj_t o1, vr_obj_t o2);

vr_int_t vr_obj_get_int(vr_const_obj_t arg);
vr_int_t vr_obj_get_int_truncated(vr_const_obj_t arg);
// The maybe functions report failure in the return value, so use *value only after true. The
// nodiscard mark makes the compiler warn when the result is ignored.
[[nodiscard]] bool vr_obj_get_int_maybe(vr_const_obj_t arg, vr_int_t *value);
vr_float_t vr_obj_get_float(vr_obj_t self_in);
[[nodiscard]] bool vr_obj_get_float_maybe(vr_obj_t arg, vr_float_t *value);
void vr_obj_get_complex(vr_obj_t self_in, vr_float_t *real, vr_float_t *imag);
[[nodiscard]] bool vr_obj_get_complex_maybe(vr_obj_t self_in, vr_float_t *real, vr_float_t *imag);
void vr_obj_get_array(vr_obj_t o, size_t *len, vr_obj_t **items);
// Here len is an input, the number of items the caller requires, while in vr_obj_get_array it is
// an output.
void vr_obj_get_array_fixed_n(vr_obj_t o, size_t len, vr_obj_t **items);
size_t vr_get_index(const vr_obj_type_t *type, size_t len, vr_obj_t index, bool is_slice);
vr_obj_t vr_obj_id(vr_obj_t o_in);
vr_obj_t vr_obj_len(vr_obj_t o_in);
vr_obj_t vr_obj_len_maybe(vr_obj_t o_in);
vr_obj_t vr_obj_subscr(vr_obj_t base, vr_obj_t index, vr_obj_t val);
vr_obj_t vr_identity(vr_obj_t self);
vr_obj_t vr_obj_generic_subscript_getiter(vr_obj_t obj, vr_obj_iter_buf_t *iter_buf);
bool vr_get_buffer(vr_obj_t obj, vr_buffer_info_t *bufinfo, unsigned flags);
// Returns nothing, so a caller has no result to test, unlike with vr_get_buffer.
void vr_get_buffer_raise(vr_obj_t obj, vr_buffer_info_t *bufinfo, unsigned flags);
