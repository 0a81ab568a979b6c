// The yasmarang generator behind the random module: small and fast, not
// suitable for cryptography.
#pragma once

#include <cstdint>

// One 32-bit draw; seeds from the system's random source on first use.
uint32_t shared_modules_random_getrandbits32(void);
// Restarts the sequence from a 32-bit seed.
void shared_modules_random_seed(uint32_t seed);
// A draw in [0, n) for n >= 1, without modulo bias.
uint32_t shared_modules_random_below(uint64_t n);
// A float in [0, 1).
float shared_modules_random_random(void);
