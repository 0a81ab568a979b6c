// Interpreter build switches for the Raspberry Pi Pico 2 port. The defaults in
// py/vrconfig.h follow each switch not set here.
#pragma once

#define VIREO_HW_BOARD_NAME "Raspberry Pi Pico 2"
#define VIREO_HW_MCU_NAME "rp2350a"

// Supervisor modules.
#define VIREO_MODULE_SUPERVISOR (1)
#define VIREO_MODULE_TIME (1)
#define VIREO_MODULE_USB_CDC (1)
#define VIREO_MODULE_GETPASS (1)
