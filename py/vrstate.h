// The interpreter state: one plain record, cleared for every program run.
//
// Layout matters to the collector: every word from thread.dict_locals up to (not
// including) vm.qstr_last_chunk is a root. Put fields that hold heap objects in
// that span and everything else after it. Edits are additive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/nlr.h"

constexpr size_t VR_GC_STACK_SIZE = 64;
constexpr size_t VR_READLINE_HIST_SIZE = 8;

struct vr_state_mem_area_t {
    vr_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
    // Entry k: no run of at least gc_run_hint_sizes[k] free blocks (2, 4,
    // 8, 16, 33) starts before this table byte.
    size_t gc_last_free_run_atb_index[5];
};

struct vr_state_mem_t {
    vr_state_mem_area_t area;
    uintptr_t gc_stack_overflow;
    size_t gc_block_stack[VR_GC_STACK_SIZE];
    vr_state_mem_area_t *gc_area_stack[VR_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    vr_state_mem_area_t *gc_last_free_area;
};

struct vr_state_thread_t {
    // C-stack bounds of the interpreter thread, for the depth check and root scan.
    char *stack_top;
    size_t stack_limit;

    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;

    uint16_t gc_lock_depth;

    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;

    // ---- root span starts here ----
    vr_obj_dict_t *dict_locals;
    vr_obj_dict_t *dict_globals;
};

struct vr_vfs_mount_t;
struct vr_state_vm_t {
    // ---- root span continues ----
    const qstr_pool_t *last_pool;

    vr_obj_t vr_pending_exception;
    vr_obj_t stop_iteration_arg;

    vr_obj_exception_t vr_emergency_exception_obj;
    vr_obj_traceback_t vr_emergency_traceback_obj;
    vr_obj_exception_t vr_kbd_exception;
    vr_obj_exception_t vr_reload_exception;

    vr_obj_dict_t vr_loaded_modules_dict;
    vr_obj_dict_t dict_main;
    vr_obj_dict_t *vr_module_builtins_override_dict;

    // sys.path is sys_mutable[0]; sys.ps1/ps2 and the rest follow.
    vr_obj_t sys_mutable[4];
    vr_obj_list_t vr_sys_argv_obj;

    // REPL history, newest first.
    const char *readline_hist[VR_READLINE_HIST_SIZE];

    // Roots of subsystems that need a few words (display objects, callbacks...).
    vr_obj_t extra_roots[8];

    vr_obj_t vfs_cur;
    vr_vfs_mount_t *vfs_mount_table;
    // The current directory (absolute, heap string); null stands for "/".
    char *vfs_cur_path;

    // ---- root span ends here ----
    uint8_t *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    uint8_t vr_optimise_value;
    bool vr_kbd_interrupt_armed;
    int vr_interrupt_char;

    // Emergency storage for an exception's arguments when the heap is exhausted.
    uint32_t vr_emergency_exception_buf[64];
};

struct vr_state_ctx_t {
    vr_state_thread_t thread;
    vr_state_vm_t vm;
    vr_state_mem_t mem;
};

extern vr_state_ctx_t vr_state_ctx;

#define VR_STATE_VM(x) (vr_state_ctx.vm.x)
#define VR_STATE_MEM(x) (vr_state_ctx.mem.x)
#define VR_STATE_THREAD(x) (vr_state_ctx.thread.x)
#define VR_STATE_MAIN_THREAD(x) (vr_state_ctx.thread.x)
