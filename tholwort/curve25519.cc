#include "curve25519.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu-x86.h"
#include "sha2.h"
#include "wipe.h"

namespace {

// ---- The field GF(p), p = 2^255 - 19 ----------------------------------
//
// An element is h0 + h1 2^51 + h2 2^102 + h3 2^153 + h4 2^204 with 64-bit
// limbs.  fe_mul and fe_sq give limbs below 2^51 + 2^21 ("carried"); they
// take operands whose limb bounds multiply to at most 2^108 (both below
// 2^54, say), since a column sums up to 77 products and its carry must fit
// in 64 bits.  fe_add of two carried elements stays below 2^53, and fe_sub
// needs its second operand below 2^53 - 76 and adds 2^53 to the first; the
// largest operands here are fe_sub of an fe_sub (below 9 * 2^51) times an
// fe_sub of carried elements (below 5 * 2^51).  Nothing here branches on or
// indexes by a limb's value.

typedef unsigned __int128 u128;
constexpr uint64_t MASK51 = (uint64_t{1} << 51) - 1;

struct fe {
  uint64_t v[5];
};

constexpr fe FE_ZERO = {{0, 0, 0, 0, 0}};
constexpr fe FE_ONE = {{1, 0, 0, 0, 0}};

// The loops over the five limbs are unrolled: left as loops, they keep
// the limbs in memory between the multiplications.
[[gnu::always_inline]] inline void fe_add(fe &h, const fe &f, const fe &g) {
#pragma GCC unroll 5
  for (int i = 0; i < 5; i++) h.v[i] = f.v[i] + g.v[i];
}

// h = f - g + 4p, so that no limb goes below zero.
[[gnu::always_inline]] inline void fe_sub(fe &h, const fe &f, const fe &g) {
  constexpr uint64_t low = 4 * ((uint64_t{1} << 51) - 19), high = 4 * MASK51;
  h.v[0] = f.v[0] + low - g.v[0];
#pragma GCC unroll 4
  for (int i = 1; i < 5; i++) h.v[i] = f.v[i] + high - g.v[i];
}

void fe_neg(fe &h, const fe &f) { fe_sub(h, FE_ZERO, f); }

// Carries the five double-width sums into h; 2^255 wraps round as 19.
[[gnu::always_inline]] inline void fe_carry_wide(fe &h, u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += static_cast<uint64_t>(r0 >> 51);
  r2 += static_cast<uint64_t>(r1 >> 51);
  r3 += static_cast<uint64_t>(r2 >> 51);
  r4 += static_cast<uint64_t>(r3 >> 51);
  // r4 < 5 * 2^108 + 2^62 by the bounds above, so 19 (r4 >> 51) < 2^64 - 2^51.
  const uint64_t t = (static_cast<uint64_t>(r0) & MASK51) + static_cast<uint64_t>(r4 >> 51) * 19;
  h.v[0] = t & MASK51;
  h.v[1] = (static_cast<uint64_t>(r1) & MASK51) + (t >> 51);
  h.v[2] = static_cast<uint64_t>(r2) & MASK51;
  h.v[3] = static_cast<uint64_t>(r3) & MASK51;
  h.v[4] = static_cast<uint64_t>(r4) & MASK51;
}

void fe_carry(fe &h) { fe_carry_wide(h, h.v[0], h.v[1], h.v[2], h.v[3], h.v[4]); }

[[gnu::always_inline]] inline void fe_mul(fe &h, const fe &f, const fe &g) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  auto m = [](uint64_t a, uint64_t b) { return static_cast<u128>(a) * b; };
  fe_carry_wide(h, m(f0, g0) + m(f1, g4_19) + m(f2, g3_19) + m(f3, g2_19) + m(f4, g1_19),
                m(f0, g1) + m(f1, g0) + m(f2, g4_19) + m(f3, g3_19) + m(f4, g2_19),
                m(f0, g2) + m(f1, g1) + m(f2, g0) + m(f3, g4_19) + m(f4, g3_19),
                m(f0, g3) + m(f1, g2) + m(f2, g1) + m(f3, g0) + m(f4, g4_19),
                m(f0, g4) + m(f1, g3) + m(f2, g2) + m(f3, g1) + m(f4, g0));
}

