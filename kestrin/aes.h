// AES-128, AES-192 and AES-256 (FIPS 197), with the CBC and CTR modes of
// NIST SP 800-38A.
//
// Two builds of the cipher, chosen once per process (cpu-x86.h): the AES-NI
// instructions on x86-64 processors that have them, and a portable
// constant-time build everywhere else (or with KESTRIN_PORTABLE=1).  The
// portable build is bitsliced: four blocks are held as eight 64-bit words,
// word b holding bit b of each of their 64 bytes, and SubBytes is computed
// with logic operations on whole words: the inversion in GF(2^8), done in
// the tower field GF((2^4)^2), between two linear maps (the change of
// basis, and the affine map).  No table is indexed and no branch is taken
// by key or data.  The key expansion is built on the same circuit, and
// serves both builds.
//
// Lengths are in bytes; dst may equal src, other overlaps are not allowed;
// with length 0, dst and src may be null.
#ifndef KESTRIN_AES_H
#define KESTRIN_AES_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_AES_BLOCK_SIZE = 16;
constexpr unsigned KESTRIN_AES128_KEY_SIZE = 16;
constexpr unsigned KESTRIN_AES192_KEY_SIZE = 24;
constexpr unsigned KESTRIN_AES256_KEY_SIZE = 32;
constexpr unsigned KESTRIN_AES_MAX_ROUNDS = 14;

// An expanded key for one direction: a context set with the encryption key
// serves encrypt, cbc_encrypt and ctr_crypt; one set with the decryption
// key serves decrypt and cbc_decrypt.
struct kestrin_aes_ctx {
  // Round keys in the order the cipher uses them; for decryption those of
  // the equivalent inverse cipher (FIPS 197 section 5.3.5).
  alignas(16) uint8_t keys[KESTRIN_AES_MAX_ROUNDS + 1][KESTRIN_AES_BLOCK_SIZE];
  unsigned rounds;  // 10, 12 or 14; 0 after a refused key or clear
};

// Expands a key of `length` bytes (16, 24 or 32) for encryption; returns
// 1, or 0 with the context cleared when the length is none of these.
int kestrin_aes_set_encrypt_key(kestrin_aes_ctx *ctx, size_t length, const uint8_t *key);

// Expands a key of `length` bytes (16, 24 or 32) for decryption; returns
// 1, or 0 with the context cleared when the length is none of these.
int kestrin_aes_set_decrypt_key(kestrin_aes_ctx *ctx, size_t length, const uint8_t *key);

// Encrypts `length` bytes, whole blocks each on its own (the raw cipher);
// returns 1, or 0 without writing when length is not a multiple of 16.
int kestrin_aes_encrypt(const kestrin_aes_ctx *ctx, size_t length, uint8_t *dst,
                        const uint8_t *src);

// Decrypts `length` bytes, whole blocks each on its own (the raw inverse
// cipher); returns 1, or 0 without writing when length is not a multiple
// of 16.
int kestrin_aes_decrypt(const kestrin_aes_ctx *ctx, size_t length, uint8_t *dst,
                        const uint8_t *src);

// Encrypts `length` bytes in CBC mode from the 16-byte `iv` and leaves the
// last ciphertext block in `iv`, so that consecutive calls chain; returns
// 1, or 0 without writing when length is not a multiple of 16.
int kestrin_aes_cbc_encrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t length,
                            uint8_t *dst, const uint8_t *src);

// Decrypts `length` bytes in CBC mode from the 16-byte `iv` and leaves the
// last ciphertext block in `iv`, so that consecutive calls chain; returns
// 1, or 0 without writing when length is not a multiple of 16.
int kestrin_aes_cbc_decrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t length,
                            uint8_t *dst, const uint8_t *src);

// Encrypts or decrypts `length` bytes (any number) in CTR mode with the
// 16-byte `ctr` as a big-endian 128-bit counter (wrapping to 0), advanced
// by one for each block begun, so that calls chain while their lengths are
// multiples of 16.
void kestrin_aes_ctr_crypt(const kestrin_aes_ctx *ctx, uint8_t *ctr, size_t length,
                           uint8_t *dst, const uint8_t *src);

// Wipes the round keys (kestrin_wipe); the context then needs a new key.
void kestrin_aes_clear(kestrin_aes_ctx *ctx);

#endif
