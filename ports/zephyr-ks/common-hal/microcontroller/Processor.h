// The processor's properties as the port reports them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

constexpr size_t COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 32;

struct mcu_processor_obj_t {
    vr_obj_base_t base;
};

enum mcu_reset_reason_t : uint8_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

enum mcu_runmode_t : uint8_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
};

uint32_t common_hal_mcu_processor_get_frequency(void);
// NaN when the port cannot measure it.
float common_hal_mcu_processor_get_temperature(void);
float common_hal_mcu_processor_get_voltage(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]);

// The rest of the microcontroller module's port side.
void common_hal_mcu_delay_us(uint32_t us);
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
[[noreturn]] void common_hal_mcu_reset(void);
