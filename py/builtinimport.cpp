// The importer: built-in modules, module files and packages found along
// sys.path, relative imports, and `from ... import`.
//
// Existence and reading of files go through the filesystem layer when it is
// linked in (vr_vfs_import_stat, vr_reader_new_file); a host command may
// install its own pair of hooks instead (the run command's directory).
#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/reader.h"
#include "py/runtime.h"

// The filesystem layer, when present.
[[gnu::weak]] vr_import_stat_t vr_vfs_import_stat(const char *path);
#pragma weak vr_reader_new_file

// The stat hook that vr_import_stat consults first, null until a host command sets it. The reader
// hook below is stored separately and nothing checks that the two are installed together, so a
// host has to set both or files would be looked for in one place and read from another.
static vr_import_stat_hook_t import_stat_hook;
static vr_import_reader_hook_t import_reader_hook;

void vr_set_import_stat_hook(vr_import_stat_hook_t hook) {
    import_stat_hook = hook;
}

void vr_set_import_reader_hook(vr_import_reader_hook_t hook) {
    import_reader_hook = hook;
}

vr_import_stat_t vr_import_stat(const char *path) {
    if (import_stat_hook != nullptr) {
        return import_stat_hook(path);
    }
    // A weak function that was not linked in has a null address, which this test detects. With
    // neither a hook nor a filesystem layer the answer is "does not exist", so import_component
    // ends up with built-in modules or an ImportError.
    if (vr_vfs_import_stat != nullptr) {
        return vr_vfs_import_stat(path);
    }
    return VR_IMPORT_STAT_NO_EXIST;
}

// Fills the caller's reader, preferring the hook to the filesystem layer just as
// vr_open_source_file does. The hook takes a C string while the filesystem function takes the
// interned name. With neither source it raises, so the caller does not go on with an unfilled
// reader.
void vr_open_import_reader(qstr file, vr_reader_t *reader) {
    if (import_reader_hook != nullptr) {
        import_reader_hook(qstr_str(file), reader);
    } else if (&vr_reader_new_file != nullptr) {
        vr_reader_new_file(reader, file);
    } else {
        vr_raise_msg_varg(&vr_type_ImportError, VR_ERROR_TEXT("can't read %q"), file);
    }
}

vr_lexer_t *vr_open_source_file(qstr file) {
    vr_reader_t reader;
    if (import_reader_hook != nullptr) {
        import_reader_hook(qstr_str(file), &reader);
    } else if (&vr_reader_new_file != nullptr) {
        vr_reader_new_file(&reader, file);
    } else {
        vr_raise_msg_varg(&vr_type_ImportError, VR_ERROR_TEXT("can't read %q"), file);
    }
    return vr_lexer_new(file, reader);
}

// ---------------------------------------------------------------------------
// Paths. Every path is built in a fixed buffer; one that does not fit is an
// ImportError, never an overrun.

constexpr size_t IMPORT_PATH_MAX = 96;

// A path under construction. The invariant is len < IMPORT_PATH_MAX with a terminator at buf[len],
// because the stat functions read buf as a C string while interning uses len. Code that shortens
// the path must move both.
struct import_path_t {
    char buf[IMPORT_PATH_MAX];
    size_t len;
};

static void path_append(import_path_t *p, const char *s, size_t n) {
    // The comparison is >= so that the terminator still has a byte. With 96 bytes and len 90,
    // appending 5 gives 95 and the terminator lands in the last byte, while appending 6 is
    // refused.
    if (p->len + n >= IMPORT_PATH_MAX) {
        vr_raise_msg(&vr_type_ImportError, VR_ERROR_TEXT("import path too long"));
    }
    memcpy(p->buf + p->len, s, n);
    p->len += n;
    p->buf[p->len] = '\0';
}

static void path_append_str(import_path_t *p, const char *s) {
    path_append(p, s, strlen(s));
}

// Does path + suffix name a file? The buffer is restored afterwards unless it
// does and keep is set.
static bool file_exists_with(import_path_t *p, const char *suffix, bool keep) {
    size_t saved = p->len;
    path_append_str(p, suffix);
    bool found = vr_import_stat(p->buf) == VR_IMPORT_STAT_FILE;
    if (!found || !keep) {
        // Moving the length and terminator back is enough to undo the append, so the next suffix
        // can be tried on the same stem.
        p->len = saved;
        p->buf[saved] = '\0';
    }
    return found;
}

