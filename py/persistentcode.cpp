// Loading (and, for the host tool, writing) compiled module files.
#include <cstring>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/persistentcode.h"
#include "py/persistentcode_check.h"
#include "py/formatfloat.h"
#include "py/runtime.h"

// Limits that no compiler output comes near; beyond them a file is refused
// rather than trusted to allocate or recurse without bound.
constexpr size_t UINT_LIMIT = (size_t)1 << 28;
// load_obj counts depth from 0 for an entry of the object table, so 32 tuples may nest inside each
// other and a 33rd is refused. The limit bounds the C stack that the recursion uses.
constexpr unsigned CONST_DEPTH_MAX = 32;   // nested tuple constants
// The module's own function is loaded at depth 0, which leaves room for 63 further levels of
// nested functions below it.
constexpr unsigned CODE_DEPTH_MAX = 64;    // nested function definitions
constexpr size_t FRAME_SLOTS_MAX = 0xFFFF; // the frame keeps n_state in 16 bits
constexpr size_t QSTR_TEXT_MAX = 255;      // the string pool's length limit

[[noreturn]] static void raise_incompatible(void) {
    vr_raise_ValueError(VR_ERROR_TEXT("incompatible .vry file"));
}

// ---------------------------------------------------------------------------
// Reading.

namespace {
// State of one load, kept in the stack frame of vr_raw_code_load and passed to each reading step.
// The two counts are the bounds that check_fun_data holds string and object operands against.
struct load_ctx_t {
    // First member: the jump callback receives this node.
    nlr_jump_callback_node_t node;
    vr_reader_t *reader;
    size_t n_qstr;
    size_t n_obj;
    // Maps a string's index in the file to its id in this run. The function data keeps the file's
    // indexes, so it needs this table for as long as it is used.
    uint16_t *qstr_table;
    vr_obj_t *obj_table;
};
}  // namespace

// The cast back to the context works only while node stays the first member of load_ctx_t.
static void load_close_reader(nlr_jump_callback_node_t *node) {
    load_ctx_t *ctx = (load_ctx_t *)node;
    ctx->reader->close(ctx->reader->data);
}

// The reader's end marker is never data: a file that stops early is refused.
static byte read_byte(load_ctx_t *ctx) {
    // The result is wider than a byte so that the end marker, which lies above 0xFF, can't be
    // confused with a data byte of 0xFF.
    uint32_t b = ctx->reader->readbyte(ctx->reader->data);
    if (b > 0xFF) {
        raise_incompatible();
    }
    return (byte)b;
}

static void read_bytes(load_ctx_t *ctx, byte *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        buf[i] = read_byte(ctx);
    }
}

// Reads a number stored in groups of seven bits, highest group first, with bit 7 set on all bytes
// but the last. For example 0x82 0x2C gives (2 << 7) | 44 = 300. The result is below UINT_LIMIT,
// so later sums such as len + 1 can't wrap.
static size_t read_uint(load_ctx_t *ctx) {
    size_t unum = 0;
    byte b;
    do {
        b = read_byte(ctx);
        unum = (unum << 7) | (b & 0x7F);
        if (unum >= UINT_LIMIT) {
            raise_incompatible();
        }
    } while (b & 0x80);
    return unum;
}

static void check_header(const byte header[4]) {
    if (header[0] == VR_PERSISTENT_FOREIGN_MAGIC) {
        vr_raise_ValueError(VR_ERROR_TEXT("compiled file of a foreign format family"));
    }
    if (header[0] != VR_PERSISTENT_MAGIC || header[1] != VR_PERSISTENT_VERSION) {
        raise_incompatible();
    }
    // A header with any of these bits is refused either way; the inner test only picks the
    // message. The machine code message appears when the sub-version and the small-int width would
    // otherwise fit this build.
    if (header[2] & 0xBC) {
        if ((header[2] & 3) == VR_PERSISTENT_SUB_VERSION && header[3] <= VR_PERSISTENT_SMALL_INT_BITS) {
            vr_raise_ValueError(VR_ERROR_TEXT("machine code in .vry files is not supported"));
        }
        raise_incompatible();
    }
    // A file made for narrower small ints is accepted. One made for wider ones could carry
    // integers in its code that don't fit a small int here.
    if (header[3] > VR_PERSISTENT_SMALL_INT_BITS || (header[2] & 0x40)) {
        raise_incompatible();
    }
}

