// displayio.TileGrid(bitmap, *, pixel_shader, width=1, height=1, tile_width=0,
// tile_height=0, default_tile=0, x=0, y=0).
#include "shared-module/displayio/TileGrid.h"

#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

namespace {

displayio_tilegrid_t *native_grid(vr_obj_t self_in) {
    vr_obj_t native = vr_containers_native_base(self_in, &displayio_tilegrid_type);
    if (native == VR_OBJ_NULL) {
        vr_raise_ValueError_varg(VR_ERROR_TEXT("Invalid %q"), VR_QSTR_TileGrid);
    }
    return VR_OBJ_CAST(displayio_tilegrid_t, native);
}

// Pixel size of a tile grid's source (a Bitmap or an OnDiskBitmap).
struct source_size_t {
    uint16_t width;
    uint16_t height;
};

source_size_t validate_bitmap(vr_obj_t bitmap) {
    if (vr_obj_is_type(bitmap, &displayio_ondiskbitmap_type)) {
        displayio_ondiskbitmap_t *odb = VR_OBJ_CAST(displayio_ondiskbitmap_t, bitmap);
        return {odb->width, odb->height};
    }
    if (!vr_obj_is_type(bitmap, &displayio_bitmap_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("%q must be of type %q or %q, not %q"), VR_QSTR_bitmap, VR_QSTR_Bitmap,
                                VR_QSTR_OnDiskBitmap, (qstr)vr_obj_get_type(bitmap)->name);
    }
    displayio_bitmap_t *b = VR_OBJ_CAST(displayio_bitmap_t, bitmap);
    if (common_hal_displayio_bitmap_deinited(b)) {
        vr_raise_ValueError(VR_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return {b->width, b->height};
}

vr_obj_t validate_shader(vr_obj_t shader) {
    if (!vr_obj_is_type(shader, &displayio_palette_type) && !vr_obj_is_type(shader, &displayio_colorconverter_type) &&
        !vr_obj_is_type(shader, &tilepalettemapper_tilepalettemapper_type)) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("unsupported %q type"), VR_QSTR_pixel_shader);
    }
    return shader;
}

vr_obj_t tilegrid_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    enum { ARG_bitmap, ARG_pixel_shader, ARG_width, ARG_height, ARG_tile_width, ARG_tile_height, ARG_default_tile,
           ARG_x, ARG_y };
    static const vr_arg_t allowed_args[] = {
        {VR_QSTR_bitmap, VR_ARG_REQUIRED | VR_ARG_OBJ, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_pixel_shader, VR_ARG_OBJ | VR_ARG_KW_ONLY | VR_ARG_REQUIRED, {.u_obj = VR_OBJ_NULL}},
        {VR_QSTR_width, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 1}},
        {VR_QSTR_height, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 1}},
        {VR_QSTR_tile_width, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_tile_height, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_default_tile, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_x, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
        {VR_QSTR_y, VR_ARG_INT | VR_ARG_KW_ONLY, {.u_int = 0}},
    };
    vr_arg_val_t vals[VR_ARRAY_SIZE(allowed_args)];
    vr_arg_parse_all_kw_array(n_args, n_kw, args, VR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    source_size_t bitmap = validate_bitmap(vals[ARG_bitmap].u_obj);
    vr_obj_t shader = validate_shader(vals[ARG_pixel_shader].u_obj);
    vr_int_t width = vr_arg_validate_int_range(vals[ARG_width].u_int, 1, 32767, VR_QSTR_width);
    vr_int_t height = vr_arg_validate_int_range(vals[ARG_height].u_int, 1, 32767, VR_QSTR_height);
    vr_int_t tw = vr_arg_validate_int_range(vals[ARG_tile_width].u_int, 0, 32767, VR_QSTR_tile_width);
    vr_int_t th = vr_arg_validate_int_range(vals[ARG_tile_height].u_int, 0, 32767, VR_QSTR_tile_height);
    vr_int_t default_tile = vr_arg_validate_int_range(vals[ARG_default_tile].u_int, 0, 65535, VR_QSTR_default_tile);
    vr_int_t x = vr_arg_validate_int_range(vals[ARG_x].u_int, -32768, 32767, VR_QSTR_x);
    vr_int_t y = vr_arg_validate_int_range(vals[ARG_y].u_int, -32768, 32767, VR_QSTR_y);
    if (tw == 0) {
        tw = bitmap.width;
    }
    if (th == 0) {
        th = bitmap.height;
    }
    // A zero-sized bitmap gives zero-sized tiles: nothing to cut or draw.
    if (tw == 0 || th == 0 || bitmap.width % tw != 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("Tile width must exactly divide bitmap width"));
    }
    if (bitmap.height % th != 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("Tile height must exactly divide bitmap height"));
    }
    if (width * tw > 32767 || height * th > 32767) {
        vr_raise_ValueError(VR_ERROR_TEXT("TileGrid too large"));
    }
    uint32_t across = (uint32_t)(bitmap.width / tw), down = (uint32_t)(bitmap.height / th);
    if (across * down > 65535) {
        vr_raise_ValueError(VR_ERROR_TEXT("Too many tiles"));
    }
    displayio_tilegrid_t *self = vr_obj_malloc(displayio_tilegrid_t, type);
    common_hal_displayio_tilegrid_construct(self, vals[ARG_bitmap].u_obj, (uint16_t)across, (uint16_t)down, shader,
                                            (uint16_t)width, (uint16_t)height, (uint16_t)tw, (uint16_t)th,
                                            (uint16_t)x, (uint16_t)y, (uint16_t)default_tile);
    return VR_OBJ_FROM_PTR(self);
}

