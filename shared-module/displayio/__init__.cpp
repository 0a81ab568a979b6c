#include "shared-module/displayio/__init__.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"

primary_display_t displays[1];
primary_display_bus_t display_buses[1];
int primary_display_number = -1;

namespace {

bool slot_free(const vr_obj_base_t *base) { return base->type == nullptr || base->type == &vr_type_NoneType; }

gc_root_hook_t display_roots = {nullptr, displayio_gc_collect};

void register_roots(void) { gc_register_root_hook(&display_roots); }

}  // namespace

primary_display_t *allocate_display_or_raise(void) {
    if (!slot_free(&displays[0].base)) {
        vr_raise_RuntimeError(VR_ERROR_TEXT("Too many displays"));
    }
    memset(&displays[0], 0, sizeof(displays[0]));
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

void displayio_free_display_slot(primary_display_t *slot) { slot->base.type = &vr_type_NoneType; }
void displayio_free_bus_slot(primary_display_bus_t *slot) { slot->base.type = &vr_type_NoneType; }

void common_hal_displayio_release_displays(void) {
    primary_display_number = -1;
    if (displays[0].base.type == &busdisplay_busdisplay_type) {
        release_busdisplay(&displays[0].busdisplay);
    }
    displays[0].base.type = &vr_type_NoneType;
    if (display_buses[0].base.type == &fourwire_fourwire_type) {
        common_hal_fourwire_fourwire_deinit(&display_buses[0].fourwire);
    } else if (display_buses[0].base.type == &i2cdisplaybus_i2cdisplaybus_type) {
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(&display_buses[0].i2cdisplaybus);
    }
    display_buses[0].base.type = &vr_type_NoneType;
}

vr_obj_t common_hal_displayio_get_primary_display(void) {
    if (primary_display_number == 0 && !slot_free(&displays[0].base)) {
        return VR_OBJ_FROM_PTR(&displays[0]);
    }
    return vr_const_none;
}

void displayio_background(void) {
    if (vr_hal_is_interrupted()) {
        return;
    }
    if (displays[0].base.type == &busdisplay_busdisplay_type) {
        busdisplay_busdisplay_background(&displays[0].busdisplay);
    }
}

void reset_displays(void) {
    if (display_buses[0].base.type == &fourwire_fourwire_type) {
        fourwire_fourwire_reset(&display_buses[0].fourwire);
    } else if (display_buses[0].base.type == &i2cdisplaybus_i2cdisplaybus_type) {
        i2cdisplaybus_i2cdisplaybus_reset(&display_buses[0].i2cdisplaybus);
    } else {
        display_buses[0].base.type = &vr_type_NoneType;
    }
    if (displays[0].base.type == &busdisplay_busdisplay_type) {
        busdisplay_busdisplay_reset(&displays[0].busdisplay);
    }
}

void displayio_gc_collect(void) {
    if (displays[0].base.type == &busdisplay_busdisplay_type) {
        busdisplay_busdisplay_collect_ptrs(&displays[0].busdisplay);
    }
    if (display_buses[0].base.type == &fourwire_fourwire_type) {
        fourwire_fourwire_collect_ptrs(VR_OBJ_FROM_PTR(&display_buses[0]));
    } else if (display_buses[0].base.type == &i2cdisplaybus_i2cdisplaybus_type) {
        i2cdisplaybus_i2cdisplaybus_collect_ptrs(VR_OBJ_FROM_PTR(&display_buses[0]));
    }
}
