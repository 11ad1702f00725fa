// Bitsliced DES: a batch of blocks is turned on its side, so that word i
// holds bit i of every block (one block per lane), and the rounds run on
// those words with the S-box circuits of des-sboxes.h.  The permutations
// are then only a choice of words, and every operation is the same for
// every key and block: no branch and no memory index depends on either.
// The portable build works on 64-bit words (64 blocks); on x86-64 the same
// code runs on 256-bit (AVX2) and 512-bit (AVX-512) vectors.
#include <type_traits>
#include <utility>

#include "byte-order.h"
#include "cpu-x86.h"
#include "des-internal.h"
#include "des-sboxes.h"
#include "wipe.h"

namespace {

// E: the 48 bits of R (bit 1 first) that feed the S-boxes, six per box.
constexpr uint8_t expansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,
                                   8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
                                   16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25,
                                   24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

// Where P puts each of the 32 S-box output bits (0-based).
constexpr std::array<uint8_t, 32> p_target = [] {
  std::array<uint8_t, 32> t{};
  for (int i = 0; i < 32; ++i) t[kestrin_des_permutation_p[i] - 1] = static_cast<uint8_t>(i);
  return t;
}();

// Transposes the 64 x 64 bit matrix whose rows are a[0..63], most
// significant bit first: afterwards bit 63 - j of a[i] is what bit 63 - i
// of a[j] was.
KESTRIN_DES_INLINE void transpose64(uint64_t *a) {
  uint64_t m = 0x00000000ffffffffULL;
  for (int j = 32; j; j >>= 1, m ^= m << j)
    for (int k = 0; k < 64; k = (k + j + 1) & ~j) {
      uint64_t t = (a[k] ^ (a[k + j] >> j)) & m;
      a[k] ^= t;
      a[k + j] ^= t << j;
    }
}

template <typename V>
constexpr int lanes = sizeof(V) / 8;

template <typename V>
KESTRIN_DES_INLINE void set_lane(V &v, int w, uint64_t x) {
  if constexpr (std::is_same_v<V, uint64_t>)
    v = x;
  else
    v[w] = x;
}

template <typename V>
KESTRIN_DES_INLINE uint64_t get_lane(const V &v, int w) {
  if constexpr (std::is_same_v<V, uint64_t>)
    return v;
  else
    return v[w];
}

// Every lane of v set to the mask m.
template <typename V>
KESTRIN_DES_INLINE void splat(V &v, uint64_t m) {
  if constexpr (std::is_same_v<V, uint64_t>)
    v = m;
  else
    v = V{} + m;
}

template <int S, typename V>
KESTRIN_DES_INLINE void sbox(const V *x, V *out) {
  if constexpr (S == 0) des_s1(x, out);
  if constexpr (S == 1) des_s2(x, out);
  if constexpr (S == 2) des_s3(x, out);
  if constexpr (S == 3) des_s4(x, out);
  if constexpr (S == 4) des_s5(x, out);
  if constexpr (S == 5) des_s6(x, out);
  if constexpr (S == 6) des_s7(x, out);
  if constexpr (S == 7) des_s8(x, out);
}

// S-box S of f(R, K), its output passed through P and added into l; `k` is
// the box's six subkey bits.  The key bits become masks by arithmetic.
template <int S, typename V>
KESTRIN_DES_INLINE void f_box(V *l, const V *r, unsigned k) {
  V x[6], out[4];
  for (int j = 0; j < 6; ++j) {
    V m;
    splat(m, 0 - uint64_t{(k >> (5 - j)) & 1});
    x[j] = r[expansion[6 * S + j] - 1] ^ m;
  }
  sbox<S>(x, out);
  for (int o = 0; o < 4; ++o) l[p_target[4 * S + o]] ^= out[o];
}

// Sixteen rounds of one DES pass on the halves l and r, which are swapped
// after each round and once more at the end (the output is R16 L16).
template <typename V>
KESTRIN_DES_INLINE void des_pass(V *&l, V *&r, const kestrin_des_pass &pass) {
  for (int round = 0; round < 16; ++round) {
    const uint8_t *k = pass.key->subkeys[pass.decrypt ? 15 - round : round];
    [&]<int... S>(std::integer_sequence<int, S...>) {
      (f_box<S>(l, r, k[S]), ...);
    }(std::make_integer_sequence<int, 8>{});
    std::swap(l, r);
  }
  std::swap(l, r);
}

// Up to 64 * lanes<V> blocks through the passes; out[j] is block j's
// result with its first byte most significant.
template <typename V>
KESTRIN_DES_INLINE void batch(const kestrin_des_pass *passes, int count, size_t blocks,
                              const uint8_t *src, uint64_t *out) {
  V bits[64], halves[64];
  uint64_t t[64];
  for (int w = 0; w < lanes<V>; ++w) {
    for (size_t j = 0; j < 64; ++j) {
      const size_t at = 64 * static_cast<size_t>(w) + j;
      t[j] = at < blocks ? kestrin_load64_be(src + 8 * at) : 0;
    }
    transpose64(t);
    for (int i = 0; i < 64; ++i) set_lane(bits[i], w, t[i]);
  }
  for (int i = 0; i < 64; ++i) halves[i] = bits[kestrin_des_initial_permutation[i] - 1];
  V *l = halves, *r = halves + 32;
  for (int p = 0; p < count; ++p) des_pass(l, r, passes[p]);
  for (int i = 0; i < 64; ++i) {
    const int from = kestrin_des_final_permutation[i] - 1;
    bits[i] = from < 32 ? l[from] : r[from - 32];
  }
  for (int w = 0; w < lanes<V>; ++w) {
    for (int i = 0; i < 64; ++i) t[i] = get_lane(bits[i], w);
    transpose64(t);
    for (size_t j = 0; j < 64; ++j) {
      const size_t at = 64 * static_cast<size_t>(w) + j;
      if (at < blocks) out[at] = t[j];
    }
  }
  kestrin_wipe(bits, sizeof bits);
  kestrin_wipe(halves, sizeof halves);
  kestrin_wipe(t, sizeof t);
}

using batch_fn = void (*)(const kestrin_des_pass *, int, size_t, const uint8_t *, uint64_t *);

void batch_portable(const kestrin_des_pass *passes, int count, size_t blocks, const uint8_t *src,
                    uint64_t *out) {
  batch<uint64_t>(passes, count, blocks, src, out);
}

#if KESTRIN_X86_64
typedef uint64_t v256 __attribute__((vector_size(32)));
typedef uint64_t v512 __attribute__((vector_size(64)));

KESTRIN_TARGET_AVX2 void batch_avx2(const kestrin_des_pass *passes, int count, size_t blocks,
                                    const uint8_t *src, uint64_t *out) {
  batch<v256>(passes, count, blocks, src, out);
}

KESTRIN_TARGET_AVX512VL void batch_avx512(const kestrin_des_pass *passes, int count,
                                          size_t blocks, const uint8_t *src, uint64_t *out) {
  batch<v512>(passes, count, blocks, src, out);
}
#endif

constexpr size_t MAX_BATCH = 512;

// The narrowest build this process uses that takes `blocks` blocks in one
// batch, or the widest; sets *size to the blocks that batch takes.
batch_fn choose(size_t blocks, size_t *size) {
#if KESTRIN_X86_64
  const kestrin_cpu_features &cpu = kestrin_cpu();
  if (blocks > 64 && cpu.avx2 && (blocks <= 256 || !cpu.avx512vl)) {
    *size = blocks < 256 ? blocks : 256;
    return batch_avx2;
  }
  if (blocks > 64 && cpu.avx512vl) {
    *size = blocks < MAX_BATCH ? blocks : MAX_BATCH;
    return batch_avx512;
  }
#endif
  *size = blocks < 64 ? blocks : 64;
  return batch_portable;
}

}  // namespace

