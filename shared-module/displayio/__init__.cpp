/*
 * Keeps the one display and the one display bus that live in static storage, outside the heap of
 * the program that created them. A constructor takes a slot through an allocate function and makes
 * it occupied by writing its own type. From then on the type word picks the branch taken by the
 * release, reset, background and collector functions. The primary display is tracked separately as
 * an index, so it is checked against slot occupancy whenever it is read. The rest ties the
 * supervisor's terminal group to whichever display core is in use.
 */
#include "shared-module/displayio/__init__.h"

#include <cstring>

#include "common-hal/microcontroller/Pin.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"

#if VIREO_MODULE_TERMINALIO
#include "supervisor/shared/display.h"
#endif

primary_display_t displays[1];
primary_display_bus_t display_buses[1];
// -1 means no primary display; otherwise an index into displays, which with a single slot can only
// be 0.
int primary_display_number = -1;

namespace {

// Null covers the statically zeroed table before its first use; None covers a slot that was
// reserved or released. Both have to count as free.
bool slot_free(const vr_obj_base_t *base) { return base->type == nullptr || base->type == &vr_type_NoneType; }

// The slots are static memory, so heap objects referenced only from them would be collected unless
// this hook reports them.
gc_root_hook_t display_roots = {nullptr, displayio_gc_collect};

void register_roots(void) { gc_register_root_hook(&display_roots); }

}  // namespace

primary_display_t *allocate_display_or_raise(void) {
    if (!slot_free(&displays[0].base)) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("Too many displays"));
    }
    // Clears whatever the previous occupant left, since the union may last have held a different
    // display kind.
    memset(&displays[0], 0, sizeof(displays[0]));
    // The slot still counts as free here. It becomes occupied only when the constructor stores its
    // real type, so two allocations without that step in between return the same slot.
    displays[0].base.type = &vr_type_NoneType;
    register_roots();
    return &displays[0];
}

primary_display_bus_t *allocate_display_bus_or_raise(void) {
    if (!slot_free(&display_buses[0].base)) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("Too many display busses; forgot displayio.release_displays() ?"));
    }
    memset(&display_buses[0], 0, sizeof(display_buses[0]));
    display_buses[0].base.type = &vr_type_NoneType;
    register_roots();
    return &display_buses[0];
}

// Only the type word changes: the record's contents and primary_display_number stay as they were,
// and nothing is deinitialised.
void displayio_free_display_slot(primary_display_t *slot) { slot->base.type = &vr_type_NoneType; }
void displayio_free_bus_slot(primary_display_bus_t *slot) { slot->base.type = &vr_type_NoneType; }
bool displayio_display_slot_is_free(void) { return slot_free(&displays[0].base); }
bool displayio_bus_slot_is_free(void) { return slot_free(&display_buses[0].base); }

void displayio_keep_output(vr_obj_t line) {
    if (line != vr_const_none) {
        common_hal_never_reset_pin(VR_OBJ_CAST(digitalio_digitalinout_obj_t, line)->pin);
    }
}

void displayio_release_output(vr_obj_t *line) {
    if (*line == vr_const_none) {
        return;
    }
    digitalio_digitalinout_obj_t *d = VR_OBJ_CAST(digitalio_digitalinout_obj_t, *line);
    // Fetched before the deinit, so the reset that follows doesn't depend on what deinit leaves in
    // the record.
    const mcu_pin_obj_t *pin = d->pin;
    common_hal_digitalio_digitalinout_deinit(d);
    // Clears the never-reset mark too: the next program may claim the pin.
    common_hal_reset_pin(pin);
    // The record came from port memory, so it goes back there. Setting the caller's reference to
    // None afterwards makes a second release return at the first test.
    port_free(d);
    *line = vr_const_none;
}

