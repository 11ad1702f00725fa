// BLAKE3 on 4, 8 or 16 inputs at once (SSE4.1, AVX2, AVX-512F): each
// vector holds one word of the state for every input, so the rounds are the
// portable ones on vectors.  The message words of a block are brought into
// that form by one transpose per block of all the inputs.
#include "blake3-internal.h"

#if KESTRIN_X86_64

#include <immintrin.h>

#include <cstring>

namespace {

// The transposes are inlined into the rounds' loop: a call there costs a
// round trip of every vector through memory.
#define B3V_INLINE __attribute__((always_inline)) inline

// The rounds on vectors, given ADD, XOR and the four rotations.
#define B3V_G(a, b, c, d, x, y)        \
  do {                                 \
    a = ADD(ADD(a, x), b);             \
    d = ROR16(XOR(d, a));              \
    c = ADD(c, d);                     \
    b = ROR12(XOR(b, c));              \
    a = ADD(ADD(a, y), b);             \
    d = ROR8(XOR(d, a));               \
    c = ADD(c, d);                     \
    b = ROR7(XOR(b, c));               \
  } while (0)

#define B3V_ROUND(r)                                           \
  do {                                                         \
    constexpr const auto &s = kestrin_b3_schedule[r];          \
    B3V_G(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);          \
    B3V_G(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);          \
    B3V_G(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);         \
    B3V_G(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);         \
    B3V_G(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);         \
    B3V_G(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);       \
    B3V_G(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);        \
    B3V_G(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);        \
  } while (0)

// One block for every lane: the state from the chaining values h, the
// counters, the block length 64 and the flags; then h takes the new
// chaining values.
#define B3V_BLOCK(VEC, SET1)                                                              \
  do {                                                                               \
    VEC v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],          \
                            SET1(kestrin_b3_iv[0]), SET1(kestrin_b3_iv[1]),          \
                            SET1(kestrin_b3_iv[2]), SET1(kestrin_b3_iv[3]),          \
                            lo, hi, SET1(64), SET1(static_cast<int>(f))};             \
    B3V_ROUND(0);                                                                    \
    B3V_ROUND(1);                                                                    \
    B3V_ROUND(2);                                                                    \
    B3V_ROUND(3);                                                                    \
    B3V_ROUND(4);                                                                    \
    B3V_ROUND(5);                                                                    \
    B3V_ROUND(6);                                                                    \
    _Pragma("GCC unroll 8") for (int i = 0; i < 8; ++i) h[i] = XOR(v[i], v[i + 8]);     \
  } while (0)

// The block counters of the lanes, low and high words.
template <int N>
void counters(uint64_t counter, bool increment, uint32_t lo[N], uint32_t hi[N]) {
  #pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    uint64_t c = counter + (increment ? i : 0);
    lo[i] = static_cast<uint32_t>(c);
    hi[i] = static_cast<uint32_t>(c >> 32);
  }
}

// Writes the chaining values of the lanes, words held one per vector.
template <int N>
void store_cvs(const uint32_t words[8][N], uint8_t *out) {
  #pragma GCC unroll 16
  for (int lane = 0; lane < N; ++lane)
    #pragma GCC unroll 16
    for (int w = 0; w < 8; ++w) std::memcpy(out + 32 * lane + 4 * w, &words[w][lane], 4);
}

unsigned block_flags(unsigned b, unsigned blocks, unsigned flags, unsigned start, unsigned end) {
  return flags | (b == 0 ? start : 0) | (b + 1 == blocks ? end : 0);
}

// Asks for block b of the next N chunks while the lanes work on this one:
// the processor's own prefetching does not follow 16 streams 1 KiB apart.
// (A prefetch past the end of the input is harmless.)
template <int N>
inline void prefetch_next(const uint8_t *in, unsigned b) {
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i)
    __builtin_prefetch(in + (N + i) * size_t{1024} + 64 * b);
}

// ---- SSE4.1: 4 lanes

#define ADD _mm_add_epi32
#define XOR _mm_xor_si128
#define ROR16(x) _mm_shuffle_epi8(x, rot16)
#define ROR8(x) _mm_shuffle_epi8(x, rot8)
#define ROR12(x) _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20))
#define ROR7(x) _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25))

// 4 x 4 words: row i of r becomes column i of m.
KESTRIN_TARGET_SSE41 B3V_INLINE void transpose4(const __m128i r[4], __m128i *m) {
  __m128i a0 = _mm_unpacklo_epi32(r[0], r[1]), a1 = _mm_unpackhi_epi32(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi32(r[2], r[3]), a3 = _mm_unpackhi_epi32(r[2], r[3]);
  m[0] = _mm_unpacklo_epi64(a0, a2);
  m[1] = _mm_unpackhi_epi64(a0, a2);
  m[2] = _mm_unpacklo_epi64(a1, a3);
  m[3] = _mm_unpackhi_epi64(a1, a3);
}

}  // namespace

