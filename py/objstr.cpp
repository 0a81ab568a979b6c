// str and bytes: construction, comparison, printing, operators, methods and
// the two formatting languages (% and str.format). Character indexing and
// iteration of str live in py/objstrunicode.cpp.
#include <cmath>

#include "py/objstr.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "py/objexcept.h"
#include "py/formatfloat.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/vrprint.h"

// Turns operands into byte views, computes on those bytes and wraps the result in an object of the
// receiver's kind. Methods begin with self_text for the receiver and arg_text for text arguments;
// results leave through new_piece, or through a growing vstr whose buffer
// vr_obj_new_str_type_from_vstr takes over. For str, both routes look for an interned word first,
// so a result may be a qstr instead of a heap object. The % operator and str.format parse
// separately but share add_padded and add_obj_text. Text assembled from valid UTF-8 skips the
// check, so slicing code must cut at character boundaries.
const vr_obj_str_t vr_const_empty_bytes_obj = {{&vr_type_bytes}, 0, 0, (const byte *)""};

// ---------------------------------------------------------------------------
// Construction.

namespace {

[[noreturn]] void raise_unicode_error() {
    vr_raise_obj(vr_obj_new_exception(&vr_type_UnicodeError));
}

// Allocates just the header. The data pointer stays null until the caller stores one, and hash 0
// means "not computed yet", so a caller that knows the hash must set it as well.
vr_obj_str_t *new_str_obj(const vr_obj_type_t *type, size_t len) {
    vr_obj_str_t *o = vr_obj_malloc(vr_obj_str_t, type);
    o->len = len;
    o->hash = 0;
    o->data = nullptr;
    return o;
}

// The hash a new string object starts with. Texts longer than any interned
// string are rarely keys: their hash (a pass over all the data) is left
// uncomputed (0) and worked out only when a lookup needs it.
constexpr size_t EAGER_HASH_MAX_LEN = 255;
inline size_t initial_hash(const byte *data, size_t len) {
    return len > EAGER_HASH_MAX_LEN ? 0 : qstr_compute_hash(data, len);
}

// A copy of data with a NUL after it, with its hash already known (0 for a
// text longer than EAGER_HASH_MAX_LEN).
vr_obj_t new_str_copy_hashed(const vr_obj_type_t *type, const byte *data, size_t len, size_t hash) {
    // The block needs len + 1 bytes for the NUL. With len equal to SIZE_MAX that sum would wrap to
    // 0 and the copy would run past a tiny block, so the request fails here instead.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vr_obj_str_t *o = new_str_obj(type, len);
    byte *p = (byte *)m_malloc_without_collect(len + 1);
    // Empty pieces arrive as a null pointer with length 0 (see new_piece callers such as
    // str_partitioner), and memcpy must not be given a null source, even for zero bytes.
    if (len) {
        memcpy(p, data, len);
    }
    p[len] = '\0';
    o->data = p;
    o->hash = hash;
    return VR_OBJ_FROM_PTR(o);
}

// A copy of data with a NUL after it; the hash is computed once here.
vr_obj_t new_str_copy(const vr_obj_type_t *type, const byte *data, size_t len) {
    return new_str_copy_hashed(type, data, len, initial_hash(data, len));
}

// Number of heap blocks that hold n bytes, rounded up. If a block were 16 bytes, n = 16 gives 1
// and n = 17 gives (17 + 15) / 16 = 2, which result_alloc_for would turn into a 32-byte buffer.
constexpr size_t heap_blocks(size_t n) { return (n + VR_BYTES_PER_BLOCK - 1) / VR_BYTES_PER_BLOCK; }

// A first buffer size for a result expected to be about n bytes: whole heap
// blocks, so that the result usually needs neither growing nor shrinking.
constexpr size_t result_alloc_for(size_t n) { return heap_blocks(n) * VR_BYTES_PER_BLOCK; }

// Results up to this size are put together on the C stack before they become
// a str (see str_binary_op).
constexpr size_t SMALL_RESULT_MAX = 64;

// The interned word for a text that is interned, else a new str object; the
// text is hashed once for both.
vr_obj_t new_str_or_qstr(const byte *data, size_t len) {
    qstr_hash_t h;
    // The lookup also reports the hash it worked out in h. On a miss that value goes straight into
    // the new object, so the text isn't passed over a second time.
    qstr q = qstr_find_strn_hash((const char *)data, len, &h);
    if (q != VR_QSTRnull) {
        return VR_OBJ_NEW_QSTR(q);
    }
    return new_str_copy_hashed(&vr_type_str, data, len, h);
}

// Treats an interned word as str without asking for its type. For other objects the exact type
// comes back, so bytes and bytearray remain distinct when callers compare the result with a
// receiver's type.
const vr_obj_type_t *str_type_of(vr_obj_t o) {
    return VR_OBJ_IS_QSTR(o) ? &vr_type_str : vr_obj_get_type(o);
}

}  // namespace

vr_obj_t vr_obj_new_str_copy(const vr_obj_type_t *type, const byte *data, size_t len) {
    return new_str_copy(type, data, len);
}

// Interns the text whether or not it was known before, unlike new_str_or_qstr, which uses an
// interned word just when one exists already. The text isn't checked for valid UTF-8 here.
vr_obj_t vr_obj_new_str_via_qstr(const char *data, size_t len) {
    return VR_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

// Entry point for text of unknown origin: invalid UTF-8 raises UnicodeError before an object
// exists. Code that has already checked its bytes, or cut them from a str, goes through
// vr_obj_new_str_of_type and saves this pass.
vr_obj_t vr_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const byte *)data, len)) {
        raise_unicode_error();
    }
    return new_str_or_qstr((const byte *)data, len);
}

vr_obj_t vr_obj_new_str_from_cstr(const char *str) {
    return vr_obj_new_str(str, strlen(str));
}

// Empty input gives the shared vr_const_empty_bytes object, so no allocation happens for it. Other
// input is copied, and the caller may change or release its buffer afterwards.
vr_obj_t vr_obj_new_bytes(const byte *data, size_t len) {
    if (len == 0) {
        return vr_const_empty_bytes;
    }
    return new_str_copy(&vr_type_bytes, data, len);
}

// Fills a vstr and hands its buffer over, so the zeros are written once and not copied. A length
// of 0 ends up as the shared empty bytes object through vr_obj_new_bytes_from_vstr.
vr_obj_t vr_obj_new_bytes_of_zeros(size_t len) {
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    memset(vstr.buf, 0, len);
    return vr_obj_new_bytes_from_vstr(&vstr);
}

// Makes an object that points at data instead of copying it. The caller must make sure the bytes
// outlive the object and don't change, since the stored hash would no longer fit them. No NUL is
// added. A hash argument of 0 means unknown and is replaced by initial_hash, which itself leaves 0
// for a text over 255 bytes.
vr_obj_t vr_obj_new_str_shared(const vr_obj_type_t *type, const byte *data, size_t len, size_t hash) {
    vr_obj_str_t *o = new_str_obj(type, len);
    o->data = data;
    o->hash = hash ? hash : initial_hash(data, len);
    return VR_OBJ_FROM_PTR(o);
}

// Chooses the constructor by type for code that cuts pieces out of a receiver. A str piece may
// come back interned, a bytearray gets storage of its own because it can change, and an empty
// bytes piece is the shared object. The UTF-8 of a str piece isn't checked.
vr_obj_t vr_obj_new_str_of_type(const vr_obj_type_t *type, const byte *data, size_t len) {
    if (type == &vr_type_str) {
        // Pieces of a str cut at character boundaries are valid UTF-8 already.
        return new_str_or_qstr(data, len);
    }
    if (type == &vr_type_bytearray) {
        return vr_obj_new_bytearray(len, data);
    }
    if (len == 0 && type == &vr_type_bytes) {
        return vr_const_empty_bytes;
    }
    return new_str_copy(type, data, len);
}

// Ends the life of a vstr by turning its contents into an object. On the ordinary path the buffer
// itself becomes the object's data and the vstr is left empty, so the caller must not read
// vstr->buf afterwards. An interned str or a bytearray result doesn't need the buffer, and it's
// cleared instead.
vr_obj_t vr_obj_new_str_type_from_vstr(const vr_obj_type_t *type, vstr_t *vstr) {
    if (type == &vr_type_bytearray) {
        vr_obj_t o = vr_obj_new_bytearray(vstr->len, vstr->buf);
        vstr_clear(vstr);
        return o;
    }
    qstr_hash_t h;
    if (type == &vr_type_str) {
        // Looking up the interned word comes before the buffer is resized, because a hit makes the
        // buffer unnecessary. On a miss h holds the hash for the new object, just as in
        // new_str_or_qstr.
        qstr q = qstr_find_strn_hash(vstr->buf, vstr->len, &h);
        if (q != VR_QSTRnull) {
            vstr_clear(vstr);
            return VR_OBJ_NEW_QSTR(q);
        }
    } else {
        h = (qstr_hash_t)initial_hash((const byte *)vstr->buf, vstr->len);
    }
    byte *data;
    if (vstr->fixed_buf) {
        // Caller storage cannot be taken over.
        vr_obj_t o = new_str_copy_hashed(type, (const byte *)vstr->buf, vstr->len, h);
        vstr->len = 0;
        return o;
    }
    // Avoids a realloc that wouldn't change the number of heap blocks. For instance, with 16-byte
    // blocks, alloc = 20 and len = 17 need 18 bytes: both 20 and 18 take 2 blocks, so the buffer
    // is kept. The test alloc > len makes sure the NUL still fits.
    if (vstr->alloc == vstr->len + 1
        || (vstr->alloc > vstr->len && heap_blocks(vstr->alloc) == heap_blocks(vstr->len + 1))) {
        // Already len + 1 bytes as far as the heap is concerned.
        data = (byte *)vstr->buf;
    } else {
        // Shrink (or grow by the one byte of the NUL) to exactly len + 1.
        data = (byte *)m_realloc(vstr->buf, vstr->len + 1);
    }
    // Written after the resize, since a buffer that was exactly full has no room for the NUL until
    // m_realloc has added a byte.
    data[vstr->len] = '\0';
    vr_obj_str_t *o = new_str_obj(type, vstr->len);
    o->data = data;
    o->hash = h;
    // The object owns the buffer from here on. Clearing the vstr's fields keeps a later vstr_clear
    // or append from touching memory that is now the data of an immutable object.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return VR_OBJ_FROM_PTR(o);
}

// Checks the text before it becomes a str and releases the buffer ahead of raising. Use it where
// the bytes come from somewhere that may emit arbitrary data, such as an object's own printing in
// vr_obj_str_make_new.
vr_obj_t vr_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const byte *)vstr->buf, vstr->len)) {
        vstr_clear(vstr);
        raise_unicode_error();
    }
    return vr_obj_new_str_type_from_vstr(&vr_type_str, vstr);
}

// Skips the check that vr_obj_new_str_from_vstr makes. The caller has to guarantee valid UTF-8,
// which holds when the buffer was put together from whole characters of existing str objects and
// ASCII.
vr_obj_t vr_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return vr_obj_new_str_type_from_vstr(&vr_type_str, vstr);
}

// Empty contents are replaced by the shared empty bytes object, so the buffer is released rather
// than kept alive for nothing.
vr_obj_t vr_obj_new_bytes_from_vstr(vstr_t *vstr) {
    if (vstr->len == 0) {
        vstr_clear(vstr);
        return vr_const_empty_bytes;
    }
    return vr_obj_new_str_type_from_vstr(&vr_type_bytes, vstr);
}

// ---------------------------------------------------------------------------
// Access.

void vr_raise_bad_implicit_conversion(vr_obj_t self_in) {
    vr_raise_TypeError_varg(VR_ERROR_TEXT("can't convert '%s' object to %q implicitly"),
        vr_obj_get_type_str(self_in), VR_QSTR_str);
}

// Accepts bytes as well as str and raises TypeError for other types. The pointer refers to the
// object's own data, so the caller must keep the object alive and leave the bytes unchanged.
const char *vr_obj_str_get_data(vr_obj_t self_in, size_t *len) {
    if (!vr_obj_is_str_or_bytes(self_in)) {
        vr_raise_bad_implicit_conversion(self_in);
    }
    return (const char *)vr_obj_str_data_len(self_in, len);
}

// The length is dropped, so C code that stops at the first NUL sees a shorter text when the str
// contains one. Use vr_obj_str_get_data where embedded NULs matter.
const char *vr_obj_str_get_str(vr_obj_t self_in) {
    size_t len;
    return vr_obj_str_get_data(self_in, &len);
}

// An interned argument yields its qstr directly; other text is interned here, which adds it to the
// table if it's new. Bytes objects pass too, since vr_obj_str_get_data lets them through.
qstr vr_obj_str_get_qstr(vr_obj_t self_in) {
    if (VR_OBJ_IS_QSTR(self_in)) {
        return VR_OBJ_QSTR_VALUE(self_in);
    }
    size_t len;
    const char *s = vr_obj_str_get_data(self_in, &len);
    return qstr_from_strn(s, len);
}

vr_obj_t vr_obj_str_intern(vr_obj_t str) {
    return VR_OBJ_NEW_QSTR(vr_obj_str_get_qstr(str));
}

// Stricter than vr_obj_str_intern: bytes are refused here, while the other function would intern
// their contents as if they were text.
vr_obj_t vr_obj_str_intern_checked(vr_obj_t obj) {
    if (!vr_obj_is_str(obj)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("can't convert '%s' object to %q implicitly"),
            vr_obj_get_type_str(obj), VR_QSTR_str);
    }
    return vr_obj_str_intern(obj);
}

// A stored hash of 0 means it was left out at creation, and the value is then computed from the
// data on the spot. The object isn't updated, so another call on the same long text computes it
// again.
size_t vr_obj_str_get_hash(vr_obj_t self_in) {
    if (VR_OBJ_IS_QSTR(self_in)) {
        return qstr_hash(VR_OBJ_QSTR_VALUE(self_in));
    }
    vr_obj_str_t *s = VR_OBJ_CAST(vr_obj_str_t, self_in);
    if (s->hash == 0) {
        return qstr_compute_hash(s->data, s->len);
    }
    return s->hash;
}

// Length in bytes, not characters: 'é' gives 2. The character count that len() shows comes from
// vr_obj_str_unary_op.
size_t vr_obj_str_get_len(vr_obj_t self_in) {
    size_t len;
    vr_obj_str_data_len(self_in, &len);
    return len;
}

