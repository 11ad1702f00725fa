// SHA-1 (FIPS 180-4 section 6.1): the portable compression function, the
// run-time choice of the accelerated one, buffering and padding.
#include "sha1.h"

#include "hash-internal.h"
#include "kestrin-meta.h"
#include "sha-x86.h"

#include <bit>

namespace {

using std::rotl;

// FIPS 180-4 section 4.1.1: Ch, Parity and Maj, written with fewer operations.
inline uint32_t ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

constexpr uint32_t K0 = 0x5a827999, K1 = 0x6ed9eba1, K2 = 0x8f1bbcdc, K3 = 0xca62c1d6;

// W[t] for t >= 16, kept in a ring of 16 words (section 6.1.2 step 1).
#define SHA1_EXPAND(w, t)                                                              \
  (w[(t) & 15] = rotl(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ \
                          w[(t) & 15],                                              \
                      1))

// One step of section 6.1.2 step 3 with the variables renamed instead of moved.
#define SHA1_ROUND(f, k, a, b, c, d, e, x) \
  do {                                     \
    e += rotl(a, 5) + f(b, c, d) + (k) + (x); \
    b = rotl(b, 30);                       \
  } while (0)

#define SHA1_R5(f, k, t, W)                                  \
  SHA1_ROUND(f, k, a, b, c, d, e, W(t));                     \
  SHA1_ROUND(f, k, e, a, b, c, d, W((t) + 1));               \
  SHA1_ROUND(f, k, d, e, a, b, c, W((t) + 2));               \
  SHA1_ROUND(f, k, c, d, e, a, b, W((t) + 3));               \
  SHA1_ROUND(f, k, b, c, d, e, a, W((t) + 4))

}  // namespace

void kestrin_sha1_compress_portable(uint32_t *state, const uint8_t *data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; blocks; --blocks, data += KESTRIN_SHA1_BLOCK_SIZE) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = kestrin_load32_be(data + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
#define W_IN(t) w[t]
#define W_EX(t) SHA1_EXPAND(w, t)
    SHA1_R5(ch, K0, 0, W_IN);
    SHA1_R5(ch, K0, 5, W_IN);
    SHA1_R5(ch, K0, 10, W_IN);
    SHA1_ROUND(ch, K0, a, b, c, d, e, w[15]);
    SHA1_ROUND(ch, K0, e, a, b, c, d, W_EX(16));
    SHA1_ROUND(ch, K0, d, e, a, b, c, W_EX(17));
    SHA1_ROUND(ch, K0, c, d, e, a, b, W_EX(18));
    SHA1_ROUND(ch, K0, b, c, d, e, a, W_EX(19));
    SHA1_R5(parity, K1, 20, W_EX);
    SHA1_R5(parity, K1, 25, W_EX);
    SHA1_R5(parity, K1, 30, W_EX);
    SHA1_R5(parity, K1, 35, W_EX);
    SHA1_R5(maj, K2, 40, W_EX);
    SHA1_R5(maj, K2, 45, W_EX);
    SHA1_R5(maj, K2, 50, W_EX);
    SHA1_R5(maj, K2, 55, W_EX);
    SHA1_R5(parity, K3, 60, W_EX);
    SHA1_R5(parity, K3, 65, W_EX);
    SHA1_R5(parity, K3, 70, W_EX);
    SHA1_R5(parity, K3, 75, W_EX);
#undef W_IN
#undef W_EX
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

namespace {

// The compression function for this processor, chosen on first use.
kestrin_sha1_compress_func *sha1_compress() {
#if KESTRIN_SHA_X86
  static kestrin_sha1_compress_func *const f =
      kestrin_sha_x86_enabled() ? kestrin_sha1_compress_x86 : kestrin_sha1_compress_portable;
  return f;
#else
  return kestrin_sha1_compress_portable;
#endif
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

namespace {
void sha1_init(void *ctx) { kestrin_sha1_init(static_cast<kestrin_sha1_ctx *>(ctx)); }
void sha1_update(void *ctx, size_t length, const uint8_t *src) {
  kestrin_sha1_update(static_cast<kestrin_sha1_ctx *>(ctx), length, src);
}
void sha1_digest(void *ctx, size_t length, uint8_t *dst) {
  kestrin_sha1_digest(static_cast<kestrin_sha1_ctx *>(ctx), length, dst);
}
}  // namespace

const kestrin_hash kestrin_sha1 = {"sha1",     sizeof(kestrin_sha1_ctx), KESTRIN_SHA1_DIGEST_SIZE,
                                   KESTRIN_SHA1_BLOCK_SIZE, sha1_init, sha1_update,
                                   sha1_digest};