#define GRID_BOOL_PROPERTY(name)                                                                      \
    vr_obj_t tilegrid_get_##name(vr_obj_t self) { return VR_OBJ_NEW_BOOL(native_grid(self)->name); } \
    VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name);                        \
    vr_obj_t tilegrid_set_##name(vr_obj_t self, vr_obj_t v) {                                        \
        common_hal_displayio_tilegrid_set_##name(native_grid(self), vr_obj_is_true(v));               \
        return vr_const_none;                                                                         \
    }                                                                                                 \
    VR_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_##name##_obj, tilegrid_set_##name);                        \
    VR_DEFINE_CONST_PROPERTY_GETSET(tilegrid_##name##_obj, &tilegrid_get_##name##_obj, &tilegrid_set_##name##_obj)

GRID_BOOL_PROPERTY(hidden);
GRID_BOOL_PROPERTY(flip_x);
GRID_BOOL_PROPERTY(flip_y);
GRID_BOOL_PROPERTY(transpose_xy);

vr_obj_t tilegrid_get_x(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(native_grid(self)->x); }
VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_x_obj, tilegrid_get_x);
vr_obj_t tilegrid_set_x(vr_obj_t self, vr_obj_t v) {
    displayio_tilegrid_t *g = native_grid(self);
    common_hal_displayio_tilegrid_set_x(g, (int16_t)vr_arg_validate_int_range(vr_obj_get_int(v), -32768, 32767, VR_QSTR_x));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_x_obj, tilegrid_set_x);
VR_DEFINE_CONST_PROPERTY_GETSET(tilegrid_x_obj, &tilegrid_get_x_obj, &tilegrid_set_x_obj);

vr_obj_t tilegrid_get_y(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(native_grid(self)->y); }
VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_y_obj, tilegrid_get_y);
vr_obj_t tilegrid_set_y(vr_obj_t self, vr_obj_t v) {
    displayio_tilegrid_t *g = native_grid(self);
    common_hal_displayio_tilegrid_set_y(g, (int16_t)vr_arg_validate_int_range(vr_obj_get_int(v), -32768, 32767, VR_QSTR_y));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_y_obj, tilegrid_set_y);
VR_DEFINE_CONST_PROPERTY_GETSET(tilegrid_y_obj, &tilegrid_get_y_obj, &tilegrid_set_y_obj);

vr_obj_t tilegrid_get_width(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(native_grid(self)->width_in_tiles); }
VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_width_obj, tilegrid_get_width);
VR_DEFINE_CONST_PROPERTY_GETTER(tilegrid_width_obj, &tilegrid_get_width_obj);
vr_obj_t tilegrid_get_height(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(native_grid(self)->height_in_tiles); }
VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_height_obj, tilegrid_get_height);
VR_DEFINE_CONST_PROPERTY_GETTER(tilegrid_height_obj, &tilegrid_get_height_obj);
vr_obj_t tilegrid_get_tile_width(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(native_grid(self)->tile_width); }
VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_tile_width_obj, tilegrid_get_tile_width);
VR_DEFINE_CONST_PROPERTY_GETTER(tilegrid_tile_width_obj, &tilegrid_get_tile_width_obj);
vr_obj_t tilegrid_get_tile_height(vr_obj_t self) { return VR_OBJ_NEW_SMALL_INT(native_grid(self)->tile_height); }
VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_tile_height_obj, tilegrid_get_tile_height);
VR_DEFINE_CONST_PROPERTY_GETTER(tilegrid_tile_height_obj, &tilegrid_get_tile_height_obj);

vr_obj_t tilegrid_get_pixel_shader(vr_obj_t self) { return native_grid(self)->pixel_shader; }
VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_pixel_shader_obj, tilegrid_get_pixel_shader);
vr_obj_t tilegrid_set_pixel_shader(vr_obj_t self, vr_obj_t v) {
    displayio_tilegrid_t *g = native_grid(self);
    common_hal_displayio_tilegrid_set_pixel_shader(g, validate_shader(v));
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_pixel_shader_obj, tilegrid_set_pixel_shader);
VR_DEFINE_CONST_PROPERTY_GETSET(tilegrid_pixel_shader_obj, &tilegrid_get_pixel_shader_obj, &tilegrid_set_pixel_shader_obj);