// Compares in order of cost. Two interned words are equal exactly when they are the same word, so
// their object values decide. Otherwise differing known hashes prove a difference, and the bytes
// are compared just when neither shortcut settles it. Both arguments must be interned or
// vr_obj_str_t objects, since the hash field is read straight away.
bool vr_obj_str_equal(vr_obj_t s1, vr_obj_t s2) {
    if (VR_OBJ_IS_QSTR(s1) && VR_OBJ_IS_QSTR(s2)) {
        return s1 == s2;
    }
    // Known hashes only: a long text's hash is not worth a pass of its own.
    size_t h1 = VR_OBJ_IS_QSTR(s1) ? qstr_hash(VR_OBJ_QSTR_VALUE(s1)) : VR_OBJ_CAST(vr_obj_str_t, s1)->hash;
    size_t h2 = VR_OBJ_IS_QSTR(s2) ? qstr_hash(VR_OBJ_QSTR_VALUE(s2)) : VR_OBJ_CAST(vr_obj_str_t, s2)->hash;
    // A hash of 0 stands for "unknown" and proves nothing, so both must be non-zero before a
    // mismatch counts. Equal hashes don't prove equality either, which is why the byte comparison
    // still follows.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const byte *d1 = vr_obj_str_data_len(s1, &l1);
    const byte *d2 = vr_obj_str_data_len(s2, &l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---------------------------------------------------------------------------
// Printing.

void vr_str_print_quoted(const vr_print_t *print, const byte *str_data, size_t str_len, bool is_bytes) {
    // Single quotes unless the text has a single quote and no double quote.
    bool has_single = memchr(str_data, '\'', str_len) != nullptr;
    bool has_double = memchr(str_data, '"', str_len) != nullptr;
    // Choosing the quote that doesn't occur avoids escapes: it's comes out as "it's". When both
    // kinds occur, single quotes are used and the single quotes inside are escaped in the loop
    // below.
    char quote = (has_single && !has_double) ? '"' : '\'';
    vr_printf(print, "%c", quote);
    const byte *s = str_data;
    const byte *top = str_data + str_len;
    while (s < top) {
        // Runs of plain characters go out in one write.
        const byte *run = s;
        // Stops at the chosen quote, a backslash, a control character or a byte from 0x7F up,
        // since those may need an escape. The other kind of quote counts as plain and stays in the
        // run.
        while (s < top && *s >= 0x20 && *s < 0x7F && *s != (byte)quote && *s != '\\') {
            ++s;
        }
        if (s > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(s - run));
        }
        if (s >= top) {
            break;
        }
        unichar c;
        const byte *next;
        // Bytes are taken singly, even above 0x7F, because they have no encoding. In a str a byte
        // of 0x80 or more starts a sequence that is decoded whole, so that the ranges below test
        // the character and not its parts.
        if (is_bytes || *s < 0x80) {
            c = *s;
            next = s + 1;
        } else {
            c = utf8_get_char(s);
            next = utf8_next_char(s);
        }
        if (c == (unichar)quote || c == '\\') {
            vr_printf(print, "\\%c", (int)c);
        } else if (c == '\n') {
            vr_print_str(print, "\\n");
        } else if (c == '\r') {
            vr_print_str(print, "\\r");
        } else if (c == '\t') {
            vr_print_str(print, "\\t");
        } else if (is_bytes) {
            // Reached for bytes outside the printable ASCII run with no short escape of their own.
            // The value 0xE9 therefore prints as \xe9, while the character é of a str goes out as
            // it is.
            vr_printf(print, "\\x%02x", (int)c);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
            vr_printf(print, "\\x%02x", (int)c);
        } else if ((c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0xFFFF) {
            vr_printf(print, "\\u%04x", (int)c);
        } else if (c == 0x1FFFF) {
            vr_printf(print, "\\U%08x", (int)c);
        } else {
            // Characters outside the escaped ranges are copied in their original encoding, next -
            // s bytes long, so no re-encoding is needed.
            print->print_strn(print->data, (const char *)s, (size_t)(next - s));
        }
        s = next;
    }
    vr_printf(print, "%c", quote);
}

void vr_str_print_json(const vr_print_t *print, const byte *str_data, size_t str_len) {
    print->print_strn(print->data, "\"", 1);
    const byte *s = str_data;
    const byte *top = str_data + str_len;
    while (s < top) {
        const byte *run = s;
        while (s < top && *s >= 0x20 && *s != '"' && *s != '\\') {
            ++s;
        }
        if (s > run) {
            print->print_strn(print->data, (const char *)run, (size_t)(s - run));
        }
        if (s >= top) {
            break;
        }
        byte c = *s++;
        if (c == '"' || c == '\\') {
            vr_printf(print, "\\%c", c);
        } else if (c == '\n') {
            vr_print_str(print, "\\n");
        } else if (c == '\r') {
            vr_print_str(print, "\\r");
        } else if (c == '\t') {
            vr_print_str(print, "\\t");
        } else {
            vr_printf(print, "\\u%04x", c);
        }
    }
    print->print_strn(print->data, "\"", 1);
}

// Picks one of three forms. JSON output of a str uses double quotes; PRINT_RAW, and a str in a
// kind other than repr, gives the bare text; what remains is the quoted form. Bytes thus show as
// b'...' even under str(), and also under PRINT_JSON, because the first test admits str alone.
static void str_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    GET_STR_DATA_LEN(self_in, data, len);
    // PRINT_EXC_SUBCLASS is a flag bit on top of the kind. It must be masked off first, or the
    // equality tests below would miss.
    kind &= ~PRINT_EXC_SUBCLASS;
    bool is_bytes = !vr_obj_is_str(self_in);
    if (kind == PRINT_JSON && !is_bytes) {
        vr_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW || (!is_bytes && kind != PRINT_REPR)) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        if (is_bytes) {
            vr_print_str(print, "b");
        }
        vr_str_print_quoted(print, data, len, is_bytes);
    }
}

// ---------------------------------------------------------------------------
// Helpers for the methods: receivers and arguments.

namespace {

// A borrowed view of an operand. It owns nothing: data points into the object, so the view holds
// as long as that object is alive and, for a bytearray, isn't resized.
struct text_t {
    const vr_obj_type_t *type;  // str, bytes or bytearray
    const byte *data;
    size_t len;
};

// The receiver: str, bytes, or any buffer (bytearray and memoryview methods
// reuse these implementations).
text_t self_text(vr_obj_t self) {
    text_t t;
    if (vr_obj_is_str_or_bytes(self)) {
        t.type = str_type_of(self);
        t.data = vr_obj_str_data_len(self, &t.len);
        return t;
    }
    // Objects other than str and bytes must offer a readable buffer, or this raises. They are
    // labelled bytearray whatever they are, and that label makes new_piece return bytearray pieces
    // for them.
    vr_buffer_info_t bufinfo;
    vr_get_buffer_raise(self, &bufinfo, VR_BUFFER_READ);
    t.type = &vr_type_bytearray;
    t.data = (const byte *)bufinfo.buf;
    t.len = bufinfo.len;
    return t;
}

// An argument that must match the receiver's kind: str for str, bytes-like
// for bytes and bytearray.
text_t arg_text(const text_t &self, vr_obj_t arg) {
    text_t t;
    // The kinds may not be mixed: 'abc'.find(b'a') raises TypeError and so does b'abc'.find('a').
    if (self.type == &vr_type_str) {
        if (!vr_obj_is_str(arg)) {
            vr_raise_bad_implicit_conversion(arg);
        }
        t.type = &vr_type_str;
        t.data = vr_obj_str_data_len(arg, &t.len);
        return t;
    }
    // This test has to come before the buffer request, because a str offers a buffer too
    // (vr_obj_str_get_buffer) and would otherwise pass as bytes.
    if (vr_obj_is_str(arg)) {
        vr_raise_bad_implicit_conversion(arg);
    }
    if (vr_obj_is_type(arg, &vr_type_bytes)) {
        t.type = &vr_type_bytes;
        t.data = vr_obj_str_data_len(arg, &t.len);
        return t;
    }
    vr_buffer_info_t bufinfo;
    if (!vr_get_buffer(arg, &bufinfo, VR_BUFFER_READ)) {
        vr_raise_bad_implicit_conversion(arg);
    }
    // A buffer argument is labelled bytes even when it's a bytearray. The label of an argument
    // isn't used to build results; pieces follow the receiver's type.
    t.type = &vr_type_bytes;
    t.data = (const byte *)bufinfo.buf;
    t.len = bufinfo.len;
    return t;
}

// Builds a result of the receiver's kind from a range of bytes, copying it unless an interned word
// or the empty bytes object serves. For a str the range must start and end at character
// boundaries, because the text isn't checked again.
vr_obj_t new_piece(const text_t &self, const byte *data, size_t len) {
    // bytearray receivers (buffer objects) give bytearray pieces.
    return vr_obj_new_str_of_type(self.type, data, len);
}

// The last c in [start, p], or null: a backward memchr, a word at a time
// (the C library has no portable one).
const byte *last_byte_at_or_before(const byte *start, const byte *p, byte c) {
    using word_t = uintptr_t;
    // Repeats a byte across a word: ones is 0x0101...01, highs is 0x8080...80, and multiplying
    // ones by c puts c into each byte position.
    constexpr word_t ones = ~word_t(0) / 0xFF;
    constexpr word_t highs = ones << 7;
    const word_t pattern = ones * c;
    const byte *q = p + 1;  // one past the candidates still to test
    while ((size_t)(q - start) >= sizeof(word_t)) {
        word_t w;
        // Goes through memcpy because q has no particular alignment, and a direct word load from
        // such an address isn't portable.
        memcpy(&w, q - sizeof(word_t), sizeof(w));
        w ^= pattern;
        // After the XOR a byte equal to c is zero. Subtracting 1 from it borrows and sets its top
        // bit, and ~w drops bytes whose top bit was set before. The result is non-zero exactly
        // when the word holds a zero byte; which one it is gets settled by the byte loop.
        if (((w - ones) & ~w & highs) != 0) {
            break;  // a c somewhere in these bytes: found by the byte loop below
        }
        q -= sizeof(word_t);
    }
    while (q > start) {
        if (*--q == c) {
            return q;
        }
    }
    return nullptr;
}

// Returns the first match (direction above 0) or the last one, or null. Comparison is by bytes,
// which is right for str as well: a valid UTF-8 needle can't match in the middle of a character.
// An empty needle matches at the start or, going backward, at the end.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, int direction) {
    if (nlen > hlen) {
        return nullptr;
    }
    if (nlen == 0) {
        return direction > 0 ? haystack : haystack + hlen;
    }
    if (direction > 0) {
        // The last position where the needle still fits. Keeping p at or below it is what allows
        // p[1] and p[nlen - 1] to be read without further range checks.
        const byte *last = haystack + hlen - nlen;
        if (nlen == 1) {
            return (const byte *)memchr(haystack, needle[0], hlen);
        }
        // memchr finds candidates for the first byte; the second and the last
        // byte are tested inline, since a frequent first byte (or a common
        // prefix, as in a list of numbered names) would otherwise cost a
        // memcmp call per occurrence.
        const byte n0 = needle[0];
        const byte n1 = needle[1];
        const byte n_last = needle[nlen - 1];
        for (const byte *p = haystack; p <= last; ++p) {
            p = (const byte *)memchr(p, n0, (size_t)(last - p) + 1);
            if (p == nullptr) {
                return nullptr;
            }
            // The first byte is known from memchr, and the second and last are tested here, so
            // nlen - 3 bytes remain. For 'abcde' that leaves a memcmp of the two bytes 'cd'; for
            // lengths 2 and 3 the inline tests have already covered the needle.
            if (p[1] == n1 && p[nlen - 1] == n_last && (nlen <= 3 || memcmp(p + 2, needle + 2, nlen - 3) == 0)) {
                return p;
            }
        }
    } else {
        // Walks candidates for the first byte from the right. For 'ab' in 'abcab' the search
        // starts at offset 5 - 2 = 3 and matches at once.
        for (const byte *p = haystack + hlen - nlen;; --p) {
            p = last_byte_at_or_before(haystack, p, needle[0]);
            if (p == nullptr) {
                break;
            }
            if (memcmp(p, needle, nlen) == 0) {
                return p;
            }
            // Leaves before the loop's --p would step below the start of the haystack.
            if (p == haystack) {
                break;
            }
        }
    }
    return nullptr;
}

// start/end arguments (character positions for str, clamped like slices).
// A start beyond the end matches nothing, not even an empty substring: the
// range is then reported as not usable (false).
bool range_args(const text_t &self, size_t n_args, const vr_obj_t *args, size_t first, const byte **start,
    const byte **end) {
    *start = self.data;
    *end = self.data + self.len;
    // vr_str_index_to_ptr is told str or bytes. A bytearray counts its positions in bytes, so it
    // goes in as bytes.
    const vr_obj_type_t *type = self.type == &vr_type_str ? &vr_type_str : &vr_type_bytes;
    if (n_args > first && args[first] != vr_const_none) {
        vr_int_t i;
        if (vr_obj_get_int_maybe(args[first], &i) && i > 0) {
            size_t n = type == &vr_type_str ? utf8_charlen(self.data, self.len) : self.len;
            // Clamping alone would turn a start beyond the end into the end itself, where an empty
            // needle matches. With 'abc', start 3 is allowed, so find('', 3) gives 3, while start
            // 4 fails here and find('', 4) gives -1.
            if ((size_t)i > n) {
                *start = *end = self.data + self.len;
                return false;
            }
        }
        *start = vr_str_index_to_ptr(type, self.data, self.len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != vr_const_none) {
        *end = vr_str_index_to_ptr(type, self.data, self.len, args[first + 1], true);
    }
    return true;
}

// Converts a match pointer into the position the caller sees. Finding 'b' in 'aéb' stops at byte
// 3, but é takes two bytes, so the reported index is 2. For bytes the offset is the index.
vr_obj_t position_result(const text_t &self, const byte *p) {
    if (self.type == &vr_type_str) {
        return VR_OBJ_NEW_SMALL_INT((vr_int_t)utf8_ptr_to_index(self.data, p));
    }
    return VR_OBJ_NEW_SMALL_INT((vr_int_t)(p - self.data));
}

// Shared body of find, rfind, index and rindex. start and end are turned into pointers first and
// the search runs within that range, yet the result counts from the start of the whole text. A
// missing substring gives -1, or ValueError when is_index is set.
vr_obj_t str_finder(size_t n_args, const vr_obj_t *args, int direction, bool is_index) {
    text_t self = self_text(args[0]);
    text_t sub = arg_text(self, args[1]);
    const byte *start, *end;
    bool usable = range_args(self, n_args, args, 2, &start, &end);
    const byte *p = nullptr;
    // start and end are clamped independently, so end may lie before start, as in find('a', 3, 1).
    // The subtraction would then wrap to a huge length, hence the test.
    if (usable && end >= start) {
        p = find_subbytes(start, (size_t)(end - start), sub.data, sub.len, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            vr_raise_ValueError(VR_ERROR_TEXT("substring not found"));
        }
        return VR_OBJ_NEW_SMALL_INT(-1);
    }
    return position_result(self, p);
}

// The ASCII white space of unichar_isspace: space, \t, \n, \v, \f, \r.
inline bool is_ws_byte(byte c) {
    // Tab to carriage return are the codes 9 to 13. Subtracting 9 and comparing unsigned tests
    // both bounds at once: 10 gives 1 and passes, while 8 gives -1, which wraps to a large number
    // and fails.
    return c == ' ' || (unsigned)(c - '\t') <= '\r' - '\t';
}

// Length of the character starting at p (1 for bytes).
size_t char_len_at(const text_t &t, const byte *p) {
    if (t.type != &vr_type_str) {
        return 1;
    }
    return (size_t)(utf8_next_char(p) - p);
}

}  // namespace

