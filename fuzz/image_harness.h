// Shared by the image decoders' fuzz target (and any test that replays its
// corpus): one interpreter run over a small heap that feeds one input to
// displayio.OnDiskBitmap (every pixel fetched), gifio.OnDiskGif (a few frames,
// with or without a palette) or jpegio.JpegDecoder (at one scale), each
// reading from an io.BytesIO or the bytes themselves.
#pragma once

#include <cstdint>

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared/runtime/pyexec.h"

// What malformed input may raise; anything else (or a crash) is a fault.
inline bool image_fuzz_exception_allowed(vr_obj_t exc) {
    const vr_obj_type_t *allowed[] = {&vr_type_ValueError, &vr_type_RuntimeError, &vr_type_OSError,
                                      &vr_type_MemoryError};
    for (const vr_obj_type_t *t : allowed) {
        if (vr_obj_exception_match(exc, t)) {
            return true;
        }
    }
    return false;
}

inline vr_obj_t image_fuzz_attr(qstr module, qstr name) {
    return vr_load_attr(vr_module_get_builtin(module), name);
}

// The first byte picks the decoder and its options; the rest is the file.
// Must run on the interpreter's main thread. Returns false when an exception
// outside the allowed set escaped; a test may ask for the type of the
// exception raised (null when none).
inline bool image_fuzz_one(const uint8_t *data, size_t size, size_t heap_bytes,
                           const vr_obj_type_t **raised = nullptr) {
    if (raised != nullptr) {
        *raised = nullptr;
    }
    if (size == 0) {
        return true;
    }
    if (!pyexec_vr_start(2048, heap_bytes)) {
        return false;
    }
    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        unsigned which = data[0] % 3;
        unsigned option = data[0] / 3;
        vr_obj_t bytes = vr_obj_new_bytes(data + 1, size - 1);
        vr_obj_t stream = vr_call_function_1(image_fuzz_attr(VR_QSTR_io, VR_QSTR_BytesIO), bytes);
        if (which == 0) {
            vr_obj_t odb_obj = vr_call_function_1(image_fuzz_attr(VR_QSTR_displayio, VR_QSTR_OnDiskBitmap), stream);
            displayio_ondiskbitmap_t *odb = VR_OBJ_CAST(displayio_ondiskbitmap_t, odb_obj);
            // A bounded corner of the image, and the pixels just outside it.
            for (int y = -1; y <= odb->height && y < 64; y++) {
                for (int x = -1; x <= odb->width && x < 64; x++) {
                    (void)common_hal_displayio_ondiskbitmap_get_pixel(odb, (int16_t)x, (int16_t)y);
                }
            }
        } else if (which == 1) {
            vr_obj_t args[3] = {stream, VR_OBJ_NEW_QSTR(VR_QSTR_use_palette), VR_OBJ_NEW_BOOL(option & 1)};
            vr_obj_t gif = vr_call_function_n_kw(image_fuzz_attr(VR_QSTR_gifio, VR_QSTR_OnDiskGif), 1, 1, args);
            vr_obj_t next = vr_load_attr(gif, VR_QSTR_next_frame);
            for (int i = 0; i < 6; i++) {
                vr_call_function_0(next);
            }
            vr_call_function_0(vr_load_attr(gif, VR_QSTR_deinit));
        } else {
            vr_obj_t dec = vr_call_function_0(image_fuzz_attr(VR_QSTR_jpegio, VR_QSTR_JpegDecoder));
            vr_obj_t size_obj = vr_call_function_1(vr_load_attr(dec, VR_QSTR_open), (option & 4) ? stream : bytes);
            (void)size_obj;
            // A small destination: the crop keeps the work bounded by the
            // bitmap, not by the size the header claims.
            displayio_bitmap_t *bm = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
            common_hal_displayio_bitmap_construct(bm, 48, 32, 16);
            vr_call_function_2(vr_load_attr(dec, VR_QSTR_decode), VR_OBJ_FROM_PTR(bm),
                               VR_OBJ_NEW_SMALL_INT(option & 3));
        }
        nlr_pop();
    } else {
        ok = image_fuzz_exception_allowed(VR_OBJ_FROM_PTR(nlr.ret_val));
        if (raised != nullptr) {
            *raised = vr_obj_get_type(VR_OBJ_FROM_PTR(nlr.ret_val));
        }
    }
    pyexec_vr_cleanup();
    return ok;
}
