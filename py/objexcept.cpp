// Exception objects: the built-in classes, construction that survives an
// exhausted heap, traceback recording, printing, attributes and the raise
// helpers.
#include "py/objexcept.h"

#include <cstring>

#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/vrprint.h"

// Descriptive text of a known error number (py/moderrno.cpp); null when unknown.
const char *vr_common_errno_to_str(vr_obj_t errno_val, char *buf, size_t len);

// No constructor or attribute slot is given here, so C++ code reads the entries through
// vr_obj_exception_get_traceback.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_traceback, VR_QSTR_traceback, VR_TYPE_FLAG_NONE,
    print, +[](const vr_print_t *print, vr_obj_t self, unsigned) {
        vr_printf(print, "<%q object at %p>", (qstr)VR_QSTR_traceback, VR_OBJ_TO_PTR(self));
    });

// With alloc and len at 0 and data null, readers see an empty list without a special case.
// vr_obj_exception_add_traceback recognises this object by its address and puts a writable one in
// its place before the first entry.
const vr_obj_traceback_t vr_const_empty_traceback_obj = {{&vr_type_traceback}, 0, 0, nullptr};

// The cast drops const just to fit the non-const field; nothing may be written through the result.
static vr_obj_traceback_t *empty_traceback() {
    return const_cast<vr_obj_traceback_t *>(&vr_const_empty_traceback_obj);
}
// Shared in the same way, so an exception without arguments needs no tuple of its own and its args
// is still a real tuple.
static vr_obj_tuple_t *empty_args() {
    return const_cast<vr_obj_tuple_t *>(&vr_const_empty_tuple_obj);
}

// ---------------------------------------------------------------------------
// The class hierarchy. Every class shares the constructor, printer and
// attribute handler; only the name and the parent differ.

#define VR_DEFINE_EXCEPTION_ROOT(name) \
    VR_DEFINE_CONST_OBJ_TYPE(vr_type_##name, VR_QSTR_##name, VR_TYPE_FLAG_NONE, \
        make_new, vr_obj_exception_make_new, print, vr_obj_exception_print, attr, vr_obj_exception_attr)