vr_obj_t vr_obj_str_find(size_t n_args, const vr_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
vr_obj_t vr_obj_str_rfind(size_t n_args, const vr_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
vr_obj_t vr_obj_str_index(size_t n_args, const vr_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
vr_obj_t vr_obj_str_rindex(size_t n_args, const vr_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}

// Counts matches that don't overlap: after a hit the search goes on behind it, so
// 'aaaa'.count('aa') is 2. An unusable or reversed range counts 0, even for an empty substring.
vr_obj_t vr_obj_str_count(size_t n_args, const vr_obj_t *args) {
    text_t self = self_text(args[0]);
    text_t sub = arg_text(self, args[1]);
    const byte *start, *end;
    if (!range_args(self, n_args, args, 2, &start, &end) || end < start) {
        return VR_OBJ_NEW_SMALL_INT(0);
    }
    if (sub.len == 0) {
        // Every gap between characters matches.
        size_t n = self.type == &vr_type_str ? utf8_charlen(start, (size_t)(end - start)) : (size_t)(end - start);
        // Three characters have four gaps, so 'abc'.count('') is 4. For a str the characters are
        // counted, not the bytes, or gaps inside a UTF-8 sequence would be included.
        return vr_obj_new_int_from_uint((vr_uint_t)(n + 1));
    }
    size_t count = 0;
    const byte *p = start;
    while ((p = find_subbytes(p, (size_t)(end - p), sub.data, sub.len, 1)) != nullptr) {
        ++count;
        p += sub.len;
    }
    return vr_obj_new_int_from_uint((vr_uint_t)count);
}

// Cuts self into the pieces of split (direction 1) or rsplit (-1) and hands
// each to emit in the order found (rsplit finds the last piece first); returns
// the number of pieces. sep null means runs of white space.
template <typename Emit>
size_t split_pieces(const text_t &self, const text_t *sep, vr_int_t maxsplit, int direction, Emit emit) {
    const byte *s = self.data;
    const byte *top = self.data + self.len;
    size_t n = 0;
    if (sep == nullptr) {
        // Runs of white space; leading and trailing white space is ignored.
        if (direction > 0) {
            while (s < top && is_ws_byte(*s)) {
                ++s;
            }
            // Starts at a non-space byte in each round, so no empty pieces arise. With '  a b '
            // and maxsplit 1 the pieces are 'a' and 'b ': once the limit is used up the remainder
            // goes out uncut.
            while (s < top) {
                if (maxsplit == 0) {
                    // The rest, trailing white space included.
                    emit(n++, s, (size_t)(top - s));
                    break;
                }
                const byte *w = s;
                while (w < top && !is_ws_byte(*w)) {
                    ++w;
                }
                emit(n++, s, (size_t)(w - s));
                s = w;
                while (s < top && is_ws_byte(*s)) {
                    ++s;
                }
                // A negative maxsplit means no limit. It isn't decremented, so it can't reach the
                // 0 that ends the splitting.
                if (maxsplit > 0) {
                    --maxsplit;
                }
            }
            return n;
        }
        // Mirror image of the loop above, working from the right. '  a b ' with maxsplit 1 gives
        // 'b' first and then '  a': the trailing space is dropped before the first piece, and
        // leading space stays in the remainder.
        while (top > s && is_ws_byte(top[-1])) {
            --top;
        }
        while (top > s) {
            if (maxsplit == 0) {
                // The rest, leading white space included.
                emit(n++, s, (size_t)(top - s));
                break;
            }
            const byte *w = top;
            while (w > s && !is_ws_byte(w[-1])) {
                --w;
            }
            emit(n++, w, (size_t)(top - w));
            top = w;
            while (top > s && is_ws_byte(top[-1])) {
                --top;
            }
            if (maxsplit > 0) {
                --maxsplit;
            }
        }
        return n;
    }
    if (direction > 0) {
        for (;;) {
            // An explicit separator keeps empty pieces: 'a,b,,c' gives 'a', 'b', '' and 'c', and a
            // text without the separator is one piece. sep->len must not be 0, or s would stay in
            // place forever; str_split_impl rejects that case.
            const byte *p = maxsplit == 0 ? nullptr : find_subbytes(s, (size_t)(top - s), sep->data, sep->len, 1);
            if (p == nullptr) {
                emit(n++, s, (size_t)(top - s));
                return n;
            }
            emit(n++, s, (size_t)(p - s));
            s = p + sep->len;
            if (maxsplit > 0) {
                --maxsplit;
            }
        }
    }
    for (;;) {
        const byte *p = maxsplit == 0 ? nullptr : find_subbytes(s, (size_t)(top - s), sep->data, sep->len, -1);
        if (p == nullptr) {
            emit(n++, s, (size_t)(top - s));
            return n;
        }
        // The piece lies behind the separator that was found, and top then moves to the front of
        // that separator. The separator itself therefore belongs to neither piece.
        emit(n++, p + sep->len, (size_t)(top - p - sep->len));
        top = p;
        if (maxsplit > 0) {
            --maxsplit;
        }
    }
}

// split and rsplit share this: direction 1 from the left, -1 from the right.
static vr_obj_t str_split_impl(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args, int direction) {
    vr_obj_t sep_in = vr_const_none;
    vr_int_t maxsplit = -1;
    if (n_args <= 2 && (kw_args == nullptr || kw_args->used == 0)) {
        // The common s.split() and s.split(sep) need no argument table.
        if (n_args == 2) {
            sep_in = args[1];
        }
    } else {
        static const vr_arg_t allowed[] = {
            {VR_QSTR_sep, VR_ARG_OBJ, {.u_obj = vr_const_none}},
            {VR_QSTR_maxsplit, VR_ARG_INT, {.u_int = -1}},
        };
        vr_arg_val_t vals[2];
        vr_arg_parse_all(n_args - 1, args + 1, kw_args, 2, allowed, vals);
        sep_in = vals[0].u_obj;
        maxsplit = vals[1].u_int;
    }
    text_t self = self_text(args[0]);
    text_t sep_text;
    const text_t *sep = nullptr;
    if (sep_in != vr_const_none) {
        sep_text = arg_text(self, sep_in);
        // Checked here, before any piece is made, since split_pieces can't advance over a
        // separator of length 0.
        if (sep_text.len == 0) {
            vr_raise_ValueError(VR_ERROR_TEXT("empty separator"));
        }
        sep = &sep_text;
    }
    vr_obj_t res = vr_obj_new_list(0, nullptr);
    split_pieces(self, sep, maxsplit, direction,
        [&](size_t, const byte *d, size_t l) { vr_obj_list_append(res, new_piece(self, d, l)); });
    if (direction < 0) {
        // rsplit found its pieces from the right.
        size_t n;
        vr_obj_t *items;
        vr_obj_list_get(res, &n, &items);
        // Swaps from both ends towards the middle. The pieces are put in the list in the order
        // found and turned round once, which avoids inserting at the front each time.
        for (size_t i = 0; i < n / 2; ++i) {
            vr_obj_t t = items[i];
            items[i] = items[n - 1 - i];
            items[n - 1 - i] = t;
        }
    }
    return res;
}

vr_obj_t vr_obj_str_split(size_t n_args, const vr_obj_t *args) {
    return str_split_impl(n_args, args, nullptr, 1);
}
vr_obj_t vr_obj_str_rsplit(size_t n_args, const vr_obj_t *args) {
    return str_split_impl(n_args, args, nullptr, -1);
}
static vr_obj_t str_split_kw(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    return str_split_impl(n_args, args, kw_args, 1);
}
static vr_obj_t str_rsplit_kw(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    return str_split_impl(n_args, args, kw_args, -1);
}

// Cuts at \n, \r and the pair \r\n, which counts as one line end. 'a\r\nb\n' gives 'a' and 'b'
// with no empty piece after the last line end; with keepends the pieces are 'a\r\n' and 'b\n'. An
// empty text gives an empty list.
vr_obj_t vr_obj_str_splitlines(size_t n_args, const vr_obj_t *args, vr_map_t *kw_args) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_keepends, VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[1];
    vr_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed, vals);
    text_t self = self_text(args[0]);
    bool keepends = vals[0].u_bool;
    vr_obj_t res = vr_obj_new_list(0, nullptr);
    const byte *s = self.data;
    const byte *top = self.data + self.len;
    while (s < top) {
        const byte *e = s;
        while (e < top && *e != '\n' && *e != '\r') {
            ++e;
        }
        const byte *next = e;
        if (next < top) {
            // Steps over two bytes for \r\n and one otherwise. The check next + 1 < top keeps a \r
            // at the very end from reading past the data.
            next += (*next == '\r' && next + 1 < top && next[1] == '\n') ? 2 : 1;
        }
        vr_obj_list_append(res, new_piece(self, s, (size_t)((keepends ? next : e) - s)));
        s = next;
    }
    return res;
}

// Works in two passes over the same array: the first checks types and adds up lengths, the second
// copies. Items must match the receiver's kind. For ','.join(['a', 'bc']) the total is 1 + 1 + 2 =
// 4 bytes, with the separator counted for items after the first.
vr_obj_t vr_obj_str_join(vr_obj_t self_in, vr_obj_t arg) {
    text_t self = self_text(self_in);
    size_t n;
    vr_obj_t *items;
    // Arguments other than exact lists and tuples are drained into a list first. The two passes
    // need the items twice, and an iterator could deliver them just once.
    if (!vr_obj_is_type(arg, &vr_type_list) && !vr_obj_is_type(arg, &vr_type_tuple)) {
        vr_obj_t list = vr_obj_new_list(0, nullptr);
        vr_obj_list_extend(list, arg);
        arg = list;
    }
    vr_obj_get_array(arg, &n, &items);
    bool want_str = self.type == &vr_type_str;
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        vr_obj_t it = items[i];
        bool ok = want_str ? vr_obj_is_str(it)
            : (vr_obj_is_type(it, &vr_type_bytes) || vr_obj_is_type(it, &vr_type_bytearray));
        if (!ok) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("join expects a list of %q/%q objects consistent with self object"),
                want_str ? VR_QSTR_str : VR_QSTR_bytes, VR_QSTR_bytes);
        }
        size_t l;
        if (vr_obj_is_str_or_bytes(it)) {
            vr_obj_str_data_len(it, &l);
        } else {
            vr_buffer_info_t bi;
            vr_get_buffer_raise(it, &bi, VR_BUFFER_READ);
            l = bi.len;
        }
        if (i > 0) {
            total += self.len;
        }
        total += l;
    }
    // The result is allocated at its final size and filled in place.
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    byte *out = (byte *)vstr.buf;
    byte *out_end = out + total;
    for (size_t i = 0; i < n; ++i) {
        const byte *d;
        size_t l;
        if (vr_obj_is_str_or_bytes(items[i])) {
            d = vr_obj_str_data_len(items[i], &l);
        } else {
            vr_buffer_info_t bi;
            vr_get_buffer_raise(items[i], &bi, VR_BUFFER_READ);
            d = (const byte *)bi.buf;
            l = bi.len;
        }
        if ((size_t)(out_end - out) < l + (i > 0 ? self.len : 0)) {
            // Only a buffer that changed size since it was measured gets here.
            vr_raise_obj(vr_obj_new_exception(&vr_type_RuntimeError));
        }
        if (i > 0) {
            memcpy(out, self.data, self.len);
            out += self.len;
        }
        memcpy(out, d, l);
        out += l;
    }
    // A bytearray item that shrank since the first pass leaves the output shorter than planned.
    // The length is therefore taken from what was really written.
    vstr.len = (size_t)(out - (byte *)vstr.buf);
    if (want_str) {
        return vr_obj_new_str_from_utf8_vstr(&vstr);
    }
    return vr_obj_new_str_type_from_vstr(self.type == &vr_type_bytearray ? &vr_type_bytearray : &vr_type_bytes, &vstr);
}

// strip family: which = 1 left, 2 right, 3 both.
static vr_obj_t str_uni_strip(int which, size_t n_args, const vr_obj_t *args) {
    text_t self = self_text(args[0]);
    if (n_args == 1 || args[1] == vr_const_none) {
        // The default set is single-byte white space, which never occurs
        // inside a UTF-8 sequence: a byte scan from each end.
        const byte *s = self.data;
        const byte *e = self.data + self.len;
        if (which & 1) {
            while (s < e && is_ws_byte(*s)) {
                ++s;
            }
        }
        if (which & 2) {
            while (e > s && is_ws_byte(e[-1])) {
                --e;
            }
        }
        if (s == self.data && e == self.data + self.len && vr_obj_is_str_or_bytes(args[0])) {
            return args[0];
        }
        return new_piece(self, s, (size_t)(e - s));
    }
    const byte *chars = (const byte *)" \t\n\r\v\f";
    size_t chars_len = 6;
    if (n_args > 1 && args[1] != vr_const_none) {
        text_t c = arg_text(self, args[1]);
        chars = c.data;
        chars_len = c.len;
    }
    // A character is stripped when its whole encoding appears in chars as a
    // character of its own.
    auto in_chars = [&](const byte *p, size_t n) -> bool {
        const byte *q = chars;
        const byte *qt = chars + chars_len;
        while (q < qt) {
            // Moves through chars by whole characters for a str. Stepping by bytes could match a
            // continuation byte shared by two unrelated characters and cut one in half.
            size_t m = self.type == &vr_type_str ? (size_t)(utf8_next_char(q) - q) : 1;
            if (m == n && memcmp(p, q, n) == 0) {
                return true;
            }
            q += m;
        }
        return false;
    };
    const byte *s = self.data;
    const byte *e = self.data + self.len;
    if (which & 1) {
        while (s < e) {
            size_t n = char_len_at(self, s);
            if (!in_chars(s, n)) {
                break;
            }
            s += n;
        }
    }
    if (which & 2) {
        while (e > s) {
            const byte *b = e - 1;
            if (self.type == &vr_type_str) {
                // Finds the start of the last character by stepping back over its continuation
                // bytes, so b..e covers one full encoding. For é that is two bytes; for bytes
                // receivers b stays at e - 1.
                while (b > s && UTF8_IS_CONT(*b)) {
                    --b;
                }
            }
            if (!in_chars(b, (size_t)(e - b))) {
                break;
            }
            e = b;
        }
    }
    if (s == self.data && e == self.data + self.len && vr_obj_is_str_or_bytes(args[0])) {
        return args[0];
    }
    return new_piece(self, s, (size_t)(e - s));
}

vr_obj_t vr_obj_str_strip(size_t n_args, const vr_obj_t *args) {
    return str_uni_strip(3, n_args, args);
}
vr_obj_t vr_obj_str_lstrip(size_t n_args, const vr_obj_t *args) {
    return str_uni_strip(1, n_args, args);
}
vr_obj_t vr_obj_str_rstrip(size_t n_args, const vr_obj_t *args) {
    return str_uni_strip(2, n_args, args);
}

// Accepts one prefix or a tuple of them and answers True at the first that fits. An empty tuple
// gives False. An empty prefix fits a usable range that isn't reversed, so 'abc'.startswith('', 3)
// is True, while start 4 is unusable and gives False.
static vr_obj_t str_starts_ends(size_t n_args, const vr_obj_t *args, bool at_end) {
    text_t self = self_text(args[0]);
    const byte *start, *end;
    if (!range_args(self, n_args, args, 2, &start, &end)) {
        return vr_const_false;
    }
    size_t n = 1;
    vr_obj_t *prefixes = (vr_obj_t *)&args[1];
    if (vr_obj_is_type(args[1], &vr_type_tuple)) {
        vr_obj_tuple_get(args[1], &n, &prefixes);
    }
    for (size_t i = 0; i < n; ++i) {
        text_t p = arg_text(self, prefixes[i]);
        // The reversed range is tested first because the unsigned difference would wrap to a large
        // value. After that the length test guarantees that end - p.len doesn't fall before start.
        if (end < start || (size_t)(end - start) < p.len) {
            continue;
        }
        const byte *at = at_end ? end - p.len : start;
        if (memcmp(at, p.data, p.len) == 0) {
            return vr_const_true;
        }
    }
    return vr_const_false;
}

vr_obj_t vr_obj_str_startswith(size_t n_args, const vr_obj_t *args) {
    return str_starts_ends(n_args, args, false);
}
vr_obj_t vr_obj_str_endswith(size_t n_args, const vr_obj_t *args) {
    return str_starts_ends(n_args, args, true);
}

// Takes one of three routes. With nothing to replace the receiver comes back, or a copy of it for
// a bytearray. If the replacement is no longer than the old text, one pass fills a buffer of the
// receiver's size. Otherwise the matches are counted first to get the final size. A negative count
// means no limit.
vr_obj_t vr_obj_str_replace(size_t n_args, const vr_obj_t *args) {
    text_t self = self_text(args[0]);
    text_t old = arg_text(self, args[1]);
    text_t rep = arg_text(self, args[2]);
    vr_int_t max_rep = -1;
    if (n_args > 3) {
        max_rep = vr_obj_get_int(args[3]);
    }
    if (max_rep == 0 || (old.len > 0 && find_subbytes(self.data, self.len, old.data, old.len, 1) == nullptr)) {
        return vr_obj_is_str_or_bytes(args[0]) ? args[0] : new_piece(self, self.data, self.len);
    }
    const byte *s = self.data;
    const byte *top = self.data + self.len;
    if (old.len > 0 && rep.len <= old.len) {
        // The result is no longer than self: one pass into a buffer of that
        // size, shrunk when the str is made.
        vstr_t vstr;
        vstr_init_len(&vstr, self.len);
        byte *out = (byte *)vstr.buf;
        for (vr_int_t k = 0; max_rep < 0 || k < max_rep; ++k) {
            const byte *p = find_subbytes(s, (size_t)(top - s), old.data, old.len, 1);
            if (p == nullptr) {
                break;
            }
            memcpy(out, s, (size_t)(p - s));
            out += p - s;
            memcpy(out, rep.data, rep.len);
            out += rep.len;
            s = p + old.len;
        }
        memcpy(out, s, (size_t)(top - s));
        out += top - s;
        vstr.len = (size_t)(out - (byte *)vstr.buf);
        if (self.type == &vr_type_str) {
            return vr_obj_new_str_from_utf8_vstr(&vstr);
        }
        return vr_obj_new_str_type_from_vstr(self.type, &vstr);
    }
    // The number of replacements first, so that the result is allocated once
    // at its final size and written in place.
    size_t n_rep = 0;
    // An empty old text matches before each character and at the end. 'ab'.replace('', '-') has 3
    // slots, needs 3 + 2 = 5 bytes and gives '-a-b-'; with a count of 1 it gives '-ab'.
    if (old.len == 0) {
        size_t slots = (self.type == &vr_type_str ? utf8_charlen(self.data, self.len) : self.len) + 1;
        n_rep = max_rep < 0 || (vr_uint_t)max_rep > slots ? slots : (size_t)max_rep;
    } else {
        // Must advance in the same way as the copying loop further down, which finds n_rep matches
        // without testing for null. Both resume right behind a match, so they agree on the number.
        for (const byte *p = s; (max_rep < 0 || n_rep < (vr_uint_t)max_rep);) {
            p = find_subbytes(p, (size_t)(top - p), old.data, old.len, 1);
            if (p == nullptr) {
                break;
            }
            ++n_rep;
            p += old.len;
        }
    }
    size_t total;
    // Result size is n_rep * rep.len plus the bytes that aren't replaced. 'aXbX' with X replaced
    // by '--' gives 2 * 2 + (4 - 2 * 1) = 6. Both steps are checked, because a wrapped size would
    // make the buffer too small for the copies below.
    if (__builtin_mul_overflow(n_rep, rep.len, &total) || __builtin_add_overflow(total, self.len - n_rep * old.len, &total)) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    byte *out = (byte *)vstr.buf;
    if (old.len == 0) {
        // The replacement goes before every character (and at the end).
        for (size_t k = 0; k < n_rep; ++k) {
            memcpy(out, rep.data, rep.len);
            out += rep.len;
            if (s < top) {
                size_t n = char_len_at(self, s);
                memcpy(out, s, n);
                out += n;
                s += n;
            }
        }
    } else {
        for (size_t k = 0; k < n_rep; ++k) {
            const byte *p = find_subbytes(s, (size_t)(top - s), old.data, old.len, 1);
            memcpy(out, s, (size_t)(p - s));
            out += p - s;
            memcpy(out, rep.data, rep.len);
            out += rep.len;
            s = p + old.len;
        }
    }
    // Copies what follows the last replacement: the tail after the final match, or the rest of the
    // text when a count limit stopped the loop early. After the empty-match case without a limit
    // nothing is left.
    memcpy(out, s, (size_t)(top - s));
    if (self.type == &vr_type_str) {
        return vr_obj_new_str_from_utf8_vstr(&vstr);
    }
    return vr_obj_new_str_type_from_vstr(self.type, &vstr);
}

