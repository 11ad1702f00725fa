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

// x[i] = x[i] - y[i] for n words, where the two runs do not overlap: a
// vector V of words at a time, then word by word.
template <typename V>
[[gnu::always_inline]] inline void sub_run(uint32_t *x, const uint32_t *y, int n) {
  constexpr int step = sizeof(V) / 4;
  int i = 0;
  for (; i + step <= n; i += step) {
    V a, b;
    std::memcpy(&a, x + i, sizeof a);
    std::memcpy(&b, y + i, sizeof b);
    a = (a - b) & (MM - 1);
    std::memcpy(x + i, &a, sizeof a);
  }
  for (; i < n; i++) x[i] = mod_diff(x[i], y[i]);
}

// Replaces the state by the next KK words of the stream.  Each run reads
// only words that the runs before it have finished.
template <typename V>
[[gnu::always_inline]] inline void refill_runs(uint32_t *x) {
  sub_run<V>(x, x + KK - LL, LL);               // x[0..37) from x[63..100)
  sub_run<V>(x + LL, x, LL);                    // x[37..74) from x[0..37)
  sub_run<V>(x + 2 * LL, x + LL, KK - 2 * LL);  // x[74..100) from x[37..63)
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
void put_words_portable(const uint32_t *w, size_t n, uint8_t *dst) {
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
// its three bytes reversed within the lane, the lanes closed up.
KESTRIN_TARGET_AVX2 void put_words_avx2(const uint32_t *w, size_t n, uint8_t *dst) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i close_up = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t i = 0;
  for (; i + 8 <= n; i += 8, dst += 24) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + i));
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_srli_epi32(v, 6), order), close_up);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 16), _mm256_extracti128_si256(v, 1));
  }
  put_words_portable(w + i, n - i, dst);
}
#endif

void put_words(const uint32_t *w, size_t n, uint8_t *dst) {
#if KESTRIN_X86_64
  if (kestrin_cpu().avx2) return put_words_avx2(w, n, dst);
#endif
  put_words_portable(w, n, dst);
}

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

// Takes the words straight from the state, a refill's worth at a time.
void kestrin_knuth_lfib_random(knuth_lfib_ctx *ctx, size_t length, uint8_t *dst) {
  while (length >= 3) {
    if (ctx->index == KK) refill(ctx);
    size_t words = KK - ctx->index;
    if (words > length / 3) words = length / 3;
    put_words(ctx->x + ctx->index, words, dst);
    ctx->index += static_cast<unsigned>(words);
    dst += 3 * words;
    length -= 3 * words;
  }
  if (length) {
    uint32_t w = kestrin_knuth_lfib_get(ctx);
    dst[0] = static_cast<uint8_t>(w >> 22);
    if (length == 2) dst[1] = static_cast<uint8_t>(w >> 14);
  }
}
