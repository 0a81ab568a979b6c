// The static display table: one display slot and one bus slot that outlive
// the program that filled them, and the hooks the supervisor calls.
#pragma once

#include "py/obj.h"
#include "shared-module/busdisplay/BusDisplay.h"
#include "shared-module/fourwire/FourWire.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

union primary_display_t {
    vr_obj_base_t base;
    busdisplay_busdisplay_obj_t busdisplay;
};

union primary_display_bus_t {
    vr_obj_base_t base;
    fourwire_fourwire_obj_t fourwire;
    i2cdisplaybus_i2cdisplaybus_obj_t i2cdisplaybus;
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

void common_hal_displayio_release_displays(void);
vr_obj_t common_hal_displayio_get_primary_display(void);

// ---- hooks of the supervisor ----
// From the background tick: refreshes the display in the slot when due.
void displayio_background(void);
// After every program: moves heap-held buses into their slot, detaches the
// program's root group and turns auto refresh back on.
void reset_displays(void);
// Collector roots held by the slots (also registered as a root hook).
void displayio_gc_collect(void);