// Splits around one separator into a triple. 'a=b=c' gives ('a', '=', 'b=c') from the left and
// ('a=b', '=', 'c') from the right. Without a match the whole text goes first for partition and
// last for rpartition, with empty pieces in the other places.
static vr_obj_t str_partitioner(vr_obj_t self_in, vr_obj_t arg, int direction) {
    text_t self = self_text(self_in);
    text_t sep = arg_text(self, arg);
    if (sep.len == 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("empty separator"));
    }
    vr_obj_t empty = new_piece(self, nullptr, 0);
    vr_obj_t items[3] = {empty, empty, empty};
    const byte *p = find_subbytes(self.data, self.len, sep.data, sep.len, direction);
    if (p == nullptr) {
        items[direction > 0 ? 0 : 2] = vr_obj_is_str_or_bytes(self_in) ? self_in : new_piece(self, self.data, self.len);
    } else {
        items[0] = new_piece(self, self.data, (size_t)(p - self.data));
        // The separator argument is reused when it's an immutable object of the receiver's own
        // type. A bytearray receiver with a bytes separator needs a new piece, so that all three
        // parts have the same type.
        items[1] = vr_obj_is_str_or_bytes(arg) && str_type_of(arg) == self.type ? arg : new_piece(self, sep.data, sep.len);
        items[2] = new_piece(self, p + sep.len, (size_t)(self.data + self.len - p - sep.len));
    }
    return vr_obj_new_tuple(3, items);
}

vr_obj_t vr_obj_str_partition(vr_obj_t self_in, vr_obj_t arg) {
    return str_partitioner(self_in, arg, 1);
}
vr_obj_t vr_obj_str_rpartition(vr_obj_t self_in, vr_obj_t arg) {
    return str_partitioner(self_in, arg, -1);
}

// center, ljust and rjust: the width counts characters for str and bytes
// otherwise; the fill is one character of the receiver's kind (a space by
// default). center puts the odd pad on the right.
static vr_obj_t str_pad(size_t n_args, const vr_obj_t *args, char align) {
    vr_obj_t str_in = args[0];
    text_t self = self_text(str_in);
    vr_int_t width = vr_obj_get_int(args[1]);
    const byte *fill = (const byte *)" ";
    size_t fill_len = 1;
    if (n_args > 2) {
        text_t f = arg_text(self, args[2]);
        // The fill is measured in characters, so é qualifies for a str though it takes two bytes.
        // fill_len keeps the byte count, which the size of the buffer depends on.
        size_t n_chars = self.type == &vr_type_str ? utf8_charlen(f.data, f.len) : f.len;
        if (n_chars != 1) {
            vr_raise_TypeError(VR_ERROR_TEXT("the fill character must be exactly one character long"));
        }
        fill = f.data;
        fill_len = f.len;
    }
    size_t n_chars = self.type == &vr_type_str ? utf8_charlen(self.data, self.len) : self.len;
    if (width <= 0 || (size_t)width <= n_chars) {
        return vr_obj_is_str_or_bytes(str_in) ? str_in : new_piece(self, self.data, self.len);
    }
    size_t pad = (size_t)width - n_chars;
    size_t left = align == '<' ? 0 : align == '>' ? pad : pad / 2;
    // A width near the small-int limit times a 4-byte fill overflows size_t
    // on a 32-bit machine.
    if (pad > (SIZE_MAX - self.len) / fill_len) {
        vr_raise_MemoryError();
    }
    vstr_t vstr;
    vstr_init(&vstr, self.len + pad * fill_len);
    for (size_t i = 0; i < left; ++i) {
        vstr_add_strn(&vstr, (const char *)fill, fill_len);
    }
    vstr_add_strn(&vstr, (const char *)self.data, self.len);
    for (size_t i = left; i < pad; ++i) {
        vstr_add_strn(&vstr, (const char *)fill, fill_len);
    }
    // self.data and fill are pointers into the operands' storage and have been read until here.
    // Naming the objects after the last copy keeps them reachable while the buffer is allocated
    // and filled.
    vr_obj_keep_alive(str_in);
    if (n_args > 2) {
        vr_obj_keep_alive(args[2]);
    }
    if (self.type == &vr_type_str) {
        return vr_obj_new_str_from_utf8_vstr(&vstr);
    }
    return vr_obj_new_str_type_from_vstr(self.type, &vstr);
}

vr_obj_t vr_obj_str_center(vr_obj_t str_in, vr_obj_t width_in) {
    vr_obj_t args[2] = {str_in, width_in};
    return str_pad(2, args, '^');
}

static vr_obj_t str_center_m(size_t n_args, const vr_obj_t *args) {
    return str_pad(n_args, args, '^');
}
static vr_obj_t str_ljust_m(size_t n_args, const vr_obj_t *args) {
    return str_pad(n_args, args, '<');
}
static vr_obj_t str_rjust_m(size_t n_args, const vr_obj_t *args) {
    return str_pad(n_args, args, '>');
}

// ASCII case conversion byte by byte; every other byte (UTF-8 sequences
// included) is copied unchanged. to_upper picks the direction.
static vr_obj_t str_caseconv(vr_obj_t self_in, bool to_upper) {
    text_t self = self_text(self_in);
    vstr_t vstr;
    vstr_init_len(&vstr, self.len);
    const byte first = to_upper ? 'a' : 'A';
    byte *out = (byte *)vstr.buf;
    // A word at a time: for each byte below 0x80, bit 7 of (b + 0x80 - first)
    // tells b >= first and bit 7 of (b + 0x80 - first - 26) tells b beyond the
    // last letter; the letters in between get bit 5 flipped.
    using word_t = uintptr_t;
    constexpr word_t ones = ~word_t(0) / 0xFF;
    constexpr word_t highs = ones << 7;
    // For upper, first is 0x61, so from adds 0x1F and past adds 5 to each byte. 'a' gives 0x80 and
    // 0x66: the top bits differ, so it's a letter. '{' (0x7B) gives 0x9A and 0x80: both top bits
    // are set, so it's left alone.
    const word_t from = ones * (word_t)(0x80 - first);
    const word_t past = ones * (word_t)(0x80 - first - 26);
    size_t i = 0;
    for (; i + sizeof(word_t) <= self.len; i += sizeof(word_t)) {
        word_t w;
        memcpy(&w, self.data + i, sizeof(w));
        // Clearing the top bits first limits each sum to 0x7F + 0x3F = 0xBE at most, so no carry
        // reaches the neighbouring byte.
        word_t low7 = w & ~highs;
        // The mask ~w & highs drops bytes of 0x80 and above, whose low seven bits may look like a
        // letter. That keeps UTF-8 sequences intact. Shifting the remaining 0x80 right by two
        // gives 0x20, the bit in which upper and lower case differ.
        word_t letters = ((low7 + from) ^ (low7 + past)) & ~w & highs;
        w ^= letters >> 2;
        memcpy(out + i, &w, sizeof(w));
    }
    for (; i < self.len; ++i) {
        byte c = self.data[i];
        // The same rule for the last few bytes that don't fill a word. The cast to byte makes
        // values below first wrap to large numbers, so one comparison tests both ends of the
        // alphabet.
        out[i] = (byte)(c - first) < 26 ? (byte)(c ^ 0x20) : c;
    }
    if (self.type == &vr_type_str) {
        return vr_obj_new_str_from_utf8_vstr(&vstr);
    }
    return vr_obj_new_str_type_from_vstr(self.type, &vstr);
}

vr_obj_t vr_obj_str_lower(vr_obj_t self_in) {
    return str_caseconv(self_in, false);
}
vr_obj_t vr_obj_str_upper(vr_obj_t self_in) {
    return str_caseconv(self_in, true);
}

// True when the text isn't empty and f holds for each of its bytes. f is given single bytes of the
// data, not decoded characters.
static vr_obj_t str_uni_istype(vr_obj_t self_in, bool (*f)(unichar)) {
    text_t self = self_text(self_in);
    if (self.len == 0) {
        return vr_const_false;
    }
    for (size_t i = 0; i < self.len; ++i) {
        if (!f(self.data[i])) {
            return vr_const_false;
        }
    }
    return vr_const_true;
}

// isupper/islower: at least one letter, and every letter of that case.
static vr_obj_t str_uni_iscase(vr_obj_t self_in, bool (*f)(unichar)) {
    text_t self = self_text(self_in);
    bool any = false;
    for (size_t i = 0; i < self.len; ++i) {
        if (unichar_isalpha(self.data[i])) {
            if (!f(self.data[i])) {
                return vr_const_false;
            }
            any = true;
        }
    }
    return VR_OBJ_NEW_BOOL(any);
}

vr_obj_t vr_obj_str_isspace(vr_obj_t self_in) {
    return str_uni_istype(self_in, unichar_isspace);
}
vr_obj_t vr_obj_str_isalpha(vr_obj_t self_in) {
    return str_uni_istype(self_in, unichar_isalpha);
}
vr_obj_t vr_obj_str_isdigit(vr_obj_t self_in) {
    return str_uni_istype(self_in, unichar_isdigit);
}
vr_obj_t vr_obj_str_isupper(vr_obj_t self_in) {
    return str_uni_iscase(self_in, unichar_isupper);
}
vr_obj_t vr_obj_str_islower(vr_obj_t self_in) {
    return str_uni_iscase(self_in, unichar_islower);
}

// str.encode: bytes sharing the same data (the encoding is always UTF-8).
static vr_obj_t str_encode(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    if (!vr_obj_is_str(args[0])) {
        vr_raise_bad_implicit_conversion(args[0]);
    }
    GET_STR_DATA_LEN(args[0], data, len);
    if (len == 0) {
        return vr_const_empty_bytes;
    }
    // Interned text lives as long as the run; a str object's data block stays
    // alive through the bytes object's pointer to its start.
    return vr_obj_new_str_shared(&vr_type_bytes, data, len, vr_obj_str_get_hash(args[0]));
}

// Checks the UTF-8 and prefers an interned word. Otherwise a bytes object's data block is shared
// with the new str, and its stored hash is carried over. The arguments after the first aren't
// read.
vr_obj_t vr_obj_bytes_decode(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    text_t self = self_text(args[0]);
    if (!utf8_check(self.data, self.len)) {
        raise_unicode_error();
    }
    qstr q = qstr_find_strn((const char *)self.data, self.len);
    if (q != VR_QSTRnull) {
        return VR_OBJ_NEW_QSTR(q);
    }
    if (vr_obj_is_type(args[0], &vr_type_bytes)) {
        return vr_obj_new_str_shared(&vr_type_str, self.data, self.len, VR_OBJ_CAST(vr_obj_str_t, args[0])->hash);
    }
    // Other buffers, such as a bytearray's, can change later. A str must not, so it gets a copy of
    // its own.
    return new_str_copy(&vr_type_str, self.data, self.len);
}

// Two lower-case digits per byte, optionally with the first byte of the separator between them.
// The bytes 0x0a and 0xff with ':' need 4 + 1 = 5 characters and give '0a:ff'. An empty separator
// counts as none.
vr_obj_t vr_obj_bytes_hex(size_t n_args, const vr_obj_t *args) {
    text_t self = self_text(args[0]);
    char sep = 0;
    if (n_args > 1) {
        size_t sl;
        const char *s = vr_obj_str_get_data(args[1], &sl);
        if (sl > 0) {
            sep = s[0];
        }
    }
    size_t out_len = self.len * 2 + (sep && self.len ? self.len - 1 : 0);
    vstr_t vstr;
    // The extra byte leaves room for the NUL that follows the text when the buffer becomes a str.
    vstr_init(&vstr, out_len + 1);
    static const char hexdig[] = "0123456789abcdef";
    for (size_t i = 0; i < self.len; ++i) {
        if (sep && i > 0) {
            vstr_add_byte(&vstr, (byte)sep);
        }
        vstr_add_byte(&vstr, (byte)hexdig[self.data[i] >> 4]);
        vstr_add_byte(&vstr, (byte)hexdig[self.data[i] & 15]);
    }
    return vr_obj_new_str_from_utf8_vstr(&vstr);
}

// White space may stand between pairs but not inside one: 'ab 0c' gives two bytes, while 'a b'
// raises ValueError. A pair such as 'ab' becomes (10 << 4) | 11 = 171. The class it's called on
// picks bytearray; other classes get bytes.
vr_obj_t vr_obj_bytes_fromhex(vr_obj_t type_in, vr_obj_t data) {
    size_t len;
    const byte *s = (const byte *)vr_obj_str_get_data(data, &len);
    vstr_t vstr;
    // Two digits make one byte, so len / 2 is the upper bound. White space in the input just
    // leaves part of the buffer unused.
    vstr_init(&vstr, len / 2 + 1);
    const byte *top = s + len;
    while (s < top) {
        if (unichar_isspace(*s)) {
            ++s;
            continue;
        }
        // A pair of hex digits; anything else (a lone digit included) is an error.
        if (s + 1 >= top || !unichar_isxdigit(s[0]) || !unichar_isxdigit(s[1])) {
            vstr_clear(&vstr);
            vr_raise_ValueError(VR_ERROR_TEXT("non-hex digit found"));
        }
        vstr_add_byte(&vstr, (byte)((unichar_xdigit_value(s[0]) << 4) | unichar_xdigit_value(s[1])));
        s += 2;
    }
    const vr_obj_type_t *type = vr_obj_is_type(type_in, &vr_type_type) ? (const vr_obj_type_t *)VR_OBJ_TO_PTR(type_in) : &vr_type_bytes;
    if (type == &vr_type_bytearray) {
        return vr_obj_new_str_type_from_vstr(&vr_type_bytearray, &vstr);
    }
    return vr_obj_new_bytes_from_vstr(&vstr);
}

// ---------------------------------------------------------------------------
// Formatting shared by % and str.format: padding counted in characters.

namespace {

enum class align_t { NONE, LEFT, RIGHT, CENTER, SIGN };

// head (sign and prefix) and body padded to width characters. SIGN alignment
// puts the padding between them.
void add_padded(vstr_t *out, const char *head, size_t head_len, const char *body, size_t body_len, bool is_text,
    const char *fill, size_t fill_len, align_t align, size_t width) {
    size_t pad = 0;
    if (width > 0) {
        // Width counts characters, so a text body is measured as UTF-8, while digits and raw bytes
        // count one each. With width 0 this measuring is skipped.
        size_t n = head_len + (is_text ? utf8_charlen((const byte *)body, body_len) : body_len);
        pad = width > n ? width - n : 0;
    }
    size_t before = 0, after = 0;
    switch (align) {
        case align_t::LEFT: after = pad; break;
        case align_t::CENTER: before = pad / 2; after = pad - before; break;
        // RIGHT, SIGN and NONE put the padding before the body; where it goes relative to head is
        // decided at the writing step. A CENTER pad of 3 splits into 1 before and 2 after.
        default: before = pad; break;
    }
    // The whole field is reserved at once and then written with plain stores.
    char *p = vstr_add_len(out, head_len + body_len + pad * fill_len);
    // Fields are mostly a few bytes: plain loops beat library calls there.
    auto put = [&p](const char *d, size_t n) {
        if (n > 16) {
            memcpy(p, d, n);
            p += n;
            return;
        }
        while (n-- > 0) {
            *p++ = *d++;
        }
    };
    auto put_fill = [&](size_t n) {
        if (fill_len == 1) {
            char f = fill[0];
            if (n > 16) {
                memset(p, f, n);
                p += n;
                return;
            }
            while (n-- > 0) {
                *p++ = f;
            }
        } else {
            while (n-- > 0) {
                put(fill, fill_len);
            }
        }
    };
    // Head '-' and body '42' in width 6 with fill '0' have a pad of 3. SIGN gives '-00042', while
    // RIGHT would put the zeros in front of the minus.
    if (align == align_t::SIGN) {
        put(head, head_len);
        put_fill(before);
    } else {
        put_fill(before);
        put(head, head_len);
    }
    put(body, body_len);
    put_fill(after);
}

// str() or repr() of o, appended to out.
void add_obj_text(vstr_t *out, vr_obj_t o, unsigned kind) {
    if (VR_OBJ_IS_SMALL_INT(o)) {
        // The most common value by far: its digits need no print stream.
        char buf[VR_SMALL_INT_DIGITS_MAX + 1];
        char *end = buf + sizeof(buf);
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(o);
        // The digits are written backward from the end of buf, which has a spare byte for the
        // sign. Negating as unsigned is defined for the most negative value too, whereas -v would
        // overflow there.
        char *p = vr_uint_digits(end, v < 0 ? 0u - (vr_uint_t)v : (vr_uint_t)v, 10, 'a', 0);
        if (v < 0) {
            *--p = '-';
        }
        vstr_add_strn(out, p, (size_t)(end - p));
        return;
    }
    // Plain text is appended directly, without going through the print machinery. A repr needs
    // quotes and escapes, so it takes the general way below, as do bytes objects.
    if (kind == PRINT_STR && vr_obj_is_str(o)) {
        GET_STR_DATA_LEN(o, d, l);
        vstr_add_strn(out, (const char *)d, l);
        return;
    }
    vr_print_t print = {out, [](void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }};
    vr_obj_print_helper(&print, o, kind);
}

vr_print_t vstr_printer(vstr_t *v) {
    // The printer holds a pointer to the vstr and not to its buffer, so the buffer may move as it
    // grows. The vstr itself must outlive the printer.
    return vr_print_t{v, [](void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }};
}

// Truncates UTF-8 text to at most n characters; returns the byte length.
size_t utf8_prefix_len(const byte *s, size_t len, size_t n) {
    const byte *p = s;
    const byte *top = s + len;
    while (p < top && n > 0) {
        p = utf8_next_char(p);
        --n;
    }
    // Moving by whole characters can carry p past top when the last sequence is cut short, so the
    // result is limited to the data. For 'héllo' and n = 2 the length is 3 bytes, because é takes
    // two.
    return (size_t)((p > top ? top : p) - s);
}

}  // namespace

