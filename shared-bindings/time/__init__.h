// The time module's state that lives on the Python heap: forgotten at the end
// of every interpreter run.
#pragma once

void time_module_reset(void);
