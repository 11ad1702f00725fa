// MD5 (RFC 1321), with the 64 steps unrolled.
#include "md5.h"

#include "hash-internal.h"
#include "kestrin-meta.h"

#include <bit>

namespace {

// The four auxiliary functions of RFC 1321 section 3.4, in forms that keep
// the path from the newest word x short: F selects y or z by x in two
// operations; G's two terms have no bit in common, so it is their sum, and
// y & ~z is ready before x is.
inline uint32_t f_fn(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Takes the bits of x where z is one and those of y where z is zero.
inline uint32_t g_fn(uint32_t x, uint32_t y, uint32_t z) { return (x & z) + (y & ~z); }
inline uint32_t h_fn(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// The complement of z is taken over all 32 bits, so a zero z makes the OR all ones and the result
// ~y.
inline uint32_t i_fn(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s), with the terms that do
// not wait for b added first.
#define MD5_STEP(f, a, b, c, d, x, t, s)   \
  do {                                    \
    a += (x) + (t);                       \
    a += f(b, c, d);                      \
    a = std::rotl(a, s) + b;              \
  } while (0)

}  // namespace

// Runs the 64 steps on each block in turn, the result of one block being the starting state of the
// next. With blocks 0 the state is written back unchanged.
void kestrin_md5_compress(uint32_t *state, const uint8_t *data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks; --blocks, data += KESTRIN_MD5_BLOCK_SIZE) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = kestrin_load32_le(data + 4 * i);
    // The values from before the block are kept because the steps overwrite a to d, and they are
    // added back after round 4.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // Round 1.
    MD5_STEP(f_fn, a, b, c, d, x[0], 0xd76aa478, 7);
    // Instead of moving values between variables, the argument order turns by one place per step:
    // the word just computed stands as b in the next step. After four steps the names are back in
    // their first order, so the sequence of each line matters.
    MD5_STEP(f_fn, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(f_fn, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(f_fn, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(f_fn, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(f_fn, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(f_fn, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(f_fn, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(f_fn, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(f_fn, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(f_fn, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(f_fn, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(f_fn, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(f_fn, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(f_fn, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(f_fn, b, c, d, a, x[15], 0x49b40821, 22);

    // Round 2.
    MD5_STEP(g_fn, a, b, c, d, x[1], 0xf61e2562, 5);
    // The message index grows by 5 modulo 16 in this round: 1, 6, 11, then 16, which wraps to 0.
    // Each word is thus used once.
    MD5_STEP(g_fn, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(g_fn, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(g_fn, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(g_fn, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(g_fn, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(g_fn, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(g_fn, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(g_fn, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(g_fn, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(g_fn, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(g_fn, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(g_fn, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(g_fn, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(g_fn, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(g_fn, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round 3.
    MD5_STEP(h_fn, a, b, c, d, x[5], 0xfffa3942, 4);
    // Here the index grows by 3 modulo 16: 5, 8, 11, 14, then 17, which wraps to 1.
    MD5_STEP(h_fn, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(h_fn, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(h_fn, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(h_fn, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(h_fn, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(h_fn, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(h_fn, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(h_fn, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(h_fn, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(h_fn, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(h_fn, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(h_fn, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(h_fn, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(h_fn, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(h_fn, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round 4.
    MD5_STEP(i_fn, a, b, c, d, x[0], 0xf4292244, 6);
    // Here the index grows by 7 modulo 16: 0, 7, 14, then 21, which wraps to 5.
    MD5_STEP(i_fn, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(i_fn, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(i_fn, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(i_fn, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(i_fn, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(i_fn, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(i_fn, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(i_fn, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(i_fn, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(i_fn, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(i_fn, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(i_fn, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(i_fn, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(i_fn, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(i_fn, b, c, d, a, x[9], 0xeb86d391, 21);

    // These sums wrap modulo 2^32, as MD5 requires. Without them the steps could be run backwards
    // from the result.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  // The state lives in locals during the loop and is stored once, after the last block.
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void kestrin_md5_init(kestrin_md5_ctx *ctx) {
  // RFC 1321 section 3.3.
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  // count holds whole blocks already compressed and index the bytes waiting in ctx->block; the
  // digest needs both to work out the message length.
  ctx->count = 0;
  ctx->index = 0;
}

void kestrin_md5_update(kestrin_md5_ctx *ctx, size_t length, const uint8_t *src) {
  // The helper gets index by address because the number of waiting bytes changes with each call.
  // Whole blocks reach the lambda, which compresses them and counts them together so that state
  // and count stay in step.
  kestrin_block_update<KESTRIN_MD5_BLOCK_SIZE>(
      ctx->block, &ctx->index, length, src, [ctx](const uint8_t *data, size_t blocks) {
        kestrin_md5_compress(ctx->state, data, blocks);
        ctx->count += blocks;
      });
}

void kestrin_md5_digest(kestrin_md5_ctx *ctx, size_t length, uint8_t *dst) {
  // RFC 1321 sections 3.1 and 3.2: a one bit, zeros to 56 mod 64 octets,
  // then the message length in bits, least significant octet first.
  uint64_t bits = (ctx->count * KESTRIN_MD5_BLOCK_SIZE + ctx->index) * 8;
  // For a 100-byte message count is 1 and index 36, so bits is (64 + 36) * 8 = 800. It is worked
  // out before padding, and this lambda leaves count alone, because padding is no part of the
  // message length.
  kestrin_block_pad<KESTRIN_MD5_BLOCK_SIZE, false>(
      ctx->block, ctx->index, 0, bits,
      [ctx](const uint8_t *data, size_t blocks) { kestrin_md5_compress(ctx->state, data, blocks); });

  // The whole digest is laid out first because length may end inside a word: 6 octets take all of
  // state[0] and two bytes of state[1].
  uint8_t full[KESTRIN_MD5_DIGEST_SIZE];
  for (int k = 0; k < 4; ++k) kestrin_store32_le(full + 4 * k, ctx->state[k]);
  kestrin_digest_prefix(dst, length, full, sizeof full);
  // Callers rely on this reset: kestrin_bytes_to_key_md5 feeds its next round straight after a
  // digest, with no init of its own.
  kestrin_md5_init(ctx);
}

// The descriptor's function pointers take a void pointer while the functions above take a
// kestrin_md5_ctx, so the context type and the functions are passed as template arguments.
const kestrin_hash kestrin_md5 =
    kestrin_hash_descriptor<kestrin_md5_ctx, kestrin_md5_init, kestrin_md5_update,
                            kestrin_md5_digest>("md5", KESTRIN_MD5_DIGEST_SIZE,
                                                KESTRIN_MD5_BLOCK_SIZE);
