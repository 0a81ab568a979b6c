// array.array, bytearray and memoryview: typed elements in raw storage.
//
// Storage is never freed or shrunk in place while the object lives: growing
// either extends the block where it lies or moves the content to a new block
// and leaves the old one to the collector. A memoryview points at the start of
// the storage it was made from, so it keeps that block alive and never reads
// freed memory, whatever happens to the array afterwards.
#include "py/objarray.h"

#include "py/gc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Implements three script types with one struct layout and one set of slot functions. Scripts
// enter through the make_new functions or the slots; elem_get and elem_set turn raw bytes into
// objects and back, while slices, joins and repeats copy whole runs of bytes. The field free has
// two meanings, so shared code must ask is_memoryview before using it: in an array or bytearray it
// counts spare elements behind len, in a memoryview it is the start offset in elements. A view's
// typecode also carries a writable flag, which elem_code strips.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "elements are stored in the board's native (little-endian) layout");

// ---------------------------------------------------------------------------
// Elements.

size_t vr_array_typecode_size(unsigned typecode) {
    // A size of 0 marks an unknown code. Callers test for it before they divide by the size, so a
    // new typecode must be added here as well as in elem_get.
    switch (typecode) {
        case VR_ARRAY_TYPECODE_BYTEARRAY:
        case 'b':
        case 'B':
            return 1;
        case 'h':
        case 'H':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

// Relies on the letter case of the codes: lower case is signed, upper case unsigned. The bytearray
// code is no letter of this scheme and is excluded by name. 'f' and 'd' would count as signed too,
// but elem_set handles them before it asks.
static bool typecode_is_signed(unsigned typecode) {
    return typecode != VR_ARRAY_TYPECODE_BYTEARRAY && typecode >= 'a';
}

// Does no bounds check; the caller supplies an index inside the storage, with a view's offset
// already added. Values are read with memcpy because a plain pointer cast would need aligned
// storage, which a view on arbitrary memory need not have.
static vr_obj_t elem_get(unsigned typecode, const void *items, size_t index) {
    const byte *p = (const byte *)items + index * vr_array_typecode_size(typecode);
    switch (typecode) {
        case 'b': {
            int8_t v;
            memcpy(&v, p, 1);
            // Elements of one or two bytes are packed directly as small ints. The wider cases
            // below go through the vr_obj_new_int family, which takes values that need more room.
            return VR_OBJ_NEW_SMALL_INT(v);
        }
        case 'h': {
            int16_t v;
            memcpy(&v, p, 2);
            return VR_OBJ_NEW_SMALL_INT(v);
        }
        case 'H': {
            uint16_t v;
            memcpy(&v, p, 2);
            return VR_OBJ_NEW_SMALL_INT(v);
        }
        case 'i':
        case 'l': {
            int32_t v;
            memcpy(&v, p, 4);
            return vr_obj_new_int(v);
        }
        case 'I':
        case 'L': {
            uint32_t v;
            memcpy(&v, p, 4);
            return vr_obj_new_int_from_uint(v);
        }
        case 'q': {
            int64_t v;
            memcpy(&v, p, 8);
            return vr_obj_new_int_from_ll(v);
        }
        case 'Q': {
            uint64_t v;
            memcpy(&v, p, 8);
            return vr_obj_new_int_from_ull(v);
        }
        case 'f': {
            float v;
            memcpy(&v, p, 4);
            return vr_obj_new_float(v);
        }
        case 'd': {
            double v;
            memcpy(&v, p, 8);
            return vr_obj_new_float((vr_float_t)v);
        }
        default:  // 'B' and bytearray
            return VR_OBJ_NEW_SMALL_INT(*p);
    }
}

// Integers are range-checked for the element size: a value that does not fit
// is refused rather than stored truncated.
static void elem_set(unsigned typecode, void *items, size_t index, vr_obj_t val) {
    // The index is not checked against len: append deliberately writes to the slot just behind the
    // used run. Each refusal raises before p is written, so the old element survives a bad value.
    size_t size = vr_array_typecode_size(typecode);
    byte *p = (byte *)items + index * size;
    // Floats take any value vr_obj_get_float accepts and have no range check.
    if (typecode == 'f' || typecode == 'd') {
        vr_float_t f = vr_obj_get_float(val);
        if (typecode == 'f') {
            memcpy(p, &f, 4);
        } else {
            double d = f;
            memcpy(p, &d, 8);
        }
        return;
    }
    bool is_signed = typecode_is_signed(typecode);
    if (vr_obj_is_type(val, &vr_type_int)) {
        byte buf[8];
        // The conversion goes into a local buffer first, so a value that fails half way never
        // reaches the array. Eight bytes are enough, as that is the largest element size.
        if (!vr_obj_int_to_bytes_impl(val, false, is_signed, size, buf)) {
            vr_raise_OverflowError_varg(VR_ERROR_TEXT("value does not fit in %d bytes"), (int)size);
        }
        memcpy(p, buf, size);
        return;
    }
    int64_t v = vr_obj_get_int(val);
    bool fits;
    // For four and eight byte elements only the sign is tested. This relies on values reaching
    // this point fitting in 32 bits, since integers of type vr_type_int were dealt with above.
    if (size >= 4) {
        fits = is_signed || v >= 0;
    } else if (is_signed) {
        // Two's complement range: size 1 gives -128 to 127, size 2 gives -32768 to 32767. Only
        // sizes below 4 get here, so the shift stays well inside 64 bits.
        fits = v >= -(INT64_C(1) << (8 * size - 1)) && v < (INT64_C(1) << (8 * size - 1));
    } else {
        // Size 1 accepts 0 to 255, size 2 accepts 0 to 65535.
        fits = v >= 0 && v < (INT64_C(1) << (8 * size));
    }
    if (!fits) {
        if (typecode == VR_ARRAY_TYPECODE_BYTEARRAY) {
            vr_raise_ValueError(VR_ERROR_TEXT("byte must be in range(0, 256)"));
        }
        vr_raise_OverflowError_varg(VR_ERROR_TEXT("value does not fit in %d bytes"), (int)size);
    }
    // Copies the low bytes of the 64-bit value, which come first only in little-endian layout. For
    // example -2 in an 'h' array is stored as FE FF, and in a 'q' array the sign extension fills
    // all eight bytes.
    memcpy(p, &v, size);
}

// Operand combinations the typed arrays refuse outright.
[[noreturn]] static void raise_not_implemented() {
    vr_raise_obj(vr_obj_new_exception(&vr_type_NotImplementedError));
}

// ---------------------------------------------------------------------------
// Objects and storage.

// Copies that accept an empty run from a buffer whose pointer may be null.
static void mem_copy(void *dest, const void *src, size_t n) {
    // memcpy with a null pointer is undefined even for zero bytes, so the length test must stay.
    if (n != 0) {
        memcpy(dest, src, n);
    }
}
// The variant for runs that may overlap, such as a slice tail shifted within its own storage.
static void mem_move(void *dest, const void *src, size_t n) {
    if (n != 0) {
        memmove(dest, src, n);
    }
}

// Compares the exact type, so it must be given the native object, not an instance of a derived
// class. Methods get that object from array_receiver.
static bool is_memoryview(const vr_obj_array_t *o) { return o->base.type == &vr_type_memoryview; }
// Drops the writable flag that a memoryview keeps in the same field. For a view, use this and not
// the raw typecode whenever a letter or an element size is needed.
static unsigned elem_code(const vr_obj_array_t *o) { return o->typecode & 0x7F; }
static size_t elem_size(const vr_obj_array_t *o) { return vr_array_typecode_size(elem_code(o)); }
// First element of the object's run (a view starts `free` elements in).
static byte *elem_start(const vr_obj_array_t *o) {
    // For an array free counts spares at the end, so adding it here would point past the content;
    // only a view gets the offset. A view of 'h' elements with free 3 starts 6 bytes into items.
    return (byte *)o->items + (is_memoryview(o) ? (size_t)o->free * elem_size(o) : 0);
}

static void *storage_alloc(size_t nbytes) {
    // A zero-length array still gets a block, so items is never null.
    return m_malloc_without_collect(nbytes != 0 ? nbytes : 1);
}

// Creates an array or bytearray of n elements whose content is not initialised: the caller must
// fill or clear all n before the object is handed out.
static vr_obj_array_t *array_new(unsigned typecode, size_t n) {
    if (typecode == 'x') {
        vr_raise_ValueError(VR_ERROR_TEXT("bad typecode"));
    }
    size_t size = vr_array_typecode_size(typecode);
    if (size == 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("bad typecode"));
    }
    // The byte count is worked out before the object is allocated, so a length that is refused
    // leaves nothing half built.
    size_t nbytes = vr_seq_multiply_len(size, n);
    vr_obj_array_t *o = vr_obj_malloc(vr_obj_array_t,
        typecode == VR_ARRAY_TYPECODE_BYTEARRAY ? &vr_type_bytearray : &vr_type_array);
    o->typecode = typecode;
    o->free = 0;
    o->len = n;
    o->items = nullptr;
    // The object exists before its storage does. With items null until this call returns, it never
    // holds a stray pointer if the allocation fails.
    o->items = storage_alloc(nbytes);
    return o;
}

// Makes room for `capacity` elements (capacity >= len); free is left to the caller.
static void array_set_capacity(vr_obj_array_t *o, size_t capacity) {
    // Only items changes here. Each caller sets free afterwards to match the new capacity,
    // otherwise later appends would miscount the room left.
    size_t size = elem_size(o);
    size_t nbytes = vr_seq_multiply_len(size, capacity);
    void *p = nullptr;
    if (gc_ptr_on_heap(o->items)) {
        // Asks only for growth in place; the last argument forbids a move. Storage outside the
        // collected heap, as a bytearray by reference may have, cannot be resized this way and
        // goes straight to the copying path.
        p = m_realloc_maybe(o->items, nbytes != 0 ? nbytes : 1, false);
    }
    if (p == nullptr) {
        // Moving: the old block stays readable for views until collected;
        // foreign memory (a bytearray by reference) is left alone.
        p = storage_alloc(nbytes);
        // Only the used run is carried over, so spare elements in a new block hold undefined bytes
        // until someone writes them.
        mem_copy(p, o->items, o->len * size);
    }
    o->items = p;
}

// Records that n elements were dropped from the end of the used run.
static void array_add_free(vr_obj_array_t *o, size_t n) {
    // free has a limited range, so the sum is tested before it is stored. Below the limit nothing
    // moves and the dropped elements simply become room for later appends.
    if ((size_t)o->free + n <= VR_ARRAY_FREE_MAX) {
        o->free += n;
        return;
    }
    // Too many spares to count: give the array storage of exactly its length.
    size_t size = elem_size(o);
    void *p = storage_alloc(o->len * size);
    mem_copy(p, o->items, o->len * size);
    o->items = p;
    o->free = 0;
}

// Copies the bytes, so the caller keeps ownership of its buffer. items may be null when n is 0.
vr_obj_t vr_obj_new_bytearray(size_t n, const void *items) {
    vr_obj_array_t *o = array_new(VR_ARRAY_TYPECODE_BYTEARRAY, n);
    if (n != 0) {
        mem_copy(o->items, items, n);
    }
    return VR_OBJ_FROM_PTR(o);
}

vr_obj_t vr_obj_new_bytearray_of_zeros(size_t n) {
    vr_obj_array_t *o = array_new(VR_ARRAY_TYPECODE_BYTEARRAY, n);
    memset(o->items, 0, n);
    return VR_OBJ_FROM_PTR(o);
}

// Wraps the caller's memory without copying: writes go through to it, and it must stay valid as
// long as the object uses it. With free at 0, the first append has to ask for new capacity, and
// array_set_capacity then copies memory that lies off the heap into a block of its own.
vr_obj_t vr_obj_new_bytearray_by_ref(size_t n, void *items) {
    vr_obj_array_t *o = vr_obj_malloc(vr_obj_array_t, &vr_type_bytearray);
    o->typecode = VR_ARRAY_TYPECODE_BYTEARRAY;
    o->free = 0;
    o->len = n;
    o->items = items;
    return VR_OBJ_FROM_PTR(o);
}

// offset counts elements, not bytes, and items is the start of the storage block, not of the
// visible part. typecode may include VR_MEMVIEW_WRITABLE; without it the view is read-only.
static vr_obj_memoryview_t *memoryview_new(unsigned typecode, size_t nitems, void *items, size_t offset, vr_obj_t obj) {
    // The offset shares the free field with the spare count of arrays, so the same limit holds and
    // a larger one is refused, not cut off.
    if (offset > VR_ARRAY_FREE_MAX) {
        vr_raise_OverflowError_varg(VR_ERROR_TEXT("memoryview offset too large"));
    }
    vr_obj_memoryview_t *o = vr_obj_malloc(vr_obj_memoryview_t, &vr_type_memoryview);
    o->array.typecode = typecode;
    o->array.free = offset;
    o->array.len = nitems;
    o->array.items = items;
    // Remembers the object the view was made from; slices and casts of the view pass it on.
    o->obj = obj;
    return o;
}

// For native callers with bare memory: no owning object is recorded, so the caller answers for the
// lifetime of items. The view is writable only if the caller puts the flag into typecode.
vr_obj_t vr_obj_new_memoryview(unsigned typecode, size_t nitems, void *items) {
    return VR_OBJ_FROM_PTR(memoryview_new(typecode, nitems, items, 0, VR_OBJ_NULL));
}

// The typed array behind a method's receiver: an array, bytearray or
// memoryview, or the native part of an instance of a class derived from one
// (class-level calls such as MyBytes.append(obj, x) pass the instance).
static vr_obj_array_t *array_receiver(vr_obj_t self_in, const vr_obj_type_t *type) {
    // The cast yields null for an unrelated object, which becomes a TypeError here; the callers
    // can then use the struct without further checks.
    vr_obj_t native = vr_obj_cast_to_native_base(self_in, VR_OBJ_FROM_PTR(type));
    if (native == VR_OBJ_NULL) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("self must be of type %q, not %s"), (qstr)type->name,
            vr_obj_get_type_str(self_in));
    }
    // An instance of a derived class may reach this point before its native part was constructed,
    // for instance when its own constructor has not called the base one.
    vr_obj_assert_native_inited(native);
    return VR_OBJ_CAST(vr_obj_array_t, native);
}

