// BLAKE2b and BLAKE2s (RFC 7693): one generic compression function with its
// rounds unrolled, instantiated for 64- and 32-bit words, and the buffering
// that holds back the last block until it is known to be the final one.
#include "blake2.h"

#include "hash-internal.h"
#include "kestrin-meta.h"

#include <bit>

namespace {

// RFC 7693 section 2.7: message word schedule sigma.
constexpr uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// The parameters of the two variants (RFC 7693 sections 2.1 to 2.6).
template <typename Word>
struct variant;

template <>
struct variant<uint64_t> {
  using ctx = kestrin_blake2b_ctx;
  static constexpr unsigned block = KESTRIN_BLAKE2B_BLOCK_SIZE;
  static constexpr unsigned digest = KESTRIN_BLAKE2B_DIGEST_SIZE;
  static constexpr int rounds = 12;
  static constexpr int r1 = 32, r2 = 24, r3 = 16, r4 = 63;
  static constexpr uint64_t iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  static uint64_t load(const uint8_t *p) { return kestrin_load64_le(p); }
  static void store(uint8_t *p, uint64_t v) { kestrin_store64_le(p, v); }
};

template <>
struct variant<uint32_t> {
  using ctx = kestrin_blake2s_ctx;
  static constexpr unsigned block = KESTRIN_BLAKE2S_BLOCK_SIZE;
  static constexpr unsigned digest = KESTRIN_BLAKE2S_DIGEST_SIZE;
  static constexpr int rounds = 10;
  static constexpr int r1 = 16, r2 = 12, r3 = 8, r4 = 7;
  static constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static uint32_t load(const uint8_t *p) { return kestrin_load32_le(p); }
  static void store(uint8_t *p, uint32_t v) { kestrin_store32_le(p, v); }
};

// The mixing function G, RFC 7693 section 3.1.
#define BLAKE2_G(a, b, c, d, x, y)      \
  do {                                  \
    a = a + b + (x);                    \
    d = std::rotr(d ^ a, V::r1);        \
    c = c + d;                          \
    b = std::rotr(b ^ c, V::r2);        \
    a = a + b + (y);                    \
    d = std::rotr(d ^ a, V::r3);        \
    c = c + d;                          \
    b = std::rotr(b ^ c, V::r4);        \
  } while (0)

// One round of section 3.2 step 5: columns, then diagonals.
#define BLAKE2_ROUND(r)                                                   \
  do {                                                                    \
    constexpr const uint8_t *s = sigma[(r) % 10];                         \
    BLAKE2_G(v0, v4, v8, v12, m[s[0]], m[s[1]]);                          \
    BLAKE2_G(v1, v5, v9, v13, m[s[2]], m[s[3]]);                          \
    BLAKE2_G(v2, v6, v10, v14, m[s[4]], m[s[5]]);                         \
    BLAKE2_G(v3, v7, v11, v15, m[s[6]], m[s[7]]);                         \
    BLAKE2_G(v0, v5, v10, v15, m[s[8]], m[s[9]]);                         \
    BLAKE2_G(v1, v6, v11, v12, m[s[10]], m[s[11]]);                       \
    BLAKE2_G(v2, v7, v8, v13, m[s[12]], m[s[13]]);                        \
    BLAKE2_G(v3, v4, v9, v14, m[s[14]], m[s[15]]);                        \
  } while (0)

// The compression function F (section 3.2) over `blocks` consecutive
// blocks: before each, the offset counter t grows by `increment` octets
// (the block size, or the length of the final block); `last` marks the
// final block.
template <typename Word>
void compress(typename variant<Word>::ctx *ctx, const uint8_t *data, size_t blocks,
              unsigned increment, bool last) {
  using V = variant<Word>;
  Word h0 = ctx->h[0], h1 = ctx->h[1], h2 = ctx->h[2], h3 = ctx->h[3];
  Word h4 = ctx->h[4], h5 = ctx->h[5], h6 = ctx->h[6], h7 = ctx->h[7];
  Word t0 = ctx->t[0], t1 = ctx->t[1];
  const Word f0 = last ? ~Word{0} : 0;
  for (; blocks; --blocks, data += V::block) {
    t0 += increment;
    t1 += t0 < increment;  // carry into the high word
    Word m[16];
    for (int i = 0; i < 16; ++i) m[i] = V::load(data + sizeof(Word) * i);
    Word v0 = h0, v1 = h1, v2 = h2, v3 = h3, v4 = h4, v5 = h5, v6 = h6, v7 = h7;
    Word v8 = V::iv[0], v9 = V::iv[1], v10 = V::iv[2], v11 = V::iv[3];
    Word v12 = V::iv[4] ^ t0, v13 = V::iv[5] ^ t1, v14 = V::iv[6] ^ f0, v15 = V::iv[7];
    BLAKE2_ROUND(0);
    BLAKE2_ROUND(1);
    BLAKE2_ROUND(2);
    BLAKE2_ROUND(3);
    BLAKE2_ROUND(4);
    BLAKE2_ROUND(5);
    BLAKE2_ROUND(6);
    BLAKE2_ROUND(7);
    BLAKE2_ROUND(8);
    BLAKE2_ROUND(9);
    if constexpr (V::rounds == 12) {
      BLAKE2_ROUND(10);
      BLAKE2_ROUND(11);
    }
    h0 ^= v0 ^ v8;
    h1 ^= v1 ^ v9;
    h2 ^= v2 ^ v10;
    h3 ^= v3 ^ v11;
    h4 ^= v4 ^ v12;
    h5 ^= v5 ^ v13;
    h6 ^= v6 ^ v14;
    h7 ^= v7 ^ v15;
  }
  ctx->h[0] = h0, ctx->h[1] = h1, ctx->h[2] = h2, ctx->h[3] = h3;
  ctx->h[4] = h4, ctx->h[5] = h5, ctx->h[6] = h6, ctx->h[7] = h7;
  ctx->t[0] = t0, ctx->t[1] = t1;
}

#undef BLAKE2_ROUND
#undef BLAKE2_G

template <typename Word>
void init(typename variant<Word>::ctx *ctx) {
  using V = variant<Word>;
  for (int i = 0; i < 8; ++i) ctx->h[i] = V::iv[i];
  // Parameter block, section 2.5: digest length nn, key length 0, fanout
  // and depth 1.
  ctx->h[0] ^= 0x01010000 ^ V::digest;
  ctx->t[0] = ctx->t[1] = 0;
  ctx->index = 0;
}

// Like kestrin_block_update, except that the last block of the input so
// far stays buffered, even when full, since only the final block is
// compressed with the last-block flag.
template <typename Word>
void update(typename variant<Word>::ctx *ctx, size_t length, const uint8_t *src) {
  using V = variant<Word>;
  if (length == 0) return;
  if (ctx->index) {
    size_t left = V::block - ctx->index;
    if (length <= left) {
      std::memcpy(ctx->block + ctx->index, src, length);
      ctx->index += static_cast<unsigned>(length);
      return;
    }
    std::memcpy(ctx->block + ctx->index, src, left);
    compress<Word>(ctx, ctx->block, 1, V::block, false);
    src += left;
    length -= left;
  }
  // length > 0 here: keep 1 to V::block bytes for the buffer.
  size_t blocks = (length - 1) / V::block;
  if (blocks) {
    compress<Word>(ctx, src, blocks, V::block, false);
    src += blocks * V::block;
    length -= blocks * V::block;
  }
  std::memcpy(ctx->block, src, length);
  ctx->index = static_cast<unsigned>(length);
}

template <typename Word>
void digest(typename variant<Word>::ctx *ctx, size_t length, uint8_t *dst) {
  using V = variant<Word>;
  // Section 3.3: the final block, padded with zeros, is compressed with the
  // counter advanced by its true length (0 for the empty message).
  std::memset(ctx->block + ctx->index, 0, V::block - ctx->index);
  compress<Word>(ctx, ctx->block, 1, ctx->index, true);
  uint8_t full[V::digest];
  for (unsigned k = 0; k < V::digest / sizeof(Word); ++k)
    V::store(full + sizeof(Word) * k, ctx->h[k]);
  kestrin_digest_prefix(dst, length, full, V::digest);
  init<Word>(ctx);
}

}  // namespace

