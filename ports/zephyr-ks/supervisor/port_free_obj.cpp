// Freeing an object that may live on the Python heap or in port memory.
#include "supervisor/port.h"

#include "py/gc.h"

void kestrel_free_obj(vr_obj_t obj) {
    if (obj == vr_const_none || !VR_OBJ_IS_OBJ(obj) || obj == VR_OBJ_NULL) {
        return;
    }
    void *ptr = VR_OBJ_TO_PTR(obj);
    // gc_ptr_on_heap is false while no heap exists.
    if (gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}