#if VIREO_MODULE_TERMINALIO
void displayio_terminal_start(uint16_t width_px, uint16_t height_px) { supervisor_start_terminal(width_px, height_px); }
void displayio_terminal_stop(void) { supervisor_stop_terminal(); }
displayio_group_t *displayio_terminal_group(void) { return &supervisor_terminal_group; }
#else
void displayio_terminal_start(uint16_t, uint16_t) {}
void displayio_terminal_stop(void) {}
displayio_group_t *displayio_terminal_group(void) { return nullptr; }
#endif

void displayio_show_terminal(displayio_display_core_t *core) {
    displayio_group_t *terminal = displayio_terminal_group();
    // A terminal that is in a group but isn't this core's root belongs to some other owner, and
    // must not be taken from it.
    if (terminal == nullptr || (terminal->in_group && core->current_group != terminal)) {
        return;
    }
    // The terminal group is read-only to Python; its position is put back
    // here directly (a program may have moved it).
    if (terminal->x != 0 || terminal->y != 0) {
        terminal->x = 0;
        terminal->y = 0;
        // displayio_display_core_set_root_group returns early when the group is already the root,
        // so the new position has to be pushed and the redraw requested here. For a terminal that
        // isn't yet the root, that call does both.
        if (core->current_group == terminal) {
            displayio_group_update_transform(terminal, &core->transform);
            core->full_refresh = true;
        }
    }
    (void)displayio_display_core_set_root_group(core, terminal);
}

void displayio_reset_root_group(displayio_display_core_t *core) {
    // A group on the program's heap is about to vanish and must not stay reachable from the core.
    // A root outside the heap, such as the terminal, is kept.
    if (core->current_group != nullptr && gc_ptr_on_heap(core->current_group)) {
        displayio_display_core_set_root_group(core, nullptr);
    }
    displayio_terminal_start(core->width, core->height);
    displayio_group_t *terminal = displayio_terminal_group();
    // Being in a group without being the root means a program's group held it. Unless the flag is
    // cleared by hand, displayio_show_terminal would refuse it; the hidden state inherited from
    // that parent goes too.
    if (terminal != nullptr && terminal->in_group && core->current_group != terminal) {
        terminal->in_group = false;
        displayio_group_set_hidden_by_parent(terminal, false);
    }
    displayio_show_terminal(core);
}

// The display is released before the bus, so its release code runs while the bus record is still
// intact. Writing None after each switch frees the slot whichever branch ran.
void common_hal_displayio_release_displays(void) {
    primary_display_number = -1;
    if (displays[0].base.type == &busdisplay_busdisplay_type) {
        release_busdisplay(&displays[0].busdisplay);
    } else if (displays[0].base.type == &epaperdisplay_epaperdisplay_type) {
        release_epaperdisplay(&displays[0].epaperdisplay);
    } else if (displays[0].base.type == &framebufferio_framebufferdisplay_type) {
        release_framebufferdisplay(&displays[0].framebuffer_display);
    }
    displays[0].base.type = &vr_type_NoneType;
    if (display_buses[0].base.type == &fourwire_fourwire_type) {
        common_hal_fourwire_fourwire_deinit(&display_buses[0].fourwire);
    } else if (display_buses[0].base.type == &i2cdisplaybus_i2cdisplaybus_type) {
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(&display_buses[0].i2cdisplaybus);
    } else if (display_buses[0].base.type == &sharpdisplay_framebuffer_type) {
        common_hal_sharpdisplay_framebuffer_deinit(&display_buses[0].sharpdisplay);
    }
    display_buses[0].base.type = &vr_type_NoneType;
    displayio_terminal_stop();
}

vr_obj_t common_hal_displayio_get_primary_display(void) {
    // The index alone isn't enough: displayio_free_display_slot empties the slot without resetting
    // it, so a 0 can outlive its display.
    if (primary_display_number == 0 && !slot_free(&displays[0].base)) {
        return VR_OBJ_FROM_PTR(&displays[0]);
    }
    return vr_const_none;
}

