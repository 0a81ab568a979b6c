// SHA-1 and SHA-256 hash objects over mbedtls.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#include "py/obj.h"

enum : uint8_t {
    HASHLIB_SHA1 = 2,
    HASHLIB_SHA256 = 4,
};

struct hashlib_hash_obj_t {
    vr_obj_base_t base;
    uint8_t hash_type;
    union {
        mbedtls_sha1_context sha1;
        mbedtls_sha256_context sha256;
    } ctx;
};

extern const vr_obj_type_t hashlib_hash_type;

// Starts a hash of the given kind (HASHLIB_SHA1 or HASHLIB_SHA256).
void common_hal_hashlib_hash_init(hashlib_hash_obj_t *self, uint8_t hash_type);
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len);
// Writes the digest of everything fed so far; the running hash goes on.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *out, size_t out_len);
size_t common_hal_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self);
