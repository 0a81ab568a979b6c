// gifio.OnDiskGif(filename, *, use_palette=False): plays a GIF file frame by
// frame into its bitmap.
#include "py/vrconfig.h"

#if VIREO_MODULE_GIFIO

#include "shared-module/gifio/OnDiskGif.h"

#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/OnDiskBitmap.h"

namespace {

// Plays a GIF file from Python: each call for the next frame draws into one bitmap and returns the
// delay in seconds. The constructor opens the file and lets the shared decoder set up the object,
// whose fields the properties then read. Frame drawing and the properties pass through this check,
// because the decoder and its bitmap can be deinitialised separately and either one makes the
// object unusable. The ways of giving it up, namely deinit, leaving a with block and the
// finaliser, skip the check. Times are kept in milliseconds and converted on the way out.
gifio_ondiskgif_t *get_gif(vr_obj_t self_in) {
    gifio_ondiskgif_t *self = VR_OBJ_CAST(gifio_ondiskgif_t, self_in);
    // The bitmap is the program's too: once it is deinitialised there is
    // nothing to draw into.
    if (common_hal_gifio_ondiskgif_deinited(self) || common_hal_displayio_bitmap_deinited(self->bitmap)) {
        raise_deinited_error();
    }
    return self;
}

vr_obj_t ondiskgif_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    enum { ARG_filename, ARG_use_palette };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_filename, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_use_palette, VR_ARG_KW_ONLY | VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The file is opened before the object is allocated, so a file that cannot be opened leaves no
    // half-built object for the finaliser to handle.
    vr_obj_t file = displayio_image_file_open(vals[ARG_filename].u_obj, VR_QSTR_rb, VR_QSTR_filename);
    // The finaliser releases the decoder's state when construction fails
    // half-way or the object is dropped without deinit().
    gifio_ondiskgif_t *self = vr_obj_malloc_with_finaliser(gifio_ondiskgif_t, type);
    common_hal_gifio_ondiskgif_construct(self, file, vals[ARG_use_palette].u_bool);
    return VR_OBJ_FROM_PTR(self);
}

// Goes straight to the shared code without the check, so an object whose bitmap is already gone
// can still be given up.
vr_obj_t ondiskgif_deinit(vr_obj_t self_in) {
    common_hal_gifio_ondiskgif_deinit(VR_OBJ_CAST(gifio_ondiskgif_t, self_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_deinit_obj, ondiskgif_deinit);

// Runs when the collector drops the object, and therefore calls release where the others call
// deinit. During a sweep, other heap objects it refers to may already have been freed, so code
// reached from here must not rely on them.
vr_obj_t ondiskgif_del(vr_obj_t self_in) {
    common_hal_gifio_ondiskgif_release(VR_OBJ_CAST(gifio_ondiskgif_t, self_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_del_obj, ondiskgif_del);

// Refuses a GIF that can no longer be played before the with block starts, then returns the object
// itself for the name after "as".
vr_obj_t ondiskgif_enter(vr_obj_t self_in) {
    get_gif(self_in);
    return self_in;
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_enter_obj, ondiskgif_enter);

// The arguments are the object and three exception values, which go unused. The None result does
// not suppress an exception from the block.
vr_obj_t ondiskgif_exit(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    common_hal_gifio_ondiskgif_deinit(VR_OBJ_CAST(gifio_ondiskgif_t, args[0]));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ondiskgif_exit_obj, 4, 4, ondiskgif_exit);

// The decoder reports the delay in milliseconds: 40 becomes 0.04 seconds.
vr_obj_t ondiskgif_next_frame(vr_obj_t self_in) {
    int32_t delay = common_hal_gifio_ondiskgif_next_frame(get_gif(self_in));
    return vr_obj_new_float((vr_float_t)delay / 1000);
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_next_frame_obj, ondiskgif_next_frame);

// The size is read from the bitmap and not from a field of the GIF, which is one reason the check
// must cover the bitmap as well.
vr_obj_t ondiskgif_get_width(vr_obj_t self_in) { return VR_OBJ_NEW_SMALL_INT(get_gif(self_in)->bitmap->width); }
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_width_obj, ondiskgif_get_width);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskgif_width_obj, &ondiskgif_get_width_obj);

vr_obj_t ondiskgif_get_height(vr_obj_t self_in) { return VR_OBJ_NEW_SMALL_INT(get_gif(self_in)->bitmap->height); }
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_height_obj, ondiskgif_get_height);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskgif_height_obj, &ondiskgif_get_height_obj);

