// One packed value of a struct type code at a given place, in a given byte
// order: the layer under the struct module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Order characters as the format gives them: '<', '>' (also for '!'), '@'
// (native: little-endian with natural alignment) and '=' (native byte order
// with standard sizes and no alignment).
enum : char {
    VR_BINARY_ORDER_LITTLE = '<',
    VR_BINARY_ORDER_BIG = '>',
    VR_BINARY_ORDER_NATIVE = '@',
    VR_BINARY_ORDER_STANDARD_NATIVE = '=',
};

// Size of one value of the code, and its alignment in *palign; ValueError
// for an unknown code. 's' and 'x' have size 1.
size_t vr_binary_get_size(char order, char code, size_t *palign);
// Reads/writes one value at *ptr (after aligning it, measured from base for
// native order) and advances *ptr past it.
vr_obj_t vr_binary_get_val(char order, char code, const byte *base, const byte **ptr);
void vr_binary_set_val(char order, char code, vr_obj_t val, const byte *base, byte **ptr);
// Integers of 1 to 8 bytes.
int64_t vr_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
void vr_binary_set_int(size_t size, bool big_endian, byte *dest, uint64_t value);
// Double precision narrowed to the interpreter's single precision.
float vr_float_from_double(double d);
// IEEE 754 half precision from and to single precision bits.
uint16_t vr_float_to_half(float f);
float vr_half_to_float(uint16_t h);
