// Shared by the data decoders' fuzz target and the unit test that replays its
// corpus: one interpreter run over a small heap that feeds one input to
// json.loads, json.load, msgpack.unpack or zlib.decompress.
#pragma once

#include <cstdint>
#include <cstring>

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"

// What malformed input may raise; anything else (or a crash) is a fault.
// TypeError comes from unhashable keys (a list as a map key), which both
// formats can express.
inline bool data_fuzz_exception_allowed(vr_obj_t exc) {
    const vr_obj_type_t *allowed[] = {&vr_type_ValueError, &vr_type_EOFError, &vr_type_RuntimeError,
        &vr_type_MemoryError, &vr_type_TypeError};
    for (const vr_obj_type_t *t : allowed) {
        if (vr_obj_exception_match(exc, t)) {
            return true;
        }
    }
    return false;
}

inline vr_obj_t data_fuzz_function(qstr module, qstr name) {
    return vr_load_attr(vr_module_get_builtin(module), name);
}

// The first byte picks the decoder (and, for zlib, the second the window
// bits); the rest is the input. Must run on the interpreter's main thread.
// Returns false when an exception outside the allowed set escaped. A test may
// ask for the type of the exception raised (null when none) and lower the
// C-stack limit to reach the depth check with little heap.
inline bool data_fuzz_one(const uint8_t *data, size_t size, size_t heap_bytes,
    const vr_obj_type_t **raised = nullptr, size_t stack_limit = 0) {
    if (raised != nullptr) {
        *raised = nullptr;
    }
    if (size == 0) {
        return true;
    }
    if (!pyexec_vr_start(2048, heap_bytes)) {
        return false;
    }
    if (stack_limit != 0) {
        vr_stack_set_limit(stack_limit);
    }
    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        unsigned which = data[0] % 4;
        vr_obj_t input = vr_obj_new_bytes(data + 1, size - 1);
        if (which == 0) {
            vr_call_function_1(data_fuzz_function(VR_QSTR_json, VR_QSTR_loads), input);
        } else if (which == 1) {
            vr_obj_t stream = vr_call_function_1(data_fuzz_function(VR_QSTR_io, VR_QSTR_BytesIO), input);
            vr_call_function_1(data_fuzz_function(VR_QSTR_json, VR_QSTR_load), stream);
        } else if (which == 2) {
            vr_obj_t stream = vr_call_function_1(data_fuzz_function(VR_QSTR_io, VR_QSTR_BytesIO), input);
            vr_obj_t unpack = data_fuzz_function(VR_QSTR_msgpack, VR_QSTR_unpack);
            // Decode objects until the stream ends.
            for (int i = 0; i < 64; ++i) {
                vr_call_function_1(unpack, stream);
            }
        } else {
            int wbits = size > 1 ? (int)(data[1] % 64) - 16 : 0;
            vr_obj_t rest = vr_obj_new_bytes(data + (size > 1 ? 2 : 1), size > 1 ? size - 2 : 0);
            vr_call_function_2(data_fuzz_function(VR_QSTR_zlib, VR_QSTR_decompress), rest, VR_OBJ_NEW_SMALL_INT(wbits));
        }
        nlr_pop();
    } else {
        vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
        ok = data_fuzz_exception_allowed(exc);
        if (raised != nullptr) {
            *raised = vr_obj_get_type(exc);
        }
    }
    pyexec_vr_cleanup();
    return ok;
}