void kestrin_des_bitslice_ecb(const kestrin_des_pass *passes, int count, size_t blocks,
                              uint8_t *dst, const uint8_t *src) {
  uint64_t out[MAX_BATCH];
  while (blocks) {
    size_t n;
    choose(blocks, &n)(passes, count, n, src, out);
    for (size_t j = 0; j < n; ++j) kestrin_store64_be(dst + 8 * j, out[j]);
    src += 8 * n;
    dst += 8 * n;
    blocks -= n;
  }
  kestrin_wipe(out, sizeof out);
}

// Each block's plaintext is its decryption added to the ciphertext before
// it.  The blocks of a batch are written last to first, so that in place
// every ciphertext block is still there when the block after it needs it;
// the batch's last ciphertext block is kept for the next batch first.
void kestrin_des_bitslice_cbc_decrypt(const kestrin_des_pass *passes, int count, uint8_t *iv,
                                      size_t blocks, uint8_t *dst, const uint8_t *src) {
  uint64_t out[MAX_BATCH];
  uint64_t chain = kestrin_load64_be(iv);
  while (blocks) {
    size_t n;
    batch_fn fn = choose(blocks, &n);
    const uint64_t next = kestrin_load64_be(src + 8 * (n - 1));
    fn(passes, count, n, src, out);
    for (size_t j = n - 1; j > 0; --j)
      kestrin_store64_be(dst + 8 * j, out[j] ^ kestrin_load64_be(src + 8 * (j - 1)));
    kestrin_store64_be(dst, out[0] ^ chain);
    chain = next;
    src += 8 * n;
    dst += 8 * n;
    blocks -= n;
  }
  kestrin_store64_be(iv, chain);
  kestrin_wipe(out, sizeof out);
}