// ---------------------------------------------------------------------------
// %-formatting.

namespace {
void float_alt_form(vstr_t *txt, char type, int prec);
}

// Copies the text between conversions and, at a '%', reads key, flags, width, precision and
// conversion character in that order. Values come from args one after another, or from dict for a
// %(key) form. Output goes into one vstr, which becomes an object of the pattern's kind.
static vr_obj_t str_modulo_format(vr_obj_t pattern, size_t n_args, const vr_obj_t *args, vr_obj_t dict) {
    text_t pat = self_text(pattern);
    bool is_bytes = pat.type != &vr_type_str;
    vstr_t out;
    vstr_init(&out, result_alloc_for(pat.len + 1));
    vr_print_t print = vstr_printer(&out);
    const byte *s = pat.data;
    const byte *top = pat.data + pat.len;
    size_t arg_i = 0;
    while (s < top) {
        const byte *run = s;
        while (s < top && *s != '%') {
            ++s;
        }
        vstr_add_strn(&out, (const char *)run, (size_t)(s - run));
        if (s >= top) {
            break;
        }
        if (++s >= top) {
            goto incomplete;
        }
        if (*s == '%') {
            vstr_add_byte(&out, '%');
            ++s;
            continue;
        }
        {
            // Stays null unless a key supplies the value. The positional argument is fetched
            // later, after width and precision, because '*' takes its number from the arguments
            // first.
            vr_obj_t arg = VR_OBJ_NULL;
            if (*s == '(') {
                if (dict == VR_OBJ_NULL) {
                    vr_raise_TypeError(VR_ERROR_TEXT("format requires a dict"));
                }
                const byte *key = ++s;
                while (s < top && *s != ')') {
                    ++s;
                }
                if (s >= top) {
                    vr_raise_ValueError(VR_ERROR_TEXT("incomplete format key"));
                }
                // The key runs to the first ')', so a key can't contain one. It's looked up as a
                // str even when the pattern is bytes.
                vr_obj_t k = vr_obj_new_str_of_type(&vr_type_str, key, (size_t)(s - key));
                arg = vr_obj_subscr(dict, k, VR_OBJ_SENTINEL);
                ++s;
            }
            int flags = 0;
            char fill = ' ';
            bool alt = false;
            for (; s < top; ++s) {
                if (*s == '-') {
                    flags |= VR_PRINT_LEFT;
                } else if (*s == '+') {
                    flags |= VR_PRINT_PLUS_SIGN;
                } else if (*s == ' ') {
                    flags |= VR_PRINT_SPACE_SIGN;
                } else if (*s == '#') {
                    alt = true;
                } else if (*s == '0') {
                    fill = '0';
                } else {
                    break;
                }
            }
            if (flags & VR_PRINT_LEFT) {
                fill = ' ';  // zero fill has no meaning on the right
            }
            if (fill == '0') {
                flags |= VR_PRINT_ZERO_PAD;
            }
            // Hands out positional arguments in order for '*' widths, '*' precisions and values.
            // With '%*d' and (5, 42) the first call gives the width 5 and the second the value 42,
            // so the output is three spaces and 42.
            auto next_arg = [&]() -> vr_obj_t {
                if (arg_i >= n_args) {
                    vr_raise_TypeError(VR_ERROR_TEXT("format string needs more arguments"));
                }
                return args[arg_i++];
            };
            int width = 0;
            if (s < top && *s == '*') {
                width = vr_obj_get_int(next_arg());
                // A negative '*' width means left alignment with the absolute value. The smallest
                // 32-bit number has no positive counterpart, so it becomes the largest one, which
                // the limit below then rejects.
                if (width < 0) {
                    flags |= VR_PRINT_LEFT;
                    fill = ' ';
                    width = width == INT32_MIN ? INT32_MAX : -width;
                }
                if (width > 0xFFFFFF) {
                    vr_raise_ValueError(VR_ERROR_TEXT("width too big"));
                }
                ++s;
            } else {
                for (; s < top && *s >= '0' && *s <= '9'; ++s) {
                    width = width * 10 + (*s - '0');
                    // Testing after each digit also keeps the arithmetic in range: the value is at
                    // most 0xFFFFFF before the next step, and ten times that plus 9 still fits in
                    // an int.
                    if (width > 0xFFFFFF) {
                        vr_raise_ValueError(VR_ERROR_TEXT("width too big"));
                    }
                }
            }
            // -1 means no precision was written, which differs from 0: '%.0s' prints nothing and
            // '%s' prints the whole text. A '.' without digits counts as 0, and so does a negative
            // '*' value.
            int prec = -1;
            if (s < top && *s == '.') {
                ++s;
                prec = 0;
                if (s < top && *s == '*') {
                    prec = vr_obj_get_int(next_arg());
                    if (prec < 0) {
                        prec = 0;
                    }
                    if (prec > 0xFFFFFF) {
                        vr_raise_ValueError(VR_ERROR_TEXT("precision too big"));
                    }
                    ++s;
                } else {
                    for (; s < top && *s >= '0' && *s <= '9'; ++s) {
                        prec = prec * 10 + (*s - '0');
                        if (prec > 0xFFFFFF) {
                            vr_raise_ValueError(VR_ERROR_TEXT("precision too big"));
                        }
                    }
                }
            }
            if (s >= top) {
                goto incomplete;
            }
            if (arg == VR_OBJ_NULL) {
                arg = next_arg();
            }
            // s now stands behind the conversion character. The error branch at the end of the
            // switch depends on this when it reports the position as s - 1.
            char c = (char)*s++;
            switch (c) {
                case 'c': {
                    vstr_t ch;
                    vstr_init(&ch, 4);
                    if (vr_obj_is_str(arg)) {
                        GET_STR_DATA_LEN(arg, d, l);
                        if (utf8_charlen(d, l) != 1) {
                            vstr_clear(&ch);
                            vr_raise_TypeError(VR_ERROR_TEXT("%%c requires int or char"));
                        }
                        vstr_add_strn(&ch, (const char *)d, l);
                    } else if (vr_obj_is_int(arg) || vr_obj_is_bool(arg)) {
                        vr_int_t code = vr_obj_get_int(arg);
                        // The range depends on the pattern: a bytes pattern takes one byte, up to
                        // 255, and a str pattern a code point up to 0x10FFFF.
                        if (code < 0 || code > (is_bytes ? 255 : 0x10FFFF)) {
                            vstr_clear(&ch);
                            vr_raise_msg(&vr_type_OverflowError, VR_ERROR_TEXT("%%c arg not in range"));
                        }
                        if (is_bytes) {
                            vstr_add_byte(&ch, (byte)code);
                        } else {
                            vstr_add_char(&ch, (unichar)code);
                        }
                    } else {
                        vstr_clear(&ch);
                        vr_raise_TypeError(VR_ERROR_TEXT("%%c requires int or char"));
                    }
                    vr_print_strn(&print, ch.buf, ch.len, flags, ' ', width);
                    vstr_clear(&ch);
                    break;
                }
                case 'd':
                case 'i':
                case 'u':
                case 'o':
                case 'x':
                case 'X': {
                    // Brings the value to an int object first, since both paths below expect one.
                    // Values that are neither float nor int go through vr_obj_get_int.
                    if (VR_OBJ_IS_FLOAT(arg)) {
                        arg = vr_obj_new_int_from_float(vr_obj_float_get(arg));
                    } else if (!vr_obj_is_int(arg)) {
                        arg = vr_obj_new_int(vr_obj_get_int(arg));
                    }
                    int base = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
                    if (VR_OBJ_IS_SMALL_INT(arg) && prec < 0) {
                        // Machine-word digits straight into the result; the
                        // padding rules are those of vr_print_vr_int.
                        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(arg);
                        // Holds at most a sign and a two-character prefix. '%+#06x' with 26 has
                        // the head '+0x' and the digits '1a'; 5 characters in width 6 leave one
                        // zero between them, giving '+0x01a'.
                        char head[4];
                        size_t head_len = 0;
                        if (v < 0) {
                            head[head_len++] = '-';
                        } else if (flags & VR_PRINT_PLUS_SIGN) {
                            head[head_len++] = '+';
                        } else if (flags & VR_PRINT_SPACE_SIGN) {
                            head[head_len++] = ' ';
                        }
                        if (alt && base != 10) {
                            head[head_len++] = '0';
                            head[head_len++] = c == 'o' ? 'o' : c;
                        }
                        char digits[VR_SMALL_INT_DIGITS_MAX];
                        char *end = digits + sizeof(digits);
                        char *d = vr_uint_digits(end, v < 0 ? 0u - (vr_uint_t)v : (vr_uint_t)v, base,
                            c == 'X' ? 'A' : 'a', 0);
                        bool zero_pad = fill == '0' && !(flags & VR_PRINT_LEFT);
                        add_padded(&out, head, head_len, d, (size_t)(end - d), false, zero_pad ? "0" : " ", 1,
                            zero_pad ? align_t::SIGN : (flags & VR_PRINT_LEFT) ? align_t::LEFT : align_t::RIGHT,
                            (size_t)width);
                        break;
                    }
                    int f = flags;
                    if (alt && base != 10) {
                        f |= VR_PRINT_BASE_PREFIX | VR_PRINT_OCTAL_LETTER;
                    }
                    vr_print_vr_int(&print, arg, base, c == 'X' ? 'A' : 'a', f, fill, width, prec);
                    break;
                }
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                    if (!alt) {
                        vr_print_float(&print, vr_obj_get_float(arg), c, flags, fill, width, prec);
                    } else {
                        vstr_t txt;
                        size_t bs = (prec > 0 ? (size_t)prec : 0) + 64;
                        vstr_init(&txt, bs + 8);
                        char sign = (flags & VR_PRINT_PLUS_SIGN) ? '+' : (flags & VR_PRINT_SPACE_SIGN) ? ' ' : 0;
                        txt.len = (size_t)vr_format_float(vr_obj_get_float(arg), txt.buf, bs, c, prec, sign);
                        float_alt_form(&txt, c, prec);
                        // Read after float_alt_form, which may insert characters and move the
                        // buffer. A pointer taken earlier could refer to the old block.
                        const char *body = txt.buf;
                        size_t body_len = txt.len;
                        int w = width;
                        // The sign is written first and the width reduced by one, so the zeros
                        // land between sign and digits. '%+#08.1f' with 2.5 writes '+' and then
                        // pads '2.5' to 7 places: '+00002.5'.
                        if (fill == '0' && body_len > 0 && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) {
                            // Zero padding goes after the sign.
                            vstr_add_byte(&out, (byte)body[0]);
                            ++body;
                            --body_len;
                            --w;
                        }
                        vr_print_strn(&print, body, body_len, flags, fill, w);
                        vstr_clear(&txt);
                    }
                    break;
                case 'r':
                case 's': {
                    if (c == 's' && (is_bytes ? vr_obj_is_type(arg, &vr_type_bytes) : vr_obj_is_str(arg))) {
                        // The text of a str (raw bytes of a bytes value) is
                        // already at hand: no copy of it first.
                        GET_STR_DATA_LEN(arg, d, l);
                        // Precision cuts by characters for a str and by bytes for a bytes value.
                        // '%.2s' with 'héllo' keeps 'hé', which is 3 bytes long.
                        if (prec >= 0) {
                            l = is_bytes ? ((size_t)prec < l ? (size_t)prec : l) : utf8_prefix_len(d, l, (size_t)prec);
                        }
                        if (width == 0) {
                            vstr_add_strn(&out, (const char *)d, l);
                        } else {
                            add_padded(&out, "", 0, (const char *)d, l, !is_bytes, " ", 1,
                                (flags & VR_PRINT_LEFT) ? align_t::LEFT : align_t::RIGHT, (size_t)width);
                        }
                        break;
                    }
                    if (width == 0 && prec < 0) {
                        // Nothing to cut or pad: straight into the result.
                        add_obj_text(&out, arg, c == 'r' ? PRINT_REPR : PRINT_STR);
                        break;
                    }
                    // The printed form has to exist in full before it can be cut or measured, so
                    // it's built in a buffer of its own and then padded into the result.
                    vstr_t txt;
                    vstr_init(&txt, 16);
                    if (c == 's' && is_bytes && vr_obj_is_type(arg, &vr_type_bytes)) {
                        GET_STR_DATA_LEN(arg, d, l);
                        vstr_add_strn(&txt, (const char *)d, l);
                    } else {
                        add_obj_text(&txt, arg, c == 'r' ? PRINT_REPR : PRINT_STR);
                    }
                    size_t l = txt.len;
                    if (prec >= 0) {
                        l = is_bytes ? ((size_t)prec < l ? (size_t)prec : l) : utf8_prefix_len((const byte *)txt.buf, l, (size_t)prec);
                    }
                    add_padded(&out, "", 0, txt.buf, l, !is_bytes, " ", 1,
                        (flags & VR_PRINT_LEFT) ? align_t::LEFT : align_t::RIGHT, (size_t)width);
                    vstr_clear(&txt);
                    break;
                }
                default:
                    vstr_clear(&out);
                    vr_raise_ValueError_varg(VR_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                        c, (unsigned)(byte)c, (int)(s - 1 - pat.data));
            }
        }
    }
    // Leftover positional arguments are an error, so 'abc' % (1,) raises TypeError. A dict on the
    // right is exempt: values taken by key don't advance arg_i, and the dict itself counts as one
    // argument.
    if (arg_i < n_args && dict == VR_OBJ_NULL) {
        vstr_clear(&out);
        vr_raise_TypeError(VR_ERROR_TEXT("format string didn't convert all arguments"));
    }
    if (is_bytes) {
        return vr_obj_new_str_type_from_vstr(pat.type == &vr_type_bytearray ? &vr_type_bytearray : &vr_type_bytes, &out);
    }
    return vr_obj_new_str_from_utf8_vstr(&out);

incomplete:
    // Reached when the pattern ends inside a conversion, as in '%' or '%5'. The partly built
    // output is released before the error is raised.
    vstr_clear(&out);
    vr_raise_ValueError(VR_ERROR_TEXT("incomplete format"));
}

// ---------------------------------------------------------------------------
// The format-spec mini-language: [[fill]align][sign][#][0][width][,|_][.prec][type].