[[gnu::always_inline]] inline void fe_sq(fe &h, const fe &f) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t d0 = 2 * f0, d1 = 2 * f1, d2 = 2 * f2, f3_19 = 19 * f3, f4_19 = 19 * f4;
  auto m = [](uint64_t a, uint64_t b) { return static_cast<u128>(a) * b; };
  fe_carry_wide(h, m(f0, f0) + m(d1, f4_19) + m(d2, f3_19),
                m(d0, f1) + m(d2, f4_19) + m(f3, f3_19),
                m(d0, f2) + m(f1, f1) + m(2 * f3_19, f4),
                m(d0, f3) + m(d1, f2) + m(f4, f4_19),
                m(d0, f4) + m(d1, f3) + m(f2, f2));
}

// h = f^(2^n), n >= 1.
void fe_sq_times(fe &h, const fe &f, int n) {
  fe_sq(h, f);
  while (--n > 0) fe_sq(h, h);
}

void fe_mul_small(fe &h, const fe &f, uint32_t n) {
  auto m = [n](uint64_t a) { return static_cast<u128>(a) * n; };
  fe_carry_wide(h, m(f.v[0]), m(f.v[1]), m(f.v[2]), m(f.v[3]), m(f.v[4]));
}

// Sets z_250 = z^(2^250 - 1) and z_11 = z^11: the common part of the
// fixed addition chains below (254 squarings and 11 multiplications in all).
void fe_pow_2_250_1(fe &z_250, fe &z_11, const fe &z) {
  fe t, z_9, z_5, z_10, z_20, z_50, z_100;
  fe_sq(t, z);
  fe_sq_times(z_9, t, 2);
  fe_mul(z_9, z_9, z);     // z^9
  fe_mul(z_11, z_9, t);    // z^11
  fe_sq(t, z_11);          // z^22
  fe_mul(z_5, t, z_9);     // z^(2^5 - 1)
  fe_sq_times(t, z_5, 5);
  fe_mul(z_10, t, z_5);    // z^(2^10 - 1)
  fe_sq_times(t, z_10, 10);
  fe_mul(z_20, t, z_10);   // z^(2^20 - 1)
  fe_sq_times(t, z_20, 20);
  fe_mul(t, t, z_20);      // z^(2^40 - 1)
  fe_sq_times(t, t, 10);
  fe_mul(z_50, t, z_10);   // z^(2^50 - 1)
  fe_sq_times(t, z_50, 50);
  fe_mul(z_100, t, z_50);  // z^(2^100 - 1)
  fe_sq_times(t, z_100, 100);
  fe_mul(t, t, z_100);     // z^(2^200 - 1)
  fe_sq_times(t, t, 50);
  fe_mul(z_250, t, z_50);  // z^(2^250 - 1)
}

// h = z^((p - 5)/8) = z^(2^252 - 3), for square roots.
void fe_pow22523(fe &h, const fe &z) {
  fe z_250, z_11;
  fe_pow_2_250_1(z_250, z_11, z);
  fe_sq_times(z_250, z_250, 2);
  fe_mul(h, z_250, z);
}

// Reads 32 little-endian octets, ignoring the top bit.
fe fe_from_bytes(const uint8_t *s) {
  uint64_t w[4];
  for (int i = 0; i < 4; i++) {
    w[i] = 0;
    for (int j = 7; j >= 0; j--) w[i] = w[i] << 8 | s[8 * i + j];
  }
  return {{w[0] & MASK51, (w[0] >> 51 | w[1] << 13) & MASK51, (w[1] >> 38 | w[2] << 26) & MASK51,
           (w[2] >> 25 | w[3] << 39) & MASK51, (w[3] >> 12) & MASK51}};
}

// Writes the value mod p, fully reduced, as 32 little-endian octets.
void fe_to_bytes(uint8_t *s, const fe &f) {
  fe t = f;
  fe_carry(t);
  fe_carry(t);  // now every limb is below 2^51: t < 2^255
  // q = 1 exactly when t >= p, that is when t + 19 reaches 2^255.
  uint64_t q = (t.v[0] + 19) >> 51;
  for (int i = 1; i < 5; i++) q = (t.v[i] + q) >> 51;
  t.v[0] += 19 * q;
  for (int i = 0; i < 4; i++) {
    t.v[i + 1] += t.v[i] >> 51;
    t.v[i] &= MASK51;
  }
  t.v[4] &= MASK51;  // drops 2^255
  const uint64_t w[4] = {t.v[0] | t.v[1] << 51, t.v[1] >> 13 | t.v[2] << 38,
                         t.v[2] >> 26 | t.v[3] << 25, t.v[3] >> 39 | t.v[4] << 12};
  for (int i = 0; i < 32; i++) s[i] = static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8)));
  kestrin_wipe(&t, sizeof t);
}

