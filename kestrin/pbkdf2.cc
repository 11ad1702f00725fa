// PBKDF2: block i is U_1 ^ ... ^ U_c with U_1 = HMAC(P, S || INT(i)) and
// U_j = HMAC(P, U_{j-1}); the last block is cut to the length asked for.
#include "pbkdf2.h"

#include "byte-order.h"
#include "hmac.h"
#include "wipe.h"

// Derives key material one digest-sized block at a time, keying a single HMAC context once and
// reusing it for every message, which relies on each digest call leaving it ready under the same
// key.
int kestrin_pbkdf2(const kestrin_hash *hash, size_t password_length, const uint8_t *password,
                   size_t salt_length, const uint8_t *salt, uint32_t iterations, size_t length,
                   uint8_t *dst) {
  const size_t digest_size = hash->digest_size;
  // The quotient is the block count minus one, so the 32-bit block number cannot wrap; testing
  // length first keeps length - 1 from underflowing at zero.
  if (iterations == 0 || (length && (length - 1) / digest_size >= 0xffffffffu)) return 0;
  kestrin_hmac_ctx ctx;
  kestrin_hmac_set_key(&ctx, hash, password_length, password);
  uint8_t u[KESTRIN_HMAC_MAX_DIGEST_SIZE], t[KESTRIN_HMAC_MAX_DIGEST_SIZE];
  for (uint32_t block = 1; length; ++block) {
    uint8_t index[4];
    kestrin_store32_be(index, block);
    kestrin_hmac_update(&ctx, salt_length, salt);
    kestrin_hmac_update(&ctx, 4, index);
    kestrin_hmac_digest(&ctx, digest_size, u);
    for (size_t i = 0; i < digest_size; ++i) t[i] = u[i];
    // Starts at 1 because t already holds U_1; one iteration skips this loop.
    for (uint32_t j = 1; j < iterations; ++j) {
      kestrin_hmac_update(&ctx, digest_size, u);
      kestrin_hmac_digest(&ctx, digest_size, u);
      for (size_t i = 0; i < digest_size; ++i) t[i] ^= u[i];
    }
    // With 32-byte digests, length 40 copies 32 bytes, then 8.
    size_t n = length < digest_size ? length : digest_size;
    for (size_t i = 0; i < n; ++i) dst[i] = t[i];
    dst += n;
    length -= n;
  }
  kestrin_wipe(u, sizeof u);
  kestrin_wipe(t, sizeof t);
  kestrin_hmac_clear(&ctx);
  return 1;
}
