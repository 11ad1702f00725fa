// AES (FIPS 197): the key expansion, the portable bitsliced build, CBC and
// CTR (NIST SP 800-38A) over it, and the choice between it and AES-NI.
//
// Bit planes: four blocks are held as eight 64-bit words s[0..7], s[b]
// holding bit b of every byte.  Byte (row r, column c) of block k, which is
// byte r + 4c of the block, sits at bit 16r + 4c + k of each plane: a row
// of the state is a 16-bit field of the word, and within it a column is a
// 4-bit field with one bit per block.  ShiftRows then rotates each 16-bit
// field, and MixColumns combines a word with itself rotated by 16, 32 and
// 48 bits.  SubBytes works plane-wise on whole words, so every operation
// acts on all 64 bytes at once and none depends on their values.
#include "aes.h"

#include <cstring>

#include "aes-internal.h"
#include "byte-order.h"
#include "cpu-x86.h"
#include "wipe.h"

namespace {

typedef uint64_t planes[8];

constexpr unsigned GROUP = 4 * KESTRIN_AES_BLOCK_SIZE;  // bytes held in one set of planes

// Bit position of byte j of block k in the planes.
constexpr unsigned position(unsigned k, unsigned j) { return 16 * (j % 4) + 4 * (j / 4) + k; }

// Transposes the 8 x 8 bit matrix whose row i is byte i of x: afterwards
// bit j of byte i is what was bit i of byte j.
inline uint64_t transpose8(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aa;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000cccc0000cccc;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0;
  x ^= t ^ (t << 28);
  return x;
}

// Four blocks (64 bytes) into bit planes.
void pack(uint64_t *s, const uint8_t *in) {
  uint8_t x[GROUP];
#pragma GCC unroll 16
  for (unsigned k = 0; k < 4; ++k)
#pragma GCC unroll 16
    for (unsigned j = 0; j < 16; ++j) x[position(k, j)] = in[16 * k + j];
  uint64_t w[8];
  // Word m holds bytes 8m..8m+7 of the arrangement; transposed, its byte b
  // is byte m of plane b.
#pragma GCC unroll 16
  for (unsigned m = 0; m < 8; ++m) w[m] = transpose8(kestrin_load64_le(x + 8 * m));
#pragma GCC unroll 16
  for (unsigned b = 0; b < 8; ++b) {
    s[b] = 0;
#pragma GCC unroll 16
    for (unsigned m = 0; m < 8; ++m) s[b] |= ((w[m] >> (8 * b)) & 0xff) << (8 * m);
  }
  kestrin_wipe(x, sizeof x);
  kestrin_wipe(w, sizeof w);
}

// Bit planes back into four blocks.
void unpack(uint8_t *out, const uint64_t *s) {
  uint64_t w[8];
#pragma GCC unroll 16
  for (unsigned m = 0; m < 8; ++m) {
    w[m] = 0;
#pragma GCC unroll 16
    for (unsigned b = 0; b < 8; ++b) w[m] |= ((s[b] >> (8 * m)) & 0xff) << (8 * b);
  }
  uint8_t x[GROUP];
#pragma GCC unroll 16
  for (unsigned m = 0; m < 8; ++m) kestrin_store64_le(x + 8 * m, transpose8(w[m]));
#pragma GCC unroll 16
  for (unsigned k = 0; k < 4; ++k)
#pragma GCC unroll 16
    for (unsigned j = 0; j < 16; ++j) out[16 * k + j] = x[position(k, j)];
  kestrin_wipe(x, sizeof x);
  kestrin_wipe(w, sizeof w);
}

// SubBytes computes the inverse in GF(2^8) in a tower field: GF(2^8) as
// GF(2^4)[y] / (y^2 + y + lambda), GF(2^4) as GF(2)[z] / (z^4 + z + 1).
// An element there is h y + l with nibbles h and l, and its inverse is
// h / d y + (h + l) / d with d = lambda h^2 + h l + l^2 in GF(2^4), so the
// inversion takes a few multiplications of nibbles instead of 8-bit ones.
// The field of FIPS 197 section 4.2 maps onto the tower by a linear map M
// (x^i to beta^i, beta a root of the AES polynomial in the tower); M, its
// inverse and the affine maps of SubBytes are found at compile time below
// and joined into one 8 x 8 bit matrix on each side of the inversion.

// Scalar arithmetic for building the maps.
constexpr uint8_t gf16_product(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 4; ++i)
    if ((b >> i) & 1) r ^= static_cast<uint8_t>(a << i);
  for (int k = 6; k >= 4; --k)  // z^4 = z + 1
    if ((r >> k) & 1) r ^= static_cast<uint8_t>(0x13 << (k - 4));
  return r;
}