namespace {

// The parsed form of a format spec. parse_spec sets each field and doesn't look at the value, so
// combinations that don't suit a type are rejected later by format_int, format_float or
// format_text.
struct spec_t {
    // One character in UTF-8, which takes up to 4 bytes. It has no terminating NUL, so it must be
    // read together with fill_len.
    char fill[4];
    size_t fill_len;
    // Tells an explicit fill from the default space. A '0' before the width replaces the default
    // fill but not one that was given.
    bool fill_given;
    align_t align;
    // A '-' is accepted by the parser and behaves like no sign for numbers, since a negative
    // number shows its minus anyway. For text, a sign of any kind is an error.
    char sign;  // 0, '+', '-' or ' '
    bool alt;
    bool zero;
    size_t width;
    char sep;   // 0, ',' or '_'
    int prec;   // -1: none
    char type;  // 0: none
};

bool is_align(byte c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

align_t align_of(byte c) {
    switch (c) {
        case '<': return align_t::LEFT;
        case '>': return align_t::RIGHT;
        case '^': return align_t::CENTER;
        default: return align_t::SIGN;
    }
}

[[noreturn]] void raise_bad_spec() {
    vr_raise_ValueError(VR_ERROR_TEXT("invalid format specifier"));
}

// Reads the parts strictly in the order of the mini-language, each one optional. A part in the
// wrong place isn't recognised there and ends up as the type character or as leftover text, which
// raises.
void parse_spec(const byte *s, size_t len, spec_t *sp) {
    const byte *top = s + len;
    sp->fill[0] = ' ';
    sp->fill_len = 1;
    sp->fill_given = false;
    sp->align = align_t::NONE;
    sp->sign = 0;
    sp->alt = false;
    sp->zero = false;
    sp->width = 0;
    sp->sep = 0;
    sp->prec = -1;
    sp->type = 0;
    if (s < top) {
        // A fill character (any character, UTF-8 included) needs an align after it.
        const byte *after = utf8_next_char(s);
        // The fill test comes before the plain align test so that an align character can serve as
        // fill: '>>8' fills with '>' and aligns right, while '>8' has just an align. The check
        // after < top keeps a one-character spec from reading beyond its end.
        if (after < top && is_align(*after) && (size_t)(after - s) <= sizeof(sp->fill)) {
            sp->fill_len = (size_t)(after - s);
            memcpy(sp->fill, s, sp->fill_len);
            sp->fill_given = true;
            sp->align = align_of(*after);
            s = after + 1;
        } else if (is_align(*s)) {
            sp->align = align_of(*s);
            ++s;
        }
    }
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        sp->sign = (char)*s++;
    }
    if (s < top && *s == '#') {
        sp->alt = true;
        ++s;
    }
    if (s < top && *s == '0') {
        sp->zero = true;
        ++s;
    }
    for (; s < top && *s >= '0' && *s <= '9'; ++s) {
        sp->width = sp->width * 10 + (size_t)(*s - '0');
        if (sp->width > 0xFFFFFF) {
            vr_raise_ValueError(VR_ERROR_TEXT("width too big"));
        }
    }
    if (s < top && (*s == ',' || *s == '_')) {
        sp->sep = (char)*s++;
    }
    if (s < top && *s == '.') {
        ++s;
        // A '.' needs a digit after it here, unlike in %-formatting, where a bare '.' means
        // precision 0.
        if (s >= top || !(*s >= '0' && *s <= '9')) {
            raise_bad_spec();
        }
        sp->prec = 0;
        for (; s < top && *s >= '0' && *s <= '9'; ++s) {
            sp->prec = sp->prec * 10 + (*s - '0');
            if (sp->prec > 0xFFFFFF) {
                vr_raise_ValueError(VR_ERROR_TEXT("precision too big"));
            }
        }
    }
    if (s < top) {
        sp->type = (char)*s++;
    }
    // Exactly one character may follow as the type. More than that means the spec wasn't
    // understood, as in '5dd'.
    if (s != top) {
        raise_bad_spec();
    }
    // '0' before the width fills with zeros unless a fill character was given.
    if (sp->zero && !sp->fill_given) {
        sp->fill[0] = '0';
        sp->fill_len = 1;
    }
}

[[noreturn]] void raise_bad_sep(char sep, char type) {
    vr_raise_ValueError_varg(VR_ERROR_TEXT("cannot specify '%c' with '%c'"), sep, type);
}

// Zero padding that continues the digit grouping of body (head is the sign
// and prefix, printed first). Never starts with a separator: a leading zero is
// added instead, so the text may come out one wider than asked.
void add_grouped_zero_pad(vstr_t *out, const char *head, size_t head_len, const char *body, size_t body_len,
    char sep, unsigned group, size_t width) {
    vstr_add_strn(out, head, head_len);
    size_t have = head_len + body_len;
    size_t pad = width > have ? width - have : 0;
    // Digits of the body's leftmost group: up to its first separator, or its
    // whole integer part when it has none.
    unsigned left = 0;
    while (left < body_len && body[left] >= '0' && body[left] <= '9') {
        ++left;
    }
    size_t n = pad;
    // The leftmost character would be a separator when its count from the right leaves a remainder
    // of group. 1234 as '1,234' in width 8 has left = 1 and pad = 3: (1 + 3 - 1) % 4 is 3, so a
    // zero is added and '0,001,234' comes out 9 wide.
    if (pad > 0 && (left + pad - 1) % (group + 1) == group) {
        ++n;
    }
    for (size_t k = 0; k < n; ++k) {
        size_t from_right = n - 1 - k;
        // Counts digits and separators from the right within a cycle of group + 1. For '1,234' in
        // width 10 the five places before the body come out as '00,00', which joins up to
        // '00,001,234'.
        vstr_add_byte(out, (left + from_right) % (group + 1) == group ? (byte)sep : (byte)'0');
    }
    vstr_add_strn(out, body, body_len);
}

[[noreturn]] void raise_unknown_code(char type, vr_obj_t value) {
    vr_raise_ValueError_varg(VR_ERROR_TEXT("unknown format code '%c' for object of type '%s'"), type,
        vr_obj_get_type_str(value));
}

// Inserts sep every three digits into the integer part of a float's text.
void group_float_digits(vstr_t *txt, size_t start, char sep) {
    size_t end = start;
    while (end < txt->len && txt->buf[end] >= '0' && txt->buf[end] <= '9') {
        ++end;
    }
    size_t n = end - start;
    // Works from right to left, so an insertion shifts just the text behind it and the position
    // end - k of the next one stays correct. '1234567.5' becomes '1234,567.5' and then
    // '1,234,567.5'.
    for (size_t k = 3; k < n; k += 3) {
        vstr_ins_byte(txt, end - k, (byte)sep);
    }
}

// Splits the number into a head (sign and base prefix) and its digits, so that padding can go
// between them. -255 with '#08x' has the head '-0x' and the digits 'ff'; the pad of 3 gives
// '-0x000ff'. Type 'c' leaves early, as it prints a character and not digits.
void format_int(vstr_t *out, vr_obj_t value, const spec_t &sp) {
    int base = 10;
    char base_char = 'a';
    const char *prefix = "";
    switch (sp.type) {
        case 0: case 'd': case 'n': break;
        case 'b': base = 2; prefix = "0b"; break;
        case 'o': base = 8; prefix = "0o"; break;
        case 'x': base = 16; prefix = "0x"; break;
        case 'X': base = 16; prefix = "0X"; base_char = 'A'; break;
        case 'c': {
            if (sp.sep) {
                raise_bad_sep(sp.sep, 'c');
            }
            if (sp.alt) {
                vr_raise_ValueError(VR_ERROR_TEXT("alternate form (#) not allowed with integer format specifier 'c'"));
            }
            if (sp.sign) {
                vr_raise_ValueError(VR_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
            }
            vr_int_t code = vr_obj_get_int(value);
            if (code < 0 || code > 0x10FFFF) {
                vr_raise_msg(&vr_type_OverflowError, VR_ERROR_TEXT("%%c arg not in range"));
            }
            vstr_t ch;
            vstr_init(&ch, 4);
            vstr_add_char(&ch, (unichar)code);
            // A character from a number aligns like a number.
            align_t a = sp.align;
            if (a == align_t::NONE || a == align_t::SIGN) {
                a = align_t::RIGHT;
            }
            add_padded(out, "", 0, ch.buf, ch.len, true, sp.fill, sp.fill_len, a, sp.width);
            vstr_clear(&ch);
            return;
        }
        default: raise_unknown_code(sp.type, value);
    }
    if (sp.prec >= 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("precision not allowed in integer format specifier"));
    }
    // A comma groups decimal digits only; '_' is accepted for bases 2, 8 and 16 as well. Type 'n'
    // takes neither.
    if (sp.sep && (sp.type == 'n' || (sp.sep == ',' && base != 10))) {
        raise_bad_sep(sp.sep, sp.type);
    }
    // Turns a bool into an int object, so that the sign and digit code below has just int values
    // to deal with.
    if (!vr_obj_is_int(value)) {
        value = vr_obj_new_int(vr_obj_get_int(value));
    }
    char head[4];
    size_t head_len = 0;
    bool neg = vr_obj_int_sign(value) < 0;
    if (neg) {
        head[head_len++] = '-';
    } else if (sp.sign == '+' || sp.sign == ' ') {
        head[head_len++] = sp.sign;
    }
    if (sp.alt && base != 10) {
        head[head_len++] = prefix[0];
        head[head_len++] = prefix[1];
    }
    char stack_buf[VR_SMALL_INT_DIGITS_MAX];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *digits;
    if (VR_OBJ_IS_SMALL_INT(value)) {
        vr_int_t v = VR_OBJ_SMALL_INT_VALUE(value);
        char *end = stack_buf + sizeof(stack_buf);
        digits = vr_uint_digits(end, v < 0 ? 0u - (vr_uint_t)v : (vr_uint_t)v, base, base_char, sp.sep);
        fmt_size = (size_t)(end - digits);
    } else {
        // Wide values may need more room than stack_buf. In that case buf is pointed at a heap
        // block, and the comparison at the end of the function tells whether there is something to
        // free.
        digits = vr_obj_int_formatted(&buf, &buf_size, &fmt_size, value, base, nullptr, base_char, sp.sep);
        // The minus is in head already. Leaving it in the digits would print it twice and put zero
        // padding before the second one.
        if (*digits == '-') {
            ++digits;
            --fmt_size;
        }
    }
    align_t align = sp.align;
    if (align == align_t::NONE) {
        // '0' before the width pads between the sign and the digits.
        align = sp.zero ? align_t::SIGN : align_t::RIGHT;
    }
    // Zeros must join the digit grouping when a separator is used, hence the special routine.
    // Decimal groups have 3 digits and the other bases 4. With a different fill or alignment the
    // ordinary padding applies.
    if (align == align_t::SIGN && sp.sep && sp.fill_len == 1 && sp.fill[0] == '0') {
        add_grouped_zero_pad(out, head, head_len, digits, fmt_size, sp.sep, base == 10 ? 3 : 4, sp.width);
    } else {
        add_padded(out, head, head_len, digits, fmt_size, false, sp.fill, sp.fill_len, align, sp.width);
    }
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// The alternate form ('#') of a float: always a decimal point, and for 'g'
// the trailing zeros up to the precision stay.
void float_alt_form(vstr_t *txt, char type, int prec) {
    char *buf = txt->buf;
    size_t len = txt->len;
    size_t start = (len > 0 && (buf[0] == '-' || buf[0] == '+' || buf[0] == ' ')) ? 1 : 0;
    if (len <= start || !(buf[start] >= '0' && buf[start] <= '9')) {
        return;  // inf, nan
    }
    // The mantissa ends at the first character that is neither digit nor point, which is the 'e'
    // of an exponent or the end of the text. New characters are inserted there.
    size_t mant_end = start;
    while (mant_end < len && ((buf[mant_end] >= '0' && buf[mant_end] <= '9') || buf[mant_end] == '.')) {
        ++mant_end;
    }
    bool has_point = memchr(buf + start, '.', mant_end - start) != nullptr;
    size_t zeros = 0;
    if (type == 'g' || type == 'G') {
        // Count the significant digits present: from the first non-zero one,
        // or every digit of a zero value.
        size_t sig = 0;
        size_t all = 0;
        bool seen = false;
        // Leading zeros aren't significant: 0.0001 has one significant digit, so the default 'g'
        // precision of 6 calls for 5 more zeros and gives 0.000100000. A zero value has no
        // non-zero digit and counts the digits it shows.
        for (size_t i = start; i < mant_end; ++i) {
            char c = buf[i];
            if (c >= '1' && c <= '9') {
                seen = true;
            }
            if (c >= '0' && c <= '9') {
                ++all;
                if (seen) {
                    ++sig;
                }
            }
        }
        if (!seen) {
            sig = all;
        }
        // Uses the 'g' defaults: no precision means 6 and precision 0 acts as 1. '1.5' has 2
        // significant digits, so 4 zeros are added and it becomes '1.50000'.
        size_t p = prec < 0 ? 6 : prec == 0 ? 1 : (size_t)prec;
        zeros = sig < p ? p - sig : 0;
    }
    size_t insert = (has_point ? 0 : 1) + zeros;
    if (insert == 0) {
        return;
    }
    // Growing may move the buffer, so buf is read again afterwards. The exponent is then shifted
    // right before the point and zeros are written into the gap; '1e+10' turns into '1.00000e+10'.
    vstr_add_len(txt, insert);
    buf = txt->buf;
    memmove(buf + mant_end + insert, buf + mant_end, len - mant_end);
    size_t k = mant_end;
    if (!has_point) {
        buf[k++] = '.';
    }
    memset(buf + k, '0', zeros);
}

// Lets vr_format_float produce the text and then adjusts it in a fixed order: exponent form or
// '.0' for a missing type, the alternate form, grouping, the percent sign and finally padding. The
// steps from grouping on rely on head_len to tell the sign from the digits.
void format_float(vstr_t *out, vr_obj_t value, const spec_t &sp) {
    vr_float_t f = vr_obj_get_float(value);
    char type = sp.type;
    int prec = sp.prec;
    bool force_point = false;
    bool percent = false;
    switch (type) {
        case 0:
            // Like 'g', but a fixed-point result keeps a digit after the point
            // and the default is the shortest round-trip text.
            type = 'g';
            force_point = true;
            if (prec < 0) {
                // 99 serves as the marker for "no precision given" in the typeless form, and the
                // tests against 99 below refer to it.
                prec = 99;
            }
            break;
        case 'n':
            if (sp.sep) {
                raise_bad_sep(sp.sep, 'n');
            }
            type = 'g';
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': break;
        // The value is scaled before formatting, so the precision applies to the percentage: 0.25
        // with '.1%' prints as 25.0%.
        case '%': type = 'f'; percent = true; f *= 100; break;
        default: raise_unknown_code(sp.type, value);
    }
    char sign = 0;
    if (sp.sign == '+' || sp.sign == ' ') {
        sign = sp.sign;
    }
    size_t buf_size = (prec > 0 ? (size_t)prec : 0) + 64;
    vstr_t txt;
    vstr_init(&txt, buf_size + 8);
    int n = vr_format_float(f, txt.buf, buf_size, type, prec, sign);
    txt.len = (size_t)n;
    if (force_point && prec != 99 && std::isfinite(f) && !memchr(txt.buf, 'e', txt.len)) {
        // With a precision and no type, a fixed-point result must keep a digit
        // after the point within that precision; otherwise the exponent form
        // is used (100.0 with '.3' is '1e+02').
        size_t int_digits = 0;
        for (size_t i = 0; i < txt.len && txt.buf[i] != '.'; ++i) {
            int_digits += txt.buf[i] >= '0' && txt.buf[i] <= '9';
        }
        bool only_zero = int_digits == 1 && memchr(txt.buf, '0', txt.len) != nullptr && f == 0;
        // Applies when the integer digits alone use up the precision and there is no point. 100.0
        // with '.3' has 3 digits and switches to '1.00e+02', which is trimmed to '1e+02'. 12.0
        // with '.3' has 2 digits, stays fixed and gets '.0' below.
        if (!only_zero && !memchr(txt.buf, '.', txt.len) && (int)int_digits >= (prec == 0 ? 1 : prec)) {
            n = vr_format_float(f, txt.buf, buf_size, 'e', (prec == 0 ? 1 : prec) - 1, sign);
            txt.len = (size_t)n;
            // Trailing zeros of the mantissa go, as in the 'g' form.
            char *e = (char *)memchr(txt.buf, 'e', txt.len);
            char *m = e;
            while (m > txt.buf && m[-1] == '0') {
                --m;
            }
            if (m > txt.buf && m[-1] == '.') {
                --m;
            }
            if (e != nullptr && m < e) {
                // Closes the gap by moving the exponent over the dropped zeros and point. Source
                // and destination may overlap, so memmove is needed.
                memmove(m, e, (size_t)(txt.buf + txt.len - e));
                txt.len -= (size_t)(e - m);
            }
        }
    }
    // Adds '.0' so that a whole number still looks like a float: '3' becomes '3.0'. Text with a
    // point or an exponent has that look already, and the tests for 'n' and 'N' leave inf and nan
    // alone.
    if (force_point && !memchr(txt.buf, '.', txt.len) && !memchr(txt.buf, 'e', txt.len) &&
        !memchr(txt.buf, 'E', txt.len) && !memchr(txt.buf, 'n', txt.len) && !memchr(txt.buf, 'N', txt.len)) {
        vstr_add_strn(&txt, ".0", 2);
    }
    if (sp.alt) {
        if (!force_point || prec != 99) {
            float_alt_form(&txt, type, prec);
        } else if (memchr(txt.buf, 'e', txt.len)) {
            // The shortest form keeps its digits; only a point is added.
            float_alt_form(&txt, 'e', prec);
        }
    }
    size_t head_len = (txt.len > 0 && (txt.buf[0] == '-' || txt.buf[0] == '+' || txt.buf[0] == ' ')) ? 1 : 0;
    if (sp.sep) {
        group_float_digits(&txt, head_len, sp.sep);
    }
    if (percent) {
        // Becomes part of the body, so it counts toward the width and the padding stays in front
        // of it or behind it, as aligned.
        vstr_add_byte(&txt, '%');
    }
    align_t align = sp.align;
    if (align == align_t::NONE) {
        align = sp.zero ? align_t::SIGN : align_t::RIGHT;
    }
    bool finite = std::isfinite(f);
    // Infinity and nan have no digits to continue, so they are padded by add_padded even when a
    // separator and zero fill are given.
    if (align == align_t::SIGN && sp.sep && finite && sp.fill_len == 1 && sp.fill[0] == '0') {
        add_grouped_zero_pad(out, txt.buf, head_len, txt.buf + head_len, txt.len - head_len, sp.sep, 3, sp.width);
    } else {
        add_padded(out, txt.buf, head_len, txt.buf + head_len, txt.len - head_len, false, sp.fill, sp.fill_len, align,
            sp.width);
    }
    vstr_clear(&txt);
}

// Rejects the parts of a spec that make sense for numbers alone, then cuts and pads. The precision
// is applied before the width: 'abcdef' with '5.3' gives 'abc' followed by two spaces. Text aligns
// left by default, numbers right.
void format_text(vstr_t *out, const char *data, size_t len, const spec_t &sp) {
    if (sp.type != 0 && sp.type != 's') {
        return;  // callers check the type first
    }
    if (sp.sign) {
        vr_raise_ValueError(VR_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (sp.alt) {
        vr_raise_ValueError(VR_ERROR_TEXT("alternate form (#) not allowed in string format specifier"));
    }
    if (sp.sep) {
        raise_bad_sep(sp.sep, 's');
    }
    if (sp.align == align_t::SIGN) {
        vr_raise_ValueError(VR_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (sp.prec >= 0) {
        len = utf8_prefix_len((const byte *)data, len, (size_t)sp.prec);
    }
    add_padded(out, "", 0, data, len, true, sp.fill, sp.fill_len,
        sp.align == align_t::NONE ? align_t::LEFT : sp.align, sp.width);
}

// Formats one value by spec into out.
void format_value_into(vstr_t *out, vr_obj_t value, const byte *spec, size_t spec_len) {
    if (spec_len == 0) {
        // format(x, '') is str(x) for every type, bool included.
        add_obj_text(out, value, PRINT_STR);
        return;
    }
    spec_t sp;
    parse_spec(spec, spec_len, &sp);
    if (vr_obj_is_int(value) || vr_obj_is_bool(value)) {
        if (sp.type == 'e' || sp.type == 'E' || sp.type == 'f' || sp.type == 'F' || sp.type == 'g' ||
            sp.type == 'G' || sp.type == '%') {
            format_float(out, vr_obj_new_float(vr_obj_get_float(value)), sp);
        } else {
            format_int(out, value, sp);
        }
        return;
    }
    if (VR_OBJ_IS_FLOAT(value)) {
        format_float(out, value, sp);
        return;
    }
    // Only a missing type and 's' suit a value that isn't a number. Checking here matters because
    // format_text returns without output for other types.
    if (sp.type != 0 && sp.type != 's') {
        raise_unknown_code(sp.type, value);
    }
    if (vr_obj_is_str(value)) {
        GET_STR_DATA_LEN(value, d, l);
        format_text(out, (const char *)d, l, sp);
        // value may be the caller's temporary (a !r or !s conversion); d
        // points into it while out grows.
        vr_obj_keep_alive(value);
        return;
    }
    // Any other object: its str() text formatted as a string.
    vstr_t txt;
    vstr_init(&txt, 16);
    add_obj_text(&txt, value, PRINT_STR);
    format_text(out, txt.buf, txt.len, sp);
    vstr_clear(&txt);
}

// Shared by the whole format call, nested fields included, so automatic numbering runs on from an
// outer field into the fields of its spec.
struct format_state_t {
    size_t n_args;
    const vr_obj_t *args;  // positional arguments (after the receiver)
    vr_map_t *kwargs;
    int auto_index;  // next automatic index; -1 once manual numbering was used
    // Set by the first numbered field; auto_index stays at 0 in that case. format_field tests this
    // flag and auto_index > 0 to refuse a pattern that mixes both styles, such as '{0}{}' or
    // '{}{0}'. Named fields affect neither.
    bool manual;
};

// Declared ahead because the two functions call each other: the pattern hands its fields to
// format_field, which comes back here for a spec with fields inside.
void format_pattern(vstr_t *out, const byte *s, size_t len, format_state_t *st, int depth);

// One replacement field {name!conv:spec}; s..top is the text between the braces.
void format_field(vstr_t *out, const byte *s, const byte *top, format_state_t *st, int depth) {
    // The name ends at the first '!' or ':'. Its form decides the source of the value: empty takes
    // the next positional argument, a leading digit an index, and anything else a keyword.
    const byte *name = s;
    while (s < top && *s != '!' && *s != ':') {
        ++s;
    }
    const byte *name_end = s;
    for (const byte *p = name; p < name_end; ++p) {
        if (*p == '.' || *p == '[') {
            vr_raise_NotImplementedError(VR_ERROR_TEXT("attributes and indices in format fields not supported"));
        }
    }
    vr_obj_t value;
    if (name == name_end) {
        if (st->manual) {
            vr_raise_ValueError(VR_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        size_t i = (size_t)st->auto_index++;
        if (i >= st->n_args) {
            vr_raise_IndexError(VR_ERROR_TEXT("tuple index out of range"));
        }
        value = st->args[i];
    } else if (*name >= '0' && *name <= '9') {
        // A count above 0 shows that an automatic field came earlier. The two styles can't be
        // combined, since the meaning of the next '{}' would be unclear.
        if (st->auto_index > 0) {
            vr_raise_ValueError(VR_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        st->manual = true;
        size_t i = 0;
        for (const byte *p = name; p < name_end; ++p) {
            if (*p < '0' || *p > '9') {
                vr_raise_ValueError(VR_ERROR_TEXT("invalid format field"));
            }
            i = i * 10 + (size_t)(*p - '0');
            // Limits the index while it's read, so a long run of digits can't wrap round to a
            // small index that happens to be valid.
            if (i > 0xFFFFFF) {
                vr_raise_IndexError(VR_ERROR_TEXT("tuple index out of range"));
            }
        }
        if (i >= st->n_args) {
            vr_raise_IndexError(VR_ERROR_TEXT("tuple index out of range"));
        }
        value = st->args[i];
    } else {
        vr_obj_t key = vr_obj_new_str_of_type(&vr_type_str, name, (size_t)(name_end - name));
        // kwargs may be null when the call had no keywords. That is treated like a missing key and
        // raises KeyError with the name.
        vr_map_elem_t *e = st->kwargs ? vr_map_lookup(st->kwargs, key, VR_MAP_LOOKUP) : nullptr;
        if (e == nullptr) {
            vr_raise_obj(vr_obj_new_exception_args(&vr_type_KeyError, 1, &key));
        }
        value = e->value;
    }
    if (s < top && *s == '!') {
        ++s;
        if (s >= top || (*s != 'r' && *s != 's')) {
            vr_raise_ValueError(VR_ERROR_TEXT("bad conversion specifier"));
        }
        vstr_t conv;
        vstr_init(&conv, 16);
        add_obj_text(&conv, value, *s == 'r' ? PRINT_REPR : PRINT_STR);
        // From here on the value is a str, so the spec follows the text rules even when the
        // argument was a number: '{!r:>5}' with 42 accepts text alignment but would refuse type
        // 'd'.
        value = vr_obj_new_str_from_utf8_vstr(&conv);
        ++s;
        if (s < top && *s != ':') {
            vr_raise_ValueError(VR_ERROR_TEXT("expected ':' after conversion specifier"));
        }
    }
    // When text is left, s stands on the ':' and the spec starts behind it. Without a ':' the spec
    // is empty, and the value prints as str().
    const byte *spec = s < top ? s + 1 : top;
    size_t spec_len = (size_t)(top - spec);
    if (memchr(spec, '{', spec_len) != nullptr) {
        // Nested fields in the format spec are formatted first; as in Python, a
        // nested field may not nest again.
        if (depth >= 1) {
            vr_raise_ValueError(VR_ERROR_TEXT("max string recursion exceeded"));
        }
        vr_stack_check();
        vstr_t spec_v;
        vstr_init(&spec_v, spec_len + 8);
        // The value was picked before this call, so the outer field takes its argument first.
        // '{:{}}'.format(42, 6) uses 42 as the value and 6 as the spec, which gives 42
        // right-aligned in width 6.
        format_pattern(&spec_v, spec, spec_len, st, depth + 1);
        format_value_into(out, value, (const byte *)spec_v.buf, spec_v.len);
        vstr_clear(&spec_v);
    } else {
        format_value_into(out, value, spec, spec_len);
    }
}

// Walks the pattern once, copying plain runs and passing each field to format_field. The doubled
// forms '{{' and '}}' print a single brace. A lone '}' raises, as does a '{' that isn't closed.
void format_pattern(vstr_t *out, const byte *s, size_t len, format_state_t *st, int depth) {
    const byte *top = s + len;
    while (s < top) {
        byte c = *s;
        if (c == '{') {
            if (s + 1 < top && s[1] == '{') {
                vstr_add_byte(out, '{');
                s += 2;
                continue;
            }
            // Find the matching close brace (nested fields may appear in the format spec).
            const byte *start = ++s;
            int level = 1;
            while (s < top) {
                // Counts nesting, so the brace that closes a nested field doesn't end the outer
                // one. In '{:{}}' the level goes 1, 2, 1, 0, and the second '}' is the match.
                if (*s == '{') {
                    ++level;
                } else if (*s == '}' && --level == 0) {
                    break;
                }
                ++s;
            }
            if (s >= top) {
                vr_raise_ValueError(VR_ERROR_TEXT("unmatched '{' in format"));
            }
            format_field(out, start, s, st, depth);
            ++s;
        } else if (c == '}') {
            if (s + 1 < top && s[1] == '}') {
                vstr_add_byte(out, '}');
                s += 2;
                continue;
            }
            vr_raise_ValueError(VR_ERROR_TEXT("single '}' encountered in format string"));
        } else {
            const byte *run = s;
            while (s < top && *s != '{' && *s != '}') {
                ++s;
            }
            vstr_add_strn(out, (const char *)run, (size_t)(s - run));
        }
    }
}

}  // namespace

vr_obj_t vr_obj_str_format_method(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    text_t self = self_text(args[0]);
    vstr_t out;
    vstr_init(&out, result_alloc_for(self.len + 17));
    // The receiver is args[0], so the positional arguments start one further on and field 0 is the
    // first argument after it.
    format_state_t st = {n_args - 1, args + 1, kwargs, 0, false};
    format_pattern(&out, self.data, self.len, &st, 0);
    if (self.type == &vr_type_str) {
        return vr_obj_new_str_from_utf8_vstr(&out);
    }
    return vr_obj_new_str_type_from_vstr(self.type, &out);
}

vr_obj_t vr_obj_str_format(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs) {
    return vr_obj_str_format_method(n_args, args, kwargs);
}

// Formats one value on its own. A null or None spec counts as empty, and the value then prints as
// str() would show it.
vr_obj_t vr_obj_format_value(vr_obj_t value, vr_obj_t spec) {
    size_t len = 0;
    const byte *s = (const byte *)"";
    if (spec != VR_OBJ_NULL && spec != vr_const_none) {
        s = (const byte *)vr_obj_str_get_data(spec, &len);
    }
    vstr_t out;
    vstr_init(&out, 16);
    format_value_into(&out, value, s, len);
    return vr_obj_new_str_from_utf8_vstr(&out);
}

// ---------------------------------------------------------------------------
// Slots.

vr_obj_t vr_obj_str_unary_op(unsigned op, vr_obj_t self_in) {
    GET_STR_DATA_LEN(self_in, data, len);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(len != 0);
        case VR_UNARY_OP_LEN:
            // A str reports characters, which takes a pass over its data; bytes report their
            // stored length.
            if (vr_obj_is_str(self_in)) {
                return VR_OBJ_NEW_SMALL_INT((vr_int_t)utf8_charlen(data, len));
            }
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)len);
        case VR_UNARY_OP_HASH:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)vr_obj_str_get_hash(self_in));
        default:
            return VR_OBJ_NULL;
    }
}

static vr_obj_t str_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    // Handled before the operand checks below, because the right side of % may be an object of any
    // type. A tuple spreads into separate arguments and anything else is one argument. A dict is
    // both the single argument and the source for %(key) lookups.
    if (op == VR_BINARY_OP_MODULO) {
        size_t n_args = 1;
        const vr_obj_t *args = &rhs_in;
        vr_obj_t dict = VR_OBJ_NULL;
        if (vr_obj_is_type(rhs_in, &vr_type_tuple)) {
            vr_obj_t *items;
            vr_obj_tuple_get(rhs_in, &n_args, &items);
            args = items;
        } else if (vr_obj_is_dict_or_ordereddict(rhs_in)) {
            dict = rhs_in;
        }
        return str_modulo_format(lhs_in, n_args, args, dict);
    }
    text_t lhs = self_text(lhs_in);
    if (op == VR_BINARY_OP_MULTIPLY || op == VR_BINARY_OP_INPLACE_MULTIPLY || op == VR_BINARY_OP_REVERSE_MULTIPLY) {
        vr_int_t n;
        if (!vr_obj_get_int_maybe(rhs_in, &n)) {
            return VR_OBJ_NULL;
        }
        if (n <= 0) {
            return new_piece(lhs, nullptr, 0);
        }
        // Length of the repeated data in bytes. It's worked out before any buffer exists, since it
        // decides between the stack route and a heap buffer.
        size_t total = vr_seq_multiply_len(lhs.len, (size_t)n);
        if (lhs.type == &vr_type_str && total <= SMALL_RESULT_MAX) {
            // Put together on the C stack: an interned result needs no heap
            // at all, any other gets its exact size.
            byte buf[SMALL_RESULT_MAX];
            vr_seq_multiply(lhs.data, 1, lhs.len, (size_t)n, buf);
            return new_str_or_qstr(buf, total);
        }
        vstr_t vstr;
        vstr_init_len(&vstr, total);
        vr_seq_multiply(lhs.data, 1, lhs.len, (size_t)n, vstr.buf);
        if (lhs.type == &vr_type_str) {
            return vr_obj_new_str_from_utf8_vstr(&vstr);
        }
        return vr_obj_new_str_type_from_vstr(lhs.type, &vstr);
    }

    // The other operand must be of the same kind: a str for str, anything
    // with a buffer for bytes.
    const byte *rdata;
    size_t rlen;
    const vr_obj_type_t *ltype = lhs.type;
    const vr_obj_type_t *rtype = str_type_of(rhs_in);
    // Operands of different kinds give VR_OBJ_NULL, as an operator not handled here does.
    // Membership raises TypeError instead, so 1 in 'abc' reports the bad operand.
    if (ltype == &vr_type_str) {
        if (rtype != &vr_type_str) {
            if (op == VR_BINARY_OP_CONTAINS) {
                vr_raise_bad_implicit_conversion(rhs_in);
            }
            return VR_OBJ_NULL;
        }
        rdata = vr_obj_str_data_len(rhs_in, &rlen);
    } else {
        if (rtype == &vr_type_str) {
            if (op == VR_BINARY_OP_CONTAINS) {
                vr_raise_bad_implicit_conversion(rhs_in);
            }
            return VR_OBJ_NULL;
        }
        // An int on the left of 'in' is looked up as a byte value, so this test has to come before
        // the right operand is asked for a buffer, which an int lacks.
        if (op == VR_BINARY_OP_CONTAINS && vr_obj_is_int(rhs_in)) {
            // b'abc' contains 98
            vr_int_t v = vr_obj_get_int(rhs_in);
            if (v < 0 || v > 255) {
                vr_raise_ValueError(VR_ERROR_TEXT("byte must be in range(0, 256)"));
            }
            return VR_OBJ_NEW_BOOL(memchr(lhs.data, v, lhs.len) != nullptr);
        }
        vr_buffer_info_t bi;
        if (!vr_get_buffer(rhs_in, &bi, VR_BUFFER_READ)) {
            return VR_OBJ_NULL;
        }
        rdata = (const byte *)bi.buf;
        rlen = bi.len;
    }
    switch (op) {
        case VR_BINARY_OP_ADD:
        case VR_BINARY_OP_INPLACE_ADD: {
            // Adding nothing returns the other operand unchanged. That suits str and bytes, which
            // are immutable; a bytearray is excluded by the type test and gets a new object. rtype
            // == ltype makes sure the result has the type of the left operand.
            if (lhs.len == 0 && rtype == ltype && vr_obj_is_str_or_bytes(rhs_in)) {
                return rhs_in;
            }
            if (rlen == 0 && vr_obj_is_str_or_bytes(lhs_in)) {
                return lhs_in;
            }
            vstr_t vstr;
            size_t total;
            if (__builtin_add_overflow(lhs.len, rlen, &total)) {
                vr_raise_OverflowError_varg(VR_ERROR_TEXT("string too long"));
            }
            // Short sums are joined on the stack and looked up as an interned word first, so a hit
            // costs no heap memory. The buffer holds exactly SMALL_RESULT_MAX bytes, which the
            // condition guarantees is enough.
            if (ltype == &vr_type_str && total <= SMALL_RESULT_MAX) {
                byte buf[SMALL_RESULT_MAX];
                memcpy(buf, lhs.data, lhs.len);
                memcpy(buf + lhs.len, rdata, rlen);
                return new_str_or_qstr(buf, total);
            }
            vstr_init(&vstr, total + 1);
            vstr_add_strn(&vstr, (const char *)lhs.data, lhs.len);
            vstr_add_strn(&vstr, (const char *)rdata, rlen);
            if (ltype == &vr_type_str) {
                return vr_obj_new_str_from_utf8_vstr(&vstr);
            }
            return vr_obj_new_str_type_from_vstr(ltype, &vstr);
        }
        case VR_BINARY_OP_CONTAINS:
            return VR_OBJ_NEW_BOOL(find_subbytes(lhs.data, lhs.len, rdata, rlen, 1) != nullptr);
        case VR_BINARY_OP_EQUAL:
            // Operands that are both str or both bytes go through vr_obj_str_equal, which can use
            // known hashes. Other combinations, such as bytes with a bytearray, are compared by
            // length and contents.
            if (ltype == &vr_type_str || rtype == ltype) {
                if (vr_obj_is_str_or_bytes(lhs_in) && vr_obj_is_str_or_bytes(rhs_in)) {
                    return VR_OBJ_NEW_BOOL(vr_obj_str_equal(lhs_in, rhs_in));
                }
            }
            return VR_OBJ_NEW_BOOL(lhs.len == rlen && memcmp(lhs.data, rdata, rlen) == 0);
        case VR_BINARY_OP_NOT_EQUAL:
            return VR_OBJ_NEW_BOOL(!(lhs.len == rlen && memcmp(lhs.data, rdata, rlen) == 0));
        case VR_BINARY_OP_LESS:
        case VR_BINARY_OP_LESS_EQUAL:
        case VR_BINARY_OP_MORE:
        case VR_BINARY_OP_MORE_EQUAL:
            return VR_OBJ_NEW_BOOL(vr_seq_cmp_bytes(op, lhs.data, lhs.len, rdata, rlen));
        default:
            return VR_OBJ_NULL;
    }
}

// Concatenation, repetition and % formatting read the operands' data while
// allocating the result; a C caller may hold an operand nowhere else.
vr_obj_t vr_obj_str_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_t r = str_binary_op(op, lhs_in, rhs_in);
    // These calls stand after the operation on purpose: they hold both operands reachable until
    // the result is complete.
    vr_obj_keep_alive(lhs_in);
    vr_obj_keep_alive(rhs_in);
    return r;
}

// Gives read access to the object's own bytes and returns 0, or refuses a request to write with 1.
// The cast drops const just to fit the buffer struct; whoever receives it must not write, since
// the data may be interned or shared between a str and a bytes object.
int vr_obj_str_get_buffer(vr_obj_t self_in, vr_buffer_info_t *bufinfo, unsigned flags) {
    if (flags & VR_BUFFER_WRITE) {
        return 1;  // immutable
    }
    GET_STR_DATA_LEN(self_in, data, len);
    bufinfo->buf = (void *)data;
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

vr_obj_t vr_obj_str_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        vr_arg_error_unimpl_kw();
    }
    vr_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return VR_OBJ_NEW_QSTR(VR_QSTR_);
    }
    if (n_args == 1) {
        // A str is immutable, so str(s) can return its argument instead of a copy.
        if (vr_obj_is_str(args[0])) {
            return args[0];
        }
        if (VR_OBJ_IS_SMALL_INT(args[0])) {
            // str(i): the digits go straight from the C stack into the result.
            char buf[VR_SMALL_INT_DIGITS_MAX + 1];
            char *end = buf + sizeof(buf);
            vr_int_t v = VR_OBJ_SMALL_INT_VALUE(args[0]);
            char *p = vr_uint_digits(end, v < 0 ? 0u - (vr_uint_t)v : (vr_uint_t)v, 10, 'a', 0);
            if (v < 0) {
                *--p = '-';
            }
            return new_str_or_qstr((const byte *)p, (size_t)(end - p));
        }
        vstr_t vstr;
        vstr_init(&vstr, 16);
        add_obj_text(&vstr, args[0], PRINT_STR);
        // An object's printing may put out arbitrary bytes, so the text is checked here and
        // invalid UTF-8 raises UnicodeError.
        return vr_obj_new_str_from_vstr(&vstr);
    }
    // str(b, encoding[, errors]): the bytes decoded as UTF-8.
    vr_obj_t arg = args[0];
    if (vr_obj_is_type(arg, &vr_type_bytes)) {
        vr_obj_t a[1] = {arg};
        return vr_obj_bytes_decode(1, a);
    }
    vr_buffer_info_t bi;
    if (!vr_get_buffer(arg, &bi, VR_BUFFER_READ)) {
        vr_raise_TypeError(VR_ERROR_TEXT("decoding str is not supported"));
    }
    if (!utf8_check((const byte *)bi.buf, bi.len)) {
        raise_unicode_error();
    }
    return vr_obj_new_str((const char *)bi.buf, bi.len);
}

