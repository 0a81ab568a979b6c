// The gc module: collection control and heap figures.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/gc.h"

// Lets scripts run a collection, switch automatic collection on or off, and read heap figures. The
// switch is a single flag in the interpreter state, shared by enable, disable and isenabled. The
// explicit collect calls the collector without consulting that flag, so it can be used while
// automatic collection is off. The two memory figures each take a fresh gc_info snapshot.
static vr_obj_t gc_collect_m(void) {
    gc_collect();
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_m);

static vr_obj_t gc_disable(void) {
    VR_STATE_MEM(gc_auto_collect_enabled) = 0;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static vr_obj_t gc_enable(void) {
    VR_STATE_MEM(gc_auto_collect_enabled) = 1;
    return vr_const_none;
}
static VR_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static vr_obj_t gc_isenabled(void) {
    return VR_OBJ_NEW_BOOL(VR_STATE_MEM(gc_auto_collect_enabled) != 0);
}
static VR_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Free bytes, plus what the heap may still grow by (gc_info reports both).
static vr_obj_t gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    return vr_obj_new_int_from_uint((vr_uint_t)(info.free + gc_get_max_new_split()));
}
static VR_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

// Counts used bytes only. Because mem_free also includes possible growth, the sum of the two
// figures can be larger than the heap is at present.
static vr_obj_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return vr_obj_new_int_from_uint((vr_uint_t)info.used);
}
static VR_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static const vr_rom_map_elem_t gc_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_gc)},
    {VR_ROM_QSTR(VR_QSTR_collect), VR_ROM_PTR(&gc_collect_obj)},
    {VR_ROM_QSTR(VR_QSTR_disable), VR_ROM_PTR(&gc_disable_obj)},
    {VR_ROM_QSTR(VR_QSTR_enable), VR_ROM_PTR(&gc_enable_obj)},
    {VR_ROM_QSTR(VR_QSTR_isenabled), VR_ROM_PTR(&gc_isenabled_obj)},
    {VR_ROM_QSTR(VR_QSTR_mem_free), VR_ROM_PTR(&gc_mem_free_obj)},
    {VR_ROM_QSTR(VR_QSTR_mem_alloc), VR_ROM_PTR(&gc_mem_alloc_obj)},
};
VR_DEFINE_CONST_DICT(gc_globals, gc_globals_table);

const vr_obj_module_t vr_module_gc = {{&vr_type_module}, (vr_obj_dict_t *)&gc_globals};
