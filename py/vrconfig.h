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
