// The baseline JPEG decoder kit behind jpegio.JpegDecoder: prepare an image
// from an input callback, then decompress it (optionally scaled by 1/2^scale)
// into RGB565 blocks handed to an output callback. This build puts
// libjpeg-turbo behind it (jpeg_kit_libjpeg.cpp); a compact decoder working
// in the caller's workspace can replace that file on the board.
//
// Callbacks never raise: they report failure by their results and the caller
// raises its own remembered exception after the kit call returns.
#pragma once

#include <cstddef>
#include <cstdint>

enum jpeg_kit_result_t : int {
    JDR_OK = 0,  // succeeded
    JDR_INTR,    // interrupted by the output callback
    JDR_INP,     // the input failed or ended early
    JDR_MEM1,    // not enough workspace
    JDR_MEM2,    // not enough input buffer
    JDR_PAR,     // bad parameter
    JDR_FMT1,    // data format error (may be broken data)
    JDR_FMT2,    // right format but not supported
    JDR_FMT3,    // not supported JPEG standard
};

// Inclusive rectangle of one output block, in output (scaled) pixels.
struct jpeg_kit_rect_t {
    uint16_t left;
    uint16_t right;
    uint16_t top;
    uint16_t bottom;
};

struct jpeg_kit_t;

// Copies up to len bytes into buf, or skips len bytes when buf is null;
// returns the count (0 at the end or on error).
using jpeg_kit_in_fn = size_t (*)(jpeg_kit_t *jd, uint8_t *buf, size_t len);
// One block of RGB565 pixels, rows of (right - left + 2) / 2 32-bit words
// (even pixel counts, so rows stay word-aligned); returns false to stop.
using jpeg_kit_out_fn = bool (*)(jpeg_kit_t *jd, void *pixels, const jpeg_kit_rect_t *rect);

struct jpeg_kit_t {
    uint16_t width;  // of the prepared image
    uint16_t height;
    void *device;  // the caller's context
    jpeg_kit_in_fn infunc;
    void *impl;  // the decoder's own state (null when released)
};

// Reads the headers. On success the kit holds state until jd_decomp or jd_release.
[[nodiscard]] jpeg_kit_result_t jd_prepare(jpeg_kit_t *jd, jpeg_kit_in_fn infunc, void *pool, size_t pool_size,
                                           void *device);
// Decodes the whole image (scale 0..3) and releases the kit's state.
[[nodiscard]] jpeg_kit_result_t jd_decomp(jpeg_kit_t *jd, jpeg_kit_out_fn outfunc, uint8_t scale);
void jd_release(jpeg_kit_t *jd);
