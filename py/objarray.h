// Typed arrays: array.array, bytearray and memoryview share one record.
#pragma once

#include "py/obj.h"

struct vr_obj_array_t {
    vr_obj_base_t base;
    // Element type letter (bits 0-6; 1 for bytearray); bit 7 marks a writable
    // memoryview.
    uint32_t typecode : 8;
    // array/bytearray: spare element slots after len; memoryview: offset in
    // elements into items.
    uint32_t free : 24;
    size_t len;   // elements
    void *items;  // raw element storage (not scanned by the collector)
};

// A memoryview also holds the object whose buffer it shows, so that the
// memory stays alive even when the buffer does not start a heap block.
struct vr_obj_memoryview_t {
    vr_obj_array_t array;
    vr_obj_t obj;  // the viewed object, or VR_OBJ_NULL for a view over raw memory
};

constexpr unsigned VR_ARRAY_TYPECODE_BYTEARRAY = 1;
constexpr unsigned VR_MEMVIEW_WRITABLE = 0x80;
constexpr size_t VR_ARRAY_FREE_MAX = 0xFFFFFF;

// Bytes per element of a type letter (or of the bytearray code 1); 0 when the
// letter is not an element type.
size_t vr_array_typecode_size(unsigned typecode);

// vr_obj_new_bytearray (copying) is declared in py/runtime.h.
vr_obj_t vr_obj_new_bytearray_of_zeros(size_t n);
// A bytearray over memory it does not own (module buffers): growing it moves
// the content to heap storage, the foreign memory is never freed or resized.
vr_obj_t vr_obj_new_bytearray_by_ref(size_t n, void *items);
// A view of nitems elements at items; read-only unless typecode has bit 7.
vr_obj_t vr_obj_new_memoryview(unsigned typecode, size_t nitems, void *items);

vr_obj_t vr_obj_array_append(vr_obj_t self_in, vr_obj_t arg);
vr_obj_t vr_obj_array_extend(vr_obj_t self_in, vr_obj_t arg);
