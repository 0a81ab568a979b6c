// Safe mode and its request word.
#include "supervisor/shared/safe_mode.h"

#include "py/misc.h"
#include "rtos/zephyr_shim.h"
#include "supervisor/port.h"
#include "supervisor/shared/drive.h"
#include "supervisor/shared/status.h"
#include "supervisor/shared/tick.h"

// Carries a reason for refusing to run the user's files from one boot to the next, and explains it
// on the console. The reason crosses the reset inside the port's saved word; after start-up the
// copy in current_safe_mode is what the rest of the program reads. One side leaves a request and
// resets, and the wait at the next start-up picks that request up, so the wait has to run before
// the getter means anything. Printing takes the reason as an argument and does not look at the
// stored state.
static safe_mode_t current_safe_mode = SAFE_MODE_NONE;

safe_mode_t get_safe_mode(void) { return current_safe_mode; }

void set_safe_mode(safe_mode_t reason) { current_safe_mode = reason; }

// A pending request is adopted at once, without blinking; otherwise the call holds up start-up for
// about a second, or until the boot button is seen.
safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t word = port_get_saved_word();
    safe_mode_t requested = safe_mode_from_word(word);
    if (requested != SAFE_MODE_NONE) {
        // Uses the request up, so that the next plain reset does not land in safe mode again. The
        // word written, 0xAD0000AF, still has the magic but decodes to SAFE_MODE_NONE.
        port_set_saved_word(safe_mode_request_word(SAFE_MODE_NONE));
        current_safe_mode = requested;
        return requested;
    }
    current_safe_mode = SAFE_MODE_NONE;
    // A second reset during this window lands in safe mode: the request is
    // already in place while the indicator blinks.
    port_set_saved_word(safe_mode_request_word(SAFE_MODE_USER));
    uint64_t start = supervisor_ticks_ms64();
    uint64_t now = start;
    safe_mode_t result = SAFE_MODE_NONE;
    // The window lasts 1000 ms in periods of 250 ms, yellow for the first 125 ms of each, which
    // gives four blinks.
    while (now - start < 1000) {
        uint64_t phase = (now - start) % 250;
        new_status_color(phase < 125 ? STATUS_YELLOW : STATUS_OFF);
        if (port_boot_button_pressed()) {
            result = SAFE_MODE_USER;
            break;
        }
        // The next colour change, counted from the start of the current period. At 130 ms phase is
        // 130, so the change is due 120 ms from now.
        uint64_t next = now - phase + (phase < 125 ? 125 : 250);
        // Converts milliseconds to ticks of 1/1024 s; the extra tick makes up for the division
        // rounding down. 125 ms gives 128 + 1 = 129 ticks. An earlier wake-up does no harm, since
        // the loop works everything out again from the clock.
        port_interrupt_after_ticks((uint32_t)((next - now) * 1024 / 1000) + 1);
        port_idle_until_interrupt();
        now = supervisor_ticks_ms64();
    }
    new_status_color(STATUS_OFF);
    // The window passed without a press: the word gets back the value it had on entry, which
    // removes the SAFE_MODE_USER request.
    if (result == SAFE_MODE_NONE) {
        port_set_saved_word(word);
    }
    return result;
}

void safe_mode_on_next_reset(safe_mode_t reason) { port_set_saved_word(safe_mode_request_word(reason)); }

[[noreturn]] void reset_into_safe_mode(safe_mode_t reason) {
    // Guards against an endless cycle of crash and reset. With a hard fault (4) current, a stack
    // overflow (13) stops here; with only a brownout (1) or nothing current, it goes on to the
    // reset.
    if (current_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        printk("Already in safe mode\n");
        printk("Reason: %d\n", (int)reason);
        printk("Current safe mode: %d\n", (int)current_safe_mode);
        // Each interrupt ends the idle call, so it is repeated; a function marked noreturn must
        // not fall out of here.
        for (;;) {
            port_idle_until_interrupt();
        }
    }
    // Stored ahead of the flush, so a reset that strikes while the drive is being written still
    // finds the reason.
    safe_mode_on_next_reset(reason);
    // Whatever the host or the program wrote must reach the flash before the
    // reset, as with every other reset.
    supervisor_drive_flush();
    reset_cpu();
}

// Supplies the detail line for reasons that print_safe_mode_message treats as a core crash.
// Reasons without a case, such as SAFE_MODE_SDK_FATAL_ERROR, get the general text.
static vr_rom_error_text_t internal_error_text(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_FLASH_WRITE_FAIL:
            return VR_ERROR_TEXT("Failed to write internal flash.");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
            return VR_ERROR_TEXT("Heap allocation when VM not running.");
        case SAFE_MODE_HARD_FAULT:
            return VR_ERROR_TEXT("Fault detected by hardware.");
        case SAFE_MODE_INTERRUPT_ERROR:
            return VR_ERROR_TEXT("Interrupt error.");
        case SAFE_MODE_MANUAL:
            return VR_ERROR_TEXT("Safe mode was requested manually.");
        case SAFE_MODE_NLR_JUMP_FAIL:
            return VR_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
        case SAFE_MODE_NO_KESTREL:
            return VR_ERROR_TEXT("Failed to mount or format the drive.");
        case SAFE_MODE_NO_HEAP:
            return VR_ERROR_TEXT("Unable to allocate the heap.");
        case SAFE_MODE_PROGRAMMATIC:
            return VR_ERROR_TEXT("The program asked for safe mode.");
        case SAFE_MODE_SAFEMODE_PY_ERROR:
            return VR_ERROR_TEXT("Error in safemode.py.");
        default:
            return VR_ERROR_TEXT("Fatal error.");
    }
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(VR_ERROR_TEXT("\nYou are in safe mode because:\n"));
    // Stays null for reasons the switch does not list, and that alone selects the crash report
    // below. SAFE_MODE_HARD_FAULT, for example, prints the crash line, then "Fault detected by
    // hardware.", then the request to file an issue.
    vr_rom_error_text_t message = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            message = VR_ERROR_TEXT("The power dipped. Make sure you are providing enough power.");
            break;
        case SAFE_MODE_NO_KESTREL:
            message = VR_ERROR_TEXT("Kestrel could not mount or format its drive.");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            message = VR_ERROR_TEXT("The program asked for safe mode (microcontroller.on_next_reset).");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            message = VR_ERROR_TEXT("Stack overflow. Increase the stack size.");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            message = VR_ERROR_TEXT("Boot device must be first (interface #0).");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            message = VR_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            message = VR_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER:
            message = VR_ERROR_TEXT("You pressed the reset button during boot.");
            break;
        case SAFE_MODE_WATCHDOG:
            message = VR_ERROR_TEXT("Internal watchdog timer expired.");
            break;
        default:
            break;
    }
    if (message != nullptr) {
        serial_write_compressed(message);
        serial_write_compressed(VR_ERROR_TEXT("\n"));
    } else {
        serial_write_compressed(VR_ERROR_TEXT("Kestrel core code crashed hard. Whoops!\n"));
        serial_write_compressed(internal_error_text(reason));
        serial_write_compressed(VR_ERROR_TEXT("\nPlease file an issue with your program.\n"));
    }
    serial_write_compressed(VR_ERROR_TEXT("Press reset to exit safe mode.\n"));
}
