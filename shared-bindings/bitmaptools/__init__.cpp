// The bitmaptools module: argument parsing and validation of the drawing and
// image operations on displayio bitmaps.
#include "shared-bindings/bitmaptools/__init__.h"

#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/hw_enum.h"
#include "shared-module/bitmaptools/__init__.h"

// Exposes pixel drawing, blitting, blending and dithering to Python, turning loosely typed
// arguments into checked C values before the pixel work starts. Each handler parses its arguments
// against a static table, validates its bitmaps, and only then applies the limits that depend on a
// bitmap's size or depth. It ends in a single common_hal_bitmaptools call and returns None. A
// failed check raises, so control never reaches that call with the refused arguments. The
// enumeration objects supply the blend mode and dither choices, and the globals table at the end
// makes the handlers and both enumeration types reachable from the module object.
HW_ENUM_VALUE(bitmaptools_blendmode_normal_obj, bitmaptools_blendmode_type, bitmaptools, Normal,
              BITMAPTOOLS_BLENDMODE_NORMAL);
HW_ENUM_VALUE(bitmaptools_blendmode_screen_obj, bitmaptools_blendmode_type, bitmaptools, Screen,
              BITMAPTOOLS_BLENDMODE_SCREEN);
HW_ENUM_VALUE(bitmaptools_dither_atkinson_obj, bitmaptools_dither_algorithm_type, bitmaptools, Atkinson,
              BITMAPTOOLS_DITHER_ATKINSON);
HW_ENUM_VALUE(bitmaptools_dither_floyd_stenberg_obj, bitmaptools_dither_algorithm_type, bitmaptools, FloydStenberg,
              BITMAPTOOLS_DITHER_FLOYD_STENBERG);

namespace {

// Attribute names of the blend mode type, each mapped to its constant value object. A new mode
// needs an entry here as well as its HW_ENUM_VALUE, or Python code has no attribute through which
// to name it.
const vr_rom_map_elem_t blendmode_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_Normal), VR_ROM_PTR(&bitmaptools_blendmode_normal_obj)},
    {VR_ROM_QSTR(VR_QSTR_Screen), VR_ROM_PTR(&bitmaptools_blendmode_screen_obj)},
};
// Same arrangement for the dither algorithms: the key is the name Python code sees, the value is
// the object that hw_enum_value later turns back into the C enumerator.
const vr_rom_map_elem_t dither_algorithm_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_Atkinson), VR_ROM_PTR(&bitmaptools_dither_atkinson_obj)},
    {VR_ROM_QSTR(VR_QSTR_FloydStenberg), VR_ROM_PTR(&bitmaptools_dither_floyd_stenberg_obj)},
};

}  // namespace

// Table, dictionary and type build on each other in that order, so each must be defined before the
// next line uses it. The value objects further up can already refer to the types because the
// header declares those extern.
VR_DEFINE_CONST_DICT(bitmaptools_blendmode_locals_dict, blendmode_locals_table);
HW_ENUM_TYPE(bitmaptools_blendmode_type, VR_QSTR_BlendMode, bitmaptools_blendmode_locals_dict);
VR_DEFINE_CONST_DICT(bitmaptools_dither_algorithm_locals_dict, dither_algorithm_locals_table);
HW_ENUM_TYPE(bitmaptools_dither_algorithm_type, VR_QSTR_DitherAlgorithm, bitmaptools_dither_algorithm_locals_dict);

displayio_bitmap_t *bitmaptools_validate_bitmap(vr_obj_t obj, qstr arg_name) {
    vr_arg_validate_type(obj, &displayio_bitmap_type, arg_name);
    // The cast does no checking of its own, so it has to follow the type check; the fields read
    // through b would be meaningless for another kind of object.
    displayio_bitmap_t *b = VR_OBJ_CAST(displayio_bitmap_t, obj);
    // Type and liveness are separate conditions: a bitmap that was deinitialised is still a Bitmap
    // object and passes the type check, so it needs this second test before its pixels are used.
    if (common_hal_displayio_bitmap_deinited(b)) {
        raise_deinited_error();
    }
    return b;
}

void bitmaptools_validate_alike(const displayio_bitmap_t *a, const displayio_bitmap_t *b) {
    // One differing field is enough to refuse the pair. Comparing every source with the same
    // destination therefore makes all of them alike, without comparing the sources with each
    // other.
    if (a->width != b->width || a->height != b->height || a->bits_per_value != b->bits_per_value) {
        vr_raise_ValueError(VR_ERROR_TEXT("Bitmap size and bits per value must match"));
    }
}

