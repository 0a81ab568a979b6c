// collections.deque: a fixed-size ring buffer of maxlen + 1 slots (empty when
// the get and put indices meet).
#include "py/runtime.h"
#include "py/objlist.h"

// Keeps a bounded double-ended queue in a ring of slots that is allocated once and never grows.
// Items occupy the slots from i_get up to, but not including, i_put, wrapping at alloc; one slot
// stays unused so that a full ring differs from an empty one. Appending advances i_put and
// appending on the left moves i_get back, and when the two would meet, the item at the opposite
// end is dropped or IndexError is raised, depending on flags. Construction fills the ring through
// the same append path, and length, indexing and iteration all derive from the two indices.
struct vr_obj_deque_t {
    vr_obj_base_t base;
    size_t alloc;
    size_t i_get;
    size_t i_put;
    vr_obj_t *items;
    uint32_t flags;
};

// flags bit 0: a full deque refuses new items instead of dropping old ones.
constexpr uint32_t FLAG_CHECK_OVERFLOW = 1;

static vr_obj_t deque_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 2, 3, false);
    vr_int_t maxlen = vr_obj_get_int(args[1]);
    if (maxlen < 0) {
        vr_raise_obj(vr_obj_new_exception(&vr_type_ValueError));
    }
    vr_obj_deque_t *o = vr_obj_malloc(vr_obj_deque_t, type);
    // The extra slot separates full from empty: maxlen 3 gives 4 slots, and maxlen 0 gives a
    // single slot that can never count as filled.
    o->alloc = (size_t)maxlen + 1;
    o->i_get = o->i_put = 0;
    // Never a short allocation: the slot count times the word size is checked.
    size_t bytes = vr_seq_multiply_len(sizeof(vr_obj_t), o->alloc);
    o->items = (vr_obj_t *)m_malloc(bytes);
    memset(o->items, 0, bytes);
    // The flags have to be stored before the initial fill, because append consults them for every
    // item.
    if (n_args > 2) {
        o->flags = (uint32_t)vr_obj_get_int(args[2]);
    }
    // With the overflow bit clear, an iterable longer than maxlen leaves just its last items: five
    // values into maxlen 3 keep the final three. With the bit set, construction raises instead.
    vr_obj_deque_extend(VR_OBJ_FROM_PTR(o), args[0]);
    return VR_OBJ_FROM_PTR(o);
}

static size_t deque_len(const vr_obj_deque_t *self) {
    // When the contents wrap, i_put is below i_get and alloc is added first to keep the unsigned
    // result from going negative: i_put 1, i_get 3, alloc 4 gives 2.
    return self->i_put >= self->i_get ? self->i_put - self->i_get : self->i_put + self->alloc - self->i_get;
}

static vr_obj_t deque_unary_op(unsigned op, vr_obj_t self_in) {
    vr_obj_deque_t *self = VR_OBJ_CAST(vr_obj_deque_t, self_in);
    switch (op) {
        case VR_UNARY_OP_BOOL:
            return VR_OBJ_NEW_BOOL(self->i_get != self->i_put);
        case VR_UNARY_OP_LEN:
            return VR_OBJ_NEW_SMALL_INT((vr_int_t)deque_len(self));
        default:
            return VR_OBJ_NULL;
    }
}

vr_obj_t vr_obj_deque_append(vr_obj_t self_in, vr_obj_t arg) {
    vr_obj_deque_t *self = VR_OBJ_CAST(vr_obj_deque_t, self_in);
    size_t new_i_put = self->i_put + 1;
    if (new_i_put == self->alloc) {
        new_i_put = 0;
    }
    // Advancing i_put onto i_get would make a full ring look empty, so room is made first. With
    // alloc 4, i_get 0 and i_put 3, slot 0 is cleared, i_get becomes 1, the item goes into slot 3
    // and i_put wraps to 0; the length stays 3.
    if (new_i_put == self->i_get) {
        if (self->flags & FLAG_CHECK_OVERFLOW) {
            vr_raise_IndexError(VR_ERROR_TEXT("full"));
        }
        // Drop the oldest item.
        self->items[self->i_get] = VR_OBJ_NULL;
        if (++self->i_get == self->alloc) {
            self->i_get = 0;
        }
    }
    self->items[self->i_put] = arg;
    self->i_put = new_i_put;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, vr_obj_deque_append);

vr_obj_t vr_obj_deque_appendleft(vr_obj_t self_in, vr_obj_t arg) {
    vr_obj_deque_t *self = VR_OBJ_CAST(vr_obj_deque_t, self_in);
    size_t new_i_get = self->i_get == 0 ? self->alloc - 1 : self->i_get - 1;
    // The mirror image of append: the new front slot must not be the one i_put marks. With alloc
    // 4, i_get 0 and i_put 3, the new front would be 3, so i_put retreats to 2 and slot 2 is
    // cleared before slot 3 is written.
    if (new_i_get == self->i_put) {
        if (self->flags & FLAG_CHECK_OVERFLOW) {
            vr_raise_IndexError(VR_ERROR_TEXT("full"));
        }
        // Drop the newest item.
        self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
        self->items[self->i_put] = VR_OBJ_NULL;
    }
    // This comes after the overflow check, so a deque of maxlen 0 that refuses overflow still
    // raises.
    if (self->alloc == 1) {
        return vr_const_none;  // maxlen 0 holds nothing
    }
    self->items[new_i_get] = arg;
    self->i_get = new_i_get;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, vr_obj_deque_appendleft);

