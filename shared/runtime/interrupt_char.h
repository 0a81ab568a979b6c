// The console's keyboard-interrupt character, armed only while compiled code
// runs so that Ctrl-C typed at a prompt arrives as an ordinary byte.
#pragma once

extern volatile int vr_interrupt_char;  // -1: none
void vr_hal_set_interrupt_char(int c);