// Tries the meanings of the argument in a fixed order: text with an encoding, an existing bytes
// object, a count of zero bytes, the object's own __bytes__, a buffer, and last an iterable. An
// int has to be handled before the later steps, which is why bytes(5) gives five zero bytes.
vr_obj_t vr_obj_bytes_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        vr_arg_error_unimpl_kw();
    }
    vr_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return vr_const_empty_bytes;
    }
    vr_obj_t arg = args[0];
    if (vr_obj_is_str(arg)) {
        // Text needs a second argument to show that encoding is wanted. Its value isn't read:
        // str_encode produces UTF-8 whatever it says.
        if (n_args < 2) {
            vr_raise_TypeError(VR_ERROR_TEXT("string argument without an encoding"));
        }
        vr_obj_t a[1] = {arg};
        return str_encode(1, a);
    }
    if (n_args > 1) {
        vr_raise_TypeError(VR_ERROR_TEXT("encoding without a string argument"));
    }
    if (vr_obj_is_type(arg, &vr_type_bytes)) {
        return arg;
    }
    vr_int_t n;
    if (vr_obj_is_int(arg) || vr_obj_is_bool(arg)) {
        n = vr_obj_get_int(arg);
        if (n < 0) {
            vr_raise_ValueError(VR_ERROR_TEXT("negative count"));
        }
        return vr_obj_new_bytes_of_zeros((size_t)n);
    }
    // An object's own conversion comes first.
    vr_obj_t dest[2];
    vr_load_method_maybe(arg, VR_QSTR___bytes__, dest);
    if (dest[0] != VR_OBJ_NULL) {
        return vr_call_method_n_kw(0, 0, dest);
    }
    vr_buffer_info_t bi;
    if (vr_get_buffer(arg, &bi, VR_BUFFER_READ)) {
        return vr_obj_new_bytes((const byte *)bi.buf, bi.len);
    }
    // Any iterable of integers 0..255.
    vstr_t vstr;
    vstr_init(&vstr, 16);
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iterable = vr_getiter(arg, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iterable)) != VR_OBJ_STOP_ITERATION) {
        vr_int_t v = vr_obj_get_int(item);
        // A value outside one byte raises ValueError instead of being cut to its low bits. The
        // bytes gathered so far are released first.
        if (v < 0 || v > 255) {
            vstr_clear(&vstr);
            vr_raise_ValueError(VR_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (byte)v);
    }
    return vr_obj_new_bytes_from_vstr(&vstr);
}

