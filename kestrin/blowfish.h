// Blowfish (Schneier, 1993) with its key schedule, and the salted
// "expensive" key schedule that bcrypt and bcrypt_pbkdf build on.  Blowfish
// is not constant-time: its S-boxes depend on the key and are read at
// indices that depend on the key and the data, as the cipher is defined; its
// use here is bcrypt_pbkdf, whose cost rests on them.
#ifndef KESTRIN_BLOWFISH_H
#define KESTRIN_BLOWFISH_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_BLOWFISH_BLOCK_SIZE = 8;
constexpr unsigned KESTRIN_BLOWFISH_MAX_KEY_SIZE = 72;

struct kestrin_blowfish_ctx {
  uint32_t p[18];
  uint32_t s[4][256];
};

// Blowfish's initial P-array and S-boxes: the fractional hexadecimal digits
// of pi, P first.
extern const uint32_t kestrin_blowfish_initial[18 + 4 * 256];

// Sets up the initial tables (the digits of pi).
void kestrin_blowfish_init_state(kestrin_blowfish_ctx *ctx);
// Mixes the key into the tables, cycling through its bytes; with a salt
// (salt_length > 0) each encryption of the schedule first absorbs the next
// eight salt bytes, cyclically.  Returns 1, or 0 with the tables unchanged
// when key_length is 0.
int kestrin_blowfish_expand(kestrin_blowfish_ctx *ctx, size_t key_length, const uint8_t *key,
                            size_t salt_length, const uint8_t *salt);
// The standard key schedule: the initial tables expanded by `length` key
// bytes; returns 1, or 0 with the context cleared when length is not 1 to 72.
int kestrin_blowfish_set_key(kestrin_blowfish_ctx *ctx, size_t length, const uint8_t *key);
// Encrypts one block given as two big-endian halves.
void kestrin_blowfish_encrypt_words(const kestrin_blowfish_ctx *ctx, uint32_t *left,
                                    uint32_t *right);
// Encrypts `length` bytes block by block, dst may equal src; returns 1, or
// 0 without writing when length is not a multiple of 8.
int kestrin_blowfish_encrypt(const kestrin_blowfish_ctx *ctx, size_t length, uint8_t *dst,
                             const uint8_t *src);
// Decrypts `length` bytes block by block, dst may equal src; returns 1, or
// 0 without writing when length is not a multiple of 8.
int kestrin_blowfish_decrypt(const kestrin_blowfish_ctx *ctx, size_t length, uint8_t *dst,
                             const uint8_t *src);
// Wipes the keyed tables.
void kestrin_blowfish_clear(kestrin_blowfish_ctx *ctx);

#endif
