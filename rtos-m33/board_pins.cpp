// The board definition's hooks for pins and buses: the emulated AN505 offers
// the firmware none (its FPGA I/O is not the RP2350's GPIO, and no bus parts
// are attached), so there is nothing to put back at the end of a run.
#include "common-hal/microcontroller/Pin.h"
#include "shared-bindings/board/__init__.h"

void reset_board_buses(void) {}

void reset_all_pins(void) {}