// Both macros put vr_obj_exception_make_new in the constructor slot, and type_is_native_exception
// relies on that. A built-in class with a different constructor would not count as native, and
// vr_obj_exception_get_native would then look for a sub-object in its instances.
#define VR_DEFINE_EXCEPTION(name, base_name) \
    VR_DEFINE_CONST_OBJ_TYPE(vr_type_##name, VR_QSTR_##name, VR_TYPE_FLAG_NONE, \
        make_new, vr_obj_exception_make_new, print, vr_obj_exception_print, attr, vr_obj_exception_attr, \
        parent, &vr_type_##base_name)

// The one class without a parent, where the parent chains of the others end.
VR_DEFINE_EXCEPTION_ROOT(BaseException);
VR_DEFINE_EXCEPTION(Exception, BaseException);
// This class and the next three sit beside Exception, not below it, so a handler for Exception
// lets them pass.
VR_DEFINE_EXCEPTION(GeneratorExit, BaseException);
VR_DEFINE_EXCEPTION(KeyboardInterrupt, BaseException);
VR_DEFINE_EXCEPTION(ReloadException, BaseException);
VR_DEFINE_EXCEPTION(SystemExit, BaseException);
VR_DEFINE_EXCEPTION(ArithmeticError, Exception);
VR_DEFINE_EXCEPTION(AssertionError, Exception);
VR_DEFINE_EXCEPTION(AttributeError, Exception);
VR_DEFINE_EXCEPTION(EOFError, Exception);
VR_DEFINE_EXCEPTION(ImportError, Exception);
VR_DEFINE_EXCEPTION(LookupError, Exception);
VR_DEFINE_EXCEPTION(MemoryError, Exception);
VR_DEFINE_EXCEPTION(NameError, Exception);
VR_DEFINE_EXCEPTION(OSError, Exception);
VR_DEFINE_EXCEPTION(RuntimeError, Exception);
VR_DEFINE_EXCEPTION(StopAsyncIteration, Exception);
VR_DEFINE_EXCEPTION(StopIteration, Exception);
VR_DEFINE_EXCEPTION(SyntaxError, Exception);
VR_DEFINE_EXCEPTION(TypeError, Exception);
VR_DEFINE_EXCEPTION(ValueError, Exception);
VR_DEFINE_EXCEPTION(Warning, Exception);
VR_DEFINE_EXCEPTION(OverflowError, ArithmeticError);
VR_DEFINE_EXCEPTION(ZeroDivisionError, ArithmeticError);
VR_DEFINE_EXCEPTION(IndexError, LookupError);
VR_DEFINE_EXCEPTION(KeyError, LookupError);
VR_DEFINE_EXCEPTION(ConnectionError, OSError);
VR_DEFINE_EXCEPTION(TimeoutError, OSError);
// The chain runs through ConnectionError to OSError, so vr_obj_exception_attr offers errno and
// strerror on this class too.
VR_DEFINE_EXCEPTION(BrokenPipeError, ConnectionError);
VR_DEFINE_EXCEPTION(NotImplementedError, RuntimeError);
VR_DEFINE_EXCEPTION(IndentationError, SyntaxError);
VR_DEFINE_EXCEPTION(UnicodeError, ValueError);
VR_DEFINE_EXCEPTION(FutureWarning, Warning);

// ---------------------------------------------------------------------------
// Queries.

static bool type_is_native_exception(const vr_obj_type_t *t) {
    // Comparing the constructor slot settles the question without walking up the parents. Classes
    // written in a script fail this test even if they derive from an exception; callers deal with
    // those separately.
    return VR_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == vr_obj_exception_make_new;
}

bool vr_obj_is_exception_type(vr_obj_t self_in) {
    if (vr_obj_is_type(self_in, &vr_type_type)
        && type_is_native_exception(VR_OBJ_CAST(const vr_obj_type_t, self_in))) {
        return true;
    }
    return vr_obj_is_subclass_fast(self_in, VR_OBJ_FROM_PTR(&vr_type_BaseException));
}

// It is the object's class that gets tested, so ValueError() passes while the class ValueError
// does not.
bool vr_obj_is_exception_instance(vr_obj_t self_in) {
    return vr_obj_is_exception_type(VR_OBJ_FROM_PTR(vr_obj_get_type(self_in)));
}

bool vr_obj_is_native_exception_instance(vr_obj_t self_in) {
    // Small ints, floats and null are turned away before the type lookup, so this can be called
    // with a word that is not an object pointer.
    return VR_OBJ_IS_OBJ(self_in) && self_in != VR_OBJ_NULL && type_is_native_exception(vr_obj_get_type(self_in));
}

// Finds the struct that holds args, traceback and links for both kinds of instance. The argument
// must already be known to be an exception, because whatever is not native is taken for a user
// instance without a further check.
vr_obj_exception_t *vr_obj_exception_get_native(vr_obj_t self_in) {
    if (vr_obj_is_native_exception_instance(self_in)) {
        return VR_OBJ_CAST(vr_obj_exception_t, self_in);
    }
    // An instance of a user class deriving from an exception class keeps the
    // native exception as its sub-object.
    vr_obj_instance_t *inst = VR_OBJ_CAST(vr_obj_instance_t, self_in);
    return VR_OBJ_CAST(vr_obj_exception_t, inst->subobj[0]);
}

bool vr_obj_exception_match(vr_obj_t exc, const vr_obj_type_t *exc_type) {
    // An instance of exactly the class named (the usual `except`): a class
    // passed as exc has type as its type, which is no exception class.
    if (VR_OBJ_IS_OBJ(exc) && exc != VR_OBJ_NULL && VR_OBJ_CAST(vr_obj_base_t, exc)->type == exc_type) {
        return true;
    }
    // An instance is replaced by its class, so both forms end in the same subclass test: a
    // KeyError instance and the class KeyError both match LookupError.
    if (vr_obj_is_exception_instance(exc)) {
        exc = VR_OBJ_FROM_PTR(vr_obj_get_type(exc));
    }
    return vr_obj_is_subclass_fast(exc, VR_OBJ_FROM_PTR(exc_type));
}

// The first argument counts as the value and later ones are ignored: StopIteration(5) gives 5, and
// StopIteration() gives None.
vr_obj_t vr_obj_exception_get_value(vr_obj_t self_in) {
    vr_obj_exception_t *self = vr_obj_exception_get_native(self_in);
    if (self->args == nullptr || self->args->len == 0) {
        return vr_const_none;
    }
    return self->args->items[0];
}

// ---------------------------------------------------------------------------
// Construction. Nothing here raises for lack of memory: the emergency
// instance and the empty tuple stand in for failed allocations.

static vr_obj_exception_t *alloc_exception(const vr_obj_type_t *type) {
    // The emergency instance is shared, so a later fallback overwrites the exception that used it
    // before. That is also why the fields are set up below whichever way the object was obtained.
    vr_obj_exception_t *o = (vr_obj_exception_t *)m_malloc_maybe(sizeof(vr_obj_exception_t));
    if (o == nullptr) {
        o = &VR_STATE_VM(vr_emergency_exception_obj);
    }
    vr_obj_exception_initialize0(o, type);
    return o;
}

// The values are copied, so the caller's array may live on its stack, as it does in
// vr_obj_new_exception_arg1. If memory runs out the arguments are dropped together, and the
// exception keeps its class but has empty args.
static vr_obj_tuple_t *alloc_args(size_t n_args, const vr_obj_t *args) {
    if (n_args == 0) {
        return empty_args();
    }
    vr_obj_tuple_t *t = (vr_obj_tuple_t *)m_malloc_maybe(sizeof(vr_obj_tuple_t) + n_args * sizeof(vr_obj_t));
    if (t == nullptr) {
        return empty_args();
    }
    t->base.type = &vr_type_tuple;
    t->len = n_args;
    memcpy(t->items, args, n_args * sizeof(vr_obj_t));
    return t;
}

vr_obj_t vr_obj_exception_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    // Positional arguments only. This check can raise; the allocations after it cannot.
    vr_arg_check_num(n_args, n_kw, 0, VR_OBJ_FUN_ARGS_MAX, false);
    // The args tuple first: should the instance fall back to the shared
    // emergency object, nothing allocated after it may trigger a collection
    // that could free what it refers to.
    vr_obj_tuple_t *t = alloc_args(n_args, args);
    vr_obj_exception_t *o = alloc_exception(type);
    o->args = t;
    return VR_OBJ_FROM_PTR(o);
}

