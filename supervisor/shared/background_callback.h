// Work queued from interrupt, timer or USB context and run on the main thread
// whenever it polls.
#pragma once

typedef void (*background_callback_fun)(void *data);
struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Queues cb (once; a queued record is left where it is). Any context.
void background_callback_add_core(background_callback_t *cb);
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_run_all(void);
// End of an interpreter run: records that lie on the Python heap, or whose data
// does, are dropped.
void background_callback_reset(void);
// The data of queued records are collector roots.
void background_callback_gc_collect(void);
