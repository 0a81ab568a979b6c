// The bitmapfilter module: argument checks, the weight types of mix, and the
// tables built from Python functions before any pixel is touched.
#include "shared-module/bitmapfilter/__init__.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/Palette.h"

namespace {

// A constant named-tuple type: the layout of vr_obj_namedtuple_type_t with a
// field array of fixed length.
template <size_t N>
struct const_namedtuple_type_t {
    // Must stay the first member: the runtime's namedtuple functions receive a pointer to this
    // type and find n_fields and fields behind it.
    vr_obj_full_type_t base;
    size_t n_fields;
    qstr fields[N];
};

// The numbers after the name are slot indexes: each is a one-based position in the pointer list
// that follows, and 0 marks a slot the type does not have. For example, 3 selects
// vr_obj_tuple_unary_op. Inserting or reordering pointers means renumbering the indexes. The count
// and names of the fields are supplied by each type below.
#define BITMAPFILTER_NAMEDTUPLE_BASE(name) \
    {{&vr_type_type}, VR_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, VR_QSTR_##name, 1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 9, \
     {(const void *)vr_obj_namedtuple_make_new, (const void *)vr_obj_namedtuple_print, \
      (const void *)vr_obj_tuple_unary_op, (const void *)vr_obj_tuple_binary_op, \
      (const void *)vr_obj_namedtuple_attr, (const void *)vr_obj_tuple_subscr, (const void *)vr_obj_tuple_getiter, \
      (const void *)&vr_type_tuple, (const void *)&vr_obj_tuple_locals_dict, nullptr, nullptr, nullptr}}

const const_namedtuple_type_t<3> channel_scale_type = {
    BITMAPFILTER_NAMEDTUPLE_BASE(ChannelScale), 3, {VR_QSTR_r, VR_QSTR_g, VR_QSTR_b}};
// The field order here is what callers use for positional arguments, and scale_offset_slots in
// bitmapfilter_mix relies on it: three scales first, then three offsets.
const const_namedtuple_type_t<6> channel_scale_offset_type = {
    BITMAPFILTER_NAMEDTUPLE_BASE(ChannelScaleOffset), 6,
    {VR_QSTR_r, VR_QSTR_g, VR_QSTR_b, VR_QSTR_r_add, VR_QSTR_g_add, VR_QSTR_b_add}};
const const_namedtuple_type_t<9> channel_mixer_type = {
    BITMAPFILTER_NAMEDTUPLE_BASE(ChannelMixer), 9,
    {VR_QSTR_rr, VR_QSTR_rg, VR_QSTR_rb, VR_QSTR_gr, VR_QSTR_gg, VR_QSTR_gb, VR_QSTR_br, VR_QSTR_bg, VR_QSTR_bb}};
// Each row ends with its own offset, so the fields already stand in the order of the twelve-weight
// record and mixer_offset_slots maps them one to one.
const const_namedtuple_type_t<12> channel_mixer_offset_type = {
    BITMAPFILTER_NAMEDTUPLE_BASE(ChannelMixerOffset), 12,
    {VR_QSTR_rr, VR_QSTR_rg, VR_QSTR_rb, VR_QSTR_r_add, VR_QSTR_gr, VR_QSTR_gg, VR_QSTR_gb, VR_QSTR_g_add,
     VR_QSTR_br, VR_QSTR_bg, VR_QSTR_bb, VR_QSTR_b_add}};

template <size_t N>
const vr_obj_type_t *type_of(const const_namedtuple_type_t<N> &t) {
    // Drops the field count N, so types of different sizes can be compared with the plain type
    // pointer of an object.
    return (const vr_obj_type_t *)&t.base;
}

constexpr auto get_bitmap = bitmaptools_validate_bitmap;

// A bitmap the filters work on: 16 bits per value.
displayio_bitmap_t *get_filtered(vr_obj_t obj, qstr arg_name) {
    displayio_bitmap_t *b = get_bitmap(obj, arg_name);
    // The 565 tables and curves built in this module assume 16-bit pixels, so other depths raise
    // an error that names the argument.
    if (b->bits_per_value != 16) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must have %d bits per value"), arg_name, 16);
    }
    return b;
}

