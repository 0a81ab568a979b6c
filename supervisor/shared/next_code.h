// What survives interpreter runs for the supervisor module: the request for
// the next main file and the text of the previous run's traceback.
#pragma once

#include <cstdint>

enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 1,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 2,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 4,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 8,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 16,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 32,
};

// In port memory; the two strings follow the record in the same block.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *filename;
    const char *working_directory;  // null: none
};
extern supervisor_next_code_info_t *next_code_configuration;

// Replaces any earlier request. False when port memory is short.
bool supervisor_set_next_code(const char *filename, const char *working_directory, uint8_t options);
void supervisor_clear_next_code(void);

// NUL-terminated, or null when the previous run left none.
const char *supervisor_previous_traceback(void);
bool vm_is_running(void);