// Classifies path: a package (directory) or a module file. For a file the
// buffer ends up holding the file's name.
static vr_import_stat_t stat_module(import_path_t *p) {
    // The order sets the precedence: a directory with an __init__ file wins over a module file of
    // the same name, and that file wins over a directory without one. Source is tried before the
    // compiled form. The __init__ probes pass keep as false because import_component needs the
    // bare directory for __path__ and appends the file name itself.
    if (vr_import_stat(p->buf) == VR_IMPORT_STAT_DIR) {
        if (file_exists_with(p, "/__init__.py", false) || file_exists_with(p, "/__init__.vry", false)) {
            return VR_IMPORT_STAT_DIR;
        }
        if (file_exists_with(p, ".py", true) || file_exists_with(p, ".vry", true)) {
            return VR_IMPORT_STAT_FILE;
        }
        return VR_IMPORT_STAT_DIR;  // a namespace package
    }
    if (file_exists_with(p, ".py", true) || file_exists_with(p, ".vry", true)) {
        return VR_IMPORT_STAT_FILE;
    }
    return VR_IMPORT_STAT_NO_EXIST;
}

// ---------------------------------------------------------------------------
// Loading.

static bool ends_with(const import_path_t *p, const char *suffix) {
    size_t n = strlen(suffix);
    return p->len >= n && memcmp(p->buf + p->len - n, suffix, n) == 0;
}

// Runs one file inside an already created module. The suffix alone picks the route: ".vry" goes to
// the compiled-file loader, anything else is lexed as source. The path must therefore be the
// complete file name that stat_module or the __init__ probe left in the buffer.
static void do_load(vr_obj_t module, const import_path_t *file) {
    if (ends_with(file, ".vry")) {
        vr_persistent_exec_file(module, qstr_from_strn(file->buf, file->len));
        return;
    }
    qstr file_q = qstr_from_strn(file->buf, file->len);
    vr_lexer_t *lex = vr_open_source_file(file_q);
    vr_obj_dict_t *globals = vr_obj_module_get_globals(module);
    // Stored before the code runs, so the module body can already read __file__. The same dict
    // then serves as globals and locals, which makes top-level assignments module attributes.
    vr_obj_dict_store(VR_OBJ_FROM_PTR(globals), VR_OBJ_NEW_QSTR(VR_QSTR___file__), VR_OBJ_NEW_QSTR(lex->source_name));
    vr_parse_compile_execute(lex, VR_PARSE_FILE_INPUT, globals, globals);
}

namespace {
// Removes a module whose loading raised from sys.modules, so a later import
// tries again.
struct unregister_module_t {
    nlr_jump_callback_node_t node;
    qstr name;
};
}  // namespace

static void unregister_module(nlr_jump_callback_node_t *node) {
    // The callback gets just the node pointer. The cast back to the whole context works because
    // node is the first member of unregister_module_t, so it has to stay first.
    unregister_module_t *ctx = (unregister_module_t *)node;
    vr_map_lookup(&VR_STATE_VM(vr_loaded_modules_dict).map, VR_OBJ_NEW_QSTR(ctx->name),
        VR_MAP_LOOKUP_REMOVE_IF_FOUND);
}

static vr_obj_t lookup_global(vr_obj_t module, qstr name) {
    vr_map_elem_t *elem = vr_map_lookup(&vr_obj_module_get_globals(module)->map, VR_OBJ_NEW_QSTR(name), VR_MAP_LOOKUP);
    return elem == nullptr ? VR_OBJ_NULL : elem->value;
}

[[noreturn]] static void raise_no_module(qstr full_name) {
    vr_raise_msg_varg(&vr_type_ImportError, VR_ERROR_TEXT("no module named '%q'"), full_name);
}

