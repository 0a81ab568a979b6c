// The struct module's portable side: formats of an optional order character
// and items (a decimal repeat count, then a type code).
#pragma once

#include <cstddef>

#include "py/obj.h"

size_t shared_modules_struct_calcsize(vr_obj_t fmt_in);
// Packs n_args values into [p, end_p); RuntimeError when the area is too small,
// ValueError when the number of values does not match the format.
void shared_modules_struct_pack_into(vr_obj_t fmt_in, byte *p, byte *end_p, size_t n_args, const vr_obj_t *args);
// A tuple of the values at p; exact_size requires the area to be exactly the
// format's size, else it must be at least that.
vr_obj_t shared_modules_struct_unpack_from(vr_obj_t fmt_in, const byte *p, const byte *end_p, bool exact_size);
