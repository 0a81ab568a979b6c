// jpegio.JpegDecoder(): open(data_source) -> (width, height), then
// decode(bitmap, scale=0, x=0, y=0, x1=0, y1=0, x2=None, y2=None, *,
// skip_source_index=None, skip_dest_index=None).
#include "py/vrconfig.h"

#if VIREO_MODULE_JPEGIO

#include "shared-module/jpegio/JpegDecoder.h"

#include "extmod/vfs.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

// A script creates a decoder without arguments, calls open() to attach a JPEG source and learn its
// size, then calls decode() to draw the image into a bitmap. The two steps share the decoder
// object: open() leaves the source in it, and decode() refuses to run without one. The code here
// validates arguments and stores the destination, position, limits and skip colours in the
// object's fields, from which the common_hal decoder takes them. The finaliser entry closes a
// decoder that is collected.
jpegio_jpegdecoder_obj_t *get_dec(vr_obj_t self_in) { return VR_OBJ_CAST(jpegio_jpegdecoder_obj_t, self_in); }

vr_obj_t jpegdecoder_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    (void)args;
    vr_arg_check_num(n_args, n_kw, 0, 0, false);
    // The finaliser releases the decoder's state of an open that was never decoded.
    jpegio_jpegdecoder_obj_t *self = vr_obj_malloc_with_finaliser(jpegio_jpegdecoder_obj_t, type);
    common_hal_jpegio_jpegdecoder_construct(self);
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t jpegdecoder_open(vr_obj_t self_in, vr_obj_t source) {
    jpegio_jpegdecoder_obj_t *self = get_dec(self_in);
    // A string is taken as a path and replaced by the file object opened in binary mode, so from
    // here on it is handled like any other stream.
    if (vr_obj_is_str(source)) {
        source = vr_call_function_2(VR_OBJ_FROM_PTR(&vr_vfs_open_obj), source, VR_OBJ_NEW_QSTR(VR_QSTR_rb));
    }
    const vr_stream_p_t *proto = vr_get_stream(source);
    // Text streams are turned down because JPEG data is binary. An object that is no binary stream
    // gets a second chance as a buffer below.
    bool stream = proto != nullptr && proto->read != nullptr && !proto->is_text;
    vr_buffer_info_t probe;
    // The probe only tests whether the object offers a readable buffer; its contents are not used
    // here. The source object itself is passed on, with the stream flag telling the decoder which
    // kind it is.
    if (!stream && !vr_get_buffer(source, &probe, VR_BUFFER_READ)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, %q, or %q, not %q"), VR_QSTR_data_source,
                                VR_QSTR_str, VR_QSTR_BytesIO, VR_QSTR_ReadableBuffer,
                                (qstr)vr_obj_get_type(source)->name);
    }
    uint16_t width = 0, height = 0;
    common_hal_jpegio_jpegdecoder_open(self, source, stream, &width, &height);
    vr_obj_t size[2] = {VR_OBJ_NEW_SMALL_INT(width), VR_OBJ_NEW_SMALL_INT(height)};
    return vr_obj_new_tuple(2, size);
}
VR_DEFINE_CONST_FUN_OBJ_2(jpegdecoder_open_obj, jpegdecoder_open);

// Splits an optional index into a value and a flag. The flag is needed because 0 is a valid index:
// None gives 0 with the flag true, while an explicit 0 gives 0 with the flag false.
uint32_t optional_index(vr_obj_t value, bool *none) {
    *none = value == vr_const_none;
    return *none ? 0 : (uint32_t)vr_obj_get_int(value);
}

