// The bitsliced DES of des-bitslice.cc, for des.cc: many blocks at once,
// each lane of a machine word one block, so that the S-boxes are circuits
// rather than tables.
#ifndef KESTRIN_DES_INTERNAL_H
#define KESTRIN_DES_INTERNAL_H

#include <array>

#include "des.h"

// The standard's tables that both builds use; bit 1 is the most
// significant bit.
inline constexpr uint8_t kestrin_des_initial_permutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The final permutation is the inverse of the initial one.
inline constexpr std::array<uint8_t, 64> kestrin_des_final_permutation = [] {
  std::array<uint8_t, 64> t{};
  for (int i = 0; i < 64; ++i)
    t[kestrin_des_initial_permutation[i] - 1] = static_cast<uint8_t>(i + 1);
  return t;
}();

inline constexpr uint8_t kestrin_des_permutation_p[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6, 22, 11, 4,  25};

// One single-DES pass: the expanded key and the direction.
struct kestrin_des_pass {
  const kestrin_des_ctx *key;
  bool decrypt;
};

// Runs each of the `blocks` blocks at src through the `count` passes in
// turn (DES: one pass; DES-EDE3: three) and writes the results to dst,
// which may equal src.
void kestrin_des_bitslice_ecb(const kestrin_des_pass *passes, int count, size_t blocks,
                              uint8_t *dst, const uint8_t *src);

// CBC decryption of `blocks` blocks whose passes decrypt: chains from the 8
// bytes at iv and leaves there the last ciphertext block; dst may equal src.
void kestrin_des_bitslice_cbc_decrypt(const kestrin_des_pass *passes, int count, uint8_t *iv,
                                      size_t blocks, uint8_t *dst, const uint8_t *src);

#endif
