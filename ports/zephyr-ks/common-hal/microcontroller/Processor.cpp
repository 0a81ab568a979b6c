#include "common-hal/microcontroller/Processor.h"

#include <cstring>

#include "rtos/zephyr_shim.h"
#include "supervisor/shared/drive.h"
#include "supervisor/shared/safe_mode.h"

uint32_t common_hal_mcu_processor_get_frequency(void) { return 150000000; }

// The RP2350 port reads no on-chip sensor.
float common_hal_mcu_processor_get_temperature(void) { return 0.0f; }

float common_hal_mcu_processor_get_voltage(void) { return 3.3f; }

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) { return RESET_REASON_UNKNOWN; }

void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]) {
    memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    ssize_t n = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (n < 0) {
        printk("UID retrieval failed: %d\n", (int)n);
        memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    } else if ((size_t)n < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", (int)n, (int)COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
        memset(raw_id + n, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH - (size_t)n);
    }
}

// Bit-banged protocols time their pulses with this, so it really waits.
void common_hal_mcu_delay_us(uint32_t us) { k_busy_wait(us); }

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    // Only a safe-mode request means anything on this board (no UF2 loader or
    // bootloader entry through the port).
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
}

void common_hal_mcu_reset(void) {
    supervisor_drive_flush();
    sys_reboot(SYS_REBOOT_WARM);
}
