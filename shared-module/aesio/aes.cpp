#include "shared-module/aesio/aes.h"

#include <cstring>

void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    // A new key starts a new chain: nothing of the previous key or IV survives.
    mbedtls_aes_free(&self->enc);
    mbedtls_aes_free(&self->dec);
    memset(self->iv, 0, sizeof(self->iv));
    mbedtls_aes_init(&self->enc);
    mbedtls_aes_init(&self->dec);
    mbedtls_aes_setkey_enc(&self->enc, key, (unsigned)(key_len * 8));
    mbedtls_aes_setkey_dec(&self->dec, key, (unsigned)(key_len * 8));
    if (iv != nullptr) {
        memcpy(self->iv, iv, sizeof(self->iv));
    }
}

void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, uint8_t mode) { self->mode = mode; }

// CTR: each block (a final partial one included) uses one counter value, and
// the counter then steps as a 128-bit big-endian integer. The unused tail of a
// partial block's keystream is dropped, so the next call starts a fresh block.
static void ctr_crypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    uint8_t stream[16];
    while (len > 0) {
        mbedtls_aes_crypt_ecb(&self->enc, MBEDTLS_AES_ENCRYPT, self->iv, stream);
        size_t n = len < 16 ? len : 16;
        for (size_t i = 0; i < n; ++i) {
            buf[i] ^= stream[i];
        }
        for (int i = 15; i >= 0; --i) {
            if (++self->iv[i] != 0) {
                break;
            }
        }
        buf += n;
        len -= n;
    }
}

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB:
            mbedtls_aes_crypt_ecb(&self->enc, MBEDTLS_AES_ENCRYPT, buf, buf);
            break;
        case AES_MODE_CBC:
            mbedtls_aes_crypt_cbc(&self->enc, MBEDTLS_AES_ENCRYPT, len, self->iv, buf, buf);
            break;
        default:
            ctr_crypt(self, buf, len);
            break;
    }
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB:
            mbedtls_aes_crypt_ecb(&self->dec, MBEDTLS_AES_DECRYPT, buf, buf);
            break;
        case AES_MODE_CBC:
            mbedtls_aes_crypt_cbc(&self->dec, MBEDTLS_AES_DECRYPT, len, self->iv, buf, buf);
            break;
        default:
            ctr_crypt(self, buf, len);
            break;
    }
}
