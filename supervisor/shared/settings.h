// Values from /settings.toml: the top-level table of a small TOML subset
// (key = "basic string" or key = raw value, # comments).
#pragma once

#include <cstddef>

#include "py/obj.h"

enum settings_err_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
};

// The scan over the file's text (no file access; for tests and the readers
// below). A fixed vstr that fills up counts further bytes without storing them.
settings_err_t settings_scan(const char *text, size_t len, const char *key, vstr_t *value, bool *quoted);

settings_err_t settings_get_vstr(const char *key, vstr_t *value, bool *quoted);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *value);
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t size, bool *quoted);
settings_err_t settings_get_str(const char *key, char *buf, size_t size);
settings_err_t settings_get_int(const char *key, vr_int_t *value);
settings_err_t settings_get_obj(const char *key, vr_obj_t *value);

// Typed conversions of a value already read (shared with the tests).
settings_err_t settings_parse_int(const char *text, vr_int_t *value);
