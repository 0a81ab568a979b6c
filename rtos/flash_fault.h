// Fault injection for the simulated flash chip: the n-th next write, erase or
// read of the chip fails with EIO (the operation changes nothing), as a worn
// or failing chip would report it. Set from the control socket (`fault`), or
// for a whole run from KESTREL_FLASH_FAULTS="write:N,erase:N,read:N" when the
// flash file is opened.
#pragma once

#include <cstdint>

enum rtos_flash_fault_kind_t : uint8_t { RTOS_FLASH_FAULT_WRITE, RTOS_FLASH_FAULT_ERASE, RTOS_FLASH_FAULT_READ };

// n = 1: the next operation of the kind fails; 0 disarms the kind. Each armed
// kind fails once.
void rtos_flash_fault_arm(rtos_flash_fault_kind_t kind, uint32_t n);
// Failures injected so far of the kind (since the flash file was opened).
uint32_t rtos_flash_fault_count(rtos_flash_fault_kind_t kind);
// Reads "write:N,erase:N,read:N" (any subset, any order); false for text it
// does not understand (nothing is armed then).
bool rtos_flash_fault_parse(const char *spec);
