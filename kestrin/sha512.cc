// SHA-384, SHA-512, SHA-512/224 and SHA-512/256 (FIPS 180-4 section 6.4):
// one compression function with its rounds unrolled, buffering, padding.
#include "cpu-x86.h"
#include "hash-internal.h"
#include "kestrin-meta.h"
#include "sha2.h"

#include <bit>


namespace {

using std::rotr;

// FIPS 180-4 section 4.2.3.
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// FIPS 180-4 section 4.1.3.
inline uint64_t big_sigma0(uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
inline uint64_t ch(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }

// The message schedule (section 6.4.2 step 1) runs on pairs of words in
// vector registers, beside the rounds on the integer units.  GCC and clang
// lower these vector types to SSE2 on x86-64, to NEON on ARM and to plain
// integer code elsewhere.
typedef uint64_t pair __attribute__((vector_size(16)));

inline pair load_pair(const uint64_t *p) {
  pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store_pair(uint64_t *p, pair v) { std::memcpy(p, &v, sizeof v); }

inline pair pair_sigma0(pair x) { return ((x >> 1) | (x << 63)) ^ ((x >> 8) | (x << 56)) ^ (x >> 7); }
inline pair pair_sigma1(pair x) {
  return ((x >> 19) | (x << 45)) ^ ((x >> 61) | (x << 3)) ^ (x >> 6);
}

// One step of section 6.4.2 step 3, renaming the variables instead of
// moving them: only d and h change.  `wk` is W[t] + K[t].  The sums run
// from the terms ready first to those that wait for e, and d + T1 is summed
// on its own, so the chain from e to the next e stays short.
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and this step's a ^ b is the
// next step's b ^ c, carried in `bc`.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, wk)                          \
  do {                                                                    \
    uint64_t hw = (wk) + h, ch_e = ch(e, f, g), sigma_e = big_sigma1(e);    \
    uint64_t t1 = hw + ch_e + sigma_e;                                      \
    uint64_t ab = a ^ b;                                                    \
    d = ((d + hw) + ch_e) + sigma_e;                                      \
    h = t1 + big_sigma0(a) + (b ^ (ab & bc));                             \
    bc = ab;                                                              \
  } while (0)

// Two rounds, t and t + 1.
#define SHA512_2ROUNDS(t, a, b, c, d, e, f, g, h)               \
  SHA512_ROUND(a, b, c, d, e, f, g, h, wk[(t) & 15]);           \
  SHA512_ROUND(h, a, b, c, d, e, f, g, wk[((t) + 1) & 15])

// With x0..x7 holding W[t..t+15] as pairs, turns x0 into W[t+16], W[t+17]
// and stores them with their round constants where rounds t and t + 1
// took theirs:
// W[j] = sigma1(W[j-2]) + W[j-7] + sigma0(W[j-15]) + W[j-16].
#define SHA512_SCHEDULE(t, x0, x1, x2, x3, x4, x5, x6, x7)              \
  do {                                                                  \
    x0 += pair_sigma1(x7) + __builtin_shufflevector(x4, x5, 1, 2) +     \
          pair_sigma0(__builtin_shufflevector(x0, x1, 1, 2));           \
    store_pair(wk + ((t) & 15), x0 + load_pair(K + (t) + 16));          \
  } while (0)

// The compression function over `blocks` blocks, compiled into each of the
// entry points below.
[[gnu::always_inline]] inline void compress_blocks(uint64_t *state, const uint8_t *data,
                                                   size_t blocks) {
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (; blocks; --blocks, data += KESTRIN_SHA512_BLOCK_SIZE) {
    uint64_t w[16];
    alignas(16) uint64_t wk[16];  // W[t] + K[t] for the next 16 rounds
    for (int i = 0; i < 16; ++i) {
      w[i] = kestrin_load64_be(data + 8 * i);
      wk[i] = w[i] + K[i];
    }
    pair x0 = load_pair(w), x1 = load_pair(w + 2), x2 = load_pair(w + 4), x3 = load_pair(w + 6);
    pair x4 = load_pair(w + 8), x5 = load_pair(w + 10), x6 = load_pair(w + 12);
    pair x7 = load_pair(w + 14);
    uint64_t bc = b ^ c;
    for (int t = 0; t < 64; t += 16) {
      SHA512_2ROUNDS(t, a, b, c, d, e, f, g, h);
      SHA512_SCHEDULE(t, x0, x1, x2, x3, x4, x5, x6, x7);
      SHA512_2ROUNDS(t + 2, g, h, a, b, c, d, e, f);
      SHA512_SCHEDULE(t + 2, x1, x2, x3, x4, x5, x6, x7, x0);
      SHA512_2ROUNDS(t + 4, e, f, g, h, a, b, c, d);
      SHA512_SCHEDULE(t + 4, x2, x3, x4, x5, x6, x7, x0, x1);
      SHA512_2ROUNDS(t + 6, c, d, e, f, g, h, a, b);
      SHA512_SCHEDULE(t + 6, x3, x4, x5, x6, x7, x0, x1, x2);
      SHA512_2ROUNDS(t + 8, a, b, c, d, e, f, g, h);
      SHA512_SCHEDULE(t + 8, x4, x5, x6, x7, x0, x1, x2, x3);
      SHA512_2ROUNDS(t + 10, g, h, a, b, c, d, e, f);
      SHA512_SCHEDULE(t + 10, x5, x6, x7, x0, x1, x2, x3, x4);
      SHA512_2ROUNDS(t + 12, e, f, g, h, a, b, c, d);
      SHA512_SCHEDULE(t + 12, x6, x7, x0, x1, x2, x3, x4, x5);
      SHA512_2ROUNDS(t + 14, c, d, e, f, g, h, a, b);
      SHA512_SCHEDULE(t + 14, x7, x0, x1, x2, x3, x4, x5, x6);
    }
    for (int t = 64; t < 80; t += 8) {
      SHA512_2ROUNDS(t, a, b, c, d, e, f, g, h);
      SHA512_2ROUNDS(t + 2, g, h, a, b, c, d, e, f);
      SHA512_2ROUNDS(t + 4, e, f, g, h, a, b, c, d);
      SHA512_2ROUNDS(t + 6, c, d, e, f, g, h, a, b);
    }
    a = state[0] += a;
    b = state[1] += b;
    c = state[2] += c;
    d = state[3] += d;
    e = state[4] += e;
    f = state[5] += f;
    g = state[6] += g;
    h = state[7] += h;
  }
}

void compress_portable(uint64_t *state, const uint8_t *data, size_t blocks) {
  compress_blocks(state, data, blocks);
}

#if KESTRIN_X86_64
KESTRIN_TARGET_AVX_BMI
void compress_avx_bmi(uint64_t *state, const uint8_t *data, size_t blocks) {
  compress_blocks(state, data, blocks);
}
#endif

#if KESTRIN_X86_64
// Two blocks at a time: each 256-bit vector holds two consecutive words of
// the schedule of the first block in its low half and the same two words
// of the second block in its high half, so one pass of the schedule serves
// both.  The rounds of the first block run beside that pass and those of
// the second block then only read their W[t] + K[t].  A single remaining
// block is run as the first of a pair with itself as the second.  The
// vector code is written with the compiler's vector extensions and built
// twice: for AVX2, and for AVX-512VL, where the rotations are single
// instructions and three-way exclusive ors one.
typedef uint64_t quad __attribute__((vector_size(32)));
typedef uint8_t quad_bytes __attribute__((vector_size(32)));
typedef uint8_t pair_bytes __attribute__((vector_size(16)));

// The helpers below are macros: functions taking or returning 256-bit
// vectors would be compiled for the baseline processor too.

// sigma0 and sigma1 of section 4.1.3 on four words.  Without rotations of
// 64-bit lanes (AVX2), the rotation by 8 of sigma0 is a byte shuffle.
#define QUAD_SIGMA0_ROTATIONS(x) \
  ((((x) >> 1) | ((x) << 63)) ^ (((x) >> 8) | ((x) << 56)) ^ ((x) >> 7))
#define QUAD_SIGMA0_SHUFFLE(x)                                                                \
  ((((x) >> 1) ^ ((x) << 63)) ^ ((x) >> 7) ^                                                  \
      reinterpret_cast<quad>(__builtin_shufflevector(                                        \
          reinterpret_cast<quad_bytes>(x), reinterpret_cast<quad_bytes>(x), 1, 2, 3, 4, 5, 6, 7, \
          0, 9, 10, 11, 12, 13, 14, 15, 8, 17, 18, 19, 20, 21, 22, 23, 16, 25, 26, 27, 28, 29,  \
          30, 31, 24)))
#define QUAD_SIGMA1(x) \
  ((((x) >> 19) | ((x) << 45)) ^ (((x) >> 61) | ((x) << 3)) ^ ((x) >> 6))

// K[t], K[t + 1] (at k) in both halves.
#define K_PAIR(k) (__builtin_shufflevector(load_pair(k), load_pair(k), 0, 1, 0, 1))

// Stores the quad v at p.
#define STORE_QUAD(p, v)                 \
  do {                                   \
    const quad stored = (v);             \
    std::memcpy(p, &stored, sizeof stored); \
  } while (0)

// Sets x to W[2i], W[2i+1] of the blocks at `data` and `second` and stores
// them with their round constants.
#define LOAD_WORDS(x, i)                                                                       \
  do {                                                                                         \
    pair_bytes lo, hi;                                                                         \
    std::memcpy(&lo, data + 16 * (i), sizeof lo);                                              \
    std::memcpy(&hi, second + 16 * (i), sizeof hi);                                            \
    x = reinterpret_cast<quad>(__builtin_shufflevector(lo, hi, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, \
                                                       13, 12, 11, 10, 9, 8, 23, 22, 21, 20,  \
                                                       19, 18, 17, 16, 31, 30, 29, 28, 27,    \
                                                       26, 25, 24));                           \
    STORE_QUAD(wk + 4 * (i), x + K_PAIR(K + 2 * (i)));                                         \
  } while (0)

// With x0..x7 holding W[t..t+15] of both blocks, turns x0 into W[t+16],
// W[t+17] and stores them with their round constants at `dst`; `k` points
// at K[t+16].  (Lanes 1, 4, 3, 6 of x0 and x1 are W[t+1], W[t+2] of each
// block.)
#define SHA512_SCHEDULE_QUAD(dst, k, x0, x1, x2, x3, x4, x5, x6, x7)                 \
  do {                                                                             \
    const quad w15 = __builtin_shufflevector(x0, x1, 1, 4, 3, 6);                    \
    if constexpr (Rotations)                                                         \
      x0 += QUAD_SIGMA0_ROTATIONS(w15);                                              \
    else                                                                             \
      x0 += QUAD_SIGMA0_SHUFFLE(w15);                                                \
    x0 += QUAD_SIGMA1(x7) + __builtin_shufflevector(x4, x5, 1, 4, 3, 6);             \
    STORE_QUAD(dst, x0 + K_PAIR(k));                                               \
  } while (0)
// SHA512_ROUND with fewer instructions and a longer chain from e to the
// next e, the better trade where the rounds wait for execution units
// rather than for results (as with AVX2 and BMI2 on current processors):
// T1 is summed into h in place, Ch(e, f, g) is (e & f) + (~e & g) (the two
// terms have no bit in common; and-not is one instruction), and d + T1 is
// the new e.
#define SHA512_ROUND_NARROW(a, b, c, d, e, f, g, h, wk) \
  do {                                                 \
    h += (wk);                                         \
    h += e & f;                                        \
    h += ~e & g;                                       \
    h += big_sigma1(e);                                \
    d += h;                                            \
    uint64_t ab = a ^ b;                               \
    h += b ^ (ab & bc);                                \
    h += big_sigma0(a);                                \
    bc = ab;                                           \
  } while (0)

// Rounds t and t + 1 of one block, W[t] + K[t] and W[t+1] + K[t+1] at r[0]
// and r[1].
#define SHA512_2ROUNDS_AT(r, a, b, c, d, e, f, g, h)   \
  SHA512_ROUND_NARROW(a, b, c, d, e, f, g, h, (r)[0]); \
  SHA512_ROUND_NARROW(h, a, b, c, d, e, f, g, (r)[1])

// Eight rounds from W[t] + K[t] at r[0], r[1], r[4], r[5], r[8], ...
#define SHA512_8ROUNDS_AT(r)                         \
  SHA512_2ROUNDS_AT(r, a, b, c, d, e, f, g, h);      \
  SHA512_2ROUNDS_AT(r + 4, g, h, a, b, c, d, e, f);  \
  SHA512_2ROUNDS_AT(r + 8, e, f, g, h, a, b, c, d);  \
  SHA512_2ROUNDS_AT(r + 12, c, d, e, f, g, h, a, b)

template <bool Rotations>
[[gnu::always_inline]] inline void compress_pairs(uint64_t *state, const uint8_t *data,
                                                  size_t blocks) {
  // wk[4j..4j+3]: W[2j] + K[2j], W[2j+1] + K[2j+1] of the first block,
  // then of the second.
  alignas(32) uint64_t wk[160];
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  while (blocks) {
    const bool pair_of_blocks = blocks >= 2;
    const uint8_t *second = pair_of_blocks ? data + KESTRIN_SHA512_BLOCK_SIZE : data;
    quad x0, x1, x2, x3, x4, x5, x6, x7;
    LOAD_WORDS(x0, 0);
    LOAD_WORDS(x1, 1);
    LOAD_WORDS(x2, 2);
    LOAD_WORDS(x3, 3);
    LOAD_WORDS(x4, 4);
    LOAD_WORDS(x5, 5);
    LOAD_WORDS(x6, 6);
    LOAD_WORDS(x7, 7);
    // The rounds read wk through a pointer the compiler cannot follow, so
    // that they load their words from memory rather than taking them out
    // of the vector registers one by one.
    const uint64_t *r = wk;
    __asm__("" : "+r"(r));
    uint64_t *dst = wk + 32;
    const uint64_t *k = K + 16;
    uint64_t bc = b ^ c;
#pragma GCC unroll 1
    for (int i = 0; i < 4; ++i, r += 32, dst += 32, k += 16) {
      SHA512_2ROUNDS_AT(r, a, b, c, d, e, f, g, h);
      SHA512_SCHEDULE_QUAD(dst, k, x0, x1, x2, x3, x4, x5, x6, x7);
      SHA512_2ROUNDS_AT(r + 4, g, h, a, b, c, d, e, f);
      SHA512_SCHEDULE_QUAD(dst + 4, k + 2, x1, x2, x3, x4, x5, x6, x7, x0);
      SHA512_2ROUNDS_AT(r + 8, e, f, g, h, a, b, c, d);
      SHA512_SCHEDULE_QUAD(dst + 8, k + 4, x2, x3, x4, x5, x6, x7, x0, x1);
      SHA512_2ROUNDS_AT(r + 12, c, d, e, f, g, h, a, b);
      SHA512_SCHEDULE_QUAD(dst + 12, k + 6, x3, x4, x5, x6, x7, x0, x1, x2);
      SHA512_2ROUNDS_AT(r + 16, a, b, c, d, e, f, g, h);
      SHA512_SCHEDULE_QUAD(dst + 16, k + 8, x4, x5, x6, x7, x0, x1, x2, x3);
      SHA512_2ROUNDS_AT(r + 20, g, h, a, b, c, d, e, f);
      SHA512_SCHEDULE_QUAD(dst + 20, k + 10, x5, x6, x7, x0, x1, x2, x3, x4);
      SHA512_2ROUNDS_AT(r + 24, e, f, g, h, a, b, c, d);
      SHA512_SCHEDULE_QUAD(dst + 24, k + 12, x6, x7, x0, x1, x2, x3, x4, x5);
      SHA512_2ROUNDS_AT(r + 28, c, d, e, f, g, h, a, b);
      SHA512_SCHEDULE_QUAD(dst + 28, k + 14, x7, x0, x1, x2, x3, x4, x5, x6);
    }
#pragma GCC unroll 1
    for (int i = 0; i < 2; ++i, r += 16) {
      SHA512_8ROUNDS_AT(r);
    }
    a = state[0] += a;
    b = state[1] += b;
    c = state[2] += c;
    d = state[3] += d;
    e = state[4] += e;
    f = state[5] += f;
    g = state[6] += g;
    h = state[7] += h;
    if (!pair_of_blocks) {
      data += KESTRIN_SHA512_BLOCK_SIZE;
      --blocks;
      continue;
    }
    bc = b ^ c;
    r = wk + 2;
    __asm__("" : "+r"(r));
#pragma GCC unroll 1
    for (int i = 0; i < 10; ++i, r += 16) {
      SHA512_8ROUNDS_AT(r);
    }
    a = state[0] += a;
    b = state[1] += b;
    c = state[2] += c;
    d = state[3] += d;
    e = state[4] += e;
    f = state[5] += f;
    g = state[6] += g;
    h = state[7] += h;
    data += 2 * KESTRIN_SHA512_BLOCK_SIZE;
    blocks -= 2;
  }
}
#undef SHA512_8ROUNDS_AT
#undef SHA512_2ROUNDS_AT
#undef SHA512_ROUND_NARROW
#undef SHA512_SCHEDULE_QUAD
#undef LOAD_WORDS
#undef STORE_QUAD
#undef K_PAIR
#undef QUAD_SIGMA1
#undef QUAD_SIGMA0_SHUFFLE
#undef QUAD_SIGMA0_ROTATIONS

KESTRIN_TARGET_AVX2 void compress_avx2(uint64_t *state, const uint8_t *data, size_t blocks) {
  compress_pairs<false>(state, data, blocks);
}

KESTRIN_TARGET_AVX512VL void compress_avx512(uint64_t *state, const uint8_t *data, size_t blocks) {
  compress_pairs<true>(state, data, blocks);
}
#endif

}  // namespace

void kestrin_sha512_compress(uint64_t *state, const uint8_t *data, size_t blocks) {
#if KESTRIN_X86_64
  const kestrin_cpu_features &cpu = kestrin_cpu();
  if (cpu.avx512vl) return compress_avx512(state, data, blocks);
  if (cpu.avx2) return compress_avx2(state, data, blocks);
  if (cpu.avx_bmi) return compress_avx_bmi(state, data, blocks);
#endif
  compress_portable(state, data, blocks);
}

namespace {

// Initial hash values, FIPS 180-4 sections 5.3.4 to 5.3.6.
constexpr uint64_t sha384_iv[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                   0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                   0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t sha512_iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                   0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                   0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t sha512_224_iv[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6,
                                       0x1dfab7ae32ff9c82, 0x679dd514582f9fcf,
                                       0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                       0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
constexpr uint64_t sha512_256_iv[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2,
                                       0x2393b86b6f53b151, 0x963877195940eabd,
                                       0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                       0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

void set_iv(kestrin_sha512_ctx *ctx, const uint64_t *iv) {
  std::memcpy(ctx->state, iv, sizeof ctx->state);
  ctx->count = 0;
  ctx->index = 0;
}

// Pads the message and writes the first `length` of the `size` octets of
// the final state (the truncations of section 6.5 to 6.7).
void finish(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst, unsigned size) {
  // Section 5.1.2: the length field is 128 bits; blocks * 1024 + index * 8
  // cannot carry out of the low word, so the high word is count >> 54.
  uint64_t bits_low = (ctx->count << 10) + uint64_t{ctx->index} * 8;
  uint64_t bits_high = ctx->count >> 54;
  kestrin_block_pad<KESTRIN_SHA512_BLOCK_SIZE, true>(
      ctx->block, ctx->index, bits_high, bits_low,
      [ctx](const uint8_t *data, size_t blocks) { kestrin_sha512_compress(ctx->state, data, blocks); });
  uint8_t full[KESTRIN_SHA512_DIGEST_SIZE];
  for (int k = 0; k < 8; ++k) kestrin_store64_be(full + 8 * k, ctx->state[k]);
  kestrin_digest_prefix(dst, length, full, size);
}

}  // namespace

void kestrin_sha384_init(kestrin_sha512_ctx *ctx) { set_iv(ctx, sha384_iv); }
void kestrin_sha512_init(kestrin_sha512_ctx *ctx) { set_iv(ctx, sha512_iv); }
void kestrin_sha512_224_init(kestrin_sha512_ctx *ctx) { set_iv(ctx, sha512_224_iv); }
void kestrin_sha512_256_init(kestrin_sha512_ctx *ctx) { set_iv(ctx, sha512_256_iv); }

void kestrin_sha512_update(kestrin_sha512_ctx *ctx, size_t length, const uint8_t *src) {
  kestrin_block_update<KESTRIN_SHA512_BLOCK_SIZE>(
      ctx->block, &ctx->index, length, src, [ctx](const uint8_t *data, size_t blocks) {
        kestrin_sha512_compress(ctx->state, data, blocks);
        ctx->count += blocks;
      });
}

void kestrin_sha384_digest(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst) {
  finish(ctx, length, dst, KESTRIN_SHA384_DIGEST_SIZE);
  kestrin_sha384_init(ctx);
}

void kestrin_sha512_digest(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst) {
  finish(ctx, length, dst, KESTRIN_SHA512_DIGEST_SIZE);
  kestrin_sha512_init(ctx);
}

void kestrin_sha512_224_digest(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst) {
  finish(ctx, length, dst, KESTRIN_SHA512_224_DIGEST_SIZE);
  kestrin_sha512_224_init(ctx);
}

void kestrin_sha512_256_digest(kestrin_sha512_ctx *ctx, size_t length, uint8_t *dst) {
  finish(ctx, length, dst, KESTRIN_SHA512_256_DIGEST_SIZE);
  kestrin_sha512_256_init(ctx);
}

const kestrin_hash kestrin_sha384 =
    kestrin_hash_descriptor<kestrin_sha512_ctx, kestrin_sha384_init, kestrin_sha512_update,
                            kestrin_sha384_digest>("sha384", KESTRIN_SHA384_DIGEST_SIZE,
                                                   KESTRIN_SHA512_BLOCK_SIZE);
const kestrin_hash kestrin_sha512 =
    kestrin_hash_descriptor<kestrin_sha512_ctx, kestrin_sha512_init, kestrin_sha512_update,
                            kestrin_sha512_digest>("sha512", KESTRIN_SHA512_DIGEST_SIZE,
                                                   KESTRIN_SHA512_BLOCK_SIZE);
const kestrin_hash kestrin_sha512_224 =
    kestrin_hash_descriptor<kestrin_sha512_ctx, kestrin_sha512_224_init, kestrin_sha512_update,
                            kestrin_sha512_224_digest>("sha512-224",
                                                       KESTRIN_SHA512_224_DIGEST_SIZE,
                                                       KESTRIN_SHA512_BLOCK_SIZE);
const kestrin_hash kestrin_sha512_256 =
    kestrin_hash_descriptor<kestrin_sha512_ctx, kestrin_sha512_256_init, kestrin_sha512_update,
                            kestrin_sha512_256_digest>("sha512-256",
                                                       KESTRIN_SHA512_256_DIGEST_SIZE,
                                                       KESTRIN_SHA512_BLOCK_SIZE);
