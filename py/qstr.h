// Interned strings: ids naming byte strings stored once.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// VR_QSTR_<text> constants, generated at build time from the names the sources
// use (static pool in its fixed order, then the sorted main pool).
enum : qstr {
#define QDEF0(id, hash, len, str) id,
#define QDEF1(id, hash, len, str) id,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
    VR_QSTRnumber_of,
};
constexpr qstr VR_QSTRnumber_of_static = 217;
static_assert(VR_QSTRnull == 0 && VR_QSTR_ == 1 && VR_QSTR___xor__ == 216, "the static pool is fixed");

struct qstr_pool_t {
    const qstr_pool_t *prev;
    uint32_t total_prev_len : 31;
    uint32_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];
};

void qstr_init(void);
void qstr_reset(void);
qstr_hash_t qstr_compute_hash(const unsigned char *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len);  // VR_QSTRnull if not found
// The same, also giving the text's hash (0 for texts over 255 bytes, which are
// never interned), so that a new str object need not hash its text again.
qstr qstr_find_strn_hash(const char *str, size_t str_len, qstr_hash_t *hash);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);
qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const unsigned char *qstr_data(qstr q, size_t *len);
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