// The smallest lambda with y^2 + y + lambda irreducible over GF(2^4).
constexpr uint8_t find_lambda() {
  for (uint8_t lambda = 1; lambda < 16; ++lambda) {
    bool root = false;
    for (uint8_t t = 0; t < 16; ++t) root |= (gf16_product(t, t) ^ t ^ lambda) == 0;
    if (!root) return lambda;
  }
  return 0;
}
constexpr uint8_t LAMBDA = find_lambda();
static_assert(LAMBDA != 0);

constexpr uint8_t tower_multiply(uint8_t a, uint8_t b) {
  const uint8_t ah = a >> 4, al = a & 15, bh = b >> 4, bl = b & 15;
  const uint8_t hh = gf16_product(ah, bh);
  const uint8_t h = hh ^ gf16_product(ah, bl) ^ gf16_product(al, bh);  // y^2 = y + lambda
  const uint8_t l = gf16_product(hh, LAMBDA) ^ gf16_product(al, bl);
  return static_cast<uint8_t>(h << 4 | l);
}

// A root of x^8 + x^4 + x^3 + x + 1 in the tower.
constexpr uint8_t find_beta() {
  for (unsigned b = 2; b < 256; ++b) {
    uint8_t p[9] = {1};
    for (int i = 1; i <= 8; ++i) p[i] = tower_multiply(p[i - 1], static_cast<uint8_t>(b));
    if ((p[8] ^ p[4] ^ p[3] ^ p[1] ^ p[0]) == 0) return static_cast<uint8_t>(b);
  }
  return 0;
}

// An 8 x 8 bit matrix: bit j of row i says whether input bit j enters
// output bit i.
struct bit_matrix {
  uint8_t row[8];
};

constexpr uint8_t apply(const bit_matrix &m, uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>((__builtin_popcount(m.row[i] & x) & 1) << i);
  return r;
}

// The matrix whose column j is f(bit j).
template <typename F>
constexpr bit_matrix from_columns(F f) {
  bit_matrix m{};
  for (int j = 0; j < 8; ++j) {
    const uint8_t c = f(static_cast<uint8_t>(1u << j));
    for (int i = 0; i < 8; ++i) m.row[i] |= static_cast<uint8_t>(((c >> i) & 1) << j);
  }
  return m;
}

constexpr bit_matrix to_tower = [] {
  const uint8_t beta = find_beta();
  uint8_t power[8] = {1};
  for (int i = 1; i < 8; ++i) power[i] = tower_multiply(power[i - 1], beta);
  return from_columns([power](uint8_t e) {
    int i = 0;
    while (e >> (i + 1)) ++i;
    return power[i];
  });
}();

constexpr bit_matrix from_tower = from_columns([](uint8_t e) {
  unsigned x = 0;
  while (apply(to_tower, static_cast<uint8_t>(x)) != e) ++x;
  return static_cast<uint8_t>(x);
});

// The affine map of section 5.1.1 without its constant (bit i the sum of
// bits i, i + 4, i + 5, i + 6 and i + 7 modulo 8: rotations right), and its
// inverse (bits i + 2, i + 5 and i + 7; section 5.3.2).
constexpr bit_matrix affine = from_columns([](uint8_t e) {
  return static_cast<uint8_t>(e ^ (e >> 4 | e << 4) ^ (e >> 5 | e << 3) ^ (e >> 6 | e << 2) ^
                              (e >> 7 | e << 1));
});
constexpr bit_matrix inv_affine = from_columns([](uint8_t e) {
  return static_cast<uint8_t>((e >> 2 | e << 6) ^ (e >> 5 | e << 3) ^ (e >> 7 | e << 1));
});

