// SHA-3 (FIPS 202): SHA3-224, SHA3-256, SHA3-384 and SHA3-512 on the
// Keccak-f[1600] permutation.
#ifndef KESTRIN_SHA3_H
#define KESTRIN_SHA3_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_SHA3_224_DIGEST_SIZE = 28;
constexpr unsigned KESTRIN_SHA3_256_DIGEST_SIZE = 32;
constexpr unsigned KESTRIN_SHA3_384_DIGEST_SIZE = 48;
constexpr unsigned KESTRIN_SHA3_512_DIGEST_SIZE = 64;
// The rate r = 1600 - 2d bits, in octets: the block size of each variant.
constexpr unsigned KESTRIN_SHA3_224_BLOCK_SIZE = 144;
constexpr unsigned KESTRIN_SHA3_256_BLOCK_SIZE = 136;
constexpr unsigned KESTRIN_SHA3_384_BLOCK_SIZE = 104;
constexpr unsigned KESTRIN_SHA3_512_BLOCK_SIZE = 72;

// One context type serves the four variants; a context must be used with
// the functions of the variant that initialised it.
struct kestrin_sha3_ctx {
  uint64_t state[25];  // lane (x, y) at index x + 5y
  unsigned index;      // bytes buffered in block
  uint8_t block[KESTRIN_SHA3_224_BLOCK_SIZE];
};

// For each variant: init; update with `length` bytes (0 allowed, src may
// then be null); digest writes the first `length` octets (at most the
// digest size) and reinitialises the context.
#define KESTRIN_SHA3_DECLARE(bits)                                                       \
  void kestrin_sha3_##bits##_init(kestrin_sha3_ctx *ctx);                                \
  void kestrin_sha3_##bits##_update(kestrin_sha3_ctx *ctx, size_t length, const uint8_t *src); \
  void kestrin_sha3_##bits##_digest(kestrin_sha3_ctx *ctx, size_t length, uint8_t *dst);
KESTRIN_SHA3_DECLARE(224)
KESTRIN_SHA3_DECLARE(256)
KESTRIN_SHA3_DECLARE(384)
KESTRIN_SHA3_DECLARE(512)
#undef KESTRIN_SHA3_DECLARE

#endif
