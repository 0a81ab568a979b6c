/*
 * Renders a displayio group into memory that belongs to a framebuffer object, then tells that
 * object which rows changed. Manual refreshes and the background hook both end in refresh_display,
 * which cuts each changed area into bands, fills a small stack buffer for each band and copies it
 * into the frame. The framebuffer is reached through a table of functions, either its native
 * type's own or the adaptor below that reads Python attributes. Since a framebuffer can be
 * deinitialised behind the display's back, its memory is fetched anew for each refresh. Enabling
 * auto-refresh also claims the supervisor tick, so that flag must be changed through its setter.
 */
#include "shared-module/framebufferio/FramebufferDisplay.h"

#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

const framebuffer_p_t *proto(framebufferio_framebufferdisplay_obj_t *self) { return self->framebuffer_protocol; }

// A framebuffer whose type word is gone (deinitialised) offers nothing.
bool framebuffer_alive(framebufferio_framebufferdisplay_obj_t *self) {
    return self->framebuffer != VR_OBJ_NULL && vr_obj_get_type(self->framebuffer) != nullptr &&
           vr_obj_get_type(self->framebuffer) != &vr_type_NoneType;
}

// The result is cleared first, so a dead framebuffer, or a hook that leaves the record untouched,
// shows up as a null buffer instead of the address of an earlier frame.
bool get_frame_memory(framebufferio_framebufferdisplay_obj_t *self) {
    self->bufinfo.buf = nullptr;
    self->bufinfo.len = 0;
    if (!framebuffer_alive(self)) {
        return false;
    }
    proto(self)->get_bufinfo(self->framebuffer, &self->bufinfo);
    return self->bufinfo.buf != nullptr;
}

// A null hook means the framebuffer has no opinion and the default applies. The size, buffer,
// swapbuffers and deinit hooks are called without such a test, so every protocol table must supply
// them.
int ask_int(framebufferio_framebufferdisplay_obj_t *self, int (*op)(vr_obj_t), int default_value) {
    return op == nullptr ? default_value : op(self->framebuffer);
}

bool ask_bool(framebufferio_framebufferdisplay_obj_t *self, bool (*op)(vr_obj_t), bool default_value) {
    return op == nullptr ? default_value : op(self->framebuffer);
}

// Depths below 8 without row sharing pack a byte down a column, as the page
// memory of SSD1306-style controllers does: page p (rows p * 8 / depth and on)
// starts row_stride * p bytes after the first pixel, one byte per column.
bool is_page_memory(const _displayio_colorspace_t *cs) { return cs->depth < 8 && !cs->pixels_in_byte_share_row; }

// The band buffer of page memory holds the band's pages one after another, a
// byte per column each. The band starts on a page (areas are clipped to whole
// cells, bands are whole pages); pages past the panel's last row, which the
// clip can add, exist in neither the frame nor the dirty-row mask.
void copy_pages(framebufferio_framebufferdisplay_obj_t *self, const displayio_area_t *band, const uint8_t *src,
                uint8_t *dirty_rows, uint32_t panel_rows) {
    uint32_t per_byte = 8u / self->core.colorspace.depth;
    size_t cols = (size_t)displayio_area_width(band);
    uint8_t *mem = (uint8_t *)self->bufinfo.buf;
    for (uint32_t y = (uint32_t)band->y1; y < (uint32_t)band->y2 && y < panel_rows; y += per_byte, src += cols) {
        // At depth 1 a page is 8 rows: row 16 and column 5 with a stride of 128 give 2 * 128 + 5 =
        // 261 past the first pixel.
        size_t at = (size_t)self->first_pixel_offset + (size_t)(y / per_byte) * self->row_stride + (size_t)band->x1;
        // A page that would run past the end of the buffer is left out and not marked dirty. The
        // loop header still moves src on, so the following pages stay in step.
        if (at + cols > self->bufinfo.len) {
            continue;
        }
        memcpy(mem + at, src, cols);
        // The last page may be cut short: on a 60-row panel the page at row 56 marks rows 56 to 59
        // and no more.
        uint32_t end = y + per_byte < panel_rows ? y + per_byte : panel_rows;
        for (uint32_t r = y; r < end; ++r) {
            dirty_rows[r / 8] |= (uint8_t)(1u << (r % 8));
        }
    }
}

