// gifio.GifWriter(file, width, height, colorspace, loop=True, dither=False).
#include "py/vrconfig.h"

#if VIREO_MODULE_GIFIO

#include "shared-module/gifio/GifWriter.h"

#include "extmod/vfs.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/hw_enum.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/OnDiskBitmap.h"

namespace {

// Lets a program write an animated GIF frame by frame, to a path or to a stream it has already
// opened. The constructor settles the size, colour space and file, then passes them to the shared
// encoder along with a flag that says whether the file was opened here. Adding a frame and
// entering a with block first make sure the writer is still open. Closing, by deinit or by leaving
// the block, goes straight to the shared code without that check.
gifio_gifwriter_t *get_writer(vr_obj_t self_in) {
    gifio_gifwriter_t *self = VR_OBJ_CAST(gifio_gifwriter_t, self_in);
    if (common_hal_gifio_gifwriter_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

vr_obj_t gifwriter_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    enum { ARG_file, ARG_width, ARG_height, ARG_colorspace, ARG_loop, ARG_dither };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_file, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_width, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_height, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_colorspace, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_loop, VR_ARG_BOOL, {.u_bool = true}},
        {VR_QSTR_dither, VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The logical screen holds 16-bit sizes.
    vr_int_t width = vr_arg_validate_int_range(vals[ARG_width].u_int, 0, 65535, VR_QSTR_width);
    vr_int_t height = vr_arg_validate_int_range(vals[ARG_height].u_int, 0, 65535, VR_QSTR_height);
    int32_t colorspace = hw_enum_value(vals[ARG_colorspace].u_obj, &displayio_colorspace_type, VR_QSTR_colorspace);
    vr_obj_t file = vals[ARG_file].u_obj;
    // A string is taken as a path and opened here; anything else must already be a stream. The
    // flag is passed on so that the encoder can tell the two cases apart.
    bool own_file = vr_obj_is_str(file);
    if (own_file) {
        // Opening for writing empties an existing file, so it comes after the checks on size and
        // colour space: a wrong width does not cost the user an old file.
        file = vr_call_function_2(VR_OBJ_FROM_PTR(&vr_vfs_open_obj), file, VR_OBJ_NEW_QSTR(VR_QSTR_wb));
    }
    const vr_stream_p_t *proto = vr_get_stream(file);
    // Rejects objects that are no stream, streams that cannot be written and text streams, as a
    // GIF consists of raw bytes.
    if (proto == nullptr || proto->write == nullptr || proto->is_text) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be a binary stream"), VR_QSTR_file);
    }
    gifio_gifwriter_t *self = vr_obj_malloc(gifio_gifwriter_t, type);
    common_hal_gifio_gifwriter_construct(self, file, (int)width, (int)height, (displayio_colorspace_t)colorspace,
                                         vals[ARG_loop].u_bool, vals[ARG_dither].u_bool, own_file);
    return VR_OBJ_FROM_PTR(self);
}

// Takes pixels from any object that offers a readable buffer and hands them to the encoder with
// their row length and a delay in hundredths of a second.
vr_obj_t gifwriter_add_frame(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_self, ARG_bitmap, ARG_delay };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_self, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_delay, VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    gifio_gifwriter_t *self = get_writer(vals[ARG_self].u_obj);
    // A null default marks a delay that was not given, which then counts as 0.1 seconds. The limit
    // of 655 keeps the value within 16 bits once it is in hundredths: 655 gives 65500, while 656
    // would give 65600 and exceed 65535.
    vr_float_t delay = vals[ARG_delay].u_obj == VR_OBJ_NULL
                           ? (vr_float_t)0.1
                           : vr_arg_validate_obj_float_range(vals[ARG_delay].u_obj, 0, 655, VR_QSTR_delay);
    vr_buffer_info_t buf;
    vr_get_buffer_raise(vals[ARG_bitmap].u_obj, &buf, VR_BUFFER_READ);
    // A displayio.Bitmap pads every row to whole 32-bit words: read it row by
    // row, not as one run of width x height pixels.
    size_t row_bytes = 0;
    // The stride counts 32-bit words, hence the factor 4. Five 16-bit pixels take 10 bytes but
    // occupy three words, so the row length is 12. For other buffers it stays 0.
    if (vr_obj_is_type(vals[ARG_bitmap].u_obj, &displayio_bitmap_type)) {
        row_bytes = (size_t)VR_OBJ_CAST(displayio_bitmap_t, vals[ARG_bitmap].u_obj)->stride * 4;
    }
    // The cast drops fractions of a hundredth: 0.125 seconds becomes 12.
    common_hal_gifio_gifwriter_add_frame(self, &buf, row_bytes, (uint16_t)(delay * 100));
    return vr_const_none;
}
// One positional argument, self, is enough, so the bitmap may also be given by keyword.
VR_DEFINE_CONST_FUN_OBJ_KW(gifwriter_add_frame_obj, 1, gifwriter_add_frame);

vr_obj_t gifwriter_deinit(vr_obj_t self_in) {
    common_hal_gifio_gifwriter_deinit(VR_OBJ_CAST(gifio_gifwriter_t, self_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(gifwriter_deinit_obj, gifwriter_deinit);

// The check is called just for the exception it raises on a closed writer. Returning the object
// itself is what binds it to the name after "as".
vr_obj_t gifwriter_enter(vr_obj_t self_in) {
    get_writer(self_in);
    return self_in;
}
VR_DEFINE_CONST_FUN_OBJ_1(gifwriter_enter_obj, gifwriter_enter);

// Receives the object and the three exception values of the with protocol, which are ignored.
// Returning None lets an exception from the block carry on after the file has been dealt with.
vr_obj_t gifwriter_exit(size_t n_args, const vr_obj_t *args) {
    (void)n_args;
    common_hal_gifio_gifwriter_deinit(VR_OBJ_CAST(gifio_gifwriter_t, args[0]));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gifwriter_exit_obj, 4, 4, gifwriter_exit);

const vr_rom_map_elem_t gifwriter_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_add_frame), VR_ROM_PTR(&gifwriter_add_frame_obj)},
    {VR_ROM_QSTR(VR_QSTR_deinit), VR_ROM_PTR(&gifwriter_deinit_obj)},
    {VR_ROM_QSTR(VR_QSTR___enter__), VR_ROM_PTR(&gifwriter_enter_obj)},
    {VR_ROM_QSTR(VR_QSTR___exit__), VR_ROM_PTR(&gifwriter_exit_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(gifio_gifwriter_locals_dict, gifwriter_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(gifio_gifwriter_type, VR_QSTR_GifWriter, VR_TYPE_FLAG_NONE,
    make_new, gifwriter_make_new, locals_dict, &gifio_gifwriter_locals_dict);

#endif  // VIREO_MODULE_GIFIO
