// SHA-1 (FIPS 180-4 section 6.1): the portable compression function, the
// run-time choice of the accelerated one, buffering and padding.
#include "sha1.h"

#include "hash-internal.h"
#include "kestrin-meta.h"
#include "sha-x86.h"

#include <bit>
#include <cstring>

namespace {

using std::rotl;

constexpr uint32_t K0 = 0x5a827999, K1 = 0x6ed9eba1, K2 = 0x8f1bbcdc, K3 = 0xca62c1d6;

// The constant of round t (FIPS 180-4 section 4.2.1).
constexpr uint32_t round_k(int t) { return t < 20 ? K0 : t < 40 ? K1 : t < 60 ? K2 : K3; }

// The message schedule (section 6.1.2 step 1) runs on four words at a time
// in vector registers, beside the rounds on the integer units.  GCC and
// clang lower these vector types to SSE2 on x86-64, to NEON on ARM and to
// plain integer code elsewhere.
typedef uint32_t quad __attribute__((vector_size(16)));

// Four big-endian words, byte-swapped in the vector register: words stored
// one at a time and read back as a quad could not be forwarded from the
// stores, and would wait for them to reach the cache.
inline quad load_quad_be(const uint8_t *p) {
  quad v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    v = (v << 16) | (v >> 16);
    v = ((v & 0x00ff00ff) << 8) | ((v >> 8) & 0x00ff00ff);
  }
  return v;
}

inline void store_quad(uint32_t *p, quad v) { std::memcpy(p, &v, sizeof v); }

template <int n>
inline quad quad_rotl(quad x) {
  return (x << n) | (x >> (32 - n));
}

// W[4i..4i+3] from the quads before it, w[j] holding W[4j..4j+3].
// For 16 <= t < 32, W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]).  The
// newest of the four needs W[t] of the same quad: it is computed with zero
// in its place, then rotl1(W[t]) = rotl2 of the first lane's input is mixed
// into the last lane.  From t = 32 on, the recurrence applied to itself gives
// W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]), with no word of the
// same quad among its inputs.
inline quad schedule(const quad *w, int i) {
  if (i < 8) {
    const quad zero = {0, 0, 0, 0};
    quad x = w[i - 4] ^ __builtin_shufflevector(w[i - 4], w[i - 3], 2, 3, 4, 5) ^ w[i - 2] ^
             __builtin_shufflevector(w[i - 1], zero, 1, 2, 3, 4);
    return quad_rotl<1>(x) ^ quad_rotl<2>(__builtin_shufflevector(zero, x, 0, 1, 2, 4));
  }
  return quad_rotl<2>(w[i - 8] ^ w[i - 7] ^ w[i - 4] ^
                      __builtin_shufflevector(w[i - 2], w[i - 1], 2, 3, 4, 5));
}

// One step of section 6.1.2 step 3 with the variables renamed instead of
// moved: only e and b change.  `wk` is W[t] + K.  The terms that do not wait
// for the previous step's result (the new a) are summed first.  Ch(b, c, d)
// is (b & c) + (~b & d) and Maj(b, c, d) is (c & d) + (b & (c ^ d)), the
// two terms having no bit in common: each is summed on its own.
#define SHA1_ROUND_CH(a, b, c, d, e, wk) \
  do {                                   \
    e += (wk) + (b & c);                 \
    e += ~b & d;                         \
    e += rotl(a, 5);                     \
    b = rotl(b, 30);                     \
  } while (0)

#define SHA1_ROUND_PARITY(a, b, c, d, e, wk) \
  do {                                       \
    e += (wk) + (b ^ c ^ d);                 \
    e += rotl(a, 5);                         \
    b = rotl(b, 30);                         \
  } while (0)

#define SHA1_ROUND_MAJ(a, b, c, d, e, wk) \
  do {                                    \
    e += (wk) + (c & d);                  \
    e += b & (c ^ d);                     \
    e += rotl(a, 5);                      \
    b = rotl(b, 30);                      \
  } while (0)