namespace {

// Shorter name for the exported check, so the handlers here and other callers of the header apply
// exactly the same rule.
constexpr auto get_bitmap = bitmaptools_validate_bitmap;

// Largest value a pixel of the bitmap can hold.
vr_int_t max_value(const displayio_bitmap_t *b) {
    // A depth of 4 gives (1 << 4) - 1 = 15, and 16 gives 65535. The branch keeps a depth of 32
    // away from the shift, which would be undefined for a 32-bit operand, and caps the result at
    // the largest signed 32-bit number. At 31 both paths give the same value.
    return b->bits_per_value >= 31 ? 0x7FFFFFFF : (vr_int_t)((1u << b->bits_per_value) - 1);
}

// Converts a pixel value argument and holds it to the bitmap's depth: with 1 bit per value only 0
// and 1 pass. The lower bound of 0 is what makes the cast to unsigned lossless. The bitmap must
// have been validated already, since its depth sets the upper bound.
uint32_t validate_value(const displayio_bitmap_t *b, vr_obj_t v, qstr arg_name) {
    return (uint32_t)vr_arg_validate_int_range(vr_obj_get_int(v), 0, max_value(b), arg_name);
}

// A coordinate pair of one axis: lo in [0, limit], hi (None = limit) in [lo, limit].
void validate_range(vr_obj_t lo_in, vr_obj_t hi_in, vr_int_t limit, qstr lo_name, qstr hi_name, int16_t *lo,
                    int16_t *hi) {
    // The low end is settled first because it becomes the lower bound for the high end. With limit
    // 100, a pair of 30 and 20 is refused at the second check, while 30 and 30 passes and
    // describes an empty span.
    vr_int_t l = vr_arg_validate_int_range(vr_arg_validate_type_int(lo_in, lo_name), 0, limit, lo_name);
    // Starting from the limit makes None mean "to the far edge": with limit 100, a pair of 30 and
    // None yields 30 and 100. Only the high end has this shortcut; the low end must be an int. The
    // limit is a bitmap dimension and has to fit in int16_t for the casts below to keep the value.
    vr_int_t h = limit;
    if (hi_in != vr_const_none) {
        h = vr_arg_validate_int_range(vr_arg_validate_type_int(hi_in, hi_name), l, limit, hi_name);
    }
    *lo = (int16_t)l;
    *hi = (int16_t)h;
}

// Converts an optional index into a flag and a number. The separate flag is needed because 0 is
// itself an index that may be skipped: None gives {false, 0}, whereas the int 0 gives {true, 0}.
// No comparison with a bitmap's depth takes place here.
bitmaptools_skip_t get_skip(vr_obj_t obj) {
    if (obj == vr_const_none) {
        return {false, 0};
    }
    return {true, (uint32_t)vr_obj_get_int(obj)};
}

// Bytes per element of a buffer, from its typecode. The mask drops the top bit of the code, so a
// code with that bit set gives the same size as the one without it. Callers must rule out a size
// of 0 before dividing by the result.
size_t elem_size_of(const vr_buffer_info_t &info) { return vr_array_typecode_size((unsigned)info.typecode & 0x7F); }

// Fills a rectangle with one value. Both corners are checked against the bitmap, and x2 or y2 may
// be None, although they must be given, to reach the right or bottom edge. On a 64 by 32 bitmap,
// x1 = 8, y1 = 0 with None for the others passes on 8, 0, 64, 32.
vr_obj_t bitmaptools_fill_region(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    // These enumerators index args, which is filled in the order of allowed_args. The two lists
    // must therefore be changed together, in this handler and in all the others; a swapped pair
    // would still compile and would quietly read the wrong argument.
    enum { ARG_dest_bitmap, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x1, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_y1, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x2, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_y2, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_value, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    // Merges positional and keyword arguments into args and puts the table's default where an
    // optional one is absent. Each slot is a union, so it must be read through the member that
    // fits its table entry: u_obj for VR_ARG_OBJ, u_int for VR_ARG_INT, u_bool for VR_ARG_BOOL.
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest_bitmap].u_obj, VR_QSTR_dest_bitmap);
    // Needs the validated bitmap, as the permitted range follows from its bits per value.
    uint32_t value = validate_value(dest, args[ARG_value].u_obj, VR_QSTR_value);
    int16_t x1, x2, y1, y2;
    validate_range(args[ARG_x1].u_obj, args[ARG_x2].u_obj, dest->width, VR_QSTR_x1, VR_QSTR_x2, &x1, &x2);
    validate_range(args[ARG_y1].u_obj, args[ARG_y2].u_obj, dest->height, VR_QSTR_y1, VR_QSTR_y2, &y1, &y2);
    common_hal_bitmaptools_fill_region(dest, x1, y1, x2, y2, value);
    return vr_const_none;
}
// The minimum positional count is 0 so that every argument may also be passed by keyword. Missing
// ones are caught by the VR_ARG_REQUIRED flags during parsing instead. The same holds for the
// other function objects below.
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_fill_region_obj, 0, bitmaptools_fill_region);

