// FramebufferDisplay: a display whose pixels live in memory owned by another
// object (a framebuffer). A refresh renders the dirty parts of the scene into
// that memory and tells the framebuffer which rows changed.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// The framebuffer protocol (record name protocol_framebuffer). Every operation
// takes the framebuffer object first; a null operation takes the default noted.
struct framebuffer_p_t {
    uint16_t name;  // VR_QSTR_protocol_framebuffer
    // Required. A null buf means there is no frame memory (yet).
    void (*get_bufinfo)(vr_obj_t fb, vr_buffer_info_t *bufinfo);
    // Required. Bit y % 8 of byte y / 8 is set for each panel row written.
    void (*swapbuffers)(vr_obj_t fb, uint8_t *dirty_row_bitmask);
    void (*deinit)(vr_obj_t fb);                                 // required
    int (*get_width)(vr_obj_t fb);                               // required
    int (*get_height)(vr_obj_t fb);                              // required
    int (*get_bytes_per_cell)(vr_obj_t fb);                      // 2
    int (*get_color_depth)(vr_obj_t fb);                         // 16
    int (*get_first_pixel_offset)(vr_obj_t fb);                  // 0
    bool (*get_grayscale)(vr_obj_t fb);                          // depth < 8
    int (*get_native_frames_per_second)(vr_obj_t fb);            // 60
    bool (*get_pixels_in_byte_share_row)(vr_obj_t fb);           // false
    bool (*get_reverse_pixels_in_byte)(vr_obj_t fb);             // false
    bool (*get_reverse_pixels_in_word)(vr_obj_t fb);             // false
    // Bytes from one row to the next; for depths below 8 without row sharing
    // (page memory, a byte down a column) from one page of 8 / depth rows to
    // the next. 0: width * depth / 8, or width for page memory.
    int (*get_row_stride)(vr_obj_t fb);
    // Both absent: no brightness control. A negative reading or a false
    // result also means the framebuffer has none.
    float (*get_brightness)(vr_obj_t fb);
    bool (*set_brightness)(vr_obj_t fb, float brightness);
};

struct framebufferio_framebufferdisplay_obj_t {
    vr_obj_base_t base;
    displayio_display_core_t core;
    vr_obj_t framebuffer;
    const framebuffer_p_t *framebuffer_protocol;
    vr_buffer_info_t bufinfo;
    uint64_t last_refresh_call;
    uint16_t native_frames_per_second;
    uint16_t native_ms_per_frame;
    uint16_t first_pixel_offset;
    uint16_t row_stride;
    bool auto_refresh;
    bool first_manual_refresh;
};

extern const vr_obj_type_t framebufferio_framebufferdisplay_type;

// The dirty-row bitmask of a refresh lives on the stack: panels are at most
// this many rows.
constexpr uint16_t FRAMEBUFFERIO_MAX_ROWS = 2048;

// A framebuffer written in Python: an object with `width`, `height` and a
// writable `buffer` attribute, optional attributes named as the protocol's
// getters (`color_depth`, `row_stride`, ...), and optional methods
// `swapbuffers(bitmask)` and `deinit()`. Errors raised by them during a
// refresh are dropped: a refresh must not raise into unrelated code.
extern const framebuffer_p_t framebufferio_python_framebuffer_proto;

// The protocol of fb: its own record, the Python adaptor for an instance of a
// class defined in Python, TypeError otherwise.
const framebuffer_p_t *framebufferio_get_protocol(vr_obj_t fb);

void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self,
                                                           vr_obj_t framebuffer, uint16_t rotation,
                                                           bool auto_refresh);
bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame,
                                                         uint32_t maximum_ms_per_real_frame);
void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                                  bool auto_refresh);
void common_hal_framebufferio_framebufferdisplay_set_rotation(framebufferio_framebufferdisplay_obj_t *self,
                                                              int rotation);
// False when the framebuffer has no brightness control.
bool common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                float *brightness);
bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                float brightness);

void framebufferio_framebufferdisplay_background(framebufferio_framebufferdisplay_obj_t *self);
void framebufferio_framebufferdisplay_reset(framebufferio_framebufferdisplay_obj_t *self);
void release_framebufferdisplay(framebufferio_framebufferdisplay_obj_t *self);
void framebufferio_framebufferdisplay_collect_ptrs(framebufferio_framebufferdisplay_obj_t *self);
