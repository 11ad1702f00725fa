// SHA-1 (FIPS 180-4).
#ifndef KESTRIN_SHA1_H
#define KESTRIN_SHA1_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_SHA1_DIGEST_SIZE = 20;
constexpr unsigned KESTRIN_SHA1_BLOCK_SIZE = 64;

struct kestrin_sha1_ctx {
  uint32_t state[5];
  uint64_t count;  // whole blocks compressed
  unsigned index;  // bytes buffered in block
  uint8_t block[KESTRIN_SHA1_BLOCK_SIZE];
};

void kestrin_sha1_init(kestrin_sha1_ctx *ctx);
// Feeds `length` bytes (0 allowed, src may then be null).
void kestrin_sha1_update(kestrin_sha1_ctx *ctx, size_t length, const uint8_t *src);
// Writes the first `length` (at most 20) octets of the digest and
// reinitialises the context.
void kestrin_sha1_digest(kestrin_sha1_ctx *ctx, size_t length, uint8_t *dst);

// Runs the compression function over `blocks` consecutive 64-byte blocks.
typedef void kestrin_sha1_compress_func(uint32_t *state, const uint8_t *data, size_t blocks);
// The plain C++ version, usable everywhere.
kestrin_sha1_compress_func kestrin_sha1_compress_portable;

#endif