// Makes the object complete without touching the heap, since it must also work on the emergency
// instance when no memory is left. Empty args and traceback are the shared objects rather than
// null, while an absent cause or context is null.
void vr_obj_exception_initialize0(vr_obj_exception_t *o_exc, const vr_obj_type_t *type) {
    o_exc->base.type = type;
    o_exc->args = empty_args();
    o_exc->traceback = empty_traceback();
    o_exc->cause = VR_OBJ_NULL;
    o_exc->context = VR_OBJ_NULL;
    o_exc->suppress_context = false;
    o_exc->marked = false;
}

// The emergency instance starts out as a MemoryError, but alloc_exception gives it the class of
// whatever exception it has to stand in for. Clearing the emergency traceback drops a data block
// left from earlier use.
void vr_obj_exception_init_preallocated(void) {
    vr_obj_exception_initialize0(&VR_STATE_VM(vr_kbd_exception), &vr_type_KeyboardInterrupt);
    vr_obj_exception_initialize0(&VR_STATE_VM(vr_reload_exception), &vr_type_ReloadException);
    vr_obj_exception_initialize0(&VR_STATE_VM(vr_emergency_exception_obj), &vr_type_MemoryError);
    vr_obj_traceback_t *tb = &VR_STATE_VM(vr_emergency_traceback_obj);
    tb->base.type = &vr_type_traceback;
    tb->alloc = 0;
    tb->len = 0;
    tb->data = nullptr;
}

vr_obj_t vr_obj_new_exception(const vr_obj_type_t *exc_type) {
    return vr_obj_new_exception_args(exc_type, 0, nullptr);
}

// Allocates in the same order as vr_obj_exception_make_new, for the same reason, but has no
// argument check that could raise.
vr_obj_t vr_obj_new_exception_args(const vr_obj_type_t *exc_type, size_t n_args, const vr_obj_t *args) {
    vr_obj_tuple_t *t = alloc_args(n_args, args);
    vr_obj_exception_t *o = alloc_exception(exc_type);
    o->args = t;
    return VR_OBJ_FROM_PTR(o);
}