displayio_bitmap_t *get_mask(vr_obj_t obj) {
    // None becomes nullptr, the form in which the filters are told there is no mask. A mask goes
    // through get_bitmap and not get_filtered, so it is not held to 16 bits per value.
    return obj == vr_const_none ? nullptr : get_bitmap(obj, VR_QSTR_mask);
}

// Building a table or reading a kernel runs Python code, which may have
// deinitialised a bitmap since it was validated: check again before filtering.
void still_alive(displayio_bitmap_t *a, displayio_bitmap_t *b = nullptr, displayio_bitmap_t *c = nullptr,
                 displayio_bitmap_t *d = nullptr) {
    // Null entries are skipped, which covers both the defaulted parameters and a mask that was not
    // given.
    for (displayio_bitmap_t *x : {a, b, c, d}) {
        if (x != nullptr && common_hal_displayio_bitmap_deinited(x)) {
            raise_deinited_error();
        }
    }
}

// Half away from zero, clamped: table entries keep the low 8 bits.
int32_t round_entry(float v) {
    // Only NaN differs from itself. It has to be caught here because converting NaN to an integer
    // is undefined in C++.
    if (!(v == v)) {
        return 0;
    }
    // Keeps the value inside the int32_t range, since an out-of-range conversion is undefined too.
    // Rounding then takes 2.5 to 3 and -2.5 to -3.
    v = v < -1.0e9f ? -1.0e9f : v > 1.0e9f ? 1.0e9f : v;
    return (int32_t)roundf(v);
}

// Takes a flat square kernel of integers, derives its side length and default scale, and filters
// the bitmap in place. The bitmap itself is returned. Everything that may run Python code,
// including reading mul and add, is done before still_alive and the filter call.
vr_obj_t bitmapfilter_morph(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_bitmap, ARG_weights, ARG_mul, ARG_add, ARG_threshold, ARG_offset, ARG_invert, ARG_mask };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_weights, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_mul, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_add, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_INT(0)}},
        {VR_QSTR_threshold, VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_offset, VR_ARG_INT, {.u_int = 0}},
        {VR_QSTR_invert, VR_ARG_BOOL, {.u_bool = false}},
        {VR_QSTR_mask, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = get_filtered(args[ARG_bitmap].u_obj, VR_QSTR_bitmap);
    displayio_bitmap_t *mask = get_mask(args[ARG_mask].u_obj);
    vr_obj_t weights_in = args[ARG_weights].u_obj;
    vr_int_t len = vr_obj_get_int(vr_obj_len(weights_in));
    // The float square root can be off by one for large lengths, so the two loops correct it in
    // integers until n is the largest value with n * n <= len.
    int n = (int)sqrtf((float)len);
    while ((vr_int_t)n * n > len) {
        --n;
    }
    while ((vr_int_t)(n + 1) * (n + 1) <= len) {
        ++n;
    }
    // Oddness gives the kernel a centre item. 25 items give n = 5 and pass; 10 give n = 3 and fail
    // because 9 is not 10; 16 give n = 4 and fail as even. An empty sequence gives n = 0 and fails
    // as even too.
    if ((vr_int_t)n * n != len || (n & 1) == 0) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must have an odd square number of items"), VR_QSTR_weights);
    }
    // The kernel is copied out first: reading it runs Python code.
    int32_t *weights = (int32_t *)m_malloc_without_collect((size_t)len * sizeof(int32_t));
    // 64 bits wide, so that adding many 32-bit weights cannot overflow.
    int64_t sum = 0;
    for (vr_int_t i = 0; i < len; ++i) {
        weights[i] = vr_obj_get_int(vr_obj_subscr(weights_in, VR_OBJ_NEW_SMALL_INT(i), VR_OBJ_SENTINEL));
        sum += weights[i];
    }
    float mul;
    if (args[ARG_mul].u_obj == vr_const_none) {
        // By default the weights are normalised to add up to 1: nine weights of 1 give mul = 1/9.
        // Kernels that cancel out, such as edge detectors, have sum 0, and a factor of 1 avoids
        // dividing by zero.
        mul = sum == 0 ? 1.0f : 1.0f / (float)sum;
    } else {
        mul = vr_obj_get_float(args[ARG_mul].u_obj);
    }
    float add = vr_obj_get_float(args[ARG_add].u_obj);
    still_alive(bitmap, mask);
    shared_module_bitmapfilter_morph(bitmap, mask, weights, n, mul, add, args[ARG_threshold].u_bool,
                                     args[ARG_offset].u_int, args[ARG_invert].u_bool);
    // The copy belongs to this function and is released once the filter has returned.
    m_free(weights);
    return VR_OBJ_FROM_PTR(bitmap);
}
// The minimum of 0 positional arguments lets callers pass everything by keyword; the REQUIRED
// flags in the argument table still catch missing ones.
VR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_morph_obj, 0, bitmapfilter_morph);

