// The interpreter state record. It is zero-initialised static data: a fresh run
// clears it again field by field in its start-up (qstr_init, gc_init, ...).
#include "py/vrstate.h"

vr_state_ctx_t vr_state_ctx;
