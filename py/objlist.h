// Lists and the in-place sort shared with sorted(). The record vr_obj_list_t is
// in py/obj.h; vr_obj_new_list, vr_obj_list_append and vr_obj_list_get are
// declared in py/runtime.h.
#pragma once

#include "py/obj.h"

void vr_obj_list_init(vr_obj_list_t *o, size_t n);
// Sets len only; the caller guarantees len <= alloc and fills the items.
void vr_obj_list_set_len(vr_obj_t self_in, size_t len);
void vr_obj_list_store(vr_obj_t self_in, vr_obj_t index, vr_obj_t value);
vr_obj_t vr_obj_list_pop(vr_obj_t self_in, vr_obj_t index);
vr_obj_t vr_obj_list_insert(vr_obj_t self_in, vr_obj_t index, vr_obj_t item);
vr_obj_t vr_obj_list_remove(vr_obj_t self_in, vr_obj_t value);
vr_obj_t vr_obj_list_clear(vr_obj_t self_in);
vr_obj_t vr_obj_list_extend(vr_obj_t self_in, vr_obj_t arg_in);
// The `sort` method: args[0] is the list, keywords key= and reverse=.
vr_obj_t vr_obj_list_sort(size_t n_args, const vr_obj_t *args, vr_map_t *kwargs);
// Sorts [head, tail] in place (both inclusive). binop_less_result is True for an
// ascending sort, False for a descending one; key_fn may be VR_OBJ_NULL.
void vr_quicksort(vr_obj_t *head, vr_obj_t *tail, vr_obj_t key_fn, vr_obj_t binop_less_result);

vr_obj_t vr_obj_list_getiter(vr_obj_t o_in, vr_obj_iter_buf_t *iter_buf);

// The native object of `type` behind o: o itself when its type is exactly
// `type`, the native sub-object of an instance of a user subclass, or
// VR_OBJ_NULL.
vr_obj_t vr_containers_native_base(vr_obj_t o, const vr_obj_type_t *type);

// Deques (py/objdeque.cpp): a ring buffer of maxlen + 1 slots.
vr_obj_t vr_obj_deque_append(vr_obj_t self_in, vr_obj_t arg);
vr_obj_t vr_obj_deque_appendleft(vr_obj_t self_in, vr_obj_t arg);
vr_obj_t vr_obj_deque_extend(vr_obj_t self_in, vr_obj_t arg_in);