// Accepts one of four weight types and spreads its fields over a common record of twelve weights,
// three rows of r, g, b and offset, so that a single filter routine serves all of them.
vr_obj_t bitmapfilter_mix(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_bitmap, ARG_weights, ARG_mask };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_weights, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_mask, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = get_filtered(args[ARG_bitmap].u_obj, VR_QSTR_bitmap);
    displayio_bitmap_t *mask = get_mask(args[ARG_mask].u_obj);
    vr_obj_t w = args[ARG_weights].u_obj;
    // The comparisons below are on the exact type, so a plain tuple with the right number of items
    // is refused, and so is an instance of a subclass.
    const vr_obj_type_t *t = vr_obj_get_type(w);
    // Positions in the twelve-weight record that each type's fields fill.
    static const uint8_t scale_slots[] = {0, 5, 10};
    // The three scales go to the diagonal positions 0, 5 and 10, and the three offsets to the row
    // ends 3, 7 and 11. The order must match the fields of ChannelScaleOffset.
    static const uint8_t scale_offset_slots[] = {0, 5, 10, 3, 7, 11};
    // Skips 3, 7 and 11, the offset positions, which ChannelMixer has no fields for.
    static const uint8_t mixer_slots[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    static const uint8_t mixer_offset_slots[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const uint8_t *slots;
    size_t n;
    if (t == type_of(channel_scale_type)) {
        slots = scale_slots, n = 3;
    } else if (t == type_of(channel_scale_offset_type)) {
        slots = scale_offset_slots, n = 6;
    } else if (t == type_of(channel_mixer_type)) {
        slots = mixer_slots, n = 9;
    } else if (t == type_of(channel_mixer_offset_type)) {
        slots = mixer_offset_slots, n = 12;
    } else {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must be %q, %q, %q or %q, not %q"), VR_QSTR_weights,
                                 VR_QSTR_ChannelScale, VR_QSTR_ChannelScaleOffset, VR_QSTR_ChannelMixer,
                                 VR_QSTR_ChannelMixerOffset, (qstr)t->name);
    }
    // Positions that the chosen type does not fill must be zero. ChannelScale(2, 1, 0.5) sets
    // values[0] = 2, values[5] = 1 and values[10] = 0.5, which leaves no mixing between channels
    // and no offset.
    float values[12] = {};
    // Named tuples store their fields like an ordinary tuple, and n equals the field count of the
    // matched type, so items[i] stays in range.
    vr_obj_tuple_t *tuple = VR_OBJ_CAST(vr_obj_tuple_t, w);
    for (size_t i = 0; i < n; ++i) {
        values[slots[i]] = vr_obj_get_float(tuple->items[i]);
    }
    bitmapfilter_mix_weights_t weights = {values[0], values[1], values[2],  values[3],
                                          values[4], values[5], values[6],  values[7],
                                          values[8], values[9], values[10], values[11]};
    shared_module_bitmapfilter_mix(bitmap, mask, &weights);
    return VR_OBJ_FROM_PTR(bitmap);
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_mix_obj, 0, bitmapfilter_mix);