// Fills outward from a seed pixel. The colour to be replaced is optional, and leaving it out,
// passing None or passing the documented default all end up as BITMAPTOOLS_BOUNDARY_SEED.
vr_obj_t bitmaptools_boundary_fill(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x, ARG_y, ARG_fill_color_value, ARG_replaced_color_value };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_fill_color_value, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_replaced_color_value, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest_bitmap].u_obj, VR_QSTR_dest_bitmap);
    uint32_t fill = (uint32_t)vr_arg_validate_int_range(args[ARG_fill_color_value].u_int, 0, max_value(dest),
                                                        VR_QSTR_fill_color_value);
    // 2147483647 (the documented default, beyond the small integers) stands
    // for the colour at the seed.
    uint32_t replaced = BITMAPTOOLS_BOUNDARY_SEED;
    // Parsed as an object rather than an int so that None and the large default can both be
    // recognised before any conversion to a small number.
    vr_obj_t replaced_in = args[ARG_replaced_color_value].u_obj;
    // Equality is tested by value because a number beyond the small integers is a separate heap
    // object, so comparing pointers could miss it. The test also has to precede the range check:
    // on an 8-bit bitmap the default would otherwise be refused for exceeding 255.
    if (replaced_in != vr_const_none &&
        !vr_obj_equal(replaced_in, vr_obj_new_int_from_uint(BITMAPTOOLS_BOUNDARY_SEED))) {
        replaced = (uint32_t)vr_arg_validate_int_range(vr_arg_validate_type_int(replaced_in, VR_QSTR_replaced_color_value),
                                                       0, max_value(dest), VR_QSTR_replaced_color_value);
    }
    // The seed has to be an existing pixel, so the upper bound is width - 1, not the width that
    // the region arguments allow. On a 10-pixel-wide bitmap 9 is the last accepted x. A bitmap
    // with a zero dimension leaves the range 0 to -1, which no seed satisfies.
    vr_int_t x = vr_arg_validate_int_range(args[ARG_x].u_int, 0, (vr_int_t)dest->width - 1, VR_QSTR_x);
    vr_int_t y = vr_arg_validate_int_range(args[ARG_y].u_int, 0, (vr_int_t)dest->height - 1, VR_QSTR_y);
    common_hal_bitmaptools_boundary_fill(dest, (int16_t)x, (int16_t)y, fill, replaced);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_boundary_fill_obj, 0, bitmaptools_boundary_fill);

// Draws a line between two points. Only the bitmap and the value are checked here; the end points
// are handed on exactly as parsed, so negative coordinates and ones beyond the edges reach the
// drawing routine.
vr_obj_t bitmaptools_draw_line(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_value };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x1, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y1, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_x2, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y2, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_value, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest_bitmap].u_obj, VR_QSTR_dest_bitmap);
    uint32_t value = validate_value(dest, args[ARG_value].u_obj, VR_QSTR_value);
    common_hal_bitmaptools_draw_line(dest, args[ARG_x1].u_int, args[ARG_y1].u_int, args[ARG_x2].u_int,
                                     args[ARG_y2].u_int, value);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_line_obj, 0, bitmaptools_draw_line);

// Draws lines through points given as two parallel buffers, one of x and one of y coordinates. The
// buffers are passed on by pointer without copying, together with one element size and one point
// count that must hold for both. close defaults to true.
vr_obj_t bitmaptools_draw_polygon(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_xs, ARG_ys, ARG_value, ARG_close };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_xs, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_ys, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_value, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_close, VR_ARG_BOOL, {.u_bool = true}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest_bitmap].u_obj, VR_QSTR_dest_bitmap);
    vr_buffer_info_t xs, ys;
    vr_get_buffer_raise(args[ARG_xs].u_obj, &xs, VR_BUFFER_READ);
    vr_get_buffer_raise(args[ARG_ys].u_obj, &ys, VR_BUFFER_READ);
    size_t xsize = elem_size_of(xs), ysize = elem_size_of(ys);
    // A single size describes both buffers to the drawing routine, so they have to agree. Testing
    // for 0 here also protects the divisions below. Only the width is compared: signed and
    // unsigned 16-bit arrays count as the same element size.
    if (xsize == 0 || xsize != ysize) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q and %q must be of the same element size"), VR_QSTR_xs,
                                 VR_QSTR_ys);
    }
    // Lengths are in bytes, so they are divided down to elements first. Two buffers of 8 bytes
    // with 2-byte elements make 4 points; 8 bytes against 6 would be 4 against 3 and is refused,
    // since the shorter one would be read past its end.
    if (xs.len / xsize != ys.len / ysize) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q and %q must be of the same length"), VR_QSTR_xs, VR_QSTR_ys);
    }
    uint32_t value = validate_value(dest, args[ARG_value].u_obj, VR_QSTR_value);
    common_hal_bitmaptools_draw_polygon(dest, xs.buf, ys.buf, xsize, xs.len / xsize, value, args[ARG_close].u_bool);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_polygon_obj, 0, bitmaptools_draw_polygon);

