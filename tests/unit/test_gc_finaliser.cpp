// Finalisers: __del__ runs once, when its object is found unreachable, with
// the heap locked; an exception inside it is reported and the sweep goes on.
// A finalised object and what it reaches survive that collection (__del__
// may have stored them somewhere live) and go with the next one.
#include <gtest/gtest.h>

#include "objmodel_heap.h"
#include "py/obj.h"
#include "py/runtime.h"

namespace {

struct fin_obj_t {
    vr_obj_base_t base;
    vr_int_t id;
    bool raise_in_del;
    void *child;  // handed to test_roots[1] by __del__ when set
};

int del_calls[8];
bool alloc_refused_in_del;

vr_obj_t fin_del(vr_obj_t self_in) {
    fin_obj_t *self = VR_OBJ_CAST(fin_obj_t, self_in);
    del_calls[self->id] += 1;
    alloc_refused_in_del = gc_alloc(16, 0) == nullptr;
    if (self->child != nullptr) {
        test_roots[1] = self->child;
    }
    if (self->raise_in_del) {
        vr_raise_ValueError(VR_ERROR_TEXT("raised from a finaliser"));
    }
    return vr_const_none;
}
VR_DEFINE_CONST_FUN_OBJ_1(fin_del_obj, fin_del);

const vr_rom_map_elem_t fin_locals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___del__), VR_ROM_PTR(&fin_del_obj)},
};
VR_DEFINE_CONST_DICT(fin_locals, fin_locals_table);
VR_DEFINE_CONST_OBJ_TYPE(fin_type, VR_QSTR_object, VR_TYPE_FLAG_NONE, locals_dict, &fin_locals);

fin_obj_t *make(vr_int_t id, bool raise_in_del) {
    fin_obj_t *o = vr_obj_malloc_with_finaliser(fin_obj_t, &fin_type);
    o->id = id;
    o->raise_in_del = raise_in_del;
    return o;
}

TEST(GcFinaliser, RunsOnceWhenSweptAndSurvivesExceptions) {
    board_run([] {
        heap_session s(8192);
        memset(del_calls, 0, sizeof(del_calls));
        fin_obj_t *plain = make(0, false);
        fin_obj_t *raising = make(1, true);
        fin_obj_t *kept = make(2, false);
        // A finaliser block whose type word was never set is freed silently.
        void *untyped = m_malloc_with_finaliser(16);
        test_roots[0] = kept;
        collect_roots();
        EXPECT_EQ(del_calls[0], 1);
        EXPECT_EQ(del_calls[1], 1);
        EXPECT_EQ(del_calls[2], 0);
        EXPECT_TRUE(alloc_refused_in_del) << "finalisers run with the heap locked";
        EXPECT_FALSE(gc_is_locked());
        EXPECT_EQ(gc_nbytes(untyped), 0u) << "no finaliser ran, so nothing to keep";
        EXPECT_NE(gc_nbytes(kept), 0u);
        collect_roots();
        EXPECT_EQ(gc_nbytes(plain), 0u);
        EXPECT_EQ(gc_nbytes(raising), 0u) << "the sweep went on after the exception";
        EXPECT_EQ(del_calls[0], 1) << "never twice";
        EXPECT_EQ(del_calls[1], 1) << "never twice";
        EXPECT_EQ(del_calls[2], 0);
        test_roots[0] = nullptr;
        collect_roots();
        EXPECT_EQ(del_calls[2], 1);
        // Teardown finalises whatever is left.
        make(3, false);
        gc_deinit();
        EXPECT_EQ(del_calls[3], 1);
    });
}

TEST(GcFinaliser, WhatAFinaliserStoresStaysValid) {
    board_run([] {
        heap_session s(8192);
        memset(del_calls, 0, sizeof(del_calls));
        fin_obj_t *owner = make(0, false);
        uint32_t *child = (uint32_t *)m_malloc(32);
        for (uint32_t i = 0; i < 8; ++i) {
            child[i] = 0xC0DE0000u + i;
        }
        owner->child = child;
        owner = nullptr;
        child = nullptr;
        collect_roots();
        ASSERT_EQ(del_calls[0], 1);
        uint32_t *stored = (uint32_t *)test_roots[1];
        ASSERT_NE(stored, nullptr);
        // Later collections keep the stored block (a root now) intact, and
        // allocations do not reuse it.
        for (int round = 0; round < 3; ++round) {
            collect_roots();
            for (int k = 0; k < 8; ++k) {
                void *p = m_malloc(32);
                memset(p, 0xEE, 32);
            }
            ASSERT_NE(gc_nbytes(stored), 0u);
            for (uint32_t i = 0; i < 8; ++i) {
                ASSERT_EQ(stored[i], 0xC0DE0000u + i);
            }
        }
        EXPECT_EQ(del_calls[0], 1);
        test_roots[1] = nullptr;
    });
}

TEST(GcFinaliser, MovingReallocKeepsTheFinaliser) {
    board_run([] {
        heap_session s(8192);
        memset(del_calls, 0, sizeof(del_calls));
        fin_obj_t *o = make(4, false);
        void *blocker = gc_alloc(16, 0);
        test_roots[0] = blocker;
        fin_obj_t *moved = (fin_obj_t *)gc_realloc(o, 64, true);
        ASSERT_NE(moved, o);
        EXPECT_EQ(del_calls[4], 0) << "the old copy is freed, not finalised";
        collect_roots();
        EXPECT_EQ(del_calls[4], 1);
    });
}

}  // namespace
