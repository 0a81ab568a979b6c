/*
 * Produces pseudo-random numbers from one global state that each 32-bit draw advances.
 * Range-limited integers and floats are built on that draw, so they consume the same sequence. An
 * explicit seed makes the sequence repeatable; without one, the first draw fetches a seed from the
 * system.
 */
#include "shared-module/random/__init__.h"

#include "py/nlr.h"
#include "py/runtime.h"
#include "supervisor/shared/tick.h"

namespace {

uint32_t yasmarang_pad = 0xEDA4BABA;
uint32_t yasmarang_n = 69;
uint32_t yasmarang_d = 233;
uint8_t yasmarang_dat = 0;
// Whether the state was seeded. A flag rather than a test of the pad against its
// initial value, so that seed(0xEDA4BABA) is honoured like any other seed.
bool yasmarang_seeded = false;

constexpr uint32_t rotl(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }
constexpr uint32_t rotr(uint32_t x, unsigned k) { return (x >> k) | (x << (32 - k)); }

// Four bytes from os.urandom when the board has it, else the millisecond clock.
uint32_t system_seed() {
    // A Python exception inside the block jumps back to nlr_push, which then returns non-zero, so
    // a board without os.urandom arrives below with have still false.
    volatile uint32_t seed = 0;  // written between nlr_push and nlr_pop
    volatile bool have = false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_obj_t os = vr_import_name(VR_QSTR_os, vr_const_none, VR_OBJ_NEW_SMALL_INT(0));
        vr_obj_t bytes = vr_call_function_1(vr_load_attr(os, VR_QSTR_urandom), VR_OBJ_NEW_SMALL_INT(4));
        vr_buffer_info_t info;
        if (vr_get_buffer(bytes, &info, VR_BUFFER_READ) && info.len >= 4) {
            const uint8_t *b = (const uint8_t *)info.buf;
            seed = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
            have = true;
        }
        nlr_pop();
    }
    if (!have) {
        seed = supervisor_ticks_ms32();
    }
    return seed;
}

}  // namespace

void shared_modules_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    // The other three words are reset too, because leftovers from earlier draws would make equal
    // seeds give different sequences.
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
    yasmarang_seeded = true;
}

uint32_t shared_modules_random_getrandbits32(void) {
    if (!yasmarang_seeded) {
        yasmarang_pad = system_seed();
        yasmarang_seeded = true;
    }
    yasmarang_pad += yasmarang_dat + yasmarang_d * yasmarang_n;
    yasmarang_pad = rotl(yasmarang_pad, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= rotr(yasmarang_pad, 1);
    yasmarang_dat = (uint8_t)(yasmarang_dat ^ yasmarang_pad ^ (yasmarang_d >> 8) ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ ((uint32_t)yasmarang_dat << 1);
}

uint32_t shared_modules_random_below(uint64_t n) {
    uint64_t mask = 1;
    // Grows the mask to the smallest run of one bits not below n: n = 10 gives 15, and draws of 10
    // to 15 are thrown away. With n = 0 no draw would be accepted and the loop below would not
    // end.
    while (mask < n) {
        mask = (mask << 1) | 1;
    }
    for (;;) {
        uint64_t r = shared_modules_random_getrandbits32() & mask;
        if (r < n) {
            return (uint32_t)r;
        }
    }
}

float shared_modules_random_random(void) {
    // Random mantissa bits under the exponent of 1.0 give a float in [1, 2); subtracting 1 leaves
    // multiples of 2^-23 below 1.
    uint32_t bits = (shared_modules_random_getrandbits32() & 0x7FFFFFu) | 0x3F800000u;
    return __builtin_bit_cast(float, bits) - 1.0f;
}
