// BLAKE2b and BLAKE2s (RFC 7693), unkeyed, with their full-length digests
// (BLAKE2b-512 and BLAKE2s-256).
#ifndef KESTRIN_BLAKE2_H
#define KESTRIN_BLAKE2_H

#include "kestrin-types.h"

constexpr unsigned KESTRIN_BLAKE2B_DIGEST_SIZE = 64;
constexpr unsigned KESTRIN_BLAKE2B_BLOCK_SIZE = 128;
constexpr unsigned KESTRIN_BLAKE2S_DIGEST_SIZE = 32;
constexpr unsigned KESTRIN_BLAKE2S_BLOCK_SIZE = 64;

struct kestrin_blake2b_ctx {
  uint64_t h[8];
  uint64_t t[2];   // octets compressed so far, low word first
  unsigned index;  // bytes buffered in block; a full block stays buffered
  uint8_t block[KESTRIN_BLAKE2B_BLOCK_SIZE];
};

struct kestrin_blake2s_ctx {
  uint32_t h[8];
  uint32_t t[2];
  unsigned index;
  uint8_t block[KESTRIN_BLAKE2S_BLOCK_SIZE];
};

// Init; update with `length` bytes (0 allowed, src may then be null);
// digest writes the first `length` octets (at most the digest size) of the
// full-length digest and reinitialises the context.
void kestrin_blake2b_init(kestrin_blake2b_ctx *ctx);
void kestrin_blake2b_update(kestrin_blake2b_ctx *ctx, size_t length, const uint8_t *src);
void kestrin_blake2b_digest(kestrin_blake2b_ctx *ctx, size_t length, uint8_t *dst);
void kestrin_blake2s_init(kestrin_blake2s_ctx *ctx);
void kestrin_blake2s_update(kestrin_blake2s_ctx *ctx, size_t length, const uint8_t *src);
void kestrin_blake2s_digest(kestrin_blake2s_ctx *ctx, size_t length, uint8_t *dst);

#endif
