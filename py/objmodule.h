// Module objects and the tables of built-in modules. vr_obj_module_t is in
// py/obj.h; vr_obj_new_module, vr_module_get_builtin, vr_module_register and
// the table maps are declared in py/runtime.h.
//
// A built-in module is a constant vr_obj_module_t named vr_module_<name> (dots
// in the name become underscores) whose globals are a VR_DEFINE_CONST_DICT
// table starting with __name__. The module tables in py/objmodule.cpp list each
// one under a VIREO_MODULE_<NAME> switch (py/vrconfig.h).
#pragma once

#include "py/obj.h"

extern const vr_obj_type_t vr_type_module;

// Declare a module for the tables (and for its own defining file, so the
// definition has external linkage).
#define VR_DECLARE_MODULE(name) extern const vr_obj_module_t vr_module_##name

// Modules of the interpreter core.
VR_DECLARE_MODULE(sys);
VR_DECLARE_MODULE(gc);
VR_DECLARE_MODULE(vireo);
VR_DECLARE_MODULE(errno);
VR_DECLARE_MODULE(io);
VR_DECLARE_MODULE(traceback);
VR_DECLARE_MODULE(warnings);
VR_DECLARE_MODULE(collections);
VR_DECLARE_MODULE(array);
VR_DECLARE_MODULE(__future__);
VR_DECLARE_MODULE(__main__);

// Modules of other subsystems (defined in their bindings).
VR_DECLARE_MODULE(aesio);
VR_DECLARE_MODULE(bitmapfilter);
VR_DECLARE_MODULE(bitmaptools);
VR_DECLARE_MODULE(board);
VR_DECLARE_MODULE(brindle_bus_device);
VR_DECLARE_MODULE(brindle_bus_device_i2c_device);
VR_DECLARE_MODULE(brindle_bus_device_spi_device);
VR_DECLARE_MODULE(busdisplay);
VR_DECLARE_MODULE(busio);
VR_DECLARE_MODULE(digitalio);
VR_DECLARE_MODULE(displayio);
VR_DECLARE_MODULE(epaperdisplay);
VR_DECLARE_MODULE(fontio);
VR_DECLARE_MODULE(fourwire);
VR_DECLARE_MODULE(framebufferio);
VR_DECLARE_MODULE(getpass);
VR_DECLARE_MODULE(gifio);
VR_DECLARE_MODULE(hashlib);
VR_DECLARE_MODULE(i2cdisplaybus);
VR_DECLARE_MODULE(jpegio);
VR_DECLARE_MODULE(lvfontio);
VR_DECLARE_MODULE(math);
VR_DECLARE_MODULE(microcontroller);
VR_DECLARE_MODULE(msgpack);
VR_DECLARE_MODULE(nvm);
VR_DECLARE_MODULE(os);
VR_DECLARE_MODULE(rainbowio);
VR_DECLARE_MODULE(random);
VR_DECLARE_MODULE(rotaryio);
VR_DECLARE_MODULE(sdcardio);
VR_DECLARE_MODULE(sharpdisplay);
VR_DECLARE_MODULE(storage);
VR_DECLARE_MODULE(struct);
VR_DECLARE_MODULE(supervisor);
VR_DECLARE_MODULE(terminalio);
VR_DECLARE_MODULE(tilepalettemapper);
VR_DECLARE_MODULE(time);
VR_DECLARE_MODULE(usb_cdc);
VR_DECLARE_MODULE(vectorio);
VR_DECLARE_MODULE(zlib);
VR_DECLARE_MODULE(json);

// The module's globals, for any module object.
vr_obj_dict_t *vr_obj_module_get_globals(vr_obj_t self_in);
// Sets a global of a module made at run time (loaded from a file).
void vr_obj_module_set_attr(vr_obj_t self_in, qstr attr, vr_obj_t value);

// Calls fn(name) for every name in both module tables, in table order.
void vr_module_foreach_builtin_name(void (*fn)(qstr name, void *ctx), void *ctx);

// Error numbers (py/moderrno.cpp): the symbolic name of an errno value, or
// VR_QSTRnull; a description (or the name) for printing OSError, written into
// buf when it is a message, or null when the number is unknown.
qstr vr_errno_to_str(vr_obj_t errno_val);
const char *vr_common_errno_to_str(vr_obj_t errno_val, char *buf, size_t len);