// Items are appended one at a time, so if the iterator or a full deque raises, those already added
// stay.
vr_obj_t vr_obj_deque_extend(vr_obj_t self_in, vr_obj_t arg_in) {
    vr_obj_iter_buf_t iter_buf;
    vr_obj_t iter = vr_getiter(arg_in, &iter_buf);
    vr_obj_t item;
    while ((item = vr_iternext(iter)) != VR_OBJ_STOP_ITERATION) {
        vr_obj_deque_append(self_in, item);
    }
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, vr_obj_deque_extend);

static vr_obj_t deque_popleft(vr_obj_t self_in) {
    vr_obj_deque_t *self = VR_OBJ_CAST(vr_obj_deque_t, self_in);
    if (self->i_get == self->i_put) {
        vr_raise_IndexError(VR_ERROR_TEXT("empty"));
    }
    vr_obj_t ret = self->items[self->i_get];
    // Clearing the slot drops the ring's reference, so a removed item is not kept alive by it.
    self->items[self->i_get] = VR_OBJ_NULL;
    if (++self->i_get == self->alloc) {
        self->i_get = 0;
    }
    return ret;
}
static VR_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static vr_obj_t deque_pop(vr_obj_t self_in) {
    vr_obj_deque_t *self = VR_OBJ_CAST(vr_obj_deque_t, self_in);
    if (self->i_get == self->i_put) {
        vr_raise_IndexError(VR_ERROR_TEXT("empty"));
    }
    // i_put names the next free slot, so it steps back before the read; from 0 it wraps to alloc -
    // 1.
    self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
    vr_obj_t ret = self->items[self->i_put];
    self->items[self->i_put] = VR_OBJ_NULL;
    return ret;
}
static VR_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

// One handler serves three requests, told apart by value: VR_OBJ_NULL deletes, VR_OBJ_SENTINEL
// loads, and anything else is stored.
static vr_obj_t deque_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    if (value == VR_OBJ_NULL) {
        return VR_OBJ_NULL;  // deleting items is unsupported
    }
    vr_obj_deque_t *self = VR_OBJ_CAST(vr_obj_deque_t, self_in);
    size_t offset = vr_get_index(self->base.type, deque_len(self), index, false);
    // Index 0 is the oldest item, wherever it sits in the ring. Both terms are below alloc, so a
    // single subtraction wraps the sum: i_get 3 plus offset 1 with alloc 4 lands in slot 0.
    size_t i = self->i_get + offset;
    if (i >= self->alloc) {
        i -= self->alloc;
    }
    if (value == VR_OBJ_SENTINEL) {
        return self->items[i];
    }
    self->items[i] = value;
    return vr_const_none;
}

// Built in the caller's iteration buffer; walks from the get index it started at.
struct vr_obj_deque_it_t {
    vr_obj_base_t base;
    vr_iternext_fun_t iternext;
    vr_obj_t deque;
    uint32_t cur;
};
// The iterator is written over the caller's buffer, so a field added to it must not make it
// outgrow that buffer.
static_assert(sizeof(vr_obj_deque_it_t) <= sizeof(vr_obj_iter_buf_t));

static vr_obj_t deque_it_iternext(vr_obj_t self_in) {
    vr_obj_deque_it_t *self = VR_OBJ_CAST(vr_obj_deque_it_t, self_in);
    vr_obj_deque_t *deque = VR_OBJ_CAST(vr_obj_deque_t, self->deque);
    // i_put is read afresh at each step, so the end follows changes made to the deque during the
    // loop, while cur moves independently of i_get.
    if (self->cur == deque->i_put) {
        return VR_OBJ_STOP_ITERATION;
    }
    vr_obj_t o_out = deque->items[self->cur];
    if (++self->cur == deque->alloc) {
        self->cur = 0;
    }
    return o_out;
}

static vr_obj_t deque_getiter(vr_obj_t o_in, vr_obj_iter_buf_t *iter_buf) {
    vr_obj_deque_it_t *o = (vr_obj_deque_it_t *)iter_buf;
    // The shared iterator type carries no deque-specific code; the function stored in iternext
    // supplies the step.
    o->base.type = &vr_type_polymorph_iter;
    o->iternext = deque_it_iternext;
    o->deque = o_in;
    o->cur = (uint32_t)VR_OBJ_CAST(vr_obj_deque_t, o_in)->i_get;
    return VR_OBJ_FROM_PTR(o);
}

static const vr_rom_map_elem_t deque_locals_dict_table[] = {
    {VR_ROM_QSTR(VR_QSTR_append), VR_ROM_PTR(&deque_append_obj)},
    {VR_ROM_QSTR(VR_QSTR_appendleft), VR_ROM_PTR(&deque_appendleft_obj)},
    {VR_ROM_QSTR(VR_QSTR_extend), VR_ROM_PTR(&deque_extend_obj)},
    {VR_ROM_QSTR(VR_QSTR_pop), VR_ROM_PTR(&deque_pop_obj)},
    {VR_ROM_QSTR(VR_QSTR_popleft), VR_ROM_PTR(&deque_popleft_obj)},
};
VR_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

// No binary_op is supplied, so the type adds no comparison or concatenation of its own.
VR_DEFINE_CONST_OBJ_TYPE(vr_type_deque, VR_QSTR_deque, VR_TYPE_FLAG_NONE,
    make_new, deque_make_new,
    unary_op, deque_unary_op,
    subscr, deque_subscr,
    iter, deque_getiter,
    locals_dict, &deque_locals_dict);
