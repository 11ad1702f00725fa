// SHA-3 (FIPS 202): Keccak-f[1600] with its step mappings written out for
// all 25 lanes, the sponge's absorbing of whole blocks, padding and output.
#include "sha3.h"

#include "cpu-x86.h"
#include "hash-internal.h"
#include "kestrin-meta.h"

#include <bit>

namespace {

// The round constants of FIPS 202 section 3.2.5 (Algorithm 6).
constexpr uint64_t round_constants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};

// One round Rnd(A, ir) = iota(chi(pi(rho(theta(A))))), section 3.3, from
// lanes `a` into lanes `e`.  Theta's column parities c and their
// combinations d (section 3.2.1); each row of five b values is rho and pi
// applied to the lanes that land in that row (sections 3.2.2 and 3.2.3,
// B[y, 2x + 3y] = rotl(A[x, y], r[x, y])); chi works along each row
// (section 3.2.4) and iota adds the round constant to lane (0, 0).
//
// Lane is uint64_t, or a vector of two 64-bit words of which the first
// carries the lane (see absorb_avx512 below); rotl and the operators are
// the same for both.
inline uint64_t rotl(uint64_t x, int n) { return std::rotl(x, n); }

typedef uint64_t lane_vector __attribute__((vector_size(16)));

[[gnu::always_inline]] inline lane_vector rotl(lane_vector x, int n) {
  return (x << n) | (x >> (64 - n));
}

template <typename Lane>
[[gnu::always_inline]] inline void keccak_round(const Lane *a, Lane *e, uint64_t rc) {
  using C = const Lane;
  C c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
  C c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
  C c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
  C c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
  C c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
  C d0 = c4 ^ rotl(c1, 1);
  C d1 = c0 ^ rotl(c2, 1);
  C d2 = c1 ^ rotl(c3, 1);
  C d3 = c2 ^ rotl(c4, 1);
  C d4 = c3 ^ rotl(c0, 1);
  {
    C b0 = a[0] ^ d0;
    C b1 = rotl(a[6] ^ d1, 44);
    C b2 = rotl(a[12] ^ d2, 43);
    C b3 = rotl(a[18] ^ d3, 21);
    C b4 = rotl(a[24] ^ d4, 14);
    e[0] = b0 ^ (~b1 & b2) ^ rc;
    e[1] = b1 ^ (~b2 & b3);
    e[2] = b2 ^ (~b3 & b4);
    e[3] = b3 ^ (~b4 & b0);
    e[4] = b4 ^ (~b0 & b1);
  }
  {
    C b0 = rotl(a[3] ^ d3, 28);
    C b1 = rotl(a[9] ^ d4, 20);
    C b2 = rotl(a[10] ^ d0, 3);
    C b3 = rotl(a[16] ^ d1, 45);
    C b4 = rotl(a[22] ^ d2, 61);
    e[5] = b0 ^ (~b1 & b2);
    e[6] = b1 ^ (~b2 & b3);
    e[7] = b2 ^ (~b3 & b4);
    e[8] = b3 ^ (~b4 & b0);
    e[9] = b4 ^ (~b0 & b1);
  }
  {
    C b0 = rotl(a[1] ^ d1, 1);
    C b1 = rotl(a[7] ^ d2, 6);
    C b2 = rotl(a[13] ^ d3, 25);
    C b3 = rotl(a[19] ^ d4, 8);
    C b4 = rotl(a[20] ^ d0, 18);
    e[10] = b0 ^ (~b1 & b2);
    e[11] = b1 ^ (~b2 & b3);
    e[12] = b2 ^ (~b3 & b4);
    e[13] = b3 ^ (~b4 & b0);
    e[14] = b4 ^ (~b0 & b1);
  }
  {
    C b0 = rotl(a[4] ^ d4, 27);
    C b1 = rotl(a[5] ^ d0, 36);
    C b2 = rotl(a[11] ^ d1, 10);
    C b3 = rotl(a[17] ^ d2, 15);
    C b4 = rotl(a[23] ^ d3, 56);
    e[15] = b0 ^ (~b1 & b2);
    e[16] = b1 ^ (~b2 & b3);
    e[17] = b2 ^ (~b3 & b4);
    e[18] = b3 ^ (~b4 & b0);
    e[19] = b4 ^ (~b0 & b1);
  }
  {
    C b0 = rotl(a[2] ^ d2, 62);
    C b1 = rotl(a[8] ^ d3, 55);
    C b2 = rotl(a[14] ^ d4, 39);
    C b3 = rotl(a[15] ^ d0, 41);
    C b4 = rotl(a[21] ^ d1, 2);
    e[20] = b0 ^ (~b1 & b2);
    e[21] = b1 ^ (~b2 & b3);
    e[22] = b2 ^ (~b3 & b4);
    e[23] = b3 ^ (~b4 & b0);
    e[24] = b4 ^ (~b0 & b1);
  }
}

[[gnu::always_inline]] inline void permute(uint64_t *state) {
  uint64_t e[25];
  for (int i = 0; i < 24; i += 2) {
    keccak_round(state, e, round_constants[i]);
    keccak_round(e, state, round_constants[i + 1]);
  }
}

// The same with the rounds unrolled, so that the compiler keeps both
// arrays of vector lanes in registers.
[[gnu::always_inline]] inline void permute(lane_vector *state) {
  lane_vector e[25];
#pragma GCC unroll 12
  for (int i = 0; i < 24; i += 2) {
    keccak_round(state, e, round_constants[i]);
    keccak_round(e, state, round_constants[i + 1]);
  }
}

