// MessagePack over a stream: pack writes one object, unpack reads one.
#pragma once

#include "py/obj.h"

// ExtType instances: an application type code and its payload.
struct mod_msgpack_extype_obj_t {
    vr_obj_base_t base;
    int32_t code;
    vr_obj_t data;
};

extern const vr_obj_type_t mod_msgpack_exttype_type;

vr_obj_t mod_msgpack_exttype_new(int32_t code, vr_obj_t data);

// default and ext_hook are None or callables (validated by the binding).
void common_hal_msgpack_pack(vr_obj_t obj, vr_obj_t stream, vr_obj_t default_handler);
vr_obj_t common_hal_msgpack_unpack(vr_obj_t stream, vr_obj_t ext_hook, bool use_list);
