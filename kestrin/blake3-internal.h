// What the BLAKE3 units share: the constants of the compression function
// and the functions that compress several chunks or parent nodes at once.
#ifndef KESTRIN_BLAKE3_INTERNAL_H
#define KESTRIN_BLAKE3_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "cpu-x86.h"

// Domain flags of the compression function (hash mode only).
constexpr unsigned KESTRIN_B3_CHUNK_START = 1, KESTRIN_B3_CHUNK_END = 2, KESTRIN_B3_PARENT = 4,
                   KESTRIN_B3_ROOT = 8;

// The initial chaining value (that of SHA-256) is also the key of every
// node in the hash mode.
constexpr uint32_t kestrin_b3_iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The message words of each of the 7 rounds: round r + 1 uses the words of
// round r in the order of the fixed permutation.
constexpr std::array<std::array<uint8_t, 16>, 7> kestrin_b3_schedule = [] {
  constexpr uint8_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<uint8_t, 16>, 7> s{};
  for (uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) s[r][i] = s[r - 1][permutation[i]];
  return s;
}();

// One round on the state v and the message m, words or vectors of them,
// given ADD(x, y), XOR(x, y) and ROR16/12/8/7(x), defined where it is used:
// the mixing function on the columns, then on the diagonals.  The message
// word is added first, off the critical path.
#define KESTRIN_B3_G(a, b, c, d, x, y) \
  do {                                 \
    a = ADD(ADD(a, x), b);             \
    d = ROR16(XOR(d, a));              \
    c = ADD(c, d);                     \
    b = ROR12(XOR(b, c));              \
    a = ADD(ADD(a, y), b);             \
    d = ROR8(XOR(d, a));               \
    c = ADD(c, d);                     \
    b = ROR7(XOR(b, c));               \
  } while (0)

#define KESTRIN_B3_ROUND(r)                                     \
  do {                                                          \
    constexpr const auto &s = kestrin_b3_schedule[r];           \
    KESTRIN_B3_G(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);    \
    KESTRIN_B3_G(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);    \
    KESTRIN_B3_G(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);   \
    KESTRIN_B3_G(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);   \
    KESTRIN_B3_G(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);   \
    KESTRIN_B3_G(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]); \
    KESTRIN_B3_G(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);  \
    KESTRIN_B3_G(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);  \
  } while (0)

// Compresses `count` inputs of `blocks` blocks each (input i at
// in + i * stride), each from the key as chaining value: block b of input i
// with the counter `counter` (+ i when `increment`), the flags `flags`, and
// `flags_start` on its first and `flags_end` on its last block.  Writes the
// `count` chaining values (32 octets each) to `out`, which may overlap the
// input only where out <= in.  Chunks: 16 blocks, stride 1024, increment;
// parent nodes: one block, stride 64, counter 0.
void kestrin_b3_many(const uint8_t *in, size_t stride, size_t count, unsigned blocks,
                     uint64_t counter, bool increment, unsigned flags, unsigned flags_start,
                     unsigned flags_end, uint8_t *out);

#if KESTRIN_X86_64
// The same for exactly 4, 8 or 16 inputs, where kestrin_cpu() says so.
using kestrin_b3_lanes_func = void(const uint8_t *in, size_t stride, unsigned blocks,
                                   uint64_t counter, bool increment, unsigned flags,
                                   unsigned flags_start, unsigned flags_end, uint8_t *out);
kestrin_b3_lanes_func kestrin_b3_lanes4_sse41, kestrin_b3_lanes8_avx2, kestrin_b3_lanes16_avx512;
#endif

#endif
