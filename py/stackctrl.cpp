// The C-stack depth limit: recursion (calls, printing, comparisons, the
// compiler's walks) stops with RuntimeError before the stack runs out.
#include "py/runtime.h"

void vr_stack_ctrl_init(void) {
    volatile char here = 0;
    VR_STATE_THREAD(stack_top) = (char *)&here;
}

void vr_stack_set_top(void *top) {
    VR_STATE_THREAD(stack_top) = (char *)top;
}

// The limit already leaves the headroom the raise path needs (the supervisor
// passes the stack size minus that margin).
void vr_stack_set_limit(size_t limit) {
    VR_STATE_THREAD(stack_limit) = limit;
}

[[gnu::noinline]] size_t vr_stack_usage(void) {
    volatile char here = 0;
    char *top = VR_STATE_THREAD(stack_top);
    if (top == nullptr) {
        return 0;
    }
    return (size_t)(top - (char *)&here);
}

void vr_stack_check(void) {
    // A limit of 0 means that nobody has described the stack yet (unit tests
    // that run parts of the core on their own thread). Every call of a Python
    // function comes here: the depth is this frame's address, without a
    // second call to vr_stack_usage.
    size_t limit = VR_STATE_THREAD(stack_limit);
    char *top = VR_STATE_THREAD(stack_top);
    if (limit != 0 && top != nullptr && (size_t)(top - (char *)__builtin_frame_address(0)) >= limit) {
        vr_raise_recursion_depth();
    }
}