// Draws a circle of one value around a centre. The centre is confined to the bitmap, but the
// radius only has to be non-negative, so the circle itself may extend beyond the edges.
vr_obj_t bitmaptools_draw_circle(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest_bitmap, ARG_x, ARG_y, ARG_radius, ARG_value };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_radius, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_value, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest_bitmap].u_obj, VR_QSTR_dest_bitmap);
    uint32_t value = validate_value(dest, args[ARG_value].u_obj, VR_QSTR_value);
    // The range includes the width itself, one past the last column, so on a 10-pixel-wide bitmap
    // a centre at x = 10 is accepted. The same goes for y and the height.
    vr_int_t x = vr_arg_validate_int_range(args[ARG_x].u_int, 0, dest->width, VR_QSTR_x);
    vr_int_t y = vr_arg_validate_int_range(args[ARG_y].u_int, 0, dest->height, VR_QSTR_y);
    vr_int_t r = vr_arg_validate_int_min(args[ARG_radius].u_int, 0, VR_QSTR_radius);
    common_hal_bitmaptools_draw_circle(dest, x, y, r, value);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_circle_obj, 0, bitmaptools_draw_circle);

// Exchanges one pixel value for another within a single bitmap. Both values are held to that
// bitmap's depth, so with 4 bits per value anything above 15 is refused, for the old colour as
// well as the new one.
vr_obj_t bitmaptools_replace_color(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_bitmap, ARG_old_color, ARG_new_color };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_old_color, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_new_color, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *b = get_bitmap(args[ARG_bitmap].u_obj, VR_QSTR_bitmap);
    uint32_t old_color = validate_value(b, args[ARG_old_color].u_obj, VR_QSTR_color);
    uint32_t new_color = validate_value(b, args[ARG_new_color].u_obj, VR_QSTR_color);
    common_hal_bitmaptools_replace_color(b, old_color, new_color);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_replace_color_obj, 0, bitmaptools_replace_color);

// Copies a rectangle of the source to a position in the destination. x and y refer to the
// destination, while x1 to y2 refer to the source, and so each group is checked against a
// different bitmap. Without the optional corners the whole source is taken.
vr_obj_t bitmaptools_blit(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_x, ARG_y, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_source, ARG_skip_dest };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_source_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_y, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_x1, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_INT(0)}},
        {VR_QSTR_y1, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_INT(0)}},
        {VR_QSTR_x2, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_y2, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_skip_source_index, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_skip_dest_index, VR_ARG_OBJ | VR_ARG_KW_ONLY, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest].u_obj, VR_QSTR_dest_bitmap);
    displayio_bitmap_t *source = get_bitmap(args[ARG_source].u_obj, VR_QSTR_source_bitmap);
    // Only the top-left position is held to the destination. The region's extent from there is not
    // compared with the destination's size: a 20-pixel-wide region placed at x = 90 of a
    // 100-pixel-wide bitmap passes these checks.
    vr_int_t x = vr_arg_validate_int_range(args[ARG_x].u_int, 0, dest->width, VR_QSTR_x);
    vr_int_t y = vr_arg_validate_int_range(args[ARG_y].u_int, 0, dest->height, VR_QSTR_y);
    int16_t x1, y1, x2, y2;
    validate_range(args[ARG_x1].u_obj, args[ARG_x2].u_obj, source->width, VR_QSTR_x1, VR_QSTR_x2, &x1, &x2);
    validate_range(args[ARG_y1].u_obj, args[ARG_y2].u_obj, source->height, VR_QSTR_y1, VR_QSTR_y2, &y1, &y2);
    // Values are copied between depths, so each source value must be representable in the
    // destination. Going from 4 to 8 bits is accepted; going from 8 to 4 is refused, as a value
    // such as 200 has no place in a range that ends at 15.
    if (dest->bits_per_value < source->bits_per_value) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q bits_per_value must be at least that of %q"),
                                 VR_QSTR_dest_bitmap, VR_QSTR_source_bitmap);
    }
    common_hal_bitmaptools_blit(dest, source, (int16_t)x, (int16_t)y, x1, y1, x2, y2,
                                get_skip(args[ARG_skip_source].u_obj), get_skip(args[ARG_skip_dest].u_obj));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_blit_obj, 0, bitmaptools_blit);

