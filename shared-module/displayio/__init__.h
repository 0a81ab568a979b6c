// The static display table: one display slot and one bus slot that outlive
// the program that filled them, and the hooks the supervisor calls.
//
// A new display or bus kind joins the table by adding its record to the
// union below and a case to each kind switch in __init__.cpp (release,
// reset, background step, collector roots); the slot's type word is the
// kind tag, and a free slot has a null or None type.
#pragma once

#include "py/obj.h"
#include "shared-module/busdisplay/BusDisplay.h"
#include "shared-module/fourwire/FourWire.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"
#include "shared-module/epaperdisplay/EPaperDisplay.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

union primary_display_t {
    vr_obj_base_t base;
    busdisplay_busdisplay_obj_t busdisplay;
    epaperdisplay_epaperdisplay_obj_t epaperdisplay;
    framebufferio_framebufferdisplay_obj_t framebuffer_display;
};

union primary_display_bus_t {
    vr_obj_base_t base;
    fourwire_fourwire_obj_t fourwire;
    i2cdisplaybus_i2cdisplaybus_obj_t i2cdisplaybus;
    sharpdisplay_framebuffer_obj_t sharpdisplay;
};

extern primary_display_t displays[1];
extern primary_display_bus_t display_buses[1];
extern int primary_display_number;

// The zeroed slot with type None; RuntimeError when it is occupied.
primary_display_t *allocate_display_or_raise(void);
primary_display_bus_t *allocate_display_bus_or_raise(void);
// Marks a slot free again (a construction that failed).
void displayio_free_display_slot(primary_display_t *slot);
void displayio_free_bus_slot(primary_display_bus_t *slot);
// True when the slot holds no display or bus.
bool displayio_display_slot_is_free(void);
bool displayio_bus_slot_is_free(void);

void common_hal_displayio_release_displays(void);
vr_obj_t common_hal_displayio_get_primary_display(void);
// None: no primary display; the slot's display: it becomes primary; anything
// else raises TypeError.
void common_hal_displayio_set_primary_display(vr_obj_t display);
// Makes the slot's display primary when the slot is occupied.
void common_hal_displayio_auto_primary_display(void);

// Control lines (a DigitalInOut in port memory) of a display or bus in a
// slot: kept is marked never-reset, so the reset after each run leaves the
// line driven; released frees the line and its record and sets it to None.
void displayio_keep_output(vr_obj_t line);
void displayio_release_output(vr_obj_t *line);

// The supervisor's terminal on the display in the slot. These forward to
// the terminal (supervisor/shared/display.h) when the firmware has one and
// do nothing otherwise; the group is then null.
void displayio_terminal_start(uint16_t width_px, uint16_t height_px);
void displayio_terminal_stop(void);
displayio_group_t *displayio_terminal_group(void);
// Every display kind in the slot: at construction, the terminal (already
// started at the display's size) becomes the root group unless it is inside
// a group; after a program, a root group on the heap is detached, the
// terminal is freed from the program's groups (gone with its heap) and shown.
void displayio_show_terminal(displayio_display_core_t *core);
void displayio_reset_root_group(displayio_display_core_t *core);

// ---- hooks of the supervisor ----
// From the background tick: refreshes the display in the slot when due.
void displayio_background(void);
// After every program: moves heap-held buses into their slot, replaces the
// program's root group and turns auto refresh back on.
void reset_displays(void);
// Collector roots held by the slots (also registered as a root hook).
void displayio_gc_collect(void);
