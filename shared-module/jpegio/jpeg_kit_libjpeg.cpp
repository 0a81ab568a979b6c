// The JPEG decoder kit over libjpeg-turbo. libjpeg reports fatal errors
// through error_exit, which must not return: it jumps back to a setjmp made
// here, inside the kit, so no longjmp ever leaves the kit and the library's
// memory is always released before the kit call returns.
#include "py/vrconfig.h"

#if VIREO_MODULE_JPEGIO

#include "shared-module/jpegio/jpeg_kit.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Rows decoded at a time, and the width of one output block: the size of the
// largest baseline MCU.
constexpr int BLOCK = 16;
constexpr size_t INPUT_CHUNK = 512;

struct kit_error_t {
    jpeg_error_mgr pub;
    jmp_buf jump;
    jpeg_kit_result_t code;  // set by whoever fails first
};

struct kit_source_t {
    jpeg_source_mgr pub;
    jpeg_kit_t *jd;
    uint8_t buf[INPUT_CHUNK];
};

struct kit_state_t {
    jpeg_decompress_struct cinfo;
    kit_error_t err;
    kit_source_t src;
    uint8_t *rows;  // BLOCK decoded RGB rows
    uint16_t tile[BLOCK * BLOCK];
};

[[noreturn]] void fail(j_decompress_ptr cinfo, jpeg_kit_result_t code) {
    kit_error_t *e = (kit_error_t *)cinfo->err;
    if (e->code == JDR_OK) {
        e->code = code;
    }
    longjmp(e->jump, 1);
}

[[noreturn]] void error_exit(j_common_ptr cinfo) {
    jpeg_kit_result_t code;
    switch (cinfo->err->msg_code) {
        case JERR_OUT_OF_MEMORY: code = JDR_MEM1; break;
        case JERR_BAD_PRECISION:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_NOT_COMPILED:
        case JERR_BAD_J_COLORSPACE: code = JDR_FMT3; break;
        default: code = JDR_FMT1; break;
    }
    fail((j_decompress_ptr)cinfo, code);
}

// Warnings (stray bytes, a marker in the data) are survivable: stay silent.
void output_message(j_common_ptr) {}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    kit_source_t *src = (kit_source_t *)cinfo->src;
    size_t n = src->jd->infunc(src->jd, src->buf, INPUT_CHUNK);
    if (n == 0) {
        // A truncated file is an input failure, not an image to pad out.
        fail(cinfo, JDR_INP);
    }
    src->pub.next_input_byte = src->buf;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    kit_source_t *src = (kit_source_t *)cinfo->src;
    if (num_bytes <= 0) {
        return;
    }
    size_t n = (size_t)num_bytes;
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    n -= src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
    if (src->jd->infunc(src->jd, nullptr, n) != n) {
        fail(cinfo, JDR_INP);
    }
}

void release_state(jpeg_kit_t *jd) {
    kit_state_t *s = (kit_state_t *)jd->impl;
    if (s == nullptr) {
        return;
    }
    jpeg_destroy_decompress(&s->cinfo);
    free(s->rows);
    free(s);
    jd->impl = nullptr;
}

uint16_t rgb565(const uint8_t *p) { return (uint16_t)(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3)); }

}  // namespace

jpeg_kit_result_t jd_prepare(jpeg_kit_t *jd, jpeg_kit_in_fn infunc, void *pool, size_t pool_size, void *device) {
    (void)pool;
    (void)pool_size;
    release_state(jd);
    jd->infunc = infunc;
    jd->device = device;
    jd->width = jd->height = 0;
    kit_state_t *s = (kit_state_t *)calloc(1, sizeof(kit_state_t));
    if (s == nullptr) {
        return JDR_MEM1;
    }
    jd->impl = s;
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = error_exit;
    s->err.pub.output_message = output_message;
    s->err.code = JDR_OK;
    if (setjmp(s->err.jump)) {
        jpeg_kit_result_t code = s->err.code;
        release_state(jd);
        return code;
    }
    jpeg_create_decompress(&s->cinfo);
    s->src.jd = jd;
    s->src.pub.init_source = init_source;
    s->src.pub.fill_input_buffer = fill_input_buffer;
    s->src.pub.skip_input_data = skip_input_data;
    s->src.pub.resync_to_restart = jpeg_resync_to_restart;
    s->src.pub.term_source = term_source;
    s->cinfo.src = &s->src.pub;
    jpeg_read_header(&s->cinfo, TRUE);
    // A baseline decoder: progressive and arithmetic-coded files are another
    // standard (and would need the whole image's coefficients in memory).
    if (s->cinfo.progressive_mode || s->cinfo.arith_code) {
        fail(&s->cinfo, JDR_FMT3);
    }
    if (s->cinfo.image_width == 0 || s->cinfo.image_height == 0 || s->cinfo.image_width > 0xFFFF ||
        s->cinfo.image_height > 0xFFFF) {
        fail(&s->cinfo, JDR_FMT1);
    }
    jd->width = (uint16_t)s->cinfo.image_width;
    jd->height = (uint16_t)s->cinfo.image_height;
    return JDR_OK;
}

jpeg_kit_result_t jd_decomp(jpeg_kit_t *jd, jpeg_kit_out_fn outfunc, uint8_t scale) {
    kit_state_t *s = (kit_state_t *)jd->impl;
    if (s == nullptr || scale > 3) {
        release_state(jd);
        return JDR_PAR;
    }
    if (setjmp(s->err.jump)) {
        jpeg_kit_result_t code = s->err.code;
        release_state(jd);
        return code;
    }
    jpeg_decompress_struct *cinfo = &s->cinfo;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1u << scale;
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    JDIMENSION width = cinfo->output_width;
    s->rows = (uint8_t *)malloc((size_t)width * 3 * BLOCK);
    if (s->rows == nullptr) {
        fail(cinfo, JDR_MEM1);
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        JDIMENSION top = cinfo->output_scanline;
        int rows = 0;
        while (rows < BLOCK && cinfo->output_scanline < cinfo->output_height) {
            JSAMPROW row = s->rows + (size_t)rows * width * 3;
            JDIMENSION got = jpeg_read_scanlines(cinfo, &row, 1);
            if (got == 0) {
                fail(cinfo, JDR_INP);
            }
            rows += (int)got;
        }
        for (JDIMENSION left = 0; left < width; left += BLOCK) {
            int w = (int)(width - left < (JDIMENSION)BLOCK ? width - left : BLOCK);
            int pitch = (w + 1) / 2 * 2;  // pixels per row, whole 32-bit words
            for (int y = 0; y < rows; y++) {
                const uint8_t *src = s->rows + ((size_t)y * width + left) * 3;
                uint16_t *dst = s->tile + y * pitch;
                for (int x = 0; x < w; x++) {
                    dst[x] = rgb565(src + x * 3);
                }
                if (pitch != w) {
                    dst[w] = 0;
                }
            }
            jpeg_kit_rect_t rect = {(uint16_t)left, (uint16_t)(left + w - 1), (uint16_t)top,
                                    (uint16_t)(top + rows - 1)};
            if (!outfunc(jd, s->tile, &rect)) {
                release_state(jd);
                return JDR_INTR;
            }
        }
    }
    // The trailing marker is not needed: the image is complete.
    release_state(jd);
    return JDR_OK;
}

void jd_release(jpeg_kit_t *jd) { release_state(jd); }

#endif  // VIREO_MODULE_JPEGIO
