#include "shared/runtime/interrupt_char.h"

// Outside the interpreter state: a run's start clears that state, which must
// not leave NUL armed as the interrupt character.
volatile int vr_interrupt_char = -1;

void vr_hal_set_interrupt_char(int c) { vr_interrupt_char = c; }