// Renders the areas into the frame memory and hands the dirty rows over.
void refresh_display(framebufferio_framebufferdisplay_obj_t *self) {
    // Checking the memory before the refresh starts means a dead framebuffer leaves the core's
    // refresh state untouched.
    if (!get_frame_memory(self)) {
        return;
    }
    if (!displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    const displayio_area_t *areas = displayio_display_core_get_refresh_areas(&self->core);
    // From here on each way out must call finish_refresh, because start_refresh has already
    // succeeded.
    if (areas == nullptr || self->core.current_group == nullptr) {
        displayio_display_core_finish_refresh(&self->core);
        return;
    }
    // The fixed size is enough because construct refuses panels taller than
    // FRAMEBUFFERIO_MAX_ROWS. Only the bytes that cover this panel are cleared: 10 rows need (10 +
    // 7) / 8 = 2.
    uint8_t dirty_rows[(FRAMEBUFFERIO_MAX_ROWS + 7) / 8];
    uint32_t panel_rows = (uint32_t)self->core.area.y2;
    memset(dirty_rows, 0, (panel_rows + 7) / 8);
    // A framebuffer may hand out a different buffer for each frame.
    if (!get_frame_memory(self)) {
        displayio_display_core_finish_refresh(&self->core);
        return;
    }
    const _displayio_colorspace_t *cs = &self->core.colorspace;
    uint32_t depth = cs->depth;
    // Counts how many pixels fit the buffer: two per word at depth 16, 32 per word at depth 1.
    // Three-byte pixels do not divide a word evenly, so depth 24 is worked out from the byte count
    // below.
    uint32_t pixels_per_buffer = DISPLAYIO_BUFFER_WORDS * (depth >= 32 ? 1 : 32 / depth);
    if (depth == 24) {
        pixels_per_buffer = DISPLAYIO_BUFFER_WORDS * 4 / 3;
    }
    // Pixels of one whole byte (depths below 8) or 1.
    uint32_t cell = depth < 8 ? 8 / depth : 1;
    bool pages = is_page_memory(cs);
    uint8_t *mem = (uint8_t *)self->bufinfo.buf;
    size_t mem_len = self->bufinfo.len;
    uint32_t buffer[DISPLAYIO_BUFFER_WORDS];
    uint32_t mask[DISPLAYIO_BUFFER_WORDS * 32 / 32 + 1];
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        displayio_area_t clipped;
        if (!displayio_display_core_clip_area(&self->core, a, &clipped)) {
            continue;
        }
        uint32_t width = displayio_area_width(&clipped);
        uint32_t height = displayio_area_height(&clipped);
        uint32_t rows = height, cols = width;
        if (width * height > pixels_per_buffer) {
            rows = pixels_per_buffer / width;
            if (pages) {
                // The fill packs a byte's rows together: a band holds whole
                // pages, and a panel too wide for one page is cut into columns.
                rows -= rows % cell;
                // If the buffer held 2048 pixels at depth 1, a width of 200 would allow 10 rows,
                // rounded down to 8. A width of 300 would allow 6, which rounds to 0, so the band
                // becomes 8 rows high and 2048 / 8 = 256 columns wide.
                if (rows == 0) {
                    rows = cell;
                    cols = pixels_per_buffer / cell;
                }
            } else if (rows == 0) {
                rows = 1;
                // Not even one row fits, so a single row is cut into pieces. Rounding to whole
                // cells makes each following piece begin on a byte boundary.
                cols = pixels_per_buffer - pixels_per_buffer % cell;
            }
        }
        for (uint32_t y = 0; y < height; y += rows) {
            for (uint32_t x = 0; x < width; x += cols) {
                // The last band in each direction takes what is left: a height of 20 with 8 rows
                // per band gives 8, 8 and 4.
                displayio_area_t band = {(int16_t)(clipped.x1 + x), (int16_t)(clipped.y1 + y),
                                         (int16_t)(clipped.x1 + x + (width - x < cols ? width - x : cols)),
                                         (int16_t)(clipped.y1 + y + (height - y < rows ? height - y : rows)), nullptr};
                // Both arrays start from zero for each band, so a pixel the fill does not touch
                // ends up as 0 and not as a leftover of the band before.
                memset(mask, 0, sizeof mask);
                memset(buffer, 0, sizeof buffer);
                displayio_display_core_fill_area(&self->core, &band, mask, buffer);
                if (pages) {
                    copy_pages(self, &band, (const uint8_t *)buffer, dirty_rows, panel_rows);
                    background_callback_run_all();
                    continue;
                }
                size_t row_bytes = (size_t)displayio_area_width(&band) * depth / 8;
                const uint8_t *src = (const uint8_t *)buffer;
                for (int16_t py = band.y1; py < band.y2; ++py, src += row_bytes) {
                    // With a stride of 480 at depth 16, row 3 and column 10 lie at 3 * 480 + 20 =
                    // 1460 past the first pixel.
                    size_t at = (size_t)self->first_pixel_offset + (size_t)py * self->row_stride +
                                (size_t)band.x1 * depth / 8;
                    if (at + row_bytes > mem_len) {
                        continue;
                    }
                    memcpy(mem + at, src, row_bytes);
                    // One bit per row, lowest bit first: row 10 is bit 2 of byte 1.
                    dirty_rows[py / 8] |= (uint8_t)(1u << (py % 8));
                }
                // Background work gets a turn between bands, so a large redraw does not hold it up
                // until the end.
                background_callback_run_all();
            }
        }
    }
    // The rows are handed over before the refresh is marked finished, and the hook runs after
    // both, when the frame is complete.
    proto(self)->swapbuffers(self->framebuffer, dirty_rows);
    displayio_display_core_finish_refresh(&self->core);
    if (displayio_refresh_finished_hook != nullptr) {
        displayio_refresh_finished_hook();
    }
}

