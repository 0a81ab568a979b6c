// Shared by the struct-format and settings.toml fuzz targets and the unit
// test that replays their corpora.
#pragma once

#include <cstdint>
#include <cstring>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/settings.h"

// What a malformed format or a short buffer may raise (a buffer whose size
// does not fit the format is a RuntimeError here).
inline bool struct_fuzz_exception_allowed(vr_obj_t exc) {
    const vr_obj_type_t *allowed[] = {&vr_type_ValueError, &vr_type_TypeError, &vr_type_OverflowError,
        &vr_type_MemoryError, &vr_type_RuntimeError};
    for (const vr_obj_type_t *t : allowed) {
        if (vr_obj_exception_match(exc, t)) {
            return true;
        }
    }
    return false;
}

// The first byte gives the format's length (its low five bits) and the
// unpack offset (the top three); the format follows, the rest is the data.
// The format is sized, unpacked from the data, and the values unpacked are
// packed again, into a new bytes object and into a buffer of the data's size.
// Must run on the interpreter's main thread. Returns false when an exception
// outside the allowed set escaped.
inline bool struct_fuzz_one(const uint8_t *data, size_t size, size_t heap_bytes) {
    if (size == 0) {
        return true;
    }
    size_t fmt_len = data[0] & 31;
    vr_int_t offset = (vr_int_t)(data[0] >> 5) - 2;
    if (fmt_len > size - 1) {
        fmt_len = size - 1;
    }
    if (!pyexec_vr_start(2048, heap_bytes)) {
        return false;
    }
    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_obj_t mod = vr_module_get_builtin(VR_QSTR_struct);
        vr_obj_t fmt = vr_obj_new_str((const char *)data + 1, fmt_len);
        vr_obj_t buf = vr_obj_new_bytes(data + 1 + fmt_len, size - 1 - fmt_len);
        vr_call_function_1(vr_load_attr(mod, VR_QSTR_calcsize), fmt);
        vr_obj_t args[3] = {fmt, buf, VR_OBJ_NEW_SMALL_INT(offset)};
        vr_obj_t values = vr_call_function_n_kw(vr_load_attr(mod, VR_QSTR_unpack_from), 3, 0, args);
        size_t n = 0;
        vr_obj_t *items = nullptr;
        vr_obj_get_array(values, &n, &items);
        // `items` points inside the tuple, which keeps nothing alive: the
        // tuple itself stays in a stack slot the collector sees until the
        // last copy of its items is made.
        volatile vr_obj_t values_root = values;
        // fmt, then the values (or the buffer and offset, then the values).
        vr_obj_t *pack_args = m_new(vr_obj_t, n + 3);
        pack_args[0] = fmt;
        memcpy(pack_args + 1, items, n * sizeof(vr_obj_t));
        vr_call_function_n_kw(vr_load_attr(mod, VR_QSTR_pack), n + 1, 0, pack_args);
        vr_obj_t target = vr_obj_new_bytearray(size - 1 - fmt_len, data + 1 + fmt_len);
        pack_args[1] = target;
        pack_args[2] = VR_OBJ_NEW_SMALL_INT(offset);
        memcpy(pack_args + 3, items, n * sizeof(vr_obj_t));
        (void)values_root;
        vr_call_function_n_kw(vr_load_attr(mod, VR_QSTR_pack_into), n + 3, 0, pack_args);
        nlr_pop();
    } else {
        ok = struct_fuzz_exception_allowed(VR_OBJ_FROM_PTR(nlr.ret_val));
    }
    pyexec_vr_cleanup();
    return ok;
}

// settings.toml: the first byte picks the key looked up (and whether the
// value buffer is small enough to fill up); the rest is the file's text. A
// value found must fit its buffer and an integer value must parse to the
// same result twice. Needs no interpreter. Returns false on a broken result.
inline bool settings_fuzz_one(const uint8_t *data, size_t size) {
    if (size == 0) {
        return true;
    }
    static const char *const keys[] = {"A", "CIRCUITPY_WIFI_SSID", "key", "x.y", "", "PORT", "a b", "\"q\""};
    const char *key = keys[data[0] % VR_ARRAY_SIZE(keys)];
    size_t cap = (data[0] & 0x80) ? 8 : 512;
    char buf[512 + 1];
    vstr_t value;
    vstr_init_fixed_buf(&value, cap, buf);
    bool quoted = false;
    settings_err_t err = settings_scan((const char *)data + 1, size - 1, key, &value, &quoted);
    if (err > SETTINGS_ERR_BAD_VALUE) {
        return false;
    }
    if (err == SETTINGS_OK) {
        if (value.len > cap) {
            return false;
        }
        buf[value.len] = '\0';
        if (!quoted) {
            vr_int_t a = 0;
            vr_int_t b = 0;
            settings_err_t e1 = settings_parse_int(buf, &a);
            settings_err_t e2 = settings_parse_int(buf, &b);
            if (e1 != e2 || (e1 == SETTINGS_OK && a != b)) {
                return false;
            }
        }
    }
    return true;
}
