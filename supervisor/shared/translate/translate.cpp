// Expansion of compressed message texts. Needs no heap: the caller gives the
// buffer, and dictionary entries are expanded in place.
#include "supervisor/shared/translate/translate.h"

#include "py/qstr.h"
#include "py/vrprint.h"
#include "supervisor/shared/translate/compression.h"

#include "genhdr/messages_data.generated.h"

namespace {

const translate_tables_t firmware_tables = {
    translate_lengths, sizeof(translate_lengths),
    translate_values, sizeof(translate_values),
    translate_words,
    translate_wlencount, sizeof(translate_wlencount),
};

// Dictionary entries may name other entries; a table that loops would
// otherwise recurse without end.
constexpr unsigned MAX_WORD_DEPTH = 8;

struct out_t {
    char *buf;
    size_t pos;
    size_t limit;  // the expanded length: nothing is written beyond it
};

void put_byte(out_t *out, uint8_t b) {
    if (out->pos < out->limit) {
        out->buf[out->pos++] = (char)b;
    }
}

void put_char(out_t *out, unsigned c) {
    if (c < 0x80) {
        put_byte(out, (uint8_t)c);
    } else {
        put_byte(out, (uint8_t)(0xC0 | (c >> 6)));
        put_byte(out, (uint8_t)(0x80 | (c & 0x3F)));
    }
}

void put_word(const translate_tables_t *t, unsigned n, out_t *out, unsigned depth) {
    size_t offset = 0;
    size_t len = 2;
    for (size_t g = 0; g < t->n_wlencount; ++g, ++len) {
        if (n < t->wlencount[g]) {
            const uint8_t *w = t->words + offset + n * len;
            for (size_t i = 0; i < len; ++i) {
                uint8_t b = w[i];
                if (b >= TRANSLATE_WORD_FIRST && b <= TRANSLATE_WORD_LAST) {
                    if (depth < MAX_WORD_DEPTH) {
                        put_word(t, b - TRANSLATE_WORD_FIRST, out, depth + 1);
                    }
                } else {
                    put_char(out, b);
                }
            }
            return;
        }
        n -= t->wlencount[g];
        offset += (size_t)t->wlencount[g] * len;
    }
}

struct bits_t {
    const uint8_t *data;
    size_t bit;
};

unsigned next_bit(bits_t *b) {
    unsigned v = (b->data[b->bit / 8] >> (7 - b->bit % 8)) & 1u;
    b->bit += 1;
    return v;
}

// One canonical Huffman symbol, or -1 for a code the tables do not have.
int next_symbol(const translate_tables_t *t, bits_t *b) {
    uint32_t code = 0;
    uint32_t limit = 0;
    uint32_t index = 0;
    for (size_t k = 1; k < t->n_lengths + 1; ++k) {
        code = (code << 1) | next_bit(b);
        if (code < limit) {
            uint32_t at = index + code - limit;
            return at < t->n_values ? t->values[at] : -1;
        }
        if (k >= t->n_lengths) {
            break;
        }
        limit = 2 * limit + t->lengths[k];
        index += t->lengths[k];
    }
    return -1;
}

}  // namespace

const translate_tables_t *translate_firmware_tables(void) { return &firmware_tables; }

char *translate_decompress_with(const translate_tables_t *t, const compressed_string *compressed, char *buffer) {
    out_t out = {buffer, 0, compressed->data};
    bits_t bits = {compressed->tail, 0};
    // Every symbol adds at least one byte, so the stream cannot be read beyond
    // the symbols of `data` bytes; a malformed code ends the text early.
    while (out.pos < out.limit) {
        int sym = next_symbol(t, &bits);
        if (sym < 0) {
            break;
        }
        if (sym == TRANSLATE_QSTR_ESCAPE) {
            unsigned n = 0;
            for (unsigned i = 0; i < TRANSLATE_QSTR_BITS; ++i) {
                n = (n << 1) | next_bit(&bits);
            }
            qstr q = n + 1;
            if (q >= VR_QSTRnumber_of) {
                break;
            }
            size_t len;
            const unsigned char *data = qstr_data(q, &len);
            for (size_t i = 0; i < len; ++i) {
                put_byte(&out, data[i]);
            }
            if (len == 0) {
                break;
            }
        } else if (sym >= TRANSLATE_WORD_FIRST && sym <= TRANSLATE_WORD_LAST) {
            size_t before = out.pos;
            put_word(t, (unsigned)(sym - TRANSLATE_WORD_FIRST), &out, 0);
            if (out.pos == before) {
                break;
            }
        } else {
            put_char(&out, (unsigned)sym);
        }
    }
    buffer[out.pos] = '\0';
    return buffer;
}

size_t decompress_length(const compressed_string *compressed) { return (size_t)compressed->data + 1; }

char *decompress(const compressed_string *compressed, char *buffer) {
    return translate_decompress_with(&firmware_tables, compressed, buffer);
}

void serial_write_compressed(const compressed_string *compressed) { vr_printf(&vr_plat_print, "%S", compressed); }