// The sponge's absorbing (FIPS 202 section 4, Algorithm 8 step 6) of
// `blocks` blocks of Rate octets: each is added into the first lanes of the
// state, least significant octet first, and the state permuted.
template <unsigned Rate>
[[gnu::always_inline]] inline void absorb_blocks(uint64_t *state, const uint8_t *data,
                                                 size_t blocks) {
  static_assert(Rate % 8 == 0 && Rate <= 200);
  for (; blocks; --blocks, data += Rate) {
    for (unsigned i = 0; i < Rate / 8; ++i) state[i] ^= kestrin_load64_le(data + 8 * i);
    permute(state);
  }
}

template <unsigned Rate>
void absorb_portable(uint64_t *state, const uint8_t *data, size_t blocks) {
  absorb_blocks<Rate>(state, data, blocks);
}

#if KESTRIN_X86_64
// The rounds on 25 vector registers, one lane in each, for processors with
// AVX-512VL: the whole state stays in registers (there are only 16
// general-purpose ones), rotations are one instruction, and the compiler
// joins theta's and chi's three-way logic into one instruction each.
template <unsigned Rate>
KESTRIN_TARGET_AVX512VL void absorb_avx512(uint64_t *state, const uint8_t *data,
                                           size_t blocks) {
  lane_vector s[25];
  for (int i = 0; i < 25; ++i) s[i] = lane_vector{state[i], 0};
  for (; blocks; --blocks, data += Rate) {
    for (unsigned i = 0; i < Rate / 8; ++i) s[i] ^= lane_vector{kestrin_load64_le(data + 8 * i), 0};
    permute(s);
  }
  for (int i = 0; i < 25; ++i) state[i] = s[i][0];
}
#endif

#if KESTRIN_X86_64
// The same code for processors with and-not (chi's ~b & c in one step) and
// rotations into a fresh register.
template <unsigned Rate>
KESTRIN_TARGET_AVX_BMI void absorb_avx_bmi(uint64_t *state, const uint8_t *data,
                                           size_t blocks) {
  absorb_blocks<Rate>(state, data, blocks);
}
#endif

template <unsigned Rate>
void absorb(uint64_t *state, const uint8_t *data, size_t blocks) {
#if KESTRIN_X86_64
  const kestrin_cpu_features &cpu = kestrin_cpu();
  if (cpu.avx512vl) return absorb_avx512<Rate>(state, data, blocks);
  if (cpu.avx_bmi) return absorb_avx_bmi<Rate>(state, data, blocks);
#endif
  absorb_portable<Rate>(state, data, blocks);
}

void sha3_init(kestrin_sha3_ctx *ctx) {
  std::memset(ctx->state, 0, sizeof ctx->state);
  ctx->index = 0;
}

template <unsigned Rate>
void sha3_update(kestrin_sha3_ctx *ctx, size_t length, const uint8_t *src) {
  kestrin_block_update<Rate>(ctx->block, &ctx->index, length, src,
                             [ctx](const uint8_t *data, size_t blocks) {
                               absorb<Rate>(ctx->state, data, blocks);
                             });
}

template <unsigned Rate, unsigned Size>
void sha3_digest(kestrin_sha3_ctx *ctx, size_t length, uint8_t *dst) {
  static_assert(Size <= Rate);
  // The SHA-3 domain bits 01 followed by pad10*1 (sections 6.1 and 5.1):
  // octet 0x06 after the message, zeros, and 0x80 added to the last octet.
  unsigned i = ctx->index;
  ctx->block[i] = 0x06;
  std::memset(ctx->block + i + 1, 0, Rate - i - 1);
  ctx->block[Rate - 1] |= 0x80;
  absorb<Rate>(ctx->state, ctx->block, 1);
  // Squeezing: the digest is shorter than the rate, so it is the first
  // Size octets of the state.
  uint8_t full[(Size + 7) / 8 * 8];
  for (unsigned k = 0; k < sizeof full / 8; ++k) kestrin_store64_le(full + 8 * k, ctx->state[k]);
  kestrin_digest_prefix(dst, length, full, Size);
  sha3_init(ctx);
}

}  // namespace

#define SHA3_VARIANT(bits)                                                                   \
  void kestrin_sha3_##bits##_init(kestrin_sha3_ctx *ctx) { sha3_init(ctx); }                  \
  void kestrin_sha3_##bits##_update(kestrin_sha3_ctx *ctx, size_t length, const uint8_t *src) { \
    sha3_update<KESTRIN_SHA3_##bits##_BLOCK_SIZE>(ctx, length, src);                         \
  }                                                                                          \
  void kestrin_sha3_##bits##_digest(kestrin_sha3_ctx *ctx, size_t length, uint8_t *dst) {    \
    sha3_digest<KESTRIN_SHA3_##bits##_BLOCK_SIZE, KESTRIN_SHA3_##bits##_DIGEST_SIZE>(ctx, length, \
                                                                                     dst);   \
  }                                                                                          \
  const kestrin_hash kestrin_sha3_##bits =                                                   \
      kestrin_hash_descriptor<kestrin_sha3_ctx, kestrin_sha3_##bits##_init,                  \
                              kestrin_sha3_##bits##_update, kestrin_sha3_##bits##_digest>(   \
          "sha3-" #bits, KESTRIN_SHA3_##bits##_DIGEST_SIZE, KESTRIN_SHA3_##bits##_BLOCK_SIZE);

SHA3_VARIANT(224)
SHA3_VARIANT(256)
SHA3_VARIANT(384)
SHA3_VARIANT(512)
#undef SHA3_VARIANT
