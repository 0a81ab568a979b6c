// What the bindings of every display type (BusDisplay, EPaperDisplay,
// FramebufferDisplay) share: the rules for rotation, root_group and
// brightness values, and the show() that was replaced by root_group.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// show(group) is gone: each display type lists this as "show" so that old
// code learns what replaced it.
extern const vr_obj_fun_builtin_var_t displayio_display_show_obj;

// A rotation in degrees: ValueError unless a multiple of 90; the result is
// in 0..270.
int displayio_display_validate_rotation(vr_int_t rotation);

// The root_group property: the core's Group, or None.
vr_obj_t displayio_display_get_root_group(const displayio_display_core_t *core);
// A root_group value: the native Group of a Group (or of a user subclass
// instance), null for None; TypeError for anything else.
displayio_group_t *displayio_display_validate_root_group(vr_obj_t group);
[[noreturn]] void displayio_display_raise_group_used();

// Sets root_group through the display type's setter, which refuses a group
// that is shown elsewhere.
template <typename T>
void displayio_display_set_root_group(T *display, vr_obj_t group, bool (*set)(T *, displayio_group_t *)) {
    if (!set(display, displayio_display_validate_root_group(group))) {
        displayio_display_raise_group_used();
    }
}

// refresh(self, *, target_frames_per_second=None, minimum_frames_per_second=0):
// the display object and the frame-time bounds in milliseconds (0xFFFFFFFF
// for no bound).
struct displayio_refresh_args_t {
    vr_obj_t self;
    uint32_t target_ms;
    uint32_t max_ms;
};
displayio_refresh_args_t displayio_display_parse_refresh_args(size_t n_args, const vr_obj_t *pos_args,
                                                              vr_map_t *kw_args);

// RuntimeError unless the display's backlight answered.
void displayio_display_check_brightness(bool adjustable);