// ---- the adaptor for framebuffers written in Python ----

vr_obj_t attr_or_null(vr_obj_t fb, qstr name) { return vr_load_attr_default(fb, name, VR_OBJ_NULL); }

// A missing attribute and one set to None both give the default. A value that is not an integer
// raises, and there is no guard here, so construct passes that error on to its caller.
int py_int(vr_obj_t fb, qstr name, int default_value) {
    vr_obj_t v = attr_or_null(fb, name);
    return v == VR_OBJ_NULL || v == vr_const_none ? default_value : (int)vr_obj_get_int(v);
}

bool py_bool(vr_obj_t fb, qstr name, bool default_value) {
    vr_obj_t v = attr_or_null(fb, name);
    return v == VR_OBJ_NULL || v == vr_const_none ? default_value : vr_obj_is_true(v);
}

void py_get_bufinfo(vr_obj_t fb, vr_buffer_info_t *bufinfo) {
    bufinfo->buf = nullptr;
    bufinfo->len = 0;
    nlr_buf_t nlr;
    // An exception from the Python side jumps back to nlr_push with a nonzero result and skips the
    // block. The cleared record then tells the caller there is no memory. The guard is popped on
    // the normal path only.
    if (nlr_push(&nlr) == 0) {
        vr_obj_t buf = attr_or_null(fb, VR_QSTR_buffer);
        vr_buffer_info_t bi;
        if (buf != VR_OBJ_NULL && vr_get_buffer(buf, &bi, VR_BUFFER_WRITE)) {
            *bufinfo = bi;
        }
        nlr_pop();
    }
}

void py_call_quietly(vr_obj_t fb, qstr name, vr_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_obj_t dest[3];
        vr_load_method_maybe(fb, name, dest);
        if (dest[0] != VR_OBJ_NULL) {
            // The method lookup fills the first two slots with the function and its self, so the
            // one argument goes in the third.
            dest[2] = arg;
            vr_call_method_n_kw(arg == VR_OBJ_NULL ? 0 : 1, 0, dest);
        }
        nlr_pop();
    }
}