void kestrin_blake2b_init(kestrin_blake2b_ctx *ctx) { init<uint64_t>(ctx); }
void kestrin_blake2b_update(kestrin_blake2b_ctx *ctx, size_t length, const uint8_t *src) {
  update<uint64_t>(ctx, length, src);
}
void kestrin_blake2b_digest(kestrin_blake2b_ctx *ctx, size_t length, uint8_t *dst) {
  digest<uint64_t>(ctx, length, dst);
}
void kestrin_blake2s_init(kestrin_blake2s_ctx *ctx) { init<uint32_t>(ctx); }
void kestrin_blake2s_update(kestrin_blake2s_ctx *ctx, size_t length, const uint8_t *src) {
  update<uint32_t>(ctx, length, src);
}
void kestrin_blake2s_digest(kestrin_blake2s_ctx *ctx, size_t length, uint8_t *dst) {
  digest<uint32_t>(ctx, length, dst);
}

const kestrin_hash kestrin_blake2b512 =
    kestrin_hash_descriptor<kestrin_blake2b_ctx, kestrin_blake2b_init, kestrin_blake2b_update,
                            kestrin_blake2b_digest>("blake2b512", KESTRIN_BLAKE2B_DIGEST_SIZE,
                                                    KESTRIN_BLAKE2B_BLOCK_SIZE);
const kestrin_hash kestrin_blake2s256 =
    kestrin_hash_descriptor<kestrin_blake2s_ctx, kestrin_blake2s_init, kestrin_blake2s_update,
                            kestrin_blake2s_digest>("blake2s256", KESTRIN_BLAKE2S_DIGEST_SIZE,
                                                    KESTRIN_BLAKE2S_BLOCK_SIZE);
