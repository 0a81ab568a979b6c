// The tilepalettemapper module: TilePaletteMapper(pixel_shader, input_color_count).
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"

namespace {

tilepalettemapper_tilepalettemapper_t *get_mapper(vr_obj_t o) {
    return VR_OBJ_CAST(tilepalettemapper_tilepalettemapper_t, o);
}

// Takes exactly two positional arguments and no keywords. No grid is passed here, so the tile size
// and the tilegrid field do not come from the caller.
vr_obj_t mapper_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 2, 2, false);
    vr_obj_t shader = args[0];
    // Only these two shader types are accepted, and mapper_subscr relies on that: whatever is not
    // a Palette it treats as a ColorConverter.
    if (!vr_obj_is_type(shader, &displayio_palette_type) && !vr_obj_is_type(shader, &displayio_colorconverter_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("unsupported %q type"), VR_QSTR_pixel_shader);
    }
    // The range makes the later cast to uint16_t lossless, and the minimum of 1 means that a tile
    // has at least one entry.
    vr_int_t count = vr_arg_validate_int_range(vr_obj_get_int(args[1]), 1, 65535, VR_QSTR_input_color_count);
    tilepalettemapper_tilepalettemapper_t *self = vr_obj_malloc(tilepalettemapper_tilepalettemapper_t, type);
    common_hal_tilepalettemapper_tilepalettemapper_construct(self, shader, (uint16_t)count);
    return VR_OBJ_FROM_PTR(self);
}

// The same width is what mapper_subscr uses to split a flat index into column and row.
vr_obj_t mapper_get_width(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_mapper(self)->width_in_tiles); }
VR_DEFINE_CONST_FUN_OBJ_1(mapper_get_width_obj, mapper_get_width);
VR_DEFINE_CONST_PROPERTY_GETTER(mapper_width_obj, &mapper_get_width_obj);
vr_obj_t mapper_get_height(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(get_mapper(self)->height_in_tiles); }
VR_DEFINE_CONST_FUN_OBJ_1(mapper_get_height_obj, mapper_get_height);
VR_DEFINE_CONST_PROPERTY_GETTER(mapper_height_obj, &mapper_get_height_obj);
vr_obj_t mapper_get_pixel_shader(vr_obj_t self) { return get_mapper(self)->pixel_shader; }
VR_DEFINE_CONST_FUN_OBJ_1(mapper_get_pixel_shader_obj, mapper_get_pixel_shader);
VR_DEFINE_CONST_PROPERTY_GETTER(mapper_pixel_shader_obj, &mapper_get_pixel_shader_obj);
vr_obj_t mapper_get_tilegrid(vr_obj_t self) { return get_mapper(self)->tilegrid; }
VR_DEFINE_CONST_FUN_OBJ_1(mapper_get_tilegrid_obj, mapper_get_tilegrid);
VR_DEFINE_CONST_PROPERTY_GETTER(mapper_tilegrid_obj, &mapper_get_tilegrid_obj);