namespace {

// The lanes with the distance of the inputs fixed at build time (S), or not
// (S = 0: `stride`).
template <size_t S>
KESTRIN_TARGET_SSE41 inline void lanes4(const uint8_t *in, size_t stride_,
                                                  unsigned blocks, uint64_t counter,
                                                  bool increment, unsigned flags,
                                                  unsigned flags_start, unsigned flags_end,
                                                  uint8_t *out) {
  const size_t stride = S ? S : stride_;
  const __m128i rot16 = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m128i rot8 = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  alignas(16) uint32_t clo[4], chi[4];
  counters<4>(counter, increment, clo, chi);
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i *>(clo));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i *>(chi));
  __m128i h[8];
  #pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(kestrin_b3_iv[i]));
  for (unsigned b = 0; b < blocks; ++b) {
    __m128i m[16];
    #pragma GCC unroll 16
    for (int q = 0; q < 4; ++q) {
      __m128i r[4];
      #pragma GCC unroll 16
      for (int i = 0; i < 4; ++i)
        r[i] = _mm_loadu_si128(
            reinterpret_cast<const __m128i *>(in + i * stride + 64 * b + 16 * q));
      transpose4(r, m + 4 * q);
    }
    if (S == 1024) prefetch_next<4>(in, b);
    const unsigned f = block_flags(b, blocks, flags, flags_start, flags_end);
    B3V_BLOCK(__m128i, _mm_set1_epi32);
  }
  alignas(16) uint32_t words[8][4];
  #pragma GCC unroll 16
  for (int w = 0; w < 8; ++w) _mm_store_si128(reinterpret_cast<__m128i *>(words[w]), h[w]);
  store_cvs<4>(words, out);
}

}  // namespace

KESTRIN_TARGET_SSE41 void kestrin_b3_lanes4_sse41(const uint8_t *in, size_t stride,
                                                  unsigned blocks, uint64_t counter,
                                                  bool increment, unsigned flags,
                                                  unsigned flags_start, unsigned flags_end,
                                                  uint8_t *out) {
  if (stride == 1024)
    lanes4<1024>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
  else if (stride == 64)
    lanes4<64>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
  else
    lanes4<0>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
}

#undef ADD
#undef XOR
#undef ROR16
#undef ROR8
#undef ROR12
#undef ROR7

// ---- AVX2: 8 lanes

#define ADD _mm256_add_epi32
#define XOR _mm256_xor_si256
#define ROR16(x) _mm256_shuffle_epi8(x, rot16)
#define ROR8(x) _mm256_shuffle_epi8(x, rot8)
#define ROR12(x) _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20))
#define ROR7(x) _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25))

namespace {

// 8 x 8 words: row i of r becomes column i of m.
KESTRIN_TARGET_AVX2 B3V_INLINE void transpose8(const __m256i r[8], __m256i *m) {
  __m256i a[8], b[8];
  #pragma GCC unroll 16
  for (int i = 0; i < 8; i += 2) {
    a[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    a[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  #pragma GCC unroll 16
  for (int g = 0; g < 8; g += 4) {  // word 4q + w of rows g..g+3 in 128-bit half q
    b[g] = _mm256_unpacklo_epi64(a[g], a[g + 2]);
    b[g + 1] = _mm256_unpackhi_epi64(a[g], a[g + 2]);
    b[g + 2] = _mm256_unpacklo_epi64(a[g + 1], a[g + 3]);
    b[g + 3] = _mm256_unpackhi_epi64(a[g + 1], a[g + 3]);
  }
  #pragma GCC unroll 16
  for (int w = 0; w < 4; ++w) {
    m[w] = _mm256_permute2x128_si256(b[w], b[w + 4], 0x20);
    m[w + 4] = _mm256_permute2x128_si256(b[w], b[w + 4], 0x31);
  }
}

}  // namespace

namespace {

template <size_t S>
KESTRIN_TARGET_AVX2 inline void lanes8(const uint8_t *in, size_t stride_, unsigned blocks,
                                                uint64_t counter, bool increment, unsigned flags,
                                                unsigned flags_start, unsigned flags_end,
                                                uint8_t *out) {
  const size_t stride = S ? S : stride_;
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2,
                                         3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i rot8 = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1,
                                        2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
  alignas(32) uint32_t clo[8], chi[8];
  counters<8>(counter, increment, clo, chi);
  const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(clo));
  const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(chi));
  __m256i h[8];
  #pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(kestrin_b3_iv[i]));
  for (unsigned b = 0; b < blocks; ++b) {
    __m256i m[16];
    #pragma GCC unroll 16
    for (int half = 0; half < 2; ++half) {
      __m256i r[8];
      #pragma GCC unroll 16
      for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(in + i * stride + 64 * b + 32 * half));
      transpose8(r, m + 8 * half);
    }
    if (S == 1024) prefetch_next<8>(in, b);
    const unsigned f = block_flags(b, blocks, flags, flags_start, flags_end);
    B3V_BLOCK(__m256i, _mm256_set1_epi32);
  }
  alignas(32) uint32_t words[8][8];
  #pragma GCC unroll 16
  for (int w = 0; w < 8; ++w) _mm256_store_si256(reinterpret_cast<__m256i *>(words[w]), h[w]);
  store_cvs<8>(words, out);
}

}  // namespace

