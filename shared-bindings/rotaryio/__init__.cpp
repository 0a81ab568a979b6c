// The rotaryio module: IncrementalEncoder.
#include "common-hal/rotaryio/IncrementalEncoder.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "supervisor/port.h"

namespace {

// Every accessor goes through this check, so using an encoder after deinit raises instead of
// reaching released hardware.
rotaryio_incrementalencoder_obj_t *live_encoder(vr_obj_t o) {
    auto *self = VR_OBJ_CAST(rotaryio_incrementalencoder_obj_t, o);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

vr_obj_t enc_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    static const vr_arg_t allowed[] = {
        {VR_QSTR_pin_a, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_pin_b, VR_ARG_REQUIRED | VR_ARG_OBJ, {}},
        {VR_QSTR_divisor, VR_ARG_INT, {.u_int = 4}},
    };
    vr_arg_val_t a[3];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, a);
    const mcu_pin_obj_t *pa = validate_obj_is_free_pin(a[0].u_obj, VR_QSTR_pin_a);
    const mcu_pin_obj_t *pb = validate_obj_is_free_pin(a[1].u_obj, VR_QSTR_pin_b);
    // Neither pin is claimed yet, so the free-pin checks both pass when the same pin is given
    // twice; this test catches that.
    if (pa == pb) {
        raise_ValueError_pin_in_use(pb);
    }
    // Done before allocation, so a bad divisor raises with no object made. The limit of 127 is
    // what lets the value fit the int8_t cast.
    vr_int_t div = vr_arg_validate_int_range(a[2].u_int, 1, 127, VR_QSTR_divisor);
    auto *self = vr_obj_malloc_with_finaliser(rotaryio_incrementalencoder_obj_t, type);
    // The object already has a finaliser and construct can fail, so pin_a gets a known value
    // before anything can raise.
    self->pin_a = nullptr;
    // Raises on an error code; the divisor is set only once construction has succeeded.
    raise_zephyr_error(common_hal_rotaryio_incrementalencoder_construct(self, pa, pb));
    common_hal_rotaryio_incrementalencoder_set_divisor(self, (int8_t)div);
    return VR_OBJ_FROM_PTR(self);
}

// Unlike the accessors, it does not demand a live encoder. It is also run by __exit__ and __del__,
// so the common-hal deinit can be called again on an encoder already released and must accept
// that.
vr_obj_t enc_deinit(vr_obj_t self) {
    common_hal_rotaryio_incrementalencoder_deinit(VR_OBJ_CAST(rotaryio_incrementalencoder_obj_t, self));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(enc_deinit_obj, enc_deinit);

// Returns the encoder itself for "with ... as"; entering with a released one raises.
vr_obj_t enc_enter(vr_obj_t self) {
    live_encoder(self);
    return self;
}
VR_DEFINE_CONST_FUN_OBJ_1(enc_enter_obj, enc_enter);

// The four arguments are self and the three exception details of the with protocol. They are
// ignored, and the None returned lets an exception carry on.
vr_obj_t enc_exit(size_t n, const vr_obj_t *args) {
    (void)n;
    return enc_deinit(args[0]);
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(enc_exit_obj, 4, 4, enc_exit);

vr_obj_t enc_get_position(vr_obj_t self) {
    return vr_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(live_encoder(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(enc_get_position_obj, enc_get_position);
// Overwrites the count, so a script can zero it or start from any position.
vr_obj_t enc_set_position(vr_obj_t self, vr_obj_t v) {
    common_hal_rotaryio_incrementalencoder_set_position(live_encoder(self), vr_obj_get_int(v));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(enc_set_position_obj, enc_set_position);

vr_obj_t enc_get_divisor(vr_obj_t self) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_rotaryio_incrementalencoder_get_divisor(live_encoder(self)));
}
VR_DEFINE_CONST_FUN_OBJ_1(enc_get_divisor_obj, enc_get_divisor);
vr_obj_t enc_set_divisor(vr_obj_t self, vr_obj_t v) {
    // The live check precedes validation, so a released encoder reports that first, whatever the
    // value.
    auto *e = live_encoder(self);
    vr_int_t div = vr_arg_validate_int_range(vr_obj_get_int(v), 1, 127, VR_QSTR_divisor);
    common_hal_rotaryio_incrementalencoder_set_divisor(e, (int8_t)div);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(enc_set_divisor_obj, enc_set_divisor);

const vr_obj_property_t enc_position_obj = {{&vr_type_property},
    {VR_ROM_PTR(&enc_get_position_obj), VR_ROM_PTR(&enc_set_position_obj), VR_ROM_NONE}};
const vr_obj_property_t enc_divisor_obj = {{&vr_type_property},
    {VR_ROM_PTR(&enc_get_divisor_obj), VR_ROM_PTR(&enc_set_divisor_obj), VR_ROM_NONE}};

// __del__ shares deinit's function object and pairs with the finaliser allocation in enc_make_new:
// a collected encoder gives up its hardware without an explicit call.
const vr_rom_map_elem_t enc_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&enc_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&enc_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&enc_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&enc_exit_obj)},
    {VR_ROM_QSTR(VR_QSTR_position), VR_ROM_PTR(&enc_position_obj)},
    {VR_ROM_QSTR(VR_QSTR_divisor), VR_ROM_PTR(&enc_divisor_obj)},
};
VR_DEFINE_CONST_DICT(enc_locals, enc_locals_table);

}  // namespace

// The flag is needed for position and divisor, which are property objects in the locals.
VR_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, VR_QSTR_IncrementalEncoder, VR_TYPE_FLAG_HAS_PROPERTIES,
                         make_new, enc_make_new, locals_dict, &enc_locals);

namespace {
const vr_rom_map_elem_t rotaryio_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_rotaryio)},
    {VR_ROM_QSTR(VR_QSTR_IncrementalEncoder), VR_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
}  // namespace
VR_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_globals_table);
const vr_obj_module_t vr_module_rotaryio = {{&vr_type_module}, (vr_obj_dict_t *)&rotaryio_module_globals};
