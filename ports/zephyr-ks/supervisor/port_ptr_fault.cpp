// A pointer that does not fit the one-word value encoding: a memory-map fault
// of the build, caught by the checked conversions in debug and sanitizer builds.
#include "py/obj.h"

#include <cstdlib>

#include "rtos/zephyr_shim.h"

#if VIREO_CHECK_PTRS
void vr_obj_ptr_fault(const void *p) {
    printk("FATAL: pointer %p does not fit an object word\n", p);
    std::abort();
}
#endif