// Copies pixel values from a Python buffer into a rectangle of the bitmap, one buffer element for
// each pixel. The rectangle defaults to the whole bitmap, and the buffer must hold at least as
// many elements as the rectangle has pixels.
vr_obj_t bitmaptools_arrayblit(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_bitmap, ARG_data, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_index };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_data, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_x1, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_INT(0)}},
        {VR_QSTR_y1, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_INT(0)}},
        {VR_QSTR_x2, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_y2, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_skip_index, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *b = get_bitmap(args[ARG_bitmap].u_obj, VR_QSTR_bitmap);
    vr_buffer_info_t info;
    vr_get_buffer_raise(args[ARG_data].u_obj, &info, VR_BUFFER_READ);
    size_t elem = elem_size_of(info);
    // Rejecting other sizes also removes 0, which the division further down depends on.
    if (elem != 1 && elem != 2 && elem != 4) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must have elements of 1, 2 or 4 bytes"), VR_QSTR_data);
    }
    int16_t x1, y1, x2, y2;
    validate_range(args[ARG_x1].u_obj, args[ARG_x2].u_obj, b->width, VR_QSTR_x1, VR_QSTR_x2, &x1, &x2);
    validate_range(args[ARG_y1].u_obj, args[ARG_y2].u_obj, b->height, VR_QSTR_y1, VR_QSTR_y2, &y1, &y2);
    // Neither difference can be negative, because validate_range keeps each high end at or above
    // its low end, so the casts to size_t are harmless. For x 2 to 10 and y 0 to 4, needed is 8 *
    // 4 = 32, which a 64-byte buffer of 2-byte elements just meets. A longer buffer is accepted,
    // and an empty rectangle needs no elements.
    size_t needed = (size_t)(x2 - x1) * (size_t)(y2 - y1);
    if (info.len / elem < needed) {
        vr_raise_IndexError(VR_ERROR_TEXT("index out of range"));
    }
    common_hal_bitmaptools_arrayblit(b, info.buf, elem, x1, y1, x2, y2, get_skip(args[ARG_skip_index].u_obj));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_arrayblit_obj, 0, bitmaptools_arrayblit);

// Loads pixel data from a file object into a bitmap. Only the numeric layout is checked here, and
// the file is passed on as it came. The three flags for pixel order, byte order and row order
// default to false.
vr_obj_t bitmaptools_readinto(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_bitmap, ARG_file, ARG_bits_per_pixel, ARG_element_size, ARG_reverse_pixels, ARG_swap, ARG_rows };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_file, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_bits_per_pixel, VR_ARG_REQUIRED | VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_element_size, VR_ARG_INT, {.u_int = 1}},
        {VR_QSTR_reverse_pixels_in_element, VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_swap_bytes_in_element, VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_reverse_rows, VR_ARG_BOOL, {.u_bool = false}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *b = get_bitmap(args[ARG_bitmap].u_obj, VR_QSTR_bitmap);
    // Checked before the bits per pixel, since the 24-bit case below relies on knowing the element
    // size.
    vr_int_t element_size = args[ARG_element_size].u_int;
    if (element_size != 1 && element_size != 2 && element_size != 4) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be 1, 2 or 4"), VR_QSTR_element_size);
    }
    vr_int_t bpp = args[ARG_bits_per_pixel].u_int;
    switch (bpp) {
        // Three bytes to a pixel do not divide evenly into 2-byte or 4-byte elements, so this
        // depth is tied to single-byte elements. The other depths accept each of the three element
        // sizes.
        case 24:
            if (element_size != 1) {
                vr_raise_ValueError_varg(VR_ERROR_TEXT("%q 24 needs %q 1"), VR_QSTR_bits_per_pixel,
                                         VR_QSTR_element_size);
            }
            break;
        case 1: case 2: case 4: case 8: case 16: case 32:
            break;
        default:
            vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be 1, 2, 4, 8, 16, 24 or 32"), VR_QSTR_bits_per_pixel);
    }
    common_hal_bitmaptools_readinto(b, args[ARG_file].u_obj, (int)bpp, (int)element_size,
                                    args[ARG_reverse_pixels].u_bool, args[ARG_swap].u_bool, args[ARG_rows].u_bool);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_readinto_obj, 0, bitmaptools_readinto);

