// The displayio module's shared objects.
#pragma once

#include "py/obj.h"

// The Colorspace enumeration (its members are hw_enum values).
extern const vr_obj_type_t displayio_colorspace_type;
