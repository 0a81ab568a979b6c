// The firmware's entry on the RTOS main thread.
#include "rtos/zephyr_shim.h"
#include "supervisor/shared/run_loop.h"

int app_main(void) { return kestrel_main(); }