// Hands out the bitmap the decoder draws into, not a copy, so the program sees later frames in the
// same object. It can also deinitialise it, which is the case the check above looks for.
vr_obj_t ondiskgif_get_bitmap(vr_obj_t self_in) { return VR_OBJ_FROM_PTR(get_gif(self_in)->bitmap); }
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_bitmap_obj, ondiskgif_get_bitmap);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskgif_bitmap_obj, &ondiskgif_get_bitmap_obj);

// A null pointer means there is no palette object, and the program gets None for it.
vr_obj_t ondiskgif_get_palette(vr_obj_t self_in) {
    gifio_ondiskgif_t *self = get_gif(self_in);
    return self->palette == nullptr ? vr_const_none : VR_OBJ_FROM_PTR(self->palette);
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_palette_obj, ondiskgif_get_palette);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskgif_palette_obj, &ondiskgif_get_palette_obj);

// Converted from milliseconds like the frame delay, so 2500 is reported as 2.5.
vr_obj_t ondiskgif_get_duration(vr_obj_t self_in) {
    return vr_obj_new_float((vr_float_t)get_gif(self_in)->duration / 1000);
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_duration_obj, ondiskgif_get_duration);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskgif_duration_obj, &ondiskgif_get_duration_obj);

vr_obj_t ondiskgif_get_frame_count(vr_obj_t self_in) {
    return vr_obj_new_int(get_gif(self_in)->frame_count);
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_frame_count_obj, ondiskgif_get_frame_count);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskgif_frame_count_obj, &ondiskgif_get_frame_count_obj);

// Both delay limits use the same scale as next_frame, so their values can be compared directly
// with what it returns.
vr_obj_t ondiskgif_get_min_delay(vr_obj_t self_in) {
    return vr_obj_new_float((vr_float_t)get_gif(self_in)->min_delay / 1000);
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_min_delay_obj, ondiskgif_get_min_delay);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskgif_min_delay_obj, &ondiskgif_get_min_delay_obj);

vr_obj_t ondiskgif_get_max_delay(vr_obj_t self_in) {
    return vr_obj_new_float((vr_float_t)get_gif(self_in)->max_delay / 1000);
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskgif_get_max_delay_obj, ondiskgif_get_max_delay);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskgif_max_delay_obj, &ondiskgif_get_max_delay_obj);

// The __del__ entry is what makes the finaliser work: the collector looks it up by this name, and
// without it an object allocated with a finaliser would be dropped without releasing the decoder's
// state.
const vr_rom_map_elem_t ondiskgif_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&ondiskgif_del_obj)},
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&ondiskgif_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&ondiskgif_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&ondiskgif_exit_obj)},
    {VR_ROM_QSTR(VR_QSTR_next_frame), VR_ROM_PTR(&ondiskgif_next_frame_obj)},
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&ondiskgif_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&ondiskgif_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_bitmap), VR_ROM_PTR(&ondiskgif_bitmap_obj)},
    {VR_ROM_QSTR(VR_QSTR_palette), VR_ROM_PTR(&ondiskgif_palette_obj)},
    {VR_ROM_QSTR(VR_QSTR_duration), VR_ROM_PTR(&ondiskgif_duration_obj)},
    {VR_ROM_QSTR(VR_QSTR_frame_count), VR_ROM_PTR(&ondiskgif_frame_count_obj)},
    {VR_ROM_QSTR(VR_QSTR_min_delay), VR_ROM_PTR(&ondiskgif_min_delay_obj)},
    {VR_ROM_QSTR(VR_QSTR_max_delay), VR_ROM_PTR(&ondiskgif_max_delay_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(gifio_ondiskgif_locals_dict, ondiskgif_locals_table);

// The flag is needed for the property objects in the table; without it, reading width would not
// run its getter.
VR_DEFINE_CONST_OBJ_TYPE(gifio_ondiskgif_type, VR_QSTR_OnDiskGif, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, ondiskgif_make_new, locals_dict, &gifio_ondiskgif_locals_dict);

#endif  // VIREO_MODULE_GIFIO
