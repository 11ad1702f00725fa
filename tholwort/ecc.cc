// Decoding of public points, on GMP integers (public data only), and the
// check of a key pair.
#include "ecc.h"

#include <cstring>

#include "mpz-bytes.h"
#include "wipe.h"

namespace {

// The field prime and the curve coefficients of one curve.
struct curve_numbers {
  mpz_t p, a, b;
  explicit curve_numbers(const ecc_curve *c) {
    mpz_init_set_str(p, c->p, 16);
    mpz_init_set_str(a, c->a, 16);
    mpz_init_set_str(b, c->b, 16);
  }
  ~curve_numbers() { mpz_clears(p, a, b, nullptr); }
  curve_numbers(const curve_numbers &) = delete;
  curve_numbers &operator=(const curve_numbers &) = delete;
};

// Sets `r` to x^3 + ax + b mod p.
void curve_rhs(mpz_t r, const mpz_t x, const curve_numbers &k) {
  mpz_mul(r, x, x);
  mpz_add(r, r, k.a);
  mpz_mul(r, r, x);
  mpz_add(r, r, k.b);
  mpz_mod(r, r, k.p);
}

// Tonelli-Shanks, for p = 1 mod 4; `a` is a nonzero quadratic residue.
void sqrt_tonelli_shanks(mpz_t r, const mpz_t a, const mpz_t p) {
  mpz_t q, z, c, t, b;
  mpz_inits(q, z, c, t, b, nullptr);
  mpz_sub_ui(q, p, 1);
  unsigned long s = mpz_scan1(q, 0);
  mpz_fdiv_q_2exp(q, q, s);
  mpz_set_ui(z, 2);
  while (mpz_legendre(z, p) != -1) mpz_add_ui(z, z, 1);
  mpz_powm(c, z, q, p);
  mpz_powm(t, a, q, p);
  mpz_add_ui(b, q, 1);
  mpz_fdiv_q_2exp(b, b, 1);
  mpz_powm(r, a, b, p);
  unsigned long m = s;
  while (mpz_cmp_ui(t, 1) != 0) {
    // The least i with t^(2^i) = 1; 0 < i < m since a is a residue.
    unsigned long i = 0;
    mpz_set(z, t);
    while (mpz_cmp_ui(z, 1) != 0 && i < m) {
      mpz_mul(z, z, z);
      mpz_mod(z, z, p);
      ++i;
    }
    if (i == m) break;  // only when p is not prime
    mpz_set(b, c);
    for (unsigned long j = 0; j + 1 < m - i; ++j) {
      mpz_mul(b, b, b);
      mpz_mod(b, b, p);
    }
    m = i;
    mpz_mul(c, b, b);
    mpz_mod(c, c, p);
    mpz_mul(t, t, c);
    mpz_mod(t, t, p);
    mpz_mul(r, r, b);
    mpz_mod(r, r, p);
  }
  mpz_clears(q, z, c, t, b, nullptr);
}

}  // namespace

int kestrin_ecc_sqrt_mod(mpz_t r, const mpz_t a, const mpz_t p) {
  if (mpz_sgn(a) == 0) {
    mpz_set_ui(r, 0);
    return 1;
  }
  if (mpz_legendre(a, p) != 1) return 0;
  if (mpz_tstbit(p, 1)) {
    // p = 3 mod 4: a^((p + 1) / 4).
    mpz_t e;
    mpz_init(e);
    mpz_add_ui(e, p, 1);
    mpz_fdiv_q_2exp(e, e, 2);
    mpz_powm(r, a, e, p);
    mpz_clear(e);
  } else {
    sqrt_tonelli_shanks(r, a, p);
  }
  return 1;
}

int kestrin_ecc_point_decode(const ecc_curve *curve, size_t length, const uint8_t *data,
                             uint8_t *out) {
  const size_t f = curve->field_octets;
  if (length == 0) return 0;
  const uint8_t form = data[0];
  const bool compressed = form == 0x02 || form == 0x03;
  if (!(form == 0x04 && length == 1 + 2 * f) && !(compressed && length == 1 + f)) return 0;
  curve_numbers k(curve);
  mpz_t x, y, rhs;
  mpz_inits(x, y, rhs, nullptr);
  kestrin_mpz_from_bytes(x, f, data + 1);
  int ok = mpz_cmp(x, k.p) < 0;
  if (ok) curve_rhs(rhs, x, k);
  if (ok && compressed) {
    ok = kestrin_ecc_sqrt_mod(y, rhs, k.p);
    // The other root when the parity differs; y = 0 has no odd partner.
    if (ok && mpz_tstbit(y, 0) != static_cast<int>(form & 1)) {
      ok = mpz_sgn(y) != 0;
      mpz_sub(y, k.p, y);
    }
  } else if (ok) {
    kestrin_mpz_from_bytes(y, f, data + 1 + f);
    ok = mpz_cmp(y, k.p) < 0;
    if (ok) {
      mpz_mul(y, y, y);
      mpz_mod(y, y, k.p);
      ok = mpz_cmp(y, rhs) == 0;
      kestrin_mpz_from_bytes(y, f, data + 1 + f);
    }
  }
  // Every curve of the table has cofactor 1: a point on it is in the group
  // of G, and an affine point is never the identity.
  if (ok) {
    out[0] = 0x04;
    kestrin_mpz_to_bytes(out + 1, f, x);
    kestrin_mpz_to_bytes(out + 1 + f, f, y);
  }
  mpz_clears(x, y, rhs, nullptr);
  return ok;
}

ecc_key_check kestrin_ecc_check_keypair(const ecc_curve *curve, size_t d_length,
                                        const uint8_t *d, size_t q_length, const uint8_t *q,
                                        uint8_t *out) {
  uint8_t stored[ECC_MAX_POINT_OCTETS], derived[ECC_MAX_POINT_OCTETS];
  const size_t n = kestrin_ecc_point_octets(curve);
  ecc_key_check result = ECC_KEY_MATCH;
  if (!kestrin_ecc_public_from_private(curve, d_length, d, derived))
    result = ECC_KEY_INVALID_SCALAR;
  else if (!kestrin_ecc_point_decode(curve, q_length, q, stored))
    result = ECC_KEY_INVALID_POINT;
  else if (memcmp(stored, derived, n) != 0)
    result = ECC_KEY_MISMATCH;
  if (result == ECC_KEY_MATCH && out) memcpy(out, derived, n);
  kestrin_wipe(derived, sizeof derived);
  return result;
}
