// The supervisor's main program: start-up, then the run loop. Does not return.
#pragma once

int kestrel_main(void);
