// BLAKE3 on 4, 8 or 16 inputs at once (SSE4.1, AVX2, AVX-512F): each
// vector holds one word of the state for every input, so the rounds are the
// portable ones on vectors.  The message words of a block are brought into
// that form by one transpose per block of all the inputs.
#include "blake3-internal.h"

#if KESTRIN_X86_64

#include <immintrin.h>

#include <cstring>

namespace {

// The message loads are inlined into the rounds' loop: a call there costs
// a round trip of every vector through memory.
#define B3V_INLINE __attribute__((always_inline)) inline

// The block counters of the lanes, low and high words.
template <int N>
void counters(uint64_t counter, bool increment, uint32_t lo[N], uint32_t hi[N]) {
  for (int i = 0; i < N; ++i) {
    uint64_t c = counter + (increment ? i : 0);
    lo[i] = static_cast<uint32_t>(c);
    hi[i] = static_cast<uint32_t>(c >> 32);
  }
}

// Writes the chaining values of the lanes, words held one per vector.
template <int N>
void store_cvs(const uint32_t words[8][N], uint8_t *out) {
  for (int lane = 0; lane < N; ++lane)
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
  for (int i = 0; i < N; ++i) __builtin_prefetch(in + (N + i) * size_t{1024} + 64 * b);
}

}  // namespace

// Defines lanes<N, S>, the kernel for one instruction set, and the exported
// NAME that calls it with the distance of the inputs fixed at build time
// for chunks (1024) and parent nodes (64), or not (S = 0).  VEC is the
// vector type, SET1/LOAD/STORE its intrinsics, and load_message(in,
// stride, b, m) sets m to the transposed words of block b of the N inputs;
// CONSTANTS declares what the rotations need.
#define B3V_LANES(TARGET, NAME, N, VEC, SET1, LOAD, STORE, CONSTANTS)                              \
  namespace {                                                                                      \
  template <size_t S>                                                                              \
  TARGET inline void lanes##N(const uint8_t *in, size_t stride_, unsigned blocks,                  \
                              uint64_t counter, bool increment, unsigned flags,                    \
                              unsigned flags_start, unsigned flags_end, uint8_t *out) {            \
    const size_t stride = S ? S : stride_;                                                         \
    CONSTANTS;                                                                                     \
    alignas(sizeof(VEC)) uint32_t clo[N], chi[N], words[8][N];                                     \
    counters<N>(counter, increment, clo, chi);                                                     \
    const VEC lo = LOAD(reinterpret_cast<const VEC *>(clo));                                       \
    const VEC hi = LOAD(reinterpret_cast<const VEC *>(chi));                                       \
    VEC h[8];                                                                                      \
    _Pragma("GCC unroll 8") for (int i = 0; i < 8; ++i) h[i] =                                     \
        SET1(static_cast<int>(kestrin_b3_iv[i]));                                                  \
    for (unsigned b = 0; b < blocks; ++b) {                                                        \
      VEC m[16];                                                                                   \
      load_message(in, stride, b, m);                                                              \
      if (S == 1024) prefetch_next<N>(in, b);                                                      \
      const int f = static_cast<int>(block_flags(b, blocks, flags, flags_start, flags_end));       \
      VEC v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],                                 \
                   SET1(static_cast<int>(kestrin_b3_iv[0])),                                       \
                   SET1(static_cast<int>(kestrin_b3_iv[1])),                                       \
                   SET1(static_cast<int>(kestrin_b3_iv[2])),                                       \
                   SET1(static_cast<int>(kestrin_b3_iv[3])), lo, hi, SET1(64), SET1(f)};           \
      KESTRIN_B3_ROUND(0);                                                                         \
      KESTRIN_B3_ROUND(1);                                                                         \
      KESTRIN_B3_ROUND(2);                                                                         \
      KESTRIN_B3_ROUND(3);                                                                         \
      KESTRIN_B3_ROUND(4);                                                                         \
      KESTRIN_B3_ROUND(5);                                                                         \
      KESTRIN_B3_ROUND(6);                                                                         \
      _Pragma("GCC unroll 8") for (int i = 0; i < 8; ++i) h[i] = XOR(v[i], v[i + 8]);              \
    }                                                                                              \
    _Pragma("GCC unroll 8") for (int w = 0; w < 8; ++w)                                            \
        STORE(reinterpret_cast<VEC *>(words[w]), h[w]);                                            \
    store_cvs<N>(words, out);                                                                      \
  }                                                                                                \
  }                                                                                                \
  TARGET void NAME(const uint8_t *in, size_t stride, unsigned blocks, uint64_t counter,            \
                   bool increment, unsigned flags, unsigned flags_start, unsigned flags_end,       \
                   uint8_t *out) {                                                                 \
    if (stride == 1024)                                                                            \
      lanes##N<1024>(in, stride, blocks, counter, increment, flags, flags_start, flags_end,        \
                     out);                                                                         \
    else if (stride == 64)                                                                         \
      lanes##N<64>(in, stride, blocks, counter, increment, flags, flags_start, flags_end,          \
                   out);                                                                           \
    else                                                                                           \
      lanes##N<0>(in, stride, blocks, counter, increment, flags, flags_start, flags_end,           \
                  out);                                                                            \
  }