void py_swapbuffers(vr_obj_t fb, uint8_t *dirty_row_bitmask) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int rows = py_int(fb, VR_QSTR_height, 0);
        vr_obj_t dest[3];
        vr_load_method_maybe(fb, VR_QSTR_swapbuffers, dest);
        // The height is read again from the object and may have changed. The bitmask covers at
        // most FRAMEBUFFERIO_MAX_ROWS rows, so a larger height must not decide how many bytes are
        // read from it.
        if (dest[0] != VR_OBJ_NULL && rows > 0 && rows <= FRAMEBUFFERIO_MAX_ROWS) {
            dest[2] = vr_obj_new_bytes(dirty_row_bitmask, (size_t)(rows + 7) / 8);
            vr_call_method_n_kw(1, 0, dest);
        }
        nlr_pop();
    }
}

void py_deinit(vr_obj_t fb) { py_call_quietly(fb, VR_QSTR_deinit, VR_OBJ_NULL); }
int py_width(vr_obj_t fb) { return py_int(fb, VR_QSTR_width, 0); }
int py_height(vr_obj_t fb) { return py_int(fb, VR_QSTR_height, 0); }
int py_bytes_per_cell(vr_obj_t fb) { return py_int(fb, VR_QSTR_bytes_per_cell, 2); }
int py_color_depth(vr_obj_t fb) { return py_int(fb, VR_QSTR_color_depth, 16); }
int py_first_pixel_offset(vr_obj_t fb) { return py_int(fb, VR_QSTR_first_pixel_offset, 0); }
bool py_grayscale(vr_obj_t fb) { return py_bool(fb, VR_QSTR_grayscale, py_color_depth(fb) < 8); }
int py_native_fps(vr_obj_t fb) { return py_int(fb, VR_QSTR_native_frames_per_second, 60); }
bool py_share_row(vr_obj_t fb) { return py_bool(fb, VR_QSTR_pixels_in_byte_share_row, false); }
bool py_reverse_in_byte(vr_obj_t fb) { return py_bool(fb, VR_QSTR_reverse_pixels_in_byte, false); }
bool py_reverse_in_word(vr_obj_t fb) { return py_bool(fb, VR_QSTR_reverse_pixels_in_word, false); }
int py_row_stride(vr_obj_t fb) { return py_int(fb, VR_QSTR_row_stride, 0); }
float py_get_brightness(vr_obj_t fb) {
    vr_obj_t v = attr_or_null(fb, VR_QSTR_brightness);
    // A negative value stands for no brightness control; the display's getter turns it into false.
    return v == VR_OBJ_NULL || v == vr_const_none ? -1.0f : (float)vr_obj_get_float(v);
}
bool py_set_brightness(vr_obj_t fb, float brightness) {
    // Testing for the attribute first keeps the store from adding a brightness to an object that
    // has none.
    if (attr_or_null(fb, VR_QSTR_brightness) == VR_OBJ_NULL) {
        return false;
    }
    vr_store_attr(fb, VR_QSTR_brightness, vr_obj_new_float(brightness));
    return true;
}

}  // namespace

// Entries are matched by position and must follow the member order of framebuffer_p_t. No hook is
// null here, so the ask_ helpers' defaults do not apply; the py_ functions carry the same values,
// and the two sets should be kept equal.
const framebuffer_p_t framebufferio_python_framebuffer_proto = {
    VR_QSTR_protocol_framebuffer, py_get_bufinfo,    py_swapbuffers,     py_deinit,         py_width,
    py_height,                    py_bytes_per_cell, py_color_depth,     py_first_pixel_offset, py_grayscale,
    py_native_fps,                py_share_row,      py_reverse_in_byte, py_reverse_in_word,  py_row_stride,
    py_get_brightness,            py_set_brightness,
};

const framebuffer_p_t *framebufferio_get_protocol(vr_obj_t fb) {
    // A native protocol wins. An instance of a Python class qualifies merely by having a buffer
    // attribute. For anything else the final lookup repeats the failed one in order to raise its
    // error.
    const void *p = vr_proto_get(VR_QSTR_protocol_framebuffer, fb);
    if (p != nullptr) {
        return (const framebuffer_p_t *)p;
    }
    if (vr_obj_is_instance_type(vr_obj_get_type(fb)) && attr_or_null(fb, VR_QSTR_buffer) != VR_OBJ_NULL) {
        return &framebufferio_python_framebuffer_proto;
    }
    return (const framebuffer_p_t *)vr_proto_get_or_throw(VR_QSTR_protocol_framebuffer, fb);
}

