// The random module: a small non-cryptographic generator with Python's names.
#include "shared-module/random/__init__.h"

#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

vr_obj_t random_seed(vr_obj_t a) {
    // Big ints give their low 32 bits; anything else must convert to a machine int.
    uint32_t seed = vr_obj_is_int(a) ? (uint32_t)vr_obj_int_get_truncated(a) : (uint32_t)vr_obj_get_int(a);
    // Replaces the state shared by the whole module, so all the functions below are affected.
    shared_modules_random_seed(seed);
    return vr_const_none;
}

// Draws 32 bits and keeps the low k. For k = 0 it returns 0 without drawing, so the generator does
// not advance.
vr_obj_t random_getrandbits(vr_obj_t k_in) {
    vr_int_t k = vr_obj_get_int(k_in);
    if (k < 0 || k > 32) {
        vr_raise_ValueError(VR_ERROR_TEXT("bits must be 32 or less"));
    }
    if (k == 0) {
        return VR_OBJ_NEW_SMALL_INT(0);
    }
    // For k = 3 the mask is (1 << 3) - 1 = 7. k = 32 has its own case because shifting a 32-bit
    // value by 32 is undefined in C++.
    uint32_t mask = k == 32 ? 0xFFFFFFFFu : ((1u << k) - 1);
    return vr_obj_new_int_from_uint(shared_modules_random_getrandbits32() & mask);
}

[[noreturn]] void empty_range() { vr_raise_ValueError(VR_ERROR_TEXT("empty range for randrange()")); }

// start + step * r for r drawn from the n values of the range.
vr_obj_t randrange_pick(int64_t start, int64_t step, int64_t n) {
    // Callers may pass a zero or negative count for an empty range; it must be caught before the
    // unsigned cast, which would make it huge.
    if (n <= 0) {
        empty_range();
    }
    return vr_obj_new_int_from_ll(start + step * (int64_t)shared_modules_random_below((uint64_t)n));
}

vr_obj_t random_randrange(size_t n_args, const vr_obj_t *args) {
    int64_t start = 0;
    int64_t stop;
    int64_t step = 1;
    // As in Python, a single argument is the stop, with start 0 and step 1.
    if (n_args == 1) {
        stop = vr_obj_get_int(args[0]);
    } else {
        start = vr_obj_get_int(args[0]);
        stop = vr_obj_get_int(args[1]);
        if (n_args == 3) {
            step = vr_obj_get_int(args[2]);
            // Rejected here because step is the divisor in the count below.
            if (step == 0) {
                vr_raise_msg_varg(&vr_type_ValueError, VR_ERROR_TEXT("%q must not be zero"), VR_QSTR_step);
            }
        }
    }
    // Counts the values by rounding the division up. randrange(0, 10, 3) gives (10 + 2) / 3 = 4,
    // for 0, 3, 6 and 9; randrange(10, 0, -3) gives (-10 - 2) / -3 = 4, for 10, 7, 4 and 1. An
    // empty range comes out as 0 or less.
    int64_t n = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    return randrange_pick(start, step, n);
}

vr_obj_t random_randint(vr_obj_t a_in, vr_obj_t b_in) {
    int64_t a = vr_obj_get_int(a_in);
    int64_t b = vr_obj_get_int(b_in);
    if (b < a) {
        empty_range();
    }
    // The upper bound is included, hence the + 1: randint(1, 6) picks from 6 values, and equal
    // bounds leave just one.
    return randrange_pick(a, 1, b - a + 1);
}

// Works on any object with a length and integer subscripts. The sentinel asks vr_obj_subscr for a
// read, not a store.
vr_obj_t random_choice(vr_obj_t seq) {
    vr_int_t len = vr_obj_get_int(vr_obj_len(seq));
    if (len <= 0) {
        vr_raise_IndexError(VR_ERROR_TEXT("can't choose from an empty sequence"));
    }
    return vr_obj_subscr(seq, VR_OBJ_NEW_SMALL_INT(shared_modules_random_below((uint64_t)len)), VR_OBJ_SENTINEL);
}

vr_obj_t random_random(void) { return vr_obj_new_float(shared_modules_random_random()); }

vr_obj_t random_uniform(vr_obj_t a_in, vr_obj_t b_in) {
    float a = vr_obj_get_float(a_in);
    float b = vr_obj_get_float(b_in);
    // Scales one draw onto the span: for 2 and 4, a draw of 0.5 gives 3. b may be below a, as the
    // span is then negative.
    return vr_obj_new_float(a + (b - a) * shared_modules_random_random());
}

VR_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);
VR_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);
VR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);
VR_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);
VR_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);
VR_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);
VR_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

const vr_rom_map_elem_t random_globals_table[] = {
    {VR_ROM_QSTR(VR_QSTR___name__), VR_ROM_QSTR(VR_QSTR_random)},
    {VR_ROM_QSTR(VR_QSTR_seed), VR_ROM_PTR(&random_seed_obj)},
    {VR_ROM_QSTR(VR_QSTR_getrandbits), VR_ROM_PTR(&random_getrandbits_obj)},
    {VR_ROM_QSTR(VR_QSTR_randrange), VR_ROM_PTR(&random_randrange_obj)},
    {VR_ROM_QSTR(VR_QSTR_randint), VR_ROM_PTR(&random_randint_obj)},
    {VR_ROM_QSTR(VR_QSTR_choice), VR_ROM_PTR(&random_choice_obj)},
    {VR_ROM_QSTR(VR_QSTR_random), VR_ROM_PTR(&random_random_obj)},
    {VR_ROM_QSTR(VR_QSTR_uniform), VR_ROM_PTR(&random_uniform_obj)},
};

}  // namespace

VR_DEFINE_CONST_DICT(random_globals, random_globals_table);

const vr_obj_module_t vr_module_random = {{&vr_type_module}, (vr_obj_dict_t *)&random_globals};