// Picks the type that append and extend check their receiver against. Anything that is not a
// bytearray is answered with the array type, so a memoryview or a foreign object fails in
// array_receiver with a message naming array.
static const vr_obj_type_t *growable_type(vr_obj_t self_in) {
    if (vr_obj_cast_to_native_base(self_in, VR_OBJ_FROM_PTR(&vr_type_bytearray)) != VR_OBJ_NULL) {
        return &vr_type_bytearray;
    }
    return &vr_type_array;
}

// ---------------------------------------------------------------------------
// Construction.

vr_obj_t vr_obj_array_append(vr_obj_t self_in, vr_obj_t arg) {
    vr_obj_array_t *self = array_receiver(self_in, growable_type(self_in));
    if (self->free == 0) {
        // Grow by 8 elements; the spare ones are zeroed.
        size_t size = elem_size(self);
        // Growing in steps spreads the cost: an empty array gets room for 8 at the first append,
        // and the next 7 only write their element.
        array_set_capacity(self, self->len + 8);
        memset((byte *)self->items + self->len * size, 0, 8 * size);
        self->free = 8;
    }
    // The element is stored before the counts change. If elem_set refuses the value, len is
    // unchanged and any new room stays as spares.
    elem_set(elem_code(self), self->items, self->len, arg);
    self->len += 1;
    self->free -= 1;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(array_append_obj, vr_obj_array_append);

// Buffers are copied as raw bytes in one go, while other iterables are appended item by item with
// the range check of elem_set.
vr_obj_t vr_obj_array_extend(vr_obj_t self_in, vr_obj_t arg) {
    vr_obj_array_t *self = array_receiver(self_in, growable_type(self_in));
    vr_obj_t native = VR_OBJ_FROM_PTR(self);
    vr_buffer_info_t bufinfo;
    if (!vr_get_buffer(arg, &bufinfo, VR_BUFFER_READ)) {
        vr_obj_iter_buf_t iter_buf;
        vr_obj_t iterable = vr_getiter(arg, &iter_buf);
        vr_obj_t item;
        // Items are added as they arrive, so those before a failing one stay in the array.
        while ((item = vr_iternext(iterable)) != VR_OBJ_STOP_ITERATION) {
            vr_obj_array_append(native, item);
        }
        return vr_const_none;
    }
    size_t size = elem_size(self);
    // The source's typecode is not consulted; its bytes are read as elements of this array.
    // Division rounds down: 5 bytes extend an 'h' array by 2 elements.
    size_t n = bufinfo.len / size;
    if (n > self->free) {
        size_t capacity;
        if (__builtin_add_overflow(self->len, n, &capacity)) {
            vr_raise_MemoryError();
        }
        // Grows to exactly the length needed, unlike append, so no spares remain afterwards.
        array_set_capacity(self, capacity);
        self->free = 0;
    } else {
        self->free -= n;
    }
    // Extending with itself reads the storage as it is after growing.
    const void *src = (arg == self_in || arg == native) ? self->items : bufinfo.buf;
    // The source may be a view that reaches into the spare room being written, hence the
    // overlapping copy. len is raised only after the bytes are in place.
    mem_move((byte *)self->items + self->len * size, src, n * size);
    self->len += n;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, vr_obj_array_extend);

// Fill a new array of `typecode` from an initializer.
static vr_obj_t array_construct(unsigned typecode, vr_obj_t initializer) {
    vr_buffer_info_t bufinfo;
    // Raw copying is limited to a bytearray target or an exact bytes or bytearray source. Other
    // buffers, such as an 'h' array given for an 'i' array, are iterated so that values, not
    // bytes, are converted.
    if ((typecode == VR_ARRAY_TYPECODE_BYTEARRAY || vr_obj_is_type(initializer, &vr_type_bytes)
            || vr_obj_is_type(initializer, &vr_type_bytearray))
        && vr_get_buffer(initializer, &bufinfo, VR_BUFFER_READ)) {
        size_t size = vr_array_typecode_size(typecode);
        // The zero test comes first because the modulo would otherwise divide by zero. With size
        // 4, 8 bytes make 2 elements and 6 bytes are refused.
        if (size == 0 || bufinfo.len % size != 0) {
            if (size == 0) {
                vr_raise_ValueError(VR_ERROR_TEXT("bad typecode"));
            }
            vr_raise_ValueError(VR_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        vr_obj_array_t *o = array_new(typecode, bufinfo.len / size);
        mem_copy(o->items, bufinfo.buf, bufinfo.len);
        return VR_OBJ_FROM_PTR(o);
    }

    // The length is only a hint to allocate once: null means the initializer has none, as with a
    // generator, and the loop below then appends everything.
    vr_obj_t len_in = vr_obj_len_maybe(initializer);
    vr_obj_array_t *o;
    if (len_in == VR_OBJ_NULL) {
        o = array_new(typecode, 0);
    } else {
        o = array_new(typecode, (size_t)VR_OBJ_SMALL_INT_VALUE(len_in));
        // The slots are cleared because array_new leaves them undefined and the initializer's
        // iterator runs before they are all filled.
        memset(o->items, 0, o->len * elem_size(o));
    }
    vr_obj_t self = VR_OBJ_FROM_PTR(o);
    size_t known = o->len;
    size_t i = 0;
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iterable = vr_getiter(initializer, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iterable)) != VR_OBJ_STOP_ITERATION) {
        // The hinted slots are written directly, since len already covers them; append would place
        // items behind them.
        if (i < known) {
            elem_set(typecode, o->items, i++, item);
        } else {
            // More items than the length said: append the rest.
            vr_obj_array_append(self, item);
        }
    }
    if (i < known && len_in != VR_OBJ_NULL) {
        // Fewer items than the length said.
        array_add_free(o, known - i);
        o->len = i;
    }
    return self;
}

// Validates the typecode argument before anything is allocated, then leaves the filling to
// array_construct.
static vr_obj_t array_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type_in;
    vr_arg_check_num(n_args, n_kw, 1, 2, false);
    size_t l;
    const char *tc = vr_obj_str_get_data(args[0], &l);
    if (l != 1) {
        vr_raise_TypeError(VR_ERROR_TEXT("array() argument 1 must be a unicode character"));
    }
    unsigned typecode = (byte)tc[0];
    // The bytearray code has a valid size of 1, so it must be refused by name, or a script could
    // build an array object carrying it.
    if (typecode == VR_ARRAY_TYPECODE_BYTEARRAY || vr_array_typecode_size(typecode) == 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("bad typecode"));
    }
    if (n_args == 1) {
        return VR_OBJ_FROM_PTR(array_new(typecode, 0));
    }
    return array_construct(typecode, args[1]);
}

