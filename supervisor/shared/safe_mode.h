// Safe mode: why the board refuses to run the user's files, and the request
// word that carries a reason across a reset.
#pragma once

#include <cstdint>

enum safe_mode_t : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_KESTREL = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
};

// The saved word holds a request as 0xAD0000AF with the reason in bits 8-15.
constexpr uint32_t SAFE_MODE_REQUEST_MASK = 0xFFFF00FFu;
constexpr uint32_t SAFE_MODE_REQUEST_MAGIC = 0xAD0000AFu;
constexpr uint32_t safe_mode_request_word(safe_mode_t reason) {
    return SAFE_MODE_REQUEST_MAGIC | ((uint32_t)reason << 8);
}
// The reason a saved word requests, or SAFE_MODE_NONE.
constexpr safe_mode_t safe_mode_from_word(uint32_t word) {
    return (word & SAFE_MODE_REQUEST_MASK) == SAFE_MODE_REQUEST_MAGIC ? (safe_mode_t)((word >> 8) & 0xFF)
                                                                       : SAFE_MODE_NONE;
}

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t reason);
// Start-up: adopts a request left before the reset, or offers the window in
// which a second reset (or the boot button) asks for safe mode.
safe_mode_t wait_for_safe_mode_reset(void);
void safe_mode_on_next_reset(safe_mode_t reason);
// Flushes the drive, leaves the request and resets. Already in safe mode for a
// serious reason, it reports on the RTOS console and idles.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
void print_safe_mode_message(safe_mode_t reason);