constexpr bit_matrix product(const bit_matrix &a, const bit_matrix &b) {
  return from_columns([a, b](uint8_t e) { return apply(a, apply(b, e)); });
}

// SubBytes after the inversion, InvSubBytes before it.
constexpr bit_matrix sub_out = product(affine, from_tower);
constexpr bit_matrix inv_sub_in = product(to_tower, inv_affine);
constexpr uint8_t inv_sub_constant = apply(to_tower, 0x05);

// a^254, the inverse (0 for 0), by squaring and multiplying.
constexpr uint8_t tower_inverse(uint8_t a) {
  uint8_t r = 1;
  for (int bit = 7; bit >= 0; --bit) {
    r = tower_multiply(r, r);
    if ((254 >> bit) & 1) r = tower_multiply(r, a);
  }
  return r;
}

// The S-box and its inverse through the maps, for the checks below.
constexpr uint8_t sbox_check(uint8_t x) {
  return apply(sub_out, tower_inverse(apply(to_tower, x))) ^ 0x63;
}
constexpr uint8_t inv_sbox_check(uint8_t x) {
  return apply(from_tower, tower_inverse(apply(inv_sub_in, x) ^ inv_sub_constant));
}
// Entries of FIPS 197 figures 7 and 14, and the two maps inverse to each
// other.
static_assert(sbox_check(0x00) == 0x63 && sbox_check(0x01) == 0x7c && sbox_check(0x53) == 0xed &&
              sbox_check(0xff) == 0x16 && sbox_check(0x9a) == 0xb8);
static_assert(inv_sbox_check(0x63) == 0x00 && inv_sbox_check(0xed) == 0x53 &&
              inv_sbox_check(0x00) == 0x52 && inv_sbox_check(0xff) == 0x7d);
constexpr bool sbox_inverts() {
  for (unsigned x = 0; x < 256; ++x)
    if (inv_sbox_check(sbox_check(static_cast<uint8_t>(x))) != x) return false;
  return true;
}
static_assert(sbox_inverts());

// r = m s on bit planes (the matrix is a constant: only its shape, never
// the data, decides which planes are added).
inline void linear(uint64_t *r, const bit_matrix &m, const uint64_t *s) {
  uint64_t t[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    t[i] = 0;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      if ((m.row[i] >> j) & 1) t[i] ^= s[j];
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = t[i];
}

// r = a b in GF(2^4) on four planes; r may be a or b.
inline void gf16_multiply(uint64_t *r, const uint64_t *a, const uint64_t *b) {
  uint64_t c[7] = {};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) c[i + j] ^= a[i] & b[j];
#pragma GCC unroll 3
  for (int k = 6; k >= 4; --k) {  // z^k = z^(k-4) (z + 1)
    c[k - 3] ^= c[k];
    c[k - 4] ^= c[k];
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) r[i] = c[i];
}

// r = a^2 in GF(2^4): (a0 + a2) + a2 z + (a1 + a3) z^2 + a3 z^3.
inline void gf16_square(uint64_t *r, const uint64_t *a) {
  const uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  r[0] = a0 ^ a2;
  r[1] = a2;
  r[2] = a1 ^ a3;
  r[3] = a3;
}

// Column j: lambda z^j.
constexpr uint8_t lambda_columns[4] = {gf16_product(LAMBDA, 1), gf16_product(LAMBDA, 2),
                                       gf16_product(LAMBDA, 4), gf16_product(LAMBDA, 8)};

// r = lambda a in GF(2^4), multiplication by a constant: a linear map.
inline void gf16_times_lambda(uint64_t *r, const uint64_t *a) {
  uint64_t t[4] = {};
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const uint8_t column = lambda_columns[j];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
      if ((column >> i) & 1) t[i] ^= a[j];
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) r[i] = t[i];
}

