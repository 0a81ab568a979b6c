// The decoder behind decompress(), over a given set of tables (the firmware's
// generated ones, or a test's own).
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/translate/translate.h"

struct translate_tables_t {
    const uint8_t *lengths;    // entry k counts the Huffman codes of k + 1 bits
    size_t n_lengths;
    const uint8_t *values;     // symbols in canonical code order
    size_t n_values;
    const uint8_t *words;      // dictionary entries back to back, shortest first
    const uint8_t *wlencount;  // entries of each length, from length 2
    size_t n_wlencount;
};

// Symbol meanings.
constexpr uint8_t TRANSLATE_QSTR_ESCAPE = 1;  // next 11 bits: interned string n + 1
constexpr uint8_t TRANSLATE_WORD_FIRST = 128;
constexpr uint8_t TRANSLATE_WORD_LAST = 204;  // 77 dictionary entries at most
constexpr unsigned TRANSLATE_QSTR_BITS = 11;

const translate_tables_t *translate_firmware_tables(void);
char *translate_decompress_with(const translate_tables_t *tables, const compressed_string *compressed, char *buffer);