vr_obj_t bitmapfilter_solarize(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_bitmap, ARG_threshold, ARG_mask };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_threshold, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
        {VR_QSTR_mask, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = get_filtered(args[ARG_bitmap].u_obj, VR_QSTR_bitmap);
    displayio_bitmap_t *mask = get_mask(args[ARG_mask].u_obj);
    // The argument defaults to None so that an omitted threshold can be told apart from a given
    // one; omitted means 0.5, and 0 is a real value.
    float threshold =
        args[ARG_threshold].u_obj == vr_const_none ? 0.5f : vr_obj_get_float(args[ARG_threshold].u_obj);
    shared_module_bitmapfilter_solarize(bitmap, mask, threshold);
    return VR_OBJ_FROM_PTR(bitmap);
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_solarize_obj, 0, bitmapfilter_solarize);

// Entries of one channel's curve: round(maxval * f(i / maxval)), low 8 bits.
void fill_curve(vr_obj_t f, uint8_t *table, int maxval) {
    // The bound is inclusive, so the table needs maxval + 1 entries, and f sees exactly 0.0 first
    // and 1.0 last. With maxval 31 and f(x) = 1 - x, entry 10 is 31 * (1 - 10/31) = 21.
    for (int i = 0; i <= maxval; ++i) {
        vr_obj_t r = vr_call_function_1(f, vr_obj_new_float((float)i / (float)maxval));
        // Results outside 0..1 are not clamped to the channel's range: with maxval 31, f returning
        // 2.0 stores 62, and -1.0 stores 225, the low 8 bits of -31.
        table[i] = (uint8_t)round_entry((float)maxval * vr_obj_get_float(r));
    }
}

// Turns one function, or a tuple of three for red, green and blue, into per-channel tables and
// then applies them to the bitmap in place. The functions run only while the tables are built, not
// once per pixel.
vr_obj_t bitmapfilter_lookup(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_bitmap, ARG_lookup, ARG_mask };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_lookup, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_mask, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = get_filtered(args[ARG_bitmap].u_obj, VR_QSTR_bitmap);
    displayio_bitmap_t *mask = get_mask(args[ARG_mask].u_obj);
    vr_obj_t lookup = args[ARG_lookup].u_obj;
    vr_obj_t fr = lookup, fg = lookup, fb = lookup;
    // The subclass test also lets named tuples through. Whatever is not a tuple is taken as one
    // function shared by all three channels.
    if (vr_obj_is_subclass_fast(VR_OBJ_FROM_PTR(vr_obj_get_type(lookup)), VR_OBJ_FROM_PTR(&vr_type_tuple))) {
        vr_obj_tuple_t *t = VR_OBJ_CAST(vr_obj_tuple_t, lookup);
        if (t->len != 3) {
            vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must have %d items"), VR_QSTR_lookup, 3);
        }
        fr = t->items[0];
        fg = t->items[1];
        fb = t->items[2];
    }
    bitmapfilter_lookup_table_t table;
    // Sizes follow the 565 pixel layout: red and blue have 5 bits and 32 levels, green has 6 bits
    // and 64 levels.
    fill_curve(fr, table.r, 31);
    fill_curve(fg, table.g, 63);
    // Red and blue have the same number of levels, so the same function object would give the same
    // curve. Copying saves 32 calls: a single shared function is called 96 times, not 128. It also
    // means that a function with side effects is not run again for blue.
    if (fb == fr) {
        memcpy(table.b, table.r, sizeof(table.b));
    } else {
        fill_curve(fb, table.b, 31);
    }
    still_alive(bitmap, mask);
    shared_module_bitmapfilter_lookup(bitmap, mask, &table);
    return VR_OBJ_FROM_PTR(bitmap);
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_lookup_obj, 0, bitmapfilter_lookup);