// The inverse in the tower, 0 mapped to 0; planes 0-3 hold l, 4-7 h.
inline void tower_invert(uint64_t *s) {
  uint64_t *l = s, *h = s + 4;
  uint64_t d[4], t[4], sum[4];
  gf16_square(t, h);
  gf16_times_lambda(d, t);
  gf16_multiply(t, h, l);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) d[i] ^= t[i];
  gf16_square(t, l);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) d[i] ^= t[i];
  // 1/d = d^14 = d^2 d^4 d^8 (0 for 0).
  uint64_t d2[4], d4[4], d8[4];
  gf16_square(d2, d);
  gf16_square(d4, d2);
  gf16_square(d8, d4);
  gf16_multiply(d, d2, d4);
  gf16_multiply(d, d, d8);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) sum[i] = h[i] ^ l[i];
  gf16_multiply(h, h, d);
  gf16_multiply(l, sum, d);
}

// SubBytes (FIPS 197 section 5.1.1): into the tower, the inverse, then the
// way back and the affine map in one matrix, and the constant 0x63.
void sub_bytes(uint64_t *s) {
  linear(s, to_tower, s);
  tower_invert(s);
  linear(s, sub_out, s);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    if ((0x63 >> i) & 1) s[i] = ~s[i];
}

// InvSubBytes (section 5.3.2): the inverse affine map and the way into the
// tower in one matrix, its constant, the inverse, and the way back.
void inv_sub_bytes(uint64_t *s) {
  linear(s, inv_sub_in, s);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    if ((inv_sub_constant >> i) & 1) s[i] = ~s[i];
  tower_invert(s);
  linear(s, from_tower, s);
}

// ShiftRows (section 5.1.2): row r moves r columns to the left, i.e. its
// 16-bit field rotates right by 4r bits.
void shift_rows(uint64_t *s) {
#pragma GCC unroll 16
  for (int b = 0; b < 8; ++b) {
    uint64_t x = s[b];
    s[b] = (x & 0x000000000000ffff) | ((x >> 4) & 0x000000000fff0000) |
           ((x << 12) & 0x00000000f0000000) | ((x >> 8) & 0x000000ff00000000) |
           ((x << 8) & 0x0000ff0000000000) | ((x >> 12) & 0x000f000000000000) |
           ((x << 4) & 0xfff0000000000000);
  }
}

// InvShiftRows (section 5.3.1): row r moves r columns to the right.
void inv_shift_rows(uint64_t *s) {
#pragma GCC unroll 16
  for (int b = 0; b < 8; ++b) {
    uint64_t x = s[b];
    s[b] = (x & 0x000000000000ffff) | ((x >> 12) & 0x00000000000f0000) |
           ((x << 4) & 0x00000000fff00000) | ((x >> 8) & 0x000000ff00000000) |
           ((x << 8) & 0x0000ff0000000000) | ((x >> 4) & 0x0fff000000000000) |
           ((x << 12) & 0xf000000000000000);
  }
}

// Row r + n of each column moved to row r.
inline uint64_t rows_up(uint64_t x, int n) { return (x >> (16 * n)) | (x << (64 - 16 * n)); }

// Multiplication by x ({02}) of every byte (section 4.2.1).
inline void xtime(uint64_t *r, const uint64_t *a) {
  const uint64_t high = a[7];
  r[7] = a[6];
  r[6] = a[5];
  r[5] = a[4];
  r[4] = a[3] ^ high;
  r[3] = a[2] ^ high;
  r[2] = a[1];
  r[1] = a[0] ^ high;
  r[0] = high;
}

// MixColumns (section 5.1.3): s'_r = {02} s_r ^ {03} s_(r+1) ^ s_(r+2) ^
// s_(r+3), written as {02} t_r ^ s_(r+1) ^ t_(r+2) with t_r = s_r ^ s_(r+1).
void mix_columns(uint64_t *s) {
  uint64_t t[8], d[8];
#pragma GCC unroll 16
  for (int b = 0; b < 8; ++b) t[b] = s[b] ^ rows_up(s[b], 1);
  xtime(d, t);
#pragma GCC unroll 16
  for (int b = 0; b < 8; ++b) s[b] = d[b] ^ rows_up(s[b], 1) ^ rows_up(t[b], 2);
}

