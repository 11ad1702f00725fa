// The SHA-2 family (FIPS 180-4): SHA-224 and SHA-256 on 32-bit words,
// SHA-384, SHA-512, SHA-512/224 and SHA-512/256 on 64-bit words.  The
// variants of one word size share a context, an update function and a
// compression function; they differ in their initial values and in how much
// of the final state they output.
#ifndef KESTRIN_SHA2_H
#define KESTRIN_SHA2_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_SHA224_DIGEST_SIZE = 28;
constexpr unsigned KESTRIN_SHA256_DIGEST_SIZE = 32;
constexpr unsigned KESTRIN_SHA256_BLOCK_SIZE = 64;
constexpr unsigned KESTRIN_SHA384_DIGEST_SIZE = 48;
constexpr unsigned KESTRIN_SHA512_DIGEST_SIZE = 64;
constexpr unsigned KESTRIN_SHA512_224_DIGEST_SIZE = 28;
constexpr unsigned KESTRIN_SHA512_256_DIGEST_SIZE = 32;
constexpr unsigned KESTRIN_SHA512_BLOCK_SIZE = 128;

struct kestrin_sha256_ctx {
  uint32_t state[8];
  uint64_t count;  // whole blocks compressed
  unsigned index;  // bytes buffered in block
  uint8_t block[KESTRIN_SHA256_BLOCK_SIZE];
};

struct kestrin_sha512_ctx {
  uint64_t state[8];
  uint64_t count;  // whole blocks compressed
  unsigned index;  // bytes buffered in block
  uint8_t block[KESTRIN_SHA512_BLOCK_SIZE];
};

// SHA-224 and SHA-256.  Each digest function writes the first `length`
// octets (at most the digest size) of its digest and reinitialises the
// context for the same variant.  Updates may be of 0 bytes (src then may be
// null).
void kestrin_sha224_init(kestrin_sha256_ctx *ctx);
void kestrin_sha256_init(kestrin_sha256_ctx *ctx);
void kestrin_sha256_update(kestrin_sha256_ctx *ctx, size_t length, const uint8_t *src);
void kestrin_sha224_digest(kestrin_sha256_ctx *ctx, size_t length, uint8_t *dst);
void kestrin_sha256_digest(kestrin_sha256_ctx *ctx, size_t length, uint8_t *dst);

// SHA-384, SHA-512, SHA-512/224 and SHA-512/256, in the same manner.
void kestrin_sha384_init(kestrin_sha512_ctx *ctx);
void kestrin_sha512_init(kestrin_sha512_ctx *ctx);
void kestrin_sha512_224_init(kestrin_sha512_ctx *ctx);
void kestrin_sha512_256_init(kestrin_sha512_ctx *ctx);
void kestrin_sha512_update(kestrin_sha512_ctx *ctx, size_t length, const uint8_t *src);
void kestrin_sha384_digest(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst);
void kestrin_sha512_digest(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst);
void kestrin_sha512_224_digest(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst);
void kestrin_sha512_256_digest(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst);

// Runs the SHA-256 compression function over `blocks` consecutive 64-byte
// blocks.
typedef void kestrin_sha256_compress_func(uint32_t *state, const uint8_t *data, size_t blocks);
// The plain C++ version, usable everywhere.
kestrin_sha256_compress_func kestrin_sha256_compress_portable;

// Runs the SHA-512 compression function over `blocks` consecutive 128-byte
// blocks (on x86, a build of the same code for AVX and BMI where the
// processor has them; see sha-x86.h).
void kestrin_sha512_compress(uint64_t *state, const uint8_t *data, size_t blocks);

#endif
