#include "knuth-lfib.h"

#include <cstring>

#include "byte-order.h"
#include "cpu-x86.h"

#if KESTRIN_X86_64
#include <immintrin.h>
#endif

namespace {

constexpr int KK = KESTRIN_KNUTH_LFIB_KK;  // the long lag
constexpr int LL = 37;                     // the short lag
constexpr uint32_t MM = 1u << 30;          // the modulus
constexpr int TT = 70;                     // guaranteed separation between streams

constexpr uint32_t mod_diff(uint32_t x, uint32_t y) { return (x - y) & (MM - 1); }

// Knuth's ran_array: writes the next n (at least KK) words of the stream to
// aa and advances the state past them.
void ran_array(uint32_t *state, uint32_t *aa, int n) {
  int i, j;
  for (j = 0; j < KK; j++) aa[j] = state[j];
  for (; j < n; j++) aa[j] = mod_diff(aa[j - KK], aa[j - LL]);
  for (i = 0; i < LL; i++, j++) state[i] = mod_diff(aa[j - KK], aa[j - LL]);
  for (; i < KK; i++, j++) state[i] = mod_diff(aa[j - KK], state[i - LL]);
}

typedef uint32_t words4 __attribute__((vector_size(16)));
#if KESTRIN_X86_64
typedef uint32_t words8 __attribute__((vector_size(32)));
#endif

// x[i..i+S) - y[i..i+S) mod 2^30 as a vector of S words.  (The result is
// stored through a pointer: a 32-byte vector returned by value from code
// built without AVX would change the calling convention.)
template <typename V>
[[gnu::always_inline]] inline void diff(V *r, const uint32_t *x, const uint32_t *y) {
  V a, b;
  std::memcpy(&a, x, sizeof a);
  std::memcpy(&b, y, sizeof b);
  *r = (a - b) & (MM - 1);
}
template <typename V>
[[gnu::always_inline]] inline void diff(V *r, const uint32_t *x, const V &y) {
  V a;
  std::memcpy(&a, x, sizeof a);
  *r = (a - y) & (MM - 1);
}

// Where the k-th of the n vectors of S words that cover a run of `length`
// words begins: the last one is moved back to end with the run, so that it
// overlaps the one before it instead of leaving a tail of single words.
constexpr int vector_at(int k, int n, int step, int length) { return k + 1 < n ? k * step : length - step; }

// Replaces the state by the next KK words of the stream, x[j] - x[j+63]
// for the first 37 and x[j] - (the new x[j-37]) after them.  Every word is
// worked out from the old state and the results held in registers before
// anything is stored: the three runs read one another's results at
// offsets that would defeat store forwarding if they went through memory.
template <typename V>
[[gnu::always_inline]] inline void refill_runs(uint32_t *x) {
  constexpr int S = sizeof(V) / 4;
  constexpr int n1 = (LL + S - 1) / S;            // vectors over each 37-word run
  constexpr int n3 = (KK - 2 * LL + S - 1) / S;   // vectors over the last 26 words
  static_assert(n1 >= 2 && n3 >= 2 && KK - 2 * LL >= S && KK - 2 * LL <= LL);
  V a[n1], b[n1], c[n3];
#pragma GCC unroll 16
  for (int k = 0; k < n1; k++) {
    const int at = vector_at(k, n1, S, LL);
    diff(&a[k], x + at, x + KK - LL + at);  // new x[0..37)
    diff(&b[k], x + LL + at, a[k]);         // new x[37..74)
  }
#pragma GCC unroll 16
  for (int k = 0; k < n3; k++) {
    const int at = vector_at(k, n3, S, KK - 2 * LL);
    // new x[37 + at..) is one of b where `at` is a whole number of vectors
    // into the run; the moved-back last vector works it out afresh.
    V from = k + 1 < n3 ? b[k] : V{};
    if (k + 1 == n3) {
      V t;
      diff(&t, x + at, x + KK - LL + at);
      diff(&from, x + LL + at, t);
    }
    diff(&c[k], x + 2 * LL + at, from);  // new x[74..100)
  }
#pragma GCC unroll 16
  for (int k = 0; k < n1; k++) {
    const int at = vector_at(k, n1, S, LL);
    std::memcpy(x + at, &a[k], sizeof(V));
    std::memcpy(x + LL + at, &b[k], sizeof(V));
  }
#pragma GCC unroll 16
  for (int k = 0; k < n3; k++) std::memcpy(x + 2 * LL + vector_at(k, n3, S, KK - 2 * LL), &c[k], sizeof(V));
}

#if KESTRIN_X86_64
KESTRIN_TARGET_AVX2 void refill_avx2(uint32_t *x) { refill_runs<words8>(x); }
#endif

void refill(knuth_lfib_ctx *ctx) {
#if KESTRIN_X86_64
  if (kestrin_cpu().avx2)
    refill_avx2(ctx->x);
  else
#endif
    refill_runs<words4>(ctx->x);
  ctx->index = 0;
}

// Writes the top 24 bits of each of the n words, most significant byte
// first, four words (twelve bytes) at a time where it can.
[[gnu::always_inline]] inline void put_words_portable(const uint32_t *w, size_t n, uint8_t *dst) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4, dst += 12) {
    const uint64_t t0 = w[i] >> 6, t1 = w[i + 1] >> 6, t2 = w[i + 2] >> 6, t3 = w[i + 3] >> 6;
    kestrin_store64_be(dst, t0 << 40 | t1 << 16 | t2 >> 8);
    kestrin_store32_be(dst + 8, static_cast<uint32_t>((t2 & 0xff) << 24 | t3));
  }
  for (; i < n; ++i, dst += 3) {
    const uint32_t v = w[i];
    dst[0] = static_cast<uint8_t>(v >> 22);
    dst[1] = static_cast<uint8_t>(v >> 14);
    dst[2] = static_cast<uint8_t>(v >> 6);
  }
}

