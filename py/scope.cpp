// Scope records and the closure resolution of names.
#include "py/scope.h"

#include "py/misc.h"

namespace {

// A table starts with 4 entries and grows by 6 at a time: 4, 10, 16.
constexpr uint16_t ID_INFO_INITIAL = 4;
constexpr uint16_t ID_INFO_GROW = 6;

// Indexed directly by scope kind, so the order must match the enumeration.
const qstr scope_kind_names[] = {
    VR_QSTR__lt_module_gt_,   // SCOPE_MODULE
    VR_QSTRnull,              // SCOPE_CLASS: the class name
    VR_QSTR__lt_lambda_gt_,
    VR_QSTR__lt_listcomp_gt_,
    VR_QSTR__lt_dictcomp_gt_,
    VR_QSTR__lt_setcomp_gt_,
    VR_QSTR__lt_genexpr_gt_,
    VR_QSTRnull,              // SCOPE_FUNCTION: the function name
};

}  // namespace

scope_t *scope_new(scope_kind_t kind, vr_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    memset(scope, 0, sizeof(*scope));
    scope->kind = kind;
    scope->pn = pn;
    scope->simple_name = scope_kind_names[kind];
    scope->raw_code = vr_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = ID_INFO_INITIAL;
    scope->id_info = m_new(id_info_t, ID_INFO_INITIAL);
    return scope;
}

// The table goes first because its pointer and size are held in the record. The raw code is not
// released here.
void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

// The result points into the table and may dangle once scope_find_or_add_id grows that same table.
id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

// An existing entry keeps its kind; the kind argument applies only to a new one. The added pointer
// may be null.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        if (added) {
            *added = false;
        }
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        // Keeps the capacity within 16 bits: 65524 may still grow to 65530, but 65530 may not grow
        // again.
        if (scope->id_info_alloc > UINT16_MAX - ID_INFO_GROW) {
            vr_raise_msg(&vr_type_SyntaxError, VR_ERROR_TEXT("too many names in scope"));
        }
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, scope->id_info_alloc + ID_INFO_GROW);
        scope->id_info_alloc += ID_INFO_GROW;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    if (added) {
        *added = true;
    }
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// Looks for the nearest enclosing function-like binding. If f binds x and h, nested in g inside f,
// uses it, x becomes free in h and g and a cell in f.
void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    // Stops before the outermost scope, so names bound there are never closed over and id keeps
    // its kind.
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 == nullptr) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            // Every scope between here and the binding passes the variable through.
            for (scope_t *s2 = scope->parent; s2 != s; s2 = s2->parent) {
                id_info_t *id3 = scope_find_or_add_id(s2, id->qst, ID_INFO_KIND_FREE, nullptr);
                id3->kind = ID_INFO_KIND_FREE;
            }
            // Cell and free bindings are already shared and stay as they are. The pointer id2 is
            // still valid, since the loop above added entries only to scopes inside s.
            if (id2->kind == ID_INFO_KIND_LOCAL) {
                id2->kind = ID_INFO_KIND_CELL;
            }
        }
        // Found with a global kind: it stays global here too.
        return;
    }
}
