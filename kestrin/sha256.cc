// SHA-224 and SHA-256 (FIPS 180-4 section 6.2): the portable compression
// function, the run-time choice of the accelerated one, buffering, padding.
#include "hash-internal.h"
#include "kestrin-meta.h"
#include "sha-x86.h"
#include "sha2.h"

#include <bit>

namespace {

using std::rotr;

// FIPS 180-4 section 4.2.2.
constexpr auto &K = kestrin_sha256_k;

// FIPS 180-4 section 4.1.2.
inline uint32_t big_sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }

// The message schedule (section 6.2.2 step 1) runs on four words at a time
// in vector registers, beside the rounds on the integer units.  GCC and
// clang lower these vector types to SSE2 on x86-64, to NEON on ARM and to
// plain integer code elsewhere.
typedef uint32_t quad __attribute__((vector_size(16)));

inline quad load_quad(const uint32_t *p) {
  quad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store_quad(uint32_t *p, quad v) { std::memcpy(p, &v, sizeof v); }

inline quad quad_sigma0(quad x) {
  return ((x >> 7) | (x << 25)) ^ ((x >> 18) | (x << 14)) ^ (x >> 3);
}
inline quad quad_sigma1(quad x) {
  return ((x >> 17) | (x << 15)) ^ ((x >> 19) | (x << 13)) ^ (x >> 10);
}

// The four words from one after the start of x: x[1..3], y[0].
inline quad next_four(quad x, quad y) { return __builtin_shufflevector(x, y, 1, 2, 3, 4); }

// One step of section 6.2.2 step 3, renaming the variables instead of
// moving them: only d and h change.  `wk` is W[t] + K[t].  The sums run
// from the terms ready first to those that wait for e, and d + T1 is summed
// on its own, so the chain from e to the next e stays short.
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and this step's a ^ b is the
// next step's b ^ c, carried in `bc`.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, wk)                          \
  do {                                                                    \
    uint32_t hw = (wk) + h, ch_e = ch(e, f, g), sigma_e = big_sigma1(e);    \
    uint32_t t1 = hw + ch_e + sigma_e;                                      \
    uint32_t ab = a ^ b;                                                    \
    d = ((d + hw) + ch_e) + sigma_e;                                      \
    h = t1 + big_sigma0(a) + (b ^ (ab & bc));                             \
    bc = ab;                                                              \
  } while (0)

// Rounds t to t + 3.
#define SHA256_4ROUNDS(t, a, b, c, d, e, f, g, h)             \
  SHA256_ROUND(a, b, c, d, e, f, g, h, wk[(t) & 15]);         \
  SHA256_ROUND(h, a, b, c, d, e, f, g, wk[((t) + 1) & 15]);   \
  SHA256_ROUND(g, h, a, b, c, d, e, f, wk[((t) + 2) & 15]);   \
  SHA256_ROUND(f, g, h, a, b, c, d, e, wk[((t) + 3) & 15])

// With x0..x3 holding W[t..t+15], turns x0 into W[t+16..t+19] and stores
// them with their round constants where rounds t to t + 3 took theirs:
// W[j] = sigma1(W[j-2]) + W[j-7] + sigma0(W[j-15]) + W[j-16].  sigma1 of
// the two words before the new ones goes into the low half; that of the
// new low half into the high half (sigma1(0) = 0 keeps the other half).
#define SHA256_SCHEDULE(t, x0, x1, x2, x3)                                      \
  do {                                                                          \
    const quad zero = {0, 0, 0, 0};                                             \
    x0 += next_four(x2, x3) + quad_sigma0(next_four(x0, x1));                   \
    x0 += quad_sigma1(__builtin_shufflevector(x3, zero, 2, 3, 4, 5));           \
    x0 += quad_sigma1(__builtin_shufflevector(zero, x0, 0, 1, 4, 5));           \
    store_quad(wk + ((t) & 15), x0 + load_quad(K + (t) + 16));                  \
  } while (0)

}  // namespace