// A clip corner pair: None or 2-sequences of ints, reordered so that corner 0
// is the smaller, clamped to the bitmap.
void get_clip(vr_obj_t c0, vr_obj_t c1, const displayio_bitmap_t *b, qstr name0, qstr name1, int16_t out[4]) {
    // Preset to the full bitmap, so a corner left as None keeps its default while the other may
    // still be given. Corner i occupies v[2 * i] and v[2 * i + 1].
    vr_int_t v[4] = {0, 0, b->width, b->height};
    const vr_obj_t corners[2] = {c0, c1};
    const qstr names[2] = {name0, name1};
    for (int i = 0; i < 2; ++i) {
        if (corners[i] == vr_const_none) {
            continue;
        }
        vr_obj_t len_in = vr_obj_len_maybe(corners[i]);
        // The length lookup yields VR_OBJ_NULL for an object without a length, so that case has to
        // be tested before the result is converted to an int.
        if (len_in == VR_OBJ_NULL || vr_obj_get_int(len_in) != 2) {
            vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be a 2-item sequence of ints"), names[i]);
        }
        for (int j = 0; j < 2; ++j) {
            // Subscripting through the generic protocol lets tuples, lists and other sequences
            // serve as corners. It can also run Python code, which is why the caller looks at its
            // bitmaps again afterwards.
            vr_obj_t item = vr_obj_subscr(corners[i], VR_OBJ_NEW_SMALL_INT(j), VR_OBJ_SENTINEL);
            if (!vr_obj_is_int(item)) {
                vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be a 2-item sequence of ints"), names[i]);
            }
            v[2 * i + j] = vr_obj_get_int(item);
        }
    }
    for (int j = 0; j < 2; ++j) {
        // x and y are ordered independently, so any two opposite corners describe the same
        // rectangle. A default corner takes part as well: on a 100-pixel-wide bitmap, a corner 0
        // with x = 120 and no corner 1 becomes 100 and 120, and clamping then leaves an empty span
        // at 100.
        if (v[j] > v[2 + j]) {
            vr_int_t t = v[j];
            v[j] = v[2 + j];
            v[2 + j] = t;
        }
    }
    const vr_int_t limits[2] = {b->width, b->height};
    for (int k = 0; k < 4; ++k) {
        // Even positions hold x and odd ones y, so the lowest bit of k selects the matching limit.
        // Clamping comes before the narrowing to int16_t; the other way round, a large number
        // could wrap to one that looks valid.
        vr_int_t lim = limits[k & 1];
        out[k] = (int16_t)(v[k] < 0 ? 0 : v[k] > lim ? lim : v[k]);
    }
}

// Draws the source rotated and scaled into the destination. ox and oy belong to the destination,
// px and py to the source, and each bitmap has a clip rectangle of its own. The optional settings
// are parsed as objects with None as default, because most of their real defaults depend on the
// bitmaps.
vr_obj_t bitmaptools_rotozoom(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_ox, ARG_oy, ARG_dest_clip0, ARG_dest_clip1, ARG_px, ARG_py,
           ARG_source_clip0, ARG_source_clip1, ARG_angle, ARG_scale, ARG_skip_index };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_source_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_ox, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_oy, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_dest_clip0, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_dest_clip1, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_px, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_py, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_source_clip0, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_source_clip1, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_angle, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_scale, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_skip_index, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest].u_obj, VR_QSTR_dest_bitmap);
    displayio_bitmap_t *source = get_bitmap(args[ARG_source].u_obj, VR_QSTR_source_bitmap);
    if (dest->bits_per_value < source->bits_per_value) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q bits_per_value must be at least that of %q"),
                                 VR_QSTR_dest_bitmap, VR_QSTR_source_bitmap);
    }
    // None selects the default, so an explicit 0 stays 0. The defaults are the bitmap centres by
    // integer division: a width of 5 gives 2. Given coordinates are not confined to the bitmap.
    auto int_or = [](vr_obj_t o, vr_int_t dflt) { return o == vr_const_none ? dflt : vr_obj_get_int(o); };
    vr_int_t ox = int_or(args[ARG_ox].u_obj, dest->width / 2);
    vr_int_t oy = int_or(args[ARG_oy].u_obj, dest->height / 2);
    vr_int_t px = int_or(args[ARG_px].u_obj, source->width / 2);
    vr_int_t py = int_or(args[ARG_py].u_obj, source->height / 2);
    int16_t dclip[4], sclip[4];
    get_clip(args[ARG_dest_clip0].u_obj, args[ARG_dest_clip1].u_obj, dest, VR_QSTR_dest_clip0, VR_QSTR_dest_clip1,
             dclip);
    get_clip(args[ARG_source_clip0].u_obj, args[ARG_source_clip1].u_obj, source, VR_QSTR_source_clip0,
             VR_QSTR_source_clip1, sclip);
    float angle = args[ARG_angle].u_obj == vr_const_none ? 0.0f : vr_obj_get_float(args[ARG_angle].u_obj);
    float scale = args[ARG_scale].u_obj == vr_const_none ? 1.0f : vr_obj_get_float(args[ARG_scale].u_obj);
    // A negative scale falls back to 1.0 instead of raising. Zero is not negative and is passed on
    // unchanged.
    if (scale < 0.0f) {
        scale = 1.0f;
    }
    // The clip sequences may run Python code that deinitialises a bitmap.
    dest = get_bitmap(args[ARG_dest].u_obj, VR_QSTR_dest_bitmap);
    source = get_bitmap(args[ARG_source].u_obj, VR_QSTR_source_bitmap);
    common_hal_bitmaptools_rotozoom(dest, ox, oy, dclip[0], dclip[1], dclip[2], dclip[3], source, px, py, sclip[0],
                                    sclip[1], sclip[2], sclip[3], angle, scale,
                                    get_skip(args[ARG_skip_index].u_obj));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_rotozoom_obj, 0, bitmaptools_rotozoom);