// Byte shuffles that rotate each 32-bit word right by 16 and by 8.
#define B3V_ROT_BYTES16 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13
#define B3V_ROT_BYTES8 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12

// ---- SSE4.1: 4 lanes

namespace {

// Block b of 4 inputs, 16 octets of each at a time, as 4 x 4 transposes.
KESTRIN_TARGET_SSE41 B3V_INLINE void load_message(const uint8_t *in, size_t stride, unsigned b,
                                                  __m128i m[16]) {
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    __m128i r[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i * stride + 64 * b + 16 * q));
    __m128i a0 = _mm_unpacklo_epi32(r[0], r[1]), a1 = _mm_unpackhi_epi32(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi32(r[2], r[3]), a3 = _mm_unpackhi_epi32(r[2], r[3]);
    m[4 * q] = _mm_unpacklo_epi64(a0, a2);
    m[4 * q + 1] = _mm_unpackhi_epi64(a0, a2);
    m[4 * q + 2] = _mm_unpacklo_epi64(a1, a3);
    m[4 * q + 3] = _mm_unpackhi_epi64(a1, a3);
  }
}

}  // namespace

#define ADD _mm_add_epi32
#define XOR _mm_xor_si128
#define ROR16(x) _mm_shuffle_epi8(x, rot16)
#define ROR8(x) _mm_shuffle_epi8(x, rot8)
#define ROR12(x) _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20))
#define ROR7(x) _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25))
B3V_LANES(KESTRIN_TARGET_SSE41, kestrin_b3_lanes4_sse41, 4, __m128i, _mm_set1_epi32,
          _mm_load_si128, _mm_store_si128,
          const __m128i rot16 = _mm_setr_epi8(B3V_ROT_BYTES16);
          const __m128i rot8 = _mm_setr_epi8(B3V_ROT_BYTES8))
#undef ADD
#undef XOR
#undef ROR16
#undef ROR8
#undef ROR12
#undef ROR7

// ---- AVX2: 8 lanes

