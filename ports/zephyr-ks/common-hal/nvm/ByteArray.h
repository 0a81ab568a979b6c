// Non-volatile bytes in flash area 1 (the nvm partition).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct nvm_bytearray_obj_t {
    vr_obj_base_t base;
};

// 0 when the flash area cannot be opened.
uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self);
// False on a flash error.
[[nodiscard]] bool common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index,
                                                      uint32_t len, uint8_t *values);
// Read-modify-erase-write of every page touched; false on any failure.
[[nodiscard]] bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index,
                                                      const uint8_t *values, uint32_t len);