// Blends two sources into a destination. All three bitmaps must share size and depth, and the
// depth must suit the colour space, because the pixels are interpreted as colours here and not
// merely copied.
vr_obj_t bitmaptools_alphablend(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest, ARG_source1, ARG_source2, ARG_colorspace, ARG_factor1, ARG_factor2, ARG_blendmode,
           ARG_skip1, ARG_skip2 };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_source_bitmap_1, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_source_bitmap_2, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_colorspace, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_factor_1, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_factor_2, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_blendmode, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_PTR(&bitmaptools_blendmode_normal_obj)}},
        {VR_QSTR_skip_source1_index, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_skip_source2_index, VR_ARG_KW_ONLY | VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest].u_obj, VR_QSTR_dest_bitmap);
    displayio_bitmap_t *s1 = get_bitmap(args[ARG_source1].u_obj, VR_QSTR_source_bitmap_1);
    displayio_bitmap_t *s2 = get_bitmap(args[ARG_source2].u_obj, VR_QSTR_source_bitmap_2);
    bitmaptools_validate_alike(dest, s1);
    bitmaptools_validate_alike(dest, s2);
    auto cs = (displayio_colorspace_t)hw_enum_value(args[ARG_colorspace].u_obj, &displayio_colorspace_type,
                                                    VR_QSTR_colorspace);
    bool ok16 = cs == DISPLAYIO_COLORSPACE_RGB565 || cs == DISPLAYIO_COLORSPACE_RGB565_SWAPPED ||
                cs == DISPLAYIO_COLORSPACE_BGR565 || cs == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    // The colour space fixes the depth: the four 565 layouts need 16 bits per value and L8 needs
    // 8. Any other pairing, such as RGB565 on an 8-bit bitmap, is refused.
    if (!((ok16 && dest->bits_per_value == 16) || (cs == DISPLAYIO_COLORSPACE_L8 && dest->bits_per_value == 8))) {
        vr_raise_ValueError(VR_ERROR_TEXT("Unsupported colorspace"));
    }
    float f1 = args[ARG_factor1].u_obj == vr_const_none ? 0.5f : vr_obj_get_float(args[ARG_factor1].u_obj);
    // With factor_2 left out, the two factors add up to 1: no factors give 0.5 and 0.5, and
    // factor_1 = 0.75 gives 0.25. The first factor must therefore be settled before this line.
    // Explicit factors are neither clamped nor required to add up to 1.
    float f2 = args[ARG_factor2].u_obj == vr_const_none ? 1.0f - f1 : vr_obj_get_float(args[ARG_factor2].u_obj);
    auto mode = (bitmaptools_blendmode_t)hw_enum_value(args[ARG_blendmode].u_obj, &bitmaptools_blendmode_type,
                                                       VR_QSTR_blendmode);
    common_hal_bitmaptools_alphablend(dest, s1, s2, cs, f1, f2, mode, get_skip(args[ARG_skip1].u_obj),
                                      get_skip(args[ARG_skip2].u_obj));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_alphablend_obj, 0, bitmaptools_alphablend);