void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self,
                                                           vr_obj_t framebuffer, uint16_t rotation,
                                                           bool auto_refresh) {
    // Starting from false lets the setter at the end see a real change and claim the tick once. It
    // also keeps the background hook from drawing a half-built display.
    self->auto_refresh = false;
    self->framebuffer = framebuffer;
    self->framebuffer_protocol = framebufferio_get_protocol(framebuffer);
    const framebuffer_p_t *p = self->framebuffer_protocol;
    int width = p->get_width(framebuffer);
    int height = p->get_height(framebuffer);
    int depth = ask_int(self, p->get_color_depth, 16);
    if (width <= 0 || width > 32767 || height <= 0 || height > FRAMEBUFFERIO_MAX_ROWS) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_framebuffer);
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_color_depth);
    }
    int bytes_per_cell = ask_int(self, p->get_bytes_per_cell, 2);
    // An odd cell size falls back to 2 instead of raising, since the core takes it as a single
    // byte.
    if (bytes_per_cell < 1 || bytes_per_cell > 255) {
        bytes_per_cell = 2;
    }
    displayio_display_core_construct(&self->core, (uint16_t)width, (uint16_t)height, 0, (uint16_t)depth,
                                     ask_bool(self, p->get_grayscale, depth < 8),
                                     ask_bool(self, p->get_pixels_in_byte_share_row, false), (uint8_t)bytes_per_cell,
                                     ask_bool(self, p->get_reverse_pixels_in_byte, false),
                                     ask_bool(self, p->get_reverse_pixels_in_word, false));
    int offset = ask_int(self, p->get_first_pixel_offset, 0);
    int stride = ask_int(self, p->get_row_stride, 0);
    bool pages = is_page_memory(&self->core.colorspace);
    // A stride of 0 means tightly packed: 480 bytes for 240 pixels at depth 16, or 128 for a page
    // memory 128 columns wide.
    if (stride == 0) {
        stride = pages ? width : width * depth / 8;
    }
    if (offset < 0 || offset > 0xFFFF || stride < 0 || stride > 0xFFFF) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_framebuffer);
    }
    self->first_pixel_offset = (uint16_t)offset;
    self->row_stride = (uint16_t)stride;
    get_frame_memory(self);
    // Page memory ends with the last page's bytes, one per column; row memory
    // with the last row's.
    size_t needed = pages ? (size_t)offset + (size_t)stride * (size_t)((height - 1) / (8 / depth)) + (size_t)width
                          : (size_t)offset + (size_t)stride * (size_t)(height - 1) + (size_t)depth * (size_t)width / 8;
    vr_arg_validate_length_min(self->bufinfo.buf == nullptr ? 0 : self->bufinfo.len, needed, VR_QSTR_framebuffer);
    self->first_manual_refresh = !auto_refresh;
    int fps = ask_int(self, p->get_native_frames_per_second, 60);
    self->native_frames_per_second = (uint16_t)(fps < 0 ? 0 : fps > 0xFFFF ? 0xFFFF : fps);
    // 60 frames a second give 16 ms. A rate of 0 is caught before the division, and rates above
    // 1000 also come out as 0 ms.
    self->native_ms_per_frame = self->native_frames_per_second == 0 ? 0 : (uint16_t)(1000 / self->native_frames_per_second);
    if (rotation != 0) {
        common_hal_framebufferio_framebufferdisplay_set_rotation(self, rotation);
    }
    // The terminal starts after the rotation is applied, so it is laid out for the turned width
    // and height.
    displayio_terminal_start(self->core.width, self->core.height);
    displayio_show_terminal(&self->core);
    self->core.full_refresh = true;
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, auto_refresh);
}

void common_hal_framebufferio_framebufferdisplay_set_rotation(framebufferio_framebufferdisplay_obj_t *self,
                                                              int rotation) {
    // Width and height trade places only on a change between upright and sideways: 0 to 90 swaps
    // them, while 0 to 180 or 90 to 270 does not.
    bool was_transposed = self->core.rotation == 90 || self->core.rotation == 270;
    bool transposed = rotation % 360 == 90 || rotation % 360 == 270;
    if (was_transposed != transposed) {
        uint16_t w = self->core.width;
        self->core.width = self->core.height;
        self->core.height = w;
    }
    displayio_display_core_set_rotation(&self->core, rotation);
    // The terminal is laid out for the user's size.
    if (self->base.type == &framebufferio_framebufferdisplay_type && was_transposed != transposed) {
        displayio_terminal_stop();
        displayio_terminal_start(self->core.width, self->core.height);
    }
}

