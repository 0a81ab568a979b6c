// displayio.OnDiskBitmap(file): a BMP file shown through a tile grid, read from
// the file as it is drawn.
#include "shared-module/displayio/OnDiskBitmap.h"

#include "py/objtype.h"
#include "py/runtime.h"

namespace {

displayio_ondiskbitmap_t *get_odb(vr_obj_t self_in) { return VR_OBJ_CAST(displayio_ondiskbitmap_t, self_in); }

vr_obj_t ondiskbitmap_make_new(const vr_obj_type_t *type, size_t n_args, size_t n_kw, const vr_obj_t *args) {
    vr_arg_check_num(n_args, n_kw, 1, 1, false);
    vr_obj_t file = displayio_image_file_open(args[0], VR_QSTR_rb, VR_QSTR_file);
    displayio_ondiskbitmap_t *self = vr_obj_malloc(displayio_ondiskbitmap_t, type);
    common_hal_displayio_ondiskbitmap_construct(self, file);
    return VR_OBJ_FROM_PTR(self);
}

vr_obj_t ondiskbitmap_get_width(vr_obj_t self_in) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_width(get_odb(self_in)));
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_width_obj, ondiskbitmap_get_width);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskbitmap_width_obj, &ondiskbitmap_get_width_obj);

vr_obj_t ondiskbitmap_get_height(vr_obj_t self_in) {
    return VR_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_height(get_odb(self_in)));
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_height_obj, ondiskbitmap_get_height);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskbitmap_height_obj, &ondiskbitmap_get_height_obj);

vr_obj_t ondiskbitmap_get_pixel_shader(vr_obj_t self_in) {
    return common_hal_displayio_ondiskbitmap_get_pixel_shader(get_odb(self_in));
}
VR_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_pixel_shader_obj, ondiskbitmap_get_pixel_shader);
VR_DEFINE_CONST_PROPERTY_GETTER(ondiskbitmap_pixel_shader_obj, &ondiskbitmap_get_pixel_shader_obj);

const vr_rom_map_elem_t ondiskbitmap_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR_width), VR_ROM_PTR(&ondiskbitmap_width_obj)},
    {VR_ROM_QSTR(VR_QSTR_height), VR_ROM_PTR(&ondiskbitmap_height_obj)},
    {VR_ROM_QSTR(VR_QSTR_pixel_shader), VR_ROM_PTR(&ondiskbitmap_pixel_shader_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(displayio_ondiskbitmap_locals_dict, ondiskbitmap_locals_table);

VR_DEFINE_CONST_OBJ_TYPE(displayio_ondiskbitmap_type, VR_QSTR_OnDiskBitmap, VR_TYPE_FLAG_HAS_PROPERTIES,
    make_new, ondiskbitmap_make_new, locals_dict, &displayio_ondiskbitmap_locals_dict);