// InvMixColumns (section 5.3.3): its polynomial {0b}x^3 + {0d}x^2 + {09}x +
// {0e} is that of MixColumns times {04}x^2 + {05}, so s_r ^= {04} (s_r ^
// s_(r+2)) first, then MixColumns.
void inv_mix_columns(uint64_t *s) {
  uint64_t u[8];
#pragma GCC unroll 16
  for (int b = 0; b < 8; ++b) u[b] = s[b] ^ rows_up(s[b], 2);
  xtime(u, u);
  xtime(u, u);
#pragma GCC unroll 16
  for (int b = 0; b < 8; ++b) s[b] ^= u[b];
  mix_columns(s);
}

inline void add_round_key(uint64_t *s, const uint64_t *k) {
#pragma GCC unroll 16
  for (int b = 0; b < 8; ++b) s[b] ^= k[b];
}

// The round keys as planes, each repeated for the four blocks; wiped when
// the holder goes.
struct sliced_keys {
  planes k[KESTRIN_AES_MAX_ROUNDS + 1];
  unsigned rounds;
  explicit sliced_keys(const kestrin_aes_ctx *ctx) : rounds(ctx->rounds) {
    if (rounds > KESTRIN_AES_MAX_ROUNDS) rounds = KESTRIN_AES_MAX_ROUNDS;
    uint8_t four[GROUP];
    for (unsigned r = 0; r <= rounds; ++r) {
#pragma GCC unroll 16
      for (unsigned i = 0; i < 4; ++i) std::memcpy(four + 16 * i, ctx->keys[r], 16);
      pack(k[r], four);
    }
    kestrin_wipe(four, sizeof four);
  }
  ~sliced_keys() { kestrin_wipe(k, sizeof k); }
  sliced_keys(const sliced_keys &) = delete;
  sliced_keys &operator=(const sliced_keys &) = delete;
};

// The cipher (section 5.1) on four blocks in planes.
void cipher(uint64_t *s, const sliced_keys &keys) {
  add_round_key(s, keys.k[0]);
  for (unsigned r = 1; r < keys.rounds; ++r) {
    sub_bytes(s);
    shift_rows(s);
    mix_columns(s);
    add_round_key(s, keys.k[r]);
  }
  sub_bytes(s);
  shift_rows(s);
  add_round_key(s, keys.k[keys.rounds]);
}

// The equivalent inverse cipher (section 5.3.5) on four blocks in planes.
void inv_cipher(uint64_t *s, const sliced_keys &keys) {
  add_round_key(s, keys.k[0]);
  for (unsigned r = 1; r < keys.rounds; ++r) {
    inv_sub_bytes(s);
    inv_shift_rows(s);
    inv_mix_columns(s);
    add_round_key(s, keys.k[r]);
  }
  inv_sub_bytes(s);
  inv_shift_rows(s);
  add_round_key(s, keys.k[keys.rounds]);
}

// Runs `f` over up to four blocks at `in` (n of them), writing them to
// `out`; in and out may be the same.
template <typename F>
void run_group(uint8_t *out, const uint8_t *in, size_t n, F &&f) {
  uint8_t buffer[GROUP] = {};
  std::memcpy(buffer, in, 16 * n);
  planes s;
  pack(s, buffer);
  f(s);
  unpack(buffer, s);
  std::memcpy(out, buffer, 16 * n);
  kestrin_wipe(buffer, sizeof buffer);
  kestrin_wipe(s, sizeof s);
}

void portable_encrypt(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst,
                      const uint8_t *src) {
  const sliced_keys keys(ctx);
  for (; blocks; src += 16 * 4, dst += 16 * 4) {
    size_t n = blocks < 4 ? blocks : 4;
    run_group(dst, src, n, [&](uint64_t *s) { cipher(s, keys); });
    blocks -= n;
  }
}

void portable_decrypt(const kestrin_aes_ctx *ctx, size_t blocks, uint8_t *dst,
                      const uint8_t *src) {
  const sliced_keys keys(ctx);
  for (; blocks; src += 16 * 4, dst += 16 * 4) {
    size_t n = blocks < 4 ? blocks : 4;
    run_group(dst, src, n, [&](uint64_t *s) { inv_cipher(s, keys); });
    blocks -= n;
  }
}

