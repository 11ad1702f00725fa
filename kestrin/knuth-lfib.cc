#include "knuth-lfib.h"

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

// Replaces the state by the next KK words of the stream.
void refill(knuth_lfib_ctx *ctx) {
  uint32_t *x = ctx->x;
  for (int i = 0; i < LL; i++) x[i] = mod_diff(x[i], x[i + KK - LL]);
  for (int i = LL; i < KK; i++) x[i] = mod_diff(x[i], x[i - LL]);
  ctx->index = 0;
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
  for (size_t i = 0; i < n; i++) dst[i] = kestrin_knuth_lfib_get(ctx);
}

void kestrin_knuth_lfib_random(knuth_lfib_ctx *ctx, size_t length, uint8_t *dst) {
  for (; length >= 3; length -= 3, dst += 3) {
    uint32_t w = kestrin_knuth_lfib_get(ctx);
    dst[0] = static_cast<uint8_t>(w >> 22);
    dst[1] = static_cast<uint8_t>(w >> 14);
    dst[2] = static_cast<uint8_t>(w >> 6);
  }
  if (length) {
    uint32_t w = kestrin_knuth_lfib_get(ctx);
    dst[0] = static_cast<uint8_t>(w >> 22);
    if (length == 2) dst[1] = static_cast<uint8_t>(w >> 14);
  }
}