// Loads one component of a dotted name and returns its module. For "a.b" it is called with ("a",
// "a", null) and then with ("a.b", "b", module a). A null outer means a top-level name, searched
// through built-ins and sys.path; otherwise the search is confined to the outer package.
static vr_obj_t import_component(qstr full_name, qstr level_name, vr_obj_t outer) {
    vr_obj_t path_list = VR_STATE_VM(sys_mutable[0]);
    size_t path_num = 0;
    vr_obj_t *path_items = nullptr;
    vr_obj_get_array(path_list, &path_num, &path_items);

    // An empty sys.path forces the built-in modules and ignores loaded ones.
    if (path_num > 0) {
        vr_map_elem_t *elem = vr_map_lookup(&VR_STATE_VM(vr_loaded_modules_dict).map, VR_OBJ_NEW_QSTR(full_name),
            VR_MAP_LOOKUP);
        if (elem != nullptr && elem->value != VR_OBJ_NULL) {
            return elem->value;
        }
    }

    import_path_t path;
    path.len = 0;
    path.buf[0] = '\0';
    vr_import_stat_t stat = VR_IMPORT_STAT_NO_EXIST;
    if (outer == VR_OBJ_NULL) {
        // Built-ins are asked for twice. This lookup, with false, comes before sys.path; the one
        // with true is reached after the search found nothing, so a file on sys.path takes
        // precedence over a module that just the second lookup finds.
        vr_obj_t m = vr_module_get_builtin(level_name, false);
        if (m != VR_OBJ_NULL) {
            return m;
        }
        // Entries are tried in order and the loop stops at the first hit. The buffer restarts for
        // each entry, since stat_module may have left a suffix in it. An entry "lib" yields
        // "lib/foo", and an entry of length zero adds no slash.
        for (size_t i = 0; i < path_num && stat == VR_IMPORT_STAT_NO_EXIST; i++) {
            size_t entry_len;
            const char *entry = vr_obj_str_get_data(path_items[i], &entry_len);
            path.len = 0;
            path.buf[0] = '\0';
            path_append(&path, entry, entry_len);
            if (entry_len > 0) {
                path_append(&path, "/", 1);
            }
            path_append_str(&path, qstr_str(level_name));
            stat = stat_module(&path);
        }
        if (stat == VR_IMPORT_STAT_NO_EXIST) {
            m = vr_module_get_builtin(level_name, true);
            if (m != VR_OBJ_NULL) {
                return m;
            }
            raise_no_module(full_name);
        }
    } else {
        vr_obj_dict_t *outer_globals = vr_obj_module_get_globals(outer);
        // A package with a fixed globals table can hold its submodules as plain entries there. If
        // the name is not such a module, the lookup continues through __path__, as for a package
        // on disk.
        if (outer_globals->map.is_fixed) {
            vr_obj_t sub = lookup_global(outer, level_name);
            if (vr_obj_is_type(sub, &vr_type_module)) {
                return sub;
            }
        }
        vr_obj_t outer_path = lookup_global(outer, VR_QSTR___path__);
        if (outer_path == VR_OBJ_NULL) {
            raise_no_module(full_name);
        }
        size_t outer_len;
        const char *outer_str = vr_obj_str_get_data(outer_path, &outer_len);
        path_append(&path, outer_str, outer_len);
        path_append(&path, "/", 1);
        path_append_str(&path, qstr_str(level_name));
        stat = stat_module(&path);
        if (stat == VR_IMPORT_STAT_NO_EXIST) {
            raise_no_module(full_name);
        }
    }

    vr_obj_t module = vr_obj_new_module(full_name);
    unregister_module_t ctx;
    ctx.name = full_name;
    // Armed before any module code runs, so an exception while reading, compiling or executing the
    // file takes the half-loaded entry out again.
    nlr_push_jump_callback(&ctx.node, unregister_module);
    if (stat == VR_IMPORT_STAT_DIR) {
        // __path__ has to be present before __init__ executes: resolve_relative reads it to
        // recognise a package, and import_component reads it to find submodules that __init__
        // itself imports.
        vr_obj_dict_store(VR_OBJ_FROM_PTR(vr_obj_module_get_globals(module)), VR_OBJ_NEW_QSTR(VR_QSTR___path__),
            VR_OBJ_NEW_QSTR(qstr_from_strn(path.buf, path.len)));
        if (file_exists_with(&path, "/__init__.py", true) || file_exists_with(&path, "/__init__.vry", true)) {
            do_load(module, &path);
        }
    } else {
        do_load(module, &path);
    }
    gc_collect();
    // Binds the submodule in its parent after a successful load, so that a.b resolves as an
    // attribute once "a.b" is imported. A fixed table is left alone because it can't take new
    // entries.
    if (outer != VR_OBJ_NULL && !vr_obj_module_get_globals(outer)->map.is_fixed) {
        vr_obj_dict_store(VR_OBJ_FROM_PTR(vr_obj_module_get_globals(outer)), VR_OBJ_NEW_QSTR(level_name), module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

// The absolute name of a relative import: the importer's package, then name.
static qstr resolve_relative(vr_obj_t globals_in, const char *name, size_t name_len, vr_int_t level) {
    vr_obj_dict_t *globals;
    if (globals_in == vr_const_none || globals_in == VR_OBJ_NULL) {
        globals = vr_globals_get();
    } else if (vr_obj_is_dict_or_ordereddict(globals_in)) {
        globals = VR_OBJ_CAST(vr_obj_dict_t, globals_in);
    } else {
        vr_raise_TypeError(VR_ERROR_TEXT("globals must be a dict"));
    }
    vr_map_elem_t *name_elem = vr_map_lookup(&globals->map, VR_OBJ_NEW_QSTR(VR_QSTR___name__), VR_MAP_LOOKUP);
    vr_map_elem_t *path_elem = vr_map_lookup(&globals->map, VR_OBJ_NEW_QSTR(VR_QSTR___path__), VR_MAP_LOOKUP);
    size_t this_len = 0;
    const char *this_name = "";
    if (name_elem != nullptr && vr_obj_is_str(name_elem->value)) {
        this_name = vr_obj_str_get_data(name_elem->value, &this_len);
    }
    // A package's own name is already the base of its relative imports.
    if (path_elem != nullptr) {
        level -= 1;
    }
    // Each round drops one trailing component. From "a.b.c" a level of 2 leaves "a.b" and then
    // "a". For a package the level was lowered by one first, so level 1 inside package "a.b" keeps
    // "a.b" whole.
    for (vr_int_t k = 0; k < level && this_len > 0; k++) {
        // (memrchr is a GNU extension the board's C library lacks.)
        size_t dot = this_len;
        while (dot > 0 && this_name[dot - 1] != '.') {
            --dot;
        }
        this_len = dot == 0 ? 0 : dot - 1;
    }
    // Nothing is left when the level climbs past the top: module "m" with level 1 has no package,
    // and a missing or non-string __name__ ends here as well.
    if (this_len == 0) {
        vr_raise_msg(&vr_type_ImportError, VR_ERROR_TEXT("can't perform relative import"));
    }
    vstr_t vstr;
    vstr_init(&vstr, this_len + 1 + name_len + 1);
    vstr_add_strn(&vstr, this_name, this_len);
    if (name_len > 0) {
        vstr_add_byte(&vstr, '.');
        vstr_add_strn(&vstr, name, name_len);
    }
    if (vstr.len >= IMPORT_PATH_MAX) {
        vstr_clear(&vstr);
        vr_raise_msg(&vr_type_ImportError, VR_ERROR_TEXT("module name too long"));
    }
    qstr q = qstr_from_strn(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return q;
}

// The arguments are name, globals, locals, fromlist and level, with the trailing ones optional. It
// resolves the absolute name, imports its components from left to right, and returns the first
// module without a fromlist but the last one with it: "import a.b" binds a, "from a.b import c"
// needs a.b.
vr_obj_t vr_builtin___import___default(size_t n_args, const vr_obj_t *args) {
    vr_obj_t fromlist = n_args > 3 ? args[3] : vr_const_none;
    vr_int_t level = n_args > 4 ? vr_obj_get_int(args[4]) : 0;
    if (level < 0) {
        vr_raise_ValueError(VR_ERROR_TEXT("level must be >= 0"));
    }
    if (!vr_obj_is_str(args[0])) {
        vr_raise_TypeError_varg(VR_ERROR_TEXT("module name must be str, not %s"), vr_obj_get_type_str(args[0]));
    }
    size_t name_len;
    const char *name_str = vr_obj_str_get_data(args[0], &name_len);
    // No path can hold a longer name (and interned strings are limited).
    if (name_len >= IMPORT_PATH_MAX) {
        vr_raise_msg(&vr_type_ImportError, VR_ERROR_TEXT("module name too long"));
    }
    qstr name;
    if (level > 0) {
        name = resolve_relative(n_args > 1 ? args[1] : vr_const_none, name_str, name_len, level);
    } else {
        if (name_len == 0) {
            vr_raise_ValueError(VR_ERROR_TEXT("empty module name"));
        }
        name = qstr_from_strn(name_str, name_len);
    }

    size_t len;
    const char *full = (const char *)qstr_data(name, &len);
    vr_obj_t top_module = VR_OBJ_NULL;
    vr_obj_t module = VR_OBJ_NULL;
    size_t start = 0;
    // The index runs up to and including len, so the end of the string closes a component like a
    // dot does. For "a.b" the calls happen at i = 1 with "a" and at i = 3 with the full name "a.b"
    // and the level name "b".
    for (size_t i = 0; i <= len; i++) {
        if (i < len && full[i] != '.') {
            continue;
        }
        // An empty component, as in "a..b" or a trailing dot, can't name a module.
        if (i == start) {
            vr_raise_msg_varg(&vr_type_ImportError, VR_ERROR_TEXT("no module named '%q'"), name);
        }
        qstr full_name = qstr_from_strn(full, i);
        qstr level_name = qstr_from_strn(full + start, i - start);
        module = import_component(full_name, level_name, module);
        if (top_module == VR_OBJ_NULL) {
            top_module = module;
        }
        start = i + 1;
    }
    if (fromlist == vr_const_none || fromlist == VR_OBJ_NULL) {
        return top_module;
    }
    return module;
}

vr_obj_t vr_builtin___import__(size_t n_args, const vr_obj_t *args) {
    return vr_builtin___import___default(n_args, args);
}

vr_obj_t vr_import_name(qstr name, vr_obj_t fromlist, vr_obj_t level) {
    vr_obj_t args[5] = {VR_OBJ_NEW_QSTR(name), VR_OBJ_FROM_PTR(vr_globals_get()), vr_const_none, fromlist, level};
    vr_obj_dict_t *override = VR_STATE_VM(vr_module_builtins_override_dict);
    // A program may replace __import__ in the builtins override dict. The replacement gets the
    // same five arguments and its result is used as it is.
    if (override != nullptr) {
        vr_map_elem_t *elem = vr_map_lookup(&override->map, VR_OBJ_NEW_QSTR(VR_QSTR___import__), VR_MAP_LOOKUP);
        if (elem != nullptr) {
            return vr_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return vr_builtin___import___default(5, args);
}

// Fetches one name for "from module import name". An attribute wins; a method pair is bound first
// so that a single value comes back; after that the name is tried as a submodule, but just for a
// module that has __path__.
vr_obj_t vr_import_from(vr_obj_t module, qstr name) {
    vr_obj_t dest[2];
    vr_load_method_maybe(module, name, dest);
    if (dest[1] != VR_OBJ_NULL) {
        return vr_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != VR_OBJ_NULL) {
        return dest[0];
    }
    // A submodule of a package that has not been imported yet.
    if (vr_obj_is_type(module, &vr_type_module) && lookup_global(module, VR_QSTR___path__) != VR_OBJ_NULL) {
        vr_obj_t pkg_name = lookup_global(module, VR_QSTR___name__);
        size_t pkg_len;
        const char *pkg = vr_obj_str_get_data(pkg_name, &pkg_len);
        vstr_t vstr;
        vstr_init(&vstr, pkg_len + 1 + qstr_len(name) + 1);
        vstr_add_strn(&vstr, pkg, pkg_len);
        vstr_add_byte(&vstr, '.');
        vstr_add_str(&vstr, qstr_str(name));
        if (vstr.len >= IMPORT_PATH_MAX) {
            vstr_clear(&vstr);
            vr_raise_msg(&vr_type_ImportError, VR_ERROR_TEXT("module name too long"));
        }
        qstr full = qstr_from_strn(vstr.buf, vstr.len);
        vstr_clear(&vstr);
        // The fromlist merely has to differ from None for the default importer to return the
        // submodule rather than the top package. The level is 0 because the name built here is
        // already absolute.
        return vr_import_name(full, vr_const_true, VR_OBJ_NEW_SMALL_INT(0));
    }
    vr_raise_msg_varg(&vr_type_ImportError, VR_ERROR_TEXT("can't import name %q"), name);
}

// Copies the module's names into the current namespace through vr_store_name. Unfilled slots and
// keys that are not interned strings are skipped, and so are names that begin with an underscore.
void vr_import_all(vr_obj_t module) {
    vr_map_t *map = &vr_obj_module_get_globals(module)->map;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!VR_MAP_SLOT_IS_FILLED(map, i)) {
            continue;
        }
        vr_obj_t key = map->table[i].key;
        if (!VR_OBJ_IS_QSTR(key)) {
            continue;
        }
        const char *s = qstr_str(VR_OBJ_QSTR_VALUE(key));
        if (s[0] != '_') {
            vr_store_name(VR_OBJ_QSTR_VALUE(key), map->table[i].value);
        }
    }
}
