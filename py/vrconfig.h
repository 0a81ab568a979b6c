// Build-time switches of the interpreter core. Every feature a board may leave out
// has a VIREO_ switch here; ports override them in their vrconfigport.h.
#pragma once

#include <cstddef>
#include <cstdint>

#if __has_include("vrconfigport.h")
#include "vrconfigport.h"
#endif

// Machine integers: the board is a 32-bit processor and vr_obj_t is one 32-bit word
// on every build, so the interpreter's own integer type is 32 bits wide everywhere.
typedef int32_t vr_int_t;
typedef uint32_t vr_uint_t;
typedef float vr_float_t;

#ifndef VIREO_DEBUG
#define VIREO_DEBUG (0)
#endif

// Collect on every allocation (the collector stress mode for the test suite).
#ifndef VIREO_GC_STRESS
#define VIREO_GC_STRESS (0)
#endif

#ifndef VIREO_ENABLE_COMPILER
#define VIREO_ENABLE_COMPILER (1)
#endif

#ifndef VIREO_PY_BUILTINS_COMPLEX
#define VIREO_PY_BUILTINS_COMPLEX (1)
#endif

#ifndef VIREO_LONGINT
#define VIREO_LONGINT (1)
#endif

// Bytes of C stack kept free below the limit when the depth check fires.
#ifndef VIREO_STACK_CHECK_MARGIN
#define VIREO_STACK_CHECK_MARGIN (1024)
#endif

#ifndef VIREO_ALLOC_PARSE_CHUNK_INIT
#define VIREO_ALLOC_PARSE_CHUNK_INIT (32)
#endif

// Assertions on pointer/word conversions and heap structure. On in debug and
// sanitizer builds.
#ifndef VIREO_CHECK_PTRS
#ifdef NDEBUG
#define VIREO_CHECK_PTRS (0)
#else
#define VIREO_CHECK_PTRS (1)
#endif
#endif

// Built-in modules of the subsystems outside the interpreter core: each switch
// puts vr_module_<name> into the module table (py/objmodule.cpp). A switch is
// turned on (here or in the port's vrconfigport.h) once the module's binding is
// part of the build.
#ifndef VIREO_MODULE_AESIO
#define VIREO_MODULE_AESIO (0)
#endif
#ifndef VIREO_MODULE_BITMAPFILTER
#define VIREO_MODULE_BITMAPFILTER (0)
#endif
#ifndef VIREO_MODULE_BITMAPTOOLS
#define VIREO_MODULE_BITMAPTOOLS (0)
#endif
#ifndef VIREO_MODULE_BOARD
#define VIREO_MODULE_BOARD (1)
#endif
#ifndef VIREO_MODULE_BRINDLE_BUS_DEVICE
#define VIREO_MODULE_BRINDLE_BUS_DEVICE (1)
#endif
#ifndef VIREO_MODULE_BUSDISPLAY
#define VIREO_MODULE_BUSDISPLAY (0)
#endif
#ifndef VIREO_MODULE_BUSIO
#define VIREO_MODULE_BUSIO (1)
#endif
#ifndef VIREO_MODULE_DIGITALIO
#define VIREO_MODULE_DIGITALIO (1)
#endif
#ifndef VIREO_MODULE_DISPLAYIO
#define VIREO_MODULE_DISPLAYIO (0)
#endif
#ifndef VIREO_MODULE_EPAPERDISPLAY
#define VIREO_MODULE_EPAPERDISPLAY (0)
#endif
#ifndef VIREO_MODULE_FONTIO
#define VIREO_MODULE_FONTIO (0)
#endif
#ifndef VIREO_MODULE_FOURWIRE
#define VIREO_MODULE_FOURWIRE (0)
#endif
#ifndef VIREO_MODULE_FRAMEBUFFERIO
#define VIREO_MODULE_FRAMEBUFFERIO (0)
#endif
#ifndef VIREO_MODULE_GETPASS
#define VIREO_MODULE_GETPASS (0)
#endif
#ifndef VIREO_MODULE_GIFIO
#define VIREO_MODULE_GIFIO (0)
#endif
#ifndef VIREO_MODULE_HASHLIB
#define VIREO_MODULE_HASHLIB (0)
#endif
#ifndef VIREO_MODULE_I2CDISPLAYBUS
#define VIREO_MODULE_I2CDISPLAYBUS (0)
#endif
#ifndef VIREO_MODULE_JPEGIO
#define VIREO_MODULE_JPEGIO (0)
#endif
#ifndef VIREO_MODULE_LVFONTIO
#define VIREO_MODULE_LVFONTIO (0)
#endif
#ifndef VIREO_MODULE_MATH
#define VIREO_MODULE_MATH (0)
#endif
#ifndef VIREO_MODULE_MICROCONTROLLER
#define VIREO_MODULE_MICROCONTROLLER (1)
#endif
#ifndef VIREO_MODULE_MSGPACK
#define VIREO_MODULE_MSGPACK (0)
#endif
#ifndef VIREO_MODULE_NVM
#define VIREO_MODULE_NVM (1)
#endif
#ifndef VIREO_MODULE_OS
#define VIREO_MODULE_OS (1)
#endif
#ifndef VIREO_MODULE_RAINBOWIO
#define VIREO_MODULE_RAINBOWIO (0)
#endif
#ifndef VIREO_MODULE_RANDOM
#define VIREO_MODULE_RANDOM (0)
#endif
#ifndef VIREO_MODULE_ROTARYIO
#define VIREO_MODULE_ROTARYIO (1)
#endif
#ifndef VIREO_MODULE_SDCARDIO
#define VIREO_MODULE_SDCARDIO (1)
#endif
#ifndef VIREO_MODULE_SHARPDISPLAY
#define VIREO_MODULE_SHARPDISPLAY (0)
#endif
#ifndef VIREO_MODULE_STORAGE
#define VIREO_MODULE_STORAGE (1)
#endif
#ifndef VIREO_MODULE_STRUCT
#define VIREO_MODULE_STRUCT (0)
#endif
#ifndef VIREO_MODULE_SUPERVISOR
#define VIREO_MODULE_SUPERVISOR (0)
#endif
#ifndef VIREO_MODULE_TERMINALIO
#define VIREO_MODULE_TERMINALIO (0)
#endif
#ifndef VIREO_MODULE_TILEPALETTEMAPPER
#define VIREO_MODULE_TILEPALETTEMAPPER (0)
#endif
#ifndef VIREO_MODULE_TIME
#define VIREO_MODULE_TIME (0)
#endif
#ifndef VIREO_MODULE_USB_CDC
#define VIREO_MODULE_USB_CDC (0)
#endif
#ifndef VIREO_MODULE_VECTORIO
#define VIREO_MODULE_VECTORIO (0)
#endif
#ifndef VIREO_MODULE_ZLIB
#define VIREO_MODULE_ZLIB (0)
#endif
#ifndef VIREO_MODULE_JSON
#define VIREO_MODULE_JSON (0)
#endif

// The filesystem layer provides open() (as vr_vfs_open_obj, a keyword function
// object) once it is part of the build; without it open() raises OSError.
#ifndef VIREO_VFS
#define VIREO_VFS (1)
#endif
