// MD5 (RFC 1321).
#ifndef KESTRIN_MD5_H
#define KESTRIN_MD5_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_MD5_DIGEST_SIZE = 16;
constexpr unsigned KESTRIN_MD5_BLOCK_SIZE = 64;

struct kestrin_md5_ctx {
  uint32_t state[4];
  uint64_t count;  // whole blocks compressed
  unsigned index;  // bytes buffered in block
  uint8_t block[KESTRIN_MD5_BLOCK_SIZE];
};

void kestrin_md5_init(kestrin_md5_ctx *ctx);
// Feeds `length` bytes (0 allowed, src may then be null).
void kestrin_md5_update(kestrin_md5_ctx *ctx, size_t length, const uint8_t *src);
// Writes the first `length` (at most 16) octets of the digest and
// reinitialises the context.
void kestrin_md5_digest(kestrin_md5_ctx *ctx, size_t length, uint8_t *dst);

// Runs the compression function over `blocks` consecutive 64-byte blocks.
void kestrin_md5_compress(uint32_t *state, const uint8_t *data, size_t blocks);

#endif