void kestrin_sha256_compress_portable(uint32_t *state, const uint8_t *data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (; blocks; --blocks, data += KESTRIN_SHA256_BLOCK_SIZE) {
    uint32_t w[16];
    alignas(16) uint32_t wk[16];  // W[t] + K[t] for the next 16 rounds
    for (int i = 0; i < 16; ++i) {
      w[i] = kestrin_load32_be(data + 4 * i);
      wk[i] = w[i] + K[i];
    }
    quad x0 = load_quad(w), x1 = load_quad(w + 4), x2 = load_quad(w + 8), x3 = load_quad(w + 12);
    uint32_t bc = b ^ c;
    for (int t = 0; t < 48; t += 16) {
      SHA256_4ROUNDS(t, a, b, c, d, e, f, g, h);
      SHA256_SCHEDULE(t, x0, x1, x2, x3);
      SHA256_4ROUNDS(t + 4, e, f, g, h, a, b, c, d);
      SHA256_SCHEDULE(t + 4, x1, x2, x3, x0);
      SHA256_4ROUNDS(t + 8, a, b, c, d, e, f, g, h);
      SHA256_SCHEDULE(t + 8, x2, x3, x0, x1);
      SHA256_4ROUNDS(t + 12, e, f, g, h, a, b, c, d);
      SHA256_SCHEDULE(t + 12, x3, x0, x1, x2);
    }
    SHA256_4ROUNDS(48, a, b, c, d, e, f, g, h);
    SHA256_4ROUNDS(52, e, f, g, h, a, b, c, d);
    SHA256_4ROUNDS(56, a, b, c, d, e, f, g, h);
    SHA256_4ROUNDS(60, e, f, g, h, a, b, c, d);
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

namespace {

// The compression function for this processor.
kestrin_sha256_compress_func *sha256_compress() {
#if KESTRIN_X86_64
  if (kestrin_cpu().sha) return kestrin_sha256_compress_x86;
#endif
  return kestrin_sha256_compress_portable;
}

constexpr uint32_t sha224_iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                   0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t sha256_iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void set_iv(kestrin_sha256_ctx *ctx, const uint32_t *iv) {
  std::memcpy(ctx->state, iv, sizeof ctx->state);
  ctx->count = 0;
  ctx->index = 0;
}

// Pads the message and writes the first `length` of the `size` octets of
// the final state.
void finish(kestrin_sha256_ctx *ctx, size_t length, uint8_t *dst, unsigned size) {
  // FIPS 180-4 section 5.1.1.
  kestrin_sha256_compress_func *compress = sha256_compress();
  uint64_t bits = (ctx->count * KESTRIN_SHA256_BLOCK_SIZE + ctx->index) * 8;
  kestrin_block_pad<KESTRIN_SHA256_BLOCK_SIZE, true>(
      ctx->block, ctx->index, 0, bits,
      [ctx, compress](const uint8_t *data, size_t blocks) { compress(ctx->state, data, blocks); });
  uint8_t full[KESTRIN_SHA256_DIGEST_SIZE];
  for (int k = 0; k < 8; ++k) kestrin_store32_be(full + 4 * k, ctx->state[k]);
  kestrin_digest_prefix(dst, length, full, size);
}

}  // namespace

// FIPS 180-4 sections 5.3.2 and 5.3.3.
void kestrin_sha224_init(kestrin_sha256_ctx *ctx) { set_iv(ctx, sha224_iv); }
void kestrin_sha256_init(kestrin_sha256_ctx *ctx) { set_iv(ctx, sha256_iv); }

void kestrin_sha256_update(kestrin_sha256_ctx *ctx, size_t length, const uint8_t *src) {
  kestrin_sha256_compress_func *compress = sha256_compress();
  kestrin_block_update<KESTRIN_SHA256_BLOCK_SIZE>(
      ctx->block, &ctx->index, length, src,
      [ctx, compress](const uint8_t *data, size_t blocks) {
        compress(ctx->state, data, blocks);
        ctx->count += blocks;
      });
}

void kestrin_sha224_digest(kestrin_sha256_ctx *ctx, size_t length, uint8_t *dst) {
  finish(ctx, length, dst, KESTRIN_SHA224_DIGEST_SIZE);
  kestrin_sha224_init(ctx);
}

void kestrin_sha256_digest(kestrin_sha256_ctx *ctx, size_t length, uint8_t *dst) {
  finish(ctx, length, dst, KESTRIN_SHA256_DIGEST_SIZE);
  kestrin_sha256_init(ctx);
}

const kestrin_hash kestrin_sha224 =
    kestrin_hash_descriptor<kestrin_sha256_ctx, kestrin_sha224_init, kestrin_sha256_update,
                            kestrin_sha224_digest>("sha224", KESTRIN_SHA224_DIGEST_SIZE,
                                                   KESTRIN_SHA256_BLOCK_SIZE);
const kestrin_hash kestrin_sha256 =
    kestrin_hash_descriptor<kestrin_sha256_ctx, kestrin_sha256_init, kestrin_sha256_update,
                            kestrin_sha256_digest>("sha256", KESTRIN_SHA256_DIGEST_SIZE,
                                                   KESTRIN_SHA256_BLOCK_SIZE);
