// The microcontroller module: the processor, interrupts, reset, and the pins.
#include "common-hal/microcontroller/Processor.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/hw_enum.h"
#include "shared-bindings/nvm/ByteArray.h"
#include "supervisor/port.h"

#include <cmath>

// The members below store the address of their enumeration type, while each type's locals point
// back at its members, so the types have to be declared before either side is defined. The extern
// also gives the later definitions external linkage, which a const object at namespace scope would
// not have by default in C++.
extern const vr_obj_type_t mcu_reset_reason_type;
extern const vr_obj_type_t mcu_runmode_type;
extern const vr_obj_type_t mcu_processor_type;

namespace {

// ---- ResetReason and RunMode ----

HW_ENUM_VALUE(rr_power_on, mcu_reset_reason_type, microcontroller, POWER_ON, RESET_REASON_POWER_ON);
// The macro ties a C number to a printable member. The number comes from the RESET_REASON_
// constant, so hw_enum_find can turn what the processor reports back into this object.
HW_ENUM_VALUE(rr_brownout, mcu_reset_reason_type, microcontroller, BROWNOUT, RESET_REASON_BROWNOUT);
HW_ENUM_VALUE(rr_software, mcu_reset_reason_type, microcontroller, SOFTWARE, RESET_REASON_SOFTWARE);
HW_ENUM_VALUE(rr_deep_sleep_alarm, mcu_reset_reason_type, microcontroller, DEEP_SLEEP_ALARM,
              RESET_REASON_DEEP_SLEEP_ALARM);
HW_ENUM_VALUE(rr_reset_pin, mcu_reset_reason_type, microcontroller, RESET_PIN, RESET_REASON_RESET_PIN);
HW_ENUM_VALUE(rr_watchdog, mcu_reset_reason_type, microcontroller, WATCHDOG, RESET_REASON_WATCHDOG);
HW_ENUM_VALUE(rr_unknown, mcu_reset_reason_type, microcontroller, UNKNOWN, RESET_REASON_UNKNOWN);
HW_ENUM_VALUE(rr_rescue_debug, mcu_reset_reason_type, microcontroller, RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG);

// hw_enum_find scans this table, so a member is only found if it has a row here. A new reset
// reason needs both its HW_ENUM_VALUE and a row; with the row left out, cpu.reset_reason would
// read as None for that number.
const vr_rom_map_elem_t reset_reason_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_POWER_ON), VR_ROM_PTR(&rr_power_on)},
    {VR_ROM_QSTR(VR_QSTR_BROWNOUT), VR_ROM_PTR(&rr_brownout)},
    {VR_ROM_QSTR(VR_QSTR_SOFTWARE), VR_ROM_PTR(&rr_software)},
    {VR_ROM_QSTR(VR_QSTR_DEEP_SLEEP_ALARM), VR_ROM_PTR(&rr_deep_sleep_alarm)},
    {VR_ROM_QSTR(VR_QSTR_RESET_PIN), VR_ROM_PTR(&rr_reset_pin)},
    {VR_ROM_QSTR(VR_QSTR_WATCHDOG), VR_ROM_PTR(&rr_watchdog)},
    {VR_ROM_QSTR(VR_QSTR_UNKNOWN), VR_ROM_PTR(&rr_unknown)},
    {VR_ROM_QSTR(VR_QSTR_RESCUE_DEBUG), VR_ROM_PTR(&rr_rescue_debug)},
};
VR_DEFINE_CONST_DICT(reset_reason_locals, reset_reason_locals_table);

HW_ENUM_VALUE(rm_uf2, mcu_runmode_type, microcontroller, UF2, RUNMODE_UF2);
HW_ENUM_VALUE(rm_normal, mcu_runmode_type, microcontroller, NORMAL, RUNMODE_NORMAL);
HW_ENUM_VALUE(rm_safe_mode, mcu_runmode_type, microcontroller, SAFE_MODE, RUNMODE_SAFE_MODE);
HW_ENUM_VALUE(rm_bootloader, mcu_runmode_type, microcontroller, BOOTLOADER, RUNMODE_BOOTLOADER);