void common_hal_displayio_set_primary_display(vr_obj_t display) {
    if (display == vr_const_none) {
        primary_display_number = -1;
        return;
    }
    // Compares identity, not type: a display object that isn't the one in the slot ends in the
    // TypeError below.
    if (!slot_free(&displays[0].base) && display == VR_OBJ_FROM_PTR(&displays[0])) {
        primary_display_number = 0;
        return;
    }
    vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %q"), VR_QSTR_display, VR_QSTR_BusDisplay,
                            (qstr)vr_obj_get_type(display)->name);
}

void common_hal_displayio_auto_primary_display(void) {
    if (!slot_free(&displays[0].base)) {
        primary_display_number = 0;
    }
}

void displayio_background(void) {
    // The supervisor acts on a pending interrupt or reload first; a refresh
    // started now would only delay it.
    if (vr_hal_is_interrupted() || autoreload_ready()) {
        return;
    }
    if (displays[0].base.type == &busdisplay_busdisplay_type) {
        busdisplay_busdisplay_background(&displays[0].busdisplay);
    } else if (displays[0].base.type == &epaperdisplay_epaperdisplay_type) {
        epaperdisplay_epaperdisplay_background(&displays[0].epaperdisplay);
    } else if (displays[0].base.type == &framebufferio_framebufferdisplay_type) {
        framebufferio_framebufferdisplay_background(&displays[0].framebuffer_display);
    }
}

// Buses are reset before the display, so the display's reset finds its bus already handled.
// Occupied slots stay occupied; in the fallback branches a null or unrecognised type becomes None.
void reset_displays(void) {
    if (display_buses[0].base.type == &fourwire_fourwire_type) {
        fourwire_fourwire_reset(&display_buses[0].fourwire);
    } else if (display_buses[0].base.type == &i2cdisplaybus_i2cdisplaybus_type) {
        i2cdisplaybus_i2cdisplaybus_reset(&display_buses[0].i2cdisplaybus);
    } else if (display_buses[0].base.type == &sharpdisplay_framebuffer_type) {
        common_hal_sharpdisplay_framebuffer_reset(&display_buses[0].sharpdisplay);
    } else {
        display_buses[0].base.type = &vr_type_NoneType;
    }
    if (displays[0].base.type == &busdisplay_busdisplay_type) {
        busdisplay_busdisplay_reset(&displays[0].busdisplay);
    } else if (displays[0].base.type == &epaperdisplay_epaperdisplay_type) {
        epaperdisplay_epaperdisplay_reset(&displays[0].epaperdisplay);
    } else if (displays[0].base.type == &framebufferio_framebufferdisplay_type) {
        framebufferio_framebufferdisplay_reset(&displays[0].framebuffer_display);
    } else {
        displays[0].base.type = &vr_type_NoneType;
    }
}

// Each occupant reports its own heap references. A free slot matches no branch, so a record that
// is allocated but has no type yet contributes nothing.
void displayio_gc_collect(void) {
    if (displays[0].base.type == &busdisplay_busdisplay_type) {
        busdisplay_busdisplay_collect_ptrs(&displays[0].busdisplay);
    } else if (displays[0].base.type == &epaperdisplay_epaperdisplay_type) {
        epaperdisplay_epaperdisplay_collect_ptrs(&displays[0].epaperdisplay);
    } else if (displays[0].base.type == &framebufferio_framebufferdisplay_type) {
        framebufferio_framebufferdisplay_collect_ptrs(&displays[0].framebuffer_display);
    }
    if (display_buses[0].base.type == &fourwire_fourwire_type) {
        fourwire_fourwire_collect_ptrs(VR_OBJ_FROM_PTR(&display_buses[0]));
    } else if (display_buses[0].base.type == &i2cdisplaybus_i2cdisplaybus_type) {
        i2cdisplaybus_i2cdisplaybus_collect_ptrs(VR_OBJ_FROM_PTR(&display_buses[0]));
    } else if (display_buses[0].base.type == &sharpdisplay_framebuffer_type) {
        common_hal_sharpdisplay_framebuffer_collect_ptrs(&display_buses[0].sharpdisplay);
    }
}