// Rounds t to t + 3, then W[t+16..t+19] + K into the slots they used.
#define SHA1_4ROUNDS(f, t, a, b, c, d, e)                              \
  do {                                                                 \
    SHA1_ROUND_##f(a, b, c, d, e, wk[(t) & 15]);                       \
    SHA1_ROUND_##f(e, a, b, c, d, wk[((t) + 1) & 15]);                 \
    SHA1_ROUND_##f(d, e, a, b, c, wk[((t) + 2) & 15]);                 \
    SHA1_ROUND_##f(c, d, e, a, b, wk[((t) + 3) & 15]);                 \
    if ((t) < 64) {                                                    \
      w[(t) / 4 + 4] = schedule(w, (t) / 4 + 4);                       \
      store_quad(wk + ((t) & 15), w[(t) / 4 + 4] + round_k((t) + 16)); \
    }                                                                  \
  } while (0)

// Rounds t to t + 19, all with the same function.
#define SHA1_20ROUNDS(f, t)                 \
  SHA1_4ROUNDS(f, (t), a, b, c, d, e);      \
  SHA1_4ROUNDS(f, (t) + 4, b, c, d, e, a);  \
  SHA1_4ROUNDS(f, (t) + 8, c, d, e, a, b);  \
  SHA1_4ROUNDS(f, (t) + 12, d, e, a, b, c); \
  SHA1_4ROUNDS(f, (t) + 16, e, a, b, c, d)

}  // namespace

void kestrin_sha1_compress_portable(uint32_t *state, const uint8_t *data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; blocks; --blocks, data += KESTRIN_SHA1_BLOCK_SIZE) {
    quad w[20];                   // W[4i..4i+3] in w[i]
    alignas(16) uint32_t wk[16];  // W[t] + K for the next 16 rounds
    for (int i = 0; i < 4; ++i) {
      w[i] = load_quad_be(data + 16 * i);
      store_quad(wk + 4 * i, w[i] + K0);
    }
    SHA1_20ROUNDS(CH, 0);
    SHA1_20ROUNDS(PARITY, 20);
    SHA1_20ROUNDS(MAJ, 40);
    SHA1_20ROUNDS(PARITY, 60);
    a = state[0] += a;
    b = state[1] += b;
    c = state[2] += c;
    d = state[3] += d;
    e = state[4] += e;
  }
}

namespace {

// The compression function for this processor.
kestrin_sha1_compress_func *sha1_compress() {
#if KESTRIN_X86_64
  if (kestrin_cpu().sha) return kestrin_sha1_compress_x86;
#endif
  return kestrin_sha1_compress_portable;
}

}  // namespace

void kestrin_sha1_init(kestrin_sha1_ctx *ctx) {
  // FIPS 180-4 section 5.3.1.
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
  ctx->count = 0;
  ctx->index = 0;
}

void kestrin_sha1_update(kestrin_sha1_ctx *ctx, size_t length, const uint8_t *src) {
  kestrin_sha1_compress_func *compress = sha1_compress();
  kestrin_block_update<KESTRIN_SHA1_BLOCK_SIZE>(
      ctx->block, &ctx->index, length, src,
      [ctx, compress](const uint8_t *data, size_t blocks) {
        compress(ctx->state, data, blocks);
        ctx->count += blocks;
      });
}

void kestrin_sha1_digest(kestrin_sha1_ctx *ctx, size_t length, uint8_t *dst) {
  // FIPS 180-4 section 5.1.1: a one bit, zeros to 56 mod 64 octets, then
  // the message length in bits, most significant octet first.
  kestrin_sha1_compress_func *compress = sha1_compress();
  uint64_t bits = (ctx->count * KESTRIN_SHA1_BLOCK_SIZE + ctx->index) * 8;
  kestrin_block_pad<KESTRIN_SHA1_BLOCK_SIZE, true>(
      ctx->block, ctx->index, 0, bits,
      [ctx, compress](const uint8_t *data, size_t blocks) { compress(ctx->state, data, blocks); });

  uint8_t full[KESTRIN_SHA1_DIGEST_SIZE];
  for (int k = 0; k < 5; ++k) kestrin_store32_be(full + 4 * k, ctx->state[k]);
  kestrin_digest_prefix(dst, length, full, sizeof full);
  kestrin_sha1_init(ctx);
}

const kestrin_hash kestrin_sha1 =
    kestrin_hash_descriptor<kestrin_sha1_ctx, kestrin_sha1_init, kestrin_sha1_update,
                            kestrin_sha1_digest>("sha1", KESTRIN_SHA1_DIGEST_SIZE,
                                                 KESTRIN_SHA1_BLOCK_SIZE);