vr_obj_t bitmapfilter_false_color(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_bitmap, ARG_palette, ARG_mask };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_palette, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_mask, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *bitmap = get_filtered(args[ARG_bitmap].u_obj, VR_QSTR_bitmap);
    vr_arg_validate_type(args[ARG_palette].u_obj, &displayio_palette_type, VR_QSTR_palette);
    displayio_palette_t *palette = VR_OBJ_CAST(displayio_palette_t, args[ARG_palette].u_obj);
    // Exactly 256 entries are required because the loop below reads colors 0 to 255 without a
    // further check.
    if (palette->color_count != 256) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("%q must have %d colors"), VR_QSTR_palette, 256);
    }
    displayio_bitmap_t *mask = get_mask(args[ARG_mask].u_obj);
    uint16_t table[256];
    for (int i = 0; i < 256; ++i) {
        uint32_t c = palette->colors[i].rgb888;
        // Packs 8-8-8 color into 5-6-5 by dropping the low bits of each channel. 0xFF8040 gives
        // 0xF800 for red, 0x0400 for green and 0x0008 for blue, together 0xFC08.
        table[i] = (uint16_t)(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
    }
    shared_module_bitmapfilter_false_color(bitmap, mask, table);
    return VR_OBJ_FROM_PTR(bitmap);
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_false_color_obj, 0, bitmapfilter_false_color);

// 64 levels of the first input times 64 levels of the second, one byte each. precompute writes
// exactly this many bytes, so callers must check or allocate this size first.
constexpr size_t BLEND_TABLE_SIZE = 4096;

// Fills the blend table from a two-argument function of floats in 0..1.
void precompute(vr_obj_t lookup, uint8_t *table) {
    for (int i = 0; i < 64; ++i) {
        // The factor is about 1/63, so the levels 0 to 63 are spread over 0.0 to 1.0.
        vr_obj_t fi = vr_obj_new_float((float)i * 0.015873017f);
        for (int j = 0; j < 64; ++j) {
            vr_obj_t fj = vr_obj_new_float((float)j * 0.015873017f);
            float c = vr_obj_get_float(vr_call_function_2(lookup, fi, fj));
            uint8_t v;
            // Out-of-range results are clamped to 0..63 here, unlike in fill_curve. NaN fails both
            // comparisons and also c == c, so it ends in the last branch and never reaches the
            // integer conversion.
            if (c < 0.0f) {
                v = 0;
            } else if (c > 1.0f) {
                v = 63;
            } else if (c == c) {
                // For example, c = 0.5 gives 31.5, which rounds to 32.
                v = (uint8_t)roundf(c * 63.0f);
            } else {
                v = 0;  // NaN
            }
            // The first argument selects the row and the second the column: i = 2 and j = 3 land
            // at 131. Swapping them would change the result of any function that is not symmetric.
            table[i * 64 + j] = v;
        }
    }
}

// Runs the 4096 function calls once and returns the table, which can be passed to blend as lookup
// again and again. A buffer supplied by the caller is filled in place and returned as the same
// object.
vr_obj_t bitmapfilter_blend_precompute(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_lookup, ARG_table };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_lookup, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_table, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    vr_obj_t table = args[ARG_table].u_obj;
    if (table == vr_const_none) {
        table = vr_obj_new_bytearray_of_zeros(BLEND_TABLE_SIZE);
    }
    vr_buffer_info_t info;
    // The size and write access are tested before precompute runs, so a wrong buffer costs no
    // function calls and is not partly filled.
    if (!vr_get_buffer(table, &info, VR_BUFFER_WRITE) || info.len != BLEND_TABLE_SIZE) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be a writable buffer of %d bytes"), VR_QSTR_table,
                                (int)BLEND_TABLE_SIZE);
    }
    precompute(args[ARG_lookup].u_obj, (uint8_t *)info.buf);
    return table;
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_precompute_obj, 0, bitmapfilter_blend_precompute);

