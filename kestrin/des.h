// DES (FIPS 46-3) and DES-EDE3 (SP 800-67), in ECB and CBC, for reading old
// key files.  The parity bits of the keys are ignored and weak keys are
// accepted.  The code is constant-time: ECB and CBC decryption run many
// blocks at once through bitsliced S-box circuits (des-bitslice.cc); CBC
// encryption, one block after another, reads the whole of each S-box table
// and keeps the entry it needs by a mask.
#ifndef KESTRIN_DES_H
#define KESTRIN_DES_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_DES_BLOCK_SIZE = 8;
constexpr unsigned KESTRIN_DES_KEY_SIZE = 8;
constexpr unsigned KESTRIN_DES3_KEY_SIZE = 24;

struct kestrin_des_ctx {
  uint8_t subkeys[16][8];  // each round's 48 bits as eight 6-bit pieces
};

struct kestrin_des3_ctx {
  kestrin_des_ctx des[3];
};

// The functions below that take `length` return 1, or 0 without writing
// (iv untouched) when it is not a multiple of 8; dst may equal src.  The CBC
// functions chain from the 8 bytes at iv and leave there the last ciphertext
// block, so that a message may be processed in pieces.

// Expands an 8-byte key.
void kestrin_des_set_key(kestrin_des_ctx *ctx, const uint8_t *key);
// Encrypts `length` bytes block by block (ECB).
int kestrin_des_encrypt(const kestrin_des_ctx *ctx, size_t length, uint8_t *dst,
                        const uint8_t *src);
// Decrypts `length` bytes block by block (ECB).
int kestrin_des_decrypt(const kestrin_des_ctx *ctx, size_t length, uint8_t *dst,
                        const uint8_t *src);
// Encrypts `length` bytes in CBC mode.
int kestrin_des_cbc_encrypt(const kestrin_des_ctx *ctx, uint8_t *iv, size_t length, uint8_t *dst,
                            const uint8_t *src);
// Decrypts `length` bytes in CBC mode.
int kestrin_des_cbc_decrypt(const kestrin_des_ctx *ctx, uint8_t *iv, size_t length, uint8_t *dst,
                            const uint8_t *src);
// Wipes the expanded key.
void kestrin_des_clear(kestrin_des_ctx *ctx);

// Expands a 24-byte key, K1 || K2 || K3 (encryption E_K3(D_K2(E_K1(x)))).
void kestrin_des3_set_key(kestrin_des3_ctx *ctx, const uint8_t *key);
// Encrypts `length` bytes block by block (ECB).
int kestrin_des3_encrypt(const kestrin_des3_ctx *ctx, size_t length, uint8_t *dst,
                         const uint8_t *src);
// Decrypts `length` bytes block by block (ECB).
int kestrin_des3_decrypt(const kestrin_des3_ctx *ctx, size_t length, uint8_t *dst,
                         const uint8_t *src);
// Encrypts `length` bytes in CBC mode.
int kestrin_des3_cbc_encrypt(const kestrin_des3_ctx *ctx, uint8_t *iv, size_t length,
                             uint8_t *dst, const uint8_t *src);
// Decrypts `length` bytes in CBC mode.
int kestrin_des3_cbc_decrypt(const kestrin_des3_ctx *ctx, uint8_t *iv, size_t length,
                             uint8_t *dst, const uint8_t *src);
// Wipes the three expanded keys.
void kestrin_des3_clear(kestrin_des3_ctx *ctx);

#endif
