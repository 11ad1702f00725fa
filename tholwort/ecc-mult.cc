// d·G for the curves of the table, constant-time in d.
//
// Field elements are fixed arrays of 64-bit limbs in Montgomery form
// (x·R mod p, R = 2^(64·N)), always fully reduced, handled without any
// branch or index on their values.  The multiplication is a fixed-base
// comb: d is cut into 4-bit digits d_i, and d·G = sum of d_i·16^i·G, read
// from a table of j·16^i·G (j = 1..15) that holds public data only and is
// built once per curve at first use.  Each digit's entry is found by a scan
// of all 15 entries under a mask, and the sum uses the complete addition
// formulas of Renes, Costello and Batina ("Complete addition formulas for
// prime order elliptic curves", 2015, algorithm 1), which hold for every
// pair of points, the identity and doubling included, so that no case is
// told apart by a branch.
#include <gmp.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ecc.h"
#include "mpz-bytes.h"
#include "wipe.h"

namespace {

using u128 = unsigned __int128;
constexpr size_t MAX_LIMBS = 9;  // 521 bits
constexpr unsigned WINDOW = 4;
constexpr size_t ENTRIES = (1u << WINDOW) - 1;

// The limb loops run a number of times fixed at compile time: unrolled.
#define UNROLL _Pragma("GCC unroll 16")

// What the multiplication needs of one curve, all public.
struct curve_context {
  size_t limbs;
  size_t windows;               // digits of d
  uint64_t p[MAX_LIMBS];
  uint64_t p_inv;               // -p^-1 mod 2^64
  uint64_t one[MAX_LIMBS];      // R mod p
  uint64_t a[MAX_LIMBS], b3[MAX_LIMBS];  // a and 3b, Montgomery form
  uint64_t n[MAX_LIMBS];        // the order
  std::vector<uint64_t> table;  // windows × ENTRIES × (x, y), Montgomery form
};

// All ones when x == y, else 0, for x, y < 2^63.
inline uint64_t mask_equal(uint64_t x, uint64_t y) { return 0 - (((x ^ y) - 1) >> 63); }

template <size_t N>
void fe_select(uint64_t *r, uint64_t mask, const uint64_t *x, const uint64_t *y) {
  UNROLL for (size_t j = 0; j < N; ++j) r[j] = (x[j] & mask) | (y[j] & ~mask);
}

// r = a·b·R^-1 mod p (CIOS Montgomery multiplication).
template <size_t N>
void fe_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const curve_context &c) {
  uint64_t t[N + 2] = {};
  UNROLL for (size_t i = 0; i < N; ++i) {
    u128 acc = 0;
    UNROLL for (size_t j = 0; j < N; ++j) {
      acc += static_cast<u128>(a[j]) * b[i] + t[j];
      t[j] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    acc += t[N];
    t[N] = static_cast<uint64_t>(acc);
    t[N + 1] = static_cast<uint64_t>(acc >> 64);
    const uint64_t m = t[0] * c.p_inv;
    acc = (static_cast<u128>(m) * c.p[0] + t[0]) >> 64;
    UNROLL for (size_t j = 1; j < N; ++j) {
      acc += static_cast<u128>(m) * c.p[j] + t[j];
      t[j - 1] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    acc += t[N];
    t[N - 1] = static_cast<uint64_t>(acc);
    t[N] = t[N + 1] + static_cast<uint64_t>(acc >> 64);
  }
  // t < 2p: subtract p unless that borrows past t[N].
  uint64_t s[N], borrow = 0;
  UNROLL for (size_t j = 0; j < N; ++j) {
    u128 d = static_cast<u128>(t[j]) - c.p[j] - borrow;
    s[j] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  fe_select<N>(r, 0 - (borrow & ~t[N] & 1), t, s);
}

template <size_t N>
void fe_add(uint64_t *r, const uint64_t *a, const uint64_t *b, const curve_context &c) {
  uint64_t s[N], d[N], carry = 0, borrow = 0;
  UNROLL for (size_t j = 0; j < N; ++j) {
    u128 x = static_cast<u128>(a[j]) + b[j] + carry;
    s[j] = static_cast<uint64_t>(x);
    carry = static_cast<uint64_t>(x >> 64);
  }
  UNROLL for (size_t j = 0; j < N; ++j) {
    u128 x = static_cast<u128>(s[j]) - c.p[j] - borrow;
    d[j] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  // Keep the sum only when it is below p: no carry out, and p borrowed.
  fe_select<N>(r, 0 - (borrow & ~carry & 1), s, d);
}

template <size_t N>
void fe_sub(uint64_t *r, const uint64_t *a, const uint64_t *b, const curve_context &c) {
  uint64_t borrow = 0, carry = 0;
  UNROLL for (size_t j = 0; j < N; ++j) {
    u128 x = static_cast<u128>(a[j]) - b[j] - borrow;
    r[j] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  const uint64_t mask = 0 - borrow;
  UNROLL for (size_t j = 0; j < N; ++j) {
    u128 x = static_cast<u128>(r[j]) + (c.p[j] & mask) + carry;
    r[j] = static_cast<uint64_t>(x);
    carry = static_cast<uint64_t>(x >> 64);
  }
}

// A projective point (X : Y : Z), the identity (0 : 1 : 0).
template <size_t N>
struct point {
  uint64_t x[N], y[N], z[N];
};

// r = p + q; r may be p or q.  Algorithm 1 of Renes-Costello-Batina, step
// by step; `t` is scratch the caller wipes.
template <size_t N>
void point_add(point<N> *r, const point<N> &p, const point<N> &q, const curve_context &c,
               uint64_t (&t)[9][N]) {
  auto mul = [&](uint64_t *o, const uint64_t *x, const uint64_t *y) { fe_mul<N>(o, x, y, c); };
  auto add = [&](uint64_t *o, const uint64_t *x, const uint64_t *y) { fe_add<N>(o, x, y, c); };
  auto sub = [&](uint64_t *o, const uint64_t *x, const uint64_t *y) { fe_sub<N>(o, x, y, c); };
  uint64_t *t0 = t[0], *t1 = t[1], *t2 = t[2], *t3 = t[3], *t4 = t[4], *t5 = t[5];
  uint64_t *x3 = t[6], *y3 = t[7], *z3 = t[8];
  mul(t0, p.x, q.x), mul(t1, p.y, q.y), mul(t2, p.z, q.z);
  add(t3, p.x, p.y), add(t4, q.x, q.y), mul(t3, t3, t4);
  add(t4, t0, t1), sub(t3, t3, t4), add(t4, p.x, p.z);
  add(t5, q.x, q.z), mul(t4, t4, t5), add(t5, t0, t2);
  sub(t4, t4, t5), add(t5, p.y, p.z), add(x3, q.y, q.z);
  mul(t5, t5, x3), add(x3, t1, t2), sub(t5, t5, x3);
  mul(z3, c.a, t4), mul(x3, c.b3, t2), add(z3, x3, z3);
  sub(x3, t1, z3), add(z3, t1, z3), mul(y3, x3, z3);
  add(t1, t0, t0), add(t1, t1, t0), mul(t2, c.a, t2);
  mul(t4, c.b3, t4), add(t1, t1, t2), sub(t2, t0, t2);
  mul(t2, c.a, t2), add(t4, t4, t2), mul(t0, t1, t4);
  add(y3, y3, t0), mul(t0, t5, t4), mul(x3, t3, x3);
  sub(x3, x3, t0), mul(t0, t3, t1), mul(z3, t5, z3);
  add(z3, z3, t0);
  memcpy(r->x, x3, sizeof r->x);
  memcpy(r->y, y3, sizeof r->y);
  memcpy(r->z, z3, sizeof r->z);
}

// r = the table entry of `digit` in window `w` (the identity for digit 0),
// read by scanning every entry.
template <size_t N>
void table_select(point<N> *r, const curve_context &c, size_t w, uint64_t digit) {
  memset(r, 0, sizeof *r);
  const uint64_t *e = c.table.data() + w * ENTRIES * 2 * N;
  for (size_t j = 1; j <= ENTRIES; ++j, e += 2 * N) {
    const uint64_t m = mask_equal(j, digit);
    for (size_t k = 0; k < N; ++k) {
      r->x[k] |= e[k] & m;
      r->y[k] |= e[N + k] & m;
    }
  }
  const uint64_t zero = mask_equal(0, digit);
  for (size_t k = 0; k < N; ++k) {
    r->y[k] |= c.one[k] & zero;
    r->z[k] = c.one[k] & ~zero;
  }
}

// r = x^(p - 2) = x^-1 mod p (0 for 0), four exponent bits at a time; the
// exponent, and so every branch and index here, is public.
template <size_t N>
void fe_invert(uint64_t *r, const uint64_t *x, const curve_context &c) {
  uint64_t e[N], powers[16][N], acc[N];
  memcpy(e, c.p, sizeof e);
  e[0] -= 2;  // p is odd and above 2: no borrow
  memcpy(powers[0], c.one, sizeof powers[0]);
  for (size_t j = 1; j < 16; ++j) fe_mul<N>(powers[j], powers[j - 1], x, c);
  memcpy(acc, c.one, sizeof acc);
  for (size_t i = N * 16; i-- > 0;) {
    for (int k = 0; k < 4; ++k) fe_mul<N>(acc, acc, acc, c);
    const size_t nibble = (e[i / 16] >> (4 * (i % 16))) & 15;
    if (nibble) fe_mul<N>(acc, acc, powers[nibble], c);
  }
  memcpy(r, acc, sizeof acc);
  kestrin_wipe(acc, sizeof acc);
  kestrin_wipe(powers, sizeof powers);
}

// Writes the affine coordinates of `q` as big-endian octets.
template <size_t N>
void point_encode(uint8_t *out, size_t field_octets, point<N> *q, const curve_context &c) {
  uint64_t zi[N], plain_one[N] = {1};
  fe_invert<N>(zi, q->z, c);
  fe_mul<N>(q->x, q->x, zi, c);
  fe_mul<N>(q->y, q->y, zi, c);
  fe_mul<N>(q->x, q->x, plain_one, c);  // out of Montgomery form
  fe_mul<N>(q->y, q->y, plain_one, c);
  out[0] = 0x04;
  for (size_t i = 0; i < field_octets; ++i) {
    const size_t limb = i / 8, shift = 8 * (i % 8);
    out[field_octets - i] = static_cast<uint8_t>(q->x[limb] >> shift);
    out[2 * field_octets - i] = static_cast<uint8_t>(q->y[limb] >> shift);
  }
  kestrin_wipe(zi, sizeof zi);
}

// Loads the big-endian scalar into `limbs` limbs; returns an all-ones mask
// when it is in [1, n - 1], else 0, without branching on its value.
uint64_t scalar_load(uint64_t *k, size_t limbs, const uint64_t *n, size_t length,
                     const uint8_t *d) {
  uint64_t high = 0;
  memset(k, 0, limbs * sizeof *k);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = d[length - 1 - i];
    if (i < limbs * 8)
      k[i / 8] |= static_cast<uint64_t>(byte) << (8 * (i % 8));
    else
      high |= byte;
  }
  uint64_t borrow = 0, any = 0;
  for (size_t j = 0; j < limbs; ++j) {
    u128 x = static_cast<u128>(k[j]) - n[j] - borrow;
    borrow = static_cast<uint64_t>(x >> 64) & 1;
    any |= k[j];
  }
  const uint64_t nonzero = (any | (0 - any)) >> 63;
  const uint64_t no_high = ((static_cast<uint64_t>(high) - 1) >> 63) & 1;
  return 0 - (borrow & nonzero & no_high);
}

template <size_t N>
uint64_t base_mult(const curve_context &c, size_t field_octets, size_t length, const uint8_t *d,
                   uint8_t *out) {
  uint64_t k[N];
  uint64_t t[9][N];
  point<N> r, e;
  const uint64_t valid = scalar_load(k, N, c.n, length, d);
  memset(&r, 0, sizeof r);
  memcpy(r.y, c.one, sizeof r.y);
  for (size_t w = 0; w < c.windows; ++w) {
    const uint64_t digit = (k[w * WINDOW / 64] >> (w * WINDOW % 64)) & ENTRIES;
    table_select<N>(&e, c, w, digit);
    point_add<N>(&r, r, e, c, t);
  }
  point_encode<N>(out, field_octets, &r, c);
  const uint8_t keep = static_cast<uint8_t>(valid);
  for (size_t i = 0; i < 1 + 2 * field_octets; ++i) out[i] &= keep;
  kestrin_wipe(k, sizeof k);
  kestrin_wipe(t, sizeof t);
  kestrin_wipe(&r, sizeof r);
  kestrin_wipe(&e, sizeof e);
  return valid;
}

// Fixed limbs from a GMP integer below 2^(64·limbs).
void limbs_from_mpz(uint64_t *r, size_t limbs, const mpz_t x) {
  uint8_t buf[MAX_LIMBS * 8];
  kestrin_mpz_to_bytes(buf, limbs * 8, x);
  for (size_t j = 0; j < limbs; ++j) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | buf[(limbs - 1 - j) * 8 + i];
    r[j] = v;
  }
}

// Affine points on GMP integers, for building the table from G.
struct affine {
  mpz_t x, y;
};

// p1 = p1 + p2 for p1 != -p2, neither the identity (public values).
void affine_add(affine *p1, const affine &p2, const mpz_t a, const mpz_t p) {
  mpz_t l, t;
  mpz_inits(l, t, nullptr);
  if (mpz_cmp(p1->x, p2.x) == 0) {  // doubling: (3x^2 + a) / 2y
    mpz_mul(l, p1->x, p1->x);
    mpz_mul_ui(l, l, 3);
    mpz_add(l, l, a);
    mpz_mul_2exp(t, p1->y, 1);
  } else {
    mpz_sub(l, p2.y, p1->y);
    mpz_sub(t, p2.x, p1->x);
  }
  mpz_invert(t, t, p);
  mpz_mul(l, l, t);
  mpz_mod(l, l, p);
  mpz_mul(t, l, l);
  mpz_sub(t, t, p1->x);
  mpz_sub(t, t, p2.x);
  mpz_mod(t, t, p);  // x3
  mpz_sub(p1->x, p1->x, t);
  mpz_mul(l, l, p1->x);
  mpz_sub(l, l, p1->y);
  mpz_mod(p1->y, l, p);  // y3 = l(x1 - x3) - y1
  mpz_set(p1->x, t);
  mpz_clears(l, t, nullptr);
}

}  // namespace

namespace {

// Sets `r` to x·R mod p as fixed limbs.
void to_montgomery(uint64_t *r, const mpz_t x, const curve_context &c, const mpz_t p) {
  mpz_t t;
  mpz_init(t);
  mpz_mul_2exp(t, x, 64 * c.limbs);
  mpz_mod(t, t, p);
  limbs_from_mpz(r, c.limbs, t);
  mpz_clear(t);
}

// Fills the table: window w holds j·16^w·G for j = 1..15.
void build_table(curve_context *c, const ecc_curve *curve, const mpz_t p, const mpz_t a) {
  c->table.resize(c->windows * ENTRIES * 2 * c->limbs);
  affine base, e;
  mpz_inits(base.x, base.y, e.x, e.y, nullptr);
  mpz_set_str(base.x, curve->gx, 16);
  mpz_set_str(base.y, curve->gy, 16);
  uint64_t *out = c->table.data();
  for (size_t w = 0; w < c->windows; ++w) {
    mpz_set(e.x, base.x);
    mpz_set(e.y, base.y);
    for (size_t j = 1; j <= ENTRIES; ++j, out += 2 * c->limbs) {
      // j·B is never ±B for 1 < j < 16 in a group of large prime order.
      if (j > 1) affine_add(&e, base, a, p);
      to_montgomery(out, e.x, *c, p);
      to_montgomery(out + c->limbs, e.y, *c, p);
    }
    for (unsigned i = 0; i < WINDOW; ++i) affine_add(&base, base, a, p);
  }
  mpz_clears(base.x, base.y, e.x, e.y, nullptr);
}

void build_context(curve_context *c, const ecc_curve *curve) {
  const unsigned bits = curve->field_bits > curve->order_bits ? curve->field_bits : curve->order_bits;
  c->limbs = (bits + 63) / 64;
  c->windows = (curve->order_bits + WINDOW - 1) / WINDOW;
  mpz_t p, a, t;
  mpz_init_set_str(p, curve->p, 16);
  mpz_init_set_str(a, curve->a, 16);
  mpz_init_set_str(t, curve->n, 16);
  limbs_from_mpz(c->p, c->limbs, p);
  limbs_from_mpz(c->n, c->limbs, t);
  // -p^-1 mod 2^64 by Newton's iteration: each step doubles the good bits.
  uint64_t inv = 1;
  for (int i = 0; i < 6; ++i) inv *= 2 - c->p[0] * inv;
  c->p_inv = 0 - inv;
  mpz_set_ui(t, 1);
  to_montgomery(c->one, t, *c, p);
  to_montgomery(c->a, a, *c, p);
  mpz_set_str(t, curve->b, 16);
  mpz_mul_ui(t, t, 3);
  mpz_mod(t, t, p);
  to_montgomery(c->b3, t, *c, p);
  build_table(c, curve, p, a);
  mpz_clears(p, a, t, nullptr);
}

// The context of a curve of the table, built at its first use.
const curve_context &context_of(const ecc_curve *curve) {
  static std::array<curve_context, ECC_CURVE_COUNT> contexts;
  static std::array<std::once_flag, ECC_CURVE_COUNT> once;
  const size_t index = static_cast<size_t>(curve - kestrin_ecc_curves);
  if (curve < kestrin_ecc_curves || index >= ECC_CURVE_COUNT) abort();  // not a table curve
  std::call_once(once[index], build_context, &contexts[index], curve);
  return contexts[index];
}

}  // namespace

int kestrin_ecc_scalar_valid(const ecc_curve *curve, size_t length, const uint8_t *d) {
  const curve_context &c = context_of(curve);
  uint64_t k[MAX_LIMBS];
  const uint64_t valid = scalar_load(k, c.limbs, c.n, length, d);
  kestrin_wipe(k, sizeof k);
  return static_cast<int>(valid & 1);
}

int kestrin_ecc_public_from_private(const ecc_curve *curve, size_t length, const uint8_t *d,
                                    uint8_t *out) {
  const curve_context &c = context_of(curve);
  const size_t f = curve->field_octets;
  uint64_t valid = 0;
  switch (c.limbs) {
    case 4: valid = base_mult<4>(c, f, length, d, out); break;
    case 6: valid = base_mult<6>(c, f, length, d, out); break;
    case 8: valid = base_mult<8>(c, f, length, d, out); break;
    case 9: valid = base_mult<9>(c, f, length, d, out); break;
    default: abort();  // a curve size without an instance
  }
  return static_cast<int>(valid & 1);
}