// The first argument decides the meaning: a number is a count of zero bytes, a string gives its
// stored bytes, and anything else goes to array_construct. bytearray(3) has three zero bytes,
// bytearray([3]) one byte of value 3.
static vr_obj_t bytearray_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type_in;
    vr_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return VR_OBJ_FROM_PTR(array_new(VR_ARRAY_TYPECODE_BYTEARRAY, 0));
    }
    // Must precede the other cases, because an integer is neither a buffer nor iterable. A bool
    // counts as a number, so True gives one zero byte.
    if (vr_obj_is_int(args[0]) || vr_obj_is_bool(args[0])) {
        if (n_args > 1) {
            vr_raise_TypeError(VR_ERROR_TEXT("wrong number of arguments"));
        }
        vr_int_t n = vr_obj_get_int(args[0]);
        if (n < 0) {
            vr_raise_ValueError(VR_ERROR_TEXT("negative count"));
        }
        return vr_obj_new_bytearray_of_zeros((size_t)n);
    }
    if (vr_obj_is_str(args[0])) {
        if (n_args == 1) {
            vr_raise_TypeError(VR_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = vr_obj_str_get_data(args[0], &len);
        return vr_obj_new_bytearray(len, data);
    }
    return array_construct(VR_ARRAY_TYPECODE_BYTEARRAY, args[0]);
}

// Builds a view on any object that offers a readable buffer; the elements are shared, not copied.
static vr_obj_t memoryview_make_new(const vr_obj_type_t *type_in, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)type_in;
    vr_arg_check_num(n_args, n_kw, 1, 1, false);
    vr_obj_t obj = args[0];
    vr_buffer_info_t bufinfo;
    vr_get_buffer_raise(obj, &bufinfo, VR_BUFFER_READ);
    vr_buffer_info_t wbuf;
    // A second request that may fail quietly finds out whether the source allows writing; the
    // answer becomes the view's flag.
    bool writable = vr_get_buffer(obj, &wbuf, VR_BUFFER_WRITE);

    if (vr_obj_is_type(obj, &vr_type_memoryview)) {
        // A view of a view shares the storage and keeps its offset.
        vr_obj_memoryview_t *src = VR_OBJ_CAST(vr_obj_memoryview_t, obj);
        // src->obj is passed on instead of the view itself, so views of views do not form a chain.
        return VR_OBJ_FROM_PTR(memoryview_new(elem_code(&src->array) | (writable ? VR_MEMVIEW_WRITABLE : 0),
            src->array.len, src->array.items, src->array.free, src->obj));
    }
    unsigned typecode = (unsigned)bufinfo.typecode & 0x7F;
    // A source reporting a code without a known size is shown as plain bytes, which also keeps the
    // division below from meeting a zero.
    if (vr_array_typecode_size(typecode) == 0) {
        typecode = 'B';
    }
    void *items = bufinfo.buf;
    if (vr_obj_is_type(obj, &vr_type_array) || vr_obj_is_type(obj, &vr_type_bytearray)) {
        // Point at the storage block itself, which keeps it alive across
        // a later move of the array's content.
        items = VR_OBJ_CAST(vr_obj_array_t, obj)->items;
    }
    size_t n = bufinfo.len / vr_array_typecode_size(typecode);
    return VR_OBJ_FROM_PTR(memoryview_new(typecode | (writable ? VR_MEMVIEW_WRITABLE : 0), n, items, 0, obj));
}

