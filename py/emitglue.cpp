// Raw-code records.
#include "py/emitglue.h"

#include "py/misc.h"

// Allocates raw codes and later fills them in place; zeroing sets proto_fun_indicator to 0, which
// vr_proto_fun_is_raw_code tests for and the fill step leaves untouched.
vr_raw_code_t *vr_emit_glue_new_raw_code(void) {
    vr_raw_code_t *rc = m_new0(vr_raw_code_t, 1);
    memset(rc, 0, sizeof(*rc));
    rc->kind = VR_CODE_RESERVED;
    return rc;
}

void vr_emit_glue_assign_bytecode(vr_raw_code_t *rc, const byte *fun_data, size_t fun_data_len,
    vr_raw_code_t **children, size_t n_children, uint16_t scope_flags) {
    rc->kind = VR_CODE_BYTECODE;
    rc->is_generator = (scope_flags & VR_SCOPE_FLAG_GENERATOR) != 0;
    // Masking yields 0x10, whose low bit is 0, so without != 0 the one-bit field would store 0.
    rc->is_async = (scope_flags & VR_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = fun_data;
    rc->fun_data_len = fun_data_len;
    rc->children = children;
    rc->n_children = n_children;
}
