// DES (FIPS 46-3) with the tables of the standard; bit 1 of each table is
// the most significant bit.  The key schedule, and the block function of
// CBC encryption, where each block needs the one before: the permutations
// move bits by fixed positions only, and each S-box is read whole through a
// mask, so neither the time nor the memory addresses depend on the key or
// the data.  ECB and CBC decryption hand whole runs of blocks to the
// bitsliced code of des-bitslice.cc.
#include "des.h"
#include "des-internal.h"

#include <array>
#include <bit>

#include "hash-internal.h"
#include "wipe.h"

namespace {

constexpr const uint8_t *initial_permutation = kestrin_des_initial_permutation;

constexpr const uint8_t *final_permutation = kestrin_des_final_permutation.data();
constexpr const uint8_t *permutation_p = kestrin_des_permutation_p;

constexpr uint8_t permuted_choice_1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t permuted_choice_2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t key_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1 to S8, each as four rows of sixteen columns.
constexpr uint8_t s_boxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit `position` (1 = most significant) of an n-bit value.
constexpr uint64_t bit(uint64_t v, unsigned n, unsigned position) { return (v >> (n - position)) & 1; }

// Picks bits of the `in_bits`-bit value v by the table (output bit 1 first).
template <size_t out_bits>
constexpr uint64_t permute(uint64_t v, unsigned in_bits, const uint8_t *table) {
  uint64_t r = 0;
  for (size_t i = 0; i < out_bits; ++i) r = r << 1 | bit(v, in_bits, table[i]);
  return r;
}

// sp[s][x]: the output of S-box s+1 for the six input bits x (bit 1 most
// significant), in its place among the 32 bits and passed through P.
constexpr std::array<std::array<uint32_t, 64>, 8> sp = [] {
  std::array<std::array<uint32_t, 64>, 8> t{};
  for (unsigned s = 0; s < 8; ++s)
    for (unsigned x = 0; x < 64; ++x) {
      unsigned row = (x >> 4 & 2) | (x & 1), column = x >> 1 & 15;
      uint64_t out = uint64_t{s_boxes[s][16 * row + column]} << (28 - 4 * s);
      t[s][x] = static_cast<uint32_t>(permute<32>(out, 32, permutation_p));
    }
  return t;
}();

// The entry of `table` at `index`, after reading every entry.
inline uint32_t scan(const std::array<uint32_t, 64> &table, uint32_t index) {
  uint32_t r = 0;
  for (uint32_t x = 0; x < 64; ++x) {
    uint32_t mask = 0u - (((x ^ index) - 1) >> 31);
    r |= table[x] & mask;
  }
  return r;
}

// The cipher function f(R, K): expansion E as eight overlapping six-bit
// windows of R, the subkey, the S-boxes and P.
inline uint32_t f(uint32_t r, const uint8_t *k) {
  uint32_t out = 0;
  for (int s = 0; s < 8; ++s) {
    uint32_t window = std::rotl(r, 4 * s - 1) >> 26;
    out |= scan(sp[s], window ^ k[s]);
  }
  return out;
}

// One DES block; `decrypt` runs the subkeys backwards.
void des_block(const kestrin_des_ctx *ctx, uint8_t *block, bool decrypt) {
  uint64_t v = permute<64>(kestrin_load64_be(block), 64, initial_permutation);
  uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
  for (int round = 0; round < 16; ++round) {
    uint32_t t = l ^ f(r, ctx->subkeys[decrypt ? 15 - round : round]);
    l = r;
    r = t;
  }
  uint64_t pre_output = uint64_t{r} << 32 | l;
  kestrin_store64_be(block, permute<64>(pre_output, 64, final_permutation));
}

void des_encrypt_block(const kestrin_des_ctx *ctx, uint8_t *block) {
  des_block(ctx, block, false);
}

void des3_encrypt_block(const kestrin_des3_ctx *ctx, uint8_t *block) {
  des_block(&ctx->des[0], block, false);
  des_block(&ctx->des[1], block, true);
  des_block(&ctx->des[2], block, false);
}

template <typename Ctx, void encrypt_block(const Ctx *, uint8_t *)>
int cbc_encrypt(const Ctx *ctx, uint8_t *iv, size_t length, uint8_t *dst, const uint8_t *src) {
  if (length % KESTRIN_DES_BLOCK_SIZE) return 0;
  for (size_t at = 0; at < length; at += 8) {
    for (int i = 0; i < 8; ++i) iv[i] ^= src[at + i];
    encrypt_block(ctx, iv);
    for (int i = 0; i < 8; ++i) dst[at + i] = iv[i];
  }
  return 1;
}

// The passes of single DES and of DES-EDE3 in each direction, for the
// bitsliced build.
struct passes {
  kestrin_des_pass pass[3];
  int count;
};

passes des_passes(const kestrin_des_ctx *ctx, bool decrypt) { return {{{ctx, decrypt}}, 1}; }

passes des3_passes(const kestrin_des3_ctx *ctx, bool decrypt) {
  if (!decrypt) return {{{&ctx->des[0], false}, {&ctx->des[1], true}, {&ctx->des[2], false}}, 3};
  return {{{&ctx->des[2], true}, {&ctx->des[1], false}, {&ctx->des[0], true}}, 3};
}

int ecb(const passes &p, size_t length, uint8_t *dst, const uint8_t *src) {
  if (length % KESTRIN_DES_BLOCK_SIZE) return 0;
  kestrin_des_bitslice_ecb(p.pass, p.count, length / 8, dst, src);
  return 1;
}

int cbc_decrypt(const passes &p, uint8_t *iv, size_t length, uint8_t *dst, const uint8_t *src) {
  if (length % KESTRIN_DES_BLOCK_SIZE) return 0;
  kestrin_des_bitslice_cbc_decrypt(p.pass, p.count, iv, length / 8, dst, src);
  return 1;
}

}  // namespace