// ---------------------------------------------------------------------------
// Slots.

static void array_print(const vr_print_t *print, vr_obj_t o_in, unsigned kind) {
    (void)kind;
    vr_obj_array_t *o = VR_OBJ_CAST(vr_obj_array_t, o_in);
    if (o->typecode == VR_ARRAY_TYPECODE_BYTEARRAY) {
        vr_print_str(print, "bytearray(b");
        vr_str_print_quoted(print, (const byte *)o->items, o->len, true);
        vr_print_str(print, ")");
        return;
    }
    vr_printf(print, "array('%c'", (int)o->typecode);
    if (o->len > 0) {
        vr_print_str(print, ", [");
        for (size_t i = 0; i < o->len; ++i) {
            if (i > 0) {
                vr_print_str(print, ", ");
            }
            // The element object exists only here: keep it in this frame (a
            // root) while it prints, since printing may allocate.
            volatile vr_obj_t item = elem_get(o->typecode, o->items, i);
            vr_obj_print_helper(print, item, PRINT_REPR);
        }
        vr_print_str(print, "]");
    }
    vr_print_str(print, ")");
}

static vr_obj_t array_unary_op(unsigned op, vr_obj_t o_in) {
    vr_obj_array_t *o = VR_OBJ_CAST(vr_obj_array_t, o_in);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(o->len != 0);
        case VR_UNARY_OP_LEN:
            return vr_obj_new_int_from_uint((vr_uint_t)o->len);
        default:
            return VR_OBJ_NULL;
    }
}