vr_obj_t tilegrid_get_bitmap(vr_obj_t self) { return native_grid(self)->bitmap; }
VR_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_bitmap_obj, tilegrid_get_bitmap);
vr_obj_t tilegrid_set_bitmap(vr_obj_t self, vr_obj_t v) {
    displayio_tilegrid_t *g = native_grid(self);
    source_size_t nb = validate_bitmap(v);
    if (vr_obj_is_type(g->bitmap, &displayio_bitmap_type) || vr_obj_is_type(g->bitmap, &displayio_ondiskbitmap_type)) {
        source_size_t old = validate_bitmap(g->bitmap);
        if (old.width != nb.width || old.height != nb.height) {
            vr_raise_ValueError(VR_ERROR_TEXT("New bitmap must be same size as old bitmap"));
        }
    }
    common_hal_displayio_tilegrid_set_bitmap(g, v);
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_bitmap_obj, tilegrid_set_bitmap);
VR_DEFINE_CONST_PROPERTY_GETSET(tilegrid_bitmap_obj, &tilegrid_get_bitmap_obj, &tilegrid_set_bitmap_obj);

vr_obj_t tilegrid_contains(vr_obj_t self, vr_obj_t touch) {
    vr_obj_t *items;
    vr_obj_get_array_fixed_n(touch, 3, &items);
    return VR_OBJ_NEW_BOOL(common_hal_displayio_tilegrid_contains(native_grid(self), (int32_t)vr_obj_get_int(items[0]),
                                                                  (int32_t)vr_obj_get_int(items[1])));
}
VR_DEFINE_CONST_FUN_OBJ_2(tilegrid_contains_obj, tilegrid_contains);

vr_obj_t tilegrid_subscr(vr_obj_t self_in, vr_obj_t index, vr_obj_t value) {
    displayio_tilegrid_t *g = native_grid(self_in);
    if (value == VR_OBJ_NULL) {
        return VR_OBJ_NULL;  // deletion: the generic "does not support" error
    }
    if (vr_obj_is_type(index, &vr_type_slice)) {
        vr_raise_NotImplementedError(VR_ERROR_TEXT("Slices not supported"));
    }
    vr_int_t x, y;
    if (vr_obj_is_type(index, &vr_type_tuple) || vr_obj_is_type(index, &vr_type_list)) {
        vr_obj_t *items;
        vr_obj_get_array_fixed_n(index, 2, &items);
        x = vr_obj_get_int(items[0]);
        y = vr_obj_get_int(items[1]);
    } else {
        vr_int_t i = vr_obj_get_int(index);
        if (i < 0) {
            vr_raise_IndexError(VR_ERROR_TEXT("Tile index out of bounds"));
        }
        x = i % g->width_in_tiles;
        y = i / g->width_in_tiles;
    }
    if (x < 0 || y < 0 || x >= g->width_in_tiles || y >= g->height_in_tiles) {
        vr_raise_IndexError(VR_ERROR_TEXT("Tile index out of bounds"));
    }
    if (value == VR_OBJ_SENTINEL) {
        return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_tile(g, (uint16_t)x, (uint16_t)y));
    }
    vr_int_t tile = vr_arg_validate_int_range(vr_obj_get_int(value), 0, (vr_int_t)g->tiles_in_bitmap - 1, VR_QSTR_tile);
    common_hal_displayio_tilegrid_set_tile(g, (uint16_t)x, (uint16_t)y, (uint16_t)tile);
    return vr_const_none;
}

const vr_rom_map_elem_t tilegrid_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_hidden), VR_ROM_PTR(&tilegrid_hidden_obj)},
    {VR_ROM_QSTR(VR_QSTR_x), VR_ROM_PTR(&tilegrid_x_obj)},
    {VR_ROM_QSTR(VR_QSTR_y), VR_ROM_PTR(&tilegrid_y_obj)},
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&tilegrid_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&tilegrid_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_tile_width), VR_ROM_PTR(&tilegrid_tile_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_tile_height), VR_ROM_PTR(&tilegrid_tile_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_flip_x), VR_ROM_PTR(&tilegrid_flip_x_obj)},
    {VR_ROM_QSTR(VR_QSTR_flip_y), VR_ROM_PTR(&tilegrid_flip_y_obj)},
    {VR_ROM_QSTR(VR_QSTR_transpose_xy), VR_ROM_PTR(&tilegrid_transpose_xy_obj)},
    {VR_ROM_QSTR(VR_QSTR_pixel_shader), VR_ROM_PTR(&tilegrid_pixel_shader_obj)},
    {VR_ROM_QSTR(VR_QSTR_bitmap), VR_ROM_PTR(&tilegrid_bitmap_obj)},
    {VR_ROM_QSTR(VR_QSTR_contains), VR_ROM_PTR(&tilegrid_contains_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(displayio_tilegrid_locals_dict, tilegrid_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(displayio_tilegrid_type, VR_QSTR_TileGrid, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, tilegrid_make_new, subscr, tilegrid_subscr, locals_dict, &displayio_tilegrid_locals_dict);
