// bcrypt_pbkdf.  Block `count` (from 1) of 32 bytes is T = H(s_1) ^ ... ^
// H(s_rounds) with s_1 = SHA512(salt || BE32(count)) and s_(i+1) =
// SHA512(H(s_i)), H being the bcrypt hash under SHA512(password); byte i of
// block `count` goes to key[i * stride + count - 1], stride being the number
// of blocks.
#include "bcrypt-pbkdf.h"

#include "blowfish.h"
#include "byte-order.h"
#include "kestrin-meta.h"
#include "sha2.h"
#include "wipe.h"

// Salts the Blowfish state once with both digests, then runs 64 more pairs of unsalted expansions,
// salt digest before password digest; swapping that order changes every derived key. Both inputs
// must be 64 bytes long.
void kestrin_bcrypt_hash(const uint8_t *sha2_password, const uint8_t *sha2_salt, uint8_t *dst) {
  static const char magic[] = "OxychromaticBlowfishSwatDynamite";
  // The array also holds the terminating NUL, hence the - 1.
  static_assert(sizeof magic - 1 == KESTRIN_BCRYPT_HASH_SIZE);
  kestrin_blowfish_ctx ctx;
  kestrin_blowfish_init_state(&ctx);
  kestrin_blowfish_expand(&ctx, 64, sha2_password, 64, sha2_salt);
  for (int i = 0; i < 64; ++i) {
    kestrin_blowfish_expand(&ctx, 64, sha2_salt, 0, nullptr);
    kestrin_blowfish_expand(&ctx, 64, sha2_password, 0, nullptr);
  }
  uint32_t words[8];
  for (int i = 0; i < 8; ++i)
    words[i] = kestrin_load32_be(reinterpret_cast<const uint8_t *>(magic) + 4 * i);
  // Each pair of words is one 64-bit Blowfish block, encrypted 64 times in place with no chaining
  // to the other three.
  for (int round = 0; round < 64; ++round)
    for (int i = 0; i < 8; i += 2) kestrin_blowfish_encrypt_words(&ctx, &words[i], &words[i + 1]);
  // The words go out little-endian.
  for (int i = 0; i < 8; ++i) kestrin_store32_le(dst + 4 * i, words[i]);
  kestrin_wipe(words, sizeof words);
  kestrin_blowfish_clear(&ctx);
}

int kestrin_bcrypt_pbkdf(size_t password_length, const uint8_t *password, size_t salt_length,
                         const uint8_t *salt, uint32_t rounds, size_t length, uint8_t *dst) {
  if (rounds == 0 || length == 0 || length > KESTRIN_BCRYPT_PBKDF_MAX_LENGTH || salt_length == 0)
    return 0;
  // Rounds up: length 33 gives (33 + 31) / 32 = 2 blocks.
  const size_t stride = (length + KESTRIN_BCRYPT_HASH_SIZE - 1) / KESTRIN_BCRYPT_HASH_SIZE;
  uint8_t sha2_password[64], sha2_salt[64], out[KESTRIN_BCRYPT_HASH_SIZE],
      tmp[KESTRIN_BCRYPT_HASH_SIZE];
  kestrin_sha512_ctx sha;
  // This single init serves all the digests below, so kestrin_sha512_digest must leave the context
  // ready for a new message.
  kestrin_sha512_init(&sha);
  kestrin_sha512_update(&sha, password_length, password);
  kestrin_sha512_digest(&sha, 64, sha2_password);
  for (uint32_t count = 1; (count - 1) < stride; ++count) {
    uint8_t count_bytes[4];
    kestrin_store32_be(count_bytes, count);
    kestrin_sha512_update(&sha, salt_length, salt);
    kestrin_sha512_update(&sha, 4, count_bytes);
    kestrin_sha512_digest(&sha, 64, sha2_salt);
    kestrin_bcrypt_hash(sha2_password, sha2_salt, tmp);
    for (size_t i = 0; i < sizeof out; ++i) out[i] = tmp[i];
    // Starts at 1 because out already holds the first hash; with rounds == 1 the loop is skipped.
    // The chain hashes tmp, the previous hash, not the XOR gathered in out.
    for (uint32_t round = 1; round < rounds; ++round) {
      kestrin_sha512_update(&sha, sizeof tmp, tmp);
      kestrin_sha512_digest(&sha, 64, sha2_salt);
      kestrin_bcrypt_hash(sha2_password, sha2_salt, tmp);
      for (size_t i = 0; i < sizeof out; ++i) out[i] ^= tmp[i];
    }
    for (size_t i = 0; i < sizeof out; ++i) {
      size_t at = i * stride + (count - 1);
      // Later i only land further out. With length 33, block 1 fills the even offsets 0 to 32 (17
      // bytes) and block 2 the odd ones 1 to 31 (16 bytes).
      if (at >= length) break;
      dst[at] = out[i];
    }
  }
  kestrin_wipe(sha2_password, sizeof sha2_password);
  kestrin_wipe(sha2_salt, sizeof sha2_salt);
  kestrin_wipe(out, sizeof out);
  kestrin_wipe(tmp, sizeof tmp);
  kestrin_wipe(&sha, sizeof sha);
  return 1;
}