namespace {

// Block b of 8 inputs, 32 octets of each at a time, as 8 x 8 transposes.
KESTRIN_TARGET_AVX2 B3V_INLINE void load_message(const uint8_t *in, size_t stride, unsigned b,
                                                 __m256i m[16]) {
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    __m256i r[8], a[8], c[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
      r[i] = _mm256_loadu_si256(
          reinterpret_cast<const __m256i *>(in + i * stride + 64 * b + 32 * half));
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
      a[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
      a[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
#pragma GCC unroll 2
    for (int g = 0; g < 8; g += 4) {  // word 4q + w of rows g..g+3 in 128-bit half q
      c[g] = _mm256_unpacklo_epi64(a[g], a[g + 2]);
      c[g + 1] = _mm256_unpackhi_epi64(a[g], a[g + 2]);
      c[g + 2] = _mm256_unpacklo_epi64(a[g + 1], a[g + 3]);
      c[g + 3] = _mm256_unpackhi_epi64(a[g + 1], a[g + 3]);
    }
#pragma GCC unroll 4
    for (int w = 0; w < 4; ++w) {
      m[8 * half + w] = _mm256_permute2x128_si256(c[w], c[w + 4], 0x20);
      m[8 * half + w + 4] = _mm256_permute2x128_si256(c[w], c[w + 4], 0x31);
    }
  }
}

}  // namespace

#define ADD _mm256_add_epi32
#define XOR _mm256_xor_si256
#define ROR16(x) _mm256_shuffle_epi8(x, rot16)
#define ROR8(x) _mm256_shuffle_epi8(x, rot8)
#define ROR12(x) _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20))
#define ROR7(x) _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25))
B3V_LANES(KESTRIN_TARGET_AVX2, kestrin_b3_lanes8_avx2, 8, __m256i, _mm256_set1_epi32,
          _mm256_load_si256, _mm256_store_si256,
          const __m256i rot16 = _mm256_setr_epi8(B3V_ROT_BYTES16, B3V_ROT_BYTES16);
          const __m256i rot8 = _mm256_setr_epi8(B3V_ROT_BYTES8, B3V_ROT_BYTES8))
#undef ADD
#undef XOR
#undef ROR16
#undef ROR8
#undef ROR12
#undef ROR7

// ---- AVX-512F: 16 lanes

// GCC 12 takes the undefined source operand inside its AVX-512 intrinsics
// for a variable read before it is set.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// Block b of 16 inputs as one 16 x 16 transpose.
KESTRIN_TARGET_AVX512F B3V_INLINE void load_message(const uint8_t *in, size_t stride, unsigned b,
                                                    __m512i m[16]) {
  __m512i a[16], c[16];
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    a[i] = _mm512_unpacklo_epi32(_mm512_loadu_si512(in + i * stride + 64 * b),
                                 _mm512_loadu_si512(in + (i + 1) * stride + 64 * b));
    a[i + 1] = _mm512_unpackhi_epi32(_mm512_loadu_si512(in + i * stride + 64 * b),
                                     _mm512_loadu_si512(in + (i + 1) * stride + 64 * b));
  }
  // c[4g + w]: word 4q + w of rows 4g..4g+3 in 128-bit part q.
#pragma GCC unroll 4
  for (int g = 0; g < 16; g += 4) {
    c[g] = _mm512_unpacklo_epi64(a[g], a[g + 2]);
    c[g + 1] = _mm512_unpackhi_epi64(a[g], a[g + 2]);
    c[g + 2] = _mm512_unpacklo_epi64(a[g + 1], a[g + 3]);
    c[g + 3] = _mm512_unpackhi_epi64(a[g + 1], a[g + 3]);
  }
  // A 4 x 4 transpose of the 128-bit parts of c[w], c[4 + w], c[8 + w], c[12 + w].
#pragma GCC unroll 4
  for (int w = 0; w < 4; ++w) {
    __m512i t0 = _mm512_shuffle_i32x4(c[w], c[4 + w], 0x44);
    __m512i t1 = _mm512_shuffle_i32x4(c[w], c[4 + w], 0xee);
    __m512i t2 = _mm512_shuffle_i32x4(c[8 + w], c[12 + w], 0x44);
    __m512i t3 = _mm512_shuffle_i32x4(c[8 + w], c[12 + w], 0xee);
    m[w] = _mm512_shuffle_i32x4(t0, t2, 0x88);
    m[4 + w] = _mm512_shuffle_i32x4(t0, t2, 0xdd);
    m[8 + w] = _mm512_shuffle_i32x4(t1, t3, 0x88);
    m[12 + w] = _mm512_shuffle_i32x4(t1, t3, 0xdd);
  }
}

}  // namespace

#define ADD _mm512_add_epi32
#define XOR _mm512_xor_si512
#define ROR16(x) _mm512_ror_epi32(x, 16)
#define ROR8(x) _mm512_ror_epi32(x, 8)
#define ROR12(x) _mm512_ror_epi32(x, 12)
#define ROR7(x) _mm512_ror_epi32(x, 7)
B3V_LANES(KESTRIN_TARGET_AVX512F, kestrin_b3_lanes16_avx512, 16, __m512i, _mm512_set1_epi32,
          _mm512_load_si512, _mm512_store_si512, )
#undef ADD
#undef XOR
#undef ROR16
#undef ROR8
#undef ROR12
#undef ROR7

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#undef B3V_LANES
#undef B3V_ROT_BYTES16
#undef B3V_ROT_BYTES8
#undef B3V_ROUND
#undef B3V_G
#undef B3V_INLINE

#endif
