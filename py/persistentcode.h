// Compiled module files (".vry"): a module's string table, constant objects and
// tree of bytecode functions, stored in the same layout the compiler produces in
// memory, so that loading only reads, interns strings and rebuilds constants.
//
// File layout: "K", version 6, feature byte (bits 0..1 sub-version, bits 2..7
// machine-code architecture, 0 here), small-integer bit count, uint n_qstr,
// uint n_obj, the string entries, the constant objects, then the module's raw
// code (uint kind_len = fun_data_len << 3 | has_children << 2 | kind, the
// function data, and when has_children: uint count and the children).
//
// The loader checks more than the header: every index an instruction carries
// (string, constant, child, local), every jump target and every prelude size
// must lie inside its table or function, and the value and handler stacks
// must keep one shape along every path (py/persistentcode_check.h), so a
// crafted file is refused with the incompatible-file ValueError instead of
// steering the interpreter outside the memory the file owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/obj.h"
#include "py/reader.h"

constexpr byte VR_PERSISTENT_MAGIC = 'K';
constexpr byte VR_PERSISTENT_FOREIGN_MAGIC = 'V';
constexpr byte VR_PERSISTENT_VERSION = 6;
constexpr byte VR_PERSISTENT_SUB_VERSION = 3;
constexpr byte VR_PERSISTENT_SMALL_INT_BITS = 31;

// Constant-object tags.
enum : byte {
    VR_PERSISTENT_OBJ_NONE = 1,
    VR_PERSISTENT_OBJ_FALSE = 2,
    VR_PERSISTENT_OBJ_TRUE = 3,
    VR_PERSISTENT_OBJ_ELLIPSIS = 4,
    VR_PERSISTENT_OBJ_STR = 5,
    VR_PERSISTENT_OBJ_BYTES = 6,
    VR_PERSISTENT_OBJ_INT = 7,
    VR_PERSISTENT_OBJ_FLOAT = 8,
    VR_PERSISTENT_OBJ_COMPLEX = 9,
    VR_PERSISTENT_OBJ_TUPLE = 10,
};

struct vr_compiled_module_t {
    vr_module_context_t *context;  // prepared by the caller (module object set)
    vr_raw_code_t *rc;             // the module's function, filled by the loader
};

// Reads a whole compiled file into cm (its constant tables are attached to
// cm->context). The reader is closed on success and when an exception passes.
// Format violations raise ValueError, memory exhaustion MemoryError.
void vr_raw_code_load(vr_reader_t *reader, vr_compiled_module_t *cm);
// Opens filename through the import reader (the filesystem layer) and loads it.
void vr_raw_code_load_file(qstr filename, vr_compiled_module_t *cm);
// Loads from memory (the bytes are not freed).
void vr_raw_code_load_mem(const byte *buf, size_t len, vr_compiled_module_t *cm);

// Writes rc with its n_qstr strings and n_obj constants in the file layout
// through print (used by the host tool kestrel-cross). Raises ValueError for
// a constant of a kind the file cannot hold.
void vr_raw_code_save(const vr_print_t *print, const vr_raw_code_t *rc, const vr_module_constants_t *cm,
    size_t n_qstr, size_t n_obj);

// Runs a compiled module file as the body of module: sets __file__ and calls
// its function with the module's globals as globals and locals (the previous
// ones are restored, also when an exception passes). Used by the importer.
void vr_persistent_exec_file(vr_obj_t module, qstr filename);