void kestrin_des_set_key(kestrin_des_ctx *ctx, const uint8_t *key) {
  uint64_t k = kestrin_load64_be(key);
  uint64_t cd = permute<56>(k, 64, permuted_choice_1);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0xfffffff);
  for (int round = 0; round < 16; ++round) {
    for (int i = 0; i < key_shifts[round]; ++i) {
      c = ((c << 1) | (c >> 27)) & 0xfffffff;
      d = ((d << 1) | (d >> 27)) & 0xfffffff;
    }
    uint64_t subkey = permute<48>(uint64_t{c} << 28 | d, 56, permuted_choice_2);
    for (int s = 0; s < 8; ++s) ctx->subkeys[round][s] = (subkey >> (42 - 6 * s)) & 63;
    kestrin_wipe(&subkey, sizeof subkey);
  }
  kestrin_wipe(&k, sizeof k);
  kestrin_wipe(&cd, sizeof cd);
  kestrin_wipe(&c, sizeof c);
  kestrin_wipe(&d, sizeof d);
}

int kestrin_des_encrypt(const kestrin_des_ctx *ctx, size_t length, uint8_t *dst,
                        const uint8_t *src) {
  return ecb(des_passes(ctx, false), length, dst, src);
}

int kestrin_des_decrypt(const kestrin_des_ctx *ctx, size_t length, uint8_t *dst,
                        const uint8_t *src) {
  return ecb(des_passes(ctx, true), length, dst, src);
}

int kestrin_des_cbc_encrypt(const kestrin_des_ctx *ctx, uint8_t *iv, size_t length, uint8_t *dst,
                            const uint8_t *src) {
  return cbc_encrypt<kestrin_des_ctx, des_encrypt_block>(ctx, iv, length, dst, src);
}

int kestrin_des_cbc_decrypt(const kestrin_des_ctx *ctx, uint8_t *iv, size_t length, uint8_t *dst,
                            const uint8_t *src) {
  return cbc_decrypt(des_passes(ctx, true), iv, length, dst, src);
}

void kestrin_des_clear(kestrin_des_ctx *ctx) { kestrin_wipe(ctx, sizeof *ctx); }

void kestrin_des3_set_key(kestrin_des3_ctx *ctx, const uint8_t *key) {
  for (int i = 0; i < 3; ++i) kestrin_des_set_key(&ctx->des[i], key + 8 * i);
}

int kestrin_des3_encrypt(const kestrin_des3_ctx *ctx, size_t length, uint8_t *dst,
                         const uint8_t *src) {
  return ecb(des3_passes(ctx, false), length, dst, src);
}

int kestrin_des3_decrypt(const kestrin_des3_ctx *ctx, size_t length, uint8_t *dst,
                         const uint8_t *src) {
  return ecb(des3_passes(ctx, true), length, dst, src);
}

int kestrin_des3_cbc_encrypt(const kestrin_des3_ctx *ctx, uint8_t *iv, size_t length,
                             uint8_t *dst, const uint8_t *src) {
  return cbc_encrypt<kestrin_des3_ctx, des3_encrypt_block>(ctx, iv, length, dst, src);
}

int kestrin_des3_cbc_decrypt(const kestrin_des3_ctx *ctx, uint8_t *iv, size_t length,
                             uint8_t *dst, const uint8_t *src) {
  return cbc_decrypt(des3_passes(ctx, true), iv, length, dst, src);
}

void kestrin_des3_clear(kestrin_des3_ctx *ctx) { kestrin_wipe(ctx, sizeof *ctx); }
