// scrypt (RFC 7914).  The work area holds the p blocks B of 128 r bytes, the
// table V of N such blocks, and two blocks for BlockMix, all as 32-bit words
// (the byte strings of RFC 7914 read little-endian).
#include "scrypt.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "hash-internal.h"
#include "kestrin-meta.h"
#include "pbkdf2.h"
#include "wipe.h"

namespace {

// Salsa20/8 core (RFC 7914 section 3) on b, in place.
inline void salsa20_8(uint32_t b[16]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = b[i];
  for (int i = 0; i < 8; i += 2) {
#define R(a, s) std::rotl(a, s)
    x[4] ^= R(x[0] + x[12], 7);   x[8] ^= R(x[4] + x[0], 9);
    x[12] ^= R(x[8] + x[4], 13);  x[0] ^= R(x[12] + x[8], 18);
    x[9] ^= R(x[5] + x[1], 7);    x[13] ^= R(x[9] + x[5], 9);
    x[1] ^= R(x[13] + x[9], 13);  x[5] ^= R(x[1] + x[13], 18);
    x[14] ^= R(x[10] + x[6], 7);  x[2] ^= R(x[14] + x[10], 9);
    x[6] ^= R(x[2] + x[14], 13);  x[10] ^= R(x[6] + x[2], 18);
    x[3] ^= R(x[15] + x[11], 7);  x[7] ^= R(x[3] + x[15], 9);
    x[11] ^= R(x[7] + x[3], 13);  x[15] ^= R(x[11] + x[7], 18);
    x[1] ^= R(x[0] + x[3], 7);    x[2] ^= R(x[1] + x[0], 9);
    x[3] ^= R(x[2] + x[1], 13);   x[0] ^= R(x[3] + x[2], 18);
    x[6] ^= R(x[5] + x[4], 7);    x[7] ^= R(x[6] + x[5], 9);
    x[4] ^= R(x[7] + x[6], 13);   x[5] ^= R(x[4] + x[7], 18);
    x[11] ^= R(x[10] + x[9], 7);  x[8] ^= R(x[11] + x[10], 9);
    x[9] ^= R(x[8] + x[11], 13);  x[10] ^= R(x[9] + x[8], 18);
    x[12] ^= R(x[15] + x[14], 7); x[13] ^= R(x[12] + x[15], 9);
    x[14] ^= R(x[13] + x[12], 13); x[15] ^= R(x[14] + x[13], 18);
#undef R
  }
  for (int i = 0; i < 16; ++i) b[i] += x[i];
}

// BlockMix (section 4) of `in` (2r blocks of 16 words) into `out`, the even
// results first, then the odd ones; x is a scratch block of 16 words.
void block_mix(const uint32_t *in, uint32_t *out, uint32_t r, uint32_t *x) {
  std::memcpy(x, in + (2 * r - 1) * 16, 64);
  for (uint32_t i = 0; i < 2 * r; ++i) {
    for (int k = 0; k < 16; ++k) x[k] ^= in[16 * i + k];
    salsa20_8(x);
    std::memcpy(out + 16 * ((i & 1) * r + i / 2), x, 64);
  }
}

// ROMix (section 5) on the block x of 32 r words, with the table v of n
// blocks and the scratch block y.
void ro_mix(uint32_t *x, uint32_t *v, uint32_t *y, uint32_t r, uint64_t n) {
  const size_t words = 32 * size_t{r};
  uint32_t t[16];
  for (uint64_t i = 0; i < n; i += 2) {
    std::memcpy(v + i * words, x, words * 4);
    block_mix(x, y, r, t);
    std::memcpy(v + (i + 1) * words, y, words * 4);
    block_mix(y, x, r, t);
  }
  const uint32_t *last = x + words - 16;
  for (uint64_t i = 0; i < n; i += 2) {
    uint64_t j = (last[0] | uint64_t{last[1]} << 32) & (n - 1);
    const uint32_t *vj = v + j * words;
    for (size_t k = 0; k < words; ++k) x[k] ^= vj[k];
    block_mix(x, y, r, t);
    const uint32_t *y_last = y + words - 16;
    j = (y_last[0] | uint64_t{y_last[1]} << 32) & (n - 1);
    vj = v + j * words;
    for (size_t k = 0; k < words; ++k) y[k] ^= vj[k];
    block_mix(y, x, r, t);
  }
  kestrin_wipe(t, sizeof t);
}

}  // namespace

size_t kestrin_scrypt_memory(uint64_t n, uint32_t r, uint32_t p) {
  // 128 r (N + p + 2), each step checked against overflow.
  const size_t max = SIZE_MAX;
  if (r == 0) return 0;
  uint64_t blocks = n + p + 2;
  if (blocks < n) return 0;
  if (blocks > max / 128 / r) return 0;
  return static_cast<size_t>(blocks) * 128 * r;
}

kestrin_scrypt_result kestrin_scrypt_check(uint64_t n, uint32_t r, uint32_t p, size_t max_memory,
                                           size_t length) {
  if (n < 2 || (n & (n - 1)) != 0) return KESTRIN_SCRYPT_BAD_PARAMETERS;
  if (r == 0 || p == 0 || uint64_t{r} * p >= (uint64_t{1} << 30))
    return KESTRIN_SCRYPT_BAD_PARAMETERS;
  // N < 2^(128 r / 8).
  if (r < 4 && n >> (16 * r) != 0) return KESTRIN_SCRYPT_BAD_PARAMETERS;
  if (length && (length - 1) / 32 >= 0xffffffffu) return KESTRIN_SCRYPT_BAD_PARAMETERS;
  size_t memory = kestrin_scrypt_memory(n, r, p);
  if (memory == 0 || memory > max_memory) return KESTRIN_SCRYPT_TOO_MUCH_MEMORY;
  return KESTRIN_SCRYPT_OK;
}

kestrin_scrypt_result kestrin_scrypt(size_t password_length, const uint8_t *password,
                                     size_t salt_length, const uint8_t *salt, uint64_t n,
                                     uint32_t r, uint32_t p, size_t max_memory, size_t length,
                                     uint8_t *dst) {
  kestrin_scrypt_result result = kestrin_scrypt_check(n, r, p, max_memory, length);
  if (result != KESTRIN_SCRYPT_OK) return result;
  const size_t memory = kestrin_scrypt_memory(n, r, p);
  const size_t block_bytes = 128 * size_t{r};
  auto *work = static_cast<uint32_t *>(std::malloc(memory));
  if (!work) return KESTRIN_SCRYPT_OUT_OF_MEMORY;
  uint32_t *b = work;
  uint32_t *v = b + p * (block_bytes / 4);
  uint32_t *y = v + n * (block_bytes / 4);
  uint32_t *x = y + block_bytes / 4;

  auto *b_bytes = reinterpret_cast<uint8_t *>(b);
  kestrin_pbkdf2(&kestrin_sha256, password_length, password, salt_length, salt, 1,
                 p * block_bytes, b_bytes);
  for (uint32_t i = 0; i < p; ++i) {
    uint8_t *bi = b_bytes + i * block_bytes;
    for (size_t k = 0; k < block_bytes / 4; ++k) x[k] = kestrin_load32_le(bi + 4 * k);
    ro_mix(x, v, y, r, n);
    for (size_t k = 0; k < block_bytes / 4; ++k) kestrin_store32_le(bi + 4 * k, x[k]);
  }
  kestrin_pbkdf2(&kestrin_sha256, password_length, password, p * block_bytes, b_bytes, 1, length,
                 dst);
  kestrin_wipe(work, memory);
  std::free(work);
  return KESTRIN_SCRYPT_OK;
}