// Normalised comparison code: bytearray counts as 'B'; an upper-case
// (unsigned) letter is lowered and marks the comparison unsigned.
static unsigned cmp_code(unsigned typecode, bool *is_unsigned) {
    // 'B' becomes 'b' and 'H' becomes 'h', so a bytearray, a 'B' array and a 'b' array all yield
    // the same code. The flag is only ever set, never cleared, which lets two calls share it and
    // report whether either operand was unsigned.
    if (typecode == VR_ARRAY_TYPECODE_BYTEARRAY) {
        typecode = 'B';
    }
    if (typecode >= 'A' && typecode <= 'Z') {
        *is_unsigned = true;
        typecode += 'a' - 'A';
    }
    return typecode;
}

// Returns null when the count is no integer, which the operator slot hands on as unsupported.
// Otherwise the result is a new array with the typecode of lhs.
static vr_obj_t array_repeat(vr_obj_array_t *lhs, vr_obj_t count_in) {
    vr_int_t count;
    if (vr_obj_is_type(count_in, &vr_type_int)) {
        // A big repetition count can only overflow the size.
        vr_raise_OverflowError_varg(VR_ERROR_TEXT("repetition count too large"));
    }
    if (!vr_obj_get_int_maybe(count_in, &count)) {
        return VR_OBJ_NULL;
    }
    // Zero and negative counts give an empty array; without this a negative count would turn into
    // a huge unsigned one.
    size_t n = count <= 0 ? 0 : (size_t)count;
    size_t size = elem_size(lhs);
    size_t total = vr_seq_multiply_len(lhs->len, n);
    vr_seq_multiply_len(total, size);
    vr_obj_array_t *res = array_new(elem_code(lhs), total);
    if (total != 0) {
        vr_seq_multiply(elem_start(lhs), size, lhs->len, n, res->items);
    }
    return VR_OBJ_FROM_PTR(res);
}

// Shared by all three types, so each operator that would build or resize an array first turns
// memoryviews away. Null means the operator is not supported for these operands.
static vr_obj_t array_binary_op(unsigned op, vr_obj_t lhs_in, vr_obj_t rhs_in) {
    vr_obj_array_t *lhs = VR_OBJ_CAST(vr_obj_array_t, lhs_in);
    switch (op) {
        case VR_BINARY_OP_ADD: {
            vr_buffer_info_t rhs;
            if (is_memoryview(lhs) || !vr_get_buffer(rhs_in, &rhs, VR_BUFFER_READ)) {
                return VR_OBJ_NULL;
            }
            size_t size = elem_size(lhs);
            // As in extend, the right side is taken as raw bytes and a partial element at its end
            // is dropped. The result keeps the typecode of lhs.
            size_t n_rhs = rhs.len / size;
            size_t total;
            if (__builtin_add_overflow(lhs->len, n_rhs, &total)) {
                vr_raise_MemoryError();
            }
            vr_obj_array_t *res = array_new(elem_code(lhs), total);
            mem_copy(res->items, lhs->items, lhs->len * size);
            mem_copy((byte *)res->items + lhs->len * size, rhs.buf, n_rhs * size);
            return VR_OBJ_FROM_PTR(res);
        }
        case VR_BINARY_OP_INPLACE_ADD:
            if (is_memoryview(lhs)) {
                return VR_OBJ_NULL;
            }
            vr_obj_array_extend(lhs_in, rhs_in);
            // Returns the object it was given, so other references to the array see the change
            // too.
            return lhs_in;
        case VR_BINARY_OP_MULTIPLY:
        case VR_BINARY_OP_REVERSE_MULTIPLY:
            if (is_memoryview(lhs)) {
                return VR_OBJ_NULL;
            }
            return array_repeat(lhs, rhs_in);
        case VR_BINARY_OP_INPLACE_MULTIPLY: {
            if (is_memoryview(lhs)) {
                return VR_OBJ_NULL;
            }
            // The result is built completely before lhs is touched, so a failing repeat leaves lhs
            // as it was.
            vr_obj_t res_in = array_repeat(lhs, rhs_in);
            if (res_in == VR_OBJ_NULL) {
                return VR_OBJ_NULL;
            }
            // Take over the new storage (the old block stays for any views).
            vr_obj_array_t *res = VR_OBJ_CAST(vr_obj_array_t, res_in);
            lhs->items = res->items;
            lhs->len = res->len;
            // The new block holds exactly len elements, so the old count of spares no longer
            // applies.
            lhs->free = 0;
            return lhs_in;
        }
        case VR_BINARY_OP_CONTAINS: {
            vr_buffer_info_t rhs;
            if (vr_get_buffer(rhs_in, &rhs, VR_BUFFER_READ)) {
                if (lhs->typecode != VR_ARRAY_TYPECODE_BYTEARRAY) {
                    return vr_const_false;
                }
                const byte *hay = (const byte *)lhs->items;
                if (rhs.len == 0) {
                    return vr_const_true;
                }
                // The sum on the left avoids subtracting from an unsigned length, so a needle
                // longer than the bytearray gives no iterations. With 5 bytes and a needle of 3, i
                // runs from 0 to 2.
                for (size_t i = 0; i + rhs.len <= lhs->len; ++i) {
                    if (memcmp(hay + i, rhs.buf, rhs.len) == 0) {
                        return vr_const_true;
                    }
                }
                return vr_const_false;
            }
            if (vr_obj_is_int(rhs_in) || vr_obj_is_float(rhs_in) || vr_obj_is_bool(rhs_in)) {
                raise_not_implemented();
            }
            return vr_const_false;
        }
        case VR_BINARY_OP_EQUAL:
        case VR_BINARY_OP_LESS:
        case VR_BINARY_OP_LESS_EQUAL:
        case VR_BINARY_OP_MORE:
        case VR_BINARY_OP_MORE_EQUAL: {
            vr_buffer_info_t lhs_buf, rhs_buf;
            if (!vr_get_buffer(rhs_in, &rhs_buf, VR_BUFFER_READ)) {
                return vr_const_false;
            }
            vr_get_buffer_raise(lhs_in, &lhs_buf, VR_BUFFER_READ);
            bool is_unsigned = false;
            unsigned lc = cmp_code((unsigned)lhs_buf.typecode, &is_unsigned);
            unsigned rc = cmp_code((unsigned)rhs_buf.typecode, &is_unsigned);
            // Codes must match after folding, so 'i' against 'l' is refused although both have 4
            // bytes. Floats are refused because equal bytes are not equal values: 0.0 equals -0.0
            // but differs in its bits.
            if (lc != rc || lc == 'f' || lc == 'd' || (op != VR_BINARY_OP_EQUAL && !is_unsigned)) {
                raise_not_implemented();
            }
            return VR_OBJ_NEW_BOOL(vr_seq_cmp_bytes(op, (const byte *)lhs_buf.buf, lhs_buf.len,
                (const byte *)rhs_buf.buf, rhs_buf.len));
        }
        default:
            return VR_OBJ_NULL;
    }
}