// ---- Inversion by divsteps --------------------------------------------
//
// Bernstein and Yang's constant-time gcd ("Fast constant-time gcd
// computation and modular inversion", 2019): divstep(delta, f, g) is
// (1 - delta, g, (g - f)/2) when delta > 0 and g is odd, else (1 + delta,
// f, (g + (g mod 2) f)/2).  From f = p, g = z it reaches g = 0, f = +-1
// within 738 steps for values below 2^255 (their theorem 11.2), run here as
// 12 batches of 62.  A batch works on the low 64 bits of f and g alone and
// yields its transition matrix, scaled by 2^62, with entries below 2^62 in
// absolute value; the matrix then carries f and g, and d and e, for which
// f = d z and g = e z (mod p) throughout.  So 1/z = +-d.  No branch or
// index depends on the values; z = 0 gives 0.

// A signed integer sum v[i] 2^(62 i): v[0] to v[3] in [0, 2^62) after a
// carry, v[4] signed.
struct s62 {
  int64_t v[5];
};

constexpr uint64_t MASK62 = (uint64_t{1} << 62) - 1;
constexpr s62 P62 = {{static_cast<int64_t>(MASK62 - 18), static_cast<int64_t>(MASK62),
                      static_cast<int64_t>(MASK62), static_cast<int64_t>(MASK62), 127}};
// 16 p = 2^259 - 304, which makes any |d| < 13 p positive.
constexpr s62 P62_16 = {{static_cast<int64_t>(MASK62 - 303), static_cast<int64_t>(MASK62),
                         static_cast<int64_t>(MASK62), static_cast<int64_t>(MASK62), 2047}};

// 1/p mod 2^64 by Newton's iteration (each step doubles the correct bits).
constexpr uint64_t inverse_mod_2_64(uint64_t a) {
  uint64_t x = a;  // right in 3 bits, a being odd
  for (int i = 0; i < 5; i++) x *= 2 - a * x;
  return x;
}
constexpr uint64_t P_INV = inverse_mod_2_64(0 - uint64_t{19});
static_assert(P_INV * (0 - uint64_t{19}) == 1);

// u, v, q, r of the matrix: after the batch, 2^62 (f, g) = (u f + v g,
// q f + r g) for the values before it.
struct divstep_matrix {
  int64_t u, v, q, r;
};

// 62 divsteps on the low 64 bits f and g (only the low 64 - i bits are
// right after i steps, and each step reads bit 0 of g); returns delta.
int64_t divsteps_62(int64_t delta, uint64_t f, uint64_t g, divstep_matrix &m) {
  // The dependency from one step to the next is kept short: nd = -delta
  // gives the sign test in one shift, and g - f comes as (g + f)/2 - f.
  uint64_t u = 1, v = 0, q = 0, r = 1, nd = 0 - static_cast<uint64_t>(delta);
  for (int i = 0; i < 62; i++) {
    // odd: g is odd; x: so is it and delta > 0, which makes f the old g,
    // g (g - f)/2 and delta 1 - delta; the rows of the matrix follow.
    const uint64_t odd = 0 - (g & 1);
    const uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(nd) >> 63) & odd;
    const uint64_t tf = (f ^ g) & x, tu = (u ^ q) & x, tv = (v ^ r) & x;
    g = ((g + (f & odd)) >> 1) - (f & x);
    q += (u & odd) - ((u & x) << 1);
    r += (v & odd) - ((v & x) << 1);
    f ^= tf;
    u = (u ^ tu) << 1;
    v = (v ^ tv) << 1;
    nd = (nd ^ x) + ((x & 1) - 1);  // -(1 - delta) = ~nd, -(1 + delta) = nd - 1
  }
  m = {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q), static_cast<int64_t>(r)};
  return static_cast<int64_t>(0 - nd);
}

typedef __int128 s128;

uint64_t low_64(const s62 &a) { return static_cast<uint64_t>(a.v[0]) | static_cast<uint64_t>(a.v[1]) << 62; }

// (a, b) = (x a + y b + k p) / 2^62 for both rows (x, y) of m, k below 2^62
// chosen so that the division is exact (k = 0 for f and g, whose sums are
// multiples of 2^62 already).
void apply_row(s62 &out, const s62 &a, const s62 &b, int64_t x, int64_t y, bool modular) {
  s128 c = static_cast<s128>(x) * a.v[0] + static_cast<s128>(y) * b.v[0];
  const uint64_t k = modular ? (0 - static_cast<uint64_t>(c) * P_INV) & MASK62 : 0;
  c += static_cast<s128>(k) * P62.v[0];
  c >>= 62;
  for (int i = 1; i < 5; i++) {
    c += static_cast<s128>(x) * a.v[i] + static_cast<s128>(y) * b.v[i] + static_cast<s128>(k) * P62.v[i];
    out.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(c) & MASK62);
    c >>= 62;
  }
  out.v[4] = static_cast<int64_t>(c);
}