static void load_qstr_table(load_ctx_t *ctx) {
    for (size_t i = 0; i < ctx->n_qstr; ++i) {
        size_t b = read_uint(ctx);
        // The low bit tells the two kinds of entry apart. With it set, the rest is the id of a
        // static string, so 7 means id 3; with it clear, the rest is a text length, so 6 means
        // three bytes of text and a closing zero.
        if (b & 1) {
            if ((b >> 1) >= VR_QSTRnumber_of_static) {
                raise_incompatible();
            }
            ctx->qstr_table[i] = (uint16_t)(b >> 1);
            continue;
        }
        size_t len = b >> 1;
        if (len > QSTR_TEXT_MAX) {
            raise_incompatible();  // longer than any name the compiler interns
        }
        char *buf = (char *)m_malloc(len + 1);
        // The closing zero is read together with the text and isn't counted in len. Finding
        // another value there shows that the length and the data don't agree.
        read_bytes(ctx, (byte *)buf, len + 1);
        if (buf[len] != '\0') {
            raise_incompatible();
        }
        qstr q = qstr_from_strn(buf, len);
        m_free(buf);
        // Table entries are 16 bits wide, so a larger id would be cut down to the id of some other
        // string.
        if (q > 0xFFFF) {
            vr_raise_msg(&vr_type_MemoryError, VR_ERROR_TEXT("too many interned strings"));
        }
        ctx->qstr_table[i] = (uint16_t)q;
    }
}

// Splits "re+imj" / "re-imj" / "imj" at the sign that starts the imaginary part.
static vr_obj_t parse_complex(const char *s, size_t len) {
    if (len < 2 || s[len - 1] != 'j') {
        raise_incompatible();
    }
    // Zero means that there is no real part. The scan runs from the right and stops before index
    // 0, so the leading sign of "-2j" stays with the imaginary part.
    size_t split = 0;
    for (size_t i = len - 1; i > 0; --i) {
        // A sign after 'e' belongs to an exponent. In "1e-5-2e+3j" the '+' at index 7 is passed
        // over and the '-' at index 4 splits the text into "1e-5" and "-2e+3".
        if ((s[i] == '+' || s[i] == '-') && s[i - 1] != 'e' && s[i - 1] != 'E') {
            split = i;
            break;
        }
    }
    vr_float_t re = 0;
    vr_float_t im = 0;
    // The length leaves out the final 'j', which vr_parse_float_maybe would reject because it
    // reads real numbers only.
    if ((split > 0 && !vr_parse_float_maybe(s, split, &re)) || !vr_parse_float_maybe(s + split, len - 1 - split, &im)) {
        raise_incompatible();
    }
    return vr_obj_new_complex(re, im);
}