// Slice assignment (value null: deletion) with step 1 only.
static void array_store_slice(vr_obj_array_t *o, const vr_bound_slice_t *slice, vr_obj_t value) {
    // Works in three stages: find the source bytes, divert views, which cannot change length, then
    // resize an array around the slice. Bounds come from the caller already clipped to the length.
    size_t size = elem_size(o);
    const byte *src;
    size_t src_len;
    if (value == VR_OBJ_NULL) {
        src = nullptr;
        src_len = 0;
    } else if (vr_obj_is_type(value, &vr_type_array) || vr_obj_is_type(value, &vr_type_bytearray)
        || vr_obj_is_type(value, &vr_type_memoryview)) {
        vr_obj_array_t *v = VR_OBJ_CAST(vr_obj_array_t, value);
        // Only the element size has to agree, and the bytes are copied without conversion: an 'h'
        // element of -1 arrives in an 'H' array as 65535.
        if (elem_size(v) != size) {
            vr_raise_ValueError(VR_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        src = elem_start(v);
        src_len = v->len;
    } else if (vr_obj_is_type(value, &vr_type_bytes)) {
        if (size != 1) {
            vr_raise_ValueError(VR_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        size_t l;
        src = (const byte *)vr_obj_str_get_data(value, &l);
        src_len = l;
    } else {
        raise_not_implemented();
    }

    size_t start = (size_t)slice->start;
    size_t stop = (size_t)slice->stop;
    // Number of elements replaced. The subtraction is unsigned and relies on stop not lying before
    // start.
    size_t cut = stop - start;

    if (is_memoryview(o)) {
        if (!(o->typecode & VR_MEMVIEW_WRITABLE)) {
            vr_raise_TypeError(VR_ERROR_TEXT("memoryview is read-only"));
        }
        // A deletion has a source length of 0, so on a view it is refused here too unless the
        // slice is empty.
        if (src_len != cut) {
            vr_raise_ValueError(VR_ERROR_TEXT("memoryview slice assignment must keep the length"));
        }
        if (cut != 0) {
            // Source and target may be overlapping parts of one block, as in m[1:] = m[:-1], and a
            // view gets no copy set aside, so the move must handle overlap.
            mem_move(elem_start(o) + start * size, src, cut * size);
        }
        return;
    }

    // A source sharing this storage (the array itself, or a view of it) is
    // copied aside first: the move below would overwrite what it reads.
    byte *tmp = nullptr;
    const byte *store_lo = (const byte *)o->items;
    // The spares are included because an older view can still cover elements the array has since
    // dropped.
    const byte *store_hi = store_lo + (o->len + o->free) * size;
    // The usual test for two half-open ranges: they overlap if each starts before the other ends.
    if (src_len != 0 && src < store_hi && src + src_len * size > store_lo) {
        tmp = (byte *)m_malloc_without_collect(src_len * size);
        mem_copy(tmp, src, src_len * size);
        src = tmp;
    }

    if (src_len > cut) {
        size_t grow = src_len - cut;
        if (grow > o->free) {
            size_t capacity;
            if (__builtin_add_overflow(o->len, grow, &capacity)) {
                vr_raise_MemoryError();
            }
            array_set_capacity(o, capacity);
            o->free = 0;
        } else {
            // Enough spares exist, so the block stays and part of them turns into used elements.
            o->free -= grow;
        }
        byte *items = (byte *)o->items;
        // The tail must move before the new elements are written, or they would overwrite it. With
        // 5 elements, replacing [1:2] by 3 gives grow 2: elements 2 to 4 move to 4 to 6, the
        // source fills 1 to 3, and len becomes 7.
        mem_move(items + (stop + grow) * size, items + stop * size, (o->len - stop) * size);
        mem_copy(items + start * size, src, src_len * size);
        o->len += grow;
    } else {
        size_t shrink = cut - src_len;
        byte *items = (byte *)o->items;
        if (src_len != 0) {
            // Here the source can go first, because it is no longer than the gap and so ends
            // before the tail at stop.
            mem_copy(items + start * size, src, src_len * size);
        }
        // With 6 elements, replacing [1:4] by 1 moves elements 4 and 5 down to 2 and 3; len drops
        // to 4 and two spares are added.
        mem_move(items + (start + src_len) * size, items + stop * size, (o->len - stop) * size);
        o->len -= shrink;
        // Runs after len was lowered, since array_add_free copies len elements when it has to
        // replace the block.
        array_add_free(o, shrink);
    }
    if (tmp != nullptr) {
        m_free(tmp);
    }
}

// One slot serves three operations, told apart by value: VR_OBJ_SENTINEL reads, VR_OBJ_NULL
// deletes, and any other object is stored.
static vr_obj_t array_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    vr_obj_array_t *o = VR_OBJ_CAST(vr_obj_array_t, self_in);
    if (vr_obj_is_type(index, &vr_type_slice)) {
        // The slice may be a temporary on the C stack: it is not kept.
        vr_bound_slice_t slice;
        if (!vr_seq_get_fast_slice_indexes((vr_uint_t)o->len, index, &slice)) {
            vr_raise_NotImplementedError(VR_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value != VR_OBJ_SENTINEL) {
            array_store_slice(o, &slice, value);
            return vr_const_none;
        }
        size_t n = (size_t)(slice.stop - slice.start);
        if (is_memoryview(o)) {
            vr_obj_memoryview_t *mv = VR_OBJ_CAST(vr_obj_memoryview_t, self_in);
            // Slicing a view copies nothing: the offsets add up, so taking [2:5] of a view with
            // offset 3 gives offset 5 and length 3. The raw typecode is passed so that the
            // writable flag carries over.
            return VR_OBJ_FROM_PTR(memoryview_new(o->typecode, n, o->items, (size_t)o->free + (size_t)slice.start, mv->obj));
        }
        vr_obj_array_t *res = array_new(o->typecode, n);
        mem_copy(res->items, (byte *)o->items + (size_t)slice.start * elem_size(o), n * elem_size(o));
        return VR_OBJ_FROM_PTR(res);
    }
    if (value == VR_OBJ_NULL) {
        return VR_OBJ_NULL;  // deleting one element is not supported
    }
    // The index is resolved against the visible length first; only then is a view's offset added.
    // The other way round, negative indexes and the range check would refer to the wrong elements.
    size_t i = vr_get_index(o->base.type, o->len, index, false);
    if (is_memoryview(o)) {
        i += o->free;
    }
    if (value == VR_OBJ_SENTINEL) {
        return elem_get(elem_code(o), o->items, i);
    }
    // Reading has already returned above, so this stops only stores. Null reports item assignment
    // as unsupported, while a slice store to a read-only view raises its own TypeError.
    if (is_memoryview(o) && !(o->typecode & VR_MEMVIEW_WRITABLE)) {
        return VR_OBJ_NULL;
    }
    elem_set(elem_code(o), o->items, i, value);
    return vr_const_none;
}

// Returns 0 on success and 1 to refuse a write request on a read-only view; memoryview_make_new
// relies on that refusal to pass read-only status on.
static int array_get_buffer(vr_obj_t o_in, vr_buffer_info_t *bufinfo, unsigned flags) {
    vr_obj_array_t *o = VR_OBJ_CAST(vr_obj_array_t, o_in);
    if (is_memoryview(o) && (flags & VR_BUFFER_WRITE) && !(o->typecode & VR_MEMVIEW_WRITABLE)) {
        return 1;
    }
    // Gives out a direct pointer to the storage. It is not updated when the array later moves to
    // another block, so it should not be kept across calls that may grow the array.
    bufinfo->buf = elem_start(o);
    bufinfo->len = o->len * elem_size(o);
    bufinfo->typecode = (int)elem_code(o);
    return 0;
}

// ---- iteration: the iterator lives in the caller's four-word buffer ----

struct vr_obj_array_it_t {
    vr_obj_base_t base;
    // The iterated object itself, not its items pointer, so that storage replaced during the loop
    // is found again.
    vr_obj_t array;
    // First element of a view within its storage; 0 for arrays, whose free field means something
    // else.
    uint32_t offset;
    // Position relative to offset, and the only field that changes between steps.
    uint32_t cur;
};
static_assert(sizeof(vr_obj_array_it_t) <= sizeof(vr_obj_iter_buf_t));

static vr_obj_t array_it_iternext(vr_obj_t self_in) {
    vr_obj_array_it_t *self = VR_OBJ_CAST(vr_obj_array_it_t, self_in);
    vr_obj_array_t *a = VR_OBJ_CAST(vr_obj_array_t, self->array);
    // len is read afresh at each step, so an array shortened in the loop body ends the loop early
    // and appended elements are still visited.
    if (self->cur >= a->len) {
        return VR_OBJ_STOP_ITERATION;
    }
    return elem_get(elem_code(a), a->items, (size_t)self->offset + self->cur++);
}

// This type's iter slot is the next function itself, whereas the three array types put
// array_getiter there; the flags tell the runtime which of the two signatures to call.
static VR_DEFINE_CONST_OBJ_TYPE(array_it_type, VR_QSTR_iterator, VR_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, array_it_iternext);

// Nothing is allocated, so the iterator is valid only as long as the caller's buffer. The
// assertion above fails the build if a new field makes the struct outgrow it.
static vr_obj_t array_getiter(vr_obj_t o_in, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_array_t *o = VR_OBJ_CAST(vr_obj_array_t, o_in);
    vr_obj_array_it_t *it = (vr_obj_array_it_t *)iter_buf;
    it->base.type = &array_it_type;
    it->array = o_in;
    it->offset = is_memoryview(o) ? o->free : 0;
    it->cur = 0;
    return VR_OBJ_FROM_PTR(it);
}

// ---- memoryview methods ----

static vr_obj_t memoryview_cast(vr_obj_t self_in, vr_obj_t typecode_in) {
    vr_obj_memoryview_t *self = (vr_obj_memoryview_t *)array_receiver(self_in, &vr_type_memoryview);
    size_t l;
    const char *tc = vr_obj_str_get_data(typecode_in, &l);
    // A string of any other length becomes code 0 and is meant to fail the size check below
    // together with unknown letters.
    unsigned typecode = l == 1 ? (byte)tc[0] : 0;
    size_t new_size = vr_array_typecode_size(typecode);
    if (new_size == 0 || typecode == VR_ARRAY_TYPECODE_BYTEARRAY) {
        vr_raise_ValueError(VR_ERROR_TEXT("bad typecode"));
    }
    size_t old_size = elem_size(&self->array);
    size_t nbytes = self->array.len * old_size;
    // The new elements must cover the view's bytes exactly: 8 bytes cast to 'I' give 2 elements, 6
    // bytes are refused.
    if (nbytes % new_size != 0) {
        vr_raise_TypeError(VR_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // The view's start must fall on a whole element of the new size, or the
    // new view would show other bytes than the old one.
    size_t offset_bytes = (size_t)self->array.free * old_size;
    // A 'B' view at offset 4 becomes an 'I' view at offset 1; at offset 2 the cast is refused,
    // because free can hold only whole elements.
    if (offset_bytes % new_size != 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    // The cast keeps the storage, the owner and the writable flag, so a read-only view cannot
    // become writable this way.
    return VR_OBJ_FROM_PTR(memoryview_new(typecode | (self->array.typecode & VR_MEMVIEW_WRITABLE),
        nbytes / new_size, self->array.items, offset_bytes / new_size, self->obj));
}
static VR_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// ---------------------------------------------------------------------------
// Types.

static const vr_rom_map_elem_t array_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_append), VR_ROM_PTR(&array_append_obj)},
    {VR_ROM_QSTR(VR_QSTR_extend), VR_ROM_PTR(&array_extend_obj)},
};
static VR_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

// Wrapped as a class method, so it is called on the type and not on an instance.
static const vr_obj_static_class_method_t bytearray_fromhex_obj = {
    {&vr_type_classmethod}, VR_ROM_PTR(&vr_bytes_fromhex_fun_obj),
};

// Apart from append and extend, the entries are function objects defined outside this table under
// bytes and str names, so a change to one of those also changes bytearray.
static const vr_rom_map_elem_t bytearray_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_append), VR_ROM_PTR(&array_append_obj)},
    {VR_ROM_QSTR(VR_QSTR_extend), VR_ROM_PTR(&array_extend_obj)},
    {VR_ROM_QSTR(VR_QSTR_hex), VR_ROM_PTR(&vr_bytes_hex_obj)},
    {VR_ROM_QSTR(VR_QSTR_fromhex), VR_ROM_PTR(&bytearray_fromhex_obj)},
    {VR_ROM_QSTR(VR_QSTR_decode), VR_ROM_PTR(&vr_bytes_decode_obj)},
    {VR_ROM_QSTR(VR_QSTR_find), VR_ROM_PTR(&vr_str_find_obj)},
    {VR_ROM_QSTR(VR_QSTR_rfind), VR_ROM_PTR(&vr_str_rfind_obj)},
    {VR_ROM_QSTR(VR_QSTR_index), VR_ROM_PTR(&vr_str_index_obj)},
    {VR_ROM_QSTR(VR_QSTR_rindex), VR_ROM_PTR(&vr_str_rindex_obj)},
    {VR_ROM_QSTR(VR_QSTR_join), VR_ROM_PTR(&vr_str_join_obj)},
    {VR_ROM_QSTR(VR_QSTR_split), VR_ROM_PTR(&vr_str_split_obj)},
    {VR_ROM_QSTR(VR_QSTR_splitlines), VR_ROM_PTR(&vr_str_splitlines_obj)},
    {VR_ROM_QSTR(VR_QSTR_rsplit), VR_ROM_PTR(&vr_str_rsplit_obj)},
    {VR_ROM_QSTR(VR_QSTR_startswith), VR_ROM_PTR(&vr_str_startswith_obj)},
    {VR_ROM_QSTR(VR_QSTR_endswith), VR_ROM_PTR(&vr_str_endswith_obj)},
    {VR_ROM_QSTR(VR_QSTR_strip), VR_ROM_PTR(&vr_str_strip_obj)},
    {VR_ROM_QSTR(VR_QSTR_lstrip), VR_ROM_PTR(&vr_str_lstrip_obj)},
    {VR_ROM_QSTR(VR_QSTR_rstrip), VR_ROM_PTR(&vr_str_rstrip_obj)},
    {VR_ROM_QSTR(VR_QSTR_format), VR_ROM_PTR(&vr_str_format_obj)},
    {VR_ROM_QSTR(VR_QSTR_replace), VR_ROM_PTR(&vr_str_replace_obj)},
    {VR_ROM_QSTR(VR_QSTR_count), VR_ROM_PTR(&vr_str_count_obj)},
    {VR_ROM_QSTR(VR_QSTR_partition), VR_ROM_PTR(&vr_str_partition_obj)},
    {VR_ROM_QSTR(VR_QSTR_rpartition), VR_ROM_PTR(&vr_str_rpartition_obj)},
    {VR_ROM_QSTR(VR_QSTR_center), VR_ROM_PTR(&vr_str_center_obj)},
    {VR_ROM_QSTR(VR_QSTR_ljust), VR_ROM_PTR(&vr_str_ljust_obj)},
    {VR_ROM_QSTR(VR_QSTR_rjust), VR_ROM_PTR(&vr_str_rjust_obj)},
    {VR_ROM_QSTR(VR_QSTR_lower), VR_ROM_PTR(&vr_str_lower_obj)},
    {VR_ROM_QSTR(VR_QSTR_upper), VR_ROM_PTR(&vr_str_upper_obj)},
    {VR_ROM_QSTR(VR_QSTR_isspace), VR_ROM_PTR(&vr_str_isspace_obj)},
    {VR_ROM_QSTR(VR_QSTR_isalpha), VR_ROM_PTR(&vr_str_isalpha_obj)},
    {VR_ROM_QSTR(VR_QSTR_isdigit), VR_ROM_PTR(&vr_str_isdigit_obj)},
    {VR_ROM_QSTR(VR_QSTR_isupper), VR_ROM_PTR(&vr_str_isupper_obj)},
    {VR_ROM_QSTR(VR_QSTR_islower), VR_ROM_PTR(&vr_str_islower_obj)},
};
static VR_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_dict_table);