void apply_matrix(s62 &a, s62 &b, const divstep_matrix &m, bool modular) {
  s62 a2, b2;
  apply_row(a2, a, b, m.u, m.v, modular);
  apply_row(b2, a, b, m.q, m.r, modular);
  a = a2;
  b = b2;
}

// h = 1/z (0 for z = 0).
void fe_invert(fe &h, const fe &z) {
  uint8_t bytes[32];
  fe_to_bytes(bytes, z);
  uint64_t w[4] = {};
  for (int i = 31; i >= 0; i--) w[i / 8] = w[i / 8] << 8 | bytes[i];
  s62 f = P62, d = {}, e = {{1, 0, 0, 0, 0}};
  s62 g = {{static_cast<int64_t>(w[0] & MASK62), static_cast<int64_t>((w[0] >> 62 | w[1] << 2) & MASK62),
            static_cast<int64_t>((w[1] >> 60 | w[2] << 4) & MASK62),
            static_cast<int64_t>((w[2] >> 58 | w[3] << 6) & MASK62), static_cast<int64_t>(w[3] >> 56)}};
  int64_t delta = 1;
  for (int i = 0; i < 12; i++) {
    divstep_matrix m;
    delta = divsteps_62(delta, low_64(f), low_64(g), m);
    apply_matrix(f, g, m, false);
    apply_matrix(d, e, m, true);
  }
  // f = -1 or 1: t = f d + 16 p, positive and below 2^260, carried.
  const uint64_t negative = static_cast<uint64_t>(f.v[4] >> 63);
  uint64_t t[5];
  int64_t c = 0;
  for (int i = 0; i < 5; i++) {
    c += static_cast<int64_t>((static_cast<uint64_t>(d.v[i]) ^ negative) - negative) + P62_16.v[i];
    t[i] = i < 4 ? static_cast<uint64_t>(c) & MASK62 : static_cast<uint64_t>(c);
    c >>= 62;
  }
  h.v[0] = (t[0] & MASK51) + 19 * (t[4] >> 7);  // 2^255 = 19
  h.v[1] = (t[0] >> 51 | t[1] << 11) & MASK51;
  h.v[2] = (t[1] >> 40 | t[2] << 22) & MASK51;
  h.v[3] = (t[2] >> 29 | t[3] << 33) & MASK51;
  h.v[4] = (t[3] >> 18 | t[4] << 44) & MASK51;
}

// 1 when f is odd (mod p): the sign of RFC 8032's encoding.
uint64_t fe_is_negative(const fe &f) {
  uint8_t s[32];
  fe_to_bytes(s, f);
  uint64_t r = s[0] & 1;
  kestrin_wipe(s, sizeof s);
  return r;
}

// 1 when the 32 octets at a and b are equal, read whole whatever they hold.
int equal32(const uint8_t *a, const uint8_t *b) {
  uint8_t d = 0;
  for (size_t i = 0; i < KESTRIN_CURVE25519_SIZE; i++) d |= a[i] ^ b[i];
  return d == 0;
}

// For public values: f = g (mod p).
bool fe_equal_public(const fe &f, const fe &g) {
  uint8_t a[32], b[32];
  fe_to_bytes(a, f);
  fe_to_bytes(b, g);
  return equal32(a, b);
}