#if KESTRIN_X86_64
// The same, eight words (24 bytes) at a time with AVX2: each word shifted,
// its three bytes reversed within the lane, the lanes closed up.  Eight
// words or more leave no tail: the last eight are written again to end with
// the run, over bytes already written with the same values.  A store takes
// all 32 bytes of the vector where they fit within dst.
KESTRIN_TARGET_AVX2 void put_words_avx2(const uint32_t *w, size_t n, uint8_t *dst) {
  if (n < 8) return put_words_portable(w, n, dst);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i close_up = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  for (size_t i = 0;; i += 8) {
    if (i + 8 > n) i = n - 8;
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + i));
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_srli_epi32(v, 6), order), close_up);
    if (3 * i + 32 <= 3 * n) {
      // All 32 bytes: the 8 beyond the 24 are written over next.
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 3 * i), v);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 3 * i), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 3 * i + 16), _mm256_extracti128_si256(v, 1));
    if (i + 8 == n) break;
  }
}
#endif

// kestrin_knuth_lfib_random for one code path: the words straight from the
// state, a refill's worth at a time.
template <void (*Refill)(uint32_t *), void (*Put)(const uint32_t *, size_t, uint8_t *)>
[[gnu::always_inline]] inline void random_bytes(knuth_lfib_ctx *ctx, size_t length, uint8_t *dst) {
  while (length >= 3) {
    if (ctx->index == KK) {
      Refill(ctx->x);
      ctx->index = 0;
    }
    size_t words = KK - ctx->index;
    if (words > length / 3) words = length / 3;
    Put(ctx->x + ctx->index, words, dst);
    ctx->index += static_cast<unsigned>(words);
    dst += 3 * words;
    length -= 3 * words;
  }
  if (length) {
    if (ctx->index == KK) {
      Refill(ctx->x);
      ctx->index = 0;
    }
    uint32_t w = ctx->x[ctx->index++];
    dst[0] = static_cast<uint8_t>(w >> 22);
    if (length == 2) dst[1] = static_cast<uint8_t>(w >> 14);
  }
}

void random_portable(knuth_lfib_ctx *ctx, size_t length, uint8_t *dst) {
  random_bytes<refill_runs<words4>, put_words_portable>(ctx, length, dst);
}

#if KESTRIN_X86_64
KESTRIN_TARGET_AVX2 void random_avx2(knuth_lfib_ctx *ctx, size_t length, uint8_t *dst) {
  random_bytes<refill_runs<words8>, put_words_avx2>(ctx, length, dst);
}
#endif

}  // namespace

// Knuth's ran_start of 2002, step by step.
void kestrin_knuth_lfib_init(knuth_lfib_ctx *ctx, uint32_t seed) {
  uint32_t x[KK + KK - 1];
  uint32_t ss = (seed + 2u) & (MM - 2);  // seed + 2 wraps like a 32-bit sum; only bits 1..29 count
  for (int j = 0; j < KK; j++) {
    x[j] = ss;
    ss <<= 1;
    if (ss >= MM) ss -= MM - 2;
  }
  x[1]++;
  ss = seed & (MM - 1);
  for (int t = TT - 1; t;) {
    for (int j = KK - 1; j > 0; j--) {  // "square"
      x[j + j] = x[j];
      x[j + j - 1] = 0;
    }
    for (int j = KK + KK - 2; j >= KK; j--) {
      x[j - (KK - LL)] = mod_diff(x[j - (KK - LL)], x[j]);
      x[j - KK] = mod_diff(x[j - KK], x[j]);
    }
    if (ss & 1) {  // "multiply by z"
      for (int j = KK; j > 0; j--) x[j] = x[j - 1];
      x[0] = x[KK];
      x[LL] = mod_diff(x[LL], x[KK]);
    }
    if (ss)
      ss >>= 1;
    else
      t--;
  }
  int j;
  for (j = 0; j < LL; j++) ctx->x[j + KK - LL] = x[j];
  for (; j < KK; j++) ctx->x[j - LL] = x[j];
  for (j = 0; j < 10; j++) ran_array(ctx->x, x, KK + KK - 1);  // warm things up
  ctx->index = 0;
}

uint32_t kestrin_knuth_lfib_get(knuth_lfib_ctx *ctx) {
  if (ctx->index == KK) refill(ctx);
  return ctx->x[ctx->index++];
}

void kestrin_knuth_lfib_get_array(knuth_lfib_ctx *ctx, size_t n, uint32_t *dst) {
  while (n) {
    if (ctx->index == KK) refill(ctx);
    size_t words = KK - ctx->index;
    if (words > n) words = n;
    for (size_t i = 0; i < words; i++) dst[i] = ctx->x[ctx->index + i];
    ctx->index += static_cast<unsigned>(words);
    dst += words;
    n -= words;
  }
}

void kestrin_knuth_lfib_random(knuth_lfib_ctx *ctx, size_t length, uint8_t *dst) {
#if KESTRIN_X86_64
  if (kestrin_cpu().avx2) return random_avx2(ctx, length, dst);
#endif
  random_portable(ctx, length, dst);
}