// These rows are what scripts name as RunMode.X. on_next_reset reads the number out of the member
// object itself and never searches this table.
const vr_rom_map_elem_t runmode_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_UF2), VR_ROM_PTR(&rm_uf2)},
    {VR_ROM_QSTR(VR_QSTR_NORMAL), VR_ROM_PTR(&rm_normal)},
    {VR_ROM_QSTR(VR_QSTR_SAFE_MODE), VR_ROM_PTR(&rm_safe_mode)},
    {VR_ROM_QSTR(VR_QSTR_BOOTLOADER), VR_ROM_PTR(&rm_bootloader)},
};
VR_DEFINE_CONST_DICT(runmode_locals, runmode_locals_table);

// ---- Processor ----

vr_obj_t float_or_none(float f) { return std::isnan(f) ? vr_const_none : vr_obj_new_float(f); }

// The type has one instance and the common-hal call takes no object, so self is ignored here and
// in the other getters.
vr_obj_t proc_get_frequency(vr_obj_t self) {
    (void)self;
    // Built from an unsigned value, so a frequency with the top bit set does not turn negative.
    return vr_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
VR_DEFINE_CONST_FUN_OBJ_1(proc_get_frequency_obj, proc_get_frequency);

vr_obj_t proc_get_reset_reason(vr_obj_t self) {
    (void)self;
    // A number with no member in the table gives None, not an exception.
    return hw_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}
VR_DEFINE_CONST_FUN_OBJ_1(proc_get_reset_reason_obj, proc_get_reset_reason);

// The common-hal reading uses NaN to say that there is no value; float_or_none turns that into
// None, so scripts can test for it without float tricks. The voltage getter follows the same
// convention.
vr_obj_t proc_get_temperature(vr_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_temperature());
}
VR_DEFINE_CONST_FUN_OBJ_1(proc_get_temperature_obj, proc_get_temperature);

vr_obj_t proc_get_uid(vr_obj_t self) {
    (void)self;
    // The buffer size is fixed at compile time by the common-hal constant, and the fill call gets
    // no length, so it has to write exactly that many bytes.
    uint8_t raw[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw);
    return vr_obj_new_bytearray(sizeof(raw), raw);
}
VR_DEFINE_CONST_FUN_OBJ_1(proc_get_uid_obj, proc_get_uid);

vr_obj_t proc_get_voltage(vr_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_voltage());
}
VR_DEFINE_CONST_FUN_OBJ_1(proc_get_voltage_obj, proc_get_voltage);

// Pastes the getter's name into a property object, so proc_get_uid yields proc_get_uid_prop
// wrapping proc_get_uid_obj. The setter and deleter slots hold None, which makes the attribute
// read-only.
#define RO_PROPERTY(name) \
    const vr_obj_property_t name##_prop = {{&vr_type_property}, {VR_ROM_PTR(&name##_obj), VR_ROM_NONE, VR_ROM_NONE}}
RO_PROPERTY(proc_get_frequency);
RO_PROPERTY(proc_get_reset_reason);
RO_PROPERTY(proc_get_temperature);
RO_PROPERTY(proc_get_uid);
RO_PROPERTY(proc_get_voltage);
#undef RO_PROPERTY

const vr_rom_map_elem_t processor_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_frequency), VR_ROM_PTR(&proc_get_frequency_prop)},
    {VR_ROM_QSTR(VR_QSTR_reset_reason), VR_ROM_PTR(&proc_get_reset_reason_prop)},
    {VR_ROM_QSTR(VR_QSTR_temperature), VR_ROM_PTR(&proc_get_temperature_prop)},
    {VR_ROM_QSTR(VR_QSTR_uid), VR_ROM_PTR(&proc_get_uid_prop)},
    {VR_ROM_QSTR(VR_QSTR_voltage), VR_ROM_PTR(&proc_get_voltage_prop)},
};
VR_DEFINE_CONST_DICT(processor_locals, processor_locals_table);

}  // namespace

// Defined outside the unnamed namespace to match the extern declarations at the top, and after the
// locals dictionaries whose addresses they take.
HW_ENUM_TYPE(mcu_reset_reason_type, VR_QSTR_ResetReason, reset_reason_locals);
HW_ENUM_TYPE(mcu_runmode_type, VR_QSTR_RunMode, runmode_locals);
// The flag tells the runtime that the locals hold property objects; the two enumeration types have
// none and do not set it. No make_new slot is given, so scripts reach the processor through the
// cpu_obj instance.
VR_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, VR_QSTR_Processor, VR_TYPE_FLAG_HAS_PROPERTIES, locals_dict,
                         &processor_locals);