// Handles both mapper[i] and mapper[x, y], for loading and storing. The value tells which
// operation is wanted: VR_OBJ_NULL is a delete, VR_OBJ_SENTINEL a load, and anything else the
// sequence to store. The index is resolved first, so both operations share the same bounds checks.
vr_obj_t mapper_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    tilepalettemapper_tilepalettemapper_t *self = get_mapper(self_in);
    // Returning VR_OBJ_NULL tells the runtime that deletion is not supported, and it raises the
    // error.
    if (value == VR_OBJ_NULL) {
        return VR_OBJ_NULL;
    }
    if (vr_obj_is_type(index, &vr_type_slice)) {
        vr_raise_NotImplementedError(VR_ERROR_TEXT("Slices not supported"));
    }
    vr_int_t x, y;
    if (vr_obj_is_type(index, &vr_type_tuple) || vr_obj_is_type(index, &vr_type_list)) {
        vr_obj_t *items;
        // Raises unless the index holds exactly two items, taken as x and then y.
        vr_obj_get_array_fixed_n(index, 2, &items);
        x = vr_obj_get_int(items[0]);
        y = vr_obj_get_int(items[1]);
    } else {
        vr_int_t i = vr_obj_get_int(index);
        // Negative indices do not count from the end. The width test also guards the division
        // below against a mapper whose size is still zero.
        if (i < 0 || self->width_in_tiles == 0) {
            vr_raise_IndexError(VR_ERROR_TEXT("Tile index out of bounds"));
        }
        // Tiles are numbered row by row: with a width of 4, index 6 gives x = 2 and y = 1.
        x = i % self->width_in_tiles;
        y = i / self->width_in_tiles;
    }
    // Needed for both index forms: a flat index can still give a row past the end, and a pair has
    // not been checked at all. While the size is zero, each pair fails here.
    if (x < 0 || y < 0 || x >= self->width_in_tiles || y >= self->height_in_tiles) {
        vr_raise_IndexError(VR_ERROR_TEXT("Tile index out of bounds"));
    }
    if (value == VR_OBJ_SENTINEL) {
        // A load returns a new tuple with one item per input color. It is a copy, so later stores
        // to the mapper do not show in it.
        vr_obj_t tuple = vr_obj_new_tuple(self->input_color_count, nullptr);
        vr_obj_t *out;
        size_t n;
        vr_obj_get_array(tuple, &n, &out);
        // Entries are at most 0xFFFFFF: small integers, no allocation here.
        const uint32_t *m = tilepalettemapper_tilepalettemapper_mapping(self, (uint16_t)x, (uint16_t)y);
        for (size_t i = 0; i < n; ++i) {
            out[i] = VR_OBJ_NEW_SMALL_INT((vr_int_t)m[i]);
        }
        return tuple;
    }
    size_t n;
    vr_obj_t *items;
    vr_obj_get_array(value, &n, &items);
    // A shorter sequence is allowed: the first n entries are replaced and the rest keep their
    // values. A longer one would run past this tile's entries.
    vr_arg_validate_length_max(n, self->input_color_count, VR_QSTR_mapping_length);
    // The highest value an entry may hold. For a Palette it is the last color index, so 4 colors
    // give 3; for a ColorConverter it is the largest 24-bit color.
    vr_int_t max = vr_obj_is_type(self->pixel_shader, &displayio_palette_type)
                       ? (vr_int_t)VR_OBJ_CAST(displayio_palette_t, self->pixel_shader)->color_count - 1
                       : 0xFFFFFF;
    // Every entry is checked before any is stored, so a bad one changes nothing.
    for (size_t i = 0; i < n; ++i) {
        vr_arg_validate_int_range(vr_arg_validate_type_int(items[i], VR_QSTR_mapping_value), 0, max, VR_QSTR_mapping_value);
    }
    uint32_t *m = tilepalettemapper_tilepalettemapper_mapping(self, (uint16_t)x, (uint16_t)y);
    for (size_t i = 0; i < n; ++i) {
        m[i] = (uint32_t)vr_obj_get_int(items[i]);
    }
    // Stored values do not redraw anything by themselves; marking this one tile dirty limits the
    // refresh to it.
    displayio_tilegrid_mark_tile_dirty(VR_OBJ_CAST(displayio_tilegrid_t, self->tilegrid), (uint16_t)x, (uint16_t)y);
    return vr_const_none;
}

const vr_rom_map_elem_t mapper_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&mapper_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&mapper_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_pixel_shader), VR_ROM_PTR(&mapper_pixel_shader_obj)},
    {VR_ROM_QSTR(VR_QSTR_tilegrid), VR_ROM_PTR(&mapper_tilegrid_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(tilepalettemapper_locals_dict, mapper_locals_table);

// The subscr slot is what connects square brackets in Python to mapper_subscr.
VR_DEFINE_CONST_OBJ_TYPE(tilepalettemapper_tilepalettemapper_type, VR_QSTR_TilePaletteMapper, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, mapper_make_new, subscr, mapper_subscr, locals_dict, &tilepalettemapper_locals_dict);

namespace {

const vr_rom_map_elem_t tilepalettemapper_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_tilepalettemapper)},
    {VR_ROM_QSTR(VR_QSTR_TilePaletteMapper), VR_ROM_PTR(&tilepalettemapper_tilepalettemapper_type)},
};

}  // namespace

VR_DEFINE_CONST_DICT(tilepalettemapper_globals, tilepalettemapper_globals_table);

const vr_obj_module_t vr_module_tilepalettemapper = {{&vr_type_module}, (vr_obj_dict_t *)&tilepalettemapper_globals};
