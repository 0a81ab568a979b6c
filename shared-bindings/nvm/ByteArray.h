// nvm.ByteArray: the board's non-volatile bytes (microcontroller.nvm).
#pragma once

#include "common-hal/nvm/ByteArray.h"

extern const vr_obj_type_t nvm_bytearray_type;
extern const nvm_bytearray_obj_t common_hal_mcu_nvm_obj;