namespace {

const mcu_processor_obj_t cpu_obj = {{&mcu_processor_type}};

// ---- functions ----

vr_obj_t mcu_delay_us(vr_obj_t delay) {
    vr_int_t us = vr_obj_get_int(delay);
    // Zero and negative delays return at once. Without the test, -1 would become 4294967295 in the
    // unsigned cast, a wait of more than an hour.
    if (us > 0) {
        common_hal_mcu_delay_us((uint32_t)us);
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// Passes straight to the common-hal call and tracks nothing here; pairing it with
// enable_interrupts is up to the script.
vr_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

vr_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

// Only hands the chosen mode on; it does not reset, so a script calls reset() afterwards.
vr_obj_t mcu_on_next_reset(vr_obj_t run_mode) {
    // The check must precede the cast below, which reads the value field of a member object. A
    // plain integer is refused too, even if it equals a mode's number.
    if (!vr_obj_is_type(run_mode, &mcu_runmode_type)) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_run_mode);
    }
    common_hal_mcu_on_next_reset((mcu_runmode_t)VR_OBJ_CAST(const hw_enum_value_t, run_mode)->value);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

vr_obj_t mcu_reset(void) { common_hal_mcu_reset(); }
VR_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// ---- microcontroller.pin ----

#define P(n) {VR_ROM_QSTR(VR_QSTR_P_##n), VR_ROM_PTR(&mcu_pins[1##n - 100])}
// P(08) becomes the name P_08 and the index 108 - 100 = 8. The leading 1 is needed because 08 on
// its own would be read as an invalid octal literal. Entry n of mcu_pins must therefore be pin n,
// for 0 to 29.
const vr_rom_map_elem_t pin_globals_table[] = {
    P(00), P(01), P(02), P(03), P(04), P(05), P(06), P(07), P(08), P(09), P(10), P(11), P(12), P(13), P(14),
    P(15), P(16), P(17), P(18), P(19), P(20), P(21), P(22), P(23), P(24), P(25), P(26), P(27), P(28), P(29),
};
#undef P
VR_DEFINE_CONST_DICT(pin_globals, pin_globals_table);

}  // namespace

// The cast drops const to fit the module's field; the dictionary stays constant data and must not
// be written through it.
const vr_obj_module_t mcu_pin_module = {{&vr_type_module}, (vr_obj_dict_t *)&pin_globals};

namespace {

// Pin is the type and pin the submodule holding the board's pin objects; they differ only in case.
// watchdog is present but None, so reading the attribute works and yields no object.
const vr_rom_map_elem_t mcu_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_microcontroller)},
    {VR_ROM_QSTR(VR_QSTR_cpu), VR_ROM_PTR(&cpu_obj)},
    {VR_ROM_QSTR(VR_QSTR_delay_us), VR_ROM_PTR(&mcu_delay_us_obj)},
    {VR_ROM_QSTR(VR_QSTR_disable_interrupts), VR_ROM_PTR(&mcu_disable_interrupts_obj)},
    {VR_ROM_QSTR(VR_QSTR_enable_interrupts), VR_ROM_PTR(&mcu_enable_interrupts_obj)},
    {VR_ROM_QSTR(VR_QSTR_on_next_reset), VR_ROM_PTR(&mcu_on_next_reset_obj)},
    {VR_ROM_QSTR(VR_QSTR_reset), VR_ROM_PTR(&mcu_reset_obj)},
    {VR_ROM_QSTR(VR_QSTR_nvm), VR_ROM_PTR(&common_hal_mcu_nvm_obj)},
    {VR_ROM_QSTR(VR_QSTR_watchdog), VR_ROM_NONE},
    {VR_ROM_QSTR(VR_QSTR_ResetReason), VR_ROM_PTR(&mcu_reset_reason_type)},
    {VR_ROM_QSTR(VR_QSTR_RunMode), VR_ROM_PTR(&mcu_runmode_type)},
    {VR_ROM_QSTR(VR_QSTR_Pin), VR_ROM_PTR(&mcu_pin_type)},
    {VR_ROM_QSTR(VR_QSTR_pin), VR_ROM_PTR(&mcu_pin_module)},
    {VR_ROM_QSTR(VR_QSTR_Processor), VR_ROM_PTR(&mcu_processor_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(mcu_module_globals, mcu_globals_table);

const vr_obj_module_t vr_module_microcontroller = {{&vr_type_module}, (vr_obj_dict_t *)&mcu_module_globals};