// Converts a colour or greyscale source to a destination of 1 or 16 bits per value. The depths may
// differ, so only width and height are compared instead of using bitmaptools_validate_alike.
// Mismatched sizes and depths raise TypeError here, where the shared check raises ValueError.
vr_obj_t bitmaptools_dither(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest, ARG_source, ARG_colorspace, ARG_algorithm };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_source_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_source_colorspace, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_algorithm, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_PTR(&bitmaptools_dither_atkinson_obj)}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest].u_obj, VR_QSTR_dest_bitmap);
    displayio_bitmap_t *source = get_bitmap(args[ARG_source].u_obj, VR_QSTR_source_bitmap);
    if (dest->width != source->width || dest->height != source->height) {
        vr_raise_TypeError(VR_ERROR_TEXT("Bitmap sizes must match"));
    }
    if (dest->bits_per_value != 1 && dest->bits_per_value != 16) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must have 1 or 16 bits per value"), VR_QSTR_dest_bitmap);
    }
    auto cs = (displayio_colorspace_t)hw_enum_value(args[ARG_colorspace].u_obj, &displayio_colorspace_type,
                                                    VR_QSTR_source_colorspace);
    bool ok16 = cs == DISPLAYIO_COLORSPACE_RGB565 || cs == DISPLAYIO_COLORSPACE_RGB565_SWAPPED ||
                cs == DISPLAYIO_COLORSPACE_BGR565 || cs == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    // The test concerns the source alone, as the colour space describes its pixels. An 8-bit L8
    // source with a 1-bit destination passes, while a 16-bit source declared as L8 does not.
    if (!((ok16 && source->bits_per_value == 16) || (cs == DISPLAYIO_COLORSPACE_L8 && source->bits_per_value == 8))) {
        vr_raise_TypeError(VR_ERROR_TEXT("Unsupported colorspace"));
    }
    auto algorithm = (bitmaptools_dither_algorithm_t)hw_enum_value(
        args[ARG_algorithm].u_obj, &bitmaptools_dither_algorithm_type, VR_QSTR_algorithm);
    common_hal_bitmaptools_dither(dest, source, cs, algorithm);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_dither_obj, 0, bitmaptools_dither);

// The module's namespace as Python sees it. A handler without an entry here cannot be reached as a
// module attribute. The enumeration values are not listed directly; they are found through their
// types, as in BlendMode.Screen.
const vr_rom_map_elem_t bitmaptools_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_bitmaptools)},
    {VR_ROM_QSTR(VR_QSTR_readinto), VR_ROM_PTR(&bitmaptools_readinto_obj)},
    {VR_ROM_QSTR(VR_QSTR_rotozoom), VR_ROM_PTR(&bitmaptools_rotozoom_obj)},
    {VR_ROM_QSTR(VR_QSTR_arrayblit), VR_ROM_PTR(&bitmaptools_arrayblit_obj)},
    {VR_ROM_QSTR(VR_QSTR_alphablend), VR_ROM_PTR(&bitmaptools_alphablend_obj)},
    {VR_ROM_QSTR(VR_QSTR_replace_color), VR_ROM_PTR(&bitmaptools_replace_color_obj)},
    {VR_ROM_QSTR(VR_QSTR_fill_region), VR_ROM_PTR(&bitmaptools_fill_region_obj)},
    {VR_ROM_QSTR(VR_QSTR_boundary_fill), VR_ROM_PTR(&bitmaptools_boundary_fill_obj)},
    {VR_ROM_QSTR(VR_QSTR_draw_line), VR_ROM_PTR(&bitmaptools_draw_line_obj)},
    {VR_ROM_QSTR(VR_QSTR_draw_polygon), VR_ROM_PTR(&bitmaptools_draw_polygon_obj)},
    {VR_ROM_QSTR(VR_QSTR_draw_circle), VR_ROM_PTR(&bitmaptools_draw_circle_obj)},
    {VR_ROM_QSTR(VR_QSTR_blit), VR_ROM_PTR(&bitmaptools_blit_obj)},
    {VR_ROM_QSTR(VR_QSTR_dither), VR_ROM_PTR(&bitmaptools_dither_obj)},
    {VR_ROM_QSTR(VR_QSTR_BlendMode), VR_ROM_PTR(&bitmaptools_blendmode_type)},
    {VR_ROM_QSTR(VR_QSTR_DitherAlgorithm), VR_ROM_PTR(&bitmaptools_dither_algorithm_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(bitmaptools_globals, bitmaptools_globals_table);

// The cast removes const only to fit the field's pointer type; the dictionary itself stays
// constant and must not be written through it. In C++ a const object at this level has internal
// linkage unless an extern declaration comes first, so other translation units depend on such a
// declaration being in scope here.
const vr_obj_module_t vr_module_bitmaptools = {{&vr_type_module}, (vr_obj_dict_t *)&bitmaptools_globals};