void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                                  bool auto_refresh) {
    self->first_manual_refresh = !auto_refresh;
    // The tick is claimed or given back on a change only, so setting the same value twice leaves
    // the claims balanced.
    if (auto_refresh != self->auto_refresh) {
        if (auto_refresh) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
    }
    self->auto_refresh = auto_refresh;
}

bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame,
                                                         uint32_t maximum_ms_per_real_frame) {
    // Frame pacing applies to manual refreshes after the first one; the first after auto-refresh
    // is turned off draws at once. A true result says the call was not held back by pacing, even
    // if refresh_display found nothing to draw.
    if (!self->auto_refresh && !self->first_manual_refresh &&
        !displayio_display_core_wait_for_frame(&self->core, &self->last_refresh_call, target_ms_per_frame,
                                               maximum_ms_per_real_frame)) {
        return false;
    }
    self->first_manual_refresh = false;
    refresh_display(self);
    return true;
}

bool common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                float *brightness) {
    if (!framebuffer_alive(self) || proto(self)->get_brightness == nullptr) {
        return false;
    }
    *brightness = proto(self)->get_brightness(self->framebuffer);
    // The output is written even when the result is false, so callers should use it only after
    // true.
    return *brightness >= 0.0f;
}

bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                float brightness) {
    if (!framebuffer_alive(self) || proto(self)->set_brightness == nullptr) {
        return false;
    }
    return proto(self)->set_brightness(self->framebuffer, brightness);
}

void framebufferio_framebufferdisplay_background(framebufferio_framebufferdisplay_obj_t *self) {
    // The time must exceed the frame time: at 16 ms the next refresh comes once 17 ms have passed.
    if (self->auto_refresh && supervisor_ticks_ms64() - self->core.last_refresh > self->native_ms_per_frame) {
        refresh_display(self);
    }
}

void framebufferio_framebufferdisplay_reset(framebufferio_framebufferdisplay_obj_t *self) {
    // A framebuffer on the program's heap goes with it, and so does a
    // framebuffer that was deinitialised: the display cannot go on.
    if (!framebuffer_alive(self) || gc_ptr_on_heap(VR_OBJ_TO_PTR(self->framebuffer))) {
        release_framebufferdisplay(self);
        return;
    }
    // The terminal comes back, freed from the program's groups if it was in one.
    displayio_reset_root_group(&self->core);
    // Auto-refresh is turned on even if the program had it off, because nobody is left to call
    // refresh for the terminal.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, true);
    self->core.full_refresh = true;
}

void release_framebufferdisplay(framebufferio_framebufferdisplay_obj_t *self) {
    // Order matters: stopping auto-refresh returns the tick and keeps the background hook from
    // drawing, then the group is detached, and the framebuffer is deinitialised while its handle
    // is still there. Clearing the handle and the type comes last.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, false);
    displayio_display_core_set_root_group(&self->core, nullptr);
    if (framebuffer_alive(self) && self->framebuffer_protocol != nullptr) {
        self->framebuffer_protocol->deinit(self->framebuffer);
    }
    self->framebuffer = VR_OBJ_NULL;
    self->base.type = &vr_type_NoneType;
}

void framebufferio_framebufferdisplay_collect_ptrs(framebufferio_framebufferdisplay_obj_t *self) {
    // Marks the group and the framebuffer when they lie on the heap, so both survive a collection
    // even if the program has dropped its own references while the display still uses them.
    if (self->core.current_group != nullptr && gc_ptr_on_heap(self->core.current_group)) {
        gc_collect_ptr(self->core.current_group);
    }
    if (self->framebuffer != VR_OBJ_NULL && gc_ptr_on_heap(VR_OBJ_TO_PTR(self->framebuffer))) {
        gc_collect_ptr(VR_OBJ_TO_PTR(self->framebuffer));
    }
}