// Reads one constant: a tag byte, then nothing for the fixed constants, a count and nested
// constants for a tuple, or a length and text for the rest. Numbers are stored as text and go
// through the same parsers as source literals.
static vr_obj_t load_obj(load_ctx_t *ctx, unsigned depth) {
    byte tag = read_byte(ctx);
    switch (tag) {
        case VR_PERSISTENT_OBJ_NONE:
            return vr_const_none;
        case VR_PERSISTENT_OBJ_FALSE:
            return vr_const_false;
        case VR_PERSISTENT_OBJ_TRUE:
            return vr_const_true;
        case VR_PERSISTENT_OBJ_ELLIPSIS:
            return vr_const_ellipsis;
        case VR_PERSISTENT_OBJ_TUPLE: {
            if (depth >= CONST_DEPTH_MAX) {
                raise_incompatible();
            }
            size_t n = read_uint(ctx);
            vr_obj_t tuple = vr_obj_new_tuple(n, nullptr);
            vr_obj_tuple_t *t = (vr_obj_tuple_t *)VR_OBJ_TO_PTR(tuple);
            for (size_t i = 0; i < n; ++i) {
                t->items[i] = load_obj(ctx, depth + 1);
            }
            return tuple;
        }
        case VR_PERSISTENT_OBJ_STR:
        case VR_PERSISTENT_OBJ_BYTES:
        case VR_PERSISTENT_OBJ_INT:
        case VR_PERSISTENT_OBJ_FLOAT:
        case VR_PERSISTENT_OBJ_COMPLEX:
            break;
        default:
            raise_incompatible();
    }
    size_t len = read_uint(ctx);
    // Strings and bytes carry a closing zero in the file, numbers don't. The flag counts as 1 in
    // the read length below, and the buffer has room for the zero in both cases.
    bool zero_ended = tag == VR_PERSISTENT_OBJ_STR || tag == VR_PERSISTENT_OBJ_BYTES;
    char *buf = (char *)m_malloc(len + 1);
    read_bytes(ctx, (byte *)buf, len + zero_ended);
    if (zero_ended && buf[len] != '\0') {
        raise_incompatible();
    }
    buf[len] = '\0';
    vr_obj_t o;
    switch (tag) {
        case VR_PERSISTENT_OBJ_STR:
            // Only strings must be valid UTF-8; bytes objects may hold any values.
            if (!utf8_check((const byte *)buf, len)) {
                raise_incompatible();
            }
            o = vr_obj_new_str(buf, len);
            break;
        case VR_PERSISTENT_OBJ_BYTES:
            o = len == 0 ? vr_const_empty_bytes : vr_obj_new_bytes((const byte *)buf, len);
            break;
        case VR_PERSISTENT_OBJ_INT: {
            // Decimal digits with an optional sign, nothing else.
            size_t start = (len > 0 && buf[0] == '-') ? 1 : 0;
            // Refuses both the empty text, where start and len are 0, and a lone "-", where both
            // are 1.
            if (start == len) {
                raise_incompatible();
            }
            // This is stricter than vr_parse_num_integer, which would also take spaces,
            // underscores and a leading '+'. After this loop the text holds only what that parser
            // accepts in base 10, and values beyond the small-int range become big integers there.
            for (size_t i = start; i < len; ++i) {
                if (buf[i] < '0' || buf[i] > '9') {
                    raise_incompatible();
                }
            }
            o = vr_parse_num_integer(buf, len, 10, nullptr);
            break;
        }
        case VR_PERSISTENT_OBJ_FLOAT: {
            vr_float_t f;
            // The variant that doesn't raise is used so that bad text ends in the same error as
            // other damage to the file.
            if (!vr_parse_float_maybe(buf, len, &f)) {
                raise_incompatible();
            }
            o = vr_obj_new_float(f);
            break;
        }
        default:
            o = parse_complex(buf, len);
            break;
    }
    m_free(buf);
    return o;
}

// ---------------------------------------------------------------------------
// Checking one function's data against the tables it indexes.

namespace {
// A window on function data already in memory. The checks move p forward and must compare it with
// end before they read through it.
struct check_cursor_t {
    const byte *p;
    const byte *end;
};
}  // namespace

// Reads the same encoding as read_uint, but from memory, and refuses a number whose last byte
// would lie beyond the cursor's end.
static size_t check_uint(check_cursor_t *c) {
    size_t unum = 0;
    byte b;
    do {
        if (c->p >= c->end) {
            raise_incompatible();
        }
        b = *c->p++;
        unum = (unum << 7) | (b & 0x7F);
        if (unum >= UINT_LIMIT) {
            raise_incompatible();
        }
    } while (b & 0x80);
    return unum;
}

// Skips bytes with bit 7 set and the one that ends the group.
static void check_continued(check_cursor_t *c) {
    while (true) {
        if (c->p >= c->end) {
            raise_incompatible();
        }
        if ((*c->p++ & 0x80) == 0) {
            return;
        }
    }
}

// The local slot a one-byte load or store names (0 for any other opcode).
static size_t multi_local_slot(byte op) {
    if (op >= VR_BC_LOAD_FAST_MULTI && op < VR_BC_LOAD_FAST_MULTI + 16) {
        return (size_t)(op - VR_BC_LOAD_FAST_MULTI);
    }
    if (op >= VR_BC_STORE_FAST_MULTI && op < VR_BC_STORE_FAST_MULTI + 16) {
        return (size_t)(op - VR_BC_STORE_FAST_MULTI);
    }
    return 0;
}

// Tells whether control can't fall through to the next instruction. check_fun_data demands this of
// the last instruction in a function.
static bool ends_flow(byte op) {
    return op == VR_BC_RETURN_VALUE || op == VR_BC_JUMP || op == VR_BC_UNWIND_JUMP || op == VR_BC_POP_EXCEPT_JUMP
        || op == VR_BC_RAISE_LAST || op == VR_BC_RAISE_OBJ || op == VR_BC_RAISE_FROM;
}