vr_obj_t vr_obj_new_exception_arg1(const vr_obj_type_t *exc_type, vr_obj_t arg) {
    return vr_obj_new_exception_args(exc_type, 1, &arg);
}

// A print stream that formats into a heap buffer, growing it by what is needed
// plus a little; when growing fails it keeps what fits.
struct msg_stream_t {
    byte *buf;
    size_t alloc;  // bytes, one of them reserved for the NUL
    // Bytes written so far without the NUL; kept below alloc so that the terminator still fits at
    // the end.
    size_t len;
    // Set once growing has failed. Later pieces are then ignored, so the text stops at the cut
    // instead of resuming after a gap.
    bool full;
};

static void msg_stream_strn(void *data, const char *str, size_t n) {
    msg_stream_t *m = (msg_stream_t *)data;
    if (m->full) {
        return;
    }
    // The 1 is for the NUL. With alloc 21, len 20 and n 5, 26 bytes are needed and 42 are
    // requested, so a few more short pieces fit without another realloc.
    if (m->len + n + 1 > m->alloc) {
        size_t want = m->len + n + 1 + 16;
        byte *nb = (byte *)m_realloc_maybe(m->buf, want, true);
        if (nb != nullptr) {
            m->buf = nb;
            m->alloc = want;
        } else {
            m->full = true;
            // The room left beside the reserved byte: alloc 10 and len 7 leave 2. If str[2] lies
            // inside a three-byte character that began at str[1], n drops to 1 and the whole
            // character is left out.
            n = m->alloc - 1 - m->len;
            // Never cut a UTF-8 sequence: str data must stay valid text.
            while (n > 0 && UTF8_IS_CONT((byte)str[n])) {
                --n;
            }
        }
    }
    memcpy(m->buf + m->len, str, n);
    m->len += n;
}

// Build a str object without raising. fmt_args null: text is taken literally.
static vr_obj_t new_str_maybe(const char *text, size_t hint, va_list *fmt_args) {
    // A null result means there is no string at all, and callers then build the exception without
    // arguments.
    if (!gc_alloc_possible()) {
        return VR_OBJ_NULL;
    }
    vr_obj_str_t *o_str = (vr_obj_str_t *)m_malloc_maybe(sizeof(vr_obj_str_t));
    if (o_str == nullptr) {
        return VR_OBJ_NULL;
    }
    o_str->base.type = &vr_type_str;
    o_str->hash = 0;
    o_str->len = 0;
    // Valid empty text from the start, so the object can still be returned if the buffer below
    // cannot be had.
    o_str->data = (const byte *)"";
    // For literal text the hint is the exact length and the buffer does not grow; for a format it
    // is a first guess.
    msg_stream_t m = {(byte *)m_malloc_maybe_without_collect(hint + 1), hint + 1, 0, false};
    if (m.buf == nullptr) {
        // Keep the exception, with an empty message.
        o_str->hash = qstr_compute_hash(o_str->data, 0);
        return VR_OBJ_FROM_PTR(o_str);
    }
    vr_print_t print = {&m, msg_stream_strn};
    if (fmt_args != nullptr) {
        vr_vprintf(&print, text, *fmt_args);
    } else {
        msg_stream_strn(&m, text, strlen(text));
    }
    m.buf[m.len] = '\0';
    o_str->data = m.buf;
    o_str->len = m.len;
    // The hash has to wait until here because it covers the final text, which may have been cut
    // short.
    o_str->hash = qstr_compute_hash(m.buf, m.len);
    return VR_OBJ_FROM_PTR(o_str);
}

vr_obj_t vr_obj_new_exception_msg(const vr_obj_type_t *exc_type, vr_rom_error_text_t msg) {
    // The text is used as it is: a '%' in it is not a directive.
    if (msg == nullptr) {
        return vr_obj_new_exception(exc_type);
    }
    char text[260];
    decompress(msg, text);
    vr_obj_t s = new_str_maybe(text, strlen(text), nullptr);
    return s == VR_OBJ_NULL ? vr_obj_new_exception(exc_type) : vr_obj_new_exception_arg1(exc_type, s);
}

