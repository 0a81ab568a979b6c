// The interpreter's main thread on its low stack.
#include "host/main_thread.h"

#include <cstdio>
#include <mutex>
#include <pthread.h>

#include "host/memory_map.h"
#include "rtos/host.h"

namespace {

std::mutex main_thread_busy;

struct start_t {
    int (*fn)(void *);
    void *arg;
    int result;
};

void *thread_entry(void *p) {
    start_t *s = static_cast<start_t *>(p);
    const host_board_memory_t *m = host_board_memory();
    // The C library keeps the thread's own records at the top of a stack it is
    // given; the stack proper starts below them, about here.
    char here;
    uintptr_t top = ((uintptr_t)&here + 64) & ~(uintptr_t)15;
    uintptr_t end = (uintptr_t)m->stack + m->stack_size;
    rtos_host_become_main_thread((uintptr_t)m->stack, (top < end ? top : end) - (uintptr_t)m->stack);
    s->result = s->fn(s->arg);
    return nullptr;
}

}  // namespace

int host_run_main_thread(int (*fn)(void *), void *arg) {
    const host_board_memory_t *m = host_board_memory();
    if (!m) {
        fprintf(stderr, "kestrel: board memory is not mapped\n");
        return -1;
    }
    std::lock_guard<std::mutex> lk(main_thread_busy);
    start_t s = {fn, arg, -1};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, m->stack_base, m->stack_base_size);
    pthread_t th;
    int rc = pthread_create(&th, &attr, thread_entry, &s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fprintf(stderr, "kestrel: cannot start the main thread\n");
        return -1;
    }
    pthread_join(th, nullptr);
    return s.result;
}