// Has no append or extend: a view cannot grow, and its free field is an offset that those
// functions would take for spare room.
static const vr_rom_map_elem_t memoryview_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_cast), VR_ROM_PTR(&memoryview_cast_obj)},
    {VR_ROM_QSTR(VR_QSTR_hex), VR_ROM_PTR(&vr_bytes_hex_obj)},
};
static VR_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_array, VR_QSTR_array, VR_TYPE_FLAG_ITER_IS_GETITER,
    make_new, array_make_new, print, array_print, iter, array_getiter, unary_op, array_unary_op,
    binary_op, array_binary_op, subscr, array_subscr, buffer, array_get_buffer, locals_dict, &array_locals_dict);

VR_DEFINE_CONST_OBJ_TYPE(vr_type_bytearray, VR_QSTR_bytearray,
    VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | VR_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE | VR_TYPE_FLAG_ITER_IS_GETITER,
    make_new, bytearray_make_new, print, array_print, iter, array_getiter, unary_op, array_unary_op,
    binary_op, array_binary_op, subscr, array_subscr, buffer, array_get_buffer, locals_dict, &bytearray_locals_dict);

// Shares its slots with the two types above but has no print slot, because array_print expects a
// typecode without the flag and content starting at items.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_memoryview, VR_QSTR_memoryview,
    VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | VR_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE | VR_TYPE_FLAG_ITER_IS_GETITER,
    make_new, memoryview_make_new, iter, array_getiter, unary_op, array_unary_op,
    binary_op, array_binary_op, subscr, array_subscr, buffer, array_get_buffer, locals_dict, &memoryview_locals_dict);