inline void xor_block(uint8_t *dst, const uint8_t *a, const uint8_t *b) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) dst[i] = a[i] ^ b[i];
}

// CBC encryption is serial: one block in the planes at a time.
void portable_cbc_encrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t blocks, uint8_t *dst,
                          const uint8_t *src) {
  const sliced_keys keys(ctx);
  for (; blocks; --blocks, src += 16, dst += 16) {
    uint8_t block[16];
    xor_block(block, src, iv);
    run_group(iv, block, 1, [&](uint64_t *s) { cipher(s, keys); });
    std::memcpy(dst, iv, 16);
    kestrin_wipe(block, sizeof block);
  }
}

void portable_cbc_decrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t blocks, uint8_t *dst,
                          const uint8_t *src) {
  const sliced_keys keys(ctx);
  for (; blocks; src += 16 * 4, dst += 16 * 4) {
    size_t n = blocks < 4 ? blocks : 4;
    uint8_t chain[16 * 5];  // the previous ciphertext block, then these
    std::memcpy(chain, iv, 16);
    std::memcpy(chain + 16, src, 16 * n);
    run_group(dst, src, n, [&](uint64_t *s) { inv_cipher(s, keys); });
    for (size_t i = 0; i < n; ++i) xor_block(dst + 16 * i, dst + 16 * i, chain + 16 * i);
    std::memcpy(iv, chain + 16 * n, 16);
    blocks -= n;
  }
}

// Adds 1 to a big-endian 128-bit counter (the carry runs over every byte,
// whatever the counter holds).
inline void increment(uint8_t *ctr) {
  unsigned carry = 1;
  for (int i = 15; i >= 0; --i) {
    carry += ctr[i];
    ctr[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

void portable_ctr(const kestrin_aes_ctx *ctx, uint8_t *ctr, size_t length, uint8_t *dst,
                  const uint8_t *src) {
  if (length == 0) return;
  const sliced_keys keys(ctx);
  uint8_t stream[GROUP];
  while (length) {
    size_t n = length < GROUP ? length : GROUP;
    size_t blocks = (n + 15) / 16;
    for (size_t i = 0; i < blocks; ++i) {
      std::memcpy(stream + 16 * i, ctr, 16);
      increment(ctr);
    }
    run_group(stream, stream, blocks, [&](uint64_t *s) { cipher(s, keys); });
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] ^ stream[i];
    src += n;
    dst += n;
    length -= n;
  }
  kestrin_wipe(stream, sizeof stream);
}

// SubWord of the key expansion (section 5.2), through the same circuit.
void sub_word(uint8_t *w) {
  uint8_t group[GROUP] = {};
  std::memcpy(group, w, 4);
  planes s;
  pack(s, group);
  sub_bytes(s);
  unpack(group, s);
  std::memcpy(w, group, 4);
  kestrin_wipe(group, sizeof group);
  kestrin_wipe(s, sizeof s);
}

// KeyExpansion (section 5.2): the words w[0 .. 4(Nr + 1) - 1], four to a
// round key.  Returns the number of rounds, or 0 for a bad key length.
unsigned expand_key(kestrin_aes_ctx *ctx, size_t length, const uint8_t *key) {
  if (length != 16 && length != 24 && length != 32) {
    kestrin_aes_clear(ctx);
    return 0;
  }
  const unsigned nk = static_cast<unsigned>(length / 4), rounds = nk + 6;
  uint8_t *w = &ctx->keys[0][0];  // word i at w + 4i
  std::memcpy(w, key, length);
  uint8_t rcon = 1;
  for (unsigned i = nk; i < 4 * (rounds + 1); ++i) {
    uint8_t t[4];
    std::memcpy(t, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      const uint8_t first = t[0];  // RotWord
      t[0] = t[1];
      t[1] = t[2];
      t[2] = t[3];
      t[3] = first;
      sub_word(t);
      t[0] ^= rcon;
      rcon = static_cast<uint8_t>((rcon << 1) ^ (rcon & 0x80 ? 0x1b : 0));  // x^(i/nk)
    } else if (nk > 6 && i % nk == 4) {
      sub_word(t);
    }
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) w[4 * i + j] = w[4 * (i - nk) + j] ^ t[j];
    kestrin_wipe(t, sizeof t);
  }
  // Round keys a longer key left behind go too.
  for (unsigned r = rounds + 1; r <= KESTRIN_AES_MAX_ROUNDS; ++r)
    kestrin_wipe(ctx->keys[r], sizeof ctx->keys[r]);
  ctx->rounds = rounds;
  return rounds;
}

}  // namespace