vr_obj_t vr_obj_new_exception_msg_varg(const vr_obj_type_t *exc_type, vr_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vr_obj_t o = vr_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return o;
}

vr_obj_t vr_obj_new_exception_msg_vlist(const vr_obj_type_t *exc_type, vr_rom_error_text_t fmt, va_list arg) {
    if (fmt == nullptr) {
        return vr_obj_new_exception(exc_type);
    }
    char text[260];
    decompress(fmt, text);
    // The copy leaves the caller's list for the caller to end. It also gives a real va_list to
    // point at: where va_list is an array type, the parameter arg is a plain pointer and &arg
    // would have the wrong type.
    va_list ap;
    va_copy(ap, arg);
    // The hint is the length of the unexpanded format, so long arguments make the stream grow the
    // buffer.
    vr_obj_t s = new_str_maybe(text, decompress_length(fmt), &ap);
    va_end(ap);
    return s == VR_OBJ_NULL ? vr_obj_new_exception(exc_type) : vr_obj_new_exception_arg1(exc_type, s);
}

// Turns the operand of a raise into an instance. ValueError() comes back as it is, the class
// ValueError is called without arguments, and something like 5 is replaced by a new TypeError.
vr_obj_t vr_make_raise_obj(vr_obj_t o) {
    // A native instance (what the raise helpers make) needs no class tests.
    if (vr_obj_is_native_exception_instance(o)) {
        return o;
    }
    if (vr_obj_is_type(o, &vr_type_type)) {
        if (vr_obj_is_exception_type(o)) {
            // For a class written in a script this runs its constructor, which may itself raise.
            return vr_call_function_n_kw(o, 0, 0, nullptr);
        }
    } else if (vr_obj_is_exception_instance(o)) {
        return o;
    }
    return vr_obj_new_exception_msg(&vr_type_TypeError, VR_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---------------------------------------------------------------------------
// Tracebacks.

void vr_obj_exception_add_traceback(vr_obj_t self_in, qstr file, size_t line, qstr block) {
    vr_obj_exception_t *self = vr_obj_exception_get_native(self_in);
    // The shared empty traceback must not be written to, so the first frame gives the exception a
    // traceback of its own.
    if (self->traceback == nullptr || self->traceback == &vr_const_empty_traceback_obj) {
        vr_obj_traceback_t *tb = (vr_obj_traceback_t *)m_malloc_maybe(sizeof(vr_obj_traceback_t));
        if (tb == nullptr) {
            tb = &VR_STATE_VM(vr_emergency_traceback_obj);
        }
        // The reset matters for the emergency traceback, which may still describe an earlier
        // exception.
        tb->base.type = &vr_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    vr_obj_traceback_t *tb = self->traceback;
    if (tb->data == nullptr) {
        // Room for one entry. On failure this frame is lost and data stays null, so the next frame
        // tries again.
        tb->data = (vr_uint_t *)m_malloc_maybe_without_collect(3 * sizeof(vr_uint_t));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if ((size_t)tb->len + 2 >= tb->alloc) {
        // The counters are 16 bits: past that the oldest (innermost) entries
        // are kept and later frames are dropped, rather than wrapping.
        if ((size_t)tb->alloc + 3 > VR_TRACEBACK_MAX_WORDS) {
            return;
        }
        // Grows by one entry at a time: the second frame finds alloc 3 and len 3 and takes alloc
        // to 6. data and alloc change only after success, so a failure loses this frame and keeps
        // the earlier ones.
        vr_uint_t *nd = (vr_uint_t *)m_realloc_maybe(tb->data, ((size_t)tb->alloc + 3) * sizeof(vr_uint_t), true);
        if (nd == nullptr) {
            return;
        }
        tb->data = nd;
        tb->alloc += 3;
    }
    vr_uint_t *e = &tb->data[tb->len];
    e[0] = file;
    e[1] = (vr_uint_t)line;
    e[2] = block;
    tb->len += 3;
}

// Hands out the live array, not a copy, and n counts words: two frames give 6. Adding another
// frame may move the array, so the pointer should not be kept across that.
void vr_obj_exception_get_traceback(vr_obj_t self_in, size_t *n, vr_uint_t **values) {
    vr_obj_exception_t *self = vr_obj_exception_get_native(self_in);
    if (self->traceback == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}

// Also forgets the links and flags, so that an instance raised again does not carry the chain of
// its earlier raise; args stay. The old traceback object itself is not changed, as a script may
// still hold it.
void vr_obj_exception_clear_traceback(vr_obj_t self_in) {
    vr_obj_exception_t *self = vr_obj_exception_get_native(self_in);
    self->traceback = empty_traceback();
    self->cause = VR_OBJ_NULL;
    self->context = VR_OBJ_NULL;
    self->suppress_context = false;
    self->marked = false;
}

// ---------------------------------------------------------------------------
// Printing.

void vr_obj_exception_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    vr_obj_exception_t *o = vr_obj_exception_get_native(o_in);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // The flag has to be removed before kind is compared with the plain kinds. When it is set, the
    // class name is left out of the output.
    kind &= ~(unsigned)PRINT_EXC_SUBCLASS;
    if (!is_subclass && (kind == PRINT_REPR || kind == PRINT_EXC)) {
        vr_printf(print, "%q", (qstr)o->base.type->name);
    }
    if (kind == PRINT_EXC) {
        vr_print_str(print, ": ");
    }
    size_t n = o->args == nullptr ? 0 : o->args->len;
    if (kind == PRINT_STR || kind == PRINT_EXC) {
        // The text of an exception without arguments is empty, whereas its repr goes on to print
        // the empty tuple.
        if (n == 0) {
            return;
        }
        // Applies to OSError itself, not its subclasses, with an errno and at most one more
        // argument. With a third argument, or an errno that has no known text, the general forms
        // below are used.
        if (o->base.type == &vr_type_OSError && n <= 2 && VR_OBJ_IS_SMALL_INT(o->args->items[0])) {
            char buf[64];
            const char *name = vr_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
            if (name != nullptr) {
                vr_printf(print, "[Errno %d] %s", (int)VR_OBJ_SMALL_INT_VALUE(o->args->items[0]), name);
                if (n == 2) {
                    vr_print_str(print, ": ");
                    vr_obj_print_helper(print, o->args->items[1], PRINT_STR);
                }
                return;
            }
        }
        // A single argument prints as itself, so str of ValueError("bad") is bad. With two or more
        // arguments the whole tuple is printed.
        if (n == 1) {
            vr_obj_print_helper(print, o->args->items[0], PRINT_STR);
            return;
        }
    }
    vr_obj_print_helper(print, VR_OBJ_FROM_PTR(o->args), PRINT_REPR);
}

// ---------------------------------------------------------------------------
// Attributes.

static vr_obj_t null_to_none(vr_obj_t o) {
    return o == VR_OBJ_NULL ? vr_const_none : o;
}

// Absent positions read as None: OSError(2) has one argument, so index 2 gives None.
static vr_obj_t arg_or_none(vr_obj_exception_t *self, size_t i) {
    return self->args != nullptr && self->args->len > i ? self->args->items[i] : vr_const_none;
}

// None is stored as null, which null_to_none turns back when the attribute is read. A value of the
// wrong type raises and leaves the slot unchanged.
static void store_exception_link(vr_obj_t *slot, qstr attr, vr_obj_t value) {
    if (value == vr_const_none) {
        *slot = VR_OBJ_NULL;
    } else if (vr_obj_is_exception_instance(value)) {
        *slot = value;
    } else {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %s or %s, not %s"),
            attr, "BaseException", "None", vr_obj_get_type_str(value));
    }
}

// On entry dest[0] is null for a load and the sentinel for a store or delete. A load that leaves
// it null has found no such attribute.
void vr_obj_exception_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    vr_obj_exception_t *self = vr_obj_exception_get_native(self_in);
    if (dest[0] != VR_OBJ_NULL) {
        // Store (dest[1] non-null) or delete: only the link attributes are writable.
        if (dest[0] != VR_OBJ_SENTINEL || dest[1] == VR_OBJ_NULL) {
            return;
        }
        vr_obj_t value = dest[1];
        switch (attr) {
            case VR_QSTR___cause__:
                store_exception_link(&self->cause, attr, value);
                // Holds for None as well, which is how raise X from None hides the context. If the
                // link was refused above, this line is not reached and the flag keeps its value.
                self->suppress_context = true;
                break;
            case VR_QSTR___context__:
                store_exception_link(&self->context, attr, value);
                break;
            case VR_QSTR___suppress_context__:
                self->suppress_context = vr_obj_is_true(value);
                break;
            case VR_QSTR___traceback__:
                if (value == vr_const_none) {
                    self->traceback = empty_traceback();
                } else if (vr_obj_is_type(value, &vr_type_traceback)) {
                    // Stored by reference, so two exceptions can share one traceback, and frames
                    // added through either then show up in both.
                    self->traceback = VR_OBJ_CAST(vr_obj_traceback_t, value);
                } else {
                    vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %s or %s, not %s"),
                        attr, "traceback", "None", vr_obj_get_type_str(value));
                }
                break;
            default:
                return;
        }
        // Null reports the store as done; the early returns leave the sentinel in place to show
        // that it was not handled.
        dest[0] = VR_OBJ_NULL;
        return;
    }

    // Uses the class of the native part, so instances of script classes derived from OSError also
    // get the attributes below.
    bool is_os_error = vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(self->base.type), VR_OBJ_FROM_PTR(&vr_type_OSError));
    switch (attr) {
        case VR_QSTR_args:
            dest[0] = VR_OBJ_FROM_PTR(self->args);
            return;
        case VR_QSTR___cause__:
            dest[0] = null_to_none(self->cause);
            return;
        case VR_QSTR___context__:
            dest[0] = null_to_none(self->context);
            return;
        case VR_QSTR___traceback__:
            dest[0] = self->traceback == nullptr ? vr_const_none : VR_OBJ_FROM_PTR(self->traceback);
            return;
        case VR_QSTR___suppress_context__:
            dest[0] = VR_OBJ_NEW_BOOL(self->suppress_context);
            return;
        case VR_QSTR_value:
            if (vr_obj_get_type(self_in) == &vr_type_StopIteration) {
                dest[0] = arg_or_none(self, 0);
            }
            return;
        default:
            break;
    }
    if (!is_os_error) {
        return;
    }
    switch (attr) {
        case VR_QSTR_errno:
            dest[0] = arg_or_none(self, 0);
            break;
        case VR_QSTR_strerror: {
            // A second argument is given back as it stands; with the errno alone, the text is
            // looked up and is None for an unknown number.
            size_t n = self->args == nullptr ? 0 : self->args->len;
            if (n >= 2) {
                dest[0] = self->args->items[1];
            } else if (n == 1) {
                char buf[64];
                const char *s = vr_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
                dest[0] = s == nullptr ? vr_const_none : vr_obj_new_str(s, strlen(s));
            } else {
                dest[0] = vr_const_none;
            }
            break;
        }
        case VR_QSTR_filename:
            dest[0] = arg_or_none(self, 2);
            break;
        case VR_QSTR_filename2:
            // Index 3 is passed over because Python's OSError takes winerror in that position.
            dest[0] = arg_or_none(self, 4);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Raise helpers: all end in nlr_jump.

void vr_raise_obj(vr_obj_t exc) {
    // This helper accepts an arbitrary object and so has to normalise it first; those below build
    // the exception themselves.
    nlr_jump(VR_OBJ_TO_PTR(vr_make_raise_obj(exc)));
}

void vr_raise_msg(const vr_obj_type_t *exc_type, vr_rom_error_text_t msg) {
    nlr_jump(VR_OBJ_TO_PTR(vr_obj_new_exception_msg(exc_type, msg)));
}

void vr_raise_msg_varg(const vr_obj_type_t *exc_type, vr_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vr_obj_t o = vr_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    // The list must be ended before the jump, since nlr_jump does not return here.
    va_end(ap);
    nlr_jump(VR_OBJ_TO_PTR(o));
}

void vr_raise_msg_vlist(const vr_obj_type_t *exc_type, vr_rom_error_text_t fmt, va_list argptr) {
    nlr_jump(VR_OBJ_TO_PTR(vr_obj_new_exception_msg_vlist(exc_type, fmt, argptr)));
}

// Takes ordinary C text, which is copied as it is without the decompression that vr_raise_msg
// applies.
void vr_raise_msg_str(const vr_obj_type_t *exc_type, const char *msg) {
    if (msg == nullptr) {
        nlr_jump(VR_OBJ_TO_PTR(vr_obj_new_exception(exc_type)));
    }
    vr_obj_t s = new_str_maybe(msg, strlen(msg), nullptr);
    nlr_jump(VR_OBJ_TO_PTR(s == VR_OBJ_NULL ? vr_obj_new_exception(exc_type) : vr_obj_new_exception_arg1(exc_type, s)));
}

void vr_raise_type_arg(const vr_obj_type_t *exc_type, vr_obj_t arg) {
    nlr_jump(VR_OBJ_TO_PTR(vr_obj_new_exception_arg1(exc_type, arg)));
}

#define VR_DEFINE_RAISE_MSG(name) \
    void vr_raise_##name(vr_rom_error_text_t msg) { vr_raise_msg(&vr_type_##name, msg); }
// Repeats the body of vr_raise_msg_varg with a fixed class, because a variadic function cannot
// pass its arguments on to another one.
#define VR_DEFINE_RAISE_VARG(name) \
    void vr_raise_##name##_varg(vr_rom_error_text_t fmt, ...) { \
        va_list ap; \
        va_start(ap, fmt); \
        vr_obj_t o = vr_obj_new_exception_msg_vlist(&vr_type_##name, fmt, ap); \
        va_end(ap); \
        nlr_jump(VR_OBJ_TO_PTR(o)); \
    }

VR_DEFINE_RAISE_MSG(ValueError)
VR_DEFINE_RAISE_MSG(TypeError)
VR_DEFINE_RAISE_MSG(AttributeError)
VR_DEFINE_RAISE_MSG(RuntimeError)
VR_DEFINE_RAISE_MSG(IndexError)
VR_DEFINE_RAISE_MSG(NotImplementedError)
VR_DEFINE_RAISE_VARG(ValueError)
VR_DEFINE_RAISE_VARG(TypeError)
VR_DEFINE_RAISE_VARG(IndexError)
VR_DEFINE_RAISE_VARG(RuntimeError)
VR_DEFINE_RAISE_VARG(NotImplementedError)
VR_DEFINE_RAISE_VARG(OverflowError)

void vr_raise_OSError_msg(vr_rom_error_text_t msg) {
    vr_raise_msg(&vr_type_OSError, msg);
}

void vr_raise_OSError(int errno_) {
    // The number becomes the first argument, which is where errno, strerror and the printer look
    // for it.
    vr_raise_type_arg(&vr_type_OSError, VR_OBJ_NEW_SMALL_INT(errno_));
}

void vr_raise_OSError_errno_str(int errno_, vr_obj_t str) {
    vr_obj_t args[2] = {VR_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_jump(VR_OBJ_TO_PTR(vr_obj_new_exception_args(&vr_type_OSError, 2, args)));
}

void vr_raise_StopIteration(vr_obj_t arg) {
    // Null gives empty args and None gives a one-element tuple, yet value reads as None in both
    // cases.
    if (arg == VR_OBJ_NULL) {
        nlr_jump(VR_OBJ_TO_PTR(vr_obj_new_exception(&vr_type_StopIteration)));
    }
    vr_raise_type_arg(&vr_type_StopIteration, arg);
}

void vr_raise_TypeError_int_conversion(vr_const_obj_t arg) {
    vr_raise_TypeError_varg(VR_ERROR_TEXT("can't convert %s to int"), vr_obj_get_type_str(arg));
}

void vr_raise_ZeroDivisionError(void) {
    vr_raise_msg(&vr_type_ZeroDivisionError, VR_ERROR_TEXT("division by zero"));
}

void vr_raise_recursion_depth(void) {
    vr_raise_RuntimeError(VR_ERROR_TEXT("maximum recursion depth exceeded"));
}

void vr_raise_MemoryError(void) {
    // Without a message or arguments just the instance needs memory, and alloc_exception has a
    // fallback for that.
    nlr_jump(VR_OBJ_TO_PTR(vr_obj_new_exception(&vr_type_MemoryError)));
}