// Returns the scope flags of the prelude.
static unsigned check_fun_data(const load_ctx_t *ctx, const byte *data, size_t len, vr_raw_code_t *const *children,
    size_t n_children) {
    check_cursor_t c = {data, data + len};
    // The decoder below gets no end pointer, so the walk over the signature has to come first to
    // prove that it ends inside the data. The sizes that follow are handled the same way.
    check_continued(&c);  // signature
    vr_bc_signature_t sig;
    vr_bc_decode_signature(data, &sig);
    const byte *sizes = c.p;
    check_continued(&c);
    size_t n_info;
    size_t n_cell;
    vr_bc_decode_sizes(sizes, &n_info, &n_cell);
    size_t room = (size_t)(c.end - c.p);
    // n_info is compared first, so room - n_info can't wrap, and no sum of two sizes from the file
    // is needed.
    if (n_info > room || n_cell > room - n_info || sig.n_state > FRAME_SLOTS_MAX
        || sig.n_exc_stack > FRAME_SLOTS_MAX) {
        raise_incompatible();
    }
    size_t n_args = sig.n_pos_args + sig.n_kwonly_args;
    // Two positional parameters, one keyword-only parameter and a *args give 3 + 1 = 4 slots, so
    // the frame needs an n_state of at least 4.
    size_t n_arg_slots = n_args + ((sig.scope_flags & VR_SCOPE_FLAG_VARARGS) ? 1 : 0)
        + ((sig.scope_flags & VR_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (n_arg_slots > sig.n_state) {
        raise_incompatible();
    }
    const byte *info_end = c.p + n_info;
    // The names get a cursor of their own that ends at info_end, so a damaged name can't be read
    // on into the cell list or the instructions.
    check_cursor_t info = {c.p, info_end};
    for (size_t i = 0; i <= n_args; ++i) {  // the name, then each parameter
        if (check_uint(&info) >= ctx->n_qstr) {
            raise_incompatible();
        }
    }
    // Each byte of the cell list is the number of a local slot, so it must lie inside the frame.
    for (const byte *cell = info_end; cell < info_end + n_cell; ++cell) {
        if (*cell >= sig.n_state) {
            raise_incompatible();
        }
    }
    const byte *code = info_end + n_cell;
    const byte *top = c.end;
    // At least one instruction must exist; otherwise last_op would keep its initial 0 and be
    // judged as if it were an opcode.
    if (code >= top) {
        raise_incompatible();
    }

    // One pass over the instructions: operands in range, each instruction
    // whole, instruction starts marked for the jump check that follows.
    size_t code_len = (size_t)(top - code);
    // One bit per code byte, rounded up: 10 bytes of code take 17 / 8 = 2 bytes, and an
    // instruction at offset 9 sets bit 1 of byte 1.
    byte *starts = (byte *)m_malloc((code_len + 7) / 8);
    memset(starts, 0, (code_len + 7) / 8);
    byte last_op = 0;
    for (check_cursor_t ip = {code, top}; ip.p < top;) {
        size_t off = (size_t)(ip.p - code);
        starts[off / 8] |= (byte)(1u << (off % 8));
        byte op = *ip.p++;
        last_op = op;
        // This comes before the operand lookup, so that only known opcodes are classified below.
        if (!vr_bc_is_opcode(op)) {
            raise_incompatible();
        }
        // Opcodes without a built-in slot count as slot 0 here, so a frame with an n_state of 0 is
        // refused at its first instruction. A one-byte load of slot 5 needs an n_state of at least
        // 6.
        if (multi_local_slot(op) >= sig.n_state) {
            raise_incompatible();
        }
        switch (vr_bc_opcode_arg(op)) {
            case VR_BC_ARG_NONE:
                break;
            case VR_BC_ARG_QSTR:
                if (check_uint(&ip) >= ctx->n_qstr) {
                    raise_incompatible();
                }
                break;
            case VR_BC_ARG_OBJ:
                if (check_uint(&ip) >= ctx->n_obj) {
                    raise_incompatible();
                }
                break;
            case VR_BC_ARG_CHILD:
            case VR_BC_ARG_CHILD_BYTE:
                if (check_uint(&ip) >= n_children) {
                    raise_incompatible();
                }
                // This form has one more byte after the child index. Its value isn't judged here,
                // but it must be present and be stepped over, or the next opcode would be read
                // from the wrong place.
                if (vr_bc_opcode_arg(op) == VR_BC_ARG_CHILD_BYTE) {
                    if (ip.p >= top) {
                        raise_incompatible();
                    }
                    ++ip.p;
                }
                break;
            case VR_BC_ARG_LOCAL:
                if (check_uint(&ip) >= sig.n_state) {
                    raise_incompatible();
                }
                break;
            case VR_BC_ARG_SINT:
            case VR_BC_ARG_UINT:
                // The value can't be out of range for any table, so it is enough that the number
                // ends inside the code.
                check_continued(&ip);
                break;
            case VR_BC_ARG_LABEL_S:
            case VR_BC_ARG_LABEL_U:
            case VR_BC_ARG_LABEL_S_BYTE: {
                // A label takes one byte, or two when bit 7 of the first is set. Both must be
                // inside the code before vr_decode_jump reads them, because it gets no end
                // pointer.
                if (ip.p >= top || ((*ip.p & 0x80) && ip.p + 1 >= top)) {
                    raise_incompatible();
                }
                vr_int_t rel = vr_decode_jump(&ip.p, vr_bc_jump_is_signed(op));
                // The destination is relative to the end of the label; the
                // unwind count byte comes after it.
                vr_int_t target = (vr_int_t)(ip.p - code) + rel;
                if (vr_bc_opcode_arg(op) == VR_BC_ARG_LABEL_S_BYTE) {
                    if (ip.p >= top) {
                        raise_incompatible();
                    }
                    ++ip.p;
                }
                // The sign is tested before the cast. A label ending at offset 12 with a distance
                // of -5 leads to 7, while a distance of -13 would lead to -1 and is refused.
                if (target < 0 || (size_t)target >= code_len) {
                    raise_incompatible();
                }
                break;
            }
        }
    }
    if (!ends_flow(last_op)) {
        raise_incompatible();  // execution would run off the end of the data
    }
    // A second pass is needed because a forward jump is met before its destination has been
    // marked. It can step by vr_bc_opcode_len without bounds tests, since the first pass found
    // each instruction whole.
    for (check_cursor_t ip = {code, top}; ip.p < top; ip.p += vr_bc_opcode_len(ip.p)) {
        byte op = *ip.p;
        vr_bc_arg_t arg = vr_bc_opcode_arg(op);
        if (arg != VR_BC_ARG_LABEL_S && arg != VR_BC_ARG_LABEL_U && arg != VR_BC_ARG_LABEL_S_BYTE) {
            continue;
        }
        const byte *q = ip.p + 1;
        vr_int_t rel = vr_decode_jump(&q, vr_bc_jump_is_signed(op));
        size_t target = (size_t)((q - code) + rel);
        // A destination inside another instruction would make the interpreter take operand bytes
        // for opcodes.
        if ((starts[target / 8] & (1u << (target % 8))) == 0) {
            raise_incompatible();
        }
    }
    m_free(starts);

    // The stacks' shape along every path, and the cells.
    size_t *child_free = m_new(size_t, n_children == 0 ? 1 : n_children);
    // load_raw_code loads and checks the children before their parent, so their preludes have
    // already passed these tests when they are read here.
    for (size_t i = 0; i < n_children; ++i) {
        child_free[i] = vr_persistent_free_slots(children[i]->fun_data, ctx->qstr_table);
    }
    vr_persistent_flow_t flow = {code, code_len, sig.n_state, sig.n_exc_stack, n_arg_slots, info_end, n_cell,
        vr_persistent_free_slots(data, ctx->qstr_table), child_free, n_children, sig.scope_flags};
    // This comes after the range and jump checks. No result is looked at, so a refusal has to
    // arrive as a raise.
    vr_persistent_check_flow(&flow);
    m_free(child_free);
    return sig.scope_flags;
}

// Loads a function and, by recursion, the functions defined inside it. Children are read before
// the parent is checked, because the check needs their number and their free slots; the raw code
// object is created only once the check has passed.
static vr_raw_code_t *load_raw_code(load_ctx_t *ctx, unsigned depth) {
    if (depth >= CODE_DEPTH_MAX) {
        raise_incompatible();
    }
    // The low two bits are the kind, bit 2 says that children follow, and the rest is the length.
    // The value 84 is (10 << 3) | 4: ten bytes of function data, then a list of children.
    size_t kind_len = read_uint(ctx);
    if ((kind_len & 3) != 0) {
        raise_incompatible();  // machine code or an unknown kind
    }
    size_t len = kind_len >> 3;
    // Function data holds no pointers: the collector need not scan it.
    byte *fun_data = (byte *)m_malloc_without_collect(len == 0 ? 1 : len);
    read_bytes(ctx, fun_data, len);
    size_t n_children = 0;
    vr_raw_code_t **children = nullptr;
    if (kind_len & 4) {
        n_children = read_uint(ctx);
        children = m_new(vr_raw_code_t *, n_children == 0 ? 1 : n_children);
        // Loading a child allocates memory, so entries not yet filled must read as null and not as
        // leftover pointers.
        memset(children, 0, sizeof(*children) * (n_children == 0 ? 1 : n_children));
        for (size_t i = 0; i < n_children; ++i) {
            children[i] = load_raw_code(ctx, depth + 1);
        }
    }
    unsigned flags = check_fun_data(ctx, fun_data, len, children, n_children);
    vr_raw_code_t *rc = vr_emit_glue_new_raw_code();
    vr_emit_glue_assign_bytecode(rc, fun_data, len, children, n_children, (uint16_t)flags);
    return rc;
}

// Reads a whole module in the order vr_raw_code_save writes it: header, counts, strings, objects,
// code. The caller supplies cm->context, and cm->rc is set only when the code has loaded. The
// reader is closed here on success and on a raise alike, so callers must not close it again.
void vr_raw_code_load(vr_reader_t *reader, vr_compiled_module_t *cm) {
    load_ctx_t ctx = {};
    ctx.reader = reader;
    // Registered before the first read, so that a refused header already closes the reader.
    nlr_push_jump_callback(&ctx.node, load_close_reader);
    byte header[4];
    read_bytes(&ctx, header, 4);
    check_header(header);
    ctx.n_qstr = read_uint(&ctx);
    ctx.n_obj = read_uint(&ctx);
    // One block: the string table (rounded up to whole words), then the objects.
    size_t qstr_words = (ctx.n_qstr * sizeof(uint16_t) + sizeof(vr_obj_t) - 1) / sizeof(vr_obj_t);
    size_t words = qstr_words + ctx.n_obj;
    vr_obj_t *block = m_new(vr_obj_t, words == 0 ? 1 : words);
    // Objects are created while the table is still being filled, so the unfilled entries are
    // cleared first.
    memset(block, 0, sizeof(vr_obj_t) * (words == 0 ? 1 : words));
    ctx.qstr_table = (uint16_t *)block;
    ctx.obj_table = block + qstr_words;
    // The context gets the tables before they are filled. After a raise it is left with partly
    // loaded tables and shouldn't be used to run code.
    cm->context->constants.qstr_table = ctx.qstr_table;
    cm->context->constants.obj_table = ctx.obj_table;
    // The strings must be in place before the code is loaded, because the check of each function
    // passes this table on.
    load_qstr_table(&ctx);
    for (size_t i = 0; i < ctx.n_obj; ++i) {
        ctx.obj_table[i] = load_obj(&ctx, 0);
    }
    cm->rc = load_raw_code(&ctx, 0);
    // Nothing may follow the module's function.
    if (reader->readbyte(reader->data) != VR_READER_EOF) {
        raise_incompatible();
    }
    // With true the callback also runs on this normal path, which is what closes the reader.
    nlr_pop_jump_callback(true);
}

// The reader can live in this stack frame because vr_raw_code_load is done with it before it
// returns or raises.
void vr_raw_code_load_mem(const byte *buf, size_t len, vr_compiled_module_t *cm) {
    vr_reader_t reader;
    vr_reader_new_mem(&reader, buf, len, 0);
    vr_raw_code_load(&reader, cm);
}

void vr_raw_code_load_file(qstr filename, vr_compiled_module_t *cm) {
    vr_reader_t reader;
    vr_open_import_reader(filename, &reader);
    vr_raw_code_load(&reader, cm);
}

// ---------------------------------------------------------------------------
// Running a compiled module.

namespace {
// The caller's globals and locals, held on the stack while a module runs. As in load_ctx_t, node
// has to come first for the cast in the callback.
struct restore_globals_t {
    nlr_jump_callback_node_t node;
    vr_obj_dict_t *globals;
    vr_obj_dict_t *locals;
};
}  // namespace

static void restore_globals(nlr_jump_callback_node_t *node) {
    restore_globals_t *r = (restore_globals_t *)node;
    vr_globals_set(r->globals);
    vr_locals_set(r->locals);
}

// Runs a compiled file in the namespace of an existing module. The new context shares that
// module's globals dictionary, so names the code defines appear in the module itself.
void vr_persistent_exec_file(vr_obj_t module, qstr filename) {
    vr_module_context_t *context = m_new_obj(vr_module_context_t);
    memset(context, 0, sizeof(*context));
    context->module.base.type = &vr_type_module;
    vr_obj_dict_t *globals = vr_obj_module_get_globals(module);
    context->module.globals = globals;
    vr_compiled_module_t cm = {context, nullptr};
    // Loading comes first, so a refused file changes neither the module's dictionary nor the
    // current globals.
    vr_raw_code_load_file(filename, &cm);
    vr_obj_dict_store(VR_OBJ_FROM_PTR(globals), VR_OBJ_NEW_QSTR(VR_QSTR___file__), VR_OBJ_NEW_QSTR(filename));
    restore_globals_t saved = {{}, vr_globals_get(), vr_locals_get()};
    // The callback is in place before the globals are switched, so an exception from the module's
    // code still brings back the caller's namespaces.
    nlr_push_jump_callback(&saved.node, restore_globals);
    vr_globals_set(globals);
    vr_locals_set(globals);
    vr_obj_t fun = vr_make_function_from_proto_fun(cm.rc, context, nullptr);
    vr_call_function_0(fun);
    nlr_pop_jump_callback(true);
}

// ---------------------------------------------------------------------------
// Writing.

static void write_bytes(const vr_print_t *print, const void *data, size_t len) {
    print->print_strn(print->data, (const char *)data, len);
}

static void write_byte(const vr_print_t *print, byte b) {
    write_bytes(print, &b, 1);
}

static void write_uint(const vr_print_t *print, size_t val) {
    // Room for the longest case: a 64-bit size needs (64 + 6) / 7 = 10 groups of seven bits.
    byte buf[(sizeof(size_t) * 8 + 6) / 7];
    byte *p = buf + sizeof(buf);
    *--p = val & 0x7F;
    // Groups are stored backwards from the end of the buffer so that the highest comes out first.
    // For 300 the low group 0x2C is stored, then 0x82 in front of it. Zero skips the loop and is
    // written as a single zero byte.
    for (val >>= 7; val != 0; val >>= 7) {
        *--p = 0x80 | (val & 0x7F);
    }
    write_bytes(print, p, (size_t)(buf + sizeof(buf) - p));
}

// The length written doesn't include the closing zero, which load_obj and its zero_ended flag rely
// on.
static void write_counted(const vr_print_t *print, byte tag, const char *data, size_t len, bool zero_ended) {
    write_byte(print, tag);
    write_uint(print, len);
    write_bytes(print, data, len);
    if (zero_ended) {
        write_byte(print, 0);
    }
}

static void write_float_text(vstr_t *vstr, vr_float_t f) {
    char buf[32];
    int n = vr_format_float(f, buf, sizeof(buf), 'g', 99, 0);
    vstr_add_strn(vstr, buf, (size_t)n);
}

// Writes one constant in the form load_obj reads, so a change to either must be made in both.
// Tuples recurse, and numbers are turned into text first because their length has to be written
// ahead of them.
static void save_obj(const vr_print_t *print, vr_obj_t o) {
    if (o == vr_const_none) {
        write_byte(print, VR_PERSISTENT_OBJ_NONE);
    } else if (o == vr_const_false) {
        write_byte(print, VR_PERSISTENT_OBJ_FALSE);
    } else if (o == vr_const_true) {
        write_byte(print, VR_PERSISTENT_OBJ_TRUE);
    } else if (o == vr_const_ellipsis) {
        write_byte(print, VR_PERSISTENT_OBJ_ELLIPSIS);
    } else if (vr_obj_is_str(o) || vr_obj_is_type(o, &vr_type_bytes)) {
        size_t len;
        const char *s = (const char *)vr_obj_str_get_data(o, &len);
        write_counted(print, vr_obj_is_str(o) ? VR_PERSISTENT_OBJ_STR : VR_PERSISTENT_OBJ_BYTES, s, len, true);
    } else if (vr_obj_is_type(o, &vr_type_tuple)) {
        size_t n;
        vr_obj_t *items;
        vr_obj_tuple_get(o, &n, &items);
        write_byte(print, VR_PERSISTENT_OBJ_TUPLE);
        write_uint(print, n);
        for (size_t i = 0; i < n; ++i) {
            save_obj(print, items[i]);
        }
    } else {
        vstr_t vstr;
        vr_print_t vp;
        vstr_init_print(&vstr, 16, &vp);
        byte tag;
        if (vr_obj_is_int(o)) {
            vr_obj_print_helper(&vp, o, PRINT_REPR);
            tag = VR_PERSISTENT_OBJ_INT;
        } else if (vr_obj_is_float(o)) {
            write_float_text(&vstr, vr_obj_float_get(o));
            tag = VR_PERSISTENT_OBJ_FLOAT;
        } else if (vr_obj_is_type(o, &vr_type_complex)) {
            vr_float_t re;
            vr_float_t im;
            vr_obj_get_complex(o, &re, &im);
            write_float_text(&vstr, re);
            // parse_complex finds the imaginary part by its sign, so a plus is added when the
            // number's own text won't start with one: 1 and 2 become "1+2j". The sign bit is
            // tested too because -0.0 isn't below zero but does bring its own minus.
            if (!(im < 0) && !__builtin_signbit(im)) {
                vstr_add_byte(&vstr, '+');
            }
            write_float_text(&vstr, im);
            vstr_add_byte(&vstr, 'j');
            tag = VR_PERSISTENT_OBJ_COMPLEX;
        } else {
            // The header and any earlier constants have already been printed by now, so the output
            // is incomplete when this is raised.
            vr_raise_ValueError(VR_ERROR_TEXT("constant can't be saved in a .vry file"));
        }
        write_counted(print, tag, vstr.buf, vstr.len, false);
        vstr_clear(&vstr);
    }
}

// Writes a function ahead of its children, the order in which load_raw_code reads them. The child
// count is present only when bit 2 of the first number is set.
static void save_raw_code(const vr_print_t *print, const vr_raw_code_t *rc) {
    bool has_children = rc->n_children > 0;
    write_uint(print, (rc->fun_data_len << 3) | (has_children ? 4 : 0));
    write_bytes(print, rc->fun_data, rc->fun_data_len);
    if (has_children) {
        write_uint(print, rc->n_children);
        for (size_t i = 0; i < rc->n_children; ++i) {
            save_raw_code(print, rc->children[i]);
        }
    }
}

// The counts go first because the loader sizes its tables from them. Entries must keep their table
// order, since the function data refers to strings and objects by index.
void vr_raw_code_save(const vr_print_t *print, const vr_raw_code_t *rc, const vr_module_constants_t *cm,
    size_t n_qstr, size_t n_obj) {
    byte header[4] = {VR_PERSISTENT_MAGIC, VR_PERSISTENT_VERSION, VR_PERSISTENT_SUB_VERSION,
        VR_PERSISTENT_SMALL_INT_BITS};
    write_bytes(print, header, 4);
    write_uint(print, n_qstr);
    write_uint(print, n_obj);
    for (size_t i = 0; i < n_qstr; ++i) {
        qstr q = cm->qstr_table[i];
        // A static string is stored as its id alone, so the loading build must give that id to the
        // same text. Other strings are written out, as their ids hold only for the current run.
        if (q < VR_QSTRnumber_of_static) {
            write_uint(print, ((size_t)q << 1) | 1);
        } else {
            size_t len;
            const byte *s = qstr_data(q, &len);
            write_uint(print, len << 1);
            write_bytes(print, s, len);
            write_byte(print, 0);
        }
    }
    for (size_t i = 0; i < n_obj; ++i) {
        save_obj(print, cm->obj_table[i]);
    }
    save_raw_code(print, rc);
}
