// HMAC (RFC 2104): H((K ^ opad) || H((K ^ ipad) || message)).  The two
// contexts after the padded key are kept, so that each message costs the
// hash of the message and one more block.
#include "hmac.h"

#include <cstdlib>
#include <cstring>

#include "wipe.h"

void kestrin_hmac_set_key(kestrin_hmac_ctx *ctx, const kestrin_hash *hash, size_t length,
                          const uint8_t *key) {
  // The check comes before any write to ctx, since the three contexts and pad are fixed arrays
  // that a larger descriptor would overrun. A digest no longer than a block is needed because a
  // hashed key must fit the part of pad that is used.
  if (hash->context_size > KESTRIN_HMAC_MAX_CONTEXT_SIZE ||
      hash->block_size > KESTRIN_HMAC_MAX_BLOCK_SIZE ||
      hash->digest_size > KESTRIN_HMAC_MAX_DIGEST_SIZE || hash->digest_size > hash->block_size)
    std::abort();
  ctx->hash = hash;
  uint8_t pad[KESTRIN_HMAC_MAX_BLOCK_SIZE] = {};
  // With 64-byte blocks, a 64-byte key is copied as it is and a 65-byte key is hashed. ctx->state
  // serves as scratch here and gets its real contents at the end.
  if (length > hash->block_size) {
    hash->init(ctx->state);
    hash->update(ctx->state, length, key);
    hash->digest(ctx->state, hash->digest_size, pad);
  } else if (length) {
    std::memcpy(pad, key, length);
  }
  for (unsigned i = 0; i < hash->block_size; ++i) pad[i] ^= 0x36;
  hash->init(ctx->inner);
  hash->update(ctx->inner, hash->block_size, pad);
  // pad holds K ^ 0x36, so this cancels the 0x36 and leaves K ^ 0x5c without going back to the
  // key.
  for (unsigned i = 0; i < hash->block_size; ++i) pad[i] ^= 0x36 ^ 0x5c;
  hash->init(ctx->outer);
  hash->update(ctx->outer, hash->block_size, pad);
  kestrin_wipe(pad, sizeof pad);
  std::memcpy(ctx->state, ctx->inner, hash->context_size);
}

void kestrin_hmac_update(kestrin_hmac_ctx *ctx, size_t length, const uint8_t *src) {
  ctx->hash->update(ctx->state, length, src);
}

void kestrin_hmac_digest(kestrin_hmac_ctx *ctx, size_t length, uint8_t *dst) {
  const kestrin_hash *hash = ctx->hash;
  uint8_t inner_digest[KESTRIN_HMAC_MAX_DIGEST_SIZE];
  hash->digest(ctx->state, hash->digest_size, inner_digest);
  // The inner digest must be taken out first, because the outer context now replaces the finished
  // inner one in state.
  std::memcpy(ctx->state, ctx->outer, hash->context_size);
  hash->update(ctx->state, hash->digest_size, inner_digest);
  hash->digest(ctx->state, length, dst);
  // Going back to the saved inner context starts the next message without the key.
  std::memcpy(ctx->state, ctx->inner, hash->context_size);
  kestrin_wipe(inner_digest, sizeof inner_digest);
}

void kestrin_hmac_clear(kestrin_hmac_ctx *ctx) { kestrin_wipe(ctx, sizeof *ctx); }

void kestrin_hmac(const kestrin_hash *hash, size_t key_length, const uint8_t *key,
                  size_t message_length, const uint8_t *message, size_t length, uint8_t *dst) {
  kestrin_hmac_ctx ctx;
  kestrin_hmac_set_key(&ctx, hash, key_length, key);
  kestrin_hmac_update(&ctx, message_length, message);
  kestrin_hmac_digest(&ctx, length, dst);
  kestrin_hmac_clear(&ctx);
}