const kestrin_aes_build kestrin_aes_portable = {
    "portable",           portable_encrypt,     portable_decrypt,
    portable_cbc_encrypt, portable_cbc_decrypt, portable_ctr,
};

const kestrin_aes_build &kestrin_aes_chosen() {
#if KESTRIN_X86_64
  if (kestrin_cpu().aesni) return kestrin_aes_x86;
#endif
  return kestrin_aes_portable;
}

int kestrin_aes_set_encrypt_key(kestrin_aes_ctx *ctx, size_t length, const uint8_t *key) {
  return expand_key(ctx, length, key) != 0;
}

int kestrin_aes_set_decrypt_key(kestrin_aes_ctx *ctx, size_t length, const uint8_t *key) {
  const unsigned rounds = expand_key(ctx, length, key);
  if (!rounds) return 0;
  // The equivalent inverse cipher uses the round keys last first, with
  // InvMixColumns applied to all but the first and last (section 5.3.5).
  for (unsigned r = 0; r < rounds - r; ++r) {
    uint8_t t[16];
    std::memcpy(t, ctx->keys[r], 16);
    std::memcpy(ctx->keys[r], ctx->keys[rounds - r], 16);
    std::memcpy(ctx->keys[rounds - r], t, 16);
    kestrin_wipe(t, sizeof t);
  }
  uint8_t four[GROUP] = {};
  for (unsigned r = 1; r < rounds; ++r) {
    std::memcpy(four, ctx->keys[r], 16);
    planes s;
    pack(s, four);
    inv_mix_columns(s);
    unpack(four, s);
    kestrin_wipe(s, sizeof s);
    std::memcpy(ctx->keys[r], four, 16);
  }
  kestrin_wipe(four, sizeof four);
  return 1;
}

int kestrin_aes_encrypt(const kestrin_aes_ctx *ctx, size_t length, uint8_t *dst,
                        const uint8_t *src) {
  if (length % KESTRIN_AES_BLOCK_SIZE) return 0;
  if (length) kestrin_aes_chosen().encrypt(ctx, length / KESTRIN_AES_BLOCK_SIZE, dst, src);
  return 1;
}

int kestrin_aes_decrypt(const kestrin_aes_ctx *ctx, size_t length, uint8_t *dst,
                        const uint8_t *src) {
  if (length % KESTRIN_AES_BLOCK_SIZE) return 0;
  if (length) kestrin_aes_chosen().decrypt(ctx, length / KESTRIN_AES_BLOCK_SIZE, dst, src);
  return 1;
}

int kestrin_aes_cbc_encrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t length,
                            uint8_t *dst, const uint8_t *src) {
  if (length % KESTRIN_AES_BLOCK_SIZE) return 0;
  if (length)
    kestrin_aes_chosen().cbc_encrypt(ctx, iv, length / KESTRIN_AES_BLOCK_SIZE, dst, src);
  return 1;
}

int kestrin_aes_cbc_decrypt(const kestrin_aes_ctx *ctx, uint8_t *iv, size_t length,
                            uint8_t *dst, const uint8_t *src) {
  if (length % KESTRIN_AES_BLOCK_SIZE) return 0;
  if (length)
    kestrin_aes_chosen().cbc_decrypt(ctx, iv, length / KESTRIN_AES_BLOCK_SIZE, dst, src);
  return 1;
}

void kestrin_aes_ctr_crypt(const kestrin_aes_ctx *ctx, uint8_t *ctr, size_t length,
                           uint8_t *dst, const uint8_t *src) {
  if (length) kestrin_aes_chosen().ctr(ctx, ctr, length, dst, src);
}

void kestrin_aes_clear(kestrin_aes_ctx *ctx) { kestrin_wipe(ctx, sizeof *ctx); }
