/*
 * Computes SHA-1 or SHA-256 digests piece by piece over mbedtls. The kind stored at init decides
 * which context of the union is in use, and each later call branches on it, so init must come
 * first. A digest can be taken between updates without ending the hash.
 */
#include "shared-module/hashlib/Hash.h"

#include <cstring>

void common_hal_hashlib_hash_init(hashlib_hash_obj_t *self, uint8_t hash_type) {
    self->hash_type = hash_type;
    if (hash_type == HASHLIB_SHA1) {
        mbedtls_sha1_init(&self->ctx.sha1);
        mbedtls_sha1_starts_ret(&self->ctx.sha1);
    } else {
        // Kinds other than HASHLIB_SHA1 land here. The 0 passed below selects SHA-256; 1 would
        // select SHA-224.
        mbedtls_sha256_init(&self->ctx.sha256);
        mbedtls_sha256_starts_ret(&self->ctx.sha256, 0);
    }
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len) {
    if (self->hash_type == HASHLIB_SHA1) {
        mbedtls_sha1_update_ret(&self->ctx.sha1, data, len);
    } else {
        mbedtls_sha256_update_ret(&self->ctx.sha256, data, len);
    }
}

size_t common_hal_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self) {
    return self->hash_type == HASHLIB_SHA1 ? 20 : 32;
}

// Finishing destroys the running state, so the context is finished from a copy
// kept aside and then restored: update() may go on after digest().
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *out, size_t out_len) {
    // Sized for the longer digest; SHA-1 fills the first 20 bytes.
    uint8_t result[32];
    if (self->hash_type == HASHLIB_SHA1) {
        mbedtls_sha1_context saved;
        mbedtls_sha1_init(&saved);
        mbedtls_sha1_clone(&saved, &self->ctx.sha1);
        mbedtls_sha1_finish_ret(&self->ctx.sha1, result);
        mbedtls_sha1_clone(&self->ctx.sha1, &saved);
        mbedtls_sha1_free(&saved);
    } else {
        mbedtls_sha256_context saved;
        mbedtls_sha256_init(&saved);
        mbedtls_sha256_clone(&saved, &self->ctx.sha256);
        mbedtls_sha256_finish_ret(&self->ctx.sha256, result);
        mbedtls_sha256_clone(&self->ctx.sha256, &saved);
        mbedtls_sha256_free(&saved);
    }
    size_t n = common_hal_hashlib_hash_get_digest_size(self);
    // A short buffer gets the leading bytes only. With a longer one, say 40 bytes for SHA-1, 20
    // are written and the rest is left untouched.
    memcpy(out, result, n < out_len ? n : out_len);
}