// Combines two source bitmaps into dest through a 64 by 64 table. The lookup argument is either a
// function, from which a temporary table is built for this one call, or a table made beforehand.
vr_obj_t bitmapfilter_blend(size_t n_args, const vr_obj_t *pos_args, vr_map_t *kw_args) {
    enum { ARG_dest, ARG_src1, ARG_src2, ARG_lookup, ARG_mask };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_dest, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_src1, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_src2, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_lookup, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_mask, VR_ARG_OBJ, {.u_rom_obj = VR_ROM_NONE}},
    };
    vr_arg_val_t args[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all(n_args, pos_args, kw_args, VR_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_bitmap_t *dest = get_bitmap(args[ARG_dest].u_obj, VR_QSTR_dest);
    displayio_bitmap_t *src1 = get_bitmap(args[ARG_src1].u_obj, VR_QSTR_src1);
    displayio_bitmap_t *src2 = get_bitmap(args[ARG_src2].u_obj, VR_QSTR_src2);
    displayio_bitmap_t *mask = get_mask(args[ARG_mask].u_obj);
    bitmaptools_validate_alike(dest, src1);
    bitmaptools_validate_alike(dest, src2);
    // Called only for its depth check; the returned pointer would be dest again.
    get_filtered(args[ARG_dest].u_obj, VR_QSTR_dest);
    vr_obj_t lookup = args[ARG_lookup].u_obj;
    const uint8_t *table;
    uint8_t *fresh = nullptr;
    // Tested before the buffer case, so an object that is both callable and a buffer is used as a
    // function.
    if (vr_obj_is_callable(lookup)) {
        fresh = (uint8_t *)m_malloc_without_collect(BLEND_TABLE_SIZE);
        precompute(lookup, fresh);
        table = fresh;
        // Only this branch has called the lookup function, so this is where all four bitmaps are
        // checked again.
        still_alive(dest, src1, src2, mask);
    } else {
        vr_buffer_info_t info;
        if (!vr_get_buffer(lookup, &info, VR_BUFFER_READ) || info.len != BLEND_TABLE_SIZE) {
            vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be a function or a buffer of %d bytes"),
                                    VR_QSTR_lookup, (int)BLEND_TABLE_SIZE);
        }
        // The caller's buffer is used directly and not copied. fresh stays null in this branch, so
        // the cleanup below does not free memory that belongs to the caller.
        table = (const uint8_t *)info.buf;
    }
    shared_module_bitmapfilter_blend(dest, src1, src2, mask, table);
    if (fresh != nullptr) {
        m_free(fresh);
    }
    return VR_OBJ_FROM_PTR(dest);
}
VR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_obj, 0, bitmapfilter_blend);

// The weight types are published through their base member, the same address that type_of returns,
// so objects created from Python match the comparisons in bitmapfilter_mix.
const vr_rom_map_elem_t bitmapfilter_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_bitmapfilter)},
    {VR_ROM_QSTR(VR_QSTR_morph), VR_ROM_PTR(&bitmapfilter_morph_obj)},
    {VR_ROM_QSTR(VR_QSTR_mix), VR_ROM_PTR(&bitmapfilter_mix_obj)},
    {VR_ROM_QSTR(VR_QSTR_solarize), VR_ROM_PTR(&bitmapfilter_solarize_obj)},
    {VR_ROM_QSTR(VR_QSTR_false_color), VR_ROM_PTR(&bitmapfilter_false_color_obj)},
    {VR_ROM_QSTR(VR_QSTR_lookup), VR_ROM_PTR(&bitmapfilter_lookup_obj)},
    {VR_ROM_QSTR(VR_QSTR_ChannelScale), VR_ROM_PTR(&channel_scale_type.base)},
    {VR_ROM_QSTR(VR_QSTR_ChannelScaleOffset), VR_ROM_PTR(&channel_scale_offset_type.base)},
    {VR_ROM_QSTR(VR_QSTR_ChannelMixer), VR_ROM_PTR(&channel_mixer_type.base)},
    {VR_ROM_QSTR(VR_QSTR_ChannelMixerOffset), VR_ROM_PTR(&channel_mixer_offset_type.base)},
    {VR_ROM_QSTR(VR_QSTR_blend), VR_ROM_PTR(&bitmapfilter_blend_obj)},
    {VR_ROM_QSTR(VR_QSTR_blend_precompute), VR_ROM_PTR(&bitmapfilter_blend_precompute_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(bitmapfilter_globals, bitmapfilter_globals_table);

const vr_obj_module_t vr_module_bitmapfilter = {{&vr_type_module}, (vr_obj_dict_t *)&bitmapfilter_globals};