// ---------------------------------------------------------------------------
// Method tables.

VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_find_obj, 2, 4, vr_obj_str_find);
// The two numbers are the fewest and most arguments, with the receiver included. 2 to 4 stands for
// self and the substring plus optional start and end, which is why the functions can read args[1]
// without a check.
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_rfind_obj, 2, 4, vr_obj_str_rfind);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_index_obj, 2, 4, vr_obj_str_index);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_rindex_obj, 2, 4, vr_obj_str_rindex);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_count_obj, 2, 4, vr_obj_str_count);
// Keyword functions state a minimum only; 1 is the receiver. The remaining arguments are parsed by
// str_split_impl.
VR_DEFINE_CONST_FUN_OBJ_KW(vr_str_split_obj, 1, str_split_kw);
VR_DEFINE_CONST_FUN_OBJ_KW(vr_str_rsplit_obj, 1, str_rsplit_kw);
VR_DEFINE_CONST_FUN_OBJ_KW(vr_str_splitlines_obj, 1, vr_obj_str_splitlines);
VR_DEFINE_CONST_FUN_OBJ_2(vr_str_join_obj, vr_obj_str_join);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_strip_obj, 1, 2, vr_obj_str_strip);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_lstrip_obj, 1, 2, vr_obj_str_lstrip);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_rstrip_obj, 1, 2, vr_obj_str_rstrip);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_startswith_obj, 2, 4, vr_obj_str_startswith);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_endswith_obj, 2, 4, vr_obj_str_endswith);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_replace_obj, 3, 4, vr_obj_str_replace);
VR_DEFINE_CONST_FUN_OBJ_2(vr_str_partition_obj, vr_obj_str_partition);
VR_DEFINE_CONST_FUN_OBJ_2(vr_str_rpartition_obj, vr_obj_str_rpartition);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_center_obj, 2, 3, str_center_m);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_ljust_obj, 2, 3, str_ljust_m);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_str_rjust_obj, 2, 3, str_rjust_m);
VR_DEFINE_CONST_FUN_OBJ_1(vr_str_lower_obj, vr_obj_str_lower);
VR_DEFINE_CONST_FUN_OBJ_1(vr_str_upper_obj, vr_obj_str_upper);
VR_DEFINE_CONST_FUN_OBJ_1(vr_str_isspace_obj, vr_obj_str_isspace);
VR_DEFINE_CONST_FUN_OBJ_1(vr_str_isalpha_obj, vr_obj_str_isalpha);
VR_DEFINE_CONST_FUN_OBJ_1(vr_str_isdigit_obj, vr_obj_str_isdigit);
VR_DEFINE_CONST_FUN_OBJ_1(vr_str_isupper_obj, vr_obj_str_isupper);
VR_DEFINE_CONST_FUN_OBJ_1(vr_str_islower_obj, vr_obj_str_islower);
VR_DEFINE_CONST_FUN_OBJ_KW(vr_str_format_obj, 1, vr_obj_str_format_method);
static VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_bytes_decode_obj, 1, 3, vr_obj_bytes_decode);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vr_bytes_hex_obj, 1, 2, vr_obj_bytes_hex);
// The two parameters are the class and the hex text. Through the classmethod object below, the
// class arrives as type_in, and vr_obj_bytes_fromhex uses it to choose between bytes and
// bytearray.
const vr_obj_fun_builtin_fixed_t vr_bytes_fromhex_fun_obj = {{&vr_type_fun_builtin_2}, {._2 = vr_obj_bytes_fromhex}};
static const vr_obj_static_class_method_t bytes_fromhex_obj = {{&vr_type_classmethod}, VR_ROM_PTR(&vr_bytes_fromhex_fun_obj)};

// Methods that suit str and bytes alike, listed once for both tables. An entry belongs here if its
// function reads the receiver through self_text and returns results of the receiver's kind.
// encode, decode, hex and fromhex fit one of the types and are listed separately.
#define STR_COMMON_METHODS \
    {VR_ROM_QSTR(VR_QSTR_count), VR_ROM_PTR(&vr_str_count_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_endswith), VR_ROM_PTR(&vr_str_endswith_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_find), VR_ROM_PTR(&vr_str_find_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_format), VR_ROM_PTR(&vr_str_format_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_index), VR_ROM_PTR(&vr_str_index_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_isalpha), VR_ROM_PTR(&vr_str_isalpha_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_isdigit), VR_ROM_PTR(&vr_str_isdigit_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_islower), VR_ROM_PTR(&vr_str_islower_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_isspace), VR_ROM_PTR(&vr_str_isspace_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_isupper), VR_ROM_PTR(&vr_str_isupper_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_join), VR_ROM_PTR(&vr_str_join_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_lower), VR_ROM_PTR(&vr_str_lower_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_lstrip), VR_ROM_PTR(&vr_str_lstrip_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_partition), VR_ROM_PTR(&vr_str_partition_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_replace), VR_ROM_PTR(&vr_str_replace_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_rfind), VR_ROM_PTR(&vr_str_rfind_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_rindex), VR_ROM_PTR(&vr_str_rindex_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_rpartition), VR_ROM_PTR(&vr_str_rpartition_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_rsplit), VR_ROM_PTR(&vr_str_rsplit_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_rstrip), VR_ROM_PTR(&vr_str_rstrip_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_split), VR_ROM_PTR(&vr_str_split_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_splitlines), VR_ROM_PTR(&vr_str_splitlines_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_startswith), VR_ROM_PTR(&vr_str_startswith_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_strip), VR_ROM_PTR(&vr_str_strip_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_upper), VR_ROM_PTR(&vr_str_upper_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_center), VR_ROM_PTR(&vr_str_center_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_ljust), VR_ROM_PTR(&vr_str_ljust_obj)}, \
    {VR_ROM_QSTR(VR_QSTR_rjust), VR_ROM_PTR(&vr_str_rjust_obj)}

static const vr_rom_map_elem_t str_locals_dict_table[] = {
    STR_COMMON_METHODS,
    {VR_ROM_QSTR(VR_QSTR_encode), VR_ROM_PTR(&str_encode_obj)},
};
static VR_DEFINE_CONST_DICT(str_locals_dict, str_locals_dict_table);

static const vr_rom_map_elem_t bytes_locals_dict_table[] = {
    STR_COMMON_METHODS,
    {VR_ROM_QSTR(VR_QSTR_decode), VR_ROM_PTR(&vr_bytes_decode_obj)},
    {VR_ROM_QSTR(VR_QSTR_hex), VR_ROM_PTR(&vr_bytes_hex_obj)},
    {VR_ROM_QSTR(VR_QSTR_fromhex), VR_ROM_PTR(&bytes_fromhex_obj)},
};
static VR_DEFINE_CONST_DICT(bytes_locals_dict, bytes_locals_dict_table);

// Shares printing, operators, indexing and the buffer slot with bytes; those functions tell the
// two types apart at run time. The constructor, the iterator and the method table are its own, and
// so is the JSON flag, which matches the JSON branch for str in str_print.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_str, VR_QSTR_str, VR_TYPE_FLAG_PRINTS_JSON,
    make_new, vr_obj_str_make_new,
    print, str_print,
    unary_op, vr_obj_str_unary_op,
    binary_op, vr_obj_str_binary_op,
    subscr, vr_obj_str_subscr,
    iter, vr_obj_str_getiter,
    buffer, vr_obj_str_get_buffer,
    locals_dict, &str_locals_dict);

// Iteration has its own function here, separate from the one for str, and the method table
// replaces encode with decode, hex and fromhex.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_bytes, VR_QSTR_bytes, VR_TYPE_FLAG_NONE,
    make_new, vr_obj_bytes_make_new,
    print, str_print,
    unary_op, vr_obj_str_unary_op,
    binary_op, vr_obj_str_binary_op,
    subscr, vr_obj_str_subscr,
    iter, vr_obj_bytes_getiter,
    buffer, vr_obj_str_get_buffer,
    locals_dict, &bytes_locals_dict);