// Checks the bitmap first, since the ranges of the coordinates depend on its size, then the
// coordinates, then the decoder's source, and last whether the bitmap may be written. The fields
// are filled only after these checks.
vr_obj_t jpegdecoder_decode(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_self, ARG_bitmap, ARG_scale, ARG_x, ARG_y, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_source_index,
           ARG_skip_dest_index };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_self, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_scale, VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_x, VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y, VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_x1, VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y1, VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_x2, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_y2, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_skip_source_index, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_skip_dest_index, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    jpegio_jpegdecoder_obj_t *self = get_dec(vals[ARG_self].u_obj);
    vr_obj_t bitmap_in = vals[ARG_bitmap].u_obj;
    if (!vr_obj_is_type(bitmap_in, &displayio_bitmap_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q, not %q"), VR_QSTR_bitmap, VR_QSTR_Bitmap,
                                (qstr)vr_obj_get_type(bitmap_in)->name);
    }
    displayio_bitmap_t *bitmap = VR_OBJ_CAST(displayio_bitmap_t, bitmap_in);
    // A bitmap that was deinitialised still has the right type, so it needs its own test before
    // its size is used.
    if (common_hal_displayio_bitmap_deinited(bitmap)) {
        raise_deinited_error();
    }
    vr_int_t w = bitmap->width, h = bitmap->height;
    vr_int_t scale = vr_arg_validate_int_range(vals[ARG_scale].u_int, 0, 3, VR_QSTR_scale);
    // The upper bounds are inclusive, so x may equal the width and y the height.
    vr_int_t x = vr_arg_validate_int_range(vals[ARG_x].u_int, 0, w, VR_QSTR_x);
    vr_int_t y = vr_arg_validate_int_range(vals[ARG_y].u_int, 0, h, VR_QSTR_y);
    vr_int_t x1 = vr_arg_validate_int_range(vals[ARG_x1].u_int, 0, w, VR_QSTR_x1);
    vr_int_t y1 = vr_arg_validate_int_range(vals[ARG_y1].u_int, 0, h, VR_QSTR_y1);
    // x2 and y2 are object arguments rather than ints because their default is not a constant:
    // None stands for the bitmap's own width or height.
    vr_int_t x2 = vals[ARG_x2].u_obj == vr_const_none ? w : vr_obj_get_int(vals[ARG_x2].u_obj);
    vr_int_t y2 = vals[ARG_y2].u_obj == vr_const_none ? h : vr_obj_get_int(vals[ARG_y2].u_obj);
    // The lower bound is x1, which keeps the limits in order. For a bitmap 100 pixels wide and
    // x1=20, x2 may be 20 to 100; 10 raises, and 20 gives an empty range.
    x2 = vr_arg_validate_int_range(x2, x1, w, VR_QSTR_x2);
    y2 = vr_arg_validate_int_range(y2, y1, h, VR_QSTR_y2);
    if (!common_hal_jpegio_jpegdecoder_has_source(self)) {
        vr_raise_RuntimeError_varg(VR_ERROR_TEXT("%q() without %q()"), VR_QSTR_decode, VR_QSTR_open);
    }
    if (bitmap->read_only) {
        displayio_raise_read_only();
    }
    // The casts below lose nothing from the range checks above as long as the bitmap's sides fit
    // in 16 bits; negative values have already been rejected.
    self->dest = bitmap;
    self->scale = (uint8_t)scale;
    self->x = (uint16_t)x;
    self->y = (uint16_t)y;
    self->lim.x1 = (uint16_t)x1;
    self->lim.y1 = (uint16_t)y1;
    self->lim.x2 = (uint16_t)x2;
    self->lim.y2 = (uint16_t)y2;
    // Each call writes both the index and its flag, so a skip colour from an earlier decode() does
    // not carry over.
    self->skip_source_index = optional_index(vals[ARG_skip_source_index].u_obj, &self->skip_source_index_none);
    self->skip_dest_index = optional_index(vals[ARG_skip_dest_index].u_obj, &self->skip_dest_index_none);
    common_hal_jpegio_jpegdecoder_decode(self);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(jpegdecoder_decode_obj, 1, jpegdecoder_decode);

// Registered as __del__ in the table below, which is how the finaliser requested in make_new gets
// to close the decoder.
vr_obj_t jpegdecoder_del(vr_obj_t self_in) {
    common_hal_jpegio_jpegdecoder_close(get_dec(self_in));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(jpegdecoder_del_obj, jpegdecoder_del);

const vr_rom_map_elem_t jpegdecoder_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&jpegdecoder_del_obj)},
    {VR_ROM_QSTR(VR_QSTR_open), VR_ROM_PTR(&jpegdecoder_open_obj)},
    {VR_ROM_QSTR(VR_QSTR_decode), VR_ROM_PTR(&jpegdecoder_decode_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(jpegio_jpegdecoder_locals_dict, jpegdecoder_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(jpegio_jpegdecoder_type, VR_QSTR_JpegDecoder, VR_TYPE_FLAG_NONE,
    make_new, jpegdecoder_make_new, locals_dict, &jpegio_jpegdecoder_locals_dict);

#endif  // VIREO_MODULE_JPEGIO
