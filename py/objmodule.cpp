// Module objects, the tables of built-in modules and the loaded-module registry.
#include "py/objmodule.h"
#include "py/runtime.h"

// Gives module objects their attribute behaviour and turns module names into module objects.
// Attribute access goes to a module's globals dictionary, with special paths for builtins and sys,
// whose changeable parts live in the VM state. A lookup by name consults the loaded-module
// dictionary first and then two constant tables; a module found in a table has its __init__ called
// before it is handed out. Modules made at run time enter the loaded dictionary through
// vr_module_register, so a later request for the same name gets the same object.
vr_obj_dict_t *vr_obj_module_get_globals(vr_obj_t self_in) {
    return VR_OBJ_CAST(vr_obj_module_t, self_in)->globals;
}

// Looks only in the globals map, with no __getattr__ fallback, so module_attr can call it without
// recursion. A missing name gives VR_OBJ_NULL and raises nothing.
static vr_obj_t module_global(vr_obj_module_t *self, qstr name) {
    vr_map_elem_t *elem = vr_map_lookup(&self->globals->map, VR_OBJ_NEW_QSTR(name), VR_MAP_LOOKUP);
    return elem == nullptr ? VR_OBJ_NULL : elem->value;
}

static void module_print(const vr_print_t *print, vr_obj_t self_in, unsigned kind) {
    (void)kind;
    vr_obj_module_t *self = VR_OBJ_CAST(vr_obj_module_t, self_in);
    vr_obj_t name = module_global(self, VR_QSTR___name__);
    // Globals of a run-time module can be deleted or rebound to a non-string, so __name__ is
    // tested before it is read as a string.
    const char *name_str = name != VR_OBJ_NULL && vr_obj_is_str(name) ? vr_obj_str_get_str(name) : "?";
    vr_obj_t file = module_global(self, VR_QSTR___file__);
    if (file != VR_OBJ_NULL && vr_obj_is_str(file)) {
        vr_printf(print, "<module '%s' from '%s'>", name_str, vr_obj_str_get_str(file));
    } else {
        vr_printf(print, "<module '%s'>", name_str);
    }
}

