// In-memory text and byte streams: io.StringIO and io.BytesIO.
#pragma once

#include "py/obj.h"

struct vr_obj_stringio_t {
    vr_obj_base_t base;
    vstr_t *vstr;      // the content; null once closed
    vr_uint_t pos;     // byte position
    vr_obj_t ref_obj;  // str/bytes whose data the content still shares, or null
};
