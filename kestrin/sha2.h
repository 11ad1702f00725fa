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

// The SHA-256 round constants (FIPS 180-4 section 4.2.2), aligned for
// vector loads.
alignas(16) inline constexpr uint32_t kestrin_sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// Runs the SHA-256 compression function over `blocks` consecutive 64-byte
// blocks.
typedef void kestrin_sha256_compress_func(uint32_t *state, const uint8_t *data, size_t blocks);
// The plain C++ version, usable everywhere.
kestrin_sha256_compress_func kestrin_sha256_compress_portable;

// Runs the SHA-512 compression function over `blocks` consecutive 128-byte
// blocks (on x86-64, builds for AVX-512VL, AVX2, or AVX and BMI where the
// processor has them; see cpu-x86.h).
void kestrin_sha512_compress(uint64_t *state, const uint8_t *data, size_t blocks);

#endif
