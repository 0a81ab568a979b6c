// The static display and bus slots across the end of a program: the bus's
// control lines survive the pin reset, the slot's root group survives
// collections, a second display or bus is refused while the slots are taken,
// and release_displays() frees slots and pins.
#include <gtest/gtest.h>

#include "common-hal/microcontroller/Pin.h"
#include "display_session.h"
#include "py/objlist.h"
#include "shared-bindings/board/__init__.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/__init__.h"

namespace {

const uint8_t INIT[] = {0x01, 0x00, 0x11, 0x00, 0x3A, 0x01, 0x55, 0x29, 0x00};

vr_obj_t make_bus(int command_pin, int cs_pin) {
    vr_obj_t args[] = {common_hal_board_create_spi(), VR_OBJ_NEW_QSTR(VR_QSTR_command),
                       VR_OBJ_FROM_PTR(&mcu_pins[command_pin]), VR_OBJ_NEW_QSTR(VR_QSTR_chip_select),
                       VR_OBJ_FROM_PTR(&mcu_pins[cs_pin])};
    return vr_call_function_n_kw(VR_OBJ_FROM_PTR(&fourwire_fourwire_type), 1, 2, args);
}

vr_obj_t make_display(vr_obj_t bus) {
    vr_obj_t args[] = {bus, vr_obj_new_bytes(INIT, sizeof(INIT)), VR_OBJ_NEW_QSTR(VR_QSTR_width),
                       VR_OBJ_NEW_SMALL_INT(64), VR_OBJ_NEW_QSTR(VR_QSTR_height), VR_OBJ_NEW_SMALL_INT(32)};
    return vr_call_function_n_kw(VR_OBJ_FROM_PTR(&busdisplay_busdisplay_type), 2, 2, args);
}

displayio_group_t *new_group(void) {
    vr_obj_t g = vr_call_function_n_kw(VR_OBJ_FROM_PTR(&displayio_group_type), 0, 0, nullptr);
    return VR_OBJ_CAST(displayio_group_t, g);
}

TEST(DisplaySlots, BusAndDisplaySurviveTheEndOfAProgram) {
    board_run([] {
        display_session s;
        vr_obj_t bus = VR_OBJ_NULL;
        vr_obj_t display = VR_OBJ_NULL;
        EXPECT_EQ(display_raised([&] {
                      bus = make_bus(20, 17);
                      display = make_display(bus);
                  }),
                  nullptr);
        ASSERT_EQ(display, VR_OBJ_FROM_PTR(&displays[0]));
        EXPECT_EQ(bus, VR_OBJ_FROM_PTR(&display_buses[0]));
        EXPECT_EQ(common_hal_displayio_get_primary_display(), display);

        // Both slots are taken: a second bus or display is refused, and the
        // refusal leaves the first ones alone.
        EXPECT_EQ(display_raised([] { (void)make_bus(21, 22); }), &vr_type_RuntimeError);
        EXPECT_EQ(display_raised([&] { (void)make_display(bus); }), &vr_type_RuntimeError);
        EXPECT_TRUE(common_hal_mcu_pin_is_free(&mcu_pins[21]));
        EXPECT_EQ(displays[0].base.type, &busdisplay_busdisplay_type);

        // A root group on the heap is kept by the slot through collections.
        displayio_group_t *root = new_group();
        ASSERT_TRUE(common_hal_busdisplay_busdisplay_set_root_group(&displays[0].busdisplay, root));
        root = nullptr;  // only the slot refers to it now
        gc_collect();
        displayio_group_t *kept = displays[0].busdisplay.core.current_group;
        ASSERT_NE(kept, nullptr);
        EXPECT_GT(gc_nbytes(kept), 0u);
        EXPECT_EQ(kept->base.type, &displayio_group_type);

        // The end of the program: the heap's root group is let go, the bus
        // and its lines stay, auto refresh is on.
        reset_displays();
        reset_all_pins();
        EXPECT_EQ(displays[0].base.type, &busdisplay_busdisplay_type);
        EXPECT_EQ(display_buses[0].base.type, &fourwire_fourwire_type);
        EXPECT_TRUE(displays[0].busdisplay.auto_refresh);
        EXPECT_FALSE(displays[0].busdisplay.core.current_group != nullptr &&
                     gc_ptr_on_heap(displays[0].busdisplay.core.current_group));
        EXPECT_FALSE(common_hal_mcu_pin_is_free(&mcu_pins[20]));
        EXPECT_FALSE(common_hal_mcu_pin_is_free(&mcu_pins[17]));

        // release_displays frees both slots and the lines, for good: a later
        // pin reset does not need to know about them.
        common_hal_displayio_release_displays();
        EXPECT_TRUE(displayio_display_slot_is_free());
        EXPECT_TRUE(displayio_bus_slot_is_free());
        EXPECT_EQ(common_hal_displayio_get_primary_display(), vr_const_none);
        EXPECT_TRUE(common_hal_mcu_pin_is_free(&mcu_pins[20]));
        EXPECT_TRUE(common_hal_mcu_pin_is_free(&mcu_pins[17]));

        // The same pins make a bus again, and a pin claimed by a program
        // after that is reset normally (the never-reset mark is gone).
        EXPECT_EQ(display_raised([] { (void)make_bus(20, 17); }), nullptr);
        common_hal_displayio_release_displays();
        claim_pin(&mcu_pins[20]);
        reset_all_pins();
        EXPECT_TRUE(common_hal_mcu_pin_is_free(&mcu_pins[20]));
    });
}

TEST(DisplaySlots, PrimaryDisplayChoice) {
    board_run([] {
        display_session s;
        EXPECT_EQ(display_raised([] { common_hal_displayio_set_primary_display(VR_OBJ_NEW_SMALL_INT(3)); }),
                  &vr_type_TypeError);
        vr_obj_t display = VR_OBJ_NULL;
        EXPECT_EQ(display_raised([&] { display = make_display(make_bus(20, 17)); }), nullptr);
        common_hal_displayio_set_primary_display(vr_const_none);
        EXPECT_EQ(common_hal_displayio_get_primary_display(), vr_const_none);
        common_hal_displayio_auto_primary_display();
        EXPECT_EQ(common_hal_displayio_get_primary_display(), display);
        common_hal_displayio_release_displays();
        common_hal_displayio_auto_primary_display();
        EXPECT_EQ(common_hal_displayio_get_primary_display(), vr_const_none);
        reset_all_pins();
    });
}

}  // namespace