// Stores and deletes on `builtins` go to the override dictionary, made on the
// first assignment, which name lookup consults before the constant table.
static void builtins_store(qstr attr, vr_obj_t *dest) {
    vr_obj_dict_t *override = VR_STATE_VM(vr_module_builtins_override_dict);
    vr_obj_t key = VR_OBJ_NEW_QSTR(attr);
    // dest[1] holds the value to store; VR_OBJ_NULL there means delete.
    if (dest[1] == VR_OBJ_NULL) {
        // Only overrides can be deleted. After `builtins.x = 1`, the first `del builtins.x` drops
        // the override, so a constant entry of that name becomes visible again; a second one finds
        // nothing and is refused.
        if (override == nullptr || vr_map_lookup(&override->map, key, VR_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            return;  // nothing to delete: AttributeError from the caller
        }
    } else {
        if (override == nullptr) {
            override = VR_OBJ_CAST(vr_obj_dict_t, vr_obj_new_dict(1));
            // The dictionary is kept in the VM state because the builtins module object and its
            // table are constant.
            VR_STATE_VM(vr_module_builtins_override_dict) = override;
        }
        // The lookup returns the slot whether it was just added or already there, so one statement
        // covers both a first assignment and a reassignment.
        vr_map_lookup(&override->map, key, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    }
    // Clearing dest[0] reports success; the early return above leaves it set, which means refusal.
    dest[0] = VR_OBJ_NULL;
}

// One function serves load, store and delete. dest[0] is VR_OBJ_NULL on entry for a load, and the
// result goes there, or it stays VR_OBJ_NULL when the name is not found. For a store or delete it
// is set on entry, dest[1] holds the new value or VR_OBJ_NULL for delete, and clearing dest[0]
// tells the caller that the change was made.
static void module_attr(vr_obj_t self_in, qstr attr, vr_obj_t *dest) {
    vr_obj_module_t *self = VR_OBJ_CAST(vr_obj_module_t, self_in);
    if (dest[0] == VR_OBJ_NULL) {
        if (attr == VR_QSTR___dict__) {
            dest[0] = VR_OBJ_FROM_PTR(self->globals);
            return;
        }
        // sys.path is read from the same VM slot that the store branch below writes, so an
        // assigned path is seen by later reads although the globals of sys are constant.
        if (self == &vr_module_sys && attr == VR_QSTR_path) {
            dest[0] = VR_STATE_VM(sys_mutable[0]);
            return;
        }
        // Overrides must be tried before the globals, or a name assigned on builtins would stay
        // hidden behind the constant entry.
        if (self == &vr_module_builtins && VR_STATE_VM(vr_module_builtins_override_dict) != nullptr) {
            vr_map_elem_t *elem = vr_map_lookup(&VR_STATE_VM(vr_module_builtins_override_dict)->map,
                VR_OBJ_NEW_QSTR(attr), VR_MAP_LOOKUP);
            if (elem != nullptr) {
                dest[0] = elem->value;
                return;
            }
        }
        vr_obj_t value = module_global(self, attr);
        if (value != VR_OBJ_NULL) {
            dest[0] = value;
            return;
        }
        // The module's own __getattr__ is a last resort, called with the missing name. When
        // __getattr__ itself was asked for, the lookup above has already missed it, so a second
        // search would be pointless.
        if (attr != VR_QSTR___getattr__) {
            vr_obj_t getattr = module_global(self, VR_QSTR___getattr__);
            if (getattr != VR_OBJ_NULL) {
                dest[0] = vr_call_function_1(getattr, VR_OBJ_NEW_QSTR(attr));
            }
        }
        return;
    }
    vr_obj_dict_t *dict = self->globals;
    // A fixed map is a constant table that cannot take inserts or removals. Only builtins, through
    // its override dictionary, and assignment to sys.path get past this point; deleting sys.path
    // leaves dest[0] set and is refused.
    if (dict->map.is_fixed) {
        if (self == &vr_module_builtins) {
            builtins_store(attr, dest);
        } else if (self == &vr_module_sys && attr == VR_QSTR_path && dest[1] != VR_OBJ_NULL) {
            VR_STATE_VM(sys_mutable[0]) = dest[1];
            dest[0] = VR_OBJ_NULL;
        }
        return;  // other read-only modules refuse
    }
    vr_obj_t key = VR_OBJ_NEW_QSTR(attr);
    if (dest[1] == VR_OBJ_NULL) {
        // Deleting a name that is not there returns with dest[0] still set, so the caller sees a
        // failure.
        if (vr_map_lookup(&dict->map, key, VR_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            return;
        }
    } else {
        vr_map_lookup(&dict->map, key, VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    }
    dest[0] = VR_OBJ_NULL;
}

VR_DEFINE_CONST_OBJ_TYPE(vr_type_module, VR_QSTR_module, VR_TYPE_FLAG_NONE,
    print, module_print,
    attr, module_attr);

// Writes straight to the globals and skips the builtins and sys.path handling of module_attr, so
// the module needs a writable dictionary.
void vr_obj_module_set_attr(vr_obj_t self_in, qstr attr, vr_obj_t value) {
    vr_obj_module_t *self = VR_OBJ_CAST(vr_obj_module_t, self_in);
    vr_obj_dict_store(VR_OBJ_FROM_PTR(self->globals), VR_OBJ_NEW_QSTR(attr), value);
}

// Asking twice for one name does not make a second module: the registered object comes back with
// its globals untouched. Otherwise the new module starts with just __name__ and is registered
// before it is returned.
vr_obj_t vr_obj_new_module(qstr module_name) {
    vr_map_t *mod_map = &VR_STATE_VM(vr_loaded_modules_dict).map;
    vr_map_elem_t *el = vr_map_lookup(mod_map, VR_OBJ_NEW_QSTR(module_name), VR_MAP_LOOKUP);
    // An entry whose value is VR_OBJ_NULL counts as not loaded; vr_module_get_loaded_or_builtin
    // applies the same rule.
    if (el != nullptr && el->value != VR_OBJ_NULL) {
        return el->value;
    }
    vr_obj_t globals = vr_obj_new_dict(1);
    vr_obj_dict_store(globals, VR_OBJ_NEW_QSTR(VR_QSTR___name__), VR_OBJ_NEW_QSTR(module_name));
    vr_obj_module_t *o = vr_obj_malloc(vr_obj_module_t, &vr_type_module);
    o->globals = VR_OBJ_CAST(vr_obj_dict_t, globals);
    vr_module_register(module_name, VR_OBJ_FROM_PTR(o));
    return VR_OBJ_FROM_PTR(o);
}

// ---- the module tables ----

// __main__ is the interpreter's main dictionary.
const vr_obj_module_t vr_module___main__ = {{&vr_type_module}, &vr_state_ctx.vm.dict_main};

// This table is searched first, so a name listed here wins over the same name in the extensible
// table. Entries outside an #if are in every build, while a switched-off module leaves no
// reference to its object here. The submodules of brindle_bus_device have entries of their own, so
// finding one does not go through the parent.
static const vr_rom_map_elem_t builtin_module_table[] = {
#if VIREO_MODULE_AESIO
    {VR_ROM_QSTR(VR_QSTR_aesio), VR_ROM_PTR(&vr_module_aesio)},
#endif
#if VIREO_MODULE_BITMAPFILTER
    {VR_ROM_QSTR(VR_QSTR_bitmapfilter), VR_ROM_PTR(&vr_module_bitmapfilter)},
#endif
#if VIREO_MODULE_BITMAPTOOLS
    {VR_ROM_QSTR(VR_QSTR_bitmaptools), VR_ROM_PTR(&vr_module_bitmaptools)},
#endif
#if VIREO_MODULE_BOARD
    {VR_ROM_QSTR(VR_QSTR_board), VR_ROM_PTR(&vr_module_board)},
#endif
#if VIREO_MODULE_BRINDLE_BUS_DEVICE
    {VR_ROM_QSTR(VR_QSTR_brindle_bus_device), VR_ROM_PTR(&vr_module_brindle_bus_device)},
    {VR_ROM_QSTR(VR_QSTR_brindle_bus_device_dot_i2c_device), VR_ROM_PTR(&vr_module_brindle_bus_device_i2c_device)},
    {VR_ROM_QSTR(VR_QSTR_brindle_bus_device_dot_spi_device), VR_ROM_PTR(&vr_module_brindle_bus_device_spi_device)},
#endif
    {VR_ROM_QSTR(VR_QSTR_builtins), VR_ROM_PTR(&vr_module_builtins)},
#if VIREO_MODULE_BUSDISPLAY
    {VR_ROM_QSTR(VR_QSTR_busdisplay), VR_ROM_PTR(&vr_module_busdisplay)},
#endif
#if VIREO_MODULE_BUSIO
    {VR_ROM_QSTR(VR_QSTR_busio), VR_ROM_PTR(&vr_module_busio)},
#endif
#if VIREO_MODULE_DIGITALIO
    {VR_ROM_QSTR(VR_QSTR_digitalio), VR_ROM_PTR(&vr_module_digitalio)},
#endif
#if VIREO_MODULE_DISPLAYIO
    {VR_ROM_QSTR(VR_QSTR_displayio), VR_ROM_PTR(&vr_module_displayio)},
#endif
#if VIREO_MODULE_EPAPERDISPLAY
    {VR_ROM_QSTR(VR_QSTR_epaperdisplay), VR_ROM_PTR(&vr_module_epaperdisplay)},
#endif
#if VIREO_MODULE_FONTIO
    {VR_ROM_QSTR(VR_QSTR_fontio), VR_ROM_PTR(&vr_module_fontio)},
#endif
#if VIREO_MODULE_FOURWIRE
    {VR_ROM_QSTR(VR_QSTR_fourwire), VR_ROM_PTR(&vr_module_fourwire)},
#endif
#if VIREO_MODULE_FRAMEBUFFERIO
    {VR_ROM_QSTR(VR_QSTR_framebufferio), VR_ROM_PTR(&vr_module_framebufferio)},
#endif
    {VR_ROM_QSTR(VR_QSTR_gc), VR_ROM_PTR(&vr_module_gc)},
#if VIREO_MODULE_GETPASS
    {VR_ROM_QSTR(VR_QSTR_getpass), VR_ROM_PTR(&vr_module_getpass)},
#endif
#if VIREO_MODULE_GIFIO
    {VR_ROM_QSTR(VR_QSTR_gifio), VR_ROM_PTR(&vr_module_gifio)},
#endif
#if VIREO_MODULE_HASHLIB
    {VR_ROM_QSTR(VR_QSTR_hashlib), VR_ROM_PTR(&vr_module_hashlib)},
#endif
#if VIREO_MODULE_I2CDISPLAYBUS
    {VR_ROM_QSTR(VR_QSTR_i2cdisplaybus), VR_ROM_PTR(&vr_module_i2cdisplaybus)},
#endif
#if VIREO_MODULE_JPEGIO
    {VR_ROM_QSTR(VR_QSTR_jpegio), VR_ROM_PTR(&vr_module_jpegio)},
#endif
#if VIREO_MODULE_LVFONTIO
    {VR_ROM_QSTR(VR_QSTR_lvfontio), VR_ROM_PTR(&vr_module_lvfontio)},
#endif
#if VIREO_MODULE_MATH
    {VR_ROM_QSTR(VR_QSTR_math), VR_ROM_PTR(&vr_module_math)},
#endif
#if VIREO_MODULE_MICROCONTROLLER
    {VR_ROM_QSTR(VR_QSTR_microcontroller), VR_ROM_PTR(&vr_module_microcontroller)},
#endif
#if VIREO_MODULE_MSGPACK
    {VR_ROM_QSTR(VR_QSTR_msgpack), VR_ROM_PTR(&vr_module_msgpack)},
#endif
#if VIREO_MODULE_NVM
    {VR_ROM_QSTR(VR_QSTR_nvm), VR_ROM_PTR(&vr_module_nvm)},
#endif
#if VIREO_MODULE_OS
    {VR_ROM_QSTR(VR_QSTR_os), VR_ROM_PTR(&vr_module_os)},
#endif
#if VIREO_MODULE_RAINBOWIO
    {VR_ROM_QSTR(VR_QSTR_rainbowio), VR_ROM_PTR(&vr_module_rainbowio)},
#endif
#if VIREO_MODULE_RANDOM
    {VR_ROM_QSTR(VR_QSTR_random), VR_ROM_PTR(&vr_module_random)},
#endif
#if VIREO_MODULE_ROTARYIO
    {VR_ROM_QSTR(VR_QSTR_rotaryio), VR_ROM_PTR(&vr_module_rotaryio)},
#endif
#if VIREO_MODULE_SDCARDIO
    {VR_ROM_QSTR(VR_QSTR_sdcardio), VR_ROM_PTR(&vr_module_sdcardio)},
#endif
#if VIREO_MODULE_SHARPDISPLAY
    {VR_ROM_QSTR(VR_QSTR_sharpdisplay), VR_ROM_PTR(&vr_module_sharpdisplay)},
#endif
#if VIREO_MODULE_STORAGE
    {VR_ROM_QSTR(VR_QSTR_storage), VR_ROM_PTR(&vr_module_storage)},
#endif
#if VIREO_MODULE_STRUCT
    {VR_ROM_QSTR(VR_QSTR_struct), VR_ROM_PTR(&vr_module_struct)},
#endif
#if VIREO_MODULE_SUPERVISOR
    {VR_ROM_QSTR(VR_QSTR_supervisor), VR_ROM_PTR(&vr_module_supervisor)},
#endif
    {VR_ROM_QSTR(VR_QSTR_sys), VR_ROM_PTR(&vr_module_sys)},
#if VIREO_MODULE_TERMINALIO
    {VR_ROM_QSTR(VR_QSTR_terminalio), VR_ROM_PTR(&vr_module_terminalio)},
#endif
#if VIREO_MODULE_TILEPALETTEMAPPER
    {VR_ROM_QSTR(VR_QSTR_tilepalettemapper), VR_ROM_PTR(&vr_module_tilepalettemapper)},
#endif
#if VIREO_MODULE_TIME
    {VR_ROM_QSTR(VR_QSTR_time), VR_ROM_PTR(&vr_module_time)},
#endif
    {VR_ROM_QSTR(VR_QSTR_traceback), VR_ROM_PTR(&vr_module_traceback)},
#if VIREO_MODULE_USB_CDC
    {VR_ROM_QSTR(VR_QSTR_usb_cdc), VR_ROM_PTR(&vr_module_usb_cdc)},
#endif
#if VIREO_MODULE_VECTORIO
    {VR_ROM_QSTR(VR_QSTR_vectorio), VR_ROM_PTR(&vr_module_vectorio)},
#endif
    {VR_ROM_QSTR(VR_QSTR_vireo), VR_ROM_PTR(&vr_module_vireo)},
    {VR_ROM_QSTR(VR_QSTR_warnings), VR_ROM_PTR(&vr_module_warnings)},
#if VIREO_MODULE_ZLIB
    {VR_ROM_QSTR(VR_QSTR_zlib), VR_ROM_PTR(&vr_module_zlib)},
#endif
    {VR_ROM_QSTR(VR_QSTR___future__), VR_ROM_PTR(&vr_module___future__)},
    {VR_ROM_QSTR(VR_QSTR___main__), VR_ROM_PTR(&vr_module___main__)},
};
VR_DEFINE_CONST_MAP(vr_builtin_module_map, builtin_module_table);

// The one-argument vr_module_get_builtin reaches this table only after the first one misses.
// Callers of the two-argument form choose a table with the extensible flag and can do other work
// between the two searches.
static const vr_rom_map_elem_t builtin_extensible_module_table[] = {
    {VR_ROM_QSTR(VR_QSTR_array), VR_ROM_PTR(&vr_module_array)},
    {VR_ROM_QSTR(VR_QSTR_collections), VR_ROM_PTR(&vr_module_collections)},
    {VR_ROM_QSTR(VR_QSTR_errno), VR_ROM_PTR(&vr_module_errno)},
    {VR_ROM_QSTR(VR_QSTR_io), VR_ROM_PTR(&vr_module_io)},
#if VIREO_MODULE_JSON
    {VR_ROM_QSTR(VR_QSTR_json), VR_ROM_PTR(&vr_module_json)},
#endif
};
VR_DEFINE_CONST_MAP(vr_builtin_extensible_module_map, builtin_extensible_module_table);

// The cast only satisfies the parameter type of vr_map_lookup: a plain VR_MAP_LOOKUP searches
// without inserting, so the constant table is not written.
static vr_obj_t table_lookup(const vr_map_t *table, qstr name) {
    vr_map_elem_t *elem = vr_map_lookup((vr_map_t *)table, VR_OBJ_NEW_QSTR(name), VR_MAP_LOOKUP);
    return elem == nullptr ? VR_OBJ_NULL : elem->value;
}

// A module may carry an __init__ that prepares it; it runs on every fetch.
static vr_obj_t module_with_init(vr_obj_t module) {
    vr_obj_t dest[2];
    vr_load_method_maybe(module, VR_QSTR___init__, dest);
    if (dest[0] != VR_OBJ_NULL) {
        // Because fetches repeat, an __init__ has to cope with being called again on a module that
        // is already prepared.
        vr_call_method_n_kw(0, 0, dest);
    }
    return module;
}

vr_obj_t vr_module_get_builtin(qstr module_name, bool extensible) {
    vr_obj_t module = table_lookup(extensible ? &vr_builtin_extensible_module_map : &vr_builtin_module_map, module_name);
    if (module == VR_OBJ_NULL) {
        // usys is an alias for sys and has no table entry. It resolves only in the non-extensible
        // search, and vr_module_foreach_builtin_name does not report it.
        if (extensible || module_name != VR_QSTR_usys) {
            return VR_OBJ_NULL;
        }
        module = VR_OBJ_FROM_PTR(&vr_module_sys);
    }
    // The module is not registered as loaded here, so unless a caller registers it, the next
    // request comes back through this path and runs __init__ again.
    return module_with_init(module);
}

vr_obj_t vr_module_get_builtin(qstr module_name) {
    vr_obj_t module = vr_module_get_builtin(module_name, false);
    if (module == VR_OBJ_NULL) {
        module = vr_module_get_builtin(module_name, true);
    }
    return module;
}

// Loaded modules come first, so one registered under a built-in's name hides the built-in. A hit
// also returns without running __init__.
vr_obj_t vr_module_get_loaded_or_builtin(qstr module_name) {
    vr_map_elem_t *elem = vr_map_lookup(&VR_STATE_VM(vr_loaded_modules_dict).map, VR_OBJ_NEW_QSTR(module_name),
        VR_MAP_LOOKUP);
    if (elem != nullptr && elem->value != VR_OBJ_NULL) {
        return elem->value;
    }
    return vr_module_get_builtin(module_name);
}

// Registering a name again replaces its module, since the lookup returns the existing slot when
// there is one.
void vr_module_register(qstr name, vr_obj_t module) {
    vr_map_lookup(&VR_STATE_VM(vr_loaded_modules_dict).map, VR_OBJ_NEW_QSTR(name), VR_MAP_LOOKUP_ADD_IF_NOT_FOUND)
        ->value = module;
}

// Walks the keys only: no module is fetched, so no __init__ runs, and modules already loaded make
// no difference to the names reported.
void vr_module_foreach_builtin_name(void (*fn)(qstr name, void *ctx), void *ctx) {
    for (const vr_map_t *table : {&vr_builtin_module_map, &vr_builtin_extensible_module_map}) {
        for (size_t i = 0; i < table->used; i++) {
            fn(VR_OBJ_QSTR_VALUE(table->table[i].key), ctx);
        }
    }
}