KESTRIN_TARGET_AVX2 void kestrin_b3_lanes8_avx2(const uint8_t *in, size_t stride, unsigned blocks,
                                                uint64_t counter, bool increment, unsigned flags,
                                                unsigned flags_start, unsigned flags_end,
                                                uint8_t *out) {
  if (stride == 1024)
    lanes8<1024>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
  else if (stride == 64)
    lanes8<64>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
  else
    lanes8<0>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
}

#undef ADD
#undef XOR
#undef ROR16
#undef ROR8
#undef ROR12
#undef ROR7

// ---- AVX-512F: 16 lanes

// GCC 12 takes the undefined source operand inside its AVX-512 intrinsics
// for a variable read before it is set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#define ADD _mm512_add_epi32
#define XOR _mm512_xor_si512
#define ROR16(x) _mm512_ror_epi32(x, 16)
#define ROR8(x) _mm512_ror_epi32(x, 8)
#define ROR12(x) _mm512_ror_epi32(x, 12)
#define ROR7(x) _mm512_ror_epi32(x, 7)

namespace {

// 16 x 16 words: row i of r becomes column i of m.
KESTRIN_TARGET_AVX512F B3V_INLINE void transpose16(const __m512i r[16], __m512i m[16]) {
  __m512i a[16], b[16];
  #pragma GCC unroll 16
  for (int i = 0; i < 16; i += 2) {
    a[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    a[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  // b[4g + w]: word 4q + w of rows 4g..4g+3 in 128-bit part q.
  #pragma GCC unroll 16
  for (int g = 0; g < 16; g += 4) {
    b[g] = _mm512_unpacklo_epi64(a[g], a[g + 2]);
    b[g + 1] = _mm512_unpackhi_epi64(a[g], a[g + 2]);
    b[g + 2] = _mm512_unpacklo_epi64(a[g + 1], a[g + 3]);
    b[g + 3] = _mm512_unpackhi_epi64(a[g + 1], a[g + 3]);
  }
  // A 4 x 4 transpose of the 128-bit parts of b[w], b[4 + w], b[8 + w], b[12 + w].
  #pragma GCC unroll 16
  for (int w = 0; w < 4; ++w) {
    __m512i t0 = _mm512_shuffle_i32x4(b[w], b[4 + w], 0x44);
    __m512i t1 = _mm512_shuffle_i32x4(b[w], b[4 + w], 0xee);
    __m512i t2 = _mm512_shuffle_i32x4(b[8 + w], b[12 + w], 0x44);
    __m512i t3 = _mm512_shuffle_i32x4(b[8 + w], b[12 + w], 0xee);
    m[w] = _mm512_shuffle_i32x4(t0, t2, 0x88);
    m[4 + w] = _mm512_shuffle_i32x4(t0, t2, 0xdd);
    m[8 + w] = _mm512_shuffle_i32x4(t1, t3, 0x88);
    m[12 + w] = _mm512_shuffle_i32x4(t1, t3, 0xdd);
  }
}

}  // namespace

namespace {

template <size_t S>
KESTRIN_TARGET_AVX512F inline void lanes16(const uint8_t *in, size_t stride_,
                                                      unsigned blocks, uint64_t counter,
                                                      bool increment, unsigned flags,
                                                      unsigned flags_start, unsigned flags_end,
                                                      uint8_t *out) {
  const size_t stride = S ? S : stride_;
  alignas(64) uint32_t clo[16], chi[16];
  counters<16>(counter, increment, clo, chi);
  const __m512i lo = _mm512_load_si512(clo), hi = _mm512_load_si512(chi);
  __m512i h[8];
  #pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) h[i] = _mm512_set1_epi32(static_cast<int>(kestrin_b3_iv[i]));
  for (unsigned b = 0; b < blocks; ++b) {
    __m512i r[16], m[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(in + i * stride + 64 * b);
    if (S == 1024) prefetch_next<16>(in, b);
    transpose16(r, m);
    const unsigned f = block_flags(b, blocks, flags, flags_start, flags_end);
    B3V_BLOCK(__m512i, _mm512_set1_epi32);
  }
  alignas(64) uint32_t words[8][16];
  #pragma GCC unroll 16
  for (int w = 0; w < 8; ++w) _mm512_store_si512(words[w], h[w]);
  store_cvs<16>(words, out);
}

}  // namespace

KESTRIN_TARGET_AVX512F void kestrin_b3_lanes16_avx512(const uint8_t *in, size_t stride,
                                                      unsigned blocks, uint64_t counter,
                                                      bool increment, unsigned flags,
                                                      unsigned flags_start, unsigned flags_end,
                                                      uint8_t *out) {
  if (stride == 1024)
    lanes16<1024>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
  else if (stride == 64)
    lanes16<64>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
  else
    lanes16<0>(in, stride, blocks, counter, increment, flags, flags_start, flags_end, out);
}

#undef ADD
#undef XOR
#undef ROR16
#undef ROR8
#undef ROR12
#undef ROR7
#pragma GCC diagnostic pop
#undef B3V_BLOCK
#undef B3V_INLINE
#undef B3V_ROUND
#undef B3V_G

#endif
