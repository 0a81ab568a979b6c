// AES (FIPS 197, from mbedtls) with the ECB, CBC and CTR modes of NIST
// SP 800-38A; CBC and CTR carry their chaining value from call to call.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/aes.h>

#include "py/obj.h"

enum : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    vr_obj_base_t base;
    // Expanded keys for both directions, and the chaining value: the previous
    // cipher block in CBC, the counter block in CTR.
    mbedtls_aes_context enc;
    mbedtls_aes_context dec;
    uint8_t iv[16];
    uint8_t mode;
    vr_obj_t counter;  // kept as given at construction
};

extern const vr_obj_type_t aesio_aes_type;

// key_len is 16, 24 or 32; iv is null (a zero chaining value) or 16 bytes.
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, uint8_t mode);
// Transforms buf in place; the length suits the mode (checked by the caller).
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
