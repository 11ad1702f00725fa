// scrypt (RFC 7914).  The work area holds the p blocks B of 128 r bytes, the
// table V of N such blocks, and two blocks for BlockMix, all as 32-bit words
// (the byte strings of RFC 7914 read little-endian).
#include "scrypt.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "byte-order.h"
#include "kestrin-meta.h"
#include "pbkdf2.h"
#include "wipe.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

// Salsa20/8 on SSE2 registers.  Each 64-byte block is kept with its 4x4
// matrix of words stored by diagonals, (x0 x5 x10 x15) (x4 x9 x14 x3)
// (x8 x13 x2 x7) (x12 x1 x6 x11), so that the four quarter-rounds of a
// column round are one operation on four lanes, and a row round is the same
// after rotating the lanes of three registers.
constexpr uint8_t layout[16] = {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11};
constexpr unsigned x1_position = 13;

template <int s>
inline __m128i rotl(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, s), _mm_srli_epi32(v, 32 - s));
}

inline __m128i load(const uint32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(uint32_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// BlockMix (RFC 7914 section 4) of in ^ mix (2r blocks; mix may be null)
// into out, the even results first, then the odd ones.
void block_mix(const uint32_t *in, const uint32_t *mix, uint32_t *out, uint32_t r) {
  auto block = [&](size_t i, int k) {
    __m128i v = load(in + 16 * i + 4 * k);
    return mix ? _mm_xor_si128(v, load(mix + 16 * i + 4 * k)) : v;
  };
  __m128i a = block(2 * r - 1, 0), b = block(2 * r - 1, 1), c = block(2 * r - 1, 2),
          d = block(2 * r - 1, 3);
  for (size_t i = 0; i < 2 * r; ++i) {
    a = _mm_xor_si128(a, block(i, 0));
    b = _mm_xor_si128(b, block(i, 1));
    c = _mm_xor_si128(c, block(i, 2));
    d = _mm_xor_si128(d, block(i, 3));
    const __m128i a0 = a, b0 = b, c0 = c, d0 = d;
    for (int round = 0; round < 8; round += 2) {
      b = _mm_xor_si128(b, rotl<7>(_mm_add_epi32(a, d)));
      c = _mm_xor_si128(c, rotl<9>(_mm_add_epi32(b, a)));
      d = _mm_xor_si128(d, rotl<13>(_mm_add_epi32(c, b)));
      a = _mm_xor_si128(a, rotl<18>(_mm_add_epi32(d, c)));
      // Rows: (x1 x6 x11 x12) from d, (x2 x7 x8 x13) from c, (x3 x4 x9 x14)
      // from b.
      b = _mm_shuffle_epi32(b, 0x93);
      c = _mm_shuffle_epi32(c, 0x4e);
      d = _mm_shuffle_epi32(d, 0x39);
      d = _mm_xor_si128(d, rotl<7>(_mm_add_epi32(a, b)));
      c = _mm_xor_si128(c, rotl<9>(_mm_add_epi32(d, a)));
      b = _mm_xor_si128(b, rotl<13>(_mm_add_epi32(c, d)));
      a = _mm_xor_si128(a, rotl<18>(_mm_add_epi32(b, c)));
      b = _mm_shuffle_epi32(b, 0x39);
      c = _mm_shuffle_epi32(c, 0x4e);
      d = _mm_shuffle_epi32(d, 0x93);
    }
    a = _mm_add_epi32(a, a0);
    b = _mm_add_epi32(b, b0);
    c = _mm_add_epi32(c, c0);
    d = _mm_add_epi32(d, d0);
    uint32_t *o = out + 16 * ((i & 1) * r + i / 2);
    store(o, a);
    store(o + 4, b);
    store(o + 8, c);
    store(o + 12, d);
  }
}

#else

// The blocks in their natural order of words.
constexpr uint8_t layout[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr unsigned x1_position = 1;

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
  kestrin_wipe(x, sizeof x);
}

// BlockMix (section 4) of in ^ mix (2r blocks; mix may be null) into out,
// the even results first, then the odd ones.
void block_mix(const uint32_t *in, const uint32_t *mix, uint32_t *out, uint32_t r) {
  uint32_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = in[(2 * r - 1) * 16 + k] ^ (mix ? mix[(2 * r - 1) * 16 + k] : 0);
  for (uint32_t i = 0; i < 2 * r; ++i) {
    for (int k = 0; k < 16; ++k) x[k] ^= in[16 * i + k] ^ (mix ? mix[16 * i + k] : 0);
    salsa20_8(x);
    std::memcpy(out + 16 * ((i & 1) * r + i / 2), x, sizeof x);
  }
  kestrin_wipe(x, sizeof x);
}

#endif

// Integerify: the first 64 bits of the last 64-byte block, modulo n.
inline uint64_t integerify(const uint32_t *x, size_t words, uint64_t n) {
  const uint32_t *last = x + words - 16;
  return (last[0] | uint64_t{last[x1_position]} << 32) & (n - 1);
}

// ROMix (section 5) on the block x of 32 r words, with the table v of n
// blocks and the scratch block y: V_0 = X, V_(i+1) = BlockMix(V_i), X =
// BlockMix(V_(n-1)); then n times X = BlockMix(X ^ V_Integerify(X)).
void ro_mix(uint32_t *x, uint32_t *v, uint32_t *y, uint32_t r, uint64_t n) {
  const size_t words = 32 * size_t{r};
  std::memcpy(v, x, words * 4);
  for (uint64_t i = 0; i + 1 < n; ++i) block_mix(v + i * words, nullptr, v + (i + 1) * words, r);
  block_mix(v + (n - 1) * words, nullptr, x, r);
  for (uint64_t i = 0; i < n; i += 2) {
    block_mix(x, v + integerify(x, words, n) * words, y, r);
    block_mix(y, v + integerify(y, words, n) * words, x, r);
  }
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
    for (size_t k = 0; k < block_bytes / 4; ++k)
      x[k] = kestrin_load32_le(bi + 4 * (k - k % 16 + layout[k % 16]));
    ro_mix(x, v, y, r, n);
    for (size_t k = 0; k < block_bytes / 4; ++k)
      kestrin_store32_le(bi + 4 * (k - k % 16 + layout[k % 16]), x[k]);
  }
  kestrin_pbkdf2(&kestrin_sha256, password_length, password, p * block_bytes, b_bytes, 1, length,
                 dst);
  kestrin_wipe(work, memory);
  std::free(work);
  return KESTRIN_SCRYPT_OK;
}
