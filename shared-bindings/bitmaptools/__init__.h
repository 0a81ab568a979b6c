// The bitmaptools module's enumerations.
#pragma once

#include "py/obj.h"

extern const vr_obj_type_t bitmaptools_blendmode_type;
extern const vr_obj_type_t bitmaptools_dither_algorithm_type;