// With mask all ones, f takes g's value (fe_cmov) or f and g trade values
// (fe_cswap); with mask 0 nothing changes.
void fe_cmov(fe &f, const fe &g, uint64_t mask) {
#pragma GCC unroll 5
  for (int i = 0; i < 5; i++) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

[[gnu::always_inline]] inline void fe_cswap(fe &f, fe &g, uint64_t mask) {
#pragma GCC unroll 5
  for (int i = 0; i < 5; i++) {
    uint64_t x = (f.v[i] ^ g.v[i]) & mask;
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

// ---- The twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 -------------

// Extended coordinates: x = X/Z, y = Y/Z, x y = T/Z.
struct ge_p3 {
  fe X, Y, Z, T;
};

// An affine point prepared for mixed addition: y + x, y - x, 2 d x y.
struct ge_niels {
  fe ypx, ymx, xy2d;
};

// A table entry: a point, padded to 128 octets so that the scan reads
// whole aligned lines.
struct alignas(64) niels_entry {
  ge_niels n;
  uint64_t unused;
};
static_assert(sizeof(niels_entry) == 128);

// The curve's constants and the table of the fixed-base multiplication:
// base[i][j] = (j + 1) 256^i B, for the signed radix-16 digits of s.
struct curve_data {
  fe d, d2, sqrtm1;
  niels_entry base[32][8];
};

const curve_data &curve();

constexpr ge_p3 GE_IDENTITY = {FE_ZERO, FE_ONE, FE_ONE, FE_ZERO};

// r = 2 p (dbl-2008-hwcd with a = -1).
void ge_double(ge_p3 &r, const ge_p3 &p) {
  fe a, b, c, e, g, f, h;
  fe_sq(a, p.X);
  fe_sq(b, p.Y);
  fe_sq(c, p.Z);
  fe_add(c, c, c);
  fe_add(h, a, b);     // -H
  fe_add(e, p.X, p.Y);
  fe_sq(e, e);
  fe_sub(e, e, h);     // E = (X + Y)^2 - A - B
  fe_sub(g, b, a);     // G = B - A
  fe_sub(f, g, c);     // F = G - C
  fe_neg(h, h);        // H = -A - B
  fe_mul(r.X, e, f);
  fe_mul(r.Y, g, h);
  fe_mul(r.T, e, h);
  fe_mul(r.Z, f, g);
}

// The common end of both additions: from A, B, C and D of add-2008-hwcd.
void ge_add_finish(ge_p3 &r, const fe &a, const fe &b, const fe &c, const fe &d) {
  fe e, f, g, h;
  fe_sub(e, b, a);
  fe_sub(f, d, c);
  fe_add(g, d, c);
  fe_add(h, b, a);
  fe_mul(r.X, e, f);
  fe_mul(r.Y, g, h);
  fe_mul(r.T, e, h);
  fe_mul(r.Z, f, g);
}

// r = p + q for an affine q (madd-2008-hwcd-3); r may be p.
void ge_madd(ge_p3 &r, const ge_p3 &p, const ge_niels &q) {
  fe a, b, c, d;
  fe_sub(a, p.Y, p.X);
  fe_mul(a, a, q.ymx);
  fe_add(b, p.Y, p.X);
  fe_mul(b, b, q.ypx);
  fe_mul(c, p.T, q.xy2d);
  fe_add(d, p.Z, p.Z);
  ge_add_finish(r, a, b, c, d);
}

// r = p + q (add-2008-hwcd-3), given 2d; r may be p or q.
void ge_add(ge_p3 &r, const ge_p3 &p, const ge_p3 &q, const fe &d2) {
  fe a, b, c, d, t;
  fe_sub(a, p.Y, p.X);
  fe_sub(t, q.Y, q.X);
  fe_mul(a, a, t);
  fe_add(b, p.Y, p.X);
  fe_add(t, q.Y, q.X);
  fe_mul(b, b, t);
  fe_mul(c, p.T, q.T);
  fe_mul(c, c, d2);
  fe_mul(d, p.Z, q.Z);
  fe_add(d, d, d);
  ge_add_finish(r, a, b, c, d);
}

// Writes the encoding of RFC 8032 section 5.1.2: y, with x's sign in the
// top bit.  Constant-time.
void ge_to_bytes(uint8_t *s, const ge_p3 &p) {
  struct {
    fe zinv, x, y;
  } w;
  fe_invert(w.zinv, p.Z);
  fe_mul(w.x, p.X, w.zinv);
  fe_mul(w.y, p.Y, w.zinv);
  fe_to_bytes(s, w.y);
  s[31] ^= static_cast<uint8_t>(fe_is_negative(w.x) << 7);
  kestrin_wipe(&w, sizeof w);
}

// Decodes a point as RFC 8032 section 5.1.3 does, with the curve constants
// `c`; false for a non-canonical y, no square root, or a sign bit on x = 0.
// Public data only: this branches on the values.
bool ge_from_bytes(ge_p3 &p, const uint8_t *s, const curve_data &c) {
  fe y = fe_from_bytes(s);
  uint8_t canonical[32];
  fe_to_bytes(canonical, y);
  canonical[31] |= s[31] & 0x80;
  if (!equal32(canonical, s)) return false;  // y >= p
  const uint64_t sign = s[31] >> 7;

  // x = u v^3 (u v^7)^((p - 5)/8) for u = y^2 - 1, v = d y^2 + 1.
  fe u, v, v3, t, x, vx2;
  fe_sq(u, y);
  fe_mul(v, u, c.d);
  fe_sub(u, u, FE_ONE);
  fe_carry(u);  // below 2^52 again, for fe_neg
  fe_add(v, v, FE_ONE);
  fe_sq(v3, v);
  fe_mul(v3, v3, v);
  fe_sq(t, v3);
  fe_mul(t, t, v);
  fe_mul(t, t, u);
  fe_pow22523(t, t);
  fe_mul(x, t, v3);
  fe_mul(x, x, u);

  fe_sq(vx2, x);
  fe_mul(vx2, vx2, v);
  if (!fe_equal_public(vx2, u)) {
    fe_neg(t, u);
    if (!fe_equal_public(vx2, t)) return false;  // no square root
    fe_mul(x, x, c.sqrtm1);
  }
  const bool x_zero = fe_equal_public(x, FE_ZERO);
  if (x_zero && sign) return false;
  if (fe_is_negative(x) != sign) fe_neg(x, x);
  p.X = x;
  p.Y = y;
  p.Z = FE_ONE;
  fe_mul(p.T, x, y);
  return true;
}

// Sets d = -121665/121666, 2d and sqrt(-1) from their definitions.
void build_constants(curve_data &c) {
  fe t;
  fe_invert(t, fe{{121666, 0, 0, 0, 0}});
  fe_mul_small(c.d, t, 121665);
  fe_neg(c.d, c.d);
  fe_carry(c.d);
  fe_add(c.d2, c.d, c.d);
  fe_carry(c.d2);
  // sqrt(-1) = 2^((p - 1)/4) = 2^(8 (2^250 - 1) + 3), 2 being a non-square.
  fe z_250, z_11;
  fe_pow_2_250_1(z_250, z_11, fe{{2, 0, 0, 0, 0}});
  fe_sq_times(z_250, z_250, 3);
  fe_mul(c.sqrtm1, z_250, fe{{8, 0, 0, 0, 0}});
}

// Fills c.base from B, with one inversion for all 256 points (Montgomery's
// trick).  Public data.
void build_table(curve_data &c) {
  uint8_t encoded_b[32];
  encoded_b[0] = 0x58;
  for (int i = 1; i < 32; i++) encoded_b[i] = 0x66;  // y = 4/5, x even
  ge_p3 p;
  if (!ge_from_bytes(p, encoded_b, c)) std::abort();
  std::vector<ge_p3> all(256);  // all[8 i + j] = (j + 1) 256^i B
  for (int i = 0; i < 32; i++) {
    all[8 * i] = p;
    for (int j = 1; j < 8; j++) ge_add(all[8 * i + j], all[8 * i + j - 1], p, c.d2);
    for (int k = 0; k < 8; k++) ge_double(p, p);
  }

  std::vector<fe> prefix(256);  // prefix[k]: the product of the first k + 1 Z
  prefix[0] = all[0].Z;
  for (int k = 1; k < 256; k++) fe_mul(prefix[k], prefix[k - 1], all[k].Z);
  fe inv;  // 1 / (Z_0 ... Z_k) at step k
  fe_invert(inv, prefix[255]);
  for (int k = 255; k >= 0; k--) {
    fe zinv = inv, x, y;
    if (k > 0) {
      fe_mul(zinv, inv, prefix[k - 1]);
      fe_mul(inv, inv, all[k].Z);
    }
    fe_mul(x, all[k].X, zinv);
    fe_mul(y, all[k].Y, zinv);
    ge_niels &n = c.base[k / 8][k % 8].n;
    fe_add(n.ypx, y, x);
    fe_carry(n.ypx);
    fe_sub(n.ymx, y, x);
    fe_carry(n.ymx);
    fe_mul(n.xy2d, x, y);
    fe_mul(n.xy2d, n.xy2d, c.d2);
  }
}

const curve_data &curve() {
  static const curve_data *c = [] {
    static curve_data data;
    build_constants(data);
    build_table(data);
    return &data;
  }();
  return *c;
}

// t = row[m - 1], or 0 for m = 0, in constant time: every entry is read
// whole and the one wanted kept by a mask.  0 <= m <= 8.  The scan runs on
// vectors of `Bytes` octets (GCC's generic vectors) in a local whose
// address is never taken, so that it stays in registers; what the compiler
// spills of it, the caller's stack wipe clears.
template <size_t Bytes>
[[gnu::always_inline]] inline void scan_row(ge_niels &t, const niels_entry *row, uint32_t m) {
  typedef uint64_t limbs __attribute__((vector_size(Bytes)));
  constexpr size_t per = Bytes / sizeof(uint64_t), count = sizeof(niels_entry) / Bytes;
  limbs acc[count] = {};
#pragma GCC unroll 8
  for (uint32_t j = 0; j < 8; j++) {
    const uint64_t equal = ((m ^ (j + 1)) - 1) >> 31;
    const limbs mask = limbs{} + (0 - equal);
    const limbs *entry = reinterpret_cast<const limbs *>(&row[j]);
#pragma GCC unroll 8
    for (size_t k = 0; k < count; k++) acc[k] |= entry[k] & mask;
  }
  uint64_t *const out[3] = {t.ypx.v, t.ymx.v, t.xy2d.v};
#pragma GCC unroll 15
  for (size_t k = 0; k < 15; k++) out[k / 5][k % 5] = acc[k / per][k % per];
}

void scan_row_sse2(ge_niels &t, const niels_entry *row, uint32_t m) { scan_row<16>(t, row, m); }

#if KESTRIN_X86_64
KESTRIN_TARGET_AVX2 void scan_row_avx2(ge_niels &t, const niels_entry *row, uint32_t m) {
  scan_row<32>(t, row, m);
}
#endif

// t = b row[|b| - 1] in constant time: the entry of |b|, negated by a
// mask when b < 0.  -8 <= b <= 8; b = 0 gives the neutral element
// (1, 1, 0).  `avx2`: whether the processor has AVX2 (public).
void ge_select(ge_niels &t, const niels_entry *row, int8_t b, bool avx2) {
  const uint8_t ub = static_cast<uint8_t>(b);
  const uint8_t negative = ub >> 7;
  const uint32_t magnitude = static_cast<uint8_t>((ub ^ (0 - negative)) + negative);
#if KESTRIN_X86_64
  if (avx2)
    scan_row_avx2(t, row, magnitude);
  else
#endif
    scan_row_sse2(t, row, magnitude);
  const uint64_t zero = (magnitude - 1) >> 31;
  t.ypx.v[0] |= zero;
  t.ymx.v[0] |= zero;
  const uint64_t mask = 0 - static_cast<uint64_t>(negative);
  fe_cswap(t.ypx, t.ymx, mask);
  fe minus;
  fe_neg(minus, t.xy2d);
  fe_cmov(t.xy2d, minus, mask);
}

// The secret state of one Ed25519 derivation, wiped as a whole.
struct ed25519_work {
  kestrin_sha512_ctx hash;
  uint8_t h[KESTRIN_SHA512_DIGEST_SIZE];
  int8_t e[64];  // the scalar in signed radix-16 digits, -8..8
  ge_p3 acc;
  ge_niels t;
};

// acc = [s]B for the 32-octet little-endian s below 2^255, with 64 table
// lookups and mixed additions and four doublings.
void ge_scalarmult_base(ed25519_work &w, const uint8_t *s) {
  const curve_data &c = curve();
#if KESTRIN_X86_64
  const bool avx2 = kestrin_cpu().avx2;
#else
  const bool avx2 = false;
#endif
  for (int i = 0; i < 32; i++) {
    w.e[2 * i] = static_cast<int8_t>(s[i] & 15);
    w.e[2 * i + 1] = static_cast<int8_t>(s[i] >> 4);
  }
  int8_t carry = 0;
  for (int i = 0; i < 63; i++) {
    w.e[i] = static_cast<int8_t>(w.e[i] + carry);
    carry = static_cast<int8_t>((w.e[i] + 8) >> 4);
    w.e[i] = static_cast<int8_t>(w.e[i] - carry * 16);
  }
  w.e[63] = static_cast<int8_t>(w.e[63] + carry);
  carry = 0;

  w.acc = GE_IDENTITY;
  for (int i = 1; i < 64; i += 2) {
    ge_select(w.t, c.base[i / 2], w.e[i], avx2);
    ge_madd(w.acc, w.acc, w.t);
  }
  for (int k = 0; k < 4; k++) ge_double(w.acc, w.acc);
  for (int i = 0; i < 64; i += 2) {
    ge_select(w.t, c.base[i / 2], w.e[i], avx2);
    ge_madd(w.acc, w.acc, w.t);
  }
}

// The secret state of one X25519 ladder, wiped as a whole.
struct x25519_work {
  uint8_t k[32];
  uint64_t swap;
  fe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d;
};

// One step of RFC 7748's ladder: (x2, z2) doubled, (x3, z3) the sum.
void ladder_step(x25519_work &w) {
  fe_add(w.a, w.x2, w.z2);
  fe_sq(w.aa, w.a);
  fe_sub(w.b, w.x2, w.z2);
  fe_sq(w.bb, w.b);
  fe_sub(w.e, w.aa, w.bb);
  fe_add(w.c, w.x3, w.z3);
  fe_sub(w.d, w.x3, w.z3);
  fe_mul(w.d, w.d, w.a);   // DA
  fe_mul(w.c, w.c, w.b);   // CB
  fe_add(w.x3, w.d, w.c);
  fe_sq(w.x3, w.x3);
  fe_sub(w.z3, w.d, w.c);
  fe_sq(w.z3, w.z3);
  fe_mul(w.z3, w.z3, w.x1);
  fe_mul(w.x2, w.aa, w.bb);
  fe_mul_small(w.a, w.e, 121665);  // a24 = (486662 - 2)/4
  fe_add(w.a, w.a, w.aa);
  fe_mul(w.z2, w.e, w.a);
}

// The derivations proper, each in a frame of its own below that of the
// exported function: the field arithmetic inlined into them keeps partial
// products of secret values there, where wipe_derivation_stack reaches them.
[[gnu::noinline]] void ed25519_public_key(uint8_t *pub, const uint8_t *seed) {
  ed25519_work w;
  kestrin_sha512_init(&w.hash);
  kestrin_sha512_update(&w.hash, KESTRIN_CURVE25519_SIZE, seed);
  kestrin_sha512_digest(&w.hash, sizeof w.h, w.h);
  w.h[0] &= 248;
  w.h[31] &= 127;
  w.h[31] |= 64;
  ge_scalarmult_base(w, w.h);
  ge_to_bytes(pub, w.acc);
  kestrin_wipe(&w, sizeof w);
}

[[gnu::noinline]] void x25519(uint8_t *out, const uint8_t *scalar, const uint8_t *point) {
  x25519_work w;
  for (int i = 0; i < 32; i++) w.k[i] = scalar[i];
  w.k[0] &= 248;
  w.k[31] &= 127;
  w.k[31] |= 64;
  w.x1 = fe_from_bytes(point);
  w.x2 = FE_ONE;
  w.z2 = FE_ZERO;
  w.x3 = w.x1;
  w.z3 = FE_ONE;
  w.swap = 0;
  for (int t = 254; t >= 0; t--) {
    const uint64_t bit = (w.k[t >> 3] >> (t & 7)) & 1;
    w.swap ^= bit;
    fe_cswap(w.x2, w.x3, 0 - w.swap);
    fe_cswap(w.z2, w.z3, 0 - w.swap);
    w.swap = bit;
    ladder_step(w);
  }
  fe_cswap(w.x2, w.x3, 0 - w.swap);
  fe_cswap(w.z2, w.z3, 0 - w.swap);
  fe_invert(w.z2, w.z2);
  fe_mul(w.x2, w.x2, w.z2);
  fe_to_bytes(out, w.x2);
  kestrin_wipe(&w, sizeof w);
}

// Clears the stack that the derivations above used below the exported
// function's frame: some 2.6 KiB with GCC -O2 on x86-64 (SHA-512
// included), measured by painting the stack; 4 KiB, a quarter of what
// kestrin_wipe_stack clears for the deepest computations of the library.
[[gnu::noinline]] void wipe_derivation_stack() {
  unsigned char below[4096];
  kestrin_wipe(below, sizeof below);
}

}  // namespace

void kestrin_ed25519_public_key(uint8_t *pub, const uint8_t *seed) {
  ed25519_public_key(pub, seed);
  wipe_derivation_stack();
}

int kestrin_ed25519_public_key_check(const uint8_t *pub, const uint8_t *seed) {
  uint8_t derived[KESTRIN_CURVE25519_SIZE];
  kestrin_ed25519_public_key(derived, seed);
  return equal32(derived, pub);
}

int kestrin_ed25519_point_check(const uint8_t *encoded) {
  ge_p3 p;
  return ge_from_bytes(p, encoded, curve());
}

void kestrin_x25519(uint8_t *out, const uint8_t *scalar, const uint8_t *point) {
  x25519(out, scalar, point);
  wipe_derivation_stack();
}

void kestrin_x25519_public_key(uint8_t *pub, const uint8_t *priv) {
  static const uint8_t nine[32] = {9};
  kestrin_x25519(pub, priv, nine);
}

int kestrin_x25519_public_key_check(const uint8_t *pub, const uint8_t *priv) {
  uint8_t derived[KESTRIN_CURVE25519_SIZE];
  kestrin_x25519_public_key(derived, priv);
  return equal32(derived, pub);
}
