// HMAC (RFC 2104) over any hash descriptor of the library.
#ifndef KESTRIN_HMAC_H
#define KESTRIN_HMAC_H

#include "kestrin-meta.h"
#include "kestrin-types.h"

// Room for the largest context, block and digest of the library's hashes.
constexpr unsigned KESTRIN_HMAC_MAX_CONTEXT_SIZE = 4096;  // BLAKE3: 2944
constexpr unsigned KESTRIN_HMAC_MAX_BLOCK_SIZE = 144;
constexpr unsigned KESTRIN_HMAC_MAX_DIGEST_SIZE = KESTRIN_MAX_DIGEST_SIZE;

struct kestrin_hmac_ctx {
  const kestrin_hash *hash;
  // The hash contexts after the inner and the outer padded key, and the one
  // that takes the message.
  alignas(16) uint8_t inner[KESTRIN_HMAC_MAX_CONTEXT_SIZE];
  alignas(16) uint8_t outer[KESTRIN_HMAC_MAX_CONTEXT_SIZE];
  alignas(16) uint8_t state[KESTRIN_HMAC_MAX_CONTEXT_SIZE];
};

// Keys the context with `length` bytes of `key` (hashed first when longer
// than a block) and starts a message; aborts when the descriptor does not fit
// the context.
void kestrin_hmac_set_key(kestrin_hmac_ctx *ctx, const kestrin_hash *hash, size_t length,
                          const uint8_t *key);
// Feeds `length` bytes of the message (0 allowed, src may then be null).
void kestrin_hmac_update(kestrin_hmac_ctx *ctx, size_t length, const uint8_t *src);
// Writes the first `length` (at most digest_size) octets of the MAC and starts
// a new message under the same key.
void kestrin_hmac_digest(kestrin_hmac_ctx *ctx, size_t length, uint8_t *dst);
// Wipes the key and every state derived from it.
void kestrin_hmac_clear(kestrin_hmac_ctx *ctx);

// The MAC of one message in one call: `length` octets (at most the digest
// size) at dst.
void kestrin_hmac(const kestrin_hash *hash, size_t key_length, const uint8_t *key,
                  size_t message_length, const uint8_t *message, size_t length, uint8_t *dst);

#endif
